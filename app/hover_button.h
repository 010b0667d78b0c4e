#pragma once
// The image button of the skinned dialogs: its face is one frame of a strip
// of three side by side (normal, pressed, hovered), and it lights up while
// the mouse rests on it.
#include "platform/mfc/mfc.h"

namespace app {
// The application's resource library (null when it did not load); the
// application object sets it once it has loaded the library.
HMODULE ResourceLibrary();
void SetResourceLibrary(HMODULE module);
// The `source` of LoadBitmapStrip that names the resource library; any
// other value names the program's own resources.
inline constexpr int kFromResourceLibrary = 3;
}  // namespace app

class CHoverBtn : public CBitmapButton {
  DECLARE_DYNAMIC(CHoverBtn)

 public:
  CHoverBtn() = default;

  // Loads the strip (replacing the one held) and sizes the button to one
  // frame without moving it. Returns 1. When the bitmap cannot be loaded the
  // button keeps its size and draws nothing.
  int LoadBitmapStrip(UINT id, int source);
  void DrawItem(LPDRAWITEMSTRUCT item) override;
  BOOL PreTranslateMessage(MSG* msg) override;

  bool IsHovered() const { return m_bHover; }
  int FrameWidth() const { return m_frameWidth; }
  int FrameHeight() const { return m_frameHeight; }

 protected:
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnMouseHover(UINT flags, CPoint point);
  afx_msg void OnMouseLeave();
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  BOOL m_bHover = FALSE;
  int m_frameWidth = 0;
  int m_frameHeight = 0;
  CBitmap m_strip;
  BOOL m_bTracking = FALSE;
  CToolTipCtrl m_toolTip;
};
