#include "toolkit/net/tls_endpoint.h"

#include <cstring>
#include <new>

#include "platform/kernel32/win_sync.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket2.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/vexmoor_socket.h"

namespace {

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

const char* const kNoTunnel = "No SSH tunnel connection exists.";

// Gives back the reference acquireInner took.
struct InnerRef {
  Socket2* s;
  ~InnerRef() {
    if (s) s->decRef();
  }
};

}  // namespace

TlsEndpoint::TlsEndpoint() = default;

TlsEndpoint::~TlsEndpoint() { detachTransport(); }

void TlsEndpoint::detachTransport() {
  enter();
  if (useCount() > 0 && rawSocket && !rawSocket->isInvalid()) ws::shutdown(rawSocket->handle, WS_SD_BOTH);
  for (std::uint32_t i = 0; i < kDetachTries && useCount() > 0; ++i) {
    leave();
    Sleep(kDetachSleepMs);
    enter();
  }
  if (useCount() > 0) reportInvalidObject(0);
  pendingReceive.clear();
  // A call still inside holds its own reference: the socket goes with it.
  rawSocket.reset();
  Socket2* inner = innerConnection;
  innerConnection = nullptr;
  leave();
  if (inner) inner->decRef();
}

void TlsEndpoint::setInnerConnection(Socket2* connection) {
  detachTransport();
  if (!connection) return;
  connection->incRef();
  enter();
  innerConnection = connection;
  leave();
}

Socket2* TlsEndpoint::wrapSshTransport(SshTransport* transport) {
  if (!transport) return nullptr;
  Socket2* inner = Socket2::create();
  if (!inner) return nullptr;
  inner->incRef();
  NullLog quiet;
  if (!inner->setSshTunnel(transport, -1, &quiet)) {
    inner->decRef();
    return nullptr;
  }
  setInnerConnection(inner);
  inner->decRef();
  return inner;
}

Socket2* TlsEndpoint::takeInnerConnection() {
  enter();
  Socket2* inner = innerConnection;
  innerConnection = nullptr;
  leave();
  return inner;
}

Socket2* TlsEndpoint::acquireInner(UseGuard& guard) {
  enter();
  Socket2* inner = innerConnection;
  if (inner) {
    inner->incRef();
    addUse();
    guard.target = this;
  }
  leave();
  return inner;
}

SshTransport* TlsEndpoint::innerTunnelTransport() {
  UseGuard guard;
  InnerRef inner{acquireInner(guard)};
  return inner.s ? inner.s->sshTransport : nullptr;
}

std::int32_t TlsEndpoint::innerChannelNumber() {
  UseGuard guard;
  InnerRef inner{acquireInner(guard)};
  return inner.s ? inner.s->sshChannelNumber() : 0;
}

void TlsEndpoint::setInnerChannelNumber(std::int32_t n) {
  UseGuard guard;
  InnerRef inner{acquireInner(guard)};
  if (inner.s) inner.s->sshChannelNum = n;
}

std::shared_ptr<VexmoorSocket> TlsEndpoint::acquire(UseGuard& guard) {
  enter();
  std::shared_ptr<VexmoorSocket> s = rawSocket;
  if (s) {
    addUse();
    guard.target = this;
  }
  leave();
  return s;
}

std::shared_ptr<VexmoorSocket> TlsEndpoint::lockRawSocket() {
  enter();
  std::shared_ptr<VexmoorSocket> s;
  if (!rawSocket && innerConnection) {
    // The inner connection's socket, which it owns: the pointer owns nothing.
    s = std::shared_ptr<VexmoorSocket>(std::shared_ptr<VexmoorSocket>(), innerConnection->getRawSocketObject());
  } else {
    if (!rawSocket) rawSocket.reset(new (std::nothrow) VexmoorSocket());
    s = rawSocket;
  }
  if (s) addUse();
  leave();
  return s;
}

VexmoorSocket* TlsEndpoint::getOrCreateRawSocket() {
  // A new socket beside an inner connection would take its traffic.
  if (!rawSocket && innerConnection) return innerConnection->getRawSocketObject();
  if (!rawSocket) rawSocket.reset(new (std::nothrow) VexmoorSocket());
  return rawSocket.get();
}

bool TlsEndpoint::tlsSendBytes(const ByteBuffer& data, std::uint32_t pieceSize, bool capPiece,
                               std::uint32_t maxWaitMs, std::uint32_t& bytesSent, LogSink* log,
                               SocketParams& params) {
  params.connKind = 2;
  bytesSent = 0;
  UseGuard guard;
  auto s = acquire(guard);
  if (s) return s->sendBuffer(data, pieceSize, capPiece, false, maxWaitMs, bytesSent, log, params);
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  return inner.s && inner.s->sendBytes(data, pieceSize, false, maxWaitMs, bytesSent, log, params);
}

bool TlsEndpoint::sendBytes(const std::uint8_t* data, std::uint32_t length, std::uint32_t pieceSize, bool capPiece,
                            std::uint32_t maxWaitMs, std::uint32_t& bytesSent, LogSink* log, SocketParams& params) {
  params.connKind = 2;
  bytesSent = 0;
  UseGuard guard;
  auto s = acquire(guard);
  if (s) return s->sockSend(data, length, pieceSize, capPiece, false, maxWaitMs, bytesSent, log, params);
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  return inner.s && inner.s->sendBytes2(data, length, pieceSize, false, maxWaitMs, bytesSent, log, params);
}

bool TlsEndpoint::recvN(std::uint8_t* memory, std::uint32_t& length, bool pollOnce, std::uint32_t maxWaitMs,
                        SocketParams& params, LogSink* log) {
  if (length == 0) return true;
  if (!memory) return false;
  UseGuard guard;
  auto s = acquire(guard);
  if (s) return s->sockRecvN(memory, length, pollOnce, maxWaitMs, params, log);
  readScratch.clear();
  const std::uint32_t wanted = length;
  const bool ok = readN_ssh(wanted, readScratch, pollOnce, maxWaitMs, params, log);
  length = readScratch.getSize() < wanted ? readScratch.getSize() : wanted;
  if (length) std::memcpy(memory, readScratch.getData(), length);
  return ok;
}

bool TlsEndpoint::tlsRecvN(std::uint32_t count, ByteBuffer& out, std::uint32_t maxWaitMs, SocketParams& params,
                           LogSink* log) {
  const bool pollOnce = maxWaitMs == kWaitOnce;
  UseGuard guard;
  auto s = acquire(guard);
  if (!s) return readN_ssh(count, out, pollOnce, maxWaitMs, params, log);
  const std::uint32_t size = out.getSize();
  if (count > 0xFFFFFFFFu - size || !out.ensureCapacity(size + count)) return false;
  std::uint32_t got = count;
  const bool ok = s->sockRecvN(out.getData() + size, got, pollOnce, maxWaitMs, params, log);
  if (ok) out.setSize(size + got);
  return ok;
}

std::uint32_t TlsEndpoint::takePending(std::uint32_t count, ByteBuffer& out) {
  const std::uint32_t p = pendingReceive.getSize();
  if (p == 0) return 0;
  if (p <= count) {
    out.appendBuffer(pendingReceive);
    pendingReceive.clear();
    return p;
  }
  out.append(pendingReceive.getData(), count);
  moveScratch.clear();
  moveScratch.append(pendingReceive.getData() + count, p - count);
  pendingReceive.clear();
  pendingReceive.appendBuffer(moveScratch);
  moveScratch.clear();
  return count;
}

bool TlsEndpoint::readN_ssh(std::uint32_t count, ByteBuffer& out, bool pollOnce, std::uint32_t maxWaitMs,
                            SocketParams& params, LogSink* log) {
  if (pollOnce) maxWaitMs = kWaitOnce;
  const std::uint64_t room = static_cast<std::uint64_t>(out.getSize()) + count + 1024;
  if (room > 0xFFFFFFFFu || !out.ensureCapacity(static_cast<std::uint32_t>(room))) {
    logErr(log, "Out of memory for receive buffer..");
    if (log) log->logDataUint("numBytesRequested", count);
    return false;
  }
  if (pendingReceive.getSize() > 0) {
    const std::uint32_t taken = takePending(count, out);
    count -= taken;
    if (count == 0) {
      if (params.monitor) params.monitor->consumeProgressNoAbort(taken, log);
      return true;
    }
  }
  while (count > 0) {
    const std::uint32_t before = out.getSize();
    bool ok = false;
    {
      UseGuard guard;
      InnerRef inner{acquireInner(guard)};
      if (!inner.s) {
        logErr(log, "No connection anymore.");
        return false;
      }
      // A channel at its end answers every receive at once with nothing:
      // a bounded number of those ends the read.
      for (std::uint32_t empty = 0;; ++empty) {
        ok = inner.s->receiveBytes2a(out, 4096, maxWaitMs, params, log);
        if (!ok || out.getSize() > before) break;
        if (empty >= kMaxEmptyReceives) {
          logErr(log, "NumRead = 0");
          params.logSocketResults("readN_ssh2", log);
          return false;
        }
      }
    }
    if (!ok) {
      params.logSocketResults("readN_ssh", log);
      if (log) log->logDataUint("idleTimeoutMs_wf", maxWaitMs);
      return false;
    }
    const std::uint32_t got = out.getSize() - before;
    if (got > count) {
      pendingReceive.append(out.getData() + before + count, got - count);
      out.setSize(before + count);
      return true;
    }
    count -= got;
  }
  return true;
}

bool TlsEndpoint::readLineLf(ByteBuffer& out, std::uint32_t maxWaitMs, LogSink* log, SocketParams& params) {
  params.clearResults();
  std::uint32_t count = 0;
  while (out.getSize() == 0 || out.getData()[out.getSize() - 1] != '\n') {
    if (count++ >= VexmoorSocket::kMaxLineRead) {
      logErr(log, "Line too long.");
      return false;
    }
    if (params.pollAbort(log)) {
      params.aborted = true;
      return false;
    }
    if (!tlsRecvN(1, out, maxWaitMs, params, log)) return false;
  }
  return true;
}

bool TlsEndpoint::pollDataAvailable(SocketParams& params, LogSink* log) {
  if (pendingReceive.getSize() > 0) return true;
  UseGuard guard;
  auto s = acquire(guard);
  if (s) return s->pollReadable(params, log);
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  return inner.s && inner.s->pollDataAvailable(params, log);
}

bool TlsEndpoint::waitReadable(std::uint32_t maxWaitMs, SocketParams& params, LogSink* log) {
  if (pendingReceive.getSize() > 0) return true;
  UseGuard guard;
  auto s = acquire(guard);
  if (s) return s->waitReadableSocket(maxWaitMs, params, log);
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  return inner.s && inner.s->waitForIncoming(maxWaitMs, params, log);
}

bool TlsEndpoint::isConnected(LogSink* log) {
  UseGuard guard;
  auto s = acquire(guard);
  if (s) return s->isConnected_recv_peek(log);
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  return inner.s && inner.s->isConnected(true, log);
}

bool TlsEndpoint::terminateEndpoint(std::uint32_t maxWaitMs, ProgressMonitor* monitor, LogSink* log,
                                    bool abortive) {
  pendingReceive.clear();
  UseGuard guard;
  auto s = acquire(guard);
  if (s) return s->terminateConnection(abortive, maxWaitMs, monitor, log);
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  // Only this connection's channel goes: the tunnel under it stays.
  return inner.s && inner.s->close(false, true, maxWaitMs, log, monitor, false);
}

bool TlsEndpoint::sendFinOnly(LogSink* log) {
  UseGuard guard;
  auto s = acquire(guard);
  if (s) s->sendFinOnly(log);
  return true;
}

bool TlsEndpoint::checkSocketExists(LogSink* log) {
  UseGuard guard;
  auto s = acquire(guard);
  if (s) return s->checkSocketExists(log);
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  return inner.s && inner.s->checkSocketExists(log);
}

bool TlsEndpoint::isInvalid() {
  UseGuard guard;
  if (auto s = acquire(guard)) return s->isInvalid();
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  return inner.s && inner.s->isSocketInvalid();
}

void TlsEndpoint::setTcpNoDelay(bool on, LogSink* log) {
  UseGuard guard;
  if (auto s = acquire(guard)) {
    s->setTcpNoDelay(on, log);
    return;
  }
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  if (inner.s) inner.s->setTcpNoDelay(on, log);
}

bool TlsEndpoint::setKeepAlive(bool on, LogSink*) {
  UseGuard guard;
  if (auto s = acquire(guard)) return s->setKeepAlive(on);
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  return inner.s && inner.s->setKeepAlive(on);
}

void TlsEndpoint::setPerfMonitoring(bool on) {
  UseGuard guard;
  if (auto s = acquire(guard)) {
    s->perfMonitoring = on;
    return;
  }
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  if (inner.s) inner.s->setPerfMonitoring(on);
}

bool TlsEndpoint::getPerfMonitoring() {
  UseGuard guard;
  if (auto s = acquire(guard)) return s->perfMonitoring;
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  return inner.s && inner.s->perfMonitoring();
}

void TlsEndpoint::setDownloadLimit(std::int32_t bytesPerSecond) {
  UseGuard guard;
  if (auto s = acquire(guard)) {
    s->setDownloadLimit(bytesPerSecond);
    return;
  }
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  if (inner.s) inner.s->setDownloadLimit(bytesPerSecond);
}

void TlsEndpoint::setUploadLimit(std::int32_t bytesPerSecond) {
  UseGuard guard;
  if (auto s = acquire(guard)) {
    s->setUploadLimit(bytesPerSecond);
    return;
  }
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  if (inner.s) inner.s->setUploadLimit(bytesPerSecond);
}

// The throttles live in the socket (its own or the one under the inner
// connection's tunnel), which outlives the call.
BandwidthThrottle* TlsEndpoint::downloadThrottle() {
  UseGuard guard;
  if (auto s = acquire(guard)) return &s->downloadThrottle;
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  return inner.s ? inner.s->downloadThrottle() : nullptr;
}

BandwidthThrottle* TlsEndpoint::uploadThrottle() {
  UseGuard guard;
  if (auto s = acquire(guard)) return &s->uploadThrottle;
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  return inner.s ? inner.s->uploadThrottle() : nullptr;
}

bool TlsEndpoint::getLocalAddress(CharBuilder& address, std::int32_t& port, LogSink* log) {
  UseGuard guard;
  if (auto s = acquire(guard)) return s->getLocalAddress(address, port, log);
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  return inner.s && inner.s->getLocalAddress(address, port, log);
}

bool TlsEndpoint::getPeerAddress(CharBuilder& address, std::int32_t& port, LogSink*) {
  UseGuard guard;
  if (auto s = acquire(guard)) return s->getRemoteAddress(address, port);
  UseGuard innerGuard;
  InnerRef inner{acquireInner(innerGuard)};
  return inner.s && inner.s->getPeerAddress(address, port);
}

SshTransport* TlsEndpoint::sshTlsEndpointCloseChannel(SshReadContext* readContext, SocketParams& params,
                                                      LogSink* log) {
  LogContextGuard ctx(log, "sshTlsEndpointCloseChannel");
  UseGuard guard;
  InnerRef inner{acquireInner(guard)};
  if (!inner.s) {
    if (log) log->logInfo(kNoTunnel);
    return nullptr;
  }
  inner.s->sshCloseChannel(readContext, params, log);
  return inner.s->detachSshTransport();
}

bool TlsEndpoint::sshTlsEndpointCloseTunnel(SocketParams& params, LogSink* log) {
  LogContextGuard ctx(log, "sshTlsEndpointCloseTunnel");
  UseGuard guard;
  InnerRef inner{acquireInner(guard)};
  if (!inner.s) {
    if (log) log->logInfo(kNoTunnel);
    return true;
  }
  return inner.s->sshCloseTunnel(params, log);
}

bool TlsEndpoint::openSshChannel(const char* host, std::uint32_t port, SshChannel*, SocketParams& params,
                                 LogSink* log) {
  UseGuard guard;
  InnerRef inner{acquireInner(guard)};
  if (!inner.s) {
    logErr(log, "Cannot open SSH channel -- no SSH connection exists.");
    return false;
  }
  CharBuilder target;
  target.setString(host ? host : "");
  return inner.s->sshOpenChannel(target, port, 4096, nullptr, params, log);
}
