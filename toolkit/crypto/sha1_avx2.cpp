// SHA-1 on AVX2: the message schedule of two blocks at once, one block in
// each 128-bit lane and four words per lane, computed a pair ahead as W+K
// while the rounds of the pair before run; the rounds keep the five
// working words in registers, take one load per step and rotate with BMI2.
#include <immintrin.h>

#include <utility>

#include "toolkit/core/heap_block.h"
#include "toolkit/crypto/byte_order.h"
#include "toolkit/crypto/sha_blocks.h"

#define SHA1_AVX2 __attribute__((target("avx2,bmi2")))

namespace sha_blocks {
namespace {

SHA1_AVX2 inline __m256i rotl(__m256i x, int n) {
  return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

SHA1_AVX2 inline __m256i k(int j) {
  static constexpr std::uint32_t kK[4] = {0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xca62c1d6u};
  return _mm256_set1_epi32(int(kK[j / 5]));
}

// Step j of the schedule of blocks a and b: x[j % 8] holds words 4j to
// 4j + 3 of both, and wk[j] gets them plus K (block a's in wk[j][0..3],
// block b's in wk[j][4..7]).
SHA1_AVX2 __attribute__((always_inline)) inline void scheduleStep(int j, const std::uint8_t* a, const std::uint8_t* b,
                                                                 __m256i* x, std::uint32_t (*wk)[8]) {
  __m256i& w = x[j & 7];
  if (j < 4) {
    const __m256i swap = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9,
                                         10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    w = _mm256_shuffle_epi8(
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(b + 16 * j), reinterpret_cast<const __m128i*>(a + 16 * j)),
        swap);
  } else if (j < 8) {
    // W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]); the last word's
    // W[t-3] is this step's first, so it is added after.
    const __m256i w16 = x[(j - 4) & 7];
    const __m256i w14 = _mm256_alignr_epi8(x[(j - 3) & 7], w16, 8);
    const __m256i w3 = _mm256_srli_si256(x[(j - 1) & 7], 4);
    const __m256i r = rotl(_mm256_xor_si256(_mm256_xor_si256(w16, w14), _mm256_xor_si256(x[(j - 2) & 7], w3)), 1);
    w = _mm256_xor_si256(r, rotl(_mm256_slli_si256(r, 12), 1));
  } else {
    // From word 32 on the same words obey W[t] = rotl2(W[t-6] ^ W[t-16] ^
    // W[t-28] ^ W[t-32]), which reaches no word of its own step.
    const __m256i w6 = _mm256_alignr_epi8(x[(j - 1) & 7], x[(j - 2) & 7], 8);
    w = rotl(_mm256_xor_si256(_mm256_xor_si256(w6, x[(j - 4) & 7]), _mm256_xor_si256(x[(j - 7) & 7], w)), 2);
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(wk[j]), _mm256_add_epi32(w, k(j)));
}

struct Working {
  std::uint32_t a, b, c, d, e;
};

template <int T>
SHA1_AVX2 __attribute__((always_inline)) inline void step(Working& v, std::uint32_t wk) {
  using crypto_bytes::rotl32;
  std::uint32_t f;
  if constexpr (T < 20)
    f = (v.b & v.c) + (~v.b & v.d);
  else if constexpr (T < 40 || T >= 60)
    f = v.b ^ v.c ^ v.d;
  else
    f = (v.b & v.c) + (v.d & (v.b ^ v.c));
  v = Working{v.e + rotl32(v.a, 5) + f + wk, v.a, rotl32(v.b, 30), v.c, v.d};
}

// Steps 8r to 8r + 7 of one lane's block.
template <int R>
SHA1_AVX2 __attribute__((always_inline)) inline void eightSteps(Working& v, const std::uint32_t (*wk)[8], int lane) {
  const std::uint32_t* w0 = wk[2 * R] + 4 * lane;
  const std::uint32_t* w1 = wk[2 * R + 1] + 4 * lane;
  step<8 * R>(v, w0[0]);
  step<8 * R + 1>(v, w0[1]);
  step<8 * R + 2>(v, w0[2]);
  step<8 * R + 3>(v, w0[3]);
  step<8 * R + 4>(v, w1[0]);
  step<8 * R + 5>(v, w1[1]);
  step<8 * R + 6>(v, w1[2]);
  step<8 * R + 7>(v, w1[3]);
}

// The rounds of the block in `lane` of wk; with Next, the schedule of the
// next pair (steps first..first + 9) is spread over them.
template <bool Next, int... R>
SHA1_AVX2 __attribute__((always_inline)) inline void rounds(std::uint32_t state[5], const std::uint32_t (*wk)[8],
                                                           int lane, int first, const std::uint8_t* na,
                                                           const std::uint8_t* nb, __m256i* x, std::uint32_t (*nwk)[8],
                                                           std::integer_sequence<int, R...>) {
  Working v{state[0], state[1], state[2], state[3], state[4]};
  ((eightSteps<R>(v, wk, lane), Next ? scheduleStep(first + R, na, nb, x, nwk) : void()), ...);
  state[0] += v.a, state[1] += v.b, state[2] += v.c, state[3] += v.d, state[4] += v.e;
}

template <int... J>
SHA1_AVX2 __attribute__((always_inline)) inline void schedule(const std::uint8_t* a, const std::uint8_t* b,
                                                             __m256i* x, std::uint32_t (*wk)[8],
                                                             std::integer_sequence<int, J...>) {
  (scheduleStep(J, a, b, x, wk), ...);
}

using Passes = std::make_integer_sequence<int, 10>;

}  // namespace

SHA1_AVX2 void sha1Avx2(std::uint32_t state[5], const std::uint8_t* p, std::size_t count) {
  if (!count) return;
  alignas(32) std::uint32_t wk[2][20][8];
  __m256i x[8];
  // A last odd block is scheduled twice over.
  auto pairOf = [](std::size_t left) -> std::size_t { return left >= 2 ? 2 : 1; };
  std::size_t pair = pairOf(count);
  schedule(p, p + 64 * (pair - 1), x, wk[0], std::make_integer_sequence<int, 20>{});
  for (int cur = 0; count; cur ^= 1) {
    const std::size_t left = count - pair;
    const std::uint8_t* na = p + 64 * pair;
    if (left) {
      // Blocks follow, so this pair is whole.
      const std::size_t nextPair = pairOf(left);
      const std::uint8_t* nb = na + 64 * (nextPair - 1);
      rounds<true>(state, wk[cur], 0, 0, na, nb, x, wk[cur ^ 1], Passes{});
      rounds<true>(state, wk[cur], 1, 10, na, nb, x, wk[cur ^ 1], Passes{});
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
