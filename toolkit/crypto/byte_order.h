#pragma once
// Inline word loads, stores and rotations for the block functions; the
// out-of-line pack/unpack helpers of the core cost a call per word.
#include <cstdint>
#include <cstring>

namespace crypto_bytes {

inline std::uint32_t load32le(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::uint32_t load32be(const std::uint8_t* p) { return __builtin_bswap32(load32le(p)); }
inline std::uint64_t load64le(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint64_t load64be(const std::uint8_t* p) { return __builtin_bswap64(load64le(p)); }
inline void store32le(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void store32be(std::uint8_t* p, std::uint32_t v) { store32le(p, __builtin_bswap32(v)); }
inline void store64le(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
inline void store64be(std::uint8_t* p, std::uint64_t v) { store64le(p, __builtin_bswap64(v)); }

inline std::uint32_t rotl32(std::uint32_t x, int n) { return (x << n) | (x >> ((32 - n) & 31)); }
inline std::uint32_t rotr32(std::uint32_t x, int n) { return (x >> n) | (x << ((32 - n) & 31)); }
inline std::uint64_t rotr64(std::uint64_t x, int n) { return (x >> n) | (x << ((64 - n) & 63)); }

}  // namespace crypto_bytes
