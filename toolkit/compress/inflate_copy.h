#pragma once
// The match copy of the inflate engine: len bytes from dist bytes back,
// overlapping when dist < len, so a short distance repeats its pattern.
// Whole words of 8 bytes are moved, at least four (32 bytes at a time in a
// long match from far enough back), so up to 31 bytes past dst + len may be
// written; the window keeps
// slack for them. Every byte read lies before the byte being written; a
// distance below 8 repeats a pattern word built from its first bytes.
#include <cstdint>
#include <cstring>

namespace inflate_detail {

// Whole words of W bytes from src to dst until dst reaches end.
template <int W>
inline void copyWords(std::uint8_t* dst, const std::uint8_t* src, const std::uint8_t* end) {
  do {
    std::memcpy(dst, src, W);
    dst += W;
    src += W;
  } while (dst < end);
}

inline void copyMatchBytes(std::uint8_t* dst, std::uint32_t dist, std::uint32_t len) {
  const std::uint8_t* src = dst - dist;
  std::uint8_t* const end = dst + len;
  if (dist >= 8) {
    // Most matches are at most 32 bytes: four words without a test first.
    copyWords<8>(dst, src, dst + 32);
    if (len > 32) {
      if (dist >= 32) {
        copyWords<32>(dst + 32, src + 32, end);
      } else {
        copyWords<8>(dst + 32, src + 32, end);
      }
    }
  } else if (dist == 1) {
    std::uint64_t word = 0x0101010101010101ull * *src;
    do {
      std::memcpy(dst, &word, 8);
      dst += 8;
    } while (dst < end);
  } else {
    // A period of 2 to 7 bytes: its first 8 bytes, stored again every
    // whole number of periods that fits in 8 bytes.
    std::uint8_t pattern[8];
    for (std::uint32_t i = 0; i < 8; ++i) pattern[i] = src[i % dist];
    const std::uint32_t step = 8 - 8 % dist;
    do {
      std::memcpy(dst, pattern, 8);
      dst += step;
    } while (dst < end);
  }
}

}  // namespace inflate_detail
