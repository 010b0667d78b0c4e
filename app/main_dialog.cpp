#include "app/main_dialog.h"

#include "app/program_log.h"
#include "platform/win_process.h"

namespace {
constexpr UINT kAboutStringId = 101;
constexpr UINT kAboutCommand = 0x10;
constexpr int kIconId = 128;
constexpr int kHandCursorId = 133;
}  // namespace

BEGIN_MESSAGE_MAP(CMorvaBackuptbDlg, CDialog)
END_MESSAGE_MAP()

CMorvaBackuptbDlg::CMorvaBackuptbDlg(CWnd* parent) : CDialog(app::kMainDialogTemplate, parent) {
  m_hIcon = LoadIconW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(kIconId));
}

void CMorvaBackuptbDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, app::ids::kBackupFolderLink, m_backupFolderLink);
  DDX_Control(dx, app::ids::kBackupOffCheck, m_stopBackupCheck);
  DDX_Control(dx, app::ids::kCloudCheck, m_cloudBackupCheck);
  DDX_Control(dx, 1078, m_shutdownCheck);
}

BOOL CMorvaBackuptbDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  if (CMenu* menu = GetSystemMenu(FALSE)) {
    WCHAR about[256] = {};
    if (LoadStringW(AfxGetResourceHandle(), kAboutStringId, about, 256) > 0) {
      menu->AppendMenu(MF_SEPARATOR);
      menu->AppendMenu(MF_STRING, kAboutCommand, about);
    }
  }
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  m_font.CreateFont(16, 0, 0, 0, 300, FALSE, FALSE, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, u"ARIAL");
  m_whiteBrush.CreateSolidBrush(RGB(255, 255, 255));
  m_paleBrush.CreateSolidBrush(RGB(248, 250, 253));
  m_hHandCursor = LoadCursorW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(kHandCursorId));

  state_.commandLine = AfxGetApp()->m_lpCmdLine ? AfxGetApp()->m_lpCmdLine : u"";
  seams_.checkFreeSpaceRule = [this] { return app::CheckFreeSpaceRule(state_); };
  seams_.runBackup = [this] { app::RunBackup(state_, *this, runSeams_); };
  runSeams_.showControl = [this](int id, bool show) {
    if (CWnd* control = GetDlgItem(id)) control->ShowWindow(show ? SW_SHOW : SW_HIDE);
  };
  runSeams_.enableControl = [this](int id, bool enable) {
    if (CWnd* control = GetDlgItem(id)) control->EnableWindow(enable);
  };
  if (app::RunStartup(state_, *this, seams_) == app::StartOutcome::Exit) {
    EndDialog(IDCANCEL);
    ExitProcess(static_cast<UINT>(app::ExitStatus(state_.run)));
  }

  m_toolTip.Create(this, TTS_ALWAYSTIP);
  m_toolTip.AddTool(GetDlgItem(app::ids::kIncludeLink), u"Add Directory for Backup");
  m_toolTip.AddTool(GetDlgItem(app::ids::kExtensionsLink), u"Add Extension for Backup");
  m_toolTip.AddTool(GetDlgItem(app::ids::kExcludeLink), u"Add Directory for Exclude Backup");
  return TRUE;
}

void CMorvaBackuptbDlg::SetControlText(int id, const std::u16string& text) { SetDlgItemText(id, text.c_str()); }

void CMorvaBackuptbDlg::SetControlCheck(int id, bool checked) {
  CheckDlgButton(id, checked ? BST_CHECKED : BST_UNCHECKED);
}

void CMorvaBackuptbDlg::UseDialogFont(int id) {
  if (CWnd* control = GetDlgItem(id)) control->SetFont(&m_font);
}

void CMorvaBackuptbDlg::RepaintControl(int id) {
  if (CWnd* control = GetDlgItem(id)) control->Invalidate();
}
