// Poly1305 on AVX-512F: the four-lane AVX2 scheme on eight lanes. Each lane
// runs h = h * r^8 + m over every eighth block; at the end the lanes are
// multiplied by r^8 .. r and summed.
// GCC 12 takes the intrinsics' deliberately undefined registers for
// uninitialised ones once they are inlined here.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "toolkit/crypto/poly1305.h"

#define POLY_AVX512 __attribute__((target("avx512f")))

namespace poly1305_simd {
namespace {

struct Limbs {
  __m512i v[5];
};

POLY_AVX512 inline __m512i m(__m512i x, __m512i y) { return _mm512_mul_epu32(x, y); }
POLY_AVX512 inline __m512i a(__m512i x, __m512i y) { return _mm512_add_epi64(x, y); }

// h * r mod 2^130 - 5 with partly carried limbs, as on AVX2.
POLY_AVX512 __attribute__((always_inline)) inline Limbs mulReduce(const Limbs& h, const Limbs& r, const Limbs& s) {
  const __m512i* H = h.v;
  const __m512i* R = r.v;
  const __m512i* S = s.v;
  __m512i d0 = a(a(a(a(m(H[0], R[0]), m(H[1], S[4])), m(H[2], S[3])), m(H[3], S[2])), m(H[4], S[1]));
  __m512i d1 = a(a(a(a(m(H[0], R[1]), m(H[1], R[0])), m(H[2], S[4])), m(H[3], S[3])), m(H[4], S[2]));
  __m512i d2 = a(a(a(a(m(H[0], R[2]), m(H[1], R[1])), m(H[2], R[0])), m(H[3], S[4])), m(H[4], S[3]));
  __m512i d3 = a(a(a(a(m(H[0], R[3]), m(H[1], R[2])), m(H[2], R[1])), m(H[3], R[0])), m(H[4], S[4]));
  __m512i d4 = a(a(a(a(m(H[0], R[4]), m(H[1], R[3])), m(H[2], R[2])), m(H[3], R[1])), m(H[4], R[0]));
  const __m512i mask = _mm512_set1_epi64(0x3ffffff);
  d1 = a(d1, _mm512_srli_epi64(d0, 26)), d0 = _mm512_and_si512(d0, mask);
  d4 = a(d4, _mm512_srli_epi64(d3, 26)), d3 = _mm512_and_si512(d3, mask);
  d2 = a(d2, _mm512_srli_epi64(d1, 26)), d1 = _mm512_and_si512(d1, mask);
  const __m512i c = _mm512_srli_epi64(d4, 26);
  d0 = a(d0, a(c, _mm512_slli_epi64(c, 2))), d4 = _mm512_and_si512(d4, mask);
  d3 = a(d3, _mm512_srli_epi64(d2, 26)), d2 = _mm512_and_si512(d2, mask);
  d1 = a(d1, _mm512_srli_epi64(d0, 26)), d0 = _mm512_and_si512(d0, mask);
  d4 = a(d4, _mm512_srli_epi64(d3, 26)), d3 = _mm512_and_si512(d3, mask);
  return Limbs{{d0, d1, d2, d3, d4}};
}

// Eight blocks as limbs, lanes in the order of blocks 0, 4, 1, 5, 2, 6, 3,
// 7, the 2^128 bit set.
POLY_AVX512 __attribute__((always_inline)) inline Limbs message(const std::uint8_t* p) {
  const __m512i x = _mm512_loadu_si512(p);
  const __m512i y = _mm512_loadu_si512(p + 64);
  const __m512i lo = _mm512_unpacklo_epi64(x, y), hi = _mm512_unpackhi_epi64(x, y);
  const __m512i mask = _mm512_set1_epi64(0x3ffffff);
  return Limbs{{_mm512_and_si512(lo, mask), _mm512_and_si512(_mm512_srli_epi64(lo, 26), mask),
                _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(lo, 52), _mm512_slli_epi64(hi, 12)), mask),
                _mm512_and_si512(_mm512_srli_epi64(hi, 14), mask),
                _mm512_or_si512(_mm512_srli_epi64(hi, 40), _mm512_set1_epi64(1 << 24))}};
}

POLY_AVX512 inline Limbs times5(const Limbs& r) {
  Limbs s;
  for (int i = 0; i < 5; ++i) s.v[i] = _mm512_add_epi64(r.v[i], _mm512_slli_epi64(r.v[i], 2));
  return s;
}

}  // namespace

bool cpuHasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f");
  return has;
}

POLY_AVX512 std::size_t blocks8(std::uint32_t h[5], const std::uint32_t powers[8][5], const std::uint8_t* p,
                                std::size_t count) {
  const std::size_t done = count / 8 * 8;
  if (done == 0) return 0;
  Limbs r8, last;
  for (int i = 0; i < 5; ++i) {
    r8.v[i] = _mm512_set1_epi64(powers[7][i]);
    // Lane order 0, 4, 1, 5, 2, 6, 3, 7: block k of the last eight takes r^(8 - k).
    last.v[i] = _mm512_set_epi64(powers[0][i], powers[4][i], powers[1][i], powers[5][i], powers[2][i], powers[6][i],
                                 powers[3][i], powers[7][i]);
  }
  const Limbs s8 = times5(r8);
  Limbs acc = message(p);
  for (int i = 0; i < 5; ++i) acc.v[i] = _mm512_add_epi64(acc.v[i], _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, h[i]));
  for (std::size_t i = 8; i < done; i += 8) {
    acc = mulReduce(acc, r8, s8);
    const Limbs msg = message(p + 16 * i);
    for (int k = 0; k < 5; ++k) acc.v[k] = _mm512_add_epi64(acc.v[k], msg.v[k]);
  }
  acc = mulReduce(acc, last, times5(last));
  std::uint64_t t[5];
  for (int i = 0; i < 5; ++i) t[i] = static_cast<std::uint64_t>(_mm512_reduce_add_epi64(acc.v[i]));
  t[1] += t[0] >> 26, t[0] &= 0x3ffffff;
  t[2] += t[1] >> 26, t[1] &= 0x3ffffff;
  t[3] += t[2] >> 26, t[2] &= 0x3ffffff;
  t[4] += t[3] >> 26, t[3] &= 0x3ffffff;
  t[0] += (t[4] >> 26) * 5, t[4] &= 0x3ffffff;
  t[1] += t[0] >> 26, t[0] &= 0x3ffffff;
  for (int i = 0; i < 5; ++i) h[i] = static_cast<std::uint32_t>(t[i]);
  return done;
}

}  // namespace poly1305_simd
