#include "app/main_dialog.h"

#include "app/backup_config_dialog.h"
#include "app/companion_programs.h"
#include "app/configuration.h"
#include "app/extension_dialog.h"
#include "app/local_bkp_err_stat.h"
#include "app/path_list_dialog.h"
#include "app/program_log.h"
#include "app/restore_dialog.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_process.h"
#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/message_box.h"

namespace {

constexpr UINT kAboutStringId = 101;
constexpr UINT kAboutCommand = 0x10;
constexpr int kIconId = 128;
constexpr int kHandCursorId = 133;
constexpr COLORREF kColourKey = RGB(0, 255, 0);

// The normal navigation buttons and the bitmaps they are reloaded from.
struct StripOf {
  int id;
  UINT bitmap;
};
constexpr StripOf kNormalStrips[] = {{1006, 102}, {1007, 103}, {1009, 118}, {1010, 116}, {1011, 117}, {1013, 112},
                                     {1027, 108}, {1051, 106}, {1056, 104}, {1060, 114}, {1061, 110}};
constexpr StripOf kHighlightedStrips[] = {{1095, 111}, {1063, 115}, {1052, 107}, {1028, 109}, {1014, 113}, {1057, 105}};

constexpr int kHiddenByPageChange[] = {1009, 1010, 1011, 1074, 1002, 1020, 1077, 1078, 1081, 1048, 1050, 1049, 1021,
                                       1026, 1064, 1065, 1055, 1095, 1063, 1057, 1106};
constexpr int kHandCursorControls[] = {1002, 1006, 1007, 1009, 1010, 1011, 1013, 1027, 1051, 1056, 1060, 1061};

void Missing(const char16_t* what) { app::WriteProgramLog(win::Format(u"%s is not available in this build", what)); }

void FillCommandDefaults(app::CommandSeams& c) {
  if (!c.addSchedule) c.addSchedule = [] { Missing(u"Add Schedule"); };
  if (!c.removeSchedule) c.removeSchedule = [] { Missing(u"Remove Schedule"); };
  if (!c.restoreDialog) {
    c.restoreDialog = [](const std::u16string& localStatIni, const std::u16string& backupFolder,
                         const std::u16string& mainIni) {
      CRestoreBkp restore;
      restore.m_backupFolder = backupFolder;
      restore.m_mainIni = mainIni;
      restore.m_localStatIni = localStatIni;
      restore.DoModal();
    };
  }
  if (!c.configurationDialog) {
    c.configurationDialog = [](const std::u16string& localStatIni, const std::u16string& mainIni,
                               const std::u16string& backupFolder) {
      CBackupConfig configuration;
      configuration.m_mainIni = mainIni;
      configuration.m_destination = backupFolder;
      configuration.m_localStatIni = localStatIni;
      configuration.DoModal();
    };
  }
  if (!c.cloudViewer) c.cloudViewer = [] { Missing(u"Cloud Viewer"); };
  if (!c.cloudRegistration) c.cloudRegistration = [] { Missing(u"Cloud registration"); };
  if (!c.extensionDialog) {
    c.extensionDialog = [](const std::u16string& mainIni) {
      CExtension extensions;
      extensions.m_mainIni = mainIni;
      extensions.DoModal();
    };
  }
  if (!c.pathListDialog) {
    c.pathListDialog = [](int mode, const std::u16string& mainIni) {
      CListBkpPath paths;
      paths.m_mode = mode;
      paths.m_mainIni = mainIni;
      paths.DoModal();
    };
  }
  if (!c.statusDialog) {
    c.statusDialog = [](const std::u16string& mode) {
      CLocalBkpErrStat status;
      status.m_mode = mode;
      status.DoModal();
    };
  }
  if (!c.exitProcess) c.exitProcess = [](UINT code) { ExitProcess(code); };
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class CAboutDlg : public CDialog {
 public:
  explicit CAboutDlg(HICON icon) : CDialog(app::kAboutDialogTemplate), icon_(icon) {}

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SendDlgItemMessageW(m_hWnd, 1200, STM_SETICON, reinterpret_cast<WPARAM>(icon_), 0);
    return TRUE;
  }

 private:
  HICON icon_;
};

}  // namespace

BEGIN_MESSAGE_MAP(CMorvaBackuptbDlg, CDialogSK)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_NOTIFY(NM_CLICK, 1002, OnBackupFolderLink)
  ON_WM_CTLCOLOR()
  ON_NOTIFY(NM_CLICK, 1020, OnBackupProperties)
  ON_BN_CLICKED(1007, OnMinimizeButton)
  ON_BN_CLICKED(1006, OnCloseButton)
  ON_WM_SETCURSOR()
  ON_BN_CLICKED(1009, OnTakeBackupNow)
  ON_BN_CLICKED(1010, OnAddSchedule)
  ON_BN_CLICKED(1011, OnRemoveSchedule)
  ON_BN_CLICKED(1013, OnRestore)
  ON_BN_CLICKED(1021, OnStopBackupBox)
  ON_BN_CLICKED(1026, OnCloudBackupBox)
  ON_BN_CLICKED(1027, OnConfiguration)
  ON_BN_CLICKED(1051, OnCloudViewer)
  ON_BN_CLICKED(1061, OnDashboardPage)
  ON_BN_CLICKED(1056, OnBackupPage)
  ON_BN_CLICKED(1060, OnSchedulePage)
  ON_NOTIFY(NM_CLICK, 1074, OnExtensionsLink)
  ON_NOTIFY(NM_CLICK, 1077, OnExcludeLink)
  ON_BN_CLICKED(1078, OnShutdownBox)
  ON_NOTIFY(NM_CLICK, 1081, OnIncludeLink)
  ON_NOTIFY(NM_CLICK, 1055, OnStatusLink)
END_MESSAGE_MAP()

CMorvaBackuptbDlg::CMorvaBackuptbDlg(CWnd* parent) : CDialogSK(app::kMainDialogTemplate, parent) {
  m_hIcon = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(kIconId));
}

CMorvaBackuptbDlg::~CMorvaBackuptbDlg() { StopBackupWorker(); }

void CMorvaBackuptbDlg::DoDataExchange(CDataExchange* dx) {
  CDialogSK::DoDataExchange(dx);
  DDX_Control(dx, app::ids::kBackupFolderLink, m_backupFolderLink);
  DDX_Control(dx, 1006, m_close);
  DDX_Control(dx, 1007, m_minimize);
  DDX_Control(dx, 1009, m_takeBackup);
  DDX_Control(dx, 1010, m_addSchedule);
  DDX_Control(dx, 1011, m_removeSchedule);
  DDX_Control(dx, 1013, m_restore);
  DDX_Control(dx, 1027, m_configuration);
  DDX_Control(dx, 1051, m_cloudViewer);
  DDX_Control(dx, 1056, m_backupPage);
  DDX_Control(dx, 1060, m_schedulePage);
  DDX_Control(dx, 1061, m_dashboard);
  DDX_Control(dx, 1014, m_restoreOn);
  DDX_Control(dx, 1028, m_configurationOn);
  DDX_Control(dx, 1052, m_cloudViewerOn);
  DDX_Control(dx, 1057, m_backupPageOn);
  DDX_Control(dx, 1063, m_schedulePageOn);
  DDX_Control(dx, 1095, m_dashboardOn);
  DDX_Control(dx, app::ids::kBackupOffCheck, m_stopBackupCheck);
  DDX_Control(dx, app::ids::kCloudCheck, m_cloudBackupCheck);
  DDX_Control(dx, app::ids::kShutdownCheck, m_shutdownCheck);
}

BOOL CMorvaBackuptbDlg::OnInitDialog() {
  CDialogSK::OnInitDialog();

  if (CMenu* menu = GetSystemMenu(FALSE)) {
    WCHAR about[256] = {};
    if (LoadStringW(AfxGetResourceHandle(), kAboutStringId, about, 256) > 0) {
      menu->AppendMenu(MF_SEPARATOR);
      menu->AppendMenu(MF_STRING, kAboutCommand, about);
    }
  }
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  state_.commandLine = AfxGetApp() && AfxGetApp()->m_lpCmdLine ? AfxGetApp()->m_lpCmdLine : u"";
  seams_.prepareWindow = [this] { PrepareWindow(); };
  seams_.showDashboard = [this] { ShowDashboard(); };
  seams_.createBackupFolderShortcut = [this] { app::CreateBackupFolderShortcut(state_.config); };
  // The start-up thread reads the product folder; the state outlives it.
  seams_.createDesktopShortcut = [config = &state_.config] { app::CreateDesktopShortcut(*config); };
  seams_.recountBackupTotals = [this] { app::RecountBackupTotals(state_.config); };
  seams_.checkFreeSpaceRule = [this] { return app::CheckFreeSpaceRule(state_); };
  seams_.runBackup = [this] { app::RunBackup(state_, *this, runSeams_); };
  runSeams_.createBackupFolderShortcut = [this] { app::CreateBackupFolderShortcut(state_.config); };
  runSeams_.showControl = [this](int id, bool show) { ::ShowWindow(::GetDlgItem(m_hWnd, id), show ? SW_SHOW : SW_HIDE); };
  runSeams_.enableControl = [this](int id, bool enable) { ::EnableWindow(::GetDlgItem(m_hWnd, id), enable); };
  seams_.installBKPService = [state = &state_](int mode) { app::installBKPService(*state, mode); };
  runSeams_.startInUserSession = [this](const std::u16string& command) {
    app::StartInUserSession(this, command.c_str());
  };
  if (!commands_.addSchedule) {
    commands_.addSchedule = [this] { app::AddSchedule(state_, [this](const WCHAR* text) { ShowMessage(text); }); };
  }
  if (!commands_.removeSchedule) {
    commands_.removeSchedule = [this] { app::RemoveSchedule(state_, [this](const WCHAR* text) { ShowMessage(text); }); };
  }
  if (!commands_.cloudViewer) commands_.cloudViewer = [this] { app::OpenCloudViewer(state_.config); };
  if (!commands_.cloudRegistration) commands_.cloudRegistration = [this] { app::StartCloudRegistration(state_.config); };
  FillCommandDefaults(commands_);

  if (app::RunStartup(state_, *this, seams_) == app::StartOutcome::Exit) {
    EndDialog(IDCANCEL);
    app::ReportExit(state_.run);
    ExitProcess(static_cast<UINT>(app::ExitStatus(state_.run)));
  }

  m_toolTip.Create(this, TTS_ALWAYSTIP);
  m_toolTip.AddTool(GetDlgItem(app::ids::kIncludeLink), u"Add Directory for Backup");
  m_toolTip.AddTool(GetDlgItem(app::ids::kExtensionsLink), u"Add Extension for Backup");
  m_toolTip.AddTool(GetDlgItem(app::ids::kExcludeLink), u"Add Directory for Exclude Backup");
  return TRUE;
}

// Steps of the start between the single-instance rule and the program log
// (the start time is taken by the start-up itself): the font, the skin, the
// colour key, the brushes and the hand cursor.
void CMorvaBackuptbDlg::PrepareWindow() {
  m_font.CreateFont(16, 0, 0, 0, 300, FALSE, FALSE, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, u"ARIAL");
  LoadSkin();
  if (SetLayeredWindowAttributesFn setLayered = LayeredWindowAttributes()) {
    ModifyStyleEx(0, WS_EX_LAYERED);
    setLayered(m_hWnd, kColourKey, 0, LWA_COLORKEY);
  }
  m_whiteBrush.CreateSolidBrush(RGB(255, 255, 255));
  m_paleBrush.CreateSolidBrush(RGB(248, 250, 253));
  m_hHandCursor = LoadCursorW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(kHandCursorId));
}

void CMorvaBackuptbDlg::LoadSkin() {
  HMODULE library = app::ResourceLibrary();
  if (!library) return;
  const HINSTANCE previous = AfxGetResourceHandle();
  AfxSetResourceHandle(library);
  CBitmap background;
  if (background.LoadBitmap(101)) SetBitmap(static_cast<HBITMAP>(background.Detach()));
  for (const auto& s : kHighlightedStrips) {
    if (auto* button = dynamic_cast<CHoverBtn*>(CWnd::FromHandlePermanent(::GetDlgItem(m_hWnd, s.id)))) {
      button->LoadBitmapStrip(s.bitmap, app::kFromResourceLibrary);
    }
  }
  LoadNavigationBitmaps();
  AfxSetResourceHandle(previous);
}

void CMorvaBackuptbDlg::LoadNavigationBitmaps() {
  for (const auto& s : kNormalStrips) {
    if (auto* button = dynamic_cast<CHoverBtn*>(CWnd::FromHandlePermanent(::GetDlgItem(m_hWnd, s.id)))) {
      button->LoadBitmapStrip(s.bitmap, app::kFromResourceLibrary);
    }
  }
}

void CMorvaBackuptbDlg::HideAllPages() {
  for (int id : kHiddenByPageChange) ::ShowWindow(::GetDlgItem(m_hWnd, id), SW_HIDE);
  for (int id : {app::ids::kDashboard, app::ids::kSchedulePage, app::ids::kBackupPage}) {
    ::ShowWindow(::GetDlgItem(m_hWnd, id), SW_SHOW);
  }
}

void CMorvaBackuptbDlg::ShowDashboardPage() {
  for (int id : {1002, 1020, 1048, 1050, 1049, 1021, 1026}) ::ShowWindow(::GetDlgItem(m_hWnd, id), SW_SHOW);
}

void CMorvaBackuptbDlg::ShowBackupPage() {
  for (int id : {1009, 1074, 1077, 1081, 1064, 1065}) ::ShowWindow(::GetDlgItem(m_hWnd, id), SW_SHOW);
  ::ShowWindow(::GetDlgItem(m_hWnd, app::ids::kShutdownCheck), SW_HIDE);
}

void CMorvaBackuptbDlg::ShowSchedulePage() {
  for (int id : {app::ids::kAddSchedule, app::ids::kRemoveSchedule}) ::ShowWindow(::GetDlgItem(m_hWnd, id), SW_SHOW);
}

void CMorvaBackuptbDlg::ShowDashboard() {
  HideAllPages();
  ShowDashboardPage();
  ::ShowWindow(::GetDlgItem(m_hWnd, app::ids::kDashboardOn), SW_SHOW);
  ::ShowWindow(::GetDlgItem(m_hWnd, app::ids::kDashboard), SW_HIDE);
}

BOOL CMorvaBackuptbDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_MOUSEMOVE && m_toolTip.m_hWnd) m_toolTip.RelayEvent(msg);
  const bool key = msg->message == WM_KEYDOWN || msg->message == WM_KEYUP || msg->message == WM_CHAR;
  if (key && (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN)) return TRUE;
  return CDialogSK::PreTranslateMessage(msg);
}

void CMorvaBackuptbDlg::OnCancel() {
  StopBackupWorker();
  CDialogSK::OnCancel();
}

bool CMorvaBackuptbDlg::BackupWorkerRunning() const {
  return worker_ && WaitForSingleObject(worker_->m_hThread, 0) == WAIT_TIMEOUT;
}

// Asks the run to stop at the next file and waits for the worker. The
// worker shows its progress through messages to this thread, so those are
// answered while waiting; nothing else is dispatched.
void CMorvaBackuptbDlg::StopBackupWorker() {
  if (!worker_) return;
  state_.run.stopRequested = true;
  while (WaitForSingleObject(worker_->m_hThread, 20) == WAIT_TIMEOUT) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  }
  delete worker_;
  worker_ = nullptr;
  state_.run.stopRequested = false;
}

UINT CMorvaBackuptbDlg::BackupWorker(LPVOID dialog) {
  auto* self = static_cast<CMorvaBackuptbDlg*>(dialog);
  app::RunBackup(self->state_, *self, self->runSeams_);
  return 0;
}

void CMorvaBackuptbDlg::OnSysCommand(UINT id, LPARAM lParam) {
  if ((id & 0xFFF0) == kAboutCommand) {
    CAboutDlg about(m_hIcon);
    about.DoModal();
    return;
  }
  CDialogSK::OnSysCommand(id, lParam);
}

void CMorvaBackuptbDlg::OnPaint() {
  if (!IsIconic()) {
    CDialogSK::OnPaint();
    return;
  }
  CPaintDC dc(this);
  SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  CRect rect;
  GetClientRect(&rect);
  const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
  dc.DrawIcon((rect.Width() - cx + 1) / 2, (rect.Height() - cy + 1) / 2, m_hIcon);
}

HCURSOR CMorvaBackuptbDlg::OnQueryDragIcon() { return m_hIcon; }

HBRUSH CMorvaBackuptbDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  CDialogSK::OnCtlColor(dc, wnd, ctlColor);
  if (dc) dc->SetBkMode(TRANSPARENT);
  return m_paleBrush;
}

BOOL CMorvaBackuptbDlg::OnSetCursor(CWnd* wnd, UINT hitTest, UINT message) {
  const int id = wnd ? wnd->GetDlgCtrlID() : 0;
  if (wnd && wnd->m_hWnd != m_hWnd && m_hHandCursor) {
    for (int hand : kHandCursorControls) {
      if (id == hand) {
        ::SetCursor(m_hHandCursor);
        return TRUE;
      }
    }
  }
  return CDialogSK::OnSetCursor(wnd, hitTest, message);
}

void CMorvaBackuptbDlg::ShowMessage(const char16_t* text, UINT icon) {
  ::MessageBoxW(m_hWnd, text, app::kCaption, MB_OK | icon);
}

void CMorvaBackuptbDlg::OnBackupFolderLink(NMHDR*, LRESULT* result) {
  CString text;
  m_backupFolderLink.GetWindowText(text);
  std::u16string folder(win::View(text));
  for (const std::u16string cut : {u"<a>Backup:", u"</a>"}) {
    for (size_t at; (at = folder.find(cut)) != std::u16string::npos;) folder.erase(at, cut.size());
  }
  if (!folder.empty() && Exists(folder)) {
    ShellExecuteW(m_hWnd, u"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  } else {
    ShowMessage(u"Keystone Local Backup is not available");
  }
  if (result) *result = 0;
}

void CMorvaBackuptbDlg::OnBackupProperties(NMHDR*, LRESULT* result) {
  const std::u16string& folder = state_.config.backupFolder;
  if (!folder.empty() && Exists(folder)) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = 0x0000000C;  // SEE_MASK_INVOKEIDLIST: the item's own menu
    info.hwnd = m_hWnd;
    info.lpVerb = u"properties";
    info.lpFile = folder.c_str();
    info.nShow = SW_SHOW;
    ShellExecuteExW(&info);
  } else {
    ShowMessage(u"Keystone Local Backup is not available");
  }
  if (result) *result = 0;
}

void CMorvaBackuptbDlg::OnMinimizeButton() { ShowWindow(SW_MINIMIZE); }

// A running backup stops first, at the file it reads (its temporary goes),
// with the backup tree protected again, so nothing is left half done.
void CMorvaBackuptbDlg::OnCloseButton() {
  StopBackupWorker();
  commands_.exitProcess(0);
}

void CMorvaBackuptbDlg::OnTakeBackupNow() {
  if (seams_.checkFreeSpaceRule() == 0) return;
  state_.config.mainIni.Write(u"System", u"ShutdownPCWhenDone", u"0");
  ::ShowWindow(::GetDlgItem(m_hWnd, app::ids::kShutdownCheck), SW_SHOW);
  if (state_.config.backupOff) {
    if (AfxMessageBox(u"Backup is not Enabled, Do you want to take Backup? ", MB_YESNO) == IDNO) {
      AfxMessageBox(u"Keystone backup not done.");
      return;
    }
  }
  if (BackupWorkerRunning()) return;  // the run disables the button; a late click starts nothing
  StopBackupWorker();                 // collects the ended worker of the last run
  app::WriteProgramLog(u"ArchitectBackup");
  worker_ = AfxBeginThread(BackupWorker, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  if (!worker_) return;
  worker_->m_bAutoDelete = FALSE;
  worker_->ResumeThread();
}

void CMorvaBackuptbDlg::OnAddSchedule() { commands_.addSchedule(); }
void CMorvaBackuptbDlg::OnRemoveSchedule() { commands_.removeSchedule(); }

void CMorvaBackuptbDlg::OnRestore() {
  LoadNavigationBitmaps();
  commands_.restoreDialog(state_.config.localStatIni, state_.config.backupFolder, state_.config.mainIni.path());
}

void CMorvaBackuptbDlg::OnStopBackupBox() {
  const bool off = m_stopBackupCheck.GetCheck() == BST_CHECKED;
  state_.config.mainIni.Write(u"BKPSETTING", u"BkpONOFF", off ? u"OFF" : u"ON");
  state_.config.backupOff = off;
}

void CMorvaBackuptbDlg::OnCloudBackupBox() {
  const app::IniFile& ini = state_.config.mainIni;
  if (m_cloudBackupCheck.GetCheck() == BST_CHECKED) {
    if (ini.ReadString(u"BB Details", u"AccountID", u"", 260).empty()) commands_.cloudRegistration();
    ini.Write(u"CB", u"CBKP", u"1");
  } else {
    ini.Write(u"CB", u"CBKP", u"0");
  }
}

void CMorvaBackuptbDlg::OnConfiguration() {
  LoadNavigationBitmaps();
  commands_.configurationDialog(state_.config.localStatIni, state_.config.mainIni.path(), state_.config.backupFolder);
  app::LoadConfiguration(state_.config, state_.run, state_.libs, *this);
}

void CMorvaBackuptbDlg::OnCloudViewer() {
  LoadNavigationBitmaps();
  commands_.cloudViewer();
}

void CMorvaBackuptbDlg::OnDashboardPage() {
  LoadNavigationBitmaps();
  ShowDashboard();
}

void CMorvaBackuptbDlg::OnBackupPage() {
  LoadNavigationBitmaps();
  HideAllPages();
  ShowBackupPage();
  ::ShowWindow(::GetDlgItem(m_hWnd, app::ids::kBackupPageOn), SW_SHOW);
  ::ShowWindow(::GetDlgItem(m_hWnd, app::ids::kBackupPage), SW_HIDE);
}

void CMorvaBackuptbDlg::OnSchedulePage() {
  LoadNavigationBitmaps();
  HideAllPages();
  ShowSchedulePage();
  ::ShowWindow(::GetDlgItem(m_hWnd, app::ids::kSchedulePageOn), SW_SHOW);
  ::ShowWindow(::GetDlgItem(m_hWnd, app::ids::kSchedulePage), SW_HIDE);
}

bool CMorvaBackuptbDlg::RefuseDuringRun() {
  if (!state_.run.runInProgress) return false;
  ShowMessage(u"Backup is in progress, you can not change Backup Configuration.", MB_ICONWARNING);
  return true;
}

void CMorvaBackuptbDlg::OnExtensionsLink(NMHDR*, LRESULT* result) {
  if (!RefuseDuringRun()) {
    commands_.extensionDialog(state_.config.mainIni.path());
    app::LoadConfiguration(state_.config, state_.run, state_.libs, *this);
  }
  if (result) *result = 0;
}

void CMorvaBackuptbDlg::OnExcludeLink(NMHDR*, LRESULT* result) {
  if (!RefuseDuringRun()) {
    commands_.pathListDialog(3, state_.config.mainIni.path());
    app::LoadConfiguration(state_.config, state_.run, state_.libs, *this);
  }
  if (result) *result = 0;
}

void CMorvaBackuptbDlg::OnIncludeLink(NMHDR*, LRESULT* result) {
  if (!RefuseDuringRun()) {
    commands_.pathListDialog(4, state_.config.mainIni.path());
    app::LoadConfiguration(state_.config, state_.run, state_.libs, *this);
  }
  if (result) *result = 0;
}

void CMorvaBackuptbDlg::OnShutdownBox() {
  state_.config.mainIni.Write(u"System", u"ShutdownPCWhenDone",
                              m_shutdownCheck.GetCheck() == BST_CHECKED ? u"1" : u"0");
}

void CMorvaBackuptbDlg::OnStatusLink(NMHDR*, LRESULT* result) {
  WCHAR text[256] = {};
  ::GetDlgItemTextW(m_hWnd, app::ids::kErrorFilesLink, text, 256);
  const std::u16string_view link = win::View(text);
  if (link.find(u"<a>Show Error Files</a>") != std::u16string_view::npos) {
    commands_.statusDialog(u"ERR");
  } else if (link.find(u"<a>Show Skip Files</a>") != std::u16string_view::npos) {
    commands_.statusDialog(u"SKIP");
  }
  if (result) *result = 0;
}

void CMorvaBackuptbDlg::SetControlText(int id, const std::u16string& text) {
  ::SetDlgItemTextW(m_hWnd, id, text.c_str());
}

void CMorvaBackuptbDlg::SetControlCheck(int id, bool checked) {
  ::CheckDlgButton(m_hWnd, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

void CMorvaBackuptbDlg::UseDialogFont(int id) {
  if (HWND control = ::GetDlgItem(m_hWnd, id)) {
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_font.GetSafeHandle()), TRUE);
    ::InvalidateRect(control, nullptr, TRUE);
  }
}

void CMorvaBackuptbDlg::RepaintControl(int id) {
  if (HWND control = ::GetDlgItem(m_hWnd, id)) ::InvalidateRect(control, nullptr, TRUE);
}
