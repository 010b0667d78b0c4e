// The one message-box service.
#include "platform/ui/message_box.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/ui/display.h"
#include "platform/ui/win_gdi.h"
#include "platform/win_text.h"

namespace ui {
namespace {

// Both callbacks are guarded by the mutex. MessageBoxW copies them out and calls them unlocked.
struct Service {
  std::mutex mutex;
  MessageBoxHandler handler;
  std::function<void(std::u16string_view)> sink;
};

// Allocated once and not deleted, so a message box shown while static objects are being destroyed
// still finds it.
Service& S() {
  static auto* s = new Service;
  return *s;
}

const char16_t* ButtonName(int id) {
  switch (id) {
    case IDOK: return u"OK";
    case IDCANCEL: return u"Cancel";
    case IDABORT: return u"Abort";
    case IDRETRY: return u"Retry";
    case IDIGNORE: return u"Ignore";
    case IDYES: return u"Yes";
    case IDNO: return u"No";
    default: return u"?";
  }
}

// The box on the display: the text and a row of buttons in a small captioned
// window, run modally on the calling thread until a button (or the close
// box, which answers Cancel or the default) ends it.
constexpr const char16_t* kBoxClass = u"KsMessageBox";
// Window user data starts at zero and no button id is zero, so this value can stand for "not
// answered yet".
constexpr int kAnswerNone = 0;

// The procedure does not end the box itself. It writes the answer into GWLP_USERDATA, and the loop
// in ShowBox sees it there and destroys the window.
LRESULT CALLBACK BoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(DWORD(wParam)) == BN_CLICKED) SetWindowLongPtrW(hwnd, GWLP_USERDATA, LOWORD(DWORD(wParam)));
      return 0;
    case WM_ERASEBKGND: {
      RECT rc;
      GetClientRect(hwnd, &rc);
      FillRect(reinterpret_cast<HDC>(wParam), &rc, GetSysColorBrush(COLOR_WINDOW));
      // The 48 pixel band behind the buttons matches the 48 that ShowBox adds to the height.
      RECT band{0, rc.bottom - 48, rc.right, rc.bottom};
      FillRect(reinterpret_cast<HDC>(wParam), &band, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_CTLCOLORSTATIC:
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    // Types with a Cancel button answer IDCANCEL and a plain OK box answers IDOK.
    // Abort/Retry/Ignore and Yes/No write kAnswerNone, so the box stays open. Returning 0 keeps
    // the default procedure from destroying the window before the answer is read.
    case WM_CLOSE: {
      const UINT type = UINT(GetWindowLongPtrW(hwnd, GWLP_ID));
      const bool cancel = type == MB_OKCANCEL || type == MB_YESNOCANCEL || type == MB_RETRYCANCEL;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, cancel ? IDCANCEL : (type == MB_OK ? IDOK : kAnswerNone));
      return 0;
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

int ShowBox(const MessageBoxRequest& request) {
  static const bool registered = RegisterWindowClass(kBoxClass, BoxProc);
  (void)registered;
  // The row index is the MB_ type value, from MB_OK (0) to MB_RETRYCANCEL (5), so the order must
  // not change.
  static const std::vector<std::vector<int>> kButtons = {{IDOK}, {IDOK, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE},
                                                         {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO}, {IDRETRY, IDCANCEL}};
  const UINT type = std::min<UINT>(request.flags & MB_TYPEMASK, 5);
  const std::vector<int>& buttons = kButtons[type];
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HDC measure = GetDC(nullptr);
  SelectObject(measure, font);
  // DT_CALCRECT draws nothing: it wraps the text at 380 pixels and writes the needed size back
  // into the rectangle.
  RECT text{0, 0, 380, 0};
  DrawTextW(measure, request.text.c_str(), -1, &text, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  ReleaseDC(nullptr, measure);
  const int buttonsWidth = int(buttons.size()) * 88;
  // Each button takes 88 pixels, 80 for itself and 8 for the gap. Three buttons need 264 + 24 =
  // 288, so a text 200 wide (248 with margins) is widened to 288. The lower bound stays below 440,
  // as std::clamp requires.
  const int width = std::clamp<int>(text.right + 48, buttonsWidth + 24, 440);
  const int height = std::max<int>(text.bottom, 16) + 40 + 48;
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (request.owner) GetWindowRect(request.owner, &area);
  const int x = area.left + (area.right - area.left - width) / 2, y = area.top + (area.bottom - area.top - height) / 2;
  HWND box = CreateWindowExW(WS_EX_TOPMOST, kBoxClass, request.caption.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, x, y,
                             width, height, request.owner, nullptr, nullptr, nullptr);
  if (!box) return DefaultButton(request.flags);
  // WM_CLOSE reads the type from here, so it is stored before any message is pumped.
  SetWindowLongPtrW(box, GWLP_ID, LONG_PTR(type));
  HWND label = CreateWindowExW(0, WC_STATIC, request.text.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, 24, 20,
                               width - 48, std::max<int>(text.bottom, 16), box, nullptr, nullptr, nullptr);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  const int answerByDefault = DefaultButton(request.flags);
  HWND focus = nullptr;
  for (size_t i = 0; i < buttons.size(); ++i) {
    const bool primary = buttons[i] == answerByDefault;
    // Buttons are set from the right edge. At width 288 three of them start at 12, 100 and 188,
    // and the last ends 20 pixels from the edge.
    HWND b = CreateWindowExW(0, WC_BUTTON, ButtonName(buttons[i]),
                             WS_CHILD | WS_VISIBLE | WS_TABSTOP | (primary ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                             width - 12 - int(buttons.size() - i) * 88, height - 38, 80, 26, box,
                             reinterpret_cast<HMENU>(UINT_PTR(buttons[i])), nullptr, nullptr);
    SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (primary) focus = b;
  }
  // The owner is disabled to make the box modal, and enabled again only if it was enabled before,
  // so nested boxes do not unlock an owner that someone else had disabled.
  const bool ownerEnabled = request.owner && IsWindowEnabled(request.owner);
  if (ownerEnabled) EnableWindow(request.owner, FALSE);
  ShowWindow(box, SW_SHOW);
  if (focus) SetFocus(focus);
  int answer = kAnswerNone;
  MSG msg;
  // The answer is tested before each blocking GetMessageW. IsWindow comes first because the box
  // can be destroyed from outside, for example along with its owner.
  while (IsWindow(box) && (answer = int(GetWindowLongPtrW(box, GWLP_USERDATA))) == kAnswerNone) {
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      // WM_QUIT is posted again so that the caller's own message loop also ends; this box then
      // returns its default answer.
      PostQuitMessage(int(msg.wParam));
      break;
    }
    // Enter answers the default button, Escape the cancel button if any.
    if (msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE) &&
        (msg.hwnd == box || GetParent(msg.hwnd) == box)) {
      // Keys are caught here before dispatch, so Enter gives the default answer whichever button
      // has the focus. Escape in a Yes/No box is swallowed without an answer.
      const bool cancel = std::find(buttons.begin(), buttons.end(), IDCANCEL) != buttons.end();
      if (msg.wParam == VK_RETURN) SetWindowLongPtrW(box, GWLP_USERDATA, answerByDefault);
      else if (cancel || type == MB_OK) SetWindowLongPtrW(box, GWLP_USERDATA, cancel ? IDCANCEL : IDOK);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The owner is enabled before the box is destroyed, because activation cannot pass back to a
  // disabled window.
  if (ownerEnabled) EnableWindow(request.owner, TRUE);
  if (IsWindow(box)) DestroyWindow(box);
  return answer == kAnswerNone ? answerByDefault : answer;
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard lock(S().mutex);
  MessageBoxHandler old = std::move(S().handler);
  S().handler = std::move(handler);
  return old;
}

void SetUnattendedLogSink(std::function<void(std::u16string_view)> sink) {
  std::lock_guard lock(S().mutex);
  S().sink = std::move(sink);
}

// MB_DEFBUTTON2 is 0x100, so the shift turns it into column 1: MB_YESNO with MB_DEFBUTTON2 gives
// IDNO. Rows with fewer than three buttons repeat their last one, and an unknown type or column
// falls back to 0.
int DefaultButton(UINT flags) {
  static const int kButtons[][3] = {
      {IDOK, IDOK, IDOK},          {IDOK, IDCANCEL, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE},
      {IDYES, IDNO, IDCANCEL},     {IDYES, IDNO, IDNO},        {IDRETRY, IDCANCEL, IDCANCEL},
  };
  UINT type = flags & MB_TYPEMASK;
  if (type > 5) type = 0;
  UINT which = (flags & MB_DEFMASK) >> 8;
  if (which > 2) which = 0;
  return kButtons[type][which];
}

std::u16string UnattendedLine(const MessageBoxRequest& request, int answer) {
  return u"[MessageBox] " + request.caption + u": " + request.text + u" -> " + ButtonName(answer);
}

}  // namespace ui

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  ui::MessageBoxRequest request{owner, std::u16string(caption ? win::View(caption) : std::u16string_view(u"Error")),
                                std::u16string(win::View(text)), type};
  ui::MessageBoxHandler handler;
  std::function<void(std::u16string_view)> sink;
  {
    // The lock covers only the copies. The mutex is not recursive, so a handler that shows another
    // box or replaces itself would deadlock if it were called under the lock.
    std::lock_guard lock(ui::S().mutex);
    handler = ui::S().handler;
    sink = ui::S().sink;
  }
  // An installed handler wins even when a display is connected.
  if (handler) return handler(request);
  if (ui::DisplayConnected()) return ui::ShowBox(request);
  // No display: the unattended answer.
  int answer = ui::DefaultButton(type);
  std::u16string line = ui::UnattendedLine(request, answer);
  if (sink) {
    sink(line);
  } else {
    std::fprintf(stderr, "%s\n", win::Utf16ToUtf8(line).c_str());
  }
  return answer;
}
