#include "app/skinned_dialog.h"

#include <atomic>

#include "platform/kernel32/win_library.h"

namespace {
std::atomic<SetLayeredWindowAttributesFn> g_setLayered{nullptr};
}

IMPLEMENT_DYNAMIC(CDialogSK, CDialog)

BEGIN_MESSAGE_MAP(CDialogSK, CDialog)
  ON_WM_LBUTTONDOWN()
  ON_WM_ERASEBKGND()
  ON_WM_SIZE()
END_MESSAGE_MAP()

CDialogSK::CDialogSK(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {
  HMODULE user = GetModuleHandleW(u"USER32.DLL");
  g_setLayered = user ? win::ProcAs<SetLayeredWindowAttributesFn>(GetProcAddress(user, "SetLayeredWindowAttributes"))
                      : nullptr;
}

CDialogSK::~CDialogSK() {
  if (m_hBitmap) ::DeleteObject(m_hBitmap);
}

SetLayeredWindowAttributesFn CDialogSK::LayeredWindowAttributes() { return g_setLayered; }

int CDialogSK::SetBitmap(HBITMAP bitmap) {
  if (m_hBitmap) ::DeleteObject(m_hBitmap);
  m_hBitmap = nullptr;
  m_dwWidth = m_dwHeight = 0;
  if (bitmap) {
    BITMAP bm{};
    if (!::GetObjectW(bitmap, sizeof bm, &bm)) {
      ::DeleteObject(bitmap);
      return 0;
    }
    m_hBitmap = bitmap;
    m_dwWidth = bm.bmWidth;
    m_dwHeight = bm.bmHeight;
  }
  if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return 1;
}

BOOL CDialogSK::OnInitDialog() {
  CDialog::OnInitDialog();
  return TRUE;
}

void CDialogSK::OnLButtonDown(UINT flags, CPoint point) {
  // The system moves the window as if its caption were dragged.
  if (m_bEasyMove) PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(WORD(point.x), WORD(point.y)));
  CDialog::OnLButtonDown(flags, point);
}

BOOL CDialogSK::OnEraseBkgnd(CDC* dc) {
  const BOOL result = CDialog::OnEraseBkgnd(dc);
  if (m_hBitmap && dc) {
    CRect client;
    GetClientRect(&client);
    CDC memory;
    memory.CreateCompatibleDC(dc);
    HGDIOBJ old = memory.SelectObject(m_hBitmap);
    dc->StretchBlt(0, 0, client.Width(), client.Height(), &memory, 0, 0, m_dwWidth, m_dwHeight, SRCCOPY);
    memory.SelectObject(old);
    memory.DeleteDC();
  }
  return result;
}

void CDialogSK::OnSize(UINT type, int cx, int cy) {
  CDialog::OnSize(type, cx, cy);
  if (m_hBitmap) Invalidate(TRUE);
}
