/*
 * Lays out, hit-tests, scrolls and paints a vertical bar from three numbers: rows in all, rows in
 * view and the first row in view. PartsOf turns these into rectangles afresh on each call, so
 * presses, drags and painting share one geometry. A press on the thumb records the grab point and
 * sets dragging, without which DragScrollBar does nothing; clearing it again is left to the bar's
 * owner. Position changes go through ScrollTo, which clamps them and reports whether the position
 * moved.
 */
#include "platform/user32/scroll_bar.h"

#include <algorithm>

#include "platform/gdi32/gdi_driver.h"
#include "platform/user32/control_paint.h"

namespace ui::detail {
namespace {

constexpr int kArrowHeight = kScrollBarWidth;
constexpr int kThumbMinimum = 12;

struct Parts {
  RECT up, down, track, thumb;
};

Parts PartsOf(const ScrollBar& bar, const RECT& area) {
  Parts p;
  p.up = RECT{area.left, area.top, area.right, area.top + kArrowHeight};
  p.down = RECT{area.left, area.bottom - kArrowHeight, area.right, area.bottom};
  p.track = RECT{area.left, p.up.bottom, area.right, std::max(p.up.bottom, p.down.top)};
  const int track = p.track.bottom - p.track.top;
  // With a track of 100 pixels, 50 rows and 10 in view, the thumb is 20 long. The minimum is
  // itself capped at the track, because clamp needs a lower limit no greater than its upper one.
  const int length = bar.count > 0 ? std::clamp(track * bar.page / bar.count, std::min(kThumbMinimum, track), track)
                                   : track;
  // In that example pos 20 of Last() 40 puts the thumb 80 * 20 / 40 = 40 pixels down the track.
  const int top = p.track.top + (bar.Last() > 0 ? (track - length) * bar.pos / bar.Last() : 0);
  p.thumb = RECT{area.left + 2, top, area.right - 2, top + length};
  return p;
}

bool Inside(const RECT& r, POINT pt) { return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom; }

bool ScrollTo(ScrollBar& bar, int pos) {
  pos = std::clamp(pos, 0, bar.Last());
  if (pos == bar.pos) return false;
  bar.pos = pos;
  return true;
}

void Arrow(HDC dc, const RECT& r, bool up, COLORREF colour) {
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  const int d = up ? -1 : 1;
  const POINT mark[] = {{cx - 4, cy - 2 * d}, {cx, cy + 2 * d}, {cx + 4, cy - 2 * d}};
  PaintPolyline(dc, mark, 3, 1.4, colour);
}

}  // namespace

RECT ScrollBarArea(const RECT& client, int top) {
  return RECT{client.right - kScrollBarWidth, top, client.right, client.bottom};
}

bool OnScrollBar(const ScrollBar& bar, const RECT& area, POINT pt) { return bar.Shown() && Inside(area, pt); }

bool PressScrollBar(ScrollBar& bar, const RECT& area, POINT pt) {
  if (!OnScrollBar(bar, area, pt)) return false;
  const Parts p = PartsOf(bar, area);
  if (Inside(p.up, pt)) return ScrollTo(bar, bar.pos - 1);
  if (Inside(p.down, pt)) return ScrollTo(bar, bar.pos + 1);
  if (pt.y >= p.thumb.top && pt.y < p.thumb.bottom) {
    bar.dragging = true;
    // Kept so that the thumb does not jump to the pointer on the first move.
    bar.grab = pt.y - p.thumb.top;
    return false;
  }
  // The track: a page towards the press, the line in view at the edge
  // staying in view.
  const int step = std::max(bar.page - 1, 1);
  return ScrollTo(bar, pt.y < p.thumb.top ? bar.pos - step : bar.pos + step);
}

bool DragScrollBar(ScrollBar& bar, const RECT& area, POINT pt) {
  if (!bar.dragging) return false;
  const Parts p = PartsOf(bar, area);
  const int travel = (p.track.bottom - p.track.top) - (p.thumb.bottom - p.thumb.top);
  if (travel <= 0) return false;
  const int offset = pt.y - bar.grab - p.track.top;
  // Half the travel is added to round to the nearest row: 41 pixels of 80 with Last() 40 give 1680
  // / 80 = 21.
  return ScrollTo(bar, (offset * bar.Last() + travel / 2) / travel);
}

void PaintScrollBar(HDC dc, const ScrollBar& bar, const RECT& area) {
  if (!bar.Shown()) return;
  const Parts p = PartsOf(bar, area);
  HBRUSH ground = CreateSolidBrush(RGB(240, 241, 243));
  FillRect(dc, &area, ground);
  DeleteObject(ground);
  const COLORREF mark = RGB(96, 102, 110);
  Arrow(dc, p.up, true, mark);
  Arrow(dc, p.down, false, mark);
  PaintRoundRect(dc, p.thumb, 3, bar.dragging ? RGB(138, 145, 153) : RGB(192, 197, 204), kNoColour);
}

}  // namespace ui::detail
