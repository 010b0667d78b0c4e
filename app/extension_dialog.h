#pragma once
// The Backup Extension dialog: edits the extensions that the drive walk
// backs up, section `BackupExt` of the main INI file, writing every change
// at once. The check marks only choose items for Remove.
#include <string>
#include <vector>

#include "platform/mfc/mfc.h"

namespace app {

inline constexpr UINT kExtensionDialogTemplate = 109;

// The extensions of `BackupExt` as the dialog lists them: none while
// `count` is 0, else the non-empty pieces of `Ext` split at "|".
std::vector<std::u16string> ReadBackupExtensions(const std::u16string& mainIni);

// The joined text of the list, each item followed by "|"; false when it
// would not fit the 1024-character value (terminator included).
bool JoinExtensions(const std::vector<std::u16string>& items, std::u16string* out);

}  // namespace app

class CExtension : public CDialog {
 public:
  explicit CExtension(CWnd* parent = nullptr);

  std::u16string m_mainIni;  // set by the opener

 protected:
  DECLARE_MESSAGE_MAP()

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  afx_msg void OnAdd();
  afx_msg void OnRemove();
  afx_msg void OnRemoveAll();
  afx_msg void OnArchitectDefaults();
  afx_msg void OnListSelChange();
  afx_msg void OnEditFocus();

 private:
  std::vector<std::u16string> Items() const;
  void WriteList(const std::vector<std::u16string>& items);
  void Say(const char16_t* text);

  CCheckListBox m_list;  // 1019
  CEdit m_edit;          // 1075
  CBrush m_whiteBrush;
};
