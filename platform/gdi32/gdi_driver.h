#pragma once
// What the window system draws with, beyond the Windows calls: the pixel
// surface of a window tree and the contexts on it, the canvas a device
// context resolves to, the text engine and the shapes of the built-in
// controls. For the rooms of the stand-in layer above drawing, not for
// programs.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/gdi32/images.h"
#include "platform/gdi32/win_gdi.h"

namespace ui::detail {

// The pixels of a top-level window and its children. `version` grows with
// every drawing call that reaches it, so a presenter sees what changed.
struct WindowSurface {
  Image image;
  std::uint64_t version = 0;
};

// The overlap of two rectangles; an empty one (right = left or bottom =
// top) when they do not meet.
inline RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

inline std::uint32_t ToArgb(COLORREF c) {
  return 0xFF000000u | (std::uint32_t(GetRValue(c)) << 16) | (std::uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

// Mixes `colour` over `dst` with `coverage` 0..255; the result is opaque.
inline void BlendPixel(std::uint32_t& dst, std::uint32_t colour, unsigned coverage) {
  if (coverage >= 255) {
    dst = colour | 0xFF000000u;
    return;
  }
  if (coverage == 0) return;
  const unsigned inv = 255 - coverage;
  auto mix = [&](int shift) {
    unsigned d = (dst >> shift) & 0xFF, s = (colour >> shift) & 0xFF;
    return ((s * coverage + d * inv + 127) / 255) << shift;
  };
  dst = 0xFF000000u | mix(16) | mix(8) | mix(0);
}

// What a device context draws on, resolved under the drawing lock.
struct Canvas {
  Image* image = nullptr;  // null for a context with nothing to draw on (the screen)
  RECT clip{};             // device pixels that may change
  POINT origin{};          // device position of logical (0, 0)
  COLORREF textColour = 0;
  COLORREF bkColour = 0;
  int bkMode = 0;
  UINT textAlign = 0;
  LOGFONTW font{};
  POINT* position = nullptr;  // the current position (logical)
  void Touch();               // records that the pixels changed
  std::uint64_t* version = nullptr;
};

// Runs `draw` under the drawing lock with the context's canvas; false (and
// `draw` not run) when the context is not live.
bool WithCanvas(HDC dc, const std::function<void(Canvas&)>& draw);

// Fills device rectangle `r` (clipped) with `colour` at `coverage`.
void FillDeviceRect(Canvas& c, RECT r, std::uint32_t colour, unsigned coverage = 255);

// Text (text.cpp). Sizes are pixels; a font is described by its LOGFONTW.
struct TextMetrics {
  int ascent = 0;
  int descent = 0;
  int height = 0;
  int averageWidth = 0;
};
TextMetrics MetricsOf(const LOGFONTW& font);
// Width of a run of text on one line.
int MeasureText(const LOGFONTW& font, std::u16string_view text);
// Draws a run with its top-left cell corner at device (x, y) in the canvas
// text colour, clipped; returns the run's width.
int DrawTextRun(Canvas& c, const LOGFONTW& font, int x, int y, std::u16string_view text);

// Anti-aliased shapes the built-in controls draw with (logical coordinates
// of `dc`): a filled rounded rectangle with an optional 1-pixel border
// (CLR_INVALID for none), a filled circle, and a thick polyline.
inline constexpr COLORREF kNoColour = 0xFFFFFFFF;
void PaintRoundRect(HDC dc, const RECT& r, int radius, COLORREF fill, COLORREF border);
void PaintCircle(HDC dc, double cx, double cy, double radius, COLORREF fill, COLORREF border);
void PaintPolyline(HDC dc, const POINT* points, int count, double width, COLORREF colour);


// A context drawing on `surface`: logical (0, 0) at device `origin`, only
// the device pixels of `bounds` change. WindowFromDC gives `window` back.
HDC NewSurfaceDc(HWND window, std::shared_ptr<WindowSurface> surface, POINT origin, RECT bounds);

// The screen's size in pixels (GetDeviceCaps, GetSystemMetrics): the
// headless screen's until a display reports its own.
struct ScreenSize {
  int width = 1920;
  int height = 1080;
};
ScreenSize& Screen();

// A copy of a surface's pixels and its version, taken under the drawing lock.
bool CopySurface(const WindowSurface& surface, Image* out, std::uint64_t* version);

}  // namespace ui::detail
