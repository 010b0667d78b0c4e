#include "app/path_list_dialog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ini_file.h"
#include "platform/gdi32/images.h"
#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_text.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/app/main_dialog_helpers.h"
#include "tests/app/walk_helpers.h"
#include "tests/support/ui/reference_pictures.h"
#include "tests/support/ui/scripted_message_boxes.h"
#include "tests/support/ui/scripted_popup_menus.h"
#include "tests/support/ui/window_driver.h"

namespace {

namespace fs = std::filesystem;
using apptest::Ini;
using apptest::kMainIni;
using apptest::SetIni;

constexpr int kList = 1005, kPath = 1000, kAdd = 1001, kProperties = 1102;

class PathListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::SetUpMachine();
    menus_ = std::make_unique<ks::test::ScriptedPopupMenus>([this](HMENU, HWND) { return chosen_; });
  }
  void TearDown() override {
    if (dialog_ && dialog_->m_hWnd) dialog_->DestroyWindow();
    dialog_.reset();
    menus_.reset();
  }
  void Open(int mode) {
    dialog_ = std::make_unique<CListBkpPath>();
    dialog_->m_mode = mode;
    dialog_->m_mainIni = kMainIni;
    dialog_->browseFolder = [this](HWND) {
      ++browsed_;
      return browseAnswer_;
    };
    ASSERT_TRUE(dialog_->Create(app::kPathListTemplate));
    dialog_->ShowWindow(SW_SHOW);
    ui::PumpMessages();
  }
  HWND hwnd() const { return dialog_->m_hWnd; }
  std::vector<std::pair<std::u16string, std::u16string>> Rows() const {
    HWND list = GetDlgItem(hwnd(), kList);
    std::vector<std::pair<std::u16string, std::u16string>> rows;
    for (int i = 0; i < int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); ++i) {
      rows.emplace_back(apptest::ListText(list, i, 0), apptest::ListText(list, i, 1));
    }
    return rows;
  }
  void SetList(const WCHAR* section, const std::vector<std::u16string>& paths) {
    SetIni(kMainIni, section, u"count", win::Format(u"%d", int(paths.size())).c_str());
    for (size_t i = 0; i < paths.size(); ++i) {
      SetIni(kMainIni, section, win::Format(u"%d", int(i + 1)).c_str(), paths[i].c_str());
    }
  }
  void TypeAndAdd(const std::u16string& text) {
    ASSERT_TRUE(ui::TypeText(hwnd(), kPath, text));
    ASSERT_TRUE(ui::ClickButton(hwnd(), kAdd));
  }
  void RightClickAndChoose(int row, UINT command) {
    chosen_ = command;
    ASSERT_TRUE(ui::ClickListRow(hwnd(), kList, row, ui::Click::kRight));
    ui::PumpMessages();
  }

  std::unique_ptr<CListBkpPath> dialog_;
  std::unique_ptr<ks::test::ScriptedPopupMenus> menus_;
  UINT chosen_ = 0;
  int browsed_ = 0;
  std::u16string browseAnswer_;
};

TEST_F(PathListTest, OpensEachModeWithItsTitleAndRows) {
  struct Case {
    int mode;
    const WCHAR* section;
    const char16_t* title;
    bool canAdd;
  } cases[] = {{1, u"auto", u"Local Drives", false},
               {2, u"PriorityPaths", u"Priority Backup Path", true},
               {3, u"ExcludePaths", u"Exclude Backup Path", true},
               {4, u"IncludePaths", u"Add Backup Path", true}};
  for (const auto& c : cases) {
    SetIni(kMainIni, c.section, u"count", u"2");
    SetIni(kMainIni, c.section, u"1", u"C:\\");
    Open(c.mode);
    EXPECT_EQ(ui::TextOf(hwnd()), c.title);
    EXPECT_EQ(ui::TextOf(hwnd(), 1018), c.title);
    EXPECT_EQ(ui::IsShown(hwnd(), kAdd), c.canAdd);
    EXPECT_EQ(ui::IsShown(hwnd(), kPath), c.canAdd);
    EXPECT_FALSE(ui::IsShown(hwnd(), 1103));
    // A missing key shows as "-".
    EXPECT_EQ(Rows(), (std::vector<std::pair<std::u16string, std::u16string>>{{u"1", u"C:\\"}, {u"2", u"-"}}));
    TearDown();
    SetUp();
  }
}

TEST_F(PathListTest, AddAsksThenAppendsUpperCased) {
  apptest::MakeFolders({u"C:\\Data", u"C:\\A", u"C:\\B", u"C:\\C"});
  SetList(u"IncludePaths", {u"C:\\A", u"C:\\B", u"C:\\C"});
  Open(4);
  ks::test::ScriptedMessageBoxes boxes;
  boxes.Expect(u"Do you want to add C:\\DATA folder for include backup list?", IDNO);
  TypeAndAdd(u"c:\\data");
  EXPECT_EQ(Ini(kMainIni, u"IncludePaths", u"count"), u"3");
  EXPECT_EQ(ui::TextOf(hwnd(), kPath), u"c:\\data");
  boxes.Expect(u"Do you want to add C:\\DATA folder for include backup list?", IDYES);
  TypeAndAdd(u"c:\\data");
  EXPECT_EQ(Ini(kMainIni, u"IncludePaths", u"count"), u"4");
  EXPECT_EQ(Ini(kMainIni, u"IncludePaths", u"4"), u"C:\\DATA");
  EXPECT_EQ(Rows().back(), (std::pair<std::u16string, std::u16string>{u"4", u"C:\\DATA"}));
  EXPECT_EQ(ui::TextOf(hwnd(), kPath), u"");
  // The same folder again, in another case: refused after the question.
  boxes.Expect(u"Do you want to add C:\\DATA folder for include backup list?", IDYES);
  boxes.Expect(u"Included folder already exists.Please add new folder", IDOK);
  TypeAndAdd(u"C:\\Data");
  EXPECT_EQ(Ini(kMainIni, u"IncludePaths", u"count"), u"4");
  EXPECT_EQ(Rows().size(), 4u);
  EXPECT_EQ(ui::TextOf(hwnd(), kPath), u"");
}

TEST_F(PathListTest, EachModeAsksAndRefusesInItsOwnWords) {
  apptest::MakeFolders({u"C:\\Data"});
  struct Case {
    int mode;
    const char16_t* question;
    const char16_t* duplicate;
  } cases[] = {
      {2, u"Do you want to add C:\\DATA directory for manual backup?", u"Priority backup path already exists.Please add new path"},
      {3, u"Do you want to add C:\\DATA folder for exclude backup list?", u"Excluded folder already exists.Please add new folder"},
  };
  for (const auto& c : cases) {
    Open(c.mode);
    ks::test::ScriptedMessageBoxes boxes;
    boxes.Expect(c.question, IDYES);
    TypeAndAdd(u"C:\\DATA");
    boxes.Expect(c.question, IDYES);
    boxes.Expect(c.duplicate, IDOK);
    TypeAndAdd(u"c:\\Data");
    EXPECT_EQ(Rows().size(), 1u);
    TearDown();
    SetUp();
  }
}

TEST_F(PathListTest, AMissingPathIsRefusedAndAnEmptyFieldBrowses) {
  Open(3);
  ks::test::ScriptedMessageBoxes boxes;
  boxes.Expect(u"Please check directory path", IDOK);
  TypeAndAdd(u"C:\\Nowhere");
  EXPECT_EQ(ui::TextOf(hwnd(), kPath), u"C:\\Nowhere");
  EXPECT_EQ(browsed_, 0);
  // Empty: the browser opens; cancelled, the path is refused.
  boxes.Expect(u"Please check directory path", IDOK);
  TypeAndAdd(u"");
  EXPECT_EQ(browsed_, 1);
  // A chosen folder is taken upper-cased.
  apptest::MakeFolders({u"C:\\Picked"});
  browseAnswer_ = u"C:\\Picked";
  boxes.Expect(u"Do you want to add C:\\PICKED folder for exclude backup list?", IDYES);
  TypeAndAdd(u"");
  EXPECT_EQ(Ini(kMainIni, u"ExcludePaths", u"1"), u"C:\\PICKED");
  // The browse button alone fills the field; cancelled, it empties it.
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1008));
  EXPECT_EQ(ui::TextOf(hwnd(), kPath), u"C:\\PICKED");
  browseAnswer_ = u"";
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1008));
  EXPECT_EQ(ui::TextOf(hwnd(), kPath), u"");
}

// A path is text: "=" stays in the value of its own key, and "%s" or
// "%n" in a name reach the question as they are.
TEST_F(PathListTest, APathIsTakenAsTextNeverAsAFormatOrALine) {
  apptest::MakeFolders({u"C:\\A=B", u"C:\\%s%n%d"});
  Open(4);
  ks::test::ScriptedMessageBoxes boxes;
  boxes.Expect(u"Do you want to add C:\\A=B folder for include backup list?", IDYES);
  TypeAndAdd(u"C:\\A=B");
  EXPECT_EQ(Ini(kMainIni, u"IncludePaths", u"1"), u"C:\\A=B");
  boxes.Expect(u"Do you want to add C:\\%S%N%D folder for include backup list?", IDYES);
  TypeAndAdd(u"C:\\%s%n%d");
  EXPECT_EQ(Ini(kMainIni, u"IncludePaths", u"2"), u"C:\\%S%N%D");
  EXPECT_EQ(Ini(kMainIni, u"IncludePaths", u"count"), u"2");
}

TEST_F(PathListTest, RemoveRenumbersAndBlanksTheFreedKey) {
  SetList(u"IncludePaths", {u"C:\\ONE", u"C:\\TWO", u"C:\\THREE"});
  Open(4);
  RightClickAndChoose(1, 32775);
  EXPECT_EQ(Ini(kMainIni, u"IncludePaths", u"count"), u"2");
  EXPECT_EQ(Ini(kMainIni, u"IncludePaths", u"1"), u"C:\\ONE");
  EXPECT_EQ(Ini(kMainIni, u"IncludePaths", u"2"), u"C:\\THREE");
  EXPECT_EQ(Ini(kMainIni, u"IncludePaths", u"3", u"-"), u"");
  EXPECT_EQ(Rows(), (std::vector<std::pair<std::u16string, std::u16string>>{{u"1", u"C:\\ONE"}, {u"2", u"C:\\THREE"}}));
}

TEST_F(PathListTest, RemoveTakesEveryOccurrenceWithoutRegardToCase) {
  SetList(u"ExcludePaths", {u"D:\\X", u"D:\\Y", u"d:\\x"});
  Open(3);
  RightClickAndChoose(0, 32774);
  EXPECT_EQ(Ini(kMainIni, u"ExcludePaths", u"count"), u"1");
  EXPECT_EQ(Ini(kMainIni, u"ExcludePaths", u"1"), u"D:\\Y");
  EXPECT_EQ(Ini(kMainIni, u"ExcludePaths", u"2", u"-"), u"D:\\Y");  // past count, left as it was
  EXPECT_EQ(Ini(kMainIni, u"ExcludePaths", u"3", u"-"), u"");
  // The last one: count 0, the row gone.
  RightClickAndChoose(0, 32774);
  EXPECT_EQ(Ini(kMainIni, u"ExcludePaths", u"count"), u"0");
  EXPECT_TRUE(Rows().empty());
}

TEST_F(PathListTest, ARightClickBelowTheRowsAsksForARow) {
  SetList(u"IncludePaths", {u"C:\\ONE"});
  Open(4);
  ks::test::ScriptedMessageBoxes boxes;
  boxes.Expect(u"Please Select Backup path.", IDOK);
  RightClickAndChoose(-1, 32775);
  EXPECT_EQ(Ini(kMainIni, u"IncludePaths", u"count"), u"1");
}

TEST_F(PathListTest, RemoveAllDeletesTheSectionOnYes) {
  SetList(u"IncludePaths", {u"C:\\ONE", u"C:\\TWO"});
  Open(4);
  ks::test::ScriptedMessageBoxes boxes;
  boxes.Expect(u"Do you want to remove all backup paths?", IDNO);
  RightClickAndChoose(0, 32777);
  EXPECT_EQ(Rows().size(), 2u);
  boxes.Expect(u"Do you want to remove all backup paths?", IDYES);
  RightClickAndChoose(0, 32777);
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(app::IniFile(kMainIni).ReadSection(u"IncludePaths").empty());
  EXPECT_EQ(Ini(kMainIni, u"IncludePaths", u"count", u"-"), u"-");
}

TEST(PathListProperties, SizeText) {
  struct Case {
    std::uint64_t bytes;
    const char16_t* text;
  } cases[] = {{0, u""},
               {1000, u""},
               {1024, u""},
               {1025, u"1.00 KB"},
               {1536, u"1.50 KB"},
               {1024 * 1024, u"1024.00 KB"},
               {1024 * 1024 + 1024 * 10, u"1.01 MB"},
               {5ull << 30, u"5.00 GB"},
               {(1ull << 40) + 12345, u"1024.00 GB"}};
  for (const auto& c : cases) EXPECT_EQ(app::PropertiesSizeText(c.bytes), c.text) << c.bytes;
}

// find, which follows no link, counts the same files, folders and bytes.
TEST_F(PathListTest, PropertiesCountAsFindDoesAndFollowNoLink) {
  apptest::MakeFolders({u"C:\\Tree", u"C:\\Tree\\deep", u"C:\\Tree\\deep\\er", u"C:\\Outside", u"D:\\Two"});
  apptest::WriteWin(u"C:\\Tree\\a.bin", std::string(1500, 'a'));
  apptest::WriteWin(u"C:\\Tree\\deep\\b.bin", std::string(70000, 'b'));
  apptest::WriteWin(u"C:\\Tree\\deep\\er\\c.bin", "c");
  apptest::WriteWin(u"C:\\Outside\\big.bin", std::string(300000, 'o'));
  apptest::WriteWin(u"D:\\Two\\d.bin", std::string(4096, 'd'));
  const fs::path tree = apptest::Host(u"C:\\Tree");
  fs::create_directory_symlink(apptest::Host(u"C:\\Outside"), tree / "outside");
  fs::create_directory_symlink(tree, tree / "deep" / "loop");
  fs::create_symlink(apptest::Host(u"C:\\Outside\\big.bin"), tree / "big-link.bin");
  SetList(u"IncludePaths", {u"C:\\Tree", u"D:\\Two"});
  const auto count = [](const std::string& args) {
    std::string out;
    EXPECT_EQ(apptest::RunCommand(args, &out), 0);
    return std::stoull(out);
  };
  const std::string roots = "'" + tree.string() + "' '" + apptest::Host(u"D:\\Two").string() + "'";
  app::PathTotals byFind;
  byFind.files = long(count("find " + roots + " -type f | wc -l"));
  byFind.folders = long(count("find " + roots + " -mindepth 1 -type d | wc -l"));
  byFind.bytes = count("find " + roots + " -type f -printf '%s\\n' | awk '{s+=$1} END {print s+0}'");
  ASSERT_EQ(byFind.files, 4);
  ASSERT_EQ(byFind.folders, 2);

  Open(4);
  ks::test::ScriptedMessageBoxes boxes;
  boxes.Expect(app::PropertiesText(byFind), IDOK);
  // A single click does nothing; a double click counts.
  ASSERT_TRUE(ui::ClickButton(hwnd(), kProperties));
  ui::PumpMessages();
  EXPECT_TRUE(boxes.Shown().empty());
  ASSERT_TRUE(ui::DoubleClickButton(hwnd(), kProperties));
  ASSERT_TRUE(apptest::PumpUntil([&] { return !dialog_->PropertiesRunning() && !boxes.Shown().empty(); }));
  EXPECT_TRUE(ui::IsEnabled(hwnd(), kProperties));
  EXPECT_TRUE(ui::IsEnabled(hwnd(), kList));
  EXPECT_EQ(app::PropertiesText(byFind), u"Folders : 2\n\nFiles :   4\n\nSize :    73.83 KB");
}

TEST_F(PathListTest, PropertiesOfAnEmptyListDoNothing) {
  Open(4);
  ASSERT_TRUE(ui::DoubleClickButton(hwnd(), kProperties));
  ui::PumpMessages();
  EXPECT_FALSE(dialog_->PropertiesRunning());
  EXPECT_TRUE(ui::IsEnabled(hwnd(), kProperties));
}

// While the walk runs neither Escape nor the close box closes the dialog.
TEST_F(PathListTest, TheDialogRefusesToCloseWhileItsThreadCounts) {
  apptest::MakeFolders({u"C:\\Tree"});
  apptest::WriteWin(u"C:\\Tree\\a.bin", std::string(1000, 'a'));
  SetList(u"IncludePaths", {u"C:\\Tree"});
  Open(4);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  dialog_->workerPathHook = [release] { WaitForSingleObject(release, 20000); };
  ks::test::ScriptedMessageBoxes boxes;
  boxes.Expect(u"Folders : 0\n\nFiles :   1\n\nSize :    ", IDOK);
  ASSERT_TRUE(ui::DoubleClickButton(hwnd(), kProperties));
  EXPECT_TRUE(dialog_->PropertiesRunning());
  EXPECT_FALSE(ui::IsEnabled(hwnd(), kProperties));
  EXPECT_FALSE(ui::IsEnabled(hwnd(), kList));
  ASSERT_TRUE(ui::PressKey(hwnd(), VK_ESCAPE));
  SendMessageW(hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
  ui::PumpMessages();
  EXPECT_EQ(dialog_->GetModalResult(), -1);
  SetEvent(release);
  ASSERT_TRUE(apptest::PumpUntil([&] { return !dialog_->PropertiesRunning(); }));
  ui::PumpMessages();
  EXPECT_EQ(boxes.Shown().size(), 1u);
  ASSERT_TRUE(ui::PressKey(hwnd(), VK_ESCAPE));
  EXPECT_EQ(dialog_->GetModalResult(), IDCANCEL);
  CloseHandle(release);
}

}  // namespace

namespace {

TEST_F(PathListTest, LooksAsItsReferencePicture) {
  SetList(u"IncludePaths", {u"C:\\USERS\\DEMO\\DOCUMENTS", u"D:\\PROJECTS"});
  Open(4);
  ASSERT_TRUE(ui::ClickListRow(hwnd(), kList, 1));
  ASSERT_TRUE(ui::TypeText(hwnd(), kPath, u"D:\\PHOTOS"));
  ui::Image image;
  ASSERT_TRUE(ui::RenderWindow(hwnd(), &image));
  EXPECT_EQ(ks::test::CompareWithReference(image, "tests/app/reference", "path_list"), "");
}

}  // namespace
