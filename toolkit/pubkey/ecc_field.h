#pragma once
// Fixed-width Montgomery arithmetic modulo an odd number of N 64-bit words
// (little-endian word order). Every operation runs the same instructions
// and touches the same memory whatever the values: there is no branch on
// a value and no early exit. Inputs and outputs are below the modulus.
#include <cstdint>
#include <cstring>

#include "toolkit/core/heap_block.h"

namespace EccMath {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// Field multiplications done by this thread: lets a test see that a
// secret-scalar path runs the same number of operations for any scalar.
// Initial-exec: a plain thread-pointer offset, no lookup call per product.
inline thread_local u64 g_fieldMuls __attribute__((tls_model("initial-exec"))) = 0;

// All ones when v is non-zero, else zero.
inline u64 maskNonZero(u64 v) { return u64(0) - ((v | (u64(0) - v)) >> 63); }

template <int N>
struct Field {
  static constexpr int kWords = N;
  u64 m[N] = {};
  u64 inv = 0;  // -m^-1 mod 2^64
  u64 r2[N] = {};
  u64 one[N] = {};  // R mod m: one in Montgomery form

  // From big-endian bytes of at most 8 * N bytes.
  static void fromBytes(const std::uint8_t* b, int n, u64* out) {
    for (int i = 0; i < N; ++i) out[i] = 0;
    for (int i = 0; i < n; ++i) out[(n - 1 - i) / 8] |= u64(b[i]) << (8 * ((n - 1 - i) % 8));
  }
  static void toBytes(const u64* v, int n, std::uint8_t* b) {
    for (int i = 0; i < n; ++i) b[i] = std::uint8_t(v[(n - 1 - i) / 8] >> (8 * ((n - 1 - i) % 8)));
  }

  void init(const std::uint8_t* modulus, int n) {
    fromBytes(modulus, n, m);
    u64 x = 1;  // Newton: x = m[0]^-1 mod 2^64
    for (int i = 0; i < 6; ++i) x *= 2 - m[0] * x;
    inv = u64(0) - x;
    u64 t[N] = {1};
    for (int i = 0; i < 64 * N; ++i) add(t, t, t);
    std::memcpy(one, t, sizeof t);
    for (int i = 0; i < 64 * N; ++i) add(t, t, t);
    std::memcpy(r2, t, sizeof t);
  }

  // a < m as words, without branching: 1 when below.
  u64 lessThanModulus(const u64* a) const {
    u64 borrow = 0;
    for (int i = 0; i < N; ++i) {
      const u128 d = u128(a[i]) - m[i] - borrow;
      borrow = u64(d >> 64) & 1;
    }
    return borrow;
  }

  static void select(u64* r, const u64* a, const u64* b, u64 maskA) {
    for (int i = 0; i < N; ++i) r[i] = (a[i] & maskA) | (b[i] & ~maskA);
  }

  void add(u64* r, const u64* a, const u64* b) const {
    u64 s[N], d[N];
    u64 carry = 0;
    for (int i = 0; i < N; ++i) {
      const u128 t = u128(a[i]) + b[i] + carry;
      s[i] = u64(t);
      carry = u64(t >> 64);
    }
    u64 borrow = 0;
    for (int i = 0; i < N; ++i) {
      const u128 t = u128(s[i]) - m[i] - borrow;
      d[i] = u64(t);
      borrow = u64(t >> 64) & 1;
    }
    select(r, d, s, u64(0) - (carry | (borrow ^ 1)));
  }

  void sub(u64* r, const u64* a, const u64* b) const {
    u64 d[N];
    u64 borrow = 0;
    for (int i = 0; i < N; ++i) {
      const u128 t = u128(a[i]) - b[i] - borrow;
      d[i] = u64(t);
      borrow = u64(t >> 64) & 1;
    }
    const u64 mask = u64(0) - borrow;
    u64 carry = 0;
    for (int i = 0; i < N; ++i) {
      const u128 t = u128(d[i]) + (m[i] & mask) + carry;
      r[i] = u64(t);
      carry = u64(t >> 64);
    }
  }

  // a * b / R mod m (CIOS).
  void mul(u64* r, const u64* a, const u64* b) const {
    ++g_fieldMuls;
    u64 t[N + 2] = {};
    for (int i = 0; i < N; ++i) {
      u64 c = 0;
      for (int j = 0; j < N; ++j) {
        const u128 p = u128(a[j]) * b[i] + t[j] + c;
        t[j] = u64(p);
        c = u64(p >> 64);
      }
      u128 s = u128(t[N]) + c;
      t[N] = u64(s);
      t[N + 1] = u64(s >> 64);
      const u64 q = t[0] * inv;
      u128 p = u128(q) * m[0] + t[0];
      c = u64(p >> 64);
      for (int j = 1; j < N; ++j) {
        p = u128(q) * m[j] + t[j] + c;
        t[j - 1] = u64(p);
        c = u64(p >> 64);
      }
      s = u128(t[N]) + c;
      t[N - 1] = u64(s);
      t[N] = t[N + 1] + u64(s >> 64);
    }
    u64 d[N];
    u64 borrow = 0;
    for (int i = 0; i < N; ++i) {
      const u128 x = u128(t[i]) - m[i] - borrow;
      d[i] = u64(x);
      borrow = u64(x >> 64) & 1;
    }
    select(r, d, t, u64(0) - (t[N] | (borrow ^ 1)));
  }

  void sqr(u64* r, const u64* a) const { mul(r, a, a); }

  void toMont(u64* r, const u64* a) const { mul(r, a, r2); }
  void fromMont(u64* r, const u64* a) const {
    const u64 unit[N] = {1};
    mul(r, a, unit);
  }

  // a^e with e given as words, by 4-bit windows; the sequence of
  // operations depends only on e, which is always a public number (m - 2).
  void pow(u64* r, const u64* a, const u64* e) const {
    u64 table[16][N];
    std::memcpy(table[0], one, sizeof table[0]);
    std::memcpy(table[1], a, sizeof table[1]);
    for (int i = 2; i < 16; ++i) mul(table[i], table[i - 1], a);
    u64 acc[N];
    std::memcpy(acc, one, sizeof acc);
    for (int i = 16 * N - 1; i >= 0; --i) {
      for (int j = 0; j < 4; ++j) mul(acc, acc, acc);
      const unsigned digit = unsigned(e[i / 16] >> (4 * (i % 16))) & 15;
      if (digit) mul(acc, acc, table[digit]);
    }
    std::memcpy(r, acc, sizeof acc);
    secureZero(table, sizeof table);  // powers of a secret when inverting a nonce
    secureZero(acc, sizeof acc);
  }

  // a^-1 by Fermat (m is prime); zero stays zero.
  void invert(u64* r, const u64* a) const {
    u64 e[N];
    const u64 two[N] = {2};
    u64 borrow = 0;
    for (int i = 0; i < N; ++i) {
      const u128 t = u128(m[i]) - two[i] - borrow;
      e[i] = u64(t);
      borrow = u64(t >> 64) & 1;
    }
    pow(r, a, e);
  }

  static u64 isZero(const u64* a) {
    u64 acc = 0;
    for (int i = 0; i < N; ++i) acc |= a[i];
    return ~maskNonZero(acc) & 1;
  }
  static u64 equal(const u64* a, const u64* b) {
    u64 acc = 0;
    for (int i = 0; i < N; ++i) acc |= a[i] ^ b[i];
    return ~maskNonZero(acc) & 1;
  }
};

}  // namespace EccMath
