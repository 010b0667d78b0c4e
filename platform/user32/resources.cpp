// Resource look-up by module handle, the Load* functions, icons and cursors,
// and dialogs made from templates.
#include <algorithm>
#include <deque>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include "platform/gdi32/images.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/harness.h"
#include "platform/user32/resource_script.h"
#include "platform/user32/window_internal.h"

namespace {

// What an HRSRC really points at. LoadResource and SizeofResource cast the handle straight back to
// this type without looking it up, so only handles from FindResourceW may reach them. The file is
// borrowed from the module's script, not owned here.
struct ResourceRef {
  HMODULE module;
  const ui::FileResource* file;
};

// Stands behind both HICON and HCURSOR values. The size stays 32 by 32 unless a decoded picture or
// LoadImageW replaces it.
struct IconObject {
  int width = 32;
  int height = 32;
  bool shared = false;
  ui::IconImage picture;  // empty for system icons and unreadable files
  UINT_PTR systemId = 0;  // IDC_ and IDI_ values for the system's own
};

struct Store {
  std::mutex mutex;
  // A deque keeps the addresses of its elements when push_back grows it; a vector would move them
  // and break handles already given out.
  std::deque<ResourceRef> refs;  // HRSRC points into this; never shrinks
  std::unordered_map<UINT_PTR, IconObject> icons;
  std::unordered_map<std::string, HICON> sharedIcons;  // by module, kind and id
  // Icon handles are plain numbers used as map keys, not addresses: 0xA0000, then 0xA0004 and so
  // on. A number is not handed out again, so a destroyed handle misses the map instead of naming a
  // newer icon.
  UINT_PTR nextIcon = 0xA0000;
};

// Created on first use and never deleted, so it stays usable while other static objects are being
// destroyed.
Store& S() {
  static auto* s = new Store;
  return *s;
}

// The name of a file resource type: an integer type or a string such as "GIF".
std::u16string TypeName(LPCWSTR type) {
  if (!IS_INTRESOURCE(type)) return std::u16string(win::View(type));
  switch (reinterpret_cast<UINT_PTR>(type)) {
    // Types 1 and 12 give the same name, as do 3 and 14, so either number finds the same script
    // entry.
    case 1: case 12: return u"CURSOR";
    case 2: return u"BITMAP";
    case 3: case 14: return u"ICON";
    default: return u"";
  }
}

// Sets no last error. Callers that get null ask ResourcesOf again to tell an unknown module from a
// missing id.
const ui::FileResource* FindFileResource(HMODULE module, LPCWSTR name, std::u16string_view type) {
  if (!name || !IS_INTRESOURCE(name)) return nullptr;
  const ui::ResourceScript* script = ui::ResourcesOf(module);
  if (!script) return nullptr;
  return script->FindFile(type, int(reinterpret_cast<UINT_PTR>(name)));
}

// Takes the store's mutex itself. The mutex is not recursive, so a caller must not already hold
// it.
HICON NewIcon(IconObject o) {
  auto& s = S();
  std::lock_guard lock(s.mutex);
  UINT_PTR v = s.nextIcon;
  s.nextIcon += 4;
  s.icons.emplace(v, std::move(o));
  return reinterpret_cast<HICON>(v);
}

// The picture of an icon or cursor resource. A file that cannot be read
// still gives a handle (it draws nothing), as the headless layer always did.
IconObject IconFromResource(const ui::FileResource* file, int size) {
  IconObject o;
  if (file) {
    if (auto picture = ui::DecodeIcon(file->bytes, size)) {
      o.picture = std::move(*picture);
      // Read from o.picture because the local picture has just been moved from. The result may
      // differ from the requested size; an image width of 0 is how LoadImageW recognises that
      // nothing was decoded.
      o.width = o.picture.image.width;
      o.height = o.picture.image.height;
    }
  }
  return o;
}

// Icons and cursors of a module are shared per id, as LoadIcon and
// LoadCursor give them.
HICON SharedIcon(HMODULE module, const char* kind, UINT_PTR id) {
  // The letters of the kind keep the two numbers apart: a null module, "CURSOR" and id 32512 give
  // "0CURSOR32512".
  std::string key = std::to_string(reinterpret_cast<UINT_PTR>(module)) + kind + std::to_string(id);
  {
    // The lock covers only the look-up. It has to be released before NewIcon, which takes the same
    // mutex, and this also keeps decoding outside it.
    std::lock_guard lock(S().mutex);
    auto it = S().sharedIcons.find(key);
    if (it != S().sharedIcons.end()) return it->second;
  }
  IconObject o;
  if (module) {
    o = IconFromResource(FindFileResource(module, MAKEINTRESOURCEW(id), win::Utf8ToUtf16(kind)), 32);
  } else {
    o.systemId = id;
  }
  o.shared = true;
  HICON h = NewIcon(std::move(o));
  std::lock_guard lock(S().mutex);
  // If another thread added the key in the meantime, emplace leaves that entry alone and its
  // handle is returned, so every caller gets the same one.
  return S().sharedIcons.emplace(key, h).first->second;
}

HICON LoadIconOrCursor(HINSTANCE instance, LPCWSTR name, const char* kind) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  UINT_PTR id = reinterpret_cast<UINT_PTR>(name);
  if (!instance) {
    // System cursors and icons.
    if (id < 32512 || id > 32651) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    return SharedIcon(nullptr, kind, id);
  }
  // Checked before SharedIcon, which would otherwise make an empty icon for a missing id and cache
  // it.
  if (!FindFileResource(instance, name, win::Utf8ToUtf16(kind))) {
    SetLastError(ui::ResourcesOf(instance) ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return SharedIcon(instance, kind, id);
}

// A bitmap from a PNG or BMP file's bytes.
HBITMAP BitmapFromBytes(std::string_view bytes) {
  // The size test comes first so that the two signature bytes are not read from a shorter file.
  // Anything without "BM" goes to the PNG decoder.
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
    return CreateBitmapFromBmpBytes(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
  }
  auto image = ui::DecodePng(bytes);
  return image ? ui::CreateBitmapFromImage(*image) : nullptr;
}

}  // namespace

namespace ui::detail {
// True means that the handle exists, not that it has pixels: a system icon succeeds with an empty
// picture. The picture is copied under the lock, so it outlives a later DestroyIcon. A null out
// just tests the handle.
bool IconPixels(HICON icon, IconImage* out) {
  auto& s = S();
  std::lock_guard lock(s.mutex);
  auto it = s.icons.find(reinterpret_cast<UINT_PTR>(icon));
  if (it == s.icons.end()) return false;
  if (out) *out = it->second.picture;
  return true;
}

// Returns 0 for an unknown handle as well as for an icon or cursor that came from a file.
UINT_PTR SystemCursorId(HCURSOR cursor) {
  auto& s = S();
  std::lock_guard lock(s.mutex);
  auto it = s.icons.find(reinterpret_cast<UINT_PTR>(cursor));
  return it == s.icons.end() ? 0 : it->second.systemId;
}
}  // namespace ui::detail

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (!ui::ResourcesOf(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const ui::FileResource* f = FindFileResource(module, name, TypeName(type));
  if (!f) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  auto& s = S();
  std::lock_guard lock(s.mutex);
  // Finding the same file again returns the earlier handle, so repeated calls do not grow the
  // list.
  for (auto& r : s.refs) {
    if (r.file == f) return reinterpret_cast<HRSRC>(&r);
  }
  s.refs.push_back(ResourceRef{module, f});
  return reinterpret_cast<HRSRC>(&s.refs.back());
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* r = reinterpret_cast<ResourceRef*>(resource);
  // No copy is made: the handle is the address of the script's own bytes, which is why
  // LockResource can return it unchanged. Writing through it would alter the resource for later
  // callers.
  return const_cast<char*>(r->file->bytes.data());
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC resource) {
  if (!resource) return 0;
  return DWORD(reinterpret_cast<ResourceRef*>(resource)->file->bytes.size());
}

// There is nothing to release, and FALSE is the success result of this function.
BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
  const ui::ResourceScript* script = ui::ResourcesOf(instance);
  if (!buffer) return 0;
  if (!script) {
    if (size > 0) buffer[0] = 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  auto it = script->strings.find(int(id));
  if (it == script->strings.end()) {
    if (size > 0) buffer[0] = 0;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // Here the buffer is taken to be the address of a pointer, not an array of characters. The
  // length returned excludes the terminator.
  if (size == 0) {
    // The read-only string itself, as Windows gives it for a zero size.
    *reinterpret_cast<LPCWSTR*>(buffer) = it->second.c_str();
    return int(it->second.size());
  }
  if (size < 0) return 0;
  // The size counts UTF-16 units including the terminator. A 10-unit string with size 5 copies 4
  // units, puts the zero in buffer[4] and returns 4. The negative sizes rejected above would make
  // this count negative.
  int n = std::min<int>(int(it->second.size()), size - 1);
  std::copy_n(it->second.data(), n, buffer);
  buffer[n] = 0;
  return n;
}

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
  // ResourcesOf takes a null module as the program, but a null instance is refused here, so the
  // program's bitmaps need its real handle.
  if (!instance) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const ui::FileResource* f = FindFileResource(instance, name, u"BITMAP");
  if (!f) {
    SetLastError(ui::ResourcesOf(instance) ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HBITMAP b = BitmapFromBytes(f->bytes);
  if (!b) SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return b;
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  if (flags & LR_LOADFROMFILE) {
    if (!name || IS_INTRESOURCE(name)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto host = win::MapToHost(win::View(name));
    std::ifstream in(host ? *host : std::filesystem::path(), std::ios::binary);
    if (!host || !in) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (type == IMAGE_BITMAP) {
      HBITMAP b = BitmapFromBytes(bytes);
      if (!b) SetLastError(ERROR_INVALID_DATA);
      return b;
    }
    // Wraps the bytes as a resource so that files on disk go through the same decoding as bundled
    // ones.
    ui::FileResource file{0, u"", "", std::move(bytes)};
    IconObject o = IconFromResource(&file, cx ? cx : 32);
    // The requested size is recorded only when no picture was decoded, each side defaulting to 32:
    // cx 48 with cy 0 gives 48 by 32.
    if (o.picture.image.width == 0) o.width = cx ? cx : 32, o.height = cy ? cy : 32;
    return NewIcon(std::move(o));
  }
  switch (type) {
    case IMAGE_BITMAP: return LoadBitmapW(instance, name);
    case IMAGE_ICON:
    case IMAGE_CURSOR: {
      const char* kind = type == IMAGE_ICON ? "ICON" : "CURSOR";
      // The shared path ignores cx and cy, since SharedIcon decodes at 32 and keeps one handle per
      // id. Without LR_SHARED, each call makes a separate icon that DestroyIcon really removes.
      if (flags & LR_SHARED) return LoadIconOrCursor(instance, name, kind);
      const ui::FileResource* file = instance ? FindFileResource(instance, name, win::Utf8ToUtf16(kind)) : nullptr;
      if (instance && !file) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
      }
      IconObject o = IconFromResource(file, cx ? cx : 32);
      if (o.picture.image.width == 0) o.width = cx ? cx : 32, o.height = cy ? cy : 32;
      if (!instance) o.systemId = reinterpret_cast<UINT_PTR>(name);
      return NewIcon(std::move(o));
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) { return LoadIconOrCursor(instance, name, "CURSOR"); }
HICON LoadIconW(HINSTANCE instance, LPCWSTR name) { return LoadIconOrCursor(instance, name, "ICON"); }

BOOL DestroyIcon(HICON icon) {
  auto& s = S();
  std::lock_guard lock(s.mutex);
  auto it = s.icons.find(reinterpret_cast<UINT_PTR>(icon));
  if (it == s.icons.end()) return win::Fail(ERROR_INVALID_HANDLE);
  // A shared icon reports success but stays, because sharedIcons would go on handing out its
  // handle.
  if (!it->second.shared) s.icons.erase(it);
  return TRUE;
}

namespace {
void AddMenuItems(HMENU menu, const std::vector<ui::MenuItemTemplate>& items) {
  for (const auto& item : items) {
    if (item.flags & MF_POPUP) {
      HMENU sub = CreatePopupMenu();
      // The submenu is filled by recursion before it is attached, and its handle then takes the
      // place of the item id.
      AddMenuItems(sub, item.children);
      AppendMenuW(menu, MF_POPUP | (item.flags & ~MF_POPUP), reinterpret_cast<UINT_PTR>(sub), item.text.c_str());
    } else {
      AppendMenuW(menu, item.flags, item.id, item.text.c_str());
    }
  }
}
}  // namespace

HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name) {
  const ui::ResourceScript* script = ui::ResourcesOf(instance);
  if (!script || !name || !IS_INTRESOURCE(name)) {
    SetLastError(script ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto it = script->menus.find(int(reinterpret_cast<UINT_PTR>(name)));
  if (it == script->menus.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  HMENU menu = CreateMenu();
  AddMenuItems(menu, it->second.items);
  return menu;
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc, LPARAM param) {
  const ui::ResourceScript* script = ui::ResourcesOf(instance);
  if (!script || !templateName || !IS_INTRESOURCE(templateName)) {
    SetLastError(script ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto it = script->dialogs.find(int(reinterpret_cast<UINT_PTR>(templateName)));
  if (it == script->dialogs.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const ui::DialogTemplate& t = it->second;
  int bx, by;
  ui::DialogBaseUnits(t, &bx, &by);
  // Multiplies before dividing to keep precision: with a base of 6, 50 units give 50 * 6 / 4 = 75
  // pixels.
  auto px = [&](int du) { return du * bx / 4; };
  auto py = [&](int du) { return du * by / 8; };
  // WS_VISIBLE is held back until the end, so the dialog does not appear before its controls exist
  // and WM_INITDIALOG has run.
  DWORD style = (t.style & ~WS_VISIBLE);
  if (!(style & WS_CHILD)) style |= WS_POPUP;
  // The template gives the client area; a caption and border go round it.
  RECT outer{0, 0, px(t.cx), py(t.cy)};
  AdjustWindowRectEx(&outer, style, FALSE, t.exStyle);
  int width = outer.right - outer.left, height = outer.bottom - outer.top;
  int x = px(t.x), y = py(t.y);
  // Centring replaces the template's position, using the owner's rectangle or else the screen. An
  // owner from 100 to 900 and a width of 400 give x = 100 + (800 - 400) / 2 = 300.
  if (t.style & DS_CENTER) {
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner) GetWindowRect(owner, &area);
    x = area.left + (area.right - area.left - width) / 2;
    y = area.top + (area.bottom - area.top - height) / 2;
  }
  HWND dialog = CreateWindowExW(t.exStyle, WC_DIALOG, t.caption.c_str(), style, x, y, width, height, owner, nullptr,
                                instance, nullptr);
  if (!dialog) return nullptr;
  // Recorded before the font message, the controls and WM_INITDIALOG. Messages sent inside
  // CreateWindowExW above come before the procedure is stored.
  if (auto w = ui::detail::FindWindowRecord(dialog)) {
    std::lock_guard lock(ui::detail::WindowLock());
    w->dlgProc = proc;
    w->baseX = bx;
    w->baseY = by;
  }
  // Points to pixels at 96 dpi, rounded as MulDiv rounds.
  HFONT font = CreateFontW(-((t.fontPoints * 96 + 36) / 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                           t.fontFace.c_str());
  SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  HWND firstTab = nullptr;
  for (const auto& c : t.controls) {
    HWND control = CreateWindowExW(c.exStyle, c.className.c_str(), c.caption.c_str(), c.style, px(c.x), py(c.y),
                                   px(c.cx), py(c.cy), dialog, reinterpret_cast<HMENU>(UINT_PTR(c.id)), instance,
                                   nullptr);
    if (!control) {
      // The font is not attached to the dialog yet, so it is deleted by hand, after the windows
      // that were told to use it. The error is set last so that the cleanup calls cannot overwrite
      // it.
      DestroyWindow(dialog);
      DeleteObject(font);
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (!firstTab && (c.style & WS_TABSTOP)) firstTab = control;
  }
  // Done before WM_INITDIALOG, whose handler may destroy the dialog. This function no longer
  // deletes the font after this point.
  ui::detail::AttachDialogFont(dialog, font);
  // A nonzero result asks for the default focus, the first WS_TABSTOP control in script order;
  // zero leaves the focus alone. The handler may have destroyed that control, hence the IsWindow
  // test.
  if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTab), param) && firstTab && IsWindow(firstTab)) {
    SetFocus(firstTab);
  }
  // A handler that destroyed or ended the dialog during WM_INITDIALOG must not see it shown
  // afterwards. If it was destroyed, the caller gets null.
  if (IsWindow(dialog) && (t.style & WS_VISIBLE) && !ui::IsDialogEnded(dialog, nullptr)) ShowWindow(dialog, SW_SHOW);
  return IsWindow(dialog) ? dialog : nullptr;
}
