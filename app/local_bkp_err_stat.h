#pragma once
// The local backup status dialog: after a run, the files that failed
// (BkpFileError.log) or that the exclude list skipped (EntSkipPath.ini),
// one row each. A row's file can be shown in Explorer, and every listed
// path copied to the clipboard.
#include <string>
#include <string_view>

#include "app/sort_list_ctrl.h"
#include "platform/mfc/mfc.h"

namespace app {

inline constexpr UINT kStatusDialogTemplate = 156;
inline constexpr UINT kStatusMenu = 157;
inline constexpr UINT kOpenFilePathCommand = 32776;
inline constexpr UINT kCopyAllCommand = 32779;
// What Copy All puts on the clipboard at most, before its NUL.
inline constexpr size_t kCopyAllLimit = 1023;
// Rows listed at most: the count is a number anyone can write into the
// file, and each row is read and kept.
inline constexpr int kMaxStatusRows = 100000;

// True when a character of the text has a code above 192: such files sit
// inside numbered archives of their folder.
bool HasHighCharacter(std::u16string_view text);

// The parameters Explorer gets to show `path` selected: its folder's
// instead for a name with a high character. Empty when there is nothing to
// show, or the path holds a quote or a line break, which could never be part
// of a name and would change what Explorer is told.
std::u16string ExplorerSelectParameters(const std::u16string& path);

}  // namespace app

class CLocalBkpErrStat : public CDialog {
 public:
  explicit CLocalBkpErrStat(CWnd* parent = nullptr);

  // "ERR" or "SKIP"; set before the dialog runs.
  std::u16string m_mode;

  int listKind() const { return m_kind; }
  int clickedRow() const { return m_clickedRow; }

 protected:
  DECLARE_MESSAGE_MAP()

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  afx_msg void OnListRightClick(NMHDR* header, LRESULT* result);
  afx_msg void OnListDoubleClick(NMHDR* header, LRESULT* result);
  afx_msg void OnListClick(NMHDR* header, LRESULT* result);
  afx_msg void OnOpenFilePath();
  afx_msg void OnCopyAll();

 private:
  void FillStatusList();
  void RememberClickedRow(const NMHDR* header);

  CSortListCtrl m_list;  // 1092
  std::u16string m_errorLog;
  std::u16string m_skipIni;
  int m_kind = 0;  // 1 failed files, 2 skipped files
  CMenu m_menu;
  int m_clickedRow = -1;
};
