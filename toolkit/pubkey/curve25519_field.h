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

}  // namespace curve25519
