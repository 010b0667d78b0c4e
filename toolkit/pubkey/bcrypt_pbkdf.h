#pragma once
// bcrypt-pbkdf: the password-based key derivation of "openssh-key-v1"
// private-key files (PBKDF2's frame with SHA-512 collapsing and the
// bcrypt hash as its round function, the output bytes interleaved).
#include <cstdint>

// Writes keyLen bytes to key. False for an empty password or salt, zero
// rounds, a key length of 0 or above 1024, or more rounds than maxRounds
// (a file's count is outside input: each round costs about a millisecond
// of blowfish key schedules).
bool bcryptPbkdf(const std::uint8_t* password, std::uint32_t passwordLen, const std::uint8_t* salt,
                 std::uint32_t saltLen, std::uint32_t rounds, std::uint8_t* key, std::uint32_t keyLen);

namespace BcryptPbkdf {
constexpr std::uint32_t kMaxRounds = 10000;
}
