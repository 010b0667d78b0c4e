/*
 * Treats a StringTable as an ordered list of counted byte strings and checks appending, indexed
 * reads, substring search, splitting and round trips through files in several charsets. The
 * helpers copy entries out with their explicit sizes, so embedded NUL bytes take part in
 * comparisons, and join a table with '|' so that one literal describes it whole. File cases write
 * through the host path of drive C and hand the table the matching Windows path. The last test
 * fills one table from four threads and reads it only after they have ended.
 */
#include "toolkit/core/string_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel32/paths.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"

namespace {

// A literal with its NUL bytes.
template <std::size_t N>
std::string bytes(const char (&s)[N]) {
  // N counts the closing NUL of the literal, so N - 1 drops that one and keeps those inside:
  // "x\0y\xE9" has N = 5 and gives 4 bytes.
  return std::string(s, N - 1);
}

std::string at(StringTable& t, std::int32_t i) {
  CharBuilder out;
  EXPECT_TRUE(t.get(i, out)) << i;
  return std::string(out.getString(), out.getSize());
}

// "s0|s1|..." for the whole table.
std::string dump(StringTable& t) {
  std::string s;
  // The separator goes before each entry but the first. An empty table and a table with one empty
  // string therefore both give "", which is why callers check size() as well.
  for (std::int32_t i = 0; i < t.size(); ++i) s += (i ? "|" : "") + at(t, i);
  return s;
}

// A file on drive C of the test machine; returns its Windows path.
std::string makeFile(const std::string& name, const std::string& data) {
  auto drive = win::FindDrive('C');
  EXPECT_TRUE(drive.has_value());
  ks::test::WriteFile(drive->hostPath / "sttest" / name, data);
  return "C:\\sttest\\" + name;
}
std::string readFile(const std::string& name) {
  return ks::test::ReadFile(win::FindDrive('C')->hostPath / "sttest" / name);
}

TEST(StringTable, AppendGetAndSearch) {
  StringTable t;
  CharBuilder empty;
  // The first argument decides what happens to an empty string: with false it is refused and the
  // size stays 0, with true it becomes entry 0. The indexes below count from that entry, so "ab"
  // is 1 and "cd" is 2.
  EXPECT_FALSE(t.append(false, empty));
  EXPECT_EQ(t.size(), 0);
  EXPECT_TRUE(t.append(true, empty));
  CharBuilder ab("ab"), cd("cd");
  EXPECT_TRUE(t.append(false, ab));
  EXPECT_TRUE(t.append(false, cd));
  EXPECT_TRUE(t.appendBytes(false, "x\0y\xE9", 4));
  EXPECT_EQ(t.size(), 4);
  EXPECT_EQ(at(t, 3), bytes("x\0y\xE9")) << "a NUL inside a string is kept";
  CharBuilder out;
  EXPECT_FALSE(t.get(4, out));
  EXPECT_FALSE(t.get(-1, out));

  // The result is the index of the first entry at or after start that contains the pattern. A
  // match never spans two entries, so "bc" is not found across "ab" and "cd". A negative start
  // works like 0, ignoring case also pairs \xC9 with \xE9, an empty pattern matches the start
  // entry, and a null one matches nothing.
  const struct {
    std::int32_t start;
    const char* pattern;
    bool caseSensitive;
    std::int32_t found;
  } cases[] = {
      {0, "bc", true, -1}, {0, "bc", false, -1}, {0, "B", false, 1}, {0, "B", true, -1},
      {2, "b", false, -1}, {-5, "cd", true, 2}, {0, "y\xC9", false, 3}, {0, "", true, 0},
      {1, "", true, 1},    {0, nullptr, true, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(t.findSubstring(c.start, c.pattern, c.caseSensitive), c.found) << (c.pattern ? c.pattern : "null");

  CharBuilder lines;
  StringTable one;
  one.append(true, empty);
  EXPECT_TRUE(one.appendAllLines(lines));
  EXPECT_STREQ(lines.getString(), "\r\n");
  t.clear();
  EXPECT_EQ(t.size(), 0);
  EXPECT_EQ(t.findSubstring(0, "", true), -1);
}

TEST(StringTable, SplitsAtDelimitersAndLineEnds) {
  // Quotes and backslashes only keep a delimiter from splitting; they stay in the field. A
  // trailing delimiter leaves an empty last field, so "a,b," gives three fields, and empty text
  // gives one empty field.
  const struct {
    const char* text;
    char delim;
    bool quotes, escapes;
    const char* fields;
  } splits[] = {
      {"a,b,", ',', false, false, "a|b|"},
      {"", ',', false, false, ""},
      {"a;;b", ';', false, false, "a||b"},
      {"a\\;b", ';', false, true, "a\\;b"},
      {"a\\;b", ';', false, false, "a\\|b"},
      {"x,\"y,z\"", ',', true, false, "x|\"y,z\""},
      {"x,\"y,z\"", ',', false, false, "x|\"y|z\""},
  };
  for (const auto& c : splits) {
    StringTable t;
    EXPECT_TRUE(t.appendSplit(c.text, c.delim, c.quotes, c.escapes));
    EXPECT_EQ(dump(t), c.fields) << c.text;
    // Each '|' in the expected text stands for one boundary: "a|b|" has two, so three fields are
    // expected.
    EXPECT_EQ(t.size(), std::int32_t(std::count(c.fields, c.fields + std::strlen(c.fields), '|') + 1));
  }
  StringTable none;
  EXPECT_TRUE(none.appendSplit(nullptr, ',', false, false));
  EXPECT_EQ(none.size(), 0);

  // Unlike a delimiter, a line end closes its line and starts no further entry: "\n\n" gives two
  // empty lines and "" gives none. Both CR bytes before the LF in "a\r\r\n" are dropped.
  const struct {
    const char* text;
    std::int32_t count;
    const char* lines;
  } lines[] = {
      {"x\r\ny\n", 2, "x|y"}, {"\n\n", 2, "|"}, {"last", 1, "last"}, {"a\r\r\n\nb", 3, "a||b"}, {"", 0, ""},
  };
  for (const auto& c : lines) {
    StringTable t;
    EXPECT_TRUE(t.appendLines(c.text));
    EXPECT_EQ(t.size(), c.count) << c.text;
    EXPECT_EQ(dump(t), c.lines) << c.text;
  }
}

TEST(StringTable, ReadsFilesDecodedWhole) {
  // The literal is broken after \xFE because the letter a would otherwise be read as one more hex
  // digit.
  const std::string utf16 = bytes("\xFF\xFE" "a\0\r\0\n\0\x0A\x21\n\0");
  const struct {
    const char* name;
    std::string data;
    const char* charset;
    // One more than the longest piece in decoded UTF-8 bytes: with 4, "abcdefg" becomes abc, def
    // and g, and "a" plus a two-byte character fills a piece exactly.
    std::int32_t maxLineLen;
    const char* lines;
  } cases[] = {
      {"bom.txt", "\xEF\xBB\xBF" "one\r\ntwo", "utf-8", 100, "one|two"},
      // UTF-16: a LF byte inside a character (U+210A) splits nothing.
      {"utf16.txt", utf16, "utf-16", 100, "a|\xE2\x84\x8A"},
      {"long.txt", "abcdefg\nhi\n", "utf-8", 4, "abc|def|g|hi"},
      // Pieces are cut between characters, never inside one.
      {"cut.txt", "a\xC3\xA9\xC3\xA9\n", "utf-8", 4, "a\xC3\xA9|\xC3\xA9"},
      {"latin1.txt", "caf\xE9\n", "windows-1252", 100, "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    StringTable t;
    MultiString path(makeFile(c.name, c.data).c_str());
    RecordingLog log;
    EXPECT_TRUE(t.appendLinesFromFile(c.maxLineLen, c.charset, path, &log)) << c.name << " " << log.lines;
    EXPECT_EQ(dump(t), c.lines) << c.name;
  }
  // Three refusals share this table: an unknown charset, a line limit of 1 and a missing file. The
  // size check at the end shows that none of them left an entry behind.
  StringTable t;
  MultiString path(makeFile("x.txt", "x").c_str());
  RecordingLog log;
  EXPECT_FALSE(t.appendLinesFromFile(100, "no-such-charset", path, &log));
  EXPECT_EQ(log.lines, "invalidCharsetName=no-such-charset|");
  EXPECT_FALSE(t.appendLinesFromFile(1, "utf-8", path, &log));
  MultiString missing("C:\\sttest\\missing.txt");
  EXPECT_FALSE(t.appendLinesFromFile(100, "utf-8", missing, nullptr));
  EXPECT_EQ(t.size(), 0);
}

TEST(StringTable, WritesEveryStringWhole) {
  StringTable t;
  t.appendBytes(true, "a\0b", 3);
  t.appendBytes(true, "", 0);
  t.appendBytes(true, "\xC3\xA9", 2);
  // Each entry, the empty one included, is followed by CR LF in the target charset. UTF-16 comes
  // out low byte first and without a byte order mark.
  const struct {
    const char* name;
    const char* charset;
    std::string bytes;
  } cases[] = {
      {"out8.txt", "utf-8", bytes("a\0b\r\n\r\n\xC3\xA9\r\n")},
      {"out16.txt", "utf-16", bytes("a\0\0\0b\0\r\0\n\0\r\0\n\0\xE9\0\r\0\n\0")},
      {"out1252.txt", "windows-1252", bytes("a\0b\r\n\r\n\xE9\r\n")},
  };
  for (const auto& c : cases) {
    // The file already holds "old", so the exact comparison below also shows that saving replaces
    // earlier content.
    MultiString path(makeFile(c.name, "old").c_str());
    EXPECT_TRUE(t.saveToFile(c.charset, path, nullptr)) << c.name;
    EXPECT_EQ(readFile(c.name), c.bytes) << c.name;
    StringTable back;
    EXPECT_TRUE(back.appendLinesFromFile(100, c.charset, path, nullptr));
    EXPECT_EQ(dump(back), dump(t)) << c.name;
  }
  RecordingLog log;
  MultiString path("C:\\sttest\\bad.txt");
  EXPECT_FALSE(t.saveToFile("no-such-charset", path, &log));
  EXPECT_EQ(log.lines, "invalidCharsetName=no-such-charset|");
}

// One table filled from several threads: every string arrives whole.
TEST(StringTable, ThreadsAppendToOneTable) {
  StringTable t;
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&t, k] {
      // The letter fixes the length: k = 2 appends nine 'c' bytes. The check below can thus
      // rebuild an entry from its first byte and notice one that was cut or mixed.
      const std::string s(std::size_t(k + 1) * 3, char('a' + k));
      for (int i = 0; i < 2000; ++i) t.appendBytes(false, s.data(), std::uint32_t(s.size()));
    });
  for (auto& th : threads) th.join();
  ASSERT_EQ(t.size(), 8000);
  for (std::int32_t i = 0; i < t.size(); ++i) {
    const std::string s = at(t, i);
    // Must stop the test here, since the next line reads s[0].
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s, std::string(std::size_t(s[0] - 'a' + 1) * 3, s[0]));
  }
}

}  // namespace
