// The CONNECT client's reader of a proxy's answer (header and body) over
// bytes a proxy sends, fed from a socket pair whose far end closes after the
// input. A kept body never passes the cap, and a 2xx answer takes no byte
// past its header: what follows belongs to the tunnel.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/net/http_proxy_client.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/vexmoor_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  if (size && write(pair[1], data, size) != static_cast<ssize_t>(size)) {
    close(pair[0]);
    close(pair[1]);
    return 0;
  }
  shutdown(pair[1], SHUT_WR);
  VexmoorSocket socket;
  socket.adoptAcceptedHandle(static_cast<SOCKET>(pair[0]), false, false);
  NullLog log;
  log.setVerbose(true);
  SocketParams context(nullptr);
  CharBuilder header;
  ByteBuffer body;
  bool headerFailed = false;
  const bool ok = HttpProxyClient::readProxyResponse(socket, 2000, context, &log, header, body, headerFailed);
  if (body.getSize() > HttpProxyClient::kMaxDiscardedBody || header.getSize() > size) std::abort();
  if (ok) {
    const std::int32_t code = HttpProxyClient::statusCode(header);
    if (code >= 200 && code < 300) {
      ULONG left = 0;
      ioctlsocket(socket.handle, WS_FIONREAD, &left);
      if (left != size - header.getSize() || body.getSize() != 0) std::abort();
    }
  }
  close(pair[1]);
  return 0;
}
