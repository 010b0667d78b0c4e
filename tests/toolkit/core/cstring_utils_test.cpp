/*
 * Pins down the results of byte-string helpers: case-blind comparison and search, wildcards,
 * copying, allocation, byte-order packing and an environment lookup. Two case folds must be kept
 * apart, one that also covers Latin-1 letters and one for ASCII letters only, so the same two
 * bytes can be equal to one function and different to another. Null arguments are tried on many
 * helpers, and the outcome depends on the function: a null may count as an empty string, as no
 * match, or as nothing to do. The tests share no state, and in the tables SCOPED_TRACE names the
 * failing row.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"

namespace {

TEST(CStringUtils, Latin1Fold) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Upper and lower case lie 0x20 apart, but that distance alone isn't enough: 0x5B "[" and 0x7B
  // "{" stay different, as do 0xDF and 0xFF. The signs 0xD7 and 0xF7 do fold together although
  // they aren't letters.
  const Case cases[] = {
      {"\xE9t\xE9", "\xC9T\xC9", true},
      {"\xFF", "\xDF", false},
      {"\xF7", "\xD7", true},
      {"", "", true},
      {"abc", "ABC", true},
      {"abc", "ABCD", false},
      {"[", "{", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(equalsNoCase(c.a, c.b), c.equal);
  }
  // Null equals nothing here, not even the empty string, while the compare functions below treat
  // the two as the same.
  EXPECT_FALSE(equalsNoCase(nullptr, ""));
  EXPECT_FALSE(equalsNoCaseN(nullptr, "", 3));
  EXPECT_TRUE(equalsNoCaseN("abX", "ABy", 2));
  // Both strings end before the count is used up, which is a match; in the next line only one of
  // them ends at 2, which is not.
  EXPECT_TRUE(equalsNoCaseN("ab", "AB", 5));
  EXPECT_FALSE(equalsNoCaseN("ab", "ABC", 5));
  EXPECT_TRUE(equalsNoCaseN("x", "y", 0));
}

TEST(CStringUtils, CompareNoCaseOrders) {
  struct Case {
    const char* a;
    const char* b;
    int latin1;
    int sign;  // of the ASCII-only comparison
  };
  // As a signed byte 0x80 is -128 and sorts before "a" (97); unsigned it is 128 and sorts after
  // it. That is why the two result columns have opposite signs in that row.
  const Case cases[] = {
      {"abc", "ABC", 0, 0},
      {"ab", "abc", -1, -1},
      {"abd", "ABC", 1, 1},
      // 0x80 and above sort before ASCII in the signed Latin-1 order.
      {"\x80", "a", -1, 1},
      {"\xE9", "\xC9", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compareNoCaseLatin1(c.a, c.b), c.latin1);
    const int r = compareNoCase(c.a, c.b);
    // Only the sign of compareNoCase is relied on, so it is reduced to -1, 0 or 1. The Latin-1
    // version is held to exactly those values.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
  EXPECT_EQ(compareNoCaseLatin1N("abX", "ABY", 2), 0);
  EXPECT_EQ(compareNoCaseLatin1N("a", "b", 0), 0);
  EXPECT_EQ(compareNoCaseLatin1(nullptr, ""), 0);
  EXPECT_EQ(compareNoCaseLatin1(nullptr, "a"), -1);
  EXPECT_EQ(compareNoCase(nullptr, ""), 0);
  EXPECT_LT(compareNoCase(nullptr, "a"), 0);
  EXPECT_EQ(strnicmpSafe("HELLO", "help", 3), 0);
}

TEST(CStringUtils, FindNoCase) {
  const char* text = "Hello World";
  EXPECT_EQ(findNoCase(text, "WORLD"), text + 6);
  EXPECT_EQ(findNoCase(text, "lo w"), text + 3);
  // An empty search text finds nothing, unlike in strstrSafe and findInText, which return the
  // start of the text.
  EXPECT_EQ(findNoCase(text, ""), nullptr);
  EXPECT_EQ(findNoCase("", "a"), nullptr);
  EXPECT_EQ(findNoCase(nullptr, "a"), nullptr);
  EXPECT_EQ(findNoCase(text, "worlds"), nullptr);
  const char* latin = "x\xE9t\xE9";
  EXPECT_EQ(findNoCase(latin, "\xC9T"), latin + 1);
  // The occurrence must start within n bytes but may run beyond them.
  EXPECT_EQ(findNoCaseN(text, "world", 7), text + 6);
  // "World" starts at offset 6, and n = 6 admits only the starts 0 to 5.
  EXPECT_EQ(findNoCaseN(text, "world", 6), nullptr);
  EXPECT_EQ(findNoCaseN(text, "h", 0), nullptr);
}

TEST(CStringUtils, LowerLatin1InPlace) {
  // Lowering adds 0x20 to the bytes from 0xC0 to 0xDF shown here, so 0xDF becomes 0xFF, although
  // equalsNoCase keeps those two apart.
  char s[] = "AbC\xC0\xD7\xDF\xE0\xFF";
  toLowerLatin1InPlace(s);
  EXPECT_STREQ(s, "abc\xE0\xF7\xFF\xE0\xFF");
  toLowerLatin1InPlace(nullptr);
}

TEST(CStringUtils, WildcardMatch) {
  struct Case {
    const char* text;
    const char* pattern;
    bool caseSensitive;
    bool match;
  };
  // The parts before and after a star may not share characters: "a*a" needs two of them, so "a"
  // fails. The last part is tied to the end of the text, which lets "a*bc" match "abcbc" although
  // "bc" already occurs at offset 1.
  const Case cases[] = {
      {"", "*", true, true},
      {"", "", true, true},
      {"", "**", true, true},
      {"", "a*", true, false},
      {"abc", "", true, false},
      {"abc", "*", true, true},
      {"a", "a*a", true, false},
      {"aa", "a*a", true, true},
      {"abab", "*ab*b", true, true},
      {"file.TXT", "*.txt", false, true},
      {"file.TXT", "*.txt", true, false},
      {"abc", "abc", true, true},
      {"abc", "ABC", false, true},
      {"abc", "ab", true, false},
      {"abcdef", "ab*ef", true, true},
      {"abcdef", "ab*cd*ef", true, true},
      {"abef", "ab*cd*ef", true, false},
      {"abcbc", "a*bc", true, true},
      // The middle segment is taken at its leftmost occurrence, no backtracking.
      {"xaybyab", "x*ab", true, true},
      {"abc", "abc*", true, true},
      {"ab", "abc*", true, false},
      {"\xE9", "\xC9", false, false},  // ASCII-only fold here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "' ~ '" + c.pattern + "'");
    EXPECT_EQ(wildcardMatch(c.text, c.pattern, c.caseSensitive), c.match);
  }
  // Null never matches, though "*" does match the empty string.
  EXPECT_FALSE(wildcardMatch(nullptr, "*", true));
  EXPECT_FALSE(wildcardMatch("a", nullptr, true));
}

TEST(CStringUtils, NullTolerantWrappers) {
  EXPECT_EQ(strCompare(nullptr, ""), 0);
  EXPECT_LT(strCompare("a", "\xE9"), 0);  // bytes taken unsigned
  EXPECT_GT(strCompare("abc", "ab"), 0);
  EXPECT_EQ(strLength(nullptr), 0u);
  EXPECT_EQ(strLength("abc"), 3u);
  EXPECT_EQ(strLengthMax("abcdef", 3), 3);
  EXPECT_EQ(strLengthMax("ab", 10), 2);
  EXPECT_EQ(strchrSafe(nullptr, 'a'), nullptr);
  const char* path = "a/b/c";
  EXPECT_EQ(strrchrSafe(path, '/'), path + 3);
  // Searching for 0 finds the terminator, at offset 5 of this five-character string.
  EXPECT_EQ(strrchrSafe(path, 0), path + 5);
  EXPECT_EQ(strrchrSafe(path, 'x'), nullptr);
  const char* mixed = "a b\tc";
  // The first character given has priority over position: the tab at 3 wins over the blank at 1.
  // The second one is used only if the first doesn't occur at all.
  EXPECT_EQ(strchrEither(mixed, '\t', ' '), mixed + 3);
  EXPECT_EQ(strchrEither(mixed, 'z', ' '), mixed + 1);
  const char* text = "hay";
  EXPECT_EQ(strstrSafe(text, nullptr), text);
  EXPECT_NE(strstrSafe(nullptr, nullptr), nullptr);
  EXPECT_EQ(strncmpSafe(nullptr, "a", 1) < 0, true);

  char buf[6];
  std::memset(buf, 'x', sizeof buf);
  // A short source is padded with zeros up to the count of 5, and the sixth byte stays untouched.
  strCopyN(buf, "ab", 5);
  EXPECT_EQ(std::memcmp(buf, "ab\0\0\0x", 6), 0);
  std::memset(buf, 'x', sizeof buf);
  // When the count cuts the source, no terminator is written, so the buffer can't be read as a
  // string here and is compared with memcmp.
  strCopyN(buf, "abcdef", 3);
  EXPECT_EQ(std::memcmp(buf, "abcxxx", 6), 0);
  strCopy(nullptr, "a");
  strCopy(buf, "hi");
  EXPECT_STREQ(buf, "hi");

  // Null yields an allocated empty string, not null, so the caller has something to release with
  // freeBytes either way.
  char* dup = strDup(nullptr);
  ASSERT_NE(dup, nullptr);
  EXPECT_STREQ(dup, "");
  freeBytes(dup);
  dup = strDup("copy");
  EXPECT_STREQ(dup, "copy");
  freeBytes(dup);

  EXPECT_EQ(memsetSafe(nullptr, 0, 4), nullptr);
  EXPECT_EQ(memsetSafe(buf, 0, 0), nullptr);
  EXPECT_TRUE(isAscii7(nullptr));
  EXPECT_FALSE(isAscii7("a\x80"));
  EXPECT_TRUE(hasXmlSpecial("a<b"));
  EXPECT_FALSE(hasXmlSpecial(nullptr));
}

TEST(CStringUtils, CountedSearches) {
  const char* text = "abcdef";
  EXPECT_EQ(findInText(text, "abcd", 3), nullptr);
  EXPECT_EQ(findInText(text, "", 3), text);
  // The match has to lie wholly within the counted bytes: "cd" ends at offset 4, so 4 finds it and
  // 3 doesn't. findNoCaseN limits just the start.
  EXPECT_EQ(findInText(text, "cd", 4), text + 2);
  EXPECT_EQ(findInText(text, "cd", 3), nullptr);
  // The count decides where the text ends, so a zero byte inside it doesn't stop the search.
  const char withNul[] = "ab\0cd";
  EXPECT_EQ(findInText(withNul, "cd", 5), withNul + 3);
  EXPECT_EQ(findInText(nullptr, "a", 5), nullptr);

  const auto* data = reinterpret_cast<const std::uint8_t*>("xxPKyy");
  EXPECT_EQ(findInBytes(data, 6, "PK"), data + 2);
  EXPECT_EQ(findInBytes(data, 3, "PK"), nullptr);
  EXPECT_EQ(findInBytes(data, 6, ""), data);
  EXPECT_EQ(findInBytes(data, 0, "PK"), nullptr);
}

TEST(CStringUtils, Allocation) {
  // A request for zero elements gives null, so null from these functions doesn't always mean that
  // memory ran out.
  EXPECT_EQ(allocBytes(0), nullptr);
  EXPECT_EQ(allocInt32Array(0), nullptr);
  std::uint8_t* z = allocZeroed(16);
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(z[i], 0);
  freeBytes(z);
  freeBytes(nullptr);
}

TEST(CStringUtils, ByteOrder) {
  std::uint8_t out[8];
  // The first argument selects the byte order: true puts the lowest byte first, false the highest.
  pack32(false, 0x01020304u, out);
  EXPECT_EQ(std::memcmp(out, "\x01\x02\x03\x04", 4), 0);
  pack32(true, 0x01020304u, out);
  EXPECT_EQ(std::memcmp(out, "\x04\x03\x02\x01", 4), 0);
  pack16(false, 0xABCD, out);
  EXPECT_EQ(std::memcmp(out, "\xAB\xCD", 2), 0);
  pack16(true, 0xABCD, out);
  EXPECT_EQ(std::memcmp(out, "\xCD\xAB", 2), 0);
  pack64(true, 0x0102030405060708ull, out);
  EXPECT_EQ(std::memcmp(out, "\x08\x07\x06\x05\x04\x03\x02\x01", 8), 0);
  pack64(false, 0x0102030405060708ull, out);
  EXPECT_EQ(std::memcmp(out, "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);

  const std::uint8_t be[] = {0, 0, 0, 1, 0, 0, 0, 2};
  EXPECT_EQ(unpack64(false, be), (1ull << 32) + 2);
  // Read lowest byte first, the 1 at index 3 is worth 1 << 24 and the 2 at index 7 is worth 2 <<
  // 56.
  EXPECT_EQ(unpack64(true, be), (2ull << 56) + (1ull << 24));
  EXPECT_EQ(unpack32(false, be + 4), 2u);
  EXPECT_EQ(unpack32(true, be + 4), 0x02000000u);
  // From index 3 the two bytes are 1 and 0, giving 1 or 0x100 depending on the order.
  EXPECT_EQ(unpack16(true, be + 3), 1u);
  EXPECT_EQ(unpack16(false, be + 3), 0x100u);
  EXPECT_EQ(unpack32(true, nullptr), 0u);
  pack32(true, 1, nullptr);
  // Round trips at unaligned addresses.
  std::uint8_t buf[9];
  // Of two neighbouring addresses at least one is odd, and nine bytes leave room for the eight
  // written from index 1.
  pack64(false, 0xFEDCBA9876543210ull, buf + 1);
  EXPECT_EQ(unpack64(false, buf + 1), 0xFEDCBA9876543210ull);
  // These two hold on little-endian machines only.
  EXPECT_TRUE(isLittleEndianHost());
  EXPECT_FALSE(isBigEndianHost());
}

TEST(CStringUtils, GetEnvInto) {
  // The builder starts with text because the value is appended to it; an unset variable returns
  // false and leaves it alone.
  CharBuilder out("x=");
  setenv("KS_CORE_TEST_VAR", "value", 1);
  EXPECT_TRUE(getEnvInto("KS_CORE_TEST_VAR", out));
  EXPECT_STREQ(out.getString(), "x=value");
  unsetenv("KS_CORE_TEST_VAR");
  EXPECT_FALSE(getEnvInto("KS_CORE_TEST_VAR", out));
  EXPECT_STREQ(out.getString(), "x=value");
}

}  // namespace
