// The edit control as a user drives it: keys and the mouse as the display
// reports them (keysyms with the text of the input method, presses at
// points), never by setting its text.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gdi32/images.h"
#include "platform/gdi32/win_gdi.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"
#include "platform/user32/win_clipboard.h"
#include "platform/user32/win_user.h"
#include "tests/support/test_root.h"
#include "tests/support/ui/reference_pictures.h"
#include "tests/support/ui/window_driver.h"

namespace {

constexpr int kPlain = 1101, kNumber = 1102, kPassword = 1103, kNarrow = 1104, kReadOnly = 1105, kOther = 1106;

std::vector<std::pair<int, WORD>>* g_commands = nullptr;  // (id, code) of WM_COMMAND

INT_PTR CALLBACK FieldsProc(HWND, UINT msg, WPARAM w, LPARAM) {
  if (msg == WM_COMMAND && g_commands) g_commands->push_back({LOWORD(w), HIWORD(w)});
  return msg == WM_INITDIALOG;
}

std::u16string Clipboard() {
  std::u16string text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) text = static_cast<const WCHAR*>(block);
  CloseClipboard();
  return text;
}

void SetClipboard(std::u16string_view text) { ASSERT_TRUE(ui::PutOnClipboard(text)); }

class EditControl : public ::testing::Test {
 protected:
  void SetUp() override {
    g_commands = &commands_;
    dialog_ = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(210), nullptr, FieldsProc, 0);
    ASSERT_NE(dialog_, nullptr);
    ShowWindow(dialog_, SW_SHOW);
    ui::PumpMessages();
  }
  void TearDown() override {
    DestroyWindow(dialog_);
    g_commands = nullptr;
  }
  HWND Field(int id) const { return GetDlgItem(dialog_, id); }
  // A click into the field (at its right, past the text), as a user
  // starts typing.
  void Focus(int id) {
    RECT r;
    GetClientRect(Field(id), &r);
    ASSERT_TRUE(ui::DisplayClick(Field(id), r.right - 3, r.bottom / 2));
    ASSERT_EQ(GetFocus(), Field(id));
  }
  std::pair<DWORD, DWORD> Selection(int id) const {
    DWORD from = 0, to = 0;
    SendMessageW(Field(id), EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    return {from, to};
  }
  // Where the caret lies after `n` characters of the field's text, in the
  // field's client coordinates (its text starts 5 pixels in).
  int XAfter(int id, size_t n) const {
    HWND f = Field(id);
    HDC dc = GetDC(f);
    SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(f, WM_GETFONT, 0, 0)));
    const std::u16string text = ui::TextOf(f);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), int(n), &size);
    ReleaseDC(f, dc);
    return 5 + int(size.cx);
  }
  int Count(int id, WORD code) const {
    int n = 0;
    for (const auto& c : commands_) n += c.first == id && c.second == code;
    return n;
  }

  std::vector<std::pair<int, WORD>> commands_;
  HWND dialog_ = nullptr;
};

// A step a user takes: text typed key by key, or one key with modifiers.
struct Step {
  std::u16string text;
  unsigned long keysym = 0;
  UINT keys = 0;
};
Step Type(std::u16string text) { return Step{std::move(text)}; }
Step Key(unsigned long keysym, UINT keys = 0) { return Step{u"", keysym, keys}; }

TEST_F(EditControl, KeysTypeMoveSelectEraseAndUndo) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::u16string text;
    DWORD from, to;
  };
  const Case cases[] = {
      {"typed", {Type(u"hello")}, u"hello", 5, 5},
      {"inserted at the caret", {Type(u"hello"), Key(XK_Left), Key(XK_Left), Type(u"XY")}, u"helXYlo", 5, 5},
      {"Home and Delete", {Type(u"hello"), Key(XK_Home), Key(XK_Delete)}, u"ello", 0, 0},
      {"Backspace", {Type(u"abc"), Key(XK_BackSpace)}, u"ab", 2, 2},
      {"End after Home", {Type(u"abc"), Key(XK_Home), Key(XK_End), Type(u"d")}, u"abcd", 4, 4},
      {"Ctrl+Left by words", {Type(u"one two three"), Key(XK_Left, MK_CONTROL)}, u"one two three", 8, 8},
      {"Ctrl+Left twice", {Type(u"one two three"), Key(XK_Left, MK_CONTROL), Key(XK_Left, MK_CONTROL)},
       u"one two three", 4, 4},
      {"Ctrl+Right to the next word", {Type(u"one two"), Key(XK_Home), Key(XK_Right, MK_CONTROL)}, u"one two", 4, 4},
      {"Shift+Ctrl+Right selects a word",
       {Type(u"one two"), Key(XK_Home), Key(XK_Right, MK_CONTROL | MK_SHIFT), Type(u"A")}, u"Atwo", 1, 1},
      {"Shift+Left selects", {Type(u"abcd"), Key(XK_Left, MK_SHIFT), Key(XK_Left, MK_SHIFT)}, u"abcd", 2, 4},
      {"Left ends a selection at its start", {Type(u"abcd"), Key(XK_Left, MK_SHIFT), Key(XK_Left, MK_SHIFT), Key(XK_Left)},
       u"abcd", 2, 2},
      {"Right ends it at its end", {Type(u"abcd"), Key(XK_Home), Key(XK_Right, MK_SHIFT), Key(XK_Right)}, u"abcd", 1, 1},
      {"Shift+Home then typing replaces", {Type(u"abcd"), Key(XK_Home, MK_SHIFT), Type(u"z")}, u"z", 1, 1},
      {"Ctrl+A and Backspace", {Type(u"abcd"), Key(XK_a, MK_CONTROL), Key(XK_BackSpace)}, u"", 0, 0},
      {"Insert overwrites", {Type(u"abcd"), Key(XK_Home), Key(XK_Insert), Type(u"XY")}, u"XYcd", 2, 2},
      {"Insert twice inserts", {Type(u"ab"), Key(XK_Home), Key(XK_Insert), Key(XK_Insert), Type(u"X")}, u"Xab", 1, 1},
      {"a run of typing is one undo", {Type(u"abc"), Key(XK_z, MK_CONTROL)}, u"", 0, 0},
      {"undo undone redoes", {Type(u"abc"), Key(XK_z, MK_CONTROL), Key(XK_z, MK_CONTROL)}, u"abc", 3, 3},
      // The text that comes back is selected.
      {"undo of a deletion", {Type(u"abc"), Key(XK_Home), Key(XK_Delete), Key(XK_z, MK_CONTROL)}, u"abc", 0, 1},
      {"typing after a move is a new undo step",
       {Type(u"ab"), Key(XK_Home), Type(u"X"), Key(XK_z, MK_CONTROL)}, u"ab", 0, 0},
      {"a pair is one character", {Type(u"a\U0001F600b"), Key(XK_Left), Key(XK_BackSpace)}, u"ab", 1, 1},
      {"a pair moves as one", {Type(u"a\U0001F600"), Key(XK_Left), Key(XK_Delete)}, u"a", 1, 1},
      {"Enter and Escape type nothing", {Type(u"a"), Key(XK_Return), Key(XK_Escape)}, u"a", 1, 1},
      {"text beyond Latin-1 arrives whole", {Type(u"\u00C4rzte \u6771\u4EAC")}, u"\u00C4rzte \u6771\u4EAC", 8, 8},
  };
  for (const auto& c : cases) {
    Focus(kPlain);
    for (const Step& s : c.steps) {
      if (!s.text.empty()) {
        ASSERT_TRUE(ui::DisplayType(s.text)) << c.name;
      }
      if (s.keysym) {
        ASSERT_TRUE(ui::DisplayKey(s.keysym, s.keys)) << c.name;
      }
    }
    EXPECT_EQ(ui::TextOf(Field(kPlain)), c.text) << c.name;
    EXPECT_EQ(Selection(kPlain), (std::pair<DWORD, DWORD>{c.from, c.to})) << c.name;
    TearDown();  // a fresh field for the next case (the overwrite mode too)
    SetUp();
  }
}

TEST_F(EditControl, EveryChangeTellsTheParentAndTheLimitHolds) {
  Focus(kPlain);
  commands_.clear();
  ASSERT_TRUE(ui::DisplayType(u"ab"));
  EXPECT_EQ(commands_, (std::vector<std::pair<int, WORD>>{
                           {kPlain, EN_UPDATE}, {kPlain, EN_CHANGE}, {kPlain, EN_UPDATE}, {kPlain, EN_CHANGE}}));
  commands_.clear();
  ASSERT_TRUE(ui::DisplayKey(XK_Left));  // a move changes nothing
  EXPECT_TRUE(commands_.empty());

  SendMessageW(Field(kPlain), EM_LIMITTEXT, 4, 0);
  EXPECT_EQ(SendMessageW(Field(kPlain), EM_GETLIMITTEXT, 0, 0), 4);
  ASSERT_TRUE(ui::DisplayKey(XK_End));
  ASSERT_TRUE(ui::DisplayType(u"cdef"));
  EXPECT_EQ(ui::TextOf(Field(kPlain)), u"abcd");
  EXPECT_EQ(Count(kPlain, EN_MAXTEXT), 2);
  // A paste takes what fits.
  SetClipboard(u"XYZ");
  ASSERT_TRUE(ui::DisplayKey(XK_Home));
  ASSERT_TRUE(ui::DisplayKey(XK_Right, MK_SHIFT));
  ASSERT_TRUE(ui::DisplayKey(XK_Right, MK_SHIFT));
  ASSERT_TRUE(ui::DisplayKey(XK_v, MK_CONTROL));
  EXPECT_EQ(ui::TextOf(Field(kPlain)), u"XYcd");
  // Setting the text is not typing: no limit, and the caret goes home.
  SetWindowTextW(Field(kPlain), u"longer than four");
  EXPECT_EQ(ui::TextOf(Field(kPlain)), u"longer than four");
  EXPECT_EQ(Selection(kPlain), (std::pair<DWORD, DWORD>{0, 0}));
}

TEST_F(EditControl, SelectionMessagesClampAndOrder) {
  SetWindowTextW(Field(kPlain), u"hello");
  struct Case {
    int from, to;
    DWORD start, end;
  } cases[] = {{0, -1, 0, 5}, {1, 3, 1, 3}, {4, 2, 2, 4}, {10, 20, 5, 5}, {2, 99, 2, 5}};
  for (const auto& c : cases) {
    SendMessageW(Field(kPlain), EM_SETSEL, WPARAM(c.from), LPARAM(c.to));
    EXPECT_EQ(Selection(kPlain), (std::pair<DWORD, DWORD>{c.start, c.end})) << c.from << " " << c.to;
    EXPECT_EQ(SendMessageW(Field(kPlain), EM_GETSEL, 0, 0), LRESULT(MAKELONG(WORD(c.start), WORD(c.end))));
  }
  SendMessageW(Field(kPlain), EM_SETSEL, 1, 3);
  SendMessageW(Field(kPlain), EM_SETSEL, WPARAM(-1), 0);  // takes the selection away
  const auto [from, to] = Selection(kPlain);
  EXPECT_EQ(from, to);
  SendMessageW(Field(kPlain), EM_SETSEL, 1, 3);
  SendMessageW(Field(kPlain), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"EY"));
  EXPECT_EQ(ui::TextOf(Field(kPlain)), u"hEYlo");
  SendMessageW(Field(kPlain), EM_UNDO, 0, 0);
  EXPECT_EQ(ui::TextOf(Field(kPlain)), u"hello");
}

TEST_F(EditControl, NumberPasswordReadOnlyAndNarrowFields) {
  Focus(kNumber);
  ASSERT_TRUE(ui::DisplayType(u"-3a7 9"));
  EXPECT_EQ(ui::TextOf(Field(kNumber)), u"379");

  SetClipboard(u"kept");
  Focus(kPassword);
  ASSERT_TRUE(ui::DisplayType(u"secret"));
  EXPECT_EQ(ui::TextOf(Field(kPassword)), u"secret");
  EXPECT_EQ(SendMessageW(Field(kPassword), EM_GETPASSWORDCHAR, 0, 0), LRESULT(u'\u2022'));
  ASSERT_TRUE(ui::DisplayKey(XK_a, MK_CONTROL));
  ASSERT_TRUE(ui::DisplayKey(XK_c, MK_CONTROL));
  ASSERT_TRUE(ui::DisplayKey(XK_x, MK_CONTROL));
  EXPECT_EQ(Clipboard(), u"kept") << "a password never reaches the clipboard";
  EXPECT_EQ(ui::TextOf(Field(kPassword)), u"secret");

  Focus(kReadOnly);
  ASSERT_TRUE(ui::DisplayType(u"x"));
  ASSERT_TRUE(ui::DisplayKey(XK_BackSpace));
  ASSERT_TRUE(ui::DisplayKey(XK_a, MK_CONTROL));
  ASSERT_TRUE(ui::DisplayKey(XK_v, MK_CONTROL));
  EXPECT_EQ(ui::TextOf(Field(kReadOnly)), u"read only");
  ASSERT_TRUE(ui::DisplayKey(XK_c, MK_CONTROL));
  EXPECT_EQ(Clipboard(), u"read only") << "a read-only field copies";

  // Without ES_AUTOHSCROLL the field takes what its width holds.
  commands_.clear();
  Focus(kNarrow);
  const std::u16string typed(30, u'w');
  ASSERT_TRUE(ui::DisplayType(typed));
  const std::u16string kept = ui::TextOf(Field(kNarrow));
  EXPECT_GT(kept.size(), 2u);
  EXPECT_LT(kept.size(), typed.size());
  RECT r;
  GetClientRect(Field(kNarrow), &r);
  EXPECT_LE(XAfter(kNarrow, kept.size()), r.right - 5);
  EXPECT_GT(XAfter(kNarrow, kept.size()) + (XAfter(kNarrow, 1) - 5), r.right - 5) << "one more would not fit";
  EXPECT_EQ(Count(kNarrow, EN_MAXTEXT), int(typed.size() - kept.size()));
  // A paste as long as the limit keeps what fits too.
  SetClipboard(std::u16string(30000, u'i'));
  ASSERT_TRUE(ui::DisplayKey(XK_a, MK_CONTROL));
  ASSERT_TRUE(ui::DisplayKey(XK_v, MK_CONTROL));
  const std::u16string pasted = ui::TextOf(Field(kNarrow));
  EXPECT_GT(pasted.size(), kept.size());
  EXPECT_LE(XAfter(kNarrow, pasted.size()), r.right - 5);
  EXPECT_EQ(pasted, std::u16string(pasted.size(), u'i'));
}

TEST_F(EditControl, ClipboardKeysCopyCutAndPaste) {
  Focus(kPlain);
  ASSERT_TRUE(ui::DisplayType(u"copy me"));
  ASSERT_TRUE(ui::DisplayKey(XK_Left, MK_CONTROL | MK_SHIFT));
  ASSERT_TRUE(ui::DisplayKey(XK_c, MK_CONTROL));
  EXPECT_EQ(Clipboard(), u"me");
  Focus(kOther);
  ASSERT_TRUE(ui::DisplayKey(XK_v, MK_CONTROL));
  ASSERT_TRUE(ui::DisplayKey(XK_Insert, MK_SHIFT));
  EXPECT_EQ(ui::TextOf(Field(kOther)), u"meme");
  ASSERT_TRUE(ui::DisplayKey(XK_Home, MK_SHIFT));
  ASSERT_TRUE(ui::DisplayKey(XK_x, MK_CONTROL));
  EXPECT_EQ(ui::TextOf(Field(kOther)), u"");
  EXPECT_EQ(Clipboard(), u"meme");
  ASSERT_TRUE(ui::DisplayKey(XK_z, MK_CONTROL));
  EXPECT_EQ(ui::TextOf(Field(kOther)), u"meme");
  ASSERT_TRUE(ui::DisplayKey(XK_Home));
  ASSERT_TRUE(ui::DisplayKey(XK_Right, MK_SHIFT));
  ASSERT_TRUE(ui::DisplayKey(XK_Delete, MK_SHIFT));  // Shift+Delete cuts
  EXPECT_EQ(ui::TextOf(Field(kOther)), u"eme");
  EXPECT_EQ(Clipboard(), u"m");
  ASSERT_TRUE(ui::DisplayKey(XK_End));
  ASSERT_TRUE(ui::DisplayKey(XK_Left, MK_SHIFT));
  ASSERT_TRUE(ui::DisplayKey(XK_Insert, MK_CONTROL));  // Ctrl+Insert copies
  EXPECT_EQ(Clipboard(), u"e");
  // A single line takes the first line of what is pasted.
  SetClipboard(u"first\r\nsecond");
  ASSERT_TRUE(ui::DisplayKey(XK_a, MK_CONTROL));
  ASSERT_TRUE(ui::DisplayKey(XK_v, MK_CONTROL));
  EXPECT_EQ(ui::TextOf(Field(kOther)), u"first");
}

TEST_F(EditControl, TheMousePlacesDragsAndSelectsWords) {
  Focus(kPlain);
  ASSERT_TRUE(ui::DisplayType(u"alpha beta gamma"));
  RECT r;
  GetClientRect(Field(kPlain), &r);
  const int y = r.bottom / 2;
  // A click between two characters puts the caret there.
  ASSERT_TRUE(ui::DisplayClick(Field(kPlain), XAfter(kPlain, 3), y));
  EXPECT_EQ(Selection(kPlain), (std::pair<DWORD, DWORD>{3, 3}));
  ASSERT_TRUE(ui::DisplayClick(Field(kPlain), 1, y));  // left of the text
  EXPECT_EQ(Selection(kPlain), (std::pair<DWORD, DWORD>{0, 0}));
  // Shift and a click extend from the caret.
  win::SetTestTickCount(1000);
  ASSERT_TRUE(ui::DisplayClick(Field(kPlain), XAfter(kPlain, 5), y, MK_SHIFT));
  EXPECT_EQ(Selection(kPlain), (std::pair<DWORD, DWORD>{0, 5}));
  // A drag selects what it passes over.
  win::SetTestTickCount(3000);
  ASSERT_TRUE(ui::DisplayDrag(Field(kPlain), POINT{XAfter(kPlain, 6), y}, POINT{XAfter(kPlain, 10), y}));
  EXPECT_EQ(Selection(kPlain), (std::pair<DWORD, DWORD>{6, 10}));
  // A double click selects the word under it.
  win::SetTestTickCount(5000);
  ASSERT_TRUE(ui::DisplayDoubleClick(Field(kPlain), XAfter(kPlain, 13), y));
  EXPECT_EQ(Selection(kPlain), (std::pair<DWORD, DWORD>{11, 16}));
  ASSERT_TRUE(ui::DisplayType(u"delta"));
  EXPECT_EQ(ui::TextOf(Field(kPlain)), u"alpha beta delta");
  win::SetTestTickCount(std::nullopt);
}

// The loop of a program that shows the dialog modelessly.
bool DialogKeys(MSG* msg) {
  const HWND top = GetAncestor(msg->hwnd, GA_ROOT);
  return top && IsDialogMessageW(top, msg);
}

TEST_F(EditControl, TabSelectsAllOfTheNextField) {
  SetWindowTextW(Field(kNumber), u"42");
  Focus(kPlain);
  ui::SetThreadMessageFilter(&DialogKeys);
  ASSERT_TRUE(ui::DisplayKey(XK_Tab));
  ui::SetThreadMessageFilter(nullptr);
  ASSERT_EQ(GetFocus(), Field(kNumber));
  EXPECT_EQ(Selection(kNumber), (std::pair<DWORD, DWORD>{0, 2}));
  ASSERT_TRUE(ui::DisplayType(u"7"));
  EXPECT_EQ(ui::TextOf(Field(kNumber)), u"7");
}

// What a field shows: the text scrolled to the caret, the selection on
// the accent, the caret, and dots for a password.
TEST_F(EditControl, LooksAsItsReferencePicture) {
  Focus(kPassword);
  ASSERT_TRUE(ui::DisplayType(u"secret"));
  Focus(kNarrow);
  ASSERT_TRUE(ui::DisplayType(u"abc"));
  Focus(kOther);
  ASSERT_TRUE(ui::DisplayType(u"the end of a long line shows"));
  Focus(kPlain);
  ASSERT_TRUE(ui::DisplayType(u"Select this word"));
  ASSERT_TRUE(ui::DisplayKey(XK_Left, MK_CONTROL | MK_SHIFT));
  ui::Image image;
  ASSERT_TRUE(ui::RenderWindow(dialog_, &image));
  EXPECT_EQ(ks::test::CompareWithReference(image, "tests/platform/user32/reference", "edit_fields"), "");
}

}  // namespace

namespace {

bool Installed(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// On a real X server, by xdotool: typed text outside Latin-1 arrives whole
// through the input method; Ctrl+A and Ctrl+C give the field's text to
// another program through the CLIPBOARD selection (xclip reads it), and
// Ctrl+V takes what that program put there; a double click reaches the
// button that tells double clicks.
TEST(EditControlOnTheXDisplay, TypingAndTheClipboardGoThroughTheXServer) {
  for (const char* tool : {"xvfb-run", "xdotool", "xclip"}) {
    if (!Installed(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  // The probe's client area starts 1 pixel right and 30 down in its window
  // (border and caption): the field's centre, the button's, the close box.
  const auto dir = ks::test::MakeTempDir("typing");
  const std::string out = (dir / "probe.out").string(), copied = (dir / "copied.txt").string();
  const std::string script =
      "#!/bin/sh\n"
      "'" KS_TYPING_PROBE "' >'" + out + "' 2>&1 &\n"
      "pid=$!\n"
      "id=$(timeout 60 xdotool search --sync --onlyvisible --name 'Typing probe' | head -1)\n"
      "[ -n \"$id\" ] || { kill $pid; exit 3; }\n"
      "sleep 0.5\n"
      "xdotool mousemove --window \"$id\" 201 62 click 1\n"
      "sleep 0.2\n"
      // xdotool binds a capital outside the keymap as its small letter:
      // Shift and the small letter type it.
      "xdotool key shift+adiaeresis\n"
      "xdotool type --delay 60 'rzte \u6771\u4eac'\n"
      "xdotool key ctrl+a ctrl+c\n"
      "sleep 0.3\n"
      "timeout 10 xclip -o -selection clipboard >'" + copied + "'\n"
      "printf ' aus xclip' | timeout 10 xclip -i -selection clipboard\n"
      "sleep 0.3\n"
      "xdotool key End ctrl+v\n"
      "sleep 0.3\n"
      "xdotool mousemove --window \"$id\" 71 115 click --repeat 2 --delay 80 1\n"
      "sleep 0.5\n"
      "xdotool mousemove --window \"$id\" 382 15 click 1\n"
      "for n in $(seq 1 40); do kill -0 $pid 2>/dev/null || exit 0; sleep 0.25; done\n"
      "kill $pid; exit 3\n";
  ks::test::WriteFile(dir / "run.sh", script);
  const std::string command = "timeout 120 xvfb-run -a -s '-screen 0 1024x768x24' sh '" + (dir / "run.sh").string() +
                              "' >'" + (dir / "xvfb.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ks::test::ReadFile(dir / "xvfb.log") << ks::test::ReadFile(out);
  EXPECT_EQ(ks::test::ReadFile(copied), "\xC3\x84rzte \xE6\x9D\xB1\xE4\xBA\xAC");
  EXPECT_EQ(ks::test::ReadFile(out), "double click\n\xC3\x84rzte \xE6\x9D\xB1\xE4\xBA\xAC aus xclip\n");
}

}  // namespace
