// processCertificateRequest: the first byte picks the version (bit 0: TLS
// 1.2 with its signature algorithms), the rest is the body. An accepted
// request queues one message whose counts stay within their arrays, and
// the hash chosen from it is never MD5.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 70000) return 0;
  Tls engine;
  engine.negotiatedMajor = 3;
  engine.negotiatedMinor = (data[0] & 1) ? 3 : 1;
  NullLog log;
  const bool ok = engine.processCertificateRequest(data + 1, static_cast<std::uint32_t>(size - 1), &log);
  TlsCertificateRequest* req = engine.dequeueCertificateRequest(&log);
  if (ok != (req != nullptr)) std::abort();
  if (!req) return 0;
  if (req->numCertTypes > TlsCertificateRequest::kMaxCertTypes || req->numSigAlgs > TlsCertificateRequest::kMaxSigAlgs)
    std::abort();
  if (req->chooseCertVerifyHash(false) == HashId::kMd5) std::abort();
  CharBuilder name;
  engine.certificateRequest = req;
  for (std::int32_t i = 0; i < req->acceptableCaNames.size(); ++i)
    if (!engine.getAcceptableCaDn(i, name)) std::abort();
  return 0;
}
