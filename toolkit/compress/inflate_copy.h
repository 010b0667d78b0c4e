#pragma once
// The match copy of the inflate engine: len bytes from dist bytes back,
// overlapping when dist < len, so a short distance repeats its pattern.
// Whole 16-byte (distances of 16 and more) or 8-byte words are moved, so up
// to 15 bytes past dst + len may be written; the window keeps slack for
// them. Every byte read lies before the byte being written.
#include <cstdint>
#include <cstring>

namespace inflate_detail {

inline void copyMatchBytes(std::uint8_t* dst, std::uint32_t dist, std::uint32_t len) {
  const std::uint8_t* src = dst - dist;
  std::uint8_t* const end = dst + len;
  if (dist >= 32) {
    do {
      std::memcpy(dst, src, 32);
      dst += 32;
      src += 32;
    } while (dst < end);
  } else if (dist >= 16) {
    do {
      std::memcpy(dst, src, 16);
      dst += 16;
      src += 16;
    } while (dst < end);
  } else if (dist >= 8) {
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
