// A chain loaded from the "x5c" array of any JSON text: true only when
// every element became a certificate, and the chain holds one certificate
// per element read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/json/json_object_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  JsonObjectImpl* json = JsonObjectImpl::create();
  CertChainImpl* chain = CertChainImpl::create();
  if (json && chain) {
    ByteBuffer text;
    text.append(data, static_cast<std::uint32_t>(size));
    NullLog log;
    if (json->loadFromBytes(text, log)) {
      const std::int32_t n = json->sizeOfArray("x5c", log);
      const bool ok = chain->loadX5C(*json, log);
      if (ok && chain->numCerts() != (n > 0 ? n : 0)) std::abort();
      if (!ok && chain->numCerts() >= n) std::abort();
      for (std::int32_t i = 0; i < chain->numCerts(); ++i)
        if (!chain->certAt(i, log)) std::abort();
    }
  }
  if (chain) chain->decRef();
  if (json) json->decRef();
  return 0;
}
