// A window with an edit field and a button that tells double clicks, on
// the X display, for the tests run under Xvfb: typing_probe prints
// "double click" for each double click on the button and, when the window
// is closed, the field's text (UTF-8) on a line of its own.
#include <cstdio>
#include <string>

#include "platform/gdi32/win_gdi.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/display.h"
#include "platform/user32/win_user.h"

namespace {

// The layout the test clicks by: client coordinates in a 400 x 120 client area.
constexpr int kFieldId = 100, kButtonId = 101;

LRESULT CALLBACK ProbeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(DWORD(wParam)) == kButtonId && HIWORD(DWORD(wParam)) == BN_DOUBLECLICKED) {
        std::printf("double click\n");
        std::fflush(stdout);
      }
      return 0;
    case WM_CLOSE: {
      WCHAR text[256] = {};
      GetWindowTextW(GetDlgItem(hwnd, kFieldId), text, 256);
      std::printf("%s\n", win::Utf16ToUtf8(win::View(text)).c_str());
      DestroyWindow(hwnd);
      PostQuitMessage(0);
      return 0;
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

int main() {
  if (!ui::ConnectDisplay()) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  ui::RegisterWindowClass(u"KsTypingProbe", ProbeProc, CS_DBLCLKS);
  RECT outer{0, 0, 400, 120};
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  AdjustWindowRectEx(&outer, style, FALSE, 0);
  HWND window = CreateWindowExW(0, u"KsTypingProbe", u"Typing probe", style, 100, 100, outer.right - outer.left,
                                outer.bottom - outer.top, nullptr, nullptr, nullptr, nullptr);
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HWND field = CreateWindowExW(0, WC_EDIT, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 20, 20, 360, 24,
                               window, reinterpret_cast<HMENU>(UINT_PTR(kFieldId)), nullptr, nullptr);
  HWND button = CreateWindowExW(0, WC_BUTTON, u"Twice", WS_CHILD | WS_VISIBLE | BS_NOTIFY, 20, 70, 100, 30, window,
                                reinterpret_cast<HMENU>(UINT_PTR(kButtonId)), nullptr, nullptr);
  SendMessageW(field, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  ShowWindow(window, SW_SHOW);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
