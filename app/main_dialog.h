#pragma once
// The main dialog: the one owner of the application's state. Its
// initialisation does the work of starting (see startup.h); its pages are
// the dashboard, the backup page and the schedule page, switched by the
// navigation buttons, and its commands start a backup run on a worker,
// change the backup and cloud switches and open the other dialogs.
#include <functional>
#include <string>

#include "app/backup_run.h"
#include "app/hover_button.h"
#include "app/skinned_dialog.h"
#include "app/startup.h"

namespace app {
inline constexpr UINT kMainDialogTemplate = 102;
inline constexpr UINT kAboutDialogTemplate = 100;

namespace ids {
inline constexpr int kCloseButton = 1006;
inline constexpr int kMinimizeButton = 1007;
inline constexpr int kAddSchedule = 1010;
inline constexpr int kRemoveSchedule = 1011;
inline constexpr int kRestore = 1013;
inline constexpr int kRestoreOn = 1014;
inline constexpr int kConfigurationOn = 1028;
inline constexpr int kLastStatusGroup = 1048;
inline constexpr int kCloudViewer = 1051;
inline constexpr int kCloudViewerOn = 1052;
inline constexpr int kBackupPage = 1056;
inline constexpr int kBackupPageOn = 1057;
inline constexpr int kSchedulePage = 1060;
inline constexpr int kDashboard = 1061;
inline constexpr int kSchedulePageOn = 1063;
inline constexpr int kShutdownCheck = 1078;
inline constexpr int kDashboardOn = 1095;
}  // namespace ids

// The dialogs and programs the commands open. The restore and the status
// dialog default to their dialogs, run modally; each other one, not built yet, to a log line saying
// it is not available.
struct CommandSeams {
  std::function<void()> addSchedule;
  std::function<void()> removeSchedule;
  std::function<void(const std::u16string& localStatIni, const std::u16string& backupFolder,
                     const std::u16string& mainIni)>
      restoreDialog;
  std::function<void(const std::u16string& localStatIni, const std::u16string& mainIni,
                     const std::u16string& backupFolder)>
      configurationDialog;
  std::function<void()> cloudViewer;
  std::function<void()> cloudRegistration;
  std::function<void(const std::u16string& mainIni)> extensionDialog;
  std::function<void(int mode, const std::u16string& mainIni)> pathListDialog;  // 3 exclude, 4 include
  std::function<void(const std::u16string& mode)> statusDialog;                 // "ERR" or "SKIP"
  // Ends the process (the close button); tests see the call instead.
  std::function<void(UINT code)> exitProcess;
};

// A shell link at `linkPath` to `target` with `description`; the COM result.
HRESULT CreateShortcut(const std::u16string& target, const std::u16string& description, const std::u16string& linkPath);
// "qvarcbkp.lnk" in the backup folder, rewritten every time.
void CreateBackupFolderShortcut(const Configuration& config);
// "Keystone Backup.lnk" on the user's desktop, made only when missing.
void CreateDesktopShortcut(const Configuration& config);
// Counts the archives of the version folders 00 to 06 and writes the totals
// to the section `webdata` of the main INI file.
void RecountBackupTotals(const Configuration& config);

}  // namespace app

class CMorvaBackuptbDlg : public CDialogSK, public app::DialogView {
 public:
  explicit CMorvaBackuptbDlg(CWnd* parent = nullptr);
  ~CMorvaBackuptbDlg() override;

  // DialogView: the configuration, start-up and run show their texts here.
  // Safe from the backup worker (plain window calls, no framework objects).
  void SetControlText(int id, const std::u16string& text) override;
  void SetControlCheck(int id, bool checked) override;
  void UseDialogFont(int id) override;
  void RepaintControl(int id) override;

  void LoadNavigationBitmaps();
  void HideAllPages();
  void ShowDashboardPage();
  void ShowBackupPage();
  void ShowSchedulePage();

  app::MainState& state() { return state_; }
  app::StartupSeams& seams() { return seams_; }
  app::RunSeams& runSeams() { return runSeams_; }
  app::CommandSeams& commands() { return commands_; }
  // Whether the backup worker has been started and has not ended yet.
  bool BackupWorkerRunning() const;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  // The window closing (system menu, WM_CLOSE) waits for a running backup
  // to stop at the next file first.
  void OnCancel() override;

  afx_msg void OnSysCommand(UINT id, LPARAM lParam);
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  afx_msg BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
  afx_msg void OnBackupFolderLink(NMHDR* header, LRESULT* result);
  afx_msg void OnBackupProperties(NMHDR* header, LRESULT* result);
  afx_msg void OnMinimizeButton();
  afx_msg void OnCloseButton();
  afx_msg void OnTakeBackupNow();
  afx_msg void OnAddSchedule();
  afx_msg void OnRemoveSchedule();
  afx_msg void OnRestore();
  afx_msg void OnStopBackupBox();
  afx_msg void OnCloudBackupBox();
  afx_msg void OnConfiguration();
  afx_msg void OnCloudViewer();
  afx_msg void OnDashboardPage();
  afx_msg void OnBackupPage();
  afx_msg void OnSchedulePage();
  afx_msg void OnExtensionsLink(NMHDR* header, LRESULT* result);
  afx_msg void OnExcludeLink(NMHDR* header, LRESULT* result);
  afx_msg void OnShutdownBox();
  afx_msg void OnIncludeLink(NMHDR* header, LRESULT* result);
  afx_msg void OnStatusLink(NMHDR* header, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  void PrepareWindow();
  void LoadSkin();
  void ShowDashboard();
  bool RefuseDuringRun();
  void ShowMessage(const char16_t* text, UINT icon = 0);
  void StopBackupWorker();
  static UINT BackupWorker(LPVOID dialog);

  HICON m_hIcon = nullptr;
  CFont m_font;
  HCURSOR m_hHandCursor = nullptr;
  CBrush m_whiteBrush;
  CBrush m_paleBrush;
  app::MainState state_;
  app::StartupSeams seams_;
  app::RunSeams runSeams_;
  app::CommandSeams commands_;
  CWinThread* worker_ = nullptr;

  CLinkCtrl m_backupFolderLink;  // 1002
  CHoverBtn m_close;             // 1006
  CHoverBtn m_minimize;          // 1007
  CHoverBtn m_takeBackup;        // 1009
  CHoverBtn m_addSchedule;       // 1010
  CHoverBtn m_removeSchedule;    // 1011
  CHoverBtn m_restore;           // 1013
  CHoverBtn m_configuration;     // 1027
  CHoverBtn m_cloudViewer;       // 1051
  CHoverBtn m_backupPage;        // 1056
  CHoverBtn m_schedulePage;      // 1060
  CHoverBtn m_dashboard;         // 1061
  CHoverBtn m_restoreOn;         // 1014
  CHoverBtn m_configurationOn;   // 1028
  CHoverBtn m_cloudViewerOn;     // 1052
  CHoverBtn m_backupPageOn;      // 1057
  CHoverBtn m_schedulePageOn;    // 1063
  CHoverBtn m_dashboardOn;       // 1095
  CButton m_stopBackupCheck;     // 1021
  CButton m_cloudBackupCheck;    // 1026
  CButton m_shutdownCheck;       // 1078
  CToolTipCtrl m_toolTip;
};
