// The key loader on arbitrary bytes (RSA, DSA, EC and Ed25519 in every form):
// whatever loads is within the key bounds, writes back in every form, and
// each form loads to the same key. A loaded RSA or DSA key also takes a
// public operation, an EC or Ed25519 key a signature check, so a bound that lets a
// huge or broken number through shows up as a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/ed25519_key.h"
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
  if (key.isRsa() && (bits < RsaKey::kMinModulusBits || bits > RsaKey::kMaxModulusBits)) std::abort();
  if (key.isDsa() && (bits < DsaKey::kMinPBits || bits > DsaKey::kMaxPBits)) std::abort();
  if (key.isEcc() && bits != 256 && bits != 384 && bits != 528) std::abort();
  if (key.isEd25519() && bits != 256) std::abort();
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
  const std::uint8_t digest[32] = {1};
  bool checked = false;
  if (key.isDsa()) {
    const std::uint8_t sig[] = {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
    dsaVerifyDerSig(sig, sizeof sig, digest, 32, *key.getDsaKey(), checked, log);
    return 0;
  }
  if (key.isEcc()) {
    const std::uint8_t sig[64] = {1, 2, 3};
    key.getEccKey()->eccVerifyHash(sig, 64, digest, 32, checked, log);
    return 0;
  }
  if (key.isEd25519()) {
    const std::uint8_t sig[64] = {1, 2, 3};
    if (key.getEd25519Key()->verify(digest, 32, sig, 64)) std::abort();
    return 0;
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
