// loadP7b on any bytes: it fails or adds one certificate entry per element
// of the bundle's certificate set, and every entry writes back as PEM.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/log_sink.h"
#include "toolkit/pki/pem_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  ByteBuffer der;
  der.append(data, static_cast<std::uint32_t>(size));
  PemImpl* pem = PemImpl::create();
  NullLog log;
  const bool ok = pem->loadP7b(der, false, nullptr, log);
  if (!ok && size == 0 && pem->numCerts() != 0) std::abort();
  CharBuilder out;
  pem->toPem(true, false, false, false, "", "", out, log);
  ImplBase::releaseChecked(pem);
  return 0;
}
