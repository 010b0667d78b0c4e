// The TCP connection of the SSH transport, direct or through a proxy.
#include <memory>

#include "toolkit/core/log_sink.h"
#include "toolkit/net/http_proxy_client.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/socks_client.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

// The endpoint's raw socket (made on first use) with a use held until the
// scope ends.
class RawSocketUse {
 public:
  // lockRawSocket can yield no socket; get() is then null, and the destructor releases only a use
  // that was really obtained.
  explicit RawSocketUse(TlsEndpoint& endpoint) : m_endpoint(endpoint), m_socket(endpoint.lockRawSocket()) {}
  RawSocketUse(const RawSocketUse&) = delete;
  RawSocketUse& operator=(const RawSocketUse&) = delete;
  ~RawSocketUse() {
    if (m_socket) m_endpoint.releaseRawSocket();
  }
  VexmoorSocket* get() const { return m_socket.get(); }

 private:
  TlsEndpoint& m_endpoint;
  std::shared_ptr<VexmoorSocket> m_socket;
};

}  // namespace

// Chooses the route by SOCKS version: 4, 5, otherwise an HTTP proxy, or a direct connection if no
// proxy is set. connectedHost and connectedPort are filled here on proxy success only.
bool SshTransport::connectRoute(VexmoorSocket& raw, SocketSettings& settings, SocketParams& sp, LogSink& log) {
  const std::int32_t socksVersion = settings.getSocksVersion();
  const auto port = static_cast<std::int32_t>(m_port);
  bool ok = false;
  if (socksVersion == 4) {
    CharBuilder ipText;
    ok = SocksClient::socks4Connect(raw, m_hostname, port, idleWaitMs(), settings, ipText, sp, &log);
    if (ok) {
      sp.connectedHost.setSb(ipText);
      sp.connectedPort = m_port;
    }
  } else if (socksVersion == 5) {
    CharBuilder bound;
    std::int32_t boundPort = 0;
    ok = SocksClient::socks5Connect(raw, m_hostname, port, idleWaitMs(), settings, bound, boundPort, sp, &log);
    if (ok) {
      sp.connectedHost.setSb(bound);
      // Unlike the other proxy routes, the port here is the one socks5Connect reports, not m_port.
      sp.connectedPort = static_cast<std::uint32_t>(boundPort);
    }
  } else {
    CharBuilder proxyHost;
    std::int32_t proxyPort = 0;
    settings.getProxyHostAndPort(false, proxyHost, proxyPort, &log);
    // A host without a port, or a port without a host, also means direct. Returning here skips the
    // viaProxy assignment below, so a direct connection keeps the false set by sshConnect.
    if (proxyHost.getSize() == 0 || proxyPort == 0) return raw.connectSocket(m_hostname, m_port, settings, sp, &log);
    ok = HttpProxyClient::httpProxyConnect(false, raw, m_hostname, port, idleWaitMs(), settings, sp, &log);
    if (ok) {
      sp.connectedHost.setSb(m_hostname);
      sp.connectedPort = m_port;
    }
  }
  sp.viaProxy = ok;
  return ok;
}

bool SshTransport::sshConnect(SocketSettings& settings, SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "sshConnect");
  sp.clearResults();
  // With this false, verifyHostKey does not compare the new server's key with m_firstHostKey but
  // replaces it.
  m_isRekey = false;
  m_ourKexInitSent = false;
  m_holdWindowAdjusts = false;
  m_gexGroupPending = false;
  m_rekeyFromServer = true;
  // SSH numbers packets from 0 on each new connection and feeds the number into the MAC, so
  // counters carried over would break the first protected packets.
  m_inSeqNum = 0;
  m_outSeqNum = 0;
  // Keys of an earlier connection would protect the new one's first
  // packets.
  resetPacketState();
  sp.viaProxy = false;
  sp.connectedHost.clear();

  // The socket under an inner connection is the tunnel's: connecting it
  // anew would cut the tunnel.
  if (m_endpoint.hasInnerConnection()) {
    log.logError("This SSH transport runs through a tunnel; it has no TCP connection of its own.");
    return false;
  }
  bool ok = false;
  {
    RawSocketUse use(m_endpoint);
    VexmoorSocket* raw = use.get();
    if (raw) {
      // Bytes left from an earlier connection would be taken for the start of the new server's
      // data.
      m_endpoint.pendingReceive.clear();
      raw->closeSocketHandle();
      ok = connectRoute(*raw, settings, sp, log);
      // A proxy that failed part-way leaves its socket open.
      if (!ok) raw->closeSocketHandle();
    }
  }
  if (!ok) {
    log.logError("Failed to establish initial TCP/IP connection");
    log.logDataSb("hostname", m_hostname);
    log.logDataUint("port", m_port);
    return false;
  }
  log.logInfo("Established TCP/IP connection with SSH server");
  // Cleared only on success, so a failed attempt leaves the earlier session log.
  m_sessionLog.clear();
  m_endpoint.setTcpNoDelay(true, &log);
  sessionLogAppend("TRAN* ", "Established TCP/IP connection with SSH server", "\r\n");
  return true;
}
