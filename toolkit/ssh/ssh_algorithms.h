#pragma once
// The algorithms of the transport, one row per id: the wire name and what
// the packet layer and the key derivation need of it. Names are matched
// case-sensitively here; the negotiation compares the peer's names without
// case before it asks for an id.
#include <cstdint>

struct SshCipherRow {
  std::uint32_t id;  // SshCipher
  const char* name;
  // SymCipher::createById; 0 for chacha20-poly1305, which has no cipher
  // object.
  int symId;
  std::int32_t keyBits;
  std::int32_t mode;  // CipherMode
  std::uint32_t keyBytes;
  std::uint32_t ivBytes;
  // Packets are padded to a multiple of this: 16 under AES and Twofish, 8
  // otherwise (RFC 4253, 6: the cipher's block size or 8, the larger).
  std::uint32_t packetBlock;
};

struct SshMacRow {
  std::uint32_t id;  // SshMac
  const char* name;
  int hashId;  // Hasher ids
  std::uint32_t keyBytes;
  std::uint32_t macBytes;
};

struct SshKexRow {
  std::uint32_t id;  // SshKex
  const char* name;
  std::uint32_t hashAlg;  // SshKexHash
};

struct SshHostKeyRow {
  std::uint32_t id;  // SshHostKey
  const char* name;
};

// Null for an unknown id. "none" (id 0) is a cipher row that no name
// reaches: no negotiation leaves a direction unencrypted.
const SshCipherRow* sshCipherById(std::uint32_t id);
const SshCipherRow* sshCipherByName(const char* name);
const SshMacRow* sshMacById(std::uint32_t id);
const SshMacRow* sshMacByName(const char* name);
const SshKexRow* sshKexByName(const char* name);
const SshHostKeyRow* sshHostKeyByName(const char* name);

// What a packet under the cipher id is padded to (8 for an unknown id).
std::uint32_t sshPacketBlockSize(std::uint32_t cipherId);

// Pseudo-algorithms of the key-exchange list (strict key exchange): ours,
// and the one a server that speaks it lists.
inline constexpr const char* kSshStrictKexClient = "kex-strict-c-v00@openssh.com";
inline constexpr const char* kSshStrictKexServer = "kex-strict-s-v00@openssh.com";
// Whether a key-exchange name is such a marker rather than an algorithm.
bool sshIsKexMarker(const char* name);

// The lists the client offers by default: no weak algorithm.
namespace SshDefaultLists {
inline constexpr const char* kKex =
    "curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
    "diffie-hellman-group-exchange-sha256";
inline constexpr const char* kHostKey = "ssh-ed25519,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256";
inline constexpr const char* kCipher = "chacha20-poly1305@openssh.com,aes128-ctr,aes256-ctr,aes192-ctr";
inline constexpr const char* kMac = "hmac-sha2-256,hmac-sha2-512,hmac-sha1";
}  // namespace SshDefaultLists

// The full lists, offered only when the caller asks for the legacy
// algorithms (and picked by the server quirks in build_kexInit).
namespace SshLegacyLists {
inline constexpr const char* kKex =
    "curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
    "diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group-exchange-sha1";
inline constexpr const char* kKexGroup14First =
    "curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
    "diffie-hellman-group14-sha1,diffie-hellman-group1-sha1,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group-exchange-sha1";
inline constexpr const char* kKexNoGroupExchange =
    "curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521,"
    "diffie-hellman-group14-sha1,diffie-hellman-group1-sha1";
inline constexpr const char* kHostKeyRsaFirst =
    "ssh-rsa,ssh-dss,ecdsa-sha2-nistp256,rsa-sha2-256,rsa-sha2-512,ssh-ed25519";
inline constexpr const char* kHostKeyDssFirst =
    "ssh-dss,ssh-rsa,ecdsa-sha2-nistp256,rsa-sha2-256,rsa-sha2-512,ssh-ed25519";
inline constexpr const char* kCipher =
    "chacha20-poly1305@openssh.com,aes128-ctr,aes256-ctr,aes192-ctr,aes128-cbc,aes256-cbc,aes192-cbc,"
    "twofish256-cbc,twofish128-cbc,blowfish-cbc,3des-cbc,arcfour128,arcfour256";
inline constexpr const char* kCipherCbcFirst =
    "chacha20-poly1305@openssh.com,aes128-cbc,aes256-cbc,aes192-cbc,twofish256-cbc,twofish128-cbc,"
    "blowfish-cbc,3des-cbc,arcfour128,arcfour256,aes128-ctr,aes256-ctr,aes192-ctr";
inline constexpr const char* kCipherNoChaCha =
    "aes128-ctr,aes256-ctr,aes192-ctr,aes128-cbc,aes256-cbc,aes192-cbc,twofish256-cbc,twofish128-cbc,"
    "blowfish-cbc,3des-cbc,arcfour128,arcfour256";
inline constexpr const char* kCipherCbcAndStream =
    "aes128-cbc,twofish128-cbc,blowfish-cbc,3des-cbc,arcfour128,arcfour256";
inline constexpr const char* kMac = "hmac-sha1,hmac-md5,hmac-sha2-256,hmac-sha2-512,hmac-ripemd160,hmac-sha1-96,none";
inline constexpr const char* kMacSha256First =
    "hmac-sha2-256,hmac-sha1,hmac-md5,hmac-sha2-512,hmac-ripemd160,hmac-sha1-96,none";
}  // namespace SshLegacyLists

inline constexpr const char* kSshCompressionAllowed = "zlib,zlib@openssh.com,none";
inline constexpr const char* kSshCompressionNone = "none";
