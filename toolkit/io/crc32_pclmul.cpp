// CRC-32 by carry-less multiplication: four 128-bit lanes are folded
// forward over 64 bytes per round, then into one lane, then reduced to 32
// bits by Barrett reduction (the method of Intel's paper "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ Instruction"). The
// constants are x^k mod P for the fold distances, bit-reflected.
#include "toolkit/io/crc32_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

#define KS_PCLMUL __attribute__((target("pclmul,sse2")))

KS_PCLMUL inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// x carried 128 bits further by k, plus the next block.
KS_PCLMUL inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

KS_PCLMUL std::uint32_t foldBlocks(std::uint32_t crc, const std::uint8_t* buf, std::size_t len) {
  // len >= 64 and a multiple of 16.
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

  __m128i x1 = _mm_xor_si128(load(buf), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(buf + 16), x3 = load(buf + 32), x4 = load(buf + 48);
  buf += 64;
  len -= 64;
  while (len >= 64) {
    x1 = fold(x1, k1k2, load(buf));
    x2 = fold(x2, k1k2, load(buf + 16));
    x3 = fold(x3, k1k2, load(buf + 32));
    x4 = fold(x4, k1k2, load(buf + 48));
    buf += 64;
    len -= 64;
  }
  x1 = fold(x1, k3k4, x2);
  x1 = fold(x1, k3k4, x3);
  x1 = fold(x1, k3k4, x4);
  while (len >= 16) {
    x1 = fold(x1, k3k4, load(buf));
    buf += 16;
    len -= 16;
  }

  // 128 bits to 64.
  __m128i x2r = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
  x2r = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, low32);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k5k0, 0x00), x2r);

  // Barrett reduction to 32 bits.
  x2r = _mm_and_si128(x1, low32);
  x2r = _mm_clmulepi64_si128(x2r, poly, 0x10);
  x2r = _mm_and_si128(x2r, low32);
  x2r = _mm_clmulepi64_si128(x2r, poly, 0x00);
  x1 = _mm_xor_si128(x1, x2r);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

}  // namespace

namespace crc32_detail {

bool pclmulAvailable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

std::uint32_t advancePclmul(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  if (n >= 64) {
    const std::size_t blocks = n & ~static_cast<std::size_t>(15);
    reg = foldBlocks(reg, p, blocks);
    p += blocks;
    n -= blocks;
  }
  return advancePortable(reg, p, n);
}

}  // namespace crc32_detail

#else

namespace crc32_detail {

bool pclmulAvailable() { return false; }
std::uint32_t advancePclmul(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
  return advancePortable(reg, p, n);
}

}  // namespace crc32_detail

#endif
