// receiveApplicationData over records cut from the input: each record is
// a type byte (application data, handshake, alert or anything), a length
// byte and that many bytes, written unprotected to the far end of a socket
// pair. Handshake records may carry any messages, split anywhere. What the
// receives return is always a prefix of the application data sent, and
// the engine ends every run without a hang.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/tls/tls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 16384) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  std::string wire;
  std::string appData;
  const bool server = (data[0] & 1) != 0;
  for (std::size_t pos = 1; pos + 2 <= size;) {
    static const std::uint8_t kTypes[] = {23, 22, 21, 23, 22, 20, 99, 23};
    const std::uint8_t type = kTypes[data[pos] & 7];
    std::size_t n = data[pos + 1];
    pos += 2;
    if (n > size - pos) n = size - pos;
    wire += static_cast<char>(type);
    wire += "\x03\x03";
    wire += static_cast<char>(n >> 8);
    wire += static_cast<char>(n);
    wire.append(reinterpret_cast<const char*>(data + pos), n);
    if (type == 23) appData.append(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
  }
  if (send(fds[1], wire.data(), wire.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wire.size())) std::abort();
  shutdown(fds[1], SHUT_WR);
  {
    Tls e;
    NullLog log;
    e.reset(true, false, &log);
    e.actingAsServer = server;
    e.negotiatedMajor = 3;
    e.negotiatedMinor = 3;
    e.handshakeComplete = true;
    SocketParams params{nullptr};
    TlsEndpoint endpoint;
    {
      auto raw = endpoint.lockRawSocket();
      raw->adoptAcceptedHandle(static_cast<SOCKET>(fds[0]), false, false);
      endpoint.releaseRawSocket();
    }
    ByteBuffer got;
    for (int i = 0; i < 2000; ++i) {
      bool reneg = false;
      const std::uint32_t before = got.getSize();
      if (!e.receiveApplicationData(endpoint, got, 200, false, reneg, params, &log)) break;
      if (got.getSize() == before) break;  // close_notify
    }
    const std::string out(reinterpret_cast<const char*>(got.getData()), got.getSize());
    if (appData.compare(0, out.size(), out) != 0) std::abort();
    endpoint.detachTransport();
  }
  close(fds[1]);
  return 0;
}
