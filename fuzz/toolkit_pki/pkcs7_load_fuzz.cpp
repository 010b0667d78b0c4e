// loadPkcs7Der on DER and BER: a load either fails and leaves the object
// empty, or succeeds with exactly the content object its type names. The
// first byte picks the type of bare content; the rest is the message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/log_sink.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/pkcs7.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  ByteBuffer der;
  der.append(data + 1, static_cast<std::uint32_t>(size - 1));
  SysCerts* certs = SysCerts::create();
  certs->incRef();
  NullLog log;
  Pkcs7 p7;
  bool systemCrypto = false;
  const bool ok = p7.loadPkcs7Der(der, "password", data[0] % 8, systemCrypto, certs, log);
  const int held = (p7.data != nullptr) + (p7.signedData != nullptr) + (p7.envelopedData != nullptr) +
                   (p7.encryptedData != nullptr) + (p7.digestedData != nullptr) +
                   (p7.signedAndEnvelopedData != nullptr);
  if (!ok && (held != 0 || p7.contentType != 0 || p7.signedAttrsDer.size() != 0)) std::abort();
  if (ok && (held != 1 || p7.contentType < 1 || p7.contentType > 6)) std::abort();
  if (ok && p7.signedData && p7.signedAttrsDer.size() != p7.unsignedAttrsDer.size()) std::abort();
  ByteBuffer out;
  p7.getData(out, log);
  if (ok && p7.signedData) {
    CharBuilder json;
    getSignedAttributes(der, 0, json, log);
  }
  certs->decRef();
  return 0;
}
