// The socket's two line readers over a socket pair: the first byte picks
// the reader, the rest is what the peer sends. Every byte sent is read
// exactly once, in order; a line that succeeds ends in LF; none is longer
// than the readers' limit.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/net/socket_params.h"
#include "toolkit/net/vexmoor_socket.h"

namespace {

struct Pair {
  Pair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    reader.adoptAcceptedHandle(static_cast<SOCKET>(fds[0]), false, false);
    writer = fds[1];
  }
  VexmoorSocket reader;
  int writer = -1;
};

std::uint32_t waiting(VexmoorSocket& s) {
  ULONG n = 0;
  ioctlsocket(s.handle, WS_FIONREAD, &n);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Pair pair;
  if (size == 0 || size > 4096) return 0;
  const bool crlf = (data[0] & 1) != 0;
  const std::string sent(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!sent.empty() && ::send(pair.writer, sent.data(), sent.size(), 0) != static_cast<ssize_t>(sent.size()))
    std::abort();
  std::string got;
  for (;;) {
    ByteBuffer line;
    SocketParams params(nullptr);
    const bool ok = crlf ? pair.reader.readCrlfLine(line, 2, nullptr, params)
                         : pair.reader.readUntilBlankLine(line, 2, nullptr, params);
    if (ok && (line.getSize() == 0 || line.getData()[line.getSize() - 1] != '\n')) std::abort();
    if (line.getSize() > VexmoorSocket::kMaxLineRead) std::abort();
    got.append(reinterpret_cast<const char*>(line.getData()), line.getSize());
    if (!ok && waiting(pair.reader) == 0) break;
  }
  if (got != sent) std::abort();
  return 0;
}
