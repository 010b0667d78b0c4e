/*
 * Folds whole 64-byte blocks into an eight-word SHA-256 state in plain integer code, and defines
 * the round constants that the vector and SHA-extension versions also read. Each block is loaded
 * as sixteen big-endian words, taken through 64 steps in four passes of sixteen, and added back
 * into the state, which the next block then starts from. Padding, message length and the initial
 * state are the caller's part: only full blocks may be passed in.
 */
#include "toolkit/crypto/byte_order.h"
#include "toolkit/crypto/sha_blocks.h"

using crypto_bytes::load32be;
using crypto_bytes::rotr32;

namespace sha_blocks {

// A const at namespace scope is local to its file by default; this declaration ahead of the
// definition gives the table external linkage, so the other files' extern declarations link to it.
extern const std::uint32_t kSha256K[64];
const std::uint32_t kSha256K[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u};

// Sixteen steps written out per pass, the working words renamed instead of
// moved, and the schedule kept in sixteen locals: each step updates its
// word for the step sixteen later, so rounds and schedule interleave. A
// second build of the same code for BMI2 (three-operand rotates) is
// chosen at run time where the CPU has it.
#define S256_S0(x) (rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22))
#define S256_S1(x) (rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25))
#define S256_s0(x) (rotr32(x, 7) ^ rotr32(x, 18) ^ ((x) >> 3))
#define S256_s1(x) (rotr32(x, 17) ^ rotr32(x, 19) ^ ((x) >> 10))
// Only d and h change: d becomes the new e and h the new a, which is why the next step passes the
// same names shifted by one place. The first bit expression takes f where e is 1 and g where e is
// 0 (e=1, f=0, g=1 gives 1^(1&1)=0, f's bit); the second is the majority of a, b and c.
#define S256_STEP(a, b, c, d, e, f, g, h, w, k)                                   \
  do {                                                                            \
    const std::uint32_t t = h + S256_S1(e) + ((g) ^ ((e) & ((f) ^ (g)))) + (k) + (w); \
    d += t;                                                                       \
    h = t + S256_S0(a) + (((a) & (b)) | ((c) & ((a) | (b))));                     \
  } while (0)
// Turns W[t] into W[t+16] in place, so it may run only after step t has used the old value.
#define S256_NEXT(w0, w14, w9, w1) w0 += S256_s1(w14) + w9 + S256_s0(w1)
// The order matters: the update of w02 to W[18] needs W[16], which w00 already holds by then.
// Eight steps bring the names round once, so after sixteen a to h are in their own places and the
// pass can repeat.
#define S256_SIXTEEN(k, SCHED)                                 \
  S256_STEP(a, b, c, d, e, f, g, h, w00, k[0]);                 \
  SCHED(w00, w14, w09, w01);                                   \
  S256_STEP(h, a, b, c, d, e, f, g, w01, k[1]);                 \
  SCHED(w01, w15, w10, w02);                                   \
  S256_STEP(g, h, a, b, c, d, e, f, w02, k[2]);                 \
  SCHED(w02, w00, w11, w03);                                   \
  S256_STEP(f, g, h, a, b, c, d, e, w03, k[3]);                 \
  SCHED(w03, w01, w12, w04);                                   \
  S256_STEP(e, f, g, h, a, b, c, d, w04, k[4]);                 \
  SCHED(w04, w02, w13, w05);                                   \
  S256_STEP(d, e, f, g, h, a, b, c, w05, k[5]);                 \
  SCHED(w05, w03, w14, w06);                                   \
  S256_STEP(c, d, e, f, g, h, a, b, w06, k[6]);                 \
  SCHED(w06, w04, w15, w07);                                   \
  S256_STEP(b, c, d, e, f, g, h, a, w07, k[7]);                 \
  SCHED(w07, w05, w00, w08);                                   \
  S256_STEP(a, b, c, d, e, f, g, h, w08, k[8]);                 \
  SCHED(w08, w06, w01, w09);                                   \
  S256_STEP(h, a, b, c, d, e, f, g, w09, k[9]);                 \
  SCHED(w09, w07, w02, w10);                                   \
  S256_STEP(g, h, a, b, c, d, e, f, w10, k[10]);                \
  SCHED(w10, w08, w03, w11);                                   \
  S256_STEP(f, g, h, a, b, c, d, e, w11, k[11]);                \
  SCHED(w11, w09, w04, w12);                                   \
  S256_STEP(e, f, g, h, a, b, c, d, w12, k[12]);                \
  SCHED(w12, w10, w05, w13);                                   \
  S256_STEP(d, e, f, g, h, a, b, c, w13, k[13]);                \
  SCHED(w13, w11, w06, w14);                                   \
  S256_STEP(c, d, e, f, g, h, a, b, w14, k[14]);                \
  SCHED(w14, w12, w07, w15);                                   \
  S256_STEP(b, c, d, e, f, g, h, a, w15, k[15]);                \
  SCHED(w15, w13, w08, w00)
#define S256_NONE(w0, w14, w9, w1)

__attribute__((target_clones("default", "bmi2"))) void sha256Portable(std::uint32_t state[8], const std::uint8_t* p,
                                                                      std::size_t count) {
  for (; count; --count, p += 64) {
    std::uint32_t w00 = load32be(p), w01 = load32be(p + 4), w02 = load32be(p + 8), w03 = load32be(p + 12);
    std::uint32_t w04 = load32be(p + 16), w05 = load32be(p + 20), w06 = load32be(p + 24), w07 = load32be(p + 28);
    std::uint32_t w08 = load32be(p + 32), w09 = load32be(p + 36), w10 = load32be(p + 40), w11 = load32be(p + 44);
    std::uint32_t w12 = load32be(p + 48), w13 = load32be(p + 52), w14 = load32be(p + 56), w15 = load32be(p + 60);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Three passes, at constants 0, 16 and 32; the last of them leaves W[48] to W[63] in the
    // sixteen locals.
    for (const std::uint32_t* k = kSha256K; k < kSha256K + 48; k += 16) {
      S256_SIXTEEN(k, S256_NEXT);
    }
    // No step would read W[64] and beyond, so the last pass skips the schedule. The macro appends
    // [0] to its argument, hence the parentheses around the sum.
    S256_SIXTEEN((kSha256K + 48), S256_NONE);
    // The block's result is added to the state it started from, modulo 2^32, not stored over it.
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

}  // namespace sha_blocks
