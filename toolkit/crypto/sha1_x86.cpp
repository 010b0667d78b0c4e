// SHA-1 block function on the SHA extensions: four rounds per sha1rnds4,
// the schedule in four registers of four words each.
#include <immintrin.h>

#include "toolkit/crypto/sha_blocks.h"

namespace sha_blocks {
namespace {

#define SHA_NI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Rounds 4g to 4g+3 (g from 1). `e` takes this group's words, `eNext`
// receives the state for the next group's e. Msg2 completes the next
// group's words, Msg1 and Xor start those two and three groups ahead.
template <int F, bool Msg2, bool Msg1, bool Xor>
SHA_NI_TARGET inline void group(__m128i& abcd, __m128i& e, __m128i& eNext, __m128i& cur, __m128i& next,
                                __m128i& ahead2, __m128i& prev) {
  e = _mm_sha1nexte_epu32(e, cur);
  eNext = abcd;
  if (Msg2) next = _mm_sha1msg2_epu32(next, cur);
  abcd = _mm_sha1rnds4_epu32(abcd, e, F);
  if (Msg1) prev = _mm_sha1msg1_epu32(prev, cur);
  if (Xor) ahead2 = _mm_xor_si128(ahead2, cur);
}

}  // namespace

SHA_NI_TARGET void sha1Ni(std::uint32_t state[5], const std::uint8_t* p, std::size_t count) {
  const __m128i mask = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  __m128i e1;
  for (; count; --count, p += 64) {
    const __m128i abcdSave = abcd, eSave = e0;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), mask);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), mask);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), mask);
    e0 = _mm_add_epi32(e0, m0);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    // Groups alternate e1 and e0; arguments: cur, next, two ahead, previous.
    group<0, false, true, false>(abcd, e1, e0, m1, m2, m3, m0);
    group<0, false, true, true>(abcd, e0, e1, m2, m3, m0, m1);
    group<0, true, true, true>(abcd, e1, e0, m3, m0, m1, m2);
    group<0, true, true, true>(abcd, e0, e1, m0, m1, m2, m3);
    group<1, true, true, true>(abcd, e1, e0, m1, m2, m3, m0);
    group<1, true, true, true>(abcd, e0, e1, m2, m3, m0, m1);
    group<1, true, true, true>(abcd, e1, e0, m3, m0, m1, m2);
    group<1, true, true, true>(abcd, e0, e1, m0, m1, m2, m3);
    group<1, true, true, true>(abcd, e1, e0, m1, m2, m3, m0);
    group<2, true, true, true>(abcd, e0, e1, m2, m3, m0, m1);
    group<2, true, true, true>(abcd, e1, e0, m3, m0, m1, m2);
    group<2, true, true, true>(abcd, e0, e1, m0, m1, m2, m3);
    group<2, true, true, true>(abcd, e1, e0, m1, m2, m3, m0);
    group<2, true, true, true>(abcd, e0, e1, m2, m3, m0, m1);
    group<3, true, true, true>(abcd, e1, e0, m3, m0, m1, m2);
    group<3, true, true, true>(abcd, e0, e1, m0, m1, m2, m3);
    group<3, true, false, true>(abcd, e1, e0, m1, m2, m3, m0);
    group<3, true, false, false>(abcd, e0, e1, m2, m3, m0, m1);
    group<3, false, false, false>(abcd, e1, e0, m3, m0, m1, m2);
    e0 = _mm_sha1nexte_epu32(e0, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  abcd = _mm_shuffle_epi32(abcd, 0x1B);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

}  // namespace sha_blocks
