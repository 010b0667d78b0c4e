#pragma once
// The match copy of the inflate engine: len bytes from dist bytes back,
// overlapping when dist < len, so a short distance repeats its pattern.
// Whole 8-byte words are moved, so up to 7 bytes past dst + len may be
// written; the window keeps slack for them. Every byte read lies before
// the byte being written.
#include <cstdint>
#include <cstring>

namespace inflate_detail {

inline void copyMatchBytes(std::uint8_t* dst, std::uint32_t dist, std::uint32_t len) {
  const std::uint8_t* src = dst - dist;
  std::uint8_t* const end = dst + len;
  if (dist >= 8) {
    do {
      std::memcpy(dst, src, 8);
      dst += 8;
      src += 8;
    } while (dst < end);
  } else if (dist == 1) {
    std::uint64_t word = 0x0101010101010101ull * *src;
    do {
      std::memcpy(dst, &word, 8);
      dst += 8;
    } while (dst < end);
  } else {
    do *dst++ = *src++;
    while (dst < end);
  }
}

}  // namespace inflate_detail
