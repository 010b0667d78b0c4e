// Handshake framing over record splits: the bytes after the split table are
// a stream of handshake messages, fed once in records whose sizes the table
// gives and once in records of 16384 bytes. The framing must not depend on
// the split: the same messages queued, the same transcript, the same bytes
// carried over and the same outcome; the carry-over never exceeds one
// message of the largest size accepted.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/tls/tls.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace {

struct Result {
  bool ok = true;
  std::vector<std::int32_t> queued;
  ByteBuffer transcript;
  std::uint32_t carried = 0;
};

Result feed(const std::uint8_t* stream, std::size_t n, const std::vector<std::uint32_t>& sizes) {
  // A client that offered every suite (TLS 1.3 off: no key shares to make).
  Tls e;
  e.clientHello = TlsClientHello::create();
  for (std::int32_t i = 0; i < kTlsCipherSuiteCount; ++i)
    e.clientHello->cipherSuites.appendUInt16BE(static_cast<std::uint16_t>(tlsCipherSuiteTable[i].id));
  TlsEndpoint endpoint;
  SocketParams params(nullptr);
  NullLog log;
  Result r;
  TlsReadStatus status;
  for (std::size_t pos = 0, i = 0; pos < n && r.ok; ++i) {
    std::size_t piece = sizes[i % sizes.size()];
    if (piece > n - pos) piece = n - pos;
    e.record.clear();
    e.record.contentType = TlsContentType::kHandshake;
    e.record.body.append(stream + pos, static_cast<std::uint32_t>(piece));
    pos += piece;
    r.ok = e.processHandshakeRecord(endpoint, params, status, &log);
    if (e.partialHandshake.getSize() > 4 + Tls::kMaxHandshakeMessage) std::abort();
  }
  while (HandshakeMsg* m = e.dequeueAny(nullptr)) {
    r.queued.push_back(m->msgType);
    releaseMsg(m);
  }
  r.transcript.appendBuffer(e.transcript);
  r.carried = r.ok ? e.partialHandshake.getSize() : 0;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 300000) return 0;
  const std::size_t tableLength = data[0] % 16;
  if (size < 1 + tableLength) return 0;
  std::vector<std::uint32_t> sizes;
  for (std::size_t i = 0; i < tableLength; ++i) sizes.push_back(1u + data[1 + i] * 65u);
  if (sizes.empty()) sizes.push_back(1);
  const std::uint8_t* stream = data + 1 + tableLength;
  const std::size_t n = size - 1 - tableLength;
  const Result split = feed(stream, n, sizes);
  const Result whole = feed(stream, n, {16384});
  if (split.ok != whole.ok || split.queued != whole.queued || !split.transcript.equals(whole.transcript) ||
      split.carried != whole.carried)
    std::abort();
  return 0;
}
