#include "toolkit/net/socket2.h"

#include <new>

#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/net/dns_lookup.h"
#include "toolkit/net/http_proxy_client.h"
#include "toolkit/net/socket2_tls_hook.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/socks_client.h"
#include "toolkit/net/tls_endpoint.h"

namespace {

bool verbose(LogSink* log) { return log && log->verbose(); }

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

// The TLS settings a connect or accept hands the channel; null (logged)
// when the caller's settings carry none.
TlsSettings* tlsSettingsOf(SocketSettings& settings, LogSink* log) {
  TlsSettings* tls = settings.tlsSettings();
  if (!tls) logErr(log, "No TLS settings for the connection.");
  return tls;
}

}  // namespace

void logNotAvailable(const char* what, LogSink* log) {
  if (!log) return;
  CharBuilder text;
  text.setString(what);
  text.append(" is not available yet.");
  log->logError(text.getString());
}

bool SendContinueCheck::shouldContinue(SocketParams&, LogSink*) { return true; }

Socket2* Socket2::create() { return new (std::nothrow) Socket2(); }

Socket2::Socket2() { outputKind = kSocketOutputKind; }

Socket2::~Socket2() {
  NullLog quiet;
  // TLS inside a tunnel: its channel closes and the tunnel comes back here.
  if (tlsUnderTunnel()) {
    SocketParams context(nullptr);
    sshCloseChannel(nullptr, context, &quiet);
  }
  if (sshTransport) {
    sshCloseQuietly();
  } else {
    close(true, false, 60, &quiet, nullptr, false);
  }
  // The channel's destructor wipes the engine's keys.
  tlsChannel.reset();
}

Socket2TlsChannel* Socket2::tlsChannelFor(LogSink* log) {
  if (tlsChannel) return tlsChannel.get();
  const Socket2TlsHook* hook = socket2TlsHook();
  if (!hook) {
    logErr(log, "The TLS layer is not linked.");
    return nullptr;
  }
  tlsChannel.reset(hook->createChannel());
  if (!tlsChannel) logErr(log, "Out of memory for the TLS channel.");
  return tlsChannel.get();
}

VexmoorSocket& Socket2::liveSocket() const {
  if (sshTransport) {
    const Socket2SshHook* hook = socket2SshHook();
    if (VexmoorSocket* s = hook ? hook->rawSocket(sshTransport) : nullptr) return *s;
  }
  if (kind == kTls && tlsChannel) {
    if (VexmoorSocket* s = tlsChannel->endpoint().getOrCreateRawSocket()) return *s;
  }
  return const_cast<VexmoorSocket&>(rawSocket);
}

bool Socket2::checkValid() const {
  if (isValidShared()) return true;
  reportInvalidObject(0);
  return false;
}

bool Socket2::tlsUnderTunnel() const { return tlsChannel && tlsChannel->endpoint().hasInnerConnection(); }

SshTransport* Socket2::tunnelTransport() const {
  if (sshTransport) {
    const Socket2SshHook* hook = socket2SshHook();
    if (hook && hook->isValid(sshTransport)) return sshTransport;
    reportInvalidObject(0);
    return nullptr;
  }
  if (kind == kTls && tlsChannel) return tlsChannel->endpoint().innerTunnelTransport();
  return nullptr;
}

std::int32_t Socket2::sshChannelNumber() const {
  if (sshTransport) return sshChannelNum;
  if (kind == kTls && tlsChannel) return tlsChannel->endpoint().innerChannelNumber();
  return 0;
}

void Socket2::setSshChannelNumber(std::int32_t n) {
  if (sshTransport) {
    sshChannelNum = n;
  } else if (kind == kTls && tlsChannel) {
    tlsChannel->endpoint().setInnerChannelNumber(n);
  }
}

void Socket2::endTlsUnderTunnel() {
  if (!tlsChannel) return;
  tlsChannel->endpoint().setInnerConnection(nullptr);
  NullLog quiet;
  tlsChannel->terminateTls(&quiet, false);
}

// Closing ------------------------------------------------------------------

bool Socket2::close(bool forceClose, bool sendCloseNotify, std::uint32_t maxWaitMs, LogSink* log,
                    ProgressMonitor* monitor, bool abortive) {
  if (sshTransport || tlsUnderTunnel()) {
    SocketParams context(monitor);
    // The peer inside the channel hears the end of TLS before the channel
    // closes, when the caller asks for it.
    if (!sshTransport && kind == kTls && sendCloseNotify && !abortive) {
      NullLog quiet;
      tlsChannel->sendCloseNotify(maxWaitMs, context, verbose(log) ? log : &quiet);
    }
    return sshCloseChannel(nullptr, context, log);
  }
  if (kind == kTls && tlsChannel) {
    // Either way the TLS connection ends terminated.
    if (abortive) {
      tlsChannel->terminateTls(log, true);
      return true;
    }
    const bool ok = tlsChannel->shutdownChannel(forceClose, sendCloseNotify, maxWaitMs, log, monitor);
    if (!forceClose) tlsChannel->terminateTls(log, false);
    return ok;
  }
  return rawSocket.terminateConnection(abortive, maxWaitMs, monitor, log);
}

bool Socket2::closeWithNullLog(bool forceClose, bool sendCloseNotify, std::uint32_t maxWaitMs,
                               ProgressMonitor* monitor) {
  NullLog quiet;
  return close(forceClose, sendCloseNotify, maxWaitMs > 100 ? 100 : maxWaitMs, &quiet, monitor, false);
}

// Connecting ---------------------------------------------------------------

void Socket2::applyBandwidthLimits(const SocketSettings& settings) {
  if (settings.downloadBandwidth) setDownloadLimit(static_cast<std::int32_t>(settings.downloadBandwidth));
  if (settings.uploadBandwidth) setUploadLimit(static_cast<std::int32_t>(settings.uploadBandwidth));
}

bool Socket2::socket2Connect(const CharBuilder& host, std::uint32_t port, bool tls, SocketSettings& settings,
                             std::uint32_t waitMs, SocketParams& context, LogSink* log) {
  if (!checkValid()) return false;
  LogContextGuard logContext(log, "socket2Connect");
  maxWaitMs = waitMs;
  {
    LockGuard lock(&pendingLock);
    pendingReceive.clear();
  }
  applyBandwidthLimits(settings);

  const std::int32_t socksVersion = settings.getSocksVersion();
  if (socksVersion == 4 || socksVersion == 5) {
    const bool ok = socksVersion == 4 ? socks4Connect(host, port, tls, settings, context, log)
                                      : socks5Connect(host, port, tls, settings, context, log);
    if (ok) applyBandwidthLimits(settings);
    return ok;
  }

  CharBuilder proxyHost;
  std::int32_t proxyPort = 0;
  settings.getProxyHostAndPort(tls, proxyHost, proxyPort, log);
  const bool needsConnect = tls || !settings.getPlainForwarding() || settings.authNeedsConnect();
  if (needsConnect && proxyHost.getSize() != 0 && proxyPort != 0) {
    if (verbose(log)) log->logInfo("Using HTTP proxy CONNECT...");
    if (!HttpProxyClient::httpProxyConnect(tls, rawSocket, host, static_cast<std::int32_t>(port), maxWaitMs,
                                           settings, context, log)) {
      return false;
    }
    context.viaProxy = true;
    context.connectedHost.setString(host.getString());
    context.connectedPort = port;
    if (noDelayWanted) rawSocket.setTcpNoDelay(true, log);
    if (tls && !startTls(host, settings, maxWaitMs, context, log)) {
      logErr(log, "Failed to establish SSL/TLS channel after HTTP proxy connection.");
      rawSocket.terminateConnection(false, maxWaitMs, context.monitor, log);
      return false;
    }
    applyBandwidthLimits(settings);
    return true;
  }

  const bool ok = connect2(host, port, tls, settings, context, log);
  if (ok) applyBandwidthLimits(settings);
  return ok;
}

bool Socket2::connect2(const CharBuilder& host, std::uint32_t port, bool tls, SocketSettings& settings,
                       SocketParams& context, LogSink* log) {
  if (!checkValid()) return false;
  LogContextGuard logContext(log, "connect2");
  context.clearResults();
  CharBuilder target;
  target.setString(host.getString());
  target.trim();
  if (verbose(log)) {
    log->logData("hostname", target.getString());
    log->logDataUint("port", port);
    log->logData("ssl", tls ? "True" : "False");
  }
  if (sshTransport || tlsUnderTunnel()) {
    {
      // TLS inside a tunnel hands the tunnel back here.
      NullLog quiet;
      sshCloseChannel(nullptr, context, &quiet);
    }
    // A tunnel lost on the way is no reason to connect without it.
    if (!sshTransport) {
      logErr(log, "The SSH tunnel was lost.");
      return false;
    }
    if (!sshOpenChannel(target, port, 32768, nullptr, context, log)) return false;
    kind = kSshTunnel;
    if (!tls) return true;
    TlsSettings* tlsSettings = tlsSettingsOf(settings, log);
    Socket2TlsChannel* channel = tlsSettings ? tlsChannelFor(log) : nullptr;
    if (!channel) return false;
    return startTlsInTunnel(target, *tlsSettings, *channel, context, log);
  }
  kind = kPlainTcp;
  if (tls) {
    TlsSettings* tlsSettings = tlsSettingsOf(settings, log);
    Socket2TlsChannel* channel = tlsSettings ? tlsChannelFor(log) : nullptr;
    if (!channel) return false;
    const bool ok = channel->connectImplicitSsl(target, port, *tlsSettings, maxWaitMs, context, log);
    if (!checkValid()) return false;
    if (!ok) {
      logConnectFailReason(context.connectFailReason, log);
      return false;
    }
    kind = kTls;
    if (noDelayWanted) channel->endpoint().setTcpNoDelay(true, log);
    return true;
  }
  const bool ok = rawSocket.connectSocket(target, port, settings, context, log);
  if (!checkValid()) return false;
  if (!ok) {
    logConnectFailReason(context.connectFailReason, log);
    return false;
  }
  if (noDelayWanted) rawSocket.setTcpNoDelay(true, log);
  return true;
}

bool Socket2::startTls(const CharBuilder& host, SocketSettings& settings, std::uint32_t waitMs,
                       SocketParams& context, LogSink* log) {
  context.clearResults();
  TlsSettings* tlsSettings = tlsSettingsOf(settings, log);
  Socket2TlsChannel* channel = tlsSettings ? tlsChannelFor(log) : nullptr;
  if (!channel) return false;
  if (sshTransport) return startTlsInTunnel(host, *tlsSettings, *channel, context, log);
  if (!channel->convertToTls(host, *tlsSettings, rawSocket, waitMs, context, log)) {
    logConnectFailReason(context.connectFailReason, log);
    return false;
  }
  kind = kTls;
  if (noDelayWanted) channel->endpoint().setTcpNoDelay(true, log);
  return true;
}

bool Socket2::startTlsInTunnel(const CharBuilder& host, TlsSettings& tlsSettings, Socket2TlsChannel& channel,
                               SocketParams& context, LogSink* log) {
  if (log) log->logInfo("Setting up SSL/TLS to run through an SSH tunnel...");
  Socket2* inner = create();
  if (!inner) return false;
  inner->incRef();
  // The tunnel's reference moves to the inner connection, which the TLS
  // endpoint then holds: this connection keeps no transport either way.
  inner->sshTransport = sshTransport;
  inner->sshChannelNum = sshChannelNum;
  inner->kind = kSshTunnel;
  inner->noDelayWanted = noDelayWanted;
  inner->setMaxWaitMs(maxWaitMs);
  sshTransport = nullptr;
  sshChannelNum = -1;
  const bool ok = channel.convertToTlsOverTunnel(host, tlsSettings, inner, maxWaitMs, context, log);
  if (noDelayWanted) channel.endpoint().setTcpNoDelay(true, log);
  // The endpoint holds its own reference; without one (the channel gone
  // before it took the connection) this release ends the tunnel's use.
  inner->decRef();
  if (!checkValid()) return false;
  if (!ok) logConnectFailReason(context.connectFailReason, log);
  kind = ok ? kTls : kPlainTcp;
  return ok;
}

bool Socket2::ConvertFromTls(std::uint32_t waitMs, SocketParams& context, LogSink* log) {
  LogContextGuard logContext(log, "ConvertFromTls");
  if (kind != kTls || !tlsChannel) {
    logErr(log, "Not a TLS connection.");
    return false;
  }
  TlsEndpoint& endpoint = tlsChannel->endpoint();
  if (endpoint.hasInnerConnection()) {
    Socket2* inner = endpoint.takeInnerConnection();
    if (!inner) {
      logErr(log, "No underlyng SSH tunnel found.");
      return false;
    }
    // The tunnel's reference comes back from the inner connection.
    if (sshTransport) {
      SocketParams quiet(nullptr);
      releaseSshTransport(quiet, nullptr);
    }
    sshTransport = inner->sshTransport;
    sshChannelNum = inner->sshChannelNum;
    inner->sshTransport = nullptr;
    inner->sshChannelNum = -1;
    inner->kind = kPlainTcp;
    inner->decRef();
    kind = kSshTunnel;
    NullLog quiet;
    tlsChannel->terminateTls(&quiet, false);
    return true;
  }
  if (tlsChannel->sendCloseNotify(waitMs, context, log)) {
    // The peer's close-notify, read and dropped; nothing else follows it
    // in the same read, since records are read one at a time.
    ByteBuffer scratch;
    receiveBytes2a(scratch, 4096, waitMs, context, log);
    scratch.secureClear();
  }
  rawSocket.terminateConnection(false, 10, context.monitor, log);
  VexmoorSocket* live = endpoint.getOrCreateRawSocket();
  if (live) rawSocket.takeOverSocket(*live);
  kind = kPlainTcp;
  // The engine's state of the ended channel goes, keys included.
  NullLog quiet;
  tlsChannel->terminateTls(&quiet, false);
  if (rawSocket.isInvalid()) {
    logErr(log, "Socket is invalid after converting from TLS.");
    return false;
  }
  return true;
}

bool Socket2::socks4Connect(const CharBuilder& host, std::uint32_t port, bool tls, SocketSettings& settings,
                            SocketParams& context, LogSink* log) {
  return socksConnect(4, host, port, tls, settings, context, log);
}

bool Socket2::socks5Connect(const CharBuilder& host, std::uint32_t port, bool tls, SocketSettings& settings,
                            SocketParams& context, LogSink* log) {
  return socksConnect(5, host, port, tls, settings, context, log);
}

bool Socket2::socksConnect(int version, const CharBuilder& host, std::uint32_t port, bool tls,
                           SocketSettings& settings, SocketParams& context, LogSink* log) {
  if (!checkValid()) return false;
  const bool v4 = version == 4;
  LogContextGuard logContext(log, v4 ? "socks4Connect" : "socks5Connect");
  if (sshTransport) {
    logErr(log, v4 ? "Found existing SSH Tunnel when trying to connect via SOCKS4 proxy."
                   : "Found existing SSH Tunnel when trying to connect via SOCKS5 proxy.");
    logErr(log, "discarding the SSH tunnel...");
    sshCloseTunnel(context, log);
  }
  context.viaProxy = false;
  context.connectedHost.clear();
  CharBuilder reported;
  std::int32_t boundPort = 0;
  const bool ok = v4 ? SocksClient::socks4Connect(rawSocket, host, static_cast<std::int32_t>(port), maxWaitMs,
                                                  settings, reported, context, log)
                     : SocksClient::socks5Connect(rawSocket, host, static_cast<std::int32_t>(port), maxWaitMs,
                                                  settings, reported, boundPort, context, log);
  if (!ok) return false;
  context.viaProxy = true;
  context.connectedHost.setString(reported.getString());
  context.connectedPort = v4 ? port : static_cast<std::uint32_t>(boundPort);
  if (noDelayWanted) rawSocket.setTcpNoDelay(true, log);
  if (tls && !startTls(host, settings, maxWaitMs, context, log)) {
    logErr(log, v4 ? "Failed to establish SSL/TLS channel after SOCKS4 connection."
                   : "Failed to establish SSL/TLS channel after SOCKS5 connection.");
    if (!v4) rawSocket.terminateConnection(false, maxWaitMs, context.monitor, log);
    return false;
  }
  return true;
}

void Socket2::logConnectionType(LogSink* log) {
  if (!log) return;
  const char* type = "Unencrypted TCP/IP";
  if (tunnelTransport()) {
    type = kind == kTls ? "TLS inside SSH Tunnel" : "TCP inside SSH Tunnel";
  } else if (kind == kTls) {
    type = "SSL/TLS";
  }
  log->logData("ConnectionType", type);
}

// Listening and accepting --------------------------------------------------

bool Socket2::listenOnAnyPort(SocketSettings& settings, LogSink* log) {
  if (kind != kPlainTcp || sshTransport) {
    logErr(log, "Listen socket incorrectly marked as TLS or SSH.");
    return false;
  }
  return rawSocket.listenOnAnyPort(settings, log);
}

bool Socket2::listenOnPortRange(SocketSettings& settings, std::uint32_t firstPort, std::uint32_t lastPort,
                                int backlog, std::uint32_t& portOut, LogSink* log) {
  if (kind != kPlainTcp || sshTransport) return false;
  return rawSocket.listenOnPortRange(settings, firstPort, lastPort, backlog, portOut, log);
}

bool Socket2::listenOnPortExclusive(SocketSettings& settings, std::uint32_t port, LogSink* log) {
  if (kind != kPlainTcp || sshTransport) return false;
  return rawSocket.listenOnPortExclusive(settings, port, log);
}

bool Socket2::listenOnPort(SocketSettings& settings, std::uint32_t& portInOut, int backlog, SocketParams& context,
                           LogSink* log) {
  if (sshTransport) {
    logErr(log, "Cannot bind and listen on an SSH connection.");
    return false;
  }
  if (kind == kTls) {
    std::shared_ptr<VexmoorSocket> socket = tlsChannel ? tlsChannel->endpoint().lockRawSocket() : nullptr;
    if (!socket) {
      logErr(log, "No socket connection.");
      return false;
    }
    const bool ok = socket->listenOnPort(settings, portInOut, backlog, context, log);
    tlsChannel->endpoint().releaseRawSocket();
    return ok;
  }
  return rawSocket.listenOnPort(settings, portInOut, backlog, context, log);
}

VexmoorSocket* Socket2::listeningSocket() {
  if (kind == kTls) return tlsChannel ? tlsChannel->endpoint().getOrCreateRawSocket() : nullptr;
  return &rawSocket;
}

bool Socket2::waitForIncoming(std::uint32_t waitMs, SocketParams& context, LogSink* log) {
  if (sshTransport) {
    const Socket2SshHook* hook = socket2SshHook();
    NullLog quiet;
    LogSink& sink = log ? *log : quiet;
    // Bytes another connection's read put in this channel's pickup count.
    if (hook && sshChannelNum != -1 && hook->pollData(sshTransport, sshChannelNum, context, sink)) return true;
    return hook && hook->waitReadable(sshTransport, waitMs, context, sink);
  }
  if (kind == kTls) return tlsChannel && tlsChannel->endpoint().waitReadable(waitMs, context, log);
  return rawSocket.waitReadableSocket(waitMs, context, log);
}

Socket2* Socket2::acceptNextConnectionHB(bool tls, SocketSettings& settings, std::uint32_t waitMs, SocketParams& context,
                                         LogSink* log) {
  LogContextGuard logContext(log, "acceptNextConnectionHB");
  context.clearResults();
  if (waitMs >= 1 && waitMs <= 99 && log) {
    log->logDataUint("maxAcceptWaitMs", waitMs);
    log->logInfo("Warning: The max time to wait for the connection to be accepted seems very small.");
    log->logInfo(
        "The timeout related properties having names ending in \"Ms\", such as IdleTimeoutMs, have values in "
        "milliseconds, NOT seconds.");
  }
  {
    LogContextGuard waitContext(log, "waitForIncoming");
    if (!waitForIncoming(waitMs, context, log)) return nullptr;
  }
  if (tls) {
    TlsSettings* tlsSettings = tlsSettingsOf(settings, log);
    Socket2TlsChannel* listenerChannel = tlsSettings ? tlsChannelFor(log) : nullptr;
    if (!listenerChannel) return nullptr;
    Socket2* accepted = create();
    if (!accepted) return nullptr;
    accepted->incRef();
    Socket2TlsChannel* channel = accepted->tlsChannelFor(log);
    if (!channel) {
      accepted->decRef();
      return nullptr;
    }
    accepted->kind = kTls;
    accepted->maxWaitMs = maxWaitMs;
    const std::int32_t n = listenerChannel->numAcceptableCaDns();
    for (std::int32_t i = 0; i < n; ++i) {
      CharBuilder dn;
      if (listenerChannel->getAcceptableCaDn(i, dn)) channel->addAcceptableCaDn(dn.getString());
    }
    if (verbose(log)) {
      log->logDataUint("maxWaitMs", waitMs);
      log->logDataUint("m_idleTimeoutMs", maxWaitMs);
    }
    VexmoorSocket* listening = listeningSocket();
    if (!listening || !channel->scAcceptConnection(*tlsSettings, *listening, listenerChannel, waitMs, context, log)) {
      accepted->decRef();
      return nullptr;
    }
    if (noDelayWanted) accepted->setTcpNoDelay(true, log);
    return accepted;
  }
  VexmoorSocket* listening = listeningSocket();
  if (!listening) return nullptr;
  Socket2* accepted = create();
  if (!accepted) return nullptr;
  accepted->incRef();
  if (!listening->acceptNextConnection(accepted->rawSocket, true, waitMs, context, log)) {
    accepted->decRef();
    return nullptr;
  }
  if (noDelayWanted) accepted->setTcpNoDelay(true, log);
  return accepted;
}

// Queries and options ------------------------------------------------------

bool Socket2::isConnected(bool checkChannel, LogSink* log) {
  if (sshTransport) return sshTunnelConnected(checkChannel, log);
  if (kind == kTls) return tlsChannel && tlsChannel->isConnected(log);
  return rawSocket.isConnected_recv_peek(log);
}

void Socket2::setTcpNoDelay(bool on, LogSink* log) {
  noDelayWanted = on;
  if (sshTransport) {
    const Socket2SshHook* hook = socket2SshHook();
    NullLog quiet;
    if (hook) hook->setTcpNoDelay(sshTransport, on, log ? *log : quiet);
    return;
  }
  liveSocket().setTcpNoDelay(on, log);
}

bool Socket2::getConnectedHostName(CharBuilder& out) {
  out.setString(liveSocket().connectedAddress.getString());
  return true;
}

bool Socket2::dnsLookup(const CharBuilder& host, std::uint32_t waitMs, SocketParams& context, LogSink* log,
                        MultiString& out) {
  context.clearResults();
  return ::dnsLookup(host.getString(), waitMs, context, log, out);
}

// TLS ----------------------------------------------------------------------

bool Socket2::setSslServerCertRequirement(const CharBuilder& name, const CharBuilder& value) {
  Socket2TlsChannel* channel = tlsChannelFor(nullptr);
  if (!channel) return false;
  channel->setSslServerCertRequirement(name, value);
  return true;
}

bool Socket2::getSslServerCertRequirement(CharBuilder& nameOut, CharBuilder& valueOut) {
  nameOut.clear();
  valueOut.clear();
  if (!tlsChannel) return false;
  tlsChannel->getSslServerCertRequirement(nameOut, valueOut);
  return true;
}

std::int32_t Socket2::numAcceptableCaDns() const { return tlsChannel ? tlsChannel->numAcceptableCaDns() : 0; }

bool Socket2::getAcceptableCaDn(std::int32_t i, CharBuilder& out) {
  out.clear();
  return tlsChannel && tlsChannel->getAcceptableCaDn(i, out);
}

bool Socket2::addAcceptableCaDn(const CharBuilder& dn) {
  Socket2TlsChannel* channel = tlsChannelFor(nullptr);
  if (!channel) return false;
  channel->addAcceptableCaDn(dn.getString());
  return true;
}

bool Socket2::setCertChain(SharedCertChain* chain, LogSink* log) {
  Socket2TlsChannel* channel = tlsChannelFor(log);
  return channel && channel->setCertChain(chain, log);
}

Certificate* Socket2::firstChainCert(LogSink* log) { return tlsChannel ? tlsChannel->firstChainCert(log) : nullptr; }

std::int32_t Socket2::numServerCerts() const {
  return kind == kTls && tlsChannel ? tlsChannel->numServerCerts() : 0;
}

Certificate* Socket2::getServerCert(std::int32_t i, LogSink* log) {
  return kind == kTls && tlsChannel ? tlsChannel->getServerCert(i, log) : nullptr;
}

Certificate* Socket2::getRemoteServerCerts(SysCerts* sysCerts, LogSink* log) {
  if (kind == kTls && tlsChannel) return tlsChannel->getRemoteServerCerts(sysCerts, log);
  if (verbose(log)) log->logInfo("Connection is not SSL/TLS.");
  return nullptr;
}

bool Socket2::serverCertVerified() const { return kind == kTls && tlsChannel && tlsChannel->serverCertVerified(); }

bool Socket2::getTlsSession(TlsSessionInfo& session) {
  return kind == kTls && tlsChannel && tlsChannel->getTlsSession(session);
}
