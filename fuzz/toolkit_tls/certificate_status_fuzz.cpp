// processCertificateStatus: accepted exactly when the body holds at least
// three bytes and names ocsp (1); nothing is queued either way.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/log_sink.h"
#include "toolkit/tls/tls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 70000) return 0;
  Tls engine;
  NullLog log;
  const bool ok = engine.processCertificateStatus(size ? data : nullptr, static_cast<std::uint32_t>(size), &log);
  if (ok != (size >= 3 && data[0] == 1) || engine.hasQueuedHandshakeMsg()) std::abort();
  return 0;
}
