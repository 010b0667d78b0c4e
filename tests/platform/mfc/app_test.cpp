/*
 * Checks the application object's profile store, its start-up path and the file finder. Profile
 * reads and writes depend on SetRegistryKey having been called first, and a failed read hands back
 * the caller's default. The start-up test relies on the constructor registering the object, which
 * AfxWinMain then finds without being passed it.
 */
#include "platform/mfc/app.h"

#include <gtest/gtest.h>

#include "platform/mfc/archive.h"
#include "platform/mfc/file_find.h"
#include "platform/kernel32/paths.h"
#include "tests/support/test_root.h"

namespace {

TEST(WinApp, ProfileValuesLiveUnderTheRegistryKey) {
  CWinApp app(u"qvarcbkp");
  EXPECT_EQ(AfxGetApp(), &app);
  // Without a registry key nothing is stored.
  EXPECT_FALSE(app.WriteProfileInt(u"Settings", u"x", 1));
  EXPECT_EQ(app.GetProfileInt(u"Settings", u"x", 9), 9u);
  app.SetRegistryKey(u"Local AppWizard-Generated Applications");
  EXPECT_TRUE(app.WriteProfileInt(u"Settings", u"x", 5));
  EXPECT_EQ(app.GetProfileInt(u"Settings", u"x", 9), 5u);
  EXPECT_TRUE(app.WriteProfileString(u"Settings", u"name", u"caf\u00e9"));
  EXPECT_EQ(app.GetProfileString(u"Settings", u"name"), u"caf\u00e9");
  EXPECT_EQ(app.GetProfileString(u"Settings", u"missing", u"-"), u"-");

  // The saved column state of a list: an archive of 32-bit integers.
  CMemFile file;
  {
    // The inner scope destroys the archive before the file's bytes are taken, since an archive may
    // still hold buffered output until it closes.
    CArchive ar(&file, CArchive::store);
    ar << 2 << 50 << 600;
  }
  auto bytes = file.Data();
  EXPECT_TRUE(app.WriteProfileBinary(u"ListCtrls", u"1092", bytes.data(), UINT(bytes.size())));
  BYTE* data = nullptr;
  UINT size = 0;
  ASSERT_TRUE(app.GetProfileBinary(u"ListCtrls", u"1092", &data, &size));
  EXPECT_EQ(std::vector<BYTE>(data, data + size), bytes);
  // The read allocates the buffer and the caller frees it with delete[]. The next failing call
  // must then reset both outputs, or data would still hold the freed address.
  delete[] data;
  EXPECT_FALSE(app.GetProfileBinary(u"ListCtrls", u"1019", &data, &size));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  // A text value is not a binary one.
  EXPECT_FALSE(app.GetProfileBinary(u"Settings", u"name", &data, &size));
}

TEST(WinApp, RunsInitInstanceWithTheCommandLine) {
  struct App : CWinApp {
    CString seen;
    BOOL InitInstance() override {
      seen = m_lpCmdLine;
      // FALSE skips the message loop, so the exit code comes from ExitInstance: 7.
      return FALSE;
    }
    int ExitInstance() override { return 7; }
  } app;
  EXPECT_EQ(AfxWinMain(u"/AUTOARCBKP"), 7);
  EXPECT_EQ(app.seen, u"/AUTOARCBKP");
}

TEST(FileFind, WalksEveryEntryIncludingTheLast) {
  auto c = win::RootFolder() / "drives" / "C";
  ks::test::WriteFile(c / "kv" / "f1.txt", std::string(1000, 'x'));
  ks::test::WriteFile(c / "kv" / "f2.zip", std::string(2048, 'y'));
  std::filesystem::create_directories(c / "kv" / "sub");
  CFileFind finder;
  BOOL more = finder.FindFile(u"C:\\kv\\*.*");
  ASSERT_TRUE(more);
  std::map<std::u16string, ULONGLONG> files;
  std::vector<std::u16string> dirs;
  while (more) {
    // The result tells whether another entry follows, not whether this one is valid, so the body
    // still handles the entry loaded when it turns false.
    more = finder.FindNextFile();
    if (finder.IsDots()) continue;
    if (finder.IsDirectory()) {
      dirs.push_back(finder.GetFilePath().str());
    } else {
      files[finder.GetFileName().str()] = finder.GetLength();
    }
  }
  EXPECT_EQ(files, (std::map<std::u16string, ULONGLONG>{{u"f1.txt", 1000}, {u"f2.zip", 2048}}));
  EXPECT_EQ(dirs, std::vector<std::u16string>{u"C:\\kv\\sub"});
  EXPECT_FALSE(finder.FindFile(u"C:\\nowhere\\*.*"));
  EXPECT_FALSE(finder.FindNextFile());
}

}  // namespace
