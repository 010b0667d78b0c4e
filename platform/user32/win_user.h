/*
 * Declares the Win32 windowing interface that programs and controls here compile against:
 * structures, numeric constants, and the window, message, menu and painting calls. A message
 * travels from GetMessageW through TranslateMessage and DispatchMessageW to a window procedure,
 * and what that leaves unhandled goes on to DefWindowProcW. Controls take their own message
 * numbers and report to their parent through WM_COMMAND, with packed words, or WM_NOTIFY, with a
 * structure that starts with NMHDR. A constant has meaning only within its own message, style word
 * or class, so equal numbers in different groups are unrelated. Names without the W suffix forward
 * to the W forms.
 */
#pragma once
// Windows, messages and the common controls of the stand-in layer. The model
// is headless: every window is a record in one table, messages go through the
// owning thread's queue, and the controls keep their state where tests and the
// framework layer can query it. Pixels are drawn through gdi32.
#include <string_view>

#include "platform/gdi32/win_def.h"
#include "platform/kernel32/win_types.h"

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using PFNLVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);

// The low word comes first. A WM_COMMAND from edit control 100 reporting EN_CHANGE carries
// MAKEWPARAM(100, EN_CHANGE), which is 0x03000064.
inline constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) { return WPARAM(MAKELONG(lo, hi)); }
inline constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) { return LPARAM(MAKELONG(lo, hi)); }
// The cast to SHORT restores the sign that packing into a word hides: a low word of 0xFFF6 is x =
// -10, not 65526. Negative values turn up when the mouse is captured and moves left of the window,
// or on a monitor left of the main one.
inline constexpr int GET_X_LPARAM(LPARAM lp) { return int(SHORT(LOWORD(DWORD_PTR(lp)))); }
inline constexpr int GET_Y_LPARAM(LPARAM lp) { return int(SHORT(HIWORD(DWORD_PTR(lp)))); }

// Carries a number in the pointer's value, so the result must not be read as text. The mask keeps
// 16 bits: 65537 becomes 1. The function cannot be constexpr because of the reinterpret_cast,
// which is why the constants built from it are inline const.
inline LPCWSTR MAKEINTRESOURCEW(UINT_PTR id) { return reinterpret_cast<LPCWSTR>(id & 0xFFFF); }
#define MAKEINTRESOURCE(i) MAKEINTRESOURCEW(i)
// True when nothing is set above the low 16 bits. A null pointer passes too, as id 0, so a caller
// that gives null another meaning must test for it first.
inline bool IS_INTRESOURCE(LPCWSTR p) { return (reinterpret_cast<ULONG_PTR>(p) >> 16) == 0; }

// One queue entry, filled in by GetMessageW or PeekMessageW. A message from PostThreadMessageW has
// a null hwnd, so the loop must act on it itself: dispatching finds no window procedure for it.
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  // The cursor in screen coordinates, unlike the position packed into lParam of the client mouse
  // messages.
  POINT pt;
};
using LPMSG = MSG*;

// Reaches a window procedure through lParam of WM_NCCREATE and WM_CREATE. The fields run in the
// exact reverse of CreateWindowExW's parameters, so cy stands before cx and y before x; filling it
// by position in the usual order swaps them.
struct CREATESTRUCTW {
  // The last argument of CreateWindowExW, passed through untouched; the usual way to hand a new
  // window its object.
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  // For a child window this holds the control id, as the menuOrId argument does.
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

// The common head of the WM_NOTIFY structures. A handler reads lParam as NMHDR first, looks at
// code, and only then casts to the larger type. That works because the header sits at offset zero
// in each of them, so it has to stay their first member.
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  // Unsigned, although the codes are counted down from zero: NM_CLICK arrives as 0xFFFFFFFE.
  // Compare with the named constants and not with a negative range.
  UINT code;
};
using LPNMHDR = NMHDR*;

// Sent at several stages of one paint. The handler looks at dwDrawStage and answers with CDRF_
// bits, which decide both what the control draws itself and which later stages are reported.
struct NMCUSTOMDRAW {
  NMHDR hdr;
  DWORD dwDrawStage;
  HDC hdc;
  RECT rc;
  // For a list view this is the row index during the item stages.
  DWORD_PTR dwItemSpec;
  UINT uItemState;
  LPARAM lItemlParam;
};
using LPNMCUSTOMDRAW = NMCUSTOMDRAW*;

// The two colours are in-out: the handler writes them during a pre-paint stage and the control
// draws with what it finds there afterwards.
struct NMLVCUSTOMDRAW {
  NMCUSTOMDRAW nmcd;
  COLORREF clrText;
  COLORREF clrTextBk;
  // Has meaning only while CDDS_SUBITEM is set in the stage.
  int iSubItem;
};
using LPNMLVCUSTOMDRAW = NMLVCUSTOMDRAW*;

// Describes a change as a pair of states. A row has just been selected when uNewState has
// LVIS_SELECTED and uOldState does not; testing the new state alone also catches changes of focus
// on a row that was already selected.
struct NMLISTVIEW {
  NMHDR hdr;
  // May be -1, either for no row, as in a column click, or for a change that covers the whole
  // list; check it before using it as an index.
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
};
using LPNMLISTVIEW = NMLISTVIEW*;

// Repeats the fields of NMLISTVIEW in the same order and adds the key flags at the end, so both
// share one leading layout.
struct NMITEMACTIVATE {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
  // LVKF_ bits for Alt, Control and Shift at the moment of the click.
  UINT uKeyFlags;
};
using LPNMITEMACTIVATE = NMITEMACTIVATE*;

struct NMLVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
};

// The id and the address are arrays inside the structure, not pointers, so a copy owns its text.
// They take 2132 characters of two bytes, 4264 bytes together, which is worth remembering before
// putting many on a stack.
struct LITEM {
  UINT mask;
  int iLink;
  UINT state;
  UINT stateMask;
  WCHAR szID[48];
  WCHAR szUrl[2084];
};
struct NMLINK {
  NMHDR hdr;
  LITEM item;
};
using PNMLINK = NMLINK*;

struct NMHEADERW {
  NMHDR hdr;
  int iItem;
  int iButton;
  // The struct keyword in the member's type declares HDITEMW at namespace scope, since its
  // definition comes further down. A pointer to the incomplete type is enough here.
  struct HDITEMW* pitem;
};

// The mask says which fields count. When setting, a field without its LVCF_ bit is ignored; when
// reading, it is not filled in.
struct LVCOLUMNW {
  UINT mask;
  int fmt;
  int cx;
  // Input when a column is set. When one is read, it is the caller's buffer and cchTextMax is its
  // size in characters, terminator included.
  LPWSTR pszText;
  int cchTextMax;
  int iSubItem;
  int iImage;
  int iOrder;
};
// Follows the same mask rule with LVIF_ bits. iItem and iSubItem have no bit of their own, as they
// say which cell is meant; subitem 0 is the row itself.
struct LVITEMW {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  // Names the state bits that take part. Setting state 0 with stateMask LVIS_SELECTED clears the
  // selection and leaves focus and check mark alone.
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
};
// The caller sets pt, in client coordinates, and the hit test fills in the rest; iItem is -1 when
// no row lies there.
struct LVHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
  int iSubItem;
};
struct HDITEMW {
  UINT mask;
  int cxy;
  LPWSTR pszText;
  HBITMAP hbm;
  int cchTextMax;
  int fmt;
  LPARAM lParam;
  int iImage;
  int iOrder;
};

// Reaches the parent of an owner-drawn control through lParam of WM_DRAWITEM. The hDC belongs to
// the control, so objects selected into it must be put back before returning.
struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  // An empty list can ask for its focus mark with itemID -1, which in this unsigned field reads
  // 0xFFFFFFFF; test for that before fetching an item.
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;

// A request serves once: after WM_MOUSELEAVE or WM_MOUSEHOVER has come, it must be made again.
// Handlers therefore usually renew it from WM_MOUSEMOVE, with a flag of their own to avoid
// repeating it on each move.
struct TRACKMOUSEEVENT {
  DWORD cbSize;
  DWORD dwFlags;
  HWND hwndTrack;
  DWORD dwHoverTime;
};
using LPTRACKMOUSEEVENT = TRACKMOUSEEVENT*;

struct TTTOOLINFOW {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  // Together with hwnd this identifies the tool, so deleting one needs the same pair as adding it.
  // With TTF_IDISHWND it holds a window handle instead of a number, and rect is not used.
  UINT_PTR uId;
  RECT rect;
  HINSTANCE hinst;
  LPWSTR lpszText;
  LPARAM lParam;
  void* lpReserved;
};

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};

// ---- messages --------------------------------------------------------------
inline constexpr UINT WM_NULL = 0x0000;
// Creation sends WM_NCCREATE before this one, and destruction ends with WM_NCDESTROY after
// WM_DESTROY. State tied to the handle should thus live until WM_NCDESTROY.
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
// Is not delivered to a window procedure: it makes GetMessageW return 0, which ends the loop.
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_QUERYDRAGICON = 0x0037;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
// Its lParam is in screen coordinates, and the answer is one of the HT codes below.
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
// The non-client mouse messages carry the hit-test code in wParam and screen coordinates in
// lParam, where the client ones carry MK_ bits and client coordinates.
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
inline constexpr UINT WM_NCLBUTTONUP = 0x00A2;
inline constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr UINT WM_NCRBUTTONUP = 0x00A5;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
// Holds a character, not a key code. TranslateMessage produces it from WM_KEYDOWN, so a loop
// without that call gets no typed text.
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
// Seven consecutive numbers start here and end at WM_CTLCOLORSTATIC, so a range test covers the
// group. The answer is a brush, which stays the property of the one who returns it and must
// outlive the painting.
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
// The turn is the signed high word of wParam, in units of WHEEL_DELTA: 0xFF88 is -120, one notch
// towards the user. Fine wheels send smaller steps, which should be added up until they reach a
// notch.
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr int WHEEL_DELTA = 120;
inline constexpr UINT WM_MOUSEHOVER = 0x02A1;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
inline constexpr UINT WM_CUT = 0x0300;
inline constexpr UINT WM_COPY = 0x0301;
inline constexpr UINT WM_PASTE = 0x0302;
inline constexpr UINT WM_CLEAR = 0x0303;
inline constexpr UINT WM_UNDO = 0x0304;
// Numbers from here belong to the window class that defines them. PBM_SETRANGE and TTM_ACTIVATE
// are both WM_USER + 1, so a message sent to the wrong kind of control is still a valid number
// with another meaning.
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// Bits of wParam in the client mouse messages. A left drag with Control held gives 0x0009, so test
// single bits rather than comparing the whole value.
inline constexpr UINT MK_LBUTTON = 0x0001;
inline constexpr UINT MK_RBUTTON = 0x0002;
inline constexpr UINT MK_SHIFT = 0x0004;
inline constexpr UINT MK_CONTROL = 0x0008;

// Answers to WM_GETDLGCODE, which may be combined. They tell IsDialogMessageW which keys to leave
// to the control; the others it uses for moving focus and for the default and cancel buttons.
inline constexpr UINT DLGC_WANTARROWS = 0x0001;
inline constexpr UINT DLGC_WANTTAB = 0x0002;
inline constexpr UINT DLGC_WANTALLKEYS = 0x0004;
inline constexpr UINT DLGC_HASSETSEL = 0x0008;
inline constexpr UINT DLGC_WANTCHARS = 0x0080;

// Keys
inline constexpr UINT VK_BACK = 0x08;
inline constexpr UINT VK_RETURN = 0x0D;
inline constexpr UINT VK_ESCAPE = 0x1B;
inline constexpr UINT VK_SPACE = 0x20;
inline constexpr UINT VK_TAB = 0x09;
inline constexpr UINT VK_SHIFT = 0x10;
inline constexpr UINT VK_CONTROL = 0x11;
// The Alt key.
inline constexpr UINT VK_MENU = 0x12;
// From here to VK_DOWN the navigation keys have consecutive codes, 0x21 to 0x28.
inline constexpr UINT VK_PRIOR = 0x21;
inline constexpr UINT VK_NEXT = 0x22;
inline constexpr UINT VK_END = 0x23;
inline constexpr UINT VK_HOME = 0x24;
inline constexpr UINT VK_LEFT = 0x25;
inline constexpr UINT VK_UP = 0x26;
inline constexpr UINT VK_RIGHT = 0x27;
inline constexpr UINT VK_DOWN = 0x28;
inline constexpr UINT VK_INSERT = 0x2D;
inline constexpr UINT VK_DELETE = 0x2E;

// Hit-test codes
inline constexpr int HTTRANSPARENT = -1;
// Zero, while HTTRANSPARENT is -1, so a hit-test answer must be compared as a signed code; testing
// it for non-zero would take the transparent case for a hit.
inline constexpr int HTNOWHERE = 0;
inline constexpr int HTCLIENT = 1;
inline constexpr int HTCAPTION = 2;
inline constexpr int HTBORDER = 18;
inline constexpr int HTCLOSE = 20;

// Class styles
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
// Without this style the second press of a double click arrives as another WM_LBUTTONDOWN.
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_PARENTDC = 0x0080;
inline constexpr UINT CS_SAVEBITS = 0x0800;
inline constexpr UINT CS_GLOBALCLASS = 0x4000;

// System commands
inline constexpr UINT SC_MINIMIZE = 0xF020;
// The low four bits of wParam in WM_SYSCOMMAND are used by the system, so mask with 0xFFF0 before
// comparing: 0xF063 then matches SC_CLOSE. The three commands here leave those bits zero.
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT SC_RESTORE = 0xF120;

// Command ids of the standard buttons and message-box answers
inline constexpr int IDOK = 1;
// Also the command a dialog gets for Esc, whether or not it has such a button, just as Enter gives
// IDOK when there is no other default button. Ids 1 to 9 are best kept off unrelated controls.
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDCLOSE = 8;
inline constexpr int IDHELP = 9;

// ---- window styles -----------------------------------------------------------
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
// The top bit of the word. Read back through GetWindowLongW, a signed LONG, a popup's style is
// negative, so test it with the mask and not by size.
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
// Two bits, WS_BORDER and WS_DLGFRAME together. A window with just a border passes a plain bit
// test, so compare (style & WS_CAPTION) with WS_CAPTION.
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
// Shares its value with WS_MINIMIZEBOX, as WS_TABSTOP does with WS_MAXIMIZEBOX. On a child control
// the bits mean grouping and tab order, on a captioned window the two buttons, so look at WS_CHILD
// before reading them.
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;

inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
// The extended styles live in a word of their own, read with GWL_EXSTYLE. WS_EX_STATICEDGE has the
// value of WS_GROUP, so passing one in the other argument compiles and quietly means something
// else.
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
inline constexpr DWORD WS_EX_LAYERED = 0x00080000;
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;

// The low 16 bits of a style belong to the window's class. 0x80 is DS_MODALFRAME on a dialog,
// BS_BITMAP on a button, SS_NOPREFIX on a static and ES_AUTOHSCROLL on an edit.
inline constexpr DWORD DS_MODALFRAME = 0x80;
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_CENTER = 0x0800;

// Window long indices
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
// Setting it returns the former procedure. The replacement must keep that value and pass on what
// it does not handle through CallWindowProcW, or the control loses its behaviour.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWLP_USERDATA = -21;
// A dialog procedure's return value mainly says whether it handled the message. A result for the
// sender, such as CDRF_ bits for a custom draw, has to be stored at this index before returning
// TRUE.
inline constexpr int DWLP_MSGRESULT = 0;

// ShowWindow
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
// Shows the window without activating it, so focus stays where it was; SW_SHOW activates.
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// SetWindowPos
inline constexpr UINT SWP_NOSIZE = 0x0001;
// These flags mostly switch parts off: with none set, a call to SetWindowPos moves, resizes,
// reorders and activates. Passing zeros for x and y without SWP_NOMOVE therefore sends the window
// to the origin.
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline const HWND HWND_TOP = nullptr;
// A marker, not a window: only useful as the insertAfter argument. The neighbouring HWND_TOP is
// null, so null there means the top of the order and not a missing argument.
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// GetWindow
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_OWNER = 4;
// Gives the first child, from which GW_HWNDNEXT walks its siblings. A loop that destroys windows
// must fetch the next one before destroying the current one.
inline constexpr UINT GW_CHILD = 5;

// GetAncestor
inline constexpr UINT GA_PARENT = 1;
inline constexpr UINT GA_ROOT = 2;

// RedrawWindow / InvalidateRect are recorded only
inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_FRAME = 0x0400;

// PeekMessage
inline constexpr UINT PM_NOREMOVE = 0x0000;
// The flag to test for. PM_NOREMOVE is zero, and a message peeked at with it stays queued and is
// seen again by the next call.
inline constexpr UINT PM_REMOVE = 0x0001;

// TrackMouseEvent
inline constexpr DWORD TME_HOVER = 0x00000001;
inline constexpr DWORD TME_LEAVE = 0x00000002;
// Combined with TME_HOVER or TME_LEAVE to withdraw that request.
inline constexpr DWORD TME_CANCEL = 0x80000000;
inline constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;

// Layered windows
inline constexpr DWORD LWA_COLORKEY = 0x00000001;
// The flags say which of the key and alpha arguments count, so an alpha value without this bit has
// no effect.
inline constexpr DWORD LWA_ALPHA = 0x00000002;

// ---- buttons -------------------------------------------------------------------
inline constexpr DWORD BS_PUSHBUTTON = 0x0;
// The kinds of button are numbers in the low four bits, not flags. BS_AUTOCHECKBOX, 3, contains
// the bit of BS_DEFPUSHBUTTON, 1, so mask with BS_TYPEMASK and compare for equality.
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD BS_CHECKBOX = 0x2;
// The auto kinds change their own mark on a click. With the plain kinds the parent must do it with
// BM_SETCHECK when BN_CLICKED arrives.
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3;
inline constexpr DWORD BS_RADIOBUTTON = 0x4;
inline constexpr DWORD BS_3STATE = 0x5;
inline constexpr DWORD BS_AUTO3STATE = 0x6;
inline constexpr DWORD BS_GROUPBOX = 0x7;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
inline constexpr DWORD BS_OWNERDRAW = 0xB;
inline constexpr DWORD BS_TYPEMASK = 0xF;
// From here on the button styles are independent bits above the type mask and may be combined with
// a kind.
inline constexpr DWORD BS_BITMAP = 0x80;
inline constexpr DWORD BS_MULTILINE = 0x2000;
inline constexpr DWORD BS_NOTIFY = 0x4000;

inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTATE = 0x00F3;
inline constexpr UINT BM_SETSTYLE = 0x00F4;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr UINT BM_GETIMAGE = 0x00F6;
inline constexpr UINT BM_SETIMAGE = 0x00F7;
inline constexpr UINT BST_UNCHECKED = 0x0;
inline constexpr UINT BST_CHECKED = 0x1;
inline constexpr UINT BST_INDETERMINATE = 0x2;
// Lies outside the check values 0 to 2, so BM_GETSTATE can report both: 5 is a checked button that
// is being held down. Mask with 3 to get the check alone.
inline constexpr UINT BST_PUSHED = 0x4;

// Zero, the same high word that a menu choice gives WM_COMMAND. lParam tells them apart: it holds
// the control's handle for a button and is null for a menu.
inline constexpr WORD BN_CLICKED = 0;
inline constexpr WORD BN_DOUBLECLICKED = 5;
inline constexpr WORD BN_SETFOCUS = 6;

// ---- statics -------------------------------------------------------------------
inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_CENTER = 0x1;
inline constexpr DWORD SS_RIGHT = 0x2;
inline constexpr DWORD SS_ICON = 0x3;
inline constexpr DWORD SS_BITMAP = 0xE;
inline constexpr DWORD SS_LEFTNOWORDWRAP = 0xC;
// Covers the kinds above, which are numbers as with buttons: SS_BITMAP, 0xE, contains the bit of
// SS_RIGHT, 0x2.
inline constexpr DWORD SS_TYPEMASK = 0x1F;
inline constexpr DWORD SS_NOPREFIX = 0x80;
// Without it a static control sends no STN_CLICKED or STN_DBLCLK.
inline constexpr DWORD SS_NOTIFY = 0x100;
inline constexpr DWORD SS_CENTERIMAGE = 0x200;
inline constexpr DWORD SS_ENDELLIPSIS = 0x4000;
inline constexpr DWORD SS_PATHELLIPSIS = 0x8000;
// Both bits of the two styles before it, so the ellipsis kind must be masked with SS_ELLIPSISMASK
// and compared; a bit test for SS_ENDELLIPSIS would accept this one too.
inline constexpr DWORD SS_WORDELLIPSIS = 0xC000;
inline constexpr DWORD SS_ELLIPSISMASK = 0xC000;
inline constexpr UINT STM_SETICON = 0x0170;
inline constexpr UINT STM_GETICON = 0x0171;
inline constexpr UINT STM_SETIMAGE = 0x0172;
inline constexpr UINT STM_GETIMAGE = 0x0173;
inline constexpr WORD STN_CLICKED = 0;
inline constexpr WORD STN_DBLCLK = 1;

// Zero is a real kind here, so an IMAGE_ value cannot use zero for none.
inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT IMAGE_CURSOR = 2;

// ---- edits ---------------------------------------------------------------------
inline constexpr DWORD ES_MULTILINE = 0x4;
inline constexpr DWORD ES_PASSWORD = 0x20;
inline constexpr DWORD ES_AUTOHSCROLL = 0x80;
inline constexpr DWORD ES_READONLY = 0x800;
inline constexpr DWORD ES_NUMBER = 0x2000;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
inline constexpr UINT EM_GETSEL = 0x00B0;
// wParam is the start and lParam the end, past the last character; 0 and -1 select the whole text.
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_SCROLLCARET = 0x00B7;
inline constexpr UINT EM_GETMODIFY = 0x00B8;
inline constexpr UINT EM_SETMODIFY = 0x00B9;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_CANUNDO = 0x00C6;
inline constexpr UINT EM_UNDO = 0x00C7;
inline constexpr UINT EM_SETPASSWORDCHAR = 0x00CC;
inline constexpr UINT EM_EMPTYUNDOBUFFER = 0x00CD;
inline constexpr UINT EM_GETPASSWORDCHAR = 0x00D2;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr UINT EM_SETCUEBANNER = 0x1501;
inline constexpr UINT EM_GETCUEBANNER = 0x1502;
inline constexpr WORD EN_SETFOCUS = 0x0100;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;
// Sent before the altered text is shown, whereas EN_CHANGE follows it, although the numbers run
// the other way. Setting the text from either handler raises them again, so guard against the
// loop.
inline constexpr WORD EN_UPDATE = 0x0400;
inline constexpr WORD EN_MAXTEXT = 0x0501;

// ---- combo boxes -----------------------------------------------------------------
inline constexpr DWORD CBS_DROPDOWN = 0x2;
// Contains the bit of CBS_DROPDOWN. Compare the low two bits as a number: testing 0x2 alone
// accepts both kinds.
inline constexpr DWORD CBS_DROPDOWNLIST = 0x3;
inline constexpr DWORD CBS_SORT = 0x100;
// Returns the index at which the string landed. With CBS_SORT that need not be the end, so use the
// returned index for a following CB_SETITEMDATA.
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
// Does not raise CBN_SELCHANGE, which reports the user's choices; code that sets the selection
// must run its own update. An index of -1 clears it.
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
// Also the answer of CB_GETCURSEL when nothing is chosen. Keep results in a signed type, and note
// that an item whose stored data is -1 looks like a failure.
inline constexpr LRESULT CB_ERR = -1;
inline constexpr WORD CBN_SELCHANGE = 1;

// ---- list boxes ------------------------------------------------------------------
inline constexpr DWORD LBS_NOTIFY = 0x1;
inline constexpr DWORD LBS_SORT = 0x2;
inline constexpr DWORD LBS_OWNERDRAWFIXED = 0x10;
inline constexpr DWORD LBS_HASSTRINGS = 0x40;
inline constexpr DWORD LBS_MULTIPLESEL = 0x8;
inline constexpr DWORD LBS_EXTENDEDSEL = 0x800;
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_INSERTSTRING = 0x0181;
// The items behind the deleted one move down by one, so delete several from the highest index to
// the lowest.
inline constexpr UINT LB_DELETESTRING = 0x0182;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
// Meant for the multiple-selection styles; LB_SETCURSEL serves lists with a single selection.
inline constexpr UINT LB_SETSEL = 0x0185;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETSEL = 0x0187;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTEXT = 0x0189;
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr UINT LB_GETTOPINDEX = 0x018E;
inline constexpr UINT LB_GETSELCOUNT = 0x0190;
inline constexpr UINT LB_GETITEMDATA = 0x0199;
inline constexpr UINT LB_SETITEMDATA = 0x019A;
inline constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
inline constexpr LRESULT LB_ERR = -1;
inline constexpr WORD LBN_SELCHANGE = 1;
inline constexpr WORD LBN_DBLCLK = 2;
// Check marks of the list box with a check box per item (own messages: the
// system's check list box keeps them in the framework, this layer in the box).
inline constexpr UINT LBX_SETCHECK = WM_USER + 0x7F00;
// The sum is 0x8301, which is also WM_APP + 0x301. Program messages sent to a list box should keep
// clear of this number and the one before it.
inline constexpr UINT LBX_GETCHECK = WM_USER + 0x7F01;

// ---- progress bars -----------------------------------------------------------------
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;
inline constexpr UINT PBM_SETPOS = WM_USER + 2;
inline constexpr UINT PBM_DELTAPOS = WM_USER + 3;
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;
inline constexpr UINT PBM_STEPIT = WM_USER + 5;
// Takes the two limits in wParam and lParam. PBM_SETRANGE packs them into the words of lParam, so
// it cannot carry a limit above 65535.
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
inline constexpr UINT PBM_GETRANGE = WM_USER + 7;
inline constexpr UINT PBM_GETPOS = WM_USER + 8;
struct PBRANGE {
  int iLow;
  int iHigh;
};

// ---- date-time pickers ---------------------------------------------------------------
inline constexpr UINT DTM_FIRST = 0x1000;
// DTM_FIRST and LVM_FIRST are the same number, so these offsets have meaning only when sent to a
// date-time picker.
inline constexpr UINT DTM_GETSYSTEMTIME = DTM_FIRST + 1;
inline constexpr UINT DTM_SETSYSTEMTIME = DTM_FIRST + 2;
inline constexpr UINT DTM_SETFORMATW = DTM_FIRST + 50;
// Success is zero here, so compare with the name; GDT_NONE, which is non-zero, reports a picker
// without a date.
inline constexpr DWORD GDT_VALID = 0;
inline constexpr DWORD GDT_NONE = 1;
inline constexpr UINT DTN_DATETIMECHANGE = UINT(-759);

// ---- list views ------------------------------------------------------------------------
inline constexpr DWORD LVS_REPORT = 0x0001;
inline constexpr DWORD LVS_SINGLESEL = 0x0004;
inline constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
inline constexpr DWORD LVS_OWNERDRAWFIXED = 0x0400;
// The LVS_EX_ bits are not window styles and go through LVM_SETEXTENDEDLISTVIEWSTYLE. Given to
// CreateWindowExW they would be read as something else: LVS_EX_TRACKSELECT has the value of
// WS_EX_TOPMOST, and LVS_EX_FULLROWSELECT that of WS_EX_TRANSPARENT.
inline constexpr DWORD LVS_EX_GRIDLINES = 0x00000001;
inline constexpr DWORD LVS_EX_CHECKBOXES = 0x00000004;
inline constexpr DWORD LVS_EX_TRACKSELECT = 0x00000008;
inline constexpr DWORD LVS_EX_FULLROWSELECT = 0x00000020;
inline constexpr DWORD LVS_EX_FLATSB = 0x00000100;
inline constexpr DWORD LVS_EX_INFOTIP = 0x00000400;

inline constexpr UINT LVM_FIRST = 0x1000;
inline constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
inline constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
inline constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
// Searches after the row in wParam, so a walk over the selection starts with -1, feeds each result
// back in, and stops when -1 is returned.
inline constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;
inline constexpr UINT LVM_HITTEST = LVM_FIRST + 18;
inline constexpr UINT LVM_ENSUREVISIBLE = LVM_FIRST + 19;
inline constexpr UINT LVM_DELETECOLUMN = LVM_FIRST + 28;
inline constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
inline constexpr UINT LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;
inline constexpr UINT LVM_GETHEADER = LVM_FIRST + 31;
// The caller puts an LVIR_ code into the left field of the rectangle before sending; the answer
// then overwrites it. Reusing the rectangle needs the code set again.
inline constexpr UINT LVM_GETITEMRECT = LVM_FIRST + 14;
inline constexpr UINT LVM_GETTOPINDEX = LVM_FIRST + 39;
inline constexpr UINT LVM_GETCOUNTPERPAGE = LVM_FIRST + 40;
// A row of -1 in wParam applies the change to the whole list, for example to clear a selection in
// one step.
inline constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;
inline constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;
inline constexpr UINT LVM_SORTITEMS = LVM_FIRST + 48;
inline constexpr UINT LVM_GETSELECTEDCOUNT = LVM_FIRST + 50;
// wParam is a mask of the bits to change and lParam their new values. A mask of 0 replaces the
// whole set.
inline constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
inline constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
inline constexpr UINT LVM_SETHOTITEM = LVM_FIRST + 60;
inline constexpr UINT LVM_GETHOTITEM = LVM_FIRST + 61;
inline constexpr UINT LVM_GETSELECTIONMARK = LVM_FIRST + 66;
inline constexpr UINT LVM_SETSELECTIONMARK = LVM_FIRST + 67;
inline constexpr UINT LVM_GETITEMW = LVM_FIRST + 75;
inline constexpr UINT LVM_SETITEMW = LVM_FIRST + 76;
inline constexpr UINT LVM_INSERTITEMW = LVM_FIRST + 77;
inline constexpr UINT LVM_GETCOLUMNW = LVM_FIRST + 95;
inline constexpr UINT LVM_SETCOLUMNW = LVM_FIRST + 96;
inline constexpr UINT LVM_INSERTCOLUMNW = LVM_FIRST + 97;
inline constexpr UINT LVM_GETITEMTEXTW = LVM_FIRST + 115;
inline constexpr UINT LVM_SETITEMTEXTW = LVM_FIRST + 116;

inline constexpr UINT LVIF_TEXT = 0x0001;
inline constexpr UINT LVIF_IMAGE = 0x0002;
inline constexpr UINT LVIF_PARAM = 0x0004;
inline constexpr UINT LVIF_STATE = 0x0008;
inline constexpr UINT LVIS_FOCUSED = 0x0001;
inline constexpr UINT LVIS_SELECTED = 0x0002;
inline constexpr UINT LVIS_STATEIMAGEMASK = 0xF000;
// Moves an index into bits 12 to 15, the field of LVIS_STATEIMAGEMASK. With check boxes, 1 gives
// 0x1000 for an empty box and 2 gives 0x2000 for a ticked one. An index above 15 would spill past
// the mask.
inline constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i) { return i << 12; }
inline constexpr UINT LVNI_ALL = 0x0000;
inline constexpr UINT LVNI_FOCUSED = 0x0001;
inline constexpr UINT LVNI_SELECTED = 0x0002;
inline constexpr UINT LVCF_FMT = 0x0001;
inline constexpr UINT LVCF_WIDTH = 0x0002;
inline constexpr UINT LVCF_TEXT = 0x0004;
inline constexpr UINT LVCF_SUBITEM = 0x0008;
inline constexpr int LVCFMT_LEFT = 0x0000;
// Right is 1 and centre 2, as with the HDF_ values but the reverse of SS_CENTER and SS_RIGHT, so
// alignments need translating between a static and a list.
inline constexpr int LVCFMT_RIGHT = 0x0001;
inline constexpr int LVCFMT_CENTER = 0x0002;
inline constexpr UINT LVHT_NOWHERE = 0x0001;
inline constexpr UINT LVHT_ONITEMSTATEICON = 0x0008;
// The union 0x2 | 0x4 | 0x8, so a hit on the check box also passes a test against it. Test
// LVHT_ONITEMSTATEICON first where the two must differ.
inline constexpr UINT LVHT_ONITEM = 0x000E;
inline constexpr int LVIR_BOUNDS = 0;
inline constexpr UINT LVKF_ALT = 0x0001;
inline constexpr UINT LVKF_CONTROL = 0x0002;
inline constexpr UINT LVKF_SHIFT = 0x0004;

inline constexpr UINT NM_FIRST = 0;
// Unsigned arithmetic wraps by definition, so 0 - 2 is 0xFFFFFFFE and matches the unsigned code
// field in NMHDR.
inline constexpr UINT NM_CLICK = UINT(NM_FIRST - 2);
inline constexpr UINT NM_DBLCLK = UINT(NM_FIRST - 3);
inline constexpr UINT NM_RCLICK = UINT(NM_FIRST - 5);
inline constexpr UINT NM_CUSTOMDRAW = UINT(NM_FIRST - 12);
inline constexpr UINT NM_RETURN = UINT(NM_FIRST - 4);
inline constexpr UINT NM_SETFOCUS = UINT(NM_FIRST - 7);
inline constexpr UINT NM_KILLFOCUS = UINT(NM_FIRST - 8);
inline constexpr UINT LVN_FIRST = UINT(-100);
// Comes before the change, and a TRUE answer refuses it; LVN_ITEMCHANGED comes after and can
// refuse nothing.
inline constexpr UINT LVN_ITEMCHANGING = LVN_FIRST - 0;
inline constexpr UINT LVN_ITEMCHANGED = LVN_FIRST - 1;
inline constexpr UINT LVN_DELETEITEM = LVN_FIRST - 3;
inline constexpr UINT LVN_COLUMNCLICK = LVN_FIRST - 8;
inline constexpr UINT LVN_KEYDOWN = LVN_FIRST - 55;
inline constexpr UINT HDN_FIRST = UINT(-300);
// 0xFFFFFEBE, which is -322: the header codes start at -300 and count down, clear of the list
// view's, which start at -100.
inline constexpr UINT HDN_ITEMCLICKW = HDN_FIRST - 22;

// Custom draw
inline constexpr DWORD CDDS_PREPAINT = 0x00000001;
inline constexpr DWORD CDDS_POSTPAINT = 0x00000002;
inline constexpr DWORD CDDS_ITEM = 0x00010000;
// The stage is a value built from parts, 0x00010001 here. With CDDS_SUBITEM added it becomes
// 0x00030001, so a switch needs a separate case for cells.
inline constexpr DWORD CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
inline constexpr DWORD CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT;
inline constexpr DWORD CDDS_SUBITEM = 0x00020000;
inline constexpr LRESULT CDRF_DODEFAULT = 0x00;
inline constexpr LRESULT CDRF_NEWFONT = 0x02;
inline constexpr LRESULT CDRF_SKIPDEFAULT = 0x04;
inline constexpr LRESULT CDRF_NOTIFYPOSTPAINT = 0x10;
inline constexpr LRESULT CDRF_NOTIFYITEMDRAW = 0x20;
// Equal to CDRF_NOTIFYITEMDRAW; the stage being answered gives the meaning. Returned at
// CDDS_PREPAINT it asks for the rows, and at CDDS_ITEMPREPAINT for the cells of that row. Leaving
// it out at the first stage means that no row is reported.
inline constexpr LRESULT CDRF_NOTIFYSUBITEMDRAW = 0x20;
// The top byte is set, which RGB leaves zero, so it cannot be confused with black.
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000;

// ---- headers -------------------------------------------------------------------------
inline constexpr UINT HDM_FIRST = 0x1200;
inline constexpr UINT HDM_GETITEMCOUNT = HDM_FIRST + 0;
inline constexpr UINT HDM_DELETEITEM = HDM_FIRST + 2;
inline constexpr UINT HDM_INSERTITEMW = HDM_FIRST + 10;
inline constexpr UINT HDM_GETITEMW = HDM_FIRST + 11;
inline constexpr UINT HDM_SETITEMW = HDM_FIRST + 12;
inline constexpr UINT HDI_WIDTH = 0x0001;
inline constexpr UINT HDI_TEXT = 0x0002;
inline constexpr UINT HDI_FORMAT = 0x0004;
inline constexpr UINT HDI_LPARAM = 0x0008;
inline constexpr int HDF_LEFT = 0x0000;
inline constexpr int HDF_RIGHT = 0x0001;
inline constexpr int HDF_CENTER = 0x0002;
// Says that the item shows its text. Setting a format without it, for instance to change just the
// alignment, drops the caption, so read the old format and alter its bits.
inline constexpr int HDF_STRING = 0x4000;
inline constexpr int HDF_OWNERDRAW = 0x8000;

// Owner draw
inline constexpr UINT ODT_MENU = 1;
inline constexpr UINT ODT_LISTBOX = 2;
inline constexpr UINT ODT_COMBOBOX = 3;
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODT_STATIC = 5;
inline constexpr UINT ODT_HEADER = 100;
inline constexpr UINT ODA_DRAWENTIRE = 0x1;
// The ODS_ values are bits and several can be set at once, while the ODT_ values are numbers to
// compare for equality.
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_FOCUS = 0x0010;

// ---- tooltips ---------------------------------------------------------------------------
inline constexpr DWORD TTS_ALWAYSTIP = 0x01;
inline constexpr UINT TTF_IDISHWND = 0x0001;
// Has the tooltip watch the tool's mouse messages by itself. Without it the owner must pass them
// on with TTM_RELAYEVENT, or the tip does not appear.
inline constexpr UINT TTF_SUBCLASS = 0x0010;
inline constexpr UINT TTM_ACTIVATE = WM_USER + 1;
inline constexpr UINT TTM_RELAYEVENT = WM_USER + 7;
inline constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
inline constexpr UINT TTM_ADDTOOLW = WM_USER + 50;
inline constexpr UINT TTM_DELTOOLW = WM_USER + 51;
inline constexpr UINT TTM_GETTEXTW = WM_USER + 56;

// ---- common controls init ---------------------------------------------------------------
inline constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;

// ---- window classes -----------------------------------------------------------------------
inline constexpr const WCHAR* WC_DIALOG = u"#32770";
// A pointer to 16-bit characters. Compare class names by their text, since a name from
// GetClassNameW lies in the caller's buffer.
inline constexpr const WCHAR* WC_BUTTON = u"Button";
inline constexpr const WCHAR* WC_STATIC = u"Static";
inline constexpr const WCHAR* WC_EDIT = u"Edit";
inline constexpr const WCHAR* WC_COMBOBOX = u"ComboBox";
inline constexpr const WCHAR* WC_LISTBOX = u"ListBox";
inline constexpr const WCHAR* WC_LISTVIEW = u"SysListView32";
inline constexpr const WCHAR* WC_HEADER = u"SysHeader32";
inline constexpr const WCHAR* PROGRESS_CLASS = u"msctls_progress32";
inline constexpr const WCHAR* DATETIMEPICK_CLASS = u"SysDateTimePick32";
inline constexpr const WCHAR* WC_LINK = u"SysLink";
inline constexpr const WCHAR* TOOLTIPS_CLASS = u"tooltips_class32";

// ---- functions: windows --------------------------------------------------------------------
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// The window procedure runs before this returns, for WM_NCCREATE and WM_CREATE among others, so a
// variable that is to receive the handle is not yet set while they are handled. Returns null on
// failure. For a child, menuOrId is the control id cast to a handle.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menuOrId, HINSTANCE instance, LPVOID param);
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);
HWND GetParent(HWND hwnd);
HWND SetParent(HWND child, HWND newParent);
HWND GetWindow(HWND hwnd, UINT cmd);
// GA_PARENT: the parent of a child (null for a top-level window); GA_ROOT:
// the top-level window a child lies in.
HWND GetAncestor(HWND hwnd, UINT flags);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND hwnd);
HWND GetDesktopWindow();
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
int GetClassNameW(HWND hwnd, LPWSTR buffer, int size);
// The return value is the thread; the process id goes through the pointer.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
// LONG is too narrow for a pointer in a 64-bit build. Use the Ptr form for procedures and user
// data, and this one for styles and ids.
LONG GetWindowLongW(HWND hwnd, int index);
LONG SetWindowLongW(HWND hwnd, int index, LONG value);

// Returns whether the window was visible before, not whether the call succeeded.
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL IsWindowVisible(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
BOOL IsIconic(HWND hwnd);
HWND SetFocus(HWND hwnd);
HWND GetFocus();
HWND SetActiveWindow(HWND hwnd);
BOOL SetForegroundWindow(HWND hwnd);

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
// The size counts the terminator, while GetWindowTextLengthW does not: allocate its result plus
// one.
int GetWindowTextW(HWND hwnd, LPWSTR buffer, int size);
int GetWindowTextLengthW(HWND hwnd);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size);
// A result of 0 may be a real zero or unreadable text; translated tells which. With isSigned, cast
// the result to int to get a negative number back.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);

BOOL GetWindowRect(HWND hwnd, LPRECT rect);
// Relative to the client area, so left and top are 0; GetWindowRect answers in screen coordinates.
// Convert with ScreenToClient before combining the two.
BOOL GetClientRect(HWND hwnd, LPRECT rect);
// The window rectangle a client rectangle needs: a top-level window with a
// caption has a caption bar and a border around its client area (the layer
// draws them: the non-client area). `menu` is not supported.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL ScreenToClient(HWND hwnd, LPPOINT point);
BOOL ClientToScreen(HWND hwnd, LPPOINT point);
BOOL MapDialogRect(HWND dialog, LPRECT rect);
BOOL GetCursorPos(LPPOINT point);
BOOL SetCursorPos(int x, int y);
int GetSystemMetrics(int index);
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
BOOL RedrawWindow(HWND hwnd, const RECT* rect, void* region, UINT flags);

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);
BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags);

// ---- functions: messages ----------------------------------------------------------------------
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Returns before the message is handled, so lParam must not point to a local variable of the
// sender. SendMessageW waits for the answer and may carry such a pointer.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Three outcomes share the BOOL: above 0 for a message, 0 for WM_QUIT and -1 for an error. A loop
// that tests for non-zero keeps running on an error.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
// When it returns TRUE the message has been dealt with and must not go on to TranslateMessage and
// DispatchMessageW as well.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg);
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// For the window procedure of a dialog class. A DLGPROC returns FALSE instead of calling it, since
// it is what calls the DLGPROC.
LRESULT DefDlgProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL WaitMessage();

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track);
// Sends mouse input to this window even when the pointer leaves it, as a drag needs. Pair it with
// ReleaseCapture on button up.
HWND SetCapture(HWND hwnd);
HWND GetCapture();
BOOL ReleaseCapture();

// The keys of this thread as the messages it has taken say: the high bit is
// set while the key is down.
SHORT GetKeyState(int virtualKey);

// Hooks. WH_CBT hears HCBT_ACTIVATE (wParam the window) as a top-level
// window is shown; a hook for thread 0 hears every thread.
using HHOOK = struct HHOOK__*;
using HOOKPROC = LRESULT(CALLBACK*)(int code, WPARAM wParam, LPARAM lParam);
inline constexpr int WH_CBT = 5;
// Equal to WH_CBT by coincidence: one is the kind of hook for SetWindowsHookExW, the other a code
// passed to the procedure.
inline constexpr int HCBT_ACTIVATE = 5;
HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

// Dialogs made from a template of a resource module (platform/user32/win_resources.h).
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc, LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);

// ---- functions: cursors and icons ---------------------------------------------------------------
inline const LPCWSTR IDC_ARROW = MAKEINTRESOURCEW(32512);
// Cursor and icon ids overlap: 32514 is both IDC_WAIT and IDI_QUESTION. The function that loads
// the id decides, so LoadCursorW and LoadIconW are not interchangeable.
inline const LPCWSTR IDC_HAND = MAKEINTRESOURCEW(32649);
inline const LPCWSTR IDC_WAIT = MAKEINTRESOURCEW(32514);
inline const LPCWSTR IDI_APPLICATION = MAKEINTRESOURCEW(32512);
inline const LPCWSTR IDI_HAND = MAKEINTRESOURCEW(32513);
inline const LPCWSTR IDI_QUESTION = MAKEINTRESOURCEW(32514);
inline const LPCWSTR IDI_EXCLAMATION = MAKEINTRESOURCEW(32515);
inline const LPCWSTR IDI_ASTERISK = MAKEINTRESOURCEW(32516);
// This and the two aliases after it copy constants set up at run time, so they must stay below the
// ones they name.
inline const LPCWSTR IDI_ERROR = IDI_HAND;
inline const LPCWSTR IDI_WARNING = IDI_EXCLAMATION;
inline const LPCWSTR IDI_INFORMATION = IDI_ASTERISK;
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
BOOL DestroyIcon(HICON icon);

// ---- functions: menus -------------------------------------------------------------------------------
inline constexpr UINT MF_STRING = 0x0000;
// Zero, like MF_STRING, MF_ENABLED and MF_UNCHECKED. These cannot be tested with a bit mask; check
// that the opposite flag, such as MF_BYPOSITION or MF_GRAYED, is absent.
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
// With this flag idOrPopup is a menu handle. The parent menu then owns the popup, and DestroyMenu
// on the parent destroys it too.
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
// Makes TrackPopupMenu return the chosen command id, or 0 for none, instead of success. Its BOOL
// result then has to be read as a number.
inline constexpr UINT TPM_RETURNCMD = 0x0100;
HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
// A submenu has no command id and gives -1, which in this unsigned result reads 0xFFFFFFFF.
UINT GetMenuItemID(HMENU menu, int position);
int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// The enable argument combines the new state with MF_BYCOMMAND or MF_BYPOSITION, which says how
// item is to be read.
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
HMENU GetSystemMenu(HWND hwnd, BOOL revert);
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
// The popup menu window (class "#32768") answers MN_GETHMENU with its menu;
// GetMenuItemRect gives an item's place on the screen in it.
inline constexpr UINT MN_GETHMENU = 0x01E1;
BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT position, LPRECT rect);

namespace ui {
// Registers a window class of the program (a null procedure = DefWindowProcW)
// with its class style (CS_DBLCLKS: the second press of a double click comes
// as WM_LBUTTONDBLCLK).
bool RegisterWindowClass(std::u16string_view name, WNDPROC proc, UINT classStyle = 0);
// One-shot hook of the calling thread: called with the next window this
// thread creates, before that window gets any message (the framework layer
// binds its window objects here).
void SetCreateHook(void (*hook)(HWND, void*), void* context);
}  // namespace ui

// The names without the W suffix, as the program is built in its Unicode form.
inline LRESULT SendMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return SendMessageW(h, m, w, l); }
// An inline function and not a macro, so a class may have a member called PostMessage without the
// preprocessor renaming it.
inline BOOL PostMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return PostMessageW(h, m, w, l); }
inline BOOL SetWindowText(HWND h, LPCWSTR t) { return SetWindowTextW(h, t); }
inline BOOL GetMessage(LPMSG m, HWND h, UINT a, UINT b) { return GetMessageW(m, h, a, b); }
inline BOOL PeekMessage(LPMSG m, HWND h, UINT a, UINT b, UINT r) { return PeekMessageW(m, h, a, b, r); }
inline LRESULT DispatchMessage(const MSG* m) { return DispatchMessageW(m); }

// MessageBoxW and its service: platform/user32/message_box.h.

// Structure and message names without the W suffix.
using LVITEM = LVITEMW;
using LVCOLUMN = LVCOLUMNW;
using HDITEM = HDITEMW;
using NMHEADER = NMHEADERW;
using TOOLINFO = TTTOOLINFOW;
using TTTOOLINFO = TTTOOLINFOW;
// The short message names are equal to the W constants, so a switch must not list both forms as
// cases.
inline constexpr UINT LVM_INSERTITEM = LVM_INSERTITEMW;
inline constexpr UINT LVM_SETITEM = LVM_SETITEMW;
inline constexpr UINT LVM_GETITEM = LVM_GETITEMW;
inline constexpr UINT LVM_INSERTCOLUMN = LVM_INSERTCOLUMNW;
inline constexpr UINT LVM_GETCOLUMN = LVM_GETCOLUMNW;
inline constexpr UINT LVM_SETCOLUMN = LVM_SETCOLUMNW;
inline constexpr UINT LVM_GETITEMTEXT = LVM_GETITEMTEXTW;
inline constexpr UINT LVM_SETITEMTEXT = LVM_SETITEMTEXTW;
inline constexpr UINT HDM_INSERTITEM = HDM_INSERTITEMW;
inline constexpr UINT HDM_GETITEM = HDM_GETITEMW;
inline constexpr UINT HDM_SETITEM = HDM_SETITEMW;
inline constexpr UINT HDN_ITEMCLICK = HDN_ITEMCLICKW;
inline constexpr UINT TTM_ADDTOOL = TTM_ADDTOOLW;
inline constexpr UINT TTM_DELTOOL = TTM_DELTOOLW;
inline constexpr UINT DTM_SETFORMAT = DTM_SETFORMATW;

// ---- drawing in windows: contexts of a window's surface, and icons
struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  // The part that needs painting, in client coordinates; drawing outside it is clipped away.
  RECT rcPaint;
};
// Balance it with ReleaseDC. Inside WM_PAINT use BeginPaint and EndPaint instead: they also mark
// the area as painted, and without that WM_PAINT keeps coming back.
HDC GetDC(HWND hwnd);
// The whole window, its non-client area included (origin: the window's
// top-left corner).
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
// The mask bit 1 and the image bit 2 together; either alone draws half of the icon.
inline constexpr UINT DI_NORMAL = 3;
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker, UINT flags);

// Function names without the W suffix.
inline HWND CreateWindowEx(DWORD ex, LPCWSTR cls, LPCWSTR name, DWORD style, int x, int y, int w, int h, HWND parent,
                           HMENU menu, HINSTANCE inst, LPVOID param) {
  // The arguments keep their order, so menu still carries the control id for a child window.
  return CreateWindowExW(ex, cls, name, style, x, y, w, h, parent, menu, inst, param);
}
inline LRESULT DefWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
inline LRESULT CallWindowProc(WNDPROC p, HWND h, UINT m, WPARAM w, LPARAM l) { return CallWindowProcW(p, h, m, w, l); }
inline LONG_PTR GetWindowLongPtr(HWND h, int i) { return GetWindowLongPtrW(h, i); }
inline LONG_PTR SetWindowLongPtr(HWND h, int i, LONG_PTR v) { return SetWindowLongPtrW(h, i, v); }
inline LONG GetWindowLong(HWND h, int i) { return GetWindowLongW(h, i); }
inline LONG SetWindowLong(HWND h, int i, LONG v) { return SetWindowLongW(h, i, v); }
inline int GetWindowText(HWND h, LPWSTR b, int n) { return GetWindowTextW(h, b, n); }
// The length leaves out the terminator here too, so GetWindowText needs a buffer one larger.
inline int GetWindowTextLength(HWND h) { return GetWindowTextLengthW(h); }
inline BOOL SetDlgItemText(HWND d, int id, LPCWSTR t) { return SetDlgItemTextW(d, id, t); }
inline UINT GetDlgItemText(HWND d, int id, LPWSTR b, int n) { return GetDlgItemTextW(d, id, b, n); }
inline LRESULT SendDlgItemMessage(HWND d, int id, UINT m, WPARAM w, LPARAM l) { return SendDlgItemMessageW(d, id, m, w, l); }
inline HWND FindWindow(LPCWSTR cls, LPCWSTR name) { return FindWindowW(cls, name); }
inline int GetClassName(HWND h, LPWSTR b, int n) { return GetClassNameW(h, b, n); }
inline BOOL PostThreadMessage(DWORD t, UINT m, WPARAM w, LPARAM l) { return PostThreadMessageW(t, m, w, l); }
inline BOOL IsDialogMessage(HWND d, LPMSG m) { return IsDialogMessageW(d, m); }
inline HCURSOR LoadCursor(HINSTANCE i, LPCWSTR n) { return LoadCursorW(i, n); }
inline HICON LoadIcon(HINSTANCE i, LPCWSTR n) { return LoadIconW(i, n); }
inline BOOL AppendMenu(HMENU m, UINT f, UINT_PTR id, LPCWSTR t) { return AppendMenuW(m, f, id, t); }
inline BOOL InsertMenu(HMENU m, UINT p, UINT f, UINT_PTR id, LPCWSTR t) { return InsertMenuW(m, p, f, id, t); }
inline int GetMenuString(HMENU m, UINT i, LPWSTR b, int n, UINT f) { return GetMenuStringW(m, i, b, n, f); }
inline HWND CreateDialogParam(HINSTANCE i, LPCWSTR t, HWND o, DLGPROC p, LPARAM l) { return CreateDialogParamW(i, t, o, p, l); }
