#pragma once
// The SHA-1 and SHA-256 block functions on the SHA extensions, written over
// an operations type so that the same rounds run on the instructions
// (sha1_x86.cpp, sha256_x86.cpp) and, in the tests, on a software model of
// them on CPUs that lack the extensions.
//
// Ops provides, on __m128i: sha256rnds2(cdgh, abef, wk), sha256msg1(a, b),
// sha256msg2(a, b), sha1rnds4<F>(abcd, e), sha1nexte(a, b), sha1msg1(a, b),
// sha1msg2(a, b), with the instructions' meaning.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define SHA_NI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace sha_ni {

inline SHA_NI_TARGET __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// Four SHA-256 rounds on the words in `cur`; Msg2 completes the next
// group's words, Msg1 starts those of the group three ahead (in `prev`).
template <class Ops, bool Msg2, bool Msg1>
SHA_NI_TARGET inline void sha256Quad(__m128i& s0, __m128i& s1, __m128i& cur, __m128i& next, __m128i& prev,
                                     const std::uint32_t* k) {
  __m128i msg = _mm_add_epi32(cur, load(k));
  s1 = Ops::sha256rnds2(s1, s0, msg);
  if (Msg2) {
    next = _mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4));
    next = Ops::sha256msg2(next, cur);
  }
  msg = _mm_shuffle_epi32(msg, 0x0E);
  s0 = Ops::sha256rnds2(s0, s1, msg);
  if (Msg1) prev = Ops::sha256msg1(prev, cur);
}

template <class Ops>
SHA_NI_TARGET void sha256Blocks(std::uint32_t state[8], const std::uint8_t* p, std::size_t count,
                                const std::uint32_t* k) {
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  __m128i tmp = _mm_shuffle_epi32(load(state), 0xB1);
  __m128i s1 = _mm_shuffle_epi32(load(state + 4), 0x1B);
  __m128i s0 = _mm_alignr_epi8(tmp, s1, 8);  // ABEF
  s1 = _mm_blend_epi16(s1, tmp, 0xF0);       // CDGH
  for (; count; --count, p += 64) {
    const __m128i abef = s0, cdgh = s1;
    __m128i m0 = _mm_shuffle_epi8(load(p), mask);
    __m128i m1 = _mm_shuffle_epi8(load(p + 16), mask);
    __m128i m2 = _mm_shuffle_epi8(load(p + 32), mask);
    __m128i m3 = _mm_shuffle_epi8(load(p + 48), mask);
    sha256Quad<Ops, false, false>(s0, s1, m0, m1, m3, k);
    sha256Quad<Ops, false, true>(s0, s1, m1, m2, m0, k + 4);
    sha256Quad<Ops, false, true>(s0, s1, m2, m3, m1, k + 8);
    sha256Quad<Ops, true, true>(s0, s1, m3, m0, m2, k + 12);
    sha256Quad<Ops, true, true>(s0, s1, m0, m1, m3, k + 16);
    sha256Quad<Ops, true, true>(s0, s1, m1, m2, m0, k + 20);
    sha256Quad<Ops, true, true>(s0, s1, m2, m3, m1, k + 24);
    sha256Quad<Ops, true, true>(s0, s1, m3, m0, m2, k + 28);
    sha256Quad<Ops, true, true>(s0, s1, m0, m1, m3, k + 32);
    sha256Quad<Ops, true, true>(s0, s1, m1, m2, m0, k + 36);
    sha256Quad<Ops, true, true>(s0, s1, m2, m3, m1, k + 40);
    sha256Quad<Ops, true, true>(s0, s1, m3, m0, m2, k + 44);
    sha256Quad<Ops, true, true>(s0, s1, m0, m1, m3, k + 48);
    sha256Quad<Ops, true, false>(s0, s1, m1, m2, m0, k + 52);
    sha256Quad<Ops, true, false>(s0, s1, m2, m3, m1, k + 56);
    sha256Quad<Ops, false, false>(s0, s1, m3, m0, m2, k + 60);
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

// SHA-1 rounds 4g to 4g+3 (g from 1): `e` takes this group's words and
// `eNext` keeps the state for the next group's e. Msg2 completes the next
// group's words; Xor and Msg1 start those two and three groups ahead.
template <class Ops, int F, bool Msg2, bool Msg1, bool Xor>
SHA_NI_TARGET inline void sha1Group(__m128i& abcd, __m128i& e, __m128i& eNext, __m128i& cur, __m128i& next,
                                    __m128i& ahead2, __m128i& prev) {
  e = Ops::sha1nexte(e, cur);
  eNext = abcd;
  if (Msg2) next = Ops::sha1msg2(next, cur);
  abcd = Ops::template sha1rnds4<F>(abcd, e);
  if (Msg1) prev = Ops::sha1msg1(prev, cur);
  if (Xor) ahead2 = _mm_xor_si128(ahead2, cur);
}

template <class Ops>
SHA_NI_TARGET void sha1Blocks(std::uint32_t state[5], const std::uint8_t* p, std::size_t count) {
  const __m128i mask = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
  __m128i abcd = _mm_shuffle_epi32(load(state), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  __m128i e1;
  for (; count; --count, p += 64) {
    const __m128i abcdSave = abcd, eSave = e0;
    __m128i m0 = _mm_shuffle_epi8(load(p), mask);
    __m128i m1 = _mm_shuffle_epi8(load(p + 16), mask);
    __m128i m2 = _mm_shuffle_epi8(load(p + 32), mask);
    __m128i m3 = _mm_shuffle_epi8(load(p + 48), mask);
    e0 = _mm_add_epi32(e0, m0);
    e1 = abcd;
    abcd = Ops::template sha1rnds4<0>(abcd, e0);
    // Groups alternate e1 and e0; then: this, next, two ahead, previous.
    sha1Group<Ops, 0, false, true, false>(abcd, e1, e0, m1, m2, m3, m0);
    sha1Group<Ops, 0, false, true, true>(abcd, e0, e1, m2, m3, m0, m1);
    sha1Group<Ops, 0, true, true, true>(abcd, e1, e0, m3, m0, m1, m2);
    sha1Group<Ops, 0, true, true, true>(abcd, e0, e1, m0, m1, m2, m3);
    sha1Group<Ops, 1, true, true, true>(abcd, e1, e0, m1, m2, m3, m0);
    sha1Group<Ops, 1, true, true, true>(abcd, e0, e1, m2, m3, m0, m1);
    sha1Group<Ops, 1, true, true, true>(abcd, e1, e0, m3, m0, m1, m2);
    sha1Group<Ops, 1, true, true, true>(abcd, e0, e1, m0, m1, m2, m3);
    sha1Group<Ops, 1, true, true, true>(abcd, e1, e0, m1, m2, m3, m0);
    sha1Group<Ops, 2, true, true, true>(abcd, e0, e1, m2, m3, m0, m1);
    sha1Group<Ops, 2, true, true, true>(abcd, e1, e0, m3, m0, m1, m2);
    sha1Group<Ops, 2, true, true, true>(abcd, e0, e1, m0, m1, m2, m3);
    sha1Group<Ops, 2, true, true, true>(abcd, e1, e0, m1, m2, m3, m0);
    sha1Group<Ops, 2, true, true, true>(abcd, e0, e1, m2, m3, m0, m1);
    sha1Group<Ops, 3, true, true, true>(abcd, e1, e0, m3, m0, m1, m2);
    sha1Group<Ops, 3, true, true, true>(abcd, e0, e1, m0, m1, m2, m3);
    sha1Group<Ops, 3, true, false, true>(abcd, e1, e0, m1, m2, m3, m0);
    sha1Group<Ops, 3, true, false, false>(abcd, e0, e1, m2, m3, m0, m1);
    sha1Group<Ops, 3, false, false, false>(abcd, e1, e0, m3, m0, m1, m2);
    e0 = Ops::sha1nexte(e0, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

}  // namespace sha_ni
