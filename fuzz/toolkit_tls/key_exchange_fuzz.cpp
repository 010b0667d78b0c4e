// The key-exchange parsers on both sides: the first byte picks the
// message (bit 0: the client's ServerKeyExchange, else the server's
// ClientKeyExchange), the suite's key exchange (bits 1-2: ECDHE, DHE,
// RSA) and the version (bits 3-4: SSL 3.0 to TLS 1.2); the rest is the
// body. A refused message queues nothing. An accepted ServerKeyExchange
// is one of the suite's kind whose signed parameters begin the body; an
// accepted ClientKeyExchange holds no more bytes than the body.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 70000) return 0;
  static const std::uint16_t kSuites[] = {0xC02F, 0x009E, 0x009C, 0xC009};
  const std::uint16_t id = kSuites[(data[0] >> 1) & 3];
  Tls engine;
  engine.negotiatedMajor = 3;
  engine.negotiatedMinor = (data[0] >> 3) & 3;
  const TlsCipherSuite* row = findCipherSuiteById(static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id));
  if (!row) std::abort();
  engine.currentSuite = *row;
  engine.serverHello = TlsServerHello::create();
  NullLog log;
  SocketParams params(nullptr);
  TlsEndpoint endpoint;
  const std::uint8_t* body = data + 1;
  const std::uint32_t n = static_cast<std::uint32_t>(size - 1);
  if (data[0] & 1) {
    const bool ok = engine.processServerKeyExchange(body, n, endpoint, params, &log);
    TlsServerKeyExchange* ske = engine.dequeueServerKeyExchange(&log);
    if (ok != (ske != nullptr) || engine.hasQueuedHandshakeMsg()) std::abort();
    if (!ske) return 0;
    const ByteBuffer& signedParams = ske->signedParams;
    if ((ske->ecdhe != 0) != row->usesEcdhe() || !(row->usesEcdhe() || row->usesDhe()) ||
        signedParams.getSize() > n || std::memcmp(signedParams.getData(), body, signedParams.getSize()) != 0 ||
        ske->ecPointLength > 255)
      std::abort();
    releaseMsg(ske);
    return 0;
  }
  const bool ok = engine.negotiatedMinor == 0 ? engine.processClientKeyExchangeSsl3(body, n, &log)
                                              : engine.processClientKeyExchange(body, n, &log);
  TlsClientKeyExchange* cke = engine.dequeueClientKeyExchange(&log);
  if (ok != (cke != nullptr) || engine.hasQueuedHandshakeMsg()) std::abort();
  if (cke && cke->exchangeBytes.getSize() > n) std::abort();
  releaseMsg(cke);
  return 0;
}
