// The version exchange over a socket pair whose far end sent the input as
// the server's greeting. A version line that is taken begins "SSH-", has
// no line end left and fits the line bound; nothing past the greeting
// bounds is read.
#include <cstdint>
#include <cstdlib>

#include "fuzz/support/fed_socket.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/ssh/ssh_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 100000) return 0;
  fuzzsupport::FedSocket fed(data, size);
  if (!fed.ready()) return 0;
  SshTransport* t = createSshTransport();
  if (!t) return 0;
  {
    auto raw = t->m_endpoint.lockRawSocket();
    if (raw) raw->takeOverSocket(fed.socket);
    t->m_endpoint.releaseRawSocket();
  }
  t->m_idleTimeoutMs = 20;
  NullLog log;
  SocketParams sp(nullptr);
  const bool ok = t->exchangeVersions(sp, log);
  const CharBuilder& v = t->m_serverVersion;
  if (ok) {
    if (!v.beginsWith("SSH-") || v.getSize() >= SshTransport::kMaxVersionLine) std::abort();
    const char last = v.getSize() ? v.getString()[v.getSize() - 1] : 0;
    if (last == '\r' || last == '\n') std::abort();
  }
  ULONG left = 0;
  ioctlsocket(t->m_endpoint.rawSocket->handle, WS_FIONREAD, &left);
  if (size - left > SshTransport::kMaxPreBytes + SshTransport::kMaxVersionLine) std::abort();
  t->decRef();
  return 0;
}
