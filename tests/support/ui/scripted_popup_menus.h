#pragma once
// Popup menus in tests: as each menu window opens (seen with a WH_CBT
// hook), `choose` says which command the user picks (0: none); the item is
// clicked (WM_LBUTTONDOWN and WM_LBUTTONUP posted at its rectangle), then
// Escape is pressed, which closes a menu the click left open (a greyed
// item, a command the menu lacks, or none chosen).
#include <functional>
#include <mutex>

#include "platform/user32/win_user.h"

namespace ks::test {

class ScriptedPopupMenus {
 public:
  explicit ScriptedPopupMenus(std::function<UINT(HMENU menu, HWND owner)> choose);
  ~ScriptedPopupMenus();
  ScriptedPopupMenus(const ScriptedPopupMenus&) = delete;
  ScriptedPopupMenus& operator=(const ScriptedPopupMenus&) = delete;

 private:
  static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);
  void Answer(HWND menuWindow);

  std::function<UINT(HMENU, HWND)> choose_;
  HHOOK hook_ = nullptr;
};

}  // namespace ks::test
