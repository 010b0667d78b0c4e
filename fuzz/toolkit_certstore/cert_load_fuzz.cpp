// The certificate object's byte load on any input (DER, PEM, PKCS#7,
// base64, UTF-16LE base64 all sniffed from the bytes). A load that
// succeeds exports the same DER it holds; a failed one holds nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/certstore/cert_impl.h"
#include "toolkit/core/char_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  CertImpl* cert = CertImpl::create();
  if (!cert) return 0;
  ByteBuffer bytes;
  bytes.append(data, static_cast<std::uint32_t>(size));
  const bool ok = cert->LoadFromBinary(bytes);
  ByteBuffer der;
  if (cert->ExportCertDer(der) != ok) std::abort();
  if (ok) {
    CharBuilder pem;
    if (!cert->ExportCertPEM(pem)) std::abort();
    CertImpl* again = CertImpl::create();
    ByteBuffer back;
    if (again && (!again->LoadFromBinary(der) || !again->ExportCertDer(back) || !back.equals(der))) std::abort();
    if (again) again->decRef();
  }
  cert->decRef();
  return 0;
}
