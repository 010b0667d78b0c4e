/*
 * Holds the fixed tables of ciphers, MACs, key exchanges and host key algorithms and finds rows in
 * them by wire name or by id. Two templates do the search for the tables, and the public functions
 * just pick a table. The rows are constant, so the returned pointers stay valid and need no lock.
 * A row here does not offer the algorithm: that depends on the name lists in the header, which
 * must spell the names exactly as the rows do.
 */
#include "toolkit/ssh/ssh_algorithms.h"

#include <cstring>

#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/ssh/ssh_ids.h"

namespace {

// In each row keyBytes is keyBits / 8, so the two must change together: 192 bits for 3des-cbc are
// 24 bytes. The 64 bytes of chacha20-poly1305 are two 32-byte keys, split in chachaPolySetKey.
const SshCipherRow kCiphers[] = {
    {SshCipher::kChaCha20Poly1305, "chacha20-poly1305@openssh.com", 0, 512, 0, 64, 0, 8},
    {SshCipher::kAes128Ctr, "aes128-ctr", CipherId::kAes, 128, CipherMode::kCtr, 16, 16, 16},
    {SshCipher::kAes256Ctr, "aes256-ctr", CipherId::kAes, 256, CipherMode::kCtr, 32, 16, 16},
    {SshCipher::kAes192Ctr, "aes192-ctr", CipherId::kAes, 192, CipherMode::kCtr, 24, 16, 16},
    {SshCipher::kAes128Cbc, "aes128-cbc", CipherId::kAes, 128, CipherMode::kCbc, 16, 16, 16},
    {SshCipher::kAes256Cbc, "aes256-cbc", CipherId::kAes, 256, CipherMode::kCbc, 32, 16, 16},
    {SshCipher::kAes192Cbc, "aes192-cbc", CipherId::kAes, 192, CipherMode::kCbc, 24, 16, 16},
    {SshCipher::kTwofish256Cbc, "twofish256-cbc", CipherId::kTwofish, 256, CipherMode::kCbc, 32, 16, 16},
    {SshCipher::kTwofish128Cbc, "twofish128-cbc", CipherId::kTwofish, 128, CipherMode::kCbc, 16, 16, 16},
    {SshCipher::kBlowfishCbc, "blowfish-cbc", CipherId::kBlowfish, 128, CipherMode::kCbc, 16, 8, 8},
    {SshCipher::kTripleDesCbc, "3des-cbc", CipherId::kDes, 192, CipherMode::kCbc, 24, 8, 8},
    // ARC4 is a stream: its mode is not used.
    {SshCipher::kArcfour128, "arcfour128", CipherId::kArc4, 128, CipherMode::kCbc, 16, 0, 8},
    {SshCipher::kArcfour256, "arcfour256", CipherId::kArc4, 256, CipherMode::kCbc, 32, 0, 8},
};
// Kept out of kCiphers so that a search by name cannot return it; sshCipherById hands it out for
// its id alone.
const SshCipherRow kNoCipher = {SshCipher::kNone, "none", CipherId::kNone, 128, CipherMode::kCbc, 16, 16, 8};

// The key length follows the hash, the MAC length what goes on the wire: hmac-sha1-96 takes a
// 20-byte key and sends 12 bytes, 96 bits. For "none" both lengths are 0 and the hash id has no
// meaning.
const SshMacRow kMacs[] = {
    {SshMac::kHmacSha1, "hmac-sha1", HashId::kSha1, 20, 20},
    {SshMac::kHmacMd5, "hmac-md5", HashId::kMd5, 16, 16},
    {SshMac::kHmacSha256, "hmac-sha2-256", HashId::kSha256, 32, 32},
    {SshMac::kHmacSha512, "hmac-sha2-512", HashId::kSha512, 64, 64},
    {SshMac::kHmacRipemd160, "hmac-ripemd160", HashId::kRipemd160, 20, 20},
    {SshMac::kHmacSha1_96, "hmac-sha1-96", HashId::kSha1, 20, 12},
    {SshMac::kNone, "none", HashId::kSha1, 0, 0},
};

// The hash belongs to the method: the NIST curves go up with their size, from SHA-256 over SHA-384
// to SHA-512.
const SshKexRow kKexes[] = {
    {SshKex::kCurve25519Sha256, "curve25519-sha256@libssh.org", SshKexHash::kSha256},
    {SshKex::kEcdhNistp256, "ecdh-sha2-nistp256", SshKexHash::kSha256},
    {SshKex::kEcdhNistp384, "ecdh-sha2-nistp384", SshKexHash::kSha384},
    {SshKex::kEcdhNistp521, "ecdh-sha2-nistp521", SshKexHash::kSha512},
    {SshKex::kDhGexSha256, "diffie-hellman-group-exchange-sha256", SshKexHash::kSha256},
    {SshKex::kDhGexSha1, "diffie-hellman-group-exchange-sha1", SshKexHash::kSha1},
    {SshKex::kDhGroup14Sha1, "diffie-hellman-group14-sha1", SshKexHash::kSha1},
    {SshKex::kDhGroup1Sha1, "diffie-hellman-group1-sha1", SshKexHash::kSha1},
};

// ssh-rsa, rsa-sha2-256 and rsa-sha2-512 are signature schemes over the same kind of RSA key.
const SshHostKeyRow kHostKeys[] = {
    {SshHostKey::kSshRsa, "ssh-rsa"},
    {SshHostKey::kSshDss, "ssh-dss"},
    {SshHostKey::kEcdsaNistp256, "ecdsa-sha2-nistp256"},
    {SshHostKey::kRsaSha256, "rsa-sha2-256"},
    {SshHostKey::kRsaSha512, "rsa-sha2-512"},
    {SshHostKey::kSshEd25519, "ssh-ed25519"},
};

// N is deduced from the array, so a new row is searched without a count to update. A null or
// unknown name gives null, which callers must check.
template <typename Row, std::size_t N>
const Row* byName(const Row (&rows)[N], const char* name) {
  if (!name) return nullptr;
  for (const Row& row : rows)
    if (std::strcmp(row.name, name) == 0) return &row;
  return nullptr;
}

template <typename Row, std::size_t N>
const Row* byId(const Row (&rows)[N], std::uint32_t id) {
  for (const Row& row : rows)
    if (row.id == id) return &row;
  return nullptr;
}

}  // namespace

const SshCipherRow* sshCipherById(std::uint32_t id) { return id == SshCipher::kNone ? &kNoCipher : byId(kCiphers, id); }
const SshCipherRow* sshCipherByName(const char* name) { return byName(kCiphers, name); }
const SshMacRow* sshMacById(std::uint32_t id) { return byId(kMacs, id); }
const SshMacRow* sshMacByName(const char* name) { return byName(kMacs, name); }
const SshKexRow* sshKexByName(const char* name) { return byName(kKexes, name); }
const SshHostKeyRow* sshHostKeyByName(const char* name) { return byName(kHostKeys, name); }

// AES gives 16, 3des-cbc and chacha20-poly1305 give 8. The fallback of 8 is the smallest multiple
// the protocol allows.
std::uint32_t sshPacketBlockSize(std::uint32_t cipherId) {
  const SshCipherRow* row = sshCipherById(cipherId);
  return row ? row->packetBlock : 8;
}

// The markers have no row in kKexes, so sshKexByName returns null for them as for an unknown name;
// this test tells the two apart.
bool sshIsKexMarker(const char* name) {
  return name && (std::strcmp(name, kSshStrictKexClient) == 0 || std::strcmp(name, kSshStrictKexServer) == 0);
}
