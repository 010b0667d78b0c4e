#pragma once
// Driving the headless window model from tests: pumping the queue, clicking
// controls, choosing list rows and menu items, moving the mouse and reading
// what the windows show. Each action refuses (returns false, doing nothing)
// when its control is missing, hidden or disabled, as a user could not reach
// it either.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/win_user.h"

namespace ui {

// Runs everything queued on this thread: messages sent from other threads,
// posted messages, due timers and paints. Returns the number dispatched.
// The thread's message filter (below) sees each message first. Stops after
// 100000 messages.
int PumpMessages();

// Called with every message before it is dispatched by PumpMessages and by
// the framework's loops; returning true consumes it (PreTranslateMessage).
using MessageFilter = bool (*)(MSG*);
void SetThreadMessageFilter(MessageFilter filter);
MessageFilter ThreadMessageFilter();

using DispatchObserver = std::function<void(const MSG&)>;
// Sees every message DispatchMessageW dispatches on this thread.
DispatchObserver SetDispatchObserver(DispatchObserver observer);

size_t LiveWindowCount();
int InvalidationCount(HWND hwnd);
bool IsDialogEnded(HWND dialog, INT_PTR* result);
void ResetDialogEnded(HWND dialog);

// The mouse. Moving onto a window sends WM_SETCURSOR and WM_MOUSEMOVE (client
// coordinates) and reports WM_MOUSELEAVE to the window it left when that one
// asked for it; a requested hover is reported once its time has passed on
// the tick clock (see PumpMessages). During a caption drag (WM_NCLBUTTONDOWN
// with HTCAPTION reached the default procedure) a move drags the window
// instead, until ReleaseMouse.
void MoveMouseTo(HWND hwnd, int x, int y, UINT keys = 0);
void MoveMouseAway();
bool PressMouse(HWND hwnd, int x, int y);    // WM_LBUTTONDOWN
bool ReleaseMouse(HWND hwnd, int x, int y);  // ends a caption drag, then WM_LBUTTONUP
void EndCaptionDrag();

// Posts a key press to `target` and pumps it through the filter.
bool PressKey(HWND target, UINT virtualKey);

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

// List views: `code` is NM_CLICK, NM_DBLCLK or NM_RCLICK. The row becomes
// the selected, focused and hot item first (row -1 clicks empty space).
bool ClickListItem(HWND dialog, int id, int row, UINT code = NM_CLICK, int subItem = 0);
bool ClickListColumn(HWND dialog, int id, int column);
bool SetListItemChecked(HWND dialog, int id, int row, bool checked);

// Paints now: WM_ERASEBKGND when an erase is due, then WM_PAINT.
void PaintWindow(HWND hwnd);

// Paints a top-level window and its shown children afresh, parents first,
// and copies its pixels. A layered window's colour-key pixels come out
// transparent; all others opaque. False when `hwnd` is not a live window.
struct Image;
bool RenderWindow(HWND hwnd, Image* out);

std::u16string TextOf(HWND hwnd);
std::u16string TextOf(HWND dialog, int id);
bool IsShown(HWND dialog, int id);
bool IsEnabled(HWND dialog, int id);

// What the last paint of a list view asked for each row.
struct RowPaint {
  bool itemStage = false;   // the owner was asked about the row
  COLORREF text = CLR_DEFAULT;
  COLORREF background = CLR_DEFAULT;
  LRESULT result = 0;
};
std::vector<RowPaint> LastListPaint(HWND list);
// The custom-draw stages the last paint of a control sent, in order.
std::vector<DWORD> LastCustomDrawStages(HWND control);

// Popup menus: TrackPopupMenu asks this handler which command to choose (0 =
// dismissed); with none, every menu is dismissed. The handler sees the menu
// and may read its items with the menu functions.
using PopupMenuHandler = std::function<UINT(HMENU menu, HWND owner)>;
PopupMenuHandler SetPopupMenuHandler(PopupMenuHandler handler);

}  // namespace ui
