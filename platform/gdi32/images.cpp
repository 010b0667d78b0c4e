/*
 * Turns PNG, GIF, BMP and icon or cursor bytes into 32-bit ARGB pixels, writes pixels back as PNG
 * and measures how much two images differ. DecodeImage picks a decoder by signature; BMP files and
 * icon entries that are not PNG share one bitmap decoder, while libpng and giflib do the rest.
 * Sizes are checked before pixels are allocated, and malformed or oversized input gives an empty
 * result. The functions keep no state between calls.
 */
#include "platform/gdi32/images.h"

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace ui {
namespace {

// Little-endian reads over borrowed bytes, which must outlive this object. The readers do no
// bounds check, so call has() for a range before reading it.
class Bytes {
 public:
  explicit Bytes(std::string_view b) : b_(b) {}
  size_t size() const { return b_.size(); }
  // Subtracts instead of computing at + n, which could wrap for huge offsets taken from a file and
  // pass the test.
  bool has(size_t at, size_t n) const { return at <= b_.size() && n <= b_.size() - at; }
  // The cast to an unsigned byte stops a char such as 0xFF from sign-extending to 0xFFFFFFFF and
  // spoiling the values built from it.
  std::uint32_t u8(size_t at) const { return std::uint8_t(b_[at]); }
  std::uint32_t u16(size_t at) const { return u8(at) | (u8(at + 1) << 8); }
  std::uint32_t u32(size_t at) const { return u16(at) | (u16(at + 2) << 16); }
  std::int32_t i32(size_t at) const { return std::int32_t(u32(at)); }
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(b_.data()); }
  std::string_view sub(size_t at, size_t n) const { return b_.substr(at, n); }

 private:
  std::string_view b_;
};

// Takes 64-bit arguments so that the product of two 31-bit dimensions from a header cannot
// overflow before it meets the limit.
bool SizeAllowed(std::int64_t w, std::int64_t h) { return w > 0 && h > 0 && w * h <= kMaxImagePixels; }

bool IsPng(std::string_view b) { return b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0; }
bool IsGif(std::string_view b) { return b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"); }

std::uint32_t Argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// Where a colour mask's lowest bit is and how many bits it has, so 5-, 6-
// and 8-bit fields all scale to 8 bits.
struct Field {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Field(std::uint32_t m) : mask(m) {
    // An empty mask leaves bits at 0, so get() returns 0; without this return the search for the
    // lowest set bit would never end.
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    while (bits < 32 - shift && ((m >> (shift + bits)) & 1)) ++bits;
  }
  std::uint32_t get(std::uint32_t v) const {
    if (!bits) return 0;
    std::uint32_t x = (v & mask) >> shift;
    // Shifting a 32-bit value by 32 is undefined, so a full-width mask gets its maximum directly.
    std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    // Rounds to nearest. With the 5-bit mask 0x7C00, a field of 16 gives (16 * 255 + 15) / 31 =
    // 132, and 31 gives 255.
    return std::uint32_t((std::uint64_t(x) * 255 + max / 2) / max);
  }
};

// A device-independent bitmap at `base`: its info header, palette and bits.
// `bitsAt` is where the bits start (0: right after the palette). An icon
// entry stores twice the height (colour rows, then a 1-bit mask where 1 is
// transparent).
std::optional<Image> DecodeDib(const Bytes& b, size_t base, size_t bitsAt, bool icon, int* depth) {
  // Twelve bytes cover the shortest header; the longer form is checked again below before its
  // further fields are read.
  if (!b.has(base, 12)) return std::nullopt;
  const std::uint32_t headerSize = b.u32(base);
  std::int64_t width, height;
  std::uint32_t bpp, compression = 0, colours = 0;
  size_t entrySize = 4;
  if (headerSize == 12) {
    width = b.u16(base + 4);
    height = std::int16_t(b.u16(base + 6));
    bpp = b.u16(base + 10);
    entrySize = 3;
  } else if (headerSize >= 40 && b.has(base, 40)) {
    width = b.i32(base + 4);
    height = b.i32(base + 8);
    bpp = b.u16(base + 14);
    compression = b.u32(base + 16);
    colours = b.u32(base + 32);
  } else {
    return std::nullopt;
  }
  // A negative height means the first stored row is the top one; otherwise rows are stored from
  // the bottom up.
  const bool topDown = height < 0;
  if (topDown) height = -height;
  // A 32x32 icon entry states a height of 64; only the colour half counts as image rows.
  if (icon) height /= 2;
  if (!SizeAllowed(width, height)) return std::nullopt;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;
  if (compression != 0 && !(compression == 3 && (bpp == 16 || bpp == 32))) return std::nullopt;

  size_t paletteAt = base + headerSize;
  std::uint32_t masks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
  if (bpp == 16) {
    masks[0] = 0x7C00;
    masks[1] = 0x03E0;
    masks[2] = 0x001F;
  }
  if (compression == 3) {
    // With a 40-byte header the three masks follow it and push the palette back by 12 bytes;
    // longer headers hold them inside, at offset 40.
    size_t at = headerSize == 40 ? paletteAt : base + 40;
    if (!b.has(at, 12)) return std::nullopt;
    for (int i = 0; i < 3; ++i) masks[i] = b.u32(at + size_t(i) * 4);
    if (headerSize == 40) paletteAt += 12;
  }
  std::vector<std::uint32_t> palette;
  if (bpp <= 8) {
    size_t count = colours ? std::min<size_t>(colours, 256) : (size_t(1) << bpp);
    if (!b.has(paletteAt, count * entrySize)) return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
      size_t at = paletteAt + i * entrySize;
      palette.push_back(Argb(255, b.u8(at + 2), b.u8(at + 1), b.u8(at)));
    }
    // Pads a short palette with opaque black, or cuts a long one, so that any index the pixel bits
    // can form is a valid entry.
    palette.resize(size_t(1) << bpp, 0xFF000000u);
    paletteAt += count * entrySize;
  }
  if (bitsAt == 0) bitsAt = paletteAt;
  // Rows are padded to a multiple of four bytes: 3 pixels at 24 bits are 72 bits, so (72 + 31) /
  // 32 * 4 gives 12 bytes.
  const size_t stride = ((size_t(width) * bpp + 31) / 32) * 4;
  if (!b.has(bitsAt, stride * size_t(height))) return std::nullopt;
  const Field r(masks[0]), g(masks[1]), bl(masks[2]);

  Image out{int(width), int(height)};
  bool anyAlpha = false;
  for (std::int64_t y = 0; y < height; ++y) {
    const size_t row = bitsAt + size_t(topDown ? y : height - 1 - y) * stride;
    for (std::int64_t x = 0; x < width; ++x) {
      std::uint32_t p;
      switch (bpp) {
        // The leftmost pixel sits in the highest bit of the byte; at 4 bits per pixel it likewise
        // sits in the high half.
        case 1: p = palette[(b.u8(row + size_t(x) / 8) >> (7 - x % 8)) & 1]; break;
        case 4: p = palette[(b.u8(row + size_t(x) / 2) >> (x % 2 ? 0 : 4)) & 15]; break;
        case 8: p = palette[b.u8(row + size_t(x))]; break;
        case 16: {
          std::uint32_t v = b.u16(row + size_t(x) * 2);
          p = Argb(255, r.get(v), g.get(v), bl.get(v));
          break;
        }
        case 24: {
          size_t at = row + size_t(x) * 3;
          p = Argb(255, b.u8(at + 2), b.u8(at + 1), b.u8(at));
          break;
        }
        default: {
          std::uint32_t v = b.u32(row + size_t(x) * 4);
          // Alpha is taken from the top byte even when colour masks are given; whether it means
          // anything is settled after the loop, once all pixels are seen.
          std::uint32_t a = v >> 24;
          anyAlpha = anyAlpha || a != 0;
          p = compression == 3 ? Argb(a, r.get(v), g.get(v), bl.get(v)) : v;
          break;
        }
      }
      out.at(int(x), int(y)) = p;
    }
  }
  // A 32-bit bitmap whose fourth byte is all zero carries no alpha.
  if (bpp == 32 && !anyAlpha) {
    for (auto& p : out.pixels) p |= 0xFF000000u;
  }
  // Real alpha takes precedence over the 1-bit mask. The mask follows the colour rows and has its
  // own four-byte row padding.
  if (icon && !(bpp == 32 && anyAlpha)) {
    const size_t maskAt = bitsAt + stride * size_t(height);
    const size_t maskStride = ((size_t(width) + 31) / 32) * 4;
    // An icon whose mask is cut short still decodes; it just stays opaque.
    if (b.has(maskAt, maskStride * size_t(height))) {
      for (std::int64_t y = 0; y < height; ++y) {
        const size_t row = maskAt + size_t(topDown ? y : height - 1 - y) * maskStride;
        for (std::int64_t x = 0; x < width; ++x) {
          if ((b.u8(row + size_t(x) / 8) >> (7 - x % 8)) & 1) out.at(int(x), int(y)) = 0;
        }
      }
    }
  }
  if (depth) *depth = int(bpp);
  return out;
}

struct GifReader {
  std::string_view bytes;
  size_t at = 0;
};

// The read callback for giflib. It hands out at most what remains, so the position never passes
// the end and a short count tells the library that the data ran out.
int ReadGif(GifFileType* gif, GifByteType* buffer, int length) {
  auto* r = static_cast<GifReader*>(gif->UserData);
  size_t n = std::min(size_t(std::max(length, 0)), r->bytes.size() - r->at);
  std::memcpy(buffer, r->bytes.data() + r->at, n);
  r->at += n;
  return int(n);
}

}  // namespace

std::optional<Image> DecodePng(std::string_view bytes) {
  if (!IsPng(bytes)) return std::nullopt;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  // The header alone gives the size, so an oversized picture is refused before its pixels are
  // allocated.
  if (!SizeAllowed(png.width, png.height)) {
    png_image_free(&png);
    return std::nullopt;
  }
  // Blue, green, red, alpha in memory reads as 0xAARRGGBB on a little-endian machine, the layout
  // Argb() builds.
  png.format = PNG_FORMAT_BGRA;
  Image out(int(png.width), int(png.height));
  if (!png_image_finish_read(&png, nullptr, out.pixels.data(), png_int_32(png.width * 4), nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return out;
}

namespace {

// The first frame of a GIF: on the logical screen (transparent where the
// frame does not cover) or, with `frameOnly`, the frame's own rectangle.
std::optional<Image> DecodeFirstGifFrame(std::string_view bytes, bool frameOnly) {
  if (!IsGif(bytes)) return std::nullopt;
  GifReader reader{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, ReadGif, &error);
  if (!gif) return std::nullopt;
  std::optional<Image> out;
  // DGifSlurp reads the whole file, so damage in a later frame can also make the first one
  // unavailable.
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    const SavedImage& frame = gif->SavedImages[0];
    const GifImageDesc& d = frame.ImageDesc;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    const int left = frameOnly ? 0 : d.Left, top = frameOnly ? 0 : d.Top;
    // A logical screen size of zero falls back to the frame's extent: left 10 and width 20 give
    // 30.
    int width = frameOnly ? d.Width : gif->SWidth ? gif->SWidth : d.Left + d.Width;
    int height = frameOnly ? d.Height : gif->SHeight ? gif->SHeight : d.Top + d.Height;
    if (map && frame.RasterBits && width > 0 && height > 0 && SizeAllowed(width, height)) {
      GraphicsControlBlock gcb{};
      // Set beforehand because a frame without a graphics control block leaves this value in
      // place, and then no index counts as transparent.
      gcb.TransparentColor = NO_TRANSPARENT_COLOR;
      DGifSavedExtensionToGCB(gif, 0, &gcb);
      out.emplace(width, height, 0u);
      for (int y = 0; y < d.Height; ++y) {
        for (int x = 0; x < d.Width; ++x) {
          int px = left + x, py = top + y;
          // A frame may reach beyond the logical screen; those pixels are dropped.
          if (px < 0 || py < 0 || px >= width || py >= height) continue;
          int index = frame.RasterBits[size_t(y) * size_t(d.Width) + size_t(x)];
          if (index == gcb.TransparentColor || index >= map->ColorCount) continue;
          const GifColorType& c = map->Colors[index];
          out->at(px, py) = Argb(255, c.Red, c.Green, c.Blue);
        }
      }
    }
  }
  // Frees the frames and colour maps, so the pixels must be copied out before this point.
  DGifCloseFile(gif, &error);
  return out;
}

}  // namespace

std::optional<Image> DecodeGif(std::string_view bytes) { return DecodeFirstGifFrame(bytes, false); }
std::optional<Image> DecodeGifFrame(std::string_view bytes) { return DecodeFirstGifFrame(bytes, true); }

std::optional<Image> DecodeBmp(std::string_view bytes, int* bitsPerPixel) {
  Bytes b(bytes);
  if (!b.has(0, 14) || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
  const size_t bitsAt = b.u32(10);
  // An offset below 26 would point into the 14-byte file header or the shortest info header, so 0
  // is passed and the bits are taken from right after the palette.
  return DecodeDib(b, 14, bitsAt < 14 + 12 ? 0 : bitsAt, false, bitsPerPixel);
}

std::optional<Image> DecodeImage(std::string_view bytes) {
  if (IsPng(bytes)) return DecodePng(bytes);
  if (IsGif(bytes)) return DecodeGif(bytes);
  return DecodeBmp(bytes);
}

// Picks one directory entry by width and decodes only that; if it fails, no other entry is tried.
// A size of 0 asks for the widest.
std::optional<IconImage> DecodeIcon(std::string_view bytes, int size) {
  Bytes b(bytes);
  if (!b.has(0, 6) || b.u16(0) != 0 || (b.u16(2) != 1 && b.u16(2) != 2)) return std::nullopt;
  const bool cursor = b.u16(2) == 2;
  const size_t count = b.u16(4);
  if (!b.has(6, count * 16)) return std::nullopt;
  std::optional<size_t> best;
  int bestWidth = 0;
  for (size_t i = 0; i < count; ++i) {
    // The width field is one byte, so 256 is stored as 0.
    int w = int(b.u8(6 + i * 16));
    if (w == 0) w = 256;
    // The strict comparison keeps the earlier entry on a tie: for size 40, widths 32 and 48 are
    // both 8 away and the first listed wins.
    bool better = !best || (size == 0 ? w > bestWidth : std::abs(w - size) < std::abs(bestWidth - size));
    if (better) {
      best = i;
      bestWidth = w;
    }
  }
  if (!best) return std::nullopt;
  const size_t entry = 6 + *best * 16;
  const size_t length = b.u32(entry + 8), offset = b.u32(entry + 12);
  if (!b.has(offset, length)) return std::nullopt;
  const std::string_view payload = b.sub(offset, length);
  // An entry holds either a whole PNG or a bitmap without the file header, hence base 0. Offsets
  // are relative to the payload, so reads stay inside the entry's stated length.
  std::optional<Image> image = IsPng(payload) ? DecodePng(payload) : DecodeDib(Bytes(payload), 0, 0, true, nullptr);
  if (!image) return std::nullopt;
  IconImage out{std::move(*image)};
  if (cursor) {
    out.hotX = int(b.u16(entry + 4));
    out.hotY = int(b.u16(entry + 6));
  }
  return out;
}

std::optional<std::vector<unsigned char>> EncodePng(const Image& image) {
  // libpng reads width * height pixels through a bare pointer, so the vector must really hold that
  // many.
  if (!SizeAllowed(image.width, image.height) || image.pixels.size() != size_t(image.width) * size_t(image.height)) {
    return std::nullopt;
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = png_uint_32(image.width);
  png.height = png_uint_32(image.height);
  png.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // The first call has no buffer and only reports the size needed; the second writes, and the
  // result is trimmed to what it used.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), png_int_32(image.width * 4), nullptr)) {
    return std::nullopt;
  }
  std::vector<unsigned char> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), png_int_32(image.width * 4), nullptr)) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// Returns the share of the reference's opaque pixels that differ: 5 of 200 gives 0.025. Different
// dimensions count as 1.0, and a reference with no opaque pixel gives 0.0.
double ImageDifference(const Image& reference, const Image& other, int tolerance) {
  if (reference.width != other.width || reference.height != other.height) return 1.0;
  size_t counted = 0, differing = 0;
  for (size_t i = 0; i < reference.pixels.size(); ++i) {
    const std::uint32_t a = reference.pixels[i], b = other.pixels[i];
    if ((a >> 24) != 0xFF) continue;
    ++counted;
    for (int shift = 0; shift < 24; shift += 8) {
      // One channel beyond the tolerance is enough, and the break counts the pixel once. Alpha of
      // the other image is not compared.
      if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) {
        ++differing;
        break;
      }
    }
  }
  return counted ? double(differing) / double(counted) : 0.0;
}

bool WritePngFile(const Image& image, const std::filesystem::path& path) {
  // Encoding comes before opening, so an image that cannot be encoded does not truncate an
  // existing file.
  auto bytes = EncodePng(image);
  if (!bytes) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
  return bool(out);
}

std::optional<Image> ReadPngFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return DecodePng(bytes);
}

}  // namespace ui
