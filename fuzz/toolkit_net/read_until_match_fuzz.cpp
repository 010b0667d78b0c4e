// A connection's read up to a match over bytes a peer sends: part of them
// already pending, the rest from a socket pair whose far end closes after
// them, read 2048 bytes at a time (the text form) or 65536 (the bytes
// form), so a match can fall across any of those borders. Every byte comes
// out exactly once: up to the first match in the result, the rest pending
// or still in the socket.
//
// Input: [match length - 1 (low 4 bits), bytes form (bit 4)]
// [pending bytes, 2 bytes LE] [match] [data].
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/net/socket2.h"
#include "toolkit/net/socket_params.h"

namespace {

std::string drain(VexmoorSocket& socket) {
  std::string rest;
  std::uint8_t buffer[4096];
  for (;;) {
    std::uint32_t n = sizeof buffer;
    SocketParams context(nullptr);
    if (!socket.sockRecv(buffer, n, false, 2000, context, nullptr) || n == 0) return rest;
    rest.append(reinterpret_cast<const char*>(buffer), n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > 20000) return 0;
  const std::size_t matchLength = (data[0] & 15) + 1;
  if (size < 3 + matchLength) return 0;
  const std::string match(reinterpret_cast<const char*>(data + 3), matchLength);
  const std::string all(reinterpret_cast<const char*>(data + 3 + matchLength), size - 3 - matchLength);
  const std::size_t pending = std::min<std::size_t>(data[1] | (data[2] << 8), all.size());

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  const std::string sent = all.substr(pending);
  if (!sent.empty() && write(pair[1], sent.data(), sent.size()) != static_cast<ssize_t>(sent.size())) {
    close(pair[0]);
    close(pair[1]);
    return 0;
  }
  shutdown(pair[1], SHUT_WR);

  Socket2* s = Socket2::create();
  if (!s) std::abort();
  s->incRef();
  s->rawSocket.adoptAcceptedHandle(static_cast<SOCKET>(pair[0]), false, false);
  s->pushPending(reinterpret_cast<const std::uint8_t*>(all.data()), static_cast<std::uint32_t>(pending));
  SocketParams context(nullptr);
  bool found = false;
  std::string got;
  if (data[0] & 16) {
    ByteBuffer matchBytes, result;
    matchBytes.append(match.data(), static_cast<std::uint32_t>(match.size()));
    found = s->receiveUntilMatchBytes(&matchBytes, nullptr, result, 2000, context, nullptr);
    got.assign(reinterpret_cast<const char*>(result.getData()), result.getSize());
  } else {
    // A text ends at its last non-NUL byte.
    if (match.back() == 0) {
      s->decRef();
      close(pair[1]);
      return 0;
    }
    CharBuilder matchSb, result;
    matchSb.appendN(match.data(), static_cast<std::uint32_t>(match.size()));
    found = s->receiveUntilMatchSb(matchSb, result, 2000, context, nullptr);
    got.assign(result.getString(), result.getSize());
  }
  ByteBuffer left;
  s->takePending(left);
  const std::string kept(reinterpret_cast<const char*>(left.getData()), left.getSize());
  const std::string rest = drain(s->rawSocket);
  const std::size_t at = all.find(match);
  if (found) {
    if (at == std::string::npos || got != all.substr(0, at + match.size())) std::abort();
    if (kept + rest != all.substr(at + match.size())) std::abort();
  } else {
    if (at != std::string::npos) std::abort();
    // What came is pending again or in the result (a text result without
    // its trailing NULs).
    if (all.compare(0, got.size(), got) != 0) std::abort();
    if (!kept.empty() && kept + rest != all) std::abort();
  }
  s->decRef();
  close(pair[1]);
  return 0;
}
