#include <gtest/gtest.h>

#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/number_utils.h"

namespace {

TEST(NumberParsing, DecimalParsers) {
  struct Case {
    const char* name;
    std::int32_t (*parse)(const char*, int*);
    const char* text;
    std::int32_t value;
    int consumed;
  };
  const Case cases[] = {
      {"signed", parseSigned, "  -0042x", -42, 7},
      {"signed plus", parseSigned, "+17", 17, 3},
      {"signed tab", parseSigned, "\t9", 9, 2},
      {"signed lone sign", parseSigned, "-", 0, 1},
      {"signed nothing", parseSigned, "abc", 0, 0},
      {"signed blanks only", parseSigned, "  ", 0, 2},
      {"signed wraps", parseSigned, "4294967297", 1, 10},
      {"signed most negative", parseSigned, "-2147483648", INT32_MIN, 11},
      {"unsigned minus stops", parseUnsigned, "-5", 0, 0},
      {"unsigned plus", parseUnsigned, "+5", 5, 2},
      {"unsigned zeros", parseUnsigned, "000", 0, 3},
      {"unsigned no CR skip", parseUnsigned, "\r5", 0, 0},
      {"unsigned null", parseUnsigned, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int consumed = -1;
    EXPECT_EQ(c.parse(c.text, &consumed), c.value);
    EXPECT_EQ(consumed, c.consumed);
  }
  EXPECT_EQ(parseSignedStr(" -12"), -12);
  EXPECT_EQ(parseUnsignedStr("12a"), 12);
  EXPECT_EQ(parseUnsignedStr(nullptr), 0);
}

TEST(NumberParsing, WidthLimitedDecimalParsers) {
  struct Case {
    bool isSigned;
    const char* text;
    int maxDigits;
    std::int32_t value;
    int consumed;
  };
  const Case cases[] = {
      {true, "-12", 2, -12, 3},
      {true, "-1234", 2, -12, 3},
      {true, " +1234", 3, 123, 5},
      {false, "0005", 3, 0, 3},
      {false, "0005", 4, 5, 4},
      {false, "123", 0, 0, 0},
      {false, "+12", 2, 0, 0},
      {false, "  99", 1, 9, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " n=" + std::to_string(c.maxDigits));
    int consumed = -1;
    const std::int32_t v = c.isSigned ? parseSignedN(c.text, c.maxDigits, &consumed)
                                      : parseUnsignedN(c.text, c.maxDigits, &consumed);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(consumed, c.consumed);
  }
}

TEST(NumberParsing, HexAndOctalClampLikeWindowsLong) {
  struct Case {
    const char* name;
    std::int32_t (*parse)(const char*, int*);
    const char* text;
    std::int32_t value;
    int consumed;
  };
  const Case cases[] = {
      {"hex", parseHex, "ff", 255, 2},
      {"hex none", parseHex, "zz", 0, 0},
      {"hex prefix", parseHex, " 0x1A", 26, 5},
      {"hex prefix alone", parseHex, "0xg", 0, 1},
      {"hex negative", parseHex, "-10", -16, 3},
      // long is 32 bits on Windows: out-of-range values clamp.
      {"hex clamps high", parseHex, "FFFFFFFF", INT32_MAX, 8},
      {"hex clamps low", parseHex, "-FFFFFFFFF", INT32_MIN, 10},
      {"hex null", parseHex, nullptr, 0, 0},
      {"octal", parseOctal, "755", 493, 3},
      {"octal stops", parseOctal, "78", 7, 1},
      {"octal clamps", parseOctal, "77777777777", INT32_MAX, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int consumed = -1;
    EXPECT_EQ(c.parse(c.text, &consumed), c.value);
    EXPECT_EQ(consumed, c.consumed);
  }
  EXPECT_EQ(parseIntAtoi("99999999999"), INT32_MAX);
  EXPECT_EQ(parseIntAtoi(" -42z"), -42);
  EXPECT_EQ(strtolSafe(nullptr, nullptr, 10), 0);
  EXPECT_DOUBLE_EQ(parseDoubleAtof("2.5"), 2.5);
}

TEST(NumberParsing, HexWithWidth) {
  struct Case {
    const char* text;
    int width;
    std::int32_t value;
    int consumed;
  };
  const Case cases[] = {
      {" 1A", 4, 26, 5},  // one blank plus the width, whatever was used
      {"1A2B3C4D5E", 20, 0x1A2B3C4D, 8},
      {"ff", 1, 15, 1},
      {"FFFFFFFF", 8, INT32_MAX, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int consumed = -1;
    EXPECT_EQ(parseHexN(c.text, c.width, &consumed), c.value);
    EXPECT_EQ(consumed, c.consumed);
  }
  int consumed = -1;
  EXPECT_EQ(parseHexN(nullptr, 4, &consumed), 0);
  EXPECT_EQ(consumed, 0);
  EXPECT_TRUE(isOctalField("0 7\0", 4));
  EXPECT_FALSE(isOctalField("08", 2));
  EXPECT_TRUE(isOctalField("x", 0));
}

TEST(NumberParsing, Int64Range) {
  struct Case {
    const char* text;
    int lastIndex;
    bool found;
    std::int64_t value;
    int endIndex;
  };
  const Case cases[] = {
      {"  -9223372036854775807", 21, true, -9223372036854775807LL, 22},
      {"12345", 2, true, 123, 3},
      {"\r\n 7", 3, true, 7, 4},
      {"   ", 2, false, 0, 0},
      {"x1", 1, false, 0, 0},
      {"+", 0, false, 0, 0},
      {"-5", 1, true, -5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::int64_t v = 99;
    const char* end = parseInt64Range(c.text, c.text + c.lastIndex, &v);
    EXPECT_EQ(end != nullptr, c.found);
    EXPECT_EQ(v, c.value);
    if (end) {
      EXPECT_EQ(end - c.text, c.endIndex);
    }
  }
  std::int64_t v;
  EXPECT_EQ(parseInt64Range(nullptr, nullptr, &v), nullptr);
}

TEST(NumberWriting, DecimalWriters) {
  struct Case {
    std::int32_t value;
    const char* text;
  };
  const Case cases[] = {{INT32_MIN, "-2147483648"}, {0, "0"}, {-1, "-1"}, {INT32_MAX, "2147483647"}, {120, "120"}};
  for (const Case& c : cases) {
    char buf[12];
    EXPECT_EQ(intToDecimal(c.value, buf), static_cast<int>(std::string(c.text).size()));
    EXPECT_STREQ(buf, c.text);
  }
  char buf[22];
  EXPECT_EQ(uintToDecimal(4294967295u, buf), 10);
  EXPECT_STREQ(buf, "4294967295");
  EXPECT_EQ(intToDecimal(5, nullptr), 0);
  int64ToDecimal(INT64_MIN, buf);
  EXPECT_STREQ(buf, "-9223372036854775808");
}

TEST(NumberWriting, HexAndOctalWriters) {
  char buf[12];
  hexMinLower(0, buf);
  EXPECT_STREQ(buf, "0");
  hexMinLower(0x1F, buf);
  EXPECT_STREQ(buf, "1f");
  hexMinUpper(0xDEADBEEF, buf);
  EXPECT_STREQ(buf, "DEADBEEF");
  hexMinUpper(0x100, buf);
  EXPECT_STREQ(buf, "100");
  hex4Upper(0xBEEF, buf);
  EXPECT_STREQ(buf, "BEEF");
  hex4Lower(0x0A, buf);
  EXPECT_STREQ(buf, "000a");
  hex2Upper(0x0F, buf);
  EXPECT_STREQ(buf, "0F");
  hex8Lower(0x1234, buf);
  EXPECT_STREQ(buf, "00001234");

  struct Oct {
    std::uint32_t value;
    int minDigits;
    const char* text;
  };
  const Oct octs[] = {{8, 0, "10"}, {8, 5, "00010"}, {0, 0, "0"}, {0xFFFFFFFFu, 0, "37777777777"}, {7, 11, "00000000007"}};
  for (const Oct& o : octs) {
    formatOctal(o.value, o.minDigits, buf);
    EXPECT_STREQ(buf, o.text);
  }
  char r[] = "abcd";
  reverseChars(r, 3);
  EXPECT_STREQ(r, "cbad");
}

TEST(NumberWriting, FormatFixed) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {{3.14159, 2, "3.14"}, {3.14159, 4, "3.1415"}, {2.05, 1, "2.0"},
                        {1.5, 9, "1.5000"},   {7.25, 0, "7"},         {0.01, 2, "0.01"}};
  for (const Case& c : cases) {
    CharBuilder out;
    EXPECT_TRUE(formatFixed(c.value, c.decimals, out));
    EXPECT_STREQ(out.getString(), c.text);
  }
}

TEST(NumberWriting, HexToBytes) {
  std::uint8_t out[4] = {0, 0, 0, 0};
  EXPECT_TRUE(hexToBytes("0aFF", 4, out));
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  std::uint8_t odd[2] = {0, 0};
  EXPECT_TRUE(hexToBytes("abc", 3, odd));
  EXPECT_EQ(odd[0], 0x0A);
  EXPECT_EQ(odd[1], 0xBC);
  EXPECT_TRUE(hexToBytes(nullptr, 2, out));
}

TEST(Int64Helpers, ParseAndNarrow) {
  EXPECT_EQ(parseInt64(" -42"), -42);
  EXPECT_EQ(parseInt64("9223372036854775808"), INT64_MAX);
  EXPECT_EQ(parseInt64("-9223372036854775809"), INT64_MIN);
  EXPECT_EQ(parseInt64("x"), 0);

  struct Hex {
    const char* text;
    std::int64_t value;
  };
  const Hex hexes[] = {{"FFFFFFFFFFFFFFFF", -1},
                       {"1FFFFFFFF", 8589934591LL},
                       {" ff ", 255},
                       {"FFFFFFFF", 4294967295LL},
                       {"0x1FFFFFFFF", 8589934591LL},
                       {"0xFF", 255},
                       {"", 0}};
  for (const Hex& h : hexes) {
    SCOPED_TRACE(h.text);
    EXPECT_EQ(parseHex64(h.text), h.value);
  }
  EXPECT_EQ(parseOctal64(" 0755 rest"), 493);
  EXPECT_EQ(parseOctal64(""), 0);
  EXPECT_EQ(parseOctal64(nullptr), 0);

  struct Range {
    std::int64_t v;
    bool over32;
    bool overInt31;
    std::uint32_t sat;
    std::int32_t checked;
  };
  const Range ranges[] = {
      {4294967295LL, false, true, 0xFFFFFFFFu, 0},
      {4294967296LL, true, true, 0xFFFFFFFFu, 0},
      {-1, true, true, 0xFFFFFFFFu, -1},
      {2147483647LL, false, false, 2147483647u, 2147483647},
      {2147483648LL, false, true, 2147483648u, 0},
      {-2147483647LL, true, true, 0xFFFFFFFFu, -2147483647},
      {-2147483648LL, true, true, 0xFFFFFFFFu, 0},
      {0, false, false, 0, 0},
  };
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.v);
    EXPECT_EQ(exceeds32Bits(r.v), r.over32);
    EXPECT_EQ(exceedsInt31(r.v), r.overInt31);
    EXPECT_EQ(int64ToUInt32Sat(r.v), r.sat);
    EXPECT_EQ(int64ToInt32Checked(r.v), r.checked);
  }
  EXPECT_EQ(makeInt64(0xFFFFFFFFu, 0), 4294967295LL);
  EXPECT_EQ(makeInt64(0, -1), -4294967296LL);
  std::uint32_t lo;
  std::int32_t hi;
  parseInt64Halves("-1", &lo, &hi);
  EXPECT_EQ(lo, 0xFFFFFFFFu);
  EXPECT_EQ(hi, -1);
}

TEST(Int64Helpers, FormatRadix) {
  struct Case {
    std::int64_t value;
    int radix;
    const char* text;
  };
  const Case cases[] = {{INT64_MIN, 10, "-9223372036854775808"},
                        {255, 16, "ff"},
                        {0, 10, "0"},
                        {35, 36, "z"},
                        {5, 2, "101"},
                        {INT64_MAX, 10, "9223372036854775807"}};
  for (const Case& c : cases) {
    char buf[76];
    EXPECT_STREQ(formatInt64(c.value, buf, c.radix), c.text);
  }
  char buf[76];
  formatInt64Radix(12, buf, 10, true);
  EXPECT_STREQ(buf, "-12");
  CharBuilder sb("n=");
  EXPECT_TRUE(appendInt64Text(-5000000000LL, sb));
  EXPECT_STREQ(sb.getString(), "n=-5000000000");
}

}  // namespace
