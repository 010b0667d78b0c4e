#pragma once
// The taskbar of the screen model: a top-level window of the class
// "Shell_TrayWnd" along one edge of the 1920 x 1080 screen, and the shell's
// question about it. The screen starts without one.
#include "platform/user32/win_user.h"

inline constexpr UINT ABE_LEFT = 0;
inline constexpr UINT ABE_TOP = 1;
inline constexpr UINT ABE_RIGHT = 2;
inline constexpr UINT ABE_BOTTOM = 3;
inline constexpr DWORD ABM_GETTASKBARPOS = 0x00000005;

struct APPBARDATA {
  DWORD cbSize;
  HWND hWnd;
  UINT uCallbackMessage;
  UINT uEdge;
  RECT rc;
  LPARAM lParam;
};
using PAPPBARDATA = APPBARDATA*;

// ABM_GETTASKBARPOS: the taskbar's window, edge and rectangle; 0 when
// there is no taskbar or the record is missing. Other messages give 0.
UINT_PTR SHAppBarMessage(DWORD message, PAPPBARDATA data);

namespace ui {
// Puts the taskbar `thickness` pixels deep along `edge` (moving the one
// there is), owned by the calling thread; false for an edge above 3 or a
// thickness outside 1 to 540.
bool PlaceTaskbar(UINT edge, int thickness);
// Takes it off the screen again.
void RemoveTaskbar();
}  // namespace ui
