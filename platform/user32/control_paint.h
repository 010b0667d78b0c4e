#pragma once
// How the built-in controls look: one plain, light style. Each function
// paints the whole control on the given context (the control's paint
// context), having asked the parent for its colours (WM_CTLCOLOR*) as
// Windows controls do, so a dialog's brush and text colour reach them.
#include <string>
#include <vector>

#include "platform/gdi32/win_gdi.h"

namespace ui::detail {

// The colours of the style.
inline constexpr COLORREF kAccent = RGB(0, 103, 192);
inline constexpr COLORREF kAccentDark = RGB(0, 84, 158);
inline constexpr COLORREF kBorder = RGB(173, 181, 189);
inline constexpr COLORREF kLightBorder = RGB(208, 214, 222);
inline constexpr COLORREF kFace = RGB(247, 248, 250);
inline constexpr COLORREF kPressedFace = RGB(222, 228, 236);
inline constexpr COLORREF kDisabledText = RGB(150, 155, 160);
inline constexpr COLORREF kLinkText = RGB(0, 102, 204);

// Selects the control's font (WM_GETFONT, else the default GUI font) and
// sends `ctlColor` to the parent; returns the brush it chose (the system
// default when it chose none).
HBRUSH PrepareControlPaint(HWND hwnd, HDC dc, UINT ctlColor);

struct ButtonLook {
  UINT check = 0;
  bool pushed = false;
  bool focused = false;
  HANDLE image = nullptr;
};
void PaintButton(HWND hwnd, HDC dc, const ButtonLook& look);
void PaintStatic(HWND hwnd, HDC dc, HANDLE image);
// An edit field: its text (password characters already put in), scrolled
// `scroll` pixels to the left, with the selection and the caret shown while
// it has the focus, and the cue banner while it is empty and has not.
struct EditLook {
  std::u16string text;
  std::u16string cue;
  bool focused = false;
  size_t selStart = 0, selEnd = 0, caret = 0;  // UTF-16 positions
  int scroll = 0;
};
void PaintEdit(HWND hwnd, HDC dc, const EditLook& look);
// Where an edit field's text lies: its left edge and width (the field's
// inner box).
RECT EditTextBox(const RECT& client);

struct ListRow {
  std::u16string text;
  bool selected = false;
  int check = -1;  // -1: no check box
};
// The rows from `top` on, and the scroll bar when they do not all fit.
struct ScrollBar;
void PaintListBox(HWND hwnd, HDC dc, const std::vector<ListRow>& rows, int top, const ScrollBar& bar);
// The height of a list box row in the box's font, and the box's scroll bar area.
int ListBoxRowHeight(HWND hwnd);
RECT ListBoxBarArea(HWND hwnd);
// A closed combo box or date picker: a field with a drop-down mark.
void PaintDropField(HWND hwnd, HDC dc, const std::u16string& text);
void PaintProgress(HWND hwnd, HDC dc, int low, int high, int pos);
void PaintLink(HWND hwnd, HDC dc);

// The text of a SysLink without its markup, and which characters are link.
void SplitLinkMarkup(const std::u16string& markup, std::u16string* text, std::vector<bool>* isLink);

// The system's own icons (IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION,
// IDI_ASTERISK) drawn in a `size` square at (x, y); false for other ids.
bool PaintSystemIcon(HDC dc, int x, int y, int size, UINT_PTR id);

}  // namespace ui::detail
