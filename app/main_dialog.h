#pragma once
// The main dialog: the one owner of the application's state. Its
// initialisation does the work of starting (see startup.h); its pages and
// commands come with the dashboard.
#include "app/backup_run.h"
#include "app/startup.h"
#include "platform/mfc/mfc.h"

namespace app {
inline constexpr UINT kMainDialogTemplate = 102;
}

class CMorvaBackuptbDlg : public CDialog, public app::DialogView {
 public:
  explicit CMorvaBackuptbDlg(CWnd* parent = nullptr);

  // DialogView: the configuration and start-up show their texts here.
  void SetControlText(int id, const std::u16string& text) override;
  void SetControlCheck(int id, bool checked) override;
  void UseDialogFont(int id) override;
  void RepaintControl(int id) override;

  app::MainState& state() { return state_; }
  app::StartupSeams& seams() { return seams_; }

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;

 private:
  HICON m_hIcon = nullptr;
  CFont m_font;
  HCURSOR m_hHandCursor = nullptr;
  CBrush m_whiteBrush;
  CBrush m_paleBrush;
  app::MainState state_;
  app::StartupSeams seams_;
  app::RunSeams runSeams_;

  CLinkCtrl m_backupFolderLink;  // 1002
  CButton m_stopBackupCheck;     // 1021
  CButton m_cloudBackupCheck;    // 1026
  CButton m_shutdownCheck;       // 1078
  CToolTipCtrl m_toolTip;

  DECLARE_MESSAGE_MAP()
};
