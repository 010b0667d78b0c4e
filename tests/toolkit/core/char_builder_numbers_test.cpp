#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/char_builder_report.h"
#include "toolkit/core/log_sink.h"

namespace {

std::string text(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

TEST(CharBuilderNumbers, Writers) {
  struct Case {
    const char* name;
    void (*op)(CharBuilder&);
    std::string expected;
  };
  const std::vector<std::uint8_t> seventeen = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                               0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0xAB, 0xFF};
  static const std::vector<std::uint8_t>* dump = &seventeen;
  const Case cases[] = {
      {"int min", [](CharBuilder& s) { s.appendInt(INT_MIN); }, "-2147483648"},
      {"int zero", [](CharBuilder& s) { s.appendInt(0); }, "0"},
      {"int negative", [](CharBuilder& s) { s.appendInt(-42); }, "-42"},
      {"uint max", [](CharBuilder& s) { s.appendUInt(UINT_MAX); }, "4294967295"},
      {"int64 min", [](CharBuilder& s) { s.appendInt64(INT64_MIN); }, "-9223372036854775808"},
      {"hex width 2", [](CharBuilder& s) { s.appendHexInt(255, false, 2); }, "FF"},
      {"hex width 2 low bits", [](CharBuilder& s) { s.appendHexInt(0x1234, false, 2); }, "34"},
      {"hex width 3 zero", [](CharBuilder& s) { s.appendHexInt(0, false, 3); }, "0"},
      {"hex width 4", [](CharBuilder& s) { s.appendHexInt(0xABCDEF, false, 4); }, "CDEF"},
      {"hex width 8 lower", [](CharBuilder& s) { s.appendHexInt(0xBEEF, true, 8); }, "0000beef"},
      {"hex minimal", [](CharBuilder& s) { s.appendHexInt(0x1A2, false, 0); }, "1A2"},
      {"hex bytes", [](CharBuilder& s) { s.appendHexBytes("\x01\xAB", 2, false); }, "01AB"},
      {"hex bytes blank", [](CharBuilder& s) { s.appendHexBytes("\x01\xAB", 2, true); }, " 01 AB"},
      {"hex spaced", [](CharBuilder& s) { s.appendHexSpaced("\x01\xAB", 2); }, "01 AB "},
      {"hex dump 17", [](CharBuilder& s) { s.appendHexDump(dump->data(), 17); },
       "0001 0203 0405 0607 0809 0A0B 0C0D 0EAB\nFF"},
      {"name eq int", [](CharBuilder& s) { s.appendNameEqInt("n", -5); }, "n=-5"},
      {"name eq quoted", [](CharBuilder& s) { s.appendNameEqQuoted("k", "a\"b"); }, "k=\"a\\\"b\""},
      {"format s", [](CharBuilder& s) { s.appendFormatS("x=%s; y=%s", "1"); }, "x=1; y=%s"},
      {"format s absent", [](CharBuilder& s) { s.appendFormatS("plain", "1"); }, "plain"},
      {"format d", [](CharBuilder& s) { s.appendFormatD("[%d]", -7); }, "[-7]"},
  };
  for (const auto& c : cases) {
    CharBuilder sb;
    c.op(sb);
    EXPECT_EQ(text(sb), c.expected) << c.name;
  }
  // Longer than the staging blocks.
  std::vector<std::uint8_t> many(300, 0x5A);
  CharBuilder sb;
  ASSERT_TRUE(sb.appendHexSpaced(many.data(), 300));
  EXPECT_EQ(sb.getSize(), 900u);
  CharBuilder dumpSb;
  ASSERT_TRUE(dumpSb.appendHexDump(many.data(), 300));
  EXPECT_EQ(dumpSb.countChar('\n'), 18u);
}

TEST(CharBuilderNumbers, DecodeHex) {
  struct Case {
    std::string in;
    std::vector<std::uint8_t> out;
  };
  const Case cases[] = {
      {"ABC", {0x0A, 0xBC}}, {"F", {0x0F}}, {"", {}}, {"00ff7f", {0x00, 0xFF, 0x7F}}, {"abCD", {0xAB, 0xCD}},
  };
  for (const auto& c : cases) {
    ByteBuffer out;
    EXPECT_TRUE(CharBuilder::decodeHexBytes(c.in.c_str(), std::uint32_t(c.in.size()), out)) << c.in;
    EXPECT_EQ(std::vector<std::uint8_t>(out.getData(), out.getData() + out.getSize()), c.out) << c.in;
  }
  ByteBuffer out;
  EXPECT_TRUE(CharBuilder::decodeHexBytes(nullptr, 4, out));
  std::string big(1200, 'A');
  CharBuilder sb(big.c_str());
  ASSERT_TRUE(sb.decodeHex(out));
  EXPECT_EQ(out.getSize(), 600u);
  EXPECT_EQ(out.lastByte(), 0xAA);
}

TEST(CharBuilderNumbers, Parsers) {
  struct Case {
    const char* in;
    std::int32_t asInt;
    std::int64_t asInt64;
    double asDouble;
  };
  const Case cases[] = {
      {"", 0, 0, 0.0},
      {"42", 42, 42, 42.0},
      {" \t-17x", -17, -17, 0.0},
      {"\r\n+9000000000", 410065408, 9000000000ll, 9000000000.0},
      {"2.5", 2, 2, 2.5},
  };
  for (const auto& c : cases) {
    CharBuilder sb(c.in);
    EXPECT_EQ(sb.toInt64(), c.asInt64) << c.in;
    if (c.in[0] != '\r') {
      EXPECT_EQ(sb.toInt(), c.asInt) << c.in;
    }
    if (c.asDouble != 0.0) {
      EXPECT_DOUBLE_EQ(sb.toDouble(), c.asDouble) << c.in;
    }
  }
  EXPECT_EQ(CharBuilder::parseHexUInt("1aF!"), 0x1AFu);
  EXPECT_EQ(CharBuilder::parseHexUInt("123456789"), 0x23456789u);
  EXPECT_EQ(CharBuilder::parseHexUInt(nullptr), 0u);
  CharBuilder odd("ABC");
  EXPECT_EQ(odd.evenHexLength(), 1u);
  EXPECT_EQ(text(odd), "0ABC");
  EXPECT_EQ(odd.evenHexLength(), 2u);
}

TEST(CharBuilderCompare, Table) {
  struct Case {
    const char* name;
    const char* text;
    bool (*test)(const CharBuilder&);
    bool expected;
  };
  const Case cases[] = {
      {"equals null on empty", "", [](const CharBuilder& s) { return s.equals(nullptr); }, true},
      {"equals null on text", "a", [](const CharBuilder& s) { return s.equals(nullptr); }, false},
      {"equalsNoCase", "AbC", [](const CharBuilder& s) { return s.equalsNoCase("aBc"); }, true},
      {"equalsNoCase latin1 not folded", "\xC9", [](const CharBuilder& s) { return s.equalsNoCase("\xE9"); }, false},
      {"equalsNoCaseN empty n0", "", [](const CharBuilder& s) { return s.equalsNoCaseN("", 0); }, false},
      {"equalsNoCaseN null n0", "", [](const CharBuilder& s) { return s.equalsNoCaseN(nullptr, 0); }, true},
      {"equalsNoCaseN", "ABcd", [](const CharBuilder& s) { return s.equalsNoCaseN("abCDxx", 4); }, true},
      {"equalsNoCaseN wrong n", "ABcd", [](const CharBuilder& s) { return s.equalsNoCaseN("abcd", 3); }, false},
      {"beginsWith", "prefix.rest", [](const CharBuilder& s) { return s.beginsWith("prefix."); }, true},
      {"beginsWith empty", "x", [](const CharBuilder& s) { return s.beginsWith(""); }, true},
      {"beginsWith null", "x", [](const CharBuilder& s) { return s.beginsWith(nullptr); }, false},
      {"beginsWith longer", "ab", [](const CharBuilder& s) { return s.beginsWith("abc"); }, false},
      {"beginsWithNoCase", "HTTP/1.1", [](const CharBuilder& s) { return s.beginsWithNoCase("http/"); }, true},
      {"beginsWithN", "abcdef", [](const CharBuilder& s) { return s.beginsWithN("abcX", 3); }, true},
      {"beginsWithN zero", "abc", [](const CharBuilder& s) { return s.beginsWithN("zzz", 0); }, true},
      {"beginsWithNoCaseN", "ABcdef", [](const CharBuilder& s) { return s.beginsWithNoCaseN("abCX", 3); }, true},
      {"endsWith", "file.txt", [](const CharBuilder& s) { return s.endsWith(".txt"); }, true},
      {"endsWith longer", "t", [](const CharBuilder& s) { return s.endsWith("txt"); }, false},
      {"endsWith empty", "t", [](const CharBuilder& s) { return s.endsWith(""); }, true},
      {"endsWithNoCase", "file.TXT", [](const CharBuilder& s) { return s.endsWithNoCase(".txt"); }, true},
      {"contains", "needle in hay", [](const CharBuilder& s) { return s.contains("in h"); }, true},
      {"contains null", "x", [](const CharBuilder& s) { return s.contains(nullptr); }, false},
      {"containsNoCase latin1", "caf\xC9", [](const CharBuilder& s) { return s.containsNoCase("CAF\xE9"); }, true},
      {"containsChar zero", "abc", [](const CharBuilder& s) { return s.containsChar(0); }, false},
      {"containsChar", "abc", [](const CharBuilder& s) { return s.containsChar('c'); }, true},
      {"containsAnyOf", "abc", [](const CharBuilder& s) { return s.containsAnyOf("xyc"); }, true},
      {"containsAnyOf empty", "abc", [](const CharBuilder& s) { return s.containsAnyOf(""); }, false},
      {"containsByteInRange", "a\x85" "b", [](const CharBuilder& s) { return s.containsByteInRange(0x80, 0x90); }, true},
      {"containsByteInRange none", "abc", [](const CharBuilder& s) { return s.containsByteInRange(0x80, 0xFF); }, false},
      {"wildcard", "report.txt", [](const CharBuilder& s) { return s.matchesWildcard("rep*.t*", true); }, true},
      {"wildcard case", "REPORT.TXT", [](const CharBuilder& s) { return s.matchesWildcard("rep*.t*", false); }, true},
      {"wildcard null", "x", [](const CharBuilder& s) { return s.matchesWildcard(nullptr, true); }, false},
  };
  for (const auto& c : cases) {
    CharBuilder sb(c.text);
    EXPECT_EQ(c.test(sb), c.expected) << c.name;
  }
  CharBuilder a("abc"), b("ABC"), c2("abc");
  EXPECT_TRUE(a.equalsSb(c2));
  EXPECT_FALSE(a.equalsSb(b));
  EXPECT_TRUE(a.equalsSbNoCase(b));
  EXPECT_LT(a.compare("abd"), 0);
  EXPECT_GT(a.compare(nullptr), 0);
  EXPECT_EQ(a.compareNoCase("ABC"), 0);
}

TEST(CharBuilderSearch, Table) {
  CharBuilder sb("key=<v1> and <v2>; end");
  EXPECT_EQ(sb.find("and"), sb.getString() + 9);
  EXPECT_EQ(sb.find(nullptr), nullptr);
  EXPECT_EQ(sb.indexOf("<v2>"), 13);
  EXPECT_EQ(sb.indexOf("zzz"), -1);
  EXPECT_EQ(sb.indexOfNoCase("AND"), 9);
  EXPECT_EQ(sb.findLastChar('<'), sb.getString() + 13);
  EXPECT_EQ(sb.countChar('<'), 2u);
  struct Between {
    const char* begin;
    const char* end;
    bool ok;
    std::string out;
  };
  const Between cases[] = {{"<", ">", true, "v1"}, {"key", "=", true, ""}, {"<", "#", false, ""}, {"", ">", false, ""},
                           {nullptr, ">", false, ""}};
  for (const auto& c : cases) {
    CharBuilder out;
    EXPECT_EQ(sb.getBetween(c.begin, c.end, out), c.ok) << (c.begin ? c.begin : "null");
    EXPECT_EQ(text(out), c.out);
  }
  CharBuilder out;
  sb.appendBetween("<", ">", true, out);
  EXPECT_EQ(text(out), "<v1>");
  CharBuilder markers("aXa");
  CharBuilder out2;
  markers.appendBetween("a", "a", true, out2);  // the end search starts one byte into the begin marker
  EXPECT_EQ(text(out2), "aXa");
  std::uint32_t offset = 0;
  CharBuilder until;
  EXPECT_TRUE(sb.appendUntil(";", 4, &offset, until));
  EXPECT_EQ(text(until), "<v1> and <v2>");
  EXPECT_EQ(offset, 13u);
  EXPECT_FALSE(sb.appendUntil(";", sb.getSize(), &offset, until));
  EXPECT_FALSE(sb.appendUntil("#", 0, &offset, until));
}

TEST(CharBuilderContent, Tests) {
  struct Case {
    std::string text;
    bool is7bit, isHex, isBase64, wsOnly, decimal, decimalPoint, numeric, letters, noLower, utf8;
  };
  const Case cases[] = {
      {"", true, true, true, true, true, true, true, true, true, true},
      {"abc", true, true, true, false, false, false, false, true, false, true},
      {"ABZ", true, false, true, false, false, false, false, true, true, true},
      {"12.5", true, false, false, false, false, true, true, false, true, true},
      {"1 2\t3", true, false, true, false, false, false, true, false, true, true},
      {"QUJD\r\nRA==", true, false, true, false, false, false, false, false, true, true},
      {"QQ==QQ", true, false, false, false, false, false, false, false, true, true},
      {" \t\r\n", true, false, true, true, false, false, false, false, true, true},
      {"1.2.3", true, false, false, false, false, false, true, false, true, true},
      {"caf\xC3\xA9", false, false, false, false, false, false, false, false, false, true},
      {"\xC3", false, false, false, false, false, false, false, false, true, false},
      {"a\xE2\x82", false, false, false, false, false, false, false, false, false, false},
      {"\xC0\xAF", false, false, false, false, false, false, false, false, true, false},
      {"\xED\xA0\x80", false, false, false, false, false, false, false, false, true, false},
      {"\xF0\x9F\x98\x80", false, false, false, false, false, false, false, false, true, true},
      {"\xF4\x90\x80\x80", false, false, false, false, false, false, false, false, true, false},
  };
  for (const auto& c : cases) {
    CharBuilder sb;
    ASSERT_TRUE(sb.appendN(c.text.data(), std::uint32_t(c.text.size())));
    EXPECT_EQ(sb.is7bit(0), c.is7bit) << c.text;
    EXPECT_EQ(sb.isHex(), c.isHex) << c.text;
    EXPECT_EQ(sb.isBase64(), c.isBase64) << c.text;
    EXPECT_EQ(sb.isWhitespaceOnly(), c.wsOnly) << c.text;
    EXPECT_EQ(sb.isDecimalNumber(false), c.decimal) << c.text;
    EXPECT_EQ(sb.isDecimalNumber(true), c.decimalPoint || c.decimal) << c.text;
    EXPECT_EQ(sb.looksNumeric(), c.numeric) << c.text;
    EXPECT_EQ(sb.isAsciiLetters(0), c.letters) << c.text;
    EXPECT_EQ(sb.hasNoLowerCase(), c.noLower) << c.text;
    EXPECT_EQ(sb.isValidUtf8(), c.utf8) << c.text;
    EXPECT_FALSE(sb.hasNoTerminator());
  }
  CharBuilder mixed("ab\xC3\xA9");
  EXPECT_TRUE(mixed.is7bit(2));
  EXPECT_FALSE(mixed.is7bit(3));
  EXPECT_TRUE(mixed.isAsciiLetters(2));
  CharBuilder high("\x81\x84\x85\x8C\x8D\xA9\xAE\xB0\xFF");
  std::uint32_t count = 0, marked = 0;
  high.countHighBytes(&count, &marked);
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(marked, 4u);
}

TEST(CharBuilderContent, LeadingRuns) {
  struct Case {
    const char* name;
    std::uint32_t (CharBuilder::*op)(const char*);
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"digits", &CharBuilder::appendLeadingDigits, "123abc", "123"},
      {"hex", &CharBuilder::appendLeadingHexDigits, "09afAFg", "09afAF"},
      {"letters", &CharBuilder::appendLeadingLetters, "abZ9", "abZ"},
      {"alnum", &CharBuilder::appendLeadingAlnum, "ab9_", "ab9"},
      {"ident", &CharBuilder::appendLeadingIdentChars, "a_9-", "a_9"},
      {"ws", &CharBuilder::appendLeadingWhitespace, " \t\r\nx", " \t\r\n"},
      {"non-ws", &CharBuilder::appendLeadingNonWhitespace, "word rest", "word"},
      {"null", &CharBuilder::appendLeadingDigits, nullptr, ""},
      {"none", &CharBuilder::appendLeadingDigits, "x1", ""},
  };
  for (const auto& c : cases) {
    CharBuilder sb(">");
    EXPECT_EQ((sb.*c.op)(c.in), c.out.size()) << c.name;
    EXPECT_EQ(text(sb), ">" + c.out) << c.name;
  }
}

TEST(CharBuilderReport, MemoryUsageLines) {
  class Lines : public LogSink {
   public:
    bool logData(const char* name, const char* value) override {
      text += std::string(name) + "=" + value + ";";
      return true;
    }
    bool enterContext(const char* name, bool) override {
      text += std::string("[") + name + "]";
      return true;
    }
    bool leaveContext() override {
      text += "[/]";
      return true;
    }
    std::string text;
  };
  CharBuilder sb;
  ASSERT_TRUE(sb.appendFill('m', 100));
  sb.truncateAt(3);
  Lines log;
  sbMemUsage(sb, &log);
  EXPECT_EQ(log.text, "[sbMemUsage]bufSize=303;dataSize=3;str=mmm;[/]");
  sbMemUsage(sb, nullptr);
}

}  // namespace
