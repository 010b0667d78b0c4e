// Certificate creation from bytes of any form (DER, PEM, PKCS#7, base64,
// UTF-16LE base64): a certificate that loads reads back its own DER, which
// loads again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/log_sink.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  NullLog log;
  SysCerts* sys = SysCerts::create();
  sys->incRef();
  Certificate* cert = createFromBinary(data, std::uint32_t(size), sys, log);
  if (cert) {
    cert->incRef();
    ByteBuffer der;
    if (!cert->appendDer(der)) std::abort();
    Certificate* again = certCreateFromDer(der.getData(), der.getSize(), nullptr, nullptr, log);
    if (!again) std::abort();
    again->incRef();
    ByteBuffer second;
    again->appendDer(second);
    if (!second.equals(der)) std::abort();
    MultiString text;
    cert->getSerialDecimal(text, log);
    cert->getSubjectDN(text, log);
    CharBuilder sb;
    cert->getOcspUrl(sb, log);
    cert->appendPem(sb, log);
    ByteBuffer aki;
    cert->getAuthorityKeyId(aki, &sb, log);
    cert->getIntendedKeyUsage(log);
    cert->forSecureEmail(log);
    again->decRef();
    cert->decRef();
  }
  sys->decRef();
  return 0;
}
