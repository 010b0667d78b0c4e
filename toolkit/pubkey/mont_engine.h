#pragma once
// Fixed-width Montgomery arithmetic on 64-bit limbs for odd moduli, the
// engine under RSA, DSA and Diffie-Hellman. Numbers are little-endian limb
// arrays of the modulus' width (its limb count rounded up for the kernel).
// Everything but powPublic and the set-up of a public modulus runs the
// same instructions and touches the same memory whatever the values.
//
// The products come from one of two kernels: a portable one on 128-bit
// products and one on MULX/ADX with the rows unrolled per width, chosen
// at run time.
#include <tommath.h>

#include <cstdint>
#include <vector>

namespace Mont {

using Limb = std::uint64_t;

// Up to 16384-bit moduli (an RSA modulus used without its primes).
constexpr int kMaxLimbs = 256;

bool cpuHasAdx();
// Lets a test run both kernels on the same numbers; on by default where
// the CPU has the instructions. Applies to moduli set afterwards.
void setUseAdx(bool on);
bool usingAdx();

// The kernel entry points; n is the width.
struct Kernel {
  void (*mul)(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb inv, int n);
  void (*sqr)(Limb* r, const Limb* a, const Limb* m, Limb inv, int n);
  // t (2n limbs, below m * R; destroyed) times R^-1 mod m.
  void (*redc)(Limb* r, Limb* t, const Limb* m, Limb inv, int n);
};
const Kernel& portableKernel();
// Null when the width has no unrolled form (or the CPU lacks the
// instructions); the modulus then takes the portable kernel.
const Kernel* adxKernel(int n);
// The width the ADX kernel wants for a modulus of this many limbs.
int adxWidth(int limbs);

class Modulus {
 public:
  // Secret moduli (RSA primes) get R^2 mod m by constant-time steps;
  // public ones by a quicker division. The width is at least minLimbs
  // (two primes that share one width). False for an even or zero modulus
  // or one over kMaxLimbs limbs.
  bool set(const mp_int& m, bool secret, int minLimbs = 0);
  int width() const { return m_n; }
  int bits() const { return m_bits; }
  const Limb* modulus() const { return m_m.data(); }
  const Limb* one() const { return m_one.data(); }

  // a * b / R mod m for a, b below m (b may be up to R when a is below m).
  void mul(Limb* r, const Limb* a, const Limb* b) const { m_k->mul(r, a, b, m_m.data(), m_inv, m_n); }
  void sqr(Limb* r, const Limb* a) const { m_k->sqr(r, a, m_m.data(), m_inv, m_n); }
  void toMont(Limb* r, const Limb* a) const { mul(r, a, m_rr.data()); }
  void fromMont(Limb* r, const Limb* a) const;
  // a (2 * width limbs, below m * R; destroyed) mod m, in Montgomery form.
  void reduceWide(Limb* r, Limb* a) const;
  // (a - b) mod m for a, b below m.
  void sub(Limb* r, const Limb* a, const Limb* b) const;

  // base^exp in Montgomery form. The exponent's lowest expBits bits are
  // read by fixed windows whatever its value; table reads touch every
  // entry.
  void powSecret(Limb* r, const Limb* base, const Limb* exp, int expBits) const;
  // The same by plain square-and-multiply over a public exponent of
  // expLimbs limbs: the steps follow its bits.
  void powPublic(Limb* r, const Limb* base, const Limb* exp, int expLimbs) const;

 private:
  int m_n = 0;
  int m_bits = 0;
  Limb m_inv = 0;
  std::vector<Limb> m_m, m_rr, m_one;
  const Kernel* m_k = nullptr;
};

// The limbs a non-negative v needs (its length is public, its top digit
// is read without branches).
int limbsOf(const mp_int& v);
// The limbs of a non-negative v into n limbs; false when it does not fit.
// Reads v's digits without branching on their values.
bool fromMp(const mp_int& v, Limb* out, int n);
bool toMp(const Limb* v, int n, mp_int& out);

// a < b over n limbs, in constant time: 1 or 0.
Limb lessThan(const Limb* a, const Limb* b, int n);
// Every limb zero: 1 or 0, in constant time.
Limb isZero(const Limb* a, int n);

// Limb buffers wiped when they go.
class Scratch {
 public:
  explicit Scratch(std::size_t limbs) : m_v(limbs, 0) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();
  Limb* data() { return m_v.data(); }
  Limb* at(std::size_t i) { return m_v.data() + i; }

 private:
  std::vector<Limb> m_v;
};

}  // namespace Mont
