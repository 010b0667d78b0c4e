#include "platform/mfc/controls.h"

#include <vector>

#include "platform/mfc/app.h"

IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CBitmapButton, CButton)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CCheckListBox, CListBox)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)
IMPLEMENT_DYNAMIC(CDateTimeCtrl, CWnd)
IMPLEMENT_DYNAMIC(CLinkCtrl, CWnd)
IMPLEMENT_DYNAMIC(CToolTipCtrl, CWnd)
IMPLEMENT_DYNAMIC(CHeaderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CListCtrl, CWnd)


const AFX_MSGMAP* CButton::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {&CWnd::GetThisMessageMap, entries};
  return &map;
}

const AFX_MSGMAP* CBitmapButton::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {&CButton::GetThisMessageMap, entries};
  return &map;
}

const AFX_MSGMAP* CListCtrl::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {&CWnd::GetThisMessageMap, entries};
  return &map;
}

void CButton::DrawItem(LPDRAWITEMSTRUCT) {}

BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_DRAWITEM) {
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    if (result) *result = TRUE;
    return TRUE;
  }
  return CWnd::OnChildNotify(message, wParam, lParam, result);
}

BOOL CBitmapButton::LoadBitmaps(UINT normal, UINT selected, UINT focus, UINT disabled) {
  m_bitmap.DeleteObject();
  m_bitmapSel.DeleteObject();
  m_bitmapFocus.DeleteObject();
  m_bitmapDisabled.DeleteObject();
  if (!m_bitmap.LoadBitmap(normal)) return FALSE;
  if (selected) m_bitmapSel.LoadBitmap(selected);
  if (focus) m_bitmapFocus.LoadBitmap(focus);
  if (disabled) m_bitmapDisabled.LoadBitmap(disabled);
  return TRUE;
}

void CBitmapButton::SizeToContent() {
  BITMAP bm{};
  if (!m_bitmap.m_hObject || !m_bitmap.GetBitmap(&bm)) return;
  SetWindowPos(nullptr, 0, 0, bm.bmWidth, bm.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CBitmapButton::DrawItem(LPDRAWITEMSTRUCT item) {
  if (!item) return;
  CBitmap* face = &m_bitmap;
  if ((item->itemState & ODS_SELECTED) && m_bitmapSel.m_hObject) face = &m_bitmapSel;
  else if ((item->itemState & ODS_FOCUS) && m_bitmapFocus.m_hObject) face = &m_bitmapFocus;
  else if ((item->itemState & ODS_DISABLED) && m_bitmapDisabled.m_hObject) face = &m_bitmapDisabled;
  if (!face->m_hObject) return;
  CDC* dc = CDC::FromHandle(item->hDC);
  CDC memory;
  memory.CreateCompatibleDC(dc);
  CBitmap* old = memory.SelectObject(face);
  BITMAP bm{};
  face->GetBitmap(&bm);
  dc->BitBlt(item->rcItem.left, item->rcItem.top, bm.bmWidth, bm.bmHeight, &memory, 0, 0, SRCCOPY);
  memory.SelectObject(old);
}

void CComboBox::GetLBText(int i, CString& out) const {
  int n = int(SendMessage(CB_GETLBTEXTLEN, WPARAM(i)));
  if (n < 0) {
    out.Empty();
    return;
  }
  WCHAR* p = out.GetBuffer(n);
  SendMessage(CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(p));
  out.ReleaseBuffer();
}

void CListBox::GetText(int i, CString& out) const {
  int n = GetTextLen(i);
  if (n < 0) {
    out.Empty();
    return;
  }
  WCHAR* p = out.GetBuffer(n);
  SendMessage(LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(p));
  out.ReleaseBuffer();
}

void CProgressCtrl::GetRange(int& low, int& high) const {
  PBRANGE r{};
  SendMessage(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&r));
  low = r.iLow;
  high = r.iHigh;
}

BOOL CToolTipCtrl::Create(CWnd* parent, DWORD style) {
  RECT r{0, 0, 0, 0};
  return CreateEx(WS_EX_TOPMOST, TOOLTIPS_CLASS, nullptr, WS_POPUP | style, r, parent, 0);
}

BOOL CToolTipCtrl::AddTool(CWnd* tool, LPCTSTR text) {
  if (!tool || !m_hWnd) return FALSE;
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof(ti);
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = ::GetParent(tool->m_hWnd);
  ti.uId = reinterpret_cast<UINT_PTR>(tool->m_hWnd);
  std::u16string copy(win::View(text));
  ti.lpszText = copy.data();
  return BOOL(SendMessage(TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
}

void CToolTipCtrl::DelTool(CWnd* tool) {
  if (!tool || !m_hWnd) return;
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof(ti);
  ti.hwnd = ::GetParent(tool->m_hWnd);
  ti.uId = reinterpret_cast<UINT_PTR>(tool->m_hWnd);
  SendMessage(TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

void CToolTipCtrl::GetText(CString& out, CWnd* tool) const {
  out.Empty();
  if (!tool || !m_hWnd) return;
  WCHAR buf[1024] = {};
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof(ti);
  ti.hwnd = ::GetParent(tool->m_hWnd);
  ti.uId = reinterpret_cast<UINT_PTR>(tool->m_hWnd);
  ti.lpszText = buf;
  SendMessage(TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&ti));
  out = buf;
}

void CHeaderCtrl::DrawItem(LPDRAWITEMSTRUCT) {}

BOOL CHeaderCtrl::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_DRAWITEM) {
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    if (result) *result = TRUE;
    return TRUE;
  }
  return CWnd::OnChildNotify(message, wParam, lParam, result);
}

int CListCtrl::InsertColumn(int i, LPCTSTR heading, int format, int width, int subItem) {
  LVCOLUMNW col{};
  col.mask = LVCF_FMT | LVCF_TEXT;
  col.fmt = format;
  std::u16string text(win::View(heading));
  col.pszText = text.data();
  if (width != -1) {
    col.mask |= LVCF_WIDTH;
    col.cx = width;
  }
  if (subItem != -1) {
    col.mask |= LVCF_SUBITEM;
    col.iSubItem = subItem;
  }
  return int(SendMessage(LVM_INSERTCOLUMNW, WPARAM(i), reinterpret_cast<LPARAM>(&col)));
}

CListCtrl::~CListCtrl() { headerWrapper_.m_hWnd = nullptr; }

CHeaderCtrl* CListCtrl::GetHeaderCtrl() const {
  HWND h = reinterpret_cast<HWND>(SendMessage(LVM_GETHEADER));
  if (!h) return nullptr;
  if (auto* bound = dynamic_cast<CHeaderCtrl*>(CWnd::FromHandlePermanent(h))) return bound;
  headerWrapper_.m_hWnd = h;
  return &headerWrapper_;
}

int CListCtrl::InsertItem(int i, LPCTSTR text) {
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = i;
  std::u16string copy(win::View(text));
  item.pszText = copy.data();
  return InsertItem(&item);
}

BOOL CListCtrl::SetItemText(int i, int sub, LPCTSTR text) {
  LVITEMW item{};
  item.iSubItem = sub;
  std::u16string copy(win::View(text));
  item.pszText = copy.data();
  return BOOL(SendMessage(LVM_SETITEMTEXTW, WPARAM(i), reinterpret_cast<LPARAM>(&item)));
}

int CListCtrl::GetItemText(int i, int sub, LPTSTR buffer, int size) const {
  LVITEMW item{};
  item.iSubItem = sub;
  item.pszText = buffer;
  item.cchTextMax = size;
  return int(SendMessage(LVM_GETITEMTEXTW, WPARAM(i), reinterpret_cast<LPARAM>(&item)));
}

CString CListCtrl::GetItemText(int i, int sub) const {
  // Grows the buffer until the text fits, as the framework does.
  for (int size = 256;; size *= 2) {
    std::vector<WCHAR> buf(size_t(size), 0);
    int n = GetItemText(i, sub, buf.data(), size);
    if (n < size - 1 || size >= (1 << 20)) return CString(buf.data(), n);
  }
}

BOOL CListCtrl::SetItemData(int i, DWORD_PTR data) {
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = i;
  item.lParam = LPARAM(data);
  return SetItem(&item);
}

DWORD_PTR CListCtrl::GetItemData(int i) const {
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = i;
  return GetItem(&item) ? DWORD_PTR(item.lParam) : 0;
}

BOOL CListCtrl::SetItemState(int i, UINT state, UINT mask) {
  LVITEMW item{};
  item.state = state;
  item.stateMask = mask;
  return BOOL(SendMessage(LVM_SETITEMSTATE, WPARAM(i), reinterpret_cast<LPARAM>(&item)));
}

BOOL CListCtrl::GetCheck(int i) const {
  UINT image = (GetItemState(i, LVIS_STATEIMAGEMASK) >> 12);
  return image == 2;
}

BOOL CListCtrl::SetCheck(int i, BOOL check) {
  return SetItemState(i, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), LVIS_STATEIMAGEMASK);
}
