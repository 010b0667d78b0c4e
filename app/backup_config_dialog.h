#pragma once
// The Backup Configuration dialog: the schedule, the destination drive,
// cloud backup, the user-wise backup name and (hidden) NAS storage, each
// written to the main INI file as it is chosen; the destination alone waits
// for Save (or the closing, which saves a changed one too).
#include <functional>
#include <string>

#include "platform/mfc/mfc.h"

namespace app {

inline constexpr UINT kBackupConfigTemplate = 106;

// The day key ("00" Sunday to "06" Saturday) of a day box (1030 Monday to
// 1036 Sunday).
std::u16string DayKeyOfBox(int id);

}  // namespace app

class CBackupConfig : public CDialog {
 public:
  explicit CBackupConfig(CWnd* parent = nullptr);

  // Set by the opener.
  std::u16string m_mainIni;
  std::u16string m_destination;
  std::u16string m_localStatIni;

  // Whether the cloud provider's host answers; the light is green when it
  // does. By default the check of web_requests.h.
  std::function<bool()> cloudReachable;
  // The NAS registration dialog, handed the INI path; by default CNASREG.
  std::function<void(const std::u16string& mainIni)> nasRegistration;
  // The Delete Backup dialog, run modally; tests replace it.
  std::function<void(const std::u16string& backupFolder, const std::u16string& localStatIni)> deleteBackup;
  // Starts a program of the program folder with arguments, not waiting.
  std::function<void(const std::u16string& program, const std::u16string& arguments)> startProgram;
  // The shell's folder browser; tests replace it.
  std::function<std::u16string(HWND owner)> browseFolder;

  COLORREF LightColour() const { return m_lightColour; }

 protected:
  DECLARE_MESSAGE_MAP()

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  afx_msg void OnScheduleChange();
  afx_msg void OnDayBox(UINT id);
  afx_msg void OnDriveChange();
  afx_msg void OnSave();
  afx_msg void OnBrowse();
  afx_msg void OnCloudBox();
  afx_msg void OnDeleteAfterCloud();
  afx_msg void OnServerA();
  afx_msg void OnServerB();
  afx_msg void OnUserWise();
  afx_msg void OnDeleteBackup();
  afx_msg void OnNasBox();
  afx_msg void OnNasModeChange();
  afx_msg void OnDeleteAfterNas();

 private:
  void ApplySchedule(const std::u16string& item);
  // Save's steps; false when the destination was empty or unchanged.
  bool SaveDestination();
  void ChooseServer(const WCHAR* code, const WCHAR* question);
  void Enable(int id, BOOL enable);
  void Show(int id, BOOL show);
  void Write(const WCHAR* section, const WCHAR* key, std::u16string_view value) const;

  CComboBox m_schedule;    // 1015
  CButton m_days[7];       // 1030 to 1036, Monday to Sunday
  CEdit m_destinationEdit; // 1000
  CButton m_nas;           // 1066
  CComboBox m_nasMode;     // 1079
  CButton m_deleteAfterCloud;  // 1080
  CButton m_deleteAfterNas;    // 1081
  CButton m_cloud;         // 1082
  CComboBox m_drives;      // 1096
  CStatic m_light;         // 1105
  CButton m_userWise;      // 1117
  CBrush m_whiteBrush;
  CBrush m_lightBrush;
  COLORREF m_lightColour = RGB(255, 0, 0);
  std::u16string m_scheduleCode;
};
