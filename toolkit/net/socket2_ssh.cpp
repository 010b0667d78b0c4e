// Socket2 as an SSH tunnel: the tunnel is one counted reference to an SSH
// transport (reached through the SSH layer's hook), the stream one
// direct-tcpip channel in it.
//
// States (transport, channel, kind):
//   no tunnel              none  -1  1 (or 2)
//   tunnel, no channel     set   -1  3   sshTunnel, authentication, a clone,
//                                        sshCloseChannel
//   tunnel with a channel  set    n  3   sshOpenChannel (through connect2),
//                                        ConvertFromTls of TLS in a tunnel
//   TLS inside the tunnel  none  -1  2   startTls on a channel: an inner
//                                        connection under the TLS channel
//                                        holds the tunnel and the channel
//   tunnel kept after TLS  set   -1  1   sshCloseChannel on TLS in a tunnel
// A tunnel whose server disconnects, whose channel is reported closed or
// gone, or whose authentication loses the connection goes back to "no
// tunnel". Passwords go to the transport only; nothing here logs them.
#include <new>

#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/net/socket2.h"
#include "toolkit/net/socket2_tls_hook.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/tls_endpoint.h"

#pragma weak ks_ssh_socket2_hook

const Socket2SshHook* socket2SshHook() { return ks_ssh_socket2_hook ? ks_ssh_socket2_hook() : nullptr; }

namespace {

constexpr std::uint32_t kLongWaitMs = 21600000;

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void logInfo(LogSink* log, const char* text) {
  if (log) log->logInfo(text);
}

bool verbose(LogSink* log) { return log && log->verbose(); }

// A wait as the SSH reads take it: 0 is the long default, the one-try
// marker polls.
std::uint32_t idleFor(std::uint32_t waitMs) { return waitMs == 0 ? kLongWaitMs : waitMs == kWaitOnce ? 0 : waitMs; }

// The hook of the linked SSH layer, or null with the reason logged.
const Socket2SshHook* sshHook(LogSink* log) {
  const Socket2SshHook* hook = socket2SshHook();
  if (!hook) logErr(log, "SSH is not linked into this program.");
  return hook;
}

// The log the transport writes to: the caller's, or a discarding one.
class SinkOf {
 public:
  explicit SinkOf(LogSink* log) : m_log(log ? *log : m_quiet) {}
  operator LogSink&() { return m_log; }

 private:
  NullLog m_quiet;
  LogSink& m_log;
};

}  // namespace

// Field operations -----------------------------------------------------------

void Socket2::setSshTransport(SshTransport* transport, std::int32_t channelNum) {
  const Socket2SshHook* hook = socket2SshHook();
  if (sshTransport && sshTransport != transport) {
    SocketParams quiet(nullptr);
    releaseSshTransport(quiet, nullptr);
  } else if (sshTransport && hook) {
    // Already ours: the caller's reference is one too many.
    NullLog none;
    SocketParams quiet(nullptr);
    hook->release(transport, false, quiet, none);
  }
  sshTransport = transport;
  sshChannelNum = transport ? channelNum : -1;
  kind = transport ? kSshTunnel : kPlainTcp;
}

bool Socket2::setSshTunnel(SshTransport* transport, std::int32_t channelNum, LogSink* log) {
  if (!checkValid()) return false;
  if (!transport) {
    setSshTransport(nullptr, -1);
    return true;
  }
  const Socket2SshHook* hook = sshHook(log);
  if (!hook) return false;
  if (!hook->isValid(transport)) {
    reportInvalidObject(0);
    return false;
  }
  hook->hold(transport);
  setSshTransport(transport, channelNum);
  return true;
}

void Socket2::dropSshTransport() {
  SshTransport* t = sshTransport;
  sshTransport = nullptr;
  const std::int32_t num = sshChannelNum;
  sshChannelNum = -1;
  if (kind == kSshTunnel) kind = kPlainTcp;
  const Socket2SshHook* hook = socket2SshHook();
  if (!t || !hook) return;
  if (num != -1) hook->forgetChannel(t, num);
  NullLog none;
  SocketParams quiet(nullptr);
  hook->release(t, false, quiet, none);
}

SshTransport* Socket2::detachSshTransport() {
  SshTransport* t = sshTransport;
  sshTransport = nullptr;
  sshChannelNum = -1;
  if (kind == kSshTunnel) kind = kPlainTcp;
  return t;
}

void Socket2::releaseSshTransport(SocketParams& context, LogSink* log) {
  SshTransport* t = sshTransport;
  const std::int32_t num = sshChannelNum;
  sshTransport = nullptr;
  sshChannelNum = -1;
  if (kind == kSshTunnel) kind = kPlainTcp;
  const Socket2SshHook* hook = socket2SshHook();
  if (!t || !hook) return;
  // A channel left open would stay in the pool of a tunnel others keep.
  if (num != -1) hook->forgetChannel(t, num);
  SinkOf sink(log);
  hook->release(t, true, context, sink);
}

// The tunnel ------------------------------------------------------------------

bool Socket2::sshTunnel(const CharBuilder& host, std::uint32_t port, SocketSettings& settings, LogSink* log,
                        SocketParams& context) {
  if (!checkValid()) return false;
  LogContextGuard logContext(log, "sshTunnel");
  CharBuilder target;
  target.setString(host.getString());
  target.trim();
  releaseSshTransport(context, log);
  kind = kPlainTcp;
  const Socket2SshHook* hook = sshHook(log);
  if (!hook) return false;
  SshTransport* t = hook->create();
  if (!t) {
    logErr(log, "Failed to allocate memory for SSH transport");
    return false;
  }
  if (log) {
    log->logDataUint("tunnelIdleTimeoutMs", maxWaitMs);
    log->logDataUint("tunnelConnectTimeoutMs", settings.connectTimeoutMs);
  }
  hook->configure(t, maxWaitMs, target.getString(), port, sshHostKeys);
  SinkOf sink(log);
  if (!hook->connect(t, settings, context, sink)) {
    hook->release(t, false, context, sink);
    kind = kPlainTcp;
    return false;
  }
  if (noDelayWanted) hook->setTcpNoDelay(t, true, sink);
  sshTransport = t;
  sshChannelNum = -1;
  kind = kSshTunnel;
  return hook->sendIgnore(t, context, sink);
}

bool Socket2::sshAuthenticatePw(MultiString& user, MultiString& password, LogSink* log, SocketParams& context) {
  LogContextGuard logContext(log, "sshAuthenticatePw");
  const Socket2SshHook* hook = socket2SshHook();
  if (!sshTransport || !hook) {
    logErr(log, "No SSH connection established!");
    return false;
  }
  sshChannelNum = -1;
  SinkOf sink(log);
  if (hook->authPassword(sshTransport, user, password, context, sink)) return true;
  logErr(log, "SSH password authentication failed.");
  if (context.connectionClosed || context.fatalError) {
    logErr(log, "Socket connection lost.  Must reconnect with SSH server.");
    dropSshTransport();
  }
  return false;
}

bool Socket2::sshAuthenticatePk(MultiString& user, const AsymKey& key, LogSink* log, SocketParams& context) {
  LogContextGuard logContext(log, "sshAuthenticatePk");
  const Socket2SshHook* hook = socket2SshHook();
  if (!sshTransport || !hook) {
    logErr(log, "No SSH connection established!");
    return false;
  }
  sshChannelNum = -1;
  SinkOf sink(log);
  if (hook->authPublicKey(sshTransport, user, key, context, sink)) return true;
  logErr(log, "SSH publickey authentication failed.");
  if (context.connectionClosed || context.fatalError) {
    logErr(log, "Socket connection lost.");
    dropSshTransport();
  }
  return false;
}

// Channels ----------------------------------------------------------------------

bool Socket2::sshOpenChannel(const CharBuilder& host, std::uint32_t port, std::uint32_t maxPacketSize,
                             SshReadContext* readContext, SocketParams& context, LogSink* log) {
  LogContextGuard logContext(log, "sshOpenChannel");
  CharBuilder target;
  target.setString(host.getString());
  target.trim();
  const Socket2SshHook* hook = socket2SshHook();
  if (!sshTransport || !hook) {
    logErr(log, "No SSH connection established!");
    return false;
  }
  SinkOf sink(log);
  if (sshChannelNum != -1) {
    if (hook->channelOpen(sshTransport, sshChannelNum)) {
      logInfo(log, "Closing SSH Channel. (SSH tunnel remains open.)");
      bool disconnected = false;
      hook->closeChannel(sshTransport, sshChannelNum, readContext, disconnected, context, sink);
    } else {
      hook->forgetChannel(sshTransport, sshChannelNum);
    }
    sshChannelNum = -1;
  }
  if (verbose(log)) log->logInfo("Opening new SSH channel within SSH tunnel.");
  std::int32_t num = -1;
  std::uint32_t failCode = 0;
  CharBuilder failReason;
  bool disconnected = false;
  if (hook->openDirectTcp(sshTransport, target.getString(), port, maxPacketSize, readContext, num, failCode,
                          failReason, disconnected, context, sink)) {
    sshChannelNum = num;
    kind = kSshTunnel;
    if (log) log->logDataInt("clientChannelNum", num);
    if (verbose(log)) {
      log->logInfo("[SSH] Direct TCP/IP channel successfully opened.");
      log->logDataInt("sshChannelNum", num);
    }
    return true;
  }
  sshChannelNum = -1;
  // The server refused or could not reach the target.
  if (context.connectFailReason == kConnectOk) context.connectFailReason = kConnectRejected;
  logErr(log, "Failed to open direct-tcpip channel");
  if (log) {
    log->logDataUint("failCode", failCode);
    log->logData("failReason", failReason.getString());
  }
  if (disconnected) {
    logErr(log, "SSH server disconnected.");
    dropSshTransport();
  }
  return false;
}

bool Socket2::sshCloseChannel(SshReadContext* readContext, SocketParams& context, LogSink* log) {
  LogContextGuard logContext(log, "sshCloseChannel");
  if (tlsUnderTunnel()) {
    // The tunnel comes back from under the TLS channel, without a channel:
    // the next connect2 opens a new one in it.
    if (sshTransport) releaseSshTransport(context, log);
    SshTransport* t = nullptr;
    {
      LogContextGuard tlsContext(log, "sshTlsCloseChannel");
      t = tlsChannel->endpoint().sshTlsEndpointCloseChannel(readContext, context, log);
    }
    endTlsUnderTunnel();
    sshTransport = t;
    sshChannelNum = -1;
    kind = kPlainTcp;
    return true;
  }
  const Socket2SshHook* hook = socket2SshHook();
  if (!sshTransport || !hook) {
    logErr(log, "No SSH connection exists.");
    return false;
  }
  if (sshChannelNum == -1) return true;
  SinkOf sink(log);
  bool disconnected = false;
  const bool ok = hook->closeChannel(sshTransport, sshChannelNum, readContext, disconnected, context, sink);
  sshChannelNum = -1;
  if (disconnected) {
    logErr(log, "SSH server disconnected.");
    dropSshTransport();
  }
  return ok;
}

bool Socket2::sshCloseTunnel(SocketParams& context, LogSink* log) {
  LogContextGuard logContext(log, "sshCloseTunnel");
  if (tlsUnderTunnel()) {
    {
      LogContextGuard tlsContext(log, "sshTlsCloseTunnel");
      tlsChannel->endpoint().sshTlsEndpointCloseTunnel(context, log);
    }
    endTlsUnderTunnel();
  }
  releaseSshTransport(context, log);
  kind = kPlainTcp;
  return true;
}

Socket2* Socket2::cloneForNewSshChannel(LogSink* log) {
  LogContextGuard logContext(log, "cloneForNewSshChannel");
  const Socket2SshHook* hook = socket2SshHook();
  if (!sshTransport || !hook) {
    logErr(log, "Not an SSH tunnel..");
    return nullptr;
  }
  if (kind != kSshTunnel) {
    logErr(log, "Not an SSH tunnel.");
    return nullptr;
  }
  Socket2* clone = create();
  if (!clone) return nullptr;
  clone->incRef();
  clone->maxWaitMs = maxWaitMs;
  clone->noDelayWanted = noDelayWanted;
  clone->sshHostKeys = sshHostKeys;
  hook->hold(sshTransport);
  clone->sshTransport = sshTransport;
  clone->sshChannelNum = -1;
  clone->kind = kSshTunnel;
  return clone;
}

void Socket2::closeTunnelConnection(LogSink* log) {
  const Socket2SshHook* hook = socket2SshHook();
  if (sshTransport && hook) {
    SinkOf sink(log);
    hook->closeConnection(sshTransport, sink);
    dropSshTransport();
    return;
  }
  if (kind == kTls && tlsChannel) {
    tlsChannel->terminateTls(log, false);
    return;
  }
  rawSocket.terminateConnection(false, 100, nullptr, log);
}

// Bytes through the channel ---------------------------------------------------------

bool Socket2::sshChannelSend(const std::uint8_t* data, std::uint32_t length, std::uint32_t pieceSize,
                             bool noIdleWait, std::uint32_t waitMs, bool setIdleTimeout, SocketParams& context,
                             LogSink* log) {
  const Socket2SshHook* hook = socket2SshHook();
  if (!hook) return false;
  LockGuard lock(&receiveLock);
  SshTransport* t = sshTransport;
  if (!t) return false;
  SinkOf sink(log);
  if (setIdleTimeout) hook->setIdleTimeoutMs(t, waitMs);
  const bool ok =
      hook->sendData(t, sshChannelNum, data, length, pieceSize, noIdleWait ? 0 : idleFor(waitMs), context, sink);
  if (!ok && !context.timedOutFlag && !hook->isConnected(t, sink)) {
    logInfo(log, "Disconnected from SSH server.");
    dropSshTransport();
  }
  return ok;
}

bool Socket2::sshChannelReceive(ByteBuffer& buffer, std::uint32_t waitMs, SocketParams& context, LogSink* log) {
  if (sshChannelNum == -1) {
    logErr(log, "No SSH channel for reading.");
    return false;
  }
  const Socket2SshHook* hook = socket2SshHook();
  if (!hook) return false;
  SinkOf sink(log);
  SshTunnelReadResult result;
  const bool ok = hook->readData(sshTransport, sshChannelNum, buffer, idleFor(waitMs), result, context, sink);
  context.channelEof = result.eof;
  context.channelClosed = result.closed;
  const bool lost = result.disconnected || (!ok && !context.timedOutFlag && !hook->isConnected(sshTransport, sink));
  if (result.eof) logInfo(log, "Received EOF on SSH channel.");
  if (result.closed && !lost) {
    logInfo(log, "Received Close on SSH channel.");
    // Our CLOSE answers the server's; the tunnel goes as the state table has it.
    bool disconnected = false;
    hook->closeChannel(sshTransport, sshChannelNum, nullptr, disconnected, context, sink);
    sshChannelNum = -1;
    releaseSshTransport(context, log);
    return ok;
  }
  if (lost) {
    logInfo(log, "Disconnected from SSH server.");
    context.connectionClosed = true;
    dropSshTransport();
    return false;
  }
  if (result.gone) {
    logInfo(log, "Channel no longer exists..");
    dropSshTransport();
    return false;
  }
  return ok;
}

bool Socket2::sshTunnelConnected(bool checkChannel, LogSink* log) {
  const Socket2SshHook* hook = socket2SshHook();
  if (!hook || !sshTransport) return false;
  SinkOf sink(log);
  if (!hook->isConnected(sshTransport, sink)) {
    if (verbose(log)) log->logInfo("SSH tunnel is not connected.");
    return false;
  }
  if (!checkChannel) return true;
  if (verbose(log)) log->logInfo("Checking SSH channel...");
  // A tunnel without a channel carries no stream: not connected.
  return sshChannelNum != -1 && hook->channelOpen(sshTransport, sshChannelNum);
}

void Socket2::setMaxWaitMs(std::uint32_t ms) {
  maxWaitMs = ms;
  const Socket2SshHook* hook = socket2SshHook();
  if (sshTransport && hook) hook->setIdleTimeoutMs(sshTransport, ms);
}

VexmoorSocket* Socket2::getRawSocketObject() {
  const Socket2SshHook* hook = socket2SshHook();
  if (sshTransport && hook) return hook->rawSocket(sshTransport);
  return &liveSocket();
}

void Socket2::sshCloseQuietly() {
  NullLog quiet;
  SocketParams context(nullptr);
  if (sshTransport && sshChannelNum != -1) sshCloseChannel(nullptr, context, &quiet);
  releaseSshTransport(context, &quiet);
}
