// Poly1305 on AVX2: four blocks at once, one in each 64-bit lane, in 26-bit
// limbs. Each lane runs h = h * r^4 + m over every fourth block; at the end
// the lanes are multiplied by r^4, r^3, r^2 and r and summed, which gives
// the one-block-at-a-time value.
#include <immintrin.h>

#include <initializer_list>

#include "toolkit/crypto/poly1305.h"

#define POLY_AVX2 __attribute__((target("avx2")))

namespace poly1305_simd {
namespace {

struct Limbs {
  __m256i v[5];
};

// d = h * r mod 2^130 - 5 with partly carried limbs (each below 2^26 plus
// a little), for four lanes of h and r.
POLY_AVX2 inline __m256i m(__m256i x, __m256i y) { return _mm256_mul_epu32(x, y); }
POLY_AVX2 inline __m256i a(__m256i x, __m256i y) { return _mm256_add_epi64(x, y); }

POLY_AVX2 __attribute__((always_inline)) inline Limbs mulReduce(const Limbs& h, const Limbs& r, const Limbs& s) {
  const __m256i* H = h.v;
  const __m256i* R = r.v;
  const __m256i* S = s.v;
  __m256i d0 = a(a(a(a(m(H[0], R[0]), m(H[1], S[4])), m(H[2], S[3])), m(H[3], S[2])), m(H[4], S[1]));
  __m256i d1 = a(a(a(a(m(H[0], R[1]), m(H[1], R[0])), m(H[2], S[4])), m(H[3], S[3])), m(H[4], S[2]));
  __m256i d2 = a(a(a(a(m(H[0], R[2]), m(H[1], R[1])), m(H[2], R[0])), m(H[3], S[4])), m(H[4], S[3]));
  __m256i d3 = a(a(a(a(m(H[0], R[3]), m(H[1], R[2])), m(H[2], R[1])), m(H[3], R[0])), m(H[4], S[4]));
  __m256i d4 = a(a(a(a(m(H[0], R[4]), m(H[1], R[3])), m(H[2], R[2])), m(H[3], R[1])), m(H[4], R[0]));
  const __m256i mask = _mm256_set1_epi64x(0x3ffffff);
  // Two carry chains side by side: 0->1->2->3 and 3->4->0->1.
  d1 = a(d1, _mm256_srli_epi64(d0, 26)), d0 = _mm256_and_si256(d0, mask);
  d4 = a(d4, _mm256_srli_epi64(d3, 26)), d3 = _mm256_and_si256(d3, mask);
  d2 = a(d2, _mm256_srli_epi64(d1, 26)), d1 = _mm256_and_si256(d1, mask);
  const __m256i c = _mm256_srli_epi64(d4, 26);
  d0 = a(d0, a(c, _mm256_slli_epi64(c, 2))), d4 = _mm256_and_si256(d4, mask);
  d3 = a(d3, _mm256_srli_epi64(d2, 26)), d2 = _mm256_and_si256(d2, mask);
  d1 = a(d1, _mm256_srli_epi64(d0, 26)), d0 = _mm256_and_si256(d0, mask);
  d4 = a(d4, _mm256_srli_epi64(d3, 26)), d3 = _mm256_and_si256(d3, mask);
  return Limbs{{d0, d1, d2, d3, d4}};
}

// Four blocks as limbs, lanes in the order of blocks 0, 2, 1, 3, the
// 2^128 bit set.
POLY_AVX2 __attribute__((always_inline)) inline Limbs message(const std::uint8_t* p) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const __m256i lo = _mm256_unpacklo_epi64(x, y), hi = _mm256_unpackhi_epi64(x, y);
  const __m256i mask = _mm256_set1_epi64x(0x3ffffff);
  return Limbs{{_mm256_and_si256(lo, mask), _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask),
                _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask),
                _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask),
                _mm256_or_si256(_mm256_srli_epi64(hi, 40), _mm256_set1_epi64x(1 << 24))}};
}

POLY_AVX2 __attribute__((always_inline)) inline void add(Limbs& h, const Limbs& m) {
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) h.v[i] = _mm256_add_epi64(h.v[i], m.v[i]);
}

POLY_AVX2 inline Limbs times5(const Limbs& r) {
  Limbs s;
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) s.v[i] = _mm256_add_epi64(r.v[i], _mm256_slli_epi64(r.v[i], 2));
  return s;
}

POLY_AVX2 inline std::uint64_t laneSum(__m256i v) {
  const __m128i x = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_add_epi64(x, _mm_unpackhi_epi64(x, x))));
}

}  // namespace

bool cpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

POLY_AVX2 std::size_t blocks(std::uint32_t h[5], const std::uint32_t powers[8][5], const std::uint8_t* p,
                             std::size_t count) {
  const std::size_t done = count / 4 * 4;
  if (done == 0) return 0;
  Limbs r4, last;
  for (int i = 0; i < 5; ++i) {
    r4.v[i] = _mm256_set1_epi64x(powers[3][i]);
    last.v[i] = _mm256_set_epi64x(powers[0][i], powers[2][i], powers[1][i], powers[3][i]);
  }
  const Limbs s4 = times5(r4);
  Limbs acc = message(p);
  for (int i = 0; i < 5; ++i) acc.v[i] = _mm256_add_epi64(acc.v[i], _mm256_set_epi64x(0, 0, 0, h[i]));
  for (std::size_t i = 4; i < done; i += 4) {
    acc = mulReduce(acc, r4, s4);
    add(acc, message(p + 16 * i));
  }
  acc = mulReduce(acc, last, times5(last));
  std::uint64_t t[5];
  for (int i = 0; i < 5; ++i) t[i] = laneSum(acc.v[i]);
  t[1] += t[0] >> 26, t[0] &= 0x3ffffff;
  t[2] += t[1] >> 26, t[1] &= 0x3ffffff;
  t[3] += t[2] >> 26, t[2] &= 0x3ffffff;
  t[4] += t[3] >> 26, t[3] &= 0x3ffffff;
  t[0] += (t[4] >> 26) * 5, t[4] &= 0x3ffffff;
  t[1] += t[0] >> 26, t[0] &= 0x3ffffff;
  for (int i = 0; i < 5; ++i) h[i] = static_cast<std::uint32_t>(t[i]);
  for (auto* l : {&r4, &last, &acc})
    for (auto& v : l->v) v = _mm256_setzero_si256();
  return done;
}

}  // namespace poly1305_simd
