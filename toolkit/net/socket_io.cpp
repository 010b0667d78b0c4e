// VexmoorSocket: sending, receiving, the waits for data, the line readers
// and the three ways of closing.
#include <algorithm>
#include <memory>
#include <new>

#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_time.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/output.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/net/winsock_startup.h"

namespace {

constexpr std::uint32_t kDefaultPiece = 16800;
constexpr std::uint32_t kMinPiece = 1024;
constexpr std::uint32_t kDefaultSendWaitMs = 21600000;
constexpr std::uint32_t kDefaultDataWaitMs = 201600000;
constexpr std::uint32_t kMaxRecv = 1048576;
constexpr std::uint32_t kThrottleCharge = 4096;
constexpr std::uint32_t kMaxDrainMs = 30000;
constexpr int kDrainRead = 32;

const char* const kClosingText = "Another thread is closing this socket.";

bool verbose(LogSink* log) { return log && log->verbose(); }
void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

// Holds a guard flag for one call; only the thread that raised it clears it.
class FlagHold {
 public:
  explicit FlagHold(std::atomic<bool>& flag) : m_flag(flag), m_held(!flag.exchange(true)) {}
  ~FlagHold() {
    if (m_held) m_flag.store(false);
  }
  bool held() const { return m_held; }

 private:
  std::atomic<bool>& m_flag;
  bool m_held;
};

// One select on a single handle for reading; >0 ready, 0 nothing, <0 error.
int selectReadable(SOCKET handle, std::uint32_t timeoutMs) {
  SocketSet set;
  set.add(handle);
  WS_TIMEVAL tv{static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
  return ws::select(0, set.fdSet(), nullptr, nullptr, &tv);
}

}  // namespace

bool SocketCallbackStub::receiveEarlyData(const std::uint8_t*, std::uint32_t, bool& abort, SocketParams&,
                                          LogSink*) {
  abort = false;
  return true;
}

bool VexmoorSocket::checkSocketExists(LogSink* log) {
  if (handle != INVALID_SOCKET) return true;
  logErr(log, "No socket exists..");
  return false;
}

// Sending --------------------------------------------------------------------

bool VexmoorSocket::sockSend(const std::uint8_t* data, std::uint32_t length, std::uint32_t pieceSize, bool capPiece,
                             bool noIdleWait, std::uint32_t maxWaitMs, std::uint32_t& bytesSent, LogSink* log,
                             SocketParams& params) {
  ProgressMonitor* m = params.monitor;
  params.clearResults();
  bytesSent = 0;
  if (handle == INVALID_SOCKET) {
    logErr(log, "No socket exists for sending.");
    return false;
  }
  FlagHold hold(sending);
  if (!hold.held()) {
    logErr(log, "Another thread is already sending on this socket.");
    return false;
  }
  if (closing) {
    logErr(log, kClosingText);
    return false;
  }
  if (maxWaitMs == 0 && !noIdleWait) maxWaitMs = kDefaultSendWaitMs;
  if (pieceSize == 0) pieceSize = kDefaultPiece;
  if (pieceSize < kMinPiece) pieceSize = kMinPiece;
  if (capPiece && pieceSize > kDefaultPiece) pieceSize = kDefaultPiece;

  lastSendError = 0;
  std::uint32_t remaining = length;
  while (remaining > 0) {
    const std::uint32_t piece = std::min(pieceSize, remaining);
    if (m && m->abortCheck(log)) {
      logErr(log, "Socket SendBytes2 aborted by application. (1a)");
      return false;
    }
    if (uploadThrottle.waitForGo(piece, m, log)) {
      logErr(log, "Aborted by application while upload throttling (1b)");
      return false;
    }
    if (closing) {
      logErr(log, kClosingText);
      return false;
    }
    if (params.earlyDataSink && params.connKind == 1 && pollReadable(params, log)) {
      std::unique_ptr<std::uint8_t[]> room(new (std::nothrow) std::uint8_t[pieceSize]);
      std::uint32_t got = pieceSize;
      bool received = false;
      if (!room) {
        logErr(log, "Unable to allocate memory for reading the socket.");
        if (log) log->logDataUint("bufSize", pieceSize);
      } else {
        // The guard is ours for the send; the receive needs its own.
        received = sockRecv(room.get(), got, false, maxWaitMs, params, log);
      }
      if (!received && params.hasHardFailure()) {
        logErr(log, "Failed to receive TCP data while sending.");
        return false;
      }
      if (received && got > 0) {
        bool abort = false;
        params.earlyDataSink->receiveEarlyData(room.get(), got, abort, params, log);
        if (abort) {
          logErr(log, "Aborting the TLS send..");
          return false;
        }
      }
    }
    lastSendError = 0;
    const int n = ws::send(handle, reinterpret_cast<const char*>(data), static_cast<int>(piece), 0);
    if (n < 0) {
      lastSendError = WSAGetLastError();
      if (lastSendError == WSAEWOULDBLOCK) {
        if (noIdleWait) {
          params.sendWouldBlock = true;
          return false;
        }
        if (!waitWriteableMsHB(maxWaitMs, false, false, params, log)) {
          if (params.aborted) {
            logErr(log, "Socket send aborted by application");
          } else if (params.timedOutFlag) {
            if (log) log->logDataUint("idleTimeoutMs_wf", maxWaitMs);
            logErr(log, "Socket send idle timeout");
          } else {
            logErr(log, "Socket send failed.");
          }
          return false;
        }
        continue;
      }
      logErr(log, "Error sending on socket (1)");
      reportSocketError(lastSendError, &params, log);
      if (log) log->logDataUint("send_size", piece);
      closeSocketHandle();
      return false;
    }
    if (n == 0) {
      Sleep(1);
      continue;
    }
    const auto sent = static_cast<std::uint32_t>(n);
    if (perfMonitoring) sendPerf.updatePerformance(sent, m, log);
    bytesSent += sent;
    if (m && m->consumeProgress(sent, log)) {
      logErr(log, "Socket send aborted by application");
      return false;
    }
    data += sent;
    remaining -= sent;
  }
  return true;
}

bool VexmoorSocket::sendText(const CharBuilder& text, std::uint32_t pieceSize, bool noIdleWait,
                             std::uint32_t maxWaitMs, LogSink* log, SocketParams& params) {
  std::uint32_t sent = 0;
  return sockSend(reinterpret_cast<const std::uint8_t*>(text.getString()), text.getSize(), pieceSize, true,
                  noIdleWait, maxWaitMs, sent, log, params);
}

bool VexmoorSocket::sendBuffer(const ByteBuffer& data, std::uint32_t pieceSize, bool capPiece, bool noIdleWait,
                               std::uint32_t maxWaitMs, std::uint32_t& bytesSent, LogSink* log,
                               SocketParams& params) {
  params.clearResults();
  bytesSent = 0;
  if (data.getSize() == 0) return false;
  return sockSend(data.getData(), data.getSize(), pieceSize, capPiece, noIdleWait, maxWaitMs, bytesSent, log,
                  params);
}

// Receiving ------------------------------------------------------------------

bool VexmoorSocket::sockRecv(std::uint8_t* buffer, std::uint32_t& length, bool pollOnce, std::uint32_t maxWaitMs,
                             SocketParams& params, LogSink* log) {
  if (maxWaitMs == kWaitOnce) {
    pollOnce = true;
    maxWaitMs = 1;
  }
  if (!buffer) return false;
  params.clearResults();
  if (handle == INVALID_SOCKET) {
    logErr(log, "This socket is not connected");
    params.fatalError = true;
    connected = false;
    listening = false;
    return false;
  }
  FlagHold hold(receiving);
  if (!hold.held()) {
    logErr(log, "Another thread is already receiving on this socket.");
    return false;
  }
  if (closing) {
    logErr(log, kClosingText);
    return false;
  }
  std::uint32_t room = length;
  length = 0;
  if (room == 0) return true;
  if (maxWaitMs == 0) maxWaitMs = kDefaultDataWaitMs;
  ProgressMonitor* m = params.monitor;
  if (downloadThrottle.waitForGo(kThrottleCharge, m, log)) {
    params.aborted = true;
    logErr(log, "Aborted by application while download throttling (2)");
    return false;
  }
  if (closing) {
    logErr(log, kClosingText);
    return false;
  }
  if (handle == INVALID_SOCKET) {
    logErr(log, "The socket is already closed.  Cannot recv.");
    return false;
  }
  if (room > kMaxRecv) room = kMaxRecv;
  for (int attempt = 0;; ++attempt) {
    const int n = ws::recv(handle, reinterpret_cast<char*>(buffer), static_cast<int>(room), 0);
    if (n > 0) {
      const auto got = static_cast<std::uint32_t>(n);
      length = got;
      downloadThrottle.adjustLast(static_cast<std::int32_t>(got) - static_cast<std::int32_t>(kThrottleCharge));
      if (perfMonitoring) receivePerf.updatePerformance(got, m, log);
      if (m) m->consumeProgressNoAbort(got, log);
      return true;
    }
    if (n == 0) {
      if (verbose(log)) {
        log->logDataUint("maxToReceive", room);
        log->logError("Connection closed by peer.");
      }
      passiveClose(log);
      params.connectionClosed = true;
      return false;
    }
    const int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) {
      if (log) {
        reportSocketError(err, nullptr, log);
        log->logDataUint("maxToReceive", room);
      }
      logErr(log, "Failed to receive data on the TCP socket");
      params.fatalError = true;
      connected = false;
      return false;
    }
    if (attempt > 0 || pollOnce) {
      params.timedOutFlag = true;
      return false;
    }
    if (params.pollAbort(log)) return false;
    if (!waitReadableSocket(maxWaitMs, params, log)) {
      if (params.aborted) {
        logErr(log, "Socket recv aborted by application");
      } else if (!params.timedOutFlag) {
        logErr(log, "Socket recv failed.");
      }
      return false;
    }
  }
}

bool VexmoorSocket::sockRecvN(std::uint8_t* buffer, std::uint32_t& length, bool pollOnce, std::uint32_t maxWaitMs,
                              SocketParams& params, LogSink* log) {
  if (!buffer) return false;
  const std::uint32_t wanted = length;
  length = 0;
  if (wanted == 0) return true;
  bool first = true;
  while (length < wanted) {
    std::uint32_t got = wanted - length;
    const bool ok = sockRecv(buffer + length, got, first && pollOnce, maxWaitMs, params, log);
    first = false;
    length += got;
    if (!ok) return false;
    if (params.aborted) return false;
  }
  return true;
}

bool VexmoorSocket::sockRecvExact(std::uint8_t* buffer, std::uint32_t length, std::uint32_t maxWaitMs,
                                  SocketParams& params, LogSink* log, std::uint32_t& received) {
  received = length;
  return sockRecvN(buffer, received, false, maxWaitMs, params, log);
}

void VexmoorSocket::receiveToOutput(Output& out, std::uint64_t maxBytes, std::uint32_t pieceSize, PerfMonitor* perf,
                                    bool& outputFailed, std::uint32_t& bytesPerSecond, std::uint64_t& totalReceived,
                                    std::uint32_t maxWaitMs, SocketParams& params, LogSink* log) {
  params.clearResults();
  outputFailed = false;
  if (closing) {
    logErr(log, kClosingText);
    params.fatalError = true;
    return;
  }
  if (pieceSize == 0) pieceSize = kDefaultPiece;
  receiveScratch.clear();
  if (!receiveScratch.ensureCapacity(pieceSize)) {
    params.fatalError = true;
    return;
  }
  ProgressMonitor* m = params.monitor;
  bytesPerSecond = 0;
  std::uint64_t received = 0, rateCount = 0;
  DWORD start = GetTickCount();
  const bool chunked = perf && m;
  if (chunked) perf->beginPerformanceChunk(log);
  for (;;) {
    // Never more than the bytes left to the maximum: what follows is not ours.
    std::uint32_t room = pieceSize;
    if (maxBytes && maxBytes - received < room) room = static_cast<std::uint32_t>(maxBytes - received);
    if (!sockRecv(receiveScratch.getData(), room, false, maxWaitMs, params, log) || room == 0) break;
    totalReceived += room;
    if (chunked) perf->updatePerformance(room, m, log);
    if (!out.writeBytes(receiveScratch.getData(), room, &params, log)) {
      if (chunked) perf->endPerformanceChunk(m, log);
      outputFailed = true;
      return;
    }
    received += room;
    rateCount += room;
    const DWORD now = GetTickCount();
    if (now > start) {
      bytesPerSecond = static_cast<std::uint32_t>(rateCount / (now - start) * 1000);
    } else if (now < start) {
      start = now;
      rateCount = 0;
    }
    if (params.pollAbort(log)) {
      params.aborted = true;
      logErr(log, "socket read aborted by application callback");
      break;
    }
    if (maxBytes && received >= maxBytes) break;
  }
  if (chunked) perf->endPerformanceChunk(m, log);
}

bool VexmoorSocket::readLine(ByteBuffer& out, bool crResets, std::uint32_t maxWaitMs, LogSink* log,
                             SocketParams& params) {
  params.clearResults();
  if (closing) {
    logErr(log, kClosingText);
    return false;
  }
  if (maxWaitMs == kWaitOnce) maxWaitMs = 1;
  if (maxWaitMs == 0) maxWaitMs = kDefaultDataWaitMs;
  // The whole read ends within the wait: each byte waits only the time left.
  const ULONGLONG start = GetTickCount64();
  ProgressMonitor* m = params.monitor;
  std::uint32_t lineLength = 0;
  for (std::uint32_t count = 0;; ++count) {
    if (count >= kMaxLineRead) {
      logErr(log, "Line too long.");
      return false;
    }
    if (m && m->abortCheck(log)) return false;
    const ULONGLONG spent = GetTickCount64() - start;
    if (spent >= maxWaitMs) {
      params.timedOutFlag = true;
      return false;
    }
    std::uint8_t b = 0;
    std::uint32_t n = 1;
    if (!sockRecv(&b, n, false, static_cast<std::uint32_t>(maxWaitMs - spent), params, log) || n != 1) return false;
    out.appendByte(b);
    if (b == '\n') {
      if (lineLength == 0) return true;
      lineLength = 0;
    } else if (b == '\r') {
      if (crResets) lineLength = 0;
    } else {
      ++lineLength;
    }
  }
}

bool VexmoorSocket::readUntilBlankLine(ByteBuffer& out, std::uint32_t maxWaitMs, LogSink* log,
                                       SocketParams& params) {
  return readLine(out, false, maxWaitMs, log, params);
}

bool VexmoorSocket::readCrlfLine(ByteBuffer& out, std::uint32_t maxWaitMs, LogSink* log, SocketParams& params) {
  return readLine(out, true, maxWaitMs, log, params);
}

// Waiting for data -------------------------------------------------------------

bool VexmoorSocket::pollReadable(SocketParams& params, LogSink* log) {
  params.clearResults();
  if (params.pollAbort(log)) {
    params.aborted = true;
    logErr(log, "Wait for data on socket aborted by app");
    return false;
  }
  if (handle == INVALID_SOCKET) {
    logErr(log, "Cannot wait for socket data: not connected (invalid socket)");
    params.fatalError = true;
    return false;
  }
  const int n = selectReadable(handle, 0);
  if (n > 0) return true;
  if (n == 0) params.timedOutFlag = true;
  return false;
}

bool VexmoorSocket::waitReadableSocket(std::uint32_t maxWaitMs, SocketParams& params, LogSink* log) {
  bool once = false;
  if (maxWaitMs == kWaitOnce) {
    once = true;
    maxWaitMs = 1;
  }
  params.clearResults();
  if (handle == INVALID_SOCKET) {
    logErr(log, "Invalid socket.");
    params.fatalError = true;
    return false;
  }
  std::uint32_t heartbeat = params.monitor ? params.monitor->heartbeatMs() : 0;
  if (heartbeat && heartbeat < 50) heartbeat = 50;
  if (maxWaitMs == 0) maxWaitMs = kDefaultDataWaitMs;
  if (heartbeat == 0 && params.isAsyncCall()) heartbeat = 66;
  std::uint32_t elapsed = 0;
  bool first = true;
  while (elapsed < maxWaitMs) {
    std::uint32_t slice = heartbeat ? heartbeat : 333;
    slice = std::min(slice, maxWaitMs - elapsed);
    if (first) slice = std::max<std::uint32_t>(slice / 2, 1);
    first = false;
    const int n = selectReadable(handle, slice);
    if (n < 0) return false;
    if (n > 0) return true;
    if (once) break;
    elapsed += slice;
    if (elapsed + 1 >= maxWaitMs) break;
    if (params.pollAbort(log)) {
      params.aborted = true;
      logErr(log, "socket operation aborted by application");
      return false;
    }
  }
  params.timedOutFlag = true;
  return false;
}

bool VexmoorSocket::isConnected_recv_peek(LogSink* log) {
  if (handle == INVALID_SOCKET) connected = false;
  if (!connected || closing) return false;
  if (receiving || sending) return true;
  char b = 0;
  const int n = ws::recv(handle, &b, 1, WS_MSG_PEEK);
  if (n == 0) {
    passiveClose(log);
    return false;
  }
  if (n > 0) return true;
  const int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return true;
  LogContextGuard ctx(log, "isConnected_recv_peek");
  reportSocketError(err, nullptr, log);
  return false;
}

// Closing ----------------------------------------------------------------------

bool VexmoorSocket::passiveClose(LogSink* log) {
  if (handle == INVALID_SOCKET) return true;
  FlagHold hold(closing);
  if (!hold.held()) return true;
  LogContextGuard ctx(log, "passiveClose");
  Sleep(1);
  if (ws::shutdown(handle, WS_SD_BOTH) != 0) {
    if (verbose(log)) {
      log->logInfo("error on socket shutdown.");
      logLastSocketError(nullptr, log);
    }
    closesocket(handle);
    handle = INVALID_SOCKET;
    connected = listening = false;
    return false;
  }
  bool ok = true;
  if (closesocket(handle) != 0) {
    logErr(log, "error on closesocket.");
    logLastSocketError(nullptr, log);
    ok = false;
  }
  handle = INVALID_SOCKET;
  connected = listening = false;
  if (verbose(log)) log->logInfo(ok ? "Passive socket closing complete." : "Passive socket closing finished.");
  return ok;
}

bool VexmoorSocket::closeAfterFailedShutdown(LogSink* log) {
  logLastSocketError(nullptr, log);
  closesocket(handle);
  handle = INVALID_SOCKET;
  connected = listening = false;
  return false;
}

bool VexmoorSocket::sendFinOnly(LogSink* log) {
  LogContextGuard ctx(log, "sendFinOnly");
  if (handle == INVALID_SOCKET) return true;
  if (finSent) {
    logErr(log, "Already sent FIN.");
    return true;
  }
  Sleep(1);
  const bool ok = ws::shutdown(handle, WS_SD_SEND) == 0;
  finSent = true;
  if (ok) return true;
  FlagHold hold(closing);
  if (!hold.held()) return false;
  logErr(log, "error on socket shutdown(SD_SEND).");
  return closeAfterFailedShutdown(log);
}

bool VexmoorSocket::drain(std::uint32_t waitMs, LogSink* log) {
  if (waitMs == 0 || waitMs > kMaxDrainMs) waitMs = kMaxDrainMs;
  DWORD start = GetTickCount();
  char scratch[kDrainRead];
  for (;;) {
    const int n = ws::recv(handle, scratch, kDrainRead, 0);
    if (n == 0) {
      if (verbose(log)) log->logInfo("TCP connection cleanly closed by peer.");
      return true;
    }
    if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK) return false;
    DWORD now = GetTickCount();
    if (now < start) start = now;
    const DWORD spent = now - start;
    if (spent >= waitMs) return false;
    // Wait for the peer instead of spinning on would-block.
    if (n < 0 && selectReadable(handle, waitMs - spent) < 0) return false;
  }
}

bool VexmoorSocket::terminateConnection(bool abortive, std::uint32_t drainWaitMs, ProgressMonitor*, LogSink* log) {
  LogContextGuard ctx(log, "terminateConnection");
  if (handle == INVALID_SOCKET) return true;
  FlagHold hold(closing);
  if (!hold.held()) return true;
  if (!abortive) Sleep(1);
  bool clean = true;
  if (!listening && !abortive && !finSent) {
    const bool shut = ws::shutdown(handle, WS_SD_SEND) == 0;
    finSent = true;
    if (!shut) {
      logErr(log, "error on socket shutdown.");
      return closeAfterFailedShutdown(log);
    }
    clean = drain(drainWaitMs, log);
  }
  if (closesocket(handle) != 0) {
    logErr(log, "error on closesocket.");
    logLastSocketError(nullptr, log);
    clean = false;
  }
  handle = INVALID_SOCKET;
  if (verbose(log))
    log->logInfo(listening ? "Closed listen socket."
                           : clean ? "Cleanly terminated TCP connection." : "Terminated TCP connection.");
  connected = listening = false;
  return clean;
}

void VexmoorSocket::closeSocketHandle() {
  if (handle == INVALID_SOCKET) return;
  FlagHold hold(closing);
  if (!hold.held()) return;
  closesocket(handle);
  handle = INVALID_SOCKET;
  finSent = connected = listening = false;
}
