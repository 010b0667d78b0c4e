// The record reader and every protection mode, fed from a peer over a
// socket pair: the first byte picks the mode (the version and suite in
// force, keys fixed) and whether a handshake message is expected; the rest
// is what the peer sends. Records are read until one fails; each accepted
// record holds at most 16384 bytes of plaintext and a failed one leaves
// nothing behind.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/tls/tls.h"

namespace {

struct Mode {
  std::int32_t suiteId;  // 0: no protection
  std::int32_t minor;
};
const Mode kModes[] = {
    {0, 3},      {0x002F, 0}, {0x002F, 1}, {0x002F, 3}, {0x003C, 3}, {0xC028, 2}, {0x000A, 3}, {0x0005, 3},
    {0x0004, 0}, {0x009C, 3}, {0xCCA8, 3}, {0x1301, 4}, {0x1302, 4}, {0x1303, 4},
};

ByteBuffer filled(std::uint8_t value, std::int32_t n) {
  ByteBuffer b;
  b.appendFill(value, static_cast<std::uint32_t>(n));
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  const Mode& mode = kModes[(data[0] & 0x7F) % (sizeof kModes / sizeof kModes[0])];
  const bool handshakeExpected = (data[0] & 0x80) != 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  if (size > 1 && ::send(fds[1], data + 1, size - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(size - 1)) std::abort();
  shutdown(fds[1], SHUT_WR);

  TlsEndpoint endpoint;
  {
    auto raw = endpoint.lockRawSocket();
    raw->adoptAcceptedHandle(static_cast<SOCKET>(fds[0]), false, false);
    endpoint.releaseRawSocket();
  }
  Tls engine;
  engine.negotiatedMajor = 3;
  engine.negotiatedMinor = mode.minor;
  if (mode.suiteId) {
    const TlsCipherSuite* s = findCipherSuiteById(static_cast<std::uint8_t>(mode.suiteId >> 8),
                                                  static_cast<std::uint8_t>(mode.suiteId));
    const std::int32_t ivLength = mode.minor == 4 ? 12 : s->fixedIvLength;
    if (!engine.currentRead->installKeys(*s, false, filled(0x11, s->keyLength), filled(0x22, ivLength),
                                         filled(0x33, s->macKeyLength), nullptr))
      std::abort();
  }
  NullLog log;
  SocketParams params(nullptr);
  TlsReadStatus status;
  for (int records = 0; records < 10000; ++records) {
    const std::uint32_t before = engine.pendingAppData.getSize() + engine.partialHandshake.getSize();
    if (!engine.readIncomingMessages(handshakeExpected, endpoint, 50, params, status, &log)) {
      if (engine.record.body.getSize() != 0) std::abort();
      break;
    }
    const std::uint32_t after = engine.pendingAppData.getSize() + engine.partialHandshake.getSize();
    if (after - before > 16384) std::abort();
    if (!engine.currentRead) break;  // a fatal alert came in
  }
  endpoint.detachTransport();
  close(fds[1]);
  return 0;
}
