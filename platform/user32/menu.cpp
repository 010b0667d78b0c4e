// Menus as trees of items. TrackPopupMenu shows the menu as a popup window
// of its own (class "#32768") and runs it until the user clicks an item,
// clicks outside it or presses Escape; where nobody can see it (no
// display, no WH_CBT hook watching) the menu is dismissed at once.
#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/gdi32/gdi_driver.h"
#include "platform/gdi32/win_gdi.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/control_paint.h"
#include "platform/user32/display.h"
#include "platform/user32/win_user.h"
#include "platform/user32/window_internal.h"

namespace {

// One entry of a menu. A popup entry carries the submenu handle in popup and leaves id at 0; every
// other entry carries its command in id. flags holds the MF_ bits it was inserted with, minus
// MF_BYPOSITION, and is changed later by EnableMenuItem and CheckMenuItem.
struct Item {
  std::u16string text;
  UINT id = 0;
  UINT flags = 0;
  HMENU popup = nullptr;
};

struct Menu {
  std::vector<Item> items;
};

struct Menus {
  // Recursive because the public calls nest while holding it: DeleteMenu calls DestroyMenu, which
  // locks again and calls itself for each submenu.
  std::recursive_mutex mutex;
  std::unordered_map<UINT_PTR, std::unique_ptr<Menu>> menus;
  // Handles are plain counters, 0x90000, 0x90004 and so on, never pointers. A destroyed menu's
  // number is not handed out again, so a stale handle fails in Find instead of reaching a newer
  // menu.
  UINT_PTR next = 0x90000;
};

Menus& M() {
  // Allocated once and never freed, so menus can still be used while static objects are being
  // destroyed at exit.
  static auto* m = new Menus;
  return *m;
}

// Call with the mutex held, and keep it held while using the result: the pointer dies as soon as
// the menu is erased from the map.
Menu* Find(HMENU h) {
  auto it = M().menus.find(reinterpret_cast<UINT_PTR>(h));
  return it == M().menus.end() ? nullptr : it->second.get();
}

HMENU NewMenu() {
  auto& m = M();
  std::lock_guard lock(m.mutex);
  UINT_PTR v = m.next;
  m.next += 4;
  m.menus.emplace(v, std::make_unique<Menu>());
  return reinterpret_cast<HMENU>(v);
}

// The item that `item` names (by command id, searched through popups, or by
// position), and its menu.
Item* Locate(HMENU menu, UINT item, UINT flags, int depth = 0) {
  Menu* m = Find(menu);
  // InsertMenuW accepts any existing menu as a popup, even the menu itself, so the depth limit is
  // what ends the search when menus form a cycle.
  if (!m || depth > 16) return nullptr;
  // A position counts only within this menu; popups are not searched.
  if (flags & MF_BYPOSITION) return item < m->items.size() ? &m->items[item] : nullptr;
  // This menu's own items are tried before any popup, so a command id here wins over the same id
  // in a submenu that stands earlier. Popups and separators are skipped, which keeps a search for
  // id 0 from returning them.
  for (auto& i : m->items) {
    if (!(i.flags & MF_POPUP) && !(i.flags & MF_SEPARATOR) && i.id == item) return &i;
  }
  for (auto& i : m->items) {
    if (i.popup) {
      if (Item* found = Locate(i.popup, item, flags, depth + 1)) return found;
    }
  }
  return nullptr;
}

}  // namespace

HMENU CreateMenu() { return NewMenu(); }
HMENU CreatePopupMenu() { return NewMenu(); }

BOOL DestroyMenu(HMENU menu) {
  auto& m = M();
  std::lock_guard lock(m.mutex);
  Menu* found = Find(menu);
  if (!found) return win::Fail(1401);  // ERROR_INVALID_MENU_HANDLE
  // The submenu handles are copied out first because erasing the menu frees the items that hold
  // them.
  std::vector<HMENU> popups;
  for (auto& i : found->items) {
    if (i.popup) popups.push_back(i.popup);
  }
  // Erased before the submenus are visited, so a submenu that refers back to this menu finds it
  // gone and the recursion ends.
  m.menus.erase(reinterpret_cast<UINT_PTR>(menu));
  for (HMENU p : popups) DestroyMenu(p);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard lock(M().mutex);
  return Find(menu) != nullptr;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
  std::lock_guard lock(M().mutex);
  Menu* m = Find(menu);
  if (!m) return win::Fail(1401);
  Item i;
  // MF_BYPOSITION says how to read the position argument and is no property of the item, so it is
  // not stored.
  i.flags = flags & ~MF_BYPOSITION;
  if (flags & MF_POPUP) {
    i.popup = reinterpret_cast<HMENU>(idOrPopup);
    // The submenu must exist already; the check comes before the insertion, so a failure leaves
    // the menu unchanged.
    if (!Find(i.popup)) return win::Fail(1401);
  } else {
    i.id = UINT(idOrPopup);
  }
  if (!(flags & MF_SEPARATOR)) i.text = std::u16string(win::View(text));
  // The end is the default place: it serves position -1 and also a command id that no item here
  // has. A position past the end is clamped to it, so 9 in a menu of three items becomes 3.
  size_t at = m->items.size();
  if (position != UINT(-1)) {
    if (flags & MF_BYPOSITION) {
      at = std::min<size_t>(position, m->items.size());
    } else {
      for (size_t k = 0; k < m->items.size(); ++k) {
        if (m->items[k].id == position && !m->items[k].popup) at = k;
      }
    }
  }
  m->items.insert(m->items.begin() + long(at), std::move(i));
  return TRUE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
  return InsertMenuW(menu, UINT(-1), flags | MF_BYPOSITION, idOrPopup, text);
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  std::lock_guard lock(M().mutex);
  Menu* m = Find(menu);
  if (!m) return win::Fail(1401);
  // Looks only at this menu's own items, unlike Locate, which descends into popups when given a
  // command id.
  for (size_t k = 0; k < m->items.size(); ++k) {
    bool match = (flags & MF_BYPOSITION) ? k == position : (!m->items[k].popup && m->items[k].id == position);
    if (match) {
      // Read before the erase destroys the item. The submenu goes with its entry, so its handle is
      // invalid once this returns.
      HMENU popup = m->items[k].popup;
      m->items.erase(m->items.begin() + long(k));
      if (popup) DestroyMenu(popup);
      return TRUE;
    }
  }
  return win::Fail(1456);  // ERROR_MENU_ITEM_NOT_FOUND
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard lock(M().mutex);
  Menu* m = Find(menu);
  if (!m || position < 0 || size_t(position) >= m->items.size()) return nullptr;
  return m->items[size_t(position)].popup;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard lock(M().mutex);
  Menu* m = Find(menu);
  return m ? int(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard lock(M().mutex);
  Menu* m = Find(menu);
  if (!m || position < 0 || size_t(position) >= m->items.size()) return UINT(-1);
  const Item& i = m->items[size_t(position)];
  // A popup entry has no command, so it gives the same -1 as a bad menu or position.
  return i.popup ? UINT(-1) : i.id;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags) {
  std::lock_guard lock(M().mutex);
  Item* i = Locate(menu, item, flags);
  if (!i) return 0;
  // Without a buffer the result is the full text length, not counting the terminator.
  if (!buffer || size <= 0) return int(i->text.size());
  // One place is kept for the terminator: a ten-character text with size 5 copies four characters
  // and returns 4.
  int n = std::min<int>(int(i->text.size()), size - 1);
  std::copy_n(i->text.data(), n, buffer);
  buffer[n] = 0;
  return n;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard lock(M().mutex);
  Item* i = Locate(menu, item, flags);
  // MF_POPUP and MF_SEPARATOR can appear only in a lookup by position, since Locate passes over
  // such items when it searches by command id.
  return i ? (i->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR)) : UINT(-1);
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  std::lock_guard lock(M().mutex);
  Item* i = Locate(menu, item, enable & MF_BYPOSITION);
  if (!i) return -1;
  UINT old = i->flags & (MF_GRAYED | MF_DISABLED);
  // Both bits are replaced together, so passing neither enables the item again. The return value
  // is the state before the change, and -1 means no such item.
  i->flags = (i->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return BOOL(old);
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  std::lock_guard lock(M().mutex);
  Item* i = Locate(menu, item, check & MF_BYPOSITION);
  if (!i) return DWORD(-1);
  DWORD old = i->flags & MF_CHECKED;
  i->flags = (i->flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert);  // window.cpp keeps the window's own

namespace {

constexpr const char16_t* kMenuClass = u"#32768";
constexpr int kItemHeight = 22, kSeparatorHeight = 9, kMenuPadding = 3, kTextIndent = 24;

// What the open menu window keeps: its menu, the item under the mouse and
// the answer once there is one (-1 while it runs).
struct MenuWindow : ui::detail::ControlState {
  HMENU menu = nullptr;
  int hot = -1;
  // 0 means dismissed and a positive value is the chosen command id; any value from 0 up ends the
  // loop in RunMenu.
  int answer = -1;
};

// Returns a copy, so painting, measuring and hit testing work without holding the mutex. An
// unknown menu gives an empty list.
std::vector<Item> ItemsOf(HMENU menu) {
  std::lock_guard lock(M().mutex);
  Menu* m = Find(menu);
  return m ? m->items : std::vector<Item>{};
}

// An item's text as shown: the '&' of an access key dropped, a tab as space.
std::u16string Label(const std::u16string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skips the '&' and lets the next character through unexamined, so "&Save" becomes "Save" and
    // "A&&B" becomes "A&B". A lone '&' at the end of the text is kept.
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    if (text[i] == u'\t') out += u"    ";
    else out += text[i];
  }
  return out;
}

// The item rectangles in the menu window's client area.
std::vector<RECT> ItemRects(const std::vector<Item>& items, int width) {
  std::vector<RECT> rects;
  // Painting, hit testing and GetMenuItemRect all take their rows from here, so they agree. At
  // width 120, an item followed by a separator gives (3, 3, 117, 25) and (3, 25, 117, 34).
  int y = kMenuPadding;
  for (const Item& i : items) {
    const int h = (i.flags & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight;
    rects.push_back(RECT{kMenuPadding, y, width - kMenuPadding, y + h});
    y += h;
  }
  return rects;
}

int ItemAt(HWND hwnd, HMENU menu, POINT pt) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  const auto rects = ItemRects(ItemsOf(menu), rc.right);
  for (size_t k = 0; k < rects.size(); ++k) {
    const RECT& r = rects[k];
    // Right and bottom edges are exclusive, so a point on the border between two rows belongs to
    // the lower one. The padding belongs to no row and gives -1.
    if (pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom) return int(k);
  }
  return -1;
}

// Popup entries are excluded too, so clicking one leaves the menu open without an answer.
bool Choosable(const Item& i) { return !(i.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_POPUP)); }

void PaintMenu(HWND hwnd, HDC dc, const MenuWindow& s) {
  using namespace ui::detail;
  RECT rc;
  GetClientRect(hwnd, &rc);
  HBRUSH face = CreateSolidBrush(RGB(255, 255, 255)), frame = CreateSolidBrush(kBorder);
  FillRect(dc, &rc, face);
  FrameRect(dc, &rc, frame);
  DeleteObject(face);
  DeleteObject(frame);
  // The same font RunMenu measures with; the window width fits the labels only while the two
  // match.
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  const auto items = ItemsOf(s.menu);
  const auto rects = ItemRects(items, rc.right);
  for (size_t k = 0; k < items.size(); ++k) {
    const Item& i = items[k];
    const RECT r = rects[k];
    if (i.flags & MF_SEPARATOR) {
      RECT line{r.left + 4, (r.top + r.bottom) / 2, r.right - 4, (r.top + r.bottom) / 2 + 1};
      HBRUSH b = CreateSolidBrush(kLightBorder);
      FillRect(dc, &line, b);
      DeleteObject(b);
      continue;
    }
    const bool enabled = !(i.flags & (MF_GRAYED | MF_DISABLED));
    if (int(k) == s.hot && enabled) PaintRoundRect(dc, r, 3, RGB(204, 228, 247), kNoColour);
    if (i.flags & MF_CHECKED) {
      // The tick spans 7 to 16 pixels from the row's left edge, inside the kTextIndent column that
      // labels leave free.
      const POINT tick[] = {{r.left + 7, r.top + 11}, {r.left + 10, r.top + 14}, {r.left + 16, r.top + 7}};
      PaintPolyline(dc, tick, 3, 1.6, RGB(32, 33, 36));
    }
    SetTextColor(dc, enabled ? RGB(32, 33, 36) : kDisabledText);
    RECT text{r.left + kTextIndent, r.top, r.right - 8, r.bottom};
    const std::u16string label = Label(i.text);
    // Label has already dealt with the access keys, so DT_NOPREFIX is needed for a remaining '&'
    // to be drawn as a character.
    DrawTextW(dc, label.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
}

LRESULT CALLBACK MenuProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = ui::detail::StateOf<MenuWindow>(hwnd);
  if (!s) return 0;
  const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (msg) {
    case MN_GETHMENU: return reinterpret_cast<LRESULT>(s->menu);
    // PaintMenu fills the whole client area itself, so erasing first would be wasted work.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      PaintMenu(hwnd, dc, *s);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_MOUSEMOVE: {
      const int at = ItemAt(hwnd, s->menu, pt);
      if (at != s->hot) {
        s->hot = at;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    }
    // The menu holds the mouse: a press outside it dismisses it, a release
    // on an item that can be chosen chooses it.
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      RECT rc;
      GetClientRect(hwnd, &rc);
      // With the mouse captured, presses elsewhere arrive here too, in client coordinates that may
      // be negative or beyond the size. A press inside does nothing yet; the release decides.
      if (pt.x < 0 || pt.y < 0 || pt.x >= rc.right || pt.y >= rc.bottom) s->answer = 0;
      return 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
      const int at = ItemAt(hwnd, s->menu, pt);
      const auto items = ItemsOf(s->menu);
      if (at >= 0 && Choosable(items[size_t(at)])) s->answer = int(items[size_t(at)].id);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) s->answer = 0;
      if (wParam == VK_RETURN && s->hot >= 0) {
        const auto items = ItemsOf(s->menu);
        // hot was recorded at the last mouse move and the menu may have shrunk since, hence the
        // range check.
        if (size_t(s->hot) < items.size() && Choosable(items[size_t(s->hot)])) s->answer = int(items[size_t(s->hot)].id);
      }
      return 0;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// Runs the menu at screen (x, y) until it is answered: the command chosen,
// or 0.
UINT RunMenu(HMENU menu, int x, int y, HWND owner) {
  static const bool registered = ui::RegisterWindowClass(kMenuClass, MenuProc);
  (void)registered;
  const auto items = ItemsOf(menu);
  if (items.empty()) return 0;
  HDC measure = GetDC(nullptr);
  SelectObject(measure, GetStockObject(DEFAULT_GUI_FONT));
  // The height must add up as ItemRects lays rows out: two items and a separator need 6 + 22 + 22
  // + 9 = 59.
  int width = 120, height = 2 * kMenuPadding;
  for (const Item& i : items) {
    SIZE size{0, 0};
    const std::u16string label = Label(i.text);
    GetTextExtentPoint32W(measure, label.c_str(), int(label.size()), &size);
    // A 100-pixel label gives a width of 148. PaintMenu then draws text from 27 to 137, which
    // leaves it 110 pixels.
    width = std::max<int>(width, int(size.cx) + kTextIndent + 24);
    height += (i.flags & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight;
  }
  ReleaseDC(nullptr, measure);
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, kMenuClass, u"", WS_POPUP, x, y, width, height, owner, nullptr, nullptr,
                              nullptr);
  if (!hwnd) return 0;
  // Set before the window is shown, because painting and hit testing read the menu from this
  // state.
  ui::detail::StateOf<MenuWindow>(hwnd)->menu = menu;
  HWND focus = GetFocus();
  HWND capture = GetCapture();
  SetCapture(hwnd);
  ShowWindow(hwnd, SW_SHOW);
  MSG msg;
  // Dispatching a message can destroy the window, so IsWindow has to be tested before its state is
  // read.
  auto open = [&] { return IsWindow(hwnd) && ui::detail::StateOf<MenuWindow>(hwnd)->answer < 0; };
  while (open()) {
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      // WM_QUIT was meant for the caller's message loop, so it is posted again. The answer is
      // still -1 here, which comes out as 0.
      PostQuitMessage(int(msg.wParam));
      break;
    }
    // Keys go to the menu while it is open.
    if (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_CHAR) msg.hwnd = hwnd;
    // Runs after the redirection above, so the characters it generates from key presses are
    // addressed to the menu as well.
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Read before DestroyWindow below, while the window's state can still be reached.
  const int answer = IsWindow(hwnd) ? ui::detail::StateOf<MenuWindow>(hwnd)->answer : 0;
  if (GetCapture() == hwnd) {
    ReleaseCapture();
    // The earlier capture is given back only if the menu still held the mouse and that window
    // still exists.
    if (capture && IsWindow(capture)) SetCapture(capture);
  }
  if (IsWindow(hwnd)) DestroyWindow(hwnd);
  if (focus && IsWindow(focus) && GetFocus() != focus) SetFocus(focus);
  return answer > 0 ? UINT(answer) : 0;
}

}  // namespace

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  {
    // Held for the check alone. RunMenu dispatches messages until the user answers, and keeping
    // the lock that long would block every other thread that uses menus.
    std::lock_guard lock(M().mutex);
    if (!Find(menu)) return win::Fail(1401);
  }
  const bool watched = ui::DisplayConnected() || ui::detail::WatchedByHook();
  const UINT chosen = watched ? RunMenu(menu, x, y, owner) : 0;
  // With TPM_RETURNCMD the command is the return value, 0 when dismissed, and no WM_COMMAND is
  // posted.
  if (flags & TPM_RETURNCMD) return BOOL(chosen);
  if (chosen && owner) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(WORD(chosen), 0), 0);
  return TRUE;
}

BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT position, LPRECT rect) {
  // The window is asked which menu it shows, so a window showing another menu is rejected.
  if (!rect || !IsWindow(hwnd) || reinterpret_cast<HMENU>(SendMessageW(hwnd, MN_GETHMENU, 0, 0)) != menu) {
    return win::Fail(ERROR_INVALID_PARAMETER);
  }
  RECT rc;
  GetClientRect(hwnd, &rc);
  const auto rects = ItemRects(ItemsOf(menu), rc.right);
  if (position >= rects.size()) return win::Fail(ERROR_INVALID_PARAMETER);
  POINT a{rects[position].left, rects[position].top}, b{rects[position].right, rects[position].bottom};
  ClientToScreen(hwnd, &a);
  ClientToScreen(hwnd, &b);
  *rect = RECT{a.x, a.y, b.x, b.y};
  return TRUE;
}
