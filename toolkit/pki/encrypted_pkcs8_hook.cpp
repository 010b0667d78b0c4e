// The encrypted PKCS#8 that the key container borrows from this layer
// (toolkit/pubkey/encrypted_pkcs8_hook.h).
#include "toolkit/pubkey/encrypted_pkcs8_hook.h"

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/asn1_tree.h"
#include "toolkit/pki/pkcs8_encrypted.h"

namespace {

// Null or zero-length input gives null without calling the decoder. The consumed count is dropped,
// so bytes after the first element are not reported to the callers.
Asn1Node* decoded(const std::uint8_t* der, std::uint32_t n, LogSink& log) {
  std::uint32_t consumed = 0;
  return der && n ? DecodeToAsn(der, n, consumed, log) : nullptr;
}

// A probe: data that does not decode simply answers false, and the NullLog keeps such failures out
// of the caller's log.
bool isEncrypted(const std::uint8_t* der, std::uint32_t n) {
  NullLog quiet;
  AsnHold node(decoded(der, n, quiet));
  return node && isKnownPkcs8Encryption(*node.get());
}

bool decrypt(const std::uint8_t* der, std::uint32_t n, const char* password, ByteBuffer& out, LogSink& log) {
  // Marked secure before anything is written, then emptied, so a failed decode does not leave an
  // earlier key in out.
  out.setSecure(true);
  out.secureClear();
  AsnHold node(decoded(der, n, log));
  if (!node) {
    log.logError("Failed to decode PKCS8 ASN.1.");
    return false;
  }
  SecureMultiString pw;
  // A null password is taken as the empty one, here and in both encrypt functions.
  pw.setUtf8(password ? password : "");
  int failPoint = 0;
  if (pkcs8_decrypt(*node.get(), pw, out, nullptr, failPoint, log)) return true;
  log.logDataInt("failPoint", failPoint);
  return false;
}

bool encryptPbes2(const ByteBuffer& pkcs8Der, const char* password, int cipherId, int keyBits, int ivLen,
                  ByteBuffer& out, LogSink& log) {
  SecureMultiString pw;
  pw.setUtf8(password ? password : "");
  return getPkcs8Encrypted(pkcs8Der, pw, cipherId, keyBits, ivLen, out, log);
}

bool encryptJks(const ByteBuffer& pkcs8Der, const char* password, ByteBuffer& out, LogSink& log) {
  SecureMultiString pw;
  pw.setUtf8(password ? password : "");
  return encapsulateJks(pkcs8Der, pw, out, log);
}

// The initializers are positional: their order must match the members of EncryptedPkcs8Hook.
constexpr EncryptedPkcs8Hook kHook = {isEncrypted, decrypt, encryptPbes2, encryptJks};

}  // namespace

// The table has static storage, so callers may keep the pointer and must not free it.
extern "C" const EncryptedPkcs8Hook* ks_pki_encrypted_pkcs8() { return &kHook; }
