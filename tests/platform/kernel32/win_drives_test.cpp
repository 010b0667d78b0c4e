/*
 * Checks drive and folder queries against the drives the fixture sets up: C: and D: as fixed
 * drives, E: listed but not ready. The tests ask through Windows paths and compare the answers
 * with fixed values or with the host itself. A rewritten drives.ini is taken up through
 * win::ReloadNamespace, so that call has to follow the write.
 */
#include <sys/statvfs.h>

#include "tests/platform/kernel32/file_fixture.h"

namespace fs = std::filesystem;

namespace {

using ks::test::FileTest;

TEST_F(FileTest, DriveTypesAndLists) {
  struct Case {
    const char16_t* root;
    UINT type;
  };
  const Case cases[] = {
      {u"C:\\", DRIVE_FIXED}, {u"c:", DRIVE_FIXED},         {u"D:/", DRIVE_FIXED},
      {u"E:\\", DRIVE_UNKNOWN}, {u"Q:\\", DRIVE_NO_ROOT_DIR}, {u"C:\\sub\\", DRIVE_NO_ROOT_DIR},
      {nullptr, DRIVE_FIXED},
  };
  for (const auto& c : cases) EXPECT_EQ(GetDriveTypeW(c.root), c.type) << (c.root ? U8(c.root) : "null");

  // Bit 0 is A:, so C:, D: and E: are bits 2 to 4; E: counts although its type is unknown.
  EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4));
  WCHAR buf[32];
  const std::u16string expected(u"C:\\\0D:\\\0E:\\\0", 12);
  // Each entry takes four characters with its zero, so three drives give 12; the result leaves out
  // the last zero of the list, which the next check reads as the 13th.
  ASSERT_EQ(GetLogicalDriveStringsW(32, buf), 12u);
  EXPECT_EQ(std::u16string(buf, 13), expected + u'\0');
  // A buffer of 12 has no room for that last zero, so the call returns the size needed, 13.
  EXPECT_EQ(GetLogicalDriveStringsW(12, buf), 13u);

  ks::test::WriteFile(root_ / "drives.ini", "[C]\ntype=removable\n[G]\ntype=cdrom\n[H]\ntype=remote\n[R]\ntype=ramdisk\n");
  win::ReloadNamespace();
  EXPECT_EQ(GetDriveTypeW(u"C:\\"), DRIVE_REMOVABLE);
  EXPECT_EQ(GetDriveTypeW(u"G:\\"), DRIVE_CDROM);
  EXPECT_EQ(GetDriveTypeW(u"H:\\"), DRIVE_REMOTE);
  EXPECT_EQ(GetDriveTypeW(u"R:\\"), DRIVE_RAMDISK);
  // The file replaces the whole set of drives, so D:, which it does not name, is gone.
  EXPECT_EQ(GetDriveTypeW(u"D:\\"), DRIVE_NO_ROOT_DIR);
}

TEST_F(FileTest, FreeSpace) {
  ULARGE_INTEGER avail{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"D:\\", &avail, &total, &free));
  EXPECT_EQ(avail.QuadPart, 5000u);
  EXPECT_EQ(free.QuadPart, 5000u);
  EXPECT_GE(total.QuadPart, 5000u);

  struct statvfs vfs;
  ASSERT_EQ(statvfs(c_.c_str(), &vfs), 0);
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &avail, &total, &free));
  // The free space is not compared with the host, since it may change between the two calls.
  EXPECT_EQ(total.QuadPart, ULONGLONG(vfs.f_blocks) * vfs.f_frsize);
  EXPECT_GT(free.QuadPart, 0u);

  DWORD spc = 0, bps = 0, freeClusters = 0, clusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceW(u"D:\\", &spc, &bps, &freeClusters, &clusters));
  // Free space is counted in whole clusters: 5000 bytes hold one cluster of 4096, so 4096 remain.
  EXPECT_EQ(ULONGLONG(spc) * bps * freeClusters, 5000u / 4096 * 4096);

  struct Case {
    const char16_t* path;
    DWORD error;
  };
  const Case failures[] = {{u"E:\\", ERROR_NOT_READY}, {u"Q:\\", ERROR_PATH_NOT_FOUND}, {u"C:\\missing\\", ERROR_PATH_NOT_FOUND}};
  for (const auto& c : failures) {
    SetLastError(0);
    EXPECT_FALSE(GetDiskFreeSpaceExW(c.path, &avail, &total, &free)) << U8(c.path);
    EXPECT_EQ(GetLastError(), c.error) << U8(c.path);
  }
  win::InjectFault(u"D:\\", ERROR_NOT_READY, "attributes");
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"D:\\", &avail, &total, &free));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
}

TEST_F(FileTest, SpecialFolders) {
  struct Case {
    int csidl;
    std::u16string path;
  };
  const Case cases[] = {
      {CSIDL_COMMON_APPDATA, u"C:\\ProgramData"},
      {CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, u"C:\\ProgramData"},
      {CSIDL_PROGRAM_FILES, u"C:\\Program Files"},
      {CSIDL_WINDOWS, u"C:\\Windows"},
  };
  for (const auto& c : cases) {
    WCHAR buf[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, buf), S_OK) << c.csidl;
    EXPECT_EQ(std::u16string(buf), c.path);
    EXPECT_TRUE(fs::is_directory(*win::MapToHost(buf))) << c.csidl;
  }
  WCHAR desktop[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, FALSE));
  const std::u16string d = desktop;
  EXPECT_EQ(d.substr(0, 9), u"C:\\Users\\");
  EXPECT_EQ(d.substr(d.size() - 8), u"\\Desktop");
  EXPECT_EQ(GetFileAttributesW(desktop), FILE_ATTRIBUTE_DIRECTORY);
  WCHAR buf[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, 0, buf), E_INVALIDARG);

  WCHAR temp[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, temp);
  ASSERT_GT(n, 3u);
  EXPECT_EQ(temp[n - 1], u'\\');
  EXPECT_EQ(GetFileAttributesW(temp), FILE_ATTRIBUTE_DIRECTORY);
  // Too small a buffer yields the size needed, zero included; temp must stay as it was, since it
  // is compared again below.
  EXPECT_EQ(GetTempPathW(2, temp), n + 1);
  char ansi[MAX_PATH];
  ASSERT_EQ(GetTempPathA(MAX_PATH, ansi), n);
  EXPECT_EQ(win::Utf8ToUtf16(ansi), std::u16string(temp));  // ASCII both ways
}

}  // namespace
