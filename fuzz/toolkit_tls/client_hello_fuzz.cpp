// processClientHello, then the server's choices over what it parsed: the
// first byte picks the version policy and the allowed-cipher list, the
// rest is the ClientHello body. A refused hello leaves nothing queued; an
// accepted one is queued once, and a ServerHello built from it names a
// suite the client offered and the server can complete.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace {

const char* const kLists[] = {"", "aes256, rc4", "3des", "TLS_RSA_WITH_AES_128_GCM_SHA256,aes", "bogus,,"};
const std::int32_t kPolicies[] = {0, 331, 30, 33};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 70000) return 0;
  Tls e;
  TlsSettings settings;
  SocketParams params{nullptr};
  NullLog log;
  TlsEndpoint endpoint;
  e.actingAsServer = true;
  settings.allowedCiphers.setUtf8(kLists[data[0] % 5]);
  settings.sslProtocol = kPolicies[(data[0] / 5) % 4];
  const bool ok =
      e.processClientHello(data + 1, static_cast<std::uint32_t>(size - 1), endpoint, params, &log);
  if (!ok) {
    if (e.hasQueuedHandshakeMsg()) std::abort();
    return 0;
  }
  e.clientHello = e.dequeueClientHello(nullptr);
  if (!e.clientHello || e.hasQueuedHandshakeMsg()) std::abort();
  if (e.clientHello->random.getSize() != 32) std::abort();
  CharBuilder prefix;
  e.applyVersionPolicy(settings.sslProtocol, prefix, nullptr);
  if (!e.svrChooseProtocolVersion(endpoint, 0, params, &log)) return 0;
  if (!e.buildServerHello(settings, &log)) return 0;
  const std::int32_t id = e.serverHello->cipherSuite;
  bool offered = false;
  const ByteBuffer& ids = e.clientHello->cipherSuites;
  for (std::uint32_t i = 0; i + 1 < ids.getSize(); i += 2)
    offered = offered || ((std::int32_t(ids.byteAt(i)) << 8) | ids.byteAt(i + 1)) == id;
  if (!offered || e.currentSuite.id != id || e.negotiatedMinor > 3) std::abort();
  if (e.currentSuite.keyExchange == TlsKeyExchange::kTls13 || e.currentSuite.keyExchange == TlsKeyExchange::kEcdheEcdsa)
    std::abort();
  ByteBuffer hello;
  if (!e.compileServerHello(hello, &log) || hello.getSize() < 42) std::abort();
  return 0;
}
