/*
 * Declares window, drawing, menu, dialog and thread classes that wrap the platform handles, mostly
 * as one-line forwards to the matching global function. A message reaches an object through its
 * bound window procedure, is looked up in the message maps from the class towards its bases, and
 * runs a small function that unpacks the arguments into a typed handler. Base handlers, and
 * messages with no entry, end in Default(), which calls the procedure that was there before.
 * Wrappers made by a FromHandle call are temporary and don't own their handle, so code that keeps
 * one must respect its stated lifetime.
 */
#pragma once
// The framework's window classes over the window model of platform/user32:
// run-time class records, command targets with message maps, CWnd, the
// drawing wrappers, CMenu, CDialog with data exchange.
//
// Message maps: BEGIN_MESSAGE_MAP(theClass, baseClass) ... END_MESSAGE_MAP()
// builds a table whose entries hold small capture-less lambdas; each lambda
// casts the target to the class and calls its handler with the message's
// unpacked arguments. A message that no entry of the class or of its bases
// takes goes to the window's previous procedure (Default()).
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi32/win_gdi.h"
#include "platform/mfc/cstring.h"
#include "platform/user32/harness.h"
#include "platform/user32/message_box.h"
#include "platform/user32/resource_script.h"
#include "platform/user32/win_resources.h"
#include "platform/user32/win_user.h"

#define afx_msg
#define AFX_IDW_PANE_FIRST 0xE900

// Declared early because the classes refer to one another. Until its definition appears a class
// can be used here only through pointers or references, which is why members such as
// CBitmap::CreateCompatibleBitmap, which takes a CDC*, have no inline body.
class CWnd;
class CCmdTarget;
class CDC;
class CMenu;

// ---- geometry ------------------------------------------------------------------------
class CPoint : public POINT {
 public:
  CPoint() : POINT{0, 0} {}
  CPoint(int x0, int y0) : POINT{x0, y0} {}
  // Left implicit so that a plain POINT can be passed wherever a CPoint is expected.
  CPoint(POINT p) : POINT(p) {}  // NOLINT
  // Unpacks mouse coordinates as signed 16-bit halves, which matters when a point lies left of or
  // above the origin: an lParam of 0xFFFB000A gives x = 10 and y = -5, where unsigned halves would
  // give y = 65531. It is explicit so that an ordinary integer doesn't turn into a point
  // unnoticed.
  explicit CPoint(LPARAM lp) : POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)} {}
};

class CSize : public SIZE {
 public:
  CSize() : SIZE{0, 0} {}
  CSize(int cx0, int cy0) : SIZE{cx0, cy0} {}
};

// Adds no data to RECT, so its address can be handed straight to functions that take a RECT
// pointer. The right and bottom edges lie outside the rectangle: with left 10 and right 110 the
// width is 100.
class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  CRect(const RECT& r) : RECT(r) {}  // NOLINT
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  // Inverted rectangles count as empty too, not only those of zero width or height.
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
  // Moves each edge inwards, so the size shrinks by twice the argument: {0, 0, 100, 50} deflated
  // by (10, 5) becomes {10, 5, 90, 45}, 80 by 40. Nothing stops the edges from crossing; after a
  // large deflate Width() can be negative and IsRectEmpty() is true. Negative arguments grow the
  // rectangle.
  void DeflateRect(int x, int y) {
    left += x;
    right -= x;
    top += y;
    bottom -= y;
  }
  void OffsetRect(int x, int y) {
    left += x;
    right += x;
    top += y;
    bottom += y;
  }
  // The pointer refers to this very object, so a callee that fills the rectangle changes it in
  // place. It must not be kept longer than the CRect lives.
  operator LPRECT() { return this; }               // NOLINT
  operator LPCRECT() const { return this; }        // NOLINT
};

// ---- run-time classes -----------------------------------------------------------------------
struct CRuntimeClass {
  const char* m_lpszClassName;
  const CRuntimeClass* m_pBaseClass;
  bool IsDerivedFrom(const CRuntimeClass* base) const;
};

class CObject {
 public:
  virtual ~CObject() = default;
  static const CRuntimeClass classCObject;
  virtual const CRuntimeClass* GetRuntimeClass() const { return &classCObject; }
  // Starts from the virtual GetRuntimeClass(), so the test uses the object's real class and not
  // the type of the pointer. A class that leaves out DECLARE_DYNAMIC answers with the record of
  // its nearest base that has it.
  bool IsKindOf(const CRuntimeClass* c) const { return GetRuntimeClass()->IsDerivedFrom(c); }
};

// Pastes the class name into the name of its static record: RUNTIME_CLASS(CWnd) becomes
// (&CWnd::classCWnd). The argument must therefore be the bare class name; a qualified name or an
// alias doesn't paste into an existing member.
#define RUNTIME_CLASS(theClass) (&theClass::class##theClass)
// Leaves the access level at public, so members written straight after it in the class are public
// until another specifier follows.
#define DECLARE_DYNAMIC(theClass)                     \
 public:                                              \
  static const CRuntimeClass class##theClass;         \
  const CRuntimeClass* GetRuntimeClass() const override;
// Goes into exactly one source file per class, as it defines the static record. The record holds
// only a string literal and the address of the base's record, both constants, so it is ready
// before any dynamic initialisation runs and the order of source files doesn't matter.
#define IMPLEMENT_DYNAMIC(theClass, baseClass)                                           \
  const CRuntimeClass theClass::class##theClass = {#theClass, RUNTIME_CLASS(baseClass)}; \
  const CRuntimeClass* theClass::GetRuntimeClass() const { return RUNTIME_CLASS(theClass); }
// Expands to the same as DECLARE_DYNAMIC. CRuntimeClass has no factory member, so a record can
// identify a class but can't create an object of it.
#define DECLARE_DYNCREATE(theClass) DECLARE_DYNAMIC(theClass)
#define IMPLEMENT_DYNCREATE(theClass, baseClass) IMPLEMENT_DYNAMIC(theClass, baseClass)

// ---- message maps -------------------------------------------------------------------------------
// What a handler lambda gets: the message and where its result goes.
struct AFX_MSG_CALL {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result;
};

using AFX_THUNK = void (*)(CCmdTarget* target, AFX_MSG_CALL& call);

// One row of a message map. Both ends of the id range are included; an entry for a single control
// stores the same id twice, and plain window messages leave code and ids at 0.
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // window message, or WM_COMMAND / WM_NOTIFY with a code
  UINT nCode;     // control notification code
  UINT nID;       // first control id
  UINT nLastID;   // last control id
  AFX_THUNK pfn;  // null ends the table
};

// Links a class's table to that of its base. The link is a function and not a pointer to data
// because the tables are function-local statics: the base table is built when somebody first asks
// for it, whichever class is used first.
struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// Reflected notifications (a control's own map handles what it sent its
// parent) and the one entry for every WM_CTLCOLOR* message.
inline constexpr UINT WM_REFLECT_BASE = 0xBC00;
inline constexpr UINT WM_CTLCOLOR = 0x0019;
// The kinds OnCtlColor receives.
inline constexpr UINT CTLCOLOR_MSGBOX = 0;
// These values follow the order of the WM_CTLCOLOR* messages, because ON_WM_CTLCOLOR gets the kind
// by subtraction: WM_CTLCOLORSTATIC (0x0138) minus WM_CTLCOLORMSGBOX (0x0132) gives 6,
// CTLCOLOR_STATIC. Renumbering them would break handlers that compare the kind.
inline constexpr UINT CTLCOLOR_EDIT = 1;
inline constexpr UINT CTLCOLOR_LISTBOX = 2;
inline constexpr UINT CTLCOLOR_BTN = 3;
inline constexpr UINT CTLCOLOR_DLG = 4;
inline constexpr UINT CTLCOLOR_SCROLLBAR = 5;
inline constexpr UINT CTLCOLOR_STATIC = 6;

// Leaves the access level at protected, unlike DECLARE_DYNAMIC; put a specifier before any public
// members that follow it.
#define DECLARE_MESSAGE_MAP()                        \
 protected:                                          \
  static const AFX_MSGMAP* GetThisMessageMap();      \
  const AFX_MSGMAP* GetMessageMap() const override;

// Opens a static member function and leaves its table unfinished, so the ON_ macros must stand
// between this and END_MESSAGE_MAP. They rely on the ThisClass alias declared here. Because the
// lambdas are written inside a member function, they may call protected and private handlers of
// the class.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                         \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }    \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                    \
    using ThisClass = theClass;                                                        \
    using TheBaseClass = baseClass;                                                    \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
// Adds the row with a null function that ends the table, then joins the table to the base's map. A
// search has no count to go by, so without that row it would run past the array. The ON_ macros
// each end in a comma so that this row can follow directly.
#define END_MESSAGE_MAP()                                                               \
  { 0, 0, 0, 0, nullptr }                                                               \
  }                                                                                     \
  ;                                                                                     \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, _messageEntries}; \
  return &messageMap;                                                                   \
  }

// Wraps a call in a lambda that captures nothing, since only such a lambda converts to the plain
// AFX_THUNK pointer. The cast to ThisClass is unchecked: a map may only be applied to an object of
// its own class or of a class derived from it. Handlers are looked up by name in ThisClass, so a
// non-virtual OnTimer in a derived class is the one called by that class's own map.
#define AFX_THUNK_OF(body) [](CCmdTarget* t_, [[maybe_unused]] AFX_MSG_CALL& c_) { [[maybe_unused]] auto* self_ = static_cast<ThisClass*>(t_); body; }

// Commands and control notifications.
#define ON_COMMAND(id, memberFxn) {WM_COMMAND, 0, UINT(id), UINT(id), AFX_THUNK_OF(self_->memberFxn())},
// The handler gets the id from the low word of wParam, so one function can tell the commands of
// the range apart. With ids 100 to 103, a command 102 calls memberFxn(102).
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
  {WM_COMMAND, 0, UINT(id), UINT(idLast), AFX_THUNK_OF(self_->memberFxn(UINT(LOWORD(c_.wParam))))},
// Matches on both code and id. BN_CLICKED and STN_CLICKED are 0, the code ON_COMMAND stores, so
// ON_BN_CLICKED and ON_COMMAND for the same id make rows with the same key, and the first one in
// the table is taken.
#define ON_CONTROL(code, id, memberFxn) {WM_COMMAND, UINT(code), UINT(id), UINT(id), AFX_THUNK_OF(self_->memberFxn())},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_CONTROL(LBN_DBLCLK, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
// The handler returns its answer through the second argument, which points at the result of the
// call; a return value of its own is dropped.
#define ON_NOTIFY(code, id, memberFxn) \
  {WM_NOTIFY, UINT(code), UINT(id), UINT(id), AFX_THUNK_OF(self_->memberFxn(reinterpret_cast<NMHDR*>(c_.lParam), &c_.result))},
// Belongs in the map of the control's own class. The shifted message number keeps it apart from a
// WM_NOTIFY the control receives from its children: 0xBC00 + 0x004E is 0xBC4E. The id is 0 because
// the control is handling its own notification.
#define ON_NOTIFY_REFLECT(code, memberFxn) \
  {WM_REFLECT_BASE + WM_NOTIFY, UINT(code), 0, 0, AFX_THUNK_OF(self_->memberFxn(reinterpret_cast<NMHDR*>(c_.lParam), &c_.result))},
#define ON_CONTROL_REFLECT(code, memberFxn) \
  {WM_REFLECT_BASE + WM_COMMAND, UINT(code), 0, 0, AFX_THUNK_OF(self_->memberFxn())},
// The handler must take (WPARAM, LPARAM) and return a value that converts to LRESULT, since it
// becomes the message's result. ON_MESSAGE_VOID is the form for handlers with neither arguments
// nor result.
#define ON_MESSAGE(message, memberFxn) \
  {UINT(message), 0, 0, 0, AFX_THUNK_OF(c_.result = self_->memberFxn(c_.wParam, c_.lParam))},

// Window messages, with the framework's handler names and arguments.
#define ON_WM_TIMER() {WM_TIMER, 0, 0, 0, AFX_THUNK_OF(self_->OnTimer(UINT_PTR(c_.wParam)))},
#define ON_WM_PAINT() {WM_PAINT, 0, 0, 0, AFX_THUNK_OF(self_->OnPaint())},
#define ON_WM_ERASEBKGND() \
  {WM_ERASEBKGND, 0, 0, 0, AFX_THUNK_OF(c_.result = self_->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(c_.wParam))))},
#define ON_WM_LBUTTONDOWN() \
  {WM_LBUTTONDOWN, 0, 0, 0, AFX_THUNK_OF(self_->OnLButtonDown(UINT(c_.wParam), CPoint(c_.lParam)))},
#define ON_WM_LBUTTONUP() {WM_LBUTTONUP, 0, 0, 0, AFX_THUNK_OF(self_->OnLButtonUp(UINT(c_.wParam), CPoint(c_.lParam)))},
#define ON_WM_MOUSEMOVE() {WM_MOUSEMOVE, 0, 0, 0, AFX_THUNK_OF(self_->OnMouseMove(UINT(c_.wParam), CPoint(c_.lParam)))},
#define ON_WM_MOUSEHOVER() {WM_MOUSEHOVER, 0, 0, 0, AFX_THUNK_OF(self_->OnMouseHover(UINT(c_.wParam), CPoint(c_.lParam)))},
#define ON_WM_MOUSELEAVE() {WM_MOUSELEAVE, 0, 0, 0, AFX_THUNK_OF(self_->OnMouseLeave())},
#define ON_MESSAGE_VOID(message, memberFxn) {UINT(message), 0, 0, 0, AFX_THUNK_OF(self_->memberFxn())},
// Width and height are taken as unsigned words, in contrast to the signed halves of CPoint,
// because a client size can't be negative.
#define ON_WM_SIZE() \
  {WM_SIZE, 0, 0, 0, AFX_THUNK_OF(self_->OnSize(UINT(c_.wParam), int(LOWORD(DWORD_PTR(c_.lParam))), int(HIWORD(DWORD_PTR(c_.lParam)))))},
#define ON_WM_SYSCOMMAND() {WM_SYSCOMMAND, 0, 0, 0, AFX_THUNK_OF(self_->OnSysCommand(UINT(c_.wParam), c_.lParam))},
#define ON_WM_QUERYDRAGICON() \
  {WM_QUERYDRAGICON, 0, 0, 0, AFX_THUNK_OF(c_.result = reinterpret_cast<LRESULT>(self_->OnQueryDragIcon()))},
#define ON_WM_SETCURSOR()                                                                                  \
  {WM_SETCURSOR, 0, 0, 0,                                                                                  \
   AFX_THUNK_OF(c_.result = self_->OnSetCursor(CWnd::FromHandle(reinterpret_cast<HWND>(c_.wParam)),        \
                                               UINT(LOWORD(DWORD_PTR(c_.lParam))), UINT(HIWORD(DWORD_PTR(c_.lParam)))))},
// One row serves the whole family of colour messages. The call still carries the original message
// number, from which the kind is computed, and the brush the handler returns becomes the message's
// result.
#define ON_WM_CTLCOLOR()                                                                                            \
  {WM_CTLCOLOR, 0, 0, 0,                                                                                            \
   AFX_THUNK_OF(c_.result = reinterpret_cast<LRESULT>(self_->OnCtlColor(                                            \
                    CDC::FromHandle(reinterpret_cast<HDC>(c_.wParam)), CWnd::FromHandle(reinterpret_cast<HWND>(c_.lParam)), \
                    c_.message - WM_CTLCOLORMSGBOX)))},
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, 0, AFX_THUNK_OF(self_->OnDestroy())},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, 0, AFX_THUNK_OF(self_->OnClose())},
#define ON_WM_KEYDOWN()                                                                                         \
  {WM_KEYDOWN, 0, 0, 0,                                                                                         \
   AFX_THUNK_OF(self_->OnKeyDown(UINT(c_.wParam), UINT(LOWORD(DWORD_PTR(c_.lParam))), UINT(HIWORD(DWORD_PTR(c_.lParam)))))},
// The point here is in screen coordinates, whereas the one for WM_LBUTTONDOWN is relative to the
// client area.
#define ON_WM_NCLBUTTONDOWN() \
  {WM_NCLBUTTONDOWN, 0, 0, 0, AFX_THUNK_OF(self_->OnNcLButtonDown(UINT(c_.wParam), CPoint(c_.lParam)))},
#define ON_WM_DRAWITEM() \
  {WM_DRAWITEM, 0, 0, 0, AFX_THUNK_OF(self_->OnDrawItem(int(c_.wParam), reinterpret_cast<LPDRAWITEMSTRUCT>(c_.lParam)))},

// ---- command targets --------------------------------------------------------------------------
class CCmdTarget : public CObject {
 public:
  static const AFX_MSGMAP* GetThisMessageMap();
  // Virtual, so that a search begun through a CCmdTarget pointer starts at the map of the object's
  // real class. The static twin gives the map of one named class and is what a derived map links
  // to.
  virtual const AFX_MSGMAP* GetMessageMap() const { return GetThisMessageMap(); }

  // The first entry of this object's map (its class, then its bases) that
  // takes the message; null when none does.
  const AFX_MSGMAP_ENTRY* FindEntry(UINT message, UINT code, UINT id) const;
};

// ---- drawing wrappers -------------------------------------------------------------------------
class CGdiObject : public CObject {
 public:
  HGDIOBJ m_hObject = nullptr;
  CGdiObject() = default;
  // Copying is deleted because two wrappers would then hold the same handle with no record of
  // which one owns it. CDC, CMenu and CWnd forbid it for the same reason.
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  ~CGdiObject() override;
  BOOL Attach(HGDIOBJ h);
  HGDIOBJ Detach();
  BOOL DeleteObject();
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  bool m_temporary = false;  // made by FromHandle: does not own the object
  int GetObject(int size, void* out) const { return ::GetObjectW(m_hObject, size, out); }
};

class CBitmap : public CGdiObject {
 public:
  // From the framework's resource module.
  BOOL LoadBitmap(UINT id);
  BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
  // Passes the size along with the buffer, as GetObject requires. The return value is the number
  // of bytes written, and 0 means the handle gave nothing.
  int GetBitmap(BITMAP* out) const { return GetObject(sizeof(BITMAP), out); }
  operator HBITMAP() const { return m_hObject; }  // NOLINT
  static CBitmap* FromHandle(HBITMAP h);
};

class CFont : public CGdiObject {
 public:
  BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic, BYTE underline,
                  BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision, BYTE quality,
                  BYTE pitchAndFamily, LPCTSTR face);
  BOOL CreateFontIndirect(const LOGFONTW* font);
  // The height is in tenths of a point, so 90 asks for a 9 point font.
  BOOL CreatePointFont(int tenthsOfPoint, LPCTSTR face);
  operator HFONT() const { return m_hObject; }  // NOLINT
  static CFont* FromHandle(HFONT h);
};

class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  // A constructor can't report failure and this one drops the BOOL. To learn whether the brush was
  // made, check the handle afterwards, or default-construct the object and call CreateSolidBrush.
  // CPen works the same way.
  explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
  // The leading :: is needed: inside the class the bare name finds this method, not the platform
  // function. The same holds for the other forwards that share a platform name.
  BOOL CreateSolidBrush(COLORREF colour) { return Attach(::CreateSolidBrush(colour)); }
  operator HBRUSH() const { return m_hObject; }  // NOLINT
};

class CPen : public CGdiObject {
 public:
  CPen() = default;
  CPen(int style, int width, COLORREF colour) { CreatePen(style, width, colour); }
  BOOL CreatePen(int style, int width, COLORREF colour) { return Attach(::CreatePen(style, width, colour)); }
  operator HPEN() const { return m_hObject; }  // NOLINT
};

class CDC : public CObject {
 public:
  HDC m_hDC = nullptr;
  CDC() = default;
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;
  ~CDC() override;
  // A temporary object for a handle (not owned; valid on this thread until
  // the next message is dispatched).
  static CDC* FromHandle(HDC dc);
  HDC GetSafeHdc() const { return m_hDC; }
  operator HDC() const { return m_hDC; }  // NOLINT
  BOOL Attach(HDC dc);
  HDC Detach();
  BOOL CreateCompatibleDC(CDC* dc);
  BOOL DeleteDC();

  // The typed overloads give back the previously selected object as the matching wrapper type. A
  // CBrush has no overload of its own and comes here. As usual with device contexts, select the
  // old object back before deleting the one that was selected.
  CGdiObject* SelectObject(CGdiObject* object);
  CBitmap* SelectObject(CBitmap* bitmap);
  CFont* SelectObject(CFont* font);
  CPen* SelectObject(CPen* pen);
  // Works on raw handles and returns the previous one unwrapped, so no temporary object is
  // involved.
  HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
  int SaveDC() { return ::SaveDC(m_hDC); }
  BOOL RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved); }
  int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
  COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
  COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
  // Reads the four edges through the pointer, so unlike some rectangle arguments this one may not
  // be null.
  int IntersectClipRect(LPCRECT r) { return ::IntersectClipRect(m_hDC, r->left, r->top, r->right, r->bottom); }
  void FillSolidRect(LPCRECT r, COLORREF c);
  void FillRect(LPCRECT r, CBrush* brush) { ::FillRect(m_hDC, r, brush ? HBRUSH(*brush) : nullptr); }
  // Passes the string's own length, so the text is not cut at an embedded null character. The
  // overload below takes the count from the caller, where -1 stands for a null-terminated string.
  int DrawText(const CString& text, LPRECT r, UINT format) { return ::DrawTextW(m_hDC, text, text.GetLength(), r, format); }
  int DrawText(LPCTSTR text, int n, LPRECT r, UINT format) { return ::DrawTextW(m_hDC, text, n, r, format); }
  // Returns the position before the move. The point starts at zero, so a failed call yields (0, 0)
  // and not leftover memory.
  CPoint MoveTo(int x, int y) {
    POINT p{};
    ::MoveToEx(m_hDC, x, y, &p);
    return CPoint(p);
  }
  BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
  // A null source is allowed for raster operations that read none, such as PATCOPY or BLACKNESS.
  BOOL BitBlt(int x, int y, int cx, int cy, CDC* src, int sx, int sy, DWORD rop) {
    return ::BitBlt(m_hDC, x, y, cx, cy, src ? src->m_hDC : nullptr, sx, sy, rop);
  }
  BOOL StretchBlt(int x, int y, int cx, int cy, CDC* src, int sx, int sy, int scx, int scy, DWORD rop) {
    return ::StretchBlt(m_hDC, x, y, cx, cy, src ? src->m_hDC : nullptr, sx, sy, scx, scy, rop);
  }
  BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }

 protected:
  bool owned_ = false;  // made by CreateCompatibleDC: deleted with the object
};

class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps{};

 private:
  // Keeps the window's handle and not the CWnd, so the value stays the same even if the CWnd is
  // detached while this object lives.
  HWND hwnd_;
};

class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd* wnd);
  ~CClientDC() override;

 private:
  HWND hwnd_;
};

// ---- menus -----------------------------------------------------------------------------------
class CMenu : public CObject {
 public:
  HMENU m_hMenu = nullptr;
  CMenu() = default;
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;
  ~CMenu() override;
  static CMenu* FromHandle(HMENU h);
  HMENU GetSafeHmenu() const { return m_hMenu; }
  operator HMENU() const { return m_hMenu; }  // NOLINT
  BOOL Attach(HMENU h);
  HMENU Detach();
  BOOL LoadMenu(UINT id);  // from the framework's resource module
  BOOL CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
  BOOL DestroyMenu();
  CMenu* GetSubMenu(int position) const;
  // The platform call reports failure as -1, which appears here as 4294967295. Compare with
  // UINT(-1) before using the count as a loop limit.
  UINT GetMenuItemCount() const { return UINT(::GetMenuItemCount(m_hMenu)); }
  // Gives UINT(-1) for an item that opens a submenu, since such an item has no command id; use
  // GetSubMenu for those.
  UINT GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }
  // The defaults let a separator be added with the flag alone: AppendMenu(MF_SEPARATOR).
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCTSTR text = nullptr) { return ::AppendMenuW(m_hMenu, flags, id, text); }
  UINT EnableMenuItem(UINT item, UINT enable) { return UINT(::EnableMenuItem(m_hMenu, item, enable)); }
  UINT CheckMenuItem(UINT item, UINT check) { return UINT(::CheckMenuItem(m_hMenu, item, check)); }
  BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect = nullptr);

 private:
  bool temporary_ = false;
  friend struct MfcTempMaps;
};

// ---- windows ---------------------------------------------------------------------------------
class CScrollBar;
class CDataExchange;

class CWnd : public CCmdTarget {
  DECLARE_DYNAMIC(CWnd)

 public:
  HWND m_hWnd = nullptr;

  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  ~CWnd() override;

  // Written out by hand, not through DECLARE_MESSAGE_MAP, which also keeps both functions public
  // here.
  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override { return GetThisMessageMap(); }

  // The object bound to a window, or (FromHandle) a temporary one that lives
  // until the window is destroyed or the thread ends.
  static CWnd* FromHandle(HWND hwnd);
  // Use this form when the result will be cast to a derived class: a temporary object from
  // FromHandle stands for the window but isn't the object the program created for it.
  static CWnd* FromHandlePermanent(HWND hwnd);
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }  // NOLINT

  BOOL Attach(HWND hwnd);
  HWND Detach();
  // Binds this object to an existing window and routes its messages here.
  BOOL SubclassWindow(HWND hwnd);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();
  virtual BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect,
                        CWnd* parent, UINT id, LPVOID param = nullptr);
  // Forwards to the virtual CreateEx with no extended style and no creation parameter, so a class
  // that overrides CreateEx also sees windows made through here.
  BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateEx(0, className, windowName, style, rect, parent, id);
  }
  virtual BOOL DestroyWindow();

  // Message routing.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // Empty hooks for derived classes. Since the base PostNcDestroy does nothing, it doesn't delete
  // the object; a heap-allocated window that should free itself has to override it, and must not
  // touch its members after the delete.
  virtual void PreSubclassWindow() {}
  virtual void PostNcDestroy() {}
  // One override describes both directions of the exchange. It is handed a CDataExchange whose
  // flag says which way the values go, so it should list the DDX_ calls without branching on the
  // direction itself.
  virtual void DoDataExchange(CDataExchange*) {}
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  // Calls PreTranslateMessage of the window of `msg` and of its parents up
  // to `stop` (included); true when one consumed it.
  static BOOL WalkPreTranslateTree(HWND stop, MSG* msg);
  // Gives the current message to the previous window procedure.
  LRESULT Default();
  // Sends the message back to the control that sent it, for its own map.
  static BOOL ReflectLastMsg(HWND child, LRESULT* result = nullptr);

  // Window state.
  CWnd* GetDlgItem(int id) const;
  CWnd* GetParent() const;
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  void SetWindowText(LPCTSTR text) { ::SetWindowTextW(m_hWnd, text); }
  void GetWindowText(CString& out) const;
  int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
  void SetDlgItemText(int id, LPCTSTR text) { ::SetDlgItemTextW(m_hWnd, id, text); }
  int GetDlgItemText(int id, CString& out) const;
  // The return type is unsigned even when a sign is accepted: the text "-5" comes back as
  // 4294967291 and must be cast to int. Text that isn't a number gives 0, so pass `translated`
  // when a real 0 has to be told from a failure.
  UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const {
    return ::GetDlgItemInt(m_hWnd, id, translated, isSigned);
  }
  void CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
  UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
  // The cast keeps the low 32 bits, so a style with the top bit set, such as WS_POPUP, compares
  // equal to its constant even if the wider value was sign-extended.
  DWORD GetStyle() const { return DWORD(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return DWORD(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)); }
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
  // A null rectangle means the whole client area. Painting doesn't happen here; it waits for the
  // next WM_PAINT, or for UpdateWindow to force it.
  void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
  void InvalidateRect(LPCRECT rect, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, rect, erase); }
  void UpdateWindow() { ::UpdateWindow(m_hWnd); }
  BOOL RedrawWindow(LPCRECT rect = nullptr, void* region = nullptr, UINT flags = RDW_INVALIDATE | RDW_ERASE) {
    return ::RedrawWindow(m_hWnd, rect, region, flags);
  }
  void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
  void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
  void MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) { ::MoveWindow(m_hWnd, x, y, w, h, repaint); }
  // Turns edges into position and size: {10, 20, 110, 70} becomes x 10, y 20, width 100, height
  // 50.
  void MoveWindow(LPCRECT r, BOOL repaint = TRUE) { MoveWindow(r->left, r->top, r->right - r->left, r->bottom - r->top, repaint); }
  // A null `after` is the same value as HWND_TOP, so it raises the window unless SWP_NOZORDER is
  // among the flags.
  BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, cx, cy, flags);
  }
  void ScreenToClient(LPPOINT p) const { ::ScreenToClient(m_hWnd, p); }
  void ClientToScreen(LPPOINT p) const { ::ClientToScreen(m_hWnd, p); }
  void CenterWindow(CWnd* alternateOwner = nullptr);
  CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
  BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
  void SetFont(CFont* font, BOOL redraw = TRUE);
  CFont* GetFont() const;
  HICON SetIcon(HICON icon, BOOL big);
  CMenu* GetSystemMenu(BOOL revert) const;
  // Without a callback the timer arrives as WM_TIMER and reaches OnTimer through the map. With
  // one, message dispatch calls the callback instead.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) { return ::SetTimer(m_hWnd, id, elapse, proc); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  LRESULT SendMessage(UINT msg, WPARAM w = 0, LPARAM l = 0) const { return ::SendMessageW(m_hWnd, msg, w, l); }
  // Returns before the message is handled, so a pointer passed in either parameter must stay valid
  // until then. SendMessage returns only after handling and can take the address of a local.
  BOOL PostMessage(UINT msg, WPARAM w = 0, LPARAM l = 0) const { return ::PostMessageW(m_hWnd, msg, w, l); }
  int MessageBox(LPCTSTR text, LPCTSTR caption = nullptr, UINT type = MB_OK);
  CDC* GetDC();
  int ReleaseDC(CDC* dc);

  // Default handlers: each gives the message to Default().
  afx_msg void OnTimer(UINT_PTR id);
  // These handlers aren't virtual: a derived version is reached only if that class has the
  // matching ON_WM_ row. Default() takes no arguments and passes on the current message, so
  // calling a base handler with changed arguments doesn't change what the previous procedure
  // receives.
  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnMouseHover(UINT flags, CPoint point);
  afx_msg void OnMouseLeave();
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnSysCommand(UINT id, LPARAM lParam);
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg BOOL OnSetCursor(CWnd* wnd, UINT hitTest, UINT message);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  afx_msg void OnDestroy();
  afx_msg void OnClose();
  afx_msg void OnKeyDown(UINT key, UINT repeat, UINT flags);
  afx_msg void OnNcLButtonDown(UINT hitTest, CPoint point);
  afx_msg void OnDrawItem(int id, LPDRAWITEMSTRUCT item);

 protected:
  // The procedure the window had before it was bound to this object, and the target of Default().
  WNDPROC m_pfnSuper = nullptr;
  static LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static void CreateHook(HWND hwnd, void* self);
  void OnNcDestroyed();
  friend class CDialog;
  friend struct MfcTempMaps;
};

// ---- data exchange --------------------------------------------------------------------------
class CDataExchange {
 public:
  // Holds a plain pointer to the dialog and no copies of values, so it is meant to live only for
  // the length of one exchange.
  CDataExchange(CWnd* dlg, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dlg) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};

// Binds control `id` of the dialog to `control` (once).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, CString& value);
// The value is an int and not a bool, which leaves room for the third state of a three-state box:
// 0 clear, 1 checked, 2 indeterminate.
void DDX_Check(CDataExchange* dx, int id, int& value);

// ---- dialogs ------------------------------------------------------------------------------------
class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)

 public:
  CDialog() = default;
  // Only stores the template id and the parent; no window exists yet. Code that touches controls
  // belongs in OnInitDialog or later. The parent isn't owned and must still exist when the dialog
  // is created.
  explicit CDialog(UINT templateId, CWnd* parent = nullptr) : m_nIDHelp(templateId), m_pParentWnd(parent) {}

  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override { return GetThisMessageMap(); }

  // Runs the dialog with its own message loop until EndDialog; returns the
  // code given to EndDialog, or -1 when the dialog could not be made.
  virtual INT_PTR DoModal();
  // Creates the dialog without a loop (the caller pumps, as tests do).
  virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
  // May be called from another thread, which is why both the result and the loop flag are atomic.
  void EndDialog(int result);
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  BOOL PreTranslateMessage(MSG* msg) override;
  // The code of the last EndDialog (also for a dialog made by Create).
  INT_PTR GetModalResult() const { return m_nModalResult; }
  bool IsModalLoopRunning() const { return m_bContinueModal; }

  UINT m_nIDHelp = 0;  // the template id
  CWnd* m_pParentWnd = nullptr;

 protected:
  // EndDialog may come from a worker thread while the loop runs.
  std::atomic<INT_PTR> m_nModalResult{-1};
  // Tells the modal loop to go on. A plain bool written by a worker thread would be a data race,
  // and the loop might not see the change.
  std::atomic<bool> m_bContinueModal{false};
  bool CreateFromTemplate(CWnd* parent);
  static INT_PTR CALLBACK AfxDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
};

// ---- threads ------------------------------------------------------------------------------------
using AFX_THREADPROC = UINT (*)(LPVOID);
inline constexpr int THREAD_PRIORITY_NORMAL = 0;

// A thread of the framework. With m_bAutoDelete (the default) the object
// deletes itself, and closes its handle, when the thread's function returns.
class CWinThread {
 public:
  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  // To wait on m_hThread or read the object after the thread ends, set this to FALSE before the
  // thread can finish: start with CREATE_SUSPENDED, clear the flag, then call ResumeThread.
  // Whoever cleared it must then delete the object. With TRUE, a pointer to a running thread may
  // dangle at any moment.
  BOOL m_bAutoDelete = TRUE;
  virtual ~CWinThread();
  // Starts a thread made with CREATE_SUSPENDED.
  DWORD ResumeThread();

 private:
  // A friend because the thread function and its parameter are private and there is no constructor
  // that takes them.
  friend CWinThread* AfxBeginThread(AFX_THREADPROC, LPVOID, int, UINT, DWORD, LPSECURITY_ATTRIBUTES);
  static DWORD Start(LPVOID self);
  AFX_THREADPROC proc_ = nullptr;
  LPVOID param_ = nullptr;
  std::mutex gate_;
  std::condition_variable opened_;
  // Remembers that the gate is open. A condition variable keeps no memory of a notification, so a
  // ResumeThread that comes before the new thread begins to wait would otherwise be lost, and a
  // spurious wake-up could pass for a real one. Access it with gate_ held.
  bool started_ = false;
};

// Runs `proc(param)` on a new thread. CREATE_SUSPENDED holds it until
// ResumeThread. The priority is not used. Null when no thread could start.
CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL, UINT stackSize = 0,
                           DWORD flags = 0, LPSECURITY_ATTRIBUTES security = nullptr);

// Modal loops tell the handler (tests) when they start, with the dialog's
// window; the handler may drive the dialog (click, EndDialog) before the
// loop waits for messages.
using ModalLoopHandler = std::function<void(CDialog& dialog)>;
// The handler isn't tied to one dialog, so a test that installs one should replace it when done,
// or later dialogs will reach it too. It should not keep the reference it is given: a modal dialog
// is often a local variable of the code that called DoModal.
ModalLoopHandler AfxSetModalLoopHandler(ModalLoopHandler handler);
