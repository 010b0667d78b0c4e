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

// Eight registers holding words w..w+7 of eight blocks: transposed, so that
// each 32-byte piece of a block's keystream comes together, and xored in.
CHACHA_AVX2 inline void transposeXor(__m256i w0, __m256i w1, __m256i w2, __m256i w3, __m256i w4, __m256i w5,
                                     __m256i w6, __m256i w7, const std::uint8_t* src, std::uint8_t* dst) {
  const __m256i t0 = _mm256_unpacklo_epi32(w0, w1), t1 = _mm256_unpackhi_epi32(w0, w1);
  const __m256i t2 = _mm256_unpacklo_epi32(w2, w3), t3 = _mm256_unpackhi_epi32(w2, w3);
  const __m256i t4 = _mm256_unpacklo_epi32(w4, w5), t5 = _mm256_unpackhi_epi32(w4, w5);
  const __m256i t6 = _mm256_unpacklo_epi32(w6, w7), t7 = _mm256_unpackhi_epi32(w6, w7);
  // u0-u3: words 0-3 of blocks 0-3 and 4-7 (one block in each half); u4-u7:
  // words 4-7 of them.
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  xorStore(src, dst, _mm256_permute2x128_si256(u0, u4, 0x20));
  xorStore(src + 256, dst + 256, _mm256_permute2x128_si256(u0, u4, 0x31));
  xorStore(src + 64, dst + 64, _mm256_permute2x128_si256(u1, u5, 0x20));
  xorStore(src + 320, dst + 320, _mm256_permute2x128_si256(u1, u5, 0x31));
  xorStore(src + 128, dst + 128, _mm256_permute2x128_si256(u2, u6, 0x20));
  xorStore(src + 384, dst + 384, _mm256_permute2x128_si256(u2, u6, 0x31));
  xorStore(src + 192, dst + 192, _mm256_permute2x128_si256(u3, u7, 0x20));
  xorStore(src + 448, dst + 448, _mm256_permute2x128_si256(u3, u7, 0x31));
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
#define ADD(i) x##i = _mm256_add_epi32(x##i, _mm256_set1_epi32(static_cast<int>(state[i])));
  ADD(0) ADD(1) ADD(2) ADD(3) ADD(4) ADD(5) ADD(6) ADD(7)
  ADD(8) ADD(9) ADD(10) ADD(11) ADD(12) ADD(13) ADD(14) ADD(15)
#undef ADD
  x12 = _mm256_add_epi32(x12, lanes);
  // Word i of block j is lane j of register i: transpose each half (words
  // 0-7, then 8-15) of the eight blocks and xor the input in.
  transposeXor(x0, x1, x2, x3, x4, x5, x6, x7, src, dst);
  transposeXor(x8, x9, x10, x11, x12, x13, x14, x15, src + 32, dst + 32);
}

}  // namespace chacha20_simd
