/*
 * Folds whole message blocks into a SHA-256 or SHA-512 state from a single template. A shape type
 * supplies the word type, round count and rotation amounts, the step and schedule macros build the
 * rounds from it, and the block function loads the words, runs the passes and adds the result to
 * the state. The AVX2 versions take only the step macro and a shape, and feed it words scheduled
 * elsewhere. Round constants, padding and the initial state come from the caller.
 */
#pragma once
// The SHA-256 and SHA-512 block functions: one shape on 32- or 64-bit
// words. Sixteen steps written out per pass, the working words renamed
// instead of moved, and the schedule kept in sixteen locals: each step
// updates its word for the step sixteen later, so rounds and schedule
// interleave.
#include <cstddef>
#include <cstdint>

#include "toolkit/crypto/byte_order.h"

namespace sha2_rounds {

// The mask on the left shift keeps n = 0 defined: for 32-bit words the count 32 becomes 0 and x
// comes back unchanged. With n = 7 it shifts right by 7 and left by 25.
template <class W>
inline W rotr(W x, int n) {
  return (x >> n) | (x << ((8 * sizeof(W) - n) & (8 * sizeof(W) - 1)));
}
// W must be a 4- or 8-byte word, since every size other than 4 takes the 64-bit load.
template <class W>
inline W loadBe(const std::uint8_t* p) {
  if constexpr (sizeof(W) == 4)
    return crypto_bytes::load32be(p);
  else
    return crypto_bytes::load64be(p);
}

// The rotation and shift amounts of the four sigma functions.
struct Sha256Shape {
  using Word = std::uint32_t;
  // Must be a multiple of 16, because the rounds run in whole passes of sixteen.
  static constexpr int kRounds = 64;
  // In s0 and s1 the third number is a plain shift, which drops bits; the other amounts are
  // rotations.
  static constexpr int S0[3] = {2, 13, 22}, S1[3] = {6, 11, 25}, s0[3] = {7, 18, 3}, s1[3] = {17, 19, 10};
};
struct Sha512Shape {
  using Word = std::uint64_t;
  static constexpr int kRounds = 80;
  static constexpr int S0[3] = {28, 34, 39}, S1[3] = {14, 18, 41}, s0[3] = {1, 8, 7}, s1[3] = {19, 61, 6};
};

// These macros take Word, Shape and rotr from the scope they expand in, so each function using
// them must have all three visible.
#define SHA2_S0(x) (rotr<Word>(x, Shape::S0[0]) ^ rotr<Word>(x, Shape::S0[1]) ^ rotr<Word>(x, Shape::S0[2]))
#define SHA2_S1(x) (rotr<Word>(x, Shape::S1[0]) ^ rotr<Word>(x, Shape::S1[1]) ^ rotr<Word>(x, Shape::S1[2]))
#define SHA2_s0(x) (rotr<Word>(x, Shape::s0[0]) ^ rotr<Word>(x, Shape::s0[1]) ^ ((x) >> Shape::s0[2]))
#define SHA2_s1(x) (rotr<Word>(x, Shape::s1[0]) ^ rotr<Word>(x, Shape::s1[1]) ^ ((x) >> Shape::s1[2]))
// The sum wraps at the word size. w and k are merely added, so a caller holding W+K already summed
// passes it as k with a zero w, as the AVX2 rounds do.
#define SHA2_STEP(a, b, c, d, e, f, g, h, w, k)                                 \
  do {                                                                          \
    const Word t = h + SHA2_S1(e) + ((g) ^ ((e) & ((f) ^ (g)))) + (k) + (w);    \
    d += t;                                                                     \
    h = t + SHA2_S0(a) + (((a) & (b)) | ((c) & ((a) | (b))));                   \
  } while (0)
// For example, w00 goes from W[0] to W[16] = s1(W[14]) + W[9] + s0(W[1]) + W[0].
#define SHA2_NEXT(w0, w14, w9, w1) w0 += SHA2_s1(w14) + w9 + SHA2_s0(w1)
#define SHA2_NONE(w0, w14, w9, w1)
// Each update follows the step that consumes its word and comes before the next word's update:
// W[17] still needs the old W[2] in w02, while W[18] needs the new W[16] in w00.
#define SHA2_SIXTEEN(k, SCHED)                                 \
  SHA2_STEP(a, b, c, d, e, f, g, h, w00, k[0]);                 \
  SCHED(w00, w14, w09, w01);                                   \
  SHA2_STEP(h, a, b, c, d, e, f, g, w01, k[1]);                 \
  SCHED(w01, w15, w10, w02);                                   \
  SHA2_STEP(g, h, a, b, c, d, e, f, w02, k[2]);                 \
  SCHED(w02, w00, w11, w03);                                   \
  SHA2_STEP(f, g, h, a, b, c, d, e, w03, k[3]);                 \
  SCHED(w03, w01, w12, w04);                                   \
  SHA2_STEP(e, f, g, h, a, b, c, d, w04, k[4]);                 \
  SCHED(w04, w02, w13, w05);                                   \
  SHA2_STEP(d, e, f, g, h, a, b, c, w05, k[5]);                 \
  SCHED(w05, w03, w14, w06);                                   \
  SHA2_STEP(c, d, e, f, g, h, a, b, w06, k[6]);                 \
  SCHED(w06, w04, w15, w07);                                   \
  SHA2_STEP(b, c, d, e, f, g, h, a, w07, k[7]);                 \
  SCHED(w07, w05, w00, w08);                                   \
  SHA2_STEP(a, b, c, d, e, f, g, h, w08, k[8]);                 \
  SCHED(w08, w06, w01, w09);                                   \
  SHA2_STEP(h, a, b, c, d, e, f, g, w09, k[9]);                 \
  SCHED(w09, w07, w02, w10);                                   \
  SHA2_STEP(g, h, a, b, c, d, e, f, w10, k[10]);                \
  SCHED(w10, w08, w03, w11);                                   \
  SHA2_STEP(f, g, h, a, b, c, d, e, w11, k[11]);                \
  SCHED(w11, w09, w04, w12);                                   \
  SHA2_STEP(e, f, g, h, a, b, c, d, w12, k[12]);                \
  SCHED(w12, w10, w05, w13);                                   \
  SHA2_STEP(d, e, f, g, h, a, b, c, w13, k[13]);                \
  SCHED(w13, w11, w06, w14);                                   \
  SHA2_STEP(c, d, e, f, g, h, a, b, w14, k[14]);                \
  SCHED(w14, w12, w07, w15);                                   \
  SHA2_STEP(b, c, d, e, f, g, h, a, w15, k[15]);                \
  SCHED(w15, w13, w08, w00)

// kTable must hold Shape::kRounds constants. A count of 0 leaves the state as it was.
template <class Shape>
__attribute__((always_inline)) inline void blocks(typename Shape::Word state[8], const std::uint8_t* p,
                                                  std::size_t count, const typename Shape::Word* kTable) {
  using Word = typename Shape::Word;
  // A block is sixteen words: 64 bytes when n is 4, 128 when n is 8.
  constexpr std::size_t n = sizeof(Word);
  for (; count; --count, p += 16 * n) {
    Word w00 = loadBe<Word>(p), w01 = loadBe<Word>(p + n), w02 = loadBe<Word>(p + 2 * n);
    Word w03 = loadBe<Word>(p + 3 * n), w04 = loadBe<Word>(p + 4 * n), w05 = loadBe<Word>(p + 5 * n);
    Word w06 = loadBe<Word>(p + 6 * n), w07 = loadBe<Word>(p + 7 * n), w08 = loadBe<Word>(p + 8 * n);
    Word w09 = loadBe<Word>(p + 9 * n), w10 = loadBe<Word>(p + 10 * n), w11 = loadBe<Word>(p + 11 * n);
    Word w12 = loadBe<Word>(p + 12 * n), w13 = loadBe<Word>(p + 13 * n), w14 = loadBe<Word>(p + 14 * n);
    Word w15 = loadBe<Word>(p + 15 * n);
    Word a = state[0], b = state[1], c = state[2], d = state[3];
    Word e = state[4], f = state[5], g = state[6], h = state[7];
    // Start of the final sixteen constants: offset 48 for SHA-256 and 64 for SHA-512, so three or
    // four scheduling passes run before the last one.
    const Word* const last = kTable + Shape::kRounds - 16;
    for (const Word* k = kTable; k < last; k += 16) {
      SHA2_SIXTEEN(k, SHA2_NEXT);
    }
    // Runs without the schedule, as no later step would use the words it made.
    SHA2_SIXTEEN(last, SHA2_NONE);
    // By now a to h are back under their own names, so each adds to its own state word; the next
    // block loads these sums.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

}  // namespace sha2_rounds
