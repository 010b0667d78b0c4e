// SHA-256 on AVX2: the message schedule of two blocks at once, one block in
// each 128-bit lane and four words per lane, computed a pair ahead as W+K
// while the rounds of the pair before run; the rounds keep the eight
// working words in registers, take one load per step and rotate with BMI2.
#include <immintrin.h>

#include <utility>

#include "toolkit/core/heap_block.h"
#include "toolkit/crypto/sha2_rounds.h"
#include "toolkit/crypto/sha_blocks.h"

#define SHA256_AVX2 __attribute__((target("avx2,bmi2")))

namespace sha_blocks {

extern const std::uint32_t kSha256K[64];

namespace {

SHA256_AVX2 inline __m256i rotr(__m256i x, int n) {
  return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
}
SHA256_AVX2 inline __m256i sigma0(__m256i x) {
  return _mm256_xor_si256(_mm256_xor_si256(rotr(x, 7), rotr(x, 18)), _mm256_srli_epi32(x, 3));
}
SHA256_AVX2 inline __m256i sigma1(__m256i x) {
  return _mm256_xor_si256(_mm256_xor_si256(rotr(x, 17), rotr(x, 19)), _mm256_srli_epi32(x, 10));
}

// K of steps 4j to 4j + 3 in both lanes.
SHA256_AVX2 inline __m256i k(int j) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * j)));
}

// Step j of the schedule of blocks a and b: x[j % 4] holds words 4j to
// 4j + 3 of both, and wk[j] gets them plus K (block a's in wk[j][0..3],
// block b's in wk[j][4..7]).
SHA256_AVX2 __attribute__((always_inline)) inline void scheduleStep(int j, const std::uint8_t* a,
                                                                   const std::uint8_t* b, __m256i* x,
                                                                   std::uint32_t (*wk)[8]) {
  if (j < 4) {
    const __m256i swap = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9,
                                         10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    x[j] = _mm256_shuffle_epi8(
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b + 16 * j), reinterpret_cast<const __m128i*>(a + 16 * j)),
        swap);
  } else {
    const __m256i w16 = x[j & 3], w4 = x[(j + 3) & 3];
    const __m256i w15 = _mm256_alignr_epi8(x[(j + 1) & 3], w16, 4);
    const __m256i w7 = _mm256_alignr_epi8(w4, x[(j + 2) & 3], 4);
    __m256i t = _mm256_add_epi32(_mm256_add_epi32(w16, sigma0(w15)), w7);
    // Words 0 and 1 take sigma1 of the last two of the step before; words
    // 2 and 3 take it of words 0 and 1 just made.
    t = _mm256_add_epi32(t, _mm256_srli_si256(sigma1(w4), 8));
    x[j & 3] = _mm256_add_epi32(t, _mm256_slli_si256(sigma1(t), 8));
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(wk[j]), _mm256_add_epi32(x[j & 3], k(j)));
}

struct Working {
  std::uint32_t a, b, c, d, e, f, g, h;
};

// Steps 8r to 8r + 7 of one lane's block.
SHA256_AVX2 __attribute__((always_inline)) inline void eightSteps(Working& v, const std::uint32_t (*wk)[8], int r,
                                                                 int lane) {
  using Word = std::uint32_t;
  using Shape = sha2_rounds::Sha256Shape;
  using sha2_rounds::rotr;
  Word a = v.a, b = v.b, c = v.c, d = v.d, e = v.e, f = v.f, g = v.g, h = v.h;
  const std::uint32_t* w0 = wk[2 * r] + 4 * lane;
  const std::uint32_t* w1 = wk[2 * r + 1] + 4 * lane;
  SHA2_STEP(a, b, c, d, e, f, g, h, Word(0), w0[0]);
  SHA2_STEP(h, a, b, c, d, e, f, g, Word(0), w0[1]);
  SHA2_STEP(g, h, a, b, c, d, e, f, Word(0), w0[2]);
  SHA2_STEP(f, g, h, a, b, c, d, e, Word(0), w0[3]);
  SHA2_STEP(e, f, g, h, a, b, c, d, Word(0), w1[0]);
  SHA2_STEP(d, e, f, g, h, a, b, c, Word(0), w1[1]);
  SHA2_STEP(c, d, e, f, g, h, a, b, Word(0), w1[2]);
  SHA2_STEP(b, c, d, e, f, g, h, a, Word(0), w1[3]);
  v = Working{a, b, c, d, e, f, g, h};
}

// The rounds of the block in `lane` of wk; with Next, the schedule of the
// next pair (steps first..first + 7) is spread over them, so the vector
// and the scalar units work at the same time.
template <bool Next, int... R>
SHA256_AVX2 __attribute__((always_inline)) inline void rounds(std::uint32_t state[8], const std::uint32_t (*wk)[8],
                                                             int lane, int first, const std::uint8_t* na,
                                                             const std::uint8_t* nb, __m256i* x,
                                                             std::uint32_t (*nwk)[8], std::integer_sequence<int, R...>) {
  Working v{state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7]};
  ((eightSteps(v, wk, R, lane), Next ? scheduleStep(first + R, na, nb, x, nwk) : void()), ...);
  state[0] += v.a, state[1] += v.b, state[2] += v.c, state[3] += v.d;
  state[4] += v.e, state[5] += v.f, state[6] += v.g, state[7] += v.h;
}

template <int... J>
SHA256_AVX2 __attribute__((always_inline)) inline void schedule(const std::uint8_t* a, const std::uint8_t* b,
                                                               __m256i* x, std::uint32_t (*wk)[8],
                                                               std::integer_sequence<int, J...>) {
  (scheduleStep(J, a, b, x, wk), ...);
}

using Passes = std::make_integer_sequence<int, 8>;

}  // namespace

SHA256_AVX2 void sha256Avx2(std::uint32_t state[8], const std::uint8_t* p, std::size_t count) {
  if (!count) return;
  alignas(32) std::uint32_t wk[2][16][8];
  __m256i x[4];
  // A last odd block is scheduled twice over.
  auto pairOf = [](std::size_t left) -> std::size_t { return left >= 2 ? 2 : 1; };
  std::size_t pair = pairOf(count);
  schedule(p, p + 64 * (pair - 1), x, wk[0], std::make_integer_sequence<int, 16>{});
  for (int cur = 0; count; cur ^= 1) {
    const std::size_t left = count - pair;
    const std::uint8_t* na = p + 64 * pair;
    if (left) {
      // Blocks follow, so this pair is whole.
      const std::size_t nextPair = pairOf(left);
      const std::uint8_t* nb = na + 64 * (nextPair - 1);
      rounds<true>(state, wk[cur], 0, 0, na, nb, x, wk[cur ^ 1], Passes{});
      rounds<true>(state, wk[cur], 1, 8, na, nb, x, wk[cur ^ 1], Passes{});
      pair = nextPair;
    } else {
      rounds<false>(state, wk[cur], 0, 0, nullptr, nullptr, x, nullptr, Passes{});
      if (pair == 2) rounds<false>(state, wk[cur], 1, 0, nullptr, nullptr, x, nullptr, Passes{});
    }
    p = na;
    count = left;
  }
  secureZero(wk, sizeof wk);
}

}  // namespace sha_blocks
