// The Montgomery ladder of RFC 7748 section 5: one conditional swap per bit,
// the same operations whatever the scalar is.
#include "toolkit/pubkey/x25519.h"

#include <cstring>

#include "toolkit/core/heap_block.h"
#include "toolkit/pubkey/curve25519_field.h"
#include "toolkit/pubkey/ed25519.h"
#include "toolkit/pubkey/secret_marks.h"

using namespace curve25519;

void x25519ScalarMult(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t point[32]) {
  // A copy, so clamping leaves the caller's scalar alone. Scalar and point are both read before
  // out is written, so out may be the same array as either.
  std::uint8_t k[32];
  std::memcpy(k, scalar, 32);
  // Clamping makes the scalar a multiple of 8, clears bit 255 and sets bit 254, where the ladder
  // starts.
  k[0] &= 248;
  k[31] &= 127;
  k[31] |= 64;

  const Fe x1 = feFromBytes(point);
  Fe x2 = feOne(), z2 = feZero(), x3 = x1, z3 = feOne();
  std::uint64_t swap = 0;
  for (int t = 254; t >= 0; --t) {
    const std::uint64_t bit = (k[t >> 3] >> (t & 7)) & 1;
    // Undoing the last swap and making the next are merged into one, done only where neighbouring
    // bits differ: bits 1, 1, 0 give swaps 1, 0, 1.
    swap ^= bit;
    feCswap(x2, x3, swap);
    feCswap(z2, z3, swap);
    swap = bit;
    // Every sum and difference here feeds a product at once.
    const Fe a = feAddLoose(x2, z2);
    const Fe aa = feSquare(a);
    const Fe b = feSubLoose(x2, z2);
    const Fe bb = feSquare(b);
    const Fe e = feSubLoose(aa, bb);
    const Fe c = feAddLoose(x3, z3);
    const Fe d = feSubLoose(x3, z3);
    const Fe da = feMul(d, a);
    const Fe cb = feMul(c, b);
    x3 = feSquare(feAddLoose(da, cb));
    z3 = feMul(x1, feSquare(feSubLoose(da, cb)));
    x2 = feMul(aa, bb);
    // 121665 is (486662 - 2) / 4, from the curve's coefficient.
    z2 = feMul(e, feAddLoose(aa, feMulSmall(e, 121665)));
  }
  feCswap(x2, x3, swap);
  feCswap(z2, z3, swap);
  feToBytes(out, feMul(x2, feInvert(z2)));
  secureZero(k, sizeof k);
}

bool x25519KeyPairFromSecret(const std::uint8_t secret[32], std::uint8_t publicKey[32],
                             std::uint8_t privateKey[32]) {
  // Computed before either output is written, so both may overlap secret. privateKey keeps the
  // secret unclamped; x25519ScalarMult clamps its own copy.
  std::uint8_t pub[32];
  curve25519BaseU(pub, secret);
  std::memmove(privateKey, secret, 32);
  std::memcpy(publicKey, pub, 32);
  return true;
}

bool x25519SharedSecret(const std::uint8_t privateKey[32], const std::uint8_t peerPublic[32],
                        std::uint8_t out[32]) {
  x25519ScalarMult(out, privateKey, peerPublic);
  std::uint8_t acc = 0;
  // Looks at all 32 bytes with no early exit. out is filled even when the result is false.
  for (int i = 0; i < 32; ++i) acc |= out[i];
  // All zero comes from the peer's point alone, whatever our key.
  publishSecretDerived(&acc, sizeof acc);
  return acc != 0;
}
