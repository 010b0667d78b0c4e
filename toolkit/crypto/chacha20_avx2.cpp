// Eight ChaCha20 blocks at once on AVX2: each register holds one state word
// of eight consecutive blocks.
#include <immintrin.h>

#include <atomic>
#include <cstring>

#include "toolkit/crypto/chacha20.h"

#define CHACHA_AVX2 __attribute__((target("avx2")))

namespace {

CHACHA_AVX2 inline __m256i rotl(__m256i x, int n) {
  return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

CHACHA_AVX2 inline __m256i rotl16(__m256i x) {
  const __m256i m = _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15, 14, 9, 8, 11, 10,
                                    5, 4, 7, 6, 1, 0, 3, 2);
  return _mm256_shuffle_epi8(x, m);
}

CHACHA_AVX2 inline __m256i rotl8(__m256i x) {
  const __m256i m = _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3, 14, 13, 12, 15, 10, 9, 8, 11,
                                    6, 5, 4, 7, 2, 1, 0, 3);
  return _mm256_shuffle_epi8(x, m);
}

CHACHA_AVX2 inline void xorStore(const std::uint8_t* src, std::uint8_t* dst, __m256i keystream) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_xor_si256(v, keystream));
}

#define QR8(a, b, c, d)                                         \
  a = _mm256_add_epi32(a, b), d = rotl16(_mm256_xor_si256(d, a)), \
  c = _mm256_add_epi32(c, d), b = rotl(_mm256_xor_si256(b, c), 12), \
  a = _mm256_add_epi32(a, b), d = rotl8(_mm256_xor_si256(d, a)),  \
  c = _mm256_add_epi32(c, d), b = rotl(_mm256_xor_si256(b, c), 7)

}  // namespace

namespace chacha20_simd {

namespace {
std::atomic<bool> g_useSimd{true};
}  // namespace

bool cpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
void setUseSimd(bool on) { g_useSimd.store(on, std::memory_order_relaxed); }
bool usingSimd() { return cpuHasAvx2() && g_useSimd.load(std::memory_order_relaxed); }

CHACHA_AVX2 void xor8(const std::uint32_t state[16], const std::uint8_t* src, std::uint8_t* dst) {
  // The rounds on sixteen named registers rather than an array: the
  // compiler then keeps more of them out of memory.
  const __m256i lanes = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
#define LOAD(i) __m256i x##i = _mm256_set1_epi32(static_cast<int>(state[i]));
  LOAD(0) LOAD(1) LOAD(2) LOAD(3) LOAD(4) LOAD(5) LOAD(6) LOAD(7)
  LOAD(8) LOAD(9) LOAD(10) LOAD(11) LOAD(12) LOAD(13) LOAD(14) LOAD(15)
#undef LOAD
  x12 = _mm256_add_epi32(x12, lanes);
  for (int r = 0; r < 10; ++r) {
    QR8(x0, x4, x8, x12);
    QR8(x1, x5, x9, x13);
    QR8(x2, x6, x10, x14);
    QR8(x3, x7, x11, x15);
    QR8(x0, x5, x10, x15);
    QR8(x1, x6, x11, x12);
    QR8(x2, x7, x8, x13);
    QR8(x3, x4, x9, x14);
  }
  __m256i x[16] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15};
  for (int i = 0; i < 16; ++i) x[i] = _mm256_add_epi32(x[i], _mm256_set1_epi32(static_cast<int>(state[i])));
  x[12] = _mm256_add_epi32(x[12], lanes);
  // Word i of block j is lane j of register i: transpose each half (words
  // 0-7, then 8-15) of the eight blocks and xor the input in.
  for (int half = 0; half < 2; ++half) {
    const __m256i* w = x + 8 * half;
    __m256i t[8], u[8];
    for (int k = 0; k < 4; ++k) {
      t[2 * k] = _mm256_unpacklo_epi32(w[2 * k], w[2 * k + 1]);
      t[2 * k + 1] = _mm256_unpackhi_epi32(w[2 * k], w[2 * k + 1]);
    }
    // u[j] (j < 4): words 0-3 of blocks j and j + 4; u[4 + j]: words 4-7.
    for (int g = 0; g < 2; ++g) {
      u[4 * g] = _mm256_unpacklo_epi64(t[4 * g], t[4 * g + 2]);
      u[4 * g + 1] = _mm256_unpackhi_epi64(t[4 * g], t[4 * g + 2]);
      u[4 * g + 2] = _mm256_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
      u[4 * g + 3] = _mm256_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
    }
    for (int j = 0; j < 4; ++j) {
      const std::size_t lo = 64 * j + 32 * half, hi = 64 * (j + 4) + 32 * half;
      xorStore(src + lo, dst + lo, _mm256_permute2x128_si256(u[j], u[4 + j], 0x20));
      xorStore(src + hi, dst + hi, _mm256_permute2x128_si256(u[j], u[4 + j], 0x31));
    }
  }
  for (auto& v : x) v = _mm256_setzero_si256();
}

}  // namespace chacha20_simd
