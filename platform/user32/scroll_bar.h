#pragma once
// The vertical scroll bar a list draws at the right of its client area
// while it holds more lines than fit, and drives with the mouse as a
// Windows scroll bar is driven: a press on an arrow scrolls a line, on the
// track beside the thumb a page, and the thumb follows a drag. Lines are
// the list's rows; `pos` is the first one in view.
#include "platform/gdi32/win_gdi.h"

namespace ui::detail {

inline constexpr int kScrollBarWidth = 16;

struct ScrollBar {
  int count = 0;  // lines in all
  int page = 1;   // lines in view
  int pos = 0;    // the first line in view
  bool dragging = false;
  int grab = 0;   // where the thumb was taken, pixels below its top

  bool Shown() const { return count > page; }
  int Last() const { return count > page ? count - page : 0; }
};

// The bar's place in a client area whose rows start at `top`.
RECT ScrollBarArea(const RECT& client, int top);
// Whether `pt` lies on the bar (when it is shown).
bool OnScrollBar(const ScrollBar& bar, const RECT& area, POINT pt);
// A press at `pt` on the bar: scrolls, or takes the thumb for a drag.
// True when `pos` changed.
bool PressScrollBar(ScrollBar& bar, const RECT& area, POINT pt);
// The mouse at `pt` while the thumb is dragged; true when `pos` changed.
bool DragScrollBar(ScrollBar& bar, const RECT& area, POINT pt);
void PaintScrollBar(HDC dc, const ScrollBar& bar, const RECT& area);

}  // namespace ui::detail
