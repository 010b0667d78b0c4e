// Keys of the display as window messages: an X keysym becomes the virtual
// key of WM_KEYDOWN and WM_KEYUP, and the text the input method made of a
// press becomes WM_CHAR, one for each UTF-16 unit (so a character beyond
// the BMP comes as its surrogate pair, as on Windows).
#include <X11/keysym.h>

#include "platform/user32/window_internal.h"

namespace ui::detail {
namespace {

UINT VirtualKeyOf(unsigned long sym) {
  switch (sym) {
    case XK_Return: case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Tab: case XK_ISO_Left_Tab: return VK_TAB;
    case XK_BackSpace: return VK_BACK;
    case XK_Left: case XK_KP_Left: return VK_LEFT;
    case XK_Up: case XK_KP_Up: return VK_UP;
    case XK_Right: case XK_KP_Right: return VK_RIGHT;
    case XK_Down: case XK_KP_Down: return VK_DOWN;
    case XK_Home: case XK_KP_Home: return VK_HOME;
    case XK_End: case XK_KP_End: return VK_END;
    case XK_Prior: case XK_KP_Prior: return VK_PRIOR;
    case XK_Next: case XK_KP_Next: return VK_NEXT;
    case XK_Insert: case XK_KP_Insert: return VK_INSERT;
    case XK_Delete: case XK_KP_Delete: return VK_DELETE;
    case XK_Shift_L: case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L: case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L: case XK_Alt_R: return VK_MENU;
    default: break;
  }
  if (sym >= XK_a && sym <= XK_z) return UINT(sym - XK_a + 'A');
  if (sym >= XK_A && sym <= XK_Z) return UINT(sym);
  if (sym >= XK_0 && sym <= XK_9) return UINT(sym);
  if (sym >= XK_F1 && sym <= XK_F12) return UINT(0x70 + (sym - XK_F1));
  return 0;
}

}  // namespace

void PostKeyEvent(HWND top, unsigned long keysym, bool press, std::u16string_view text) {
  if (const UINT vk = VirtualKeyOf(keysym)) PostRawInput(RawInput{top, press ? WM_KEYDOWN : WM_KEYUP, POINT{0, 0}, vk});
  if (!press) return;
  for (const char16_t unit : text) {
    // Delete makes no character on Windows (X gives it DEL).
    if (unit == 0 || unit == 0x7F) continue;
    PostRawInput(RawInput{top, WM_CHAR, POINT{0, 0}, WPARAM(unit)});
  }
}

}  // namespace ui::detail
