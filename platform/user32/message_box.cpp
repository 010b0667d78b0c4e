// The one message-box service.
#include "platform/user32/message_box.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/gdi32/win_gdi.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/display.h"
#include "platform/user32/window_internal.h"

namespace ui {
namespace {

struct Service {
  std::mutex mutex;
  std::function<void(std::u16string_view)> sink;
};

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

// The box: a captioned window (the layer draws its frame), the icon and the
// wrapped text on white, and the buttons right-aligned on a grey band, run
// modally on the calling thread until a button (or the close box, which
// answers Cancel or OK where the box has one, and is greyed where it has
// neither) ends it. As on Windows the text is the static control 0xFFFF and
// the icon the static control 0x14.
constexpr const char16_t* kBoxClass = u"KsMessageBox";
constexpr int kAnswerNone = 0;
constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 0x14;

// The frame's measures, in pixels.
constexpr int kCaptionHeight = 30;  // the frame's top, as the layer draws it
constexpr int kCloseWidth = 44;
constexpr int kMargin = 24;       // around the icon and the text
constexpr int kIconSize = 32;
constexpr int kIconGap = 12;      // between the icon and the text
constexpr int kMaxTextWidth = 440;
constexpr int kBandHeight = 44;
constexpr int kButtonWidth = 75, kButtonHeight = 23, kButtonGap = 8, kBandMargin = 12;

const COLORREF kContentFill = RGB(255, 255, 255);
const COLORREF kBandFill = RGB(240, 240, 240);

struct BoxLayout {
  int width = 0, height = 0;
  RECT icon{0, 0, 0, 0};
  RECT text{0, 0, 0, 0};
};

LPCWSTR IconName(UINT flags) {
  switch (flags & 0xF0) {
    case MB_ICONHAND: return IDI_HAND;
    case MB_ICONQUESTION: return IDI_QUESTION;
    case MB_ICONEXCLAMATION: return IDI_EXCLAMATION;
    case MB_ICONASTERISK: return IDI_ASTERISK;
    default: return nullptr;
  }
}

// Where the icon, text and buttons go, in window coordinates: the text
// wrapped at kMaxTextWidth, the box as wide as the widest of the text, the
// buttons and the caption.
BoxLayout Layout(const MessageBoxRequest& request, size_t buttons, bool hasIcon, HFONT font) {
  HDC measure = GetDC(nullptr);
  SelectObject(measure, font);
  RECT text{0, 0, kMaxTextWidth, 0};
  DrawTextW(measure, request.text.c_str(), -1, &text, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  SIZE caption{0, 0};
  GetTextExtentPoint32W(measure, request.caption.c_str(), int(request.caption.size()), &caption);
  ReleaseDC(nullptr, measure);
  const int textHeight = std::max<int>(text.bottom, 16);
  const int left = kMargin + (hasIcon ? kIconSize + kIconGap : 0);
  const int content = std::max(textHeight, hasIcon ? kIconSize : 0);
  BoxLayout l;
  const int buttonsWidth = int(buttons) * kButtonWidth + int(buttons - 1) * kButtonGap + 2 * kBandMargin;
  l.width = std::max({left + int(text.right) + kMargin, buttonsWidth, int(caption.cx) + 24 + kCloseWidth, 180});
  l.height = kCaptionHeight + kMargin + content + kMargin + kBandHeight;
  const int top = kCaptionHeight + kMargin;
  l.icon = RECT{kMargin, top, kMargin + kIconSize, top + kIconSize};
  // A text shorter than the icon sits level with its middle.
  const int textTop = top + (content - textHeight) / 2;
  l.text = RECT{left, textTop, left + int(text.right), textTop + textHeight};
  return l;
}

// The client area on white, the button band at its foot in grey.
void PaintContent(HWND hwnd, HDC dc) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  HBRUSH white = CreateSolidBrush(kContentFill), band = CreateSolidBrush(kBandFill);
  FillRect(dc, &rc, white);
  // The band's last row is the frame's border.
  RECT bottom{0, rc.bottom - (kBandHeight - 1), rc.right, rc.bottom};
  FillRect(dc, &bottom, band);
  DeleteObject(white);
  DeleteObject(band);
}

LRESULT CALLBACK BoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(DWORD(wParam)) == BN_CLICKED) SetWindowLongPtrW(hwnd, GWLP_USERDATA, LOWORD(DWORD(wParam)));
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      PaintContent(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      SetTextColor(reinterpret_cast<HDC>(wParam), RGB(32, 33, 36));
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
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
  static const std::vector<std::vector<int>> kButtons = {{IDOK}, {IDOK, IDCANCEL}, {IDABORT, IDRETRY, IDIGNORE},
                                                         {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO}, {IDRETRY, IDCANCEL}};
  const UINT type = std::min<UINT>(request.flags & MB_TYPEMASK, 5);
  const std::vector<int>& buttons = kButtons[type];
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  LPCWSTR iconName = IconName(request.flags);
  const BoxLayout l = Layout(request, buttons.size(), iconName != nullptr, font);
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (request.owner && IsWindow(request.owner)) GetWindowRect(request.owner, &area);
  const int x = area.left + (area.right - area.left - l.width) / 2, y = area.top + (area.bottom - area.top - l.height) / 2;
  const DWORD topmost = (request.flags & (MB_TOPMOST | MB_SYSTEMMODAL)) ? WS_EX_TOPMOST : 0;
  HWND box = CreateWindowExW(topmost, kBoxClass, request.caption.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, x,
                             y, l.width, l.height, request.owner, nullptr, nullptr, nullptr);
  if (!box) return DefaultButton(request.flags);
  SetWindowLongPtrW(box, GWLP_ID, LONG_PTR(type));
  if (type == MB_YESNO || type == MB_ABORTRETRYIGNORE) {
    EnableMenuItem(GetSystemMenu(box, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  // The layout is in window coordinates; the children lie in the client area.
  RECT insets{0, 0, 0, 0};
  AdjustWindowRectEx(&insets, WS_POPUP | WS_CAPTION | WS_SYSMENU, FALSE, topmost);
  const int dx = insets.left, dy = insets.top;
  if (iconName) {
    HWND icon = CreateWindowExW(0, WC_STATIC, u"", WS_CHILD | WS_VISIBLE | SS_ICON, l.icon.left + dx, l.icon.top + dy, kIconSize,
                                kIconSize, box, reinterpret_cast<HMENU>(UINT_PTR(kIconId)), nullptr, nullptr);
    SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, iconName)), 0);
  }
  HWND label = CreateWindowExW(0, WC_STATIC, request.text.c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, l.text.left + dx,
                               l.text.top + dy, l.text.right - l.text.left, l.text.bottom - l.text.top, box,
                               reinterpret_cast<HMENU>(UINT_PTR(kTextId)), nullptr, nullptr);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  const int answerByDefault = DefaultButton(request.flags);
  HWND focus = nullptr;
  const int buttonTop = l.height - kBandHeight + (kBandHeight - kButtonHeight) / 2;
  for (size_t i = 0; i < buttons.size(); ++i) {
    const bool primary = buttons[i] == answerByDefault;
    const int left = l.width - kBandMargin - int(buttons.size() - i) * kButtonWidth - int(buttons.size() - 1 - i) * kButtonGap;
    HWND b = CreateWindowExW(0, WC_BUTTON, ButtonName(buttons[i]),
                             WS_CHILD | WS_VISIBLE | WS_TABSTOP | (primary ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), left + dx,
                             buttonTop + dy, kButtonWidth, kButtonHeight, box,
                             reinterpret_cast<HMENU>(UINT_PTR(buttons[i])), nullptr, nullptr);
    SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (primary) focus = b;
  }
  // The owner's top-level window takes no input while the box is up.
  const HWND owner = request.owner && IsWindow(request.owner) ? GetAncestor(request.owner, GA_ROOT) : nullptr;
  const bool ownerEnabled = owner && IsWindowEnabled(owner);
  if (ownerEnabled) EnableWindow(owner, FALSE);
  if (focus) SetFocus(focus);
  ShowWindow(box, SW_SHOW);
  int answer = kAnswerNone;
  MSG msg;
  while (IsWindow(box) && (answer = int(GetWindowLongPtrW(box, GWLP_USERDATA))) == kAnswerNone) {
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      PostQuitMessage(int(msg.wParam));
      break;
    }
    // Enter answers the default button, Escape the cancel button if any.
    if (msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE) &&
        (msg.hwnd == box || GetParent(msg.hwnd) == box)) {
      const bool cancel = std::find(buttons.begin(), buttons.end(), IDCANCEL) != buttons.end();
      if (msg.wParam == VK_RETURN) SetWindowLongPtrW(box, GWLP_USERDATA, answerByDefault);
      else if (cancel || type == MB_OK) SetWindowLongPtrW(box, GWLP_USERDATA, cancel ? IDCANCEL : IDOK);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (ownerEnabled) EnableWindow(owner, TRUE);
  if (IsWindow(box)) DestroyWindow(box);
  return answer == kAnswerNone ? answerByDefault : answer;
}

}  // namespace

void SetUnattendedLogSink(std::function<void(std::u16string_view)> sink) {
  std::lock_guard lock(S().mutex);
  S().sink = std::move(sink);
}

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
  std::function<void(std::u16string_view)> sink;
  {
    std::lock_guard lock(ui::S().mutex);
    sink = ui::S().sink;
  }
  // A box is shown where someone can see it: on a display, or to a hook
  // that watches the windows (as tests answer boxes through their buttons).
  if (ui::DisplayConnected() || ui::detail::WatchedByHook()) return ui::ShowBox(request);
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
