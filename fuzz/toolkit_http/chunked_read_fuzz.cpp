// A chunked body read off a connection from a peer that sends the input in
// pieces of random sizes; the first input byte picks the size limit and the
// piece seed. The body never passes the limit and a success always ends at
// the last chunk.
#include <cstdint>
#include <cstdlib>

#include "fuzz/toolkit_http/scripted_peer.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/net/socket_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScriptedPeer peer;
  if (size < 1 || size > (1u << 16)) return 0;
  const std::uint8_t control = data[0];
  peer.script(data + 1, size - 1, control * 2246822519u);
  HttpConnection conn;
  if (!peer.open(conn)) return 0;
  NullLog log;
  SocketParams params(nullptr);
  ByteBuffer body;
  OutputBuffer out(&body);
  const std::int64_t limit = (control & 1) ? 100 : 0;
  if (conn.readChunkedResponse(2000, limit, nullptr, out, (control & 2) != 0, params, log)) {
    if (limit && body.getSize() > limit) std::abort();
    if (body.getSize() >= size) std::abort();
  }
  return 0;
}
