#pragma once
// Arithmetic modulo p = 2^255 - 19 in five limbs of 51 bits, shared by X25519
// and Ed25519. Every routine runs in time independent of the values; limbs
// of results stay below 2^52 so any result may feed any other routine.
#include <cstdint>

namespace curve25519 {

struct Fe {
  std::uint64_t v[5];
};

Fe feZero();
Fe feOne();
Fe feFromInt(std::uint32_t n);
// Reads 32 little-endian bytes; the top bit is ignored.
Fe feFromBytes(const std::uint8_t in[32]);
// Writes the canonical (fully reduced) form.
void feToBytes(std::uint8_t out[32], const Fe& a);
Fe feAdd(const Fe& a, const Fe& b);
Fe feSub(const Fe& a, const Fe& b);
Fe feNeg(const Fe& a);
Fe feMul(const Fe& a, const Fe& b);
Fe feSquare(const Fe& a);
Fe feMulSmall(const Fe& a, std::uint32_t n);
Fe feInvert(const Fe& z);
// z^((p-5)/8), the step of the square root in point decoding.
Fe fePow22523(const Fe& z);
// Swaps a and b when bit is 1, copies b into a when cmov's bit is 1.
void feCswap(Fe& a, Fe& b, std::uint64_t bit);
void feCmov(Fe& a, const Fe& b, std::uint64_t bit);
bool feIsZero(const Fe& a);
// The low bit of the canonical form (the "sign" of an x coordinate).
int feIsNegative(const Fe& a);

// Limb i holds bits 51*i .. 51*i+50. Products run in 128 bits; the wrap
// of 2^255 is the multiplication by 19. Defined here, inline: they run
// thousands of times per scalar multiplication.


namespace detail {

inline constexpr std::uint64_t kMask = (std::uint64_t(1) << 51) - 1;
using u128 = unsigned __int128;

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t r = 0;
  for (int i = 7; i >= 0; --i) r = (r << 8) | p[i];
  return r;
}

inline void store64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

inline Fe carry(std::uint64_t h0, std::uint64_t h1, std::uint64_t h2, std::uint64_t h3, std::uint64_t h4) {
  h1 += h0 >> 51;
  h0 &= kMask;
  h2 += h1 >> 51;
  h1 &= kMask;
  h3 += h2 >> 51;
  h2 &= kMask;
  h4 += h3 >> 51;
  h3 &= kMask;
  h0 += 19 * (h4 >> 51);
  h4 &= kMask;
  h1 += h0 >> 51;
  h0 &= kMask;
  return Fe{{h0, h1, h2, h3, h4}};
}

inline Fe carryWide(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
  r1 += std::uint64_t(r0 >> 51);
  r2 += std::uint64_t(r1 >> 51);
  r3 += std::uint64_t(r2 >> 51);
  r4 += std::uint64_t(r3 >> 51);
  std::uint64_t h0 = std::uint64_t(r0) & kMask;
  h0 += 19 * std::uint64_t(r4 >> 51);
  std::uint64_t h1 = (std::uint64_t(r1) & kMask) + (h0 >> 51);
  h0 &= kMask;
  return Fe{{h0, h1, std::uint64_t(r2) & kMask, std::uint64_t(r3) & kMask, std::uint64_t(r4) & kMask}};
}

inline Fe squareTimes(Fe a, int n) {
  for (int i = 0; i < n; ++i) a = feSquare(a);
  return a;
}

// z^(2^250 - 1) and z^11, the common head of inversion and pow22523.
inline Fe pow2250m1(const Fe& z, Fe* z11out) {
  const Fe z2 = feSquare(z);
  const Fe z9 = feMul(squareTimes(z2, 2), z);
  const Fe z11 = feMul(z9, z2);
  const Fe z5 = feMul(feSquare(z11), z9);
  const Fe z10 = feMul(squareTimes(z5, 5), z5);
  const Fe z20 = feMul(squareTimes(z10, 10), z10);
  const Fe z40 = feMul(squareTimes(z20, 20), z20);
  const Fe z50 = feMul(squareTimes(z40, 10), z10);
  const Fe z100 = feMul(squareTimes(z50, 50), z50);
  const Fe z200 = feMul(squareTimes(z100, 100), z100);
  if (z11out) *z11out = z11;
  return feMul(squareTimes(z200, 50), z50);
}

}  // namespace detail


inline Fe feZero() { return Fe{{0, 0, 0, 0, 0}}; }
inline Fe feOne() { return Fe{{1, 0, 0, 0, 0}}; }
inline Fe feFromInt(std::uint32_t n) { return Fe{{n, 0, 0, 0, 0}}; }

inline Fe feFromBytes(const std::uint8_t in[32]) {
  return Fe{{detail::load64(in) & detail::kMask, (detail::load64(in + 6) >> 3) & detail::kMask, (detail::load64(in + 12) >> 6) & detail::kMask,
             (detail::load64(in + 19) >> 1) & detail::kMask, (detail::load64(in + 24) >> 12) & detail::kMask}};
}

inline void feToBytes(std::uint8_t out[32], const Fe& a) {
  Fe h = detail::carry(a.v[0], a.v[1], a.v[2], a.v[3], a.v[4]);
  // q is 1 exactly when h >= p; adding 19q and dropping bit 255 subtracts qp.
  std::uint64_t q = (h.v[0] + 19) >> 51;
  q = (h.v[1] + q) >> 51;
  q = (h.v[2] + q) >> 51;
  q = (h.v[3] + q) >> 51;
  q = (h.v[4] + q) >> 51;
  h.v[0] += 19 * q;
  h.v[1] += h.v[0] >> 51;
  h.v[0] &= detail::kMask;
  h.v[2] += h.v[1] >> 51;
  h.v[1] &= detail::kMask;
  h.v[3] += h.v[2] >> 51;
  h.v[2] &= detail::kMask;
  h.v[4] += h.v[3] >> 51;
  h.v[3] &= detail::kMask;
  h.v[4] &= detail::kMask;
  detail::store64(out, h.v[0] | (h.v[1] << 51));
  detail::store64(out + 8, (h.v[1] >> 13) | (h.v[2] << 38));
  detail::store64(out + 16, (h.v[2] >> 26) | (h.v[3] << 25));
  detail::store64(out + 24, (h.v[3] >> 39) | (h.v[4] << 12));
}

inline Fe feAdd(const Fe& a, const Fe& b) {
  return detail::carry(a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3], a.v[4] + b.v[4]);
}

// a + 4p - b keeps every limb positive for inputs below 2^53.
inline Fe feSub(const Fe& a, const Fe& b) {
  constexpr std::uint64_t k0 = 4 * ((std::uint64_t(1) << 51) - 19);
  constexpr std::uint64_t k1 = 4 * ((std::uint64_t(1) << 51) - 1);
  return detail::carry(a.v[0] + k0 - b.v[0], a.v[1] + k1 - b.v[1], a.v[2] + k1 - b.v[2], a.v[3] + k1 - b.v[3],
               a.v[4] + k1 - b.v[4]);
}

// Sum and difference left uncarried, for inputs below 2^52 whose result
// goes straight into feMul, feSquare or feMulSmall (they take limbs up to
// 2^54 without overflow).
inline Fe feAddLoose(const Fe& a, const Fe& b) {
  return Fe{{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3], a.v[4] + b.v[4]}};
}
inline Fe feSubLoose(const Fe& a, const Fe& b) {
  constexpr std::uint64_t k0 = 4 * ((std::uint64_t(1) << 51) - 19);
  constexpr std::uint64_t k1 = 4 * ((std::uint64_t(1) << 51) - 1);
  return Fe{{a.v[0] + k0 - b.v[0], a.v[1] + k1 - b.v[1], a.v[2] + k1 - b.v[2], a.v[3] + k1 - b.v[3],
             a.v[4] + k1 - b.v[4]}};
}

inline Fe feNeg(const Fe& a) { return feSub(feZero(), a); }

inline Fe feMul(const Fe& a, const Fe& b) {
  const std::uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const std::uint64_t b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3], b4 = b.v[4];
  const std::uint64_t b1_19 = 19 * b1, b2_19 = 19 * b2, b3_19 = 19 * b3, b4_19 = 19 * b4;
  const detail::u128 r0 = detail::u128(a0) * b0 + detail::u128(a1) * b4_19 + detail::u128(a2) * b3_19 + detail::u128(a3) * b2_19 + detail::u128(a4) * b1_19;
  const detail::u128 r1 = detail::u128(a0) * b1 + detail::u128(a1) * b0 + detail::u128(a2) * b4_19 + detail::u128(a3) * b3_19 + detail::u128(a4) * b2_19;
  const detail::u128 r2 = detail::u128(a0) * b2 + detail::u128(a1) * b1 + detail::u128(a2) * b0 + detail::u128(a3) * b4_19 + detail::u128(a4) * b3_19;
  const detail::u128 r3 = detail::u128(a0) * b3 + detail::u128(a1) * b2 + detail::u128(a2) * b1 + detail::u128(a3) * b0 + detail::u128(a4) * b4_19;
  const detail::u128 r4 = detail::u128(a0) * b4 + detail::u128(a1) * b3 + detail::u128(a2) * b2 + detail::u128(a3) * b1 + detail::u128(a4) * b0;
  return detail::carryWide(r0, r1, r2, r3, r4);
}

inline Fe feSquare(const Fe& a) {
  const std::uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const std::uint64_t d0 = 2 * a0, d1 = 2 * a1, a3_19 = 19 * a3, a4_19 = 19 * a4;
  const detail::u128 r0 = detail::u128(a0) * a0 + detail::u128(d1) * a4_19 + detail::u128(2 * a2) * a3_19;
  const detail::u128 r1 = detail::u128(d0) * a1 + detail::u128(2 * a2) * a4_19 + detail::u128(a3) * a3_19;
  const detail::u128 r2 = detail::u128(d0) * a2 + detail::u128(a1) * a1 + detail::u128(2 * a3) * a4_19;
  const detail::u128 r3 = detail::u128(d0) * a3 + detail::u128(d1) * a2 + detail::u128(a4) * a4_19;
  const detail::u128 r4 = detail::u128(d0) * a4 + detail::u128(d1) * a3 + detail::u128(a2) * a2;
  return detail::carryWide(r0, r1, r2, r3, r4);
}

inline Fe feMulSmall(const Fe& a, std::uint32_t n) {
  return detail::carryWide(detail::u128(a.v[0]) * n, detail::u128(a.v[1]) * n, detail::u128(a.v[2]) * n, detail::u128(a.v[3]) * n, detail::u128(a.v[4]) * n);
}

inline Fe feInvert(const Fe& z) {
  Fe z11;
  const Fe t = detail::pow2250m1(z, &z11);
  return feMul(detail::squareTimes(t, 5), z11);
}

inline Fe fePow22523(const Fe& z) { return feMul(detail::squareTimes(detail::pow2250m1(z, nullptr), 2), z); }

inline void feCswap(Fe& a, Fe& b, std::uint64_t bit) {
  const std::uint64_t mask = 0 - bit;
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t x = mask & (a.v[i] ^ b.v[i]);
    a.v[i] ^= x;
    b.v[i] ^= x;
  }
}

inline void feCmov(Fe& a, const Fe& b, std::uint64_t bit) {
  const std::uint64_t mask = 0 - bit;
  for (int i = 0; i < 5; ++i) a.v[i] ^= mask & (a.v[i] ^ b.v[i]);
}

inline bool feIsZero(const Fe& a) {
  std::uint8_t s[32];
  feToBytes(s, a);
  std::uint8_t acc = 0;
  for (std::uint8_t c : s) acc |= c;
  return acc == 0;
}

inline int feIsNegative(const Fe& a) {
  std::uint8_t s[32];
  feToBytes(s, a);
  return s[0] & 1;
}

}  // namespace curve25519
