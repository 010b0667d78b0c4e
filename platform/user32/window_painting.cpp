// Contexts of a window's surface, painting, and icons: the calls of the
// window system that hand drawing over to gdi32.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/gdi32/gdi_driver.h"
#include "platform/kernel32/last_error.h"
#include "platform/user32/control_paint.h"
#include "platform/user32/window_internal.h"

namespace {

using ui::detail::Intersect;
using ui::detail::WindowSurface;

// A context of a window's surface: its client area, or with `whole` the
// whole window of a top-level one (the non-client frame included).
HDC WindowContext(HWND hwnd, bool whole) {
  std::shared_ptr<WindowSurface> surface;
  POINT origin{0, 0};
  RECT bounds{0, 0, 0, 0};
  if (hwnd && hwnd != GetDesktopWindow()) {
    std::lock_guard lock(ui::detail::WindowLock());
    auto w = ui::detail::FindWindowRecord(hwnd);
    if (!w) {
      SetLastError(1400);
      return nullptr;
    }
    // Walk up to the top-level window: the client origin of `hwnd` on its
    // surface, and the part of the surface every ancestor's client area
    // leaves visible.
    auto clientOf = [](const ui::detail::Window& x) {
      return RECT{0, 0, std::max<LONG>(x.rect.right - x.rect.left - x.frame.left - x.frame.right, 0),
                  std::max<LONG>(x.rect.bottom - x.rect.top - x.frame.top - x.frame.bottom, 0)};
    };
    const bool wholeWindow = whole && !w->parent;
    RECT visible = wholeWindow ? RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top} : clientOf(*w);
    auto shift = [&](LONG dx, LONG dy) {
      origin.x += dx;
      origin.y += dy;
      visible = RECT{visible.left + dx, visible.top + dy, visible.right + dx, visible.bottom + dy};
    };
    while (w->parent) {
      auto parent = ui::detail::FindWindowRecord(w->parent);
      if (!parent) break;
      shift(w->rect.left + w->frame.left, w->rect.top + w->frame.top);
      visible = Intersect(visible, clientOf(*parent));
      w = parent;
    }
    if (!wholeWindow) shift(w->frame.left, w->frame.top);
    const int width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    if (width > 0 && height > 0 && std::int64_t(width) * height <= ui::kMaxImagePixels &&
        (!w->surface || w->surface->image.width != width || w->surface->image.height != height)) {
      auto fresh = std::make_shared<WindowSurface>();
      fresh->image = ui::Image(width, height, 0xFFFFFFFFu);
      w->surface = std::move(fresh);
    }
    surface = w->surface;
    bounds = Intersect(visible, RECT{0, 0, width, height});
  }
  return ui::detail::NewSurfaceDc(hwnd, std::move(surface), origin, bounds);
}

}  // namespace

HDC GetDC(HWND hwnd) { return WindowContext(hwnd, false); }
HDC GetWindowDC(HWND hwnd) { return WindowContext(hwnd, true); }

int ReleaseDC(HWND, HDC dc) { return DeleteDC(dc); }

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  if (!paint) return nullptr;
  // Validates the window and erases its background first when that is due.
  // The frame first, when it is due.
  bool erase = false, frame = false;
  if (auto w = ui::detail::FindWindowRecord(hwnd)) {
    std::lock_guard lock(ui::detail::WindowLock());
    erase = w->eraseBackground;
    w->eraseBackground = false;
    w->invalid = false;
    frame = std::exchange(w->frameInvalid, false) && w->frame.top > 0;
  }
  if (frame) SendMessageW(hwnd, WM_NCPAINT, 1, 0);
  HDC dc = GetDC(hwnd);
  paint->hdc = dc;
  paint->fErase = erase && !SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  GetClientRect(hwnd, &paint->rcPaint);
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) { return paint ? ReleaseDC(hwnd, paint->hdc) : FALSE; }

namespace ui::detail {
std::shared_ptr<WindowSurface> SurfaceOf(HWND hwnd) {
  std::lock_guard lock(WindowLock());
  auto w = FindWindowRecord(hwnd);
  while (w && w->parent) w = FindWindowRecord(w->parent);
  return w ? w->surface : nullptr;
}
}  // namespace ui::detail

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT) {
  ui::IconImage picture;
  if (!icon || !ui::detail::IconPixels(icon, &picture)) return FALSE;
  const ui::Image& img = picture.image;
  if (img.width == 0) {
    const int size = cx > 0 ? cx : GetSystemMetrics(SM_CXICON);
    return ui::detail::PaintSystemIcon(dc, x, y, size, ui::detail::SystemCursorId(icon));
  }
  const int w = cx > 0 ? cx : img.width, h = cy > 0 ? cy : img.height;
  return ui::detail::WithCanvas(dc, [&](ui::detail::Canvas& c) {
    if (!c.image || img.width == 0 || img.height == 0) return;
    RECT r = Intersect(RECT{x + c.origin.x, y + c.origin.y, x + w + c.origin.x, y + h + c.origin.y}, c.clip);
    for (LONG py = r.top; py < r.bottom; ++py) {
      int sy = int((py - c.origin.y - y) * img.height / h);
      for (LONG px = r.left; px < r.right; ++px) {
        int sx = int((px - c.origin.x - x) * img.width / w);
        std::uint32_t s = img.at(sx, sy);
        ui::detail::BlendPixel(c.image->at(int(px), int(py)), s, s >> 24);
      }
    }
    c.Touch();
  });
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

