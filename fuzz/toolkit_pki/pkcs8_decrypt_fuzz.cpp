// Encrypted PKCS#8 decryption on arbitrary DER under every scheme, with and
// without a key object; the first byte picks the password.
#include <cstddef>
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/asn1_tree.h"
#include "toolkit/pki/pkcs8_encrypted.h"
#include "toolkit/pubkey/asym_key.h"

namespace {

// Iteration counts in the millions are refused only above ten million:
// inputs with large INTEGERs are passed over so that the fuzzer spends its
// time on structure rather than on hashing.
bool hasLargeInteger(Asn1Node& node, int depth) {
  if (depth > 64) return true;
  if (node.tagClass() == 0 && node.isInteger() && node.contentLength() > 2) return true;
  for (std::int32_t i = 0; i < node.numChildren(); ++i)
    if (Asn1Node* child = node.getChild(i); child && hasLargeInteger(*child, depth + 1)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 14)) return 0;
  NullLog log;
  std::uint32_t consumed = 0;
  AsnHold node(DecodeToAsn(data + 1, static_cast<std::uint32_t>(size - 1), consumed, log));
  if (!node || hasLargeInteger(*node.get(), 0)) return 0;
  static const char* const kPasswords[] = {"pw", "", "p\xC3\xA4ss", "\xD0\xBF\xD0\xB0"};
  MultiString password(kPasswords[data[0] % 4]);
  isPkcs8Encrypted(*node.get(), log);
  isKnownPkcs8Encryption(*node.get());
  ByteBuffer out;
  int failPoint = 0;
  pkcs8_decrypt(*node.get(), password, out, nullptr, failPoint, log);
  AsymKey key;
  pkcs8_decrypt(*node.get(), password, out, &key, failPoint, log);
  ByteBuffer protectedKey;
  protectedKey.append(data + 1, static_cast<std::uint32_t>(size - 1));
  jksDecrypt(password, protectedKey, out, log);
  return 0;
}
