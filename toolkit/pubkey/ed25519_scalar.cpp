// Barrett reduction in 64-bit words: q estimates x / L from the top words of
// x and mu = floor(2^512 / L); the remainder is then below 3L and two masked
// subtractions finish it. No branch or index depends on the value.
#include "toolkit/pubkey/ed25519_scalar.h"

#include "toolkit/core/heap_block.h"

namespace ed25519 {

namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t kL[4] = {0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0, 0x1000000000000000ULL};
constexpr std::uint64_t kMu[5] = {0xed9ce5a30a2c131bULL, 0x2106215d086329a7ULL, 0xffffffffffffffebULL,
                                  0xffffffffffffffffULL, 0xf};

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t r = 0;
  for (int i = 7; i >= 0; --i) r = (r << 8) | p[i];
  return r;
}

// r (5 words) minus L when r >= L, without a branch.
void subtractLIfAbove(std::uint64_t r[5]) {
  std::uint64_t t[5];
  std::uint64_t borrow = 0;
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t l = i < 4 ? kL[i] : 0;
    const u128 d = u128(r[i]) - l - borrow;
    t[i] = std::uint64_t(d);
    borrow = std::uint64_t(d >> 64) & 1;
  }
  const std::uint64_t keep = 0 - borrow;  // all ones when r < L
  for (int i = 0; i < 5; ++i) r[i] = (r[i] & keep) | (t[i] & ~keep);
}

void reduceWords(std::uint8_t out[32], const std::uint64_t x[8]) {
  std::uint64_t q2[10] = {};
  for (int i = 0; i < 5; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < 5; ++j) {
      const u128 p = u128(x[3 + i]) * kMu[j] + q2[i + j] + carry;
      q2[i + j] = std::uint64_t(p);
      carry = std::uint64_t(p >> 64);
    }
    q2[i + 5] = carry;
  }
  const std::uint64_t* q3 = q2 + 5;
  std::uint64_t r2[5] = {};
  for (int i = 0; i < 5; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < 4 && i + j < 5; ++j) {
      const u128 p = u128(q3[i]) * kL[j] + r2[i + j] + carry;
      r2[i + j] = std::uint64_t(p);
      carry = std::uint64_t(p >> 64);
    }
    if (i + 4 < 5) r2[i + 4] += carry;
  }
  std::uint64_t r[5];
  std::uint64_t borrow = 0;
  for (int i = 0; i < 5; ++i) {
    const u128 d = u128(x[i]) - r2[i] - borrow;
    r[i] = std::uint64_t(d);
    borrow = std::uint64_t(d >> 64) & 1;
  }
  subtractLIfAbove(r);
  subtractLIfAbove(r);
  for (int i = 0; i < 32; ++i) out[i] = std::uint8_t(r[i / 8] >> (8 * (i % 8)));
  secureZero(q2, sizeof q2);
  secureZero(r, sizeof r);
}

}  // namespace

void scReduce64(std::uint8_t out[32], const std::uint8_t in[64]) {
  std::uint64_t x[8];
  for (int i = 0; i < 8; ++i) x[i] = load64(in + 8 * i);
  reduceWords(out, x);
  secureZero(x, sizeof x);
}

void scMulAdd(std::uint8_t out[32], const std::uint8_t a[32], const std::uint8_t b[32], const std::uint8_t c[32]) {
  std::uint64_t aw[4], bw[4], x[8] = {};
  for (int i = 0; i < 4; ++i) {
    aw[i] = load64(a + 8 * i);
    bw[i] = load64(b + 8 * i);
    x[i] = load64(c + 8 * i);
  }
  // c + a * b: a and b below 2^253 and 2^255 keep the sum below 2^512.
  for (int i = 0; i < 4; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < 4; ++j) {
      const u128 p = u128(aw[i]) * bw[j] + x[i + j] + carry;
      x[i + j] = std::uint64_t(p);
      carry = std::uint64_t(p >> 64);
    }
    for (int k = i + 4; k < 8; ++k) {
      const u128 s = u128(x[k]) + carry;
      x[k] = std::uint64_t(s);
      carry = std::uint64_t(s >> 64);
    }
  }
  reduceWords(out, x);
  secureZero(aw, sizeof aw);
  secureZero(bw, sizeof bw);
  secureZero(x, sizeof x);
}

bool scIsCanonical(const std::uint8_t s[32]) {
  for (int i = 3; i >= 0; --i) {
    const std::uint64_t w = load64(s + 8 * i);
    if (w != kL[i]) return w < kL[i];
  }
  return false;
}

}  // namespace ed25519
