/*
 * Binds C++ objects to window, menu and drawing handles and routes messages to them. AfxWndProc
 * finds the permanent object of a window and calls its WindowProc; OnWndMsg searches the message
 * maps, from the most derived class to the base, and what no entry takes goes to the window's
 * former procedure. Permanent window bindings are shared by all threads under a mutex, while
 * temporary wrappers, the current message and the modal dialog stack are kept per thread. Dialogs
 * build on this with template creation, data exchange and their own message loop. Worker threads
 * wait at a gate until their object is complete.
 */
#include "platform/mfc/cwnd.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "platform/mfc/app.h"
#include "platform/mfc/controls.h"
#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_text.h"

// ---- handle maps -----------------------------------------------------------------------------
// Permanent objects are those bound by Attach/SubclassWindow; temporary ones
// wrap a handle for a caller of FromHandle and belong to the calling thread.
struct MfcTempMaps {
  // The map owns the wrappers but not the windows behind them.
  std::unordered_map<HWND, std::unique_ptr<CWnd>> windows;
  std::unordered_map<HDC, std::unique_ptr<CDC>> dcs;
  std::unordered_map<HMENU, std::unique_ptr<CMenu>> menus;
  // By handle and wrapper type, so a handle seen as a bitmap and as a plain
  // object does not replace one wrapper with the other.
  std::map<std::pair<HGDIOBJ, std::type_index>, std::unique_ptr<CGdiObject>> objects;
  // Handles are cleared before the wrappers die, since ~CWnd would otherwise destroy a window that
  // the wrapper merely refers to.
  ~MfcTempMaps() {
    for (auto& [h, w] : windows) w->m_hWnd = nullptr;
    for (auto& [h, d] : dcs) d->m_hDC = nullptr;
    for (auto& [h, m] : menus) m->m_hMenu = nullptr;
    for (auto& [h, o] : objects) o->m_hObject = nullptr;
  }
  // Temporary wrappers of drawing handles live until the outermost message
  // handler of the thread returns.
  void DropDrawing() {
    // Window and menu wrappers are left in place here; only the drawing wrappers end with the
    // message.
    for (auto& [h, d] : dcs) d->m_hDC = nullptr;
    dcs.clear();
    for (auto& [h, o] : objects) o->m_hObject = nullptr;
    objects.clear();
  }
};

namespace {

struct PermanentMap {
  std::mutex mutex;
  std::unordered_map<HWND, CWnd*> windows;
};

// The map is never deleted, so a window object destroyed late, during static destruction, can
// still unbind itself.
PermanentMap& Permanent() {
  static auto* m = new PermanentMap;
  return *m;
}

thread_local MfcTempMaps tlsTemp;
// The modal dialogs running on this thread, outermost first.
thread_local std::vector<HWND> tlsModal;
// Counts nested AfxWndProc calls on this thread, since a handler can send messages that arrive
// before it returns.
thread_local int tlsDepth = 0;

// The message being handled, kept so that Default and ReflectLastMsg can use its original
// parameters.
struct CurrentMessage {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};
thread_local CurrentMessage tlsCurrent;

std::mutex& ModalHandlerMutex() {
  static std::mutex m;
  return m;
}
// Shared by all threads; hold ModalHandlerMutex while reading or replacing the handler.
ModalLoopHandler& ModalHandler() {
  static ModalLoopHandler h;
  return h;
}

// The seven WM_CTLCOLOR messages have consecutive numbers, from the message box one to the static
// one.
bool IsCtlColor(UINT m) { return m >= WM_CTLCOLORMSGBOX && m <= WM_CTLCOLORSTATIC; }

// With no stop window, the walk covers the target and its whole chain of parents.
bool FilterAdapter(MSG* msg) { return CWnd::WalkPreTranslateTree(nullptr, msg) != FALSE; }

// A temporary object of the class that fits the window, so that the usual
// cast of GetDlgItem's result to the control class holds.
std::unique_ptr<CWnd> MakeTemporary(HWND hwnd) {
  WCHAR buf[64] = {};
  ::GetClassNameW(hwnd, buf, 64);
  std::u16string_view cls = win::View(buf);
  auto is = [&](const char16_t* name) { return win::EqualsNoCase(cls, name); };
  if (is(WC_BUTTON)) return std::make_unique<CButton>();
  if (is(WC_STATIC)) return std::make_unique<CStatic>();
  if (is(WC_EDIT)) return std::make_unique<CEdit>();
  if (is(WC_COMBOBOX)) return std::make_unique<CComboBox>();
  // A CCheckListBox is also a CListBox, so a cast to either type holds.
  if (is(WC_LISTBOX)) return std::make_unique<CCheckListBox>();
  if (is(WC_LISTVIEW)) return std::make_unique<CListCtrl>();
  if (is(WC_HEADER)) return std::make_unique<CHeaderCtrl>();
  if (is(PROGRESS_CLASS)) return std::make_unique<CProgressCtrl>();
  if (is(DATETIMEPICK_CLASS)) return std::make_unique<CDateTimeCtrl>();
  if (is(WC_LINK)) return std::make_unique<CLinkCtrl>();
  if (is(TOOLTIPS_CLASS)) return std::make_unique<CToolTipCtrl>();
  if (is(WC_DIALOG)) return std::make_unique<CDialog>();
  // Unknown window classes, and a failed class name query that leaves the buffer empty, end up as
  // a plain CWnd.
  return std::make_unique<CWnd>();
}

}  // namespace

// ---- run-time classes and maps -------------------------------------------------------------------

const CRuntimeClass CObject::classCObject = {"CObject", nullptr};

// A class counts as derived from itself; a null base gives false.
bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass) {
    if (c == base) return true;
  }
  return false;
}

// The end of every map chain: the null handler ends the entries and the null base map ends the
// search.
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, entries};
  return &map;
}

// Searches from the most derived map down to the base and returns the first match, which is how an
// entry in a derived class hides one in its base.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(UINT message, UINT code, UINT id) const {
  // Reflected messages are looked up on the control itself, so their control id is ignored.
  bool anyId = message >= WM_REFLECT_BASE;
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
      if (e->nMessage != message || e->nCode != code) continue;
      // An entry covers a range of ids: one for 100 to 109 takes 105, and a single id has both
      // ends equal.
      if (anyId || (id >= e->nID && id <= e->nLastID)) return e;
    }
  }
  return nullptr;
}

// ---- drawing wrappers ----------------------------------------------------------------------------

CGdiObject::~CGdiObject() {
  // Temporary wrappers refer to objects owned elsewhere and must leave them alone.
  if (!m_temporary) DeleteObject();
}

// Takes ownership of h and deletes the object held before. Do not pass the handle already held,
// since it would be deleted first. A null handle changes nothing.
BOOL CGdiObject::Attach(HGDIOBJ h) {
  if (!h) return FALSE;
  DeleteObject();
  m_hObject = h;
  return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
  HGDIOBJ h = m_hObject;
  m_hObject = nullptr;
  return h;
}

// The handle is given up before the system call, so the wrapper is empty afterwards even if the
// deletion fails.
BOOL CGdiObject::DeleteObject() {
  if (!m_hObject) return FALSE;
  HGDIOBJ h = Detach();
  return ::DeleteObject(h);
}

BOOL CBitmap::LoadBitmap(UINT id) {
  HBITMAP b = ::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCE(id));
  return b ? Attach(b) : FALSE;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height));
}

namespace {
// Returns this thread's wrapper for a handle, made on first use and marked as not owning. It lives
// until the outermost message handler returns, so do not keep the pointer in a member.
template <class T>
T* TempObject(HGDIOBJ h) {
  if (!h) return nullptr;
  auto& slot = tlsTemp.objects[{h, std::type_index(typeid(T))}];
  if (!slot) {
    auto obj = std::make_unique<T>();
    obj->m_hObject = h;
    obj->m_temporary = true;
    slot = std::move(obj);
  }
  return static_cast<T*>(slot.get());
}
}  // namespace

CBitmap* CBitmap::FromHandle(HBITMAP h) { return TempObject<CBitmap>(h); }
CFont* CFont::FromHandle(HFONT h) { return TempObject<CFont>(h); }

BOOL CFont::CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                       BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                       BYTE quality, BYTE pitchAndFamily, LPCTSTR face) {
  return Attach(::CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                              outPrecision, clipPrecision, quality, pitchAndFamily, face));
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* font) { return Attach(::CreateFontIndirectW(font)); }

BOOL CFont::CreatePointFont(int tenthsOfPoint, LPCTSTR face) {
  // Point size becomes pixels at a fixed 96 dpi: 90 tenths (9 points) gives 90 * 96 / 720 = 12.
  // The negative sign asks for character height instead of cell height. The division drops
  // fractions.
  return Attach(::CreateFontW(-(tenthsOfPoint * 96 / 720), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face));
}

// Deletes only a DC made by CreateCompatibleDC; attached and wrapped ones stay with their owner.
CDC::~CDC() {
  if (owned_) DeleteDC();
}

CDC* CDC::FromHandle(HDC dc) {
  if (!dc) return nullptr;
  auto& slot = tlsTemp.dcs[dc];
  if (!slot) {
    slot = std::make_unique<CDC>();
    slot->m_hDC = dc;
  }
  return slot.get();
}

// Does not set owned_, so a DC attached to a fresh object is not deleted by it.
BOOL CDC::Attach(HDC dc) {
  if (!dc) return FALSE;
  m_hDC = dc;
  return TRUE;
}

HDC CDC::Detach() {
  HDC dc = m_hDC;
  m_hDC = nullptr;
  owned_ = false;
  return dc;
}

BOOL CDC::CreateCompatibleDC(CDC* dc) {
  HDC made = ::CreateCompatibleDC(dc ? dc->m_hDC : nullptr);
  if (!made) return FALSE;
  m_hDC = made;
  owned_ = true;
  return TRUE;
}

BOOL CDC::DeleteDC() {
  if (!m_hDC) return FALSE;
  HDC dc = m_hDC;
  m_hDC = nullptr;
  owned_ = false;
  return ::DeleteDC(dc);
}

// Returns a temporary wrapper of the object selected before. Select that one back before deleting
// the new object, and do so within the same message, as the wrapper is dropped afterwards.
CGdiObject* CDC::SelectObject(CGdiObject* object) {
  HGDIOBJ old = ::SelectObject(m_hDC, object ? object->m_hObject : nullptr);
  return TempObject<CGdiObject>(old);
}
CBitmap* CDC::SelectObject(CBitmap* bitmap) {
  return CBitmap::FromHandle(::SelectObject(m_hDC, bitmap ? bitmap->m_hObject : nullptr));
}
CFont* CDC::SelectObject(CFont* font) { return CFont::FromHandle(::SelectObject(m_hDC, font ? font->m_hObject : nullptr)); }
CPen* CDC::SelectObject(CPen* pen) { return TempObject<CPen>(::SelectObject(m_hDC, pen ? pen->m_hObject : nullptr)); }

// The DC keeps `c` as its background colour after the call, which affects text drawn later.
void CDC::FillSolidRect(LPCRECT r, COLORREF c) {
  ::SetBkColor(m_hDC, c);
  HBRUSH b = ::CreateSolidBrush(c);
  ::FillRect(m_hDC, r, b);
  ::DeleteObject(b);
}

// For use while handling WM_PAINT: BeginPaint here and EndPaint in the destructor bracket the
// painting and mark the area as painted.
CPaintDC::CPaintDC(CWnd* wnd) : hwnd_(wnd ? wnd->m_hWnd : nullptr) { m_hDC = ::BeginPaint(hwnd_, &m_ps); }
CPaintDC::~CPaintDC() {
  ::EndPaint(hwnd_, &m_ps);
  // Leaves nothing for the CDC destructor, which runs next; the DC has already been given back.
  m_hDC = nullptr;
}

// A null window gives the DC of the whole screen.
CClientDC::CClientDC(CWnd* wnd) : hwnd_(wnd ? wnd->m_hWnd : nullptr) { m_hDC = ::GetDC(hwnd_); }
CClientDC::~CClientDC() {
  ::ReleaseDC(hwnd_, m_hDC);
  m_hDC = nullptr;
}

// ---- menus ----------------------------------------------------------------------------------------

CMenu::~CMenu() {
  if (!temporary_) DestroyMenu();
}

CMenu* CMenu::FromHandle(HMENU h) {
  if (!h) return nullptr;
  auto& slot = tlsTemp.menus[h];
  // A wrapper whose menu no longer exists is replaced by a new one. The old one is marked
  // temporary, so dropping it destroys nothing.
  if (!slot || !::IsMenu(h)) {
    slot = std::make_unique<CMenu>();
    slot->m_hMenu = h;
    slot->temporary_ = true;
  }
  return slot.get();
}

BOOL CMenu::Attach(HMENU h) {
  if (!h) return FALSE;
  DestroyMenu();
  m_hMenu = h;
  return TRUE;
}

HMENU CMenu::Detach() {
  HMENU h = m_hMenu;
  m_hMenu = nullptr;
  return h;
}

BOOL CMenu::LoadMenu(UINT id) {
  HMENU h = ::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCE(id));
  // The application's own module serves as a second source when the resource module has no such
  // menu.
  if (!h && AfxGetResourceHandle() != AfxGetInstanceHandle()) h = ::LoadMenuW(AfxGetInstanceHandle(), MAKEINTRESOURCE(id));
  return Attach(h);
}

BOOL CMenu::DestroyMenu() {
  if (!m_hMenu) return FALSE;
  HMENU h = Detach();
  // Drops this thread's wrapper of the dying handle. If this object is that wrapper, the erase
  // deletes it, so only the local h may be used from here on.
  tlsTemp.menus.erase(h);
  return ::DestroyMenu(h);
}

CMenu* CMenu::GetSubMenu(int position) const { return FromHandle(::GetSubMenu(m_hMenu, position)); }

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect) {
  // The chosen command goes to the owner window, unless the flags ask for it as the return value.
  return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->m_hWnd : nullptr, rect);
}

// ---- CWnd ---------------------------------------------------------------------------------------

const CRuntimeClass CWnd::classCWnd = {"CWnd", RUNTIME_CLASS(CObject)};
const CRuntimeClass* CWnd::GetRuntimeClass() const { return RUNTIME_CLASS(CWnd); }

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, entries};
  return &map;
}

// Destroys the bound window. Derived parts are already gone here, so messages sent during
// destruction reach only CWnd's own handlers; a class that must handle them has to destroy its
// window earlier.
CWnd::~CWnd() {
  if (m_hWnd) {
    HWND h = m_hWnd;
    if (!::DestroyWindow(h)) {
      // Another thread's window: unbind only.
      Detach();
    }
    // When AfxWndProc serves the window, OnNcDestroyed has already unbound it. A window bound by
    // Attach alone does not pass that way and is unbound here.
    if (m_hWnd) Detach();
  }
}

// The lock covers the lookup, not the object's lifetime: the caller must know that the object
// stays alive while the pointer is in use.
CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  if (!hwnd) return nullptr;
  auto& p = Permanent();
  std::lock_guard lock(p.mutex);
  auto it = p.windows.find(hwnd);
  return it == p.windows.end() ? nullptr : it->second;
}

// Prefers the permanent object and otherwise makes or reuses this thread's temporary one. First it
// drops wrappers of windows that no longer exist, so a pointer kept after its window's death can
// become invalid on a later call.
CWnd* CWnd::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  if (CWnd* w = FromHandlePermanent(hwnd)) return w;
  auto& temp = tlsTemp.windows;
  for (auto it = temp.begin(); it != temp.end();) {
    if (!::IsWindow(it->first)) {
      // Without this, the wrapper's destructor would try to destroy a window through the old
      // handle.
      it->second->m_hWnd = nullptr;
      it = temp.erase(it);
    } else {
      ++it;
    }
  }
  auto& slot = temp[hwnd];
  if (!slot) {
    slot = MakeTemporary(hwnd);
    slot->m_hWnd = hwnd;
  }
  return slot.get();
}

// Keeps the binding one to one: it refuses when this object already has a window or the window
// already has an object. The check and the insert share one lock, so two threads cannot both bind
// the same window.
BOOL CWnd::Attach(HWND hwnd) {
  if (!hwnd || m_hWnd) return FALSE;
  auto& p = Permanent();
  std::lock_guard lock(p.mutex);
  if (p.windows.count(hwnd)) return FALSE;
  p.windows[hwnd] = this;
  m_hWnd = hwnd;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (h) {
    auto& p = Permanent();
    std::lock_guard lock(p.mutex);
    auto it = p.windows.find(h);
    // The entry may belong to another object, as when a temporary wrapper has the same handle;
    // that binding must stay.
    if (it != p.windows.end() && it->second == this) p.windows.erase(it);
  }
  m_hWnd = nullptr;
  return h;
}

// Puts AfxWndProc in front of an existing window. The object is bound first, so PreSubclassWindow
// already has a handle and the new procedure finds the object. The replaced procedure becomes the
// target of default handling.
BOOL CWnd::SubclassWindow(HWND hwnd) {
  if (!::IsWindow(hwnd) || !Attach(hwnd)) return FALSE;
  PreSubclassWindow();
  m_pfnSuper = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  return parent ? SubclassWindow(::GetDlgItem(parent->m_hWnd, int(id))) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
  if (!m_hWnd) return nullptr;
  // Restores the old procedure while the handle is still known; Detach then clears it.
  if (m_pfnSuper) ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

// Called by the window system with the new handle while creation is still running, so the object
// handles messages sent before the creating call returns. Unlike SubclassWindow, it does not call
// PreSubclassWindow.
void CWnd::CreateHook(HWND hwnd, void* self) {
  auto* w = static_cast<CWnd*>(self);
  if (!w->Attach(hwnd)) return;
  w->m_pfnSuper = reinterpret_cast<WNDPROC>(::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
}

// Turns the edges of rect into a size: left 10 and right 110 give a width of 100. The control id
// travels in the menu parameter, as Windows expects for child windows. Fails if the object already
// has a window.
BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                    UINT id, LPVOID param) {
  if (m_hWnd) return FALSE;
  ui::SetCreateHook(&CWnd::CreateHook, this);
  HWND h = ::CreateWindowExW(exStyle, className, windowName, style, rect.left, rect.top, rect.right - rect.left,
                             rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                             reinterpret_cast<HMENU>(UINT_PTR(id)), AfxGetInstanceHandle(), param);
  // The hook is removed at once, so a window created later is not bound to this object.
  ui::SetCreateHook(nullptr, nullptr);
  if (!h) {
    // The hook may have bound the object before creation failed; unbinding lets it be used for
    // another try.
    if (m_hWnd) Detach();
    return FALSE;
  }
  return TRUE;
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  HWND h = m_hWnd;
  BOOL ok = ::DestroyWindow(h);
  // Covers a window whose last message did not pass through AfxWndProc. The comparison leaves a
  // binding to a different window alone.
  if (m_hWnd == h && !::IsWindow(h)) Detach();
  return ok;
}

// The window procedure of every subclassed or hooked window. Messages for a window without a
// permanent object get the system's default handling.
LRESULT CALLBACK CWnd::AfxWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CWnd* w = FromHandlePermanent(hwnd);
  if (!w) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
  // A handler can cause further messages on the same thread; the outer message is put back so that
  // a later Default call still refers to it.
  CurrentMessage saved = tlsCurrent;
  tlsCurrent = CurrentMessage{msg, wParam, lParam};
  ++tlsDepth;
  LRESULT r = w->WindowProc(msg, wParam, lParam);
  // Runs after the handlers, since this is the last message a window gets. PostNcDestroy may
  // delete the object, so `w` must not be used below.
  if (msg == WM_NCDESTROY) w->OnNcDestroyed();
  --tlsDepth;
  tlsCurrent = saved;
  // Only the outermost call drops the drawing wrappers; an inner one would take them from a
  // handler still using them.
  if (tlsDepth == 0) tlsTemp.DropDrawing();
  return r;
}

void CWnd::OnNcDestroyed() {
  WNDPROC super = m_pfnSuper;
  m_pfnSuper = nullptr;
  // Puts the former procedure back before the binding goes.
  if (m_hWnd && super) ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(super));
  Detach();
  // Must stay last: an override may delete the object here.
  PostNcDestroy();
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

// Passes the message to the procedure that was replaced, so a subclassed button still acts like a
// button. Returns 0 once the window is unbound, for instance when a handler destroyed it first.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!m_hWnd) return 0;
  return m_pfnSuper ? ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam)
                    : ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

// Replays the message being handled with its original parameters; changed handler arguments have
// no effect on it.
LRESULT CWnd::Default() { return DefWindowProc(tlsCurrent.message, tlsCurrent.wParam, tlsCurrent.lParam); }

namespace {
// Offers a parent's notification to the control's own object. Temporary wrappers are not
// considered, and *result is written only when the control handled it.
BOOL ReflectTo(HWND child, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  CWnd* w = CWnd::FromHandlePermanent(child);
  if (!w) return FALSE;
  LRESULT r = 0;
  BOOL handled = w->OnChildNotify(message, wParam, lParam, &r);
  if (handled && result) *result = r;
  return handled;
}
}  // namespace

BOOL CWnd::ReflectLastMsg(HWND child, LRESULT* result) {
  return ReflectTo(child, tlsCurrent.message, tlsCurrent.wParam, tlsCurrent.lParam, result);
}

// Looks for a reflected entry in the control's own map. FALSE lets the parent go on with its own
// entries.
BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  UINT code = 0;
  if (message == WM_COMMAND) {
    code = HIWORD(DWORD_PTR(wParam));
  } else if (message == WM_NOTIFY) {
    code = reinterpret_cast<NMHDR*>(lParam)->code;
  } else {
    return FALSE;
  }
  // The offset keeps reflected entries apart from the control's handling of messages sent to
  // itself.
  const AFX_MSGMAP_ENTRY* e = FindEntry(WM_REFLECT_BASE + message, code, 0);
  if (!e) return FALSE;
  AFX_MSG_CALL call{message, wParam, lParam, 0};
  e->pfn(this, call);
  if (result) *result = call.result;
  return TRUE;
}

// Picks the map entry for a message and calls it. FALSE means nobody took the message, and
// WindowProc then does the default handling.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const AFX_MSGMAP_ENTRY* e = nullptr;
  if (message == WM_COMMAND) {
    // Null for commands from a menu or an accelerator; those have no control to reflect to.
    HWND control = reinterpret_cast<HWND>(lParam);
    if (control && ReflectTo(control, message, wParam, lParam, result)) return TRUE;
    // The high word is the notification code, the low word the id: a click on OK has wParam
    // 0x00000001, so code 0 and id 1 (IDOK).
    e = FindEntry(WM_COMMAND, HIWORD(DWORD_PTR(wParam)), LOWORD(DWORD_PTR(wParam)));
    // A command no window of the main window's map takes goes on to the
    // application object's map, as the framework routes commands.
    CWinApp* app = AfxGetApp();
    if (!e && app && AfxGetMainWnd() == this) {
      if (const AFX_MSGMAP_ENTRY* ae = app->FindEntry(WM_COMMAND, HIWORD(DWORD_PTR(wParam)), LOWORD(DWORD_PTR(wParam)))) {
        AFX_MSG_CALL call{message, wParam, lParam, 0};
        ae->pfn(app, call);
        *result = call.result;
        return TRUE;
      }
    }
  } else if (message == WM_NOTIFY) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    if (!hdr) return FALSE;
    // The control's object gets the first chance; the parent's map is searched only if it
    // declines.
    if (hdr->hwndFrom && ReflectTo(hdr->hwndFrom, message, wParam, lParam, result)) return TRUE;
    e = FindEntry(WM_NOTIFY, hdr->code, UINT(hdr->idFrom));
  } else if (IsCtlColor(message)) {
    // One map entry serves all the colour messages, whatever the kind of control.
    e = FindEntry(WM_CTLCOLOR, 0, 0);
  } else if (message == WM_DRAWITEM) {
    // Here the parent's entry comes first and the control draws itself only without one, the
    // reverse of the order for commands and notifications.
    e = FindEntry(WM_DRAWITEM, 0, 0);
    if (!e) {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      if (dis && ReflectTo(dis->hwndItem, message, wParam, lParam, result)) {
        *result = TRUE;
        return TRUE;
      }
      return FALSE;
    }
  } else {
    e = FindEntry(message, 0, 0);
  }
  if (!e) return FALSE;
  AFX_MSG_CALL call{message, wParam, lParam, 0};
  e->pfn(this, call);
  *result = call.result;
  return TRUE;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// Gives each permanent window from the message's target up through its parents a chance to consume
// the message. The stop window itself is still asked; the walk ends after it.
BOOL CWnd::WalkPreTranslateTree(HWND stop, MSG* msg) {
  for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
    if (CWnd* w = FromHandlePermanent(h)) {
      if (w->PreTranslateMessage(msg)) return TRUE;
    }
    if (h == stop) break;
  }
  return FALSE;
}

// TRUE moves values from the controls into the members, FALSE from the members to the controls.
// DoDataExchange lists the fields once for both directions.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }

void CWnd::GetWindowText(CString& out) const {
  int n = ::GetWindowTextLengthW(m_hWnd);
  // GetBuffer(n) provides n + 1 units, matching the size given below, which includes the
  // terminator.
  WCHAR* p = out.GetBuffer(n);
  ::GetWindowTextW(m_hWnd, p, n + 1);
  out.ReleaseBuffer();
}

int CWnd::GetDlgItemText(int id, CString& out) const {
  HWND c = ::GetDlgItem(m_hWnd, id);
  if (!c) {
    // A missing control gives an empty string, not the caller's old text.
    out.Empty();
    return 0;
  }
  FromHandle(c)->GetWindowText(out);
  return out.GetLength();
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
  DWORD style = GetStyle();
  // Removal comes first, so a bit named in both masks ends up set: style 5, remove 1, add 2 gives
  // 6.
  DWORD now = (style & ~remove) | add;
  if (now == style) return FALSE;
  ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, LONG_PTR(now));
  // Nonzero flags, such as SWP_FRAMECHANGED, make the window take notice of the new style without
  // moving, resizing or restacking it.
  if (flags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, flags | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER);
  return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
  DWORD style = GetExStyle();
  DWORD now = (style & ~remove) | add;
  if (now == style) return FALSE;
  ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, LONG_PTR(now));
  if (flags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, flags | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER);
  return TRUE;
}

// Centres over the given owner, else over the parent, else on the screen. With an area 1000 wide
// and a window 400 wide, the left edge lands 300 inside the area.
void CWnd::CenterWindow(CWnd* alternateOwner) {
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  HWND owner = alternateOwner ? alternateOwner->m_hWnd : ::GetParent(m_hWnd);
  if (owner) ::GetWindowRect(owner, &area);
  RECT r;
  ::GetWindowRect(m_hWnd, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  ::SetWindowPos(m_hWnd, nullptr, area.left + (area.right - area.left - w) / 2, area.top + (area.bottom - area.top - h) / 2,
                 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// The window only refers to the font, so the CFont must live as long as the window uses it.
void CWnd::SetFont(CFont* font, BOOL redraw) {
  ::SendMessageW(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
}

CFont* CWnd::GetFont() const {
  return CFont::FromHandle(reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  return reinterpret_cast<HICON>(::SendMessageW(m_hWnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

CMenu* CWnd::GetSystemMenu(BOOL revert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, revert)); }

int CWnd::MessageBox(LPCTSTR text, LPCTSTR caption, UINT type) {
  return ::MessageBoxW(m_hWnd, text, caption ? caption : AfxGetAppName(), type);
}

// Pair it with ReleaseDC in the same handler: the wrapper vanishes when the outermost message
// ends, but that does not release the DC.
CDC* CWnd::GetDC() { return CDC::FromHandle(::GetDC(m_hWnd)); }

int CWnd::ReleaseDC(CDC* dc) {
  if (!dc) return 0;
  // The handle is read first, because the erase below deletes a temporary `dc`.
  HDC h = dc->m_hDC;
  tlsTemp.dcs.erase(h);
  return ::ReleaseDC(m_hWnd, h);
}

// This and the handlers below are the base versions a derived handler calls to get the standard
// behaviour; they ignore their arguments and replay the current message.
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return BOOL(Default()); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnMouseHover(UINT, CPoint) { Default(); }
void CWnd::OnMouseLeave() { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return BOOL(Default()); }
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnNcLButtonDown(UINT, CPoint) { Default(); }
// Once a class has its own WM_DRAWITEM entry, OnWndMsg no longer reflects the message. Calling
// this base version still lets the control draw itself.
void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT item) {
  if (item && ReflectTo(item->hwndItem, WM_DRAWITEM, tlsCurrent.wParam, reinterpret_cast<LPARAM>(item), nullptr)) return;
  Default();
}

// ---- data exchange ------------------------------------------------------------------------------

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // An already bound control is skipped, so the exchange can run again, as when OnOK follows
  // OnInitDialog.
  if (!dx || !dx->m_pDlgWnd || control.m_hWnd) return;
  HWND h = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (!h || !control.SubclassWindow(h)) {
    std::fprintf(stderr, "DDX_Control: no control %d to bind in the dialog\n", id);
  }
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  if (!dx || !dx->m_pDlgWnd) return;
  // TRUE reads the control into the member, FALSE writes the member to the control; DDX_Check
  // works the same way.
  if (dx->m_bSaveAndValidate) {
    dx->m_pDlgWnd->GetDlgItemText(id, value);
  } else {
    dx->m_pDlgWnd->SetDlgItemText(id, value);
  }
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
  if (!dx || !dx->m_pDlgWnd) return;
  if (dx->m_bSaveAndValidate) {
    // The value is a BST_ state, so a three-state box can yield 2 as well as 0 and 1.
    value = int(dx->m_pDlgWnd->IsDlgButtonChecked(id));
  } else {
    dx->m_pDlgWnd->CheckDlgButton(id, UINT(value));
  }
}

// ---- CDialog --------------------------------------------------------------------------------------

const CRuntimeClass CDialog::classCDialog = {"CDialog", RUNTIME_CLASS(CWnd)};
const CRuntimeClass* CDialog::GetRuntimeClass() const { return RUNTIME_CLASS(CDialog); }

// Supplies OK and Cancel handling for every dialog. Maps of derived classes are searched earlier
// and can replace either.
const AFX_MSGMAP* CDialog::GetThisMessageMap() {
  using ThisClass = CDialog;
  static const AFX_MSGMAP_ENTRY entries[] = {
      ON_COMMAND(IDOK, OnOK)
      ON_COMMAND(IDCANCEL, OnCancel)
      {0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {&CWnd::GetThisMessageMap, entries};
  return &map;
}

// Only starts OnInitDialog; other messages reach the object through AfxWndProc, and FALSE lets the
// standard dialog handling continue. The result of OnInitDialog decides whether the system sets
// the initial focus.
INT_PTR CALLBACK CDialog::AfxDlgProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  auto* d = dynamic_cast<CDialog*>(FromHandlePermanent(hwnd));
  return d ? d->OnInitDialog() : TRUE;
}

bool CDialog::CreateFromTemplate(CWnd* parent) {
  HINSTANCE source = AfxGetResourceHandle();
  const ui::ResourceScript* script = ui::ResourcesOf(source);
  // Uses the application's own module when the resource module has no dialog of this number.
  if (!script || !script->dialogs.count(int(m_nIDHelp))) source = AfxGetInstanceHandle();
  // Modeless dialogs run in a loop other than DoModal's; the thread filter brings
  // PreTranslateMessage to them. A filter already set is kept.
  if (!ui::ThreadMessageFilter()) ui::SetThreadMessageFilter(&FilterAdapter);
  // Binds the object during creation, so AfxDlgProc can find it when WM_INITDIALOG arrives.
  ui::SetCreateHook(&CWnd::CreateHook, this);
  HWND h = ::CreateDialogParamW(source, MAKEINTRESOURCE(m_nIDHelp), parent ? parent->m_hWnd : nullptr, &AfxDlgProc,
                                reinterpret_cast<LPARAM>(this));
  ui::SetCreateHook(nullptr, nullptr);
  if (!h) {
    std::fprintf(stderr, "CDialog: dialog template %u could not be made\n", m_nIDHelp);
    if (m_hWnd && !::IsWindow(m_hWnd)) Detach();
    return false;
  }
  return true;
}

// Makes the dialog without a loop of its own and returns at once. A zero id or null parent keeps
// the value stored earlier.
BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  if (templateId) m_nIDHelp = templateId;
  if (parent) m_pParentWnd = parent;
  m_nModalResult = -1;
  return CreateFromTemplate(m_pParentWnd) ? TRUE : FALSE;
}

// A modal dialog is owned by the top-level window of its parent (or of the
// main window), which it disables for its lifetime: input to the owner and
// everything in it is dropped until the dialog ends. The owner is enabled
// again before the dialog is destroyed, so it takes the focus back; a
// dialog opened from a modal dialog disables that one in turn.
INT_PTR CDialog::DoModal() {
  // Without a parent the owner is the innermost modal dialog running on
  // this thread, else the main window (the main window's last popup).
  HWND hParent = m_pParentWnd && m_pParentWnd->m_hWnd ? ::GetAncestor(m_pParentWnd->m_hWnd, GA_ROOT) : nullptr;
  if (!hParent) {
    // Goes from the innermost dialog outwards, passing over windows that no longer exist.
    for (auto it = tlsModal.rbegin(); it != tlsModal.rend() && !hParent; ++it) {
      if (::IsWindow(*it)) hParent = *it;
    }
  }
  if (!hParent) {
    CWnd* main = AfxGetMainWnd();
    if (main && main != this && main->m_hWnd) hParent = main->m_hWnd;
  }
  CWnd* parent = hParent ? FromHandle(hParent) : nullptr;
  const HWND focusBefore = ::GetFocus();
  // An owner that was already disabled is left so at the end, since someone else disabled it.
  bool reenable = hParent && ::IsWindowEnabled(hParent);
  if (reenable) ::EnableWindow(hParent, FALSE);
  m_nModalResult = -1;
  // Set before creation, because OnInitDialog may already call EndDialog, which clears it; the
  // dialog is then never shown.
  m_bContinueModal = true;
  if (!CreateFromTemplate(parent)) {
    m_bContinueModal = false;
    if (reenable) ::EnableWindow(hParent, TRUE);
    return -1;
  }
  // Kept because m_hWnd is cleared when the window is destroyed, while the clean-up below still
  // needs the value.
  const HWND self = m_hWnd;
  tlsModal.push_back(self);
  if (m_bContinueModal && m_hWnd) {
    ::ShowWindow(m_hWnd, SW_SHOW);
    // Keys go to the dialog, not to a control of the disabled owner.
    const HWND focus = ::GetFocus();
    if (!focus || ::GetAncestor(focus, GA_ROOT) != m_hWnd) ::SetFocus(m_hWnd);
    ModalLoopHandler handler;
    {
      std::lock_guard lock(ModalHandlerMutex());
      // The handler is copied and called without the lock, so it may itself set another handler.
      handler = ModalHandler();
    }
    if (handler) handler(*this);
  }
  MSG msg;
  // The loop ends when the window says it is ended, not when the flag
  // falls: EndDialog from a worker is done only once the window is hidden.
  while (m_hWnd && ::IsWindow(m_hWnd) && !ui::IsDialogEnded(m_hWnd, nullptr)) {
    // Zero means WM_QUIT. It is posted again below so that the outer message loop ends too.
    if (!::GetMessageW(&msg, nullptr, 0, 0)) {
      ::PostQuitMessage(int(msg.wParam));
      break;
    }
    // The walk stops at the dialog, so its owner does not see the dialog's keys.
    if (!WalkPreTranslateTree(m_hWnd, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  m_bContinueModal = false;
  // Removes by handle, which also holds if this is not the last entry.
  tlsModal.erase(std::remove(tlsModal.begin(), tlsModal.end(), self), tlsModal.end());
  if (reenable) ::EnableWindow(hParent, TRUE);
  // Focus returns to where it was, unless that window is gone or lies within the dialog about to
  // be destroyed.
  if (focusBefore && ::IsWindow(focusBefore) && ::GetAncestor(focusBefore, GA_ROOT) != self) ::SetFocus(focusBefore);
  if (m_hWnd) DestroyWindow();
  // Still -1 if the loop ended without EndDialog, for instance through WM_QUIT.
  return m_nModalResult;
}

void CDialog::EndDialog(int result) {
  // The handle is read before the loop may end and destroy the window (a
  // worker thread may be the caller).
  HWND h = m_hWnd;
  // Stored before the window is told to end, since DoModal may return the value right after that.
  m_nModalResult = result;
  m_bContinueModal = false;
  if (h) ::EndDialog(h, result);
}

// Fills the controls from the members and runs the DDX_Control bindings, so an override should
// call this before using bound controls.
BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

// Reads the controls into the members first; the dialog stays open if that reports failure.
void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* msg) {
  // Covers key down, key up and character messages, which lets Tab, Enter and Esc work in the
  // dialog. TRUE means the message was already processed and must not be dispatched again.
  if (msg->message >= WM_KEYDOWN && msg->message <= WM_CHAR && m_hWnd) return ::IsDialogMessageW(m_hWnd, msg);
  return FALSE;
}

// ---- threads --------------------------------------------------------------------------------------

CWinThread::~CWinThread() {
  // Closes only the handle; a running thread goes on.
  if (m_hThread) ::CloseHandle(m_hThread);
}

DWORD CWinThread::Start(LPVOID self) {
  auto* t = static_cast<CWinThread*>(self);
  {
    std::unique_lock lock(t->gate_);
    // The condition is checked before waiting, so a gate opened earlier is not missed.
    t->opened_.wait(lock, [&] { return t->started_; });
  }
  UINT result = t->proc_(t->param_);
  // With m_bAutoDelete set, the object dies as soon as the thread procedure returns. Code that
  // waits on m_hThread must clear the flag while the thread is still held at the gate.
  if (t->m_bAutoDelete) delete t;
  return result;
}

// Opens the gate for good. Returns 1 on the first call and 0 later, like the previous suspend
// count of the Windows call.
DWORD CWinThread::ResumeThread() {
  std::lock_guard lock(gate_);
  DWORD previous = started_ ? 0 : 1;
  started_ = true;
  opened_.notify_all();
  return previous;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int, UINT stackSize, DWORD flags, LPSECURITY_ATTRIBUTES) {
  if (!proc) return nullptr;
  auto* t = new CWinThread;
  t->proc_ = proc;
  t->param_ = param;
  // The thread waits at its gate until the handle is stored, so an
  // auto-deleting thread cannot end before its object is complete.
  DWORD id = 0;
  // The system thread starts at once even for CREATE_SUSPENDED; being suspended here means waiting
  // at the gate, so start it with CWinThread::ResumeThread.
  HANDLE h = ::CreateThread(nullptr, stackSize, &CWinThread::Start, t, 0, &id);
  if (!h) {
    // No thread exists to use or delete the object, so it is freed here.
    delete t;
    return nullptr;
  }
  {
    std::lock_guard lock(t->gate_);
    t->m_hThread = h;
    t->m_nThreadID = id;
  }
  // After this call an auto-deleting thread may finish at any moment, so the returned pointer may
  // already be invalid.
  if (!(flags & CREATE_SUSPENDED)) t->ResumeThread();
  return t;
}

// Returns the previous handler so that the caller can put it back. Dialogs past the point of
// copying it keep the old one.
ModalLoopHandler AfxSetModalLoopHandler(ModalLoopHandler handler) {
  std::lock_guard lock(ModalHandlerMutex());
  ModalLoopHandler old = std::move(ModalHandler());
  ModalHandler() = std::move(handler);
  return old;
}
