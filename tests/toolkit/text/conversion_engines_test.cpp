/*
 * Checks the converter's engines one at a time: table pages to and from UTF-16, UTF-16 to UTF-8
 * and back, and the direct road from a page to UTF-8. Most tests walk a table of byte strings, run
 * a fresh converter on each row and compare both the result flag and the exact output. UTF-16 text
 * is written as little-endian bytes, the form in which the engines take and give it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/text/charset_converter.h"
#include "toolkit/text/code_page_tables.h"
#include "toolkit/text/utf_helpers.h"

namespace {

// The size is tested first, so an empty buffer gives an empty string without its data pointer
// being used.
std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}

// Writes the low byte first: 0x20AC becomes AC 20.
std::string le(const std::vector<std::uint16_t>& units) {
  std::string s;
  for (std::uint16_t u : units) {
    s += static_cast<char>(u & 0xFF);
    s += static_cast<char>(u >> 8);
  }
  return s;
}

// The pointer is good only as long as the string. A temporary made in the call's argument list
// lasts until the whole expression ends, which covers the call.
const std::uint8_t* bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }
std::uint32_t size(const std::string& s) { return static_cast<std::uint32_t>(s.size()); }

TEST(ConversionEngines, ToUnicode) {
  // Lengths are explicit where a row holds a zero byte, since a plain literal would end there. In
  // the 932 row, 82 A0 is taken as one two-byte character (U+3042) and B1 alone as U+FF71.
  // Unmapped bytes vanish without turning the result false; only a page that can't be converted
  // does that.
  const struct {
    int cp;
    std::string in, out;
    bool ok;
  } cases[] = {
      {1252, std::string("A\0B", 3), le({0x41, 0x00, 0x42}), true},
      {1252, "a\x81z", le({0x61, 0x7A}), true},       // unmapped byte dropped
      {1252, "\x80", le({0x20AC}), true},
      {932, "\x82\xA0\xB1", le({0x3042, 0xFF71}), true},
      {932, "A\x82", le({0x41}), true},               // a lead as the last byte, unmapped
      {932, std::string("\x82\xA0\0", 3), le({0x3042, 0}), true},
      {936, "\xC4\xE3\x80", le({0x4F60, 0x20AC}), true},
      {52936, "\xC4\xE3", le({0x4F60}), true},
      {949, "\xB0\xA1", le({0xAC00}), true},
      {950, "\xA4\xA4", le({0x4E2D}), true},
      {37, "\xC1\x40", le({0x41, 0x20}), true},
      {20932, "abc", "", false},                      // no tables
      {28600, "abc", "", false},                      // tables, but not converted
  };
  for (const auto& c : cases) {
    CharsetConverter cv;
    ByteBuffer out;
    EXPECT_EQ(c.ok, cv.convertToUnicodeHC(c.cp, bytes(c.in), size(c.in), out, nullptr)) << c.cp;
    EXPECT_EQ(c.out, str(out)) << c.cp;
  }
}

TEST(ConversionEngines, FromUnicode) {
  // A unit the page lacks makes the result false, but the rest is still converted: 41, 4E00, 20AC
  // gives "A" and 80. A trailing odd byte is dropped with the same result. The literal before "A"
  // is split because a hex escape takes in every hex digit that follows, so \xB1A would be one
  // escape.
  const struct {
    int cp;
    std::string in, out;
    bool ok;
  } cases[] = {
      {1252, le({0x41, 0x4E00, 0x20AC}), "A\x80", false},  // everything else converted
      {1252, le({0x41, 0x00, 0x42}), std::string("A\0B", 3), true},
      {28596, le({0x0661, 0x06F2}), "12", true},
      {932, le({0x3042, 0xFF71, 0x41}), "\x82\xA0\xB1" "A", true},
      {37, le({0x41, 0x00}), std::string("\xC1\0", 2), true},
      {1252, le({0x41}) + "B", "A", false},                // half a unit
      {1252, "B", "", false},
      {20932, le({0x41}), "", false},
  };
  for (const auto& c : cases) {
    CharsetConverter cv;
    ByteBuffer out;
    EXPECT_EQ(c.ok, cv.convertFromUnicodeHC(c.cp, bytes(c.in), size(c.in), out, nullptr)) << c.cp;
    EXPECT_EQ(c.out, str(out)) << c.cp;
  }
}

// A null table is a failure, while null or zero-length input counts as success with nothing to do.
// The four calls share one buffer, so the size check at the end covers them all.
TEST(ConversionEngines, MissingTables) {
  CharsetConverter cv;
  ByteBuffer out;
  EXPECT_FALSE(cv.convertToUnicodeHCVar(nullptr, bytes("a"), 1, out, nullptr));
  EXPECT_FALSE(cv.convertFromUnicodeByHash(nullptr, bytes("a\0"), 2, out, nullptr));
  EXPECT_TRUE(cv.convertToUnicodeHC(1252, nullptr, 4, out, nullptr));
  EXPECT_TRUE(cv.convertFromUnicodeHC(1252, bytes("a"), 0, out, nullptr));
  EXPECT_EQ(0u, out.getSize());
}

TEST(ConversionEngines, Utf16ToUtf8) {
  // D800 DC00 combines to U+10000 and takes four bytes. A lone half is neither dropped nor an
  // error: it is written as its own three-byte form, D800 as ED A0 80.
  const struct {
    std::string in, out;
    bool ok;
  } cases[] = {
      {le({0xD800, 0xDC00}), "\xF0\x90\x80\x80", true},
      {le({0xD800, 0x41}), "\xED\xA0\x80" "A", true},
      {le({0xDC00}), "\xED\xB0\x80", true},
      {le({0x41, 0x00, 0x42}), std::string("A\0B", 3), true},  // U+0000 is kept
      {le({0xE9, 0x20AC}), "\xC3\xA9\xE2\x82\xAC", true},
      {le({0x41}) + "x", "A", false},
      {"x", "", false},
  };
  for (const auto& c : cases) {
    CharsetConverter cv;
    ByteBuffer out;
    EXPECT_EQ(c.ok, cv.convertFromUnicode(bytes(c.in), size(c.in), out, nullptr));
    EXPECT_EQ(c.out, str(out));
  }
  // Without combining, each surrogate takes three bytes.
  CharsetConverter cv;
  // Set on a new converter, since the rows above rely on the default, which combines.
  cv.m_combineSurrogates = false;
  ByteBuffer out;
  const std::string pair = le({0xD800, 0xDC00});
  EXPECT_TRUE(cv.convertFromUnicode(bytes(pair), size(pair), out, nullptr));
  EXPECT_EQ("\xED\xA0\x80\xED\xB0\x80", str(out));
}

// Ill-formed input never fails here: the bad bytes are left out and the call still returns true.
TEST(ConversionEngines, Utf8ToUtf16) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"\xE2\x82\xAC", le({0x20AC})},
      {"\xF0\x90\x80\x80", le({0xD800, 0xDC00})},
      {std::string("\xC3\0A", 3), le({0x00, 0x41})},  // only the ill-formed lead is dropped
      {"a\xE2\x82", le({0x61})},                      // cut by the end of the input
      {"\xC0\xAF" "b", le({0x62})},                   // overlong
      {"\xED\xA0\x80", ""},                           // encoded surrogate
  };
  for (const auto& c : cases) {
    CharsetConverter cv;
    ByteBuffer out;
    EXPECT_TRUE(cv.cv_utf8_to_utf16(bytes(c.in), size(c.in), out, nullptr));
    EXPECT_EQ(c.out, str(out));
  }
}

// A pivot holding FD EF and a length byte is ordinary text: it never makes
// the second stage copy raw bytes.
TEST(ConversionEngines, PivotUnitsAreNeverControl) {
  // Read as little-endian units this is EFFD, 0003, 6261 and 0063. Only 0003 and 0063 exist in
  // 1252, hence the two bytes expected and the false result.
  const std::string pivot = std::string("\xFD\xEF\x03\x00\x61\x62\x63\x00", 8);
  CharsetConverter cv;
  cv.m_pivotSecondStage = true;
  ByteBuffer out;
  // The table has to be loaded first, because the next call is handed the table itself rather than
  // a page number.
  ASSERT_TRUE(loadFromUnicodeTable(1252, nullptr));
  EXPECT_FALSE(cv.convertFromUnicodeByHash(fromUnicodeTable(1252), bytes(pivot), size(pivot), out, nullptr));
  EXPECT_EQ("\x03" "c", str(out));  // U+EFFD and U+6261 dropped
  ByteBuffer utf8;
  EXPECT_TRUE(cv.convertFromUnicode(bytes(pivot), size(pivot), utf8, nullptr));
  EXPECT_EQ("\xEE\xBF\xBD\x03\xE6\x89\xA1" "c", str(utf8));
}

}  // namespace

namespace {

// The direct road from a table page to UTF-8 gives exactly what the two
// stages through UTF-16 give, for any bytes.
TEST(ConversionEngines, DirectUtf8EqualsThePivotRoad) {
  const int pages[] = {37,    437,   500,   708,   720,   737,   775,   850,   852,   855,   857,   858,   860,
                       861,   862,   863,   864,   865,   866,   869,   870,   874,   875,   932,   936,   949,
                       950,   1026,  1047,  1140,  1141,  1142,  1143,  1144,  1145,  1146,  1147,  1148,  1149,
                       1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,  1361,  10000, 10001, 10004,
                       10005, 10006, 10007, 10010, 10017, 10021, 10029, 10079, 10081, 10082, 20105, 20106, 20107,
                       20108, 20127, 20261, 20269, 20273, 20277, 20278, 20280, 20284, 20285, 20290, 20297, 20420,
                       20423, 20424, 20838, 20866, 20871, 20880, 20905, 20924, 21025, 21866, 28591, 28592, 28593,
                       28594, 28595, 28596, 28597, 28598, 28599, 28603, 28605, 38598, 51932, 51936, 51949};
  // A fixed seed gives the same text on each run. The unsigned product wraps modulo 2^32 by
  // definition, and the byte comes from bits 16 to 23 because the low bits of such a generator
  // repeat after short periods.
  std::uint32_t seed = 12345;
  std::string text(4096, '\0');
  for (char& c : text) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  for (int cp : pages) {
    // Stops the test at a page that isn't table-driven, since the comparison below would then say
    // nothing about the direct road.
    ASSERT_TRUE(CharsetConverter::isTableDrivenPage(cp)) << cp;
    CharsetConverter cv;
    ByteBuffer units, twoStage, direct;
    // 1200 is UTF-16LE, so this is the first stage and convertFromUnicode the second; 65001 asks
    // for UTF-8 in one step.
    EXPECT_TRUE(cv.EncConvert(cp, 1200, text.data(), size(text), units, nullptr)) << cp;
    EXPECT_TRUE(cv.convertFromUnicode(units.getData(), units.getSize(), twoStage, nullptr)) << cp;
    EXPECT_TRUE(cv.EncConvert(cp, 65001, text.data(), size(text), direct, nullptr)) << cp;
    EXPECT_TRUE(direct.equals(twoStage)) << cp;
  }
}

}  // namespace
