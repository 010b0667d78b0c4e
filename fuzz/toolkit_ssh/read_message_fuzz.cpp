// sshReadMessage over random payloads on an unencrypted socket pair. The
// first byte picks the channel filter and whether an exchange awaits its
// reply; the rest is cut into payloads (a 2-byte length, then the bytes),
// each sent as a plain packet. Messages are read until a call fails; a
// call that succeeds hands on a non-channel message whose payload starts
// with its type.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

std::string plainPacket(const std::string& payload) {
  std::uint32_t padding = 8 - ((5 + payload.size()) % 8);
  if (padding < 4) padding += 8;
  const std::uint32_t length = static_cast<std::uint32_t>(1 + payload.size() + padding);
  std::string p;
  for (int shift = 24; shift >= 0; shift -= 8) p += static_cast<char>(length >> shift);
  p += static_cast<char>(padding);
  p += payload;
  p += std::string(padding, '\0');
  return p;
}

void drain(int fd) {
  char buffer[4096];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  SshTransport* t = createSshTransport();
  if (!t) std::abort();
  t->m_kexReplyAwaited = false;
  t->m_newKeysSent = (data[0] & 0x40) != 0;

  std::string wire;
  for (std::size_t at = 1; at + 2 <= size;) {
    const std::size_t n = std::min<std::size_t>((std::size_t(data[at]) << 8) | data[at + 1], size - at - 2);
    wire += plainPacket(std::string(reinterpret_cast<const char*>(data + at + 2), n));
    at += 2 + n;
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  {
    auto raw = t->m_endpoint.lockRawSocket();
    raw->adoptAcceptedHandle(static_cast<SOCKET>(fds[0]), false, false);
    t->m_endpoint.releaseRawSocket();
  }
  t->m_idleTimeoutMs = 20;
  std::size_t written = 0;
  while (written < wire.size()) {
    const ssize_t n = ::send(fds[1], wire.data() + written, wire.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);

  NullLog log;
  for (int calls = 0; calls < 2000; ++calls) {
    SocketParams sp(nullptr);
    SshReadContext context;
    context.m_idleTimeoutMs = 20;
    context.m_totalTimeoutMs_wf = 0;
    context.m_channelNum = (data[0] & 0x80) ? static_cast<std::int32_t>(data[0] & 0x0F) : -1;
    const bool ok = t->sshReadMessage(context, sp, log);
    drain(fds[1]);
    if (!ok) break;
    if (SshTransport::isChannelMsgType(context.m_msgType)) std::abort();
    if (context.m_dbReturnPayload.isEmpty() || context.m_dbReturnPayload.getData()[0] != context.m_msgType)
      std::abort();
  }
  close(fds[1]);
  t->decRef();
  return 0;
}
