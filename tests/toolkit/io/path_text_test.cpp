/*
 * Runs tables of UTF-8 paths through the path_text functions, converting to UTF-16 on the way in
 * and back for the comparison. Some functions return a new string; others change their argument in
 * place, so those loops work on a local string. The last two tests also check what the name repair
 * writes to the log.
 */
#include "toolkit/io/path_text.h"

#include <gtest/gtest.h>

#include "platform/kernel32/win_text.h"
#include "tests/toolkit/io/io_test_helpers.h"

namespace {

std::u16string w(const char* s) { return win::Utf8ToUtf16(s); }
std::string u8(std::u16string_view s) { return win::Utf16ToUtf8(s); }

struct TextCase {
  const char* in;
  const char* want;
};

TEST(PathText, LongPathForm) {
  const TextCase cases[] = {
      {"C:\\data\\a.txt", "\\\\?\\C:\\data\\a.txt"},
      {"\\\\srv\\share\\a.txt", "\\\\?\\UNC\\srv\\share\\a.txt"},
      {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
      {"\\\\.\\COM1", "\\\\.\\COM1"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(u8(path_text::longPathForm(w(c.in))), c.want) << c.in;
}

// A root is a drive with or without a separator, a leading separator, or server and share together
// with the separators after them. Nothing is left when no folder follows the share.
TEST(PathText, StripRoot) {
  const TextCase cases[] = {
      {"C:\\a\\b", "a\\b"},         {"C:a", "a"},
      {"c:/a/b", "a\\b"},           {"\\\\?\\C:\\x\\y", "x\\y"},
      {"\\\\.\\C:\\x", "x"},        {"\\\\?\\UNC\\srv\\share\\r", "r"},
      {"\\\\srv\\share\\\\r\\s", "r\\s"}, {"\\\\srv\\share", ""},
      {"\\\\srv", ""},              {"\\\\\\a", ""},
      {"\\\\a\\b\\", ""},           {"\\lead\\x", "lead\\x"},
      {"rel\\x", "rel\\x"},         {"", ""},
  };
  for (const TextCase& c : cases) {
    std::u16string p = w(c.in);
    path_text::stripRoot(p);
    EXPECT_EQ(u8(p), c.want) << c.in;
  }
}

// The result keeps its final separator, and one at the end of the input is ignored. A name without
// separators comes back unchanged, not empty.
TEST(PathText, ParentDir) {
  const TextCase cases[] = {
      {"a\\b\\c", "a\\b\\"}, {"a\\b\\c\\", "a\\b\\"}, {" C:/x/y ", "C:\\x\\"},
      {"C:\\base", "C:\\"},  {"abc", "abc"},           {"", ""},
  };
  for (const TextCase& c : cases) {
    std::u16string p = w(c.in);
    path_text::parentDir(p);
    EXPECT_EQ(u8(p), c.want) << c.in;
  }
}

// A .. cannot go above a drive, a leading separator or a share, but it survives at the front of a
// relative path: in a\..\..\b the first pair cancels, which leaves ..\b.
TEST(PathText, Normalize) {
  const TextCase cases[] = {
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:\\..\\..\\x", "C:\\x"},
      {"\\a\\..\\..", "\\"},
      {"C:", "C:\\"},
      {"C:a\\..", "C:\\"},
      {"", "\\"},
      {"\\\\srv\\share\\a\\..\\..\\b", "\\\\srv\\share\\b"},
      {"a/b/../c/", "a\\c\\"},
      {"..\\a", "..\\a"},
      {"a\\..\\..\\b", "..\\b"},
      {"C:\\a\\.", "C:\\a"},
  };
  for (const TextCase& c : cases) {
    std::u16string p = w(c.in);
    path_text::normalize(p);
    EXPECT_EQ(u8(p), c.want) << c.in;
  }
}

// The second path loses its root, and a .. with nothing left to cancel is dropped: a\..\..\b adds
// just b. A second path that is exactly .. is a case of its own and gives the parent directory.
TEST(PathText, Combine) {
  struct Case {
    const char* dir;
    const char* rel;
    const char* want;
  } cases[] = {
      {"C:\\base", "D:\\x\\y.txt", "C:\\base\\x\\y.txt"},
      {"C:\\base", "..", "C:\\"},
      {"C:\\base", ".", "C:\\base"},
      {"", "..", ""},
      {"", ".", ""},
      {"", "a/b", "a\\b"},
      {" C:/base/ ", "x", "C:\\base\\x"},
      {"C:\\base", "\\\\srv\\share\\f", "C:\\base\\f"},
      // A relative path never climbs out of the directory.
      {"C:\\base", "..\\..\\Windows\\x.dll", "C:\\base\\Windows\\x.dll"},
      {"C:\\base", "a\\..\\..\\b", "C:\\base\\b"},
      {"C:\\base", "a\\.\\b\\..\\c", "C:\\base\\a\\c"},
      {"C:\\base", "../", "C:\\base\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(u8(path_text::combine(w(c.dir), w(c.rel))), c.want) << c.dir << " + " << c.rel;
}

TEST(PathText, InDirAndAbsolute) {
  EXPECT_EQ(u8(path_text::inDir(w(" C:/out "), w("a.txt"))), "C:\\out\\a.txt");
  EXPECT_EQ(u8(path_text::inDir(w("C:\\out\\"), w("a.txt"))), "C:\\out\\a.txt");
  EXPECT_EQ(u8(path_text::inDir(w(""), w("a.txt"))), "a.txt");
  // A backslash takes precedence; the forward slash separates only when there is no backslash.
  EXPECT_EQ(u8(path_text::lastComponent(w("a\\b/c"))), "b/c");
  EXPECT_EQ(u8(path_text::lastComponent(w("a/b"))), "b");
  EXPECT_EQ(u8(path_text::lastComponent(w("ab"))), "ab");
  // Leading spaces are ignored, and the colon counts only after a single letter, so ab: is not
  // absolute.
  const struct {
    const char* path;
    bool absolute;
  } cases[] = {{"\\x", true}, {"/x", true}, {"C:", true}, {"  C:\\x", true}, {"x\\y", false}, {"", false}, {"ab:", false}};
  for (const auto& c : cases) EXPECT_EQ(path_text::isAbsolute(w(c.path)), c.absolute) << c.path;
}

// Each replaced character logs one info line, while dropping line breaks or putting _ before a
// device name logs none. Device names change only when asked for and only with an extension:
// con.txt becomes _con.txt, con stays. A colon with no separator before it, as in ab:cd, is left
// alone.
TEST(PathText, RepairWindowsName) {
  struct Case {
    const char* in;
    bool devices;
    const char* want;
    int infos;
  } cases[] = {
      {"C:\\out\\a:b|c?.txt", true, "C:\\out\\a_b_c_.txt", 3},
      {"\\\\?\\C:\\out\\x?.txt", true, "\\\\?\\C:\\out\\x_.txt", 1},
      {"C:\\out\\con.txt", true, "C:\\out\\_con.txt", 0},
      {"C:\\out\\con.txt", false, "C:\\out\\con.txt", 0},
      {"C:\\out\\COM1.dat", true, "C:\\out\\_COM1.dat", 0},
      {"C:\\out\\LPT1.log", true, "C:\\out\\_LPT1.log", 0},
      {"C:\\out\\Clock$.x", true, "C:\\out\\_Clock$.x", 0},
      {"C:\\out\\con", true, "C:\\out\\con", 0},
      {"C:\\out\\comx.txt", true, "C:\\out\\comx.txt", 0},
      {"C:\\out\\console.txt", true, "C:\\out\\console.txt", 0},
      {"nul.txt", true, "_nul.txt", 0},
      {"C:\\a\r\nb.txt", false, "C:\\ab.txt", 0},
      {"C:\\a*<>\"b", false, "C:\\a____b", 4},
      {"folder\\time 12:30.txt", false, "folder\\time 12_30.txt", 1},
      {":x", false, ":x", 0},
      {"ab:cd", false, "ab:cd", 0},
      {"C:\\x\\y", false, "C:\\x\\y", 0},
  };
  for (const auto& c : cases) {
    io_test::RecordingLog log;
    std::u16string p = w(c.in);
    path_text::repairWindowsName(p, c.devices, &log);
    EXPECT_EQ(u8(p), c.want) << c.in;
    int infos = 0;
    // Searching from position 0 matches only at the front, so this adds 1 for each info line and 0
    // for the name=value lines.
    for (const auto& l : log.lines) infos += l.rfind("info:", 0) == 0;
    EXPECT_EQ(infos, c.infos) << c.in << ": " << log.joined();
  }
}

TEST(PathText, RepairLogsThePathBeforeEachChange) {
  io_test::RecordingLog log;
  std::u16string p = w("C:\\out\\a:b|c.txt");
  path_text::repairWindowsName(p, false, &log);
  // Each replacement works on the result of the one before, so the second entry already shows a_b.
  // The match is literal: the colon message ends in two full stops, and only it is followed by
  // modifiedFilename.
  EXPECT_EQ(log.joined(),
            "info:The : character is not allowed in Windows filenames..|filename=C:\\out\\a:b|c.txt|"
            "modifiedFilename=C:\\out\\a_b|c.txt|"
            "info:The | character is not allowed in Windows filenames.|filename=C:\\out\\a_b|c.txt|");
}

}  // namespace
