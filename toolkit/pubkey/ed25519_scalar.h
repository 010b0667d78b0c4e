#pragma once
// Integers modulo the group order L = 2^252 + 27742317777372353535851937790883648493,
// in constant time; 32-byte little-endian forms as RFC 8032 writes them.
#include <cstdint>

namespace ed25519 {

// Reduces a 64-byte little-endian number (a SHA-512 digest) modulo L.
void scReduce64(std::uint8_t out[32], const std::uint8_t in[64]);
// (a * b + c) mod L for a, b, c below 2^256.
void scMulAdd(std::uint8_t out[32], const std::uint8_t a[32], const std::uint8_t b[32], const std::uint8_t c[32]);
// Whether a 32-byte number is below L (public values only).
bool scIsCanonical(const std::uint8_t s[32]);

}  // namespace ed25519
