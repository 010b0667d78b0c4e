// parseKexDhReply over random payloads. The first byte picks the key
// exchange (Oakley group 2, curve25519, ecdh-sha2-nistp256), whose client
// side is ready; the rest is the reply. A reply that parses has K_S and
// the signature inside it, and nothing after the signature.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/x25519.h"
#include "toolkit/ssh/ssh_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 20000) return 0;
  static EccKey* ecdh = [] {
    EccKey* key = new EccKey;
    NullLog log;
    if (!key->generateNewKey_ecc("secp256r1", nullptr, log)) std::abort();
    return key;
  }();
  NullLog log;
  SshTransport* t = createSshTransport();
  if (!t) return 0;
  static const std::uint32_t kKex[] = {SshKex::kDhGroup1Sha1, SshKex::kCurve25519Sha256, SshKex::kEcdhNistp256};
  t->m_keyAlg = kKex[data[0] % 3];
  if (t->m_keyAlg == SshKex::kDhGroup1Sha1) {
    if (!t->m_dh.setGroup(2) || !t->m_dh.create_E(160, log)) std::abort();
  } else if (t->m_keyAlg == SshKex::kCurve25519Sha256) {
    std::uint8_t secret[32];
    std::memset(secret, 0x42, sizeof secret);
    x25519KeyPairFromSecret(secret, t->m_x25519Public, t->m_x25519Secret);
  } else if (!t->m_ecdhKey.copyFrom(*ecdh)) {
    std::abort();
  }
  ByteBuffer payload;
  payload.append(data + 1, static_cast<std::uint32_t>(size - 1));
  if (t->parseKexDhReply(payload, log)) {
    if (t->m_hostKey.getSize() + t->m_sigH.getSize() + 9 > payload.getSize()) std::abort();
    if (t->m_sigH.getSize() && std::memcmp(payload.getData() + payload.getSize() - t->m_sigH.getSize(),
                                           t->m_sigH.getData(), t->m_sigH.getSize()) != 0)
      std::abort();
  }
  t->decRef();
  return 0;
}
