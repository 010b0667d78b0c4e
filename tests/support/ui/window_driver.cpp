// Test driving of the window model.
#include "tests/support/ui/window_driver.h"

#include <algorithm>

#include "platform/ui/gdi_internal.h"
#include "platform/ui/window_internal.h"
#include "platform/win_text.h"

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

bool ClickButton(HWND dialog, int id) {
  HWND c = Reachable(dialog, id);
  if (!c || !IsClass(c, WC_BUTTON)) return false;
  return Act(c, [](HWND h) { SendMessageW(h, BM_CLICK, 0, 0); });
}

bool DoubleClickButton(HWND dialog, int id) {
  HWND c = Reachable(dialog, id);
  if (!c || !IsClass(c, WC_BUTTON)) return false;
  return Act(c, [](HWND h) {
    SendMessageW(h, BM_CLICK, 0, 0);
    SendMessageW(h, WM_LBUTTONDBLCLK, MK_LBUTTON, 0);
  });
}

bool ClickLink(HWND dialog, int id) {
  HWND c = Reachable(dialog, id);
  if (!c || !IsClass(c, WC_LINK)) return false;
  return Act(c, [](HWND h) { SendMessageW(h, WM_LBUTTONUP, 0, 0); });
}

bool ClickStatic(HWND dialog, int id) {
  HWND c = Reachable(dialog, id);
  if (!c || !IsClass(c, WC_STATIC)) return false;
  return Act(c, [](HWND h) { SendMessageW(h, WM_LBUTTONUP, 0, 0); });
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
  std::u16string s(text);
  return Act(c, [&](HWND h) {
    SetFocus(h);
    SetWindowTextW(h, s.c_str());
  });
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
  InvalidateRect(hwnd, nullptr, TRUE);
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
