#include "tests/support/ui/scripted_popup_menus.h"

#include <gtest/gtest.h>

#include "platform/kernel32/win_text.h"
#include "tests/support/ui/active_script.h"

namespace ks::test {
namespace {


bool IsMenuWindow(HWND hwnd) {
  WCHAR cls[16];
  return GetClassNameW(hwnd, cls, 16) > 0 && win::View(cls) == u"#32768";
}

}  // namespace

ScriptedPopupMenus::ScriptedPopupMenus(std::function<UINT(HMENU, HWND)> choose) : choose_(std::move(choose)) {
  if (!ActiveScript<ScriptedPopupMenus>::Set(this)) ADD_FAILURE() << "two popup menu scripts at once";
  hook_ = SetWindowsHookExW(WH_CBT, &Hook, nullptr, 0);
}

ScriptedPopupMenus::~ScriptedPopupMenus() {
  UnhookWindowsHookEx(hook_);
  ActiveScript<ScriptedPopupMenus>::Clear(this);
}

LRESULT CALLBACK ScriptedPopupMenus::Hook(int code, WPARAM wParam, LPARAM) {
  HWND hwnd = reinterpret_cast<HWND>(wParam);
  if (code != HCBT_ACTIVATE || !IsMenuWindow(hwnd)) return 0;
  if (ScriptedPopupMenus* script = ActiveScript<ScriptedPopupMenus>::Get()) script->Answer(hwnd);
  return 0;
}

void ScriptedPopupMenus::Answer(HWND menuWindow) {
  HMENU menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
  const UINT command = choose_(menu, GetWindow(menuWindow, GW_OWNER));
  for (int k = 0; command && k < GetMenuItemCount(menu); ++k) {
    RECT r;
    if (GetMenuItemID(menu, k) != command || !GetMenuItemRect(menuWindow, menu, UINT(k), &r)) continue;
    POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ScreenToClient(menuWindow, &at);
    PostMessageW(menuWindow, WM_MOUSEMOVE, 0, MAKELPARAM(WORD(at.x), WORD(at.y)));
    PostMessageW(menuWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(WORD(at.x), WORD(at.y)));
    PostMessageW(menuWindow, WM_LBUTTONUP, 0, MAKELPARAM(WORD(at.x), WORD(at.y)));
    break;
  }
  PostMessageW(menuWindow, WM_KEYDOWN, VK_ESCAPE, 1);
}

}  // namespace ks::test
