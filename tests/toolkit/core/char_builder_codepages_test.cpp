/*
 * Checks how CharBuilder converts text between code pages, normalises line ends, appends Windows
 * error texts and exchanges its content with files. The builder holds plain bytes and does not
 * record their encoding, so each conversion is told, by argument or by method name, what the bytes
 * are. File tests write through the host path of drive C and let the builder open the matching
 * Windows path, then read results back through the host path, so the builder's own file code is
 * not used to check itself. Drive C must exist in the test environment for them.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "platform/kernel32/paths.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"

namespace {

// Built from pointer and size, so NUL bytes inside the text take part in the comparison.
std::string text(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }
std::string str(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

// Writes a file on drive C of the test machine; returns its Windows path.
std::string makeFile(const std::string& name, const std::string& data) {
  auto drive = win::FindDrive('C');
  EXPECT_TRUE(drive.has_value());
  ks::test::WriteFile(drive->hostPath / "cbfiles" / name, data);
  return "C:\\cbfiles\\" + name;
}

std::string hostFile(const std::string& name) {
  auto drive = win::FindDrive('C');
  return ks::test::ReadFile(drive->hostPath / "cbfiles" / name);
}


TEST(CharBuilderCodePages, ConvertCharset) {
  // Source page 20127, source page 0 and equal pages succeed without touching the bytes, even for
  // 0xE9. Page 437 text is left alone while it is 7-bit and converted once a byte such as 0x82
  // appears. A character that the target lacks becomes "?" and makes the call return false, yet
  // the converted text is still stored. Page 1200 yields little-endian units without a byte order
  // mark, so "a" becomes 61 00.
  const struct {
    const char* name;
    std::string in;
    std::uint32_t from, to;
    std::string out;
    bool ok;
  } cases[] = {
      {"ascii to utf-8 untouched", "a\xE9", 20127, 65001, "a\xE9", true},
      {"ascii to 1252 untouched", "a\xE9", 20127, 1252, "a\xE9", true},
      {"437 7-bit untouched", "abc", 437, 65001, "abc", true},
      {"437 8-bit converted", "\x82", 437, 65001, "\xC3\xA9", true},
      {"page 0", "\xE9", 0, 65001, "\xE9", true},
      {"equal pages", "\xE9", 1252, 1252, "\xE9", true},
      {"1252 to utf-8", "\xE9\x80", 1252, 65001, "\xC3\xA9\xE2\x82\xAC", true},
      {"utf-8 to 1252", "\xC3\xA9", 65001, 1252, "\xE9", true},
      {"utf-8 to 1252 unmappable", "\xE4\xB8\xAD", 65001, 1252, "?", false},
      {"utf-8 to UTF-16", "a\xC3\xA9", 65001, 1200, std::string("a\0\xE9\0", 4), true},
      {"empty", "", 1252, 65001, "", true},
  };
  for (const auto& c : cases) {
    CharBuilder sb;
    sb.appendN(c.in.data(), std::uint32_t(c.in.size()));
    EXPECT_EQ(sb.convertCharset(c.from, c.to, nullptr), c.ok) << c.name;
    EXPECT_EQ(text(sb), c.out) << c.name;
  }
}

TEST(CharBuilderCodePages, AnsiOemAndUtf16Helpers) {
  CharBuilder sb("\xE9t\xE9");
  EXPECT_TRUE(sb.ansiToUtf8());
  EXPECT_EQ(text(sb), "\xC3\xA9t\xC3\xA9");
  ByteBuffer wide;
  EXPECT_TRUE(sb.utf8ToUtf16(wide));
  EXPECT_EQ(str(wide), std::string("\xE9\0t\0\xE9\0", 6));
  EXPECT_EQ(text(sb), "\xC3\xA9t\xC3\xA9");
  EXPECT_TRUE(sb.utf8ToAnsi());
  EXPECT_EQ(text(sb), "\xE9t\xE9");
  // The buffer still holds six bytes from the previous call; the result is again six bytes, so the
  // conversion replaces the output and does not append to it.
  EXPECT_TRUE(sb.ansiToUtf16(wide));
  EXPECT_EQ(str(wide), std::string("\xE9\0t\0\xE9\0", 6));
  EXPECT_TRUE(sb.convertToOem(1252));
  EXPECT_EQ(text(sb), "\x82t\x82");
  EXPECT_TRUE(sb.convertFromOem(65001));
  EXPECT_EQ(text(sb), "\xC3\xA9t\xC3\xA9");

  CharBuilder w("x");
  // The emoji is a surrogate pair in UTF-16 and has to come out as one four-byte UTF-8 sequence,
  // F0 9F 98 80.
  EXPECT_TRUE(w.appendUtf16(u"\u00E9\U0001F600"));
  EXPECT_TRUE(w.appendUtf16(nullptr));
  EXPECT_EQ(text(w), "x\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(CharBuilderCodePages, LineEnds) {
  // The count covers only line ends that were changed. In "a\nb\rc\r\nd" the lone LF and the lone
  // CR make 2, and the existing CRLF is passed over.
  const struct {
    std::string in;
    std::string crlf;
    std::uint32_t changed;
  } cases[] = {
      {"a\nb\rc\r\nd", "a\r\nb\r\nc\r\nd", 2},
      {"\n\n", "\r\n\r\n", 2},
      {"\r", "\r\n", 1},
      {"a\r\nb", "a\r\nb", 0},
      {"", "", 0},
      {std::string(300, 'a') + "\n" + std::string(300, 'b'), std::string(300, 'a') + "\r\n" + std::string(300, 'b'), 1},
  };
  for (const auto& c : cases) {
    CharBuilder sb(c.in.c_str());
    EXPECT_EQ(sb.toCrlf(), c.changed) << c.in;
    EXPECT_EQ(text(sb), c.crlf) << c.in;
  }
  // A CR without a following LF is no pair, so the last one survives and the count is 2.
  CharBuilder lf("a\r\nb\r\n\r");
  EXPECT_EQ(lf.crlfToLf(), 2u);
  EXPECT_EQ(text(lf), "a\nb\n\r");
  EXPECT_TRUE(lf.appendCrlf());
  EXPECT_EQ(text(lf), "a\nb\n\r\r\n");
}

TEST(CharBuilderCodePages, WindowsErrorTexts) {
  CharBuilder unknown;
  unknown.appendWindowsError(0x7FFF1234);
  EXPECT_EQ(text(unknown), "x");

  // The two blanks are there before the call and must be gone afterwards, which shows that
  // trimming covers the whole builder and not just the appended message.
  CharBuilder known("  ");
  known.appendWindowsError(2);
  EXPECT_FALSE(known.getSize() == 0);
  EXPECT_NE(text(known), "x");
  EXPECT_NE(known.lastChar(), '\n');  // trimmed
  EXPECT_NE(known.charAt(0), ' ');
}

TEST(CharBuilderCodePages, LoadFile) {
  // The marks FF FE and FE FF select UTF-16 decoding to UTF-8, and a UTF-8 mark is removed unless
  // it is the whole file. Other bytes are appended unconverted, as 0xE9 in plain.txt shows.
  // Literals are split after the mark because a hex escape would otherwise swallow a following "a"
  // or "c" as another digit.
  const struct {
    const char* name;
    std::string data;
    std::string before;
    std::string after;
  } cases[] = {
      {"utf16le.txt", std::string("\xFF\xFE" "a\0b\0", 6), "", "ab"},
      {"utf16be.txt", std::string("\xFE\xFF\0a\0\xE9", 6), "", "a\xC3\xA9"},
      {"utf8bom.txt", "\xEF\xBB\xBF" "abc", "", "abc"},
      {"bomonly.txt", "\xEF\xBB\xBF", "", "\xEF\xBB\xBF"},
      {"plain.txt", "plain \xE9", "x", "xplain \xE9"},
      {"empty.txt", "", "keep", "keep"},
      // Text already in the builder is not taken for UTF-16.
      {"after.txt", std::string("\xFF\xFE" "c\0", 4), "\xFF\xFE", "\xFF\xFE" "c"},
  };
  for (const auto& c : cases) {
    MultiString path;
    path.setUtf8(makeFile(c.name, c.data).c_str());
    CharBuilder sb(c.before.c_str());
    EXPECT_TRUE(sb.loadFile(path, nullptr)) << c.name;
    EXPECT_EQ(text(sb), c.after) << c.name;
  }
  RecordingLog log;
  MultiString missing;
  missing.setUtf8("C:\\cbfiles\\none.txt");
  CharBuilder sb("x");
  EXPECT_FALSE(sb.loadFile(missing, &log));
  EXPECT_EQ(text(sb), "x");
  EXPECT_EQ(log.lines, "error:Failed to open file for reading|filename=C:\\cbfiles\\none.txt|");
  EXPECT_FALSE(sb.loadFileAnsiPath("C:\\cbfiles\\none.txt", nullptr));
  // Appends to the "x" that both failed loads left in place, giving "xq".
  EXPECT_TRUE(sb.loadFileAnsiPath(makeFile("ansi.txt", "q").c_str(), nullptr));
  EXPECT_EQ(text(sb), "xq");
}

TEST(CharBuilderCodePages, LoadNewFromFile) {
  makeFile("new.txt", "content");
  const struct {
    const char* path;
    bool found;
  } cases[] = {
      {"C:\\cbfiles\\new.txt", true},
      {"file:///C|\\cbfiles\\new.txt", true},
      {"FILE:///C:\\cbfiles\\new.txt", true},
      {"C:\\cbfiles\\absent.txt", false},
  };
  for (const auto& c : cases) {
    CharBuilder* sb = CharBuilder::loadNewFromFileUtf8(c.path, nullptr);
    EXPECT_EQ(sb != nullptr, c.found) << c.path;
    if (sb) {
      EXPECT_EQ(text(*sb), "content") << c.path;
    }
    // Also receives the null pointer from the row whose file is absent.
    CharBuilder::deleteObject(sb);
  }
}

TEST(CharBuilderCodePages, SaveAppendCompare) {
  const std::string path = makeFile("saved.txt", "old");
  CharBuilder sb("one");
  EXPECT_TRUE(sb.saveToFile(path.c_str(), nullptr));
  EXPECT_EQ(hostFile("saved.txt"), "one");
  EXPECT_TRUE(sb.equalsFileContent(path.c_str()));
  EXPECT_TRUE(sb.appendToFile(path.c_str(), nullptr));
  EXPECT_EQ(hostFile("saved.txt"), "oneone");
  EXPECT_FALSE(sb.equalsFileContent(path.c_str()));
  EXPECT_FALSE(sb.equalsFileContent("C:\\cbfiles\\none.txt"));
  const std::string fresh = "C:\\cbfiles\\fresh.txt";
  std::filesystem::remove(win::FindDrive('C')->hostPath / "cbfiles" / "fresh.txt");  // left by an earlier repeat
  // Appending to a file that does not exist creates it, so it holds "one" just once.
  EXPECT_TRUE(sb.appendToFile(fresh.c_str(), nullptr));
  EXPECT_EQ(hostFile("fresh.txt"), "one");
  RecordingLog log;
  EXPECT_FALSE(sb.saveToFile("C:\\cbfiles\\no such dir\\x.txt", &log));
  EXPECT_NE(log.lines.find("error:"), std::string::npos);
}

}  // namespace
