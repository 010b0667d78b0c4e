// Opening and closing a connection. Opening keeps a connection that is
// still usable, or closes what is left and connects anew, directly or
// through the settings' proxy.
#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/tls/tls_session_info.h"

#include <new>

bool HttpConnection::openHttpConnection(HttpOptions& options, SocketSettings& settings, const CharBuilder& hostText,
                                        int portNum, bool useTls, bool keepColon, SocketParams& socketParams,
                                        LogSink& log) {
  LogContextGuard ctx(&log, "openHttpConnection");
  freshConnection = false;
  socketParams.clearResults();
  if (socket.isReusable(socketParams, &log)) {
    log.logInfo("Using existing connection.");
    return true;
  }
  quickCloseHttpConnection(socketParams.monitor, log, false);
  options.proxyTunnel = false;

  CharBuilder h;
  h.setSb(hostText);
  h.toLowerCase();
  h.replaceAll("http://", "");
  h.replaceAll("https://", "");
  h.replaceAll("/", "");
  if (!keepColon) {
    const std::int64_t colon = h.indexOf(":");
    if (colon >= 0) h.shorten(h.getSize() - static_cast<std::uint32_t>(colon));
  }
  h.trim();
  host.setSb(h);
  port = portNum;
  tls = useTls;
  viaConnectTunnel = false;
  HttpProxySettings::copyFrom(settings);

  if (useTls && portNum == 80)
    log.logError("SSL on port 80 is probably incorrect!  Normally HTTP on port 80 is non-SSL and port 443 is for SSL.");
  if (!useTls && portNum == 443)
    log.logError(
        "No SSL on port 443 is probably incorrect!  Normally HTTP on port 80 is non-SSL and port 443 is for SSL.");

  CharBuilder proxyHost;
  std::int32_t proxyPort = 80;
  getProxyHostAndPort(useTls, proxyHost, proxyPort, &log);
  const bool viaProxy = proxyHost.getSize() != 0;
  if (viaProxy) {
    log.logInfo("Opening connection through an HTTP proxy.");
    log.logDataSb("proxyDomain", proxyHost);
    log.logDataInt("proxyPort", proxyPort);
  } else {
    log.logInfo("Opening connection directly to HTTP server.");
  }
  log.logDataSb("httpHostname", hostText);
  log.logDataInt("httpPort", portNum);
  log.logDataBool("tls", useTls);
  if (settings.bindIpAddress.getSize()) log.logDataSb("bindIp", settings.bindIpAddress);
  if (log.verbose()) {
    log.logDataBool("bUsingHttpProxy", viaProxy);
    log.logDataMs("httpProxyAuthMethod", authMethod);
  }
  if (viaProxy && (useTls || authNeedsConnect())) {
    if (log.verbose()) log.logInfo("Using a CONNECT tunnel...");
    options.proxyTunnel = true;
    viaConnectTunnel = true;
  }
  socket.setIdleTimeoutMs(static_cast<std::uint32_t>(options.ReadTimeoutMs));

  bool ok;
  if (!viaProxy || viaConnectTunnel) {
    if (useTls && tlsSession) {
      socketParams.resumeTlsSession = true;
      socketParams.tlsSessionToResume = tlsSession;
    }
    ok = socket.connect(host, static_cast<std::uint32_t>(port), useTls, settings,
                        static_cast<std::uint32_t>(options.ReadTimeoutMs), socketParams, &log);
    socketParams.resumeTlsSession = false;
    socketParams.tlsSessionToResume = nullptr;
    if (useTls) keepTlsSession(ok);
  } else {
    log.logInfo("Connecting to the HTTP proxy without using a CONNECT tunnel.");
    // The proxy receives the request itself: connect to it plainly, with
    // the proxy settings out of the way.
    SocketSettings direct;
    direct.bindIpAddress.setSb(settings.bindIpAddress);
    direct.connectTimeoutMs = settings.connectTimeoutMs;
    ok = socket.connect(proxyHost, static_cast<std::uint32_t>(proxyPort), false, direct,
                        static_cast<std::uint32_t>(options.ReadTimeoutMs), socketParams, &log);
  }
  if (!ok) {
    socketParams.logSocketResults("connect", &log);
    quickCloseHttpConnection(socketParams.monitor, log, false);
    return false;
  }
  if (!settings.recvBufferSystemDefault && settings.recvBufferSize) socket.setRecvBufSize(settings.recvBufferSize, &log);
  if (!settings.sendBufferSystemDefault && settings.sendBufferSize) socket.setSendBufSize(settings.sendBufferSize, &log);
  socket.setKeepAlive(true);
  socket.setTcpNoDelay(true, &log);
  socket.setPerfMonitoring(true);
  if (log.verbose()) socket.logSocketOptions(&log);
  freshConnection = true;
  log.logInfo(useTls ? "HTTPS secure channel established." : "HTTP connection succeeded.");
  return true;
}

void HttpConnection::keepTlsSession(bool connected) {
  // Only a handshake that passed every check leaves a session worth
  // offering again; after a failed one the host's session is dropped.
  if (!connected) {
    if (tlsSession) ObjectBase::checkedDelete(tlsSession);
    tlsSession = nullptr;
    return;
  }
  if (!tlsSession) tlsSession = new (std::nothrow) TlsSessionInfo();
  if (tlsSession && !socket.saveTlsSession(tlsSession)) tlsSession->clear();
}

void HttpConnection::cleanCloseHttpConnection(bool graceful, std::uint32_t timeoutMs, ProgressMonitor* progress,
                                              LogSink& log) {
  LogContextGuard ctx(&log, "cleanCloseHttpConnection");
  socket.close(false, graceful, timeoutMs, &log, progress, false);
  host.clear();
}

void HttpConnection::quickCloseHttpConnection(ProgressMonitor* progress, LogSink& log, bool quiet) {
  LogContextGuard ctx(&log, "quickCloseHttpConnection");
  socket.close(true, false, 10, &log, progress, quiet);
  host.clear();
}
