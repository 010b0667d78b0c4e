// Text through FreeType with the DejaVu faces of Debian's fonts-dejavu-core:
// every face a program names maps to DejaVu Sans, Sans Mono or Serif, in
// the regular or bold weight. Glyphs are rendered once per face, size and
// character and kept (a bounded cache).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gdi32/gdi_driver.h"
#include "platform/kernel32/win_text.h"

namespace ui::detail {
namespace {

constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu/";
// Reaching this count empties the whole cache rather than evicting single glyphs, so memory stays
// bounded without any usage tracking.
constexpr size_t kMaxCachedGlyphs = 20000;

// One rendered character: left and top offset the bitmap from the pen and the baseline, and
// coverage holds width * height bytes packed without row padding.
struct Glyph {
  int left = 0, top = 0, width = 0, height = 0;
  long advance = 0;  // 26.6
  std::vector<unsigned char> coverage;
};

struct Face {
  FT_Face face = nullptr;
  int winAscent = 0, winDescent = 0, unitsPerEm = 2048;
};

// State shared by the text functions; the mutex guards all of it, including the FreeType faces,
// whose size and glyph slot change with each load.
struct Engine {
  std::mutex mutex;
  FT_Library library = nullptr;
  bool started = false;
  std::map<std::string, Face> faces;  // by file; a failed load stays as a null face
  std::unordered_map<std::uint64_t, Glyph> glyphs;
};

Engine& E() {
  // Allocated once and never deleted, so text calls made during static destruction still find a
  // live engine.
  static auto* e = new Engine;
  return *e;
}

// Picks a font file by substrings of the lowercased face name, then by the pitch and family bits.
// The fixed-width test comes first, so "DejaVu Sans Mono" gets the mono face although it also
// contains "sans"; "serif" counts only without "sans", which by name keeps "MS Sans Serif" on the
// sans face.
std::string FontFile(const LOGFONTW& f) {
  const std::string face = win::Utf16ToUtf8(win::ToLower(win::View(f.lfFaceName)));
  const int family = f.lfPitchAndFamily & 0xF0;
  std::string base = "DejaVuSans";
  if (face.find("mono") != std::string::npos || face.find("courier") != std::string::npos ||
      face.find("consol") != std::string::npos || face.find("console") != std::string::npos || family == 0x30 ||
      (f.lfPitchAndFamily & 3) == 1) {
    base = "DejaVuSansMono";
  } else if (face.find("times") != std::string::npos || face.find("georgia") != std::string::npos ||
             (face.find("serif") != std::string::npos && face.find("sans") == std::string::npos) || family == 0x10) {
    base = "DejaVuSerif";
  }
  // Weights from 600 up ask for the bold file; if it is not installed the regular one is used. The
  // error_code overload makes a failed lookup count as absent instead of throwing.
  std::error_code ec;
  if (f.lfWeight >= 600) {
    std::string bold = kFontFolder + base + "-Bold.ttf";
    if (std::filesystem::exists(bold, ec)) return bold;
  }
  return kFontFolder + base + ".ttf";
}

// Loads each file at most once and returns null when FreeType or the file is unavailable. The
// caller must hold the engine mutex; the returned pointer stays valid because map nodes do not
// move on insertion.
Face* FaceFor(Engine& e, const LOGFONTW& f) {
  if (!e.started) {
    // Set before the attempt, so a failed initialisation is not repeated on every call.
    e.started = true;
    if (FT_Init_FreeType(&e.library) != 0) e.library = nullptr;
  }
  if (!e.library) return nullptr;
  const std::string file = FontFile(f);
  auto it = e.faces.find(file);
  if (it == e.faces.end()) {
    Face face;
    if (FT_New_Face(e.library, file.c_str(), 0, &face.face) != 0) face.face = nullptr;
    if (face.face) {
      face.unitsPerEm = face.face->units_per_EM ? face.face->units_per_EM : 2048;
      auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face.face, FT_SFNT_OS2));
      face.winAscent = os2 ? os2->usWinAscent : face.face->ascender;
      face.winDescent = os2 ? os2->usWinDescent : -face.face->descender;
      // EmPixels divides by this sum, so a font without usable values gets a 4:1 split of the em
      // instead.
      if (face.winAscent + face.winDescent <= 0) {
        face.winAscent = face.unitsPerEm * 4 / 5;
        face.winDescent = face.unitsPerEm / 5;
      }
    }
    it = e.faces.emplace(file, face).first;
  }
  return it->second.face ? &it->second : nullptr;
}

// The em size in pixels: a negative height is the character height, a
// positive one the cell height (ascent and descent), 0 the default.
int EmPixels(const Face& face, const LOGFONTW& f) {
  int h = f.lfHeight;
  if (h == 0) h = -11;
  if (h < 0) return std::clamp(-h, 1, 512);
  // Scales the cell height down to the em: with 2048 units per em and ascent plus descent of 2560,
  // a height of 20 gives an em of 16.
  double em = double(h) * face.unitsPerEm / double(face.winAscent + face.winDescent);
  return std::clamp(int(std::lround(em)), 1, 512);
}

// The caller holds the mutex. Without a face the numbers are derived from the requested height
// alone: a height of 0 gives ascent 11, descent 2, height 13 and average width 6, so layout still
// has non-zero lines.
TextMetrics MetricsLocked(Engine& e, const LOGFONTW& f) {
  TextMetrics m;
  Face* face = FaceFor(e, f);
  if (!face) {
    int em = f.lfHeight < 0 ? -f.lfHeight : (f.lfHeight ? f.lfHeight : 11);
    m.ascent = em;
    m.descent = em / 4;
  } else {
    const int em = EmPixels(*face, f);
    m.ascent = int(std::lround(double(face->winAscent) * em / face->unitsPerEm));
    m.descent = int(std::lround(double(face->winDescent) * em / face->unitsPerEm));
    m.averageWidth = std::max(1, em * 11 / 20);
  }
  m.height = m.ascent + m.descent;
  if (!m.averageWidth) m.averageWidth = std::max(1, m.height / 2);
  return m;
}

// The caller holds the mutex. The key packs 24 bits of the face pointer, the em size and the
// character; an em is at most 512, so it cannot run into the face bits. Use the returned pointer
// before the next call, which may clear the cache.
const Glyph* GlyphLocked(Engine& e, Face& face, int em, char32_t ch) {
  const std::uint64_t key = (std::uint64_t(reinterpret_cast<std::uintptr_t>(face.face) & 0xFFFFFF) << 40) |
                            (std::uint64_t(em) << 24) | std::uint64_t(ch & 0xFFFFFF);
  auto it = e.glyphs.find(key);
  if (it != e.glyphs.end()) return &it->second;
  if (e.glyphs.size() >= kMaxCachedGlyphs) e.glyphs.clear();
  // If sizing or loading fails, this empty glyph with zero advance is cached too, so the failure
  // is not retried until the cache is cleared.
  Glyph g;
  if (FT_Set_Pixel_Sizes(face.face, 0, FT_UInt(em)) == 0 &&
      FT_Load_Char(face.face, ch, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
    FT_GlyphSlot slot = face.face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = int(bm.width);
    g.height = int(bm.rows);
    g.advance = slot->advance.x;
    // A glyph with no grey bitmap, such as a space, is stored with zero size but keeps its
    // advance, so it still moves the pen.
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.buffer) {
      g.coverage.resize(size_t(g.width) * size_t(g.height));
      for (int y = 0; y < g.height; ++y) {
        // Rows are copied one by one because the source stride (pitch) can differ from the width.
        std::copy_n(bm.buffer + std::ptrdiff_t(y) * bm.pitch, g.width, g.coverage.begin() + std::ptrdiff_t(y) * g.width);
      }
    } else {
      g.width = g.height = 0;
    }
  }
  return &e.glyphs.emplace(key, std::move(g)).first->second;
}

// UTF-16 to code points; a lone surrogate stands for itself.
template <class F>
void ForEachChar(std::u16string_view text, F&& f) {
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Joins a surrogate pair: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // increment then skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    f(c);
  }
}

}  // namespace

TextMetrics MetricsOf(const LOGFONTW& font) {
  auto& e = E();
  std::lock_guard lock(e.mutex);
  return MetricsLocked(e, font);
}

int MeasureText(const LOGFONTW& font, std::u16string_view text) {
  auto& e = E();
  std::lock_guard lock(e.mutex);
  Face* face = FaceFor(e, font);
  if (!face) return 0;
  const int em = EmPixels(*face, font);
  long pen = 0;
  ForEachChar(text, [&](char32_t c) { pen += GlyphLocked(e, *face, em, c)->advance; });
  // Advances are summed in 1/64 pixels and rounded once at the end: 1248 gives (1248 + 32) >> 6 =
  // 20. Rounding each character would let the error grow with the length.
  return int((pen + 32) >> 6);
}

// Draws one line with its top left corner at x, y in surface coordinates and returns its width. It
// holds the mutex throughout, so it uses the Locked helpers: MetricsOf or MeasureText would lock
// the same non-recursive mutex again.
int DrawTextRun(Canvas& c, const LOGFONTW& font, int x, int y, std::u16string_view text) {
  auto& e = E();
  std::lock_guard lock(e.mutex);
  const TextMetrics m = MetricsLocked(e, font);
  Face* face = FaceFor(e, font);
  if (!face) return 0;
  const int em = EmPixels(*face, font);
  long width26 = 0;
  ForEachChar(text, [&](char32_t ch) { width26 += GlyphLocked(e, *face, em, ch)->advance; });
  const int width = int((width26 + 32) >> 6);
  if (!c.image) return width;
  // The background covers the full cell height and must be painted before the glyphs, which blend
  // over it.
  if (c.bkMode == 2 /* OPAQUE */) FillDeviceRect(c, RECT{x, y, x + width, y + m.height}, ToArgb(c.bkColour));
  const std::uint32_t colour = ToArgb(c.textColour);
  const int baseline = y + m.ascent;
  // The pen stays in 26.6 fixed point and is rounded only to place each glyph, which keeps the
  // drawn end in line with the measured width.
  long pen = long(x) << 6;
  ForEachChar(text, [&](char32_t ch) {
    const Glyph* g = GlyphLocked(e, *face, em, ch);
    const int gx = int((pen + 32) >> 6) + g->left, gy = baseline - g->top;
    for (int row = 0; row < g->height; ++row) {
      const int py = gy + row;
      // The clip is the only bound tested before a pixel is addressed, so it has to lie within the
      // surface.
      if (py < c.clip.top || py >= c.clip.bottom) continue;
      for (int col = 0; col < g->width; ++col) {
        const int px = gx + col;
        if (px < c.clip.left || px >= c.clip.right) continue;
        const unsigned cover = g->coverage[size_t(row) * size_t(g->width) + size_t(col)];
        if (cover) BlendPixel(c.image->at(px, py), colour, cover);
      }
    }
    pen += g->advance;
  });
  // Lines grow with the font: an em of 28 gives 2 pixels, and small fonts get at least 1.
  const int thickness = std::max(1, em / 14);
  if (font.lfUnderline) FillDeviceRect(c, RECT{x, baseline + 1, x + width, baseline + 1 + thickness}, colour);
  if (font.lfStrikeOut) {
    const int at = baseline - m.ascent / 3;
    FillDeviceRect(c, RECT{x, at, x + width, at + thickness}, colour);
  }
  c.Touch();
  return width;
}

}  // namespace ui::detail

// ---- the text calls ------------------------------------------------------------------------------

namespace {

using ui::detail::Canvas;
using ui::detail::MeasureText;

// A negative length means the text ends at its null; otherwise exactly that many characters are
// copied, embedded nulls included, so the buffer must hold them.
std::u16string TextArg(LPCWSTR text, int length) {
  if (!text) return {};
  return length < 0 ? std::u16string(win::View(text)) : std::u16string(text, size_t(length));
}

// Removes the '&' marks of mnemonic prefixes ("&&" is one '&'); returns
// where the underlined character now is, or npos.
size_t StripPrefixes(std::u16string& s) {
  std::u16string out;
  size_t mark = std::u16string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    // A final '&' has nothing to mark and is kept. Only the first mark counts: "A&&B &C" becomes
    // "A&B C" with the mark at 4.
    if (s[i] == u'&' && i + 1 < s.size()) {
      ++i;
      if (s[i] != u'&' && mark == std::u16string::npos) mark = out.size();
    }
    out += s[i];
  }
  s = std::move(out);
  return mark;
}

// CR, LF and CR LF each end one line. The result is never empty: "" gives one empty line, and
// "a\n" gives "a" and an empty line.
std::vector<std::u16string> SplitLines(const std::u16string& s) {
  std::vector<std::u16string> lines(1);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'\r' || s[i] == u'\n') {
      if (s[i] == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += s[i];
    }
  }
  return lines;
}

// Greedy breaking between words; a word wider than the line keeps a line
// of its own.
std::vector<std::u16string> WrapLine(const LOGFONTW& font, const std::u16string& line, int width) {
  std::vector<std::u16string> out;
  std::u16string current;
  size_t i = 0;
  while (i < line.size()) {
    size_t end = line.find(u' ', i);
    if (end == std::u16string::npos) end = line.size();
    std::u16string word = line.substr(i, end - i);
    std::u16string candidate = current.empty() ? word : current + u" " + word;
    // The space at a break is dropped, as the new line starts with the word itself. The check for
    // an empty current keeps an overlong first word from producing a blank line before it.
    if (!current.empty() && MeasureText(font, candidate) > width) {
      out.push_back(current);
      current = word;
    } else {
      current = candidate;
    }
    i = end + 1;
  }
  out.push_back(current);
  return out;
}

// Binary search for the longest prefix that fits together with the dots. If not even the dots fit,
// they are returned alone, so the result can be wider than asked.
std::u16string FitEnd(const LOGFONTW& font, const std::u16string& s, int width) {
  if (MeasureText(font, s) <= width) return s;
  size_t lo = 0, hi = s.size();
  while (lo < hi) {
    // Rounding up is what ends the loop: with lo = 3 and hi = 4, rounding down would pick 3 again
    // and never advance.
    size_t mid = (lo + hi + 1) / 2;
    if (MeasureText(font, s.substr(0, mid) + u"...") <= width) lo = mid; else hi = mid - 1;
  }
  return s.substr(0, lo) + u"...";
}

// Keeps the last path element and shortens what comes before it.
std::u16string FitPath(const LOGFONTW& font, const std::u16string& s, int width) {
  if (MeasureText(font, s) <= width) return s;
  const size_t slash = s.find_last_of(u"\\/");
  // With no separator, or only a leading one, there is nothing before the tail to shorten, so the
  // end is cut instead.
  if (slash == std::u16string::npos || slash == 0) return FitEnd(font, s, width);
  const std::u16string tail = s.substr(slash);
  size_t lo = 0, hi = slash;
  while (lo < hi) {
    size_t mid = (lo + hi + 1) / 2;
    if (MeasureText(font, s.substr(0, mid) + u"..." + tail) <= width) lo = mid; else hi = mid - 1;
  }
  std::u16string fitted = s.substr(0, lo) + u"..." + tail;
  // When even the dots and the last element are too wide, the element itself is cut from its end.
  return MeasureText(font, fitted) <= width ? fitted : FitEnd(font, u"..." + tail, width);
}

}  // namespace

// Prepares the text in stages (prefixes, tabs, lines, ellipses), then either measures or draws the
// lines. The result stays 0 if no canvas is provided for the context.
int DrawTextW(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT format) {
  if (!text || !rect) return 0;
  int result = 0;
  ui::detail::WithCanvas(dc, [&](Canvas& c) {
    const LOGFONTW& font = c.font;
    const ui::detail::TextMetrics m = ui::detail::MetricsOf(font);
    std::u16string s = TextArg(text, length);
    size_t mark = std::u16string::npos;
    if (!(format & DT_NOPREFIX)) mark = StripPrefixes(s);
    if (format & DT_EXPANDTABS) {
      std::u16string expanded;
      // Pads to the next multiple of 8 characters: after "ab" a tab becomes 6 spaces.
      for (char16_t ch : s) expanded += ch == u'\t' ? std::u16string(8 - expanded.size() % 8, u' ') : std::u16string(1, ch);
      s = expanded;
    }
    const int width = rect->right - rect->left;
    std::vector<std::u16string> lines;
    if (format & DT_SINGLELINE) {
      for (char16_t& ch : s) {
        if (ch == u'\r' || ch == u'\n') ch = u' ';
      }
      lines.push_back(s);
    } else {
      for (const auto& line : SplitLines(s)) {
        if (format & DT_WORDBREAK) {
          for (auto& part : WrapLine(font, line, width)) lines.push_back(std::move(part));
        } else {
          lines.push_back(line);
        }
      }
    }
    if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) {
      for (auto& line : lines) line = (format & DT_PATH_ELLIPSIS) ? FitPath(font, line, width) : FitEnd(font, line, width);
    }
    int widest = 0;
    for (const auto& line : lines) widest = std::max(widest, MeasureText(font, line));
    const int total = m.height * int(lines.size());
    // Measuring keeps the left and top edges and returns before the clip or any pixel is touched.
    if (format & DT_CALCRECT) {
      rect->right = rect->left + widest;
      rect->bottom = rect->top + total;
      result = total;
      return;
    }
    int y = rect->top;
    // Vertical placement applies to single lines only. Text taller than the rectangle gets a
    // negative offset when centred and overhangs both edges.
    if (format & DT_SINGLELINE) {
      if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - m.height) / 2;
      else if (format & DT_BOTTOM) y = rect->bottom - m.height;
    }
    // The clip is in surface coordinates, so the rectangle is shifted by the origin before the two
    // are intersected.
    if (!(format & DT_NOCLIP)) {
      RECT box{rect->left + c.origin.x, rect->top + c.origin.y, rect->right + c.origin.x, rect->bottom + c.origin.y};
      c.clip = RECT{std::max(c.clip.left, box.left), std::max(c.clip.top, box.top), std::min(c.clip.right, box.right),
                    std::min(c.clip.bottom, box.bottom)};
      // Disjoint areas would leave inverted edges; collapsing them gives an empty clip that draws
      // nothing.
      if (c.clip.right < c.clip.left) c.clip.right = c.clip.left;
      if (c.clip.bottom < c.clip.top) c.clip.bottom = c.clip.top;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::u16string& line = lines[i];
      const int lw = MeasureText(font, line);
      int x = rect->left;
      if (format & DT_CENTER) x = rect->left + (width - lw) / 2;
      else if (format & DT_RIGHT) x = rect->right - lw;
      const int dx = x + c.origin.x, dy = y + c.origin.y;
      ui::detail::DrawTextRun(c, font, dx, dy, line);
      if (i == 0 && mark != std::u16string::npos && mark < line.size() && !(format & DT_HIDEPREFIX)) {
        // Measuring the text before and through the marked character gives the ends of its
        // underline, one pixel high just below the baseline.
        const int from = dx + MeasureText(font, std::u16string_view(line).substr(0, mark));
        const int to = dx + MeasureText(font, std::u16string_view(line).substr(0, mark + 1));
        ui::detail::FillDeviceRect(c, RECT{from, dy + m.ascent + 1, to, dy + m.ascent + 2}, ui::detail::ToArgb(c.textColour));
      }
      y += m.height;
    }
    // For a single line the result includes the vertical offset: a 14 pixel line centred in 30
    // starts at 8 and returns 22.
    result = (format & DT_SINGLELINE) ? y - rect->top : total;
  });
  return result;
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int length) {
  if (!text) return FALSE;
  return ui::detail::WithCanvas(dc, [&](Canvas& c) {
    const std::u16string s = TextArg(text, length);
    const ui::detail::TextMetrics m = ui::detail::MetricsOf(c.font);
    const int w = MeasureText(c.font, s);
    int dx = x + c.origin.x, dy = y + c.origin.y;
    // TA_CENTER contains the TA_RIGHT bit and TA_BASELINE the TA_BOTTOM bit, so the wider value
    // must be compared whole and tested first.
    if ((c.textAlign & TA_CENTER) == TA_CENTER) dx -= w / 2;
    else if (c.textAlign & TA_RIGHT) dx -= w;
    if ((c.textAlign & TA_BASELINE) == TA_BASELINE) dy -= m.ascent;
    else if (c.textAlign & TA_BOTTOM) dy -= m.height;
    ui::detail::DrawTextRun(c, c.font, dx, dy, s);
  });
}

// Measures the string as a single run: line breaks and '&' get no special treatment, and the
// height is that of one line.
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size) {
  if (!text || !size) return FALSE;
  return ui::detail::WithCanvas(dc, [&](Canvas& c) {
    *size = SIZE{MeasureText(c.font, TextArg(text, length)), ui::detail::MetricsOf(c.font).height};
  });
}

// Both leadings are reported as 0, the maximum width is simply twice the average, and an unset
// weight reads as FW_NORMAL.
BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
  if (!metrics) return FALSE;
  return ui::detail::WithCanvas(dc, [&](Canvas& c) {
    const ui::detail::TextMetrics m = ui::detail::MetricsOf(c.font);
    *metrics = TEXTMETRICW{m.height, m.ascent, m.descent, 0, 0, m.averageWidth, m.averageWidth * 2,
                           c.font.lfWeight ? c.font.lfWeight : FW_NORMAL};
  });
}
