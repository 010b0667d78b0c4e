// The CA bundle reader: whatever the text, it keeps at most one root per
// complete block, and every root it keeps can be handed out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/certstore/trusted_roots_impl.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 200000) return 0;
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size));
  TrustedRootsImpl* roots = TrustedRootsImpl::create();
  if (!roots) return 0;
  NullLog log;
  roots->addCaCertsFromPemText(text, nullptr, log);
  std::int32_t blocks = 0;
  for (const char* p = text.getString(); (p = std::strstr(p, "-----END CERTIFICATE-----")) != nullptr; ++p) ++blocks;
  if (roots->numCerts() > blocks) std::abort();
  for (std::int32_t i = 0; i < roots->numCerts(); ++i) {
    CertHolder* holder = roots->getCertificate(i, log);
    if (!holder) std::abort();
    holder->getCertificate(log);
    delete holder;
  }
  roots->decRef();
  return 0;
}
