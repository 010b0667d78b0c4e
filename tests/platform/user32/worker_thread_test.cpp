// A worker thread updates controls while the UI thread pumps: the calls are
// marshalled to the UI thread, so the sanitizer builds see no race.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/user32/win_user.h"
#include "tests/support/ui/window_driver.h"

namespace {

INT_PTR CALLBACK Quiet(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

TEST(WorkerThread, SetsStaticTextAndProgressWhileTheUiThreadPumps) {
  HWND dlg = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(200), nullptr, Quiet, 0);
  ASSERT_NE(dlg, nullptr);
  HWND status = GetDlgItem(dlg, 1001);
  HWND progress = GetDlgItem(dlg, 1008);
  SendMessageW(progress, PBM_SETRANGE32, 0, 1000);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 1; i <= 1000; ++i) {
      std::u16string text = u"Deleting files " + std::u16string(1, char16_t(u'0' + i % 10));
      SetWindowTextW(status, text.c_str());
      SendMessageW(progress, PBM_SETPOS, WPARAM(i), 0);
      // Reads from the worker go through the owner too.
      WCHAR buf[32];
      GetWindowTextW(status, buf, 32);
      EXPECT_EQ(std::u16string(buf), text);
    }
    ShowWindow(progress, SW_HIDE);
    done = true;
  });
  int seenPositions = 0;
  while (!done) {
    ui::PumpMessages();
    int pos = int(SendMessageW(progress, PBM_GETPOS, 0, 0));
    EXPECT_GE(pos, seenPositions);  // never goes back
    seenPositions = pos;
    std::this_thread::yield();
  }
  worker.join();
  ui::PumpMessages();
  EXPECT_EQ(SendMessageW(progress, PBM_GETPOS, 0, 0), 1000);
  EXPECT_EQ(ui::TextOf(status), u"Deleting files 0");
  EXPECT_FALSE(ui::IsShown(dlg, 1008));
  DestroyWindow(dlg);
}

}  // namespace
