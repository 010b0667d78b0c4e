#include "app/main_dialog.h"

#include <memory>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>

#include "app/local_zip_writer.h"
#include "app/restore_dialog.h"
#include "app/traversal.h"
#include "platform/gdi32/images.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_library.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/message_box.h"
#include "tests/app/deflate_check.h"
#include "tests/app/main_dialog_helpers.h"
#include "tests/app/walk_helpers.h"
#include "tests/support/test_root.h"
#include "tests/support/ui/scripted_message_boxes.h"
#include "tests/support/ui/window_driver.h"

namespace {

using apptest::kMainIni;
using apptest::SetIni;

class MainDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::SetUpDashboardMachine();
    boxScript_ = std::make_unique<ks::test::ScriptedMessageBoxes>([this](const ks::test::ShownBox& r) {
      std::lock_guard lock(mutex_);
      boxes_.push_back(r);
      return answer_;
    });
  }
  void TearDown() override {
    if (dialog_ && dialog_->m_hWnd) dialog_->DestroyWindow();
    dialog_.reset();
    boxScript_.reset();
    apptest::TearDownDashboardMachine();
  }
  void Open() {
    dialog_ = std::make_unique<CMorvaBackuptbDlg>();
    ASSERT_TRUE(dialog_->Create(app::kMainDialogTemplate));
    dialog_->ShowWindow(SW_SHOW);
    ui::PumpMessages();
  }
  HWND hwnd() const { return dialog_->m_hWnd; }
  // The ids of the dialog's controls that are shown now.
  std::set<int> Shown() const {
    std::set<int> ids;
    for (HWND c = GetWindow(hwnd(), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      if (IsWindowVisible(c)) ids.insert(GetDlgCtrlID(c));
    }
    return ids;
  }
  std::vector<std::u16string> BoxTexts() {
    std::lock_guard lock(mutex_);
    std::vector<std::u16string> texts;
    for (const auto& b : boxes_) texts.push_back(b.text);
    return texts;
  }

  std::unique_ptr<CMorvaBackuptbDlg> dialog_;
  std::mutex mutex_;
  std::vector<ks::test::ShownBox> boxes_;
  int answer_ = IDOK;
  std::unique_ptr<ks::test::ScriptedMessageBoxes> boxScript_;
};

// Shown on every page: the caption buttons and the buttons that open dialogs.
const std::set<int> kAlways = {1006, 1007, 1013, 1027, 1051};

std::set<int> With(std::set<int> ids) {
  ids.insert(kAlways.begin(), kAlways.end());
  return ids;
}

TEST_F(MainDialogTest, NavigationShowsExactlyThePageOfEachButton) {
  Open();
  const std::set<int> dashboard = With({1095, 1056, 1060, 1002, 1020, 1048, 1050, 1049, 1021, 1026});
  EXPECT_EQ(Shown(), dashboard);
  const struct {
    int click;
    std::set<int> shown;
  } steps[] = {
      {1056, With({1061, 1057, 1060, 1009, 1074, 1077, 1081, 1064, 1065})},
      {1060, With({1061, 1056, 1063, 1010, 1011})},
      {1061, dashboard},
      {1060, With({1061, 1056, 1063, 1010, 1011})},
      {1056, With({1061, 1057, 1060, 1009, 1074, 1077, 1081, 1064, 1065})},
  };
  for (const auto& s : steps) {
    ASSERT_TRUE(ui::ClickButton(hwnd(), s.click)) << s.click;
    EXPECT_EQ(Shown(), s.shown) << "after clicking " << s.click;
  }
}

// While "Backup Extension" runs modally, the main window takes no input:
// a click on Schedule does not switch the page, its own close button and
// the window manager's close request do not end it. The extension dialog
// ends by its close box, and then the main window takes clicks again.
std::function<void(HWND)>* g_shown = nullptr;
LRESULT CALLBACK OnShown(int code, WPARAM wParam, LPARAM) {
  if (code == HCBT_ACTIVATE && g_shown) (*g_shown)(reinterpret_cast<HWND>(wParam));
  return 0;
}

TEST_F(MainDialogTest, AModalDialogKeepsTheMainWindowFromInput) {
  Open();
  CWinApp app(u"ModalTest");
  app.m_pMainWnd = dialog_.get();
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1056));  // the Backup page
  const std::set<int> backupPage = Shown();
  bool mainTookInput = true;
  std::u16string title;
  std::function<void(HWND)> shown = [&](HWND extensions) {
    title = ui::TextOf(extensions);
    mainTookInput = IsWindowEnabled(hwnd());
    ui::PostDisplayClick(GetDlgItem(hwnd(), 1060));  // Schedule
    ui::PostDisplayClick(GetDlgItem(hwnd(), 1006));  // the skin's close button
    ui::PostDisplayClose(hwnd());
    ui::PostCloseBoxClick(extensions);
  };
  g_shown = &shown;
  HHOOK hook = SetWindowsHookExW(WH_CBT, &OnShown, nullptr, 0);
  ASSERT_TRUE(ui::ClickLink(hwnd(), 1074));  // Backup Extensions: returns when the dialog has ended
  UnhookWindowsHookEx(hook);
  g_shown = nullptr;
  EXPECT_EQ(title, u"Backup Extension");
  EXPECT_FALSE(mainTookInput);
  ASSERT_TRUE(IsWindow(hwnd()));
  EXPECT_FALSE(ui::IsDialogEnded(hwnd(), nullptr));
  EXPECT_EQ(Shown(), backupPage);
  EXPECT_TRUE(IsWindowEnabled(hwnd()));
  ASSERT_TRUE(ui::ClickControl(hwnd(), 1060));
  EXPECT_NE(Shown(), backupPage);
  app.m_pMainWnd = nullptr;
}

TEST_F(MainDialogTest, StartShowsTheLastTimesAndKeepsEnterAndEscape) {
  SetIni(kMainIni, u"LastXBInfo", u"XBTime", u"05-03-2024 09:15:00");
  SetIni(kMainIni, u"CB", u"CBKP", u"1");
  SetIni(kMainIni, u"CB", u"LBT", u"04-03-2024 22:00");
  Open();
  EXPECT_EQ(ui::TextOf(hwnd(), 1050), u"Local Bkp Time: 05-03-2024 09:15:00 ");
  EXPECT_EQ(ui::TextOf(hwnd(), 1049), u"Cloud Bkp Time: 04-03-2024 22:00 ");
  EXPECT_EQ(apptest::Ini(kMainIni, u"Process", u"CMD"), u"N");
  COLORREF key = 0;
  DWORD flags = 0;
  EXPECT_TRUE(GetLayeredWindowAttributes(hwnd(), &key, nullptr, &flags));
  EXPECT_EQ(key, RGB(0, 255, 0));
  EXPECT_EQ(flags, LWA_COLORKEY);
  for (UINT key : {VK_ESCAPE, VK_RETURN}) {
    ASSERT_TRUE(ui::PressKey(hwnd(), key));
    EXPECT_FALSE(ui::IsDialogEnded(hwnd(), nullptr)) << key;
    EXPECT_TRUE(IsWindowVisible(hwnd()));
  }
}

TEST_F(MainDialogTest, TakeBackupNowWithTheBackupOffAndNoDoesNotRun) {
  SetIni(kMainIni, u"BKPSETTING", u"BkpONOFF", u"OFF");
  SetIni(kMainIni, u"System", u"ShutdownPCWhenDone", u"1");
  Open();
  dialog_->seams().checkFreeSpaceRule = [] { return 1; };
  answer_ = IDNO;
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1056));
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1009));
  const auto texts = BoxTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], u"Backup is not Enabled, Do you want to take Backup? ");
  EXPECT_EQ(texts[1], u"Keystone backup not done.");
  EXPECT_FALSE(dialog_->BackupWorkerRunning());
  EXPECT_EQ(dialog_->state().run.runInProgress, 0);
  EXPECT_EQ(apptest::Ini(kMainIni, u"System", u"ShutdownPCWhenDone"), u"0");
  EXPECT_TRUE(ui::IsShown(hwnd(), 1078));
  EXPECT_EQ(apptest::LogText().find("ArchitectBackup"), std::string::npos);
}

TEST_F(MainDialogTest, TheFreeSpaceRuleCanStopTheRunBeforeAnything) {
  Open();
  dialog_->seams().checkFreeSpaceRule = [] { return 0; };
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1056));
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1009));
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_FALSE(ui::IsShown(hwnd(), 1078));
  EXPECT_FALSE(dialog_->BackupWorkerRunning());
}

// The backup walk waits for the test; meanwhile it shows a folder as the
// traversal does, and the dialog must keep answering.
class RunningBackupTest : public MainDialogTest {
 protected:
  void StartRun() {
    Open();
    dialog_->seams().checkFreeSpaceRule = [] { return 1; };
    dialog_->runSeams().pause = [](DWORD) {};
    dialog_->runSeams().showFolderSizePopup = [](const std::u16string&) {};
    dialog_->runSeams().backupIncludeFolder = [this](const std::u16string& folder) {
      dialog_->SetControlText(app::ids::kStatusText, folder + u"\\REPORTS");
      entered_ = true;
      while (!release_ && !dialog_->state().run.stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sawStop_ = dialog_->state().run.stopRequested.load();
    };
    dialog_->commands().extensionDialog = [this](const std::u16string&) { ++dialogsOpened_; };
    dialog_->commands().pathListDialog = [this](int, const std::u16string&) { ++dialogsOpened_; };
    ASSERT_TRUE(ui::ClickButton(hwnd(), 1056));
    ASSERT_TRUE(ui::ClickButton(hwnd(), 1009));
    ASSERT_TRUE(apptest::PumpUntil([&] { return entered_.load(); }));
  }
  std::atomic<bool> entered_{false}, release_{false}, sawStop_{false};
  int dialogsOpened_ = 0;
};

TEST_F(RunningBackupTest, AWorkerRunsWhileTheDialogKeepsPumping) {
  StartRun();
  EXPECT_TRUE(dialog_->BackupWorkerRunning());
  EXPECT_EQ(dialog_->state().run.runInProgress, 1);
  EXPECT_TRUE(apptest::PumpUntil([&] { return ui::TextOf(hwnd(), app::ids::kStatusText) == u"C:\\DATA\\REPORTS"; }));
  EXPECT_FALSE(ui::IsEnabled(hwnd(), 1009));
  EXPECT_TRUE(ui::IsShown(hwnd(), 1106));
  // The pages still switch while the run goes on.
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1061));
  EXPECT_TRUE(ui::IsShown(hwnd(), 1021));
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1056));

  // The list links refuse while a run is in progress.
  for (int link : {1074, 1077, 1081}) ASSERT_TRUE(ui::ClickLink(hwnd(), link)) << link;
  EXPECT_EQ(dialogsOpened_, 0);
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(boxes_.size(), 3u);
    for (const auto& b : boxes_) {
      EXPECT_EQ(b.text, u"Backup is in progress, you can not change Backup Configuration.");
      EXPECT_EQ(b.caption, u"Keystone Local Backup");
      EXPECT_EQ(b.flags & MB_ICONWARNING, MB_ICONWARNING);
    }
  }

  release_ = true;
  ASSERT_TRUE(apptest::PumpUntil([&] { return !dialog_->BackupWorkerRunning(); }));
  ui::PumpMessages();
  EXPECT_FALSE(sawStop_);
  EXPECT_EQ(dialog_->state().run.runInProgress, 0);
  EXPECT_TRUE(ui::IsEnabled(hwnd(), 1009));
  EXPECT_NE(apptest::LogText().find("ArchitectBackup"), std::string::npos);
  // Once the run is over the links open their dialogs again.
  ASSERT_TRUE(ui::ClickLink(hwnd(), 1074));
  EXPECT_EQ(dialogsOpened_, 1);
}

TEST_F(RunningBackupTest, ClosingTheWindowStopsTheRunBeforeTheDialogGoes) {
  StartRun();
  // The system menu's Close, as a user chooses it.
  SendMessageW(hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(sawStop_);
  EXPECT_FALSE(dialog_->BackupWorkerRunning());
  EXPECT_EQ(dialog_->state().run.runInProgress, 0);
  INT_PTR result = 0;
  EXPECT_TRUE(ui::IsDialogEnded(hwnd(), &result));
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_FALSE(dialog_->state().run.stopRequested);
}

// The close button during a backup: the file being read is given up (its
// temporary goes), the tree is protected again, and only then does the
// process end.
TEST_F(MainDialogTest, TheCloseButtonStopsTheRunAtTheFileItReads) {
  apptest::WriteWin(u"C:\\Data\\big.bin", ks::test::RandomBytes(4u << 20, 7));
  Open();
  dialog_->seams().checkFreeSpaceRule = [] { return 1; };
  dialog_->runSeams().pause = [](DWORD) {};
  dialog_->runSeams().showFolderSizePopup = [](const std::u16string&) {};
  std::vector<UINT> exits;
  dialog_->commands().exitProcess = [&](UINT code) { exits.push_back(code); };
  std::atomic<bool> reading{false};
  setSourceReadHook([&](LPCWSTR, std::uint64_t) {
    reading = true;
    while (!dialog_->state().run.stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1056));
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1009));
  ASSERT_TRUE(apptest::PumpUntil([&] { return reading.load(); }));
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1006));
  setSourceReadHook({});
  EXPECT_EQ(exits, std::vector<UINT>{0});
  EXPECT_FALSE(dialog_->BackupWorkerRunning());
  const std::u16string version = std::u16string(apptest::kBackupFolder) + u"\\01";
  EXPECT_EQ(apptest::TreeListing(version), std::vector<std::string>{});
  struct stat st {};
  ASSERT_EQ(stat(apptest::Host(version).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);  // protected again
  const std::string log = apptest::LogText();
  EXPECT_NE(log.find("Backup stopped, file left for the next run->C:\\DATA\\BIG.BIN\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Backup stopped as the window closed\n"), std::string::npos) << log;
}

TEST(BackupWalk, AStopRequestEndsTheWalkBeforeTheNextEntry) {
  apptest::SetUpDashboardMachine();
  apptest::WriteWin(u"C:\\Data\\a.doc", "one");
  apptest::WriteWin(u"C:\\Data\\b.doc", "two");
  app::MainState state;
  app::NullDialogView view;
  state.config.backupFolder = u"D:\\QV DATA BACKUP\\KCLOUD";
  state.run.version = 1;
  std::vector<std::u16string> asked;
  state.libs.checkForFile = nullptr;  // nothing would be stored; the walk itself is what counts
  state.run.stopRequested = true;
  app::BackupIncludeFolder(state, view, u"C:\\Data");
  EXPECT_EQ(state.run.storedFiles, 0);
  EXPECT_EQ(state.run.skipCount, 0);
  apptest::TearDownDashboardMachine();
}

TEST_F(MainDialogTest, SwitchesWriteTheirKeys) {
  SetIni(kMainIni, u"BB Details", u"AccountID", u"");
  Open();
  int registrations = 0;
  dialog_->commands().cloudRegistration = [&] { ++registrations; };
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1021));
  EXPECT_EQ(apptest::Ini(kMainIni, u"BKPSETTING", u"BkpONOFF"), u"OFF");
  EXPECT_TRUE(dialog_->state().config.backupOff);
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1021));
  EXPECT_EQ(apptest::Ini(kMainIni, u"BKPSETTING", u"BkpONOFF"), u"ON");
  EXPECT_FALSE(dialog_->state().config.backupOff);
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1026));
  EXPECT_EQ(apptest::Ini(kMainIni, u"CB", u"CBKP"), u"1");
  EXPECT_EQ(registrations, 1);
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1026));
  EXPECT_EQ(apptest::Ini(kMainIni, u"CB", u"CBKP"), u"0");
  SetIni(kMainIni, u"BB Details", u"AccountID", u"ACC-1");
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1026));
  EXPECT_EQ(registrations, 1);  // registered already
}

TEST_F(MainDialogTest, TheBackupLinkNeedsTheFolder) {
  Open();
  ASSERT_TRUE(ui::ClickLink(hwnd(), 1002));
  EXPECT_TRUE(BoxTexts().empty());  // the folder exists: the shell opens it
  apptest::RemoveBackupFolder();
  ASSERT_TRUE(ui::ClickLink(hwnd(), 1002));
  ASSERT_TRUE(ui::ClickLink(hwnd(), 1020));
  const auto texts = BoxTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], u"Keystone Local Backup is not available");
  EXPECT_EQ(texts[1], u"Keystone Local Backup is not available");
}

TEST_F(MainDialogTest, TheAboutCommandOpensTheAboutBox) {
  Open();
  std::u16string shown;
  auto old = AfxSetModalLoopHandler([&](CDialog& d) {
    shown = ui::TextOf(d.m_hWnd, 1201);
    d.EndDialog(IDOK);
  });
  SendMessageW(hwnd(), WM_SYSCOMMAND, 0x10, 0);
  AfxSetModalLoopHandler(old);
  EXPECT_EQ(shown, u"MorvaBackup-xb, Version 1.0");
  EXPECT_TRUE(IsWindowVisible(hwnd()));
}

// Restore opens the restore dialog modally on the dialog's own folders.
TEST_F(MainDialogTest, TheRestoreButtonRestoresThroughTheRestoreDialog) {
  apptest::MakeFolders({u"D:\\QV DATA BACKUP\\KCLOUD\\01", u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C"});
  apptest::WriteWin(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\old.rar", "rar bytes");
  Open();
  std::u16string link;
  bool restored = false;
  auto old = AfxSetModalLoopHandler([&](CDialog& d) {
    link = ui::TextOf(d.m_hWnd, 1002);
    auto* restore = dynamic_cast<CRestoreBkp*>(&d);
    ASSERT_NE(restore, nullptr);
    ASSERT_TRUE(ui::ClickListRow(d.m_hWnd, 1019, 0));
    ASSERT_TRUE(ui::ClickButton(d.m_hWnd, 1044));
    restored = apptest::PumpUntil([&] { return !restore->RestoreRunning(); });
    SendMessageW(d.m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  });
  ASSERT_TRUE(ui::ClickButton(hwnd(), app::ids::kRestore));
  AfxSetModalLoopHandler(old);
  EXPECT_EQ(link, u"<a>Backup : D:\\QV DATA BACKUP\\KCLOUD</a>");
  EXPECT_TRUE(restored);
  EXPECT_EQ(BoxTexts(), std::vector<std::u16string>{u"Keystone Local Backup restored successfully."});
  EXPECT_EQ(apptest::ReadWin(u"D:\\entbkp_restore\\C\\OLD.RAR"), "rar bytes");
}

// The reference pictures of the three pages, kept in tests/app/reference
// (KS_UPDATE_REFERENCES=1 writes them anew).
TEST_F(MainDialogTest, PagesLookAsTheirReferencePictures) {
  Open();
  const std::pair<int, const char*> pages[] = {{1061, "dashboard"}, {1056, "backup"}, {1060, "schedule"}};
  for (const auto& [button, name] : pages) {
    if (ui::IsShown(hwnd(), button)) {
      ASSERT_TRUE(ui::ClickButton(hwnd(), button));
    }
    ui::Image image;
    ASSERT_TRUE(ui::RenderWindow(hwnd(), &image));
    const auto reference = apptest::ReferencePicture(name);
    if (std::getenv("KS_UPDATE_REFERENCES")) {
      ASSERT_TRUE(ui::WritePngFile(image, reference));
      continue;
    }
    auto expected = ui::ReadPngFile(reference);
    ASSERT_TRUE(expected) << reference;
    EXPECT_LT(ui::ImageDifference(*expected, image, 24), 0.005) << name;
    EXPECT_EQ(image.at(0, 0), 0u) << "the corner outside the rounded skin is transparent";
  }
}

TEST(Shortcuts, ALinkTheShellReads) {
  apptest::SetUpDashboardMachine();
  app::Configuration config;
  config.productFolder = u"C:\\Program Files\\Corvane";
  config.backupFolder = u"D:\\QV DATA BACKUP\\KCLOUD";
  app::CreateBackupFolderShortcut(config);
  const auto link = apptest::Host(u"D:\\QV DATA BACKUP\\KCLOUD\\qvarcbkp.lnk");
  const std::string bytes = ks::test::ReadFile(link);
  ASSERT_GE(bytes.size(), 76u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x4C\0\0\0", 4));
  const std::string info = apptest::LinkInfo(link);
  if (info.empty()) GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed";
  EXPECT_NE(info.find("QVAV Keystone backup tool"), std::string::npos) << info;
  EXPECT_NE(info.find("C:\\Program Files\\Corvane\\qvarcbkp.exe"), std::string::npos) << info;
  // Made again at every start: the file is rewritten, not added to.
  app::CreateBackupFolderShortcut(config);
  EXPECT_EQ(ks::test::ReadFile(link), bytes);
  apptest::TearDownDashboardMachine();
}

TEST(Shortcuts, TheDesktopLinkIsMadeOnceAndFailuresAreLogged) {
  apptest::SetUpDashboardMachine();
  app::Configuration config;
  config.productFolder = u"C:\\Program Files\\Corvane";
  app::CreateDesktopShortcut(config);
  WCHAR desktop[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, FALSE));
  const std::u16string link = win::Format(u"%s\\Keystone Backup.lnk", desktop);
  ASSERT_TRUE(apptest::ExistsWin(link));
  const std::string info = apptest::LinkInfo(apptest::Host(link));
  if (!info.empty()) {
    EXPECT_NE(info.find("C:\\Program Files\\Corvane\\QVARCBKP.EXE"), std::string::npos) << info;
  }
  apptest::WriteWin(link, "kept");
  app::CreateDesktopShortcut(config);
  EXPECT_EQ(apptest::ReadWin(link), "kept");

  EXPECT_LT(app::CreateShortcut(std::u16string(300, u'x'), u"d", u"C:\\x.lnk"), 0);
  EXPECT_NE(apptest::LogText().find("[ERROR][CreateShortcut][5267]0"), std::string::npos);
  EXPECT_LT(app::CreateShortcut(u"C:\\a.exe", u"d", u"Q:\\nowhere\\x.lnk"), 0);
  apptest::TearDownDashboardMachine();
}

TEST(BackupTotals, ArchivesOfEveryVersionFolderAreCounted) {
  apptest::SetUpDashboardMachine();
  app::Configuration config;
  config.backupFolder = u"D:\\QV DATA BACKUP\\KCLOUD";
  config.mainIni = app::IniFile(kMainIni);
  apptest::WriteWin(u"D:\\QV DATA BACKUP\\KCLOUD\\00\\a.zip", std::string(1024, 'a'));
  apptest::WriteWin(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\DOCS\\b.ZIP", std::string(512, 'b'));
  apptest::WriteWin(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\DOCS\\c.zipx", std::string(1, 'c'));
  apptest::WriteWin(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\DOCS\\notes.txt", std::string(4000, 'd'));
  apptest::WriteWin(u"D:\\QV DATA BACKUP\\KCLOUD\\06\\ZIPFILE", std::string(1, 'e'));
  apptest::WriteWin(u"D:\\QV DATA BACKUP\\KCLOUD\\07\\late.zip", std::string(99, 'f'));   // beyond 06
  apptest::WriteWin(u"D:\\QV DATA BACKUP\\KCLOUD\\top.zip", std::string(99, 'g'));       // not in a version
  app::RecountBackupTotals(config);
  EXPECT_EQ(apptest::Ini(kMainIni, u"webdata", u"m_TotalFileCount"), u"4");
  EXPECT_EQ(apptest::Ini(kMainIni, u"webdata", u"m_TotalFileSize"), u"1.50 KB");
  app::RecountBackupTotals(config);
  EXPECT_EQ(apptest::Ini(kMainIni, u"webdata", u"m_TotalFileCount"), u"4");
  apptest::TearDownDashboardMachine();
}

}  // namespace
