// Points of edwards25519 in extended coordinates (X:Y:Z:T, x = X/Z, y = Y/Z,
// xy = T/Z) with the complete addition law of RFC 8032 section 5.1.4.
//
// Multiples of the base point (signing, key pairs) use a table of
// j * 256^i * B for j = 1..8 and a signed radix-16 scalar, so the secret
// only chooses entries through masked copies: the same loads and operations
// run whatever the scalar. Verification handles public values only and uses
// a plain 4-bit window.
#include "toolkit/pubkey/ed25519.h"

#include <cstring>

#include "toolkit/core/heap_block.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/pubkey/curve25519_field.h"
#include "toolkit/pubkey/ed25519_scalar.h"

using namespace curve25519;
using namespace ed25519;

namespace {

struct Point {
  Fe X, Y, Z, T;
};

// A point ready to be added: Y - X, Y + X, 2Z and 2dT.
struct Cached {
  Fe yMinusX, yPlusX, z2, t2d;
};

struct Constants {
  Fe d, d2, sqrtM1;
  Point base;
  Cached table[32][8];
};

const Constants& constants();

Point identity() { return Point{feZero(), feOne(), feOne(), feZero()}; }

Cached cachedIdentity() { return Cached{feOne(), feOne(), feFromInt(2), feZero()}; }

Cached toCached(const Point& p, const Fe& d2) {
  return Cached{feSub(p.Y, p.X), feAdd(p.Y, p.X), feAdd(p.Z, p.Z), feMul(p.T, d2)};
}

Point add(const Point& p, const Cached& q) {
  const Fe a = feMul(feSub(p.Y, p.X), q.yMinusX);
  const Fe b = feMul(feAdd(p.Y, p.X), q.yPlusX);
  const Fe c = feMul(p.T, q.t2d);
  const Fe d = feMul(p.Z, q.z2);
  const Fe e = feSub(b, a), f = feSub(d, c), g = feAdd(d, c), h = feAdd(b, a);
  return Point{feMul(e, f), feMul(g, h), feMul(f, g), feMul(e, h)};
}

Point twice(const Point& p) {
  const Fe a = feSquare(p.X);
  const Fe b = feSquare(p.Y);
  const Fe c = feAdd(feSquare(p.Z), feSquare(p.Z));
  const Fe h = feAdd(a, b);
  const Fe e = feSub(h, feSquare(feAdd(p.X, p.Y)));
  const Fe g = feSub(a, b);
  const Fe f = feAdd(c, g);
  return Point{feMul(e, f), feMul(g, h), feMul(f, g), feMul(e, h)};
}

void encode(std::uint8_t out[32], const Point& p) {
  const Fe zInv = feInvert(p.Z);
  const Fe x = feMul(p.X, zInv);
  feToBytes(out, feMul(p.Y, zInv));
  out[31] ^= std::uint8_t(feIsNegative(x) << 7);
}

// RFC 8032 section 5.1.3; false for a y of p or more and for x values that
// are not square roots. Public inputs only: it branches.
bool decode(Point& p, const std::uint8_t in[32], const Constants& k) {
  const Fe y = feFromBytes(in);
  std::uint8_t canonical[32];
  feToBytes(canonical, y);
  canonical[31] |= in[31] & 0x80;
  if (std::memcmp(canonical, in, 32) != 0) return false;
  const int sign = in[31] >> 7;
  const Fe yy = feSquare(y);
  const Fe u = feSub(yy, feOne());
  const Fe v = feAdd(feMul(k.d, yy), feOne());
  const Fe v3 = feMul(feSquare(v), v);
  const Fe v7 = feMul(feSquare(v3), v);
  Fe x = feMul(feMul(u, v3), fePow22523(feMul(u, v7)));
  const Fe vxx = feMul(v, feSquare(x));
  if (!feIsZero(feSub(vxx, u))) {
    if (!feIsZero(feAdd(vxx, u))) return false;
    x = feMul(x, k.sqrtM1);
  }
  if (feIsZero(x) && sign) return false;
  if (feIsNegative(x) != sign) x = feNeg(x);
  p = Point{x, y, feOne(), feMul(x, y)};
  return true;
}

const Constants& constants() {
  static const Constants* k = [] {
    auto* c = new Constants;
    c->d = feMul(feNeg(feFromInt(121665)), feInvert(feFromInt(121666)));
    c->d2 = feAdd(c->d, c->d);
    // sqrt(-1) = 2^((p-1)/4), and (p-1)/4 = 2 * ((p-5)/8) + 1.
    const Fe two = feFromInt(2);
    c->sqrtM1 = feMul(feSquare(fePow22523(two)), two);
    std::uint8_t b[32];
    b[0] = 0x58;
    std::memset(b + 1, 0x66, 31);
    decode(c->base, b, *c);
    Point row = c->base;
    for (int i = 0; i < 32; ++i) {
      const Cached step = toCached(row, c->d2);
      Point q = row;
      c->table[i][0] = step;
      for (int j = 1; j < 8; ++j) {
        q = add(q, step);
        c->table[i][j] = toCached(q, c->d2);
      }
      for (int n = 0; n < 8; ++n) row = twice(row);
    }
    return c;
  }();
  return *k;
}

void cmovCached(Cached& a, const Cached& b, std::uint64_t bit) {
  feCmov(a.yMinusX, b.yMinusX, bit);
  feCmov(a.yPlusX, b.yPlusX, bit);
  feCmov(a.z2, b.z2, bit);
  feCmov(a.t2d, b.t2d, bit);
}

// table[row][|digit| - 1], negated for a negative digit, identity for 0,
// read by masked copies of every entry of the row.
Cached select(const Cached row[8], std::int8_t digit) {
  const std::uint64_t negative = std::uint8_t(digit) >> 7;
  const std::uint8_t magnitude = std::uint8_t(digit - ((-std::int32_t(negative) & digit) * 2));
  Cached t = cachedIdentity();
  for (int j = 0; j < 8; ++j) {
    const std::uint64_t equal = ((std::uint32_t(magnitude ^ (j + 1)) - 1) >> 31) & 1;
    cmovCached(t, row[j], equal);
  }
  feCswap(t.yMinusX, t.yPlusX, negative);
  feCmov(t.t2d, feNeg(t.t2d), negative);
  return t;
}

// scalar * B for a scalar below 2^255.
Point baseMultiple(const std::uint8_t scalar[32]) {
  const Constants& k = constants();
  std::int8_t e[64];
  for (int i = 0; i < 32; ++i) {
    e[2 * i] = std::int8_t(scalar[i] & 15);
    e[2 * i + 1] = std::int8_t(scalar[i] >> 4);
  }
  std::int8_t carry = 0;
  for (int i = 0; i < 63; ++i) {
    e[i] = std::int8_t(e[i] + carry);
    carry = std::int8_t((e[i] + 8) >> 4);
    e[i] = std::int8_t(e[i] - carry * 16);
  }
  e[63] = std::int8_t(e[63] + carry);
  Point r = identity();
  for (int i = 1; i < 64; i += 2) r = add(r, select(k.table[i / 2], e[i]));
  for (int n = 0; n < 4; ++n) r = twice(r);
  for (int i = 0; i < 64; i += 2) r = add(r, select(k.table[i / 2], e[i]));
  secureZero(e, sizeof e);
  return r;
}

// Clamped scalar and nonce prefix from the seed.
void expandSeed(const std::uint8_t seed[32], std::uint8_t digest[64]) {
  Sha2 sha(512);
  sha.update(seed, 32);
  sha.final(digest);
  digest[0] &= 248;
  digest[31] &= 127;
  digest[31] |= 64;
}

void challenge(std::uint8_t k[32], const std::uint8_t r[32], const std::uint8_t a[32], const std::uint8_t* m,
               std::size_t n) {
  Sha2 sha(512);
  std::uint8_t digest[64];
  sha.update(r, 32);
  sha.update(a, 32);
  sha.update(m, n);
  sha.final(digest);
  scReduce64(k, digest);
}

}  // namespace

void curve25519BaseU(std::uint8_t out[32], const std::uint8_t scalar[32]) {
  std::uint8_t k[32];
  std::memcpy(k, scalar, 32);
  k[0] &= 248;
  k[31] &= 127;
  k[31] |= 64;
  // u = (1 + y) / (1 - y) = (Z + Y) / (Z - Y); Z - Y is never zero here, the
  // clamped scalar being no multiple of the group order.
  const Point p = baseMultiple(k);
  feToBytes(out, feMul(feAdd(p.Z, p.Y), feInvert(feSub(p.Z, p.Y))));
  secureZero(k, sizeof k);
}

bool ed25519KeyPairFromSeed(const std::uint8_t seed[32], std::uint8_t publicKey[32], std::uint8_t secretKey[64]) {
  std::uint8_t digest[64];
  expandSeed(seed, digest);
  std::uint8_t pub[32];
  encode(pub, baseMultiple(digest));
  secureZero(digest, sizeof digest);
  std::memmove(secretKey, seed, 32);
  std::memcpy(secretKey + 32, pub, 32);
  std::memcpy(publicKey, pub, 32);
  return true;
}

bool ed25519Sign(std::uint8_t* out, std::size_t* outLength, const std::uint8_t* message, std::size_t messageLength,
                 const std::uint8_t secretKey[64]) {
  if (!out || !secretKey || (!message && messageLength)) return false;
  std::uint8_t digest[64], nonceDigest[64], r[32], k[32], pub[32];
  std::memcpy(pub, secretKey + 32, 32);
  expandSeed(secretKey, digest);
  if (messageLength) std::memmove(out + 64, message, messageLength);
  const std::uint8_t* m = out + 64;

  Sha2 sha(512);
  sha.update(digest + 32, 32);
  sha.update(m, messageLength);
  sha.final(nonceDigest);
  scReduce64(r, nonceDigest);
  encode(out, baseMultiple(r));
  challenge(k, out, pub, m, messageLength);
  scMulAdd(out + 32, k, digest, r);
  if (outLength) *outLength = messageLength + 64;
  secureZero(digest, sizeof digest);
  secureZero(nonceDigest, sizeof nonceDigest);
  secureZero(r, sizeof r);
  return true;
}

bool ed25519Verify(std::uint8_t* out, std::size_t* outLength, const std::uint8_t* signedMessage,
                   std::size_t signedLength, const std::uint8_t publicKey[32]) {
  if (outLength) *outLength = 0;
  if (!signedMessage || !publicKey || signedLength < 64) return false;
  const Constants& c = constants();
  const std::uint8_t* s = signedMessage + 32;
  if (!scIsCanonical(s)) return false;
  Point a;
  if (!decode(a, publicKey, c)) return false;
  Point rPoint;
  if (!decode(rPoint, signedMessage, c)) return false;

  std::uint8_t k[32];
  challenge(k, signedMessage, publicKey, signedMessage + 64, signedLength - 64);

  // [S]B - [k]A, compared with R as encoded.
  const Point minusA{feNeg(a.X), a.Y, a.Z, feNeg(a.T)};
  Cached multiples[15];
  Point q = minusA;
  multiples[0] = toCached(q, c.d2);
  for (int j = 1; j < 15; ++j) {
    q = add(q, multiples[0]);
    multiples[j] = toCached(q, c.d2);
  }
  Point sum = identity();
  for (int i = 63; i >= 0; --i) {
    for (int n = 0; n < 4; ++n) sum = twice(sum);
    const int nibble = (k[i / 2] >> (4 * (i & 1))) & 15;
    if (nibble) sum = add(sum, multiples[nibble - 1]);
  }
  sum = add(sum, toCached(baseMultiple(s), c.d2));
  std::uint8_t check[32];
  encode(check, sum);
  if (std::memcmp(check, signedMessage, 32) != 0) return false;
  if (out) std::memmove(out, signedMessage + 64, signedLength - 64);
  if (outLength) *outLength = signedLength - 64;
  return true;
}
