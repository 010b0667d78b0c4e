#include "app/backup_deletion.h"

#include <climits>
#include <vector>

#include "app/companion_libraries.h"
#include "app/datewise_deletion.h"
#include "app/folder_protection.h"
#include "app/ini_file.h"
#include "app/startup.h"
#include "app/tree_walk.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_process.h"
#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/message_box.h"

namespace app {
namespace {

constexpr const WCHAR* kListHeadings = u"Sr. No., 50 ; Backup path , 200 ; Backup Size ,140";
constexpr int kPathColumn = 1;
constexpr DWORD kListStyles = 0x121;  // grid lines, full-row selection, flat scroll bars
constexpr UINT kStatusMessage = WM_APP + 0x118;
constexpr UINT kDoneMessage = WM_APP + 0x119;

bool IsStopped(const DeletionEvents& events) { return events.stop && *events.stop; }

void Status(const DeletionEvents& events, const std::u16string& text) {
  if (events.onStatus) events.onStatus(text);
}

bool IsLinkPath(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A link goes as a folder when it leads to one, else as a file.
bool RemoveLink(const std::u16string& path, const WIN32_FIND_DATAW& data) {
  return IsFolder(data) ? RemoveDirectoryW(path.c_str()) != FALSE : DeleteFileW(path.c_str()) != FALSE;
}

// A run leaves the version folder with its read-only attribute, which
// taking back the protection keeps; a folder with it cannot be removed.
bool RemoveEmptyFolder(const std::u16string& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    SetFileAttributesW(folder.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  }
  return RemoveDirectoryW(folder.c_str()) != FALSE;
}

void RemoveFolder(const std::u16string& folder, const DeletionEvents& events) {
  Status(events, win::Format(RemoveEmptyFolder(folder) ? u"Deleted Directory %s" : u"Not Deleted Directory %s",
                             folder.c_str()));
}

// Every file below `folder` and every folder that is not kept, in listing
// order; a folder's protection is taken back before it is entered.
void DeleteTree(const std::u16string& folder, const DeletionEvents& events) {
  int deleted = 0;
  std::u16string message;
  WalkTree(
      folder,
      [&](const std::u16string& path, const WIN32_FIND_DATAW& data) {
        if (IsFolder(data) && IsLink(data)) {
          RemoveFolder(path, events);  // the link alone
          return false;
        }
        if (!IsFolder(data)) {
          if (events.onFile) events.onFile(++deleted);
          Status(events, win::Format(u"Deleting files %s", path.c_str()));
          // One that stays is counted at the end.
          if (DeleteFileW(path.c_str()) && events.onDeleted) events.onDeleted(path);
          return false;
        }
        if (IsKeptRestoreFolder(path)) return false;
        RemoveReadOnly(message, path);
        Status(events, win::Format(u"Deleting Directory %s", path.c_str()));
        return true;
      },
      [&](const std::u16string& done) { RemoveFolder(done, events); }, events.stop);
}

}  // namespace

bool IsKeptRestoreFolder(std::u16string_view path) {
  const std::u16string upper = win::ToUpper(path);
  for (const char16_t* marker : {u"\\QVBKP_RESTORE_", u"\\QVAVBKP_RESTORE\\", u"\\QVAV_RESTORE\\", u"\\QVXB_RESTORE\\"}) {
    if (upper.find(marker) != std::u16string::npos) return true;
  }
  return false;
}

LeftBehind DeleteBackupFolder(const std::u16string& folder, const DeletionEvents& events) {
  if (IsLinkPath(folder)) {
    WIN32_FIND_DATAW data{};
    data.dwFileAttributes = GetFileAttributesW(folder.c_str());
    RemoveLink(folder, data);
    return CountLeftBehind(folder);
  }
  Status(events, win::Format(u"Deleting %s", folder.c_str()));
  DeleteTree(folder, events);
  if (IsStopped(events)) return CountLeftBehind(folder);
  Status(events, win::Format(u"Removing Permissions %s", folder.c_str()));
  std::vector<std::u16string> subfolders;
  WalkTree(
      folder,
      [&](const std::u16string& path, const WIN32_FIND_DATAW& data) {
        if (IsFolder(data) && !IsLink(data)) subfolders.push_back(path);
        return false;
      },
      [](const std::u16string&) {});
  std::u16string message;
  for (const std::u16string& subfolder : subfolders) {
    RemoveReadOnly(message, subfolder);
    Status(events, win::Format(u"Removing directory %s", subfolder.c_str()));
    RemoveEmptyFolder(subfolder);  // only an empty one goes
  }
  RemoveEmptyFolder(folder);
  return CountLeftBehind(folder);
}

LeftBehind CountLeftBehind(const std::u16string& folder) {
  LeftBehind left;
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return left;
  left.folder = true;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    left.notRemoved = 1;  // a link or file in its place
    return left;
  }
  // Per open folder: whether it is kept (or lies in a kept one), and
  // whether it holds something kept, which keeps it too.
  struct Open {
    bool kept;
    bool holdsKept;
  };
  std::vector<Open> open{{false, false}};
  WalkTree(
      folder,
      [&](const std::u16string& path, const WIN32_FIND_DATAW& data) {
        const bool inKept = open.back().kept;
        if (!IsFolder(data) || IsLink(data)) {
          ++left.files;
          if (!inKept) ++left.notRemoved;
          return false;
        }
        ++left.folders;
        open.push_back({inKept || IsKeptRestoreFolder(path), false});
        return true;
      },
      [&](const std::u16string&) {
        const Open done = open.back();
        open.pop_back();
        if (done.kept || done.holdsKept) {
          open.back().holdsKept = true;
        } else {
          ++left.notRemoved;
        }
      });
  if (!open.front().holdsKept) ++left.notRemoved;
  return left;
}

std::u16string DeletionResultText(const LeftBehind& left, const std::u16string& folder) {
  if (left.none()) return u"Backup deleted successfully";
  const WCHAR* format = left.notRemoved == 0
                            ? u"Backup deleted except the restore folders kept inside it: %d files and %d folders "
                              u"remain in %s."
                            : u"Backup could not be deleted completely: %d files and %d folders remain in %s.";
  return win::Format(format, left.files, left.folders, folder.c_str());
}

}  // namespace app

BEGIN_MESSAGE_MAP(CDelBkp, CDialog)
  ON_WM_CTLCOLOR()
  ON_BN_CLICKED(1012, OnDeleteBackup)
  ON_NOTIFY(NM_CLICK, 1025, OnDatewiseLink)
  ON_MESSAGE(app::kStatusMessage, OnWorkerStatus)
  ON_MESSAGE(app::kDoneMessage, OnWorkerDone)
END_MESSAGE_MAP()

CDelBkp::CDelBkp(CWnd* parent) : CDialog(app::kDeleteBackupTemplate, parent) {}

CDelBkp::~CDelBkp() {
  stop_ = true;
  JoinWorker();
}

void CDelBkp::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, 1028, m_status);
  DDX_Control(dx, 1019, m_list);
  DDX_Control(dx, 1012, m_delete);
  DDX_Control(dx, 1052, m_progress);
  DDX_Control(dx, 1025, m_link);
}

BOOL CDelBkp::OnInitDialog() {
  CDialog::OnInitDialog();
  m_whiteBrush.CreateSolidBrush(RGB(255, 255, 255));
  m_list.SetExtendedStyle(app::kListStyles);
  m_list.SetHeadings(app::kListHeadings);
  m_list.LoadColumnInfo();
  const DWORD current = m_currentBackup.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(m_currentBackup.c_str());
  if (current != INVALID_FILE_ATTRIBUTES && (current & FILE_ATTRIBUTE_DIRECTORY)) AddRow(m_currentBackup);
  m_progress.ShowWindow(SW_HIDE);
  const DWORD drives = GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    if (!(drives & (1u << letter))) continue;
    const std::u16string folder = std::u16string(1, char16_t(u'A' + letter)) + u":\\QV DATA BACKUP\\KCLOUD";
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (!win::EqualsNoCase(folder, m_currentBackup)) AddRow(folder);
  }
  m_link.ShowWindow(SW_HIDE);
  return TRUE;
}

void CDelBkp::AddRow(const std::u16string& folder) {
  m_sizer.CalculateFolderSize(folder);
  if (m_sizer.m_totalText.empty()) return;
  const std::u16string number = win::Format(u"%d", m_list.GetItemCount() + 1);
  const std::u16string size = app::FormatByteSize(m_sizer.m_totalText);
  m_list.AddItem({number.c_str(), folder.c_str(), size.c_str()});
}

HBRUSH CDelBkp::OnCtlColor(CDC* dc, CWnd*, UINT) {
  if (dc) dc->SetBkMode(TRANSPARENT);
  return m_whiteBrush;
}

void CDelBkp::EnableControls(BOOL enable) {
  m_list.EnableWindow(enable);
  m_delete.EnableWindow(enable);
}

// The confirmation is asked here, on the UI thread, so nothing can close
// the dialog between the answer and the start of the worker.
void CDelBkp::OnDeleteBackup() {
  if (worker_) return;  // a click queued before the button was disabled
  const int mark = m_list.GetSelectionMark();
  if (mark < 0 || mark >= m_list.GetItemCount()) {
    AfxMessageBox(u"Please Select Backup Path to delete");
    return;
  }
  EnableControls(FALSE);
  m_progress.SetPos(0);
  if (MessageBoxW(m_hWnd, u"Do you really want to delete backup?", app::kCaption, MB_YESNO) != IDYES) {
    EnableControls(TRUE);
    return;
  }
  folder_ = m_list.GetItemText(mark, app::kPathColumn).str();
  m_deleting = 1;
  filesDeleted_ = 0;
  m_progress.ShowWindow(SW_SHOW);
  const std::u16string stat = app::IniFile(m_localStatIni).ReadString(u"LocalStat", u"Stat", u"");
  int range = 0;
  for (char16_t c : stat) {
    if (c < u'0' || c > u'9') break;
    range = range > (INT_MAX - 9) / 10 ? INT_MAX : range * 10 + (c - u'0');
  }
  m_progress.SetRange32(0, range);
  m_list.FreeItemData(mark);
  m_list.DeleteItem(mark);
  m_status.SetWindowText(win::Format(u"Deleting %s", folder_.c_str()).c_str());
  notify_ = m_hWnd;
  stop_ = false;
  worker_ = AfxBeginThread(DeletionWorker, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  if (!worker_) {
    left_ = app::CountLeftBehind(folder_);
    OnWorkerDone(0, 0);
    return;
  }
  worker_->m_bAutoDelete = FALSE;
  worker_->ResumeThread();
}

// The worker reaches the dialog only by posting to its window: the UI
// thread never waits for it.
UINT CDelBkp::DeletionWorker(LPVOID dialog) {
  auto* self = static_cast<CDelBkp*>(dialog);
  const auto post = [self] {
    if (!self->statusQueued_.exchange(true)) PostMessageW(self->notify_, app::kStatusMessage, 0, 0);
  };
  // The index forgets each archive deleted, so the next run stores its file
  // again.
  app::CompanionLibraries libs;
  app::LoadWebLogLibrary(libs);
  app::DeletionEvents events;
  events.stop = &self->stop_;
  events.onDeleted = [&libs](const std::u16string& file) { app::ForgetStoredFile(libs, file); };
  events.onFile = [self, post](int files) {
    if (self->workerFileHook) self->workerFileHook();
    self->filesDeleted_ = files;
    post();
  };
  events.onStatus = [self, post](const std::u16string& text) {
    {
      std::lock_guard lock(self->statusMutex_);
      self->status_ = text;
    }
    post();
  };
  self->left_ = app::DeleteBackupFolder(self->folder_, events);
  app::FreeRunLibraries(libs);
  PostMessageW(self->notify_, app::kDoneMessage, 0, 0);
  return 0;
}

LRESULT CDelBkp::OnWorkerStatus(WPARAM, LPARAM) {
  statusQueued_ = false;
  std::u16string text;
  {
    std::lock_guard lock(statusMutex_);
    text = status_;
  }
  m_progress.SetPos(filesDeleted_);
  if (!text.empty()) m_status.SetWindowText(text.c_str());
  RedrawWindow();
  return 0;
}

LRESULT CDelBkp::OnWorkerDone(WPARAM, LPARAM) {
  JoinWorker();  // it has posted its last message and only returns now
  m_deleting = 0;
  const std::u16string result = app::DeletionResultText(left_, folder_);
  m_status.SetWindowText(result.c_str());
  int low = 0, high = 0;
  m_progress.GetRange(low, high);
  m_progress.SetPos(high);
  MessageBoxW(m_hWnd, result.c_str(), app::kCaption, MB_OK);
  m_progress.ShowWindow(SW_HIDE);
  EnableControls(TRUE);
  if (m_list.GetItemCount() == 0) m_link.ShowWindow(SW_HIDE);
  return 0;
}

void CDelBkp::OnDatewiseLink(NMHDR*, LRESULT* result) {
  *result = 0;
  const int mark = m_list.GetSelectionMark();
  if (mark < 0 || mark >= m_list.GetItemCount()) {
    AfxMessageBox(u"Please Select Backup Path to delete");
    return;
  }
  DelBkpDate datewise(this);
  datewise.m_backupFolder = m_list.GetItemText(mark, app::kPathColumn).str();
  datewise.DoModal();
  m_list.SetSelectionMark(-1);
}

bool CDelBkp::RefuseToClose() {
  if (!m_deleting) return false;
  MessageBoxW(m_hWnd, u"Backup Deletion is in Progress.", app::kCaption, MB_OK);
  return true;
}

void CDelBkp::OnOK() {
  if (!RefuseToClose()) CDialog::OnOK();
}

void CDelBkp::OnCancel() {
  if (!RefuseToClose()) CDialog::OnCancel();
}

void CDelBkp::JoinWorker() {
  if (!worker_) return;
  WaitForSingleObject(worker_->m_hThread, INFINITE);
  delete worker_;
  worker_ = nullptr;
}
