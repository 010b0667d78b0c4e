// AES-CTR on VAES: the round instructions on 256-bit registers take two
// blocks each, so eight registers keep sixteen counter blocks in flight.
// Chosen at run time beside the 128-bit AES-NI path, which takes the
// blocks left over and the rare run where the low 64 counter bits wrap.
#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

#include "toolkit/crypto/aes.h"

#define AES_VAES_TARGET __attribute__((target("vaes,avx2,aes,ssse3")))

namespace aes_vaes {
namespace {

AES_VAES_TARGET inline __m256i roundKey(const std::uint8_t* keys, int r) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(keys + 16 * r)));
}

#define AES_VAES_EIGHT(OP, k)                                                                              \
  b0 = OP(b0, k), b1 = OP(b1, k), b2 = OP(b2, k), b3 = OP(b3, k), b4 = OP(b4, k), b5 = OP(b5, k), \
  b6 = OP(b6, k), b7 = OP(b7, k)

AES_VAES_TARGET inline void xorStore(const std::uint8_t* in, std::uint8_t* out, int j, __m256i v) {
  const auto* src = reinterpret_cast<const __m256i*>(in + 32 * j);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * j), _mm256_xor_si256(v, _mm256_loadu_si256(src)));
}

// The next two counter blocks, whitened with the first round key; the
// counters step on by two.
AES_VAES_TARGET inline __m256i nextPair(__m256i& c, __m256i swap, __m256i two, __m256i k0) {
  const __m256i b = _mm256_xor_si256(_mm256_shuffle_epi8(c, swap), k0);
  c = _mm256_add_epi64(c, two);
  return b;
}

// CPUID and XGETBV by hand: not every compiler's __builtin_cpu_supports
// knows VAES.
bool detectVaes() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool avx = (c & (1u << 28)) != 0, osxsave = (c & (1u << 27)) != 0, aes = (c & (1u << 25)) != 0;
  if (!avx || !osxsave || !aes) return false;
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  // The OS saves the SSE and AVX register state.
  if ((lo & 6u) != 6u) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 5)) != 0 && (c & (1u << 9)) != 0;  // AVX2, VAES
}

}  // namespace

bool cpuHasVaes() {
  static const bool has = detectVaes();
  return has;
}

AES_VAES_TARGET void ctr(const std::uint8_t* keys, int rounds, std::uint8_t* counter, const std::uint8_t* in,
                         std::uint8_t* out, std::size_t blocks) {
  std::uint64_t hi, lo;
  std::memcpy(&hi, counter, 8);
  std::memcpy(&lo, counter + 8, 8);
  hi = __builtin_bswap64(hi);
  lo = __builtin_bswap64(lo);
  // Each 128-bit lane holds one counter as (low, high) in host order; the
  // shuffle turns it into the big-endian block.
  const __m256i swap = _mm256_broadcastsi128_si256(_mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  const __m256i two = _mm256_set_epi64x(0, 2, 0, 2);
  const __m256i k0 = roundKey(keys, 0), kl = roundKey(keys, rounds);
  std::size_t i = 0;
  // Sixteen blocks whose low counter halves do not wrap.
  for (; blocks - i >= 16 && lo <= ~std::uint64_t(0) - 16; i += 16, lo += 16) {
    const auto h = static_cast<long long>(hi);
    __m256i c = _mm256_set_epi64x(h, static_cast<long long>(lo + 1), h, static_cast<long long>(lo));
    __m256i b0 = nextPair(c, swap, two, k0), b1 = nextPair(c, swap, two, k0), b2 = nextPair(c, swap, two, k0),
            b3 = nextPair(c, swap, two, k0), b4 = nextPair(c, swap, two, k0), b5 = nextPair(c, swap, two, k0),
            b6 = nextPair(c, swap, two, k0), b7 = nextPair(c, swap, two, k0);
    for (int r = 1; r < rounds; ++r) {
      const __m256i k = roundKey(keys, r);
      AES_VAES_EIGHT(_mm256_aesenc_epi128, k);
    }
    AES_VAES_EIGHT(_mm256_aesenclast_epi128, kl);
    const std::uint8_t* src = in + 16 * i;
    std::uint8_t* dst = out + 16 * i;
    xorStore(src, dst, 0, b0), xorStore(src, dst, 1, b1), xorStore(src, dst, 2, b2), xorStore(src, dst, 3, b3);
    xorStore(src, dst, 4, b4), xorStore(src, dst, 5, b5), xorStore(src, dst, 6, b6), xorStore(src, dst, 7, b7);
  }
  hi = __builtin_bswap64(hi);
  lo = __builtin_bswap64(lo);
  std::memcpy(counter, &hi, 8);
  std::memcpy(counter + 8, &lo, 8);
  if (i < blocks) aes_ni::ctr(keys, rounds, counter, in + 16 * i, out + 16 * i, blocks - i);
}

}  // namespace aes_vaes
