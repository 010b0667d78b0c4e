#pragma once
// The path list dialog: shows and edits one of the four path lists of the
// main INI file (mode 1 `auto`, 2 `PriorityPaths`, 3 `ExcludePaths`,
// 4 `IncludePaths`), writing every change at once, and counts the folders,
// files and bytes below all listed paths on a worker of its own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/picture_ex.h"
#include "app/sort_list_ctrl.h"
#include "platform/mfc/mfc.h"

namespace app {

inline constexpr UINT kPathListTemplate = 103;

// The shell's folder browser: the chosen folder, empty when cancelled.
std::u16string ShellBrowseForFolder(HWND owner, const WCHAR* title, UINT flags);

// What the properties walk found below a list of paths. Links are neither
// counted nor followed, as find counts them.
struct PathTotals {
  long folders = 0;
  long files = 0;
  std::uint64_t bytes = 0;
};
void AddPathTotals(const std::u16string& path, PathTotals* totals, const std::atomic<bool>* stop = nullptr);

// "%.2f KB", "%.2f MB" or "%.2f GB" for a total above 1024 bytes, else empty.
std::u16string PropertiesSizeText(std::uint64_t bytes);
std::u16string PropertiesText(const PathTotals& totals);

}  // namespace app

class CListBkpPath : public CDialog {
 public:
  explicit CListBkpPath(CWnd* parent = nullptr);
  // Waits for a walk still running (it is asked to stop first).
  ~CListBkpPath() override;

  int m_mode = 4;             // set by the opener, 1 to 4
  std::u16string m_mainIni;   // set by the opener
  // The folder browser: the chosen folder, empty when cancelled. Tests
  // replace it; by default the shell's browser is asked.
  std::function<std::u16string(HWND owner)> browseFolder;
  // Opens a path in the shell ("Open"); tests replace it to see what opens.
  std::function<void(const std::u16string& path)> openInShell;
  // Called on the worker before each listed path; tests hold the walk here.
  std::function<void()> workerPathHook;

  bool PropertiesRunning() const { return worker_ != nullptr; }
  const CPictureEx& picture() const { return m_picture; }

 protected:
  DECLARE_MESSAGE_MAP()

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  afx_msg void OnListDoubleClick(NMHDR* header, LRESULT* result);
  afx_msg void OnListRightClick(NMHDR* header, LRESULT* result);
  afx_msg void OnBrowse();
  afx_msg void OnAdd();
  afx_msg void OnPropertiesClick();
  afx_msg void OnPropertiesDoubleClick();
  afx_msg void OnRemovePriority();
  afx_msg void OnRemoveDrive();
  afx_msg void OnRemoveExclude();
  afx_msg void OnRemoveInclude();
  afx_msg void OnRemoveAllExclude();
  afx_msg void OnRemoveAllInclude();
  afx_msg LRESULT OnWorkerDone(WPARAM, LPARAM);

 private:
  static UINT PropertiesWorker(LPVOID dialog);
  const WCHAR* Section() const;
  void RemoveOne(const WCHAR* section);
  void RemoveAll(const WCHAR* section);
  void JoinWorker();
  void Say(const std::u16string& text);

  CSortListCtrl m_list;  // 1005
  CEdit m_path;          // 1000
  CPictureEx m_picture;  // 1103
  CMenu m_menu;
  CBrush m_whiteBrush;
  bool m_canClose = true;

  // Written by the UI thread before the walk starts and read by it after
  // the walk's last message; the worker owns them in between.
  std::vector<std::u16string> paths_;
  app::PathTotals totals_;
  HWND notify_ = nullptr;
  CWinThread* worker_ = nullptr;
  std::atomic<bool> stop_{false};
};
