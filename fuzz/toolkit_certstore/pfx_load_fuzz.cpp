// The certificate object's PFX load on any bytes with the password
// "password": a success holds a certificate, a failure leaves the object
// as it was (here empty).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/certstore/cert_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  CertImpl* cert = CertImpl::create();
  if (!cert) return 0;
  ByteBuffer pfx;
  pfx.append(data, static_cast<std::uint32_t>(size));
  const bool ok = cert->LoadPfxData(pfx, "password");
  if ((cert->getCertificate() != nullptr) != ok) std::abort();
  cert->decRef();
  return 0;
}
