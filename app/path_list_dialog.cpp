#include "app/path_list_dialog.h"

#include "app/ini_file.h"
#include "app/startup.h"
#include "app/tree_walk.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_process.h"
#include "platform/kernel32/win_text.h"
#include "platform/shell32/win_shell.h"
#include "platform/user32/message_box.h"

namespace app {
namespace {

constexpr UINT kDoneMessage = WM_APP + 0x11A;
constexpr DWORD kListStyles = 0x521;  // grid lines, full-row selection, flat scroll bars, info tips

struct Mode {
  const WCHAR* section;
  const WCHAR* title;
  const WCHAR* columns;
  UINT menu;
  const WCHAR* question;
  const WCHAR* duplicate;
};

constexpr Mode kModes[] = {
    {u"auto", u"Local Drives", u"Sr. No.,80;Local Drives,230", 148, nullptr, nullptr},
    {u"PriorityPaths", u"Priority Backup Path", u"Sr. No.,80;Priority Backup path,230", 139,
     u"Do you want to add %s directory for manual backup?", u"Priority backup path already exists.Please add new path"},
    {u"ExcludePaths", u"Exclude Backup Path", u"Sr. No.,80;Exclude Backup path,230", 151,
     u"Do you want to add %s folder for exclude backup list?", u"Excluded folder already exists.Please add new folder"},
    {u"IncludePaths", u"Add Backup Path", u"Sr. No.,80;Add Backup path,230", 152,
     u"Do you want to add %s folder for include backup list?", u"Included folder already exists.Please add new folder"},
};

const Mode& ModeOf(int mode) { return kModes[mode >= 1 && mode <= 4 ? mode - 1 : 3]; }

std::u16string Number(int n) { return win::Format(u"%d", n); }


}  // namespace

std::u16string ShellBrowseForFolder(HWND owner, const WCHAR* title, UINT flags) {
  BROWSEINFOW info;
  info.hwndOwner = owner;
  info.lpszTitle = title;
  info.ulFlags = flags;
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
  if (!list) return u"";
  WCHAR path[MAX_PATH] = {};
  const BOOL got = SHGetPathFromIDListW(list, path);
  CoTaskMemFree(list);
  return got ? std::u16string(path) : u"";
}

void AddPathTotals(const std::u16string& path, PathTotals* totals, const std::atomic<bool>* stop) {
  WalkTree(
      path,
      [totals](const std::u16string&, const WIN32_FIND_DATAW& data) {
        if (IsLink(data)) return false;
        if (IsFolder(data)) {
          ++totals->folders;
          return true;
        }
        ++totals->files;
        totals->bytes += (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        return false;
      },
      [](const std::u16string&) {}, stop);
}

std::u16string PropertiesSizeText(std::uint64_t bytes) {
  if (bytes <= 1024) return u"";
  double size = double(bytes) / 1024;
  if (size <= 1024) return win::Format(u"%.2f KB", size);
  size /= 1024;
  if (size <= 1024) return win::Format(u"%.2f MB", size);
  return win::Format(u"%.2f GB", size / 1024);
}

std::u16string PropertiesText(const PathTotals& totals) {
  return win::Format(u"Folders : %ld\n\nFiles :   %ld\n\nSize :    %s", totals.folders, totals.files,
                     PropertiesSizeText(totals.bytes).c_str());
}

}  // namespace app

BEGIN_MESSAGE_MAP(CListBkpPath, CDialog)
  ON_WM_CTLCOLOR()
  ON_NOTIFY(NM_DBLCLK, 1005, OnListDoubleClick)
  ON_NOTIFY(NM_RCLICK, 1005, OnListRightClick)
  ON_BN_CLICKED(1008, OnBrowse)
  ON_BN_CLICKED(1001, OnAdd)
  ON_BN_CLICKED(1102, OnPropertiesClick)
  ON_BN_DOUBLECLICKED(1102, OnPropertiesDoubleClick)
  ON_COMMAND(32771, OnRemovePriority)
  ON_COMMAND(32773, OnRemoveDrive)
  ON_COMMAND(32774, OnRemoveExclude)
  ON_COMMAND(32775, OnRemoveInclude)
  ON_COMMAND(32777, OnRemoveAllInclude)
  ON_COMMAND(32778, OnRemoveAllExclude)
  ON_MESSAGE(app::kDoneMessage, OnWorkerDone)
END_MESSAGE_MAP()

CListBkpPath::CListBkpPath(CWnd* parent) : CDialog(app::kPathListTemplate, parent) {}

CListBkpPath::~CListBkpPath() {
  stop_ = true;
  JoinWorker();
}

void CListBkpPath::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, 1005, m_list);
  DDX_Control(dx, 1000, m_path);
  DDX_Control(dx, 1103, m_picture);
}

const WCHAR* CListBkpPath::Section() const { return app::ModeOf(m_mode).section; }

BOOL CListBkpPath::OnInitDialog() {
  CDialog::OnInitDialog();
  m_whiteBrush.CreateSolidBrush(RGB(255, 255, 255));
  m_list.SetExtendedStyle(app::kListStyles);
  m_picture.ShowWindow(SW_HIDE);
  m_canClose = true;
  const app::Mode& mode = app::ModeOf(m_mode);
  SetWindowText(mode.title);
  SetDlgItemText(1018, mode.title);
  m_list.SetHeadings(mode.columns);
  m_list.LoadColumnInfo();
  if (m_mode == 1) {
    for (int id : {1000, 1008, 1001, 1018}) {
      if (CWnd* c = GetDlgItem(id)) c->ShowWindow(SW_HIDE);
    }
  }
  const app::IniFile ini(m_mainIni);
  const int count = ini.ReadInt(mode.section, u"count", 0);
  for (int i = 1; i <= count; ++i) {
    const std::u16string value = ini.ReadString(mode.section, app::Number(i).c_str(), u"-", 1024);
    m_list.AddItem({app::Number(i).c_str(), value.c_str()});
  }
  return TRUE;
}

HBRUSH CListBkpPath::OnCtlColor(CDC* dc, CWnd*, UINT) {
  if (dc) dc->SetBkMode(TRANSPARENT);
  return m_whiteBrush;
}

void CListBkpPath::Say(const std::u16string& text) { MessageBoxW(m_hWnd, text.c_str(), app::kCaption, MB_OK); }

void CListBkpPath::OnListDoubleClick(NMHDR*, LRESULT* result) {
  *result = 0;
  const int row = m_list.GetNextItem(-1, LVNI_SELECTED);
  if (row < 0) return;
  const std::u16string path = m_list.GetItemText(row, 1).str();
  if (path.empty()) return;
  if (openInShell) {
    openInShell(path);
  } else {
    ShellExecuteW(m_hWnd, u"Open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
  m_list.SetSelectionMark(-1);
}

void CListBkpPath::OnListRightClick(NMHDR*, LRESULT* result) {
  *result = 0;
  if (m_list.GetHotItem() < 0) {
    Say(u"Please Select Backup path.");
    return;
  }
  if (!m_menu.LoadMenu(app::ModeOf(m_mode).menu)) return;
  POINT at{};
  GetCursorPos(&at);
  if (CMenu* popup = m_menu.GetSubMenu(0)) popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, this);
  m_menu.DestroyMenu();
}

void CListBkpPath::OnBrowse() {
  const std::u16string folder = browseFolder ? browseFolder(m_hWnd) : app::ShellBrowseForFolder(m_hWnd, u"Please select a Folder :", BIF_RETURNONLYFSDIRS);
  m_path.SetWindowText(win::ToUpper(folder).c_str());
}

void CListBkpPath::OnAdd() {
  if (m_mode < 2 || m_mode > 4) return;
  const app::Mode& mode = app::ModeOf(m_mode);
  CString typed;
  m_path.GetWindowText(typed);
  std::u16string path = win::ToUpper(typed.str());
  if (path.empty()) {
    OnBrowse();
    m_path.GetWindowText(typed);
    path = typed.str();
  }
  if (path.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    Say(u"Please check directory path");
    return;
  }
  // The path goes in as an argument, never as the format itself.
  if (MessageBoxW(m_hWnd, win::Format(mode.question, path.c_str()).c_str(), app::kCaption, MB_YESNO) != IDYES) return;
  for (int i = 0; i < m_list.GetItemCount(); ++i) {
    if (win::EqualsNoCase(m_list.GetItemText(i, 1).str(), path)) {
      Say(mode.duplicate);
      m_path.SetWindowText(u"");
      return;
    }
  }
  const int n = m_list.GetItemCount() + 1;
  m_list.AddItem({app::Number(n).c_str(), path.c_str()});
  const app::IniFile ini(m_mainIni);
  ini.Write(mode.section, u"count", app::Number(n));
  ini.Write(mode.section, app::Number(n).c_str(), path);
  m_path.SetWindowText(u"");
}

void CListBkpPath::RemoveOne(const WCHAR* section) {
  const int mark = m_list.GetSelectionMark();
  const std::u16string text = mark >= 0 && mark < m_list.GetItemCount() ? m_list.GetItemText(mark, 1).str() : u"";
  const app::IniFile ini(m_mainIni);
  const int n = ini.ReadInt(section, u"count", 1);
  std::vector<std::u16string> kept;
  for (int i = 1; i <= n; ++i) {
    std::u16string value = ini.ReadString(section, app::Number(i).c_str(), u"", 1024);
    if (!win::EqualsNoCase(value, text)) kept.push_back(std::move(value));
  }
  if (kept.empty()) ini.Write(section, u"count", u"0");
  m_list.DeleteAllItems();
  for (size_t k = 1; k <= kept.size(); ++k) {
    const std::u16string number = app::Number(int(k));
    ini.Write(section, u"count", number);
    ini.Write(section, number.c_str(), kept[k - 1]);
    m_list.AddItem({number.c_str(), kept[k - 1].c_str()});
  }
  if (n > int(kept.size())) ini.Write(section, app::Number(n).c_str(), u"");
}

void CListBkpPath::RemoveAll(const WCHAR* section) {
  if (m_list.GetItemCount() == 0) return;
  if (MessageBoxW(m_hWnd, u"Do you want to remove all backup paths?", u"Keystone Local Backup", MB_YESNO) != IDYES) {
    return;
  }
  m_list.DeleteAllItems();
  app::IniFile(m_mainIni).DeleteSection(section);
}

void CListBkpPath::OnRemovePriority() { RemoveOne(u"PriorityPaths"); }
void CListBkpPath::OnRemoveDrive() { RemoveOne(u"auto"); }
void CListBkpPath::OnRemoveExclude() { RemoveOne(u"ExcludePaths"); }
void CListBkpPath::OnRemoveInclude() { RemoveOne(u"IncludePaths"); }
void CListBkpPath::OnRemoveAllExclude() { RemoveAll(u"ExcludePaths"); }
void CListBkpPath::OnRemoveAllInclude() { RemoveAll(u"IncludePaths"); }

void CListBkpPath::OnPropertiesClick() {}

// The dialog's controls change on the UI thread alone: the worker only
// walks and posts its end, which shows the result here.
void CListBkpPath::OnPropertiesDoubleClick() {
  if (worker_) return;
  totals_ = {};
  paths_.clear();
  for (int i = 0; i < m_list.GetItemCount(); ++i) paths_.push_back(m_list.GetItemText(i, 1).str());
  if (paths_.empty()) return;
  m_canClose = false;
  if (CWnd* button = GetDlgItem(1102)) button->EnableWindow(FALSE);
  m_list.EnableWindow(FALSE);
  if (m_picture.LoadGifResource(MAKEINTRESOURCEW(app::kBusyAnimation))) m_picture.Draw();
  m_picture.ShowWindow(SW_SHOW);
  notify_ = m_hWnd;
  stop_ = false;
  worker_ = AfxBeginThread(PropertiesWorker, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  if (!worker_) {
    OnWorkerDone(0, 0);
    return;
  }
  worker_->m_bAutoDelete = FALSE;
  worker_->ResumeThread();
}

UINT CListBkpPath::PropertiesWorker(LPVOID dialog) {
  auto* self = static_cast<CListBkpPath*>(dialog);
  for (const auto& path : self->paths_) {
    if (self->stop_) break;
    if (self->workerPathHook) self->workerPathHook();
    app::AddPathTotals(path, &self->totals_, &self->stop_);
  }
  PostMessageW(self->notify_, app::kDoneMessage, 0, 0);
  return 0;
}

LRESULT CListBkpPath::OnWorkerDone(WPARAM, LPARAM) {
  JoinWorker();
  m_picture.Stop();
  m_picture.ShowWindow(SW_HIDE);
  Say(app::PropertiesText(totals_));
  if (CWnd* button = GetDlgItem(1102)) button->EnableWindow(TRUE);
  m_list.EnableWindow(TRUE);
  m_canClose = true;
  return 0;
}

void CListBkpPath::JoinWorker() {
  if (!worker_) return;
  WaitForSingleObject(worker_->m_hThread, INFINITE);
  delete worker_;
  worker_ = nullptr;
}

void CListBkpPath::OnOK() {
  if (m_canClose) CDialog::OnOK();
}

void CListBkpPath::OnCancel() {
  if (m_canClose) CDialog::OnCancel();
}
