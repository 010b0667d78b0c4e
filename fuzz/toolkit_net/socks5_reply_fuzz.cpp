// The SOCKS5 client's reply reader over bytes a proxy sends, fed from a
// socket pair whose far end closes after the input. A reply read whole
// takes exactly its own bytes: what follows belongs to the tunnel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/support/fed_socket.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socks_client.h"

namespace {

// The reply's length by its address type, or 0 where the type is unknown.
std::size_t replyLength(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  switch (data[3]) {
    case 1:
      return 4 + 4 + 2;
    case 3:
      return size < 5 ? 0 : 4 + 1 + data[4] + 2;
    case 4:
      return 4 + 16 + 2;
    default:
      return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  fuzzsupport::FedSocket fed(data, size);
  if (!fed.ready()) return 0;
  NullLog log;
  log.setVerbose(true);
  SocketParams context(nullptr);
  CharBuilder bound;
  std::int32_t port = 0;
  if (SocksClient::readSocks5Reply(fed.socket, 2000, bound, port, context, &log)) {
    const std::size_t length = replyLength(data, size);
    if (length == 0 || length > size || data[1] != 0) std::abort();
    if (fed.left() != size - length) std::abort();
    if (port != data[length - 2] * 256 + data[length - 1]) std::abort();
  }
  return 0;
}
