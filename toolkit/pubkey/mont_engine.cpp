// The portable kernel, the choice of kernel and what the engine builds on
// the products: set-up, conversions and the two exponentiations.
#include "toolkit/pubkey/mont_engine.h"

#include <gmp.h>

#include <atomic>
#include <cpuid.h>
#include <cstring>

#include "toolkit/core/heap_block.h"
#include "toolkit/pubkey/secret_marks.h"

namespace Mont {
namespace {

using u128 = unsigned __int128;

constexpr int kWindowBits = 5;
// One entry for each value of a 5-bit window, 32 in all; powSecret reads the whole table once per
// window.
constexpr int kTableSize = 1 << kWindowBits;

// Relaxed order is enough because no other data is published through this flag. Modulus::set reads
// it once and keeps the kernel it chose.
std::atomic<bool> g_useAdx{true};

// r = t - m when t (n limbs plus a carry word) is at least m, else t.
void finalSubtract(Limb* r, const Limb* t, Limb carry, const Limb* m, int n) {
  Limb d[kMaxLimbs];
  Limb borrow = 0;
  for (int i = 0; i < n; ++i) {
    const u128 x = u128(t[i]) - m[i] - borrow;
    d[i] = Limb(x);
    borrow = Limb(x >> 64) & 1;
  }
  // All ones when t had a carry word or the subtraction did not borrow, which selects d. The
  // result is below m only if t was below 2m. The difference is complete before r is written, so r
  // may be t, as twice relies on.
  const Limb mask = Limb(0) - (carry | (borrow ^ 1));
  for (int i = 0; i < n; ++i) r[i] = (d[i] & mask) | (t[i] & ~mask);
}

// a * b / R mod m, operand scanning with the reduction folded into each row.
void mulPortable(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb inv, int n) {
  Limb t[kMaxLimbs + 2];
  std::memset(t, 0, sizeof(Limb) * std::size_t(n + 2));
  for (int i = 0; i < n; ++i) {
    Limb c = 0;
    for (int j = 0; j < n; ++j) {
      // Cannot overflow: (2^64 - 1)^2 plus two further limbs is at most 2^128 - 1.
      const u128 p = u128(a[j]) * b[i] + t[j] + c;
      t[j] = Limb(p);
      c = Limb(p >> 64);
    }
    u128 s = u128(t[n]) + c;
    t[n] = Limb(s);
    t[n + 1] = Limb(s >> 64);
    // q makes the lowest limb of t + q * m zero, since inv is -1/m mod 2^64. With 4-bit limbs, m =
    // 7, inv = 9 and t = 5: q = 45 mod 16 = 13, and 5 + 13 * 7 = 96 = 6 * 16.
    const Limb q = t[0] * inv;
    u128 p = u128(q) * m[0] + t[0];
    c = Limb(p >> 64);
    for (int j = 1; j < n; ++j) {
      p = u128(q) * m[j] + t[j] + c;
      // Storing one place down drops that zero limb, dividing by 2^64; n rows together divide by
      // R.
      t[j - 1] = Limb(p);
      c = Limb(p >> 64);
    }
    s = u128(t[n]) + c;
    t[n - 1] = Limb(s);
    t[n] = t[n + 1] + Limb(s >> 64);
  }
  finalSubtract(r, t, t[n], m, n);
  secureZero(t, sizeof(Limb) * std::size_t(n + 2));
}

void sqrPortable(Limb* r, const Limb* a, const Limb* m, Limb inv, int n) { mulPortable(r, a, a, m, inv, n); }

// Works in place: row i clears t[i], so after n rows the quotient lies in the upper half. c2
// carries the overflow of t[i + n] into the next row, whose top limb is one higher.
void redcPortable(Limb* r, Limb* t, const Limb* m, Limb inv, int n) {
  Limb c2 = 0;
  for (int i = 0; i < n; ++i) {
    const Limb q = t[i] * inv;
    Limb c = 0;
    for (int j = 0; j < n; ++j) {
      const u128 p = u128(q) * m[j] + t[i + j] + c;
      t[i + j] = Limb(p);
      c = Limb(p >> 64);
    }
    const u128 s = u128(t[i + n]) + c + c2;
    t[i + n] = Limb(s);
    c2 = Limb(s >> 64);
  }
  finalSubtract(r, t + n, c2, m, n);
}

const Kernel kPortable = {mulPortable, sqrPortable, redcPortable};

// The bit length of an n-limb number without branching on its limbs (the
// count of leading zeros is one instruction whatever the value).
int bitLength(const Limb* a, int n) {
  Limb bits = 0;
  for (int i = 0; i < n; ++i) {
    const Limb nonZero = Limb(0) - ((a[i] | (Limb(0) - a[i])) >> 63);
    // The | 1 keeps __builtin_clzll away from zero, where it is undefined, and does not move the
    // top bit of a nonzero limb. For limbs {5, 0} the first gives 64 - 61 = 3 and the second is
    // masked out, so the result is 3.
    const Limb here = Limb(64 * i + 64 - __builtin_clzll(a[i] | 1));
    bits = (here & nonZero) | (bits & ~nonZero);
  }
  return int(bits);
}

// (a + a) mod m for a below m.
void twice(Limb* a, const Limb* m, int n) {
  Limb carry = 0;
  for (int i = 0; i < n; ++i) {
    const Limb next = a[i] >> 63;
    a[i] = (a[i] << 1) | carry;
    carry = next;
  }
  finalSubtract(a, a, carry, m, n);
}

}  // namespace

// The limbs v needs. Its bit length is public, its top digit is not:
// that digit is scanned without branches and only the count published.
int limbsOf(const mp_int& v) {
  // Zero has no top digit, and the index below would be -1.
  if (v.used == 0) return 0;
  const Limb top = Limb(v.dp[v.used - 1]);
  Limb topBits = 0;
  for (int b = 0; b < MP_DIGIT_BIT; ++b) {
    const Limb set = (top >> b) & 1;
    // Each set bit replaces the earlier position, so the highest one is left.
    topBits = (topBits & (set - 1)) | ((Limb(0) - set) & Limb(b + 1));
  }
  publishSecretDerived(&topBits, sizeof topBits);
  const int bits = (v.used - 1) * MP_DIGIT_BIT + int(topBits);
  return (bits + 63) / 64;
}

bool cpuHasAdx() {
  static const bool has = [] {
    unsigned a, b, c, d;
    // Leaf 7 may be queried only if the CPU reports it. Bit 8 of EBX is BMI2, which brings MULX,
    // and bit 19 is ADX; the fast kernel needs both.
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & (1u << 8)) != 0 && (b & (1u << 19)) != 0;
  }();
  return has;
}

void setUseAdx(bool on) { g_useAdx.store(on, std::memory_order_relaxed); }
bool usingAdx() { return cpuHasAdx() && g_useAdx.load(std::memory_order_relaxed); }

const Kernel& portableKernel() { return kPortable; }

Scratch::~Scratch() { secureZero(m_v.data(), m_v.size() * sizeof(Limb)); }

bool fromMp(const mp_int& v, Limb* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = 0;
  if (v.sign == MP_NEG) return false;
  Limb over = 0;
  for (int i = 0; i < v.used; ++i) {
    const long pos = long(i) * MP_DIGIT_BIT;
    const long limb = pos / 64;
    const int shift = int(pos % 64);
    const Limb d = Limb(v.dp[i]);
    // Depends on the digit count alone, not on digit values. On false, out may be partly filled.
    if (limb >= n) return false;
    out[limb] |= d << shift;
    // The digit straddles two limbs. With 60-bit digits, digit 1 starts at bit 60, leaving 4 bits
    // in limb 0 and 56 in limb 1. The test also rules out shift 0, where a shift by 64 would be
    // undefined.
    if (shift > 64 - MP_DIGIT_BIT) {
      if (limb + 1 < n)
        out[limb + 1] |= d >> (64 - shift);
      else
        over |= d >> (64 - shift);
    }
  }
  // Whether the number fits says only how long it is.
  publishSecretDerived(&over, sizeof over);
  return over == 0;
}

bool toMp(const Limb* v, int n, mp_int& out) {
  const int digits = (64 * n + MP_DIGIT_BIT - 1) / MP_DIGIT_BIT;
  if (mp_grow(&out, digits) != MP_OKAY) return false;
  const mp_digit mask = (mp_digit(1) << MP_DIGIT_BIT) - 1;
  for (int i = 0; i < digits; ++i) {
    const long pos = long(i) * MP_DIGIT_BIT;
    const long limb = pos / 64;
    const int shift = int(pos % 64);
    Limb d = v[limb] >> shift;
    if (shift > 64 - MP_DIGIT_BIT && limb + 1 < n) d |= v[limb + 1] << (64 - shift);
    out.dp[i] = mp_digit(d) & mask;
  }
  // LibTomMath expects the digits above used to be zero, and out may hold an older, longer number.
  for (int i = digits; i < out.alloc; ++i) out.dp[i] = 0;
  out.used = digits;
  out.sign = MP_ZPOS;
  mp_clamp(&out);
  return true;
}

Limb lessThan(const Limb* a, const Limb* b, int n) {
  Limb borrow = 0;
  // The borrow left after the top limb is 1 exactly when a is below b.
  for (int i = 0; i < n; ++i) borrow = Limb((u128(a[i]) - b[i] - borrow) >> 64) & 1;
  return borrow;
}

Limb isZero(const Limb* a, int n) {
  Limb acc = 0;
  for (int i = 0; i < n; ++i) acc |= a[i];
  return ((acc | (Limb(0) - acc)) >> 63) ^ 1;
}

bool Modulus::set(const mp_int& m, bool secret, int minLimbs) {
  if (mp_iszero(&m) || m.sign == MP_NEG) return false;
  int limbs = limbsOf(m);
  if (limbs < minLimbs) limbs = minLimbs;
  const Kernel* fast = usingAdx() ? adxKernel(adxWidth(limbs)) : nullptr;
  // The width is rounded up only if an unrolled kernel exists for it: 17 limbs become 20, but 65
  // would need 68, over the limit of 64, and stay 65 on the portable kernel. Members change from
  // here on, so after a false return the object must not be used for arithmetic.
  m_n = fast ? adxWidth(limbs) : limbs;
  m_k = fast ? fast : &kPortable;
  if (m_n > kMaxLimbs) return false;
  m_m.assign(std::size_t(m_n), 0);
  m_rr.assign(std::size_t(m_n), 0);
  m_one.assign(std::size_t(m_n), 0);
  if (!fromMp(m, m_m.data(), m_n)) return false;
  Limb odd = m_m[0] & 1;
  m_bits = bitLength(m_m.data(), m_n);
  publishSecretDerived(&odd, sizeof odd);
  publishSecretDerived(&m_bits, sizeof m_bits);
  if (!odd) return false;
  Limb x = 1;  // Newton: x = m^-1 mod 2^64
  // An odd m makes x = 1 right to one bit, and each step doubles the correct bits: 2, 4, 8, 16,
  // 32, 64. The squarings and fromMont below need m_inv, so it comes first.
  for (int i = 0; i < 6; ++i) x *= 2 - m_m[0] * x;
  m_inv = Limb(0) - x;
  if (secret) {
    // 2^(bits - 1) < m, doubled to 2^(64n + d) where 64n = d * 2^k, then
    // k Montgomery squarings, each taking 2^(64n + e) to 2^(64n + 2e).
    int k = 0;
    int d = 64 * m_n;
    while (d % 2 == 0) {
      d /= 2;
      ++k;
    }
    m_rr[std::size_t(m_bits - 1) / 64] = Limb(1) << ((m_bits - 1) % 64);
    // For 16 limbs and a 1024-bit m, d = 1 and k = 10: two doublings take 2^1023 to 2^1025, and
    // ten squarings reach 2^2048 = R^2. Both loop counts follow from width and bit length only.
    for (int i = 0; i < 64 * m_n + d - (m_bits - 1); ++i) twice(m_rr.data(), m_m.data(), m_n);
    for (int i = 0; i < k; ++i) sqr(m_rr.data(), m_rr.data());
  } else {
    // A public modulus: 2^(128n) mod m by division.
    int top = m_n;
    while (top > 0 && m_m[std::size_t(top) - 1] == 0) --top;
    std::vector<mp_limb_t> num(std::size_t(2 * m_n) + 1, 0), quot(std::size_t(2 * m_n) + 2 - std::size_t(top));
    num[std::size_t(2 * m_n)] = 1;
    // The divisor's top limb must be nonzero, hence top without the padding limbs. The remainder
    // fills top limbs of m_rr; those above keep the zeros from assign.
    mpn_tdiv_qr(quot.data(), reinterpret_cast<mp_limb_t*>(m_rr.data()), 0, num.data(), 2 * m_n + 1,
                reinterpret_cast<const mp_limb_t*>(m_m.data()), top);
  }
  // R^2 / R is R mod m, the Montgomery form of 1.
  fromMont(m_one.data(), m_rr.data());
  return true;
}

void Modulus::fromMont(Limb* r, const Limb* a) const {
  // The upper half starts as zero, so a below m meets the kernel's bound, and a itself survives
  // the destructive redc.
  Scratch t{2 * std::size_t(m_n)};
  std::memcpy(t.data(), a, sizeof(Limb) * std::size_t(m_n));
  m_k->redc(r, t.data(), m_m.data(), m_inv, m_n);
}

void Modulus::reduceWide(Limb* r, Limb* a) const {
  // a / R, then twice times R^2 / R: a * R.
  Scratch t{std::size_t(m_n)};
  m_k->redc(t.data(), a, m_m.data(), m_inv, m_n);
  mul(r, t.data(), m_rr.data());
  mul(r, r, m_rr.data());
}

void Modulus::sub(Limb* r, const Limb* a, const Limb* b) const {
  Limb borrow = 0;
  for (int i = 0; i < m_n; ++i) {
    const u128 x = u128(a[i]) - b[i] - borrow;
    r[i] = Limb(x);
    borrow = Limb(x >> 64) & 1;
  }
  // After a borrow m is added back, and the carry out of the top limb cancels the borrow: 3 - 5
  // mod 7 wraps to -2, then gives 5. Otherwise zeros are added in the same steps.
  const Limb mask = Limb(0) - borrow;
  Limb carry = 0;
  for (int i = 0; i < m_n; ++i) {
    const u128 x = u128(r[i]) + (m_m[std::size_t(i)] & mask) + carry;
    r[i] = Limb(x);
    carry = Limb(x >> 64);
  }
}

void Modulus::powSecret(Limb* r, const Limb* base, const Limb* exp, int expBits) const {
  const std::size_t n = std::size_t(m_n);
  Scratch table{n * kTableSize};
  Scratch acc{n}, entry{n};
  std::memcpy(table.at(0), m_one.data(), n * sizeof(Limb));
  std::memcpy(table.at(n), base, n * sizeof(Limb));
  for (int i = 2; i < kTableSize; ++i) mul(table.at(n * std::size_t(i)), table.at(n * std::size_t(i - 1)), base);
  // Starting from one lets leading zero windows take the same squarings and multiplication as the
  // others.
  std::memcpy(acc.data(), m_one.data(), n * sizeof(Limb));
  const int windows = (expBits + kWindowBits - 1) / kWindowBits;
  for (int w = windows - 1; w >= 0; --w) {
    for (int s = 0; s < kWindowBits; ++s) sqr(acc.data(), acc.data());
    unsigned index = 0;
    for (int b = kWindowBits - 1; b >= 0; --b) {
      const int bit = w * kWindowBits + b;
      // Positions from expBits up count as zero and exp is not read there. With expBits = 12 the
      // top window covers bits 10 to 14 but reads only 10 and 11.
      const unsigned v = bit < expBits ? unsigned(exp[bit / 64] >> (bit % 64)) & 1u : 0u;
      index = (index << 1) | v;
    }
    // Every entry read, the one asked for kept by masks.
    Limb* out = entry.data();
    for (std::size_t j = 0; j < n; ++j) out[j] = 0;
    for (unsigned i = 0; i < unsigned(kTableSize); ++i) {
      // Equal indices give 0 - 1, whose top bit is set, so the mask is all ones; other differences
      // are 1 to 31 and leave it zero.
      const Limb mask = Limb(0) - Limb(((i ^ index) - 1u) >> 31 & 1u);
      const Limb* row = table.at(n * i);
      for (std::size_t j = 0; j < n; ++j) out[j] |= row[j] & mask;
    }
    mul(acc.data(), acc.data(), out);
  }
  std::memcpy(r, acc.data(), n * sizeof(Limb));
}

void Modulus::powPublic(Limb* r, const Limb* base, const Limb* exp, int expLimbs) const {
  const std::size_t n = std::size_t(m_n);
  Scratch acc{n};
  std::memcpy(acc.data(), m_one.data(), n * sizeof(Limb));
  bool started = false;
  for (int i = 64 * expLimbs - 1; i >= 0; --i) {
    const bool bit = (exp[i / 64] >> (i % 64)) & 1;
    // Nothing is squared before the first set bit, which merely copies base. Exponent 65537 takes
    // 16 squarings and one multiplication; exponent 0 never starts and returns one.
    if (started) sqr(acc.data(), acc.data());
    if (bit) {
      if (started)
        mul(acc.data(), acc.data(), base);
      else
        std::memcpy(acc.data(), base, n * sizeof(Limb));
      started = true;
    }
  }
  std::memcpy(r, acc.data(), n * sizeof(Limb));
}

}  // namespace Mont
