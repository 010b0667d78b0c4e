#include "toolkit/crypto/byte_order.h"
#include "toolkit/crypto/sha_blocks.h"

using crypto_bytes::load32be;
using crypto_bytes::rotr32;

namespace sha_blocks {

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
// moved, and the schedule in a ring of 16 words computed one step ahead of
// its use.
#define S256_S0(x) (rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22))
#define S256_S1(x) (rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25))
#define S256_s0(x) (rotr32(x, 7) ^ rotr32(x, 18) ^ ((x) >> 3))
#define S256_s1(x) (rotr32(x, 17) ^ rotr32(x, 19) ^ ((x) >> 10))
#define S256_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define S256_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define S256_STEP(a, b, c, d, e, f, g, h, i)                           \
  {                                                                    \
    const std::uint32_t t1 = h + S256_S1(e) + S256_CH(e, f, g) + k[i] + w[(i) & 15]; \
    d += t1;                                                           \
    h = t1 + S256_S0(a) + S256_MAJ(a, b, c);                           \
  }
#define S256_SCHED(i) \
  w[(i) & 15] += S256_s1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + S256_s0(w[((i) + 1) & 15])
#define S256_EIGHT(i)                     \
  S256_STEP(a, b, c, d, e, f, g, h, i);   \
  S256_STEP(h, a, b, c, d, e, f, g, i + 1); \
  S256_STEP(g, h, a, b, c, d, e, f, i + 2); \
  S256_STEP(f, g, h, a, b, c, d, e, i + 3); \
  S256_STEP(e, f, g, h, a, b, c, d, i + 4); \
  S256_STEP(d, e, f, g, h, a, b, c, i + 5); \
  S256_STEP(c, d, e, f, g, h, a, b, i + 6); \
  S256_STEP(b, c, d, e, f, g, h, a, i + 7)

void sha256Portable(std::uint32_t state[8], const std::uint8_t* p, std::size_t count) {
  const std::uint32_t* k = kSha256K;
  for (; count; --count, p += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load32be(p + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    S256_EIGHT(0);
    S256_EIGHT(8);
    for (int j = 16; j < 64; j += 16) {
      k += 16;
      for (int i = 0; i < 16; ++i) S256_SCHED(i);
      S256_EIGHT(0);
      S256_EIGHT(8);
    }
    k = kSha256K;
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
