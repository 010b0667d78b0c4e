#pragma once
// Inside the window model: the window record, the per-thread queue and the
// helpers the built-in controls use. Not for use outside platform/user32.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi32/images.h"
#include "platform/gdi32/win_gdi.h"
#include "platform/user32/win_user.h"

namespace ui::detail {

// State a built-in control keeps beside the window record. It is touched only
// by the control's window procedure, which runs on the window's thread.
struct ControlState {
  virtual ~ControlState() = default;
};

struct ThreadQueue;
struct WindowSurface;

struct Window {
  HWND handle = nullptr;
  std::u16string className;
  UINT classStyle = 0;  // CS_ flags of the class
  std::u16string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  HWND parent = nullptr;  // child windows
  HWND owner = nullptr;   // top-level windows
  std::vector<HWND> children;
  RECT rect{};  // relative to the parent's client area; screen for top-level windows
  RECT frame{};  // the non-client insets (FrameInsets), 0 for a window without a frame
  bool frameInvalid = false;  // the frame must be drawn again (WM_NCPAINT before the next paint)
  WNDPROC proc = nullptr;
  DLGPROC dlgProc = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR msgResult = 0;
  std::shared_ptr<ThreadQueue> queue;
  std::unique_ptr<ControlState> state;
  HFONT font = nullptr;
  HFONT ownedFont = nullptr;  // a dialog's template font, deleted with it
  HICON icons[2] = {nullptr, nullptr};
  HMENU systemMenu = nullptr;
  bool layeredSet = false;
  COLORREF layerKey = 0;
  BYTE layerAlpha = 0;
  DWORD layerFlags = 0;
  bool invalid = false;
  int invalidations = 0;
  bool eraseBackground = false;
  bool destroying = false;
  int baseX = 6, baseY = 13;  // dialog base units, for MapDialogRect
  bool isDialog = false;
  bool dialogEnded = false;
  INT_PTR dialogResult = 0;
  std::shared_ptr<WindowSurface> surface;  // top-level windows: the tree's pixels
  // TrackMouseEvent
  bool trackHover = false;
  bool trackLeave = false;
  ULONGLONG hoverDue = 0;
};

struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;  // guarded by the sender's queue mutex
  std::shared_ptr<ThreadQueue> replyTo;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC proc;
  ULONGLONG due;
};

// Mouse and keyboard input from the display, turned into window messages
// when the owning thread takes it (after its posted messages, as Windows
// orders them): the mouse goes to the window under it (or the capture).
struct RawInput {
  HWND top = nullptr;  // the top-level window the display reported it for
  // Mouse moves, buttons and leaving; WM_KEYDOWN, WM_KEYUP, WM_CHAR; and
  // WM_SYSCOMMAND with SC_CLOSE, the close request of a window manager.
  UINT message = 0;
  POINT screen{0, 0};
  WPARAM wParam = 0;   // mouse: MK_ flags; keys: the virtual key or character
};

struct ThreadQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<MSG> posted;
  std::deque<RawInput> raw;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;
  bool alive = true;
  bool quit = false;
  int quitCode = 0;
  DWORD threadId = 0;
  HWND focus = nullptr;
};

// The calling thread's queue (created on first use).
std::shared_ptr<ThreadQueue> CurrentQueue();

// The record of a live window, or null. The returned pointer stays valid
// (the record is shared), but fields other than the control state must be
// read and written under WindowLock().
std::shared_ptr<Window> FindWindowRecord(HWND hwnd);
std::recursive_mutex& WindowLock();

// The built-in control state of `hwnd`, created on first use.
template <class T>
T* StateOf(HWND hwnd) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return nullptr;
  std::lock_guard lock(WindowLock());
  if (!w->state) w->state = std::make_unique<T>();
  return dynamic_cast<T*>(w->state.get());
}

// Private message of the list view: copies its last paint record into the
// std::vector<ui::RowPaint>* in wParam and std::vector<DWORD>* in lParam.
inline constexpr UINT kGetPaintRecord = WM_USER + 0x7F10;

// Sends a notification to the parent of `control` (WM_COMMAND with `code`).
void NotifyParentCommand(HWND control, WORD code);
// Sends WM_NOTIFY to the parent of `control`; `header` is filled in.
LRESULT NotifyParent(HWND control, NMHDR* header, UINT code);

// Window procedures of the built-in classes (null for an unknown class),
// and their class styles.
WNDPROC BuiltinClassProc(const std::u16string& className);
UINT BuiltinClassStyle(const std::u16string& className);

// The frame (window_frame.cpp): the non-client insets a window of `style`
// gets, what a screen point of it hits (WM_NCHITTEST), and drawing it
// (WM_NCPAINT).
RECT FrameInsets(DWORD style);
LRESULT FrameHitTest(HWND hwnd, POINT screen);
void PaintFrame(HWND hwnd);

// Ms on the layer's tick clock (win_time.h, which tests can freeze).
ULONGLONG Now();

// Gives a dialog the font made from its template, to delete with it.
void AttachDialogFont(HWND dialog, HFONT font);

// A handle that stands for the screen.
HDC ScreenDc();

// The mouse has left `previous` (tracking ends; WM_MOUSELEAVE if asked).
void ReportLeave(HWND previous);

// Whether a WH_CBT hook watches the windows being shown.
bool WatchedByHook();

// Queues input for the thread of `input.top`; false when it is gone.
bool PostRawInput(const RawInput& input);

// A key of the display pressed or released over `top` (x11_keys.cpp): its
// X keysym and, for a press, the text the input method made of it. It
// becomes WM_KEYDOWN or WM_KEYUP of its virtual key and a WM_CHAR for each
// UTF-16 unit of the text, as TranslateMessage would make them.
void PostKeyEvent(HWND top, unsigned long keysym, bool press, std::u16string_view text);

// What a display does with top-level windows (x11_display.cpp fills these
// in when it connects; without a display they are null and windows live
// only in memory). Each is called without the window lock held.
struct DisplayHooks {
  void (*shown)(HWND top, bool shown) = nullptr;
  void (*geometry)(HWND top) = nullptr;
  void (*destroyed)(HWND top) = nullptr;
  void (*present)(DWORD threadId) = nullptr;  // puts changed surfaces on screen
  void (*cursor)(HCURSOR cursor) = nullptr;
  // The clipboard joined to the display's CLIPBOARD selection: this
  // process put text on its clipboard (take the selection), and the text
  // of the selection while another client holds it (false: this process
  // holds it, or it could not be read).
  void (*claimClipboard)() = nullptr;
  bool (*fetchClipboard)(std::u16string* text) = nullptr;
};
DisplayHooks& Display();

// The clipboard's side (clipboard.cpp): the text this process holds on it,
// for the display to hand to other clients (false: none), and the news
// that another client took the selection, so that reads ask the display.
bool HeldClipboardText(std::u16string* text);
void ClipboardTakenAway();

// The pixels of a window tree's surface (the top-level window of `hwnd`).
std::shared_ptr<WindowSurface> SurfaceOf(HWND hwnd);

// An icon's or cursor's pixels (resources.cpp; an empty image for the
// system's own, drawn by PaintSystemIcon), and which system cursor or icon
// id a handle stands for (0: one loaded from a program's resources).
bool IconPixels(HICON icon, IconImage* out);
UINT_PTR SystemCursorId(HCURSOR cursor);

// The window under a screen point within a top-level window: the deepest
// shown child that does not let the mouse through (WM_NCHITTEST).
HWND WindowAt(HWND top, POINT screen);

}  // namespace ui::detail
