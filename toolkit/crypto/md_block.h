#pragma once
// The block buffering and length padding shared by the MD4-style digests
// (MD4, MD5, SHA-1, SHA-2, RIPEMD): each class supplies only its compression
// over whole blocks, `compress(blocks, count)`. The running length is a byte
// count; the pending bytes are its remainder modulo the block size.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "toolkit/crypto/byte_order.h"

namespace md_block {

// Tops up the pending block, compresses every whole block straight from the
// caller's memory and keeps the rest.
template <std::size_t B, class Compress>
inline void absorb(std::uint8_t* buf, std::uint64_t& total, const void* data, std::size_t n, Compress&& compress) {
  if (!data || n == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  const std::size_t used = static_cast<std::size_t>(total % B);
  total += n;
  if (used) {
    const std::size_t take = B - used;
    if (n < take) {
      std::memcpy(buf + used, p, n);
      return;
    }
    std::memcpy(buf + used, p, take);
    compress(buf, 1);
    p += take;
    n -= take;
  }
  if (n >= B) {
    compress(p, n / B);
    p += n / B * B;
    n %= B;
  }
  if (n) std::memcpy(buf, p, n);
}

// 0x80, zeros, then the message length in bits in the last LenBytes bytes
// of the block (8 or 16), big- or little-endian.
template <std::size_t B, std::size_t LenBytes, bool BigEndian, class Compress>
inline void pad(std::uint8_t* buf, std::uint64_t total, Compress&& compress) {
  std::size_t used = static_cast<std::size_t>(total % B);
  buf[used++] = 0x80;
  if (used > B - LenBytes) {
    std::memset(buf + used, 0, B - used);
    compress(buf, 1);
    used = 0;
  }
  std::memset(buf + used, 0, B - used);
  const std::uint64_t bits = total << 3;
  if (BigEndian) {
    crypto_bytes::store64be(buf + B - 8, bits);
    if (LenBytes == 16) crypto_bytes::store64be(buf + B - 16, total >> 61);
  } else {
    crypto_bytes::store64le(buf + B - 8, bits);
  }
  compress(buf, 1);
}

}  // namespace md_block
