#pragma once
// X25519 (RFC 7748): the Diffie-Hellman function on Curve25519.
#include <cstdint>

// Copies the 32-byte secret as the private key (kept as given; it is clamped
// inside the multiplication) and writes the public key, secret times the
// base point 9.
bool x25519KeyPairFromSecret(const std::uint8_t secret[32], std::uint8_t publicKey[32],
                             std::uint8_t privateKey[32]);

// The shared secret of our private key and the peer's public key. False, with
// the output zeroed, when the result is all zero: a peer value of small order
// would otherwise fix the secret whatever our key is.
bool x25519SharedSecret(const std::uint8_t privateKey[32], const std::uint8_t peerPublic[32],
                        std::uint8_t out[32]);

// The bare scalar multiplication (the all-zero result passes through).
void x25519ScalarMult(std::uint8_t out[32], const std::uint8_t scalar[32], const std::uint8_t point[32]);
