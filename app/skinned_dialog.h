#pragma once
// The skinned dialogs' base: a bitmap stretched over the whole client area
// as the background, and a window that can be dragged by any free point.
#include "platform/mfc/mfc.h"

using SetLayeredWindowAttributesFn = BOOL (*)(HWND, COLORREF, BYTE, DWORD);

class CDialogSK : public CDialog {
  DECLARE_DYNAMIC(CDialogSK)

 public:
  explicit CDialogSK(UINT templateId, CWnd* parent = nullptr);
  ~CDialogSK() override;

  // Takes ownership of `bitmap` (null removes the background). 0 when the
  // bitmap's size cannot be read; it is deleted then.
  int SetBitmap(HBITMAP bitmap);
  BOOL OnInitDialog() override;

  // The system's SetLayeredWindowAttributes, looked up by every construction;
  // null on a system without it.
  static SetLayeredWindowAttributesFn LayeredWindowAttributes();

 protected:
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnSize(UINT type, int cx, int cy);
  DECLARE_MESSAGE_MAP()

  BOOL m_bEasyMove = TRUE;
  HBITMAP m_hBitmap = nullptr;
  int m_dwWidth = 0;
  int m_dwHeight = 0;
  int m_loStyle = 3;  // stretched over the client area
};
