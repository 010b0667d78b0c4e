// Private key blobs on any input: an accepted blob gives RSAPrivateKey
// DER, and a key that the key layer takes goes back to the same blob.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/wincrypt/ms_key_blob.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/rsa_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  ByteBuffer blob;
  blob.append(data, static_cast<std::uint32_t>(size));
  NullLog log;
  ByteBuffer der;
  if (!privateKeyBlobToDer(blob, der, log)) {
    if (!der.isEmpty()) std::abort();
    return 0;
  }
  ByteBuffer pub;
  if (der.isEmpty() || !publicKeyBlobToDer(blob, pub, log)) std::abort();
  RsaKey key;
  if (!key.loadRsaDer(der, log)) return 0;
  ByteBuffer again;
  std::uint32_t bits = 0;
  // Numbers written with room to spare come back in their slots.
  if (!rsaKeyToBlob(key, true, true, again, &bits, log)) return 0;
  ByteBuffer der2;
  if (!privateKeyBlobToDer(again, der2, log) || !der2.equals(der)) std::abort();
  return 0;
}
