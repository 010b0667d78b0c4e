#pragma once
// Fields of the NIST primes with the modulus built into the code: P-256
// and P-384 in Montgomery form (R = 2^256, 2^384) with a reduction that
// uses the primes' words, P-521 in plain form reduced as a Mersenne prime.
// Same interface and the same promise as Field<N>: no branch or index on a
// value, inputs and outputs below the prime.
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "toolkit/core/heap_block.h"
#include "toolkit/pubkey/ecc_field.h"

namespace EccMath {

// Forced inlining makes the group's functions too large for the address
// sanitizer's inline checks (past a count it calls out for each access,
// many times slower); there the compiler chooses.
#if defined(__SANITIZE_ADDRESS__)
#define ECC_INLINE inline
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ECC_INLINE inline
#endif
#endif
#ifndef ECC_INLINE
#define ECC_INLINE inline __attribute__((always_inline))
#endif

// Word add and subtract with carry: the x86 intrinsics become adc and
// sbb chains, where the compiler's 128-bit sums do not.
#if defined(__x86_64__)
ECC_INLINE u64 addCarry(u64 a, u64 b, unsigned char& c) {
  unsigned long long r;
  c = _addcarry_u64(c, a, b, &r);
  return r;
}
ECC_INLINE u64 subBorrow(u64 a, u64 b, unsigned char& c) {
  unsigned long long r;
  c = _subborrow_u64(c, a, b, &r);
  return r;
}
#else
ECC_INLINE u64 addCarry(u64 a, u64 b, unsigned char& c) {
  const u128 t = u128(a) + b + c;
  c = (unsigned char)(t >> 64);
  return u64(t);
}
ECC_INLINE u64 subBorrow(u64 a, u64 b, unsigned char& c) {
  const u128 t = u128(a) - b - c;
  c = (unsigned char)(u64(t >> 64) & 1);
  return u64(t);
}
#endif

// r = a^(2^count): count squarings.
template <class F>
ECC_INLINE void squareTimes(const F& f, u64* r, const u64* a, int count) {
  if (r != a) std::memcpy(r, a, sizeof(u64) * F::kWords);
  for (int i = 0; i < count; ++i) f.sqr(r, r);
}

// acc = acc^(2^(4 (hi - lo))) times a^(4-bit digits hi - 1 down to lo of
// e), from table[i] = a^i; digit 0 is the lowest. e is always public (an
// inversion's p - 2), so the skipped products follow e alone.
template <class F>
ECC_INLINE void windowsInto(const F& f, u64* acc, const u64 (*table)[F::kWords], const u64* e, int hi, int lo) {
  for (int i = hi - 1; i >= lo; --i) {
    for (int j = 0; j < 4; ++j) f.sqr(acc, acc);
    const unsigned digit = unsigned(e[i / 16] >> (4 * (i % 16))) & 15;
    if (digit) f.mul(acc, acc, table[digit]);
  }
}

// table[i] = a^i for i below 16.
template <class F>
ECC_INLINE void powerTable(const F& f, u64 (*table)[F::kWords], const u64* a) {
  std::memcpy(table[0], f.one, sizeof table[0]);
  std::memcpy(table[1], a, sizeof table[1]);
  for (int i = 2; i < 16; ++i) f.mul(table[i], table[i - 1], a);
}

// a^e for a public e (the exponent p - 2 of an inversion) by 4-bit
// windows; works on any field type with mul, sqr and one.
template <class F>
void powByWindows(const F& f, u64* r, const u64* a, const u64* e) {
  constexpr int N = F::kWords;
  u64 table[16][N];
  powerTable(f, table, a);
  u64 acc[N];
  std::memcpy(acc, f.one, sizeof acc);
  windowsInto(f, acc, table, e, 16 * N, 0);
  std::memcpy(r, acc, sizeof acc);
  secureZero(table, sizeof table);  // powers of a secret when inverting a nonce
  secureZero(acc, sizeof acc);
}

// Column sums into a three-word accumulator (c0, c1, c2): a product's
// low word, high word and the carry out of both.
ECC_INLINE void accumulate(u64& c0, u64& c1, u64& c2, u64 a, u64 b) {
  const u128 p = u128(a) * b;
  unsigned char k = 0;
  c0 = addCarry(c0, u64(p), k);
  c1 = addCarry(c1, u64(p >> 64), k);
  c2 += k;
}

// The 2N-word product of two N-word numbers, row by row.
template <int N>
ECC_INLINE void productOf(u64* t, const u64* a, const u64* b) {
  {
    u64 c = 0;
#pragma GCC unroll 16
    for (int j = 0; j < N; ++j) {
      const u128 s = u128(a[0]) * b[j] + c;
      t[j] = u64(s);
      c = u64(s >> 64);
    }
    t[N] = c;
  }
#pragma GCC unroll 16
  for (int i = 1; i < N; ++i) {
    u64 lo[N], hi[N];
#pragma GCC unroll 16
    for (int j = 0; j < N; ++j) {
      const u128 m = u128(a[i]) * b[j];
      lo[j] = u64(m);
      hi[j] = u64(m >> 64);
    }
    unsigned char c = 0;
#pragma GCC unroll 16
    for (int j = 0; j < N; ++j) t[i + j] = addCarry(t[i + j], lo[j], c);
    t[i + N] = c;
    c = 0;
#pragma GCC unroll 16
    for (int j = 0; j < N; ++j) t[i + j + 1] = addCarry(t[i + j + 1], hi[j], c);
  }
}

// The 2N-word square: the cross products by rows, doubled, then the
// squares on the diagonal.
template <int N>
ECC_INLINE void squareOf(u64* t, const u64* a) {
#pragma GCC unroll 16
  for (int i = 0; i < 2 * N; ++i) t[i] = 0;
#pragma GCC unroll 16
  for (int i = 0; i < N - 1; ++i) {
    u64 lo[N], hi[N];
#pragma GCC unroll 16
    for (int j = i + 1; j < N; ++j) {
      const u128 m = u128(a[i]) * a[j];
      lo[j] = u64(m);
      hi[j] = u64(m >> 64);
    }
    unsigned char c = 0;
#pragma GCC unroll 16
    for (int j = i + 1; j < N; ++j) t[i + j] = addCarry(t[i + j], lo[j], c);
    t[i + N] = c;
    c = 0;
#pragma GCC unroll 16
    for (int j = i + 1; j < N; ++j) t[i + j + 1] = addCarry(t[i + j + 1], hi[j], c);
  }
  u64 sq[2 * N];
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    const u128 m = u128(a[i]) * a[i];
    sq[2 * i] = u64(m);
    sq[2 * i + 1] = u64(m >> 64);
  }
  unsigned char c = 0;
#pragma GCC unroll 32
  for (int i = 0; i < 2 * N; ++i) t[i] = addCarry(t[i], t[i], c);
  c = 0;
#pragma GCC unroll 32
  for (int i = 0; i < 2 * N; ++i) t[i] = addCarry(t[i], sq[i], c);
}

// The 8-word square of 4 words, written out: the six cross products in
// two carry chains (five of them tile words 1..6, a1 a2 lands on 3..4),
// doubled by one chain and the four squares added by another.
template <>
ECC_INLINE void squareOf<4>(u64* t, const u64* a) {
  const u128 m01 = u128(a[0]) * a[1], m02 = u128(a[0]) * a[2], m03 = u128(a[0]) * a[3];
  const u128 m12 = u128(a[1]) * a[2], m13 = u128(a[1]) * a[3], m23 = u128(a[2]) * a[3];
  unsigned char c = 0;
  u64 t1 = u64(m01);
  u64 t2 = addCarry(u64(m01 >> 64), u64(m02), c);
  u64 t3 = addCarry(u64(m02 >> 64), u64(m03), c);
  u64 t4 = addCarry(u64(m03 >> 64), u64(m13), c);
  u64 t5 = addCarry(u64(m13 >> 64), u64(m23), c);
  u64 t6 = u64(m23 >> 64) + c;  // the high word of a2 a3 is at most 2^64 - 2
  c = 0;
  t3 = addCarry(t3, u64(m12), c);
  t4 = addCarry(t4, u64(m12 >> 64), c);
  t5 = addCarry(t5, 0, c);
  t6 += c;  // the cross products sum below 2^448
  c = 0;
  t1 = addCarry(t1, t1, c);
  t2 = addCarry(t2, t2, c);
  t3 = addCarry(t3, t3, c);
  t4 = addCarry(t4, t4, c);
  t5 = addCarry(t5, t5, c);
  t6 = addCarry(t6, t6, c);
  const u64 t7 = c;
  const u128 s0 = u128(a[0]) * a[0], s1 = u128(a[1]) * a[1], s2 = u128(a[2]) * a[2], s3 = u128(a[3]) * a[3];
  c = 0;
  t[0] = u64(s0);
  t[1] = addCarry(t1, u64(s0 >> 64), c);
  t[2] = addCarry(t2, u64(s1), c);
  t[3] = addCarry(t3, u64(s1 >> 64), c);
  t[4] = addCarry(t4, u64(s2), c);
  t[5] = addCarry(t5, u64(s2 >> 64), c);
  t[6] = addCarry(t6, u64(s3), c);
  t[7] = addCarry(t7, u64(s3 >> 64), c);
}

// The add, subtract, compare and conversions every prime shares; the
// prime supplies its words and how a 2N-word product is reduced.
template <class Prime>
struct PrimeField {
  static constexpr int N = Prime::N;
  static constexpr int kWords = N;
  static constexpr const u64* m = Prime::p;
  u64 one[N] = {};  // one in the field's own form
  u64 r2[N] = {};   // R^2 mod p when Montgomery, else unused

  void init(const std::uint8_t*, int) {
    u64 t[N] = {1};
    if constexpr (Prime::montgomery) {
      for (int i = 0; i < 64 * N; ++i) add(t, t, t);
      std::memcpy(one, t, sizeof t);
      for (int i = 0; i < 64 * N; ++i) add(t, t, t);
      std::memcpy(r2, t, sizeof t);
    } else {
      std::memcpy(one, t, sizeof t);
    }
  }

  static void fromBytes(const std::uint8_t* b, int n, u64* out) { Field<N>::fromBytes(b, n, out); }
  static void toBytes(const u64* v, int n, std::uint8_t* b) { Field<N>::toBytes(v, n, b); }
  static u64 isZero(const u64* a) { return Field<N>::isZero(a); }
  static u64 equal(const u64* a, const u64* b) { return Field<N>::equal(a, b); }

  u64 lessThanModulus(const u64* a) const {
    unsigned char borrow = 0;
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) subBorrow(a[i], m[i], borrow);
    return borrow;
  }

  // r = v - p when v (with the carry word on top) is at least p, else v.
  ECC_INLINE static void subtractOnce(u64* r, const u64* v, u64 top) {
    u64 d[N];
    unsigned char borrow = 0;
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) d[i] = subBorrow(v[i], m[i], borrow);
    const u64 keep = u64(0) - (top | (borrow ^ 1));
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) r[i] = (d[i] & keep) | (v[i] & ~keep);
  }

  ECC_INLINE void add(u64* r, const u64* a, const u64* b) const {
    u64 s[N];
    unsigned char carry = 0;
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) s[i] = addCarry(a[i], b[i], carry);
    subtractOnce(r, s, carry);
  }

  ECC_INLINE void sub(u64* r, const u64* a, const u64* b) const {
    u64 d[N];
    unsigned char borrow = 0;
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) d[i] = subBorrow(a[i], b[i], borrow);
    const u64 mask = u64(0) - borrow;
    unsigned char carry = 0;
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) r[i] = addCarry(d[i], m[i] & mask, carry);
  }

  ECC_INLINE void mul(u64* r, const u64* a, const u64* b) const {
    ++g_fieldMuls;
    u64 t[2 * N];
    productOf<N>(t, a, b);
    Prime::reduce(t, r);
  }
  ECC_INLINE void sqr(u64* r, const u64* a) const {
    ++g_fieldMuls;
    u64 t[2 * N];
    squareOf<N>(t, a);
    Prime::reduce(t, r);
  }

  void toMont(u64* r, const u64* a) const {
    if constexpr (Prime::montgomery) {
      mul(r, a, r2);
    } else {
      std::memmove(r, a, sizeof(u64) * N);
    }
  }
  void fromMont(u64* r, const u64* a) const {
    if constexpr (Prime::montgomery) {
      const u64 unit[N] = {1};
      mul(r, a, unit);
    } else {
      std::memmove(r, a, sizeof(u64) * N);
    }
  }

  // a^(p - 2); zero stays zero. A prime may bring its own addition chain.
  void invert(u64* r, const u64* a) const {
    if constexpr (requires { Prime::invert(*this, r, a); }) {
      Prime::invert(*this, r, a);
    } else {
      u64 e[N];
      std::memcpy(e, m, sizeof e);
      e[0] -= 2;  // the low word of each of these primes is above 2
      powByWindows(*this, r, a, e);
    }
  }
};

// Montgomery reduction of a 2N-word value below p * R by words, with
// q = t[i] * inv per word; the result is below 2p before the last step.
template <int N>
ECC_INLINE void montgomeryReduce(u64* t, u64* r, const u64* p, u64 inv) {
  u64 extra = 0;
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    const u64 q = t[i] * inv;
    // t += q * p << 64i with the products' low words in one carry chain
    // and their high words, one word up, in a second.
    u64 lo[N], hi[N];
#pragma GCC unroll 16
    for (int j = 0; j < N; ++j) {
      const u128 m = u128(q) * p[j];
      lo[j] = u64(m);
      hi[j] = u64(m >> 64);
    }
    unsigned char c = 0;
#pragma GCC unroll 16
    for (int j = 0; j < N; ++j) t[i + j] = addCarry(t[i + j], lo[j], c);
    t[i + N] = addCarry(t[i + N], extra, c);
    u64 out = c;
    c = 0;
#pragma GCC unroll 16
    for (int j = 0; j < N; ++j) t[i + j + 1] = addCarry(t[i + j + 1], hi[j], c);
    extra = out + c;
  }
  u64 d[N];
  unsigned char borrow = 0;
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) d[i] = subBorrow(t[N + i], p[i], borrow);
  const u64 keep = u64(0) - (extra | (borrow ^ 1));
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) r[i] = (d[i] & keep) | (t[N + i] & ~keep);
}

// p = 2^256 - 2^224 + 2^192 + 2^96 - 1. Its low word is all ones, so
// -p^-1 mod 2^64 is 1 and q is the word itself: t[i] + q * p[0] leaves
// zero with carry q, q * p[1] = q * (2^32 - 1) is a shift, p[2] is zero,
// and only q * p[3] needs a multiplication.
struct P256Prime {
  static constexpr int N = 4;
  static constexpr bool montgomery = true;
  static constexpr u64 p[4] = {0xffffffffffffffffull, 0x00000000ffffffffull, 0, 0xffffffff00000001ull};

  ECC_INLINE static void reduce(u64* t, u64* r) {
    u64 extra = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      const u64 q = t[i];
      // q + q * (2^32 - 1) = q * 2^32 across words i + 1 and i + 2.
      const u128 qp3 = u128(q) * p[3];
      unsigned char c = 0;
      t[i + 1] = addCarry(t[i + 1], q << 32, c);
      t[i + 2] = addCarry(t[i + 2], q >> 32, c);
      t[i + 3] = addCarry(t[i + 3], u64(qp3), c);
      t[i + 4] = addCarry(t[i + 4], u64(qp3 >> 64), c);
      const u64 out = c;
      c = 0;
      t[i + 4] = addCarry(t[i + 4], extra, c);
      extra = out + c;
    }
    PrimeField<P256Prime>::subtractOnce(r, t + 4, extra);
  }

  // a^(p - 2) by a fixed chain of 255 squarings and 12 products: p - 2
  // is 32 ones, 31 zeros, a one, 96 zeros, 94 ones, 0, 1 from the top,
  // and xk = a^(2^k - 1) are its runs.
  template <class F>
  static void invert(const F& f, u64* r, const u64* a) {
    u64 x2[4], x3[4], x6[4], x12[4], x15[4], x30[4], x32[4], t[4];
    f.sqr(x2, a);
    f.mul(x2, x2, a);
    f.sqr(x3, x2);
    f.mul(x3, x3, a);
    squareTimes(f, x6, x3, 3);
    f.mul(x6, x6, x3);
    squareTimes(f, x12, x6, 6);
    f.mul(x12, x12, x6);
    squareTimes(f, x15, x12, 3);
    f.mul(x15, x15, x3);
    squareTimes(f, x30, x15, 15);
    f.mul(x30, x30, x15);
    squareTimes(f, x32, x30, 2);
    f.mul(x32, x32, x2);
    squareTimes(f, t, x32, 32);
    f.mul(t, t, a);
    squareTimes(f, t, t, 128);
    f.mul(t, t, x32);
    squareTimes(f, t, t, 32);
    f.mul(t, t, x32);
    squareTimes(f, t, t, 30);
    f.mul(t, t, x30);
    squareTimes(f, t, t, 2);
    f.mul(r, t, a);
    secureZero(x2, sizeof x2);
    secureZero(x3, sizeof x3);
    secureZero(x6, sizeof x6);
    secureZero(x12, sizeof x12);
    secureZero(x15, sizeof x15);
    secureZero(x30, sizeof x30);
    secureZero(x32, sizeof x32);
    secureZero(t, sizeof t);
  }
};

// p = 2^384 - 2^128 - 2^96 + 2^32 - 1; -p^-1 mod 2^64 = 2^32 + 1.
struct P384Prime {
  static constexpr int N = 6;
  static constexpr bool montgomery = true;
  static constexpr u64 p[6] = {0x00000000ffffffffull, 0xffffffff00000000ull, 0xfffffffffffffffeull,
                               0xffffffffffffffffull, 0xffffffffffffffffull, 0xffffffffffffffffull};

  ECC_INLINE static void reduce(u64* t, u64* r) { montgomeryReduce<6>(t, r, p, 0x100000001ull); }
};

// p = 2^521 - 1 in nine words, plain form: t = low + high * 2^521 is
// low + high modulo p.
struct P521Prime {
  static constexpr int N = 9;
  static constexpr bool montgomery = false;
  static constexpr u64 p[9] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, 0x1ffull};

  ECC_INLINE static void reduce(u64* t, u64* r) {
    u64 s[9];
    u64 carry = 0;
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i) {
      // Word i of t >> 521: bits 521 + 64i on, from words 8 + i and 9 + i.
      const u64 high = (t[8 + i] >> 9) | (t[9 + i] << 55);
      const u64 low = i < 8 ? t[i] : t[8] & 0x1ff;
      const u128 x = u128(low) + high + carry;
      s[i] = u64(x);
      carry = u64(x >> 64);
    }
    // Both halves are below 2^521, so the sum is below 2p: bit 521 folds
    // back as one, which leaves a value at most p; p itself becomes zero.
    const u64 fold = s[8] >> 9;
    s[8] &= 0x1ff;
    carry = fold;
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i) {
      const u128 x = u128(s[i]) + carry;
      s[i] = u64(x);
      carry = u64(x >> 64);
    }
    PrimeField<P521Prime>::subtractOnce(r, s, 0);
  }
};

constexpr u64 negatedInverse(u64 p0) {
  u64 x = 1;  // Newton: x = p0^-1 mod 2^64
  for (int i = 0; i < 6; ++i) x *= 2 - p0 * x;
  return u64(0) - x;
}

// A prime of no special form in Montgomery form, for the group orders:
// the general reduction, its words and inverse fixed at compile time.
template <int Words, const u64* P>
struct OrderPrime {
  static constexpr int N = Words;
  static constexpr bool montgomery = true;
  static constexpr const u64* p = P;
  ECC_INLINE static void reduce(u64* t, u64* r) { montgomeryReduce<N>(t, r, P, negatedInverse(P[0])); }
};

inline constexpr u64 kP256Order[4] = {0xf3b9cac2fc632551ull, 0xbce6faada7179e84ull, 0xffffffffffffffffull,
                                      0xffffffff00000000ull};
inline constexpr u64 kP384Order[6] = {0xecec196accc52973ull, 0x581a0db248b0a77aull, 0xc7634d81f4372ddfull,
                                      0xffffffffffffffffull, 0xffffffffffffffffull, 0xffffffffffffffffull};
inline constexpr u64 kP521Order[9] = {0xbb6fb71e91386409ull, 0x3bb5c9b8899c47aeull, 0x7fcc0148f709a5d0ull,
                                      0x51868783bf2f966bull, 0xfffffffffffffffaull, 0xffffffffffffffffull,
                                      0xffffffffffffffffull, 0xffffffffffffffffull, 0x00000000000001ffull};

// The P-256 order: n - 2 is ffffffff 00000000 ffffffff ffffffff over 128
// bits of no pattern. The high half by its runs of ones (x32 = a^(2^32 -
// 1)), the low half by 4-bit windows of the fixed exponent; 256
// squarings and 50 products, the same ones for every value.
struct P256OrderPrime : OrderPrime<4, kP256Order> {
  // Montgomery reduction by words with the order's top half written in:
  // q (2^64 - 1) 2^128 + q (2^64 - 2^32) 2^192 is q (2^128 + 2^64) less
  // q (2^96 + 1), a subtraction, so only n's low two words take products.
  ECC_INLINE static void reduce(u64* t, u64* r) {
    constexpr u64 k0 = negatedInverse(kP256Order[0]);
    u64 extra = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      const u64 q = t[i] * k0;
      const u128 m0 = u128(q) * kP256Order[0], m1 = u128(q) * kP256Order[1];
      unsigned char c = 0;
      const u64 b0 = subBorrow(0, q, c);
      const u64 b1 = subBorrow(q, q << 32, c);
      const u64 b2 = subBorrow(q, q >> 32, c);
      // q n = m0 + m1 2^64 + (b0, b1, b2) 2^128, below 2^320.
      c = 0;
      const u64 w1 = addCarry(u64(m0 >> 64), u64(m1), c);
      const u64 w2 = addCarry(u64(m1 >> 64), b0, c);
      const u64 w3 = addCarry(b1, 0, c);
      const u64 w4 = b2 + c;
      c = 0;
      t[i] = addCarry(t[i], u64(m0), c);
      t[i + 1] = addCarry(t[i + 1], w1, c);
      t[i + 2] = addCarry(t[i + 2], w2, c);
      t[i + 3] = addCarry(t[i + 3], w3, c);
      t[i + 4] = addCarry(t[i + 4], w4, c);
      const u64 out = c;
      c = 0;
      t[i + 4] = addCarry(t[i + 4], extra, c);
      extra = out + c;
    }
    PrimeField<P256OrderPrime>::subtractOnce(r, t + 4, extra);
  }

  template <class F>
  static void invert(const F& f, u64* r, const u64* a) {
    static constexpr u64 kLow[2] = {kP256Order[0] - 2, kP256Order[1]};
    u64 table[16][4], x8[4], x16[4], x32[4], t[4];
    powerTable(f, table, a);  // table[15] = a^(2^4 - 1)
    squareTimes(f, x8, table[15], 4);
    f.mul(x8, x8, table[15]);
    squareTimes(f, x16, x8, 8);
    f.mul(x16, x16, x8);
    squareTimes(f, x32, x16, 16);
    f.mul(x32, x32, x16);
    squareTimes(f, t, x32, 64);
    f.mul(t, t, x32);
    squareTimes(f, t, t, 32);
    f.mul(t, t, x32);
    windowsInto(f, t, table, kLow, 32, 0);
    std::memcpy(r, t, sizeof t);
    secureZero(table, sizeof table);
    secureZero(x8, sizeof x8);
    secureZero(x16, sizeof x16);
    secureZero(x32, sizeof x32);
    secureZero(t, sizeof t);
  }
};

using P256OrderField = PrimeField<P256OrderPrime>;
using P384OrderField = PrimeField<OrderPrime<6, kP384Order>>;
using P521OrderField = PrimeField<OrderPrime<9, kP521Order>>;

using P256Field = PrimeField<P256Prime>;
using P384Field = PrimeField<P384Prime>;
using P521Field = PrimeField<P521Prime>;

#undef ECC_INLINE

}  // namespace EccMath
