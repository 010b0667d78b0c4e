#pragma once
// Subidentifiers of object identifiers in base 128, most significant group
// first, bit 8 set on every byte but the last.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"

inline void appendBase128(ByteBuffer& out, std::uint64_t v) {
  std::uint8_t groups[10];
  int count = 0;
  do {
    groups[count++] = v & 0x7F;
    v >>= 7;
  } while (v);
  while (count > 1) out.appendByte(groups[--count] | 0x80);
  out.appendByte(groups[0]);
}
