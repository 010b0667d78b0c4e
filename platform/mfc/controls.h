/*
 * Gives each common Windows control a typed C++ face over SendMessage. The window itself keeps the
 * state, so these calls work the same on an object bound for good and on a temporary one made by
 * CWnd::FromHandle for a GetDlgItem caller. The exceptions with data of their own are the bitmap
 * button, which holds its faces, and the list view, which holds a spare header wrapper. Drawing
 * runs the other way: the parent receives WM_DRAWITEM and hands it back to the control object
 * through OnChildNotify.
 */
#pragma once
// The framework's control classes: thin wrappers that send the controls'
// messages, plus the owner-draw plumbing (DrawItem) of buttons and headers.
#include "platform/mfc/cwnd.h"

class CButton : public CWnd {
  DECLARE_DYNAMIC(CButton)

 public:
  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override { return GetThisMessageMap(); }

  // The value is one of the BST_ check states: 0 unchecked, 1 checked, 2 indeterminate for a
  // three-state button.
  int GetCheck() const { return int(SendMessage(BM_GETCHECK)); }
  void SetCheck(int check) { SendMessage(BM_SETCHECK, WPARAM(check)); }
  // A set of BST_ bits, so test it with a mask: pushed and focus bits can be set beside the check
  // state.
  UINT GetState() const { return UINT(SendMessage(BM_GETSTATE)); }
  void SetState(BOOL pushed) { SendMessage(BM_SETSTATE, pushed); }
  // Returns the bitmap shown before. The button does not take ownership, so the caller frees both
  // the old and the new one.
  HBITMAP SetBitmap(HBITMAP b) { return reinterpret_cast<HBITMAP>(SendMessage(BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(b))); }
  HBITMAP GetBitmap() const { return reinterpret_cast<HBITMAP>(SendMessage(BM_GETIMAGE, IMAGE_BITMAP)); }
  // Owner-drawn buttons draw here (the WM_DRAWITEM their parent got).
  virtual void DrawItem(LPDRAWITEMSTRUCT item);
  // Called on the control object while the parent handles the message, by ReflectTo in cwnd.cpp.
  // That looks up permanent objects only, so a button reached just through a temporary wrapper is
  // not asked to draw itself.
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

// A button drawn from up to four bitmaps. MakeTemporary creates a plain CButton for a button
// window, so a dialog must bind an object of this class itself, for example with DDX_Control.
class CBitmapButton : public CButton {
  DECLARE_DYNAMIC(CBitmapButton)

 public:
  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override { return GetThisMessageMap(); }

  // The four faces (normal, pressed, focused, disabled) from the framework's
  // resource module; the first is required.
  BOOL LoadBitmaps(UINT normal, UINT selected = 0, UINT focus = 0, UINT disabled = 0);
  void SizeToContent();
  void DrawItem(LPDRAWITEMSTRUCT item) override;

  // The faces belong to the button object: the CGdiObject destructor deletes their handles along
  // with it.
  CBitmap m_bitmap;
  CBitmap m_bitmapSel;
  CBitmap m_bitmapFocus;
  CBitmap m_bitmapDisabled;
};

class CStatic : public CWnd {
  DECLARE_DYNAMIC(CStatic)

 public:
  HBITMAP SetBitmap(HBITMAP b) { return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(b))); }
  HBITMAP GetBitmap() const { return reinterpret_cast<HBITMAP>(SendMessage(STM_GETIMAGE, IMAGE_BITMAP)); }
  // Returns the icon shown before. STM_SETICON carries the handle in wParam, unlike the image
  // messages above, which use lParam.
  HICON SetIcon(HICON icon) { return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon))); }
};

class CEdit : public CWnd {
  DECLARE_DYNAMIC(CEdit)

 public:
  BOOL SetReadOnly(BOOL readOnly = TRUE) { return BOOL(SendMessage(EM_SETREADONLY, readOnly)); }
  // Limits what the user can type or paste; text set by the program is not cut.
  void LimitText(int n) { SendMessage(EM_LIMITTEXT, WPARAM(n)); }
  // The zero wParam makes the hint disappear as soon as the edit gets the focus, even while it is
  // still empty.
  BOOL SetCueBanner(LPCTSTR text) { return BOOL(SendMessage(EM_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(text))); }
};

// Indexes start at 0, and a failed call returns a negative CB_ value, so check results before
// using them as an index.
class CComboBox : public CWnd {
  DECLARE_DYNAMIC(CComboBox)

 public:
  int AddString(LPCTSTR s) { return int(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s))); }
  // An index of -1 appends. Unlike AddString, this does not sort the item into place, even with
  // the CBS_SORT style.
  int InsertString(int i, LPCTSTR s) { return int(SendMessage(CB_INSERTSTRING, WPARAM(i), reinterpret_cast<LPARAM>(s))); }
  // Returns the number of items left. Later items move down by one, so delete from the highest
  // index when removing several.
  int DeleteString(UINT i) { return int(SendMessage(CB_DELETESTRING, i)); }
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
  int GetCount() const { return int(SendMessage(CB_GETCOUNT)); }
  int GetCurSel() const { return int(SendMessage(CB_GETCURSEL)); }
  // An index of -1 clears the selection; the call then returns CB_ERR although it worked.
  int SetCurSel(int i) { return int(SendMessage(CB_SETCURSEL, WPARAM(i))); }
  void GetLBText(int i, CString& out) const;
  // The search starts at the item behind `after` and wraps round to the top; pass -1 to search
  // from the first item.
  int FindStringExact(int after, LPCTSTR s) const { return int(SendMessage(CB_FINDSTRINGEXACT, WPARAM(after), reinterpret_cast<LPARAM>(s))); }
  // Failure comes back as CB_ERR, which is the same bit pattern as stored data of -1, so avoid -1
  // as item data.
  DWORD_PTR GetItemData(int i) const { return DWORD_PTR(SendMessage(CB_GETITEMDATA, WPARAM(i))); }
  int SetItemData(int i, DWORD_PTR d) { return int(SendMessage(CB_SETITEMDATA, WPARAM(i), LPARAM(d))); }
};

// Follows the same index and error rules as the combo box, with LB_ERR as the failure value.
class CListBox : public CWnd {
  DECLARE_DYNAMIC(CListBox)

 public:
  int AddString(LPCTSTR s) { return int(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s))); }
  int InsertString(int i, LPCTSTR s) { return int(SendMessage(LB_INSERTSTRING, WPARAM(i), reinterpret_cast<LPARAM>(s))); }
  int DeleteString(UINT i) { return int(SendMessage(LB_DELETESTRING, i)); }
  void ResetContent() { SendMessage(LB_RESETCONTENT); }
  int GetCount() const { return int(SendMessage(LB_GETCOUNT)); }
  int GetCurSel() const { return int(SendMessage(LB_GETCURSEL)); }
  int SetCurSel(int i) { return int(SendMessage(LB_SETCURSEL, WPARAM(i))); }
  int GetSel(int i) const { return int(SendMessage(LB_GETSEL, WPARAM(i))); }
  // Meant for multiple-selection boxes; a single-selection box answers LB_ERR.
  int GetSelCount() const { return int(SendMessage(LB_GETSELCOUNT)); }
  void GetText(int i, CString& out) const;
  // Counts characters without the terminator, so a buffer for the text needs one more.
  int GetTextLen(int i) const { return int(SendMessage(LB_GETTEXTLEN, WPARAM(i))); }
  int FindStringExact(int after, LPCTSTR s) const { return int(SendMessage(LB_FINDSTRINGEXACT, WPARAM(after), reinterpret_cast<LPARAM>(s))); }
  DWORD_PTR GetItemData(int i) const { return DWORD_PTR(SendMessage(LB_GETITEMDATA, WPARAM(i))); }
  int SetItemData(int i, DWORD_PTR d) { return int(SendMessage(LB_SETITEMDATA, WPARAM(i), LPARAM(d))); }
};

// A list box with a check box before each item.
class CCheckListBox : public CListBox {
  DECLARE_DYNAMIC(CCheckListBox)

 public:
  // The LBX_ messages are not among the standard LB_ ones, so the list box window must understand
  // them. MakeTemporary uses this class for each list box, which keeps casts to CListBox and to
  // CCheckListBox valid.
  void SetCheck(int i, int check) { SendMessage(LBX_SETCHECK, WPARAM(i), LPARAM(check)); }
  int GetCheck(int i) const { return int(SendMessage(LBX_GETCHECK, WPARAM(i))); }
};

class CProgressCtrl : public CWnd {
  DECLARE_DYNAMIC(CProgressCtrl)

 public:
  // Both limits are packed into one lParam as 16-bit halves: 0 and 100 become 0x00640000. Use
  // SetRange32 for limits beyond 32767.
  void SetRange(short low, short high) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(WORD(low), WORD(high))); }
  void SetRange32(int low, int high) { SendMessage(PBM_SETRANGE32, WPARAM(low), LPARAM(high)); }
  void GetRange(int& low, int& high) const;
  // Returns the previous position, as OffsetPos and StepIt do.
  int SetPos(int pos) { return int(SendMessage(PBM_SETPOS, WPARAM(pos))); }
  int GetPos() const { return int(SendMessage(PBM_GETPOS)); }
  int OffsetPos(int delta) { return int(SendMessage(PBM_DELTAPOS, WPARAM(delta))); }
  int SetStep(int step) { return int(SendMessage(PBM_SETSTEP, WPARAM(step))); }
  // Advances by the SetStep amount and, unlike OffsetPos, starts again from the low end when it
  // passes the high one.
  int StepIt() { return int(SendMessage(PBM_STEPIT)); }
};

class CDateTimeCtrl : public CWnd {
  DECLARE_DYNAMIC(CDateTimeCtrl)

 public:
  // A null format brings back the control's default format.
  BOOL SetFormat(LPCTSTR format) { return BOOL(SendMessage(DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(format))); }
  // Check for GDT_VALID before reading `out`; a control with an empty check box answers GDT_NONE
  // and gives no time.
  DWORD GetTime(SYSTEMTIME* out) const { return DWORD(SendMessage(DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(out))); }
  BOOL SetTime(const SYSTEMTIME* t) { return BOOL(SendMessage(DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(t))); }
};

// Adds no calls of its own; it exists so that a link window gets a wrapper of a matching type from
// MakeTemporary.
class CLinkCtrl : public CWnd {
  DECLARE_DYNAMIC(CLinkCtrl)
};

class CToolTipCtrl : public CWnd {
  DECLARE_DYNAMIC(CToolTipCtrl)

 public:
  BOOL Create(CWnd* parent, DWORD style = 0);
  // A tool for a control window of the parent, with its tip text.
  BOOL AddTool(CWnd* tool, LPCTSTR text);
  void DelTool(CWnd* tool);
  void Activate(BOOL activate) { SendMessage(TTM_ACTIVATE, activate); }
  // Shows the tip control a mouse message meant for a tool, so it can time the hover. It has to
  // see the message before dispatch, which makes PreTranslateMessage the usual caller.
  void RelayEvent(MSG* msg) { SendMessage(TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg)); }
  int GetToolCount() const { return int(SendMessage(TTM_GETTOOLCOUNT)); }
  void GetText(CString& out, CWnd* tool) const;
};

class CHeaderCtrl : public CWnd {
  DECLARE_DYNAMIC(CHeaderCtrl)

 public:
  int GetItemCount() const { return int(SendMessage(HDM_GETITEMCOUNT)); }
  // The caller sets item->mask first to choose the fields, and for text also supplies the buffer
  // and its size.
  BOOL GetItem(int i, HDITEMW* item) const { return BOOL(SendMessage(HDM_GETITEMW, WPARAM(i), reinterpret_cast<LPARAM>(item))); }
  BOOL SetItem(int i, HDITEMW* item) { return BOOL(SendMessage(HDM_SETITEMW, WPARAM(i), reinterpret_cast<LPARAM>(item))); }
  virtual void DrawItem(LPDRAWITEMSTRUCT item);
  // Works as for CButton: the parent's WM_DRAWITEM arrives here through ReflectTo.
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

class CListCtrl : public CWnd {
  DECLARE_DYNAMIC(CListCtrl)

 public:
  // The member headerWrapper_ is destroyed after this body, and ~CWnd destroys a window whose
  // handle it still holds, so the wrapper must no longer hold a header handle by then.
  ~CListCtrl() override;
  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override { return GetThisMessageMap(); }

  int InsertColumn(int i, LPCTSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
  BOOL DeleteColumn(int i) { return BOOL(SendMessage(LVM_DELETECOLUMN, WPARAM(i))); }
  int GetColumnWidth(int i) const { return int(SendMessage(LVM_GETCOLUMNWIDTH, WPARAM(i))); }
  // The width travels in the low word, so -1 (LVSCW_AUTOSIZE) is sent as 0xFFFF.
  BOOL SetColumnWidth(int i, int cx) { return BOOL(SendMessage(LVM_SETCOLUMNWIDTH, WPARAM(i), MAKELPARAM(WORD(cx), 0))); }
  CHeaderCtrl* GetHeaderCtrl() const;
  int GetItemCount() const { return int(SendMessage(LVM_GETITEMCOUNT)); }
  int InsertItem(int i, LPCTSTR text);
  // Use the returned index, not item->iItem, for later calls: a sorted list may place the item
  // elsewhere.
  int InsertItem(const LVITEMW* item) { return int(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(item))); }
  BOOL SetItem(const LVITEMW* item) { return BOOL(SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(item))); }
  BOOL GetItem(LVITEMW* item) const { return BOOL(SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(item))); }
  BOOL SetItemText(int i, int sub, LPCTSTR text);
  CString GetItemText(int i, int sub) const;
  int GetItemText(int i, int sub, LPTSTR buffer, int size) const;
  BOOL SetItemData(int i, DWORD_PTR data);
  DWORD_PTR GetItemData(int i) const;
  BOOL SetItemState(int i, UINT state, UINT mask);
  UINT GetItemState(int i, UINT mask) const { return UINT(SendMessage(LVM_GETITEMSTATE, WPARAM(i), LPARAM(mask))); }
  BOOL GetCheck(int i) const;
  BOOL SetCheck(int i, BOOL check = TRUE);
  // The search begins after `start`. Pass -1 first and then each result, until -1 comes back; with
  // LVNI_SELECTED this walks the selection.
  int GetNextItem(int start, int flags) const { return int(SendMessage(LVM_GETNEXTITEM, WPARAM(start), LPARAM(flags))); }
  UINT GetSelectedCount() const { return UINT(SendMessage(LVM_GETSELECTEDCOUNT)); }
  int GetSelectionMark() const { return int(SendMessage(LVM_GETSELECTIONMARK)); }
  int SetSelectionMark(int i) { return int(SendMessage(LVM_SETSELECTIONMARK, 0, LPARAM(i))); }
  int GetHotItem() const { return int(SendMessage(LVM_GETHOTITEM)); }
  int SetHotItem(int i) { return int(SendMessage(LVM_SETHOTITEM, WPARAM(i))); }
  BOOL DeleteItem(int i) { return BOOL(SendMessage(LVM_DELETEITEM, WPARAM(i))); }
  virtual BOOL DeleteAllItems() { return BOOL(SendMessage(LVM_DELETEALLITEMS)); }
  // The compare function receives the item data of two items, not their indexes, with `data` as
  // its third argument. Items therefore need meaningful item data before sorting.
  BOOL SortItems(PFNLVCOMPARE compare, DWORD_PTR data) {
    return BOOL(SendMessage(LVM_SORTITEMS, WPARAM(data), reinterpret_cast<LPARAM>(compare)));
  }
  // The zero mask replaces the whole extended style. To add one bit, combine it with
  // GetExtendedStyle first. Returns the previous style.
  DWORD SetExtendedStyle(DWORD style) { return DWORD(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LPARAM(style))); }
  DWORD GetExtendedStyle() const { return DWORD(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
  BOOL EnsureVisible(int i, BOOL) { return BOOL(SendMessage(LVM_ENSUREVISIBLE, WPARAM(i))); }
  // Fill info->pt with client coordinates before the call; the result is the item index or -1, and
  // info->flags tells which part was hit.
  int HitTest(LVHITTESTINFO* info) const { return int(SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(info))); }

 private:
  // Stands for a header that no header object is bound to (not owned).
  mutable CHeaderCtrl headerWrapper_;
};
