#pragma once
// The group of one named curve over its own fixed-width field code: point
// checks, scalar multiplications and the two ECDSA equations. Every value
// is big-endian bytes of the curve's length (a coordinate, a scalar below
// the order). Multiplications by a secret scalar use complete projective
// formulas and table reads that touch every entry, so neither time nor
// memory access depends on the scalar.
#include <cstdint>

namespace EccMath {

enum class CurveId { P256, P384, P521, Secp256k1 };

// The curve's numbers as lower-case hex of len bytes each: y^2 = x^3 +
// ax + b modulo p, base point (gx, gy) of prime order n, cofactor 1.
struct CurveParams {
  int len;
  const char* p;
  const char* a;
  const char* b;
  const char* gx;
  const char* gy;
  const char* n;
};

const CurveParams& paramsOf(CurveId id);

class Group {
 public:
  virtual ~Group() = default;
  // Bytes of a coordinate and of a scalar (equal on these curves).
  virtual int byteLen() const = 0;
  virtual int orderBits() const = 0;
  virtual const std::uint8_t* orderBytes() const = 0;

  // x and y below p and on the curve.
  virtual bool onCurve(const std::uint8_t* x, const std::uint8_t* y) const = 0;
  // k * G; false when the result is the point at infinity (k = 0).
  virtual bool baseMul(const std::uint8_t* k, std::uint8_t* x, std::uint8_t* y) const = 0;
  // k * P for a point on the curve; false for the point at infinity.
  virtual bool mul(const std::uint8_t* k, const std::uint8_t* px, const std::uint8_t* py, std::uint8_t* x,
                   std::uint8_t* y) const = 0;
  // The scalar in [1, n - 1] (constant time).
  virtual bool scalarInRange(const std::uint8_t* k) const = 0;
  // ECDSA: e is the digest already cut to the order's bits (any value
  // below 2^bits). False when r or s comes out zero: draw another nonce.
  virtual bool sign(const std::uint8_t* d, const std::uint8_t* e, const std::uint8_t* k, std::uint8_t* r,
                    std::uint8_t* s) const = 0;
  // r and s already checked to be in [1, n - 1].
  virtual bool verify(const std::uint8_t* qx, const std::uint8_t* qy, const std::uint8_t* e, const std::uint8_t* r,
                      const std::uint8_t* s) const = 0;
};

// The group of a curve, built on first use and kept for the process.
const Group& groupOf(CurveId id);

}  // namespace EccMath
