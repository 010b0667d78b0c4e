// The edit control, single-line, as Windows' behaves: typed characters
// (WM_CHAR) go in at the caret, over the selection, or over the next
// character in overwrite mode (Insert); Backspace and Delete remove;
// arrows, Home and End move the caret, Ctrl by words, Shift extends the
// selection; the mouse places the caret, drags a selection and selects a
// word by a double click; Ctrl+A/C/X/V/Z select all, copy, cut, paste and
// undo through the clipboard. The parent hears EN_UPDATE and EN_CHANGE
// for every change, and EN_MAXTEXT when typing meets the limit (EM_LIMITTEXT)
// or, without ES_AUTOHSCROLL, the field's width. ES_NUMBER takes digits
// only from the keyboard; ES_PASSWORD shows a mark for each character and
// gives nothing to the clipboard; ES_READONLY moves and copies only.
// Undo is one level: the last change, or the last run of typing, and an
// undo undone again redoes it.
#include <algorithm>

#include "platform/kernel32/win_memory.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/control_paint.h"
#include "platform/user32/win_clipboard.h"
#include "platform/user32/window_internal.h"

namespace ui::detail {
namespace {

constexpr size_t kDefaultLimit = 30000;
constexpr char16_t kPasswordMark = u'\u2022';

enum class Run { kNone, kTyping, kErasing };

struct EditState : ControlState {
  std::u16string cue;
  size_t limit = kDefaultLimit;
  size_t caret = 0, anchor = 0;  // the selection runs between them; the caret is at one end
  int scroll = 0;                // pixels the text is moved left (ES_AUTOHSCROLL)
  bool overwrite = false;
  bool dragging = false;
  bool modified = false;
  char16_t password = kPasswordMark;
  // The one level of undo: the text and selection before the last change.
  bool canUndo = false;
  std::u16string undoText;
  size_t undoCaret = 0, undoAnchor = 0;
  Run run = Run::kNone;  // what the last change was, so that typing groups
};

DWORD StyleOf(HWND hwnd) { return DWORD(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

std::u16string TextOf(HWND hwnd) {
  std::u16string s(size_t(GetWindowTextLengthW(hwnd)) + 1, u'\0');
  s.resize(size_t(std::max(0, GetWindowTextW(hwnd, s.data(), int(s.size())))));
  return s;
}

// The text as the field shows it.
std::u16string Shown(HWND hwnd, const EditState& s, const std::u16string& text) {
  return (StyleOf(hwnd) & ES_PASSWORD) ? std::u16string(text.size(), s.password) : text;
}

size_t SelStart(const EditState& s) { return std::min(s.caret, s.anchor); }
size_t SelEnd(const EditState& s) { return std::max(s.caret, s.anchor); }

bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// One character left or right of `at`, a surrogate pair counting as one.
size_t CharLeft(const std::u16string& t, size_t at) {
  if (at == 0) return 0;
  --at;
  if (at > 0 && IsLow(t[at]) && IsHigh(t[at - 1])) --at;
  return at;
}
size_t CharRight(const std::u16string& t, size_t at) {
  if (at >= t.size()) return t.size();
  ++at;
  if (at < t.size() && IsLow(t[at]) && IsHigh(t[at - 1])) ++at;
  return at;
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t'; }

// Words are runs of characters between blanks. Ctrl+Right goes to the
// start of the next word, Ctrl+Left to the start of this or the last one.
size_t WordRight(const std::u16string& t, size_t at) {
  while (at < t.size() && !IsSpace(t[at])) ++at;
  while (at < t.size() && IsSpace(t[at])) ++at;
  return at;
}
size_t WordLeft(const std::u16string& t, size_t at) {
  while (at > 0 && IsSpace(t[at - 1])) --at;
  while (at > 0 && !IsSpace(t[at - 1])) --at;
  return at;
}

// A context with the field's font, for measuring.
struct Measure {
  explicit Measure(HWND hwnd) : hwnd_(hwnd), dc_(GetDC(hwnd)) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    SelectObject(dc_, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  }
  ~Measure() { ReleaseDC(hwnd_, dc_); }
  int Width(const std::u16string& text, size_t n) const {
    SIZE size{0, 0};
    GetTextExtentPoint32W(dc_, text.c_str(), int(std::min(n, text.size())), &size);
    return int(size.cx);
  }
  HWND hwnd_;
  HDC dc_;
};

RECT TextBox(HWND hwnd) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  return EditTextBox(rc);
}

// The caret position nearest to client point x.
size_t PositionAt(HWND hwnd, const EditState& s, int x) {
  const std::u16string shown = Shown(hwnd, s, TextOf(hwnd));
  const Measure m(hwnd);
  const int target = x - TextBox(hwnd).left + s.scroll;
  // Widths of prefixes grow with their length: find the first prefix past
  // the point, then take the nearer of it and the one before.
  size_t low = 0, high = shown.size();
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (m.Width(shown, mid) < target) low = mid + 1; else high = mid;
  }
  if (low > 0 && target - m.Width(shown, low - 1) <= m.Width(shown, low) - target) --low;
  if (low < shown.size() && low > 0 && IsLow(shown[low]) && IsHigh(shown[low - 1])) --low;
  return low;
}

// Scrolls so that the caret is in view (ES_AUTOHSCROLL): a quarter of the
// width at a time, as the control jumps.
void ShowCaret(HWND hwnd, EditState& s) {
  const std::u16string shown = Shown(hwnd, s, TextOf(hwnd));
  const Measure m(hwnd);
  const RECT box = TextBox(hwnd);
  const int width = std::max<int>(box.right - box.left, 1);
  const int x = m.Width(shown, s.caret);
  int scroll = s.scroll;
  if (!(StyleOf(hwnd) & ES_AUTOHSCROLL)) scroll = 0;
  else if (x < scroll) scroll = std::max(0, x - width / 4);
  else if (x >= scroll + width) scroll = x - width + 1 + width / 4;
  scroll = std::min(scroll, std::max(0, m.Width(shown, shown.size()) - width + 1));
  if (x < scroll) scroll = x;
  if (scroll != s.scroll) {
    s.scroll = scroll;
    InvalidateRect(hwnd, nullptr, TRUE);
  }
}

void Select(HWND hwnd, EditState& s, size_t anchor, size_t caret) {
  const size_t length = size_t(GetWindowTextLengthW(hwnd));
  anchor = std::min(anchor, length);
  caret = std::min(caret, length);
  if (anchor != s.anchor || caret != s.caret) InvalidateRect(hwnd, nullptr, TRUE);
  s.anchor = anchor;
  s.caret = caret;
  s.run = Run::kNone;
  ShowCaret(hwnd, s);
}

// Moves the caret to `to`, extending the selection when Shift is down.
void MoveTo(HWND hwnd, EditState& s, size_t to, bool extend) { Select(hwnd, s, extend ? s.anchor : to, to); }

void Notify(HWND hwnd) {
  NotifyParentCommand(hwnd, EN_UPDATE);
  NotifyParentCommand(hwnd, EN_CHANGE);
}

void Remember(EditState& s, const std::u16string& text) {
  s.canUndo = true;
  s.undoText = text;
  s.undoCaret = s.caret;
  s.undoAnchor = s.anchor;
}

// Puts `insert` over the selection, as much of it as the limit (and,
// without ES_AUTOHSCROLL, the field's width) lets in; the parent hears
// EN_MAXTEXT when something was left out. A run of typing (or of erasing)
// is one undo step, any other change one of its own.
void Replace(HWND hwnd, EditState& s, std::u16string insert, Run run, bool undoable = true) {
  const std::u16string text = TextOf(hwnd);
  const size_t from = SelStart(s), to = SelEnd(s);
  const size_t kept = text.size() - (to - from);
  const size_t room = s.limit > kept ? s.limit - kept : 0;
  const size_t wanted = insert.size();
  if (insert.size() > room) insert.resize(room > 0 && IsHigh(insert[room - 1]) ? room - 1 : room);
  auto joined = [&](size_t n) { return text.substr(0, from) + insert.substr(0, n) + text.substr(to); };
  if (!(StyleOf(hwnd) & (ES_AUTOHSCROLL | ES_MULTILINE)) && !insert.empty()) {
    // The longest start of the insert that fits (widths grow with it).
    const Measure m(hwnd);
    const RECT box = TextBox(hwnd);
    auto fits = [&](size_t n) { return m.Width(Shown(hwnd, s, joined(n)), kept + n) <= box.right - box.left; };
    size_t low = 0, high = insert.size();
    while (low < high) {
      const size_t mid = (low + high + 1) / 2;
      if (fits(mid)) low = mid; else high = mid - 1;
    }
    if (low > 0 && low < insert.size() && IsLow(insert[low]) && IsHigh(insert[low - 1])) --low;
    insert.resize(low);
  }
  if (insert.size() < wanted) NotifyParentCommand(hwnd, EN_MAXTEXT);
  if (insert.empty() && from == to) return;
  if (!undoable) {
    s.canUndo = false;
  } else if (run == Run::kNone || run != s.run) {
    Remember(s, text);
  }
  const std::u16string next = joined(insert.size());
  DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(next.c_str()));
  s.caret = s.anchor = from + insert.size();
  s.run = run;
  s.modified = true;
  ShowCaret(hwnd, s);
  InvalidateRect(hwnd, nullptr, TRUE);
  Notify(hwnd);
}

bool ReadOnly(HWND hwnd) { return (StyleOf(hwnd) & ES_READONLY) != 0; }

// ---- the clipboard

bool Copy(HWND hwnd, const EditState& s) {
  if ((StyleOf(hwnd) & ES_PASSWORD) || SelStart(s) == SelEnd(s)) return false;
  const std::u16string selected = TextOf(hwnd).substr(SelStart(s), SelEnd(s) - SelStart(s));
  if (!OpenClipboard(hwnd)) return false;
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (selected.size() + 1) * sizeof(WCHAR));
  if (block) {
    auto* out = static_cast<WCHAR*>(GlobalLock(block));
    std::copy(selected.begin(), selected.end(), out);
    out[selected.size()] = 0;
    GlobalUnlock(block);
    if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
  }
  CloseClipboard();
  return block != nullptr;
}

std::u16string ClipboardText(HWND hwnd) {
  std::u16string text;
  if (!OpenClipboard(hwnd)) return text;
  if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
    const auto* p = static_cast<const WCHAR*>(GlobalLock(block));
    const size_t max = GlobalSize(block) / sizeof(WCHAR);
    if (p) text.assign(p, std::find(p, p + max, u'\0'));
    GlobalUnlock(block);
  }
  CloseClipboard();
  // A single line takes the clipboard's first line.
  if (const size_t end = text.find_first_of(u"\r\n"); end != std::u16string::npos) text.resize(end);
  return text;
}

void Paste(HWND hwnd, EditState& s) {
  if (ReadOnly(hwnd)) return;
  const std::u16string text = ClipboardText(hwnd);
  if (!text.empty()) Replace(hwnd, s, text, Run::kNone);
}

void Cut(HWND hwnd, EditState& s) {
  if (ReadOnly(hwnd) || !Copy(hwnd, s)) return;
  Replace(hwnd, s, u"", Run::kNone);
}

void Undo(HWND hwnd, EditState& s) {
  if (!s.canUndo || ReadOnly(hwnd)) return;
  const std::u16string now = TextOf(hwnd);
  const size_t caret = s.caret, anchor = s.anchor;
  DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s.undoText.c_str()));
  s.caret = s.undoCaret;
  s.anchor = s.undoAnchor;
  s.undoText = now;
  s.undoCaret = caret;
  s.undoAnchor = anchor;
  s.run = Run::kNone;
  s.modified = true;
  ShowCaret(hwnd, s);
  InvalidateRect(hwnd, nullptr, TRUE);
  Notify(hwnd);
}

// ---- keys

void Erase(HWND hwnd, EditState& s, bool forward) {
  if (ReadOnly(hwnd)) return;
  if (SelStart(s) == SelEnd(s)) {
    const std::u16string text = TextOf(hwnd);
    const size_t other = forward ? CharRight(text, s.caret) : CharLeft(text, s.caret);
    if (other == s.caret) return;
    s.anchor = other;
  }
  Replace(hwnd, s, u"", Run::kErasing);
}

void Type(HWND hwnd, EditState& s, char16_t c) {
  if (ReadOnly(hwnd)) return;
  if ((StyleOf(hwnd) & ES_NUMBER) && !(c >= u'0' && c <= u'9')) return;
  // Overwrite takes the next character, but never half of a pair.
  if (s.overwrite && SelStart(s) == SelEnd(s) && !IsLow(c)) s.anchor = CharRight(TextOf(hwnd), s.caret);
  Replace(hwnd, s, std::u16string(1, c), Run::kTyping);
}

void Char(HWND hwnd, EditState& s, char16_t c) {
  switch (c) {
    case 0x01: Select(hwnd, s, 0, size_t(GetWindowTextLengthW(hwnd))); return;  // Ctrl+A
    case 0x03: Copy(hwnd, s); return;                                           // Ctrl+C
    case 0x16: Paste(hwnd, s); return;                                          // Ctrl+V
    case 0x18: Cut(hwnd, s); return;                                            // Ctrl+X
    case 0x1A: Undo(hwnd, s); return;                                           // Ctrl+Z
    case 0x08: Erase(hwnd, s, false); return;                                   // Backspace
    default: break;
  }
  if (c < 0x20) return;  // Enter, Escape, Tab and the other controls type nothing
  Type(hwnd, s, c);
}

bool Down(int key) { return (GetKeyState(key) & 0x8000) != 0; }

void KeyDown(HWND hwnd, EditState& s, UINT key) {
  const bool shift = Down(VK_SHIFT), ctrl = Down(VK_CONTROL);
  const std::u16string text = TextOf(hwnd);
  // Past the edge of a selection without Shift, Left and Right land on it.
  const bool collapse = !shift && SelStart(s) != SelEnd(s);
  switch (key) {
    case VK_LEFT:
      if (ctrl) MoveTo(hwnd, s, WordLeft(text, s.caret), shift);
      else MoveTo(hwnd, s, collapse ? SelStart(s) : CharLeft(text, s.caret), shift);
      return;
    case VK_RIGHT:
      if (ctrl) MoveTo(hwnd, s, WordRight(text, s.caret), shift);
      else MoveTo(hwnd, s, collapse ? SelEnd(s) : CharRight(text, s.caret), shift);
      return;
    case VK_HOME: MoveTo(hwnd, s, 0, shift); return;
    case VK_END: MoveTo(hwnd, s, text.size(), shift); return;
    case VK_DELETE:
      if (shift) Cut(hwnd, s);
      else Erase(hwnd, s, true);
      return;
    case VK_INSERT:
      if (ctrl) Copy(hwnd, s);
      else if (shift) Paste(hwnd, s);
      else s.overwrite = !s.overwrite;
      return;
    default: return;
  }
}

// ---- the mouse

// The word (or the run of blanks) around `at`.
void SelectWord(HWND hwnd, EditState& s, size_t at) {
  const std::u16string text = TextOf(hwnd);
  at = std::min(at, text.size());
  const bool blank = at < text.size() ? IsSpace(text[at]) : (at > 0 && IsSpace(text[at - 1]));
  size_t from = at, to = at;
  while (from > 0 && IsSpace(text[from - 1]) == blank) --from;
  while (to < text.size() && IsSpace(text[to]) == blank) ++to;
  Select(hwnd, s, from, to);
}

LRESULT CALLBACK EditWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = StateOf<EditState>(hwnd);
  if (!s) return 0;
  switch (msg) {
    case EM_SETCUEBANNER: s->cue = std::u16string(win::View(reinterpret_cast<LPCWSTR>(lParam))); return TRUE;
    case EM_GETCUEBANNER: {
      auto* out = reinterpret_cast<LPWSTR>(wParam);
      int size = int(lParam);
      if (!out || size <= 0) return FALSE;
      int n = std::min<int>(int(s->cue.size()), size - 1);
      std::copy_n(s->cue.data(), n, out);
      out[n] = 0;
      return TRUE;
    }
    case EM_LIMITTEXT: s->limit = wParam ? size_t(wParam) : 0x7FFFFFFE; return 0;
    case EM_GETLIMITTEXT: return LRESULT(s->limit);
    case EM_SETREADONLY: {
      DWORD style = StyleOf(hwnd);
      SetWindowLongPtrW(hwnd, GWL_STYLE, wParam ? (style | ES_READONLY) : (style & ~ES_READONLY));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case EM_GETSEL: {
      const DWORD from = DWORD(SelStart(*s)), to = DWORD(SelEnd(*s));
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = from;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = to;
      return from > 0xFFFF || to > 0xFFFF ? -1 : LRESULT(MAKELONG(WORD(from), WORD(to)));
    }
    // A start of -1 takes the selection away; an end of -1 (or past the
    // text) is the end. The caret goes to the end given.
    case EM_SETSEL: {
      const size_t length = size_t(GetWindowTextLengthW(hwnd));
      const int from = int(wParam), to = int(lParam);
      if (from == -1) {
        Select(hwnd, *s, s->caret, s->caret);
        return 0;
      }
      const size_t end = to < 0 ? length : std::min(size_t(to), length);
      Select(hwnd, *s, std::min(size_t(std::max(from, 0)), length), end);
      return 0;
    }
    case EM_REPLACESEL: {
      if (!lParam) return 0;
      Replace(hwnd, *s, std::u16string(win::View(reinterpret_cast<LPCWSTR>(lParam))), Run::kNone, wParam != 0);
      return 0;
    }
    case EM_SCROLLCARET: ShowCaret(hwnd, *s); return TRUE;
    case EM_GETMODIFY: return s->modified;
    case EM_SETMODIFY: s->modified = wParam != 0; return 0;
    case EM_CANUNDO: return s->canUndo;
    case EM_EMPTYUNDOBUFFER: s->canUndo = false; s->run = Run::kNone; return 0;
    case EM_UNDO:
    case WM_UNDO: Undo(hwnd, *s); return s->canUndo;
    case EM_SETPASSWORDCHAR: {
      const DWORD style = StyleOf(hwnd);
      if (wParam) s->password = char16_t(wParam);
      SetWindowLongPtrW(hwnd, GWL_STYLE, wParam ? (style | ES_PASSWORD) : (style & ~ES_PASSWORD));
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case EM_GETPASSWORDCHAR: return (StyleOf(hwnd) & ES_PASSWORD) ? s->password : 0;
    case WM_COPY: Copy(hwnd, *s); return 0;
    case WM_CUT: Cut(hwnd, *s); return 0;
    case WM_PASTE: Paste(hwnd, *s); return 0;
    case WM_CLEAR:
      if (!ReadOnly(hwnd) && SelStart(*s) != SelEnd(*s)) Replace(hwnd, *s, u"", Run::kNone);
      return 0;
    // Setting the text puts the caret at the start and forgets the undo.
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
      s->caret = s->anchor = 0;
      s->scroll = 0;
      s->canUndo = false;
      s->run = Run::kNone;
      s->modified = false;
      Notify(hwnd);
      return r;
    }
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_CHAR: Char(hwnd, *s, char16_t(wParam)); return 0;
    case WM_KEYDOWN: KeyDown(hwnd, *s, UINT(wParam)); return 0;
    case WM_LBUTTONDOWN: {
      if (GetFocus() != hwnd) SetFocus(hwnd);
      const size_t at = PositionAt(hwnd, *s, GET_X_LPARAM(lParam));
      MoveTo(hwnd, *s, at, (wParam & MK_SHIFT) != 0);
      s->dragging = true;
      SetCapture(hwnd);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s->dragging && (wParam & MK_LBUTTON)) MoveTo(hwnd, *s, PositionAt(hwnd, *s, GET_X_LPARAM(lParam)), true);
      return 0;
    case WM_LBUTTONUP:
      if (s->dragging) {
        s->dragging = false;
        if (GetCapture() == hwnd) ReleaseCapture();
      }
      return 0;
    case WM_LBUTTONDBLCLK:
      if (GetFocus() != hwnd) SetFocus(hwnd);
      SelectWord(hwnd, *s, PositionAt(hwnd, *s, GET_X_LPARAM(lParam)));
      return 0;
    case WM_SETFOCUS: InvalidateRect(hwnd, nullptr, TRUE); NotifyParentCommand(hwnd, EN_SETFOCUS); return 0;
    case WM_KILLFOCUS:
      s->dragging = false;
      InvalidateRect(hwnd, nullptr, TRUE);
      NotifyParentCommand(hwnd, EN_KILLFOCUS);
      return 0;
    case WM_ENABLE: InvalidateRect(hwnd, nullptr, TRUE); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) {
        EditLook look;
        look.text = Shown(hwnd, *s, TextOf(hwnd));
        look.cue = s->cue;
        look.focused = GetFocus() == hwnd;
        look.selStart = SelStart(*s);
        look.selEnd = SelEnd(*s);
        look.caret = s->caret;
        look.scroll = s->scroll;
        PaintEdit(hwnd, dc, look);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

WNDPROC EditControlProc() { return EditWndProc; }

}  // namespace ui::detail
