// The window table, the per-thread message queues and the default window
// and dialog procedures.
//
// Threads: a window belongs to the thread that created it. SendMessage from
// that thread calls the window procedure directly; from any other thread it
// queues the message to the owner and waits, handling messages sent to its
// own thread meanwhile, as Windows does. The owner runs such messages inside
// GetMessage, PeekMessage and its own cross-thread sends. When the owner
// thread has ended, the send returns 0 at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <unordered_map>

#include "platform/gdi32/gdi_driver.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_library.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"
#include "platform/user32/harness.h"
#include "platform/user32/win_resources.h"
#include "platform/user32/window_internal.h"

namespace ui::detail {
namespace {

// One table serves the whole process, and code that touches it holds `mutex`. The lock is
// recursive because functions that hold it call others that take it again, as GetAncestor does
// with FindWindowRecord. Records are shared pointers, so a caller may still hold one after the
// window has left the map.
struct Table {
  std::recursive_mutex mutex;
  std::unordered_map<UINT_PTR, std::shared_ptr<Window>> windows;
  // Weak, so the table does not keep a queue alive. The thread's holder and the thread's windows
  // do that, and PostThreadMessageW must cope with an entry whose queue has gone.
  std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>> queues;
  // Handles start above the desktop's 0x10000, grow by 2 and are not reused, so a smaller value
  // means an older window. FindWindowW and the paint order in GenerateIdleMessages rely on that.
  UINT_PTR next = 0x10010;
  // Ids are handed out by CurrentQueue and start at 1, which leaves 0 free to mean every thread in
  // `cbtHooks`.
  DWORD nextThread = 1;
  struct RegisteredClass {
    // May be null; CreateWindowExW then uses DefWindowProcW.
    WNDPROC proc;
    UINT style;
  };
  std::unordered_map<std::u16string, RegisteredClass> registered;  // ui::RegisterWindowClass, lower-case names
  // In screen coordinates. MouseOver and SetCursorPos write it, and a caption drag takes its
  // starting point from it.
  POINT cursor{0, 0};
  // The window the mouse was last reported over. TrackMouseEvent compares against it to decide
  // whether a leave is due at once, so it must be cleared when that window dies or the mouse goes
  // away.
  HWND mouseWindow = nullptr;
  HCURSOR currentCursor = nullptr;
  // While this names a live window, display mouse input goes to it wherever the point lies. It is
  // one value for all threads.
  HWND capture = nullptr;
  // The last left press of the display's mouse, for telling a double click.
  HWND lastPress = nullptr;
  POINT lastPressAt{0, 0};
  ULONGLONG lastPressTime = 0;
  // WH_CBT hooks: the procedure and the thread it hears (0: every thread).
  std::vector<std::pair<HOOKPROC, DWORD>> cbtHooks;
  // The caption drag in progress: the window, and where cursor and window
  // were when it began.
  HWND dragging = nullptr;
  POINT dragCursor{0, 0};
  POINT dragOrigin{0, 0};
  // The window whose close box the left button went down on.
  HWND closePressed = nullptr;
};

// The table is allocated once and not freed, so it can still be used by destructors that run late,
// at thread end or process exit.
Table& T() {
  static auto* t = new Table;
  return *t;
}

// Marks the queue dead when its thread ends, so senders stop waiting.
struct QueueHolder {
  // Null on a thread that never asked for its queue; the destructor then has nothing to do.
  std::shared_ptr<ThreadQueue> queue;
  // Clearing `alive` and taking the unanswered messages happen under one lock, the same one
  // SendMessageW holds to test `alive` and append. A message is therefore either in the batch
  // released here or refused by the sender, and no sender is left waiting.
  ~QueueHolder() {
    if (!queue) return;
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
      std::lock_guard lock(queue->mutex);
      queue->alive = false;
      pending.swap(queue->sent);
    }
    // The own queue's mutex is already released here. Holding it while locking each sender's queue
    // could deadlock two threads that end with messages to each other.
    for (auto& s : pending) {
      std::lock_guard lock(s->replyTo->mutex);
      s->done = true;
      s->replyTo->cv.notify_all();
    }
  }
};

// Filled by the first CurrentQueue call on a thread; its destructor runs when that thread ends.
thread_local QueueHolder tlsQueue;
// The keys down as the messages this thread took say (GetKeyState).
thread_local bool tlsKeyDown[256] = {};
// DispatchMessageW shows it each message before the message is delivered.
thread_local ui::DispatchObserver tlsObserver;
// Good for one creation: CreateWindowExW clears the hook and its context before it calls the hook,
// so windows created from inside it are not hooked as well.
thread_local void (*tlsCreateHook)(HWND, void*) = nullptr;
thread_local void* tlsCreateContext = nullptr;

// The desktop has no record in the table, so FindWindowRecord gives null for it. IsWindow and
// GetWindowRect test for this handle by name.
const HWND kDesktop = reinterpret_cast<HWND>(UINT_PTR(0x10000));

void DestroyTree(HWND hwnd);

}  // namespace

std::recursive_mutex& WindowLock() { return T().mutex; }

// Makes the calling thread's queue on first use. Any function that reaches this turns a plain
// thread into one with a queue and an id, which is how CreateWindowExW and SendMessageW get
// theirs.
std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (!tlsQueue.queue) {
    auto q = std::make_shared<ThreadQueue>();
    auto& t = T();
    std::lock_guard lock(t.mutex);
    q->threadId = t.nextThread++;
    t.queues[q->threadId] = q;
    tlsQueue.queue = q;
  }
  return tlsQueue.queue;
}

// Returns null for a null, unknown or destroyed handle and for the desktop. The shared pointer
// keeps the record readable even if the window is destroyed meanwhile, so code that has called a
// window procedure must ask IsWindow again before it trusts the handle.
std::shared_ptr<Window> FindWindowRecord(HWND hwnd) {
  auto& t = T();
  std::lock_guard lock(t.mutex);
  auto it = t.windows.find(reinterpret_cast<UINT_PTR>(hwnd));
  return it == t.windows.end() ? nullptr : it->second;
}

ULONGLONG Now() { return GetTickCount64(); }

// Takes ownership of the font: DestroyTree deletes it with the window, and when the window is
// already gone it is deleted here at once.
void AttachDialogFont(HWND dialog, HFONT font) {
  auto w = FindWindowRecord(dialog);
  if (!w) {
    DeleteObject(font);
    return;
  }
  std::lock_guard lock(WindowLock());
  w->ownedFont = font;
}

HDC ScreenDc() { return GetDC(nullptr); }

// The callbacks may be empty, so callers copy one out and test it before calling.
DisplayHooks& Display() {
  static DisplayHooks hooks;
  return hooks;
}

// Raw input waits in a list of its own and becomes a message only when TakeMessage takes it. Hit
// testing, focus and capture are thus judged as they stand at that moment, not when the input
// arrived. False means the window is gone or its thread has ended.
bool PostRawInput(const RawInput& input) {
  auto w = FindWindowRecord(input.top);
  if (!w || !w->queue) return false;
  std::lock_guard lock(w->queue->mutex);
  if (!w->queue->alive) return false;
  w->queue->raw.push_back(input);
  w->queue->cv.notify_all();
  return true;
}

// The low word of wParam is the control's id and the high word the code, so id 5 with code 3
// arrives as 0x00030005. GetParent falls back to the owner, so a window without a parent notifies
// its owner.
void NotifyParentCommand(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (!parent) return;
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(WORD(GetDlgCtrlID(control)), code), reinterpret_cast<LPARAM>(control));
}

// The header is filled in even when there is no parent to tell. The send returns only after the
// parent has answered, so the header may live on the caller's stack.
LRESULT NotifyParent(HWND control, NMHDR* header, UINT code) {
  HWND parent = GetParent(control);
  header->hwndFrom = control;
  header->idFrom = UINT_PTR(GetDlgCtrlID(control));
  header->code = code;
  if (!parent) return 0;
  return SendMessageW(parent, WM_NOTIFY, WPARAM(header->idFrom), reinterpret_cast<LPARAM>(header));
}

namespace {

// The procedure is read afresh for each message, so one replaced through GWLP_WNDPROC counts from
// the next message on. The lock is released before the call, because the procedure may wait on
// another thread that needs the table. A vanished window answers 0.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return 0;
  WNDPROC proc;
  {
    std::lock_guard lock(WindowLock());
    proc = w->proc;
  }
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Runs the messages other threads sent to this one.
void RunSentMessages(ThreadQueue& q) {
  for (;;) {
    std::shared_ptr<SentMessage> s;
    {
      std::lock_guard lock(q.mutex);
      if (q.sent.empty()) return;
      s = q.sent.front();
      // Each message leaves the queue before its procedure runs, with the mutex free. The
      // procedure may itself send across threads and come back into this loop, which then goes on
      // with the next message instead of running this one twice.
      q.sent.pop_front();
    }
    LRESULT r = CallProc(s->hwnd, s->msg, s->wParam, s->lParam);
    std::lock_guard lock(s->replyTo->mutex);
    // The result is stored before `done`, under the sender's mutex, the same one SendMessageW
    // holds when it reads both.
    s->result = r;
    s->done = true;
    s->replyTo->cv.notify_all();
  }
}

// A null filter matches everything. Otherwise the walk goes up through GetParent, which passes
// from a top-level window to its owner, so messages of a window owned by `filter` match too.
bool Matches(HWND filter, HWND target) {
  if (!filter) return true;
  for (HWND h = target; h; h = GetParent(h)) {
    if (h == filter) return true;
  }
  return false;
}

// Visits the shown windows of a tree, parents first. Call with the window
// lock held.
template <class F>
void VisitTree(HWND hwnd, F&& visit) {
  auto w = FindWindowRecord(hwnd);
  // A hidden window ends the walk, so its children are skipped even when they carry WS_VISIBLE
  // themselves.
  if (!w || !(w->style & WS_VISIBLE)) return;
  visit(*w);
  for (HWND c : w->children) VisitTree(c, visit);
}

// Due timers and hover reports become posted messages; invalid windows get
// WM_PAINT when nothing else is queued. Returns the next due time (0 = none).
ULONGLONG GenerateIdleMessages(ThreadQueue& q) {
  // One reading of the clock serves timers, hovers and message times, so they are all judged at
  // the same moment.
  ULONGLONG now = Now();
  ULONGLONG next = 0;
  {
    std::lock_guard lock(q.mutex);
    // At most one WM_TIMER per window and id waits in the queue; ticks that fall due meanwhile are
    // merged into it. The next due time counts from now, not from the missed one: a 100 ms timer
    // due at 1000 and seen at 1250 gives one message and is due again at 1350.
    for (auto& timer : q.timers) {
      if (timer.due <= now) {
        bool queued = false;
        for (const MSG& m : q.posted) {
          queued = queued || (m.message == WM_TIMER && m.hwnd == timer.hwnd && m.wParam == timer.id);
        }
        if (!queued) {
          q.posted.push_back(MSG{timer.hwnd, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.proc), DWORD(now), {}});
        }
        timer.due = now + std::max<UINT>(timer.elapse, 1);
      }
      next = next == 0 ? timer.due : std::min(next, timer.due);
    }
  }
  std::vector<HWND> hovers, paints;
  {
    std::lock_guard lock(WindowLock());
    std::vector<UINT_PTR> tops;
    for (auto& [value, w] : T().windows) {
      if (w->queue.get() != &q) continue;
      if (!w->parent) tops.push_back(value);
      if (w->trackHover) {
        if (w->hoverDue <= now) {
          // A hover request is spent by one report; the program has to call TrackMouseEvent again
          // for another.
          w->trackHover = false;
          hovers.push_back(w->handle);
        } else {
          next = next == 0 ? w->hoverDue : std::min(next, w->hoverDue);
        }
      }
    }
    // Parents paint before their children, which draw over them, and
    // siblings in the order they were made. Only shown windows are painted;
    // a hidden one stays invalid until shown.
    std::sort(tops.begin(), tops.end());
    // Handles grow with creation, so the sorted values give the order of creation, which the
    // unordered map cannot.
    for (UINT_PTR top : tops) {
      VisitTree(reinterpret_cast<HWND>(top), [&](Window& w) {
        if (w.queue.get() == &q && w.invalid) paints.push_back(w.handle);
      });
    }
  }
  // The points are worked out before the queue mutex is taken, because GetCursorPos and
  // ScreenToClient take the window lock and the two must not be nested that way round.
  std::vector<MSG> hoverMessages;
  for (HWND h : hovers) {
    POINT pt;
    GetCursorPos(&pt);
    ScreenToClient(h, &pt);
    hoverMessages.push_back(MSG{h, WM_MOUSEHOVER, 0, MAKELPARAM(WORD(pt.x), WORD(pt.y)), DWORD(now), {}});
  }
  {
    std::lock_guard lock(q.mutex);
    for (const MSG& m : hoverMessages) q.posted.push_back(m);
  }
  bool idle;
  {
    std::lock_guard lock(q.mutex);
    // Read after timers and hovers were added, so painting waits until those are taken. A waiting
    // WM_PAINT also makes the queue non-empty, which stops a second one being added for the same
    // invalidation. `invalid` is cleared only when the message is removed.
    idle = q.posted.empty();
  }
  if (idle && !paints.empty()) {
    std::lock_guard lock(q.mutex);
    for (HWND h : paints) q.posted.push_back(MSG{h, WM_PAINT, 0, 0, DWORD(now), {}});
  }
  return next;
}

}  // namespace

// The mouse has left `previous`: its tracking ends, and it hears of the
// leave when it asked to.
void ReportLeave(HWND previous) {
  auto pw = FindWindowRecord(previous);
  if (!pw) return;
  bool leave;
  {
    std::lock_guard lock(WindowLock());
    // The request is read and cleared in one locked step, so one TrackMouseEvent call brings one
    // WM_MOUSELEAVE at most.
    leave = pw->trackLeave;
    pw->trackLeave = false;
    pw->trackHover = false;
  }
  if (leave) PostMessageW(previous, WM_MOUSELEAVE, 0, 0);
}

namespace {

// The mouse arrives over `hwnd` at `screen`: the cursor moves, a caption
// drag moves its window instead (false: nothing more to do), the window
// the mouse left hears of it when it asked to, and `hwnd` chooses the
// cursor, unless it takes no input (`enabled` false).
bool MouseOver(HWND hwnd, POINT screen, UINT message, bool enabled = true) {
  HWND previous, dragging;
  POINT dragTo{0, 0};
  {
    std::lock_guard lock(WindowLock());
    T().cursor = screen;
    previous = T().mouseWindow;
    T().mouseWindow = hwnd;
    dragging = T().dragging;
    // The window keeps its distance to the cursor. With the window at (100,50) and the cursor at
    // (120,60) when the drag began, a cursor at (150,80) puts the window at (130,70).
    dragTo = POINT{T().dragOrigin.x + screen.x - T().dragCursor.x, T().dragOrigin.y + screen.y - T().dragCursor.y};
  }
  if (dragging) {
    // Called with the lock released, since SetWindowPos sends WM_MOVE. The zero sizes are ignored
    // because of SWP_NOSIZE. Other mouse messages during a drag are swallowed without moving
    // anything.
    if (message == WM_MOUSEMOVE) SetWindowPos(dragging, nullptr, dragTo.x, dragTo.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return false;
  }
  if (previous && previous != hwnd) ReportLeave(previous);
  // A window that takes no input still becomes the one under the mouse, and the previous one has
  // already heard of the leave; only the cursor choice and the message itself are dropped.
  if (!enabled) return false;
  SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(HTCLIENT, WORD(message)));
  return true;
}

bool TakesDoubleClicks(HWND hwnd) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return false;
  std::lock_guard lock(WindowLock());
  return (w->classStyle & CS_DBLCLKS) != 0;
}

// Whether `hwnd` takes input: it and every window it lies in are enabled
// (a disabled window's children take none either, as on Windows).
bool TakesInput(HWND hwnd) {
  if (!IsWindow(hwnd)) return false;
  // GetAncestor climbs real parents only. GetParent would go on to the owner, and a modal dialog
  // would then take no input because its owner is disabled.
  for (HWND h = hwnd; h; h = GetAncestor(h, GA_PARENT)) {
    if (!IsWindowEnabled(h)) return false;
  }
  return true;
}

// The non-client message of a client mouse message.
UINT NonClientMessage(UINT message) {
  switch (message) {
    case WM_MOUSEMOVE: return WM_NCMOUSEMOVE;
    case WM_LBUTTONDOWN: return WM_NCLBUTTONDOWN;
    case WM_LBUTTONUP: return WM_NCLBUTTONUP;
    case WM_RBUTTONDOWN: return WM_NCRBUTTONDOWN;
    case WM_RBUTTONUP: return WM_NCRBUTTONUP;
    // 0 means the message has no non-client form, as with the wheel; the caller then delivers the
    // client form.
    default: return 0;
  }
}

// The message a piece of display input becomes, or none (a drag took it,
// or the window it is for takes no input: disabled, or inside a disabled
// window such as the owner of a modal dialog).
std::optional<MSG> TranslateRawInput(ThreadQueue& q, const RawInput& in) {
  const DWORD now = DWORD(Now());
  // A system command from the display is delivered as SC_CLOSE, whatever its wParam says.
  if (in.message == WM_SYSCOMMAND) {
    if (!TakesInput(in.top)) return std::nullopt;
    return MSG{in.top, WM_SYSCOMMAND, SC_CLOSE, 0, now, in.screen};
  }
  if (in.message == WM_KEYDOWN || in.message == WM_KEYUP || in.message == WM_CHAR) {
    HWND target;
    {
      std::lock_guard lock(q.mutex);
      target = q.focus;
    }
    // Keys go to this thread's focus window. With no focus, or one that has been destroyed, they
    // go to the top-level window the display named.
    if (!target || !IsWindow(target)) target = in.top;
    if (!TakesInput(target)) return std::nullopt;
    // Both forms carry a repeat count of 1 in the low bits; a key release also sets bits 30 and
    // 31, as Win32 defines them.
    const LPARAM flags = in.message == WM_KEYUP ? LPARAM(0xC0000001) : 1;
    return MSG{target, in.message, in.wParam, flags, now, in.screen};
  }
  if (in.message == WM_MOUSELEAVE) {
    // Leaving the display is no message of its own here. MoveMouseAway posts WM_MOUSELEAVE if the
    // window asked for it, and that arrives through the posted queue.
    ui::MoveMouseAway();
    return std::nullopt;
  }
  HWND target;
  {
    std::lock_guard lock(WindowLock());
    target = T().capture;
  }
  // A capture left on a destroyed window is ignored. A live one skips both the search by point and
  // the hit test, so the window gets client messages even for points outside it, with negative
  // coordinates to the left of or above its origin.
  const bool captured = target && IsWindow(target);
  if (!captured) target = WindowAt(in.top, in.screen);
  if (!target) return std::nullopt;
  // The release that ends a caption drag is used up here, so the window under the cursor sees no
  // button-up.
  if (in.message == WM_LBUTTONUP) {
    bool dragged;
    {
      std::lock_guard lock(WindowLock());
      dragged = T().dragging != nullptr;
      T().dragging = nullptr;
    }
    if (dragged) return std::nullopt;
  }
  // A new press forgets an older one on a close box, which would linger if that button was
  // released over a client area. If this press lands on a close box, WM_NCLBUTTONDOWN records it
  // again.
  if (in.message == WM_LBUTTONDOWN) {
    std::lock_guard lock(WindowLock());
    T().closePressed = nullptr;
  }
  if (!MouseOver(target, in.screen, in.message, TakesInput(target))) return std::nullopt;
  // Outside the client area (the caption, the close box, the border) the
  // window hears the non-client form, with the screen point.
  const LRESULT hit = captured || in.message == WM_MOUSEWHEEL
                          ? HTCLIENT
                          : SendMessageW(target, WM_NCHITTEST, 0, MAKELPARAM(WORD(in.screen.x), WORD(in.screen.y)));
  // wParam carries the hit code, which DefWindowProcW compares with HTCLOSE and HTCAPTION to start
  // a close or a drag.
  if (hit != HTCLIENT && NonClientMessage(in.message)) {
    return MSG{target, NonClientMessage(in.message), WPARAM(hit), MAKELPARAM(WORD(in.screen.x), WORD(in.screen.y)),
               now, in.screen};
  }
  POINT client = in.screen;
  ScreenToClient(target, &client);
  UINT message = in.message;
  if (message == WM_LBUTTONDOWN) {
    // A second press on the same window soon and near enough is a double
    // click, for the classes that ask for them (CS_DBLCLKS).
    constexpr ULONGLONG kDoubleClickMs = 500;
    constexpr int kDoubleClickSlop = 4;
    const bool takes = TakesDoubleClicks(target);
    std::lock_guard lock(WindowLock());
    // All three must hold: same window, at most 500 ms, at most 4 pixels on each axis. Presses at
    // (200,100) at time 1000 and at (203,98) at 1400 count: 400 ms apart, 3 and 2 pixels off.
    const bool twice = T().lastPress == target && now - T().lastPressTime <= kDoubleClickMs &&
                       std::abs(in.screen.x - T().lastPressAt.x) <= kDoubleClickSlop &&
                       std::abs(in.screen.y - T().lastPressAt.y) <= kDoubleClickSlop;
    if (twice && takes) {
      message = WM_LBUTTONDBLCLK;
      // Forgetting the press makes a third quick one start afresh, so four quick presses give
      // down, double, down, double. Without this the third would count as another double click.
      T().lastPress = nullptr;
    } else {
      T().lastPress = target;
      T().lastPressAt = in.screen;
      T().lastPressTime = now;
    }
  }
  // The wheel's point is on the screen, the others' in the window.
  const POINT at = message == WM_MOUSEWHEEL ? in.screen : client;
  // Coordinates are cut to 16 bits, so -5 travels as 0xFFFB; receivers must read them back as
  // signed, as GET_X_LPARAM does.
  return MSG{target, message, in.wParam, MAKELPARAM(WORD(at.x), WORD(at.y)), now, in.screen};
}

// The queue mutex is never held while the window lock is taken (the window
// lock is taken first elsewhere), so filtering by window happens outside it.
bool SameMessage(const MSG& a, const MSG& b) {
  // Two queued messages equal in all these fields are interchangeable, so TakeMessage may erase
  // the first match in place of the one it saw in its snapshot.
  return a.hwnd == b.hwnd && a.message == b.message && a.wParam == b.wParam && a.lParam == b.lParam && a.time == b.time;
}

void NoteKey(const MSG& m) {
  // Called only when a message is really taken, so GetKeyState follows the messages the thread has
  // read and not the keyboard at this instant. The bound keeps wParam inside the 256 entries.
  if ((m.message == WM_KEYDOWN || m.message == WM_KEYUP) && m.wParam < 256) tlsKeyDown[m.wParam] = m.message == WM_KEYDOWN;
}

// Looks in a fixed order: posted messages, then raw display input, then the quit flag. Sent
// messages, timers and paints are the caller's part, through RunSentMessages and
// GenerateIdleMessages. A false return means nothing suitable was found and `msg` is untouched.
bool TakeMessage(ThreadQueue& q, LPMSG msg, HWND filter, UINT minMsg, UINT maxMsg, bool remove) {
  // A range of 0 to 0 means any message; otherwise both ends are included.
  auto inRange = [&](const MSG& m) { return (minMsg == 0 && maxMsg == 0) || (m.message >= minMsg && m.message <= maxMsg); };
  std::optional<MSG> chosen;
  if (!filter) {
    std::lock_guard lock(q.mutex);
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
      if (!inRange(*it)) continue;
      chosen = *it;
      if (remove) q.posted.erase(it);
      break;
    }
  } else {
    std::vector<MSG> snapshot;
    {
      std::lock_guard lock(q.mutex);
      snapshot.assign(q.posted.begin(), q.posted.end());
    }
    for (const MSG& m : snapshot) {
      if (inRange(m) && Matches(filter, m.hwnd)) {
        chosen = m;
        break;
      }
    }
    if (chosen && remove) {
      std::lock_guard lock(q.mutex);
      auto it = std::find_if(q.posted.begin(), q.posted.end(), [&](const MSG& m) { return SameMessage(m, *chosen); });
      if (it == q.posted.end()) return false;  // taken away meanwhile (a timer killed)
      q.posted.erase(it);
    }
  }
  if (chosen) {
    *msg = *chosen;
    if (remove) NoteKey(*chosen);
    if (remove && chosen->message == WM_PAINT) {
      // The paint message is made once per invalidation.
      if (auto w = FindWindowRecord(chosen->hwnd)) {
        std::lock_guard wl(WindowLock());
        w->invalid = false;
      }
    }
    return true;
  }
  // Display input, once nothing posted is waiting.
  while (remove && !filter) {
    RawInput in;
    {
      std::lock_guard lock(q.mutex);
      if (q.raw.empty()) break;
      in = q.raw.front();
      q.raw.pop_front();
    }
    if (auto m = TranslateRawInput(q, in)) {
      *msg = *m;
      NoteKey(*m);
      return true;
    }
  }
  std::lock_guard lock(q.mutex);
  // Quit is reported only when neither posted messages nor raw input are left, so whatever was
  // posted before PostQuitMessage is still delivered. Peeking leaves the flag set for the next
  // call.
  if (q.quit && filter == nullptr) {
    *msg = MSG{nullptr, WM_QUIT, WPARAM(q.quitCode), 0, 0, {}};
    if (remove) q.quit = false;
    return true;
  }
  return false;
}

void RemoveTimers(HWND hwnd) {
  auto w = FindWindowRecord(hwnd);
  if (!w || !w->queue) return;
  std::lock_guard lock(w->queue->mutex);
  auto& timers = w->queue->timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
               timers.end());
}

// Children hear WM_DESTROY after their parent, and WM_NCDESTROY before it. The record stays in the
// table until the end, so the procedures can still use the handle in both messages. The parent's
// list of children is not touched here; DestroyWindow takes the root of the tree out of it.
void DestroyTree(HWND hwnd) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return;
  if (!w->parent) {
    if (auto destroyed = Display().destroyed) destroyed(hwnd);
  }
  CallProc(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard lock(WindowLock());
    // A copy, because the children's procedures run while it is walked and each may change the
    // list.
    children = w->children;
  }
  for (HWND c : children) DestroyTree(c);
  CallProc(hwnd, WM_NCDESTROY, 0, 0);
  RemoveTimers(hwnd);
  std::lock_guard lock(WindowLock());
  auto& t = T();
  // The mouse, capture and focus references must go with the record, or later input would still be
  // aimed at the dead handle.
  if (t.mouseWindow == hwnd) t.mouseWindow = nullptr;
  if (t.capture == hwnd) t.capture = nullptr;
  if (w->queue) {
    // The queue mutex is taken inside the window lock, which is the permitted order; the reverse
    // could deadlock.
    std::lock_guard ql(w->queue->mutex);
    if (w->queue->focus == hwnd) w->queue->focus = nullptr;
  }
  // The system menu and the dialog font belong to the window and are freed with it. A font set by
  // WM_SETFONT is only remembered, so it stays the program's.
  if (w->systemMenu) DestroyMenu(w->systemMenu);
  if (w->ownedFont) DeleteObject(w->ownedFont);
  t.windows.erase(reinterpret_cast<UINT_PTR>(hwnd));
}

// Screen position of a window's client origin.
POINT Origin(HWND hwnd) {
  // Each `rect` is relative to the parent's client area, so every level adds its position and its
  // frame's left and top. A frameless child at (10,20) in a window at (100,50) with a frame of 4
  // and 24 has its origin at (114,94).
  POINT p{0, 0};
  std::lock_guard lock(WindowLock());
  for (auto w = FindWindowRecord(hwnd); w; w = w->parent ? FindWindowRecord(w->parent) : nullptr) {
    p.x += w->rect.left + w->frame.left;
    p.y += w->rect.top + w->frame.top;
    if (!w->parent) break;
  }
  return p;
}

// Children drawn over an invalidated parent must paint again, unless the
// parent leaves them out of its drawing (WS_CLIPCHILDREN).
void InvalidateChildren(Window& w, bool erase) {
  // Call with the window lock held. The recursion stops at a window with WS_CLIPCHILDREN, whose
  // drawing does not touch its children.
  if (w.style & WS_CLIPCHILDREN) return;
  for (HWND c : w.children) {
    auto cw = FindWindowRecord(c);
    if (!cw) continue;
    cw->invalid = true;
    // Combined with the old value, so a later request without erasing does not cancel an earlier
    // one that still waits.
    cw->eraseBackground = cw->eraseBackground || erase;
    InvalidateChildren(*cw, erase);
  }
}

// A window being shown paints with everything in it, drawn or not before.
void InvalidateDescendants(Window& w) {
  // Unlike InvalidateChildren this passes through WS_CLIPCHILDREN and always asks for erasing,
  // since nothing of a newly shown window is on the screen. The window lock must be held.
  for (HWND c : w.children) {
    auto cw = FindWindowRecord(c);
    if (!cw) continue;
    cw->invalid = true;
    cw->eraseBackground = true;
    InvalidateDescendants(*cw);
  }
}

// A child that is hidden, moved or resized uncovers part of its parent.
void InvalidateParentOf(HWND hwnd) {
  HWND parent = nullptr;
  if (auto w = FindWindowRecord(hwnd)) {
    std::lock_guard lock(WindowLock());
    // The real parent only: an owner is a separate window and loses none of its drawing when an
    // owned one moves.
    parent = w->parent;
  }
  if (!parent) return;
  auto p = FindWindowRecord(parent);
  if (!p) return;
  std::lock_guard lock(WindowLock());
  p->invalid = true;
  p->eraseBackground = true;
  InvalidateChildren(*p, true);
}
}  // namespace

// Gives the deepest shown window at a screen point, by descending into the first child that
// contains it. The child list is copied so that no lock is held during WM_NCHITTEST, which may
// have to be answered by another thread.
HWND WindowAt(HWND top, POINT screen) {
  std::vector<HWND> children;
  {
    std::lock_guard lock(WindowLock());
    auto w = FindWindowRecord(top);
    if (!w) return nullptr;
    children = w->children;
  }
  // Children lie in the client area: a point on the frame is the window's.
  RECT client;
  GetClientRect(top, &client);
  POINT at = screen;
  ScreenToClient(top, &at);
  // Right and bottom are just outside: a client 100 wide holds x from 0 to 99.
  if (at.x < 0 || at.y < 0 || at.x >= client.right || at.y >= client.bottom) return top;
  // The first child made is on top, as in a dialog made from a template.
  for (HWND c : children) {
    // Hidden children are passed over, but disabled ones are found; TakesInput then refuses the
    // input, so it does not fall through to the window behind.
    if (!IsWindowVisible(c)) continue;
    RECT r;
    if (!GetWindowRect(c, &r) || screen.x < r.left || screen.y < r.top || screen.x >= r.right || screen.y >= r.bottom) {
      continue;
    }
    // A child that answers HTTRANSPARENT lets the point through to its later siblings and, failing
    // those, to the parent.
    if (LRESULT(SendMessageW(c, WM_NCHITTEST, 0, MAKELPARAM(WORD(screen.x), WORD(screen.y)))) == HTTRANSPARENT) continue;
    return WindowAt(c, screen);
  }
  return top;
}
}  // namespace ui::detail

using namespace ui::detail;

// ---- creation and the tree ---------------------------------------------------------

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return win::Fail(ERROR_INVALID_PARAMETER);
  return TRUE;
}

namespace ui {
bool RegisterWindowClass(std::u16string_view name, WNDPROC proc, UINT classStyle) {
  if (name.empty()) return false;
  std::lock_guard lock(WindowLock());
  // Registering a name again replaces its entry. Windows made earlier keep the procedure and style
  // they copied at creation.
  T().registered[win::ToLower(name)] = Table::RegisteredClass{proc, classStyle};
  return true;
}
}  // namespace ui

// Runs in stages: find the class, check the parent, fill the record, publish it in the table, call
// the one-time hook, then send WM_NCCREATE and WM_CREATE. The window can be found by its handle
// before its procedure hears the first message, so the procedure may use every function on it.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menuOrId, HINSTANCE instance, LPVOID param) {
  // Classes are known by name only; a class given as an atom is refused.
  if (!className || IS_INTRESOURCE(className)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string cls(win::View(className));
  WNDPROC proc = BuiltinClassProc(cls);
  UINT classStyle = BuiltinClassStyle(cls);
  bool isDialog = cls == WC_DIALOG;
  if (isDialog) proc = DefDlgProcW;
  // Registered classes are consulted only when no built-in one has the name, so a program cannot
  // replace a built-in class by registering it.
  if (!proc) {
    std::lock_guard lock(WindowLock());
    auto it = T().registered.find(win::ToLower(cls));
    if (it != T().registered.end()) {
      proc = it->second.proc ? it->second.proc : DefWindowProcW;
      classStyle = it->second.style;
    }
  }
  if (!proc) {
    SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
    return nullptr;
  }
  std::shared_ptr<Window> parentRecord;
  if (parent) {
    parentRecord = FindWindowRecord(parent);
    if (!parentRecord) {
      SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
      return nullptr;
    }
  }
  if ((style & WS_CHILD) && !parentRecord) {
    SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
    return nullptr;
  }
  auto w = std::make_shared<Window>();
  w->className = cls;
  w->classStyle = classStyle;
  w->text = std::u16string(win::View(windowName));
  w->style = style;
  w->frame = FrameInsets(style);
  w->exStyle = exStyle;
  w->proc = proc;
  w->isDialog = isDialog;
  // The creating thread owns the window: its queue receives the window's messages, and
  // DestroyWindow refuses any other thread.
  w->queue = CurrentQueue();
  // Negative sizes count as zero, so x 10 with width -5 gives left and right both 10.
  w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  // The same two arguments mean different things: a WS_CHILD window takes them as parent and
  // control id, any other takes the parent as its owner and has no parent of its own.
  if (style & WS_CHILD) {
    w->parent = parent;
    w->id = int(reinterpret_cast<UINT_PTR>(menuOrId));
  } else {
    w->owner = parentRecord ? parent : nullptr;
  }
  {
    // The handle, the table entry and the parent's link are made in one locked step, so no other
    // thread finds a window that is only half joined to the tree.
    std::lock_guard lock(WindowLock());
    auto& t = T();
    UINT_PTR value = t.next;
    t.next += 2;
    w->handle = reinterpret_cast<HWND>(value);
    t.windows.emplace(value, w);
    if (w->parent) parentRecord->children.push_back(w->handle);
    if (style & WS_SYSMENU) {
      w->systemMenu = CreatePopupMenu();
      AppendMenuW(w->systemMenu, MF_STRING, SC_RESTORE, u"&Restore");
      AppendMenuW(w->systemMenu, MF_STRING, SC_MINIMIZE, u"Mi&nimize");
      AppendMenuW(w->systemMenu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(w->systemMenu, MF_STRING, SC_CLOSE, u"&Close");
    }
  }
  HWND hwnd = w->handle;
  if (auto hook = tlsCreateHook) {
    void* context = tlsCreateContext;
    tlsCreateHook = nullptr;
    tlsCreateContext = nullptr;
    hook(hwnd, context);
  }
  // CREATESTRUCTW lists height before width and y before x, so the values stand in reverse of the
  // argument order.
  CREATESTRUCTW cs{param, instance, menuOrId, parent, height, width, y, x, LONG(style), windowName, className, exStyle};
  // The procedure may have destroyed the window itself, hence the IsWindow test. In that case
  // WM_CREATE below finds no record and yields 0, and the last line returns null.
  if (CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == FALSE && IsWindow(hwnd)) {
    DestroyTree(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyTree(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return win::Fail(1400);
  // Compares queues, not ids: a window can be destroyed only by the thread that created it.
  if (w->queue != CurrentQueue()) return win::Fail(ERROR_ACCESS_DENIED);
  HWND parent;
  {
    std::lock_guard lock(WindowLock());
    // A procedure that calls DestroyWindow again from its WM_DESTROY gets success here and does
    // not start a second teardown.
    if (w->destroying) return TRUE;
    w->destroying = true;
    parent = w->parent;
  }
  // Owned windows go first, as on Windows.
  std::vector<HWND> owned;
  {
    std::lock_guard lock(WindowLock());
    // The owned windows are collected first and destroyed after, because destroying one erases
    // from the map being walked.
    for (auto& [value, other] : T().windows) {
      if (other->owner == hwnd) owned.push_back(other->handle);
    }
  }
  for (HWND o : owned) DestroyWindow(o);
  DestroyTree(hwnd);
  if (parent) {
    // Looked up again, since the procedures that ran meanwhile may have destroyed the parent.
    if (auto p = FindWindowRecord(parent)) {
      std::lock_guard lock(WindowLock());
      auto& c = p->children;
      c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
    }
  }
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return hwnd == kDesktop || FindWindowRecord(hwnd) != nullptr; }

HWND GetParent(HWND hwnd) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return nullptr;
  std::lock_guard lock(WindowLock());
  // Gives the owner when there is no parent. Code that must not cross to an owner uses GetAncestor
  // with GA_PARENT or tests WS_CHILD first.
  return w->parent ? w->parent : w->owner;
}

// A null new parent makes the window top-level. Null comes back both on failure and when the
// window had no parent before. Neither the style nor the stored position is changed, so the same
// coordinates now count from the new parent.
HWND SetParent(HWND child, HWND newParent) {
  auto w = FindWindowRecord(child);
  auto p = FindWindowRecord(newParent);
  if (!w || (newParent && !p)) {
    SetLastError(1400);
    return nullptr;
  }
  std::lock_guard lock(WindowLock());
  HWND old = w->parent;
  if (old) {
    if (auto o = FindWindowRecord(old)) {
      auto& c = o->children;
      c.erase(std::remove(c.begin(), c.end(), child), c.end());
    }
  }
  w->parent = newParent;
  // Added at the end, so siblings already there win in WindowAt and come earlier in the Tab order.
  if (p) p->children.push_back(child);
  return old;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return nullptr;
  std::lock_guard lock(WindowLock());
  switch (cmd) {
    case GW_CHILD:
      return w->children.empty() ? nullptr : w->children.front();
    case GW_OWNER:
      return w->owner;
    case GW_HWNDNEXT: {
      if (!w->parent) return nullptr;
      auto p = FindWindowRecord(w->parent);
      if (!p) return nullptr;
      auto it = std::find(p->children.begin(), p->children.end(), hwnd);
      // One test covers two cases: the window is not in its parent's list, or the step forward
      // reaches the end because it was the last.
      if (it == p->children.end() || ++it == p->children.end()) return nullptr;
      return *it;
    }
    default:
      return nullptr;
  }
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return nullptr;
  std::lock_guard lock(WindowLock());
  if (flags == GA_PARENT) return w->parent;
  if (flags != GA_ROOT) return nullptr;
  // Climbs parents, not owners, so the root of a control in an owned dialog is the dialog itself.
  while (w->parent) {
    auto p = FindWindowRecord(w->parent);
    if (!p) break;
    w = p;
  }
  return w->handle;
}

HWND GetDlgItem(HWND dialog, int id) {
  auto w = FindWindowRecord(dialog);
  if (!w) return nullptr;
  std::lock_guard lock(WindowLock());
  // Looks at direct children only. When several share an id, the first in the list is returned.
  for (HWND c : w->children) {
    auto cw = FindWindowRecord(c);
    if (cw && cw->id == id) return c;
  }
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return 0;
  std::lock_guard lock(WindowLock());
  return w->id;
}

HWND GetDesktopWindow() { return kDesktop; }

// Only windows without a parent are considered, and a null argument matches all. The class name
// ignores case, the title does not. The map has no order, so the smallest handle is chosen to give
// the oldest match every time.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  std::lock_guard lock(WindowLock());
  HWND best = nullptr;
  UINT_PTR bestValue = ~UINT_PTR(0);
  for (auto& [value, w] : T().windows) {
    if (w->parent) continue;
    if (className && !win::EqualsNoCase(w->className, win::View(className))) continue;
    if (windowName && w->text != win::View(windowName)) continue;
    if (value < bestValue) {
      bestValue = value;
      best = w->handle;
    }
  }
  return best;
}

int GetClassNameW(HWND hwnd, LPWSTR buffer, int size) {
  auto w = FindWindowRecord(hwnd);
  if (!w || !buffer || size <= 0) return 0;
  std::lock_guard lock(WindowLock());
  int n = std::min<int>(int(w->className.size()), size - 1);
  std::copy_n(w->className.data(), n, buffer);
  buffer[n] = 0;
  return n;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  auto w = FindWindowRecord(hwnd);
  if (processId) *processId = 0;
  if (!w) return 0;
  // This is the table's own thread number, the one PostThreadMessageW looks up. The process id is
  // reported as 0.
  return w->queue->threadId;
}

// ---- window longs ----------------------------------------------------------------------

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  auto w = FindWindowRecord(hwnd);
  if (!w) {
    SetLastError(1400);
    return 0;
  }
  std::lock_guard lock(WindowLock());
  switch (index) {
    // Going through LONG extends the sign: a style with the top bit set, such as WS_POPUP, comes
    // back negative in 64 bits, as on Windows.
    case GWL_STYLE: return LONG_PTR(LONG(w->style));
    case GWL_EXSTYLE: return LONG_PTR(LONG(w->exStyle));
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_ID: return w->id;
    case GWLP_USERDATA: return w->userData;
    case DWLP_MSGRESULT: return w->isDialog ? w->msgResult : 0;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  auto w = FindWindowRecord(hwnd);
  if (!w) {
    SetLastError(1400);
    return 0;
  }
  std::lock_guard lock(WindowLock());
  LONG_PTR old = 0;
  switch (index) {
    case GWL_STYLE:
      old = LONG(w->style);
      w->style = DWORD(value);
      // The frame widths follow from the style, so they are worked out again at once; the client
      // area can change here without a WM_SIZE.
      w->frame = FrameInsets(w->style);
      w->frameInvalid = true;
      break;
    case GWL_EXSTYLE:
      old = LONG(w->exStyle);
      w->exStyle = DWORD(value);
      // Without WS_EX_LAYERED the attributes count as unset, and GetLayeredWindowAttributes fails
      // until they are set again.
      if (!(w->exStyle & WS_EX_LAYERED)) w->layeredSet = false;
      break;
    case GWLP_WNDPROC: old = reinterpret_cast<LONG_PTR>(w->proc); w->proc = reinterpret_cast<WNDPROC>(value); break;
    case GWLP_ID: old = w->id; w->id = int(value); break;
    case GWLP_USERDATA: old = w->userData; w->userData = value; break;
    case DWLP_MSGRESULT: old = w->msgResult; w->msgResult = value; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  return old;
}

LONG GetWindowLongW(HWND hwnd, int index) { return LONG(GetWindowLongPtrW(hwnd, index)); }
LONG SetWindowLongW(HWND hwnd, int index, LONG value) { return LONG(SetWindowLongPtrW(hwnd, index, value)); }

// ---- state -------------------------------------------------------------------------------

namespace {

void CallCbtHooks(int code, WPARAM wParam) {
  std::vector<std::pair<HOOKPROC, DWORD>> hooks;
  {
    std::lock_guard lock(WindowLock());
    // The hooks run from a copy and without the lock, so a hook may remove itself. They run in the
    // order they were installed, and their results are not used.
    hooks = T().cbtHooks;
  }
  const DWORD thread = CurrentQueue()->threadId;
  for (const auto& [proc, only] : hooks) {
    if (only == 0 || only == thread) proc(code, wParam, 0);
  }
}

}  // namespace

// Returns whether the window was visible before, not whether the call worked. Messages, the
// display and the hooks come in only when visibility really changed; a repeated show is silent.
BOOL ShowWindow(HWND hwnd, int cmd) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return win::Fail(1400);
  bool wasVisible, show;
  {
    std::lock_guard lock(WindowLock());
    wasVisible = (w->style & WS_VISIBLE) != 0;
    show = cmd != SW_HIDE;
    if (show) w->style |= WS_VISIBLE; else w->style &= ~WS_VISIBLE;
    if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED) w->style |= WS_MINIMIZE;
    if (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL) w->style &= ~WS_MINIMIZE;
    if (show != wasVisible) {
      // Hiding clears the paint flags, so a hidden window has no repaint waiting; showing sets
      // them for it and for all it contains.
      w->invalid = show;
      w->eraseBackground = show;
      w->frameInvalid = show;
      if (show) InvalidateDescendants(*w);
    }
  }
  if (show != wasVisible) {
    if (!show) InvalidateParentOf(hwnd);
    SendMessageW(hwnd, WM_SHOWWINDOW, show, 0);
    // A child is drawn as part of its top window, so the display and the activation hook hear only
    // of windows without WS_CHILD.
    if (!GetParent(hwnd) || !(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD)) {
      if (auto shown = Display().shown) shown(hwnd, show);
      if (show) CallCbtHooks(HCBT_ACTIVATE, reinterpret_cast<WPARAM>(hwnd));
    }
  }
  return wasVisible;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard lock(WindowLock());
  auto w = FindWindowRecord(hwnd);
  if (!w) return FALSE;
  // Every parent up to the top must be shown too. The owner does not count.
  for (; w; w = w->parent ? FindWindowRecord(w->parent) : nullptr) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
  }
  return TRUE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return FALSE;
  bool wasDisabled;
  {
    std::lock_guard lock(WindowLock());
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable) w->style &= ~WS_DISABLED; else w->style |= WS_DISABLED;
  }
  // True exactly when the state changes: a disabled window being enabled, or an enabled one being
  // disabled. Otherwise neither a repaint nor WM_ENABLE follows.
  if (wasDisabled == bool(enable)) {
    InvalidateRect(hwnd, nullptr, TRUE);
    SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  }
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return FALSE;
  std::lock_guard lock(WindowLock());
  return (w->style & WS_DISABLED) == 0;
}

BOOL IsIconic(HWND hwnd) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return FALSE;
  std::lock_guard lock(WindowLock());
  return (w->style & WS_MINIMIZE) != 0;
}

HWND SetFocus(HWND hwnd) {
  auto q = CurrentQueue();
  HWND old;
  {
    std::lock_guard lock(q->mutex);
    old = q->focus;
  }
  if (hwnd && !FindWindowRecord(hwnd)) {
    SetLastError(1400);
    return nullptr;
  }
  if (old == hwnd) return old;
  {
    std::lock_guard lock(q->mutex);
    // Focus is kept per thread, and it is changed before the messages go out, so GetFocus inside a
    // WM_KILLFOCUS handler already names the new window. The sends happen with the mutex free
    // because the handlers may call back here.
    q->focus = hwnd;
  }
  if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  auto q = CurrentQueue();
  std::lock_guard lock(q->mutex);
  return q->focus;
}

HWND SetActiveWindow(HWND hwnd) { return IsWindow(hwnd) ? hwnd : nullptr; }
BOOL SetForegroundWindow(HWND hwnd) { return IsWindow(hwnd); }

// ---- text --------------------------------------------------------------------------------

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!IsWindow(hwnd)) return win::Fail(1400);
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) != FALSE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // Emptied first, so a caller that ignores the result still finds a valid string when the window
  // is gone.
  buffer[0] = 0;
  if (!IsWindow(hwnd)) return 0;
  return int(SendMessageW(hwnd, WM_GETTEXT, WPARAM(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND hwnd) { return int(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowTextW(c, text) : win::Fail(1421);  // ERROR_CONTROL_ID_NOT_FOUND
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  return UINT(GetWindowTextW(c, buffer, size));
}

// Accepts spaces, an optional minus when signed, digits and more spaces; anything else fails and
// gives 0. Since 0 is also a proper value, `translated` is the way to tell the two apart.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  WCHAR buf[64];
  GetDlgItemTextW(dialog, id, buf, 64);
  std::u16string_view s = win::View(buf);
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool negative = false;
  if (isSigned && i < s.size() && s[i] == u'-') {
    negative = true;
    ++i;
  }
  long long v = 0;
  size_t digits = 0;
  // Stopping once the value reaches 2^32 keeps it far from overflow: from at most 4294967295 one
  // more digit gives 42949672959. Such a value fails the range test below.
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9' && v < 0x100000000ll) {
    v = v * 10 + (s[i++] - u'0');
    ++digits;
  }
  while (i < s.size() && s[i] == u' ') ++i;
  // The negative side reaches one further, so "-2147483648" passes with a signed limit of
  // 2147483648, while "2147483648" is refused.
  bool ok = digits > 0 && i == s.size() && v <= (isSigned ? 0x7FFFFFFFll + negative : 0xFFFFFFFFll);
  if (translated) *translated = ok;
  if (!ok) return 0;
  // Negative numbers return as their 32-bit pattern: "-5" gives 0xFFFFFFFB, which the caller casts
  // back to int.
  return UINT(negative ? -v : v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  SendMessageW(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? UINT(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessageW(c, msg, wParam, lParam) : 0;
}

// ---- geometry --------------------------------------------------------------------------------

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!rect) return FALSE;
  if (hwnd == kDesktop) {
    *rect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return TRUE;
  }
  auto w = FindWindowRecord(hwnd);
  if (!w) return win::Fail(1400);
  RECT r;
  HWND parent;
  {
    std::lock_guard lock(WindowLock());
    r = w->rect;
    parent = w->parent;
  }
  // A child's stored rectangle counts from its parent's client origin, so that origin is added; a
  // top-level rectangle is on the screen already.
  POINT o = parent ? Origin(parent) : POINT{0, 0};
  *rect = RECT{r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y};
  return TRUE;
}

// The result starts at (0,0). A 200 by 100 window with a frame of 4 left, 24 top, 4 right and 4
// bottom has a client area of 192 by 72; a window smaller than its frame gives zero.
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  if (!rect) return FALSE;
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return FALSE;
  RECT frame{};
  if (auto w = FindWindowRecord(hwnd)) {
    std::lock_guard lock(WindowLock());
    frame = w->frame;
  }
  *rect = RECT{0, 0, std::max<LONG>(r.right - r.left - frame.left - frame.right, 0),
               std::max<LONG>(r.bottom - r.top - frame.top - frame.bottom, 0)};
  return TRUE;
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD) {
  // Menus are refused, because the frame is worked out from the style alone and has no room for
  // one.
  if (!rect || menu) return win::Fail(ERROR_INVALID_PARAMETER);
  const RECT frame = FrameInsets(style);
  *rect = RECT{rect->left - frame.left, rect->top - frame.top, rect->right + frame.right, rect->bottom + frame.bottom};
  return TRUE;
}

// The insert-after argument is ignored, so the order of windows stays as it is. For a child, x and
// y count from the parent's client area. The flags are set and the lock released before any
// message goes out.
BOOL SetWindowPos(HWND hwnd, HWND /*insertAfter*/, int x, int y, int cx, int cy, UINT flags) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return win::Fail(1400);
  bool sized = false, moved = false;
  int width, height;
  {
    std::lock_guard lock(WindowLock());
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
      moved = r.left != x || r.top != y;
      // Right and bottom shift before left and top are overwritten, which keeps the size. With
      // left 10 and right 60, a move to x 30 gives right 80 and left 30, still 50 wide.
      r.right += x - r.left;
      r.bottom += y - r.top;
      r.left = x;
      r.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
      sized = (r.right - r.left) != cx || (r.bottom - r.top) != cy;
      r.right = r.left + std::max(cx, 0);
      r.bottom = r.top + std::max(cy, 0);
    }
    w->rect = r;
    // WM_SIZE reports the client area, so the frame is taken off the outer size.
    width = std::max<int>(r.right - r.left - w->frame.left - w->frame.right, 0);
    height = std::max<int>(r.bottom - r.top - w->frame.top - w->frame.bottom, 0);
  }
  if (moved || sized) {
    // For a child, the parent must repaint the area it left; a top-level window has no parent and
    // this does nothing.
    InvalidateParentOf(hwnd);
    std::lock_guard lock(WindowLock());
    w->invalid = true;
    w->eraseBackground = true;
    w->frameInvalid = w->frameInvalid || sized;
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  if (moved) SendMessageW(hwnd, WM_MOVE, 0, 0);
  if (sized) SendMessageW(hwnd, WM_SIZE, 0, MAKELPARAM(WORD(width), WORD(height)));
  if ((moved || sized) && !(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD)) {
    if (auto geometry = Display().geometry) geometry(hwnd);
  }
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  if (!SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER)) return FALSE;
  if (repaint) InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  if (!point || !IsWindow(hwnd)) return FALSE;
  POINT o = Origin(hwnd);
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  if (!point || !IsWindow(hwnd)) return FALSE;
  POINT o = Origin(hwnd);
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  auto w = FindWindowRecord(dialog);
  if (!w || !rect) return FALSE;
  int bx, by;
  {
    std::lock_guard lock(WindowLock());
    bx = w->baseX;
    by = w->baseY;
  }
  // Dialog units are quarters of the base width and eighths of the base height, rounded toward
  // zero. With bases 6 and 13, x 7 gives 42/4 = 10 and y 14 gives 182/8 = 22.
  rect->left = rect->left * bx / 4;
  rect->right = rect->right * bx / 4;
  rect->top = rect->top * by / 8;
  rect->bottom = rect->bottom * by / 8;
  return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  std::lock_guard lock(WindowLock());
  *point = T().cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  std::lock_guard lock(WindowLock());
  T().cursor = POINT{x, y};
  return TRUE;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return ui::detail::Screen().width;
    case SM_CYSCREEN: return ui::detail::Screen().height;
    case SM_CXICON:
    case SM_CYICON: return 32;
    default: return 0;
  }
}

// The rectangle is ignored and the whole window becomes invalid. Nothing is drawn here: WM_PAINT
// comes from UpdateWindow or when the thread's queue has run empty.
BOOL InvalidateRect(HWND hwnd, const RECT* /*rect*/, BOOL erase) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return FALSE;
  std::lock_guard lock(WindowLock());
  w->invalid = true;
  w->eraseBackground = w->eraseBackground || erase;
  // Counts calls of this function only; moves and shows set `invalid` directly and are not in
  // ui::InvalidationCount.
  ++w->invalidations;
  InvalidateChildren(*w, erase);
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return FALSE;
  bool invalid;
  {
    std::lock_guard lock(WindowLock());
    invalid = w->invalid;
    // Cleared before the message is sent, so an invalidation made while painting is kept for the
    // next round. The paint goes straight to the procedure and does not wait for the queue to
    // empty.
    w->invalid = false;
  }
  if (invalid) SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, void*, UINT flags) {
  if ((flags & RDW_FRAME) && (flags & RDW_INVALIDATE)) {
    if (auto w = FindWindowRecord(hwnd)) {
      std::lock_guard lock(WindowLock());
      w->frameInvalid = true;
    }
  }
  if (flags & RDW_INVALIDATE) return InvalidateRect(hwnd, rect, (flags & RDW_ERASE) != 0);
  return IsWindow(hwnd);
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return win::Fail(1400);
  std::lock_guard lock(WindowLock());
  if (!(w->exStyle & WS_EX_LAYERED)) return win::Fail(ERROR_INVALID_PARAMETER);
  w->layeredSet = true;
  w->layerKey = key;
  w->layerAlpha = alpha;
  w->layerFlags = flags;
  return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return win::Fail(1400);
  std::lock_guard lock(WindowLock());
  if (!w->layeredSet) return win::Fail(ERROR_INVALID_PARAMETER);
  if (key) *key = w->layerKey;
  if (alpha) *alpha = w->layerAlpha;
  if (flags) *flags = w->layerFlags;
  return TRUE;
}

// ---- messages ----------------------------------------------------------------------------------

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = FindWindowRecord(hwnd);
  if (!w) {
    SetLastError(1400);
    return 0;
  }
  auto self = CurrentQueue();
  // On the owner's own thread this is a plain nested call and passes ahead of everything queued.
  if (w->queue == self) return CallProc(hwnd, msg, wParam, lParam);
  auto s = std::make_shared<SentMessage>();
  s->hwnd = hwnd;
  s->msg = msg;
  s->wParam = wParam;
  s->lParam = lParam;
  s->replyTo = self;
  {
    std::lock_guard lock(w->queue->mutex);
    // Tested under the same lock as the append; a queue that dies afterwards releases this sender
    // from its holder's destructor.
    if (!w->queue->alive) return 0;
    w->queue->sent.push_back(s);
    w->queue->cv.notify_all();
  }
  // While it waits, this thread answers messages sent to it, so two threads that send to each
  // other both finish. The wait ends on either event, and only `done` leaves the loop.
  for (;;) {
    RunSentMessages(*self);
    std::unique_lock lock(self->mutex);
    if (s->done) return s->result;
    self->cv.wait(lock, [&] { return s->done || !self->sent.empty(); });
    if (s->done) return s->result;
  }
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Without a window the message goes to the calling thread itself. DispatchMessageW drops such a
  // message unless it is a timer with a callback, so the loop must pick it out.
  if (!hwnd) {
    auto q = CurrentQueue();
    std::lock_guard lock(q->mutex);
    q->posted.push_back(MSG{nullptr, msg, wParam, lParam, DWORD(Now()), {}});
    q->cv.notify_all();
    return TRUE;
  }
  auto w = FindWindowRecord(hwnd);
  if (!w) return win::Fail(1400);
  std::lock_guard lock(w->queue->mutex);
  if (!w->queue->alive) return win::Fail(1400);
  w->queue->posted.push_back(MSG{hwnd, msg, wParam, lParam, DWORD(Now()), {}});
  w->queue->cv.notify_all();
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<ThreadQueue> q;
  {
    std::lock_guard lock(WindowLock());
    auto it = T().queues.find(threadId);
    if (it != T().queues.end()) q = it->second.lock();
  }
  if (!q) return win::Fail(1444);  // ERROR_INVALID_THREAD_ID
  std::lock_guard lock(q->mutex);
  // The queue can outlive its thread, because windows hold it too; finding it is therefore not
  // enough.
  if (!q->alive) return win::Fail(1444);
  q->posted.push_back(MSG{nullptr, msg, wParam, lParam, DWORD(Now()), {}});
  q->cv.notify_all();
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  auto q = CurrentQueue();
  std::lock_guard lock(q->mutex);
  // A flag and not a queued message, so it waits behind posted messages and input. A second call
  // before it is read only replaces the code.
  q->quit = true;
  q->quitCode = exitCode;
  q->cv.notify_all();
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) return FALSE;
  auto q = CurrentQueue();
  RunSentMessages(*q);
  if (TakeMessage(*q, msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0)) return TRUE;
  // Timers, hovers and paints are made only after the first look found nothing, which is what
  // gives them their low priority; the second look picks them up.
  GenerateIdleMessages(*q);
  if (TakeMessage(*q, msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0)) return TRUE;
  // The display is brought up to date only when there is nothing left to handle.
  if (auto present = Display().present) present(q->threadId);
  return FALSE;
}

// Each round answers sent messages, takes what is queued, then makes timers and paints and looks
// again, and sleeps only when all of that gave nothing. The result is FALSE for WM_QUIT and -1 for
// a null `msg`, so a loop that tests only for non-zero treats the latter as a message.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (!msg) return -1;
  auto q = CurrentQueue();
  for (;;) {
    RunSentMessages(*q);
    if (TakeMessage(*q, msg, hwnd, filterMin, filterMax, true)) return msg->message != WM_QUIT;
    ULONGLONG next = GenerateIdleMessages(*q);
    if (TakeMessage(*q, msg, hwnd, filterMin, filterMax, true)) return msg->message != WM_QUIT;
    if (auto present = Display().present) present(q->threadId);
    std::unique_lock lock(q->mutex);
    // Tested under the queue mutex before sleeping, so something that arrived since the last look
    // is noticed and its wake-up is not lost.
    auto ready = [&] { return !q->posted.empty() || !q->sent.empty() || !q->raw.empty() || q->quit; };
    if (next == 0) {
      q->cv.wait(lock, ready);
    } else {
      ULONGLONG now = Now();
      ULONGLONG wait = next > now ? next - now : 0;
      // A frozen test clock does not move by waiting: look again soon.
      q->cv.wait_for(lock, std::chrono::milliseconds(std::min<ULONGLONG>(wait, 50)), ready);
    }
  }
}

BOOL WaitMessage() {
  auto q = CurrentQueue();
  RunSentMessages(*q);
  std::unique_lock lock(q->mutex);
  // Gives up after 50 ms even if nothing came. Timers and hovers are turned into messages only by
  // GetMessage and PeekMessage, so the caller has to get the chance to look.
  q->cv.wait_for(lock, std::chrono::milliseconds(50),
                 [&] { return !q->posted.empty() || !q->sent.empty() || !q->raw.empty() || q->quit; });
  return TRUE;
}

// Posts no WM_CHAR: the display delivers characters as input of their own, which TranslateRawInput
// passes on.
BOOL TranslateMessage(const MSG* msg) { return msg && msg->message == WM_KEYDOWN; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (tlsObserver) tlsObserver(*msg);
  // A timer with a callback carries it in lParam; it is called directly and the window procedure
  // does not see the message.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, DWORD(Now()));
    return 0;
  }
  if (!msg->hwnd) return 0;
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

namespace {

// The next (or previous) control of `dialog` after `from` that Tab stops
// at: shown, enabled and WS_TABSTOP; round the end to the start.
HWND NextTabStop(HWND dialog, HWND from, bool back) {
  std::vector<HWND> stops;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if ((GetWindowLongPtrW(c, GWL_STYLE) & WS_TABSTOP) && IsWindowVisible(c) && IsWindowEnabled(c)) stops.push_back(c);
  }
  if (stops.empty()) return nullptr;
  auto at = std::find(stops.begin(), stops.end(), from);
  // When the focus is not on a stop, Tab enters at the first one and Shift+Tab at the last.
  if (at == stops.end()) return back ? stops.back() : stops.front();
  const size_t i = size_t(at - stops.begin());
  // The size is added before subtracting because the index is unsigned. With three stops, going
  // back from 0 gives (0+3-1)%3 = 2, and forward from 2 gives 0.
  return stops[back ? (i + stops.size() - 1) % stops.size() : (i + 1) % stops.size()];
}

}  // namespace

// TRUE means the message is used up, dispatched here if nothing else applied, so the caller must
// not dispatch it again. FALSE means it does not belong to this dialog.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
  if (!msg || !IsWindow(dialog) || !Matches(dialog, msg->hwnd)) return FALSE;
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_TAB) {
    // The control is asked first and may keep Tab for itself, in which case the key is dispatched
    // to it as usual.
    const LRESULT wants = SendMessageW(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
    if (!(wants & (DLGC_WANTTAB | DLGC_WANTALLKEYS))) {
      if (HWND next = NextTabStop(dialog, GetFocus(), GetKeyState(VK_SHIFT) & 0x8000)) {
        SetFocus(next);
        // A field reached by Tab has all its text selected.
        if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(next, EM_SETSEL, 0, -1);
      }
      return TRUE;
    }
  }
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN)) {
    int id = msg->wParam == VK_ESCAPE ? IDCANCEL : IDOK;
    HWND button = GetDlgItem(dialog, id);
    // Escape sends IDCANCEL even when the dialog has no such button or it is disabled. Enter sends
    // IDOK unless that button exists and is disabled; the key is swallowed all the same.
    if (id == IDCANCEL || !button || IsWindowEnabled(button)) {
      SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(WORD(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
    }
    return TRUE;
  }
  DispatchMessageW(msg);
  return TRUE;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

namespace {
// Answers the WM_CTLCOLOR messages: wParam is the device context, whose colours are set here, and
// the brush returned matches its background. Edits and lists take the window colours, everything
// else the button face.
HBRUSH DefaultColourBrush(UINT msg, WPARAM wParam) {
  HDC dc = reinterpret_cast<HDC>(wParam);
  if (msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX) {
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return GetSysColorBrush(COLOR_WINDOW);
  }
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return GetSysColorBrush(COLOR_BTNFACE);
}
}  // namespace

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_NCCREATE: return TRUE;
    case WM_SETTEXT: {
      std::lock_guard lock(WindowLock());
      w->text = std::u16string(win::View(reinterpret_cast<LPCWSTR>(lParam)));
      w->invalid = true;
      if (w->frame.top > 0) w->frameInvalid = true;  // the caption shows the text
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buf = reinterpret_cast<LPWSTR>(lParam);
      // The size includes the terminator: with room for 4, "Button" is copied as "But" and 3 is
      // returned.
      int size = int(wParam);
      if (!buf || size <= 0) return 0;
      std::lock_guard lock(WindowLock());
      int n = std::min<int>(int(w->text.size()), size - 1);
      std::copy_n(w->text.data(), n, buf);
      buf[n] = 0;
      return n;
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard lock(WindowLock());
      return LRESULT(w->text.size());
    }
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      // A dialog is erased with the brush its WM_CTLCOLORDLG answer gives.
      bool dialog;
      {
        std::lock_guard lock(WindowLock());
        dialog = w->isDialog;
      }
      if (dialog && wParam) {
        auto brush = reinterpret_cast<HBRUSH>(SendMessageW(hwnd, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(hwnd)));
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(reinterpret_cast<HDC>(wParam), &rc, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
      }
      return 1;
    }
    case WM_NCHITTEST: return FrameHitTest(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_NCPAINT: PaintFrame(hwnd); return 0;
    case WM_SETCURSOR: {
      HWND parent = GetParent(hwnd);
      bool child;
      {
        std::lock_guard lock(WindowLock());
        child = w->parent != nullptr;
      }
      // The parent is asked first and passes the question on to its own parent, so the outermost
      // window that answers non-zero decides. `child` is needed because GetParent would otherwise
      // lead to the owner.
      if (child && parent && SendMessageW(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
      SetCursor(LoadCursorW(nullptr, IDC_ARROW));
      return FALSE;
    }
    case WM_SETFONT: {
      std::lock_guard lock(WindowLock());
      w->font = reinterpret_cast<HFONT>(wParam);
      return 0;
    }
    case WM_GETFONT: {
      std::lock_guard lock(WindowLock());
      return reinterpret_cast<LRESULT>(w->font);
    }
    case WM_SETICON: {
      std::lock_guard lock(WindowLock());
      int i = wParam == ICON_BIG ? 1 : 0;
      HICON old = w->icons[i];
      w->icons[i] = reinterpret_cast<HICON>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
      std::lock_guard lock(WindowLock());
      return reinterpret_cast<LRESULT>(w->icons[wParam == ICON_BIG ? 1 : 0]);
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<LRESULT>(DefaultColourBrush(msg, wParam));
    case WM_SYSCOMMAND:
      // Windows keeps the low four bits for its own use, so they are masked off: 0xF062 still
      // counts as SC_CLOSE, 0xF060.
      switch (wParam & 0xFFF0) {
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); return 0;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); return 0;
        case SC_CLOSE: SendMessageW(hwnd, WM_CLOSE, 0, 0); return 0;
        default: return 0;
      }
    // A child that does not scroll passes the wheel to its parent.
    case WM_MOUSEWHEEL:
      // WS_CHILD is tested because GetParent would hand the wheel of a top-level window to its
      // owner. The point is in screen coordinates, so it can be passed on unchanged.
      if ((GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) && GetParent(hwnd)) {
        return SendMessageW(GetParent(hwnd), msg, wParam, lParam);
      }
      return 0;
    case WM_NCLBUTTONDOWN:
      if (wParam == WPARAM(HTCLOSE)) {
        std::lock_guard lock(WindowLock());
        T().closePressed = hwnd;
        return 0;
      }
      // A caption drag: the window follows the cursor's travel until the
      // button is released (see ui::MoveMouseTo and ui::ReleaseMouse).
      if (wParam == WPARAM(HTCAPTION)) {
        HWND top = hwnd;
        // Climbs from child to parent and stops at the first window without WS_CHILD, so dragging
        // a child's caption moves the whole window it is in.
        while (HWND p = GetParent(top)) {
          if (!(GetWindowLongPtrW(top, GWL_STYLE) & WS_CHILD)) break;
          top = p;
        }
        RECT r;
        GetWindowRect(top, &r);
        std::lock_guard lock(WindowLock());
        T().dragging = top;
        T().dragCursor = T().cursor;
        T().dragOrigin = POINT{r.left, r.top};
      }
      return 0;
    // A press and a release on the close box close the window, while the
    // system menu lets it (a greyed SC_CLOSE greys the box too).
    case WM_NCLBUTTONUP: {
      bool pressed;
      {
        std::lock_guard lock(WindowLock());
        pressed = T().closePressed == hwnd;
        // Any non-client release clears the mark, so a press on the close box that is let go over
        // the caption closes nothing.
        T().closePressed = nullptr;
      }
      HMENU system = GetSystemMenu(hwnd, FALSE);
      if (pressed && wParam == WPARAM(HTCLOSE) && system &&
          !(GetMenuState(system, SC_CLOSE, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED))) {
        // Goes the long way round on purpose of order: WM_SYSCOMMAND leads to WM_CLOSE and only
        // then to DestroyWindow, so a program can step in at each stage.
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, lParam);
      }
      return 0;
    }
    default:
      return 0;
  }
}

// The dialog's own procedure is asked first. Zero from it means the message was not handled, and
// the defaults below apply; anything else ends the matter here.
LRESULT DefDlgProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return 0;
  DLGPROC dlgProc;
  {
    std::lock_guard lock(WindowLock());
    dlgProc = w->dlgProc;
    // Reset for each message, so an answer set through DWLP_MSGRESULT for one does not show up as
    // the answer to the next.
    w->msgResult = 0;
  }
  if (dlgProc) {
    INT_PTR r = dlgProc(hwnd, msg, wParam, lParam);
    if (r) {
      // For these messages the procedure's return value is itself the answer, such as a brush. For
      // all others it only says "handled", and the answer is what was stored in DWLP_MSGRESULT.
      switch (msg) {
        case WM_CTLCOLORMSGBOX: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX: case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG: case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC: case WM_INITDIALOG:
        case WM_QUERYDRAGICON:
          return r;
        default: {
          std::lock_guard lock(WindowLock());
          return w->msgResult;
        }
      }
    }
  }
  switch (msg) {
    case WM_INITDIALOG: return TRUE;
    case WM_CLOSE:
      // Closing a dialog counts as Cancel and does not destroy it, so the close box and Escape
      // reach the program by the same command.
      SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
      return 0;
    case WM_CTLCOLORDLG:
      return reinterpret_cast<LRESULT>(DefaultColourBrush(msg, wParam));
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// ---- timers and the mouse -------------------------------------------------------------------

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  std::shared_ptr<ThreadQueue> q;
  if (hwnd) {
    auto w = FindWindowRecord(hwnd);
    if (!w) return win::Fail(1400);
    q = w->queue;
  } else {
    q = CurrentQueue();
  }
  std::lock_guard lock(q->mutex);
  if (!hwnd) {
    // Without a window the id passed in is ignored and a fresh one is chosen: 0x7F00, or one more
    // than the highest in the queue, so after 0x7F00 comes 0x7F01. The caller needs the returned
    // value for KillTimer.
    UINT_PTR fresh = 0x7F00;
    for (const auto& t : q->timers) fresh = std::max(fresh, t.id + 1);
    id = fresh;
  }
  ULONGLONG due = Now() + std::max<UINT>(elapseMs, 1);
  // Setting a timer that exists restarts it with the new period and callback; no second one is
  // added.
  for (auto& t : q->timers) {
    if (t.hwnd == hwnd && t.id == id) {
      t.elapse = elapseMs;
      t.proc = proc;
      t.due = due;
      return hwnd ? 1 : id;
    }
  }
  q->timers.push_back(Timer{hwnd, id, elapseMs, proc, due});
  q->cv.notify_all();
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<ThreadQueue> q;
  if (hwnd) {
    auto w = FindWindowRecord(hwnd);
    if (!w) return win::Fail(1400);
    q = w->queue;
  } else {
    q = CurrentQueue();
  }
  std::lock_guard lock(q->mutex);
  auto& timers = q->timers;
  auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers.end()) return win::Fail(ERROR_INVALID_PARAMETER);
  timers.erase(it);
  // A WM_TIMER already queued for it is dropped too.
  auto& posted = q->posted;
  posted.erase(std::remove_if(posted.begin(), posted.end(),
                              [&](const MSG& m) { return m.message == WM_TIMER && m.hwnd == hwnd && m.wParam == id; }),
               posted.end());
  return TRUE;
}

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track) {
  if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) return win::Fail(ERROR_INVALID_PARAMETER);
  auto w = FindWindowRecord(track->hwndTrack);
  if (!w) return win::Fail(1400);
  std::lock_guard lock(WindowLock());
  if (track->dwFlags & TME_CANCEL) {
    // Cancelling drops only the kinds named in the flags, so a leave request survives when just
    // the hover is cancelled.
    if (track->dwFlags & TME_HOVER) w->trackHover = false;
    if (track->dwFlags & TME_LEAVE) w->trackLeave = false;
    return TRUE;
  }
  if (track->dwFlags & TME_HOVER) {
    w->trackHover = true;
    DWORD ms = track->dwHoverTime == HOVER_DEFAULT ? 400 : track->dwHoverTime;
    // Only the due time is noted; GenerateIdleMessages makes the message once it has passed, and a
    // leave before then cancels it.
    w->hoverDue = Now() + ms;
  }
  if (track->dwFlags & TME_LEAVE) {
    if (T().mouseWindow != track->hwndTrack) {
      // The mouse is not over the window: the leave is reported at once.
      PostMessageW(track->hwndTrack, WM_MOUSELEAVE, 0, 0);
    } else {
      w->trackLeave = true;
    }
  }
  return TRUE;
}

HWND SetCapture(HWND hwnd) {
  std::lock_guard lock(WindowLock());
  HWND old = T().capture;
  T().capture = hwnd;
  return old;
}

HWND GetCapture() {
  std::lock_guard lock(WindowLock());
  return T().capture;
}

SHORT GetKeyState(int virtualKey) {
  // Only the high "down" bit is reported, which makes the SHORT negative; the low toggle bit is
  // not kept.
  return virtualKey >= 0 && virtualKey < 256 && tlsKeyDown[virtualKey] ? SHORT(0x8000) : 0;
}

// Each hook is a small number that indexes nothing: the table keeps the
// procedures.
HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId) {
  if (idHook != WH_CBT || !proc) {
    win::Fail(87);
    return nullptr;
  }
  std::lock_guard lock(WindowLock());
  T().cbtHooks.emplace_back(proc, threadId);
  // The handle is the procedure's address, and UnhookWindowsHookEx removes the first entry that
  // has it. A procedure installed twice gets equal handles and must be removed twice.
  return reinterpret_cast<HHOOK>(proc);
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  std::lock_guard lock(WindowLock());
  auto& hooks = T().cbtHooks;
  auto it = std::find_if(hooks.begin(), hooks.end(),
                         [&](const auto& h) { return reinterpret_cast<HHOOK>(h.first) == hook; });
  if (it == hooks.end()) return win::Fail(1404);
  hooks.erase(it);
  return TRUE;
}

// Nothing to pass on: CallCbtHooks calls each hook itself.
LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }

namespace ui::detail {
bool WatchedByHook() {
  std::lock_guard lock(WindowLock());
  return !T().cbtHooks.empty();
}
}  // namespace ui::detail

BOOL ReleaseCapture() {
  std::lock_guard lock(WindowLock());
  T().capture = nullptr;
  return TRUE;
}

// ---- cursors ----------------------------------------------------------------------------------

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old;
  {
    std::lock_guard lock(WindowLock());
    old = T().currentCursor;
    T().currentCursor = cursor;
  }
  // The display is told only when the shape differs, and after the lock is released.
  if (auto shape = Display().cursor; shape && cursor != old) shape(cursor);
  return old;
}

HCURSOR GetCursor() {
  std::lock_guard lock(WindowLock());
  return T().currentCursor;
}

// ---- dialogs ----------------------------------------------------------------------------------

BOOL EndDialog(HWND dialog, INT_PTR result) {
  auto w = FindWindowRecord(dialog);
  if (!w) return win::Fail(1400);
  // Hidden first: from a worker thread the hide is a message the dialog's
  // thread answers in its loop, which must still be running then.
  ShowWindow(dialog, SW_HIDE);
  {
    std::lock_guard lock(WindowLock());
    // Only marks the dialog as ended; it is hidden but not destroyed. The marks are set before
    // WM_NULL is posted, so the loop it wakes finds them.
    w->dialogEnded = true;
    w->dialogResult = result;
  }
  PostMessageW(dialog, WM_NULL, 0, 0);  // wakes the modal loop
  return TRUE;
}

// ---- for the harness ---------------------------------------------------------------------------

namespace ui {

void SetCreateHook(void (*hook)(HWND, void*), void* context) {
  tlsCreateHook = hook;
  tlsCreateContext = context;
}

namespace {
thread_local MessageFilter tlsFilter = nullptr;
}  // namespace

void SetThreadMessageFilter(MessageFilter filter) { tlsFilter = filter; }
MessageFilter ThreadMessageFilter() { return tlsFilter; }

// Returns the former observer, so a caller can put it back when done.
DispatchObserver SetDispatchObserver(DispatchObserver observer) {
  DispatchObserver old = std::move(tlsObserver);
  tlsObserver = std::move(observer);
  return old;
}

// Takes client coordinates and acts at once, without the queue. During a caption drag MouseOver
// moves the dragged window and returns false, so no WM_MOUSEMOVE is sent.
void MoveMouseTo(HWND hwnd, int x, int y, UINT keys) {
  if (!IsWindow(hwnd)) return;
  POINT screen{x, y};
  ClientToScreen(hwnd, &screen);
  if (MouseOver(hwnd, screen, WM_MOUSEMOVE)) SendMessageW(hwnd, WM_MOUSEMOVE, keys, MAKELPARAM(WORD(x), WORD(y)));
}

void MoveMouseAway() {
  HWND previous;
  {
    std::lock_guard lock(WindowLock());
    previous = T().mouseWindow;
    // Cleared before the leave is reported, so a new leave request for that window is answered at
    // once instead of waiting for a mouse that is no longer there.
    T().mouseWindow = nullptr;
  }
  if (previous) detail::ReportLeave(previous);
}

void EndCaptionDrag() {
  std::lock_guard lock(WindowLock());
  // The window stays where the last move put it.
  T().dragging = nullptr;
}

bool IsDialogEnded(HWND dialog, INT_PTR* result) {
  auto w = FindWindowRecord(dialog);
  if (!w) return false;
  std::lock_guard lock(WindowLock());
  // Written whether or not the dialog has ended, so the result means something only when true is
  // returned.
  if (result) *result = w->dialogResult;
  return w->dialogEnded;
}

void ResetDialogEnded(HWND dialog) {
  if (auto w = FindWindowRecord(dialog)) {
    std::lock_guard lock(WindowLock());
    w->dialogEnded = false;
    w->dialogResult = 0;
  }
}

int InvalidationCount(HWND hwnd) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return 0;
  std::lock_guard lock(WindowLock());
  return w->invalidations;
}

size_t LiveWindowCount() {
  std::lock_guard lock(WindowLock());
  // Children count as well; the desktop does not, having no record.
  return T().windows.size();
}

}  // namespace ui

HMENU GetSystemMenu(HWND hwnd, BOOL /*revert*/) {
  auto w = FindWindowRecord(hwnd);
  if (!w) return nullptr;
  std::lock_guard lock(WindowLock());
  // The menu still belongs to the window, which destroys it in DestroyTree. Greying SC_CLOSE in it
  // also disables the close box. Null means the window was made without WS_SYSMENU.
  return w->systemMenu;
}

namespace {

// Programs look SetLayeredWindowAttributes up at run time in "user32.dll"
// (older Windows versions lack it), so that library is there with it.
const bool g_userExports = [] {
  // Runs while static objects are initialised; the bool exists only to make that happen.
  win::RegisterInProcessLibrary(u"user32.dll", {{"SetLayeredWindowAttributes", &SetLayeredWindowAttributes},
                                                {"GetLayeredWindowAttributes", &GetLayeredWindowAttributes}});
  return true;
}();

}  // namespace
