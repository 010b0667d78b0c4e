// Test driving of the window model.
#include "tests/support/ui/window_driver.h"

#include <X11/keysym.h>

#include <algorithm>

#include "platform/gdi32/gdi_driver.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/win_clipboard.h"
#include "platform/user32/window_internal.h"

namespace ui {
namespace {

// The control if a user could reach it: it exists, is shown and enabled.
HWND Reachable(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  if (!c || !IsWindowVisible(c) || !IsWindowEnabled(c)) return nullptr;
  return c;
}

std::u16string ClassOf(HWND hwnd) {
  WCHAR buf[64];
  GetClassNameW(hwnd, buf, 64);
  return std::u16string(win::View(buf));
}

bool IsClass(HWND hwnd, const char16_t* cls) { return win::EqualsNoCase(ClassOf(hwnd), cls); }

template <class F>
bool Act(HWND control, F&& f) {
  if (!control) return false;
  f(control);
  PumpMessages();
  return true;
}

}  // namespace

int PumpMessages() {
  // Bounded, so a window that keeps invalidating itself cannot hang a test.
  constexpr int kMaxMessages = 100000;
  int n = 0;
  MSG msg;
  while (n < kMaxMessages && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(int(msg.wParam));
      break;
    }
    ++n;
    if (MessageFilter filter = ThreadMessageFilter(); filter && filter(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return n;
}

bool PressMouse(HWND hwnd, int x, int y) {
  if (!IsWindow(hwnd)) return false;
  MoveMouseTo(hwnd, x, y);
  PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(WORD(x), WORD(y)));
  PumpMessages();
  return true;
}

bool ReleaseMouse(HWND hwnd, int x, int y) {
  EndCaptionDrag();
  if (!IsWindow(hwnd)) return false;
  PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(WORD(x), WORD(y)));
  PumpMessages();
  return true;
}

// The modifier keys of `keys` go down (or up) as key messages, so the
// thread's key state (GetKeyState) follows them when they are taken.
void PostModifiers(HWND target, UINT keys, bool down) {
  const UINT message = down ? WM_KEYDOWN : WM_KEYUP;
  const LPARAM flags = down ? 1 : LPARAM(0xC0000001);
  if (keys & MK_CONTROL) PostMessageW(target, message, VK_CONTROL, flags);
  if (keys & MK_SHIFT) PostMessageW(target, message, VK_SHIFT, flags);
}

bool PressKey(HWND target, UINT virtualKey, UINT keys) {
  if (!IsWindow(target)) return false;
  PostModifiers(target, keys, true);
  PostMessageW(target, WM_KEYDOWN, virtualKey, 1);
  PostMessageW(target, WM_KEYUP, virtualKey, LPARAM(0xC0000001));
  PostModifiers(target, keys, false);
  PumpMessages();
  return true;
}

// ---- display input

void PostDisplayMouse(HWND window, UINT message, int x, int y, UINT keys) {
  POINT screen{x, y};
  ClientToScreen(window, &screen);
  detail::PostRawInput(detail::RawInput{GetAncestor(window, GA_ROOT), message, screen, keys});
}

void PostDisplayKey(HWND window, unsigned long keysym, bool press, std::u16string_view text) {
  detail::PostKeyEvent(GetAncestor(window, GA_ROOT), keysym, press, text);
}

void PostDisplayClick(HWND control) {
  RECT r;
  GetClientRect(control, &r);
  PostDisplayMouse(control, WM_LBUTTONDOWN, r.right / 2, r.bottom / 2, MK_LBUTTON);
  PostDisplayMouse(control, WM_LBUTTONUP, r.right / 2, r.bottom / 2);
}

void PostCloseBoxClick(HWND top) {
  RECT w;
  GetWindowRect(top, &w);
  POINT origin{0, 0};
  ClientToScreen(top, &origin);
  const int x = w.right - 20 - origin.x, y = w.top + 15 - origin.y;
  PostDisplayMouse(top, WM_LBUTTONDOWN, x, y, MK_LBUTTON);
  PostDisplayMouse(top, WM_LBUTTONUP, x, y);
}

bool DisplayClick(HWND window, int x, int y, UINT keys) {
  if (!IsWindow(window)) return false;
  PostDisplayMouse(window, WM_MOUSEMOVE, x, y, keys);
  PostDisplayMouse(window, WM_LBUTTONDOWN, x, y, keys | MK_LBUTTON);
  PostDisplayMouse(window, WM_LBUTTONUP, x, y, keys);
  PumpMessages();
  return true;
}

bool DisplayDoubleClick(HWND window, int x, int y) {
  if (!IsWindow(window)) return false;
  for (int i = 0; i < 2; ++i) {
    PostDisplayMouse(window, WM_LBUTTONDOWN, x, y, MK_LBUTTON);
    PostDisplayMouse(window, WM_LBUTTONUP, x, y, 0);
  }
  PumpMessages();
  return true;
}

bool DisplayDrag(HWND window, POINT from, POINT to) {
  if (!IsWindow(window)) return false;
  // The points on the screen as they are now: a window that the drag
  // moves (by its caption) moves away under them.
  const HWND top = GetAncestor(window, GA_ROOT);
  ClientToScreen(window, &from);
  ClientToScreen(window, &to);
  auto post = [&](UINT message, POINT at, UINT keys) {
    detail::PostRawInput(detail::RawInput{top, message, at, keys});
    PumpMessages();
  };
  post(WM_MOUSEMOVE, from, 0);
  post(WM_LBUTTONDOWN, from, MK_LBUTTON);
  // In steps, as a hand moves it.
  constexpr int kSteps = 4;
  for (int i = 1; i <= kSteps; ++i) {
    post(WM_MOUSEMOVE, POINT{from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps}, MK_LBUTTON);
  }
  post(WM_LBUTTONUP, to, 0);
  return true;
}

namespace {

// The text an input method makes of a key: the character of a printable
// keysym (Latin-1 keysyms are their code points, 0x1000000 + c stands for
// any other), the control character of Ctrl with a letter, and those of
// Backspace, Tab, Enter, Escape and Delete.
std::u16string KeyText(unsigned long keysym, bool shift, bool ctrl) {
  if (ctrl) {
    if (keysym >= XK_a && keysym <= XK_z) return std::u16string(1, char16_t(keysym - XK_a + 1));
    if (keysym >= XK_A && keysym <= XK_Z) return std::u16string(1, char16_t(keysym - XK_A + 1));
  }
  switch (keysym) {
    case XK_BackSpace: return u"\b";
    case XK_Tab: return u"\t";
    case XK_Return: return u"\r";
    case XK_Escape: return u"\x1b";
    case XK_Delete: return u"\x7f";
    default: break;
  }
  unsigned long c = 0;
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) c = keysym;
  else if (keysym >= 0x1000100 && keysym <= 0x110FFFF) c = keysym - 0x1000000;
  if (!c) return u"";
  if (shift && c >= 'a' && c <= 'z') c -= 'a' - 'A';
  std::u16string text;
  if (c >= 0x10000) {
    text += char16_t(0xD800 + ((c - 0x10000) >> 10));
    text += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    text += char16_t(c);
  }
  return text;
}

// The keysym that types `c`.
unsigned long KeysymOf(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x1000000 + c;
}

}  // namespace

bool DisplayKey(unsigned long keysym, UINT keys) {
  HWND focus = GetFocus();
  if (!focus) return false;
  const bool shift = keys & MK_SHIFT, ctrl = keys & MK_CONTROL;
  if (ctrl) PostDisplayKey(focus, XK_Control_L, true);
  if (shift) PostDisplayKey(focus, XK_Shift_L, true);
  PostDisplayKey(focus, keysym, true, KeyText(keysym, shift, ctrl));
  PostDisplayKey(focus, keysym, false);
  if (shift) PostDisplayKey(focus, XK_Shift_L, false);
  if (ctrl) PostDisplayKey(focus, XK_Control_L, false);
  PumpMessages();
  return true;
}

bool DisplayType(std::u16string_view text) {
  HWND focus = GetFocus();
  if (!focus) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    const unsigned long keysym = KeysymOf(c);
    PostDisplayKey(focus, keysym, true, KeyText(keysym, false, false));
    PostDisplayKey(focus, keysym, false);
  }
  PumpMessages();
  return true;
}

void PostDisplayClose(HWND top) { detail::PostRawInput(detail::RawInput{top, WM_SYSCOMMAND, POINT{0, 0}, SC_CLOSE}); }

bool DisplayClose(HWND top) {
  if (!IsWindow(top)) return false;
  PostDisplayClose(top);
  PumpMessages();
  return true;
}

bool ClickControl(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  if (!c || !IsWindowVisible(c)) return false;
  RECT r;
  GetClientRect(c, &r);
  return DisplayClick(c, r.right / 2, r.bottom / 2);
}

bool ClickButton(HWND dialog, int id) {
  HWND c = Reachable(dialog, id);
  if (!c || !IsClass(c, WC_BUTTON)) return false;
  return Act(c, [](HWND h) { SendMessageW(h, BM_CLICK, 0, 0); });
}

bool DoubleClickButton(HWND dialog, int id) {
  HWND c = Reachable(dialog, id);
  if (!c || !IsClass(c, WC_BUTTON)) return false;
  RECT r;
  GetClientRect(c, &r);
  return DisplayDoubleClick(c, r.right / 2, r.bottom / 2);
}

bool ClickLink(HWND dialog, int id) {
  HWND c = Reachable(dialog, id);
  if (!c || !IsClass(c, WC_LINK)) return false;
  return Act(c, [](HWND h) { SendMessageW(h, WM_LBUTTONUP, 0, 0); });
}

bool ClickStatic(HWND dialog, int id) {
  HWND c = Reachable(dialog, id);
  if (!c || !IsClass(c, WC_STATIC)) return false;
  return ClickControl(dialog, id);
}

bool SelectComboItem(HWND dialog, int id, int index) {
  HWND c = Reachable(dialog, id);
  if (!c || !IsClass(c, WC_COMBOBOX)) return false;
  if (SendMessageW(c, CB_SETCURSEL, WPARAM(index), 0) == CB_ERR) return false;
  return Act(c, [](HWND h) { detail::NotifyParentCommand(h, CBN_SELCHANGE); });
}

bool SelectListBoxItem(HWND dialog, int id, int index, bool doubleClick) {
  HWND c = Reachable(dialog, id);
  if (!c || !IsClass(c, WC_LISTBOX)) return false;
  if (SendMessageW(c, LB_SETCURSEL, WPARAM(index), 0) == LB_ERR) return false;
  bool notify = (GetWindowLongPtrW(c, GWL_STYLE) & LBS_NOTIFY) != 0;
  return Act(c, [&](HWND h) {
    if (notify) detail::NotifyParentCommand(h, LBN_SELCHANGE);
    if (notify && doubleClick) detail::NotifyParentCommand(h, LBN_DBLCLK);
  });
}

bool SetListBoxItemChecked(HWND dialog, int id, int index, bool checked) {
  HWND c = Reachable(dialog, id);
  if (!c || !IsClass(c, WC_LISTBOX)) return false;
  if (SendMessageW(c, LBX_SETCHECK, WPARAM(index), checked ? 1 : 0) == LB_ERR) return false;
  PumpMessages();
  return true;
}

bool TypeText(HWND dialog, int id, std::u16string_view text) {
  HWND c = Reachable(dialog, id);
  if (!c || !IsClass(c, WC_EDIT) || (GetWindowLongPtrW(c, GWL_STYLE) & ES_READONLY)) return false;
  if (!ClickControl(dialog, id) || GetFocus() != c) return false;
  return DisplayKey(XK_a, MK_CONTROL) && DisplayKey(XK_Delete) && DisplayType(text);
}

bool PutOnClipboard(std::u16string_view text) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(WCHAR));
  auto* out = static_cast<WCHAR*>(GlobalLock(block));
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  GlobalUnlock(block);
  const bool put = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
  if (!put) GlobalFree(block);
  CloseClipboard();
  return put;
}

bool PasteText(HWND dialog, int id, std::u16string_view text) {
  HWND c = Reachable(dialog, id);
  if (!c || !IsClass(c, WC_EDIT) || !PutOnClipboard(text)) return false;
  if (!ClickControl(dialog, id) || GetFocus() != c) return false;
  return DisplayKey(XK_a, MK_CONTROL) && DisplayKey(XK_v, MK_CONTROL);
}

bool FocusControl(HWND dialog, int id) {
  HWND c = Reachable(dialog, id);
  return Act(c, [](HWND h) { SetFocus(h); });
}

bool SetDateTime(HWND dialog, int id, const SYSTEMTIME& time) {
  HWND c = Reachable(dialog, id);
  if (!c || !IsClass(c, DATETIMEPICK_CLASS)) return false;
  if (!SendMessageW(c, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&time))) return false;
  NMHDR hdr{};
  detail::NotifyParent(c, &hdr, DTN_DATETIMECHANGE);
  PumpMessages();
  return true;
}

bool ClickListRow(HWND dialog, int id, int row, Click click, UINT keys) {
  HWND c = Reachable(dialog, id);
  if (!c || !IsClass(c, WC_LISTVIEW)) return false;
  const int count = int(SendMessageW(c, LVM_GETITEMCOUNT, 0, 0));
  if (row >= count || row < -1) return false;
  const bool checkBoxes = SendMessageW(c, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_CHECKBOXES;
  if (click == Click::kCheckBox && (!checkBoxes || row < 0)) return false;
  RECT client, rect;
  GetClientRect(c, &client);
  if (row >= 0) {
    if (!SendMessageW(c, LVM_GETITEMRECT, WPARAM(row), reinterpret_cast<LPARAM>(&rect))) return false;
  } else {
    RECT last{0, 0, 0, 0};
    if (count > 0) SendMessageW(c, LVM_GETITEMRECT, WPARAM(count - 1), reinterpret_cast<LPARAM>(&last));
    rect = RECT{client.left, count > 0 ? last.bottom : 24, client.right, client.bottom};
  }
  if (rect.top < 0 || rect.bottom > client.bottom || rect.top >= rect.bottom) return false;  // not in view
  // Inside the first column's text, past a check box; or on the check box.
  const int x = click == Click::kCheckBox ? 12 : std::min<int>(rect.left + 40, rect.right - 2);
  const int y = (rect.top + rect.bottom) / 2;
  const LPARAM at = MAKELPARAM(WORD(x), WORD(y));
  const UINT button = click == Click::kRight ? MK_RBUTTON : MK_LBUTTON;
  const UINT down = click == Click::kRight ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
  const UINT up = click == Click::kRight ? WM_RBUTTONUP : WM_LBUTTONUP;
  PostModifiers(c, keys, true);
  PumpMessages();
  MoveMouseTo(c, x, y, keys);
  PostMessageW(c, down, button | keys, at);
  PostMessageW(c, up, keys, at);
  if (click == Click::kDouble) {
    PostMessageW(c, WM_LBUTTONDBLCLK, MK_LBUTTON | keys, at);
    PostMessageW(c, WM_LBUTTONUP, keys, at);
  }
  PostModifiers(c, keys, false);
  PumpMessages();
  return true;
}

bool ClickListColumn(HWND dialog, int id, int column) {
  HWND c = Reachable(dialog, id);
  if (!c || !IsClass(c, WC_LISTVIEW)) return false;
  HWND header = reinterpret_cast<HWND>(SendMessageW(c, LVM_GETHEADER, 0, 0));
  if (!header || !IsWindowVisible(header)) return false;
  const int columns = int(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
  if (column < 0 || column >= columns) return false;
  int left = 0;
  HDITEMW item{};
  item.mask = HDI_WIDTH;
  for (int k = 0; k <= column; ++k) {
    SendMessageW(header, HDM_GETITEMW, WPARAM(k), reinterpret_cast<LPARAM>(&item));
    if (k < column) left += item.cxy;
  }
  if (item.cxy <= 0) return false;
  RECT hr;
  GetClientRect(header, &hr);
  const LPARAM at = MAKELPARAM(WORD(left + item.cxy / 2), WORD(hr.bottom / 2));
  MoveMouseTo(header, left + item.cxy / 2, int(hr.bottom / 2));
  PostMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(header, WM_LBUTTONUP, 0, at);
  PumpMessages();
  return true;
}

bool RenderWindow(HWND hwnd, Image* out) {
  auto w = detail::FindWindowRecord(hwnd);
  if (!w) return false;
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
  std::vector<HWND> order{hwnd};
  {
    std::lock_guard lock(detail::WindowLock());
    for (size_t i = 0; i < order.size(); ++i) {
      auto record = detail::FindWindowRecord(order[i]);
      if (!record) continue;
      for (HWND c : record->children) {
        if (GetWindowLongPtrW(c, GWL_STYLE) & WS_VISIBLE) order.push_back(c);
      }
    }
  }
  // Breadth-first keeps every parent ahead of its children; siblings stay
  // in the order they were made.
  for (HWND h : order) {
    if (IsWindow(h)) PaintWindow(h);
  }
  auto surface = detail::SurfaceOf(hwnd);
  if (!surface || !detail::CopySurface(*surface, out, nullptr)) return false;
  COLORREF key = 0;
  DWORD flags = 0;
  const bool keyed = GetLayeredWindowAttributes(hwnd, &key, nullptr, &flags) && (flags & LWA_COLORKEY);
  const std::uint32_t keyPixel = detail::ToArgb(key) & 0xFFFFFF;
  for (auto& p : out->pixels) {
    p = (keyed && (p & 0xFFFFFF) == keyPixel) ? 0 : (p | 0xFF000000u);
  }
  return true;
}

bool CopyWindowPixels(HWND hwnd, Image* out) {
  auto surface = detail::SurfaceOf(hwnd);
  return surface && detail::CopySurface(*surface, out, nullptr);
}

void PaintWindow(HWND hwnd) {
  auto w = detail::FindWindowRecord(hwnd);
  if (!w) return;
  bool erase;
  {
    std::lock_guard lock(detail::WindowLock());
    erase = w->eraseBackground;
    w->eraseBackground = false;
    w->invalid = false;
  }
  if (erase) {
    HDC dc = GetDC(hwnd);
    SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    ReleaseDC(hwnd, dc);
  }
  SendMessageW(hwnd, WM_PAINT, 0, 0);
}

std::u16string TextOf(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  std::u16string s(size_t(n) + 1, u'\0');
  int got = GetWindowTextW(hwnd, s.data(), n + 1);
  s.resize(size_t(std::max(got, 0)));
  return s;
}

std::u16string TextOf(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? TextOf(c) : std::u16string();
}

bool IsShown(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c && (GetWindowLongPtrW(c, GWL_STYLE) & WS_VISIBLE);
}

bool IsEnabled(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c && IsWindowEnabled(c);
}

std::vector<RowPaint> LastListPaint(HWND list) {
  std::vector<RowPaint> rows;
  SendMessageW(list, detail::kGetPaintRecord, reinterpret_cast<WPARAM>(&rows), 0);
  return rows;
}

std::vector<DWORD> LastCustomDrawStages(HWND control) {
  std::vector<DWORD> stages;
  SendMessageW(control, detail::kGetPaintRecord, 0, reinterpret_cast<LPARAM>(&stages));
  return stages;
}

}  // namespace ui
