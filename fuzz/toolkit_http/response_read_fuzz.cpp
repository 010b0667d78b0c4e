// A response read off a connection the way the exchange reads it: the
// header, past any interim responses, then the body by its framing, from a peer that sends the input in
// pieces of random sizes. The first input byte picks the limits and the
// piece seed; no response may crash, hang or pass its limits.
#include <cstdint>
#include <cstdlib>

#include "fuzz/toolkit_http/scripted_peer.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_result.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/net/socket_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScriptedPeer peer;
  if (size < 1 || size > (1u << 16)) return 0;
  const std::uint8_t control = data[0];
  peer.script(data + 1, size - 1, control * 2654435761u);
  HttpConnection conn;
  if (!peer.open(conn)) return 0;
  NullLog log;
  HttpOptions options;
  options.ReadTimeoutMs = 2000;
  if (control & 1) options.MaxResponseSize = 64;
  conn.lastVerbHead = (control & 2) != 0;
  SocketParams params(nullptr);
  ByteBuffer header;
  if (!conn.readResponseHeader(options, nullptr, header, params, log)) return 0;
  if (header.getSize() > HttpConnection::kMaxResponseHeader) std::abort();
  HttpResult response;
  if (!response.responseHeader.loadResponseHeaderBytes(header, log)) return 0;
  const bool stopAt100 = (control & 4) != 0;
  if (!conn.readPastInterimResponses(options, nullptr, response, stopAt100, params, log)) return 0;
  const int status = response.responseHeader.getStatusCode();
  if (status >= 100 && status <= 199 && !(stopAt100 && status == 100)) std::abort();
  ByteBuffer body;
  OutputBuffer out(&body);
  if (conn.readResponseBody(options, response, nullptr, out, false, params, log)) {
    if ((control & 1) && body.getSize() > 64) std::abort();
    if (conn.lastVerbHead && body.getSize() != 0) std::abort();
  }
  return 0;
}
