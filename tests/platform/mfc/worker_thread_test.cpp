// A backup-style worker updates the dialog's controls through the framework
// objects while the dialog's modal loop runs on the UI thread.
#include <gtest/gtest.h>

#include <thread>

#include "platform/mfc/mfc.h"
#include "tests/support/ui/window_driver.h"

namespace {

class CProgressDlg : public CDialog {
 public:
  CProgressDlg() : CDialog(500) {}
  CStatic m_status;
  CProgressCtrl m_progress;

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Control(dx, 1020, m_status);
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // The template has no progress bar: make one, as a dialog may.
    RECT r{10, 130, 200, 140};
    m_progress.CreateEx(0, PROGRESS_CLASS, nullptr, WS_CHILD | WS_VISIBLE, r, this, 2050);
    m_progress.SetRange32(0, 500);
    return TRUE;
  }
};

TEST(FrameworkWorkerThread, UpdatesStaticAndProgressWhileTheModalLoopRuns) {
  CProgressDlg dlg;
  std::thread worker;
  AfxSetModalLoopHandler([&](CDialog& d) {
    auto* self = static_cast<CProgressDlg*>(&d);
    worker = std::thread([self] {
      for (int i = 1; i <= 500; ++i) {
        CString text;
        text.Format(u"Deleting files %d", i);
        self->m_status.SetWindowText(text);
        self->GetDlgItem(2050)->SendMessage(PBM_SETPOS, WPARAM(i));
      }
      CString last;
      self->m_status.GetWindowText(last);
      EXPECT_EQ(last, u"Deleting files 500");
      self->PostMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  worker.join();
  AfxSetModalLoopHandler(nullptr);
}

}  // namespace

namespace {

TEST(FrameworkWorkerThread, EndDialogFromAWorkerEndsTheModalLoop) {
  CDialog dlg(501);
  std::thread worker;
  AfxSetModalLoopHandler([&](CDialog& d) {
    worker = std::thread([&d] {
      d.GetDlgItem(1)->EnableWindow(FALSE);
      d.EndDialog(IDRETRY);
    });
  });
  EXPECT_EQ(dlg.DoModal(), IDRETRY);
  worker.join();
  AfxSetModalLoopHandler(nullptr);
}

}  // namespace
