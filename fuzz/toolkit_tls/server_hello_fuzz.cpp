// processServerHello against a client that has sent its ClientHello: the
// first byte picks the client (TLS 1.3 on or off, its key share, its
// suites, whether a retry came already), the rest is the ServerHello body.
// An accepted hello is queued and agrees with what was offered; a refused
// one leaves nothing queued and no version in force.
#include <cstdint>
#include <cstdlib>

#include "fuzz/toolkit_tls/fuzz_client_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 70000) return 0;
  FuzzClient client(data[0]);
  if (!client.ok) std::abort();
  Tls& e = client.engine;
  const bool ok = e.processServerHello(data + 1, static_cast<std::uint32_t>(size - 1), client.endpoint,
                                      client.params, &client.log);
  if (!ok) {
    if (e.hasQueuedHandshakeMsg() || e.negotiatedMajor != 0) std::abort();
    return 0;
  }
  TlsServerHello* hello = e.dequeueServerHello(nullptr);
  if (!hello) std::abort();
  bool offered = false;
  const ByteBuffer& ids = e.clientHello->cipherSuites;
  for (std::uint32_t i = 0; i + 1 < ids.getSize(); i += 2)
    offered = offered || hello->hasCipherSuite(ids.byteAt(i), ids.byteAt(i + 1));
  const std::int32_t minor = e.negotiatedMinor;
  if (!offered || e.currentSuite.id != hello->cipherSuite || hello->compressionMethod != 0 ||
      (hello->majorVersion == 3 && minor > (e.tls13Enabled ? 4 : e.requestedMaxMinor)))
    std::abort();
  // A TLS 1.3 hello has given a shared secret; a retry has not.
  if (minor == 4 && hello->majorVersion == 3 && (hello->helloRetryRequest != 0) == (e.premasterSecret.getSize() != 0))
    std::abort();
  releaseMsg(hello);
  return 0;
}
