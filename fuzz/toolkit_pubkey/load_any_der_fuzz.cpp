// The key loader on arbitrary bytes: whatever loads is within the key
// bounds, writes back in every form, and each form loads to the same key.
// A loaded key also takes a public operation, so a bound that lets a huge
// or broken number through shows up as a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  NullLog log;
  AsymKey key;
  if (!key.loadAnyDer(data, static_cast<std::uint32_t>(size), log)) {
    if (!key.isEmpty()) std::abort();
    return 0;
  }
  const int bits = key.getBitLength();
  if (!key.isRsa() || bits < RsaKey::kMinModulusBits || bits > RsaKey::kMaxModulusBits) std::abort();
  CharBuilder id;
  if (!key.getKeyId64(id, log)) std::abort();
  for (bool pkcs1 : {true, false}) {
    ByteBuffer der;
    if (!key.toPubKeyDer(pkcs1, der, log)) std::abort();
    AsymKey again;
    CharBuilder againId;
    if (!again.loadAnyDer(der, log) || !again.getKeyId64(againId, log) || !againId.equals(id.getString())) std::abort();
    if (key.isPrivateKey()) {
      if (!key.toPrivKeyDer(pkcs1, der, log) || !again.loadAnyDer(der, log) || !again.isPrivateKey()) std::abort();
    }
  }
  // The exponent is at most 64 bits, so this is quick whatever loaded.
  const RsaKey& rsa = *key.getRsaKey();
  std::uint8_t one[1] = {1};
  bool valid = false;
  ByteBuffer block;
  block.appendFill(0, rsa.modulusBytes() - 1);
  block.appendByte(2);
  verifySslSig(block.getData(), block.getSize(), one, 1, valid, rsa, log);
  return 0;
}
