#pragma once
// Driving the window model from tests as a user would: pumping the queue,
// pressing the mouse and keys, clicking controls, choosing list rows and
// reading what the windows show. Each action refuses (returns false, doing
// nothing) when its control is missing, hidden or disabled, as a user could
// not reach it either. Rows and columns of list views are chosen by real
// mouse and key messages at their rectangles, never by setting state.
#include <string>
#include <string_view>
#include <vector>

#include "platform/user32/harness.h"
#include "platform/user32/win_user.h"

namespace ui {

// Runs everything queued on this thread: messages sent from other threads,
// posted messages, due timers and paints. Returns the number dispatched.
// The thread's message filter sees each message first. Stops after 100000
// messages.
int PumpMessages();

bool PressMouse(HWND hwnd, int x, int y);    // WM_LBUTTONDOWN
bool ReleaseMouse(HWND hwnd, int x, int y);  // ends a caption drag, then WM_LBUTTONUP

// Posts a key press to `target` and pumps it through the filter. `keys`
// (MK_SHIFT, MK_CONTROL) are held down around it.
bool PressKey(HWND target, UINT virtualKey, UINT keys = 0);

// ---- input as the display reports it
// What the X server reports for a window: the mouse at a point of `window`
// (client coordinates; the report goes to its top-level window) and keys
// by their X keysym with the text an input method makes of them. The
// window model routes it as it routes X input: the mouse to the window
// under it (or the one that captured it), nothing to a disabled window or
// one inside a disabled window, a second press soon after the first as a
// double click for classes with CS_DBLCLKS; keys to the thread's focus.
// The Post functions only queue it; the others pump the queue after it.
void PostDisplayMouse(HWND window, UINT message, int x, int y, UINT keys = 0);
void PostDisplayKey(HWND window, unsigned long keysym, bool press, std::u16string_view text = {});
// A press and release at the centre of `control`, and on the close box of
// a window with a caption (20 pixels in from its right edge).
void PostDisplayClick(HWND control);
void PostCloseBoxClick(HWND top);
bool DisplayClick(HWND window, int x, int y, UINT keys = 0);
bool DisplayDoubleClick(HWND window, int x, int y);
// A press at `from`, moves to `to`, and the release there.
bool DisplayDrag(HWND window, POINT from, POINT to);
// A press and release of `keysym` at the focus, with the modifier keys of
// `keys` (MK_SHIFT, MK_CONTROL) held around it; false without a focus.
bool DisplayKey(unsigned long keysym, UINT keys = 0);
// Each character as the key that types it.
bool DisplayType(std::u16string_view text);
// The close request a window manager sends (the X window's delete message).
void PostDisplayClose(HWND top);
bool DisplayClose(HWND top);
// A display click at the centre of a control; false when it is missing or
// hidden (a disabled one is clicked, and takes nothing).
bool ClickControl(HWND dialog, int id);

// Controls of a dialog, by id.
bool ClickButton(HWND dialog, int id);
// Two display clicks at the button's centre.
bool DoubleClickButton(HWND dialog, int id);
bool ClickLink(HWND dialog, int id);
bool ClickStatic(HWND dialog, int id);
bool SelectComboItem(HWND dialog, int id, int index);
bool SelectListBoxItem(HWND dialog, int id, int index, bool doubleClick = false);
bool SetListBoxItemChecked(HWND dialog, int id, int index, bool checked);
// Types into an edit control as a user does: a display click into it,
// Ctrl+A and Delete, then the text key by key.
bool TypeText(HWND dialog, int id, std::u16string_view text);
// Puts `text` on the clipboard, as another program would.
bool PutOnClipboard(std::u16string_view text);
// Puts `text` on the clipboard (as another program would) and pastes it
// into an edit control: a display click into it, Ctrl+A and Ctrl+V.
bool PasteText(HWND dialog, int id, std::u16string_view text);
bool FocusControl(HWND dialog, int id);
bool SetDateTime(HWND dialog, int id, const SYSTEMTIME& time);

// List views. A click is WM_LBUTTONDOWN and WM_LBUTTONUP inside the row's
// rectangle (row -1: the empty space below the rows), with `keys`
// (MK_SHIFT, MK_CONTROL) held; a double click adds WM_LBUTTONDBLCLK and its
// release. False when the row is not in view.
enum class Click { kLeft, kDouble, kRight, kCheckBox };
bool ClickListRow(HWND dialog, int id, int row, Click click = Click::kLeft, UINT keys = 0);
// A click on the header item of `column`.
bool ClickListColumn(HWND dialog, int id, int column);

// Paints now: WM_ERASEBKGND when an erase is due, then WM_PAINT.
void PaintWindow(HWND hwnd);

// Paints a top-level window (its frame too) and its shown children afresh,
// parents first, and copies the pixels of the whole window. A layered window's colour-key pixels come out
// transparent; all others opaque. False when `hwnd` is not a live window.
struct Image;
bool RenderWindow(HWND hwnd, Image* out);

// The pixels of a top-level window as its own paints left them, nothing
// painted afresh. False when `hwnd` is not a live window.
bool CopyWindowPixels(HWND hwnd, Image* out);

std::u16string TextOf(HWND hwnd);
std::u16string TextOf(HWND dialog, int id);
bool IsShown(HWND dialog, int id);
bool IsEnabled(HWND dialog, int id);

std::vector<RowPaint> LastListPaint(HWND list);
// The custom-draw stages the last paint of a control sent, in order.
std::vector<DWORD> LastCustomDrawStages(HWND control);

}  // namespace ui
