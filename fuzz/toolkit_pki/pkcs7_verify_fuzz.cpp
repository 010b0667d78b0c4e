// Verification and decryption of whatever loads: a SignedData is verified
// attached and against a fixed detached content, an EnvelopedData is
// opened with a fixed 16-byte content key. Nothing may crash, and a
// failed decryption leaves its output empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/log_sink.h"
#include "toolkit/io/data_source.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/cms_options.h"
#include "toolkit/pki/pkcs7.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  ByteBuffer der;
  der.append(data, static_cast<std::uint32_t>(size));
  SysCerts* certs = SysCerts::create();
  certs->incRef();
  NullLog log;
  Pkcs7 p7;
  bool systemCrypto = false;
  if (p7.loadPkcs7Der(der, nullptr, 0, systemCrypto, certs, log)) {
    CmsOptions options;
    ByteBuffer out;
    p7.verifyOpaqueSignature(out, options, *certs, log);
    MemDataSource source;
    source.setData("detached", 8);
    p7.verifyDetachedSignature(source, options, *certs, log);
    if (p7.numSignerCerts() < 0) std::abort();
    if (p7.envelopedData) {
      ByteBuffer key, plain;
      key.appendFill(0x5a, 16);
      if (!p7.envelopedData->symmetricDecrypt(key, plain, log) && !plain.isEmpty()) std::abort();
    }
  }
  certs->decRef();
  return 0;
}
