// The SHA-extension block functions run over a software model of the SHA
// instructions (their definitions in the Intel architecture manual), so
// that the rounds, the schedule and the state shuffles are checked against
// the portable code also on CPUs without the extensions. The real
// instructions run in the digest tests where the CPU has them.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "toolkit/crypto/sha_blocks.h"
#include "toolkit/crypto/sha_ni_rounds.h"

namespace sha_blocks {
// A const at namespace scope has internal linkage by default, so extern is needed to reach the
// table defined in the library. The modelled rounds then run with the library's own constants.
extern const std::uint32_t kSha256K[64];
}

namespace {

using W4 = std::uint32_t[4];  // element 0 is bits 31:0

void get(__m128i v, W4 w) { std::memcpy(w, &v, 16); }
__m128i put(const W4 w) {
  __m128i v;
  std::memcpy(&v, w, 16);
  return v;
}
// For both rotates n must lie between 1 and 31, because n = 0 would shift a 32-bit value by 32,
// which is undefined.
std::uint32_t rol(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
std::uint32_t ror(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The block functions take this type as their template argument and call its static members where
// the CPU instructions would stand. Initializers such as {f, e, b, a} list the lowest element
// first, so the leading state word sits in the highest element.
struct ModelOps {
  static __m128i sha256rnds2(__m128i src1, __m128i src2, __m128i wk) {
    W4 s1, s2, k;
    get(src1, s1);
    get(src2, s2);
    get(wk, k);
    // The state is split over two registers: src2 holds a, b, e, f and src1 holds c, d, g, h, each
    // from the highest element down.
    std::uint32_t a = s2[3], b = s2[2], c = s1[3], d = s1[2], e = s2[1], f = s2[0], g = s1[1], h = s1[0];
    for (int i = 0; i < 2; ++i) {
      const std::uint32_t ch = (e & f) ^ (~e & g), maj = (a & b) ^ (a & c) ^ (b & c);
      const std::uint32_t s0 = ror(a, 2) ^ ror(a, 13) ^ ror(a, 22), s1x = ror(e, 6) ^ ror(e, 11) ^ ror(e, 25);
      const std::uint32_t t = ch + s1x + k[i] + h;
      // The order matters: e must take the old d before d is overwritten with c, and t was
      // computed from the old values beforehand.
      h = g, g = f, f = e, e = t + d;
      d = c, c = b, b = a, a = t + maj + s0;
    }
    // Only the new a, b, e, f are returned. After two rounds the new c, d, g, h are the old a, b,
    // e, f, so the caller already has them in src2.
    const W4 out = {f, e, b, a};
    return put(out);
  }
  static std::uint32_t sigma0(std::uint32_t x) { return ror(x, 7) ^ ror(x, 18) ^ (x >> 3); }
  static std::uint32_t sigma1(std::uint32_t x) { return ror(x, 17) ^ ror(x, 19) ^ (x >> 10); }
  static __m128i sha256msg1(__m128i src1, __m128i src2) {
    W4 s1, s2;
    get(src1, s1);
    get(src2, s2);
    // Each word gets sigma0 of its successor. The successor of the last one is the first word of
    // the next vector, which is why src2 is needed.
    const W4 out = {s1[0] + sigma0(s1[1]), s1[1] + sigma0(s1[2]), s1[2] + sigma0(s1[3]), s1[3] + sigma0(s2[0])};
    return put(out);
  }
  static __m128i sha256msg2(__m128i src1, __m128i src2) {
    W4 s1, s2;
    get(src1, s1);
    get(src2, s2);
    const std::uint32_t w16 = s1[0] + sigma1(s2[2]), w17 = s1[1] + sigma1(s2[3]);
    // The upper two words depend on the two just computed, so w16 and w17 have to be finished
    // first.
    const W4 out = {w16, w17, s1[2] + sigma1(w16), s1[3] + sigma1(w17)};
    return put(out);
  }
  template <int F>
  static __m128i sha1rnds4(__m128i src1, __m128i src2) {
    static const std::uint32_t kK[4] = {0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xca62c1d6u};
    W4 s1, s2;
    get(src1, s1);
    get(src2, s2);
    // The fifth state word does not fit in src1. It starts at 0 because it is expected to be
    // already added to the highest word of src2, the one the first round uses.
    std::uint32_t a = s1[3], b = s1[2], c = s1[1], d = s1[0], e = 0;
    const std::uint32_t w[4] = {s2[3], s2[2], s2[1], s2[0]};
    for (int i = 0; i < 4; ++i) {
      // F selects both the function and the constant: 0 is choose, 2 is majority, and 1 and 3
      // share parity but use different constants.
      const std::uint32_t f = F == 0 ? (b & c) ^ (~b & d) : F == 2 ? (b & c) ^ (b & d) ^ (c & d) : b ^ c ^ d;
      const std::uint32_t t = f + rol(a, 5) + w[i] + e + kK[F];
      e = d, d = c, c = rol(b, 30), b = a, a = t;
    }
    const W4 out = {d, c, b, a};
    return put(out);
  }
  static __m128i sha1nexte(__m128i src1, __m128i src2) {
    W4 s1, s2;
    get(src1, s1);
    get(src2, s2);
    // After four rounds e is the a from before them, rotated by 30. It is therefore rebuilt from
    // the earlier state and added to the highest word only.
    s2[3] += rol(s1[3], 30);
    return put(s2);
  }
  static __m128i sha1msg1(__m128i src1, __m128i src2) {
    W4 s1, s2;
    get(src1, s1);
    get(src2, s2);
    const W4 out = {s1[0] ^ s2[2], s1[1] ^ s2[3], s1[2] ^ s1[0], s1[3] ^ s1[1]};
    return put(out);
  }
  static __m128i sha1msg2(__m128i src1, __m128i src2) {
    W4 s1, s2;
    get(src1, s1);
    get(src2, s2);
    const std::uint32_t w16 = rol(s1[3] ^ s2[2], 1), w17 = rol(s1[2] ^ s2[1], 1), w18 = rol(s1[1] ^ s2[0], 1);
    // The last word needs w16 from this same step, so it cannot be computed independently of the
    // others.
    const W4 out = {rol(s1[0] ^ w16, 1), w18, w17, w16};
    return put(out);
  }
};

TEST(ShaExtensionRounds, MatchThePortableBlockFunctions) {
  std::mt19937 rng(99);
  // More than one block also checks that the state carries over and that the data pointer advances
  // by 64 bytes.
  for (std::size_t blocks : {1, 2, 5}) {
    std::vector<std::uint8_t> data(64 * blocks);
    for (auto& b : data) b = std::uint8_t(rng());
    std::uint32_t a[8], b[8];
    // Both copies start from the same random state, not the standard initial values, and are
    // updated in place. The fixed seed makes a failure repeatable.
    for (int i = 0; i < 8; ++i) a[i] = b[i] = rng();
    sha_blocks::sha256Portable(a, data.data(), blocks);
    sha_ni::sha256Blocks<ModelOps>(b, data.data(), blocks, sha_blocks::kSha256K);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << "SHA-256, " << blocks << " blocks";
    std::uint32_t c[5], d[5];
    for (int i = 0; i < 5; ++i) c[i] = d[i] = rng();
    sha_blocks::sha1Portable(c, data.data(), blocks);
    sha_ni::sha1Blocks<ModelOps>(d, data.data(), blocks);
    EXPECT_EQ(0, std::memcmp(c, d, sizeof c)) << "SHA-1, " << blocks << " blocks";
  }
}

}  // namespace
