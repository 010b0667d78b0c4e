/*
 * Paints the standard controls and system icons in one flat style, using GDI calls for text and
 * fills and the driver's shape functions for rounded frames, circles and lines. Most control
 * painters follow the same order: read style and client area, call PrepareControlPaint for font,
 * colours and ground brush, fill the ground, then draw the frame and the content. That order
 * matters, because text is measured with the font selected there, and the colours for disabled or
 * selected text must be set after the parent has chosen its own. State that the window does not
 * hold, such as pushed, focused or scrolled, comes in through the look structures and arguments.
 */
#include "platform/user32/control_paint.h"

#include <algorithm>

#include "platform/gdi32/gdi_driver.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/scroll_bar.h"
#include "platform/user32/win_user.h"

namespace ui::detail {
namespace {

constexpr COLORREF kText = RGB(32, 33, 36);
constexpr COLORREF kWhite = RGB(255, 255, 255);

DWORD StyleOf(HWND hwnd) { return DWORD(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

// The buffer has one extra place for the terminator, and the second resize cuts the string to what
// was really copied. A failed or empty read gives an empty string.
std::u16string TextOfWindow(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  std::u16string s(size_t(std::max(n, 0)) + 1, u'\0');
  n = GetWindowTextW(hwnd, s.data(), int(s.size()));
  s.resize(size_t(std::max(n, 0)));
  return s;
}

// Client rectangles start at 0,0, so the painters can use `right` and `bottom` as width and
// height. Zeroing first means a failed call yields an empty area.
RECT ClientOf(HWND hwnd) {
  RECT rc{};
  GetClientRect(hwnd, &rc);
  return rc;
}

// Makes and deletes its own brush, so repeated paints do not pile up objects. The right and bottom
// edges are not painted: a rectangle from x to x + 1 is a line one pixel wide.
void Fill(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH b = CreateSolidBrush(colour);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

void DrawBitmapAt(HDC dc, HBITMAP bitmap, int x, int y) {
  BITMAP bm{};
  // A missing bitmap, or a handle that GetObjectW cannot describe, draws nothing.
  if (!bitmap || !GetObjectW(bitmap, sizeof bm, &bm)) return;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, bitmap);
  BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
  // The bitmap must be out of the memory context before that is deleted, and stays the caller's.
  SelectObject(mem, old);
  DeleteDC(mem);
}

// The check box or radio mark at the left of `rc`.
void PaintMark(HDC dc, const RECT& rc, bool radio, UINT check, bool pushed, bool enabled) {
  const int size = 13;
  // Centres the 13 pixel mark: in a row 20 high it starts 3 pixels down.
  const int top = rc.top + (rc.bottom - rc.top - size) / 2;
  const RECT box{rc.left, top, rc.left + size, top + size};
  const bool on = check != BST_UNCHECKED;
  // Disabled wins over every other state. A checked box is filled with the accent so that its
  // white tick shows, while a radio mark keeps a light face because its dot carries the state.
  const COLORREF fill = !enabled ? RGB(240, 241, 243) : (on && !radio) ? (pushed ? kAccentDark : kAccent)
                                                                        : (pushed ? kPressedFace : kWhite);
  const COLORREF border = !enabled ? kLightBorder : on ? kAccent : RGB(118, 124, 130);
  if (radio) {
    // Dividing by 2.0 puts the centre at 6.5, the true middle of 13 pixels; whole-number division
    // would shift the circle.
    PaintCircle(dc, box.left + size / 2.0, box.top + size / 2.0, size / 2.0, fill, border);
    if (on) PaintCircle(dc, box.left + size / 2.0, box.top + size / 2.0, 3.0, enabled ? kAccent : kBorder, kNoColour);
    return;
  }
  PaintRoundRect(dc, box, 3, fill, border);
  if (check == BST_CHECKED) {
    const POINT tick[] = {{box.left + 3, box.top + 7}, {box.left + 5, box.top + 9}, {box.left + 10, box.top + 4}};
    PaintPolyline(dc, tick, 3, 1.8, kWhite);
  } else if (check == BST_INDETERMINATE) {
    // The undecided state is a dash 7 pixels wide and 1 high in the middle of the box.
    PaintRoundRect(dc, RECT{box.left + 3, box.top + 6, box.right - 3, box.bottom - 6}, 1, kWhite, kNoColour);
  }
}

void PaintGroupBox(HWND hwnd, HDC dc, const std::u16string& text, bool enabled) {
  // This also selects the font, so it has to come before the metrics are read.
  HBRUSH brush = PrepareControlPaint(hwnd, dc, WM_CTLCOLORSTATIC);
  const RECT rc = ClientOf(hwnd);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // The top edge runs through the middle of the caption: with text 16 high it lies 8 pixels down.
  const int line = tm.tmHeight / 2;
  // The frame only: the controls inside the group are siblings and paint
  // their own ground.
  const COLORREF colour = kLightBorder;
  // The four straight sides stop three pixels short of the corners, which the polylines below then
  // join.
  Fill(dc, RECT{rc.left + 3, rc.top + line, rc.right - 3, rc.top + line + 1}, colour);
  Fill(dc, RECT{rc.left + 3, rc.bottom - 1 - 3 + 3, rc.right - 3, rc.bottom}, colour);
  Fill(dc, RECT{rc.left, rc.top + line + 3, rc.left + 1, rc.bottom - 3}, colour);
  Fill(dc, RECT{rc.right - 1, rc.top + line + 3, rc.right, rc.bottom - 3}, colour);
  // Rounded corners of three pixels.
  const POINT corners[][3] = {
      {{rc.left, rc.top + line + 3}, {rc.left + 1, rc.top + line + 1}, {rc.left + 3, rc.top + line}},
      {{rc.right - 1, rc.top + line + 3}, {rc.right - 2, rc.top + line + 1}, {rc.right - 4, rc.top + line}},
      {{rc.left, rc.bottom - 4}, {rc.left + 1, rc.bottom - 2}, {rc.left + 3, rc.bottom - 1}},
      {{rc.right - 1, rc.bottom - 4}, {rc.right - 2, rc.bottom - 2}, {rc.right - 4, rc.bottom - 1}},
  };
  for (const auto& c : corners) PaintPolyline(dc, c, 3, 1.0, colour);
  if (text.empty()) return;
  SIZE extent{};
  std::u16string shown = text;
  // The caption is measured first and limited to the box width less 16, so a long one ends in an
  // ellipsis instead of running over the right corner.
  RECT measure{0, 0, rc.right - 16, tm.tmHeight};
  DrawTextW(dc, shown.c_str(), -1, &measure, DT_SINGLELINE | DT_CALCRECT);
  extent.cx = std::min<LONG>(measure.right, rc.right - 16);
  RECT label{rc.left + 8, rc.top, rc.left + 8 + extent.cx + 6, rc.top + tm.tmHeight};
  // Filling after the frame is drawn cuts the gap for the caption. A text 40 wide clears 8 to 54
  // and starts at 11, leaving 3 pixels on each side.
  FillRect(dc, &label, brush);
  label.left += 3;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, enabled ? RGB(70, 78, 90) : kDisabledText);
  DrawTextW(dc, shown.c_str(), -1, &label, DT_SINGLELINE | DT_END_ELLIPSIS);
}

}  // namespace

// Readies `dc` for a control and returns the brush for its ground. The parent is asked through the
// WM_CTLCOLOR message and may set colours on the same context. The painters here only fill with
// the brush and do not delete it, since it belongs to the parent or the system.
HBRUSH PrepareControlPaint(HWND hwnd, HDC dc, UINT ctlColor) {
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
  SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  HBRUSH brush = nullptr;
  if (HWND parent = GetParent(hwnd)) {
    brush = reinterpret_cast<HBRUSH>(SendMessageW(parent, ctlColor, reinterpret_cast<WPARAM>(dc),
                                                  reinterpret_cast<LPARAM>(hwnd)));
  }
  // A parent that returns no brush gets the defaults, and the text colour is set as well, so a
  // colour the parent set without returning a brush is lost. Edits and list boxes use the window
  // colours, the rest the button colours.
  if (!brush) {
    const bool field = ctlColor == WM_CTLCOLOREDIT || ctlColor == WM_CTLCOLORLISTBOX;
    SetTextColor(dc, GetSysColor(field ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
    brush = GetSysColorBrush(field ? COLOR_WINDOW : COLOR_BTNFACE);
  }
  return brush;
}

void PaintButton(HWND hwnd, HDC dc, const ButtonLook& look) {
  const DWORD style = StyleOf(hwnd);
  // The button type is a number in the low style bits, not a set of flags, so it is masked out and
  // compared whole.
  const DWORD type = style & BS_TYPEMASK;
  const bool enabled = IsWindowEnabled(hwnd);
  const std::u16string text = TextOfWindow(hwnd);
  const RECT rc = ClientOf(hwnd);
  if (type == BS_GROUPBOX) {
    PaintGroupBox(hwnd, dc, text, enabled);
    return;
  }
  const bool mark = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
                    type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
  if (mark) {
    HBRUSH brush = PrepareControlPaint(hwnd, dc, WM_CTLCOLORSTATIC);
    FillRect(dc, &rc, brush);
    const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    PaintMark(dc, rc, radio, look.check, look.pushed, enabled);
    if (!enabled) SetTextColor(dc, kDisabledText);
    SetBkMode(dc, TRANSPARENT);
    // The label starts after the 13 pixel mark and a gap of 6.
    RECT label{rc.left + 19, rc.top, rc.right, rc.bottom};
    const UINT format = (style & BS_MULTILINE) ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    DrawTextW(dc, text.c_str(), -1, &label, format);
    return;
  }
  HBRUSH brush = PrepareControlPaint(hwnd, dc, WM_CTLCOLORBTN);
  // The ground is filled first because it stays visible outside the rounded corners of the face.
  FillRect(dc, &rc, brush);
  const bool primary = type == BS_DEFPUSHBUTTON;
  // Disabled is tested first, then primary, then pushed, so a disabled default button looks like
  // any other disabled one.
  COLORREF face = !enabled ? RGB(240, 241, 243)
                  : primary ? (look.pushed ? kAccentDark : kAccent)
                            : (look.pushed ? kPressedFace : kFace);
  // Focus shows only in the border of an ordinary button; a default button keeps its dark accent
  // border.
  COLORREF border = !enabled ? kLightBorder : primary ? kAccentDark : look.focused ? kAccent : kBorder;
  PaintRoundRect(dc, rc, 4, face, border);
  if ((style & BS_BITMAP) && look.image) {
    BITMAP bm{};
    // If the image cannot be described, the code goes on and draws the caption instead.
    if (GetObjectW(static_cast<HGDIOBJ>(look.image), sizeof bm, &bm)) {
      DrawBitmapAt(dc, static_cast<HBITMAP>(look.image), (rc.right - bm.bmWidth) / 2, (rc.bottom - bm.bmHeight) / 2);
      return;
    }
  }
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, !enabled ? kDisabledText : primary ? kWhite : kText);
  RECT label{rc.left + 4, rc.top, rc.right - 4, rc.bottom};
  DrawTextW(dc, text.c_str(), -1, &label, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
}

void PaintStatic(HWND hwnd, HDC dc, HANDLE image) {
  const DWORD style = StyleOf(hwnd);
  const DWORD type = style & SS_TYPEMASK;
  const RECT rc = ClientOf(hwnd);
  HBRUSH brush = PrepareControlPaint(hwnd, dc, WM_CTLCOLORSTATIC);
  FillRect(dc, &rc, brush);
  // A picture control without a usable image still gets its ground filled, which wipes what was
  // there before.
  if (type == SS_BITMAP) {
    BITMAP bm{};
    if (image && GetObjectW(static_cast<HGDIOBJ>(image), sizeof bm, &bm)) {
      const bool centre = style & SS_CENTERIMAGE;
      DrawBitmapAt(dc, static_cast<HBITMAP>(image), centre ? (rc.right - bm.bmWidth) / 2 : 0,
                   centre ? (rc.bottom - bm.bmHeight) / 2 : 0);
    }
    return;
  }
  if (type == SS_ICON) {
    if (image) DrawIcon(dc, 0, 0, static_cast<HICON>(image));
    return;
  }
  const std::u16string text = TextOfWindow(hwnd);
  UINT format = DT_EXPANDTABS;
  if (type == SS_CENTER) format |= DT_CENTER;
  else if (type == SS_RIGHT) format |= DT_RIGHT;
  if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
  // The ellipsis styles are values of a two-bit field, and SS_WORDELLIPSIS has both bits set. They
  // must be compared whole, as a test of single bits would confuse them.
  const DWORD ellipsis = style & SS_ELLIPSISMASK;
  if (style & SS_CENTERIMAGE) format |= DT_SINGLELINE | DT_VCENTER;
  // An ellipsis style forces a single line. Other text wraps unless SS_LEFTNOWORDWRAP or
  // SS_CENTERIMAGE is set.
  if (ellipsis) {
    format |= DT_SINGLELINE;
    format |= ellipsis == SS_PATHELLIPSIS ? DT_PATH_ELLIPSIS : ellipsis == SS_WORDELLIPSIS ? DT_WORD_ELLIPSIS : DT_END_ELLIPSIS;
  } else if (type != SS_LEFTNOWORDWRAP && !(style & SS_CENTERIMAGE)) {
    format |= DT_WORDBREAK;
  }
  if (!IsWindowEnabled(hwnd)) SetTextColor(dc, kDisabledText);
  RECT box = rc;
  DrawTextW(dc, text.c_str(), -1, &box, format);
}

// The text area inside the frame: a field 100 by 24 gives 5 to 95 across and 2 to 22 down.
RECT EditTextBox(const RECT& rc) { return RECT{rc.left + 5, rc.top + 2, rc.right - 5, rc.bottom - 2}; }

void PaintEdit(HWND hwnd, HDC dc, const EditLook& look) {
  const DWORD style = StyleOf(hwnd);
  const bool enabled = IsWindowEnabled(hwnd);
  // A disabled field is coloured like a read-only one: both ask the parent with WM_CTLCOLORSTATIC,
  // as Windows does.
  const bool readOnly = (style & ES_READONLY) || !enabled;
  const RECT rc = ClientOf(hwnd);
  HBRUSH brush = PrepareControlPaint(hwnd, dc, readOnly ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
  FillRect(dc, &rc, brush);
  PaintRoundRect(dc, rc, 3, kNoColour, look.focused ? kAccent : kBorder);
  std::u16string text = look.text;
  SetBkMode(dc, TRANSPARENT);
  // The cue shows only while the field is empty and without focus. It replaces just the local
  // copy, so caret and selection are still measured on the real text.
  if (text.empty() && !look.focused && !look.cue.empty()) {
    text = look.cue;
    SetTextColor(dc, kDisabledText);
  } else if (!enabled) {
    SetTextColor(dc, kDisabledText);
  }
  const RECT box = EditTextBox(rc);
  const UINT format = DT_NOPREFIX | ((style & ES_MULTILINE) ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER));
  // The clip regions set below can only shrink, so the saved state is what gives the caller its
  // full area back, along with its colours.
  SaveDC(dc);
  IntersectClipRect(dc, box.left, box.top, box.right, box.bottom);
  // The line is shifted left by the scroll offset and given ample room on the right. With a scroll
  // of 30 it starts at -25 and the clip hides what lies left of 5.
  RECT run{box.left - look.scroll, box.top, std::max<LONG>(box.right, box.left - look.scroll + 0x7FFF), box.bottom};
  DrawTextW(dc, text.c_str(), -1, &run, format | DT_NOCLIP);
  if (look.focused && !(style & ES_MULTILINE)) {
    // Finds the x of a character position by measuring the text before it. Positions past the end
    // count as the end.
    auto xOf = [&](size_t at) {
      SIZE size{0, 0};
      GetTextExtentPoint32W(dc, look.text.c_str(), int(std::min(at, look.text.size())), &size);
      return int(run.left + size.cx);
    };
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    const int top = box.top + (box.bottom - box.top - tm.tmHeight) / 2;
    if (look.selStart < look.selEnd) {
      // The selected part again, in white on the accent.
      const RECT selected{xOf(look.selStart), top, xOf(look.selEnd), top + tm.tmHeight};
      // The whole string is drawn again, clipped to the selected part, so that its letters fall
      // exactly on those of the first pass. Drawing only the selected substring could shift them.
      Fill(dc, selected, kAccent);
      IntersectClipRect(dc, selected.left, selected.top, selected.right, selected.bottom);
      SetTextColor(dc, kWhite);
      DrawTextW(dc, look.text.c_str(), -1, &run, format | DT_NOCLIP);
    } else {
      // Limited to the last pixel column of the box, so the caret stays visible when the text
      // fills the field.
      const int x = std::clamp(xOf(look.caret), int(box.left), int(box.right) - 1);
      Fill(dc, RECT{x, top, x + 1, top + tm.tmHeight}, kText);
    }
  }
  RestoreDC(dc, -1);
}

int ListBoxRowHeight(HWND hwnd) {
  HDC dc = GetDC(hwnd);
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
  // The font is chosen as in PrepareControlPaint, so the measured height fits the painted text.
  // With text 16 high a row is 20, leaving 2 pixels above and below.
  SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  ReleaseDC(hwnd, dc);
  return tm.tmHeight + 4;
}

// Inside the box's border.
RECT ListBoxBarArea(HWND hwnd) {
  const RECT rc = ClientOf(hwnd);
  return ScrollBarArea(RECT{rc.left, rc.top, rc.right - 1, rc.bottom - 1}, 1);
}

void PaintListBox(HWND hwnd, HDC dc, const std::vector<ListRow>& rows, int top, const ScrollBar& bar) {
  const RECT rc = ClientOf(hwnd);
  HBRUSH brush = PrepareControlPaint(hwnd, dc, WM_CTLCOLORLISTBOX);
  FillRect(dc, &rc, brush);
  // Kept before the loop, because a selected row changes the context's colour and the next plain
  // row needs the parent's again.
  const COLORREF text = GetTextColor(dc);
  const int rowHeight = ListBoxRowHeight(hwnd);
  const int right = bar.Shown() ? int(ListBoxBarArea(hwnd).left) : int(rc.right) - 1;
  SetBkMode(dc, TRANSPARENT);
  int y = 1;
  // A negative `top` counts as 0. Rows are drawn until one would start below the box, so a last
  // row that fits only partly is still painted.
  for (size_t i = size_t(std::max(top, 0)); i < rows.size(); ++i) {
    const ListRow& row = rows[i];
    if (y >= rc.bottom) break;
    RECT line{1, y, right, y + rowHeight};
    if (row.selected) Fill(dc, line, kAccent);
    int x = 5;
    // A negative check value means the list has no check boxes, and the text then starts at 5
    // instead of 24.
    if (row.check >= 0) {
      PaintMark(dc, RECT{x, y, x + 13, y + rowHeight}, false, UINT(row.check), false, true);
      x += 19;
    }
    SetTextColor(dc, row.selected ? kWhite : text);
    RECT box{x, y, right - 3, y + rowHeight};
    DrawTextW(dc, row.text.c_str(), -1, &box, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    y += rowHeight;
  }
  PaintScrollBar(dc, bar, ListBoxBarArea(hwnd));
  // The frame comes last so that selected rows and the scroll bar do not cover it.
  PaintRoundRect(dc, rc, 3, kNoColour, kBorder);
}

void PaintDropField(HWND hwnd, HDC dc, const std::u16string& text) {
  const RECT rc = ClientOf(hwnd);
  const bool enabled = IsWindowEnabled(hwnd);
  HBRUSH brush = PrepareControlPaint(hwnd, dc, WM_CTLCOLOREDIT);
  FillRect(dc, &rc, brush);
  PaintRoundRect(dc, rc, 3, enabled ? kWhite : RGB(244, 245, 247), kBorder);
  const int mid = (rc.bottom - rc.top) / 2;
  // In a field 100 wide and 24 high the arrow runs from 85,10 down to 89,14 and up to 93,10. The
  // text stops 22 pixels from the right edge to stay clear of it.
  const POINT chevron[] = {{rc.right - 15, mid - 2}, {rc.right - 11, mid + 2}, {rc.right - 7, mid - 2}};
  PaintPolyline(dc, chevron, 3, 1.5, enabled ? RGB(90, 96, 104) : kBorder);
  SetBkMode(dc, TRANSPARENT);
  if (!enabled) SetTextColor(dc, kDisabledText);
  RECT box{rc.left + 5, rc.top, rc.right - 22, rc.bottom};
  DrawTextW(dc, text.c_str(), -1, &box, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
}

void PaintProgress(HWND hwnd, HDC dc, int low, int high, int pos) {
  const RECT rc = ClientOf(hwnd);
  HBRUSH brush = PrepareControlPaint(hwnd, dc, WM_CTLCOLORSTATIC);
  FillRect(dc, &rc, brush);
  // The radius is at most half the height, so a very thin bar does not get corners larger than
  // itself.
  const int radius = std::min<int>(4, (rc.bottom - rc.top) / 2);
  PaintRoundRect(dc, rc, radius, RGB(229, 233, 238), kNoColour);
  // Computed in 64 bits, since the difference of two int limits, or its product with the width,
  // can overflow an int.
  const long long span = (long long)high - low;
  if (span <= 0) return;
  // The position is first limited to the range. At width 200 with limits 0 and 50, position 20
  // fills 80 pixels; one below `low` fills none and one above `high` fills the whole bar.
  const long long filled = (long long)(rc.right - rc.left) * std::clamp<long long>((long long)pos - low, 0, span) / span;
  if (filled > 0) PaintRoundRect(dc, RECT{rc.left, rc.top, rc.left + LONG(filled), rc.bottom}, radius, kAccent, kNoColour);
}

// Removes the link tags and records for each remaining character whether it lay inside a link, so
// both outputs have the same length. "See <a>here</a>." becomes "See here." with characters 4 to 7
// marked. Other tags, and a "<" that is never closed, stay in the text as written.
void SplitLinkMarkup(const std::u16string& markup, std::u16string* text, std::vector<bool>* isLink) {
  text->clear();
  isLink->clear();
  bool inLink = false;
  for (size_t i = 0; i < markup.size();) {
    if (markup[i] == u'<') {
      const size_t close = markup.find(u'>', i);
      if (close != std::u16string::npos) {
        const std::u16string tag = win::ToLower(std::u16string_view(markup).substr(i + 1, close - i - 1));
        // The space after "a" lets attributes through while keeping out other tags that begin with
        // the same letter. The tag was lowered above, so capitals match too.
        if (tag == u"a" || tag.rfind(u"a ", 0) == 0) {
          inLink = true;
          i = close + 1;
          continue;
        }
        if (tag == u"/a") {
          inLink = false;
          i = close + 1;
          continue;
        }
      }
    }
    *text += markup[i];
    isLink->push_back(inLink);
    ++i;
  }
}

void PaintLink(HWND hwnd, HDC dc) {
  const RECT rc = ClientOf(hwnd);
  HBRUSH brush = PrepareControlPaint(hwnd, dc, WM_CTLCOLORSTATIC);
  FillRect(dc, &rc, brush);
  const bool enabled = IsWindowEnabled(hwnd);
  // Read before the loop, which overwrites the context's text colour for each run.
  const COLORREF plain = enabled ? GetTextColor(dc) : kDisabledText;
  std::u16string text;
  std::vector<bool> isLink;
  SplitLinkMarkup(TextOfWindow(hwnd), &text, &isLink);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SetBkMode(dc, TRANSPARENT);
  IntersectClipRect(dc, rc.left, rc.top, rc.right, rc.bottom);
  int x = 0;
  const int y = std::max<int>(0, (rc.bottom - tm.tmHeight) / 2);
  for (size_t i = 0; i < text.size();) {
    // Takes the longest stretch with the same link state, so each run is drawn in one colour and
    // measured as a whole to place the next. `j` moves at least one character on, so the loop
    // ends.
    size_t j = i;
    while (j < text.size() && isLink[j] == isLink[i]) ++j;
    const std::u16string run = text.substr(i, j - i);
    const COLORREF colour = isLink[i] && enabled ? kLinkText : plain;
    SetTextColor(dc, colour);
    TextOutW(dc, x, y, run.c_str(), int(run.size()));
    SIZE size{};
    GetTextExtentPoint32W(dc, run.c_str(), int(run.size()), &size);
    // The underline is one pixel high, just below the baseline, and as wide as the run.
    if (isLink[i]) Fill(dc, RECT{x, y + tm.tmAscent + 1, x + size.cx, y + tm.tmAscent + 2}, colour);
    x += size.cx;
    i = j;
  }
}

// The system icons as flat shapes: a red disc with a cross (error), a blue
// disc with "?" or "i", and an amber triangle with "!".
bool PaintSystemIcon(HDC dc, int x, int y, int size, UINT_PTR id) {
  const UINT_PTR hand = reinterpret_cast<UINT_PTR>(IDI_HAND), question = reinterpret_cast<UINT_PTR>(IDI_QUESTION),
                 exclamation = reinterpret_cast<UINT_PTR>(IDI_EXCLAMATION),
                 asterisk = reinterpret_cast<UINT_PTR>(IDI_ASTERISK);
  // An unknown id is turned down before anything is drawn, so false means the context is
  // untouched.
  if (id != hand && id != question && id != exclamation && id != asterisk) return false;
  const double c = size / 2.0, r = size / 2.0 - 1;
  const COLORREF white = RGB(255, 255, 255);
  const char16_t* mark = nullptr;
  COLORREF markColour = white;
  if (id == hand) {
    PaintCircle(dc, x + c, y + c, r, RGB(196, 43, 28), RGB(160, 30, 20));
    // The cross keeps three tenths of the size clear on each side: at size 32 its arms run from 9
    // to 23.
    const int d = size * 3 / 10;
    const POINT a[] = {{x + d, y + d}, {x + size - d, y + size - d}};
    const POINT b[] = {{x + size - d, y + d}, {x + d, y + size - d}};
    PaintPolyline(dc, a, 2, size / 10.0, white);
    PaintPolyline(dc, b, 2, size / 10.0, white);
  } else if (id == exclamation) {
    // Filled by scan lines, then outlined smoothly.
    const int top = y + 2, bottom = y + size - 3;
    HBRUSH fill = CreateSolidBrush(RGB(252, 196, 25));
    for (int line = top; line <= bottom; ++line) {
      // The half width grows evenly from 0 at the top to size / 2 - 2 at the bottom, so at size 32
      // the last line reaches 14 pixels to each side. The extra 1 in `row` makes up for the right
      // edge not being painted.
      const double half = (line - top) * (size / 2.0 - 2) / double(bottom - top);
      RECT row{int(x + c - half), line, int(x + c + half + 1), line + 1};
      FillRect(dc, &row, fill);
    }
    DeleteObject(fill);
    const POINT edge[] = {{int(x + c), top}, {x + size - 2, bottom}, {x + 2, bottom}, {int(x + c), top}};
    PaintPolyline(dc, edge, 4, 1.5, RGB(214, 158, 0));
    mark = u"!";
    markColour = RGB(32, 33, 36);
  } else {
    PaintCircle(dc, x + c, y + c, r, kAccent, kAccentDark);
    mark = id == question ? u"?" : u"i";
  }
  if (mark) {
    // The negative height asks for letters two thirds of the icon size, 21 pixels at size 32.
    HFONT font = CreateFontW(-(size * 2 / 3), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, 0, 0,
                             u"Segoe UI");
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, markColour);
    // The exclamation mark is moved down by a sixteenth of the size, because the triangle is wider
    // toward its base: its box starts an eighth lower and the text is centred in what remains.
    RECT box{x, y + (id == exclamation ? size / 8 : 0), x + size, y + size};
    DrawTextW(dc, mark, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // The font must be out of the context before it is deleted, and the caller gets back the one
    // it had selected.
    SelectObject(dc, old);
    DeleteObject(font);
  }
  return true;
}

}  // namespace ui::detail
