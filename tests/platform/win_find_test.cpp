/*
 * Searches a temporary host folder, which the fixture shows as drive C, through the Win32 find
 * calls and checks names, order, errors and entry data. Files are planted with host paths under c_
 * and looked up with Windows paths, so both sides must reach the same folder. A search handle runs
 * from FindFirstFileW through FindNextFileW to FindClose, and the last error is read before
 * another call can change it.
 */
#include <algorithm>
#include <vector>

#include "tests/platform/file_fixture.h"

namespace fs = std::filesystem;

namespace {

using ks::test::FileTest;

void HostWrite(const fs::path& p, const std::string& data) { ks::test::WriteFile(p, data); }

// The names a search gives, in order; "!" and the error when it fails.
std::vector<std::string> List(const char16_t* pattern) {
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(pattern, &data);
  if (h == INVALID_HANDLE_VALUE) return {"!" + std::to_string(GetLastError())};
  std::vector<std::string> names;
  // FindFirstFileW has already filled data with the first match, so it is stored before asking for
  // the next one.
  do {
    names.push_back(win::Utf16ToUtf8(data.cFileName));
  } while (FindNextFileW(h, &data));
  // Shows that the loop ended because the names ran out. Read before FindClose, which may set its
  // own error.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  return names;
}

using Names = std::vector<std::string>;

TEST_F(FileTest, WildcardsAndOrder) {
  for (const char* name : {"a.txt", "B.TXT", "c", "readme", "x.tar.gz", "ab", "Zeta.doc", "_under", "a b.Txt"}) {
    HostWrite(c_ / "w" / name, "");
  }
  fs::create_directories(c_ / "w/Sub.Dir");
  struct Case {
    const char16_t* pattern;
    Names names;
  };
  // Order ignores case by comparing capitals: space, dot and B put "a b.Txt" before "a.txt" before
  // "ab", and "_" sorts after Z. "*." takes names without a dot, and "readme.*" also finds a name
  // with no extension.
  const Case cases[] = {
      {u"C:\\w\\*.*", {".", "..", "a b.Txt", "a.txt", "ab", "B.TXT", "c", "readme", "Sub.Dir", "x.tar.gz", "Zeta.doc", "_under"}},
      {u"C:\\w\\*", {".", "..", "a b.Txt", "a.txt", "ab", "B.TXT", "c", "readme", "Sub.Dir", "x.tar.gz", "Zeta.doc", "_under"}},
      {u"C:\\w\\*.", {".", "..", "ab", "c", "readme", "_under"}},
      {u"C:\\w\\?", {".", "c"}},
      {u"C:\\w\\??", {"..", "ab"}},
      {u"C:\\w\\*.TXT", {"a b.Txt", "a.txt", "B.TXT"}},
      {u"c:/W/a*", {"a b.Txt", "a.txt", "ab"}},
      {u"C:\\w\\readme.*", {"readme"}},
      {u"C:\\w\\*.gz", {"x.tar.gz"}},
      {u"C:\\w\\*.t?t", {"a b.Txt", "a.txt", "B.TXT"}},
      {u"C:\\w\\ZETA.DOC", {"Zeta.doc"}},
      {u"C:\\w\\sub.dir", {"Sub.Dir"}},
      {u"C:\\w\\*.pdf", {"!2"}},
      {u"C:\\w\\nothing", {"!2"}},
      {u"C:\\nowhere\\*.*", {"!3"}},
      {u"C:\\w\\", {"!2"}},
      {u"Q:\\*.*", {"!3"}},
      {u"E:\\*.*", {"!21"}},
  };
  for (const auto& c : cases) EXPECT_EQ(List(c.pattern), c.names) << U8(c.pattern);

  // A drive root has no "." and "..".
  fs::remove_all(c_);
  fs::create_directories(c_ / "b");
  HostWrite(c_ / "A.txt", "");
  EXPECT_EQ(List(u"C:\\*.*"), (Names{"A.txt", "b"}));
  // Moves into the empty folder b, so the relative patterns below start there and "..\" climbs
  // back to the root.
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\b"));
  EXPECT_EQ(List(u"*"), (Names{".", ".."}));
  EXPECT_EQ(List(u"..\\*.TXT"), (Names{"A.txt"}));
}

TEST_F(FileTest, FindDataDescribesEntries) {
  HostWrite(c_ / "d/file.bin", std::string(1234, 'x'));
  fs::create_directories(c_ / "d/folder");
  fs::create_symlink(c_ / "d/folder", c_ / "d/link");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\d\\file.bin", FILE_ATTRIBUTE_HIDDEN));
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(u"C:\\D\\*.*", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct Seen {
    std::string name;
    DWORD attributes;
    DWORD size;
  };
  std::vector<Seen> seen;
  do {
    seen.push_back({win::Utf16ToUtf8(data.cFileName), data.dwFileAttributes, data.nFileSizeLow});
  } while (FindNextFileW(h, &data));
  FindClose(h);
  // The two dot entries come first, then three planted ones. An assert, because seen[4] is read
  // below.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[2].name, "file.bin");
  EXPECT_EQ(seen[2].attributes, FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(seen[2].size, 1234u);
  EXPECT_EQ(seen[3].name, "folder");
  EXPECT_EQ(seen[3].attributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(seen[4].name, "link");
  EXPECT_EQ(seen[4].attributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  // The handle was closed above, so a second close must fail.
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
