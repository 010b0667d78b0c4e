#include "app/hover_button.h"

#include <atomic>

namespace app {
namespace {
std::atomic<HMODULE> g_resourceLibrary{nullptr};
}
HMODULE ResourceLibrary() { return g_resourceLibrary; }
void SetResourceLibrary(HMODULE module) { g_resourceLibrary = module; }
}  // namespace app

IMPLEMENT_DYNAMIC(CHoverBtn, CBitmapButton)

BEGIN_MESSAGE_MAP(CHoverBtn, CBitmapButton)
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSEHOVER()
  ON_WM_MOUSELEAVE()
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

int CHoverBtn::LoadBitmapStrip(UINT id, int source) {
  // The strip held before is deleted, not just let go: the navigation
  // buttons reload theirs at every page change.
  m_strip.DeleteObject();
  HINSTANCE module = source == app::kFromResourceLibrary ? app::ResourceLibrary() : AfxGetInstanceHandle();
  auto* bitmap = static_cast<HBITMAP>(::LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS));
  BITMAP bm{};
  if (!bitmap || !::GetObjectW(bitmap, sizeof bm, &bm)) {
    if (bitmap) ::DeleteObject(bitmap);
    m_frameWidth = m_frameHeight = 0;
    return 1;
  }
  m_strip.Attach(bitmap);
  m_frameWidth = bm.bmWidth / 3;
  m_frameHeight = bm.bmHeight;
  if (m_hWnd) SetWindowPos(nullptr, 0, 0, m_frameWidth, m_frameHeight, SWP_NOMOVE | SWP_NOOWNERZORDER);
  return 1;
}

void CHoverBtn::DrawItem(LPDRAWITEMSTRUCT item) {
  if (!item || !m_strip.m_hObject) return;
  CDC* dc = CDC::FromHandle(item->hDC);
  CDC memory;
  memory.CreateCompatibleDC(dc);
  HGDIOBJ old = memory.SelectObject(m_strip.m_hObject);
  const int frame = (item->itemState & ODS_SELECTED) ? 1 : m_bHover ? 2 : 0;
  dc->BitBlt(0, 0, m_frameWidth, m_frameHeight, &memory, frame * m_frameWidth, 0, SRCCOPY);
  memory.SelectObject(old);
  memory.DeleteDC();
}

BOOL CHoverBtn::PreTranslateMessage(MSG* msg) {
  if (!m_toolTip.m_hWnd) {
    m_toolTip.Create(this, 0);
    m_toolTip.Activate(FALSE);
  }
  m_toolTip.RelayEvent(msg);
  return CWnd::PreTranslateMessage(msg);
}

void CHoverBtn::OnMouseMove(UINT flags, CPoint point) {
  if (!m_bTracking) {
    TRACKMOUSEEVENT track{sizeof track, TME_HOVER | TME_LEAVE, m_hWnd, 1};
    m_bTracking = ::TrackMouseEvent(&track);
  }
  CBitmapButton::OnMouseMove(flags, point);
}

void CHoverBtn::OnMouseHover(UINT, CPoint) {
  m_bHover = TRUE;
  Invalidate(TRUE);
}

void CHoverBtn::OnMouseLeave() {
  m_bTracking = FALSE;
  m_bHover = FALSE;
  Invalidate(TRUE);
}

void CHoverBtn::OnLButtonDown(UINT flags, CPoint point) { CBitmapButton::OnLButtonDown(flags, point); }
