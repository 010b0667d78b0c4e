#pragma once
// Adler32: the checksum of zlib streams (RFC 1950): sum A in the low 16
// bits, sum B in the high 16, both modulo 65521, started at 1.
#include <cstddef>
#include <cstdint>

class Adler32 {
 public:
  static constexpr std::uint32_t kInitial = 1;

  virtual ~Adler32() = default;

  // The running value advanced over the bytes; a null pointer leaves it.
  static std::uint32_t update(std::uint32_t adler, const void* data, std::uint32_t length);
  static std::uint32_t compute(const void* data, std::uint32_t length) { return update(kInitial, data, length); }
};
