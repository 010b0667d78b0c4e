#include "app/local_bkp_err_stat.h"

#include <unordered_map>

#include "app/configuration.h"
#include "app/ini_file.h"
#include "app/program_log.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_process.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/win_clipboard.h"

namespace app {
namespace {

constexpr int kListId = 1092;
constexpr int kTotalId = 1093;
constexpr int kPathColumn = 1;
constexpr DWORD kListStyles = 0x521;  // grid lines, full-row selection, flat scroll bars, info tips
constexpr DWORD kValueChars = 1024;   // a path of at most 1,023 characters

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Cuts the text to at most `limit` units, never through a character of two:
// half a pair would end the text with a lone surrogate.
void CutToWholeCharacters(std::u16string& text, size_t limit) {
  if (text.size() <= limit) return;
  const bool splitsPair = limit > 0 && text[limit - 1] >= 0xD800 && text[limit - 1] <= 0xDBFF;
  text.resize(limit - (splitsPair ? 1 : 0));
}

}  // namespace

bool HasHighCharacter(std::u16string_view text) {
  for (char16_t c : text) {
    if (c > 192) return true;
  }
  return false;
}

std::u16string ExplorerSelectParameters(const std::u16string& path) {
  if (path.empty() || path.find_first_of(u"\"\r\n") != std::u16string::npos) return {};
  std::u16string shown = path;
  if (HasHighCharacter(path)) {
    const size_t slash = path.rfind(u'\\');
    if (slash != std::u16string::npos) shown = path.substr(0, slash);
  }
  return u"/select,\"" + shown + u"\"";
}

}  // namespace app

BEGIN_MESSAGE_MAP(CLocalBkpErrStat, CDialog)
  ON_NOTIFY(NM_RCLICK, 1092, OnListRightClick)
  ON_COMMAND(app::kOpenFilePathCommand, OnOpenFilePath)
  ON_COMMAND(app::kCopyAllCommand, OnCopyAll)
  ON_NOTIFY(NM_DBLCLK, 1092, OnListDoubleClick)
  ON_NOTIFY(NM_CLICK, 1092, OnListClick)
END_MESSAGE_MAP()

CLocalBkpErrStat::CLocalBkpErrStat(CWnd* parent) : CDialog(app::kStatusDialogTemplate, parent) {}

void CLocalBkpErrStat::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, app::kListId, m_list);
}

BOOL CLocalBkpErrStat::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(u"Local Backup Status");
  m_list.SetExtendedStyle(app::kListStyles);
  const std::u16string data = app::DataFolder();
  m_errorLog = win::Format(u"%s\\BkpFileError.log", data.c_str());
  m_skipIni = win::Format(u"%s\\EntSkipPath.ini", data.c_str());
  CWnd* total = GetDlgItem(app::kTotalId);
  if (total) total->ShowWindow(SW_HIDE);
  if (m_mode == u"ERR") {
    m_list.SetHeadings(u"Sr No.,50;Error File Paths,600");
    if (!app::Exists(m_errorLog)) return TRUE;
    m_kind = 1;
  } else if (m_mode == u"SKIP") {
    m_list.SetHeadings(u"Sr No.,50;Skip File Paths,600");
    if (!app::Exists(m_skipIni)) return TRUE;
    m_kind = 2;
  } else {
    return TRUE;
  }
  if (total) total->ShowWindow(SW_SHOW);
  FillStatusList();
  return TRUE;
}

void CLocalBkpErrStat::FillStatusList() {
  const app::IniFile file(m_kind == 1 ? m_errorLog : m_skipIni);
  const WCHAR* section = m_kind == 1 ? u"Error Files" : u"SkipPath";
  const int count = file.ReadInt(section, u"count", 0);
  // One read of the section for every row; the first of two equal keys
  // holds, as a read of the key gives it.
  std::unordered_map<std::u16string, std::u16string> values;
  for (auto& [key, value] : file.ReadSection(section)) {
    app::CutToWholeCharacters(value, app::kValueChars - 1);
    values.emplace(win::ToUpper(key), std::move(value));
  }
  const int rows = std::min(count, app::kMaxStatusRows);
  for (int i = 1; i <= rows; ++i) {
    const std::u16string number = win::Format(u"%d", i);
    const auto found = values.find(number);
    const std::u16string& path = found == values.end() ? std::u16string(u"-") : found->second;
    m_list.AddItem({number.c_str(), path.c_str()});
  }
  if (rows < count) {
    app::WriteProgramLog(win::Format(u"Status list shows the first %d of %d paths", rows, count));
  }
  SetDlgItemText(app::kTotalId, win::Format(u"Total : %d", count).c_str());
}

void CLocalBkpErrStat::RememberClickedRow(const NMHDR* header) {
  if (m_list.GetSelectedCount() == 0) return;
  m_clickedRow = reinterpret_cast<const NMITEMACTIVATE*>(header)->iItem;
}

void CLocalBkpErrStat::OnListClick(NMHDR* header, LRESULT* result) {
  *result = 0;
  RememberClickedRow(header);
}

void CLocalBkpErrStat::OnListRightClick(NMHDR* header, LRESULT* result) {
  *result = 0;
  if (m_list.GetSelectedCount() == 0) return;
  RememberClickedRow(header);
  if (!m_menu.LoadMenu(app::kStatusMenu)) return;
  POINT at{};
  GetCursorPos(&at);
  if (CMenu* popup = m_menu.GetSubMenu(0)) popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, this);
  m_menu.DestroyMenu();
}

void CLocalBkpErrStat::OnListDoubleClick(NMHDR* header, LRESULT* result) {
  *result = 0;
  RememberClickedRow(header);
  OnOpenFilePath();
}

void CLocalBkpErrStat::OnOpenFilePath() {
  if (m_clickedRow < 0 || m_clickedRow >= m_list.GetItemCount()) return;
  const std::u16string parameters = app::ExplorerSelectParameters(m_list.GetItemText(m_clickedRow, app::kPathColumn).str());
  if (parameters.empty()) return;
  ShellExecuteW(m_hWnd, u"open", u"explorer.exe", parameters.c_str(), nullptr, SW_SHOWDEFAULT);
}

void CLocalBkpErrStat::OnCopyAll() {
  if (!OpenClipboard(m_hWnd)) return;
  EmptyClipboard();
  const int rows = m_list.GetItemCount();
  if (rows > 0) {
    std::u16string text;
    for (int i = 0; i < rows && text.size() < app::kCopyAllLimit; ++i) {
      text += m_list.GetItemText(i, app::kPathColumn).str();
      text += u'\n';
    }
    app::CutToWholeCharacters(text, app::kCopyAllLimit);
    const SIZE_T bytes = (text.size() + 1) * sizeof(WCHAR);
    if (HGLOBAL block = GlobalAlloc(GMEM_FIXED, bytes)) {
      auto* out = static_cast<WCHAR*>(GlobalLock(block));
      std::copy(text.begin(), text.end(), out);
      out[text.size()] = 0;
      GlobalUnlock(block);
      if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
    }
  }
  CloseClipboard();
}
