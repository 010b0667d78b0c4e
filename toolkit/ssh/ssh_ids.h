/*
 * Gives the integer ids under which the agreed ciphers, MACs, compression methods, key exchanges,
 * exchange hashes and host-key algorithms are stored and compared. The negotiation turns an agreed
 * wire name into one of these ids, and the key exchange and key set-up then branch on the id. Each
 * namespace is its own number space: 1 is AES-256-CBC as a cipher but HMAC-SHA1 as a MAC.
 */
#pragma once
// The numbers the SSH transport keeps for the algorithms in force; the wire
// names belong to the negotiation.
#include <cstdint>

namespace SshCipher {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kAes256Cbc = 1;
inline constexpr std::uint32_t kAes128Cbc = 2;
inline constexpr std::uint32_t kTwofish256Cbc = 3;
inline constexpr std::uint32_t kTwofish128Cbc = 4;
inline constexpr std::uint32_t kBlowfishCbc = 5;
inline constexpr std::uint32_t kTripleDesCbc = 6;
inline constexpr std::uint32_t kArcfour128 = 7;
inline constexpr std::uint32_t kArcfour256 = 8;
inline constexpr std::uint32_t kAes256Ctr = 9;
inline constexpr std::uint32_t kAes128Ctr = 10;
inline constexpr std::uint32_t kAes192Ctr = 11;
inline constexpr std::uint32_t kAes192Cbc = 12;
inline constexpr std::uint32_t kChaCha20Poly1305 = 13;
}  // namespace SshCipher

namespace SshMac {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kHmacSha1 = 1;
inline constexpr std::uint32_t kHmacMd5 = 2;
inline constexpr std::uint32_t kHmacSha256 = 3;
inline constexpr std::uint32_t kHmacSha512 = 4;
inline constexpr std::uint32_t kHmacRipemd160 = 5;
inline constexpr std::uint32_t kHmacSha1_96 = 6;
}  // namespace SshMac

namespace SshCompression {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kZlib = 1;
// Agreed on its own, this id means zlib that starts late: choosing it sets m_delayedCompression,
// and installNewKeys then holds both directions at kNone in the first exchange.
inline constexpr std::uint32_t kZlibOpenSsh = 2;
}  // namespace SshCompression

// Key exchanges (m_keyAlg).
namespace SshKex {
inline constexpr std::uint32_t kDhGroup1Sha1 = 1;
inline constexpr std::uint32_t kDhGroup14Sha1 = 14;
inline constexpr std::uint32_t kDhGexSha1 = 160;
inline constexpr std::uint32_t kDhGexSha256 = 256;
inline constexpr std::uint32_t kCurve25519Sha256 = 25519;
inline constexpr std::uint32_t kEcdhNistp256 = 1256;
inline constexpr std::uint32_t kEcdhNistp384 = 1384;
inline constexpr std::uint32_t kEcdhNistp521 = 1521;
}  // namespace SshKex

// Hashes of the key exchange (m_kexHashAlg).
namespace SshKexHash {
// These are not the HashId values that Hasher takes. kexHashId in ssh_kex.cpp translates them, and
// an id it does not list becomes SHA-1.
inline constexpr std::uint32_t kSha1 = 1;
inline constexpr std::uint32_t kSha256 = 2;
inline constexpr std::uint32_t kSha384 = 3;
inline constexpr std::uint32_t kSha512 = 4;
}  // namespace SshKexHash

// Host-key algorithms (m_hostKeyAlg).
namespace SshHostKey {
inline constexpr std::uint32_t kSshRsa = 1;
inline constexpr std::uint32_t kSshDss = 2;
inline constexpr std::uint32_t kEcdsaNistp256 = 3;
inline constexpr std::uint32_t kSshEd25519 = 4;
inline constexpr std::uint32_t kRsaSha256 = 5;
inline constexpr std::uint32_t kRsaSha512 = 6;
}  // namespace SshHostKey
