// Draws the artwork of the main dialog: the skin bitmaps 101-118 of the
// resource library, the program icon and the hand cursor; and the folder
// size popup's background and ignore strip and the busy animation of the
// program's own resources. The files in
// app/res/skin are its output; run it again after a change:
//
//   build/tools/ks_draw_skin app/res/skin
//
// Everything is drawn for the main dialog's template (353 x 241 dialog
// units, 529 x 391 pixels at 1.5 x 1.625 pixels per unit), with shapes
// sampled 4 x 4 per pixel and text from the layer's own text engine.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "platform/gdi32/images.h"
#include "platform/gdi32/win_gdi.h"

namespace {

using ui::Image;
using Inside = std::function<bool(double, double)>;

constexpr int kWidth = 529, kHeight = 391;
// Also the row where the navigation column starts, and the height that the popup's header gradient
// is scaled against.
constexpr int kHeaderHeight = 56;
constexpr int kNavWidth = 120;
constexpr std::uint32_t kKey = 0xFF00FF00u;  // the colour key: transparent on screen

// Packs an opaque pixel as alpha, red, green, blue from the top byte down: (20, 52, 99) gives
// 0xFF143463. The parts are not clamped, so each must be 0 to 255 or it spills into its neighbour.
std::uint32_t Rgb(int r, int g, int b) { return 0xFF000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b); }

const std::uint32_t kNavy = Rgb(20, 52, 99);
const std::uint32_t kNavyLight = Rgb(33, 86, 155);
const std::uint32_t kAccent = Rgb(0, 103, 192);
const std::uint32_t kAccentDark = Rgb(0, 84, 158);
const std::uint32_t kAccentLight = Rgb(26, 122, 209);
const std::uint32_t kContent = Rgb(248, 250, 253);
const std::uint32_t kNav = Rgb(238, 242, 248);
const std::uint32_t kNavHover = Rgb(222, 231, 243);
const std::uint32_t kNavPressed = Rgb(206, 219, 236);
const std::uint32_t kNavText = Rgb(52, 66, 86);
const std::uint32_t kRule = Rgb(216, 223, 233);
const std::uint32_t kWhite = Rgb(255, 255, 255);

std::uint32_t Mix(std::uint32_t a, std::uint32_t b, double t) {
  auto ch = [&](int s) {
    return std::uint32_t(std::lround(((a >> s) & 0xFF) * (1 - t) + ((b >> s) & 0xFF) * t)) << s;
  };
  return 0xFF000000u | ch(16) | ch(8) | ch(0);
}

// Puts `colour` over the pixel with `alpha` (0..1), keeping the pixel's own
// opacity or raising it (the icon and cursor start transparent).
void Blend(std::uint32_t& p, std::uint32_t colour, double alpha) {
  const double da = ((p >> 24) & 0xFF) / 255.0;
  // The opacity of the result. The colours below are weighted by their share of it, so
  // half-covered colour on an empty pixel keeps its full hue with alpha 128 instead of turning
  // dark.
  const double oa = alpha + da * (1 - alpha);
  // Both are transparent; going on would divide by zero.
  if (oa <= 0) return;
  auto ch = [&](int s) {
    double c = (((colour >> s) & 0xFF) * alpha + ((p >> s) & 0xFF) * da * (1 - alpha)) / oa;
    return std::uint32_t(std::lround(c)) << s;
  };
  p = (std::uint32_t(std::lround(oa * 255)) << 24) | ch(16) | ch(8) | ch(0);
}

// Fills what `inside` covers of the box, 16 samples a pixel.
void Shape(Image& img, double x0, double y0, double x1, double y1, const Inside& inside, std::uint32_t colour,
           double alpha = 1) {
  // The box only limits which pixels are tested, and is itself clipped to the image. What `inside`
  // covers beyond the box is not drawn, so a box that is too small cuts the shape off.
  for (int y = std::max(0, int(std::floor(y0))); y < std::min(img.height, int(std::ceil(y1))); ++y) {
    for (int x = std::max(0, int(std::floor(x0))); x < std::min(img.width, int(std::ceil(x1))); ++x) {
      int n = 0;
      for (int sy = 0; sy < 4; ++sy) {
        // The samples lie at 0.125, 0.375, 0.625 and 0.875 of the pixel each way. With 8 of 16
        // inside, the colour goes on at half its alpha, which smooths the edges.
        for (int sx = 0; sx < 4; ++sx) n += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
      }
      if (n) Blend(img.at(x, y), colour, alpha * n / 16.0);
    }
  }
}

Inside RoundRect(double l, double t, double r, double b, double rad) {
  return [=](double x, double y) {
    if (x < l || x > r || y < t || y > b) return false;
    // Finds the nearest point of the rectangle shrunk by the radius; the distance to it rounds the
    // corners. For a box from 0 to 20 with radius 5, the point (1, 1) is 5.7 from (5, 5) and so
    // outside. The radius must not exceed half a side, as clamp needs its limits in order.
    double cx = std::clamp(x, l + rad, r - rad), cy = std::clamp(y, t + rad, b - rad);
    return std::hypot(x - cx, y - cy) <= rad;
  };
}

Inside Circle(double cx, double cy, double rad) { return [=](double x, double y) { return std::hypot(x - cx, y - cy) <= rad; }; }

// The band lies half on each side of the radius: 6.3 with width 1.7 covers 5.45 to 7.15.
Inside Ring(double cx, double cy, double rad, double width) {
  return [=](double x, double y) { return std::abs(std::hypot(x - cx, y - cy) - rad) <= width / 2; };
}

// A stroke along the segment with round ends.
Inside Line(double ax, double ay, double bx, double by, double width) {
  return [=](double x, double y) {
    double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
    // The point is projected on the segment, and `len` is the squared length. Clamping t to the
    // ends gives the round caps, and a segment of no length becomes a dot instead of a division by
    // zero.
    double t = len > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / len, 0.0, 1.0) : 0.0;
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy)) <= width / 2;
  };
}

Inside Polygon(std::vector<std::pair<double, double>> pts) {
  return [pts = std::move(pts)](double x, double y) {
    bool in = false;
    for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
      auto [xi, yi] = pts[i];
      auto [xj, yj] = pts[j];
      // Counts the edges crossed to the right of the point; an odd number means inside. An edge
      // counts only when its ends lie on different sides of y, so a shared corner is not counted
      // twice and a horizontal edge never reaches the division.
      if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
  };
}

// Joined parts are painted by one Shape call, so where strokes overlap the colour is blended once
// and no darker seams appear.
Inside Union(std::vector<Inside> parts) {
  return [parts = std::move(parts)](double x, double y) {
    for (const auto& p : parts) {
      if (p(x, y)) return true;
    }
    return false;
  };
}

Inside Minus(Inside a, Inside b) { return [=](double x, double y) { return a(x, y) && !b(x, y); }; }

void Gradient(Image& img, int l, int t, int r, int b, std::uint32_t top, std::uint32_t bottom) {
  for (int y = t; y < b; ++y) {
    // Dividing by the height less one gives the last row exactly `bottom`. A single row takes
    // `top`. The box is not clipped here, so it must lie inside the image.
    const std::uint32_t c = Mix(top, bottom, b - t > 1 ? double(y - t) / (b - t - 1) : 0);
    for (int x = l; x < r; ++x) img.at(x, y) = c;
  }
}

// Text through the layer: the picture goes into a bitmap, the text is drawn
// on it and the pixels come back.
void Text(Image& img, const std::u16string& text, RECT box, int px, bool bold, std::uint32_t colour, UINT format) {
  HBITMAP bitmap = ui::CreateBitmapFromImage(img);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  // A negative height asks for the size of the characters, not of the line cell.
  HFONT font = CreateFontW(-px, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"DejaVu Sans");
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  // COLORREF holds red in the lowest byte, the reverse of the pixels here, so the channels are
  // taken apart and put in again.
  SetTextColor(dc, RGB(BYTE(colour >> 16), BYTE(colour >> 8), BYTE(colour)));
  DrawTextW(dc, text.c_str(), -1, &box, format | DT_NOPREFIX);
  SelectObject(dc, oldFont);
  // The bitmap leaves the DC before its pixels are read back and before it is deleted.
  SelectObject(dc, oldBitmap);
  DeleteObject(font);
  DeleteDC(dc);
  const auto alpha = img.pixels;
  ui::BitmapPixels(bitmap, &img);
  // Only the colours are taken from the drawn bitmap; each pixel gets back the opacity it had
  // before, so text cannot change what is transparent.
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = (img.pixels[i] & 0xFFFFFF) | (alpha[i] & 0xFF000000u);
  DeleteObject(bitmap);
}

// Neither this nor Paste checks bounds: the rectangle must lie wholly inside the larger image.
Image Crop(const Image& img, int x, int y, int w, int h) {
  Image out(w, h);
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) out.at(i, j) = img.at(x + i, y + j);
  }
  return out;
}

void Paste(Image& dst, const Image& src, int x, int y) {
  for (int j = 0; j < src.height; ++j) {
    for (int i = 0; i < src.width; ++i) dst.at(x + i, y + j) = src.at(i, j);
  }
}

// ---- pictograms, drawn in a 16 x 16 box at (x, y) ------------------------------------------

using Glyph = std::function<void(Image&, double, double, std::uint32_t)>;

void DashboardGlyph(Image& img, double x, double y, std::uint32_t c) {
  for (int i = 0; i < 4; ++i) {
    // i % 2 picks the column and i / 2 the row. The squares are 6 wide and 8 apart, which leaves
    // gaps of 2.
    double l = x + 1 + (i % 2) * 8, t = y + 1 + (i / 2) * 8;
    Shape(img, l, t, l + 6, t + 6, RoundRect(l, t, l + 6, t + 6, 1.5), c);
  }
}

void BackupGlyph(Image& img, double x, double y, std::uint32_t c) {
  Shape(img, x, y, x + 16, y + 16,
        Union({Line(x + 8, y + 2, x + 8, y + 10, 1.8), Line(x + 8, y + 2, x + 4.5, y + 5.5, 1.8),
               Line(x + 8, y + 2, x + 11.5, y + 5.5, 1.8), Line(x + 2, y + 9, x + 2, y + 14, 1.8),
               Line(x + 2, y + 14, x + 14, y + 14, 1.8), Line(x + 14, y + 14, x + 14, y + 9, 1.8)}),
        c);
}

void ClockGlyph(Image& img, double x, double y, std::uint32_t c) {
  Shape(img, x, y, x + 16, y + 16,
        Union({Ring(x + 8, y + 8, 6.3, 1.7), Line(x + 8, y + 8, x + 8, y + 4.5, 1.6), Line(x + 8, y + 8, x + 10.5, y + 9.5, 1.6)}),
        c);
}

void RestoreGlyph(Image& img, double x, double y, std::uint32_t c) {
  const double cx = x + 8.5, cy = y + 8.5, r = 5.8;
  auto arc = [=](double px, double py) {
    double a = std::atan2(py - cy, px - cx) * 180 / M_PI;  // -180..180, 0 to the right
    // Leaves a gap from -175 to -150 degrees. As y grows downwards, negative angles lie above the
    // centre, so the gap is at the left just above the middle, where the arrowhead goes.
    return a > -150 || a < -175;
  };
  Inside ring = Ring(cx, cy, r, 1.7);
  Shape(img, x, y, x + 16, y + 16,
        Union({[=](double px, double py) { return ring(px, py) && arc(px, py); },
               Polygon({{x + 0.5, y + 4.2}, {x + 6.2, y + 4.0}, {x + 2.4, y + 9.0}}),
               Line(cx, cy, cx, cy - 3, 1.5), Line(cx, cy, cx + 2.4, cy + 1.4, 1.5)}),
        c);
}

void GearGlyph(Image& img, double x, double y, std::uint32_t c) {
  const double cx = x + 8, cy = y + 8;
  std::vector<Inside> teeth{Circle(cx, cy, 5.2)};
  for (int i = 0; i < 8; ++i) {
    double a = i * M_PI / 4;
    // The teeth are spokes from the centre, 45 degrees apart, that stick out of the disc of radius
    // 5.2. The hole is cut from the finished union, since cutting it from the disc alone would
    // leave the spokes crossing it.
    teeth.push_back(Line(cx, cy, cx + 7 * std::cos(a), cy + 7 * std::sin(a), 2.6));
  }
  Shape(img, x, y, x + 16, y + 16, Minus(Union(teeth), Circle(cx, cy, 2.3)), c);
}

Inside CloudShape(double x, double y, double s) {
  return Union({Circle(x + 5 * s, y + 10 * s, 3.6 * s), Circle(x + 8.5 * s, y + 7.2 * s, 4.6 * s),
                Circle(x + 12 * s, y + 10.2 * s, 3.3 * s), RoundRect(x + 4 * s, y + 9 * s, x + 13 * s, y + 13.6 * s, 1 * s)});
}

void CloudGlyph(Image& img, double x, double y, std::uint32_t c) {
  // Cutting out a copy at 0.8 of the size, moved inwards, leaves only the cloud's outline.
  Shape(img, x, y, x + 16, y + 16, Minus(CloudShape(x, y, 1.0), CloudShape(x + 1.6, y + 1.9, 0.8)), c);
}

void CalendarGlyph(Image& img, double x, double y, std::uint32_t c, bool plus) {
  // The cut-out starts 4 below the frame's top but only 1.7 from its sides, which leaves the thick
  // band at the head of a calendar page.
  Inside frame = Minus(RoundRect(x + 1, y + 2.5, x + 15, y + 15, 2), RoundRect(x + 2.7, y + 6.5, x + 13.3, y + 13.3, 1));
  Shape(img, x, y, x + 16, y + 16,
        Union({frame, Line(x + 5, y + 1, x + 5, y + 4, 1.6), Line(x + 11, y + 1, x + 11, y + 4, 1.6),
               Line(x + 5.5, y + 10, x + 10.5, y + 10, 1.6),
               plus ? Line(x + 8, y + 7.5, x + 8, y + 12.5, 1.6) : Inside([](double, double) { return false; })}),
        c);
}

// ---- the pieces ---------------------------------------------------------------------------------

void Shield(Image& img, double x, double y, double s, std::uint32_t fill, std::uint32_t mark) {
  std::vector<std::pair<double, double>> pts;
  // Top edge, sides, and a curved point at the bottom.
  pts.push_back({x + 16 * s, y + 1 * s});
  pts.push_back({x + 28 * s, y + 5 * s});
  for (int i = 0; i <= 10; ++i) {
    double t = i / 10.0;
    // The right side bends inwards with the square of t: (28, 5) at 0, (25, 17.5) at 0.5 and (16,
    // 30) at 1, in units of s.
    pts.push_back({x + (28 - 12 * t * t) * s, y + (5 + 25 * t) * s});
  }
  // The left side runs from the point back up, so the corners follow the outline in one direction.
  // In the other order the polygon would cross itself.
  for (int i = 10; i >= 0; --i) {
    double t = i / 10.0;
    pts.push_back({x + (4 + 12 * t * t) * s, y + (5 + 25 * t) * s});
  }
  pts.push_back({x + 4 * s, y + 5 * s});
  Shape(img, x, y, x + 32 * s, y + 32 * s, Polygon(pts), fill);
  // The keyhole.
  Shape(img, x, y, x + 32 * s, y + 32 * s,
        Union({Circle(x + 16 * s, y + 12.5 * s, 3.6 * s),
               Polygon({{x + 14 * s, y + 13 * s}, {x + 18 * s, y + 13 * s}, {x + 19.2 * s, y + 22 * s}, {x + 12.8 * s, y + 22 * s}})}),
        mark);
}

Image Background() {
  Image img(kWidth, kHeight, kKey);
  const double r = 12;
  // The content is drawn on a picture of its own with square corners, and only what falls within
  // the rounded outline is copied over the key colour afterwards. Drawing straight on the key
  // would blend it into the smooth edges.
  Image body(kWidth, kHeight, kContent);
  Gradient(body, 0, 0, kWidth, kHeaderHeight, kNavy, kNavyLight);
  for (int y = kHeaderHeight; y < kHeight; ++y) {
    for (int x = 0; x < kNavWidth; ++x) body.at(x, y) = kNav;
  }
  for (int y = kHeaderHeight; y < kHeight; ++y) body.at(kNavWidth, y) = kRule;
  Shield(body, 14, 12, 1.0, kWhite, kNavy);
  Text(body, u"Keystone Local Backup", RECT{54, 11, 400, 31}, 16, true, kWhite, DT_SINGLELINE);
  Text(body, u"Automatic, protected backups of your files", RECT{55, 31, 420, 48}, 11, false, Rgb(190, 212, 240),
       DT_SINGLELINE);
  // A soft shadow under the header.
  for (int i = 0; i < 4; ++i) {
    // The shadow fades over four rows, with alpha 0.10, 0.075, 0.05 and 0.025.
    for (int x = 0; x < kWidth; ++x) Blend(body.at(x, kHeaderHeight + i), Rgb(20, 40, 70), 0.10 - i * 0.025);
  }
  Text(body, u"Corvane", RECT{0, kHeight - 24, kNavWidth, kHeight - 8}, 10, false, Rgb(140, 152, 168), DT_SINGLELINE | DT_CENTER);
  // The window's rounded outline over the colour key, and a hairline frame.
  Inside outline = RoundRect(0, 0, kWidth, kHeight, r);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      int n = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) n += outline(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
      }
      // Edge pixels take the body colour whole: a mix with the key colour
      // would show as a green fringe.
      if (n >= 6) img.at(x, y) = body.at(x, y);
    }
  }
  Shape(img, 0, 0, kWidth, kHeight,
        Minus(RoundRect(0, 0, kWidth, kHeight, r), RoundRect(1, 1, kWidth - 1, kHeight - 1, r - 1)), Rgb(12, 34, 68), 0.55);
  for (auto& p : img.pixels) {
    if ((p & 0xFFFFFF) != (kKey & 0xFFFFFF) && ((p >> 8) & 0xFF) == 255 && ((p >> 16) & 0xFF) == 0 && (p & 0xFF) == 0) {
      p = Rgb(1, 254, 1);  // no drawn pixel may equal the key by chance
    }
  }
  return img;
}

// Three frames side by side: normal, pressed, hovered.
Image Strip(const std::function<void(Image&, int state)>& frame, const Image& ground) {
  Image out(ground.width * 3, ground.height);
  for (int state = 0; state < 3; ++state) {
    // Each state starts from a fresh copy of the ground, so nothing drawn for one shows in the
    // next. The frames land at 0, one width and two widths.
    Image f = ground;
    frame(f, state);
    Paste(out, f, state * ground.width, 0);
  }
  return out;
}

constexpr int kNavButtonX = 6;
constexpr int kNavButtonW = 108, kNavButtonH = 30;

Image NavStrip(const Image& skin, int y, const std::u16string& label, const Glyph& glyph, bool highlighted) {
  // The ground is cut from the skin at the button's own place, so the strip blends in there. If a
  // button moves in the dialog, its y must change here as well.
  Image ground = Crop(skin, kNavButtonX, y, kNavButtonW, kNavButtonH);
  return Strip(
      [&](Image& f, int state) {
        std::uint32_t face, ink;
        if (highlighted) {
          face = state == 1 ? kAccentDark : state == 2 ? kAccentLight : kAccent;
          ink = kWhite;
        } else {
          face = state == 1 ? kNavPressed : kNavHover;
          ink = state == 0 ? kNavText : Rgb(20, 60, 120);
        }
        // A plain button at rest gets no face, only its glyph and label on the ground; the face
        // chosen for that state above is not used.
        if (highlighted || state != 0) {
          Shape(f, 0, 0, f.width, f.height, RoundRect(0.5, 0.5, f.width - 0.5, f.height - 0.5, 6), face);
        }
        glyph(f, 9, 7, ink);
        // The glyph takes 9 to 25, so the label starts at 32.
        Text(f, label, RECT{32, 0, f.width - 2, f.height}, 11, highlighted, ink, DT_SINGLELINE | DT_VCENTER);
      },
      ground);
}

Image CaptionStrip(const Image& skin, int x, bool close) {
  // Cut from the header's gradient at row 3, so the strip matches the skin only at that height and
  // at this x.
  Image ground = Crop(skin, x, 3, 24, 20);
  return Strip(
      [&](Image& f, int state) {
        if (state != 0) {
          const std::uint32_t face = close ? (state == 1 ? Rgb(176, 22, 38) : Rgb(212, 40, 56)) : kWhite;
          // The close button gets a solid red face, while the other lets the header show through a
          // white veil that is stronger when pressed (0.30) than when hovered (0.18).
          Shape(f, 0, 0, 24, 20, RoundRect(0.5, 0.5, 23.5, 19.5, 4), face, close ? 1.0 : (state == 1 ? 0.30 : 0.18));
        }
        const double a = state == 0 ? 0.85 : 1.0;
        if (close) {
          Shape(f, 0, 0, 24, 20, Union({Line(8, 6, 16, 14, 1.6), Line(16, 6, 8, 14, 1.6)}), kWhite, a);
        } else {
          Shape(f, 0, 0, 24, 20, Line(8, 10.5, 16, 10.5, 1.6), kWhite, a);
        }
      },
      ground);
}

constexpr int kActionW = 160, kActionH = 34;

Image ActionStrip(const std::u16string& label, const Glyph& glyph, bool primary) {
  // The corners outside the rounded box show this flat colour, so the strip fits only on ground of
  // the same colour.
  Image ground(kActionW, kActionH, kContent);
  return Strip(
      [&](Image& f, int state) {
        const Inside box = RoundRect(0.5, 0.5, kActionW - 0.5, kActionH - 0.5, 6);
        std::uint32_t ink;
        if (primary) {
          const std::uint32_t face = state == 1 ? kAccentDark : state == 2 ? kAccentLight : kAccent;
          Shape(f, 0, 0, kActionW, kActionH, box, face);
          ink = kWhite;
        } else {
          const std::uint32_t face = state == 1 ? Rgb(226, 235, 246) : state == 2 ? Rgb(238, 244, 251) : kWhite;
          Shape(f, 0, 0, kActionW, kActionH, box, state == 0 ? Rgb(190, 200, 214) : kAccent);
          // Painted over the full box and one pixel smaller on each side, so what stays visible of
          // the first fill is the border. The order of the two calls cannot be swapped.
          Shape(f, 0, 0, kActionW, kActionH, RoundRect(1.5, 1.5, kActionW - 1.5, kActionH - 1.5, 5), face);
          ink = kAccent;
        }
        glyph(f, 14, 9, ink);
        Text(f, label, RECT{38, 0, kActionW - 6, kActionH}, 11, true, ink, DT_SINGLELINE | DT_VCENTER);
      },
      ground);
}

// The folder size popup's background: 200 x 123 dialog units (300 x 200
// pixels), a header band that the close button's strip matches, and the
// texts around the folder link (at 18, 114).
constexpr int kPopupW = 300, kPopupH = 200, kPopupHeader = 30;

Image PopupBackground() {
  Image img(kPopupW, kPopupH, kContent);
  // The lower colour is 30/56, about 0.54, of the way to kNavyLight, so the band runs through
  // nearly the same shades as the top 30 rows of the main header, from which the close strip is
  // cut.
  Gradient(img, 0, 0, kPopupW, kPopupHeader, kNavy, Mix(kNavy, kNavyLight, double(kPopupHeader) / kHeaderHeight));
  Shield(img, 10, 4, 0.62, kWhite, kNavy);
  Text(img, u"Keystone Local Backup", RECT{36, 0, 260, kPopupHeader}, 12, true, kWhite, DT_SINGLELINE | DT_VCENTER);
  for (int x = 0; x < kPopupW; ++x) Blend(img.at(x, kPopupHeader), Rgb(20, 40, 70), 0.10);
  Shape(img, 0, 0, kPopupW, kPopupH, Circle(30, 62, 11), Rgb(40, 167, 69));
  Shape(img, 0, 0, kPopupW, kPopupH, Union({Line(24.5, 62.5, 28.5, 66.5, 2.2), Line(28.5, 66.5, 35.5, 57.5, 2.2)}), kWhite);
  Text(img, u"Backup completed", RECT{50, 50, 290, 74}, 14, true, kNavText, DT_SINGLELINE | DT_VCENTER);
  Text(img, u"Your files are kept in this folder:", RECT{18, 92, 290, 108}, 11, false, Rgb(96, 108, 124), DT_SINGLELINE);
  for (int x = 18; x < kPopupW - 18; ++x) img.at(x, 162) = kRule;
  Text(img, u"This note closes itself in a minute.", RECT{18, 168, 290, 186}, 10, false, Rgb(140, 152, 168), DT_SINGLELINE);
  // A hairline frame: the popup has no border of its own.
  for (int x = 0; x < kPopupW; ++x) img.at(x, kPopupH - 1) = Rgb(12, 34, 68);
  // The side lines start below the header, whose band keeps its own colours up to the edges.
  for (int y = kPopupHeader; y < kPopupH; ++y) img.at(0, y) = img.at(kPopupW - 1, y) = Rgb(12, 34, 68);
  return img;
}

// An icon or cursor file of PNG pictures.
bool WriteIconFile(const std::filesystem::path& path, const std::vector<Image>& images, bool cursor, int hotX, int hotY) {
  std::vector<std::vector<unsigned char>> pngs;
  for (const auto& i : images) {
    // All pictures are encoded first because the directory in front of them states each one's size
    // and offset. A failure here returns before the file is opened, so an older one is left as it
    // was.
    auto png = ui::EncodePng(i);
    if (!png) return false;
    pngs.push_back(*png);
  }
  std::string out;
  // Writes the low byte first, as the format wants, whatever the host's byte order.
  auto u16 = [&](unsigned v) { out += char(v & 0xFF); out += char((v >> 8) & 0xFF); };
  auto u32 = [&](unsigned v) { u16(v & 0xFFFF); u16(v >> 16); };
  u16(0);
  // The type word: 1 marks an icon file and 2 a cursor file.
  u16(cursor ? 2 : 1);
  u16(unsigned(images.size()));
  // The pictures follow a header of 6 bytes and 16 bytes for each entry: with three pictures the
  // first starts at 54.
  unsigned offset = 6 + 16 * unsigned(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    // The field is one byte wide. A width of 256 would be written as 0, which is how the format
    // states that size.
    out += char(images[i].width & 0xFF);
    out += char(images[i].height & 0xFF);
    out += char(0);
    out += char(0);
    // The same two fields mean colour planes and bits per pixel in an icon, but the hot spot's x
    // and y in a cursor.
    u16(cursor ? unsigned(hotX) : 1);
    u16(cursor ? unsigned(hotY) : 32);
    u32(unsigned(pngs[i].size()));
    u32(offset);
    offset += unsigned(pngs[i].size());
  }
  for (const auto& p : pngs) out.append(p.begin(), p.end());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(out.data(), std::streamsize(out.size()));
  return bool(f);
}

Image AppIcon(int size) {
  Image img(size, size, 0);
  // The shapes are laid out on a 32-unit square, so s is 0.5 for the 16-pixel icon and 1.5 for the
  // 48-pixel one.
  const double s = size / 32.0;
  Shape(img, 0, 0, size, size, RoundRect(1 * s, 1 * s, 31 * s, 31 * s, 7 * s), kNavy);
  Shape(img, 0, 0, size, size, RoundRect(1 * s, 1 * s, 31 * s, 16 * s, 7 * s), kNavyLight, 0.5);
  Shield(img, 4 * s, 3.5 * s, 0.75 * s, kWhite, kNavy);
  return img;
}

Image HandCursor() {
  Image img(32, 32, 0);
  // A pointing hand: the index finger up, three folded fingers, the thumb.
  Inside hand = Union({RoundRect(9, 1.5, 14, 17, 2.5), RoundRect(13.5, 9, 18, 19, 2.2), RoundRect(17.5, 10, 22, 20, 2.2),
                       RoundRect(21.5, 11.5, 26, 21, 2.2), RoundRect(9, 14, 26, 27, 4), Line(9.5, 17, 5, 13, 4.2),
                       RoundRect(11, 24, 24, 30, 2)});
  auto grow = [&](double d) {
    return [=](double x, double y) {
      for (int i = 0; i < 8; ++i) {
        double a = i * M_PI / 4;
        // A point counts when the hand lies at distance d from it in one of eight directions,
        // which widens the shape by about d on all sides.
        if (hand(x + d * std::cos(a), y + d * std::sin(a))) return true;
      }
      return hand(x, y);
    };
  };
  // The widened hand goes down first in black, and the white hand over it leaves an outline of
  // about 1.2 pixels, so the cursor shows on light and dark ground.
  Shape(img, 0, 0, 32, 32, grow(1.2), Rgb(0, 0, 0));
  Shape(img, 0, 0, 32, 32, hand, kWhite);
  Shape(img, 0, 0, 32, 32, Union({Line(14, 19, 14, 23, 0.9), Line(18, 19.5, 18, 23, 0.9), Line(22, 20.5, 22, 23, 0.9)}),
        Rgb(90, 90, 90));
  return img;
}

}  // namespace

// The busy animation (GIF 146): a ring of eight dots whose dark head goes
// round, 32 x 32 pixels, eight frames of 100 ms that loop for ever.
bool WriteBusyAnimation(const std::filesystem::path& path) {
  constexpr int kSize = 32, kFrames = 8, kShades = 5;
  // Index 0 is the white ground and 1 to 5 run from dark to light. The last two entries only fill
  // the table up to 8, since a GIF colour table must have a power of two entries.
  GifColorType colours[8] = {{255, 255, 255}, {0, 84, 158}, {51, 122, 190}, {112, 160, 212}, {170, 199, 232}, {222, 232, 245}, {0, 0, 0}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(8, colours);
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (!gif || !map) {
    GifFreeMapObject(map);
    if (gif) EGifCloseFile(gif, &error);
    return false;
  }
  // Chooses version 89a, which the loop and timing extensions below belong to.
  EGifSetGifVersion(gif, true);
  bool ok = EGifPutScreenDesc(gif, kSize, kSize, 3, 0, map) == GIF_OK;
  // The first byte is the sub-block's id, and the next two hold the number of rounds, where 0
  // means without end.
  const unsigned char loop[] = {1, 0, 0};
  ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
       EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK && EGifPutExtensionBlock(gif, 3, loop) == GIF_OK &&
       EGifPutExtensionTrailer(gif) == GIF_OK;
  for (int f = 0; f < kFrames && ok; ++f) {
    GraphicsControlBlock gcb{};
    // Each frame covers the whole screen, so the one before needs no clearing.
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = 10;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&gcb, extension);
    // The control block applies to the image after it, so it must be written before the image
    // descriptor.
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_OK &&
         EGifPutImageDesc(gif, 0, 0, kSize, kSize, false, nullptr) == GIF_OK;
    for (int y = 0; y < kSize && ok; ++y) {
      GifPixelType row[kSize];
      for (int x = 0; x < kSize; ++x) {
        int index = 0;
        for (int dot = 0; dot < kFrames; ++dot) {
          const double angle = dot * 2 * M_PI / kFrames;
          // Dot 0 is at the top (16, 6), and the sine and negated cosine lead clockwise, so dot 2
          // is at the right (26, 16).
          const double cx = 16 + 10 * std::sin(angle), cy = 16 - 10 * std::cos(angle);
          const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
          // The dot numbered like the frame is darkest and those behind it fade. In frame 2, dot 2
          // gets index 1, dot 1 gets 2 and dot 0 gets 3; dot 3 is 7 steps behind, is capped at 4
          // and gets 5. Adding kFrames keeps the remainder from being negative. The radius is 3,
          // compared as its square.
          if (dx * dx + dy * dy <= 9) index = 1 + std::min((f - dot + kFrames) % kFrames, kShades - 1);
        }
        row[x] = GifPixelType(index);
      }
      ok = EGifPutLine(gif, row, kSize) == GIF_OK;
    }
  }
  GifFreeMapObject(map);
  // The close stands first in the expression, so it runs even when an earlier step failed.
  return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ks_draw_skin <output folder>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  bool ok = true;
  // The write stands before `&& ok`, so after one failure the remaining files are still tried and
  // the result stays false.
  auto save = [&](const Image& img, const char* name) { ok = ui::WritePngFile(img, dir / name) && ok; };

  // Must be finished before the navigation and caption strips, which take their ground from it.
  const Image skin = Background();
  save(skin, "background.png");
  save(CaptionStrip(skin, 499, true), "close.png");
  save(CaptionStrip(skin, 472, false), "minimize.png");

  struct Nav {
    const char* name;
    int y;
    std::u16string label;
    Glyph glyph;
  };
  // Each y is the top of the button in skin pixels and decides which part of the background goes
  // into its strip.
  const Nav navs[] = {
      {"dashboard", 65, u"Dashboard", DashboardGlyph},
      {"backup", 100, u"Backup", BackupGlyph},
      {"schedule", 136, u"Schedule", ClockGlyph},
      {"restore", 172, u"Restore", RestoreGlyph},
      {"configuration", 208, u"Settings", GearGlyph},
      {"cloud", 243, u"Cloud Viewer", CloudGlyph},
  };
  for (const auto& n : navs) {
    save(NavStrip(skin, n.y, n.label, n.glyph, false), (std::string(n.name) + ".png").c_str());
    // The highlighted strip is a file of its own, with "_on" added to the name, and again holds
    // all three states.
    save(NavStrip(skin, n.y, n.label, n.glyph, true), (std::string(n.name) + "_on.png").c_str());
  }
  save(ActionStrip(u"Take Backup Now", BackupGlyph, true), "take_backup.png");
  save(ActionStrip(u"Add Schedule", [](Image& i, double x, double y, std::uint32_t c) { CalendarGlyph(i, x, y, c, true); },
                   false),
       "add_schedule.png");
  const Image popup = PopupBackground();
  save(popup, "size_popup.png");
  // A glyph that draws nothing; the label still starts at 38, as on the other action buttons.
  save(ActionStrip(u"Ignore", [](Image&, double, double, std::uint32_t) {}, false), "ignore.png");
  save(ActionStrip(u"Remove Schedule",
                   [](Image& i, double x, double y, std::uint32_t c) { CalendarGlyph(i, x, y, c, false); }, false),
       "remove_schedule.png");

  ok = WriteIconFile(dir / "app.ico", {AppIcon(16), AppIcon(32), AppIcon(48)}, false, 0, 0) && ok;
  ok = WriteBusyAnimation(dir / "busy.gif") && ok;
  // The hot spot (11, 2) lies near the tip of the index finger, which spans 9 to 14 and starts at
  // 1.5.
  ok = WriteIconFile(dir / "hand.cur", {HandCursor()}, true, 11, 2) && ok;
  if (!ok) std::fprintf(stderr, "ks_draw_skin: a file could not be written in %s\n", argv[1]);
  return ok ? 0 : 1;
}
