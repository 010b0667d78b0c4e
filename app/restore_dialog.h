#pragma once
// The restore dialog: lists the drive folders of the backup's version folder
// and restores the chosen one into "entbkp_restore" at the root of the
// backup drive, on a worker thread of its own. The owner list and the
// Unicode records say which stored files are the backup's archives and
// whose they are: each comes back as the file it holds, under its source's
// path and name; a copy (a user's own .zip or .rar) and any file no list
// names come back as the files they are.
#include <atomic>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/destination_owners.h"
#include "app/picture_ex.h"
#include "app/sort_list_ctrl.h"
#include "platform/mfc/mfc.h"

namespace app {

inline constexpr UINT kRestoreDialogTemplate = 105;

// True when the restore folder's drive has at least 1 GiB free, or when
// neither free-space query answers.
bool HasRestoreSpace(const std::u16string& restoreFolder);

// Where a file of the backup tree is restored: the restore folder, then the
// file's path below the version folder (compared without case), upper-cased
// and without ':'. Empty when the file is not below the version folder.
std::u16string RestoreDestination(const std::u16string& versionFolder, const std::u16string& file,
                                  const std::u16string& restoreFolder);

struct RestoreJob {
  std::u16string versionFolder;  // "<backup folder>\01"
  std::u16string tree;           // the folder restored: a drive folder of the version folder
  std::u16string restoreFolder;
  // The numbered Unicode archives that a record of "folderlist.ini" names,
  // upper-cased as the records write them, with the source of each.
  std::unordered_map<std::u16string, std::u16string> recordedArchives;
  // The owner list: the source and kind of each stored name, in upper case.
  std::unordered_map<std::u16string, StoredSource> owners;
};

// The numbered archives the list files at these paths name, with their
// sources (missing files name none; the first file's record holds).
std::unordered_map<std::u16string, std::u16string> RecordedUnicodeArchives(
    const std::vector<std::u16string>& listFiles);
// The owner lists at these paths as one (the first list's line holds).
std::unordered_map<std::u16string, StoredSource> StoredSources(const std::vector<std::u16string>& listFiles);

struct RestoreResult {
  int files = 0;    // met: restored, passed over or failed
  int renamed = 0;  // restored under a numbered name, their own being taken
};

// Restores every file below `job.tree`, in listing order: a file the owner
// list or a record of "folderlist.ini" names under its source's path (an
// archive as the file it holds), any other file as it is under its path
// below the version folder. Names that differ only in case come back as
// two files where the restore folder can hold both; where it cannot, the
// first keeps the name and the second gets a numbered one. `onFile` hears
// the running count of files met. Stops early when `stop` is set.
RestoreResult RestoreTree(const RestoreJob& job, const std::atomic<bool>& stop, const std::function<void(int)>& onFile);

// The final message of a restore that met files.
std::u16string RestoredText(int renamed);

}  // namespace app

class CRestoreBkp : public CDialog {
 public:
  explicit CRestoreBkp(CWnd* parent = nullptr);
  // Waits for a worker still running (it is asked to stop first).
  ~CRestoreBkp() override;

  std::u16string m_backupFolder;
  std::u16string m_mainIni;
  std::u16string m_localStatIni;
  // Opens a folder in the shell ("Open"); tests replace it to see what opens.
  std::function<void(const std::u16string& folder)> openInShell;
  // Called on the worker as it meets each file; tests hold the worker here.
  std::function<void()> workerFileHook;

  // From the Restore click until the worker's end has been handled.
  bool RestoreRunning() const { return worker_ != nullptr; }
  const CPictureEx& picture() const { return m_picture; }

 protected:
  DECLARE_MESSAGE_MAP()

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  afx_msg void OnBackupLink(NMHDR* header, LRESULT* result);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  afx_msg void OnVersionChange();
  afx_msg void OnListDoubleClick(NMHDR* header, LRESULT* result);
  afx_msg void OnListItemChanged(NMHDR* header, LRESULT* result);
  afx_msg void OnListClick(NMHDR* header, LRESULT* result);
  afx_msg void OnRestore();
  afx_msg LRESULT OnWorkerProgress(WPARAM, LPARAM);
  afx_msg LRESULT OnWorkerDone(WPARAM restored, LPARAM);

 private:
  static UINT RestoreWorker(LPVOID dialog);
  void FillList();
  void SelectRow();
  // True (after saying so) while a restore runs, so the dialog stays open.
  bool RefuseToClose();
  void JoinWorker();

  CLinkCtrl m_link;              // 1002
  CComboBox m_versions;          // 1015
  CSortListCtrl m_list;          // 1019
  CPictureEx m_picture;          // 1045
  CProgressCtrl m_progress;      // 1052
  CButton m_restore;             // 1044
  CBrush m_whiteBrush;
  std::u16string versionFolder_;

  // Set before the worker starts and read by it alone until it ends.
  app::RestoreJob job_;
  HWND notify_ = nullptr;
  CWinThread* worker_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<int> restoreCounter_{0};
  std::atomic<int> renamed_{0};
  std::atomic<bool> progressQueued_{false};
};
