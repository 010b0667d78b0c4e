#include <gtest/gtest.h>

#include <string>

#include "toolkit/core/char_builder.h"

namespace {

std::string text(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

struct EditCase {
  const char* name;
  std::string start;
  std::uint32_t (*op)(CharBuilder&);  // returns the operation's result (0 when it has none)
  std::string expected;
  std::uint32_t result;
};

TEST(CharBuilderEdit, InPlaceEdits) {
  const EditCase cases[] = {
      {"removeChar", "a-b-c", [](CharBuilder& s) { return s.removeChar('-'); }, "abc", 2},
      {"removeCharFrom", "a-b-c", [](CharBuilder& s) { return s.removeCharFrom('-', 2); }, "a-bc", 4},
      {"removeCharFrom at end", "a-b", [](CharBuilder& s) { return s.removeCharFrom('-', 3); }, "a-b", 3},
      {"removeCharFrom past end", "a-b", [](CharBuilder& s) { return s.removeCharFrom('-', 9); }, "a-b", 9},
      {"removeNonAscii", "a\xE9" "b\x80", [](CharBuilder& s) { return s.removeNonAscii(); }, "ab", 2},
      {"keepDigitsAndBlanks", "a1 2-3", [](CharBuilder& s) { s.keepDigitsAndBlanks(); return 0u; }, "1 23", 0},
      {"removeWhitespace", " a\tb\r\nc ", [](CharBuilder& s) { s.removeWhitespace(); return 0u; }, "abc", 0},
      {"removeControlChars", "a\x01\tb\x1f\n", [](CharBuilder& s) { return s.removeControlChars(); }, "a\tb\n", 2},
      {"keepNameChars", "a b!c-d.e:f_g/h\xE9", [](CharBuilder& s) { s.keepNameChars(); return 0u; }, "ab!c-d.e:f_gh\xE9", 0},
      {"sanitizePathChars", "a*b<c>d?e|f\\g", [](CharBuilder& s) { return s.sanitizePathChars(); }, "abcdef/g", 8},
      {"removeBackslashes", "a\\\\b\\c\\", [](CharBuilder& s) { s.removeBackslashes(); return 0u; }, "a\\bc", 0},
      {"removeRange", "abcdef", [](CharBuilder& s) { s.removeRange(1, 2); return 0u; }, "adef", 0},
      {"removeRange at length", "abc", [](CharBuilder& s) { s.removeRange(3, 0); return 0u; }, "abc", 0},
      {"removeRange too long", "abc", [](CharBuilder& s) { s.removeRange(1, 3); return 0u; }, "abc", 0},
      {"truncateAt length", "abc", [](CharBuilder& s) { return s.truncateAt(3); }, "abc", 3},
      {"truncateAt", "abc", [](CharBuilder& s) { return s.truncateAt(1); }, "a", 1},
      {"truncateTo", "abc", [](CharBuilder& s) { s.truncateTo(2); return 0u; }, "ab", 0},
      {"shorten", "abc", [](CharBuilder& s) { s.shorten(1); return 0u; }, "ab", 0},
      {"shorten past start", "abc", [](CharBuilder& s) { s.shorten(7); return 0u; }, "", 0},
      {"truncateAtChar", "a/b/c", [](CharBuilder& s) { return std::uint32_t(s.truncateAtChar('/')); }, "a", 1},
      {"truncateAtChar absent", "abc", [](CharBuilder& s) { return std::uint32_t(s.truncateAtChar('/')); }, "abc", 0},
      {"truncateAtLastChar", "a/b/c", [](CharBuilder& s) { return std::uint32_t(s.truncateAtLastChar('/')); }, "a/b", 1},
      {"cutAtLastChar keep", "a/b/c", [](CharBuilder& s) { return std::uint32_t(s.cutAtLastChar('/', false) == &s); }, "a/b/", 1},
      {"cutAtLastChar drop", "a/b/c", [](CharBuilder& s) { return std::uint32_t(s.cutAtLastChar('/', true) == &s); }, "a/b", 1},
      {"cutAtLastChar absent", "abc", [](CharBuilder& s) { return std::uint32_t(s.cutAtLastChar('/', true) == nullptr); }, "abc", 1},
      {"keepAfterChar", "k=v=w", [](CharBuilder& s) { s.keepAfterChar('=', true); return 0u; }, "v=w", 0},
      {"keepAfterChar keep", "k=v", [](CharBuilder& s) { s.keepAfterChar('=', false); return 0u; }, "=v", 0},
      {"cutAtString", "abXYcd", [](CharBuilder& s) { return std::uint32_t(s.cutAtString("XY", false)); }, "ab", 1},
      {"cutAtString keep", "abXYcd", [](CharBuilder& s) { return std::uint32_t(s.cutAtString("XY", true)); }, "abXY", 1},
      {"cutAtString empty", "abc", [](CharBuilder& s) { return std::uint32_t(s.cutAtString("", true)); }, "abc", 0},
      {"removeBefore", "abXYcd", [](CharBuilder& s) { return std::uint32_t(s.removeBefore("XY", false)); }, "XYcd", 1},
      {"removeBefore incl", "abXYcd", [](CharBuilder& s) { return std::uint32_t(s.removeBefore("XY", true)); }, "cd", 1},
      {"replaceChar", "a.b.c", [](CharBuilder& s) { return s.replaceChar('.', '_'); }, "a_b_c", 2},
      {"replaceAnyOf5", "a1b2c6", [](CharBuilder& s) { s.replaceAnyOf5("12345678", '#'); return 0u; }, "a#b#c6", 0},
      {"base64UrlToStd", "a-b_c", [](CharBuilder& s) { return s.base64UrlToStd(); }, "a+b/c", 5},
      {"replaceNulWithSpace", std::string("a\0b", 3), [](CharBuilder& s) { s.replaceNulWithSpace(); return 0u; }, "a b", 0},
      {"unshiftHighBitAlnum", "\xC1\xB5 z\xE1\xDA\xFB", [](CharBuilder& s) { s.unshiftHighBitAlnum(); return 0u; }, "A50zaZ0", 0},
  };
  for (const auto& c : cases) {
    CharBuilder sb;
    ASSERT_TRUE(sb.appendN(c.start.data(), std::uint32_t(c.start.size())));
    if (!c.start.empty() && c.start.back() == 0) FAIL() << "case starts with trailing NUL";
    std::uint32_t r = c.op(sb);
    EXPECT_EQ(text(sb), c.expected) << c.name;
    EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(sb.getString()[sb.getSize()], 0) << c.name;
  }
}

TEST(CharBuilderEdit, TrimsAndCase) {
  const EditCase cases[] = {
      {"trim all", "  \t\r\n", [](CharBuilder& s) { return s.trim(); }, "", 5},
      {"trim", " \tab c\r\n", [](CharBuilder& s) { return s.trim(); }, "ab c", 4},
      {"trim empty", "", [](CharBuilder& s) { return s.trim(); }, "", 0},
      {"trimSpaces", " \ta\n ", [](CharBuilder& s) { return s.trimSpaces(); }, "a\n", 3},
      {"trimRight", " a \r\n", [](CharBuilder& s) { return s.trimRight(); }, " a", 3},
      {"trimTrailingCrlf", "a \r\n\n", [](CharBuilder& s) { return s.trimTrailingCrlf(); }, "a ", 3},
      {"trimSymbols", "\"*-a@b/'", [](CharBuilder& s) { return s.trimSymbols(); }, "a@b", 5},
      {"collapseWhitespace", "a \t\r\n b  c", [](CharBuilder& s) { return s.collapseWhitespace(); }, "a b c", 5},
      {"toLowerCase", "AbZ\xC0\xD7\xDF\xE0", [](CharBuilder& s) { s.toLowerCase(); return 0u; }, "abz\xE0\xF7\xFF\xE0", 0},
      {"toUpperCase", "aBz\xE0\xF7\xFF\xC0", [](CharBuilder& s) { s.toUpperCase(); return 0u; }, "ABZ\xC0\xD7\xDF\xC0", 0},
      {"toLowerCase stops at NUL", std::string("A\0B", 3), [](CharBuilder& s) { s.toLowerCase(); return 0u; }, std::string("a\0B", 3), 0},
      {"lowerFirstChar", "ABC", [](CharBuilder& s) { s.lowerFirstChar(); return 0u; }, "aBC", 0},
      {"capitalizeWords", "one two-three\tfour\nfive.six", [](CharBuilder& s) { s.capitalizeWords(); return 0u; },
       "One Two-Three\tFour\nFive.six", 0},
  };
  for (const auto& c : cases) {
    CharBuilder sb;
    ASSERT_TRUE(sb.appendN(c.start.data(), std::uint32_t(c.start.size())));
    std::uint32_t r = c.op(sb);
    EXPECT_EQ(text(sb), c.expected) << c.name;
    EXPECT_EQ(r, c.result) << c.name;
  }
}

TEST(CharBuilderEdit, HeapTextsEditInPlace) {
  CharBuilder sb;
  ASSERT_TRUE(sb.appendFill(' ', 100));
  ASSERT_TRUE(sb.append("core"));
  ASSERT_TRUE(sb.appendFill(' ', 100));
  std::uint32_t cap = sb.getCapacity();
  EXPECT_EQ(sb.trim(), 200u);
  EXPECT_EQ(text(sb), "core");
  EXPECT_EQ(sb.getCapacity(), cap);
}

TEST(CharBuilderEdit, ReplaceCharUtf8) {
  struct Case {
    std::string in;
    char16_t a, b;
    std::string out;
  };
  const Case cases[] = {
      {"a.b.c", u'.', u'/', "a/b/c"},
      {"caf\xC3\xA9.txt", u'.', u'_', "caf\xC3\xA9_txt"},
      {"caf\xC3\xA9", u'\u00e9', u'e', "cafe"},
      {"abc", u'b', u'\u00e9', "a\xC3\xA9" "c"},
      {"x\xE2\x82\xAC", u'\u20ac', u'$', "x$"},
      {"abc", u'z', u'y', "abc"},
  };
  for (const auto& c : cases) {
    CharBuilder sb(c.in.c_str());
    sb.replaceCharUtf8(c.a, c.b);
    EXPECT_EQ(text(sb), c.out) << c.in;
  }
}

}  // namespace
