// The JWK reader on arbitrary text: whatever loads is an RSA, EC or
// Ed25519 key that writes back to JWK and loads again to the same key,
// private parts and all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  NullLog log;
  AsymKey key;
  if (!key.loadJwk(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size), log)) {
    if (!key.isEmpty()) std::abort();
    return 0;
  }
  if (!key.isRsa() && !key.isEcc() && !key.isEd25519()) std::abort();
  CharBuilder jwk;
  AsymKey again;
  if (!key.toJwk(jwk, log) || !again.loadJwk(jwk.getString(), jwk.getSize(), log) || !again.samePublicKey(key) ||
      again.isPrivateKey() != key.isPrivateKey())
    std::abort();
  if (key.isPrivateKey()) {
    ByteBuffer a, b;
    if (!key.toPrivKeyDer(false, a, log) || !again.toPrivKeyDer(false, b, log) || !a.equals(b)) std::abort();
  }
  return 0;
}
