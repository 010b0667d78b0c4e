#pragma once
// The Delete Backup dialog: lists the current backup folder and the backup
// folder of every drive with their sizes, and deletes the chosen one on a
// worker thread of its own, keeping the restore folders below it. A link
// in the tree is removed itself, never walked through, so nothing outside
// the backup is deleted or has its rights changed.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "app/folder_size_popup.h"
#include "app/sort_list_ctrl.h"
#include "platform/mfc/mfc.h"

namespace app {

inline constexpr UINT kDeleteBackupTemplate = 104;

// A folder the deletion leaves alone with everything below it: its path
// names a restore folder ("\QVBKP_RESTORE_" begins a name; the other three
// keep only the folders below a folder of that name).
bool IsKeptRestoreFolder(std::u16string_view path);

// What is left of a backup folder after a deletion: every file and folder
// below it, those of the restore folders it keeps included.
struct LeftBehind {
  bool folder = false;  // the backup folder itself is still there
  int files = 0;        // links counted with the files
  int folders = 0;      // below the backup folder
  // Of those, what lies outside the kept restore folders and the folders
  // that hold them: what the deletion failed to remove.
  int notRemoved = 0;
  bool none() const { return !folder; }
};

struct DeletionEvents {
  std::function<void(int filesDeleted)> onFile;           // before each file is deleted
  std::function<void(const std::u16string&)> onDeleted;  // after each file that was deleted
  std::function<void(const std::u16string&)> onStatus;   // each status text
  const std::atomic<bool>* stop = nullptr;                // set: the walk ends early
};

// Deletes the backup folder `folder`: every file below it, then every
// folder, each folder's protection taken back first; the kept restore
// folders stay. A backup folder that is a link loses the link alone.
LeftBehind DeleteBackupFolder(const std::u16string& folder, const DeletionEvents& events);

// What of `folder` is left to delete (nothing when it is gone).
LeftBehind CountLeftBehind(const std::u16string& folder);

// The final message of a deletion of `folder`: success only when nothing
// of it is left; otherwise what remains, and whether only the restore
// folders it keeps hold it.
std::u16string DeletionResultText(const LeftBehind& left, const std::u16string& folder);

}  // namespace app

class CDelBkp : public CDialog {
 public:
  explicit CDelBkp(CWnd* parent = nullptr);
  // Waits for a worker still running.
  ~CDelBkp() override;

  std::u16string m_currentBackup;  // set by the opener
  std::u16string m_localStatIni;   // LocalBkpStat.ini, set by the opener
  // Called on the worker before each file; tests hold the worker here.
  std::function<void()> workerFileHook;

  // From the confirmation until the worker's end has been handled.
  bool DeletionRunning() const { return m_deleting != 0; }

 protected:
  DECLARE_MESSAGE_MAP()

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  afx_msg void OnDeleteBackup();
  afx_msg void OnDatewiseLink(NMHDR* header, LRESULT* result);
  afx_msg LRESULT OnWorkerStatus(WPARAM, LPARAM);
  afx_msg LRESULT OnWorkerDone(WPARAM, LPARAM);

 private:
  static UINT DeletionWorker(LPVOID dialog);
  void AddRow(const std::u16string& folder);
  void EnableControls(BOOL enable);
  bool RefuseToClose();
  void JoinWorker();

  CStatic m_status;          // 1028
  CSortListCtrl m_list;      // 1019
  CButton m_delete;          // 1012
  CProgressCtrl m_progress;  // 1052
  CLinkCtrl m_link;          // 1025
  CBrush m_whiteBrush;
  CFolderExtwiseSize m_sizer;

  // Written by the UI thread alone; the worker reads only the folder.
  int m_deleting = 0;
  std::u16string folder_;
  HWND notify_ = nullptr;
  CWinThread* worker_ = nullptr;
  std::atomic<bool> stop_{false};

  // The worker's latest status and count, shown when the UI thread gets to
  // them: a message is queued only when none is waiting.
  std::mutex statusMutex_;
  std::u16string status_;
  std::atomic<int> filesDeleted_{0};
  std::atomic<bool> statusQueued_{false};
  app::LeftBehind left_;  // written by the worker before its last message
};
