// A TLS 1.3 server Finished through its parser and tls13ProcessFinished
// with fixed handshake secrets: the first byte picks the suite (bit 0:
// SHA-384), the rest is the body. A guessed verify data must never pass.
#include <cstdint>
#include <cstdlib>

#include "fuzz/toolkit_tls/fuzz_client_engine.h"
#include "toolkit/tls/tls_cipher_suite.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1000) return 0;
  FuzzClient c(1);
  Tls& e = c.engine;
  e.negotiatedMajor = 3;
  e.negotiatedMinor = 4;
  e.adoptServerCipherSuite(0x13, (data[0] & 1) ? 0x02 : 0x01, &c.log);
  const std::uint32_t h = (data[0] & 1) ? 48 : 32;
  e.premasterSecret.appendFill(0x11, h);
  e.tls13ClientHandshakeSecret.appendFill(0x22, h);
  e.tls13ServerHandshakeSecret.appendFill(0x33, h);
  e.transcript.appendFill(0x16, 80);
  e.transcriptMarkFinished = 80;
  if (!e.processFinished(data + 1, static_cast<std::uint32_t>(size - 1), &c.log)) return 0;
  if (e.tls13ProcessFinished(c.endpoint, 100, c.params, &c.log)) std::abort();
  return 0;
}
