/*
 * Moves a TextCursor over short texts and checks what was copied out, what is left from the
 * position on, and the returned result. Most tests are tables of Case values grouped by kind of
 * movement; run() gives each a fresh cursor at the start of its text, and the step lambda makes
 * the calls under test and reduces their results to one bool. The last test instead keeps cursors
 * across several calls, to cover replacing, extending and trimming the text, embedded NUL bytes
 * and loading from a file.
 */
#include "toolkit/core/text_cursor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/kernel32/paths.h"
#include "tests/support/test_root.h"
#include "toolkit/core/byte_buffer.h"

namespace {

// One step over a text: what it copied, what is left from the position on,
// and its result.
struct Case {
  // Also becomes the GoogleTest name of the case, so it must be unique within its suite and hold
  // only letters, digits and underscores.
  const char* name;
  // Reaches the cursor through c_str(), so a NUL byte here would cut the text short; the last test
  // covers NULs with appendTextN().
  std::string text;
  // Steps that return nothing useful end in ", true", so for them only the copied text and the
  // position are really checked.
  std::function<bool(TextCursor&, CharBuilder&)> step;
  // The copied part leaves out the "[" that run() puts into the output first.
  std::string copied, rest;
  bool result;
};

void run(const Case& c) {
  TextCursor cursor(c.text.c_str());
  // The output is not empty at the start, so a capture that cleared or overwrote it would fail;
  // captures have to append.
  CharBuilder out("[");
  EXPECT_EQ(c.step(cursor, out), c.result) << c.name;
  EXPECT_EQ(std::string(out.getString(), out.getSize()), "[" + c.copied) << c.name;
  EXPECT_EQ(std::string(cursor.getText().getString() + cursor.position()), c.rest) << c.name;
}

// These captures stop in front of the stop byte and leave it unread. Reaching the end of the text
// first still counts as success: "abc" with no '>' is copied whole.
class CaptureToStop : public testing::TestWithParam<Case> {};
TEST_P(CaptureToStop, CopiesUpToTheStop) { run(GetParam()); }
// The AnyN captures get exactly N stop bytes, and a shorter set is filled up by repeating one, as
// '>' is in the set of seven. captureToken() answers with the number of bytes copied, 4 for "name"
// and 0 for an empty set. captureUntilIn() passes over a stop byte that follows a backslash, and
// copies both.
INSTANTIATE_TEST_SUITE_P(
    TextCursor, CaptureToStop,
    testing::Values(
        Case{"untilChar", "abc>d", [](TextCursor& t, CharBuilder& o) { return t.captureUntilChar('>', o); }, "abc", ">d",
             true},
        Case{"untilCharMissing", "abc", [](TextCursor& t, CharBuilder& o) { return t.captureUntilChar('>', o); }, "abc", "",
             true},
        Case{"untilCharEmptyRun", ">", [](TextCursor& t, CharBuilder& o) { return t.captureUntilChar('>', o); }, "", ">",
             true},
        Case{"any7", "name/>", [](TextCursor& t, CharBuilder& o) { return t.captureUntilAny7(" \t\r\n/>>", o); }, "name",
             "/>", true},
        Case{"any2", "x'y\"z", [](TextCursor& t, CharBuilder& o) { return t.captureUntilAny2("\"\"", o); }, "x'y", "\"z",
             true},
        Case{"any4", "v; q", [](TextCursor& t, CharBuilder& o) { return t.captureUntilAny4("; \t\r", o); }, "v", "; q",
             true},
        Case{"any5", "ab\ncd", [](TextCursor& t, CharBuilder& o) { return t.captureUntilAny5("\"'\r\n\n", o); }, "ab",
             "\ncd", true},
        Case{"token", "name = value",
             [](TextCursor& t, CharBuilder& o) { return t.captureToken(" =", o) == 4; }, "name", " = value", true},
        Case{"tokenEmptySet", "abc", [](TextCursor& t, CharBuilder& o) { return t.captureToken("", o) == 0; }, "", "abc",
             true},
        Case{"untilIn", "a\\;b;c", [](TextCursor& t, CharBuilder& o) { return t.captureUntilIn(";", o); }, "a\\;b", ";c",
             true},
        Case{"untilInFirst", ";x", [](TextCursor& t, CharBuilder& o) { return t.captureUntilIn(";", o); }, "", ";x", true},
        // Only the one byte before counts: after two backslashes the stop is
        // still escaped.
        Case{"untilInDouble", "a\\\\;b;", [](TextCursor& t, CharBuilder& o) { return t.captureUntilIn(";", o); },
             "a\\\\;b", ";", true},
        Case{"untilInNullSet", "abc", [](TextCursor& t, CharBuilder& o) { return t.captureUntilIn(nullptr, o); }, "",
             "abc", true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A stop byte can be hidden from these captures by a backslash or by quotes. The hiding bytes are
// copied too; nothing is unescaped or unquoted on the way.
class CaptureEscapedOrQuoted : public testing::TestWithParam<Case> {};
TEST_P(CaptureEscapedOrQuoted, CopiesTheBytesAsTheyStand) { run(GetParam()); }
// captureUntilCharEscaped() takes a backslash and the byte after it as a pair, so two backslashes
// leave the following ';' a real stop, unlike in captureUntilIn(). A quote hides blanks only if a
// partner follows: "x='a b" stops at its first blank. Within one kind of quote the other kind is
// plain text. The Jis variant also follows escape sequences: ESC $ B starts two-byte characters
// and ESC ( B returns to single bytes, where quotes count again.
INSTANTIATE_TEST_SUITE_P(
    TextCursor, CaptureEscapedOrQuoted,
    testing::Values(
        Case{"escaped", "a\\;b;c", [](TextCursor& t, CharBuilder& o) { return t.captureUntilCharEscaped(';', o); },
             "a\\;b", ";c", true},
        Case{"escapedTakesBackslash", "a\\\\;b",
             [](TextCursor& t, CharBuilder& o) { return t.captureUntilCharEscaped(';', o); }, "a\\\\", ";b", true},
        Case{"escapedAtEnd", "ab\\", [](TextCursor& t, CharBuilder& o) { return t.captureUntilCharEscaped(';', o); },
             "ab\\", "", true},
        Case{"unquoted", "x='a b' y", [](TextCursor& t, CharBuilder& o) { return t.captureUntilCharUnquoted(' ', o); },
             "x='a b'", " y", true},
        Case{"unquotedUnbalanced", "x='a b",
             [](TextCursor& t, CharBuilder& o) { return t.captureUntilCharUnquoted(' ', o); }, "x='a", " b", true},
        Case{"unquotedOtherQuotePlain", "x='a\"b c' d\"e f",
             [](TextCursor& t, CharBuilder& o) { return t.captureUntilCharUnquoted(' ', o); }, "x='a\"b c'", " d\"e f",
             true},
        Case{"unquotedDouble", "a=\"x;y\";z",
             [](TextCursor& t, CharBuilder& o) { return t.captureUntilCharUnquoted(';', o); }, "a=\"x;y\"", ";z", true},
        // In a double-byte stretch a quote byte opens nothing.
        Case{"jisDoubleByte", "a\x1B$B'\x1B(B b'c",
             [](TextCursor& t, CharBuilder& o) { return t.captureUntilCharUnquotedJis(' ', o); }, "a\x1B$B'\x1B(B",
             " b'c", true},
        Case{"jisPlainWithoutEscape", "a' b' c",
             [](TextCursor& t, CharBuilder& o) { return t.captureUntilCharUnquotedJis(' ', o); }, "a' b'", " c", true},
        // A quote right after a closing one opens no new part.
        Case{"jisDoubledClose", "'a'' b",
             [](TextCursor& t, CharBuilder& o) { return t.captureUntilCharUnquotedJis(' ', o); }, "'a''", " b", true},
        Case{"notJisDoubledClose", "'a'' b' c",
             [](TextCursor& t, CharBuilder& o) { return t.captureUntilCharUnquoted(' ', o); }, "'a'' b'", " c", true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// These captures copy the ending as well and leave the position behind it. They fail differently:
// captureBalanced() keeps what it copied and ends at the end of the text, while
// captureThroughNoCase() copies nothing and does not move.
class CaptureThroughOrBalanced : public testing::TestWithParam<Case> {};
TEST_P(CaptureThroughOrBalanced, CopiesAndPassesTheEnd) { run(GetParam()); }
// The number passed to captureBalanced() is the depth already open. From 1, "a<b>c>d" goes to 2 at
// '<', back to 1 at the first '>' and to 0 at the second, where it stops; a depth of 0 is finished
// at once. If both characters are equal, the first one met closes. In the long case 299 openers
// plus the one already open need 300 closers.
INSTANTIATE_TEST_SUITE_P(
    TextCursor, CaptureThroughOrBalanced,
    testing::Values(
        Case{"balanced", "a<b>c>d", [](TextCursor& t, CharBuilder& o) { return t.captureBalanced('<', '>', 1, o); },
             "a<b>c>", "d", true},
        Case{"balancedUnended", "a<b", [](TextCursor& t, CharBuilder& o) { return t.captureBalanced('<', '>', 1, o); },
             "a<b", "", false},
        Case{"balancedDepth0", "abc", [](TextCursor& t, CharBuilder& o) { return t.captureBalanced('<', '>', 0, o); },
             "", "abc", true},
        Case{"balancedSameChar", "ab|cd", [](TextCursor& t, CharBuilder& o) { return t.captureBalanced('|', '|', 1, o); },
             "ab|", "cd", true},
        // Longer than the 128-byte stage.
        Case{"balancedLong", std::string(299, '(') + std::string(300, ')') + "x",
             [](TextCursor& t, CharBuilder& o) { return t.captureBalanced('(', ')', 1, o); },
             std::string(299, '(') + std::string(300, ')'), "x", true},
        Case{"throughNoCase", "a<BODY>b",
             [](TextCursor& t, CharBuilder& o) { return t.captureThroughNoCase("<body>", o); }, "a<BODY>", "b", true},
        Case{"throughLatin1", "x\xC9T\xC9y", [](TextCursor& t, CharBuilder& o) { return t.captureThroughNoCase("\xE9t\xE9", o); },
             "x\xC9T\xC9", "y", true},
        Case{"throughMissing", "abc", [](TextCursor& t, CharBuilder& o) { return t.captureThroughNoCase("x", o); }, "",
             "abc", false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// These steps move the position, or only look ahead, and leave the output alone, apart from
// nextAndTake. A seek rests in front of its target and a skipPast behind it; a text search that
// finds nothing stays where it was.
class SkipAndSeek : public testing::TestWithParam<Case> {};
TEST_P(SkipAndSeek, MovesWithoutCopying) { run(GetParam()); }
// seekCharBefore() returns false when it meets the stop first, and rests on it; running out of
// text gives true. skipToCloseParen() passes inner pairs, so in "a(b)c)d" it rests on the second
// ')'. lookAheadFor() never moves the position, and it tests the stop set before the target: with
// '=' in both, the answer is false.
INSTANTIATE_TEST_SUITE_P(
    TextCursor, SkipAndSeek,
    testing::Values(
        Case{"skipChars4", " \t\r\n= v", [](TextCursor& t, CharBuilder&) { return t.skipChars4(' ', '\t', '\r', '\n'), true; },
             "", "= v", true},
        Case{"skipCharsIn", "aabbc", [](TextCursor& t, CharBuilder&) { return t.skipCharsIn("ab"), true; }, "", "c", true},
        Case{"skipChar", "---x", [](TextCursor& t, CharBuilder&) { return t.skipChar('-'), true; }, "", "x", true},
        Case{"seekChar", "ab=c", [](TextCursor& t, CharBuilder&) { return t.seekChar('='), true; }, "", "=c", true},
        Case{"seekCharIn", "abc;d", [](TextCursor& t, CharBuilder&) { return t.seekCharIn(",;"), true; }, "", ";d", true},
        Case{"seekCharBeforeStop", "ab<c>", [](TextCursor& t, CharBuilder&) { return t.seekCharBefore('>', '<'); }, "",
             "<c>", false},
        Case{"seekCharBeforeTarget", "ab>c<", [](TextCursor& t, CharBuilder&) { return t.seekCharBefore('>', '<'); }, "",
             ">c<", true},
        Case{"seekCharBeforeEnd", "abc", [](TextCursor& t, CharBuilder&) { return t.seekCharBefore('>', '<'); }, "", "",
             true},
        Case{"closeParen", "a(b)c)d", [](TextCursor& t, CharBuilder&) { return t.skipToCloseParen(), true; }, "", ")d",
             true},
        Case{"seekNoCase", "<html><body>", [](TextCursor& t, CharBuilder&) { return t.seekNoCase("BODY"); }, "", "body>",
             true},
        Case{"seekNoCaseMissing", "<html>", [](TextCursor& t, CharBuilder&) { return t.seekNoCase("body"); }, "",
             "<html>", false},
        Case{"skipPastNoCase", "a--X--b", [](TextCursor& t, CharBuilder&) { return t.skipPastNoCase("--x--"); }, "", "b",
             true},
        Case{"skipPast", "aXbxb", [](TextCursor& t, CharBuilder&) { return t.skipPast("xb"); }, "", "", true},
        Case{"skipPastMissing", "aXb", [](TextCursor& t, CharBuilder&) { return t.skipPast("xb"); }, "", "aXb", false},
        Case{"lookAhead", "a b=c", [](TextCursor& t, CharBuilder&) { return t.lookAheadFor('=', ">"); }, "", "a b=c",
             true},
        Case{"lookAheadStopped", "a>b=c", [](TextCursor& t, CharBuilder&) { return t.lookAheadFor('=', ">"); }, "",
             "a>b=c", false},
        Case{"lookAheadStopFirst", "a=b", [](TextCursor& t, CharBuilder&) { return t.lookAheadFor('=', "="); }, "",
             "a=b", false},
        Case{"readInt", "42x",
             [](TextCursor& t, CharBuilder&) {
               // Starts at a value the text cannot give, so 42 must have come from readInt(),
               // which then rests on the 'x'.
               std::int32_t v = -1;
               return t.readInt(v) && v == 42;
             },
             "", "x", true},
        Case{"readIntNone", "x",
             [](TextCursor& t, CharBuilder&) {
               // Without digits readInt() must return false and also set the value to 0. Only both
               // together make this step false; a value left at -1 would make it true.
               std::int32_t v = -1;
               return t.readInt(v) || v != 0;
             },
             "", "x", false},
        Case{"nextAndTake", "ab",
             [](TextCursor& t, CharBuilder& o) {
               // nextChar() passes 'a' without copying it, and the first takeChar() copies 'b'. At
               // the end of the text the second takeChar() adds nothing and nextChar() gives 0.
               const bool first = t.nextChar() == 'a';
               t.takeChar(o);
               t.takeChar(o);
               return first && t.nextChar() == 0 && t.atEnd();
             },
             "b", "", true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(TextCursor, TextIsReplacedAndExtended) {
  ByteBuffer bytes;
  bytes.append("ab\0\0", 4);
  TextCursor fromBytes(bytes);
  EXPECT_EQ(fromBytes.getText().getSize(), 2u) << "trailing NUL bytes are not text";

  TextCursor t("hello world");
  // Leaves the position at 6, so the pointer passed next lies inside the very text being replaced.
  t.skipPast("hello ");
  // The new text may come from the cursor's own.
  t.setText(t.getText().getString() + t.position());
  EXPECT_STREQ(t.getText().getString(), "world");
  EXPECT_EQ(t.position(), 0);
  // Puts the position at 2, on the 'r' of "world". Appending must not move it, and neither must
  // the refused null text and zero length.
  t.seekChar('r');
  EXPECT_TRUE(t.appendText("!!"));
  EXPECT_FALSE(t.appendText(nullptr));
  EXPECT_FALSE(t.appendTextN("x", 0));
  EXPECT_EQ(t.position(), 2);
  // The return value is the size of the whole text afterwards: 7 bytes less two '!' is 5. The 'w'
  // lies before position 2, so the second call removes nothing.
  EXPECT_EQ(t.removeCharAhead('!'), 5);
  EXPECT_EQ(t.removeCharAhead('w'), 5) << "only from the position on";
  EXPECT_STREQ(t.getText().getString(), "world");
  CharBuilder other("new");
  EXPECT_STREQ(t.setTextFrom(other), "new");
  EXPECT_STREQ(t.setTextFrom(t.getText()), "new");
  EXPECT_EQ(t.position(), 0);

  // An embedded NUL ends every scan.
  TextCursor nul;
  // All five bytes are stored, yet the capture for 'd' ends after "ab", and atEnd() is true there
  // although "cd" follows.
  ASSERT_TRUE(nul.appendTextN("ab\0cd", 5));
  CharBuilder out;
  EXPECT_TRUE(nul.captureUntilChar('d', out));
  EXPECT_STREQ(out.getString(), "ab");
  EXPECT_TRUE(nul.atEnd());

  const auto drive = win::FindDrive('C');
  ASSERT_TRUE(drive.has_value());
  ks::test::WriteFile(drive->hostPath / "tctest" / "in.txt", "file text");
  // The constructors report through this flag. It holds the opposite of the expected outcome
  // before each of them: false before the good load, then true before the missing file, so both
  // must write it.
  bool ok = false;
  TextCursor file("C:\\tctest\\in.txt", ok, nullptr);
  EXPECT_TRUE(ok);
  EXPECT_STREQ(file.getText().getString(), "file text");
  TextCursor missing("C:\\tctest\\missing.txt", ok, nullptr);
  EXPECT_FALSE(ok);
}

}  // namespace
