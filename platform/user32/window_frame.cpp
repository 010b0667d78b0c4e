// The frame of a top-level window with a caption. The display's windows
// are undecorated (no window manager's frame is assumed), so the layer
// draws the frame itself, as the window's non-client area: a caption bar
// with the title and, for a window with a system menu, a close box, inside
// a one-pixel border. The client area lies within it.
#include "platform/gdi32/gdi_driver.h"
#include "platform/gdi32/win_gdi.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/window_internal.h"

namespace ui::detail {
namespace {

constexpr int kCaptionHeight = 30;  // the top border and the caption bar
constexpr int kCloseWidth = 44;

const COLORREF kFrameColour = RGB(120, 130, 142);
const COLORREF kCaptionFill = RGB(243, 245, 247);
const COLORREF kCaptionRule = RGB(208, 214, 222);
const COLORREF kTitleText = RGB(32, 33, 36);
const COLORREF kGreyedMark = RGB(170, 174, 180);

bool HasFrame(DWORD style) { return !(style & WS_CHILD) && (style & WS_CAPTION) == WS_CAPTION; }

// The close box in window coordinates, for a window `width` wide.
RECT CloseBox(int width) { return RECT{width - 1 - kCloseWidth, 1, width - 1, kCaptionHeight}; }

bool CloseEnabled(HWND hwnd) {
  HMENU system = GetSystemMenu(hwnd, FALSE);
  return system && !(GetMenuState(system, SC_CLOSE, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED));
}

}  // namespace

RECT FrameInsets(DWORD style) { return HasFrame(style) ? RECT{1, kCaptionHeight, 1, 1} : RECT{0, 0, 0, 0}; }

LRESULT FrameHitTest(HWND hwnd, POINT screen) {
  const DWORD style = DWORD(GetWindowLongPtrW(hwnd, GWL_STYLE));
  if (!HasFrame(style)) return HTCLIENT;
  RECT window;
  GetWindowRect(hwnd, &window);
  const POINT at{screen.x - window.left, screen.y - window.top};
  const int width = window.right - window.left, height = window.bottom - window.top;
  const RECT frame = FrameInsets(style);
  if (at.x >= frame.left && at.x < width - frame.right && at.y >= frame.top && at.y < height - frame.bottom) {
    return HTCLIENT;
  }
  if (at.y >= 1 && at.y < kCaptionHeight && at.x >= 1 && at.x < width - 1) {
    const RECT close = CloseBox(width);
    if ((style & WS_SYSMENU) && at.x >= close.left && at.x < close.right) return HTCLOSE;
    return HTCAPTION;
  }
  return HTBORDER;
}

void PaintFrame(HWND hwnd) {
  const DWORD style = DWORD(GetWindowLongPtrW(hwnd, GWL_STYLE));
  if (!HasFrame(style)) return;
  RECT window;
  GetWindowRect(hwnd, &window);
  const int width = window.right - window.left, height = window.bottom - window.top;
  HDC dc = GetWindowDC(hwnd);
  HBRUSH fill = CreateSolidBrush(kCaptionFill), rule = CreateSolidBrush(kCaptionRule),
         border = CreateSolidBrush(kFrameColour);
  const RECT bar{0, 0, width, kCaptionHeight};
  FillRect(dc, &bar, fill);
  const RECT line{0, kCaptionHeight - 1, width, kCaptionHeight};
  FillRect(dc, &line, rule);
  const RECT whole{0, 0, width, height};
  FrameRect(dc, &whole, border);
  DeleteObject(fill);
  DeleteObject(rule);
  DeleteObject(border);

  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kTitleText);
  std::u16string title(size_t(GetWindowTextLengthW(hwnd)) + 1, u'\0');
  title.resize(size_t(GetWindowTextW(hwnd, title.data(), int(title.size()))));
  const bool closeBox = (style & WS_SYSMENU) != 0;
  RECT titleBox{12, 1, width - (closeBox ? kCloseWidth + 4 : 12), kCaptionHeight};
  DrawTextW(dc, title.c_str(), -1, &titleBox, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  if (closeBox) {
    const RECT close = CloseBox(width);
    const int cx = (close.left + close.right) / 2, cy = (close.top + close.bottom) / 2;
    const POINT a[] = {{cx - 5, cy - 5}, {cx + 5, cy + 5}};
    const POINT b[] = {{cx + 5, cy - 5}, {cx - 5, cy + 5}};
    const COLORREF mark = CloseEnabled(hwnd) ? kTitleText : kGreyedMark;
    PaintPolyline(dc, a, 2, 1.2, mark);
    PaintPolyline(dc, b, 2, 1.2, mark);
  }
  ReleaseDC(hwnd, dc);
}

}  // namespace ui::detail
