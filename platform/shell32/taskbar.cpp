/*
 * Keeps one process-wide taskbar window, a strip along a screen edge, and answers questions about
 * it. PlaceTaskbar creates the window or moves the live one, SHAppBarMessage reports its present
 * rectangle with the stored edge, and RemoveTaskbar destroys it. All three hold the same mutex and
 * ask IsWindow whether the stored handle is still alive.
 */
#include <mutex>

#include "platform/shell32/win_appbar.h"

namespace {

constexpr const WCHAR* kTrayClass = u"Shell_TrayWnd";

struct Taskbar {
  std::mutex mutex;
  HWND window = nullptr;
  UINT edge = ABE_BOTTOM;
};

Taskbar& T() {
  // Never deleted, so it stays usable while other statics are destroyed at exit.
  static auto* t = new Taskbar;
  return *t;
}

RECT Screen() { return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

RECT BarRect(UINT edge, int thickness) {
  RECT r = Screen();
  switch (edge) {
    case ABE_LEFT: r.right = r.left + thickness; break;
    case ABE_TOP: r.bottom = r.top + thickness; break;
    case ABE_RIGHT: r.left = r.right - thickness; break;
    // Bottom edge: a thickness of 40 on a height of 1080 puts the top at 1040.
    default: r.top = r.bottom - thickness; break;
  }
  return r;
}

}  // namespace

UINT_PTR SHAppBarMessage(DWORD message, PAPPBARDATA data) {
  if (message != ABM_GETTASKBARPOS || !data) return 0;
  auto& t = T();
  std::lock_guard lock(t.mutex);
  if (!t.window || !IsWindow(t.window)) return 0;
  RECT r{};
  if (!GetWindowRect(t.window, &r)) return 0;
  // The record is written only once nothing can fail any more.
  data->hWnd = t.window;
  data->uEdge = t.edge;
  data->rc = r;
  return 1;
}

namespace ui {

bool PlaceTaskbar(UINT edge, int thickness) {
  if (edge > ABE_BOTTOM || thickness < 1 || thickness > 540) return false;
  static const bool registered = RegisterWindowClass(kTrayClass, nullptr);
  (void)registered;
  auto& t = T();
  std::lock_guard lock(t.mutex);
  const RECT r = BarRect(edge, thickness);
  if (!t.window || !IsWindow(t.window)) {
    t.window = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, u"", WS_POPUP | WS_VISIBLE, r.left, r.top,
                               r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    if (!t.window) return false;
  } else {
    MoveWindow(t.window, r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
  }
  t.edge = edge;
  return true;
}

void RemoveTaskbar() {
  auto& t = T();
  std::lock_guard lock(t.mutex);
  if (t.window && IsWindow(t.window)) DestroyWindow(t.window);
  t.window = nullptr;
}

}  // namespace ui
