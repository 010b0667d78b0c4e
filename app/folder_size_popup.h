#pragma once
// The folder size popup and calculator. As a plain object it totals the
// bytes of every file below a folder (links are never followed, so a link
// to a folder elsewhere adds nothing); as a dialog it is the small skinned
// popup beside the taskbar that shows the backup folder after a run,
// closes itself after a minute, and ends the program from its close button.
#include <functional>
#include <string>

#include "app/hover_button.h"
#include "app/skinned_dialog.h"

namespace app {

inline constexpr UINT kFolderSizePopupTemplate = 140;
inline constexpr UINT_PTR kPopupTimer = 10000;
inline constexpr UINT kPopupTimerMs = 60000;

// The shell's short size text ("1.50 KB") of a decimal byte count.
std::u16string FormatByteSize(const std::u16string& decimalBytes);
// The free space of the drive of `path` as FormatByteSize gives it; the
// text for 0 bytes when the drive cannot be asked.
std::u16string FreeSpaceText(const std::u16string& path);

// Where the popup of size `width` x `height` goes on `screen` beside a
// taskbar of `barWidth` x `barHeight` on edge `edge` (0 left to 3 bottom).
POINT PopupPosition(const RECT& screen, UINT edge, int barWidth, int barHeight, int width, int height);

}  // namespace app

class CFolderExtwiseSize : public CDialogSK {
 public:
  explicit CFolderExtwiseSize(CWnd* parent = nullptr);

  // Empties the last results and totals every file below `folder`; returns
  // the total bytes, also kept as `m_totalBytes` and `m_totalText` ("%llu").
  ULONGLONG CalculateFolderSize(const std::u16string& folder);

  ULONGLONG m_totalBytes = 0;
  std::u16string m_totalText;
  // The folder the popup shows and opens; set before it is shown.
  std::u16string m_folder;
  // Opens the folder in the shell; ends the process. Tests see the calls.
  std::function<void(const std::u16string& folder)> openInShell;
  std::function<void(UINT code)> exitProcess;

 protected:
  DECLARE_MESSAGE_MAP()

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  afx_msg void OnCloseButton();
  afx_msg void OnIgnoreButton();
  afx_msg void OnFolderLink(NMHDR* header, LRESULT* result);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  afx_msg BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);

 private:
  void PlaceBesideTaskbar();

  HCURSOR m_hHandCursor = nullptr;
  CBrush m_whiteBrush;
  CHoverBtn m_close;   // 1006
  CHoverBtn m_ignore;  // 1053
};
