#include "toolkit/pubkey/ecc_group.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gmp.h>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "toolkit/core/heap_block.h"
#include "toolkit/pubkey/ecc_field.h"
#include "toolkit/pubkey/ecc_prime_fields.h"
#include "toolkit/pubkey/secret_marks.h"

namespace EccMath {
namespace {

const CurveParams kP256 = {32,
                           "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
                           "ffffffff00000001000000000000000000000000fffffffffffffffffffffffc",
                           "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b",
                           "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
                           "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5",
                           "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"};
const CurveParams kP384 = {
    48,
    "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff",
    "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000fffffffc",
    "b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec2aef",
    "aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7",
    "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f",
    "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973"};
const CurveParams kP521 = {
    66,
    "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    "ffffffffffffffffffff",
    "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    "fffffffffffffffffffc",
    "0051953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109e156193951ec7e937b1652c0bd3bb1bf073573df883d2c"
    "34f1ef451fd46b503f00",
    "00c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1dc127a2ffa8de3348b3c1856a"
    "429bf97e7e31c2e5bd66",
    "011839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550b9013fad0761353c7086a272"
    "c24088be94769fd16650",
    "01fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c"
    "47aebb6fb71e91386409"};
const CurveParams kSecp256k1 = {32,
                                "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f",
                                "0000000000000000000000000000000000000000000000000000000000000000",
                                "0000000000000000000000000000000000000000000000000000000000000007",
                                "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
                                "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8",
                                "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"};

void unhex(const char* text, std::uint8_t* out, int n) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (int i = 0; i < n; ++i) out[i] = std::uint8_t(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
}

constexpr int kMaxLen = 66;
constexpr int kMaxCombRows = 521 / 6 + 1;
constexpr int kWindow = 4;
constexpr int kTable = 1 << kWindow;
// The base table's signed digits: 6 bits, values -31..32, rows of the
// multiples 1..32 of 2^(6i) G in affine form.
constexpr int kCombBits = 6;
constexpr int kCombRow = 1 << (kCombBits - 1);
// Width of the verifier's non-adjacent form of the other scalar: odd
// digits up to 15, a table of 1, 3, ..., 15 times the point.
constexpr int kNafWidth = 5;

// The 4-bit digit i of a big-endian scalar, digit 0 the lowest.
inline unsigned nibble(const std::uint8_t* k, int len, int i) {
  return (k[len - 1 - i / 2] >> (4 * (i % 2))) & 0xf;
}

// F is the coordinate field and S the field of the order: dedicated
// prime fields or the general one.
template <class F, class S>
class GroupImpl final : public Group {
 public:
  static constexpr int N = F::kWords;
  struct Point {
    u64 x[N], y[N], z[N];
  };
  struct Affine {
    u64 x[N], y[N];
  };

  explicit GroupImpl(const CurveParams& c) : m_len(c.len) {
    std::uint8_t bytes[kMaxLen];
    unhex(c.p, bytes, m_len);
    m_f.init(bytes, m_len);
    unhex(c.n, m_order, m_len);
    m_sc.init(m_order, m_len);
    int lead = 0;
    while (lead < m_len - 1 && m_order[lead] == 0) ++lead;
    int topBits = 0;
    for (unsigned top = m_order[lead]; top; top >>= 1) ++topBits;
    m_orderBits = 8 * (m_len - lead - 1) + topBits;
    u64 t[N];
    unhex(c.a, bytes, m_len);
    F::fromBytes(bytes, m_len, t);
    m_aZero = F::isZero(t) != 0;
    m_f.toMont(m_a, t);
    {
      u64 three[N] = {3}, minus3[N], zero[N] = {};
      m_f.toMont(three, three);
      m_f.sub(minus3, zero, three);
      m_aMinus3 = F::equal(minus3, m_a) != 0;
    }
    unhex(c.b, bytes, m_len);
    F::fromBytes(bytes, m_len, t);
    m_f.toMont(m_b, t);
    m_f.add(m_b3, m_b, m_b);
    m_f.add(m_b3, m_b3, m_b);
    unhex(c.gx, bytes, m_len);
    F::fromBytes(bytes, m_len, t);
    m_f.toMont(m_g.x, t);
    unhex(c.gy, bytes, m_len);
    F::fromBytes(bytes, m_len, t);
    m_f.toMont(m_g.y, t);
    std::memcpy(m_g.z, m_f.one, sizeof m_g.z);
    buildCombTable();
  }

  int byteLen() const override { return m_len; }
  int orderBits() const override { return m_orderBits; }
  const std::uint8_t* orderBytes() const override { return m_order; }

  bool onCurve(const std::uint8_t* xb, const std::uint8_t* yb) const override {
    u64 x[N], y[N];
    F::fromBytes(xb, m_len, x);
    F::fromBytes(yb, m_len, y);
    if (!m_f.lessThanModulus(x) || !m_f.lessThanModulus(y)) return false;
    m_f.toMont(x, x);
    m_f.toMont(y, y);
    u64 lhs[N], rhs[N], t[N];
    m_f.sqr(lhs, y);
    m_f.sqr(rhs, x);
    m_f.mul(rhs, rhs, x);
    m_f.mul(t, m_a, x);
    m_f.add(rhs, rhs, t);
    m_f.add(rhs, rhs, m_b);
    return F::equal(lhs, rhs) != 0;
  }

  bool scalarInRange(const std::uint8_t* kb) const override {
    u64 k[N];
    F::fromBytes(kb, m_len, k);
    const bool ok = (m_sc.lessThanModulus(k) & (F::isZero(k) ^ 1)) != 0;
    secureZero(k, sizeof k);
    return ok;
  }

  bool baseMul(const std::uint8_t* k, std::uint8_t* x, std::uint8_t* y) const override {
    int digits[kMaxCombRows];
    signedDigits(k, digits);
    Point acc, sum;
    Affine t;
    u64 negY[N];
    const u64 zero[N] = {};
    identity(acc);
    for (int i = 0; i < m_combRows; ++i) {
      // |d| and the sign as masks; digit 0 adds a dummy and keeps acc.
      const u64 d = u64(std::int64_t(digits[i]));
      const u64 negative = u64(0) - (d >> 63);
      const u64 magnitude = (d ^ negative) - negative;
      lookupAffine(&m_comb[std::size_t(i) * kCombRow], magnitude, t);
      m_f.sub(negY, zero, t.y);
      Field<N>::select(t.y, negY, t.y, negative);
      addAffine(sum, acc, t);
      selectPoint(acc, sum, acc, maskNonZero(magnitude));
    }
    const bool ok = toAffine(acc, x, y);
    secureZero(digits, sizeof digits);
    secureZero(&acc, sizeof acc);
    secureZero(&sum, sizeof sum);
    secureZero(&t, sizeof t);
    return ok;
  }

  bool mul(const std::uint8_t* k, const std::uint8_t* px, const std::uint8_t* py, std::uint8_t* x,
           std::uint8_t* y) const override {
    std::vector<Point> table(kTable);
    if (!fromAffine(px, py, table[1])) return false;
    identity(table[0]);
    for (int j = 2; j < kTable; ++j) add(table[j], table[j - 1], table[1]);
    // Doublings in Jacobian coordinates (no point of odd order needs a
    // special case there), the table's point added by the complete formula
    // in projective ones: two conversions per window cost less than the
    // complete doublings they replace. Windows above the order's bits are
    // zero for every scalar.
    Jacobian acc{};
    std::memcpy(acc.y, m_f.one, sizeof acc.y);
    Point h, t;
    for (int w = (m_orderBits + kWindow - 1) / kWindow - 1; w >= 0; --w) {
      for (int i = 0; i < kWindow; ++i) jacobianDouble(acc, acc);
      lookup(table.data(), nibble(k, m_len, w), t);
      toProjective(acc, h);
      add(h, h, t);
      toJacobian(h, acc);
    }
    const bool ok = toAffine(h, x, y);
    secureZero(&acc, sizeof acc);
    secureZero(&h, sizeof h);
    secureZero(&t, sizeof t);
    secureZero(table.data(), table.size() * sizeof(Point));
    return ok;
  }

  bool sign(const std::uint8_t* db, const std::uint8_t* eb, const std::uint8_t* kb, std::uint8_t* rb,
            std::uint8_t* sb) const override {
    std::uint8_t rx[kMaxLen], ry[kMaxLen];
    // k is in [1, n - 1]: never infinity, so the verdict says nothing.
    bool finite = baseMul(kb, rx, ry);
    publishSecretDerived(&finite, sizeof finite);
    if (!finite) return false;
    u64 r[N], e[N], d[N], k[N], s[N];
    reduceOnce(rx, r);
    reduceOnce(eb, e);
    F::fromBytes(db, m_len, d);
    F::fromBytes(kb, m_len, k);
    m_sc.toMont(r, r);
    m_sc.toMont(e, e);
    m_sc.toMont(d, d);
    m_sc.toMont(k, k);
    m_sc.invert(k, k);
    m_sc.mul(s, r, d);
    m_sc.add(s, s, e);
    m_sc.mul(s, s, k);
    m_sc.fromMont(s, s);
    m_sc.fromMont(r, r);
    const bool ok = ((F::isZero(r) | F::isZero(s)) ^ 1) != 0;
    F::toBytes(r, m_len, rb);
    F::toBytes(s, m_len, sb);
    secureZero(d, sizeof d);
    secureZero(k, sizeof k);
    secureZero(e, sizeof e);
    secureZero(ry, sizeof ry);
    return ok;
  }

  bool verify(const std::uint8_t* qx, const std::uint8_t* qy, const std::uint8_t* eb, const std::uint8_t* rb,
              const std::uint8_t* sb) const override {
    Point q;
    if (!fromAffine(qx, qy, q)) return false;
    u64 r[N], e[N], w[N], u1[N], u2[N];
    F::fromBytes(rb, m_len, r);
    reduceOnce(eb, e);
    m_sc.toMont(r, r);
    m_sc.toMont(e, e);
    publicInverse(sb, w);
    m_sc.toMont(w, w);
    m_sc.mul(u1, e, w);
    m_sc.mul(u2, r, w);
    m_sc.fromMont(u1, u1);
    m_sc.fromMont(u2, u2);
    std::uint8_t b1[kMaxLen];
    F::toBytes(u1, m_len, b1);
    // Public values, so plain indexing and branches, and Jacobian
    // coordinates, whose doubling is cheaper: u1 * G from the base table's
    // signed digits, u2 * Q by its non-adjacent form.
    Jacobian odd[1 << (kNafWidth - 2)];
    std::memcpy(odd[0].x, q.x, sizeof q.x);
    std::memcpy(odd[0].y, q.y, sizeof q.y);
    std::memcpy(odd[0].z, q.z, sizeof q.z);
    Jacobian q2;
    jacobianDouble(q2, odd[0]);
    for (int j = 1; j < (1 << (kNafWidth - 2)); ++j) jacobianAdd(odd[j], odd[j - 1], q2.x, q2.y, q2.z);
    int naf[8 * kMaxLen + 1];
    const int nafLen = nonAdjacentForm(u2, naf);
    const u64 zero[N] = {};
    Jacobian acc{}, sum{};  // z = 0: the point at infinity
    for (int i = nafLen - 1; i >= 0; --i) {
      jacobianDouble(acc, acc);
      if (naf[i] == 0) continue;
      const Jacobian& t = odd[std::abs(naf[i]) / 2];
      u64 y[N];
      if (naf[i] < 0) m_f.sub(y, zero, t.y);
      jacobianAdd(acc, acc, t.x, naf[i] < 0 ? y : t.y, t.z);
    }
    int digits[kMaxCombRows];
    signedDigits(b1, digits);
    for (int i = 0; i < m_combRows; ++i) {
      if (digits[i] == 0) continue;
      const Affine& t = m_comb[std::size_t(i) * kCombRow + std::size_t(std::abs(digits[i]) - 1)];
      u64 y[N];
      if (digits[i] < 0) m_f.sub(y, zero, t.y);
      jacobianAdd(sum, sum, t.x, digits[i] < 0 ? y : t.y, nullptr);
    }
    jacobianAdd(acc, acc, sum.x, sum.y, sum.z);
    if (F::isZero(acc.z)) return false;
    // x = X / Z^2 is r or r + n (x is below p < 2n): compared as r Z^2
    // and (r + n) Z^2 against X, no inversion needed.
    u64 z2[N], t[N];
    m_f.sqr(z2, acc.z);
    F::fromBytes(rb, m_len, r);
    m_f.toMont(t, r);
    m_f.mul(t, t, z2);
    if (F::equal(t, acc.x)) return true;
    u64 rn[N], n[N];
    F::fromBytes(m_order, m_len, n);
    unsigned char carry = 0;
    for (int i = 0; i < N; ++i) rn[i] = addCarry(r[i], n[i], carry);
    if (carry || !m_f.lessThanModulus(rn)) return false;
    m_f.toMont(t, rn);
    m_f.mul(t, t, z2);
    return F::equal(t, acc.x) != 0;
  }

 private:
  void identity(Point& p) const {
    std::memset(&p, 0, sizeof p);
    std::memcpy(p.y, m_f.one, sizeof p.y);
  }

  bool fromAffine(const std::uint8_t* xb, const std::uint8_t* yb, Point& p) const {
    if (!onCurve(xb, yb)) return false;
    u64 t[N];
    F::fromBytes(xb, m_len, t);
    m_f.toMont(p.x, t);
    F::fromBytes(yb, m_len, t);
    m_f.toMont(p.y, t);
    std::memcpy(p.z, m_f.one, sizeof p.z);
    return true;
  }

  bool toAffine(const Point& p, std::uint8_t* xb, std::uint8_t* yb) const {
    u64 zi[N], t[N];
    m_f.invert(zi, p.z);
    const bool finite = !F::isZero(p.z);
    m_f.mul(t, p.x, zi);
    m_f.fromMont(t, t);
    F::toBytes(t, m_len, xb);
    m_f.mul(t, p.y, zi);
    m_f.fromMont(t, t);
    F::toBytes(t, m_len, yb);
    secureZero(zi, sizeof zi);
    secureZero(t, sizeof t);
    return finite;
  }

  // A value below 2n (a coordinate or a cut digest) modulo n.
  void reduceOnce(const std::uint8_t* b, u64* out) const {
    u64 v[N];
    const u64 zero[N] = {};
    F::fromBytes(b, m_len, v);
    m_sc.add(out, v, zero);
  }

  // a * t; the curve's a (0 or -3 here) picks the path, never a value.
  void mulA(u64* r, const u64* t) const {
    if (m_aZero) {
      std::memset(r, 0, sizeof(u64) * N);
    } else if (m_aMinus3) {
      u64 t3[N];
      const u64 zero[N] = {};
      m_f.add(t3, t, t);
      m_f.add(t3, t3, t);
      m_f.sub(r, zero, t3);
    } else {
      m_f.mul(r, m_a, t);
    }
  }

  // Doubling by the complete formulas for a = -3 (algorithm 6) and a = 0
  // (algorithm 9) of the same paper; other curves add the point to itself.
  void dbl(Point& out, const Point& p) const {
    const F& f = m_f;
    u64 t0[N], t1[N], t2[N], t3[N], x3[N], y3[N], z3[N];
    if (m_aMinus3) {
      f.sqr(t0, p.x);
      f.sqr(t1, p.y);
      f.sqr(t2, p.z);
      f.mul(t3, p.x, p.y);
      f.add(t3, t3, t3);
      f.mul(z3, p.x, p.z);
      f.add(z3, z3, z3);
      f.mul(y3, m_b, t2);
      f.sub(y3, y3, z3);
      f.add(x3, y3, y3);
      f.add(y3, x3, y3);
      f.sub(x3, t1, y3);
      f.add(y3, t1, y3);
      f.mul(y3, x3, y3);
      f.mul(x3, x3, t3);
      f.add(t3, t2, t2);
      f.add(t2, t2, t3);
      f.mul(z3, m_b, z3);
      f.sub(z3, z3, t2);
      f.sub(z3, z3, t0);
      f.add(t3, z3, z3);
      f.add(z3, z3, t3);
      f.add(t3, t0, t0);
      f.add(t0, t3, t0);
      f.sub(t0, t0, t2);
      f.mul(t0, t0, z3);
      f.add(y3, y3, t0);
      f.mul(t0, p.y, p.z);
      f.add(t0, t0, t0);
      f.mul(z3, t0, z3);
      f.sub(x3, x3, z3);
      f.mul(z3, t0, t1);
      f.add(z3, z3, z3);
      f.add(z3, z3, z3);
    } else if (m_aZero) {
      f.sqr(t0, p.y);
      f.add(z3, t0, t0);
      f.add(z3, z3, z3);
      f.add(z3, z3, z3);
      f.mul(t1, p.y, p.z);
      f.sqr(t2, p.z);
      f.mul(t2, m_b3, t2);
      f.mul(x3, t2, z3);
      f.add(y3, t0, t2);
      f.mul(z3, t1, z3);
      f.add(t1, t2, t2);
      f.add(t2, t1, t2);
      f.sub(t0, t0, t2);
      f.mul(y3, t0, y3);
      f.add(y3, x3, y3);
      f.mul(t1, p.x, p.y);
      f.mul(x3, t0, t1);
      f.add(x3, x3, x3);
    } else {
      add(out, p, p);
      return;
    }
    std::memcpy(out.x, x3, sizeof x3);
    std::memcpy(out.y, y3, sizeof y3);
    std::memcpy(out.z, z3, sizeof z3);
  }

  // Complete addition (Renes, Costello and Batina 2016, algorithm 1): one
  // formula for every pair of points, the point at infinity and doubling
  // included, so no input takes a different path.
  void add(Point& out, const Point& p, const Point& q) const { addCore<false>(out, p, q.x, q.y, q.z); }
  // q in affine form (z = 1, never the point at infinity): one product less.
  void addAffine(Point& out, const Point& p, const Affine& q) const { addCore<true>(out, p, q.x, q.y, m_f.one); }

  template <bool QAffine>
  void addCore(Point& out, const Point& p, const u64* qx, const u64* qy, const u64* qz) const {
    if (m_aMinus3) {
      addMinus3<QAffine>(out, p, qx, qy, qz);
      return;
    }
    const F& f = m_f;
    u64 t0[N], t1[N], t2[N], t3[N], t4[N], t5[N], x3[N], y3[N], z3[N];
    f.mul(t0, p.x, qx);
    f.mul(t1, p.y, qy);
    if constexpr (QAffine) {
      std::memcpy(t2, p.z, sizeof t2);
    } else {
      f.mul(t2, p.z, qz);
    }
    f.add(t3, p.x, p.y);
    f.add(t4, qx, qy);
    f.mul(t3, t3, t4);
    f.add(t4, t0, t1);
    f.sub(t3, t3, t4);
    f.add(t4, p.x, p.z);
    f.add(t5, qx, qz);
    f.mul(t4, t4, t5);
    f.add(t5, t0, t2);
    f.sub(t4, t4, t5);
    f.add(t5, p.y, p.z);
    f.add(x3, qy, qz);
    f.mul(t5, t5, x3);
    f.add(x3, t1, t2);
    f.sub(t5, t5, x3);
    mulA(z3, t4);
    f.mul(x3, m_b3, t2);
    f.add(z3, x3, z3);
    f.sub(x3, t1, z3);
    f.add(z3, t1, z3);
    f.mul(y3, x3, z3);
    f.add(t1, t0, t0);
    f.add(t1, t1, t0);
    mulA(t2, t2);
    f.mul(t4, m_b3, t4);
    f.add(t1, t1, t2);
    f.sub(t2, t0, t2);
    mulA(t2, t2);
    f.add(t4, t4, t2);
    f.mul(t0, t1, t4);
    f.add(y3, y3, t0);
    f.mul(t0, t5, t4);
    f.mul(x3, t3, x3);
    f.sub(x3, x3, t0);
    f.mul(t0, t3, t1);
    f.mul(z3, t5, z3);
    f.add(z3, z3, t0);
    std::memcpy(out.x, x3, sizeof x3);
    std::memcpy(out.y, y3, sizeof y3);
    std::memcpy(out.z, z3, sizeof z3);
  }

  // The same complete addition for a = -3 (algorithms 4 and, q affine, 5
  // of the paper): the products by a become additions folded into the
  // steps, and with q's z = 1 one product less.
  template <bool QAffine>
  void addMinus3(Point& out, const Point& p, const u64* qx, const u64* qy, const u64* qz) const {
    const F& f = m_f;
    u64 t0[N], t1[N], t2[N], t3[N], t4[N], x3[N], y3[N], z3[N];
    f.mul(t0, p.x, qx);
    f.mul(t1, p.y, qy);
    f.add(t3, p.x, p.y);
    f.add(t4, qx, qy);
    f.mul(t3, t3, t4);
    f.add(t4, t0, t1);
    f.sub(t3, t3, t4);
    if constexpr (QAffine) {
      std::memcpy(t2, p.z, sizeof t2);
      f.mul(t4, qy, p.z);
      f.add(t4, t4, p.y);  // y1 z2 + y2 z1
      f.mul(y3, qx, p.z);
      f.add(y3, y3, p.x);  // x1 z2 + x2 z1
    } else {
      f.mul(t2, p.z, qz);
      f.add(t4, p.y, p.z);
      f.add(x3, qy, qz);
      f.mul(t4, t4, x3);
      f.add(x3, t1, t2);
      f.sub(t4, t4, x3);
      f.add(x3, p.x, p.z);
      f.add(y3, qx, qz);
      f.mul(x3, x3, y3);
      f.add(y3, t0, t2);
      f.sub(y3, x3, y3);
    }
    f.mul(z3, m_b, t2);
    f.sub(x3, y3, z3);
    f.add(z3, x3, x3);
    f.add(x3, x3, z3);
    f.sub(z3, t1, x3);
    f.add(x3, t1, x3);
    f.mul(y3, m_b, y3);
    f.add(t1, t2, t2);
    f.add(t2, t1, t2);
    f.sub(y3, y3, t2);
    f.sub(y3, y3, t0);
    f.add(t1, y3, y3);
    f.add(y3, t1, y3);
    f.add(t1, t0, t0);
    f.add(t0, t1, t0);
    f.sub(t0, t0, t2);
    f.mul(t1, t4, y3);
    f.mul(t2, t0, y3);
    f.mul(y3, x3, z3);
    f.add(y3, y3, t2);
    f.mul(x3, t3, x3);
    f.sub(x3, x3, t1);
    f.mul(z3, t4, z3);
    f.mul(t1, t3, t0);
    f.add(z3, z3, t1);
    std::memcpy(out.x, x3, sizeof x3);
    std::memcpy(out.y, y3, sizeof y3);
    std::memcpy(out.z, z3, sizeof z3);
  }

  // x = X / Z^2, y = Y / Z^3; Z = 0 is the point at infinity.
  struct Jacobian {
    u64 x[N], y[N], z[N];
  };

  // 2P in Jacobian coordinates; 3M + 5S where a = -3. No point of odd
  // order has y = 0, and infinity stays infinity (Z3 = 2YZ).
  void jacobianDouble(Jacobian& out, const Jacobian& p) const {
    const F& f = m_f;
    u64 delta[N], gamma[N], beta[N], alpha[N], t[N], u[N], x3[N], y3[N], z3[N];
    f.sqr(delta, p.z);
    f.sqr(gamma, p.y);
    f.mul(beta, p.x, gamma);
    if (m_aMinus3) {
      // 3 (X - Z^2)(X + Z^2) = 3X^2 - 3Z^4.
      f.sub(t, p.x, delta);
      f.add(u, p.x, delta);
      f.mul(alpha, t, u);
    } else {
      f.sqr(alpha, p.x);
      f.sqr(u, delta);
      mulA(u, u);
    }
    f.add(t, alpha, alpha);
    f.add(alpha, t, alpha);
    if (!m_aMinus3) f.add(alpha, alpha, u);
    f.add(t, p.y, p.z);
    f.sqr(t, t);
    f.sub(t, t, gamma);
    f.sub(z3, t, delta);
    f.add(beta, beta, beta);
    f.add(beta, beta, beta);  // 4 beta
    f.sqr(x3, alpha);
    f.add(u, beta, beta);
    f.sub(x3, x3, u);
    f.sub(u, beta, x3);
    f.mul(y3, alpha, u);
    f.sqr(t, gamma);
    f.add(t, t, t);
    f.add(t, t, t);
    f.add(t, t, t);
    f.sub(y3, y3, t);
    std::memcpy(out.x, x3, sizeof x3);
    std::memcpy(out.y, y3, sizeof y3);
    std::memcpy(out.z, z3, sizeof z3);
  }

  // P + Q in Jacobian coordinates, Q affine when qz is null. Branches on
  // the points (infinity, equal, opposite): for public values only.
  void jacobianAdd(Jacobian& out, const Jacobian& p, const u64* qx, const u64* qy, const u64* qz) const {
    const F& f = m_f;
    if (qz && F::isZero(qz)) {
      out = p;
      return;
    }
    if (F::isZero(p.z)) {
      std::memcpy(out.x, qx, sizeof out.x);
      std::memcpy(out.y, qy, sizeof out.y);
      std::memcpy(out.z, qz ? qz : m_f.one, sizeof out.z);
      return;
    }
    u64 z1z1[N], u1[N], u2[N], s1[N], s2[N], h[N], r[N], t[N];
    f.sqr(z1z1, p.z);
    f.mul(u2, qx, z1z1);
    f.mul(s2, qy, p.z);
    f.mul(s2, s2, z1z1);
    if (qz) {
      u64 z2z2[N];
      f.sqr(z2z2, qz);
      f.mul(u1, p.x, z2z2);
      f.mul(s1, p.y, qz);
      f.mul(s1, s1, z2z2);
    } else {
      std::memcpy(u1, p.x, sizeof u1);
      std::memcpy(s1, p.y, sizeof s1);
    }
    f.sub(h, u2, u1);
    f.sub(r, s2, s1);
    if (F::isZero(h)) {
      if (F::isZero(r)) {
        jacobianDouble(out, p);
      } else {
        std::memset(&out, 0, sizeof out);
      }
      return;
    }
    u64 hh[N], hhh[N], v[N], x3[N], y3[N], z3[N];
    f.sqr(hh, h);
    f.mul(hhh, h, hh);
    f.mul(v, u1, hh);
    f.sqr(x3, r);
    f.sub(x3, x3, hhh);
    f.sub(x3, x3, v);
    f.sub(x3, x3, v);
    f.sub(t, v, x3);
    f.mul(y3, r, t);
    f.mul(t, s1, hhh);
    f.sub(y3, y3, t);
    f.mul(z3, p.z, h);
    if (qz) f.mul(z3, z3, qz);
    std::memcpy(out.x, x3, sizeof x3);
    std::memcpy(out.y, y3, sizeof y3);
    std::memcpy(out.z, z3, sizeof z3);
  }

  // (X, Y, Z) Jacobian is (XZ, Y, Z^3) projective; infinity (0, Y, 0)
  // stays (0, Y, 0).
  void toProjective(const Jacobian& j, Point& p) const {
    u64 z2[N];
    m_f.mul(p.x, j.x, j.z);
    m_f.sqr(z2, j.z);
    m_f.mul(p.z, z2, j.z);
    std::memcpy(p.y, j.y, sizeof p.y);
  }

  // (X, Y, Z) projective is (XZ, YZ^2, Z) Jacobian; for infinity (0, Y, 0)
  // Y is kept by a mask, so it stays a point a doubling keeps at infinity.
  void toJacobian(const Point& p, Jacobian& j) const {
    u64 z2[N], y[N];
    m_f.sqr(z2, p.z);
    m_f.mul(y, p.y, z2);
    Field<N>::select(j.y, p.y, y, u64(0) - F::isZero(p.z));
    m_f.mul(j.x, p.x, p.z);
    std::memcpy(j.z, p.z, sizeof j.z);
  }

  // s^-1 mod n as plain words, for a public s in [1, n - 1]: GMP's
  // inversion, quicker than a power and free to take its time by value.
  void publicInverse(const std::uint8_t* sb, u64* out) const {
    mpz_t v, n;
    mpz_init(v);
    mpz_init(n);
    mpz_import(v, std::size_t(m_len), 1, 1, 1, 0, sb);
    mpz_import(n, std::size_t(m_len), 1, 1, 1, 0, m_order);
    mpz_invert(v, v, n);
    std::memset(out, 0, sizeof(u64) * N);
    std::size_t words = 0;
    mpz_export(out, &words, -1, sizeof(u64), 0, 0, v);
    mpz_clear(v);
    mpz_clear(n);
  }

  static void selectPoint(Point& r, const Point& a, const Point& b, u64 maskA) {
    Field<N>::select(r.x, a.x, b.x, maskA);
    Field<N>::select(r.y, a.y, b.y, maskA);
    Field<N>::select(r.z, a.z, b.z, maskA);
  }

  // Byte j of the scalar counted from its low end, zero past its top.
  std::uint8_t lowByte(const std::uint8_t* k, int j) const { return j < m_len ? k[m_len - 1 - j] : 0; }

  // k = sum of d_i 2^(6i) with d_i in -31..32: each 6-bit window plus the
  // carry of the one below, less 64 (carrying one up) when above 32. The
  // arithmetic has no branch; the rows are enough to absorb the last carry.
  void signedDigits(const std::uint8_t* k, int* digits) const {
    u64 carry = 0;
    for (int i = 0; i < m_combRows; ++i) {
      const int bit = kCombBits * i;
      const unsigned pair = unsigned(lowByte(k, bit / 8)) | unsigned(lowByte(k, bit / 8 + 1)) << 8;
      const u64 v = ((pair >> (bit % 8)) & (2 * kCombRow - 1)) + carry;
      carry = (u64(kCombRow) - v) >> 63;
      digits[i] = int(std::int64_t(v) - std::int64_t(carry << kCombBits));
    }
  }

  // Width-5 non-adjacent form of a public scalar given as words, lowest
  // digit first; returns the digit count.
  int nonAdjacentForm(const u64* scalar, int* naf) const {
    u64 k[N + 1];
    std::memcpy(k, scalar, sizeof(u64) * N);
    k[N] = 0;
    int len = 0;
    auto nonZero = [&] {
      for (int i = 0; i <= N; ++i)
        if (k[i]) return true;
      return false;
    };
    while (nonZero()) {
      int d = 0;
      if (k[0] & 1) {
        d = int(k[0] & ((1u << kNafWidth) - 1));
        if (d >= 1 << (kNafWidth - 1)) d -= 1 << kNafWidth;
        // k -= d: the low bits become zero, a negative d carries upward.
        if (d > 0) {
          k[0] -= u64(d);
        } else {
          u64 c = u64(-d);
          for (int i = 0; i <= N && c; ++i) {
            k[i] += c;
            c = k[i] < c ? 1 : 0;
          }
        }
      }
      naf[len++] = d;
      for (int i = 0; i < N; ++i) k[i] = (k[i] >> 1) | (k[i + 1] << 63);
      k[N] >>= 1;
    }
    return len;
  }

  // The entry at magnitude - 1 of a row: every entry read, kept by a mask.
  static void lookupAffine(const Affine* row, u64 magnitude, Affine& out) {
#if defined(__x86_64__)
    // By 16-byte words (SSE2 is part of x86-64), the sums in registers.
    static_assert(sizeof(Affine) == 16 * N);
    __m128i acc[N];
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) acc[i] = _mm_setzero_si128();
    for (unsigned j = 0; j < unsigned(kCombRow); ++j) {
      const __m128i mask = _mm_set1_epi64x((long long)~maskNonZero(u64(j + 1) ^ magnitude));
      const __m128i* e = reinterpret_cast<const __m128i*>(&row[j]);
#pragma GCC unroll 16
      for (int i = 0; i < N; ++i) acc[i] = _mm_or_si128(acc[i], _mm_and_si128(_mm_loadu_si128(e + i), mask));
    }
    __m128i* o = reinterpret_cast<__m128i*>(&out);
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) _mm_storeu_si128(o + i, acc[i]);
#else
    std::memset(&out, 0, sizeof out);
    for (unsigned j = 0; j < unsigned(kCombRow); ++j) {
      const u64 mask = ~maskNonZero(u64(j + 1) ^ magnitude);
      for (int i = 0; i < N; ++i) {
        out.x[i] |= row[j].x[i] & mask;
        out.y[i] |= row[j].y[i] & mask;
      }
    }
#endif
  }

  // m_comb[i * 32 + j] = (j + 1) 2^(6i) G, each row brought to affine
  // form by one inversion of the product of its z.
  void buildCombTable() {
    m_combRows = m_orderBits / kCombBits + 1;
    m_comb.resize(std::size_t(m_combRows) * kCombRow);
    Point row[kCombRow];
    Point step = m_g;
    for (int i = 0; i < m_combRows; ++i) {
      row[0] = step;
      for (int j = 1; j < kCombRow; ++j) add(row[j], row[j - 1], step);
      u64 prefix[kCombRow][N];
      std::memcpy(prefix[0], row[0].z, sizeof prefix[0]);
      for (int j = 1; j < kCombRow; ++j) m_f.mul(prefix[j], prefix[j - 1], row[j].z);
      u64 inv[N], zi[N];
      m_f.invert(inv, prefix[kCombRow - 1]);
      for (int j = kCombRow - 1; j >= 0; --j) {
        if (j > 0) {
          m_f.mul(zi, inv, prefix[j - 1]);
          m_f.mul(inv, inv, row[j].z);
        } else {
          std::memcpy(zi, inv, sizeof zi);
        }
        Affine& a = m_comb[std::size_t(i) * kCombRow + std::size_t(j)];
        m_f.mul(a.x, row[j].x, zi);
        m_f.mul(a.y, row[j].y, zi);
      }
      dbl(step, row[kCombRow - 1]);
    }
  }

  // Reads all entries, keeps the one at index by masks.
  static void lookup(const Point* table, unsigned index, Point& out) {
    std::memset(&out, 0, sizeof out);
    for (unsigned j = 0; j < unsigned(kTable); ++j) {
      const u64 mask = ~maskNonZero(u64(j ^ index));
      for (int i = 0; i < N; ++i) {
        out.x[i] |= table[j].x[i] & mask;
        out.y[i] |= table[j].y[i] & mask;
        out.z[i] |= table[j].z[i] & mask;
      }
    }
  }

  int m_len;
  int m_orderBits = 0;
  std::uint8_t m_order[kMaxLen] = {};
  F m_f;
  S m_sc;
  bool m_aZero = false;
  bool m_aMinus3 = false;
  u64 m_a[N] = {};
  u64 m_b[N] = {};
  u64 m_b3[N] = {};
  Point m_g{};
  int m_combRows = 0;
  std::vector<Affine> m_comb;
};

}  // namespace

const CurveParams& paramsOf(CurveId id) {
  switch (id) {
    case CurveId::P384: return kP384;
    case CurveId::P521: return kP521;
    case CurveId::Secp256k1: return kSecp256k1;
    case CurveId::P256:
    default: return kP256;
  }
}

const Group& groupOf(CurveId id) {
  switch (id) {
    case CurveId::P384: {
      static const GroupImpl<P384Field, P384OrderField> g(kP384);
      return g;
    }
    case CurveId::P521: {
      static const GroupImpl<P521Field, P521OrderField> g(kP521);
      return g;
    }
    case CurveId::Secp256k1: {
      static const GroupImpl<Field<4>, Field<4>> g(kSecp256k1);
      return g;
    }
    case CurveId::P256:
    default: {
      static const GroupImpl<P256Field, P256OrderField> g(kP256);
      return g;
    }
  }
}

}  // namespace EccMath
