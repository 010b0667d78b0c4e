// processTlsCertificates in both layouts, then the chain check on what it
// queued: the first byte picks the layout (bit 0: TLS 1.3) and the check's
// mode (bit 1: a client's certificates), the rest is the message body.
// A refused message queues nothing; an accepted one queues one list that
// the check judges without crashing, keeping every certificate received.
#include <cstdint>
#include <cstdlib>

#include "toolkit/certstore/sys_certs_holder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 70000) return 0;
  Tls engine;
  engine.negotiatedMajor = 3;
  engine.negotiatedMinor = (data[0] & 1) ? 4 : 3;
  NullLog log;
  const bool ok = engine.processTlsCertificates(data + 1, static_cast<std::uint32_t>(size - 1), &log);
  TlsCertificates* list = engine.dequeueCertificate(&log);
  if (ok != (list != nullptr) || engine.hasQueuedHandshakeMsg()) std::abort();
  if (!list) return 0;
  const std::int32_t received = list->numCerts();
  SysCertsHolder trust;
  engine.validateCerts(*list, (data[0] & 2) != 0, &trust, &log);
  if (list->numCerts() < received) std::abort();
  for (std::int32_t i = 0; i < list->numCerts(); ++i)
    if (!list->certAt(i, nullptr)) std::abort();
  releaseMsg(list);
  return 0;
}
