#include "app/datewise_deletion.h"

#include <ctime>

#include "app/companion_libraries.h"
#include "app/dates.h"
#include "app/folder_protection.h"
#include "app/tree_walk.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"

namespace app {
namespace {

constexpr const WCHAR* kListHeadings = u"Sr. No., 50 ; File path , 350 ;Date,140; Status ,140";
constexpr int kPathColumn = 1;
constexpr int kStatusColumn = 3;
constexpr DWORD kListStyles = 0x525;  // grid lines, check boxes, full-row selection, flat scroll bars, info tips
constexpr long long kSecondsPerDay = 86400;
constexpr ULONGLONG kFileTimeOf1970 = 116444736000000000ull;

// Whole seconds since 1970 of a file time, rounded down.
long long SecondsOf(const FILETIME& time) {
  const long long ticks = static_cast<long long>(win::FileTimeValue(time) - kFileTimeOf1970);
  return ticks >= 0 ? ticks / 10000000 : -((-ticks + 9999999) / 10000000);
}

std::optional<std::u16string> LocalDate(long long seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  if (!localtime_r(&t, &local)) return std::nullopt;
  SYSTEMTIME st{};
  st.wDay = WORD(local.tm_mday);
  st.wMonth = WORD(local.tm_mon + 1);
  st.wYear = WORD(local.tm_year + 1900);
  return DashDate(st);
}

// The edit's number as the run-time's text-to-integer reads it: spaces, a
// sign, digits; no digits give 0. Large counts stop at a bound that no
// date after 1970 can be that far back from.
long long WholeNumber(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  long long n = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) n = std::min(n * 10 + (text[i] - u'0'), 1LL << 40);
  return negative ? -n : n;
}

}  // namespace

std::optional<long long> LocalMidnightOfDate(std::u16string_view date) {
  const auto day = ReadDate(date);
  if (!day) return std::nullopt;
  tm local{};
  local.tm_mday = day->day;
  local.tm_mon = day->month - 1;
  local.tm_year = day->year - 1900;
  local.tm_isdst = -1;  // the zone rules say whether that midnight is summer time
  const time_t t = mktime(&local);
  if (t == time_t(-1)) return std::nullopt;
  return static_cast<long long>(t);
}

std::optional<std::u16string> DateDaysBefore(long long now, long long days) {
  if (days < 1 || days > now / kSecondsPerDay) return std::nullopt;
  return LocalDate(now - days * kSecondsPerDay);
}

std::vector<WrittenFile> FilesWrittenSince(const std::u16string& folder, long long threshold) {
  std::vector<WrittenFile> files;
  WalkTree(
      folder,
      [&](const std::u16string& path, const WIN32_FIND_DATAW& data) {
        if (IsLink(data)) return false;
        if (IsFolder(data)) return true;
        const long long written = SecondsOf(data.ftLastWriteTime);
        if (written >= threshold) {
          const auto date = LocalDate(written);
          files.push_back({path, date ? *date : u"-"});
        }
        return false;
      },
      [](const std::u16string&) {});
  return files;
}

}  // namespace app

BEGIN_MESSAGE_MAP(DelBkpDate, CDialog)
  ON_BN_CLICKED(1110, OnSelectDate)
  ON_BN_CLICKED(1111, OnPreviousDays)
  ON_BN_CLICKED(1113, OnShow)
  ON_BN_CLICKED(1030, OnSelectAll)
  ON_NOTIFY(LVN_ITEMCHANGED, 1114, OnListItemChanged)
  ON_BN_CLICKED(1108, OnDelete)
END_MESSAGE_MAP()

DelBkpDate::DelBkpDate(CWnd* parent) : CDialog(app::kDatewiseDeletionTemplate, parent) {}

void DelBkpDate::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, 1116, m_date);
  DDX_Control(dx, 1110, m_selectDate);
  DDX_Control(dx, 1111, m_previousDays);
  DDX_Control(dx, 1112, m_days);
  DDX_Control(dx, 1113, m_show);
  DDX_Control(dx, 1114, m_list);
  DDX_Control(dx, 1030, m_selectAll);
  DDX_Control(dx, 1108, m_delete);
}

BOOL DelBkpDate::OnInitDialog() {
  CDialog::OnInitDialog();
  m_date.SetFormat(u"dd-MM-yyyy");
  m_selectDate.SetCheck(BST_CHECKED);
  m_previousDays.SetCheck(BST_UNCHECKED);
  UseDatePicker(true);
  m_list.SetExtendedStyle(app::kListStyles);
  m_list.SetHeadings(app::kListHeadings);
  m_list.LoadColumnInfo();
  return TRUE;
}

void DelBkpDate::UseDatePicker(bool picker) {
  (picker ? m_previousDays : m_selectDate).SetCheck(BST_UNCHECKED);
  m_days.EnableWindow(!picker);
  m_date.EnableWindow(picker);
  m_list.DeleteAllItems();
}

void DelBkpDate::OnSelectDate() {
  if (m_selectDate.GetCheck() == BST_CHECKED) UseDatePicker(true);
}

void DelBkpDate::OnPreviousDays() {
  if (m_previousDays.GetCheck() == BST_CHECKED) UseDatePicker(false);
}

void DelBkpDate::OnShow() {
  m_list.DeleteAllItems();
  std::u16string date;
  if (m_previousDays.GetCheck() == BST_CHECKED) {
    CString text;
    m_days.GetWindowText(text);
    // A count that reaches before 1970 names no date and is refused too.
    const long long now = static_cast<long long>((win::UtcNow() - app::kFileTimeOf1970) / 10000000);
    const auto before = app::DateDaysBefore(now, app::WholeNumber(text.str()));
    if (!before) {
      AfxMessageBox(u"Please enter the days.");
      return;
    }
    date = *before;
  } else {
    CString text;
    m_date.GetWindowText(text);
    date = text.str();
  }
  const auto threshold = app::LocalMidnightOfDate(date);
  if (!threshold) return;
  m_dateText = date;
  m_threshold = *threshold;
  m_count = 0;
  m_show.EnableWindow(FALSE);
  for (const app::WrittenFile& file : app::FilesWrittenSince(m_backupFolder, m_threshold)) {
    const std::u16string number = win::Format(u"%d", ++m_count);
    m_list.AddItem({number.c_str(), file.path.c_str(), file.date.c_str(), u"Present"});
  }
  m_show.EnableWindow(TRUE);
}

void DelBkpDate::OnSelectAll() {
  const BOOL check = m_selectAll.GetCheck() == BST_CHECKED;
  for (int row = 0; row < m_list.GetItemCount(); ++row) {
    if (m_list.GetItemText(row, app::kStatusColumn).str() != u"Deleted") m_list.SetCheck(row, check);
  }
}

void DelBkpDate::OnListItemChanged(NMHDR* header, LRESULT* result) {
  *result = 0;
  const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
  const UINT checked = INDEXTOSTATEIMAGEMASK(2);
  const bool nowChecked = (change->uNewState & LVIS_STATEIMAGEMASK) == checked;
  const bool wasChecked = (change->uOldState & LVIS_STATEIMAGEMASK) == checked;
  if (nowChecked && !wasChecked && m_list.GetItemText(change->iItem, app::kStatusColumn).str() == u"Deleted") {
    m_list.SetCheck(change->iItem, FALSE);
  }
}

void DelBkpDate::OnDelete() {
  bool any = false;
  std::u16string message;
  // The index forgets each archive deleted, so the next run stores its file
  // again.
  app::CompanionLibraries libs;
  for (int row = 0; row < m_list.GetItemCount(); ++row) {
    if (!m_list.GetCheck(row)) continue;
    if (!any) app::LoadWebLogLibrary(libs);
    any = true;
    const std::u16string path = m_list.GetItemText(row, app::kPathColumn).str();
    // A link put there since the listing goes itself; its target keeps its rights.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      app::RemoveReadOnly(message, path);
    }
    const bool deleted = DeleteFileW(path.c_str()) != FALSE;
    if (deleted) app::ForgetStoredFile(libs, path);
    m_list.SetColumn3Text(row, deleted ? u"Deleted" : u"Field");
    m_list.EnsureVisible(row, FALSE);
    // Every other state bit cleared: the check box goes with them.
    m_list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, UINT(-1));
    m_list.SetFocus();
  }
  app::FreeRunLibraries(libs);
  AfxMessageBox(any ? u"Backup Deleted." : u"Please select the file for delete.");
}
