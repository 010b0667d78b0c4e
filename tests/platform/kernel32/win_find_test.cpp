#include <algorithm>
#include <vector>

#include "tests/platform/kernel32/file_fixture.h"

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
  do {
    names.push_back(win::Utf16ToUtf8(data.cFileName));
  } while (FindNextFileW(h, &data));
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
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[2].name, "file.bin");
  EXPECT_EQ(seen[2].attributes, FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(seen[2].size, 1234u);
  EXPECT_EQ(seen[3].name, "folder");
  EXPECT_EQ(seen[3].attributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(seen[4].name, "link");
  EXPECT_EQ(seen[4].attributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace

namespace {

using ks::test::FileTest;

// Host names with characters no Windows name holds are listed, opened,
// created, moved and deleted under their private-use form (U+F000 plus the
// character), which always means that one host name.
TEST_F(FileTest, HostNamesWithWindowsReservedCharactersAreMapped) {
  struct Case {
    const char* host;
    std::u16string windows;
  } cases[] = {
      {"colon:name.txt", u"colon\uF03Aname.txt"}, {"star*.txt", u"star\uF02A.txt"},
      {"what?.txt", u"what\uF03F.txt"},           {"say \"hi\".txt", u"say \uF022hi\uF022.txt"},
      {"<angle>.txt", u"\uF03Cangle\uF03E.txt"},   {"pipe|.txt", u"pipe\uF07C.txt"},
      {"back\\slash.txt", u"back\uF05Cslash.txt"},
  };
  std::filesystem::create_directories(c_ / "odd:dir");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    ks::test::WriteFile(c_ / "odd:dir" / c.host, c.host);
    const std::u16string folder = u"C:\\odd\uF03Adir\\";
    const std::u16string path = folder + c.windows;

    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(path.c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(U8(data.cFileName), U8(c.windows));
    FindClose(find);

    HANDLE h = Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[64] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(std::string(buf, got), c.host);
    CloseHandle(h);

    const auto host = win::MapToHost(path);
    ASSERT_TRUE(host.has_value());
    EXPECT_EQ(host->filename().string(), c.host);
    EXPECT_EQ(U8(win::MapFromHost(*host).value_or(u"")), U8(path));

    const std::u16string moved = folder + u"moved-" + c.windows;
    EXPECT_TRUE(MoveFileW(path.c_str(), moved.c_str()));
    EXPECT_TRUE(std::filesystem::exists(c_ / "odd:dir" / (std::string("moved-") + c.host)));
    EXPECT_TRUE(DeleteFileW(moved.c_str()));
    EXPECT_TRUE(std::filesystem::is_empty(c_ / "odd:dir"));

    // Created through the layer, the file gets the host name.
    h = Open(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(std::filesystem::exists(c_ / "odd:dir" / c.host));
    EXPECT_TRUE(DeleteFileW(path.c_str()));
  }
  // A listing with a pattern sees the mapped names, upper-cased lookups too.
  ks::test::WriteFile(c_ / "odd:dir" / "a:b.txt", "x");
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(u"C:\\ODD\uF03ADIR\\A\uF03A*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(U8(data.cFileName), U8(u"a\uF03Ab.txt"));
  FindClose(find);
  EXPECT_NE(GetFileAttributesW(u"C:\\ODD\uF03ADIR\\A\uF03AB.TXT"), INVALID_FILE_ATTRIBUTES);
  // The characters themselves stay invalid in a Windows name.
  EXPECT_EQ(GetFileAttributesW(u"C:\\odd:dir\\a:b.txt"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
