#include "app/sort_list_ctrl.h"

#include <string_view>

#include "platform/mfc/app.h"
#include "platform/mfc/cstring.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"

namespace {

constexpr COLORREF kAlertRow = RGB(255, 74, 74);
constexpr COLORREF kTodayRow = RGB(174, 255, 174);
// Single line, vertically centred, unclipped, no prefix, ending in "...".
constexpr UINT kHeaderTextFlags = DT_SINGLELINE | DT_VCENTER | DT_NOCLIP | DT_NOPREFIX | DT_END_ELLIPSIS;

// The digits at [at, at + count) of a cell read as a number; the part past
// the text's end reads as nothing, so a short text never reads beyond itself.
int NumberAt(const std::u16string& s, size_t at, size_t count) {
  if (at >= s.size()) return 0;
  return _wtoi(std::u16string(s, at, count).c_str());
}

int Order(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

bool AllDigits(const std::u16string& s) {
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

bool DigitsAt(const std::u16string& s, std::initializer_list<size_t> positions) {
  for (size_t p : positions) {
    if (s[p] < u'0' || s[p] > u'9') return false;
  }
  return true;
}

// "dd/mm/yyyy"
bool IsDate(const std::u16string& s) {
  return s.size() == 10 && s[2] == u'/' && s[5] == u'/' && DigitsAt(s, {0, 1, 3, 4, 6, 7, 8, 9});
}

// "dd/mm/yyyy hh:mm" and three characters more (the seconds, unread).
bool IsDateTime(const std::u16string& s) {
  return s.size() == 19 && s[2] == u'/' && s[5] == u'/' && s[10] == u' ' && s[13] == u':' &&
         DigitsAt(s, {0, 1, 3, 4, 6, 7, 8, 9, 11, 12, 14, 15});
}

int CompareDates(const std::u16string& a, const std::u16string& b) {
  for (auto [at, count] : {std::pair<size_t, size_t>{6, 4}, {3, 2}, {0, 2}}) {
    if (int c = Order(NumberAt(a, at, count), NumberAt(b, at, count))) return c;
  }
  return 0;
}

int CompareDateTimes(const std::u16string& a, const std::u16string& b) {
  if (int c = CompareDates(a, b)) return c;
  for (auto [at, count] : {std::pair<size_t, size_t>{11, 2}, {14, 2}}) {
    if (int c = Order(NumberAt(a, at, count), NumberAt(b, at, count))) return c;
  }
  return 0;
}

// The first text decides how both are compared.
int CompareCells(const std::u16string& t1, const std::u16string& t2) {
  if (AllDigits(t1)) return Order(_wtoi(t1.c_str()), _wtoi(t2.c_str()));
  if (IsDateTime(t1)) return CompareDateTimes(t1, t2);
  if (IsDate(t1)) return CompareDates(t1, t2);
  return lstrcmpW(t1.c_str(), t2.c_str());
}

}  // namespace

// ---- header

void CSortHeaderCtrl::SetSortArrow(int column, BOOL ascending) {
  m_sortColumn = column;
  m_ascending = ascending;
  HDITEMW item{};
  item.mask = HDI_FORMAT;
  if (GetItem(column, &item)) {
    item.fmt |= HDF_OWNERDRAW;
    SetItem(column, &item);
  }
  Invalidate(TRUE);
}

void CSortHeaderCtrl::DrawItem(LPDRAWITEMSTRUCT item) {
  if (!item || !item->hDC) return;
  WCHAR text[256] = {};
  HDITEMW hd{};
  hd.mask = HDI_TEXT | HDI_FORMAT;
  hd.pszText = text;
  hd.cchTextMax = 255;
  GetItem(int(item->itemID), &hd);
  UINT flags = kHeaderTextFlags;
  if (hd.fmt & HDF_CENTER) flags |= DT_CENTER;
  else if (hd.fmt & HDF_RIGHT) flags |= DT_RIGHT;

  // Our own wrapper, not a temporary one: a message sent while drawing may
  // drop the framework's temporary drawing objects.
  CDC dc;
  dc.Attach(item->hDC);
  const int saved = dc.SaveDC();
  const CRect r(item->rcItem);
  dc.IntersectClipRect(&r);
  dc.FillSolidRect(&r, ::GetSysColor(COLOR_BTNFACE));

  CRect label = r;
  if (item->itemState & ODS_SELECTED) {
    label.OffsetRect(1, 0);
    label.top += 2;
  }
  const int o = r.Height() / 4;
  const bool sorted = int(item->itemID) == m_sortColumn;
  if (sorted) label.right -= 3 * o;
  label.left += o;
  label.right -= o;
  if (label.left < label.right) dc.DrawText(text, -1, &label, flags);

  if (sorted) {
    CPen light(PS_SOLID, 1, ::GetSysColor(COLOR_BTNHIGHLIGHT));
    CPen shadow(PS_SOLID, 1, ::GetSysColor(COLOR_BTNSHADOW));
    const int right = r.right, b = r.bottom;
    const HGDIOBJ old = dc.SelectObject(light.m_hObject);
    if (m_ascending) {
      dc.MoveTo(right - 2 * o, o);
      dc.LineTo(right - o, b - o - 1);
      dc.LineTo(right - 3 * o - 2, b - o - 1);
      dc.SelectObject(shadow.m_hObject);
      dc.MoveTo(right - 3 * o - 1, b - o - 1);
      dc.LineTo(right - 2 * o, o - 1);
    } else {
      dc.MoveTo(right - o - 1, o);
      dc.LineTo(right - 2 * o - 1, b - o);
      dc.SelectObject(shadow.m_hObject);
      dc.MoveTo(right - 2 * o - 2, b - o);
      dc.LineTo(right - 3 * o - 1, o);
      dc.LineTo(right - o - 1, o);
    }
    dc.SelectObject(old);
  }
  dc.RestoreDC(saved);
  dc.Detach();
}

void CSortHeaderCtrl::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    const int count = GetItemCount();
    if (count == -1) return;
    ar << count;
    for (int i = 0; i < count; ++i) {
      HDITEMW item{};
      item.mask = HDI_WIDTH;
      GetItem(i, &item);
      ar << item.cxy;
    }
    return;
  }
  int count = 0;
  ar >> count;
  if (ar.IsFailed() || count != GetItemCount()) return;
  std::vector<int> widths(size_t(count), 0);
  for (int& w : widths) ar >> w;
  // A cut-short value would set the missing widths to 0 and hide columns.
  if (ar.IsFailed()) return;
  for (int i = 0; i < count; ++i) {
    HDITEMW item{};
    item.mask = HDI_WIDTH;
    item.cxy = widths[size_t(i)];
    SetItem(i, &item);
  }
}

// ---- list

const AFX_MSGMAP* CSortListCtrl::GetThisMessageMap() {
  using ThisClass = CSortListCtrl;
  static const AFX_MSGMAP_ENTRY entries[] = {
      ON_NOTIFY_REFLECT(LVN_COLUMNCLICK, OnColumnClick)
      ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, OnCustomDraw)
      ON_WM_DESTROY()
      {0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {&CListCtrl::GetThisMessageMap, entries};
  return &map;
}

CSortListCtrl::CSortListCtrl() = default;

CSortListCtrl::~CSortListCtrl() {
  // Destroying the window here, while this is still a sorting list, lets
  // WM_DESTROY free the rows' records.
  if (m_hWnd) DestroyWindow();
}

BOOL CSortListCtrl::SetHeadings(LPCTSTR headings) {
  const std::u16string_view text = win::View(headings);
  size_t pos = 0;
  for (;;) {
    const size_t comma = text.find(u',', pos);
    if (comma == std::u16string_view::npos) return TRUE;
    const std::u16string title(text.substr(pos, comma - pos));
    const size_t semicolon = text.find(u';', comma + 1);
    const std::u16string width(text.substr(comma + 1, semicolon == std::u16string_view::npos ? std::u16string_view::npos
                                                                                           : semicolon - comma - 1));
    if (InsertColumn(m_columnCount, title.c_str(), LVCFMT_LEFT, _wtoi(width.c_str())) == -1) return FALSE;
    ++m_columnCount;
    if (semicolon == std::u16string_view::npos) return TRUE;
    pos = semicolon + 1;
  }
}

int CSortListCtrl::AddItem(std::initializer_list<LPCTSTR> texts) {
  if (m_columnCount <= 0 || texts.size() != size_t(m_columnCount)) return -1;
  auto record = std::make_unique<app::SortItemData>();
  for (LPCTSTR t : texts) record->texts.emplace_back(win::View(t));
  const int row = InsertItem(GetItemCount(), record->texts[0].c_str());
  if (row < 0) return -1;
  for (int c = 1; c < m_columnCount; ++c) SetItemText(row, c, record->texts[size_t(c)].c_str());
  const LPARAM key = reinterpret_cast<LPARAM>(record.get());
  if (!SetItemData(row, DWORD_PTR(key))) {
    DeleteItem(row);
    return -1;
  }
  m_records.emplace(key, std::move(record));
  return row;
}

app::SortItemData* CSortListCtrl::RecordOf(LPARAM data) const {
  auto it = m_records.find(data);
  return it == m_records.end() ? nullptr : it->second.get();
}

BOOL CSortListCtrl::SetColumn3Text(int row, LPCTSTR text) {
  if (!SetItemText(row, 3, text)) return FALSE;
  if (app::SortItemData* record = RecordOf(LPARAM(GetItemData(row)))) {
    if (record->texts.size() < 4) record->texts.resize(4);
    record->texts[3] = std::u16string(win::View(text));
  }
  return TRUE;
}

void CSortListCtrl::FreeItemData(int row) {
  if (row < 0 || row >= GetItemCount()) return;
  m_records.erase(LPARAM(GetItemData(row)));
  SetItemData(row, 0);
}

void CSortListCtrl::FreeAllItemData() {
  for (int row = GetItemCount() - 1; row >= 0; --row) FreeItemData(row);
  // Rows deleted through the base list left their records here.
  m_records.clear();
}

BOOL CSortListCtrl::DeleteAllItems() {
  FreeAllItemData();
  return CListCtrl::DeleteAllItems();
}

void CSortListCtrl::LoadColumnInfo() {
  CWinApp* app = AfxGetApp();
  if (!app || !m_hWnd || !m_header.m_hWnd) return;
  CString name;
  name.Format(u"%d", GetDlgCtrlID());
  BYTE* data = nullptr;
  UINT bytes = 0;
  if (app->GetProfileBinary(u"ListCtrls", name, &data, &bytes) && data && bytes > 0) {
    CMemFile file(data, bytes);
    CArchive ar(&file, CArchive::load, 4096);
    m_header.Serialize(ar);
    ar.Close();
    m_header.Invalidate();
  }
  delete[] data;
}

void CSortListCtrl::PreSubclassWindow() {
  CListCtrl::PreSubclassWindow();
  HWND header = reinterpret_cast<HWND>(SendMessage(LVM_GETHEADER));
  if (header && !m_header.m_hWnd) m_header.SubclassWindow(header);
}

void CSortListCtrl::OnColumnClick(NMHDR* header, LRESULT* result) {
  const int column = reinterpret_cast<NMLISTVIEW*>(header)->iSubItem;
  m_ascending = column != m_sortColumn ? TRUE : !m_ascending;
  m_sortColumn = column;
  m_header.SetSortArrow(column, m_ascending);
  SortItems(&CSortListCtrl::CompareItems, DWORD_PTR(this));
  Invalidate(TRUE);
  *result = 0;
}

int CSortListCtrl::CompareItems(LPARAM item1, LPARAM item2, LPARAM list) {
  const auto* self = reinterpret_cast<const CSortListCtrl*>(list);
  static const std::u16string kNone;
  auto cell = [self](LPARAM data) -> const std::u16string& {
    const app::SortItemData* record = self->RecordOf(data);
    const size_t c = size_t(self->m_sortColumn);
    return record && self->m_sortColumn >= 0 && c < record->texts.size() ? record->texts[c] : kNone;
  };
  const std::u16string& t1 = cell(item1);
  const std::u16string& t2 = cell(item2);
  return self->m_ascending ? CompareCells(t1, t2) : CompareCells(t2, t1);
}

void CSortListCtrl::OnCustomDraw(NMHDR* header, LRESULT* result) {
  auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
  *result = 0;
  if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
    *result = CDRF_NOTIFYITEMDRAW;
    return;
  }
  if (draw->nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return;
  const int row = int(draw->nmcd.dwItemSpec);
  const CString size = GetItemText(row, 4);
  const CString status = GetItemText(row, 10);
  if (_wcsicmp(size, u"0 bytes") == 0 || _wcsicmp(status, u"NOTOK") == 0) {
    draw->clrTextBk = kAlertRow;
    *result = CDRF_NEWFONT;
    return;
  }
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  CString today;
  today.Format(u"%02d/%02d/%04d", int(now.wDay), int(now.wMonth), int(now.wYear));
  const CString when = GetItemText(row, 3);
  if (win::View(when).find(win::View(today)) != std::u16string_view::npos) {
    draw->clrTextBk = kTodayRow;
    *result = CDRF_NEWFONT;
  }
}

void CSortListCtrl::OnDestroy() {
  FreeAllItemData();
  CListCtrl::OnDestroy();
}
