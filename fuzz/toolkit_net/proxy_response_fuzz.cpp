// The CONNECT client's reader of a proxy's answer (header and body) over
// bytes a proxy sends, fed from a socket pair whose far end closes after the
// input. A kept body never passes the cap, and a 2xx answer takes no byte
// past its header: what follows belongs to the tunnel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/support/fed_socket.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/net/http_proxy_client.h"
#include "toolkit/net/socket_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 32768) return 0;
  fuzzsupport::FedSocket fed(data, size);
  if (!fed.ready()) return 0;
  NullLog log;
  log.setVerbose(true);
  SocketParams context(nullptr);
  CharBuilder header;
  ByteBuffer body;
  bool headerFailed = false;
  const bool ok = HttpProxyClient::readProxyResponse(fed.socket, 2000, context, &log, header, body, headerFailed);
  if (body.getSize() > HttpProxyClient::kMaxDiscardedBody || header.getSize() > size) std::abort();
  if (ok) {
    const std::int32_t code = HttpProxyClient::statusCode(header);
    if (code >= 200 && code < 300) {
      if (fed.left() != size - header.getSize() || body.getSize() != 0) std::abort();
    }
  }
  return 0;
}
