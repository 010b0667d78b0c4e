// The main dialog's buttons that start companion programs, clicked as a
// user clicks them, with the built programs as the product's.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/main_dialog.h"
#include "platform/advapi32/win_registry.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/message_box.h"
#include "tests/app/main_dialog_helpers.h"
#include "tests/support/ui/scripted_message_boxes.h"
#include "tests/support/ui/window_driver.h"

namespace {

using apptest::kMainIni;
using apptest::SetIni;

constexpr const WCHAR* kCompanionLog = u"C:\\kv\\companions.log";

bool CompanionLogGets(const std::string& part) {
  return apptest::PumpUntil([&] {
    return apptest::ExistsWin(kCompanionLog) && apptest::ReadWin(kCompanionLog).find(part) != std::string::npos;
  });
}

class MainDialogCompanionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::SetUpDashboardMachine();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Orlenfeld\\Corvane\\Config", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string folder = win::ProgramFolder();
    RegSetValueExW(key, u"KVpath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    boxScript_ = std::make_unique<ks::test::ScriptedMessageBoxes>([this](const ks::test::ShownBox& r) {
      std::lock_guard lock(mutex_);
      boxes_.push_back(r);
      return IDOK;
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
    // The start-up thread installs the service; the commands come after it.
    if (HANDLE thread = dialog_->state().startupThread) {
      ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    }
  }
  HWND hwnd() const { return dialog_->m_hWnd; }
  std::vector<std::u16string> TakeBoxes() {
    std::lock_guard lock(mutex_);
    std::vector<std::u16string> texts;
    for (const auto& b : boxes_) {
      EXPECT_EQ(b.caption, app::kCaption);
      EXPECT_EQ(b.flags & 0xF, static_cast<UINT>(MB_OK));
      texts.push_back(b.text);
    }
    boxes_.clear();
    return texts;
  }
  std::u16string Task() const { return apptest::Ini(kMainIni, u"BKP_SERVICE", u"Task", u"(none)"); }

  std::unique_ptr<CMorvaBackuptbDlg> dialog_;
  std::mutex mutex_;
  std::vector<ks::test::ShownBox> boxes_;
  std::unique_ptr<ks::test::ScriptedMessageBoxes> boxScript_;
};

TEST_F(MainDialogCompanionsTest, ScheduleButtonsChangeTheSchedule) {
  Open();
  // The start installed the service by running its program.
  EXPECT_EQ(Task(), u"1");
  EXPECT_TRUE(CompanionLogGets("QVBKPSRV.EXE started: /install"));
  ASSERT_TRUE(ui::ClickButton(hwnd(), app::ids::kSchedulePage));
  struct Step {
    int button;
    const char16_t* message;
    const char16_t* task;
  };
  const Step steps[] = {
      {app::ids::kAddSchedule, u"Schedule already present for Daily Backup.", u"1"},
      {app::ids::kRemoveSchedule, u"Schedule Removed.", u"0"},
      {app::ids::kRemoveSchedule, u"Schedule not present.", u"0"},
      {app::ids::kAddSchedule, u"Schedule is added for Daily Backup.", u"1"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(win::Utf16ToUtf8(s.message));
    ASSERT_TRUE(ui::ClickButton(hwnd(), s.button));
    ui::PumpMessages();
    EXPECT_EQ(TakeBoxes(), std::vector<std::u16string>{s.message});
    EXPECT_EQ(Task(), s.task);
  }
}

TEST_F(MainDialogCompanionsTest, CloudButtonsStartTheirPrograms) {
  SetIni(kMainIni, u"BB Details", u"AccountID", u"");
  Open();
  ASSERT_TRUE(ui::ClickButton(hwnd(), app::ids::kCloudViewer));
  EXPECT_TRUE(CompanionLogGets("QVXBVIEWER.EXE started:\r\n"));
  ASSERT_TRUE(ui::ClickButton(hwnd(), app::ids::kCloudCheck));
  EXPECT_TRUE(CompanionLogGets("qvxbreg.EXE started:\r\n"));
  EXPECT_EQ(apptest::Ini(kMainIni, u"CB", u"CBKP"), u"1");
}

}  // namespace
