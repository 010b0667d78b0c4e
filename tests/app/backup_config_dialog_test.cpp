/*
 * Drives the backup configuration dialog with simulated clicks, keys and list choices, then checks
 * what it wrote to the main ini file. The fixture prepares the machine and its drive entries, and
 * Open creates a modeless dialog, so ini values that the dialog is meant to load must be stored
 * before Open is called. Two tests leave that path: one runs the dialog with DoModal and steers it
 * from an activation hook, the other starts a separate probe program under an X server and judges
 * it by its output and by the ini file they share.
 */
#include "app/backup_config_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ini_file.h"
#include "platform/gdi32/images.h"
#include "platform/kernel32/win_session.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"
#include "tests/app/app_machine_helpers.h"
#include "tests/app/main_dialog_helpers.h"
#include "tests/support/capture_server.h"
#include "tests/support/test_root.h"
#include "tests/support/ui/reference_pictures.h"
#include "tests/support/ui/scripted_message_boxes.h"
#include "tests/support/ui/window_driver.h"

namespace {

namespace fs = std::filesystem;
using apptest::Ini;
using apptest::kMainIni;
using apptest::SetIni;

constexpr const WCHAR* kOnD = u"D:\\QV DATA BACKUP\\KCLOUD";
constexpr const WCHAR* kLocalStat = u"C:\\ProgramData\\Corvane\\LocalBkpStat.ini";
constexpr int kSchedule = 1015, kDrives = 1096, kDestination = 1000, kSave = 1042, kCloud = 1082,
              kDeleteAfterCloud = 1080, kUserWise = 1117, kUserName = 1118;
// Index in the sorted schedule list.
enum { kCustom, kDaily, kDefault, kWeekly };

std::string U8(std::u16string_view s) { return win::Utf16ToUtf8(s); }

class BackupConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::SetUpMachine();
    SetIni(kMainIni, u"auto", u"count", u"3");
    SetIni(kMainIni, u"auto", u"1", u"d:\\");
    SetIni(kMainIni, u"auto", u"2", u"");
    SetIni(kMainIni, u"auto", u"3", u"E:\\");
  }
  // Some tests also call this themselves to end a dialog midway, and the framework then calls it
  // again. The null checks let the repeated call do nothing. The window is destroyed before the
  // object that belongs to it.
  void TearDown() override {
    if (dialog_ && dialog_->m_hWnd) dialog_->DestroyWindow();
    dialog_.reset();
  }
  void Open() {
    dialog_ = std::make_unique<CBackupConfig>();
    // The paths are set before Create because the dialog already shows what it read through them
    // when it opens.
    dialog_->m_mainIni = kMainIni;
    dialog_->m_destination = kOnD;
    dialog_->m_localStatIni = kLocalStat;
    // Records both arguments as one text, "folder|stat", in place of opening the deletion, so a
    // test can compare them together.
    dialog_->deleteBackup = [this](const std::u16string& folder, const std::u16string& stat) {
      deleteOpened_.push_back(folder + u"|" + stat);
    };
    dialog_->nasRegistration = [this](const std::u16string&) { ++nasRegistrations_; };
    ASSERT_TRUE(dialog_->Create(app::kBackupConfigTemplate));
    dialog_->ShowWindow(SW_SHOW);
    ui::PumpMessages();
  }
  HWND hwnd() const { return dialog_->m_hWnd; }
  // The seven day keys "00" to "06" as one text of 0 and 1.
  std::string Days() const {
    std::string days;
    // A key that does not exist reads as "-", which keeps "nothing written" apart from a written
    // 0. With only 01 and 06 stored the result is "-1----1".
    for (int d = 0; d < 7; ++d) days += U8(Ini(kMainIni, u"XBSchedule", win::Format(u"%02d", d).c_str(), u"-"));
    return days;
  }
  // The day boxes Sunday to Saturday, checked as 1, with 'e' for each
  // enabled one.
  std::string Boxes() const {
    std::string out;
    // The ids do not follow the week: 1036 is Sunday, and 1030 to 1035 are Monday to Saturday.
    // With 1036 first, each digit lines up with the same digit of Days.
    for (int id : {1036, 1030, 1031, 1032, 1033, 1034, 1035}) {
      out += IsDlgButtonChecked(hwnd(), id) == BST_CHECKED ? '1' : '0';
    }
    return out;
  }
  int EnabledBoxes() const {
    int n = 0;
    for (int id = 1030; id <= 1036; ++id) n += ui::IsEnabled(hwnd(), id);
    return n;
  }

  std::unique_ptr<CBackupConfig> dialog_;
  std::vector<std::u16string> deleteOpened_;
  int nasRegistrations_ = 0;
};

TEST_F(BackupConfigTest, TheLightIsGreenWhenTheCloudAddressAnswersAndRedWhenItIsClosed) {
  test::CaptureServer listener;
  test::ClosedPort closed;
  for (const auto& [port, colour] : {std::pair{listener.port(), RGB(0, 128, 0)}, std::pair{closed.port(), RGB(255, 0, 0)}}) {
    // The address has to be in the ini file before Open, since the colour is read straight after
    // opening. That is also why the dialog is opened anew for each port.
    SetIni(kMainIni, u"WebAPI", u"CloudApiUrl",
           win::Utf8ToUtf16("https://127.0.0.1:" + std::to_string(port) + "/api/v1").c_str());
    Open();
    EXPECT_EQ(dialog_->LightColour(), colour) << port;
    // The next Open replaces dialog_, so the window must be gone before its object is.
    dialog_->DestroyWindow();
  }
}

TEST_F(BackupConfigTest, OpeningWithoutAScheduleWritesTheDefault) {
  Open();
  EXPECT_EQ(ui::TextOf(hwnd()), u"Backup Configuration");
  EXPECT_EQ(ui::TextOf(hwnd(), kSchedule), u"Default Backup");
  EXPECT_EQ(Ini(kMainIni, u"XBSchedule", u"XBS"), u"ADB");
  // Counted from Sunday, 0010010 sets the third and the sixth digit, Tuesday and Friday. Opening
  // alone must write all seven keys, otherwise a "-" would show up here.
  EXPECT_EQ(Days(), "0010010");
  EXPECT_EQ(Boxes(), "0010010");
  EXPECT_EQ(EnabledBoxes(), 0);
  // The hidden group and buttons stay hidden; the light is red without the check.
  for (int id : {1040, 1041, 1043, 1064, 1066, 1079, 1081}) EXPECT_FALSE(ui::IsShown(hwnd(), id)) << id;
  EXPECT_EQ(dialog_->LightColour(), RGB(255, 0, 0));
  EXPECT_NE(apptest::LogText().find("The cloud reachability check has no address ([WebAPI] CloudApiUrl)"),
            std::string::npos);
  // The destination is shown, not editable; the drive list offers no empty entry.
  EXPECT_EQ(ui::TextOf(hwnd(), kDestination), kOnD);
  EXPECT_FALSE(ui::IsEnabled(hwnd(), kDestination));
  EXPECT_EQ(SendDlgItemMessageW(hwnd(), kDrives, CB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(ui::TextOf(hwnd(), kDrives), u"D:\\");
  EXPECT_FALSE(ui::IsShown(hwnd(), kUserName));
}

TEST_F(BackupConfigTest, EachScheduleWritesItsCodeAndDays) {
  // The order of the cases matters. Opening has already written the default, so daily comes first
  // to force a change. Custom comes last, so its zeros must come from clearing the Tuesday and
  // Friday of the default, and the dialog is left in custom mode for the clicks that follow.
  struct Case {
    int index;
    const char16_t* code;
    const char* days;  // Sunday to Saturday
    int enabled;
  } cases[] = {{kDaily, u"DB", "1111111", 0},
               {kWeekly, u"WB", "0000010", 0},
               {kDefault, u"ADB", "0010010", 0},
               {kCustom, u"CB", "0000000", 7}};
  Open();
  for (const auto& c : cases) {
    ASSERT_TRUE(ui::SelectComboItem(hwnd(), kSchedule, c.index));
    EXPECT_EQ(Ini(kMainIni, u"XBSchedule", u"XBS"), c.code);
    EXPECT_EQ(Days(), c.days) << U8(c.code);
    EXPECT_EQ(Boxes(), c.days) << U8(c.code);
    EXPECT_EQ(EnabledBoxes(), c.enabled) << U8(c.code);
  }
  // In custom mode each box writes its own day.
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1032));  // Wednesday
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1036));  // Sunday
  // Sunday is the first digit and Wednesday the fourth. The second click on Sunday must clear the
  // first digit and leave Wednesday set.
  EXPECT_EQ(Days(), "1001000");
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1036));
  EXPECT_EQ(Days(), "0001000");
  // Other modes: the boxes cannot be clicked.
  ASSERT_TRUE(ui::SelectComboItem(hwnd(), kSchedule, kWeekly));
  EXPECT_FALSE(ui::ClickButton(hwnd(), 1032));
  EXPECT_EQ(Days(), "0000010");
}

TEST_F(BackupConfigTest, ACustomScheduleOpensAsStored) {
  // The code is stored in lower case on purpose: it must be taken as custom, and finding it still
  // in lower case after opening shows that it was not rewritten. Day keys that do not exist show
  // as unchecked boxes and stay absent from the file.
  SetIni(kMainIni, u"XBSchedule", u"XBS", u"cb");
  SetIni(kMainIni, u"XBSchedule", u"01", u"1");
  SetIni(kMainIni, u"XBSchedule", u"06", u"1");
  Open();
  EXPECT_EQ(ui::TextOf(hwnd(), kSchedule), u"Custom Backup");
  EXPECT_EQ(Ini(kMainIni, u"XBSchedule", u"XBS"), u"cb");  // nothing written
  EXPECT_EQ(Days(), "-1----1");
  EXPECT_EQ(Boxes(), "0100001");
  EXPECT_EQ(EnabledBoxes(), 7);
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1032));
  EXPECT_EQ(Ini(kMainIni, u"XBSchedule", u"03"), u"1");
}

TEST_F(BackupConfigTest, SaveWithAnUnchangedDestinationWritesNothing) {
  SetIni(kMainIni, u"xbinfo", u"XBkpPath", kOnD);
  // A stored name is enough to make the name field visible on opening, without a click on the
  // user-wise box.
  SetIni(kMainIni, u"QVT", u"UName", u"Someone");
  Open();
  EXPECT_TRUE(ui::IsShown(hwnd(), kUserName));
  EXPECT_EQ(ui::TextOf(hwnd(), kUserName), u"Someone");
  ks::test::ScriptedMessageBoxes boxes;
  ASSERT_TRUE(ui::ClickButton(hwnd(), kSave));
  EXPECT_TRUE(IsWindowVisible(hwnd()));
  // The result is -1 while the dialog has not ended. With the destination unchanged, Save neither
  // closes the dialog nor shows a box.
  EXPECT_EQ(dialog_->GetModalResult(), -1);
  // The user edits the name; closing writes only it.
  ASSERT_TRUE(ui::TypeText(hwnd(), kUserName, u"Edited"));
  ASSERT_TRUE(ui::PressKey(hwnd(), VK_ESCAPE));
  EXPECT_EQ(dialog_->GetModalResult(), 0);
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_EQ(Ini(kMainIni, u"QVT", u"UName"), u"Edited");
  EXPECT_EQ(Ini(kMainIni, u"xbinfo", u"XBkpPath"), kOnD);
  // The default comes back, so the key was not touched. Emptying the [LSpopup] values goes with
  // saving a new destination, as the next test shows.
  EXPECT_EQ(Ini(kMainIni, u"LSpopup", u"date", u"-"), u"-");
}

TEST_F(BackupConfigTest, AnotherDriveIsSavedBySaveOrByClosing) {
  for (bool bySave : {true, false}) {
    SCOPED_TRACE(bySave ? "Save" : "Escape");
    // Stored again in each round, because the save of the first round empties these keys and moves
    // the path to E:. Without this the second round would pass on what the first one left behind.
    SetIni(kMainIni, u"LSpopup", u"date", u"26/12/2026");
    SetIni(kMainIni, u"LSpopup", u"2GB", u"1");
    SetIni(kMainIni, u"LSpopup", u"5GB", u"1");
    SetIni(kMainIni, u"xbinfo", u"XBkpPath", kOnD);
    Open();
    ASSERT_TRUE(ui::SelectComboItem(hwnd(), kDrives, 1));
    EXPECT_EQ(ui::TextOf(hwnd(), kDestination), u"E:\\QV DATA BACKUP\\KCLOUD");
    // Choosing a drive changes only the text shown. The file keeps the old path until Save or
    // closing.
    EXPECT_EQ(Ini(kMainIni, u"xbinfo", u"XBkpPath"), kOnD);
    ks::test::ScriptedMessageBoxes boxes;
    boxes.Expect(u"Destination backup path saved successfully.", IDOK);
    if (bySave) {
      ASSERT_TRUE(ui::ClickButton(hwnd(), kSave));
    } else {
      ASSERT_TRUE(ui::PressKey(hwnd(), VK_ESCAPE));
    }
    EXPECT_EQ(dialog_->GetModalResult(), 0);
    EXPECT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(Ini(kMainIni, u"xbinfo", u"XBkpPath"), u"E:\\QV DATA BACKUP\\KCLOUD");
    for (const WCHAR* key : {u"date", u"2GB", u"5GB"}) EXPECT_EQ(Ini(kMainIni, u"LSpopup", key, u"-"), u"");
    TearDown();
  }
}

// With no destination configured a chosen drive can still be saved.
TEST_F(BackupConfigTest, AFirstDestinationCanBeSaved) {
  // Built by hand because Open would fill in m_destination, and this test needs it empty.
  dialog_ = std::make_unique<CBackupConfig>();
  dialog_->m_mainIni = kMainIni;
  ASSERT_TRUE(dialog_->Create(app::kBackupConfigTemplate));
  dialog_->ShowWindow(SW_SHOW);
  ui::PumpMessages();
  ks::test::ScriptedMessageBoxes boxes;
  ASSERT_TRUE(ui::ClickButton(hwnd(), kSave));  // empty: nothing
  EXPECT_EQ(dialog_->GetModalResult(), -1);
  boxes.Expect(u"Destination backup path saved successfully.", IDOK);
  ASSERT_TRUE(ui::SelectComboItem(hwnd(), kDrives, 0));
  ASSERT_TRUE(ui::ClickButton(hwnd(), kSave));
  EXPECT_EQ(Ini(kMainIni, u"xbinfo", u"XBkpPath"), u"D:\\QV DATA BACKUP\\KCLOUD");
}

TEST_F(BackupConfigTest, CloudBackupOnWritesServerBWithoutAQuestion) {
  Open();
  EXPECT_FALSE(ui::IsEnabled(hwnd(), kDeleteAfterCloud));
  ks::test::ScriptedMessageBoxes boxes;
  ASSERT_TRUE(ui::ClickButton(hwnd(), kCloud));
  EXPECT_TRUE(boxes.Shown().empty());
  EXPECT_EQ(Ini(kMainIni, u"CB", u"CBKP"), u"1");
  // Checking the box writes two keys, the switch CBKP and the target CBTO.
  EXPECT_EQ(Ini(kMainIni, u"CB", u"CBTO"), u"BB");
  EXPECT_TRUE(ui::IsEnabled(hwnd(), kDeleteAfterCloud));
  ASSERT_TRUE(ui::ClickButton(hwnd(), kDeleteAfterCloud));
  EXPECT_EQ(Ini(kMainIni, u"CB", u"DelBkpAfterCloud"), u"1");
  ASSERT_TRUE(ui::ClickButton(hwnd(), kDeleteAfterCloud));
  EXPECT_EQ(Ini(kMainIni, u"CB", u"DelBkpAfterCloud"), u"0");
  // The target is changed in the file while the dialog is open. Had it stayed BB, a second write
  // of BB on unchecking would go unnoticed.
  SetIni(kMainIni, u"CB", u"CBTO", u"GD");
  ASSERT_TRUE(ui::ClickButton(hwnd(), kCloud));
  EXPECT_EQ(Ini(kMainIni, u"CB", u"CBKP"), u"0");
  EXPECT_EQ(Ini(kMainIni, u"CB", u"CBTO"), u"GD");  // unchecking writes only CBKP
  EXPECT_FALSE(ui::IsEnabled(hwnd(), kDeleteAfterCloud));
}

TEST_F(BackupConfigTest, CloudStateOpensAsStored) {
  SetIni(kMainIni, u"CB", u"CBKP", u"1");
  SetIni(kMainIni, u"CB", u"DelBkpAfterCloud", u"1");
  Open();
  EXPECT_EQ(IsDlgButtonChecked(hwnd(), kCloud), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(hwnd(), kDeleteAfterCloud), BST_CHECKED);
  EXPECT_TRUE(ui::IsEnabled(hwnd(), kDeleteAfterCloud));
}

TEST_F(BackupConfigTest, UserWiseBackupWritesTheUsersName) {
  Open();
  // The expected name is asked from the system instead of being a fixed text, so the test holds
  // under whichever account runs it.
  WCHAR name[256] = {};
  DWORD size = 256;
  ASSERT_TRUE(GetUserNameW(name, &size));
  ASSERT_TRUE(ui::ClickButton(hwnd(), kUserWise));
  EXPECT_TRUE(ui::IsShown(hwnd(), kUserName));
  EXPECT_EQ(ui::TextOf(hwnd(), kUserName), name);
  EXPECT_EQ(Ini(kMainIni, u"QVT", u"UName"), name);
  ASSERT_TRUE(ui::ClickButton(hwnd(), kUserWise));
  EXPECT_FALSE(ui::IsShown(hwnd(), kUserName));
  // The default is "-", so an empty result means that the key exists with an empty value:
  // unchecking the box stores an empty name.
  EXPECT_EQ(Ini(kMainIni, u"QVT", u"UName", u"-"), u"");
  // Closing with the box unchecked writes no name.
  ASSERT_TRUE(ui::PressKey(hwnd(), VK_ESCAPE));
  EXPECT_EQ(Ini(kMainIni, u"QVT", u"UName", u"-"), u"");
}

TEST_F(BackupConfigTest, DeleteBackupOpensTheDeletionWithTheOpenedDestination) {
  Open();
  // E: is chosen but not saved. The deletion must still receive the destination the dialog was
  // opened with, the one on D:.
  ASSERT_TRUE(ui::SelectComboItem(hwnd(), kDrives, 1));
  ASSERT_TRUE(ui::ClickButton(hwnd(), 1063));
  EXPECT_EQ(deleteOpened_, std::vector<std::u16string>{std::u16string(kOnD) + u"|" + kLocalStat});
}

TEST(BackupConfigDays, DayKeysOfTheBoxes) {
  // For Monday to Saturday the key is the id less 1029: 1030 gives 01 and 1035 gives 06. Sunday's
  // box breaks the run, 1036 gives 00.
  const std::pair<int, const char16_t*> boxes[] = {{1030, u"01"}, {1031, u"02"}, {1032, u"03"}, {1033, u"04"},
                                                   {1034, u"05"}, {1035, u"06"}, {1036, u"00"}};
  for (const auto& [id, key] : boxes) EXPECT_EQ(app::DayKeyOfBox(id), key) << id;
}

}  // namespace

namespace {

TEST_F(BackupConfigTest, LooksAsItsReferencePicture) {
  // Stored before opening so that the picture shows the cloud box checked and the option that
  // depends on it enabled. An empty text from the comparison means that the pictures match.
  SetIni(kMainIni, u"CB", u"CBKP", u"1");
  Open();
  ui::Image image;
  ASSERT_TRUE(ui::RenderWindow(hwnd(), &image));
  EXPECT_EQ(ks::test::CompareWithReference(image, "tests/app/reference", "backup_config"), "");
}

}  // namespace

namespace {

// A hook procedure gets no argument of the caller's own, so the test hands its callable to OnShown
// through this pointer. It is set only while the modal test runs.
std::function<void(HWND)>* g_shown = nullptr;
// For HCBT_ACTIVATE, wParam is the window about to be activated, and returning 0 lets the
// activation go ahead.
LRESULT CALLBACK OnShown(int code, WPARAM wParam, LPARAM) {
  if (code == HCBT_ACTIVATE && g_shown) (*g_shown)(reinterpret_cast<HWND>(wParam));
  return 0;
}

// The click is queued, not carried out at once, because the callers run inside the activation hook
// and the modal loop is to take it later.
void PostClick(HWND window, int id) { ui::PostDisplayClick(GetDlgItem(window, id)); }

// Delete Backup opened from Backup Configuration nests: while it runs the
// configuration dialog takes no input (a click on "Enable Cloud Backup"
// writes nothing, the close request is dropped); once it has ended by its
// close box, the configuration dialog takes clicks again.
TEST_F(BackupConfigTest, DeleteBackupRunsModallyOverTheConfiguration) {
  win::SetTestTickCount(10000);
  CBackupConfig configuration;
  configuration.m_mainIni = kMainIni;
  configuration.m_destination = kOnD;
  configuration.m_localStatIni = kLocalStat;
  std::vector<std::u16string> titles;
  bool configurationTookInput = true;
  // Runs for both dialogs in turn. The configuration's activation queues the click that opens
  // Delete Backup, and the activation of Delete Backup queues everything else.
  std::function<void(HWND)> shown = [&](HWND dialog) {
    titles.push_back(ui::TextOf(dialog));
    if (dialog == configuration.m_hWnd) {
      PostClick(dialog, 1063);  // Delete Backup
      return;
    }
    configurationTookInput = IsWindowEnabled(configuration.m_hWnd);
    // The order of the queue is the test: a click and a close that the disabled configuration must
    // drop, the close box of Delete Backup, then the same click and close once more, which must
    // now work. Without the last close DoModal would not return.
    PostClick(configuration.m_hWnd, kCloud);
    ui::PostDisplayClose(configuration.m_hWnd);
    ui::PostCloseBoxClick(dialog);
    // For the configuration dialog, once Delete Backup is gone.
    PostClick(configuration.m_hWnd, kCloud);
    ui::PostDisplayClose(configuration.m_hWnd);
  };
  // The callable is a local of this test, so the pointer is set before the hook goes in and
  // cleared after it is removed.
  g_shown = &shown;
  HHOOK hook = SetWindowsHookExW(WH_CBT, &OnShown, nullptr, 0);
  EXPECT_EQ(configuration.DoModal(), 0);
  UnhookWindowsHookEx(hook);
  g_shown = nullptr;
  win::SetTestTickCount(std::nullopt);
  EXPECT_EQ(titles, (std::vector<std::u16string>{u"Backup Configuration", u"Delete Backup"}));
  EXPECT_FALSE(configurationTookInput);
  // Two clicks that both arrived would check and uncheck the box and leave 0, and none would leave
  // "-". Only a single one gives 1.
  EXPECT_EQ(Ini(kMainIni, u"CB", u"CBKP", u"-"), u"1") << "one click reached the box: the second";
}

// Where the centre of `control` lies in `window` (its outer rectangle).
POINT CentreOf(HWND window, HWND control) {
  // The client rectangle starts at 0,0 of the control, so its centre goes to screen coordinates
  // first and the window's corner is then subtracted. An 80 by 20 control at screen 300,200 in a
  // window at 250,120 has its centre at 340,210 and gives 90,90.
  RECT r;
  GetClientRect(control, &r);
  POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(control, &centre);
  RECT w;
  GetWindowRect(window, &w);
  return POINT{centre.x - w.left, centre.y - w.top};
}

// The dialog on a real X server: opening it writes the default schedule,
// xdotool clicks "Enable Cloud Backup" and closes the dialog with Escape.
TEST_F(BackupConfigTest, UnderXvfbClicksWriteTheConfiguration) {
  for (const char* tool : {"xvfb-run", "xdotool"}) {
    if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0) {
      GTEST_SKIP() << tool << " is not installed";
    }
  }
  // Opened here only to measure where the cloud box lies. The probe program shows its own copy of
  // the dialog.
  Open();
  const POINT cloudAt = CentreOf(hwnd(), GetDlgItem(hwnd(), kCloud));
  TearDown();
  // The key must not exist yet, so that the 1 found at the end can come only from the click in the
  // probe.
  ASSERT_EQ(Ini(kMainIni, u"CB", u"CBKP", u"-"), u"-");
  const fs::path dir = ks::test::MakeTempDir("xvfb-config");
  // The probe runs in the background while the script waits up to 20 seconds for its window,
  // clicks the measured point and presses Escape. It then looks 40 times, a quarter of a second
  // apart, whether the probe has ended, and exits with 3 when the dialog never came or did not
  // close.
  const std::string script =
      "#!/bin/sh\n"
      "'" KS_CONFIG_DIALOG_PROBE "' '" + U8(kMainIni) + "' '" + U8(kOnD) + "' '" + U8(kLocalStat) + "' >'" +
      (dir / "probe.out").string() + "' 2>&1 &\n"
      "pid=$!\n"
      "dialog=$(timeout 20 xdotool search --sync --onlyvisible --name 'Backup Configuration' | head -1)\n"
      "[ -n \"$dialog\" ] || { echo 'no dialog'; kill $pid; exit 3; }\n"
      "sleep 0.5\n"
      "xdotool mousemove --window \"$dialog\" " + std::to_string(cloudAt.x) + " " + std::to_string(cloudAt.y) +
      " click 1\n"
      "sleep 0.5\n"
      "xdotool key Escape\n"
      "for n in $(seq 1 40); do kill -0 $pid 2>/dev/null || exit 0; sleep 0.25; done\n"
      "echo 'the dialog stayed'; kill $pid; exit 3\n";
  ks::test::WriteFile(dir / "run.sh", script);
  const std::string command = "timeout 120 xvfb-run -a -s '-screen 0 1024x768x24' sh '" + (dir / "run.sh").string() +
                              "' >'" + (dir / "xvfb.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ks::test::ReadFile(dir / "xvfb.log")
                                             << ks::test::ReadFile(dir / "probe.out");
  // The probe's error output goes to the same file, so an unexpected message fails this check as
  // well as a wrong result.
  EXPECT_EQ(ks::test::ReadFile(dir / "probe.out"), "0\n");
  EXPECT_EQ(Ini(kMainIni, u"CB", u"CBKP"), u"1");
  EXPECT_EQ(Ini(kMainIni, u"CB", u"CBTO"), u"BB");
  EXPECT_EQ(Ini(kMainIni, u"XBSchedule", u"XBS"), u"ADB");
}

}  // namespace
