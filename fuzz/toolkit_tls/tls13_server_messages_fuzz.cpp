// EncryptedExtensions and NewSessionTicket, which a client checks and
// drops: the first byte picks the message, the rest is its body. Neither
// is ever queued, and each is accepted exactly when its two-byte length
// prefix fits in what follows.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/tls/tls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 70000) return 0;
  static Tls e;
  TlsEndpoint endpoint;
  SocketParams params(nullptr);
  NullLog log;
  const std::uint8_t* body = data + 1;
  const std::uint32_t n = static_cast<std::uint32_t>(size - 1);
  const bool ok = (data[0] & 1) ? e.processNewSessionTicket(body, n, endpoint, params, &log)
                                : e.processEncryptedExtensions(body, n, endpoint, params, &log);
  const bool fits = n >= 2 && ((std::uint32_t(body[0]) << 8) | body[1]) <= n - 2;
  if (ok != fits || e.hasQueuedHandshakeMsg()) std::abort();
  return 0;
}
