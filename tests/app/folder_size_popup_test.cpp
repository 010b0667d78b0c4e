#include "app/folder_size_popup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/backup_run.h"
#include "app/configuration.h"
#include "platform/gdi32/images.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"
#include "platform/shell32/win_appbar.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/app/main_dialog_helpers.h"
#include "tests/app/walk_helpers.h"
#include "tests/support/test_root.h"
#include "tests/support/ui/window_driver.h"

namespace {

namespace fs = std::filesystem;

constexpr const WCHAR* kBackup = u"D:\\QV DATA BACKUP\\KCLOUD";

// What find, which follows no link, counts below a host folder.
unsigned long long FindTotal(const fs::path& tree) {
  const std::string command = "find '" + tree.string() + "' -type f -printf '%s\\n'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  unsigned long long total = 0, size = 0;
  while (std::fscanf(pipe, "%llu", &size) == 1) total += size;
  pclose(pipe);
  return total;
}

TEST(FolderSize, TotalsEveryFileBelowTheFolder) {
  apptest::SetUpMachine();
  apptest::MakeFolders({u"C:\\Sizes", u"C:\\Sizes\\sub"});
  apptest::WriteWin(u"C:\\Sizes\\a.bin", std::string(1000, 'a'));
  apptest::WriteWin(u"C:\\Sizes\\b.bin", std::string(2048, 'b'));
  apptest::WriteWin(u"C:\\Sizes\\sub\\c.bin", "ccc");
  CFolderExtwiseSize calculator;
  EXPECT_EQ(calculator.CalculateFolderSize(u"C:\\Sizes"), 3051u);
  EXPECT_EQ(calculator.m_totalBytes, 3051u);
  EXPECT_EQ(calculator.m_totalText, u"3051");
  // Each calculation starts from nothing.
  EXPECT_EQ(calculator.CalculateFolderSize(u"C:\\Sizes\\sub"), 3u);
  EXPECT_EQ(calculator.m_totalText, u"3");
  EXPECT_EQ(calculator.CalculateFolderSize(u"C:\\Missing"), 0u);
  EXPECT_EQ(calculator.m_totalText, u"0");
}

// Links are never followed: one to a folder outside, one back into the
// tree and one to a file add nothing, as find counts them.
TEST(FolderSize, LinksAreNotFollowed) {
  apptest::SetUpMachine();
  apptest::MakeFolders({u"C:\\Tree", u"C:\\Tree\\deep", u"C:\\Tree\\deep\\er", u"C:\\Outside"});
  apptest::WriteWin(u"C:\\Tree\\one.txt", std::string(777, '1'));
  apptest::WriteWin(u"C:\\Tree\\deep\\er\\two.txt", std::string(65536 + 3, '2'));
  apptest::WriteWin(u"C:\\Tree\\deep\\.hidden", "h");
  apptest::WriteWin(u"C:\\Outside\\big.bin", std::string(500000, 'o'));
  const fs::path tree = apptest::Host(u"C:\\Tree");
  fs::create_directory_symlink(apptest::Host(u"C:\\Outside"), tree / "outside");
  fs::create_directory_symlink(tree, tree / "deep" / "loop");
  fs::create_symlink(apptest::Host(u"C:\\Outside\\big.bin"), tree / "big-link.bin");
  // Deeper than any call stack would like.
  std::u16string deep = u"C:\\Tree\\deep";
  for (int i = 0; i < 200; ++i) {
    deep += u"\\d";
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  }
  apptest::WriteWin(deep + u"\\bottom.txt", "bottom");

  CFolderExtwiseSize calculator;
  const unsigned long long expected = FindTotal(tree);
  EXPECT_EQ(expected, 777u + 65539u + 1u + 6u);
  EXPECT_EQ(calculator.CalculateFolderSize(u"C:\\Tree"), expected);
}

TEST(FolderSize, ByteSizeTextsAreTheShells) {
  const struct {
    const char16_t* bytes;
    const char16_t* text;
  } cases[] = {
      {u"0", u"0 bytes"},         {u"1023", u"1023 bytes"},        {u"1024", u"1.00 KB"},
      {u"1536", u"1.50 KB"},      {u"1000000", u"976 KB"},         {u"1073741823", u"0.99 GB"},
      {u"1099511627776", u"1.00 TB"}, {u"9223372036854775808", u"7.99 EB"}, {u"3051", u"2.97 KB"},
      {u"", u"0 bytes"},          {u"12abc", u"12 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::FormatByteSize(c.bytes), c.text) << win::Utf16ToUtf8(c.bytes);
}

TEST(FolderSize, FreeSpaceOfThePathsDrive) {
  apptest::MachineOptions options;
  options.extraDrives = "[D]\r\ntype=fixed\r\nfree=10737418240\r\n";
  apptest::SetUpMachine(options);
  EXPECT_EQ(app::FreeSpaceText(u"D:\\QV DATA BACKUP"), u"10.0 GB");
  EXPECT_EQ(app::FreeSpaceText(u"d"), u"10.0 GB");
  EXPECT_EQ(app::FreeSpaceText(u"Q:\\nowhere"), u"0 bytes");
  EXPECT_EQ(app::FreeSpaceText(u""), u"0 bytes");
}

class FolderSizePopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::SetUpDashboardMachine();
    win::SetTestTickCount(1000000);
  }
  void TearDown() override {
    Close();
    ui::RemoveTaskbar();
    win::SetTestTickCount(std::nullopt);
    apptest::TearDownDashboardMachine();
  }
  void Open() {
    Close();
    popup_ = std::make_unique<CFolderExtwiseSize>();
    popup_->m_folder = kBackup;
    popup_->openInShell = [this](const std::u16string& folder) { opened_.push_back(folder); };
    popup_->exitProcess = [this](UINT code) { exits_.push_back(code); };
    ASSERT_TRUE(popup_->Create(app::kFolderSizePopupTemplate));
    popup_->ShowWindow(SW_SHOW);
    ui::PumpMessages();
  }
  void Close() {
    if (popup_ && popup_->m_hWnd) popup_->DestroyWindow();
    popup_.reset();
  }
  HWND hwnd() const { return popup_->m_hWnd; }
  RECT Rect() const {
    RECT r{};
    GetWindowRect(hwnd(), &r);
    return r;
  }

  std::unique_ptr<CFolderExtwiseSize> popup_;
  std::vector<std::u16string> opened_;
  std::vector<UINT> exits_;
};

const struct PlacementCase {
  const char* name;
  UINT edge;
  int thickness;
  POINT at;  // of a 300 x 200 popup on the 1920 x 1080 screen
} kPlacements[] = {
    {"bottom", ABE_BOTTOM, 40, {1619, 840}}, {"right", ABE_RIGHT, 60, {1560, 880}},
    {"left", ABE_LEFT, 60, {1619, 880}},     {"top", ABE_TOP, 40, {1619, 880}},
};

TEST(FolderSize, PopupPositionBesideEachEdge) {
  for (const auto& c : kPlacements) {
    const bool across = c.edge == ABE_TOP || c.edge == ABE_BOTTOM;
    const POINT at = app::PopupPosition(RECT{0, 0, 1920, 1080}, c.edge, across ? 1920 : c.thickness,
                                        across ? c.thickness : 1080, 300, 200);
    EXPECT_EQ(at.x, c.at.x) << c.name;
    EXPECT_EQ(at.y, c.at.y) << c.name;
  }
}

TEST_F(FolderSizePopupTest, SitsBesideTheTaskbar) {
  for (const auto& c : kPlacements) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ui::PlaceTaskbar(c.edge, c.thickness));
    Open();
    // The template's 200 x 123 dialog units come out 300 x 199 pixels.
    const RECT r = Rect();
    ASSERT_EQ(r.right - r.left, 300);
    ASSERT_EQ(r.bottom - r.top, 199);
    EXPECT_EQ(r.left, c.at.x);
    EXPECT_EQ(r.top, c.at.y + 1);
  }
  // Without a taskbar the popup stays where it was made.
  ui::RemoveTaskbar();
  Open();
  EXPECT_EQ(Rect().left, 0);
  EXPECT_EQ(Rect().top, 0);
}

TEST_F(FolderSizePopupTest, ShowsTheFolderAndClosesItselfAfterAMinute) {
  ASSERT_TRUE(ui::PlaceTaskbar(ABE_BOTTOM, 40));
  Open();
  EXPECT_EQ(ui::TextOf(hwnd()), u"QV Morva Backup");
  EXPECT_EQ(ui::TextOf(hwnd(), 1025), u"<a>D:\\QV DATA BACKUP\\KCLOUD</a>");
  EXPECT_FALSE(ui::IsShown(hwnd(), 1053));
  EXPECT_FALSE(ui::IsShown(hwnd(), 1054));
  EXPECT_TRUE(ui::IsShown(hwnd(), 1006));

  // The link opens the folder and leaves the popup open.
  ASSERT_TRUE(ui::ClickLink(hwnd(), 1025));
  EXPECT_EQ(opened_, std::vector<std::u16string>{kBackup});
  EXPECT_FALSE(ui::IsDialogEnded(hwnd(), nullptr));

  win::AdvanceTestClock(59999);
  ui::PumpMessages();
  EXPECT_FALSE(ui::IsDialogEnded(hwnd(), nullptr));
  win::AdvanceTestClock(1);
  ui::PumpMessages();
  INT_PTR result = -1;
  EXPECT_TRUE(ui::IsDialogEnded(hwnd(), &result));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(exits_.empty());
}

TEST_F(FolderSizePopupTest, TheCloseButtonEndsTheProgram) {
  Open();
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1006));
  EXPECT_EQ(exits_, std::vector<UINT>{0});
}

TEST_F(FolderSizePopupTest, LooksFinished) {
  Open();
  apptest::ExpectLooksAsReference(hwnd(), "folder_size_popup");
}

// A run from the dialog whose weekly statistics are due shows the popup for
// the backup folder, and the popup's timer ends it.
TEST_F(FolderSizePopupTest, ARunWithTheWeeklyWorkDueShowsThePopupUntilItsTimer) {
  ASSERT_TRUE(ui::PlaceTaskbar(ABE_BOTTOM, 40));
  apptest::SetLocalNow(2026, 12, 16, 10, 0);
  win::SetTestTickCount(1000000);
  app::MainState state;
  app::NullDialogView view;
  app::RunSeams seams;
  state.run.dialogInitialised = 1;
  seams.sendLocalBkpStat = [](int) {};
  seams.pause = [](DWORD) {};
  seams.createBackupFolderShortcut = [] {};
  seams.backupIncludeFolder = [](const std::u16string&) {
    CreateDirectoryW(u"D:\\QV DATA BACKUP\\KCLOUD\\01", nullptr);
    apptest::WriteWin(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\f.zip", "stored");
  };
  seams.backupDriveFolder = [](const std::u16string&) {};
  std::vector<std::u16string> shown;
  int popups = 0;
  auto old = AfxSetModalLoopHandler([&](CDialog& d) {
    ++popups;
    shown.push_back(ui::TextOf(d.m_hWnd, 1025));
    RECT r{};
    GetWindowRect(d.m_hWnd, &r);
    EXPECT_EQ(r.left, 1619);
    EXPECT_EQ(r.top, 1080 - 199 - 40);
    win::AdvanceTestClock(60000);
  });
  app::RunBackup(state, view, seams);
  AfxSetModalLoopHandler(old);
  EXPECT_EQ(popups, 1);
  EXPECT_EQ(shown, std::vector<std::u16string>{u"<a>D:\\QV DATA BACKUP\\KCLOUD</a>"});
  EXPECT_EQ(apptest::Ini(apptest::kMainIni, u"xbinfo", u"SendDate"), u"16-12-2026");
}

}  // namespace
