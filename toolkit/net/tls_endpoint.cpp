#include "toolkit/net/tls_endpoint.h"

#include <cstring>
#include <new>

#include "platform/kernel32/win_sync.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/vexmoor_socket.h"

namespace {

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

const char* const kNoTunnel = "No SSH tunnel connection exists.";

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
  innerConnection = nullptr;
  leave();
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
  if (!rawSocket) rawSocket.reset(new (std::nothrow) VexmoorSocket());
  std::shared_ptr<VexmoorSocket> s = rawSocket;
  if (s) addUse();
  leave();
  return s;
}

VexmoorSocket* TlsEndpoint::getOrCreateRawSocket() {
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
  return s && s->sendBuffer(data, pieceSize, capPiece, false, maxWaitMs, bytesSent, log, params);
}

bool TlsEndpoint::sendBytes(const std::uint8_t* data, std::uint32_t length, std::uint32_t pieceSize, bool capPiece,
                            std::uint32_t maxWaitMs, std::uint32_t& bytesSent, LogSink* log, SocketParams& params) {
  params.connKind = 2;
  bytesSent = 0;
  UseGuard guard;
  auto s = acquire(guard);
  return s && s->sockSend(data, length, pieceSize, capPiece, false, maxWaitMs, bytesSent, log, params);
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
  (void)maxWaitMs;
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
  if (count == 0) return true;
  // The bytes would come from the inner connection, which is not there.
  logErr(log, "No connection anymore.");
  return false;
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
  return s && s->pollReadable(params, log);
}

bool TlsEndpoint::waitReadable(std::uint32_t maxWaitMs, SocketParams& params, LogSink* log) {
  if (pendingReceive.getSize() > 0) return true;
  UseGuard guard;
  auto s = acquire(guard);
  return s && s->waitReadableSocket(maxWaitMs, params, log);
}

bool TlsEndpoint::isConnected(LogSink* log) {
  UseGuard guard;
  auto s = acquire(guard);
  return s && s->isConnected_recv_peek(log);
}

bool TlsEndpoint::terminateEndpoint(std::uint32_t maxWaitMs, ProgressMonitor* monitor, LogSink* log,
                                    bool abortive) {
  pendingReceive.clear();
  UseGuard guard;
  auto s = acquire(guard);
  return s && s->terminateConnection(abortive, maxWaitMs, monitor, log);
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
  return s && s->checkSocketExists(log);
}

bool TlsEndpoint::isInvalid() {
  UseGuard guard;
  auto s = acquire(guard);
  return s && s->isInvalid();
}

void TlsEndpoint::setTcpNoDelay(bool on, LogSink* log) {
  UseGuard guard;
  if (auto s = acquire(guard)) s->setTcpNoDelay(on, log);
}

bool TlsEndpoint::setKeepAlive(bool on, LogSink*) {
  UseGuard guard;
  auto s = acquire(guard);
  return s && s->setKeepAlive(on);
}

void TlsEndpoint::setPerfMonitoring(bool on) {
  UseGuard guard;
  if (auto s = acquire(guard)) s->perfMonitoring = on;
}

bool TlsEndpoint::getPerfMonitoring() {
  UseGuard guard;
  auto s = acquire(guard);
  return s && s->perfMonitoring;
}

void TlsEndpoint::setDownloadLimit(std::int32_t bytesPerSecond) {
  UseGuard guard;
  if (auto s = acquire(guard)) s->setDownloadLimit(bytesPerSecond);
}

void TlsEndpoint::setUploadLimit(std::int32_t bytesPerSecond) {
  UseGuard guard;
  if (auto s = acquire(guard)) s->setUploadLimit(bytesPerSecond);
}

BandwidthThrottle* TlsEndpoint::downloadThrottle() {
  UseGuard guard;
  auto s = acquire(guard);
  return s ? &s->downloadThrottle : nullptr;
}

BandwidthThrottle* TlsEndpoint::uploadThrottle() {
  UseGuard guard;
  auto s = acquire(guard);
  return s ? &s->uploadThrottle : nullptr;
}

bool TlsEndpoint::getLocalAddress(CharBuilder& address, std::int32_t& port, LogSink* log) {
  UseGuard guard;
  auto s = acquire(guard);
  return s && s->getLocalAddress(address, port, log);
}

bool TlsEndpoint::getPeerAddress(CharBuilder& address, std::int32_t& port, LogSink*) {
  UseGuard guard;
  auto s = acquire(guard);
  return s && s->getRemoteAddress(address, port);
}

SshTransport* TlsEndpoint::sshTlsEndpointCloseChannel(SshReadContext&, SocketParams&, LogSink* log) {
  LogContextGuard ctx(log, "sshTlsEndpointCloseChannel");
  if (log) log->logInfo(kNoTunnel);
  return nullptr;
}

bool TlsEndpoint::sshTlsEndpointCloseTunnel(SocketParams&, LogSink* log) {
  LogContextGuard ctx(log, "sshTlsEndpointCloseTunnel");
  if (log) log->logInfo(kNoTunnel);
  return true;
}

bool TlsEndpoint::openSshChannel(const char*, std::uint32_t, SshChannel*, SocketParams&, LogSink* log) {
  logErr(log, "Cannot open SSH channel -- no SSH connection exists.");
  return false;
}
