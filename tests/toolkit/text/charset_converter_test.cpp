/*
 * Checks CharsetConverter from raw code page pairs up to charset names, byte order marks, the
 * platform's ANSI and OEM pages and the log. Most cases go through EncConvert, which reports
 * success as a bool and appends what it could convert, so result and output are judged separately:
 * a false result can come with partial output. The helpers le and be spell out UTF-16 bytes in
 * either order. The named calls resolve a charset name to a code page, and the log checks compare
 * quiet and verbose runs.
 */
#include "toolkit/text/charset_converter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"

namespace {

std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}

// Writes the low byte of each unit first, so 20AC becomes AC 20; be() writes 20 AC.
std::string le(const std::vector<std::uint16_t>& units) {
  std::string s;
  for (std::uint16_t u : units) {
    s += static_cast<char>(u & 0xFF);
    s += static_cast<char>(u >> 8);
  }
  return s;
}

std::string be(const std::vector<std::uint16_t>& units) {
  std::string s;
  for (std::uint16_t u : units) {
    s += static_cast<char>(u >> 8);
    s += static_cast<char>(u & 0xFF);
  }
  return s;
}

struct Result {
  bool ok;
  std::string out;
};

// Uses a fresh converter and buffer for each call, so no row can depend on the one before. The
// output is handed back on failure too, because the table checks what is left of it.
Result convert(int from, int to, const std::string& in) {
  CharsetConverter cv;
  ByteBuffer out;
  const bool ok = cv.EncConvert(from, to, in.data(), static_cast<std::uint32_t>(in.size()), out, nullptr);
  return {ok, str(out)};
}

TEST(CharsetConverter, Routing) {
  const std::string pdf = "%PDF-1.4\xFF";
  // Code page 0 on either side passes the bytes through unchanged. A byte order mark overrides the
  // order the source page implies and is dropped: in FF FE FF FE 72, read as 1201, the first pair
  // switches to little-endian, the second is kept as the unit FEFF, and the odd 72 makes the call
  // fail. Characters without a place in the target are left out and the result is false, as in the
  // 1252 to 1251 row.
  const struct {
    int from, to;
    // Rows with zero bytes give an explicit length, since a plain literal would end at the first
    // zero. Literals are split where a letter such as 'A' follows a \x escape, which would
    // otherwise take it as another hex digit.
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {1252, 65001, pdf, true, pdf},                        // seven or more bytes of "%PDF-1"
      {1252, 65001, "%PDF-1", true, "%PDF-1"},
      // Only the caller's bytes are taken for a PDF, not what an
      // escape-coded page decodes to.
      {50220, 1201, "\x1B(B%PDF-1.4", true, be({'%', 'P', 'D', 'F', '-', '1', '.', '4'})},
      {0, 0, "\x80\xFF", true, "\x80\xFF"},
      {1252, 0, "\x80\xFF", true, "\x80\xFF"},
      {1, 65001, "a", false, ""},
      {65001, 42, "a", false, ""},
      {37, 65001, "\xC8\x85\x93\x93\x96", true, "Hello"},
      {65001, 1200, "\xEF\xBB\xBF", true, ""},
      {65001, 1200, "\xEF\xBB\xBF" "A", true, le({0x41})},
      {1200, 65001, be({0xFEFF, 0x41, 0xE9}), true, "A\xC3\xA9"},
      {1201, 65001, le({0xFEFF, 0x41, 0xE9}), true, "A\xC3\xA9"},
      {1201, 65001, be({0x41, 0xE9}), true, "A\xC3\xA9"},
      {65001, 1201, "A\xC3\xA9", true, be({0x41, 0xE9})},
      {1201, 1200, be({0x41, 0x20AC}), true, le({0x41, 0x20AC})},
      {1200, 1201, le({0x41, 0x20AC}), true, be({0x41, 0x20AC})},
      {99999, 65001, "abc", false, ""},
      {99999, 1201, "abc", true, ""},                       // the 1201 target always succeeds
      {65001, 99999, "abc", false, ""},
      {20127, 65001, std::string("A\x80\0B", 4), true, std::string("A\0B", 3)},  // U+0000 stays
      {20127, 1252, std::string("A\x80\0B", 4), true, std::string("A\x80\0B", 4)},
      {20127, 28600, "A\x80", true, "A\x80"},
      {10004, 65001, "\xB1\xB2", true, "21"},
      {1252, 65001, std::string("A\0B", 3), true, std::string("A\0B", 3)},
      {932, 65001, std::string("\x82\xA0\0", 3), true, std::string("\xE3\x81\x82\0", 4)},
      {932, 1200, std::string("\x82\xA0\0", 3), true, le({0x3042, 0})},
      {10004, 65001, "\xB5", true, "5"},
      {1252, 1251, "caf\xE9 \xC0", false, "caf "},        // no e-acute or A-grave in 1251
      {1251, 1252, "\xC0\xE0 a", false, " a"},
      {1252, 932, "A\xE9", false, "A"},
      {932, 936, "\x82\xA0", true, "\xA4\xA2"},
      {65001, 12000, "A\xF0\x9F\x98\x80", true, std::string("A\0\0\0\0\xF6\x01\0", 8)},
      {65001, 12001, "A", true, std::string("\0\0\0A", 4)},
      {1252, 65006, "\xE9", true, std::string("\0\0\0\xE9", 4)},
      {12000, 65001, std::string("\xFF\xFE\0\0" "A\0\0\0", 8), true, "A"},
      {12000, 65001, std::string("\0\0\xFE\xFF\0\0\0A", 8), true, "A"},
      {12001, 1252, std::string("\0\0\0\xE9", 4), true, "\xE9"},
      {65001, 55000, "@a\xE2\x82\xAC", true, std::string("\0a\x1B\x65", 4)},
      {1252, 55000, "\xE9\x80", true, "\x05\x1B\x65"},
      {55000, 65001, std::string("\0\x1B\x65", 3), true, "@\xE2\x82\xAC"},
      {55000, 1252, std::string("\0\x1B\x65", 3), true, "@\x80"},
      // A partial last unit: UTF-32 ignores it, UTF-16 drops it and fails
      // (except towards 1201, which always succeeds).
      {12000, 65001, std::string("A\0\0\0B", 5), true, "A"},
      {12001, 65001, std::string("\0\0\0AB", 5), true, "A"},
      {12000, 1200, std::string("A\0\0\0xyz", 7), true, le({0x41})},
      {12001, 65001, "ABC", true, ""},
      {1201, 1200, "\xFF\xFE\xFF\xFE\x72", false, "\xFF\xFE"},
      {1200, 65001, std::string("A\0B", 3), false, "A"},
      {1201, 65001, std::string("\0AB", 3), false, "A"},
      {1200, 1252, std::string("A\0B", 3), false, "A"},
      {1201, 12000, std::string("\0AB", 3), false, std::string("A\0\0\0", 4)},
      {1200, 1201, std::string("A\0B", 3), true, be({0x41})},
      {1201, 65001, "B", false, ""},
      // UTF-16 to UTF-32 keeps U+0000 and joins pairs; a lone half is U+FFFD.
      {1200, 12000, le({0x41, 0, 0x42}), true, std::string("A\0\0\0\0\0\0\0B\0\0\0", 12)},
      {1201, 12001, be({0, 0x41}), true, std::string("\0\0\0\0\0\0\0A", 8)},
      {1200, 12000, le({0xD83D, 0xDE00}), true, std::string("\0\xF6\x01\0", 4)},
      {1200, 12000, le({0xD800, 0x41}), false, std::string("\xFD\xFF\0\0A\0\0\0", 8)},
      // 51932: 8F and two bytes are one JIS X 0212 character.
      {51932, 65001, "\x8F\xB0\xA1", true, "\xE4\xB8\x82"},
      {51932, 1200, "\x8F\xA2\xAF" "A\xB0\xA1", true, le({0x02D8, 0x41, 0x4E9C})},
      {51932, 65001, "\x8F\xA1\xA1" "A", true, "A"},  // unassigned: dropped whole
      {65001, 51932, "\xE4\xB8\x82\xE4\xBA\x9C", true, "\x8F\xB0\xA1\xB0\xA1"},
      // 950's user-defined rows C6A1-C8FE and the byte 0x80; 20273's 0xBC.
      {950, 1200, "\xC6\xA1\x80\xC8\xFE", true, le({0xF6B1, 0x80, 0xF848})},
      {1200, 950, le({0xF6B1, 0x80}), true, "\xC6\xA1\x80"},
      {20273, 1200, "\xBC", true, le({0xAF})},
      {1200, 20273, le({0xAF, 0x203E}), false, "\xBC"},
      {50220, 65001, "abc", true, "abc"},
      {65001, 50225, "abc", true, "\x1B$)Cabc"},
      {65000, 65001, "abc", true, "abc"},
      {65001, 65000, "a+b", true, "a+-b"},
  };
  for (const auto& c : cases) {
    // A mismatch is recorded without stopping the loop, so one run shows all failing rows.
    const Result r = convert(c.from, c.to, c.in);
    EXPECT_EQ(c.ok, r.ok) << c.from << " -> " << c.to << " " << c.in;
    EXPECT_EQ(c.out, r.out) << c.from << " -> " << c.to << " " << c.in;
  }
}

TEST(CharsetConverter, AppendsAndNeverClears) {
  CharsetConverter cv;
  ByteBuffer out;
  out.append("\xC3\xA9", 2);
  // The US-ASCII filter looks only at what this call appended.
  ASSERT_TRUE(cv.EncConvert(20127, 65001, "x\x80y", 3, out, nullptr));
  // The C3 A9 from before the call survives although both bytes are above 7F; the \x80 that came
  // in with the call is gone.
  EXPECT_EQ("\xC3\xA9xy", str(out));
  ASSERT_TRUE(cv.EncConvert(1252, 65001, "\xE9", 1, out, nullptr));
  EXPECT_EQ("\xC3\xA9xy\xC3\xA9", str(out));
  // A null pointer and a zero length both succeed and add nothing, so the size stays at the 6
  // bytes of the line above.
  ASSERT_TRUE(cv.EncConvert(1252, 65001, nullptr, 5, out, nullptr));
  ASSERT_TRUE(cv.EncConvert(1252, 65001, "x", 0, out, nullptr));
  EXPECT_EQ(6u, out.getSize());
}

TEST(CharsetConverter, ByteOrderMarks) {
  // UTF-8 and both UTF-16 orders get a mark. The target 0 passes the UTF-8 text through and still
  // gets the UTF-8 mark, while 1252 gets none. Empty input gives the mark alone.
  const struct {
    int from, to;
    std::string in, out;
  } cases[] = {
      {1252, 65001, "\xE9", "\xEF\xBB\xBF\xC3\xA9"},
      {65001, 1201, "A", "\xFE\xFF" + be({0x41})},
      {65001, 1200, "A", "\xFF\xFE" + le({0x41})},
      {65001, 0, "A", "\xEF\xBB\xBF" "A"},
      {65001, 12000, "A", std::string("A\0\0\0", 4)},  // no mark for UTF-32
      {65001, 1252, "A", "A"},
      {1252, 65001, "", "\xEF\xBB\xBF"},
  };
  for (const auto& c : cases) {
    CharsetConverter cv;
    ByteBuffer out;
    EXPECT_TRUE(cv.convertWithBom(c.from, c.to, c.in.data(), static_cast<std::uint32_t>(c.in.size()), out, nullptr));
    EXPECT_EQ(c.out, str(out)) << c.from << " -> " << c.to;
  }
}

TEST(CharsetConverter, NamedCharsets) {
  CharsetConverter cv;
  ByteBuffer out;
  EXPECT_TRUE(cv.convertFromCharsetName("windows-1252", 65001, "\xE9", 1, out, nullptr));
  EXPECT_EQ("\xC3\xA9", str(out));
  // Conversions append, so the buffer has to be emptied before the next exact comparison.
  out.clear();
  EXPECT_TRUE(cv.convertToCharsetName(65001, "ibm437", "\xC3\xA9", 2, out, nullptr));
  EXPECT_EQ("\x82", str(out));
  out.clear();
  CharBuilder from("shift_jis"), to("utf-16");
  EXPECT_TRUE(cv.convertBetweenNamedCharsets(from, to, "\x82\xA0", 2, out, nullptr));
  // The name "utf-16" gives little-endian units, and this call writes no byte order mark.
  EXPECT_EQ(le({0x3042}), str(out));
  EXPECT_STREQ("shift_jis", from.getString());  // the caller's names are kept
  out.clear();
  CharBuilder utf8("utf-8");
  EXPECT_TRUE(cv.convertToNamedCharsetBom(1252, utf8, "\xE9", 1, out, nullptr));
  EXPECT_EQ("\xEF\xBB\xBF\xC3\xA9", str(out));

  // An unknown source or target name is utf-8; between two names an
  // unknown one fails.
  CharBuilder unknown("no-such-charset");
  out.clear();
  // With the source taken as utf-8, C3 A9 is one character and becomes the single 1252 byte E9.
  // Read as 1252 it would have stayed two bytes.
  EXPECT_TRUE(cv.convertFromNamedCharset(unknown, 1252, "\xC3\xA9", 2, out, nullptr));
  EXPECT_EQ("\xE9", str(out));
  out.clear();
  EXPECT_TRUE(cv.convertToNamedCharset(1252, unknown, "\xE9", 1, out, nullptr));
  EXPECT_EQ("\xC3\xA9", str(out));
  out.clear();
  EXPECT_TRUE(cv.convertToNamedCharsetBom(1252, unknown, "\xE9", 1, out, nullptr));
  EXPECT_EQ("\xEF\xBB\xBF\xC3\xA9", str(out));
  out.clear();
  EXPECT_FALSE(cv.convertBetweenNamedCharsets(unknown, utf8, "\xE9", 1, out, nullptr));
  EXPECT_FALSE(cv.convertBetweenNamedCharsets(utf8, unknown, "\xE9", 1, out, nullptr));
  // Covers both failures above at once: neither may leave bytes behind.
  EXPECT_EQ(0u, out.getSize());
}

TEST(CharsetConverter, Substitution) {
  CharsetConverter cv;
  std::string many(150, 'x');
  // A substitution of 150 bytes is cut to 100.
  cv.setSubstitution(many.data(), 150);
  EXPECT_EQ(100, cv.m_substLength);
  cv.setSubstitution(nullptr, 3);
  EXPECT_EQ(3, cv.m_substLength);
}

// A file name as the zip layer handles it: UTF-16 from the file system,
// UTF-8 in between, the OEM code page in the archive, and back.
TEST(CharsetConverter, FileNameThroughUtf8AndOem437) {
  // The accented letters all have a byte of their own in code page 437, which the way back depends
  // on; a letter without one would be lost there.
  const std::vector<std::uint16_t> name = {'R', 0xE9, 's', 'u', 'm', 0xE9, ' ', 0xC4, 0xD6, 0xDC, 0xE4,
                                           0xF6, 0xFC, 0xDF, 0xC7, 0xC5, 0xE6, 0xF1, 0xFF, '.', 't', 'x', 't'};
  const Result utf8 = convert(1200, 65001, le(name));
  // Each step feeds the next, so a failed one ends the test instead of causing follow-up errors.
  ASSERT_TRUE(utf8.ok);
  const Result oem = convert(65001, 437, utf8.out);
  ASSERT_TRUE(oem.ok);
  EXPECT_EQ("R\x82sum\x82 \x8E\x99\x9A\x84\x94\x81\xE1\x80\x8F\x91\xA4\x98.txt", oem.out);
  const Result back8 = convert(437, 65001, oem.out);
  ASSERT_TRUE(back8.ok);
  EXPECT_EQ(utf8.out, back8.out);
  const Result back16 = convert(65001, 1200, back8.out);
  ASSERT_TRUE(back16.ok);
  EXPECT_EQ(le(name), back16.out);
}

TEST(CharsetConverter, AnsiAndOemFromThePlatform) {
  // The two variables choose the code pages that stand for ANSI and OEM. The last argument
  // overwrites a value already set, and nothing restores it, so the setting holds for later tests
  // in the same process.
  setenv("KEYSTONE_ACP", "1252", 1);
  setenv("KEYSTONE_OEMCP", "850", 1);
  CharsetConverter cv;
  ByteBuffer out;
  ASSERT_TRUE(cv.convertFromAnsi(65001, "\xE9", 1, out, nullptr));
  ASSERT_TRUE(cv.convertToOem(65001, "\xC3\xA9", 2, out, nullptr));
  // Both results share the buffer: E9 read as 1252 gives C3 A9, and the same character written as
  // 850 gives 82.
  EXPECT_EQ("\xC3\xA9\x82", str(out));
}

}  // namespace

namespace {

// The string is copied before the local builder goes away, and the copy ends at the first zero
// byte.
std::string logText(VexmoorLog& log) {
  CharBuilder text;
  log.getText(text);
  return text.getString();
}

TEST(CharsetConverter, LogLines) {
  {
    VexmoorLog log;
    CharsetConverter cv;
    ByteBuffer out;
    CharBuilder unknown("no-such-charset");
    cv.convertFromNamedCharset(unknown, 65001, "x", 1, out, &log);
    std::string text = logText(log);
    EXPECT_NE(std::string::npos, text.find("Unrecognized fromCharset")) << text;
    EXPECT_NE(std::string::npos, text.find("no-such-charset")) << text;
    // Without this the name logged by the first call would satisfy the search after the second.
    log.clear();
    cv.convertToNamedCharset(1252, unknown, "x", 1, out, &log);
    text = logText(log);
    EXPECT_NE(std::string::npos, text.find("Unrecognized toCharset, using utf-8")) << text;
    EXPECT_NE(std::string::npos, text.find("no-such-charset")) << text;
  }
  {
    // Without the verbose flag a conversion writes nothing.
    VexmoorLog log;
    CharsetConverter cv;
    ByteBuffer out;
    // In 932 the byte 82 opens a two-byte character and nothing follows it, so this input cannot
    // convert cleanly, and the quiet log still has to stay free of it.
    cv.EncConvert(932, 65001, "A\x82", 2, out, &log);
    EXPECT_EQ(std::string::npos, logText(log).find("EncConvert"));
    cv.convertToUnicodeHCVar(nullptr, reinterpret_cast<const std::uint8_t*>("A"), 1, out, &log);
    // A missing argument is reported even without the verbose flag.
    EXPECT_NE(std::string::npos, logText(log).find("convertToUnicodeHCVar: missing hc"));
  }
  {
    VexmoorLog log;
    log.setVerbose(true);
    CharsetConverter cv;
    ByteBuffer out;
    // The same input as in the quiet case, so the lines found below come from the verbose flag.
    cv.EncConvert(932, 65001, "A\x82", 2, out, &log);
    const std::string text = logText(log);
    // Each piece is searched for in the whole log, so neither their order nor extra lines matter.
    for (const char* line : {"EncConvert", "fromCodePage", "932", "Converting to utf-8 using utf-16 as a pivot table...",
                             "imperfect conversion in convertToUnicodeHCVar", "szResult_inBytes"})
      EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
  }
}

}  // namespace
