#include "app/local_bkp_err_stat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "app/main_dialog.h"
#include "platform/gdi32/images.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/win_clipboard.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/app/main_dialog_helpers.h"
#include "tests/support/ui/scripted_popup_menus.h"
#include "tests/support/ui/window_driver.h"

namespace {

constexpr const WCHAR* kErrorLog = u"C:\\ProgramData\\Corvane\\BkpFileError.log";
constexpr const WCHAR* kSkipIni = u"C:\\ProgramData\\Corvane\\EntSkipPath.ini";
constexpr const WCHAR* kExplorerLog = u"C:\\kv\\explorer.log";

// An INI file as the run writes BkpFileError.log: UTF-16 with its mark.
void WriteUtf16Ini(const WCHAR* path, const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) bytes.append({char(c & 0xFF), char(c >> 8)});
  apptest::WriteWin(path, bytes);
}

std::u16string ListText(HWND list, int row, int column) {
  std::vector<WCHAR> buffer(2048);
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = buffer.data();
  item.cchTextMax = int(buffer.size());
  SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
  return buffer.data();
}

std::vector<std::u16string> Headings(HWND list) {
  std::vector<std::u16string> titles;
  for (int i = 0;; ++i) {
    WCHAR text[128] = {};
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT;
    column.pszText = text;
    column.cchTextMax = 128;
    if (!SendMessageW(list, LVM_GETCOLUMNW, WPARAM(i), reinterpret_cast<LPARAM>(&column))) return titles;
    titles.push_back(text);
  }
}

// What the clipboard holds as Unicode text; nullopt when it cannot be
// opened or holds none.
std::optional<std::u16string> ClipboardText() {
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::u16string> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) text = static_cast<const WCHAR*>(GlobalLock(data));
  CloseClipboard();
  return text;
}

void PutOnClipboard(const std::u16string& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(WCHAR));
  auto* out = static_cast<WCHAR*>(GlobalLock(block));
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  GlobalUnlock(block);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
  CloseClipboard();
}

// The lines the explorer stand-in wrote once `count` starts have written.
std::vector<std::string> ExplorerStarts(size_t count) {
  std::vector<std::string> lines;
  for (int wait = 0; wait < 1000; ++wait) {
    lines.clear();
    if (apptest::ExistsWin(kExplorerLog)) {
      const std::string text = apptest::ReadWin(kExplorerLog);
      for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
      }
    }
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lines;
}

class StatusDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::SetUpMachine();
    menus_ = std::make_unique<ks::test::ScriptedPopupMenus>([this](HMENU menu, HWND owner) {
      ++menusShown_;
      EXPECT_EQ(owner, hwnd());
      WCHAR text[64] = {};
      for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        GetMenuStringW(menu, UINT(i), text, 64, MF_BYPOSITION);
        menuItems_.push_back(text);
      }
      return chosen_;
    });
  }
  void TearDown() override {
    Close();
    menus_.reset();
  }
  void Open(const std::u16string& mode) {
    Close();
    dialog_ = std::make_unique<CLocalBkpErrStat>();
    dialog_->m_mode = mode;
    ASSERT_TRUE(dialog_->Create(app::kStatusDialogTemplate));
    dialog_->ShowWindow(SW_SHOW);
    ui::PumpMessages();
  }
  void Close() {
    if (dialog_ && dialog_->m_hWnd) dialog_->DestroyWindow();
    dialog_.reset();
  }
  HWND hwnd() const { return dialog_ ? dialog_->m_hWnd : nullptr; }
  HWND list() const { return GetDlgItem(hwnd(), 1092); }
  int Rows() const { return int(SendMessageW(list(), LVM_GETITEMCOUNT, 0, 0)); }
  // A right click on `row` and the menu's command `command` (0: dismissed).
  void RightClickAndChoose(int row, UINT command) {
    chosen_ = command;
    ASSERT_TRUE(ui::ClickListRow(hwnd(), 1092, row, ui::Click::kRight));
    ui::PumpMessages();
  }

  std::unique_ptr<CLocalBkpErrStat> dialog_;
  std::unique_ptr<ks::test::ScriptedPopupMenus> menus_;
  int menusShown_ = 0;
  std::vector<std::u16string> menuItems_;
  UINT chosen_ = 0;
};

TEST_F(StatusDialogTest, ListsTheRecordedPathsOfItsMode) {
  const std::u16string longPath = u"C:\\" + std::u16string(1100, u'x');
  struct Case {
    const char* name;
    const WCHAR* mode;
    const WCHAR* file;  // null: no file
    std::u16string text;
    std::vector<std::u16string> headings;
    std::vector<std::u16string> paths;
    const WCHAR* total;  // null: hidden
  } cases[] = {
      {"failed files, key 2 missing", u"ERR", kErrorLog,
       u"[Error Files]\r\ncount=3\r\n1=C:\\Data\\a.doc\r\n3=C:\\Data\\c.doc\r\n",
       {u"Sr No.", u"Error File Paths"}, {u"C:\\Data\\a.doc", u"-", u"C:\\Data\\c.doc"}, u"Total : 3"},
      {"skipped files", u"SKIP", kSkipIni, u"[SkipPath]\r\ncount=2\r\n1=D:\\Projects\\build\r\n2=C:\\Windows\r\n",
       {u"Sr No.", u"Skip File Paths"}, {u"D:\\Projects\\build", u"C:\\Windows"}, u"Total : 2"},
      {"no failed files recorded", u"ERR", nullptr, u"", {u"Sr No.", u"Error File Paths"}, {}, nullptr},
      {"the other file does not count", u"SKIP", kErrorLog, u"[Error Files]\r\ncount=1\r\n1=C:\\a\r\n",
       {u"Sr No.", u"Skip File Paths"}, {}, nullptr},
      {"an unknown mode", u"ALL", kErrorLog, u"[Error Files]\r\ncount=1\r\n1=C:\\a\r\n", {}, {}, nullptr},
      {"no count", u"ERR", kErrorLog, u"[Error Files]\r\n1=C:\\a\r\n", {u"Sr No.", u"Error File Paths"}, {},
       u"Total : 0"},
      {"a path cut to 1,023 characters", u"ERR", kErrorLog, u"[Error Files]\r\ncount=1\r\n1=" + longPath + u"\r\n",
       {u"Sr No.", u"Error File Paths"}, {longPath.substr(0, 1023)}, u"Total : 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::SetUpMachine();
    DeleteFileW(kErrorLog);
    DeleteFileW(kSkipIni);
    if (c.file) WriteUtf16Ini(c.file, c.text);
    Open(c.mode);
    EXPECT_EQ(ui::TextOf(hwnd()), u"Local Backup Status");
    EXPECT_EQ(Headings(list()), c.headings);
    ASSERT_EQ(Rows(), int(c.paths.size()));
    for (int row = 0; row < Rows(); ++row) {
      EXPECT_EQ(ListText(list(), row, 0), win::Format(u"%d", row + 1));
      EXPECT_EQ(ListText(list(), row, 1), c.paths[row]);
    }
    EXPECT_EQ(ui::IsShown(hwnd(), 1093), c.total != nullptr);
    if (c.total) {
      EXPECT_EQ(ui::TextOf(hwnd(), 1093), c.total);
    }
    EXPECT_EQ(SendMessageW(list(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), 0x521);
  }
}

TEST_F(StatusDialogTest, ACountOfBillionsListsABoundedNumberOfRows) {
  WriteUtf16Ini(kErrorLog, u"[Error Files]\r\ncount=2147483647\r\n1=C:\\a.doc\r\n");
  Open(u"ERR");
  EXPECT_EQ(Rows(), app::kMaxStatusRows);
  EXPECT_EQ(ListText(list(), 0, 1), u"C:\\a.doc");
  EXPECT_EQ(ListText(list(), 1, 1), u"-");
  EXPECT_EQ(ui::TextOf(hwnd(), 1093), u"Total : 2147483647");
}

TEST_F(StatusDialogTest, ARightClickWithNoRowSelectedShowsNoMenu) {
  WriteUtf16Ini(kErrorLog, u"[Error Files]\r\ncount=1\r\n1=C:\\Data\\a.doc\r\n");
  Open(u"ERR");
  RightClickAndChoose(-1, app::kOpenFilePathCommand);
  EXPECT_EQ(menusShown_, 0);
  RightClickAndChoose(0, 0);
  EXPECT_EQ(menusShown_, 1);
  EXPECT_EQ(menuItems_, (std::vector<std::u16string>{u"Open File Path", u"Copy All"}));
  EXPECT_EQ(dialog_->clickedRow(), 0);
}

TEST_F(StatusDialogTest, OpenFilePathSelectsTheFileOrTheFolderOfAnArchivedName) {
  const std::u16string at192 = u"C:\\Data\\caf\u00C0.doc";
  const std::u16string at193 = u"C:\\Data\\caf\u00C1.doc";
  WriteUtf16Ini(kErrorLog, u"[Error Files]\r\ncount=5\r\n1=C:\\Data\\My Files\\a.doc\r\n2=" + at192 + u"\r\n3=" +
                               at193 + u"\r\n5=C:\\Data\\\"x\" /root\r\n");
  DeleteFileW(kExplorerLog);
  Open(u"ERR");
  RightClickAndChoose(0, app::kOpenFilePathCommand);
  RightClickAndChoose(1, app::kOpenFilePathCommand);
  ASSERT_TRUE(ui::ClickListRow(hwnd(), 1092, 2, ui::Click::kDouble));
  // A missing key's row shows "-", which is a text like any other; the
  // path with a quote starts nothing.
  ASSERT_TRUE(ui::ClickListRow(hwnd(), 1092, 3, ui::Click::kDouble));
  RightClickAndChoose(4, app::kOpenFilePathCommand);
  std::vector<std::string> expected = {
      "explorer.exe\t/select,C:\\Data\\My Files\\a.doc",
      "explorer.exe\t/select," + win::Utf16ToUtf8(at192),
      "explorer.exe\t/select,C:\\Data",
      "explorer.exe\t/select,-",
  };
  ASSERT_EQ(ExplorerStarts(4).size(), 4u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The starts run side by side, so their lines may come in any order.
  auto starts = ExplorerStarts(4);
  std::sort(starts.begin(), starts.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(starts, expected);
}

TEST(StatusDialog, HighCharactersAndExplorerParameters) {
  const struct {
    std::u16string path;
    bool high;
    std::u16string parameters;
  } cases[] = {
      {u"C:\\a\\b.doc", false, u"/select,\"C:\\a\\b.doc\""},
      {u"C:\\a\\\u00C0.doc", false, u"/select,\"C:\\a\\\u00C0.doc\""},
      {u"C:\\a\\\u00C1.doc", true, u"/select,\"C:\\a\""},
      {u"C:\\\u4E2D\\x\\y.doc", true, u"/select,\"C:\\\u4E2D\\x\""},
      {u"\u00C1", true, u"/select,\"\u00C1\""},
      {u"", false, u""},
      {u"C:\\a\" /x \"b", false, u""},
      {u"C:\\a\nb", false, u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::HasHighCharacter(c.path), c.high) << win::Utf16ToUtf8(c.path);
    EXPECT_EQ(app::ExplorerSelectParameters(c.path), c.parameters) << win::Utf16ToUtf8(c.path);
  }
}

TEST_F(StatusDialogTest, CopyAllPutsTheFirst1023CharactersOnTheClipboard) {
  // 20 paths of 99 characters and their line feeds: 2,000 characters.
  std::u16string file = u"[Error Files]\r\ncount=20\r\n", all;
  for (int i = 1; i <= 20; ++i) {
    const std::u16string path = win::Format(u"C:\\%02d\\", i) + std::u16string(93, u'a' + i % 26);
    ASSERT_EQ(path.size(), 99u);
    file += win::Format(u"%d=", i) + path + u"\r\n";
    all += path + u"\n";
  }
  ASSERT_EQ(all.size(), 2000u);
  WriteUtf16Ini(kErrorLog, file);
  Open(u"ERR");
  RightClickAndChoose(3, app::kCopyAllCommand);
  EXPECT_EQ(ClipboardText(), all.substr(0, 1023));
  const size_t blocks = win::LiveGlobalBlocks();
  RightClickAndChoose(0, app::kCopyAllCommand);
  EXPECT_EQ(ClipboardText(), all.substr(0, 1023));
  EXPECT_EQ(win::LiveGlobalBlocks(), blocks) << "the clipboard frees the block it held";

  // A character of two units on either cut goes whole or not at all: the
  // first path's cut at 1,023 and the clipboard's.
  const std::u16string pair = u"\U0001F600";
  const std::u16string edge = u"C:\\" + std::u16string(1019, u'e');
  const std::u16string first = u"C:\\" + std::u16string(1015, u'f');
  WriteUtf16Ini(kErrorLog, u"[Error Files]\r\ncount=2\r\n1=" + edge + pair + u"\r\n2=abc" + pair + u"\r\n");
  Open(u"ERR");
  EXPECT_EQ(ListText(list(), 0, 1), edge);
  WriteUtf16Ini(kErrorLog, u"[Error Files]\r\ncount=2\r\n1=" + first + u"\r\n2=abc" + pair + u"\r\n");
  Open(u"ERR");
  ASSERT_EQ(ListText(list(), 1, 1), u"abc" + pair);
  RightClickAndChoose(0, app::kCopyAllCommand);
  EXPECT_EQ(ClipboardText(), first + u"\nabc");

  // Short lists go whole, each path with its line feed.
  WriteUtf16Ini(kErrorLog, u"[Error Files]\r\ncount=2\r\n1=C:\\a.doc\r\n");
  Open(u"ERR");
  RightClickAndChoose(1, app::kCopyAllCommand);
  EXPECT_EQ(ClipboardText(), u"C:\\a.doc\n-\n");
}

TEST_F(StatusDialogTest, CopyAllLeavesTheClipboardAloneWhileAnotherHoldsIt) {
  WriteUtf16Ini(kErrorLog, u"[Error Files]\r\ncount=1\r\n1=C:\\a.doc\r\n");
  PutOnClipboard(u"theirs");
  Open(u"ERR");
  std::atomic<bool> holding{false}, release{false};
  std::thread other([&] {
    EXPECT_TRUE(OpenClipboard(nullptr));
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CloseClipboard();
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  RightClickAndChoose(0, app::kCopyAllCommand);
  release = true;
  other.join();
  EXPECT_EQ(ClipboardText(), u"theirs");

  // Once it is free the dialog's copy replaces it, and closes it again.
  RightClickAndChoose(0, app::kCopyAllCommand);
  EXPECT_EQ(ClipboardText(), u"C:\\a.doc\n");
}

TEST_F(StatusDialogTest, LooksFinished) {
  WriteUtf16Ini(kErrorLog, u"[Error Files]\r\ncount=3\r\n1=C:\\Users\\Demo\\Documents\\Quarterly report.doc\r\n"
                           u"2=C:\\Users\\Demo\\Documents\\Budget 2026.xls\r\n3=D:\\Projects\\notes.txt\r\n");
  Open(u"ERR");
  apptest::ExpectLooksAsReference(hwnd(), "status_dialog");
}

// The main dialog's status link opens the dialog in the mode its text names.
class StatusLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { apptest::SetUpDashboardMachine(); }
  void TearDown() override {
    if (main_ && main_->m_hWnd) main_->DestroyWindow();
    main_.reset();
    apptest::TearDownDashboardMachine();
  }
  std::unique_ptr<CMorvaBackuptbDlg> main_;
};

TEST_F(StatusLinkTest, OpensTheDialogInTheModeItsTextNames) {
  WriteUtf16Ini(kErrorLog, u"[Error Files]\r\ncount=1\r\n1=C:\\Data\\a.doc\r\n");
  WriteUtf16Ini(kSkipIni, u"[SkipPath]\r\ncount=2\r\n1=C:\\Windows\r\n2=C:\\KV\r\n");
  main_ = std::make_unique<CMorvaBackuptbDlg>();
  ASSERT_TRUE(main_->Create(app::kMainDialogTemplate));
  main_->ShowWindow(SW_SHOW);
  ui::PumpMessages();
  for (const auto& [text, heading, rows] :
       {std::tuple{u"<a>Show Error Files</a>", u"Error File Paths", 1}, {u"<a>Show Skip Files</a>", u"Skip File Paths", 2}}) {
    SetDlgItemTextW(main_->m_hWnd, app::ids::kErrorFilesLink, text);
    ShowWindow(GetDlgItem(main_->m_hWnd, app::ids::kErrorFilesLink), SW_SHOW);
    std::vector<std::u16string> seen;
    int listed = -1;
    auto old = AfxSetModalLoopHandler([&](CDialog& d) {
      HWND list = GetDlgItem(d.m_hWnd, 1092);
      seen = Headings(list);
      seen.insert(seen.begin(), ui::TextOf(d.m_hWnd));
      listed = int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
      d.EndDialog(IDCANCEL);
    });
    ASSERT_TRUE(ui::ClickLink(main_->m_hWnd, app::ids::kErrorFilesLink));
    AfxSetModalLoopHandler(old);
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"Local Backup Status", u"Sr No.", heading}));
    EXPECT_EQ(listed, rows);
  }
}

}  // namespace
