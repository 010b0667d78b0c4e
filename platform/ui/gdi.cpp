// Drawing objects as records: each handle names a bitmap, brush, font or pen
// with its attributes; device contexts remember what is selected into them.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/last_error.h"
#include "platform/ui/win_gdi.h"
#include "platform/ui/window_internal.h"
#include "platform/win_text.h"

namespace {

// One record for every kind of object; `type` decides which of the other fields count.
// SelectObject fills one by position, so the order of the fields matters.
struct GdiObject {
  int type = 0;
  BITMAP bitmap{};
  COLORREF colour = 0;
  LOGFONTW font{};
  bool stock = false;
};

struct DcState {
  int bkMode = OPAQUE;
  COLORREF bkColour = RGB(255, 255, 255);
  COLORREF textColour = 0;
  // Indexed directly by the OBJ_ value, so a type of 8 or more would need a larger array. Null
  // means that nothing of that type was selected yet.
  HGDIOBJ selected[8] = {};  // by object type
};

// SaveDC pushes a copy of `state` onto `saved`, and RestoreDC takes one back.
struct Dc {
  HWND window = nullptr;
  bool memory = false;
  DcState state;
  std::vector<DcState> saved;
};

// All objects and contexts of the process, under one mutex that is not recursive: code that holds
// it must not call Add, NewDc or LiveDc, which lock it themselves.
struct Gdi {
  std::mutex mutex;
  std::unordered_map<UINT_PTR, GdiObject> objects;
  std::unordered_map<UINT_PTR, Dc> dcs;
  // Handles are plain numbers rising by 4, not pointers. A deleted number isn't handed out again,
  // so a stale handle is simply not found.
  UINT_PTR nextObject = 0x50000;
  UINT_PTR nextDc = 0x60000;
  // Filled on first request, then handed out again and again.
  HGDIOBJ stock[20] = {};
  HBRUSH sysBrushes[32] = {};
  HGDIOBJ defaultBitmap = nullptr;  // what a fresh memory context holds
};

Gdi& G() {
  static auto* g = new Gdi;
  return *g;
}

// For callers that already hold the mutex, such as GetStockObject; Add is the same for those that
// don't.
HGDIOBJ AddLocked(Gdi& g, GdiObject o) {
  UINT_PTR v = g.nextObject;
  g.nextObject += 4;
  g.objects.emplace(v, o);
  return reinterpret_cast<HGDIOBJ>(v);
}

HGDIOBJ Add(GdiObject o) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  return AddLocked(g, o);
}

// The pointer leads into the map, so it is good only while the lock is held: DeleteDC on another
// thread could remove the entry.
Dc* FindDc(Gdi& g, HDC dc) {
  auto it = g.dcs.find(reinterpret_cast<UINT_PTR>(dc));
  return it == g.dcs.end() ? nullptr : &it->second;
}

HDC NewDc(HWND window, bool memory) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  UINT_PTR v = g.nextDc;
  g.nextDc += 4;
  Dc d;
  d.window = window;
  d.memory = memory;
  g.dcs.emplace(v, d);
  return reinterpret_cast<HDC>(v);
}

bool LiveDc(HDC dc) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  return FindDc(g, dc) != nullptr;
}

}  // namespace

// Records the attributes only; the pixel pointer is ignored. Zero width or height is accepted.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void*) {
  if (width < 0 || height < 0 || planes != 1 || bitsPerPixel > 32) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GdiObject o;
  o.type = OBJ_BITMAP;
  // Rows are rounded up to whole 16-bit words: 3 pixels of 24 bits are 72 bits, (72 + 15) / 16 = 5
  // words, so 10 bytes.
  o.bitmap = BITMAP{0, width, height, LONG(((width * LONG(bitsPerPixel) + 15) / 16) * 2), WORD(planes), WORD(bitsPerPixel), nullptr};
  return Add(o);
}

// Gives 32 bits per pixel whatever the context is.
HBITMAP CreateCompatibleBitmap(HDC, int width, int height) { return CreateBitmap(width, height, 1, 32, nullptr); }

// Takes size and depth from the headers and keeps no pixels. The minimum of 26 bytes is the file
// header plus the smallest info header, 14 + 12.
HBITMAP CreateBitmapFromBmpBytes(const BYTE* data, size_t size) {
  // BITMAPFILEHEADER (14 bytes) then an info header whose first field is its size.
  if (!data || size < 26 || data[0] != 'B' || data[1] != 'M') return nullptr;
  auto u16 = [&](size_t at) { return WORD(data[at] | (data[at + 1] << 8)); };
  // Bytes are widened to DWORD before shifting, so the top one doesn't shift into the sign of an
  // int. Neither reader checks bounds; the size tests around the calls do.
  auto i32 = [&](size_t at) { return LONG(DWORD(data[at]) | (DWORD(data[at + 1]) << 8) | (DWORD(data[at + 2]) << 16) | (DWORD(data[at + 3]) << 24)); };
  LONG headerSize = i32(14);
  LONG width, height;
  WORD bits;
  // The 12-byte header has 16-bit dimensions, the longer ones 32-bit, so the fields lie at
  // different offsets.
  if (headerSize == 12) {
    width = u16(18);
    height = SHORT(u16(20));
    bits = u16(24);
  } else if (headerSize >= 40 && size >= 14 + size_t(40)) {
    width = i32(18);
    height = i32(22);
    bits = u16(28);
  } else {
    return nullptr;
  }
  // The lowest LONG has no positive counterpart and must be refused before the negation below.
  if (width <= 0 || height == 0 || height == LONG(0x80000000) || bits == 0 || bits > 32) return nullptr;
  // A negative height marks rows stored from the top down; only its magnitude is recorded, so -20
  // becomes 20.
  return CreateBitmap(width, height < 0 ? -height : height, 1, bits, nullptr);
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  GdiObject o;
  o.type = OBJ_BRUSH;
  o.colour = colour;
  return Add(o);
}

COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_BTNSHADOW: return RGB(160, 160, 160);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    // Unlisted indexes are black, and GetSysColorBrush therefore makes a black brush for those
    // within its range.
    default: return RGB(0, 0, 0);
  }
}

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= 32) return nullptr;
  auto& g = G();
  std::lock_guard lock(g.mutex);
  if (!g.sysBrushes[index]) {
    GdiObject o;
    o.type = OBJ_BRUSH;
    o.colour = GetSysColor(index);
    // Marked as stock so that a caller's DeleteObject can't invalidate the handle cached for
    // everyone else.
    o.stock = true;
    g.sysBrushes[index] = AddLocked(g, o);
  }
  return g.sysBrushes[index];
}

// Style and width are checked but not stored; the record keeps just the colour.
HPEN CreatePen(int style, int width, COLORREF colour) {
  if (style < 0 || style > 6 || width < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GdiObject o;
  o.type = OBJ_PEN;
  o.colour = colour;
  return Add(o);
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GdiObject o;
  o.type = OBJ_FONT;
  o.font = *font;
  // The caller's name may fill the whole array, so the last unit is forced to be a terminator.
  o.font.lfFaceName[LF_FACESIZE - 1] = 0;
  return Add(o);
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR face) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = BYTE(italic);
  lf.lfUnderline = BYTE(underline);
  lf.lfStrikeOut = BYTE(strikeOut);
  lf.lfCharSet = BYTE(charSet);
  lf.lfOutPrecision = BYTE(outPrecision);
  lf.lfClipPrecision = BYTE(clipPrecision);
  lf.lfQuality = BYTE(quality);
  lf.lfPitchAndFamily = BYTE(pitchAndFamily);
  std::u16string_view f = win::View(face);
  // At most LF_FACESIZE - 1 units are copied into a zeroed record, which leaves the name
  // terminated.
  std::copy_n(f.data(), std::min<size_t>(f.size(), LF_FACESIZE - 1), lf.lfFaceName);
  return CreateFontIndirectW(&lf);
}

HGDIOBJ GetStockObject(int index) {
  if (index < 0 || index >= 20) return nullptr;
  auto& g = G();
  std::lock_guard lock(g.mutex);
  if (!g.stock[index]) {
    GdiObject o;
    o.stock = true;
    // The index picks the kind: brushes up to NULL_BRUSH, then pens up to 8, then fonts, which all
    // get the same face and height. The colour table needs an entry for each brush index.
    if (index <= NULL_BRUSH) {
      o.type = OBJ_BRUSH;
      const COLORREF colours[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64), 0, 0};
      o.colour = colours[index];
    } else if (index <= 8) {
      o.type = OBJ_PEN;
    } else {
      o.type = OBJ_FONT;
      o.font.lfHeight = -11;
      o.font.lfWeight = FW_NORMAL;
      const char16_t face[] = u"MS Shell Dlg";
      // The element count includes the terminator: 12 letters and spaces plus one make 13.
      std::copy_n(face, sizeof(face) / 2, o.font.lfFaceName);
    }
    g.stock[index] = AddLocked(g, o);
  }
  return g.stock[index];
}

BOOL DeleteObject(HGDIOBJ object) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  auto it = g.objects.find(reinterpret_cast<UINT_PTR>(object));
  if (it == g.objects.end()) return FALSE;
  // Reports success but keeps the object, since its handle stays cached and shared.
  if (it->second.stock) return TRUE;
  g.objects.erase(it);
  return TRUE;
}

int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  auto it = g.objects.find(reinterpret_cast<UINT_PTR>(object));
  if (it == g.objects.end()) return 0;
  const GdiObject& o = it->second;
  // Shared size rule: a null buffer asks for the size needed, a buffer too small gets nothing and
  // 0, otherwise the whole record is copied.
  auto copy = [&](const void* src, int n) {
    if (!out) return n;
    if (size < n) return 0;
    std::memcpy(out, src, size_t(n));
    return n;
  };
  switch (o.type) {
    case OBJ_BITMAP: return copy(&o.bitmap, int(sizeof(BITMAP)));
    case OBJ_FONT: return copy(&o.font, int(sizeof(LOGFONTW)));
    case OBJ_BRUSH: {
      LOGBRUSH lb{0, o.colour, 0};
      return copy(&lb, int(sizeof(LOGBRUSH)));
    }
    // Pens end here and give 0, as an unknown handle does.
    default: return 0;
  }
}

DWORD GetObjectType(HGDIOBJ object) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  auto it = g.objects.find(reinterpret_cast<UINT_PTR>(object));
  return it == g.objects.end() ? 0 : DWORD(it->second.type);
}

HDC GetDC(HWND hwnd) { return NewDc(hwnd, false); }

// GetDC makes a new context on every call, so releasing one means deleting it, along with its
// saved states.
int ReleaseDC(HWND, HDC dc) { return DeleteDC(dc); }

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  if (!paint) return nullptr;
  // Validates the window and erases its background first when that is due.
  bool erase = false;
  if (auto w = ui::detail::FindWindowRecord(hwnd)) {
    // The lock covers only the flags and ends with this block, before WM_ERASEBKGND is sent, so
    // the window procedure runs without it. Clearing the flag here keeps the next BeginPaint from
    // erasing again.
    std::lock_guard lock(ui::detail::WindowLock());
    erase = w->eraseBackground;
    w->eraseBackground = false;
    w->invalid = false;
  }
  HDC dc = GetDC(hwnd);
  paint->hdc = dc;
  // True only when an erase was due and the window procedure returned 0, which leaves the erasing
  // to the painter.
  paint->fErase = erase && !SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  GetClientRect(hwnd, &paint->rcPaint);
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) { return paint ? ReleaseDC(hwnd, paint->hdc) : FALSE; }

HDC CreateCompatibleDC(HDC) { return NewDc(nullptr, true); }

BOOL DeleteDC(HDC dc) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  return g.dcs.erase(reinterpret_cast<UINT_PTR>(dc)) ? TRUE : FALSE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  Dc* d = FindDc(g, dc);
  auto it = g.objects.find(reinterpret_cast<UINT_PTR>(object));
  if (!d || it == g.objects.end()) return nullptr;
  // Copied out because AddLocked below may rehash the map and invalidate `it`.
  int type = it->second.type;
  HGDIOBJ old = d->state.selected[type];
  d->state.selected[type] = object;
  // A context's first bitmap replaces the shared 1 x 1 default, made on demand. It is stock, so
  // passing the result to DeleteObject does no harm.
  if (!old && type == OBJ_BITMAP) {
    if (!g.defaultBitmap) g.defaultBitmap = AddLocked(g, GdiObject{OBJ_BITMAP, BITMAP{0, 1, 1, 2, 1, 1, nullptr}, 0, {}, true});
    old = g.defaultBitmap;
  }
  // Null would mean failure, so a first brush, pen or font returns itself; selecting that result
  // later changes nothing.
  if (!old) old = object;
  return old;
}

int SaveDC(HDC dc) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  Dc* d = FindDc(g, dc);
  if (!d) return 0;
  d->saved.push_back(d->state);
  // The new depth doubles as the level to hand to RestoreDC.
  return int(d->saved.size());
}

BOOL RestoreDC(HDC dc, int saved) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  Dc* d = FindDc(g, dc);
  if (!d || d->saved.empty()) return FALSE;
  // Positive values name a level, negative ones count back from the latest. With 3 saved, -1 gives
  // 3 - 1 + 1 = 3, and -5 is clamped to the oldest, 1. Zero is refused below.
  size_t level = saved < 0 ? d->saved.size() - std::min<size_t>(d->saved.size(), size_t(-saved)) + 1 : size_t(saved);
  if (level < 1 || level > d->saved.size()) return FALSE;
  d->state = d->saved[level - 1];
  // Drops the restored level and all above it: restoring level 2 of 3 leaves one.
  d->saved.resize(level - 1);
  return TRUE;
}

int SetBkMode(HDC dc, int mode) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  Dc* d = FindDc(g, dc);
  // 0 can signal failure because neither mode has that value.
  if (!d || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int old = d->state.bkMode;
  d->state.bkMode = mode;
  return old;
}

int GetBkMode(HDC dc) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  Dc* d = FindDc(g, dc);
  return d ? d->state.bkMode : 0;
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  Dc* d = FindDc(g, dc);
  // Zero is black, a valid earlier colour, so failure needs a value that RGB can't produce.
  if (!d) return 0xFFFFFFFF;
  COLORREF old = d->state.bkColour;
  d->state.bkColour = colour;
  return old;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  Dc* d = FindDc(g, dc);
  if (!d) return 0xFFFFFFFF;
  COLORREF old = d->state.textColour;
  d->state.textColour = colour;
  return old;
}

COLORREF GetTextColor(HDC dc) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  Dc* d = FindDc(g, dc);
  return d ? d->state.textColour : 0xFFFFFFFF;
}

// The drawing calls from here on paint nothing; their results only tell whether the handles and
// pointers were usable.
int IntersectClipRect(HDC dc, int, int, int, int) { return LiveDc(dc) ? 2 : 0; }
int FillRect(HDC dc, const RECT* rect, HBRUSH) { return LiveDc(dc) && rect ? 1 : 0; }
// The height is a fixed 16, whatever the text, font or flags.
int DrawTextW(HDC dc, LPCWSTR text, int, LPRECT rect, UINT) { return LiveDc(dc) && text && rect ? 16 : 0; }
BOOL MoveToEx(HDC dc, int, int, LPPOINT previous) {
  // No pen position is kept, so the earlier one is reported as the origin, even for a dead
  // context.
  if (previous) *previous = POINT{0, 0};
  return LiveDc(dc);
}
BOOL LineTo(HDC dc, int, int) { return LiveDc(dc); }
// The source may be null here, as some raster operations need none; StretchBlt insists on both.
BOOL BitBlt(HDC dest, int, int, int, int, HDC src, int, int, DWORD) { return LiveDc(dest) && (!src || LiveDc(src)); }
BOOL StretchBlt(HDC dest, int, int, int, int, HDC src, int, int, int, int, DWORD) { return LiveDc(dest) && LiveDc(src); }
BOOL DrawIcon(HDC dc, int, int, HICON icon) { return LiveDc(dc) && icon; }

namespace ui {
size_t LiveGdiObjectCount() {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  // Stock objects, among them system brushes and the default bitmap, stay out of the count, so it
  // shows what callers created and haven't deleted.
  return size_t(std::count_if(g.objects.begin(), g.objects.end(), [](const auto& p) { return !p.second.stock; }));
}
bool IsLiveGdiObject(HGDIOBJ object) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  // Stock objects do count as live here.
  return g.objects.count(reinterpret_cast<UINT_PTR>(object)) != 0;
}
}  // namespace ui
