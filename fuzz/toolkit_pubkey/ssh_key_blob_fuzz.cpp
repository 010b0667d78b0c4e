// The host-key blob loaders on arbitrary bytes: a failed load leaves the
// key empty; a key that loads writes a blob that loads to the same blob
// again (through its SubjectPublicKeyInfo and the key container) and has a
// fingerprint.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/ssh_key_blob.h"

namespace {

// The blob of the key whose SubjectPublicKeyInfo is spki.
ByteBuffer blobOf(const ByteBuffer& spki, NullLog& log) {
  AsymKey key;
  ByteBuffer blob;
  CharBuilder fingerprint;
  if (!key.loadAnyDer(spki, log) || !keyToPublicKeyBlob(key, blob, log) || !key.sshFingerprint(fingerprint))
    std::abort();
  return blob;
}

template <class Key, class Load>
void check(const ByteBuffer& in, Load load, NullLog& log) {
  Key key;
  if (!load(in, key, log)) {
    if (!key.isEmpty()) std::abort();
    return;
  }
  ByteBuffer spki;
  if (!key.toSpkiDer(spki, log)) std::abort();
  const ByteBuffer blob = blobOf(spki, log);
  Key again;
  ByteBuffer spkiAgain;
  if (!load(blob, again, log) || !again.toSpkiDer(spkiAgain, log) || !blobOf(spkiAgain, log).equals(blob))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  NullLog log;
  ByteBuffer in;
  in.append(data, std::uint32_t(size));
  check<RsaKey>(in, loadRsaHostKeyBlob, log);
  check<DsaKey>(in, loadDsaHostKeyBlob, log);
  check<EccKey>(in, loadEcdsaHostKeyBlob, log);
  return 0;
}
