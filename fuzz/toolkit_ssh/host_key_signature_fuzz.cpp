// The signature blob readers over random bytes: verifyHostKey with fixed
// Ed25519, ECDSA P-256 and RSA host keys, the first byte picking the
// agreed algorithm, the rest the signature blob. No random blob verifies.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/ed25519.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

// Builds three host key blobs once, then for each input gives a new transport an algorithm, its
// matching key, a signature blob and a fixed exchange hash, and runs verifyHostKey. A signature
// that verifies aborts the run, as does a fingerprint of the wrong length. The keys are the same
// in every process, so a saved input meets the same checks when replayed.
struct HostKeys {
  ByteBuffer ed25519, ecdsa, rsa;
};

const HostKeys& hostKeys() {
  static HostKeys keys = [] {
    HostKeys k;
    NullLog log;
    std::uint8_t seed[32], pub[32], secret[64];
    std::memset(seed, 7, sizeof seed);
    ed25519KeyPairFromSeed(seed, pub, secret);
    SshWire::appendString("ssh-ed25519", k.ed25519);
    SshWire::appendBinaryString(pub, 32, k.ed25519);

    EccKey ecc;
    const std::uint8_t d[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ByteBuffer point;
    if (!ecc.loadPrivateScalar("secp256r1", d, sizeof d, log) || !ecc.exportEccPoint(point)) std::abort();
    SshWire::appendString("ecdsa-sha2-nistp256", k.ecdsa);
    SshWire::appendString("nistp256", k.ecdsa);
    SshWire::appendStringDb(point, k.ecdsa);

    // Only the public operation runs: any odd 2048-bit modulus serves.
    std::uint8_t n[256];
    for (int i = 0; i < 256; ++i) n[i] = static_cast<std::uint8_t>(0xc5 ^ (i * 29));
    n[0] |= 0x80;
    // The loop leaves 0x26 in the last byte (0xc5 ^ 0xe3), which is even; this makes it 0x27.
    n[255] |= 1;
    const std::uint8_t e[3] = {1, 0, 1};
    SshWire::appendString("ssh-rsa", k.rsa);
    SshWire::appendMpintBytes(e, 3, k.rsa);
    SshWire::appendMpintBytes(n, 256, k.rsa);
    return k;
  }();
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 20000) return 0;
  const HostKeys& keys = hostKeys();
  SshTransport* t = createSshTransport();
  if (!t) return 0;
  static const std::uint32_t kAlgs[] = {SshHostKey::kSshEd25519, SshHostKey::kEcdsaNistp256, SshHostKey::kSshRsa,
                                        SshHostKey::kRsaSha256, SshHostKey::kRsaSha512};
  t->m_hostKeyAlg = kAlgs[data[0] % 5];
  // The three RSA algorithms share one blob, as they differ in the signature hash and not in the
  // key: a first byte of 8 gives 8 % 5 = 3, so kRsaSha256 and the rsa blob.
  t->m_hostKey = t->m_hostKeyAlg == SshHostKey::kSshEd25519     ? keys.ed25519
                 : t->m_hostKeyAlg == SshHostKey::kEcdsaNistp256 ? keys.ecdsa
                                                                 : keys.rsa;
  t->m_sigH.append(data + 1, static_cast<std::uint32_t>(size - 1));
  t->m_exchangeHash.appendFill(0x5a, 32);
  NullLog log;
  if (t->verifyHostKey(log)) std::abort();
  // Checked after a failed verification, so the fingerprint must be set even when the signature is
  // rejected.
  if (t->m_hostKeyFingerprintSha256.getSize() != 50) std::abort();
  t->decRef();
  return 0;
}
