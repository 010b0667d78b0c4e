// The built-in controls other than the list view and header: button (push,
// check box, radio, group box, owner-drawn), static (text, bitmap, icon),
// edit, combo box, list box (with check marks), progress bar, date-time
// picker, SysLink and tooltip.
#include <algorithm>
#include <map>
#include <utility>

#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"
#include "platform/user32/control_paint.h"
#include "platform/user32/scroll_bar.h"
#include "platform/user32/window_internal.h"

namespace ui::detail {

// Implements the window procedures of the built-in controls and looks up the procedure and class
// style for a class name. Apart from the link, the procedures here fetch a per-window state object
// first and answer 0 when there is none. Messages change that state, and WM_PAINT hands it to the
// painters of control_paint.h or, for owner-drawn controls, to the parent through WM_DRAWITEM.
// User actions reach the parent as notifications. List box and combo box share one item list and
// its insert and search helpers, while messages a control does not handle go to DefWindowProcW.
WNDPROC ListViewProc();
WNDPROC HeaderProc();
WNDPROC EditControlProc();

namespace {

DWORD StyleOf(HWND hwnd) { return DWORD(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

std::u16string TextArg(LPARAM lParam) { return std::u16string(win::View(reinterpret_cast<LPCWSTR>(lParam))); }

// The caller's buffer must hold s.size() + 1 characters, as nothing here checks its length. The
// returned length leaves out the terminator, matching what LB_GETTEXTLEN and CB_GETLBTEXTLEN
// report. A null buffer gives -1, the same value as LB_ERR and CB_ERR.
LRESULT CopyOut(const std::u16string& s, LPARAM buffer) {
  auto* out = reinterpret_cast<LPWSTR>(buffer);
  if (!out) return -1;
  std::copy(s.begin(), s.end(), out);
  out[s.size()] = 0;
  return LRESULT(s.size());
}

// Sends WM_DRAWITEM for an owner-drawn control to its parent, with the
// control's paint context.
void DrawOwnerItem(HWND hwnd, HDC dc, UINT type, UINT state) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  // The fields are filled by position, so their order must follow DRAWITEMSTRUCT. Item number and
  // item data are 0 because the control is drawn as a whole and has no rows. The struct lives on
  // this stack frame, which works because SendMessageW returns only after the parent has handled
  // it.
  DRAWITEMSTRUCT dis{type, UINT(GetDlgCtrlID(hwnd)), 0, ODA_DRAWENTIRE, state, hwnd, dc, rc, 0};
  if (HWND parent = GetParent(hwnd)) SendMessageW(parent, WM_DRAWITEM, WPARAM(dis.CtlID), reinterpret_cast<LPARAM>(&dis));
}

// Runs `paint` with the control's paint context, between BeginPaint and
// EndPaint.
template <class F>
LRESULT Paint(HWND hwnd, F&& paint) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  // Only the drawing depends on getting a context; EndPaint runs either way, so each BeginPaint
  // has its partner. The callback finishes before this function returns, which is why callers can
  // capture their locals by reference.
  if (dc) paint(dc);
  EndPaint(hwnd, &ps);
  return 0;
}

// ---- button

struct ButtonState : ControlState {
  UINT check = BST_UNCHECKED;
  bool pushed = false;
  HANDLE image = nullptr;
};

// Clears the other automatic radio buttons of the group: the siblings from
// the group's first button (WS_GROUP) up to the next group.
void UncheckGroup(HWND button) {
  HWND parent = GetParent(button);
  if (!parent) return;
  std::vector<HWND> siblings;
  for (HWND h = GetWindow(parent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) siblings.push_back(h);
  auto at = std::find(siblings.begin(), siblings.end(), button);
  if (at == siblings.end()) return;
  // Walks back to the nearest button with WS_GROUP, or to the first sibling if none has it. With
  // siblings 0 to 4 and WS_GROUP on 0 and 3, a click on 2 walks back to 0, then the loop below
  // visits 0, 1 and 2 and stops at 3.
  auto first = at;
  while (first != siblings.begin() && !(StyleOf(*first) & WS_GROUP)) --first;
  for (auto it = first; it != siblings.end(); ++it) {
    // The first button is exempt from the test because its own WS_GROUP opens the group; without
    // the exemption the loop would end before clearing anything.
    if (it != first && (StyleOf(*it) & WS_GROUP)) break;
    // Sent as a message because the check lives in the sibling's own state. Only automatic radio
    // buttons are touched, so a check box or push button placed inside the group keeps its state.
    if (*it != button && (StyleOf(*it) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) SendMessageW(*it, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = StateOf<ButtonState>(hwnd);
  if (!s) return 0;
  DWORD style = StyleOf(hwnd);
  DWORD type = style & BS_TYPEMASK;
  switch (msg) {
    case BM_GETCHECK: return s->check;
    case BM_SETCHECK:
      // These kinds have no check mark, so the request is ignored and their check stays
      // BST_UNCHECKED.
      if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW || type == BS_GROUPBOX) return 0;
      // Compared before the assignment below, so that setting the same value again causes no
      // repaint.
      if (s->check != UINT(wParam)) InvalidateRect(hwnd, nullptr, TRUE);
      s->check = UINT(wParam);
      return 0;
    case BM_GETSTATE: return s->check | (s->pushed ? BST_PUSHED : 0);
    case BM_SETSTATE:
      s->pushed = wParam != 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case BM_SETIMAGE: {
      // The previous handle goes back to the caller. The button only stores handles and deletes
      // none, so ownership stays outside.
      HANDLE old = s->image;
      s->image = reinterpret_cast<HANDLE>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case BM_GETIMAGE: return reinterpret_cast<LRESULT>(s->image);
    case BM_CLICK:
      if (!IsWindowEnabled(hwnd) || type == BS_GROUPBOX) return 0;
      // The automatic kinds update their own check before BN_CLICKED is sent, so a parent that
      // asks with BM_GETCHECK in its handler reads the new value. The plain check box and radio
      // kinds are left for the parent to change.
      if (type == BS_AUTOCHECKBOX) s->check = s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      // Cycles unchecked (0), checked (1), indeterminate (2) and back: from 2, (2 + 1) % 3 gives
      // 0.
      if (type == BS_AUTO3STATE) s->check = (s->check + 1) % 3;
      if (type == BS_AUTORADIOBUTTON) {
        s->check = BST_CHECKED;
        UncheckGroup(hwnd);
      }
      NotifyParentCommand(hwnd, BN_CLICKED);
      return 0;
    // The second press of a double click: the kinds that notify (BS_NOTIFY,
    // radio and owner-drawn buttons) tell the parent, the others take it
    // as a press.
    case WM_LBUTTONDBLCLK:
      if ((style & BS_NOTIFY) || type == BS_RADIOBUTTON || type == BS_OWNERDRAW) {
        NotifyParentCommand(hwnd, BN_DOUBLECLICKED);
        return 0;
      }
      [[fallthrough]];
    case WM_LBUTTONDOWN:
      s->pushed = true;
      // Capture brings the release to this button even when the mouse has moved off it, so pushed
      // does not stay set.
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_LBUTTONUP:
      // A release counts only after a press that this button took. The pushed flag and the capture
      // are settled before BM_CLICK, because the parent's handler runs inside that call and may
      // open a dialog or destroy the button; s is not used afterwards.
      if (s->pushed) {
        s->pushed = false;
        ReleaseCapture();
        InvalidateRect(hwnd, nullptr, TRUE);
        SendMessageW(hwnd, BM_CLICK, 0, 0);
      }
      return 0;
    case WM_SETFOCUS:
      InvalidateRect(hwnd, nullptr, TRUE);
      if (style & BS_NOTIFY) NotifyParentCommand(hwnd, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS: InvalidateRect(hwnd, nullptr, TRUE); return 0;
    // A group box only frames other controls, so it reports itself transparent and the mouse goes
    // to what lies beneath it.
    case WM_NCHITTEST: return type == BS_GROUPBOX ? HTTRANSPARENT : HTCLIENT;
    case WM_PAINT:
      return Paint(hwnd, [&](HDC dc) {
        if (type == BS_OWNERDRAW) {
          UINT state = (s->pushed ? ODS_SELECTED : 0) | (IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED) |
                       (GetFocus() == hwnd ? ODS_FOCUS : 0);
          DrawOwnerItem(hwnd, dc, ODT_BUTTON, state);
        } else {
          // ButtonLook is filled by position: check, pushed, focused, image. Reordering its fields
          // means changing this line too.
          PaintButton(hwnd, dc, ButtonLook{s->check, s->pushed, GetFocus() == hwnd, s->image});
        }
      });
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// ---- static

struct StaticState : ControlState {
  HANDLE image = nullptr;
};

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = StateOf<StaticState>(hwnd);
  if (!s) return 0;
  switch (msg) {
    case STM_SETIMAGE:
    case STM_SETICON: {
      HANDLE old = s->image;
      // STM_SETICON carries the icon in wParam, while STM_SETIMAGE uses wParam for the image type
      // and carries the handle in lParam. Both write the same field, so either getter returns
      // whichever was set last. The old handle is returned, not deleted.
      s->image = msg == STM_SETICON ? reinterpret_cast<HANDLE>(wParam) : reinterpret_cast<HANDLE>(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE:
    case STM_GETICON: return reinterpret_cast<LRESULT>(s->image);
    // A notifying static tells of a press, and of the second press of a
    // double click.
    case WM_LBUTTONDOWN:
      if (StyleOf(hwnd) & SS_NOTIFY) NotifyParentCommand(hwnd, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (StyleOf(hwnd) & SS_NOTIFY) NotifyParentCommand(hwnd, STN_DBLCLK);
      return 0;
    // Without SS_NOTIFY a static lets the mouse through to its parent.
    case WM_NCHITTEST: return (StyleOf(hwnd) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_PAINT: return Paint(hwnd, [&](HDC dc) { PaintStatic(hwnd, dc, s->image); });
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// ---- list box and combo box share their item list

struct ListItem {
  std::u16string text;
  LPARAM data = 0;
  bool selected = false;
  int check = 0;
};

// State of both list box and combo box; the combo box uses only items and current. current is an
// index into items, or -1 for no selection, and must be adjusted whenever items are inserted or
// removed. The selected flags are separate, so LB_SETSEL can mark several rows without moving
// current.
struct ItemList : ControlState {
  std::vector<ListItem> items;
  int current = -1;
  // A list box's view: the first row shown, its scroll bar, and whether a
  // press on a row holds the mouse.
  int top = 0;
  ScrollBar bar;
  bool pressed = false;
};

int InsertItem(ItemList& s, bool sorted, int at, std::u16string text) {
  int index;
  if (sorted) {
    // Finds the first item that sorts after the text, ignoring case, so an equal text goes behind
    // those already there. The search relies on the items being in that order already.
    auto it = std::upper_bound(s.items.begin(), s.items.end(), text, [](const std::u16string& t, const ListItem& i) {
      return win::CompareNoCase(t, i.text) < 0;
    });
    index = int(it - s.items.begin());
  } else {
    // A position of -1 or one past the end of the list appends. With 3 items, 3 and 7 both give
    // index 3.
    index = at < 0 || at > int(s.items.size()) ? int(s.items.size()) : at;
  }
  s.items.insert(s.items.begin() + index, ListItem{std::move(text)});
  // Keeps current on the same item, which moves down when the new one lands at or before it: with
  // current 2, inserting at 2 makes it 3. With no selection, -1 is below every index and stays.
  if (s.current >= index) ++s.current;
  return index;
}

int FindExact(const ItemList& s, int after, const std::u16string& text) {
  int n = int(s.items.size());
  for (int k = 0; k < n; ++k) {
    // Starts behind `after` and wraps, so `after` itself is tried last: with 3 items and after 1
    // the order is 2, 0, 1. Passing -1 starts at item 0. An empty list skips the loop, so there is
    // no division by zero.
    int i = (after + 1 + k) % n;
    if (i < 0) i += n;
    if (win::EqualsNoCase(s.items[size_t(i)].text, text)) return i;
  }
  return -1;
}

// The scroll bar as the box stands now (rows that fit, the first shown).
void SyncBar(HWND hwnd, ItemList& s) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  s.bar.count = int(s.items.size());
  // Two pixels are taken off for the top and bottom border, and at least one row counts as
  // visible. A client height of 162 with rows 16 high gives 160 / 16 = 10 rows.
  s.bar.page = std::max(1, int(rc.bottom - 2) / ListBoxRowHeight(hwnd));
  // Count and page are refreshed first, so top is clamped to the list as it is now, for example
  // after rows were deleted. top and bar.pos hold the same position and are kept equal.
  s.top = std::clamp(s.top, 0, s.bar.Last());
  s.bar.pos = s.top;
}

void ScrollListBox(HWND hwnd, ItemList& s, int top) {
  SyncBar(hwnd, s);
  top = std::clamp(top, 0, s.bar.Last());
  if (top == s.top) return;
  s.top = s.bar.pos = top;
  InvalidateRect(hwnd, nullptr, TRUE);
}

// Selects row `i` (single selection) and brings it into view.
void ChooseItem(HWND hwnd, ItemList& s, int i) {
  // An index outside the list leaves selection and view untouched.
  if (i < 0 || i >= int(s.items.size())) return;
  for (auto& item : s.items) item.selected = false;
  s.items[size_t(i)].selected = true;
  s.current = i;
  SyncBar(hwnd, s);
  // Scrolls just far enough. With top 0 and a page of 10, choosing row 12 sets top to 12 - 10 + 1
  // = 3, so rows 3 to 12 show; a row above the view becomes the top one.
  if (i < s.top) ScrollListBox(hwnd, s, i);
  else if (i >= s.top + s.bar.page) ScrollListBox(hwnd, s, i - s.bar.page + 1);
  InvalidateRect(hwnd, nullptr, TRUE);
}

// A left press: on the scroll bar it scrolls or takes the thumb; on a row
// it chooses the row, and the release tells the parent (LBN_SELCHANGE).
void PressListBox(HWND hwnd, ItemList& s, POINT pt) {
  if (GetFocus() != hwnd) SetFocus(hwnd);
  SyncBar(hwnd, s);
  const RECT area = ListBoxBarArea(hwnd);
  // Taken before it is known what was hit, because a thumb drag also needs the moves and the
  // release that happen outside the box. WM_LBUTTONUP gives the capture back.
  SetCapture(hwnd);
  if (OnScrollBar(s.bar, area, pt)) {
    if (PressScrollBar(s.bar, area, pt)) s.top = s.bar.pos;
    InvalidateRect(hwnd, nullptr, TRUE);
    return;
  }
  // The first pixel line is border and gives -1. With top 5 and rows 16 high, y = 40 gives 5 + 39
  // / 16 = 7.
  const int row = pt.y >= 1 ? s.top + (pt.y - 1) / ListBoxRowHeight(hwnd) : -1;
  if (row < 0 || row >= int(s.items.size())) return;
  ChooseItem(hwnd, s, row);
  // Set only for a press on an existing row, so that a release after a scroll bar press or a press
  // below the last row sends no LBN_SELCHANGE.
  s.pressed = true;
}

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = StateOf<ItemList>(hwnd);
  if (!s) return 0;
  DWORD style = StyleOf(hwnd);
  // Count, index and validity are worked out before the message changes anything. Once a case has
  // inserted or erased, count is out of date, which is why deletion returns items.size(). Messages
  // that carry no index in wParam must not rely on i or valid.
  int count = int(s->items.size());
  int i = int(wParam);
  bool valid = i >= 0 && i < count;
  switch (msg) {
    case WM_LBUTTONDOWN: PressListBox(hwnd, *s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}); return 0;
    case WM_MOUSEMOVE:
      if (s->bar.dragging && DragScrollBar(s->bar, ListBoxBarArea(hwnd), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)})) {
        s->top = s->bar.pos;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == hwnd) ReleaseCapture();
      if (s->bar.dragging) {
        s->bar.dragging = false;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      // The flag is read and cleared in one step, before the parent is told, so one press yields
      // at most one notification.
      if (std::exchange(s->pressed, false) && (style & LBS_NOTIFY)) NotifyParentCommand(hwnd, LBN_SELCHANGE);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (style & LBS_NOTIFY) NotifyParentCommand(hwnd, LBN_DBLCLK);
      return 0;
    case WM_MOUSEWHEEL:
      // The high word is signed, hence the SHORT cast. One notch away from the user is +120, so
      // top drops by 3 rows; one notch towards the user raises it by 3. ScrollListBox clamps the
      // result.
      ScrollListBox(hwnd, *s, s->top - 3 * (SHORT(HIWORD(DWORD(wParam))) / WHEEL_DELTA));
      return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN: {
      int to = -1;
      // With no selection, current is -1, and both Up and Down lead to row 0 of a filled list. In
      // an empty list Down and End give -1, which the test below turns into no action.
      if (wParam == VK_UP) to = std::max(s->current - 1, 0);
      else if (wParam == VK_DOWN) to = std::min(s->current + 1, count - 1);
      else if (wParam == VK_HOME) to = 0;
      else if (wParam == VK_END) to = count - 1;
      if (to < 0 || to == s->current) return 0;
      ChooseItem(hwnd, *s, to);
      if (style & LBS_NOTIFY) NotifyParentCommand(hwnd, LBN_SELCHANGE);
      return 0;
    }
    case LB_ADDSTRING: InvalidateRect(hwnd, nullptr, TRUE); return InsertItem(*s, style & LBS_SORT, -1, TextArg(lParam));
    case LB_INSERTSTRING: InvalidateRect(hwnd, nullptr, TRUE); return InsertItem(*s, false, i, TextArg(lParam));
    case LB_DELETESTRING:
      if (!valid) return LB_ERR;
      s->items.erase(s->items.begin() + i);
      // Deleting the current row clears the selection; deleting one above it shifts current down,
      // so 3 becomes 2 when row 1 goes.
      if (s->current == i) s->current = -1; else if (s->current > i) --s->current;
      InvalidateRect(hwnd, nullptr, TRUE);
      return LRESULT(s->items.size());
    case LB_RESETCONTENT:
      s->items.clear();
      s->current = -1;
      s->top = 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case LB_GETCOUNT: return count;
    case LB_GETTOPINDEX: return s->top;
    case LB_GETTEXT: return valid ? CopyOut(s->items[size_t(i)].text, lParam) : LB_ERR;
    case LB_GETTEXTLEN: return valid ? LRESULT(s->items[size_t(i)].text.size()) : LB_ERR;
    case LB_GETCURSEL: return s->current;
    case LB_SETCURSEL:
      // -1 is accepted here and clears the selection; other indexes outside the list are refused
      // before anything changes.
      if (i < -1 || i >= count) return LB_ERR;
      for (auto& item : s->items) item.selected = false;
      s->current = i;
      if (i >= 0) s->items[size_t(i)].selected = true;
      return i;
    case LB_GETSEL: return valid ? s->items[size_t(i)].selected : LB_ERR;
    case LB_SETSEL: {
      // This message carries the row in lParam and on or off in wParam, so valid does not apply.
      // Row -1 means the whole list.
      int at = int(lParam);
      if (at == -1) {
        for (auto& item : s->items) item.selected = wParam != 0;
        return 0;
      }
      if (at < 0 || at >= count) return LB_ERR;
      s->items[size_t(at)].selected = wParam != 0;
      return 0;
    }
    case LB_GETSELCOUNT:
      return std::count_if(s->items.begin(), s->items.end(), [](const ListItem& it) { return it.selected; });
    case LB_GETITEMDATA: return valid ? s->items[size_t(i)].data : LB_ERR;
    case LB_SETITEMDATA: if (!valid) return LB_ERR; s->items[size_t(i)].data = lParam; return TRUE;
    case LB_FINDSTRINGEXACT: return FindExact(*s, i, TextArg(lParam));
    case LBX_SETCHECK:
      if (!valid) return LB_ERR;
      s->items[size_t(i)].check = int(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case LBX_GETCHECK: return valid ? s->items[size_t(i)].check : LB_ERR;
    case WM_PAINT:
      return Paint(hwnd, [&](HDC dc) {
        if (style & LBS_OWNERDRAWFIXED) {
          RECT client;
          GetClientRect(hwnd, &client);
          for (int k = 0; k < count; ++k) {
            // Owner-drawn rows have a fixed height of 16 pixels counted from the first item, so
            // row 2 covers y 32 to 48. The parent gets the item's data along with its number.
            RECT rc{0, k * 16, client.right, k * 16 + 16};
            DRAWITEMSTRUCT dis{ODT_LISTBOX, UINT(GetDlgCtrlID(hwnd)), UINT(k), ODA_DRAWENTIRE,
                               s->items[size_t(k)].selected ? ODS_SELECTED : 0, hwnd, dc, rc, ULONG_PTR(s->items[size_t(k)].data)};
            if (HWND parent = GetParent(hwnd)) SendMessageW(parent, WM_DRAWITEM, WPARAM(dis.CtlID), reinterpret_cast<LPARAM>(&dis));
          }
          return;
        }
        std::vector<ListRow> rows;
        // Check boxes appear for the whole list as soon as one item has a non-zero check; until
        // then rows are passed -1, which means no box.
        const bool checks = std::any_of(s->items.begin(), s->items.end(), [](const ListItem& it) { return it.check != 0; });
        for (const auto& item : s->items) rows.push_back(ListRow{item.text, item.selected, checks ? item.check : -1});
        // Items or window size may have changed since the last scroll, so the position is brought
        // up to date before the rows are drawn.
        SyncBar(hwnd, *s);
        PaintListBox(hwnd, dc, rows, s->top, s->bar);
      });
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

LRESULT CALLBACK ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = StateOf<ItemList>(hwnd);
  if (!s) return 0;
  DWORD style = StyleOf(hwnd);
  int count = int(s->items.size());
  int i = int(wParam);
  bool valid = i >= 0 && i < count;
  switch (msg) {
    case CB_ADDSTRING: return InsertItem(*s, style & CBS_SORT, -1, TextArg(lParam));
    case CB_INSERTSTRING: return InsertItem(*s, false, i, TextArg(lParam));
    case CB_DELETESTRING:
      if (!valid) return CB_ERR;
      s->items.erase(s->items.begin() + i);
      if (s->current == i) s->current = -1; else if (s->current > i) --s->current;
      return LRESULT(s->items.size());
    case CB_RESETCONTENT: s->items.clear(); s->current = -1; DefWindowProcW(hwnd, WM_SETTEXT, 0, LPARAM(u"")); return 0;
    case CB_GETCOUNT: return count;
    case CB_GETCURSEL: return s->current;
    case CB_SETCURSEL:
      // An index outside the list, -1 included, clears both the selection and the shown text, and
      // still returns CB_ERR. The text is set because painting reads the window text, not the
      // item.
      if (!valid) {
        s->current = -1;
        DefWindowProcW(hwnd, WM_SETTEXT, 0, LPARAM(u""));
        return CB_ERR;
      }
      s->current = i;
      DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s->items[size_t(i)].text.c_str()));
      return i;
    case CB_GETLBTEXT: return valid ? CopyOut(s->items[size_t(i)].text, lParam) : CB_ERR;
    case CB_GETLBTEXTLEN: return valid ? LRESULT(s->items[size_t(i)].text.size()) : CB_ERR;
    case CB_GETITEMDATA: return valid ? s->items[size_t(i)].data : CB_ERR;
    case CB_SETITEMDATA: if (!valid) return CB_ERR; s->items[size_t(i)].data = lParam; return TRUE;
    case CB_FINDSTRINGEXACT: return FindExact(*s, i, TextArg(lParam));
    case WM_PAINT: {
      // The field shows the window text, which the selection sets.
      std::u16string text(size_t(GetWindowTextLengthW(hwnd)) + 1, u'\0');
      // The buffer has one extra place for the terminator that GetWindowTextW writes; resizing to
      // the returned count drops it again.
      text.resize(size_t(GetWindowTextW(hwnd, text.data(), int(text.size()))));
      return Paint(hwnd, [&](HDC dc) { PaintDropField(hwnd, dc, text); });
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// ---- progress bar

struct ProgressState : ControlState {
  int low = 0, high = 100, pos = 0, step = 10;
};

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = StateOf<ProgressState>(hwnd);
  if (!s) return 0;
  // Orders the two bounds first, because std::clamp requires low not to exceed high and a caller
  // may set the range reversed.
  auto clamp = [&](int v) { return std::clamp(v, std::min(s->low, s->high), std::max(s->low, s->high)); };
  switch (msg) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      // The old range is packed as two 16-bit halves, low in the low word, so larger bounds are
      // cut off in the result. PBM_GETRANGE gives the full values through its struct.
      LRESULT old = MAKELONG(WORD(s->low), WORD(s->high));
      if (msg == PBM_SETRANGE) {
        s->low = LOWORD(DWORD_PTR(lParam));
        s->high = HIWORD(DWORD_PTR(lParam));
      } else {
        s->low = int(wParam);
        s->high = int(lParam);
      }
      s->pos = clamp(s->pos);
      return old;
    }
    case PBM_GETRANGE: {
      auto* r = reinterpret_cast<PBRANGE*>(lParam);
      if (r) *r = PBRANGE{s->low, s->high};
      return wParam ? s->low : s->high;
    }
    case PBM_SETPOS: { int old = s->pos; s->pos = clamp(int(wParam)); InvalidateRect(hwnd, nullptr, FALSE); return old; }
    case PBM_DELTAPOS: { int old = s->pos; s->pos = clamp(s->pos + int(wParam)); return old; }
    case PBM_SETSTEP: { int old = s->step; s->step = int(wParam); return old; }
    case PBM_STEPIT: {
      int old = s->pos;
      s->pos += s->step;
      if (s->pos > s->high) s->pos = s->low + (s->pos - s->high);  // wraps, as the control does
      // Limits what the wrap leaves. In 0 to 100, position 95 with step 10 becomes 5; with step
      // 250 it would become 245 and is held at 100. A negative step stops at the low bound.
      s->pos = clamp(s->pos);
      return old;
    }
    case PBM_GETPOS: return s->pos;
    case WM_PAINT: return Paint(hwnd, [&](HDC dc) { PaintProgress(hwnd, dc, s->low, s->high, s->pos); });
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// ---- date-time picker

struct DateTimeState : ControlState {
  SYSTEMTIME time{};
  bool set = false;
  std::u16string format;  // empty: short date "dd/MM/yyyy"
};

std::u16string FormatDate(const SYSTEMTIME& t, const std::u16string& format) {
  // The conditional yields a temporary string in either case, and binding it to a const reference
  // keeps it alive to the end of the function.
  const std::u16string& f = format.empty() ? std::u16string(u"dd/MM/yyyy") : format;
  std::u16string out;
  auto two = [&](int v) {
    out += char16_t(u'0' + (v / 10) % 10);
    out += char16_t(u'0' + v % 10);
  };
  for (size_t i = 0; i < f.size();) {
    auto run = [&](char16_t c) {
      size_t n = 0;
      while (i + n < f.size() && f[i + n] == c) ++n;
      return n;
    };
    char16_t c = f[i];
    // Letters are handled by the length of their run. For 5 March 2024, "dd/MM/yyyy" gives
    // 05/03/2024 and "d/M/yy" gives 5/3/24. The run contains at least the character at i, so the
    // loop advances.
    size_t n = run(c);
    if (c == u'd' && n >= 2) two(t.wDay);
    else if (c == u'd') out += win::Utf8ToUtf16(std::to_string(t.wDay));
    else if (c == u'M' && n >= 2) two(t.wMonth);
    else if (c == u'M') out += win::Utf8ToUtf16(std::to_string(t.wMonth));
    else if (c == u'y' && n >= 4) out += win::Utf8ToUtf16(std::to_string(t.wYear));
    else if (c == u'y') two(t.wYear % 100);
    else if (c == u'H' || c == u'h') two(t.wHour);
    else if (c == u'm') two(t.wMinute);
    else if (c == u's') two(t.wSecond);
    else out.append(n, c);
    i += n;
  }
  return out;
}

LRESULT CALLBACK DateTimeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = StateOf<DateTimeState>(hwnd);
  if (!s) return 0;
  // The picker starts at the local time of the first message that finds its state; the flag keeps
  // later messages from overwriting a date set since.
  if (!s->set) {
    GetLocalTime(&s->time);
    s->set = true;
  }
  auto showText = [&] {
    std::u16string text = FormatDate(s->time, s->format);
    // Goes straight to DefWindowProcW, because this procedure answers WM_SETTEXT with FALSE and
    // would refuse its own text.
    DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  };
  switch (msg) {
    case WM_CREATE: showText(); return 0;
    case DTM_GETSYSTEMTIME: {
      auto* out = reinterpret_cast<SYSTEMTIME*>(lParam);
      if (!out) return GDT_NONE;
      *out = s->time;
      return GDT_VALID;
    }
    case DTM_SETSYSTEMTIME: {
      auto* in = reinterpret_cast<const SYSTEMTIME*>(lParam);
      if (wParam != GDT_VALID || !in || in->wMonth < 1 || in->wMonth > 12 || in->wDay < 1 || in->wDay > 31) return FALSE;
      s->time = *in;
      showText();
      return TRUE;
    }
    case DTM_SETFORMATW: s->format = TextArg(lParam); showText(); return TRUE;
    case WM_SETTEXT: return FALSE;  // the text follows the date
    case WM_PAINT: return Paint(hwnd, [&](HDC dc) { PaintDropField(hwnd, dc, FormatDate(s->time, s->format)); });
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// ---- SysLink

LRESULT CALLBACK LinkProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_LBUTTONUP:
    case WM_KEYDOWN: {
      // Only Enter and Space activate the link from the keyboard. They are reported as NM_RETURN
      // and a mouse release as NM_CLICK, with link index 0 in both cases.
      if (msg == WM_KEYDOWN && wParam != VK_RETURN && wParam != VK_SPACE) return 0;
      NMLINK link{};
      link.item.mask = 0;
      link.item.iLink = 0;
      NotifyParent(hwnd, &link.hdr, msg == WM_KEYDOWN ? NM_RETURN : NM_CLICK);
      return 0;
    }
    case WM_PAINT: return Paint(hwnd, [&](HDC dc) { PaintLink(hwnd, dc); });
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// ---- tooltip

struct Tool {
  HWND hwnd;
  UINT_PTR id;
  std::u16string text;
};

struct TooltipState : ControlState {
  std::vector<Tool> tools;
  bool active = true;
  int relayed = 0;
};

LRESULT CALLBACK TooltipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = StateOf<TooltipState>(hwnd);
  if (!s) return 0;
  switch (msg) {
    case TTM_ADDTOOLW: {
      auto* ti = reinterpret_cast<const TTTOOLINFOW*>(lParam);
      if (!ti) return FALSE;
      // lpszText may hold a resource number instead of a pointer, and reading through that would
      // fault. Such a tool, like one with null text, is stored with empty text.
      std::u16string text = ti->lpszText && !IS_INTRESOURCE(ti->lpszText) ? std::u16string(win::View(ti->lpszText)) : u"";
      s->tools.push_back(Tool{ti->hwnd, ti->uId, std::move(text)});
      return TRUE;
    }
    case TTM_DELTOOLW: {
      auto* ti = reinterpret_cast<const TTTOOLINFOW*>(lParam);
      if (!ti) return 0;
      auto& t = s->tools;
      // A tool is identified by window and id together. Adding does not look for duplicates, so
      // removal drops each entry that matches the pair.
      t.erase(std::remove_if(t.begin(), t.end(), [&](const Tool& x) { return x.hwnd == ti->hwnd && x.id == ti->uId; }), t.end());
      return 0;
    }
    case TTM_GETTOOLCOUNT: return LRESULT(s->tools.size());
    case TTM_GETTEXTW: {
      auto* ti = reinterpret_cast<TTTOOLINFOW*>(lParam);
      if (!ti || !ti->lpszText) return 0;
      ti->lpszText[0] = 0;
      for (const auto& t : s->tools) {
        if (t.hwnd == ti->hwnd && t.id == ti->uId) {
          // wParam is the buffer size in characters, terminator included: 10 allows 9 characters
          // plus the zero. With 0 the limit is 79 plus the zero, so the caller needs room for 80.
          // An unknown tool leaves the empty string written above.
          size_t n = std::min<size_t>(t.text.size(), wParam ? size_t(wParam) - 1 : 79);
          std::copy_n(t.text.data(), n, ti->lpszText);
          ti->lpszText[n] = 0;
        }
      }
      return 0;
    }
    case TTM_ACTIVATE: s->active = wParam != 0; return 0;
    case TTM_RELAYEVENT: ++s->relayed; return 0;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

WNDPROC BuiltinClassProc(const std::u16string& className) {
  const std::pair<const char16_t*, WNDPROC> classes[] = {
      {WC_BUTTON, ButtonProc},     {WC_STATIC, StaticProc},           {WC_EDIT, EditControlProc()},
      {WC_COMBOBOX, ComboBoxProc}, {WC_LISTBOX, ListBoxProc},         {PROGRESS_CLASS, ProgressProc},
      {DATETIMEPICK_CLASS, DateTimeProc}, {WC_LINK, LinkProc},        {TOOLTIPS_CLASS, TooltipProc},
      {WC_LISTVIEW, ListViewProc()}, {WC_HEADER, HeaderProc()},
  };
  for (const auto& [name, proc] : classes) {
    if (win::EqualsNoCase(className, name)) return proc;
  }
  // Null tells the caller that the name is not a built-in control. WC_DIALOG also ends here,
  // although the style table below lists it.
  return nullptr;
}

// As Windows registers them; those with CS_DBLCLKS hear double clicks.
UINT BuiltinClassStyle(const std::u16string& className) {
  const std::pair<const char16_t*, UINT> classes[] = {
      {WC_BUTTON, CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW},
      {WC_STATIC, CS_DBLCLKS | CS_PARENTDC},
      {WC_EDIT, CS_DBLCLKS | CS_PARENTDC},
      {WC_COMBOBOX, CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW},
      {WC_LISTBOX, CS_DBLCLKS | CS_PARENTDC},
      {PROGRESS_CLASS, CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW},
      {DATETIMEPICK_CLASS, CS_GLOBALCLASS},
      {WC_LINK, CS_GLOBALCLASS},
      {TOOLTIPS_CLASS, CS_GLOBALCLASS | CS_DBLCLKS | CS_SAVEBITS},
      {WC_LISTVIEW, CS_GLOBALCLASS | CS_DBLCLKS},
      {WC_HEADER, CS_GLOBALCLASS | CS_DBLCLKS},
      {WC_DIALOG, CS_DBLCLKS | CS_SAVEBITS},
  };
  for (const auto& [name, style] : classes) {
    if (win::EqualsNoCase(className, name)) return style;
  }
  // The listed classes have at least one style bit set, so 0 can only mean an unlisted name.
  return 0;
}

}  // namespace ui::detail
