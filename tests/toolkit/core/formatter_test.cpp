/*
 * Fixes the behaviour of a small printf-like formatter, its scanning counterpart and a reader for
 * fields preceded by their length. Numbers are handed to the formatter by address and strings as
 * the char pointer itself, so the pointed-to type has to fit the directive. A width limits the
 * output and pads only when it starts with 0, which is the main difference from printf. The
 * scanner returns how many fields it converted, and a target it didn't reach keeps its value. The
 * closing test compares the formatter with snprintf on random numbers, leaving out the cases where
 * the two differ.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/formatter.h"

namespace {

TEST(Formatter, Directives) {
  const std::uint32_t hex1f = 0x1F, zero = 0, seven = 7, big = 0xDEADBEEF;
  const std::int32_t num = 12345, neg = -42;
  const std::uint8_t byte = 200;
  const std::uint16_t word = 65535;
  struct Case {
    const char* fmt;
    const void* arg;
    const char* text;
  };
  // Without a leading 0 the width just cuts, keeping the front: "%2d" of 12345 gives "12", and
  // "%5u" of 7 stays "7". A width of 0 therefore prints nothing. An unknown letter is printed as
  // itself, and a lone "%" at the end is dropped. "%b" reads one byte and "%w" two.
  const Case cases[] = {
      {"%08x", &hex1f, "0000001f"},
      {"%X", &zero, "0"},
      {"%X", &big, "DEADBEEF"},
      {"%x", &big, "deadbeef"},
      {"%2d", &num, "12"},
      {"%d", &neg, "-42"},
      {"%5u", &seven, "7"},
      {"%05u", &seven, "00007"},
      {"%3s", "abcdef", "abc"},
      {"%10s", "abc", "abc"},
      {"%s", "abc", "abc"},
      {"%b", &byte, "200"},
      {"%w", &word, "65535"},
      {"%q", &seven, "q"},
      {"[%0d]", &num, "[]"},
      {"%", &seven, ""},
      {"a%", &seven, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fmt);
    char buf[64];
    bufFormat1(buf, sizeof buf, c.fmt, c.arg);
    EXPECT_STREQ(buf, c.text);
  }
}

TEST(Formatter, BufferBounds) {
  const std::uint32_t seven = 7;
  struct Case {
    std::uint32_t size;
    const char* text;
  };
  // The size includes the terminator: 3 has room for "a=", and 4 is the smallest that holds all of
  // "a=7".
  const Case cases[] = {{16, "a=7"}, {3, "a="}, {2, "a"}, {1, ""}, {4, "a=7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buf[20];
    // The fill byte makes a write beyond the given size visible; the array is larger than the
    // biggest size, so buf[c.size] can be read.
    std::memset(buf, 'Z', sizeof buf);
    bufFormat2(buf, c.size, "%s=%u", "a", &seven);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(buf[c.size], 'Z');  // nothing written past the buffer
  }
}

TEST(Formatter, HugeWidthsNeverOverrunTheBuffer) {
  const std::uint32_t v = 5;
  char buf[16];
  std::memset(buf, 'Z', sizeof buf);
  // Padding comes first and uses up the seven usable characters, so the digit itself is cut off.
  bufFormat1(buf, 8, "%0999999u", &v);
  EXPECT_STREQ(buf, "0000000");
  EXPECT_EQ(buf[8], 'Z');
  std::string longText(500, 'x');
  bufFormat1(buf, 8, "%400s", longText.c_str());
  EXPECT_STREQ(buf, "xxxxxxx");
  char wide[128];
  bufFormat1(wide, sizeof wide, "%050u", &v);
  EXPECT_EQ(std::string(wide), std::string(49, '0') + "5");
}

TEST(Formatter, NeverReadsMoreArgumentsThanGiven) {
  const std::uint32_t a = 1;
  char buf[32];
  const void* args[] = {&a};
  // Output stops at the first directive without an argument: the "-" before it is written, the one
  // after it isn't.
  bufFormatV(buf, sizeof buf, "%u-%u-%s", 1, args);
  EXPECT_STREQ(buf, "1-");
}

TEST(Formatter, MissingInputsWriteNothing) {
  char buf[8] = "keep";
  // A size of 0, a null format, an argument count of 0 and a null argument array each leave the
  // buffer as it was, without even a terminator.
  const void* args[] = {"x"};
  bufFormatV(buf, 0, "%s", 1, args);
  bufFormatV(buf, sizeof buf, nullptr, 1, args);
  bufFormatV(buf, sizeof buf, "%s", 0, args);
  bufFormatV(buf, sizeof buf, "%s", 1, nullptr);
  EXPECT_STREQ(buf, "keep");
}

TEST(Formatter, SevenArguments) {
  const std::int32_t a = 1, b = -2;
  const std::uint32_t c = 3;
  const std::uint8_t d = 4;
  const std::uint16_t e = 5;
  char buf[64];
  bufFormat7(buf, sizeof buf, "%d,%d,%u,%b,%w,%s,%X", &a, &b, &c, &d, &e, "six", &c);
  EXPECT_STREQ(buf, "1,-2,3,4,5,six,3");
}

TEST(Scanner, Directives) {
  struct Case {
    const char* text;
    const char* fmt;
    int converted;
    std::uint32_t first;
  };
  // Leading blanks are skipped and don't use up the width, so "%2X" still reads 1A = 26. Octal 755
  // is 7*64 + 5*8 + 5 = 493, and "%o" is converted only without a width. Literal characters in the
  // format must match, or scanning ends there.
  const Case cases[] = {
      {"x12", "%u", 0, 999},
      {"12", "%u", 1, 12},
      {"  +0012", "%u", 1, 12},
      {"ff", "%x", 1, 255},
      {"  1A", "%2X", 1, 26},
      {"755", "%o", 1, 493},
      {"755", "%3o", 0, 999},
      {"123456", "%3u", 1, 123},
      {"12", "%q", 0, 999},
      {"a12", "a%u", 1, 12},
      {"b12", "a%u", 0, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.fmt);
    // The preset 999 shows that a failed conversion writes nothing.
    std::uint32_t v = 999;
    EXPECT_EQ(scanFormat1(c.text, c.fmt, &v), c.converted);
    EXPECT_EQ(v, c.first);
  }
}

TEST(Scanner, MixedFieldsAndWhitespace) {
  std::uint32_t n = 0;
  CharBuilder word;
  EXPECT_EQ(scanFormat2("12 ab", "%u %s", &n, &word), 2);
  EXPECT_EQ(n, 12u);
  EXPECT_STREQ(word.getString(), "ab");

  std::int32_t parts[4] = {0, 0, 0, 0};
  EXPECT_EQ(scanFormat4("10.0.-3.255", "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]), 4);
  EXPECT_EQ(parts[2], -3);
  EXPECT_EQ(parts[3], 255);

  CharBuilder fixed;
  // With a width, "%s" takes that many characters, blanks included.
  EXPECT_EQ(scanFormat1("ab cdef", "%4s", &fixed), 1);
  EXPECT_STREQ(fixed.getString(), "ab c");

  std::uint8_t b = 0;
  std::uint32_t rest = 0;
  // A single blank in the format matches the whole run of CR, LF, tab and blank.
  EXPECT_EQ(scanFormat2("7\r\n\t 9", "%b %u", &b, &rest), 2);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(rest, 9u);

  // A hex field with a width never steps past the end of the text.
  std::uint32_t h = 0;
  CharBuilder after;
  // The hex field takes the two digits there are; "%s" then finds no text left and isn't counted.
  EXPECT_EQ(scanFormat2("ab", "%8x%s", &h, &after), 1);
  EXPECT_EQ(h, 0xABu);

  EXPECT_EQ(scanFormat1(nullptr, "%u", &n), 0);
  EXPECT_EQ(scanFormat1("1", nullptr, &n), 0);
}

TEST(LengthPrefixedField, Cases) {
  struct Case {
    const char* name;
    std::string bytes;
    bool found;
    std::string field;
    std::uint32_t remainingAfter;
    std::uint32_t cursorAdvance;
  };
  // The length is four bytes, highest first. The strings get explicit sizes because they contain
  // zero bytes, and "\x02" is split from "ABC" since the escape would otherwise swallow those
  // letters as hex digits. If the length itself is incomplete nothing is consumed, but a length
  // larger than the data has already been consumed when the field is refused.
  const Case cases[] = {
      {"field and rest", std::string("\0\0\0\x02" "ABC", 7), true, "AB", 1, 6},
      {"too short for length", std::string("\0\0\x01", 3), false, "", 3, 0},
      {"length beyond data", std::string("\0\0\0\x05" "A", 5), false, "", 1, 4},
      {"empty field", std::string("\0\0\0\0", 4), true, "", 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* start = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    const std::uint8_t* cursor = start;
    auto remaining = static_cast<std::uint32_t>(c.bytes.size());
    // A non-null start value proves that failure sets the pointer to null. That pointer is the
    // sign of failure, as an empty field also has length 0.
    const std::uint8_t* field = reinterpret_cast<const std::uint8_t*>(1);
    std::uint32_t len = 99;
    takeLengthPrefixedField(&cursor, &remaining, &field, &len);
    EXPECT_EQ(field != nullptr, c.found);
    if (field) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(field), len), c.field);
    }
    EXPECT_EQ(remaining, c.remainingAfter);
    EXPECT_EQ(static_cast<std::uint32_t>(cursor - start), c.cursorAdvance);
  }
}

}  // namespace

namespace {

// Where the two agree by design (unsigned values, widths no narrower than
// the number), the formatter must give what the C library's printf gives.
TEST(Formatter, MatchesPrintfForUnsignedAndHexFields) {
  // The fixed seed repeats the same numbers on each run, so a mismatch can be reproduced.
  std::mt19937 rng(424242);
  const char* const convs[] = {"u", "x", "X"};
  for (int i = 0; i < 3000; ++i) {
    // The same i % 3 picks the conversion, so full-range values go to "u" and the hex conversions
    // get values below 1000.
    const std::uint32_t v = (i % 3 == 0) ? rng() : rng() % 1000;
    const char* conv = convs[i % 3];
    const int width = static_cast<int>(rng() % 14);
    const bool zero = rng() % 2;
    std::string fmt = "%";
    // A drawn width of 0 means no width at all, because an explicit 0 would make the formatter
    // print nothing.
    if (width > 0) fmt += (zero ? "0" : "") + std::to_string(width);
    fmt += conv;
    char expected[64];
    std::snprintf(expected, sizeof expected, fmt.c_str(), v);
    std::string want = expected;
    // No blank padding here: a width without 0 only limits the length.
    if (!zero) want.erase(0, want.find_first_not_of(' '));
    if (width > 0 && want.size() > static_cast<std::size_t>(width)) continue;  // cut: ours keeps the leading part
    char got[64];
    bufFormat1(got, sizeof got, fmt.c_str(), &v);
    ASSERT_STREQ(got, want.c_str()) << fmt << " of " << v;
  }
}

}  // namespace
