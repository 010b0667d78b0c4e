#pragma once
// What the window model lets a caller watch and steer beyond the Windows
// functions: the thread's message filter (the framework's
// PreTranslateMessage), a dispatch observer, the mouse position, dialog
// ends, invalidation counts and the paint record of a list view. The test drivers built on these live in tests/support/ui.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user32/win_user.h"

namespace ui {

// Called with every message before it is dispatched by the framework's
// loops; returning true consumes it (PreTranslateMessage).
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
// the tick clock. During a caption drag (WM_NCLBUTTONDOWN with HTCAPTION
// reached the default procedure) a move drags the window instead, until
// EndCaptionDrag.
void MoveMouseTo(HWND hwnd, int x, int y, UINT keys = 0);
void MoveMouseAway();
void EndCaptionDrag();

// What the last paint of a list view asked for each row.
struct RowPaint {
  bool itemStage = false;   // the owner was asked about the row
  COLORREF text = CLR_DEFAULT;
  COLORREF background = CLR_DEFAULT;
  LRESULT result = 0;
};

}  // namespace ui
