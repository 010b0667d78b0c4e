// SHA-256 block function on the SHA extensions: two rounds per
// sha256rnds2, the schedule in four registers of four words each.
#include <immintrin.h>

#include "toolkit/crypto/sha_blocks.h"

namespace sha_blocks {

extern const std::uint32_t kSha256K[64];

namespace {

#define SHA_NI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds on the words in `cur`; Msg2 completes the next group's words,
// Msg1 starts the words of the group three ahead (in `prev`).
template <bool Msg2, bool Msg1>
SHA_NI_TARGET inline void quad(__m128i& s0, __m128i& s1, __m128i& cur, __m128i& next, __m128i& prev,
                               const std::uint32_t* k) {
  __m128i msg = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k)));
  s1 = _mm_sha256rnds2_epu32(s1, s0, msg);
  if (Msg2) {
    next = _mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4));
    next = _mm_sha256msg2_epu32(next, cur);
  }
  msg = _mm_shuffle_epi32(msg, 0x0E);
  s0 = _mm_sha256rnds2_epu32(s0, s1, msg);
  if (Msg1) prev = _mm_sha256msg1_epu32(prev, cur);
}

}  // namespace

SHA_NI_TARGET void sha256Ni(std::uint32_t state[8], const std::uint8_t* p, std::size_t count) {
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);
  s1 = _mm_shuffle_epi32(s1, 0x1B);
  __m128i s0 = _mm_alignr_epi8(tmp, s1, 8);  // ABEF
  s1 = _mm_blend_epi16(s1, tmp, 0xF0);       // CDGH
  const std::uint32_t* k = kSha256K;
  for (; count; --count, p += 64) {
    const __m128i abef = s0, cdgh = s1;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), mask);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), mask);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), mask);
    quad<false, false>(s0, s1, m0, m1, m3, k);
    quad<false, true>(s0, s1, m1, m2, m0, k + 4);
    quad<false, true>(s0, s1, m2, m3, m1, k + 8);
    quad<true, true>(s0, s1, m3, m0, m2, k + 12);
    quad<true, true>(s0, s1, m0, m1, m3, k + 16);
    quad<true, true>(s0, s1, m1, m2, m0, k + 20);
    quad<true, true>(s0, s1, m2, m3, m1, k + 24);
    quad<true, true>(s0, s1, m3, m0, m2, k + 28);
    quad<true, true>(s0, s1, m0, m1, m3, k + 32);
    quad<true, true>(s0, s1, m1, m2, m0, k + 36);
    quad<true, true>(s0, s1, m2, m3, m1, k + 40);
    quad<true, true>(s0, s1, m3, m0, m2, k + 44);
    quad<true, true>(s0, s1, m0, m1, m3, k + 48);
    quad<true, false>(s0, s1, m1, m2, m0, k + 52);
    quad<true, false>(s0, s1, m2, m3, m1, k + 56);
    quad<false, false>(s0, s1, m3, m0, m2, k + 60);
    s0 = _mm_add_epi32(s0, abef);
    s1 = _mm_add_epi32(s1, cdgh);
  }
  tmp = _mm_shuffle_epi32(s0, 0x1B);
  s1 = _mm_shuffle_epi32(s1, 0xB1);
  s0 = _mm_blend_epi16(tmp, s1, 0xF0);  // DCBA
  s1 = _mm_alignr_epi8(s1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), s0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), s1);
}

}  // namespace sha_blocks
