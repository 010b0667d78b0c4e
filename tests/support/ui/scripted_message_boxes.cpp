#include "tests/support/ui/scripted_message_boxes.h"

#include "platform/kernel32/win_text.h"
#include "tests/support/ui/active_script.h"
#include "tests/support/ui/window_driver.h"

namespace ks::test {
namespace {

constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 0x14;


bool HasButton(HWND box, int id) {
  HWND b = GetDlgItem(box, id);
  return b && IsWindowVisible(b);
}

// The MB_ type of the buttons a box shows.
UINT TypeOf(HWND box) {
  if (HasButton(box, IDABORT)) return MB_ABORTRETRYIGNORE;
  if (HasButton(box, IDYES)) return HasButton(box, IDCANCEL) ? MB_YESNOCANCEL : MB_YESNO;
  if (HasButton(box, IDRETRY)) return MB_RETRYCANCEL;
  return HasButton(box, IDCANCEL) ? MB_OKCANCEL : MB_OK;
}

UINT IconOf(HWND box) {
  HWND icon = GetDlgItem(box, kIconId);
  if (!icon) return 0;
  const auto shown = reinterpret_cast<HICON>(SendMessageW(icon, STM_GETICON, 0, 0));
  const std::pair<LPCWSTR, UINT> icons[] = {{IDI_HAND, MB_ICONHAND},
                                            {IDI_QUESTION, MB_ICONQUESTION},
                                            {IDI_EXCLAMATION, MB_ICONEXCLAMATION},
                                            {IDI_ASTERISK, MB_ICONASTERISK}};
  for (const auto& [name, flag] : icons) {
    if (shown && shown == LoadIconW(nullptr, name)) return flag;
  }
  return 0;
}

UINT DefaultOf(HWND box) {
  int index = 0;
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    WCHAR cls[32];
    GetClassNameW(c, cls, 32);
    if (!win::EqualsNoCase(win::View(cls), WC_BUTTON)) continue;
    if ((GetWindowLongPtrW(c, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return UINT(index) << 8;
    ++index;
  }
  return 0;
}

}  // namespace

bool ReadMessageBox(HWND hwnd, ShownBox* out) {
  HWND text = GetDlgItem(hwnd, kTextId);
  if (!text) return false;
  out->box = hwnd;
  out->owner = GetWindow(hwnd, GW_OWNER);
  out->caption = ui::TextOf(hwnd);
  out->text = ui::TextOf(text);
  out->flags = TypeOf(hwnd) | IconOf(hwnd) | DefaultOf(hwnd) |
               ((GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) ? MB_TOPMOST : 0);
  return true;
}

ScriptedMessageBoxes::ScriptedMessageBoxes() {
  if (!ActiveScript<ScriptedMessageBoxes>::Set(this)) ADD_FAILURE() << "two message box scripts at once";
  hook_ = SetWindowsHookExW(WH_CBT, &Hook, nullptr, 0);
}

ScriptedMessageBoxes::ScriptedMessageBoxes(std::function<int(const ShownBox&)> answerEach) : ScriptedMessageBoxes() {
  std::lock_guard lock(mutex_);
  answerEach_ = std::move(answerEach);
}

ScriptedMessageBoxes::~ScriptedMessageBoxes() {
  UnhookWindowsHookEx(hook_);
  ActiveScript<ScriptedMessageBoxes>::Clear(this);
  std::lock_guard lock(mutex_);
  for (const auto& e : expected_) ADD_FAILURE() << "expected message box never shown: " << win::Utf16ToUtf8(e.text);
}

void ScriptedMessageBoxes::Expect(std::u16string text, int answer) {
  std::lock_guard lock(mutex_);
  expected_.push_back(Expected{std::move(text), answer});
}

void ScriptedMessageBoxes::OnShown(std::function<void(HWND)> look) {
  std::lock_guard lock(mutex_);
  look_ = std::move(look);
}

std::vector<ShownBox> ScriptedMessageBoxes::Shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

LRESULT CALLBACK ScriptedMessageBoxes::Hook(int code, WPARAM wParam, LPARAM) {
  if (code != HCBT_ACTIVATE) return 0;
  if (ScriptedMessageBoxes* script = ActiveScript<ScriptedMessageBoxes>::Get()) {
    script->Answer(reinterpret_cast<HWND>(wParam));
  }
  return 0;
}

// Runs on the thread that shows the box, before its modal loop: the
// clicks posted here are the first input that loop takes.
void ScriptedMessageBoxes::Answer(HWND hwnd) {
  ShownBox shown;
  if (!ReadMessageBox(hwnd, &shown)) return;
  std::function<void(HWND)> look;
  int answer = 0;
  {
    std::lock_guard lock(mutex_);
    shown_.push_back(shown);
    look = look_;
    if (answerEach_) {
      answer = answerEach_(shown);
    } else if (expected_.empty() || expected_.front().text != shown.text) {
      ADD_FAILURE() << "unexpected message box \"" << win::Utf16ToUtf8(shown.caption)
                    << "\": " << win::Utf16ToUtf8(shown.text);
      answer = ui::DefaultButton(shown.flags);
    } else {
      answer = expected_.front().answer;
      expected_.pop_front();
    }
  }
  if (look) look(hwnd);
  HWND button = GetDlgItem(hwnd, answer);
  if (!button || !IsWindowVisible(button)) {
    if (!answerEach_) ADD_FAILURE() << "the box \"" << win::Utf16ToUtf8(shown.text) << "\" has no button " << answer;
    button = GetDlgItem(hwnd, ui::DefaultButton(shown.flags));
  }
  RECT rc;
  GetClientRect(button, &rc);
  const LPARAM at = MAKELPARAM(WORD(rc.right / 2), WORD(rc.bottom / 2));
  PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(button, WM_LBUTTONUP, 0, at);
}

}  // namespace ks::test
