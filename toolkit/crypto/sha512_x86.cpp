// SHA-512 on AVX2: the message schedule of two blocks at once, one block in
// each 128-bit lane and two words per lane, computed ahead as W+K; the
// rounds then keep the eight working words in registers, take one load per
// step and rotate with BMI2.
#include <immintrin.h>

#include "toolkit/core/heap_block.h"
#include "toolkit/crypto/sha2_rounds.h"
#include "toolkit/crypto/sha_blocks.h"

#define SHA512_AVX2 __attribute__((target("avx2,bmi2")))

namespace sha_blocks {
namespace {

SHA512_AVX2 inline __m256i rotr(__m256i x, int n) {
  return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}
SHA512_AVX2 inline __m256i sigma0(__m256i x) {
  return _mm256_xor_si256(_mm256_xor_si256(rotr(x, 1), rotr(x, 8)), _mm256_srli_epi64(x, 7));
}
SHA512_AVX2 inline __m256i sigma1(__m256i x) {
  return _mm256_xor_si256(_mm256_xor_si256(rotr(x, 19), rotr(x, 61)), _mm256_srli_epi64(x, 6));
}

// K of steps 2j and 2j + 1 in both lanes.
SHA512_AVX2 inline __m256i k(int j) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha512K + 2 * j)));
}

// wk[t / 2][t % 2] is W+K of step t for block a, wk[t / 2][2 + t % 2] for b.
SHA512_AVX2 inline void schedule(const std::uint8_t* a, const std::uint8_t* b, std::uint64_t (*wk)[4]) {
  const __m256i swap = _mm256_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                       14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  // x[j % 8] holds words 2j and 2j + 1 of both blocks.
  __m256i x[8];
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) {
    x[j] = _mm256_shuffle_epi8(
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b + 16 * j), reinterpret_cast<const __m128i*>(a + 16 * j)),
        swap);
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk[j]), _mm256_add_epi64(x[j], k(j)));
  }
#pragma GCC unroll 8
  for (int j = 8; j < 40; ++j) {
    const __m256i w15 = _mm256_alignr_epi8(x[(j + 1) & 7], x[j & 7], 8);
    const __m256i w7 = _mm256_alignr_epi8(x[(j + 5) & 7], x[(j + 4) & 7], 8);
    x[j & 7] = _mm256_add_epi64(_mm256_add_epi64(x[j & 7], sigma0(w15)), _mm256_add_epi64(w7, sigma1(x[(j + 7) & 7])));
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk[j]), _mm256_add_epi64(x[j & 7], k(j)));
  }
}

SHA512_AVX2 inline void rounds(std::uint64_t state[8], const std::uint64_t (*wk)[4], int lane) {
  using Word = std::uint64_t;
  using Shape = sha2_rounds::Sha512Shape;
  using sha2_rounds::rotr;
  Word a = state[0], b = state[1], c = state[2], d = state[3];
  Word e = state[4], f = state[5], g = state[6], h = state[7];
  for (int j = 0; j < 40; j += 4) {
    SHA2_STEP(a, b, c, d, e, f, g, h, Word(0), wk[j][lane]);
    SHA2_STEP(h, a, b, c, d, e, f, g, Word(0), wk[j][lane + 1]);
    SHA2_STEP(g, h, a, b, c, d, e, f, Word(0), wk[j + 1][lane]);
    SHA2_STEP(f, g, h, a, b, c, d, e, Word(0), wk[j + 1][lane + 1]);
    SHA2_STEP(e, f, g, h, a, b, c, d, Word(0), wk[j + 2][lane]);
    SHA2_STEP(d, e, f, g, h, a, b, c, Word(0), wk[j + 2][lane + 1]);
    SHA2_STEP(c, d, e, f, g, h, a, b, Word(0), wk[j + 3][lane]);
    SHA2_STEP(b, c, d, e, f, g, h, a, Word(0), wk[j + 3][lane + 1]);
  }
  state[0] += a, state[1] += b, state[2] += c, state[3] += d;
  state[4] += e, state[5] += f, state[6] += g, state[7] += h;
}

}  // namespace

SHA512_AVX2 void sha512Avx2(std::uint64_t state[8], const std::uint8_t* p, std::size_t count) {
  alignas(32) std::uint64_t wk[40][4];
  while (count) {
    // A last odd block is scheduled twice over.
    const std::size_t pair = count >= 2 ? 2 : 1;
    schedule(p, p + 128 * (pair - 1), wk);
    rounds(state, wk, 0);
    if (pair == 2) rounds(state, wk, 2);
    p += 128 * pair;
    count -= pair;
  }
  secureZero(wk, sizeof wk);
}

}  // namespace sha_blocks
