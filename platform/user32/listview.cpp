// The report-mode list view and its header control. Columns live in the
// header (as on Windows), items and sub-item texts in the list. Painting runs
// the custom-draw protocol with the parent (the rows the owner does not
// draw itself are drawn in the plain style) and owner-draws header items.
#include <algorithm>
#include <utility>

#include "platform/gdi32/gdi_driver.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/control_paint.h"
#include "platform/user32/harness.h"
#include "platform/user32/scroll_bar.h"
#include "platform/user32/window_internal.h"

namespace ui::detail {
namespace {

// Shows rows of text under columns by means of two window procedures, the list being the header's
// parent and the header the sole holder of widths and alignment, which the list asks for by
// message. Presses and keys are turned into row choices that end in ChangeState, which asks the
// parent before a change and tells it after. The parent's code runs in the middle of these calls
// and may remove rows, so ChangeState and Paint check their index again after asking. `top` is the
// one scroll position; the scroll bar is refreshed from it and writes back to it when pressed or
// dragged. Painting also records what the parent was asked and answered, for kGetPaintRecord to
// hand out.
constexpr int kHeaderHeight = 20;
// Row i starts at 20 + (i - top) * 17. Painting, RowAt, CheckBoxRect and LVM_GETITEMRECT all rest
// on that sum and have to change together.
constexpr int kRowHeight = 17;

// Fields that an insert does not name in its mask keep the defaults given here.
struct Column {
  std::u16string text;
  int width = 0;
  int fmt = HDF_LEFT | HDF_STRING;
  // The caller's own value, passed on as itemData when the owner draws the header item.
  LPARAM param = 0;
};

struct HeaderState : ControlState {
  std::vector<Column> items;
  int pressed = -1;  // the item the left button went down on
};

// The header item under x, or -1.
int HeaderItemAt(const HeaderState& s, int x) {
  // Widths 50 and 80 put x = 60 in item 1, which covers 50 to 129. A column of width 0 covers
  // nothing and cannot be hit.
  int left = 0;
  for (size_t k = 0; k < s.items.size(); ++k) {
    if (x >= left && x < left + s.items[k].width) return int(k);
    left += s.items[k].width;
  }
  return -1;
}

struct Row {
  // May be shorter than the number of columns, as texts are added only when set; readers take a
  // missing one as empty.
  std::vector<std::u16string> texts;  // index 0 = the item's own text
  LPARAM param = 0;
  // LVIS flags, with the state image's number in the bits from 12 up; that number is the check
  // box's state.
  UINT state = 0;
};

struct ListViewState : ControlState {
  std::vector<Row> rows;
  DWORD exStyle = 0;
  // The row under the mouse or the one set by LVM_SETHOTITEM; -1 for none.
  int hot = -1;
  int selectionMark = -1;  // also the anchor of a Shift selection
  int top = 0;             // the first row shown
  bool pressed = false;    // a left press began on the list
  // Follows WM_SETFOCUS and WM_KILLFOCUS and decides whether PaintFocus draws its frame.
  bool focused = false;
  HWND header = nullptr;
  ScrollBar bar;  // shown while more rows than fit
  // Has one entry for each row at the last paint; rows the owner was not asked about keep the
  // defaults.
  std::vector<RowPaint> lastPaint;
  // The custom-draw stages in the order they were sent during the last paint.
  std::vector<DWORD> stages;
};

void FillFlat(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH b = CreateSolidBrush(colour);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// `max` counts the terminator, so "Name" with max 3 gives "Na" and returns 2. With no buffer or no
// room it writes nothing.
int CopyText(const std::u16string& s, LPWSTR out, int max) {
  if (!out || max <= 0) return 0;
  int n = std::min<int>(int(s.size()), max - 1);
  std::copy_n(s.data(), n, out);
  out[n] = 0;
  return n;
}

// ---- header

LRESULT CALLBACK HeaderWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = StateOf<HeaderState>(hwnd);
  if (!s) return 0;
  int count = int(s->items.size());
  int i = int(wParam);
  // wParam is an index only for the header's own messages; the mouse and paint cases do not use
  // this.
  bool valid = i >= 0 && i < count;
  switch (msg) {
    case HDM_GETITEMCOUNT: return count;
    case HDM_INSERTITEMW: {
      auto* item = reinterpret_cast<const HDITEMW*>(lParam);
      if (!item || i < 0) return -1;
      Column c;
      if (item->mask & HDI_TEXT) c.text = std::u16string(win::View(item->pszText));
      if (item->mask & HDI_WIDTH) c.width = item->cxy;
      if (item->mask & HDI_FORMAT) c.fmt = item->fmt;
      if (item->mask & HDI_LPARAM) c.param = item->lParam;
      // An index past the end appends, and the caller learns the real place from the result.
      int at = std::min(i, count);
      s->items.insert(s->items.begin() + at, std::move(c));
      InvalidateRect(hwnd, nullptr, TRUE);
      return at;
    }
    case HDM_DELETEITEM:
      if (!valid) return FALSE;
      s->items.erase(s->items.begin() + i);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case HDM_GETITEMW: {
      auto* item = reinterpret_cast<HDITEMW*>(lParam);
      if (!item || !valid) return FALSE;
      const Column& c = s->items[size_t(i)];
      // The text goes into the caller's buffer, cut to cchTextMax; the caller's pointer is not
      // replaced.
      if (item->mask & HDI_TEXT) CopyText(c.text, item->pszText, item->cchTextMax);
      if (item->mask & HDI_WIDTH) item->cxy = c.width;
      if (item->mask & HDI_FORMAT) item->fmt = c.fmt;
      if (item->mask & HDI_LPARAM) item->lParam = c.param;
      return TRUE;
    }
    case HDM_SETITEMW: {
      auto* item = reinterpret_cast<const HDITEMW*>(lParam);
      if (!item || !valid) return FALSE;
      Column& c = s->items[size_t(i)];
      if (item->mask & HDI_TEXT) c.text = std::u16string(win::View(item->pszText));
      // Held at zero or above, since HeaderItemAt and the painting add the widths up from left to
      // right.
      if (item->mask & HDI_WIDTH) c.width = std::max(item->cxy, 0);
      if (item->mask & HDI_FORMAT) c.fmt = item->fmt;
      if (item->mask & HDI_LPARAM) c.param = item->lParam;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    // A click is a press and a release on the same item; the list view
    // (the header's parent) hears HDN_ITEMCLICKW. The second press of a
    // double click is a press too.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      s->pressed = HeaderItemAt(*s, GET_X_LPARAM(lParam));
      // With the capture the release arrives even when the mouse has left the header, and
      // `pressed` is then cleared.
      SetCapture(hwnd);
      return 0;
    case WM_LBUTTONUP: {
      const int at = HeaderItemAt(*s, GET_X_LPARAM(lParam));
      // Taken and reset before the parent is told, so no later release can match an old press.
      const int pressed = std::exchange(s->pressed, -1);
      if (GetCapture() == hwnd) ReleaseCapture();
      if (at >= 0 && at == pressed) {
        NMHEADERW nm{};
        nm.iItem = at;
        nm.iButton = 0;
        NotifyParent(hwnd, &nm.hdr, HDN_ITEMCLICKW);
      }
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT client;
      GetClientRect(hwnd, &client);
      FillFlat(dc, client, RGB(243, 245, 247));
      FillFlat(dc, RECT{0, client.bottom - 1, client.right, client.bottom}, kLightBorder);
      // The header uses the font of the list, its parent, so titles and cells match.
      HFONT font = reinterpret_cast<HFONT>(SendMessageW(GetParent(hwnd), WM_GETFONT, 0, 0));
      SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, RGB(70, 78, 90));
      int x = 0;
      for (int k = 0; k < count; ++k) {
        const Column& c = s->items[size_t(k)];
        RECT cell{x, 0, x + c.width, kHeaderHeight};
        // The owner gets the whole cell to draw; only the dividing line below is still added by
        // the header.
        if (c.fmt & HDF_OWNERDRAW) {
          DRAWITEMSTRUCT dis{ODT_HEADER, UINT(GetDlgCtrlID(hwnd)), UINT(k), ODA_DRAWENTIRE, 0, hwnd, dc, cell,
                             ULONG_PTR(c.param)};
          if (HWND parent = GetParent(hwnd)) SendMessageW(parent, WM_DRAWITEM, WPARAM(dis.CtlID), reinterpret_cast<LPARAM>(&dis));
        } else {
          // Six pixels are left free on both sides, as PaintRow does, so titles stand above their
          // cells.
          RECT text{cell.left + 6, cell.top, cell.right - 6, cell.bottom};
          const UINT align = (c.fmt & HDF_RIGHT) ? DT_RIGHT : (c.fmt & HDF_CENTER) ? DT_CENTER : DT_LEFT;
          DrawTextW(dc, c.text.c_str(), -1, &text, align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
        }
        FillFlat(dc, RECT{cell.right - 1, 4, cell.right, kHeaderHeight - 4}, kLightBorder);
        x += c.width;
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// ---- list view

int ColumnCount(ListViewState& s) { return s.header ? int(SendMessageW(s.header, HDM_GETITEMCOUNT, 0, 0)) : 0; }

// Image 1 is the empty check box and 2 the ticked one; 0 means that the list has no boxes.
UINT StateImageFor(const ListViewState& s) { return (s.exStyle & LVS_EX_CHECKBOXES) ? INDEXTOSTATEIMAGEMASK(1) : 0; }

// Changes an item's state as the control does: the parent may refuse the
// change (LVN_ITEMCHANGING answered TRUE) and hears of it after
// (LVN_ITEMCHANGED), both with the whole old and new state.
void ChangeState(HWND hwnd, ListViewState& s, int i, UINT state, UINT mask) {
  // Callers may pass an index that has gone stale; it is ignored.
  if (i < 0 || i >= int(s.rows.size())) return;
  const UINT old = s.rows[size_t(i)].state;
  // Only bits in `mask` change: a row selected and focused (3) with state 0 and mask LVIS_SELECTED
  // (2) keeps the focus (1).
  const UINT now = (old & ~mask) | (state & mask);
  // A state that stays the same sends no notification and causes no repaint.
  if (now == old) return;
  NMLISTVIEW nm{};
  nm.iItem = i;
  nm.iSubItem = 0;
  nm.uNewState = now;
  nm.uOldState = old;
  nm.uChanged = LVIF_STATE;
  nm.lParam = s.rows[size_t(i)].param;
  if (NotifyParent(hwnd, &nm.hdr, LVN_ITEMCHANGING)) return;
  if (i >= int(s.rows.size())) return;  // the parent emptied the list meanwhile
  s.rows[size_t(i)].state = now;
  // A newly selected row becomes the anchor. ChooseRow relies on this and sets the anchor back
  // after a Shift selection.
  if ((now & LVIS_SELECTED) && !(old & LVIS_SELECTED)) s.selectionMark = i;
  InvalidateRect(hwnd, nullptr, TRUE);
  // Sent after the state is stored, so a parent that asks for it now reads the new one.
  NotifyParent(hwnd, &nm.hdr, LVN_ITEMCHANGED);
}

bool SingleSelection(HWND hwnd) { return (GetWindowLongPtrW(hwnd, GWL_STYLE) & LVS_SINGLESEL) != 0; }

// Sets an item's state; what only one item may have (the focus, and the
// selection of a single-selection list) leaves the others first, one
// notification for each item.
void SetState(HWND hwnd, ListViewState& s, int i, UINT state, UINT mask) {
  // Collects the states that row i is about to gain and the others must give up.
  UINT leaves = 0;
  if ((mask & LVIS_SELECTED) && (state & LVIS_SELECTED) && SingleSelection(hwnd)) leaves |= LVIS_SELECTED;
  if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED)) leaves |= LVIS_FOCUSED;
  if (leaves) {
    // The size is read anew on each pass, because the parent may remove rows while it is told.
    for (int k = 0; k < int(s.rows.size()); ++k) {
      if (k != i && (s.rows[size_t(k)].state & leaves)) ChangeState(hwnd, s, k, 0, leaves);
    }
  }
  ChangeState(hwnd, s, i, state, mask);
}

// ---- input: the mouse and the keys choose rows as on Windows

int FocusedRow(const ListViewState& s) {
  // SetState takes the focus from the other rows before giving it, so the first one found is the
  // one wanted.
  for (size_t k = 0; k < s.rows.size(); ++k) {
    if (s.rows[k].state & LVIS_FOCUSED) return int(k);
  }
  return -1;
}

// Whole rows that fit below the header (at least one).
int RowsPerPage(HWND hwnd) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  // A client 190 high leaves 170 below the header, which is 10 rows. At least one keeps the paging
  // sums from going wrong in a very low window.
  return std::max(1, int(rc.bottom - kHeaderHeight) / kRowHeight);
}

void EnsureVisible(HWND hwnd, ListViewState& s, int i) {
  if (i < 0 || i >= int(s.rows.size())) return;
  const int page = RowsPerPage(hwnd);
  // Moves as little as it can: with 10 rows to a page and `top` 0, row 12 makes `top` 3. A row
  // already in view leaves it alone.
  const int top = i < s.top ? i : (i >= s.top + page ? i - page + 1 : s.top);
  if (top != s.top) {
    s.top = top;
    InvalidateRect(hwnd, nullptr, TRUE);
  }
}

// The scroll bar as the list stands now, and where it lies.
void SyncBar(HWND hwnd, ListViewState& s) {
  // The bar has no row data of its own, so this must run before it is asked whether it is shown or
  // where it was hit.
  s.bar.count = int(s.rows.size());
  s.bar.page = RowsPerPage(hwnd);
  s.bar.pos = s.top;
}

RECT BarArea(HWND hwnd) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  // The bar begins below the header, which keeps the full width.
  return ScrollBarArea(rc, kHeaderHeight);
}

// The right edge of the rows: the client's, less the scroll bar's width.
int RowsRight(HWND hwnd, ListViewState& s) {
  // Whether the bar is shown depends on the rows and the page, so it is brought up to date first.
  // Paint relies on this call too.
  SyncBar(hwnd, s);
  RECT rc;
  GetClientRect(hwnd, &rc);
  return int(rc.right) - (s.bar.Shown() ? kScrollBarWidth : 0);
}

int RowAt(const ListViewState& s, POINT pt) {
  // The header and anything left of the list count as no row; with mouse capture such points do
  // arrive.
  if (pt.y < kHeaderHeight || pt.x < 0) return -1;
  // With `top` 5, y = 60 lies 40 below the header, 40 / 17 is 2, so it is row 7. Past the last row
  // the result is -1.
  const int row = s.top + (pt.y - kHeaderHeight) / kRowHeight;
  return row < int(s.rows.size()) ? row : -1;
}

// Every row but `keep` loses the selection (and the focus, when `focus`
// too), one notification for each row that changes.
void SelectOnly(HWND hwnd, ListViewState& s, int keep, bool focus = false) {
  // `keep` = -1 matches no row and clears them all.
  for (int k = 0; k < int(s.rows.size()); ++k) {
    if (k != keep) ChangeState(hwnd, s, k, 0, LVIS_SELECTED | (focus ? LVIS_FOCUSED : 0));
  }
}

// Moves the focus to `to`, choosing rows as a click or a key does:
// alone (no modifier), from the anchor to `to` (Shift), or not at all
// (Ctrl; a Ctrl click toggles `to`). A single-selection list ignores the
// modifiers.
void ChooseRow(HWND hwnd, ListViewState& s, int to, bool shift, bool ctrl, bool toggle) {
  if (to < 0 || to >= int(s.rows.size())) return;
  if (SingleSelection(hwnd)) shift = ctrl = false;
  if (shift) {
    // The anchor may have been set from outside or have outlived its row, so it is checked;
    // without one the range is just `to`.
    const int anchor = s.selectionMark >= 0 && s.selectionMark < int(s.rows.size()) ? s.selectionMark : to;
    const int low = std::min(anchor, to), high = std::max(anchor, to);
    // From anchor 2 to row 5, rows 2 to 5 are selected; the others lose the selection unless Ctrl
    // is held as well.
    for (int k = 0; k < int(s.rows.size()); ++k) {
      const bool inside = k >= low && k <= high;
      if (inside) ChangeState(hwnd, s, k, LVIS_SELECTED, LVIS_SELECTED);
      else if (!ctrl) ChangeState(hwnd, s, k, 0, LVIS_SELECTED);
    }
    SetState(hwnd, s, to, LVIS_FOCUSED, LVIS_FOCUSED);
    // Selecting the rows moved the anchor along with them. Put back here, the next Shift click
    // stretches or shrinks the range from the same row.
    s.selectionMark = anchor;
  } else if (ctrl) {
    const bool selected = s.rows[size_t(to)].state & LVIS_SELECTED;
    // State and focus change in one call, so the parent hears a single change for this row.
    if (toggle) SetState(hwnd, s, to, (selected ? 0 : LVIS_SELECTED) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    else SetState(hwnd, s, to, LVIS_FOCUSED, LVIS_FOCUSED);
    if (toggle) s.selectionMark = to;
  } else {
    // `to` is skipped, so a row already selected is not deselected and selected again in the
    // parent's eyes.
    SelectOnly(hwnd, s, to, true);
    SetState(hwnd, s, to, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // Needed although ChangeState sets the anchor, since a row that was already selected does not
    // move it there.
    s.selectionMark = to;
  }
  // Comes last and checks the index itself, in case the parent has removed rows by now.
  EnsureVisible(hwnd, s, to);
}

UINT KeyFlags() {
  // The high bit of GetKeyState says that the key is down; the low bit is only its toggle state.
  return ((GetKeyState(VK_SHIFT) & 0x8000) ? LVKF_SHIFT : 0) | ((GetKeyState(VK_CONTROL) & 0x8000) ? LVKF_CONTROL : 0) |
         ((GetKeyState(VK_MENU) & 0x8000) ? LVKF_ALT : 0);
}

// `row` may be -1 for a click on empty space; the parent then gets item -1, sub-item 0 and no
// param.
void NotifyActivate(HWND hwnd, const ListViewState& s, UINT code, POINT pt, int row) {
  NMITEMACTIVATE nm{};
  nm.iItem = row;
  nm.iSubItem = 0;
  if (row >= 0) {
    int x = 0;
    // Adds up the column widths until pt.x falls inside one. A point to the right of the last
    // column leaves sub-item 0.
    for (int c = 0; s.header && c < int(SendMessageW(s.header, HDM_GETITEMCOUNT, 0, 0)); ++c) {
      HDITEMW column{};
      column.mask = HDI_WIDTH;
      SendMessageW(s.header, HDM_GETITEMW, WPARAM(c), reinterpret_cast<LPARAM>(&column));
      if (pt.x >= x && pt.x < x + column.cxy) nm.iSubItem = c;
      x += column.cxy;
    }
    nm.lParam = s.rows[size_t(row)].param;
  }
  nm.ptAction = pt;
  nm.uKeyFlags = KeyFlags();
  NotifyParent(hwnd, &nm.hdr, code);
}

// The check box of a row of a list with LVS_EX_CHECKBOXES, in client
// coordinates.
RECT CheckBoxRect(const ListViewState& s, int row) {
  // The box is 13 pixels high and centred in the row, (17 - 13) / 2 = 2 below its top: the first
  // row shown has it from 22 to 35. PaintRow draws it at the same place.
  const int top = kHeaderHeight + (row - s.top) * kRowHeight + (kRowHeight - 13) / 2;
  return RECT{6, top, 19, top + 13};
}

void ToggleCheck(HWND hwnd, ListViewState& s, int row) {
  const UINT image = (s.rows[size_t(row)].state & LVIS_STATEIMAGEMASK) >> 12;
  // Goes through ChangeState, so the parent can refuse a tick like any other change. Anything but
  // a ticked box becomes ticked.
  ChangeState(hwnd, s, row, INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2), LVIS_STATEIMAGEMASK);
}

// A left or right press at `pt` (mouse keys in `keys`).
void Press(HWND hwnd, ListViewState& s, POINT pt, WPARAM keys, bool right) {
  // Taking the focus may give row 0 the focus state and notify the parent, so the row under the
  // mouse is looked up only after it.
  if (GetFocus() != hwnd) SetFocus(hwnd);
  const int row = RowAt(s, pt);
  const bool shift = keys & MK_SHIFT, ctrl = keys & MK_CONTROL;
  if (row < 0) {
    // A plain press on empty space drops the selection but not the focused row; with Shift or Ctrl
    // held nothing changes.
    if (!shift && !ctrl) SelectOnly(hwnd, s, -1);
    return;
  }
  // A left press on the box changes only the tick; selection and focus stay as they were.
  if ((s.exStyle & LVS_EX_CHECKBOXES) && !right) {
    const RECT box = CheckBoxRect(s, row);
    if (pt.x >= box.left && pt.x < box.right && pt.y >= box.top && pt.y < box.bottom) {
      ToggleCheck(hwnd, s, row);
      return;
    }
  }
  // A right press keeps a selection it lands in.
  if (right && (s.rows[size_t(row)].state & LVIS_SELECTED)) {
    // This lets a context menu act on several selected rows. A right press on an unselected row
    // chooses it as a left one does.
    SetState(hwnd, s, row, LVIS_FOCUSED, LVIS_FOCUSED);
    return;
  }
  ChooseRow(hwnd, s, row, shift, ctrl, true);
}

bool KeyDown(HWND hwnd, ListViewState& s, UINT key) {
  NMLVKEYDOWN nk{};
  nk.wVKey = WORD(key);
  // The parent hears every key, also in an empty list, and before the list acts on it. The row
  // count is read only afterwards, as the parent may have changed the rows.
  NotifyParent(hwnd, &nk.hdr, LVN_KEYDOWN);
  const int count = int(s.rows.size());
  if (count == 0) return false;
  const bool shift = GetKeyState(VK_SHIFT) & 0x8000, ctrl = GetKeyState(VK_CONTROL) & 0x8000;
  const int focus = FocusedRow(s);
  const int page = RowsPerPage(hwnd);
  int to = -1;
  switch (key) {
    // With no focused row, Up and Down both start at row 0; at either end the focus stays where it
    // is.
    case VK_UP: to = focus < 0 ? 0 : std::max(focus - 1, 0); break;
    case VK_DOWN: to = focus < 0 ? 0 : std::min(focus + 1, count - 1); break;
    case VK_HOME: to = 0; break;
    case VK_END: to = count - 1; break;
    // Page keys go to the last (first) row in view, and a page on from
    // there when the focus is already on it.
    case VK_PRIOR: {
      const int first = std::clamp(s.top, 0, count - 1);
      // With `top` 5, a page of 10 and the focus on row 7, the first press goes to row 5. The next
      // would go back 9 rows and is held at row 0.
      to = focus < 0 ? 0 : (focus != first ? first : std::max(focus - (page - 1), 0));
      break;
    }
    case VK_NEXT: {
      const int last = std::clamp(s.top + page - 1, 0, count - 1);
      // With `top` 0 and a page of 10, row 3 goes to row 9 and then to 18. Going on by one less
      // than a page keeps one row in sight.
      to = focus < 0 ? 0 : (focus != last ? last : std::min(focus + (page - 1), count - 1));
      break;
    }
    case VK_SPACE: {
      // With no focused row, Space acts on the first.
      const int at = focus < 0 ? 0 : focus;
      if (s.exStyle & LVS_EX_CHECKBOXES) {
        // Each box is flipped by its own state, so a mixed selection stays mixed.
        for (int k = 0; k < count; ++k) {
          if (k == at || (s.rows[size_t(k)].state & LVIS_SELECTED)) ToggleCheck(hwnd, s, k);
        }
        return true;
      }
      if (ctrl && !SingleSelection(hwnd)) {
        ChooseRow(hwnd, s, at, false, true, true);
      } else if (!(s.rows[size_t(at)].state & LVIS_SELECTED)) {
        // Adds the row without clearing the others in a list that allows several; an already
        // selected row stays selected.
        SetState(hwnd, s, at, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        s.selectionMark = at;
      }
      return true;
    }
    case VK_RETURN: {
      NMHDR hdr{};
      NotifyParent(hwnd, &hdr, NM_RETURN);
      return true;
    }
    default: return false;
  }
  // `toggle` is false for keys, so Ctrl with an arrow moves the focus alone and Ctrl with Space
  // does the selecting.
  ChooseRow(hwnd, s, to, shift, ctrl, false);
  return true;
}

// The rows as the list draws them by default: the cell texts in the
// header's column widths, the selection, the owner's colours.
void PaintRow(HDC dc, const ListViewState& s, size_t i, const NMLVCUSTOMDRAW& item) {
  const Row& row = s.rows[i];
  RECT line = item.nmcd.rc;
  const bool selected = row.state & LVIS_SELECTED;
  // The selection colour goes before a background the owner asked for, while the owner's text
  // colour below holds for selected rows too.
  if (selected) FillFlat(dc, line, RGB(204, 228, 247));
  else if (item.clrTextBk != CLR_DEFAULT) FillFlat(dc, line, item.clrTextBk);
  SetTextColor(dc, item.clrText != CLR_DEFAULT ? item.clrText : RGB(32, 33, 36));
  // At least one column is assumed, so a list without columns still shows each item's own text.
  const int columns = std::max(ColumnCount(const_cast<ListViewState&>(s)), 1);
  int x = 0;
  for (int c = 0; c < columns; ++c) {
    HDITEMW column{};
    column.mask = HDI_WIDTH | HDI_FORMAT;
    // Where the header gives no such column, the cell takes the whole width of the row.
    if (!s.header || !SendMessageW(s.header, HDM_GETITEMW, WPARAM(c), reinterpret_cast<LPARAM>(&column))) {
      column.cxy = line.right;
    }
    RECT cell{x + 6, line.top, x + column.cxy - 6, line.bottom};
    if (c == 0 && (s.exStyle & LVS_EX_CHECKBOXES)) {
      const bool checked = ((row.state & LVIS_STATEIMAGEMASK) >> 12) == 2;
      // Must match CheckBoxRect, which decides whether a press lands on the box; cell.left is 6
      // for the first column.
      RECT box{cell.left, line.top + (kRowHeight - 13) / 2, cell.left + 13, line.top + (kRowHeight - 13) / 2 + 13};
      PaintRoundRect(dc, box, 3, checked ? kAccent : RGB(255, 255, 255), checked ? kAccent : kBorder);
      if (checked) {
        const POINT tick[] = {{box.left + 3, box.top + 7}, {box.left + 5, box.top + 9}, {box.left + 10, box.top + 4}};
        PaintPolyline(dc, tick, 3, 1.8, RGB(255, 255, 255));
      }
      // Moves the text past the 13 pixels of the box and a gap of 6.
      cell.left += 19;
    }
    const std::u16string text = size_t(c) < row.texts.size() ? row.texts[size_t(c)] : std::u16string();
    const UINT align = (column.fmt & HDF_RIGHT) ? DT_RIGHT : (column.fmt & HDF_CENTER) ? DT_CENTER : DT_LEFT;
    DrawTextW(dc, text.c_str(), -1, &cell, align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    x += column.cxy;
  }
}

// The focused row of a list that has the focus wears a thin frame.
void PaintFocus(HDC dc, const ListViewState& s, size_t i, const RECT& line) {
  // The frame needs both: the list has the keyboard and this is the focused row.
  if (!s.focused || !(s.rows[i].state & LVIS_FOCUSED)) return;
  HBRUSH b = CreateSolidBrush(kAccent);
  FrameRect(dc, &line, b);
  DeleteObject(b);
}

void Paint(HWND hwnd, ListViewState& s) {
  // The record starts afresh with defaults, so it describes this paint alone.
  s.lastPaint.assign(s.rows.size(), RowPaint{});
  s.stages.clear();
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client;
  GetClientRect(hwnd, &client);
  FillFlat(dc, client, RGB(255, 255, 255));
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
  SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  NMLVCUSTOMDRAW cd{};
  cd.nmcd.dwDrawStage = CDDS_PREPAINT;
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = client;
  cd.clrText = CLR_DEFAULT;
  cd.clrTextBk = CLR_DEFAULT;
  s.stages.push_back(CDDS_PREPAINT);
  // The answer to this first stage governs the rest: whether rows are drawn at all, whether the
  // owner is asked for each, and whether it hears when painting is done.
  LRESULT r = NotifyParent(hwnd, &cd.nmcd.hdr, NM_CUSTOMDRAW);
  const bool askRows = r & CDRF_NOTIFYITEMDRAW;
  const int right = RowsRight(hwnd, s);
  if (!(r & CDRF_SKIPDEFAULT)) {
    int columns = std::max(ColumnCount(s), 1);
    // Starts at the first row in view. Both sizes are tested because the owner's code runs inside
    // the loop and may change the rows.
    for (size_t i = size_t(std::max(s.top, 0)); i < s.rows.size() && i < s.lastPaint.size(); ++i) {
      NMLVCUSTOMDRAW item{};
      item.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
      item.nmcd.hdc = dc;
      const int y = kHeaderHeight + (int(i) - s.top) * kRowHeight;
      item.nmcd.rc = RECT{0, y, right, y + kRowHeight};
      item.nmcd.dwItemSpec = i;
      item.nmcd.uItemState = (s.rows[i].state & LVIS_SELECTED) ? ODS_SELECTED : 0;
      item.nmcd.lItemlParam = s.rows[i].param;
      item.clrText = CLR_DEFAULT;
      item.clrTextBk = CLR_DEFAULT;
      // A row that only partly fits at the bottom is still painted; the first one wholly below
      // ends the loop.
      if (item.nmcd.rc.top >= client.bottom) break;
      // When the owner did not ask to hear of rows, they are drawn plainly and their record keeps
      // itemStage false.
      if (!askRows) {
        PaintRow(dc, s, i, item);
        PaintFocus(dc, s, i, item.nmcd.rc);
        continue;
      }
      s.stages.push_back(CDDS_ITEMPREPAINT);
      // The owner may write its colours into `item` during this call, so they are read only after
      // it returns.
      LRESULT ir = NotifyParent(hwnd, &item.nmcd.hdr, NM_CUSTOMDRAW);
      if (i >= s.lastPaint.size() || i >= s.rows.size()) break;  // the owner emptied the list while painting
      s.lastPaint[i] = RowPaint{true, item.clrText, item.clrTextBk, ir};
      if (!(ir & CDRF_SKIPDEFAULT)) {
        PaintRow(dc, s, i, item);
        PaintFocus(dc, s, i, item.nmcd.rc);
      }
      // Sent once for each column after the row is drawn, so what the owner paints here lies on
      // top.
      if (ir & CDRF_NOTIFYSUBITEMDRAW) {
        for (int c = 0; c < columns; ++c) {
          item.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
          item.iSubItem = c;
          s.stages.push_back(item.nmcd.dwDrawStage);
          NotifyParent(hwnd, &item.nmcd.hdr, NM_CUSTOMDRAW);
        }
      }
      if (ir & CDRF_NOTIFYPOSTPAINT) {
        item.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
        s.stages.push_back(CDDS_ITEMPOSTPAINT);
        NotifyParent(hwnd, &item.nmcd.hdr, NM_CUSTOMDRAW);
      }
    }
  }
  if (r & CDRF_NOTIFYPOSTPAINT) {
    cd.nmcd.dwDrawStage = CDDS_POSTPAINT;
    s.stages.push_back(CDDS_POSTPAINT);
    NotifyParent(hwnd, &cd.nmcd.hdr, NM_CUSTOMDRAW);
  }
  // Painted after the rows and the owner's last stage. Its count, page and position come from the
  // RowsRight call above.
  PaintScrollBar(dc, s.bar, BarArea(hwnd));
  if (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_BORDER) PaintRoundRect(dc, client, 0, kNoColour, kBorder);
  EndPaint(hwnd, &ps);
}

// A left press on the scroll bar scrolls or takes its thumb (the list
// keeps the mouse until the release); false when the press is elsewhere.
bool PressOnBar(HWND hwnd, ListViewState& s, LPARAM lParam) {
  const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  SyncBar(hwnd, s);
  const RECT area = BarArea(hwnd);
  if (!OnScrollBar(s.bar, area, pt)) return false;
  // The bar has moved its own position; the list takes it over, or the next SyncBar would undo it.
  if (PressScrollBar(s.bar, area, pt)) s.top = s.bar.pos;
  InvalidateRect(hwnd, nullptr, TRUE);
  SetCapture(hwnd);
  // A press on the bar is no click on a row, so the release that follows must not report one.
  s.pressed = false;
  return true;
}

LRESULT CALLBACK ListViewWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = StateOf<ListViewState>(hwnd);
  if (!s) return 0;
  int count = int(s->rows.size());
  int i = int(wParam);
  // Valid only for messages that carry the row in wParam; those that name it in the structure
  // check item->iItem themselves.
  bool valid = i >= 0 && i < count;
  switch (msg) {
    case WM_CREATE: {
      RECT rc;
      GetClientRect(hwnd, &rc);
      // The header is a child as wide as the list; WM_SIZE keeps it so.
      s->header = CreateWindowExW(0, WC_HEADER, u"", WS_CHILD | WS_VISIBLE, 0, 0, rc.right, kHeaderHeight, hwnd,
                                  nullptr, nullptr, nullptr);
      return 0;
    }
    case LVM_GETHEADER: return reinterpret_cast<LRESULT>(s->header);
    case LVM_GETITEMCOUNT: return count;
    case LVM_INSERTCOLUMNW: {
      auto* col = reinterpret_cast<const LVCOLUMNW*>(lParam);
      if (!col || i < 0 || !s->header) return -1;
      HDITEMW h{};
      h.mask = HDI_FORMAT;
      // The two low bits of a list column's format are its alignment, with the same values as in
      // the header's format.
      h.fmt = HDF_STRING | ((col->mask & LVCF_FMT) ? (col->fmt & 3) : HDF_LEFT);
      if (col->mask & LVCF_TEXT) {
        h.mask |= HDI_TEXT;
        h.pszText = col->pszText;
      }
      if (col->mask & LVCF_WIDTH) {
        h.mask |= HDI_WIDTH;
        h.cxy = col->cx;
      }
      return SendMessageW(s->header, HDM_INSERTITEMW, WPARAM(i), reinterpret_cast<LPARAM>(&h));
    }
    case LVM_DELETECOLUMN: {
      if (!s->header || !SendMessageW(s->header, HDM_DELETEITEM, wParam, 0)) return FALSE;
      for (auto& r : s->rows) {
        // Later columns keep their texts because the deleted column's text goes from every row
        // that has one; column 0 holds the item's own text, which stays.
        if (i < int(r.texts.size()) && i > 0) r.texts.erase(r.texts.begin() + i);
      }
      return TRUE;
    }
    case LVM_GETCOLUMNW: {
      auto* col = reinterpret_cast<LVCOLUMNW*>(lParam);
      if (!col || !s->header) return FALSE;
      HDITEMW h{};
      // The text is asked for only when the caller gave a buffer for it.
      h.mask = HDI_FORMAT | HDI_WIDTH | ((col->mask & LVCF_TEXT) ? HDI_TEXT : 0);
      h.pszText = col->pszText;
      h.cchTextMax = col->cchTextMax;
      if (!SendMessageW(s->header, HDM_GETITEMW, wParam, reinterpret_cast<LPARAM>(&h))) return FALSE;
      if (col->mask & LVCF_FMT) col->fmt = h.fmt & 3;
      if (col->mask & LVCF_WIDTH) col->cx = h.cxy;
      if (col->mask & LVCF_SUBITEM) col->iSubItem = i;
      return TRUE;
    }
    case LVM_SETCOLUMNW: {
      auto* col = reinterpret_cast<const LVCOLUMNW*>(lParam);
      if (!col || !s->header) return FALSE;
      HDITEMW h{};
      if (col->mask & LVCF_TEXT) { h.mask |= HDI_TEXT; h.pszText = col->pszText; }
      if (col->mask & LVCF_WIDTH) { h.mask |= HDI_WIDTH; h.cxy = col->cx; }
      return SendMessageW(s->header, HDM_SETITEMW, wParam, reinterpret_cast<LPARAM>(&h));
    }
    case LVM_GETCOLUMNWIDTH: {
      HDITEMW h{};
      h.mask = HDI_WIDTH;
      if (!s->header || !SendMessageW(s->header, HDM_GETITEMW, wParam, reinterpret_cast<LPARAM>(&h))) return 0;
      return h.cxy;
    }
    case LVM_SETCOLUMNWIDTH: {
      HDITEMW h{};
      h.mask = HDI_WIDTH;
      // The width is a signed 16-bit value in the low word; the header turns a negative one into
      // 0.
      h.cxy = int(SHORT(LOWORD(DWORD_PTR(lParam))));
      return s->header ? SendMessageW(s->header, HDM_SETITEMW, wParam, reinterpret_cast<LPARAM>(&h)) : FALSE;
    }
    case LVM_INSERTITEMW: {
      auto* item = reinterpret_cast<const LVITEMW*>(lParam);
      // A new item is made by its own text; texts of other columns are set later, so a sub-item
      // index is refused.
      if (!item || item->iSubItem != 0 || item->iItem < 0) return -1;
      Row r;
      r.texts.resize(1);
      if (item->mask & LVIF_TEXT) r.texts[0] = std::u16string(win::View(item->pszText));
      if (item->mask & LVIF_PARAM) r.param = item->lParam;
      r.state = StateImageFor(*s);
      // The row starts with an empty check box where the list has them, and the caller's state
      // replaces only the bits in its mask.
      if (item->mask & LVIF_STATE) r.state = (r.state & ~item->stateMask) | (item->state & item->stateMask);
      int at = std::min(item->iItem, count);
      s->rows.insert(s->rows.begin() + at, std::move(r));
      // Keeps the anchor on the same row: with the anchor on row 2, an insert at 2 moves it to 3.
      // -1 stays -1, as `at` is never negative. The hot row follows the same rule.
      if (s->selectionMark >= at) ++s->selectionMark;
      if (s->hot >= at) ++s->hot;
      InvalidateRect(hwnd, nullptr, TRUE);
      return at;
    }
    case LVM_SETITEMW: {
      auto* item = reinterpret_cast<const LVITEMW*>(lParam);
      if (!item || item->iItem < 0 || item->iItem >= count) return FALSE;
      Row& r = s->rows[size_t(item->iItem)];
      if (item->mask & LVIF_TEXT) {
        // The item's own text can be set before any column exists; for other texts the column must
        // be there.
        if (item->iSubItem < 0 || (item->iSubItem > 0 && item->iSubItem >= ColumnCount(*s))) return FALSE;
        if (r.texts.size() <= size_t(item->iSubItem)) r.texts.resize(size_t(item->iSubItem) + 1);
        r.texts[size_t(item->iSubItem)] = std::u16string(win::View(item->pszText));
      }
      if (item->iSubItem == 0 && (item->mask & LVIF_PARAM)) r.param = item->lParam;
      // Done after the text and the param, since it notifies the parent; if that one changes the
      // rows, `r` may no longer refer to a row.
      if (item->iSubItem == 0 && (item->mask & LVIF_STATE)) SetState(hwnd, *s, item->iItem, item->state, item->stateMask);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETITEMW: {
      auto* item = reinterpret_cast<LVITEMW*>(lParam);
      if (!item || item->iItem < 0 || item->iItem >= count) return FALSE;
      const Row& r = s->rows[size_t(item->iItem)];
      if (item->mask & LVIF_TEXT) {
        // A sub-item without a stored text reads as empty, a negative index as the item's own
        // text.
        size_t sub = size_t(std::max(item->iSubItem, 0));
        CopyText(sub < r.texts.size() ? r.texts[sub] : std::u16string(), item->pszText, item->cchTextMax);
      }
      if (item->mask & LVIF_PARAM) item->lParam = r.param;
      if (item->mask & LVIF_STATE) item->state = r.state & item->stateMask;
      return TRUE;
    }
    case LVM_SETITEMTEXTW: {
      auto* item = reinterpret_cast<const LVITEMW*>(lParam);
      if (!item || !valid || item->iSubItem < 0 || (item->iSubItem > 0 && item->iSubItem >= ColumnCount(*s))) return FALSE;
      Row& r = s->rows[size_t(i)];
      if (r.texts.size() <= size_t(item->iSubItem)) r.texts.resize(size_t(item->iSubItem) + 1);
      r.texts[size_t(item->iSubItem)] = std::u16string(win::View(item->pszText));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETITEMTEXTW: {
      auto* item = reinterpret_cast<LVITEMW*>(lParam);
      if (!item) return 0;
      // A bad index still leaves the caller an empty string and not an untouched buffer.
      if (!valid) return CopyText(u"", item->pszText, item->cchTextMax);
      const Row& r = s->rows[size_t(i)];
      size_t sub = size_t(std::max(item->iSubItem, 0));
      return CopyText(sub < r.texts.size() ? r.texts[sub] : std::u16string(), item->pszText, item->cchTextMax);
    }
    case LVM_SETITEMSTATE: {
      auto* item = reinterpret_cast<const LVITEMW*>(lParam);
      if (!item) return FALSE;
      // Index -1 stands for all rows. Each is changed directly, without SetState's step of taking
      // the state from the others.
      if (i == -1) {
        for (int k = 0; k < count; ++k) ChangeState(hwnd, *s, k, item->state, item->stateMask);
        return TRUE;
      }
      if (!valid) return FALSE;
      SetState(hwnd, *s, i, item->state, item->stateMask);
      return TRUE;
    }
    case LVM_GETITEMSTATE: return valid ? LRESULT(s->rows[size_t(i)].state & UINT(lParam)) : 0;
    case LVM_GETNEXTITEM: {
      UINT flags = UINT(lParam);
      // The search begins after row i, so -1 starts at the top. A row must have every state asked
      // for; with neither flag the next row is the answer.
      for (int k = std::max(i + 1, 0); k < count; ++k) {
        UINT st = s->rows[size_t(k)].state;
        if ((flags & LVNI_SELECTED) && !(st & LVIS_SELECTED)) continue;
        if ((flags & LVNI_FOCUSED) && !(st & LVIS_FOCUSED)) continue;
        return k;
      }
      return -1;
    }
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(s->rows.begin(), s->rows.end(), [](const Row& r) { return (r.state & LVIS_SELECTED) != 0; });
    case LVM_GETSELECTIONMARK: return s->selectionMark;
    case LVM_SETSELECTIONMARK: { int old = s->selectionMark; s->selectionMark = int(lParam); return old; }
    case LVM_GETHOTITEM: return s->hot;
    case LVM_SETHOTITEM: { int old = s->hot; s->hot = i; return old; }
    case LVM_DELETEITEM:
      if (!valid) return FALSE;
      s->rows.erase(s->rows.begin() + i);
      // After deleting row 2, an anchor on row 2 becomes -1, one on row 5 becomes 4 and one on row
      // 1 stays. The hot row is treated alike.
      if (s->selectionMark == i) s->selectionMark = -1; else if (s->selectionMark > i) --s->selectionMark;
      if (s->hot == i) s->hot = -1; else if (s->hot > i) --s->hot;
      // Keeps `top` on an existing row, or at 0 once the list is empty.
      s->top = std::clamp(s->top, 0, std::max(int(s->rows.size()) - 1, 0));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case LVM_DELETEALLITEMS:
      s->rows.clear();
      s->selectionMark = -1;
      s->hot = -1;
      s->top = 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case LVM_SORTITEMS: {
      auto compare = reinterpret_cast<PFNLVCOMPARE>(lParam);
      if (!compare) return FALSE;
      LPARAM sortParam = LPARAM(wParam);
      // The caller's function compares the params and not the texts. Equal rows keep their order,
      // and states move along as part of each row.
      std::stable_sort(s->rows.begin(), s->rows.end(),
                       [&](const Row& a, const Row& b) { return compare(a.param, b.param, sortParam) < 0; });
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      DWORD old = s->exStyle;
      // A mask of zero means that all styles are replaced by lParam; otherwise only those in the
      // mask change.
      DWORD mask = wParam ? DWORD(wParam) : 0xFFFFFFFFu;
      s->exStyle = (old & ~mask) | (DWORD(lParam) & mask);
      if ((s->exStyle & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES)) {
        for (auto& r : s->rows) {
          // When boxes are switched on, rows that have no state image yet get the empty box; an
          // image already set is kept.
          if (!(r.state & LVIS_STATEIMAGEMASK)) r.state |= INDEXTOSTATEIMAGEMASK(1);
        }
      }
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return s->exStyle;
    case LVM_ENSUREVISIBLE:
      if (!valid) return FALSE;
      EnsureVisible(hwnd, *s, i);
      return TRUE;
    case LVM_GETTOPINDEX: return s->top;
    case LVM_GETCOUNTPERPAGE: return RowsPerPage(hwnd);
    case LVM_GETITEMRECT: {
      auto* rect = reinterpret_cast<RECT*>(lParam);
      if (!rect || !valid) return FALSE;
      RECT client;
      GetClientRect(hwnd, &client);
      // Rows above the view get a position too: with `top` 5, row 3 starts at 20 - 34 = -14.
      const int y = kHeaderHeight + (i - s->top) * kRowHeight;
      *rect = RECT{0, y, RowsRight(hwnd, *s), y + kRowHeight};
      return TRUE;
    }
    case LVM_HITTEST: {
      auto* hit = reinterpret_cast<LVHITTESTINFO*>(lParam);
      if (!hit) return -1;
      // The row goes both into the structure and into the result, -1 when none was hit.
      hit->iItem = RowAt(*s, hit->pt);
      hit->flags = hit->iItem >= 0 ? LVHT_ONITEM : LVHT_NOWHERE;
      if (hit->iItem >= 0 && (s->exStyle & LVS_EX_CHECKBOXES)) {
        const RECT box = CheckBoxRect(*s, hit->iItem);
        // Only x is compared here, so the strip above and below the box counts as the box; a press
        // has to hit the box itself.
        if (hit->pt.x >= box.left && hit->pt.x < box.right) hit->flags = LVHT_ONITEMSTATEICON;
      }
      return hit->iItem;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    // Three rows a notch, as far as the last page.
    case WM_MOUSEWHEEL: {
      const int notches = SHORT(HIWORD(DWORD(wParam))) / WHEEL_DELTA;
      // Turning away from the user lowers `top`. The lower limit is the last full page, or 0 when
      // all rows fit.
      const int top = std::clamp(s->top - 3 * notches, 0, std::max(count - RowsPerPage(hwnd), 0));
      if (top != s->top) {
        s->top = top;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    }
    case WM_MOUSEMOVE: {
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // While the thumb is dragged the mouse only scrolls, and the hot row is left as it was.
      if (s->bar.dragging) {
        if (DragScrollBar(s->bar, BarArea(hwnd), pt)) {
          s->top = s->bar.pos;
          InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
      }
      // Over the scroll bar no row is hot, although RowAt looks at the height alone there.
      s->hot = pt.x < RowsRight(hwnd, *s) ? RowAt(*s, pt) : -1;
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      // Only the left button works the scroll bar; a right press there is treated like one on the
      // list.
      if (msg == WM_LBUTTONDOWN && PressOnBar(hwnd, *s, lParam)) return 0;
      Press(hwnd, *s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, wParam, msg == WM_RBUTTONDOWN);
      // Set for the right button as well, so that its release reports NM_RCLICK.
      s->pressed = true;
      SetCapture(hwnd);
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
      if (GetCapture() == hwnd) ReleaseCapture();
      // Letting go of the thumb ends the drag and sends no click.
      if (s->bar.dragging) {
        s->bar.dragging = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
      }
      // A release without a press on the list, as after a double click, reports nothing.
      if (!std::exchange(s->pressed, false)) return 0;
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // The row is the one under the mouse now, which may be another than the one pressed.
      NotifyActivate(hwnd, *s, msg == WM_LBUTTONUP ? NM_CLICK : NM_RCLICK, pt, RowAt(*s, pt));
      return 0;
    }
    // The second press of a double click: it chooses as a press does, and
    // the parent hears NM_DBLCLK at once (the release that follows sends
    // no NM_CLICK).
    case WM_LBUTTONDBLCLK: {
      if (PressOnBar(hwnd, *s, lParam)) return 0;
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      Press(hwnd, *s, pt, wParam, false);
      s->pressed = false;
      NotifyActivate(hwnd, *s, NM_DBLCLK, pt, RowAt(*s, pt));
      return 0;
    }
    case WM_KEYDOWN:
      KeyDown(hwnd, *s, UINT(wParam));
      return 0;
    case WM_SETFOCUS: {
      s->focused = true;
      // A list that gets the focus with no focused row focuses its first.
      if (count > 0 && FocusedRow(*s) < 0) SetState(hwnd, *s, 0, LVIS_FOCUSED, LVIS_FOCUSED);
      InvalidateRect(hwnd, nullptr, TRUE);
      NMHDR hdr{};
      NotifyParent(hwnd, &hdr, NM_SETFOCUS);
      return 0;
    }
    case WM_KILLFOCUS: {
      s->focused = false;
      InvalidateRect(hwnd, nullptr, TRUE);
      NMHDR hdr{};
      NotifyParent(hwnd, &hdr, NM_KILLFOCUS);
      return 0;
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lParam);
      // Only clicks from the list's own header are turned into LVN_COLUMNCLICK, with item -1 and
      // the column as sub-item.
      if (hdr && hdr->hwndFrom == s->header && hdr->code == HDN_ITEMCLICKW) {
        auto* nh = reinterpret_cast<NMHEADERW*>(lParam);
        NMLISTVIEW nm{};
        nm.iItem = -1;
        nm.iSubItem = nh->iItem;
        NotifyParent(hwnd, &nm.hdr, LVN_COLUMNCLICK);
      }
      return 0;
    }
    case WM_SIZE:
      // The header follows the new width and keeps its height and place.
      if (s->header) SetWindowPos(s->header, nullptr, 0, 0, LOWORD(DWORD_PTR(lParam)), kHeaderHeight, SWP_NOMOVE);
      return 0;
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    case kGetPaintRecord:
      // Either pointer may be null when only one of the two records is wanted; both receive
      // copies.
      if (wParam) *reinterpret_cast<std::vector<RowPaint>*>(wParam) = s->lastPaint;
      if (lParam) *reinterpret_cast<std::vector<DWORD>*>(lParam) = s->stages;
      return TRUE;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

// Makes the procedure, which is private to the unnamed namespace, available to code outside it.
WNDPROC ListViewProc() { return ListViewWndProc; }
WNDPROC HeaderProc() { return HeaderWndProc; }

}  // namespace ui::detail
