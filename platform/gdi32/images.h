#pragma once
// Pictures as 32-bit pixel surfaces, and the file formats the layer reads
// (PNG through libpng, GIF through giflib, BMP and the icon and cursor
// containers by hand) and writes (PNG).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace ui {

// Pixels are 0xAARRGGBB, rows top-down: in memory B, G, R, A, the layout of
// a 32-bit device-independent bitmap.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  Image() = default;
  Image(int w, int h, std::uint32_t fill = 0xFF000000u)
      : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
  std::uint32_t& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  std::uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Pictures larger than this many pixels are refused: a hostile header must
// not make us allocate gigabytes.
inline constexpr std::int64_t kMaxImagePixels = std::int64_t(1) << 26;

// A PNG, GIF (its first frame on the logical screen, transparent where the
// frame does not cover) or BMP file; nullopt when the bytes are none of them
// or are damaged.
std::optional<Image> DecodeImage(std::string_view bytes);
std::optional<Image> DecodePng(std::string_view bytes);
std::optional<Image> DecodeGif(std::string_view bytes);
// The first frame of a GIF alone, the size its image descriptor gives.
std::optional<Image> DecodeGifFrame(std::string_view bytes);
// A BMP file (with its file header) or, with `dibOnly`, the info header and
// bits as an icon entry holds them. `bitsPerPixel` receives the stored depth.
std::optional<Image> DecodeBmp(std::string_view bytes, int* bitsPerPixel = nullptr);

// One picture of an icon or cursor file: the entry nearest to `size` pixels
// (0: the largest), with the hot spot of a cursor.
struct IconImage {
  Image image;
  int hotX = 0;
  int hotY = 0;
};
std::optional<IconImage> DecodeIcon(std::string_view bytes, int size);

// How far two pictures of one size are apart: the share of pixels (of those
// opaque in `reference`) where a colour channel differs by more than
// `tolerance`; 1 when the sizes differ.
double ImageDifference(const Image& reference, const Image& other, int tolerance);

std::optional<std::vector<unsigned char>> EncodePng(const Image& image);
bool WritePngFile(const Image& image, const std::filesystem::path& path);
std::optional<Image> ReadPngFile(const std::filesystem::path& path);

}  // namespace ui
