// A CertificateVerify body through its parser and then its check: the
// first byte picks the version (0-3: SSL 3.0 to TLS 1.2, else TLS 1.3)
// and the check (bit 3: the server's check of a client's message, else the
// TLS 1.3 client's check of the server's), the rest is the body. Against
// the fixture-free certificate list every check must refuse.
#include <cstdint>
#include <cstdlib>

#include "fuzz/toolkit_tls/fuzz_client_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 70000) return 0;
  FuzzClient c(1);
  Tls& e = c.engine;
  e.negotiatedMajor = 3;
  e.negotiatedMinor = (data[0] & 7) > 3 ? 4 : (data[0] & 7);
  e.transcript.appendFill(0x16, 64);
  e.transcriptMarkCertVerify = 64;
  const bool parsed = e.processCertificateVerify(data + 1, static_cast<std::uint32_t>(size - 1), &c.log);
  if (parsed != e.hasQueuedHandshakeMsg()) std::abort();
  if (!parsed) return 0;
  const bool checked = (data[0] & 8) ? e.svrProcessCertificateVerify(c.endpoint, c.params, &c.log)
                                     : e.tls13ProcessCertificateVerify("TLS 1.3, server CertificateVerify", c.endpoint,
                                                                       c.params, &c.log);
  if (checked || e.hasQueuedHandshakeMsg()) std::abort();
  return 0;
}
