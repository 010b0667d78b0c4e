#include "app/backup_config_dialog.h"

#include <algorithm>

#include "app/backup_deletion.h"
#include "app/companion_libraries.h"
#include "app/ini_file.h"
#include "app/nas_registration.h"
#include "app/path_list_dialog.h"
#include "app/program_log.h"
#include "app/startup.h"
#include "app/web_requests.h"
#include "platform/kernel32/win_process.h"
#include "platform/kernel32/win_session.h"
#include "platform/kernel32/win_text.h"
#include "platform/shell32/win_shell.h"
#include "platform/user32/message_box.h"

namespace app {
namespace {

constexpr int kFirstDay = 1030, kLastDay = 1036;

// The schedules: the list's text, the code of `XBS` and the days run, as
// box ids.
struct Schedule {
  const char16_t* item;
  const char16_t* code;
  std::initializer_list<int> days;
};
const Schedule kSchedules[] = {
    {u"Custom Backup", u"CB", {}},
    {u"Daily Backup", u"DB", {1030, 1031, 1032, 1033, 1034, 1035, 1036}},
    {u"Default Backup", u"ADB", {1031, 1034}},
    {u"Weekly Backup", u"WB", {1034}},
};

const Schedule* ScheduleOfItem(std::u16string_view item) {
  for (const auto& s : kSchedules) {
    if (item == s.item) return &s;
  }
  return nullptr;
}

}  // namespace

std::u16string DayKeyOfBox(int id) { return id == kLastDay ? u"00" : win::Format(u"%02d", id - kFirstDay + 1); }

}  // namespace app

BEGIN_MESSAGE_MAP(CBackupConfig, CDialog)
  ON_WM_CTLCOLOR()
  ON_CBN_SELCHANGE(1015, OnScheduleChange)
  ON_CBN_SELCHANGE(1079, OnNasModeChange)
  ON_CBN_SELCHANGE(1096, OnDriveChange)
  ON_COMMAND_RANGE(1030, 1036, OnDayBox)
  ON_BN_CLICKED(1040, OnServerA)
  ON_BN_CLICKED(1041, OnServerB)
  ON_BN_CLICKED(1042, OnSave)
  ON_BN_CLICKED(1043, OnBrowse)
  ON_BN_CLICKED(1063, OnDeleteBackup)
  ON_BN_CLICKED(1066, OnNasBox)
  ON_BN_CLICKED(1080, OnDeleteAfterCloud)
  ON_BN_CLICKED(1081, OnDeleteAfterNas)
  ON_BN_CLICKED(1082, OnCloudBox)
  ON_BN_CLICKED(1117, OnUserWise)
END_MESSAGE_MAP()

CBackupConfig::CBackupConfig(CWnd* parent) : CDialog(app::kBackupConfigTemplate, parent) {}

void CBackupConfig::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, 1015, m_schedule);
  for (int i = 0; i < 7; ++i) DDX_Control(dx, 1030 + i, m_days[i]);
  DDX_Control(dx, 1000, m_destinationEdit);
  DDX_Control(dx, 1066, m_nas);
  DDX_Control(dx, 1079, m_nasMode);
  DDX_Control(dx, 1080, m_deleteAfterCloud);
  DDX_Control(dx, 1081, m_deleteAfterNas);
  DDX_Control(dx, 1082, m_cloud);
  DDX_Control(dx, 1096, m_drives);
  DDX_Control(dx, 1105, m_light);
  DDX_Control(dx, 1117, m_userWise);
}

void CBackupConfig::Write(const WCHAR* section, const WCHAR* key, std::u16string_view value) const {
  app::IniFile(m_mainIni).Write(section, key, value);
}

void CBackupConfig::Enable(int id, BOOL enable) {
  if (CWnd* c = GetDlgItem(id)) c->EnableWindow(enable);
}

void CBackupConfig::Show(int id, BOOL show) {
  if (CWnd* c = GetDlgItem(id)) c->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

BOOL CBackupConfig::OnInitDialog() {
  CDialog::OnInitDialog();
  m_whiteBrush.CreateSolidBrush(RGB(255, 255, 255));
  SetWindowText(u"Backup Configuration");
  for (int id : {1040, 1064, 1066, 1081, 1079, 1041, 1043}) Show(id, FALSE);
  m_destinationEdit.EnableWindow(FALSE);
  m_destinationEdit.SetWindowText(m_destination.c_str());
  for (const auto& s : app::kSchedules) m_schedule.AddString(s.item);
  for (const char16_t* mode : {u"Both", u"NAS", u"Smart NAS"}) m_nasMode.AddString(mode);
  m_nasMode.EnableWindow(FALSE);
  m_nasMode.SetCurSel(m_nasMode.FindStringExact(-1, u"Both"));
  m_deleteAfterNas.SetCheck(BST_UNCHECKED);
  m_deleteAfterNas.EnableWindow(FALSE);

  const app::IniFile ini(m_mainIni);
  const int drives = ini.ReadInt(u"auto", u"count", 0);
  for (int i = 1; i <= drives; ++i) {
    const std::u16string value = win::ToUpper(ini.ReadString(u"auto", win::Format(u"%d", i).c_str(), u"", 1024));
    if (value.empty()) continue;
    const int at = m_drives.AddString(value.c_str());
    if (m_destination.find(value) != std::u16string::npos) m_drives.SetCurSel(at);
  }

  if (!cloudReachable) {
    cloudReachable = [this] { return app::CloudReachable(app::IniFile(m_mainIni)); };
  }
  m_lightColour = cloudReachable() ? RGB(0, 128, 0) : RGB(255, 0, 0);
  m_lightBrush.CreateSolidBrush(m_lightColour);

  if (ini.ReadInt(u"NAS", u"status", 0) == 1) {
    m_nas.SetCheck(BST_CHECKED);
    m_nasMode.EnableWindow(TRUE);
    m_deleteAfterNas.EnableWindow(TRUE);
    const std::u16string mode = ini.ReadString(u"SMART_NAS", u"mode", u"NAS", 256);
    const char16_t* item = win::EqualsNoCase(mode, u"NAS")    ? u"NAS"
                           : win::EqualsNoCase(mode, u"SNAS") ? u"Smart NAS"
                           : win::EqualsNoCase(mode, u"Both") ? u"Both"
                                                              : nullptr;
    if (item) m_nasMode.SetCurSel(m_nasMode.FindStringExact(-1, item));
    m_deleteAfterNas.SetCheck(ini.ReadInt(u"CB", u"DelBkpAfterNAS", 0) == 1 ? BST_CHECKED : BST_UNCHECKED);
  }

  m_scheduleCode = ini.ReadString(u"XBSchedule", u"XBS", u"ADB", 256);
  if (win::EqualsNoCase(m_scheduleCode, u"CB")) {
    m_schedule.SetCurSel(m_schedule.FindStringExact(-1, u"Custom Backup"));
    for (int id = app::kFirstDay; id <= app::kLastDay; ++id) {
      const bool on = ini.ReadInt(u"XBSchedule", app::DayKeyOfBox(id).c_str(), 0) == 1;
      m_days[id - app::kFirstDay].SetCheck(on ? BST_CHECKED : BST_UNCHECKED);
    }
  } else {
    for (const auto& s : app::kSchedules) {
      if (std::u16string_view(s.code) == u"CB" || !win::EqualsNoCase(m_scheduleCode, s.code)) continue;
      m_schedule.SetCurSel(m_schedule.FindStringExact(-1, s.item));
      ApplySchedule(s.item);
    }
  }

  if (ini.ReadInt(u"CB", u"CBKP", 0) == 1) {
    m_cloud.SetCheck(BST_CHECKED);
    const std::u16string server = ini.ReadString(u"CB", u"CBTO", u"-");
    if (server == u"GD" || server == u"BB") {
      CheckDlgButton(1040, server == u"GD" ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(1041, server == u"BB" ? BST_CHECKED : BST_UNCHECKED);
    }
    m_deleteAfterCloud.SetCheck(ini.ReadInt(u"CB", u"DelBkpAfterCloud", 0) == 1 ? BST_CHECKED : BST_UNCHECKED);
  } else {
    m_cloud.SetCheck(BST_UNCHECKED);
    for (int id : {1040, 1041, 1080}) Enable(id, FALSE);
  }

  const std::u16string user = ini.ReadString(u"QVT", u"UName", u"", 1024);
  m_userWise.SetCheck(user.empty() ? BST_UNCHECKED : BST_CHECKED);
  Show(1118, !user.empty());
  if (!user.empty()) SetDlgItemText(1118, user.c_str());
  return TRUE;
}

HBRUSH CBackupConfig::OnCtlColor(CDC* dc, CWnd* wnd, UINT) {
  if (wnd && wnd->GetDlgCtrlID() == 1105) return m_lightBrush;
  if (dc) dc->SetBkMode(TRANSPARENT);
  return m_whiteBrush;
}

void CBackupConfig::ApplySchedule(const std::u16string& item) {
  const app::Schedule* s = app::ScheduleOfItem(item);
  if (!s) return;
  const bool custom = std::u16string_view(s->code) == u"CB";
  m_scheduleCode = s->code;
  Write(u"XBSchedule", u"XBS", s->code);
  for (int id = app::kFirstDay; id <= app::kLastDay; ++id) {
    const bool on = std::find(s->days.begin(), s->days.end(), id) != s->days.end();
    CButton& box = m_days[id - app::kFirstDay];
    box.SetCheck(on ? BST_CHECKED : BST_UNCHECKED);
    box.EnableWindow(custom ? TRUE : FALSE);
    Write(u"XBSchedule", app::DayKeyOfBox(id).c_str(), on ? u"1" : u"0");
  }
}

void CBackupConfig::OnScheduleChange() {
  const int at = m_schedule.GetCurSel();
  if (at < 0) return;
  CString item;
  m_schedule.GetLBText(at, item);
  ApplySchedule(item.str());
}

void CBackupConfig::OnDayBox(UINT id) {
  if (!win::EqualsNoCase(m_scheduleCode, u"CB")) return;
  const bool on = m_days[id - app::kFirstDay].GetCheck() == BST_CHECKED;
  Write(u"XBSchedule", app::DayKeyOfBox(int(id)).c_str(), on ? u"1" : u"0");
}

void CBackupConfig::OnDriveChange() {
  const int at = m_drives.GetCurSel();
  if (at < 0) return;
  CString drive;
  m_drives.GetLBText(at, drive);
  m_destinationEdit.SetWindowText((drive.str() + u"QV DATA BACKUP\\KCLOUD").c_str());
}

bool CBackupConfig::SaveDestination() {
  CString text;
  m_destinationEdit.GetWindowText(text);
  const std::u16string destination = text.str();
  // With no destination configured every text would "contain" the empty
  // one, and none could ever be saved.
  if (destination.empty() || destination == u" " ||
      (!m_destination.empty() && destination.find(m_destination) != std::u16string::npos)) {
    m_destinationEdit.SetFocus();
    return false;
  }
  Write(u"xbinfo", u"XBkpPath", destination);
  MessageBoxW(m_hWnd, u"Destination backup path saved successfully.", app::kCaption, MB_OK);
  for (const WCHAR* key : {u"date", u"2GB", u"5GB"}) Write(u"LSpopup", key, u"");
  return true;
}

void CBackupConfig::OnSave() {
  if (SaveDestination()) EndDialog(0);
}

void CBackupConfig::OnCancel() {
  SaveDestination();
  if (m_userWise.GetCheck() == BST_CHECKED) {
    CString name;
    GetDlgItemText(1118, name);
    Write(u"QVT", u"UName", name.str());
  }
  EndDialog(0);
}

void CBackupConfig::OnBrowse() {
  const std::u16string folder = browseFolder ? browseFolder(m_hWnd)
                                             : app::ShellBrowseForFolder(m_hWnd, u"Please select a Drive :", BIF_USENEWUI);
  if (!folder.empty()) m_destinationEdit.SetWindowText((folder + u"\\KCLOUD").c_str());
}

void CBackupConfig::OnCloudBox() {
  if (m_cloud.GetCheck() == BST_CHECKED) {
    Write(u"CB", u"CBKP", u"1");
    OnServerB();
    m_cloud.SetCheck(BST_CHECKED);
    for (int id : {1040, 1041, 1080}) Enable(id, TRUE);
  } else {
    Write(u"CB", u"CBKP", u"0");
    for (int id : {1040, 1041, 1080}) Enable(id, FALSE);
  }
}

void CBackupConfig::OnDeleteAfterCloud() {
  Write(u"CB", u"DelBkpAfterCloud", m_deleteAfterCloud.GetCheck() == BST_CHECKED ? u"1" : u"0");
}

void CBackupConfig::ChooseServer(const WCHAR* code, const WCHAR* question) {
  const std::u16string on = app::IniFile(m_mainIni).ReadString(u"CB", u"CBKP", u"0", 10);
  if (on == u"0") {
    if (MessageBoxW(m_hWnd, question, app::kCaption, MB_YESNO) != IDYES) return;
    Write(u"CB", u"CBKP", u"1");
  }
  Write(u"CB", u"CBTO", code);
}

void CBackupConfig::OnServerA() { ChooseServer(u"GD", u"Do you want to enable Architect cloud backup feature?"); }
void CBackupConfig::OnServerB() { ChooseServer(u"BB", u"Do you want to enable Keystone cloud backup feature?"); }

void CBackupConfig::OnUserWise() {
  if (m_userWise.GetCheck() == BST_CHECKED) {
    Show(1118, TRUE);
    WCHAR name[256] = {};
    DWORD size = 256;
    if (!GetUserNameW(name, &size)) name[0] = u'\0';
    SetDlgItemText(1118, name);
    Write(u"QVT", u"UName", name);
  } else {
    Show(1118, FALSE);
    SetDlgItemText(1118, u"");
    Write(u"QVT", u"UName", u"");
  }
}

void CBackupConfig::OnDeleteBackup() {
  if (deleteBackup) {
    deleteBackup(m_destination, m_localStatIni);
    return;
  }
  CDelBkp dialog(this);
  dialog.m_currentBackup = m_destination;
  dialog.m_localStatIni = m_localStatIni;
  dialog.DoModal();
}

void CBackupConfig::OnNasBox() {
  if (m_nas.GetCheck() == BST_CHECKED) {
    m_nasMode.EnableWindow(TRUE);
    m_deleteAfterNas.EnableWindow(TRUE);
    Write(u"NAS", u"status", u"1");
    if (nasRegistration) {
      nasRegistration(m_mainIni);
    } else {
      CNASREG dialog(this);
      dialog.m_iniPath = m_mainIni;
      dialog.DoModal();
    }
  } else {
    Write(u"NAS", u"status", u"0");
    m_nasMode.EnableWindow(FALSE);
    Write(u"SMART_NAS", u"mode", u"-");
    m_deleteAfterNas.SetCheck(BST_UNCHECKED);
    m_deleteAfterNas.EnableWindow(FALSE);
    Write(u"CB", u"DelBkpAfterNAS", u"0");
  }
}

void CBackupConfig::OnNasModeChange() {
  const int at = m_nasMode.GetCurSel();
  if (at < 0) return;
  CString item;
  m_nasMode.GetLBText(at, item);
  const std::u16string mode = item.str() == u"Smart NAS" ? u"SNAS" : item.str();
  Write(u"SMART_NAS", u"mode", mode);
  if (mode == u"SNAS") return;
  const std::u16string program = app::ProgramFolder() + u"\\NASRELAY.EXE";
  if (startProgram) {
    startProgram(program, u"-setnas");
  } else {
    ShellExecuteW(m_hWnd, u"open", program.c_str(), u"-setnas", nullptr, SW_SHOWNORMAL);
  }
}

void CBackupConfig::OnDeleteAfterNas() {
  Write(u"CB", u"DelBkpAfterNAS", m_deleteAfterNas.GetCheck() == BST_CHECKED ? u"1" : u"0");
}
