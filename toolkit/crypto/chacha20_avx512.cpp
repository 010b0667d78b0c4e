// Sixteen ChaCha20 blocks at once on AVX-512F: each register holds one
// state word of sixteen consecutive blocks; the rotates are single
// instructions and the whole state stays in registers.
// GCC 12 takes the intrinsics' deliberately undefined registers for
// uninitialised ones once they are inlined here.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "toolkit/crypto/chacha20.h"

#define CHACHA_AVX512 __attribute__((target("avx512f")))

namespace {

#define QR16(a, b, c, d)                                                        \
  a = _mm512_add_epi32(a, b), d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 16), \
  c = _mm512_add_epi32(c, d), b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 12), \
  a = _mm512_add_epi32(a, b), d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 8),  \
  c = _mm512_add_epi32(c, d), b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 7)

CHACHA_AVX512 inline void xorStore(const std::uint8_t* src, std::uint8_t* dst, __m512i keystream) {
  _mm512_storeu_si512(dst, _mm512_xor_si512(_mm512_loadu_si512(src), keystream));
}

}  // namespace

namespace chacha20_simd {

bool usingAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f");
  return has && usingSimd();
}

CHACHA_AVX512 void xor16(const std::uint32_t state[16], const std::uint8_t* src, std::uint8_t* dst) {
  __m512i x[16], in[16];
  for (int i = 0; i < 16; ++i) in[i] = _mm512_set1_epi32(static_cast<int>(state[i]));
  in[12] = _mm512_add_epi32(in[12], _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  for (int i = 0; i < 16; ++i) x[i] = in[i];
  for (int r = 0; r < 10; ++r) {
    QR16(x[0], x[4], x[8], x[12]);
    QR16(x[1], x[5], x[9], x[13]);
    QR16(x[2], x[6], x[10], x[14]);
    QR16(x[3], x[7], x[11], x[15]);
    QR16(x[0], x[5], x[10], x[15]);
    QR16(x[1], x[6], x[11], x[12]);
    QR16(x[2], x[7], x[8], x[13]);
    QR16(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) x[i] = _mm512_add_epi32(x[i], in[i]);
  // Word i of block j is lane j of register i. Within 128-bit lanes, four
  // registers at a time become u[4g + k]: lane L holds words 4g..4g+3 of
  // block 4L + k.
  __m512i u[16];
  for (int g = 0; g < 4; ++g) {
    const __m512i* w = x + 4 * g;
    const __m512i t0 = _mm512_unpacklo_epi32(w[0], w[1]), t1 = _mm512_unpackhi_epi32(w[0], w[1]);
    const __m512i t2 = _mm512_unpacklo_epi32(w[2], w[3]), t3 = _mm512_unpackhi_epi32(w[2], w[3]);
    u[4 * g] = _mm512_unpacklo_epi64(t0, t2);
    u[4 * g + 1] = _mm512_unpackhi_epi64(t0, t2);
    u[4 * g + 2] = _mm512_unpacklo_epi64(t1, t3);
    u[4 * g + 3] = _mm512_unpackhi_epi64(t1, t3);
  }
  // Then lane L of u[k], u[4 + k], u[8 + k], u[12 + k] is block 4L + k.
  for (int k = 0; k < 4; ++k) {
    const __m512i a = _mm512_shuffle_i32x4(u[k], u[4 + k], 0x44), b = _mm512_shuffle_i32x4(u[k], u[4 + k], 0xee);
    const __m512i c = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0x44),
                  d = _mm512_shuffle_i32x4(u[8 + k], u[12 + k], 0xee);
    xorStore(src + 64 * k, dst + 64 * k, _mm512_shuffle_i32x4(a, c, 0x88));
    xorStore(src + 64 * (4 + k), dst + 64 * (4 + k), _mm512_shuffle_i32x4(a, c, 0xdd));
    xorStore(src + 64 * (8 + k), dst + 64 * (8 + k), _mm512_shuffle_i32x4(b, d, 0x88));
    xorStore(src + 64 * (12 + k), dst + 64 * (12 + k), _mm512_shuffle_i32x4(b, d, 0xdd));
  }
  for (auto& v : x) v = _mm512_setzero_si512();
}

}  // namespace chacha20_simd
