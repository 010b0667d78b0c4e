#include "app/extension_dialog.h"

#include "app/ini_file.h"
#include "app/startup.h"
#include "platform/kernel32/win_text.h"

namespace app {
namespace {

constexpr const WCHAR* kSection = u"BackupExt";
constexpr const char16_t* kPlaceholder = u"Type Extension";
constexpr size_t kMaxJoined = 1023;  // the value's buffer holds 1024 with its terminator

}  // namespace

std::vector<std::u16string> ReadBackupExtensions(const std::u16string& mainIni) {
  const IniFile ini(mainIni);
  std::vector<std::u16string> items;
  if (ini.ReadInt(kSection, u"count", 0) == 0) return items;
  const std::u16string joined = ini.ReadString(kSection, u"Ext", u"", 1024);
  size_t start = 0;
  while (start <= joined.size()) {
    size_t bar = joined.find(u'|', start);
    if (bar == std::u16string::npos) bar = joined.size();
    if (bar > start) items.push_back(joined.substr(start, bar - start));
    start = bar + 1;
  }
  return items;
}

bool JoinExtensions(const std::vector<std::u16string>& items, std::u16string* out) {
  std::u16string joined;
  for (const auto& item : items) {
    if (joined.size() + item.size() + 1 > kMaxJoined) return false;
    joined += item;
    joined += u'|';
  }
  *out = std::move(joined);
  return true;
}

}  // namespace app

BEGIN_MESSAGE_MAP(CExtension, CDialog)
  ON_WM_CTLCOLOR()
  ON_BN_CLICKED(1055, OnAdd)
  ON_BN_CLICKED(1054, OnRemove)
  ON_BN_CLICKED(1056, OnRemoveAll)
  ON_BN_CLICKED(1076, OnArchitectDefaults)
  ON_LBN_SELCHANGE(1019, OnListSelChange)
  ON_EN_SETFOCUS(1075, OnEditFocus)
END_MESSAGE_MAP()

CExtension::CExtension(CWnd* parent) : CDialog(app::kExtensionDialogTemplate, parent) {}

void CExtension::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, 1019, m_list);
  DDX_Control(dx, 1075, m_edit);
}

BOOL CExtension::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CWnd* defaults = GetDlgItem(1076)) defaults->ShowWindow(SW_HIDE);
  m_whiteBrush.CreateSolidBrush(RGB(255, 255, 255));
  m_edit.SetWindowText(u"Type Extension");
  for (const auto& item : app::ReadBackupExtensions(m_mainIni)) m_list.AddString(item.c_str());
  return TRUE;
}

// Enter and Escape neither close the dialog nor press a button: it closes
// through its close box alone.
BOOL CExtension::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

HBRUSH CExtension::OnCtlColor(CDC* dc, CWnd*, UINT) {
  if (dc) dc->SetBkMode(TRANSPARENT);
  return m_whiteBrush;
}

void CExtension::Say(const char16_t* text) { MessageBoxW(m_hWnd, text, app::kCaption, MB_OK); }

std::vector<std::u16string> CExtension::Items() const {
  std::vector<std::u16string> items;
  for (int i = 0; i < m_list.GetCount(); ++i) {
    CString text;
    m_list.GetText(i, text);
    items.push_back(text.str());
  }
  return items;
}

void CExtension::WriteList(const std::vector<std::u16string>& items) {
  std::u16string joined;
  if (!app::JoinExtensions(items, &joined)) return;  // Add refuses what would not fit
  const app::IniFile ini(m_mainIni);
  ini.Write(u"BackupExt", u"count", win::Format(u"%d", int(items.size())));
  ini.Write(u"BackupExt", u"Ext", joined);
}

void CExtension::OnEditFocus() {
  CString text;
  m_edit.GetWindowText(text);
  if (win::EqualsNoCase(text.str(), app::kPlaceholder)) m_edit.SetWindowText(u"");
}

void CExtension::OnListSelChange() {
  const int selected = m_list.GetCurSel();
  if (selected >= 0) m_list.SetCheck(selected, m_list.GetCheck(selected) ? 0 : 1);
}

void CExtension::OnAdd() {
  CString typed;
  m_edit.GetWindowText(typed);
  std::u16string text = win::ToUpper(typed.str());
  if (text.empty() || text == u" " || win::EqualsNoCase(text, app::kPlaceholder)) {
    Say(u"Please add extension first");
    return;
  }
  if (text == u".") {
    Say(u"Please add proper extension format");
    return;
  }
  if (text.find(u'.') == std::u16string::npos) text = u"." + text;
  if (m_list.FindStringExact(-1, text.c_str()) >= 0) {
    Say(u"Extension already exists in list");
    m_edit.SetWindowText(u"");
    return;
  }
  std::vector<std::u16string> items = Items();
  items.push_back(text);
  std::u16string joined;
  // A list too long for its value is refused whole, never written cut.
  if (!app::JoinExtensions(items, &joined)) {
    Say(u"The extension list is full");
    return;
  }
  m_list.AddString(text.c_str());
  m_edit.SetWindowText(u"");
  WriteList(Items());
}

void CExtension::OnRemove() {
  if (m_list.GetCount() == 0) return;
  for (int i = 0; i < m_list.GetCount();) {
    if (m_list.GetCheck(i)) {
      m_list.DeleteString(UINT(i));
    } else {
      ++i;
    }
  }
  const int selected = m_list.GetCurSel();
  if (selected >= 0) m_list.DeleteString(UINT(selected));
  WriteList(Items());
}

void CExtension::OnRemoveAll() {
  m_list.ResetContent();
  WriteList({});
}

void CExtension::OnArchitectDefaults() {
  m_list.ResetContent();
  for (const char16_t* ext : {u".DWG", u".DXF", u".SKP"}) m_list.AddString(ext);
  WriteList({u".DWG", u".DXF", u".SKP"});
}
