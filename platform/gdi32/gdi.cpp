// Drawing objects and device contexts. Every handle names a record in one
// table, guarded by one lock that is also held while pixels change, so a
// worker drawing into a memory bitmap and the UI thread painting never meet
// half-way. The window lock is always taken before this one, never inside it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/gdi32/gdi_driver.h"
#include "platform/gdi32/win_gdi.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_text.h"

namespace {

using ui::Image;
using ui::detail::Canvas;
using ui::detail::Intersect;
using ui::detail::ToArgb;
using ui::detail::WindowSurface;

// One record for every kind of object; type tells which of the fields below count. The table owns
// the record, and the raw pixel pointer that drawing takes from it holds only while the lock is
// held.
struct GdiObject {
  int type = 0;
  BITMAP bitmap{};
  std::shared_ptr<Image> pixels;  // bitmaps
  COLORREF colour = 0;
  int penStyle = PS_SOLID;
  int penWidth = 1;
  bool hollow = false;  // NULL_BRUSH
  LOGFONTW font{};
  // Set for objects the whole process shares: DeleteObject leaves them in the table and
  // LiveGdiObjectCount passes over them.
  bool stock = false;
};

// The part of a context that SaveDC copies and RestoreDC puts back whole, clip, viewport and
// selections included.
struct DcState {
  int bkMode = OPAQUE;
  COLORREF bkColour = RGB(255, 255, 255);
  COLORREF textColour = 0;
  UINT textAlign = 0;
  HGDIOBJ selected[8] = {};  // by object type
  POINT position{0, 0};
  POINT viewport{0, 0};
  std::optional<RECT> clip;  // device pixels; none = the whole target
};

// A context draws either on a window's surface or, when memory is set, on the selected bitmap. The
// shared pointer keeps the surface alive for as long as the context exists, even if the window
// lets go of it.
struct Dc {
  HWND window = nullptr;
  bool memory = false;
  std::shared_ptr<WindowSurface> surface;  // window contexts
  POINT origin{0, 0};                      // the window's client origin on the surface
  RECT bounds{0, 0, 0, 0};                 // the window's visible part of the surface
  DcState state;
  std::vector<DcState> saved;
};

// All shared state of the drawing code. The mutex is not recursive, so code that holds it may call
// the helpers taking a Gdi& but not the public functions that lock.
struct Gdi {
  std::mutex mutex;
  std::unordered_map<UINT_PTR, GdiObject> objects;
  std::unordered_map<UINT_PTR, Dc> dcs;
  UINT_PTR nextObject = 0x50000;
  UINT_PTR nextDc = 0x60000;
  HGDIOBJ stock[20] = {};
  HBRUSH sysBrushes[32] = {};
  HGDIOBJ defaultBitmap = nullptr;  // what a fresh memory context holds
};

Gdi& G() {
  // Allocated once and not deleted, so calls made while the process is shutting down still find
  // the tables.
  static auto* g = new Gdi;
  return *g;
}

HGDIOBJ AddLocked(Gdi& g, GdiObject o) {
  // The caller holds the lock. Values only count up and are not reused, so a stale handle finds
  // nothing instead of someone else's object.
  UINT_PTR v = g.nextObject;
  g.nextObject += 4;
  g.objects.emplace(v, std::move(o));
  return reinterpret_cast<HGDIOBJ>(v);
}

HGDIOBJ Add(GdiObject o) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  return AddLocked(g, std::move(o));
}

// The pointer is good while the lock is held: adding entries to an unordered_map does not move
// existing ones, but erasing this one ends it.
GdiObject* FindObject(Gdi& g, HGDIOBJ h) {
  auto it = g.objects.find(reinterpret_cast<UINT_PTR>(h));
  return it == g.objects.end() ? nullptr : &it->second;
}

Dc* FindDc(Gdi& g, HDC dc) {
  auto it = g.dcs.find(reinterpret_cast<UINT_PTR>(dc));
  return it == g.dcs.end() ? nullptr : &it->second;
}

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Picks the image to draw on. version is set for a window surface alone, since bitmaps carry no
// change count. The answer is null when the surface is missing or the selected bitmap has been
// deleted, and the drawing code then does nothing.
Image* TargetOf(Gdi& g, Dc& d, std::uint64_t** version) {
  *version = nullptr;
  if (!d.memory) {
    if (!d.surface) return nullptr;
    *version = &d.surface->version;
    return &d.surface->image;
  }
  GdiObject* b = FindObject(g, d.state.selected[OBJ_BITMAP] ? d.state.selected[OBJ_BITMAP] : g.defaultBitmap);
  return b && b->pixels ? b->pixels.get() : nullptr;
}

// The canvas of a context, with the lock held by the caller.
bool ResolveLocked(Gdi& g, Dc& d, Canvas& c) {
  // Everything is worked out anew at each call, so a changed selection, clip or viewport takes
  // effect at once. c.position points into the context itself, which lets drawing code move the
  // current position.
  c.image = TargetOf(g, d, &c.version);
  RECT whole = c.image ? RECT{0, 0, c.image->width, c.image->height} : RECT{0, 0, 0, 0};
  // A memory context may draw on its whole bitmap, a window context only inside bounds, so that it
  // cannot paint over other parts of the surface. The context's own clip can narrow this but not
  // widen it.
  c.clip = d.memory ? whole : Intersect(whole, d.bounds);
  if (d.state.clip) c.clip = Intersect(c.clip, *d.state.clip);
  c.origin = POINT{d.origin.x + d.state.viewport.x, d.origin.y + d.state.viewport.y};
  c.textColour = d.state.textColour;
  c.bkColour = d.state.bkColour;
  c.bkMode = d.state.bkMode;
  c.textAlign = d.state.textAlign;
  c.position = &d.state.position;
  GdiObject* f = FindObject(g, d.state.selected[OBJ_FONT]);
  if (!f) f = FindObject(g, g.stock[DEFAULT_GUI_FONT]);
  c.font = f ? f->font : LOGFONTW{};
  return true;
}

// A brush's colour: a handle, or a system colour index + 1. False for a
// hollow or unknown brush.
bool BrushColour(Gdi& g, HBRUSH brush, COLORREF* colour) {
  UINT_PTR v = reinterpret_cast<UINT_PTR>(brush);
  // Small values are colour indexes plus one: 6 means GetSysColor(5). They cannot be mistaken for
  // handles, which start at 0x50000.
  if (v >= 1 && v <= 31) {
    *colour = GetSysColor(int(v - 1));
    return true;
  }
  GdiObject* o = FindObject(g, brush);
  if (!o || o->type != OBJ_BRUSH || o->hollow) return false;
  *colour = o->colour;
  return true;
}

void EnsureStockLocked(Gdi& g);

bool LiveDc(HDC dc) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  return FindDc(g, dc) != nullptr;
}

// Runs f on a context with the lock held and the stock objects made. f must not call a function
// that takes the lock, or it would block itself. For an unknown handle f is not run and the answer
// is a zero of its result type.
template <class F>
auto WithDc(HDC dc, F&& f) -> decltype(f(std::declval<Gdi&>(), std::declval<Dc&>(), std::declval<Canvas&>())) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  EnsureStockLocked(g);
  Dc* d = FindDc(g, dc);
  using R = decltype(f(g, *d, std::declval<Canvas&>()));
  if (!d) return R{};
  Canvas c;
  ResolveLocked(g, *d, c);
  return f(g, *d, c);
}

RECT ToDevice(const Canvas& c, const RECT& r) {
  return RECT{r.left + c.origin.x, r.top + c.origin.y, r.right + c.origin.x, r.bottom + c.origin.y};
}

HDC NewDc(Dc d) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  UINT_PTR v = g.nextDc;
  g.nextDc += 4;
  g.dcs.emplace(v, std::move(d));
  return reinterpret_cast<HDC>(v);
}

}  // namespace

namespace ui::detail {

void Canvas::Touch() {
  // The count tells whoever copies the surface that it changed; for memory bitmaps version is null
  // and nothing is counted.
  if (version) ++*version;
}

bool WithCanvas(HDC dc, const std::function<void(Canvas&)>& draw) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  EnsureStockLocked(g);
  Dc* d = FindDc(g, dc);
  if (!d) return false;
  Canvas c;
  ResolveLocked(g, *d, c);
  draw(c);
  return true;
}

void FillDeviceRect(Canvas& c, RECT r, std::uint32_t colour, unsigned coverage) {
  if (!c.image) return;
  // Clipping happens here, so callers may pass rectangles that reach outside the image. Nothing is
  // counted as a change when no pixel is left.
  r = Intersect(r, c.clip);
  if (Empty(r)) return;
  for (LONG y = r.top; y < r.bottom; ++y) {
    std::uint32_t* row = &c.image->at(0, int(y));
    for (LONG x = r.left; x < r.right; ++x) BlendPixel(row[x], colour, coverage);
  }
  c.Touch();
}

HDC NewSurfaceDc(HWND window, std::shared_ptr<WindowSurface> surface, POINT origin, RECT bounds) {
  Dc d;
  d.window = window;
  d.surface = std::move(surface);
  d.origin = origin;
  d.bounds = bounds;
  return NewDc(std::move(d));
}

ScreenSize& Screen() {
  static ScreenSize screen;
  return screen;
}

bool CopySurface(const WindowSurface& surface, Image* out, std::uint64_t* version) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  // Image and count are copied under the same lock that drawing holds, so the two belong together.
  if (out) *out = surface.image;
  if (version) *version = surface.version;
  return true;
}

namespace {
// Coverage of the pixel square at (px, py) by a shape given as a signed
// distance (negative inside), from a 4 x 4 grid of samples.
template <class Distance>
unsigned Coverage(double px, double py, Distance&& distance) {
  // A pixel entirely inside or outside is decided by its centre.
  double centre = distance(px + 0.5, py + 0.5);
  // The corner of a pixel lies about 0.707 from its centre, so beyond 0.75 the edge cannot cross
  // the pixel and the samples can be skipped. This holds for shapes whose distance changes by at
  // most one per pixel moved.
  if (centre < -0.75) return 255;
  if (centre > 0.75) return 0;
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) inside += distance(px + (sx + 0.5) / 4, py + (sy + 0.5) / 4) <= 0;
  }
  // Samples sit at 1/8, 3/8, 5/8 and 7/8 of the pixel; 8 of 16 inside gives 8 * 255 / 16 = 127.
  return unsigned(inside * 255 / 16);
}

template <class Distance>
void FillShape(HDC dc, RECT box, COLORREF colour, Distance&& distance) {
  WithCanvas(dc, [&](Canvas& c) {
    if (!c.image) return;
    RECT r = Intersect(ToDevice(c, box), c.clip);
    const std::uint32_t argb = ToArgb(colour);
    for (LONG y = r.top; y < r.bottom; ++y) {
      for (LONG x = r.left; x < r.right; ++x) {
        // Shapes are given in logical coordinates, so the origin is taken off the device pixel
        // again.
        unsigned cover = Coverage(double(x - c.origin.x), double(y - c.origin.y), distance);
        if (cover) BlendPixel(c.image->at(int(x), int(y)), argb, cover);
      }
    }
    c.Touch();
  });
}

// Signed distance to a rounded rectangle: the point is folded into one quarter and measured
// against the corner arc's centre. For a 20 x 10 rectangle with radius 3, the middle gives qx = -7
// and qy = -2, so 0 + -2 - 3 = -5, five pixels inside the nearest edge.
double RoundRectDistance(const RECT& r, double radius, double x, double y) {
  double hw = (r.right - r.left) / 2.0, hh = (r.bottom - r.top) / 2.0;
  double cx = r.left + hw, cy = r.top + hh;
  double qx = std::abs(x - cx) - (hw - radius), qy = std::abs(y - cy) - (hh - radius);
  double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - radius;
}
}  // namespace

void PaintRoundRect(HDC dc, const RECT& r, int radius, COLORREF fill, COLORREF border) {
  // A radius over half the shorter side would make the corner arcs overlap, so it stops there; a
  // 20 x 10 box with a radius of 8 gets 5.
  const double rad = std::clamp(double(radius), 0.0, std::min(r.right - r.left, r.bottom - r.top) / 2.0);
  auto shape = [&](double x, double y) { return RoundRectDistance(r, rad, x, y); };
  if (fill != kNoColour) FillShape(dc, r, fill, shape);
  // The border is the one-pixel band inside the edge.
  if (border != kNoColour) FillShape(dc, r, border, [&](double x, double y) { return std::abs(shape(x, y) + 0.5) - 0.5; });
}

void PaintCircle(HDC dc, double cx, double cy, double radius, COLORREF fill, COLORREF border) {
  // One pixel is added on each side and rounded outward, so the soft edge is not cut off by the
  // box.
  RECT box{LONG(std::floor(cx - radius - 1)), LONG(std::floor(cy - radius - 1)), LONG(std::ceil(cx + radius + 1)),
           LONG(std::ceil(cy + radius + 1))};
  auto circle = [&](double x, double y) { return std::hypot(x - cx, y - cy) - radius; };
  if (fill != kNoColour) FillShape(dc, box, fill, circle);
  if (border != kNoColour) FillShape(dc, box, border, [&](double x, double y) { return std::abs(circle(x, y) + 0.5) - 0.5; });
}

void PaintPolyline(HDC dc, const POINT* points, int count, double width, COLORREF colour) {
  if (!points || count < 2) return;
  RECT box{points[0].x, points[0].y, points[0].x, points[0].y};
  for (int i = 1; i < count; ++i) {
    box.left = std::min(box.left, points[i].x);
    box.top = std::min(box.top, points[i].y);
    box.right = std::max(box.right, points[i].x);
    box.bottom = std::max(box.bottom, points[i].y);
  }
  const LONG pad = LONG(std::ceil(width)) + 1;
  box = RECT{box.left - pad, box.top - pad, box.right + pad, box.bottom + pad};
  // Each pixel is blended once, with the distance to the nearest segment, so joints are not
  // painted twice and both joints and ends come out round.
  FillShape(dc, box, colour, [&](double x, double y) {
    double best = 1e9;
    for (int i = 0; i + 1 < count; ++i) {
      double ax = points[i].x, ay = points[i].y, bx = points[i + 1].x, by = points[i + 1].y;
      double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
      // Projects the point on the segment and holds it between the ends. From (0,0) to (10,0) the
      // point (12,0) gives 1.2, held to 1, thus distance 2. Two equal points have len 0 and act as
      // a dot.
      double t = len > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / len, 0.0, 1.0) : 0.0;
      best = std::min(best, std::hypot(x - (ax + t * dx), y - (ay + t * dy)));
    }
    return best - width / 2;
  });
}

}  // namespace ui::detail

namespace {

void EnsureStockLocked(Gdi& g) {
  if (g.stock[0]) return;
  for (int index = 0; index < 20; ++index) {
    GdiObject o;
    o.stock = true;
    if (index <= NULL_BRUSH) {
      o.type = OBJ_BRUSH;
      const COLORREF colours[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64), 0, 0};
      o.colour = colours[index];
      o.hollow = index == NULL_BRUSH;
    } else if (index <= NULL_PEN) {
      o.type = OBJ_PEN;
      o.colour = index == WHITE_PEN ? RGB(255, 255, 255) : 0;
      o.penStyle = index == NULL_PEN ? PS_NULL : PS_SOLID;
    } else {
      o.type = OBJ_FONT;
      o.font.lfHeight = -11;
      o.font.lfWeight = FW_NORMAL;
      const char16_t face[] = u"MS Shell Dlg";
      std::copy_n(face, sizeof(face) / 2, o.font.lfFaceName);
    }
    g.stock[index] = AddLocked(g, std::move(o));
  }
  // Fresh memory contexts share this one-pixel black bitmap, so they have a target before a bitmap
  // is selected.
  GdiObject b;
  b.type = OBJ_BITMAP;
  b.stock = true;
  b.bitmap = BITMAP{0, 1, 1, 4, 1, 1, nullptr};
  b.pixels = std::make_shared<Image>(1, 1, 0xFF000000u);
  g.defaultBitmap = AddLocked(g, std::move(b));
}

HBITMAP AddBitmap(std::shared_ptr<Image> pixels, int bitsPerPixel) {
  GdiObject o;
  o.type = OBJ_BITMAP;
  const LONG w = pixels->width, h = pixels->height;
  // Row length in bytes, rounded up to a 16-bit word: 3 pixels of 24 bits are 72 bits, (72 + 15) /
  // 16 = 5 words, 10 bytes. It describes the bitmap to GetObjectW; the pixels themselves are kept
  // as 32-bit values at each depth.
  o.bitmap = BITMAP{0, w, h, LONG(((w * LONG(bitsPerPixel) + 15) / 16) * 2), 1, WORD(bitsPerPixel), nullptr};
  o.pixels = std::move(pixels);
  return Add(std::move(o));
}

}  // namespace

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  // The area is computed in 64 bits, because 65536 x 65536 would overflow an int and could slip
  // under the limit. A width or height of zero is let through.
  if (width < 0 || height < 0 || planes != 1 || bitsPerPixel == 0 || bitsPerPixel > 32 ||
      std::int64_t(width) * height > ui::kMaxImagePixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto pixels = std::make_shared<Image>(width, height, 0xFF000000u);
  if (bits && bitsPerPixel == 32) {
    // Rows of 32-bit pixels as a DIB holds them, fourth byte ignored.
    const auto* src = static_cast<const std::uint32_t*>(bits);
    for (size_t i = 0; i < pixels->pixels.size(); ++i) pixels->pixels[i] = src[i] | 0xFF000000u;
  }
  return AddBitmap(std::move(pixels), int(bitsPerPixel));
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) { return CreateBitmap(width, height, 1, 32, nullptr); }

HBITMAP CreateBitmapFromBmpBytes(const BYTE* data, size_t size) {
  if (!data) return nullptr;
  int depth = 0;
  auto image = ui::DecodeBmp(std::string_view(reinterpret_cast<const char*>(data), size), &depth);
  if (!image) return nullptr;
  return AddBitmap(std::make_shared<Image>(std::move(*image)), depth);
}

namespace ui {
HBITMAP CreateBitmapFromImage(const Image& image, int bitsPerPixel) {
  if (image.width <= 0 || image.height <= 0) return nullptr;
  return AddBitmap(std::make_shared<Image>(image), bitsPerPixel);
}

bool BitmapPixels(HBITMAP bitmap, Image* out) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  GdiObject* o = FindObject(g, bitmap);
  if (!o || o->type != OBJ_BITMAP || !o->pixels) return false;
  if (out) *out = *o->pixels;
  return true;
}
}  // namespace ui

HBRUSH CreateSolidBrush(COLORREF colour) {
  GdiObject o;
  o.type = OBJ_BRUSH;
  o.colour = colour & 0xFFFFFF;
  return Add(std::move(o));
}

// Takes no lock, which BrushColour and GetSysColorBrush depend on, since they call it with the
// lock held. Indexes without a case give black.
COLORREF GetSysColor(int index) {
  // A light, neutral scheme.
  switch (index) {
    case COLOR_MENU: return RGB(249, 249, 249);
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWFRAME: return RGB(100, 100, 100);
    case COLOR_MENUTEXT: return RGB(0, 0, 0);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_BTNSHADOW: return RGB(160, 160, 160);
    case COLOR_GRAYTEXT: return RGB(128, 128, 128);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW: return RGB(105, 105, 105);
    case COLOR_3DLIGHT: return RGB(227, 227, 227);
    case COLOR_INFOTEXT: return RGB(0, 0, 0);
    case COLOR_INFOBK: return RGB(255, 255, 225);
    case COLOR_HOTLIGHT: return RGB(0, 102, 204);
    default: return RGB(0, 0, 0);
  }
}

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= 32) return nullptr;
  auto& g = G();
  std::lock_guard lock(g.mutex);
  // Made at the first request and then shared; the stock mark keeps a caller's DeleteObject from
  // removing it.
  if (!g.sysBrushes[index]) {
    GdiObject o;
    o.type = OBJ_BRUSH;
    o.colour = GetSysColor(index);
    o.stock = true;
    g.sysBrushes[index] = AddLocked(g, std::move(o));
  }
  return g.sysBrushes[index];
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  if (style < 0 || style > 6 || width < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GdiObject o;
  o.type = OBJ_PEN;
  o.colour = colour & 0xFFFFFF;
  o.penStyle = style;
  o.penWidth = std::max(width, 1);
  return Add(std::move(o));
}

HFONT CreateFontIndirectW(const LOGFONTW* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  GdiObject o;
  o.type = OBJ_FONT;
  o.font = *font;
  // A caller's name may fill the array without a terminator, so the last place is cleared and
  // readers find an end.
  o.font.lfFaceName[LF_FACESIZE - 1] = 0;
  return Add(std::move(o));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR face) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = BYTE(italic);
  lf.lfUnderline = BYTE(underline);
  lf.lfStrikeOut = BYTE(strikeOut);
  lf.lfCharSet = BYTE(charSet);
  lf.lfOutPrecision = BYTE(outPrecision);
  lf.lfClipPrecision = BYTE(clipPrecision);
  lf.lfQuality = BYTE(quality);
  lf.lfPitchAndFamily = BYTE(pitchAndFamily);
  std::u16string_view f = win::View(face);
  std::copy_n(f.data(), std::min<size_t>(f.size(), LF_FACESIZE - 1), lf.lfFaceName);
  return CreateFontIndirectW(&lf);
}

HGDIOBJ GetStockObject(int index) {
  if (index < 0 || index >= 20) return nullptr;
  auto& g = G();
  std::lock_guard lock(g.mutex);
  EnsureStockLocked(g);
  return g.stock[index];
}

BOOL DeleteObject(HGDIOBJ object) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  auto it = g.objects.find(reinterpret_cast<UINT_PTR>(object));
  if (it == g.objects.end()) return FALSE;
  // Stock objects report success but stay, as other contexts may be using them.
  if (it->second.stock) return TRUE;
  g.objects.erase(it);
  return TRUE;
}

int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  GdiObject* o = FindObject(g, object);
  if (!o) return 0;
  auto copy = [&](const void* src, int n) {
    if (!out) return n;
    if (size < n) return 0;
    std::memcpy(out, src, size_t(n));
    return n;
  };
  switch (o->type) {
    case OBJ_BITMAP: return copy(&o->bitmap, int(sizeof(BITMAP)));
    case OBJ_FONT: return copy(&o->font, int(sizeof(LOGFONTW)));
    case OBJ_BRUSH: {
      LOGBRUSH lb{o->hollow ? 1u : 0u, o->colour, 0};
      return copy(&lb, int(sizeof(LOGBRUSH)));
    }
    default: return 0;
  }
}

DWORD GetObjectType(HGDIOBJ object) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  GdiObject* o = FindObject(g, object);
  return o ? DWORD(o->type) : 0;
}

// ---- contexts ------------------------------------------------------------------------------

HDC CreateCompatibleDC(HDC) {
  // The context given is not used. The new one has no bitmap selected and so starts on the shared
  // one-pixel default.
  Dc d;
  d.memory = true;
  return NewDc(std::move(d));
}

BOOL DeleteDC(HDC dc) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  return g.dcs.erase(reinterpret_cast<UINT_PTR>(dc)) ? TRUE : FALSE;
}

HWND WindowFromDC(HDC dc) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  Dc* d = FindDc(g, dc);
  return d ? d->window : nullptr;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  EnsureStockLocked(g);
  Dc* d = FindDc(g, dc);
  GdiObject* o = FindObject(g, object);
  if (!d || !o) return nullptr;
  const int type = o->type;
  // A bitmap goes only into a memory context, and into one at a time.
  if (type == OBJ_BITMAP) {
    if (!d->memory) return nullptr;
    for (auto& [value, other] : g.dcs) {
      // Stock bitmaps are exempt from the second rule, since the default one may sit in many
      // contexts at once.
      if (&other != d && other.memory && other.state.selected[OBJ_BITMAP] == object && !o->stock) return nullptr;
    }
  }
  HGDIOBJ old = d->state.selected[type];
  d->state.selected[type] = object;
  // The first selection hands back the default for that slot rather than null, so the usual
  // pattern of selecting the old object back at the end works and null keeps meaning failure.
  if (!old) {
    switch (type) {
      case OBJ_BITMAP: old = g.defaultBitmap; break;
      case OBJ_BRUSH: old = g.stock[WHITE_BRUSH]; break;
      case OBJ_PEN: old = g.stock[BLACK_PEN]; break;
      case OBJ_FONT: old = g.stock[SYSTEM_FONT]; break;
      default: old = object;
    }
  }
  return old;
}

int SaveDC(HDC dc) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  Dc* d = FindDc(g, dc);
  if (!d) return 0;
  d->saved.push_back(d->state);
  return int(d->saved.size());
}

BOOL RestoreDC(HDC dc, int saved) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  Dc* d = FindDc(g, dc);
  if (!d || d->saved.empty()) return FALSE;
  // A positive number names a level, a negative one counts back from the newest: with 3 saved, -1
  // gives 3 - 1 + 1 = 3 and 1 gives the oldest. Zero is refused below.
  size_t level = saved < 0 ? d->saved.size() - std::min<size_t>(d->saved.size(), size_t(-saved)) + 1 : size_t(saved);
  if (level < 1 || level > d->saved.size()) return FALSE;
  d->state = d->saved[level - 1];
  // The restored level and those above it are dropped, so each can be restored once.
  d->saved.resize(level - 1);
  return TRUE;
}

namespace {
// Reads and replaces one field of a context's state.
template <class T>
T Exchange(HDC dc, T DcState::*field, T value, T failure) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  Dc* d = FindDc(g, dc);
  if (!d) return failure;
  T old = d->state.*field;
  d->state.*field = value;
  return old;
}

template <class T>
T Read(HDC dc, T DcState::*field, T failure) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  Dc* d = FindDc(g, dc);
  return d ? d->state.*field : failure;
}
}  // namespace

int SetBkMode(HDC dc, int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return Exchange(dc, &DcState::bkMode, mode, 0);
}
int GetBkMode(HDC dc) { return Read(dc, &DcState::bkMode, 0); }
COLORREF SetBkColor(HDC dc, COLORREF colour) { return Exchange(dc, &DcState::bkColour, colour & 0xFFFFFF, CLR_INVALID); }
COLORREF GetBkColor(HDC dc) { return Read(dc, &DcState::bkColour, CLR_INVALID); }
COLORREF SetTextColor(HDC dc, COLORREF colour) { return Exchange(dc, &DcState::textColour, colour & 0xFFFFFF, CLR_INVALID); }
COLORREF GetTextColor(HDC dc) { return Read(dc, &DcState::textColour, CLR_INVALID); }
UINT SetTextAlign(HDC dc, UINT align) { return Exchange(dc, &DcState::textAlign, align, UINT(0xFFFFFFFF)); }

int SetStretchBltMode(HDC dc, int mode) {
  // Every mode samples the nearest pixel; the call is kept for its answer.
  auto& g = G();
  std::lock_guard lock(g.mutex);
  return FindDc(g, dc) && mode >= 1 && mode <= 4 ? COLORONCOLOR : 0;
}

int GetDeviceCaps(HDC dc, int index) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  if (!FindDc(g, dc)) return 0;
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case HORZRES: return ui::detail::Screen().width;
    case VERTRES: return ui::detail::Screen().height;
    case BITSPIXEL: return 32;
    default: return 0;
  }
}

BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous) {
  // The failure value could also be a real origin, so a separate lookup decides the answer.
  POINT old = Exchange(dc, &DcState::viewport, POINT{x, y}, POINT{-1, -1});
  if (previous) *previous = old;
  return LiveDc(dc);
}

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
  return WithDc(dc, [&](Gdi&, Dc& d, Canvas& c) {
    // c.clip already holds the target's bounds and any earlier clip, so repeated calls can only
    // shrink the area. It is stored in device pixels; a later viewport move leaves it in place.
    RECT r = Intersect(c.clip, ToDevice(c, RECT{left, top, right, bottom}));
    d.state.clip = r;
    return Empty(r) ? NULLREGION : SIMPLEREGION;
  });
}

int SelectClipRgn(HDC dc, void* region) {
  if (region) return 0;  // only the null region (no clipping) exists here
  return WithDc(dc, [&](Gdi&, Dc& d, Canvas&) {
    d.state.clip.reset();
    return SIMPLEREGION;
  });
}

int GetClipBox(HDC dc, LPRECT rect) {
  if (!rect) return 0;
  return WithDc(dc, [&](Gdi&, Dc&, Canvas& c) {
    *rect = RECT{c.clip.left - c.origin.x, c.clip.top - c.origin.y, c.clip.right - c.origin.x, c.clip.bottom - c.origin.y};
    return Empty(c.clip) ? NULLREGION : SIMPLEREGION;
  });
}

// ---- drawing --------------------------------------------------------------------------------

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  return WithDc(dc, [&](Gdi& g, Dc&, Canvas& c) {
    COLORREF colour;
    // A null brush is a failure. Another brush that has no colour, such as the hollow one, paints
    // nothing and still succeeds.
    if (!BrushColour(g, brush, &colour)) return reinterpret_cast<UINT_PTR>(brush) == 0 ? 0 : 1;
    ui::detail::FillDeviceRect(c, ToDevice(c, *rect), ToArgb(colour));
    return 1;
  });
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  return WithDc(dc, [&](Gdi& g, Dc&, Canvas& c) {
    COLORREF colour;
    if (!BrushColour(g, brush, &colour)) return 0;
    RECT r = ToDevice(c, *rect);
    // An empty rectangle must stop here: with a width of zero the left and right strips would
    // still be drawn.
    if (Empty(r)) return 1;
    const std::uint32_t argb = ToArgb(colour);
    ui::detail::FillDeviceRect(c, RECT{r.left, r.top, r.right, r.top + 1}, argb);
    ui::detail::FillDeviceRect(c, RECT{r.left, r.bottom - 1, r.right, r.bottom}, argb);
    ui::detail::FillDeviceRect(c, RECT{r.left, r.top, r.left + 1, r.bottom}, argb);
    ui::detail::FillDeviceRect(c, RECT{r.right - 1, r.top, r.right, r.bottom}, argb);
    return 1;
  });
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  return WithDc(dc, [&](Gdi& g, Dc& d, Canvas& c) {
    RECT r = ToDevice(c, RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)});
    COLORREF colour;
    if (BrushColour(g, d.state.selected[OBJ_BRUSH] ? d.state.selected[OBJ_BRUSH] : g.stock[WHITE_BRUSH], &colour)) {
      ui::detail::FillDeviceRect(c, r, ToArgb(colour));
    }
    GdiObject* pen = FindObject(g, d.state.selected[OBJ_PEN] ? d.state.selected[OBJ_PEN] : g.stock[BLACK_PEN]);
    if (pen && pen->penStyle != PS_NULL) {
      const std::uint32_t argb = ToArgb(pen->colour);
      // The outline grows inward: with width 2 a box from 0 to 10 gets columns 0, 1, 8 and 9 on
      // its sides.
      const LONG w = pen->penWidth;
      ui::detail::FillDeviceRect(c, RECT{r.left, r.top, r.right, r.top + w}, argb);
      ui::detail::FillDeviceRect(c, RECT{r.left, r.bottom - w, r.right, r.bottom}, argb);
      ui::detail::FillDeviceRect(c, RECT{r.left, r.top, r.left + w, r.bottom}, argb);
      ui::detail::FillDeviceRect(c, RECT{r.right - w, r.top, r.right, r.bottom}, argb);
    }
    return TRUE;
  });
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
  return WithDc(dc, [&](Gdi&, Dc&, Canvas& c) {
    LONG px = x + c.origin.x, py = y + c.origin.y;
    if (!c.image || px < c.clip.left || py < c.clip.top || px >= c.clip.right || py >= c.clip.bottom) return CLR_INVALID;
    c.image->at(int(px), int(py)) = ToArgb(colour);
    c.Touch();
    return colour & 0xFFFFFF;
  });
}

COLORREF GetPixel(HDC dc, int x, int y) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  Dc* d = FindDc(g, dc);
  if (!d) return CLR_INVALID;
  Canvas c;
  ResolveLocked(g, *d, c);
  const LONG px = x + c.origin.x, py = y + c.origin.y;
  if (!c.image || px < 0 || py < 0 || px >= c.image->width || py >= c.image->height) return CLR_INVALID;
  const std::uint32_t p = c.image->at(int(px), int(py));
  // Pixels hold red in bits 16 to 23 and COLORREF holds it in the lowest byte: 0xFF0078D7 becomes
  // RGB(0, 120, 215).
  return RGB(BYTE(p >> 16), BYTE(p >> 8), BYTE(p));
}

BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous) {
  POINT old = Exchange(dc, &DcState::position, POINT{x, y}, POINT{0, 0});
  if (previous) *previous = old;
  return LiveDc(dc);
}

BOOL LineTo(HDC dc, int x, int y) {
  return WithDc(dc, [&](Gdi& g, Dc& d, Canvas& c) {
    POINT from = d.state.position;
    // Moved before the pen is looked at, so a null pen still advances the position.
    d.state.position = POINT{x, y};
    GdiObject* pen = FindObject(g, d.state.selected[OBJ_PEN] ? d.state.selected[OBJ_PEN] : g.stock[BLACK_PEN]);
    if (!pen || pen->penStyle == PS_NULL) return TRUE;
    // Bresenham from the current position up to, not including, the end point.
    const std::uint32_t argb = ToArgb(pen->colour);
    const int w = pen->penWidth;
    int x0 = from.x, y0 = from.y;
    const int dx = std::abs(x - x0), dy = -std::abs(y - y0), sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
    // dy is negative, so err is the balance of both axes. From (0,0) to (4,2) it starts at 4 - 2 =
    // 2 and the pixels are (0,0), (1,1), (2,1), (3,2); leaving out the end keeps joined lines from
    // drawing the shared point twice.
    int err = dx + dy;
    for (int step = 0; x0 != x || y0 != y; ++step) {
      // Dots alternate pixel by pixel; the other broken styles draw four and skip two. step starts
      // at 0 for each call, so the pattern begins anew with each line.
      bool on = pen->penStyle == PS_SOLID || (pen->penStyle == PS_DOT ? step % 2 == 0 : step % 6 < 4);
      if (on) {
        LONG px = x0 + c.origin.x - w / 2, py = y0 + c.origin.y - w / 2;
        ui::detail::FillDeviceRect(c, RECT{px, py, px + w, py + w}, argb);
      }
      int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
    return TRUE;
  });
}

namespace {

// The pixels a raster operation gives from source, destination and the
// pattern (the selected brush's colour).
bool RasterOp(DWORD rop, std::uint32_t src, std::uint32_t dst, std::uint32_t pattern, std::uint32_t* out) {
  // Combining opaque pixels can clear the alpha byte, as 0xFF ^ 0xFF is 0, so it is set again. The
  // inputs come by value, which lets Blit pass the destination pixel as out too.
  switch (rop) {
    case SRCCOPY: *out = src; return true;
    case SRCPAINT: *out = (src | dst) | 0xFF000000u; return true;
    case SRCAND: *out = (src & dst) | 0xFF000000u; return true;
    case SRCINVERT: *out = (src ^ dst) | 0xFF000000u; return true;
    case NOTSRCCOPY: *out = ~src | 0xFF000000u; return true;
    case DSTINVERT: *out = ~dst | 0xFF000000u; return true;
    case PATCOPY: *out = pattern; return true;
    case BLACKNESS: *out = 0xFF000000u; return true;
    case WHITENESS: *out = 0xFFFFFFFFu; return true;
    default: return false;
  }
}

bool UsesSource(DWORD rop) { return rop != DSTINVERT && rop != PATCOPY && rop != BLACKNESS && rop != WHITENESS; }

// One copy for BitBlt and StretchBlt: dest rectangle (logical) from the
// source rectangle (logical), nearest pixel. The source is read from a copy
// when both are one surface, so overlapping copies come out right.
BOOL Blit(HDC dest, int x, int y, int cx, int cy, HDC src, int sx, int sy, int scx, int scy, DWORD rop) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  EnsureStockLocked(g);
  Dc* dd = FindDc(g, dest);
  if (!dd) return FALSE;
  const bool needSource = UsesSource(rop);
  Dc* sd = src ? FindDc(g, src) : nullptr;
  if (needSource && !sd) return FALSE;
  Canvas dc, sc;
  ResolveLocked(g, *dd, dc);
  if (sd) ResolveLocked(g, *sd, sc);
  std::uint32_t probe;
  // A trial run on dummy values turns down an unknown code before a pixel is changed.
  if (!RasterOp(rop, 0, 0, 0, &probe)) return FALSE;
  COLORREF patternColour = 0;
  BrushColour(g, dd->state.selected[OBJ_BRUSH] ? dd->state.selected[OBJ_BRUSH] : g.stock[WHITE_BRUSH], &patternColour);
  const std::uint32_t pattern = ToArgb(patternColour);
  if (!dc.image || cx == 0 || cy == 0) return TRUE;
  if (needSource && !sc.image) return TRUE;
  std::optional<Image> copy;
  const Image* source = sc.image;
  // Reading while writing the same image would smear: a shift right by one would carry the first
  // pixel along the row.
  if (needSource && sc.image == dc.image) {
    copy = *sc.image;
    source = &*copy;
  }
  // Negative extents mirror, as they do on Windows.
  const int dstX = cx < 0 ? x + cx : x, dstY = cy < 0 ? y + cy : y;
  const int dw = std::abs(cx), dh = std::abs(cy);
  // With x = 20 and cx = -10 the copy covers 10 to 19, read backwards. Two negative extents cancel
  // out, so BitBlt, which passes the same extent for both sides, does not mirror.
  const bool mirrorX = (cx < 0) != (scx < 0), mirrorY = (cy < 0) != (scy < 0);
  const int srcX = scx < 0 ? sx + scx : sx, srcY = scy < 0 ? sy + scy : sy;
  const int sw = std::abs(scx), sh = std::abs(scy);
  RECT target = Intersect(ToDevice(dc, RECT{dstX, dstY, dstX + dw, dstY + dh}), dc.clip);
  for (LONG py = target.top; py < target.bottom; ++py) {
    int ry = int(py - dc.origin.y - dstY);
    if (mirrorY) ry = dh - 1 - ry;
    // Samples at the middle of each destination pixel: shrinking 4 rows to 2 reads rows 1 and 3,
    // and stretching 2 to 4 reads 0, 0, 1, 1. With equal extents each row maps to itself.
    int srow = srcY + int((std::int64_t(2 * ry + 1) * sh) / (2 * std::int64_t(dh))) + sc.origin.y;
    for (LONG px = target.left; px < target.right; ++px) {
      std::uint32_t s = 0;
      if (needSource) {
        // rx counts from the unclipped edge, so clipping hides part of the copy without shifting
        // or rescaling it.
        int rx = int(px - dc.origin.x - dstX);
        if (mirrorX) rx = dw - 1 - rx;
        int scol = srcX + int((std::int64_t(2 * rx + 1) * sw) / (2 * std::int64_t(dw))) + sc.origin.x;
        // A place outside the source image leaves the destination pixel as it was.
        if (scol < 0 || srow < 0 || scol >= source->width || srow >= source->height) continue;
        s = source->at(scol, srow);
      }
      std::uint32_t& d = dc.image->at(int(px), int(py));
      RasterOp(rop, s, d, pattern, &d);
    }
  }
  dc.Touch();
  return TRUE;
}

}  // namespace

BOOL BitBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int sx, int sy, DWORD rop) {
  return Blit(dest, x, y, cx, cy, src, sx, sy, cx, cy, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int cx, int cy, HDC src, int sx, int sy, int scx, int scy, DWORD rop) {
  if (!src && UsesSource(rop)) return FALSE;
  return Blit(dest, x, y, cx, cy, src, sx, sy, scx, scy, rop);
}

namespace ui {
size_t LiveGdiObjectCount() {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  // Leaving out stock objects keeps the count steady when they are made on first use, so a
  // difference between two counts comes from created and deleted objects.
  return size_t(std::count_if(g.objects.begin(), g.objects.end(), [](const auto& p) { return !p.second.stock; }));
}
bool IsLiveGdiObject(HGDIOBJ object) {
  auto& g = G();
  std::lock_guard lock(g.mutex);
  return g.objects.count(reinterpret_cast<UINT_PTR>(object)) != 0;
}
}  // namespace ui
