#pragma once
// Ed25519 signatures (RFC 8032), in the signed-message form: a signature is
// 64 bytes put in front of the message it signs.
#include <cstdint>
#include <cstddef>

constexpr std::size_t kEd25519SignatureSize = 64;

// From a 32-byte seed (the private key of RFC 8032) the public key and the
// 64-byte secret key seed || public key that ed25519Sign takes.
bool ed25519KeyPairFromSeed(const std::uint8_t seed[32], std::uint8_t publicKey[32], std::uint8_t secretKey[64]);

// Writes the 64-byte signature followed by the message into out, which has
// room for messageLength + 64 bytes (the message may already lie at out + 64).
// outLength receives messageLength + 64.
bool ed25519Sign(std::uint8_t* out, std::size_t* outLength, const std::uint8_t* message, std::size_t messageLength,
                 const std::uint8_t secretKey[64]);

// Checks a signed message (signature || message) against a 32-byte public key.
// Only when the signature is valid is the message copied to out (room:
// signedLength bytes) and outLength set; otherwise outLength is 0. Refuses
// S >= L and encodings of R or the key that are not points.
bool ed25519Verify(std::uint8_t* out, std::size_t* outLength, const std::uint8_t* signedMessage,
                   std::size_t signedLength, const std::uint8_t publicKey[32]);

// The X25519 public key of a 32-byte secret (clamped here) from the base
// table of Ed25519: the birational map takes its base point to u = 9.
void curve25519BaseU(std::uint8_t out[32], const std::uint8_t scalar[32]);
