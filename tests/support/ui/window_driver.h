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

#include "platform/ui/harness.h"
#include "platform/ui/win_user.h"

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

// Controls of a dialog, by id.
bool ClickButton(HWND dialog, int id);
bool DoubleClickButton(HWND dialog, int id);
bool ClickLink(HWND dialog, int id);
bool ClickStatic(HWND dialog, int id);
bool SelectComboItem(HWND dialog, int id, int index);
bool SelectListBoxItem(HWND dialog, int id, int index, bool doubleClick = false);
bool SetListBoxItemChecked(HWND dialog, int id, int index, bool checked);
bool TypeText(HWND dialog, int id, std::u16string_view text);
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

// Paints a top-level window and its shown children afresh, parents first,
// and copies its pixels. A layered window's colour-key pixels come out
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
