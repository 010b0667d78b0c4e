#pragma once
// A raw socket over one end of a socket pair whose far end has sent the
// fuzz input and closed its sending side: the reader sees the input, then
// the end of the stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "toolkit/net/vexmoor_socket.h"

namespace fuzzsupport {

class FedSocket {
 public:
  FedSocket(const std::uint8_t* data, std::size_t size) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    m_far = pair[1];
    if (size && write(m_far, data, size) != static_cast<ssize_t>(size)) {
      close(pair[0]);
      return;
    }
    shutdown(m_far, SHUT_WR);
    socket.adoptAcceptedHandle(static_cast<SOCKET>(pair[0]), false, false);
    m_ready = true;
  }
  FedSocket(const FedSocket&) = delete;
  FedSocket& operator=(const FedSocket&) = delete;
  ~FedSocket() {
    if (m_far >= 0) close(m_far);
  }
  bool ready() const { return m_ready; }
  // The bytes of the input the reader has not taken.
  std::uint32_t left() {
    ULONG n = 0;
    ioctlsocket(socket.handle, WS_FIONREAD, &n);
    return n;
  }

  VexmoorSocket socket;

 private:
  int m_far = -1;
  bool m_ready = false;
};

}  // namespace fuzzsupport
