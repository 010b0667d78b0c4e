// Socket2's sends and receives: plain TCP, the TLS channel, and the channel
// of an SSH tunnel (socket2_ssh.cpp).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_time.h"
#include "toolkit/compress/chunked_output.h"
#include "toolkit/compress/deflate.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/perf_monitor.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket2.h"
#include "toolkit/net/socket2_tls_hook.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

namespace {

constexpr std::uint32_t kOutputPiece = 4096;
constexpr std::uint32_t kRetryPiece = 2048;
constexpr std::uint32_t kSourceRead = 4096;
constexpr std::uint32_t kResendBelowMs = 1500;
constexpr std::uint32_t kSendAllFloorMs = 3000;
constexpr std::uint32_t kMatchTextRead = 2048;
constexpr std::uint32_t kMatchBytesRead = 65536;
constexpr std::uint32_t kEmptyReceiveWaitMs = 30000;
constexpr std::uint32_t kDefaultChunk = 65535;
constexpr std::uint32_t kMinChunk = 4000;
constexpr std::uint32_t kMaxChunk = 2000000;
constexpr std::uint32_t kRenegotiationPollMs = 10;
constexpr std::uint32_t kLongWaitMs = 21600000;

const char kParamsInvalid[] =
    "Internal error: Socket/IO params not valid. Please report this to technical support with the log of the call.";

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

bool verbose(LogSink* log) { return log && log->verbose(); }

// The context of a socket operation, or null (logged) when the caller
// passed some other kind.
SocketParams* socketContext(IoParams* io, LogSink* log, const char* error = kParamsInvalid) {
  if (io && io->kind == 1) return static_cast<SocketParams*>(io);
  logErr(log, error);
  return nullptr;
}

}  // namespace

// Sending ------------------------------------------------------------------

namespace {

// The dispatch every send shares: the kind stored, the transport, the send
// under sendLock (TLS after any renegotiation in progress), then the abort
// check with the caller's text.
template <class TunnelSend, class RawSend>
bool sendThrough(Socket2& s, const std::uint8_t* data, std::uint32_t length, std::uint32_t waitMs,
                 std::uint32_t& bytesSent, SocketParams& context, LogSink* log, const char* abortText,
                 TunnelSend tunnelSend,
                 RawSend rawSend) {
  context.connKind = s.kind;
  if (s.sshTransport) {
    if (!tunnelSend()) return false;
    if (context.monitor && context.monitor->abortCheck(log)) {
      logErr(log, abortText);
      return false;
    }
    return true;
  }
  if (s.kind == Socket2::kTls) {
    LockGuard lock(&s.sendLock);
    if (!s.waitForRenegotiation(waitMs, context, log)) return false;
    if (!s.tlsChannel || !s.tlsChannel->sendApplicationData(data, length, waitMs, bytesSent, log, context))
      return false;
  } else {
    LockGuard lock(&s.sendLock);
    if (!rawSend()) return false;
  }
  if (context.monitor && context.monitor->abortCheck(log)) {
    logErr(log, abortText);
    return false;
  }
  return true;
}

}  // namespace

bool Socket2::sendBytes2(const std::uint8_t* data, std::uint32_t length, std::uint32_t pieceSize, bool noIdleWait,
                         std::uint32_t waitMs, std::uint32_t& bytesSent, LogSink* log, SocketParams& context) {
  bytesSent = 0;
  return sendThrough(
      *this, data, length, waitMs, bytesSent, context, log, "Socket SendBytes2 aborted by application.",
      [&] {
        if (!sshChannelSend(data, length, pieceSize, noIdleWait, waitMs, true, context, log)) return false;
        bytesSent = length;
        return true;
      },
      [&] { return rawSocket.sockSend(data, length, pieceSize, true, noIdleWait, waitMs, bytesSent, log, context); });
}

bool Socket2::sendBytes(const ByteBuffer& buffer, std::uint32_t pieceSize, bool noIdleWait, std::uint32_t waitMs,
                        std::uint32_t& bytesSent, LogSink* log, SocketParams& context) {
  bytesSent = 0;
  return sendThrough(
      *this, buffer.getData(), buffer.getSize(), waitMs, bytesSent, context, log,
      "Socket SendBytes aborted by application.",
      [&] {
        if (!sshChannelSend(buffer.getData(), buffer.getSize(), pieceSize, noIdleWait, waitMs, false, context, log))
          return false;
        bytesSent = buffer.getSize();
        return true;
      },
      [&] { return rawSocket.sendBuffer(buffer, pieceSize, true, noIdleWait, waitMs, bytesSent, log, context); });
}

bool Socket2::sendString(const CharBuilder& text, std::uint32_t pieceSize, std::uint32_t waitMs,
                         std::uint32_t& bytesSent, LogSink* log, SocketParams& context) {
  bytesSent = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.getString());
  return sendThrough(
      *this, bytes, text.getSize(), waitMs, bytesSent, context, log, "Socket SendString aborted by application.",
      [&] {
        LockGuard lock(&receiveLock);
        return sendBytes2(bytes, text.getSize(), pieceSize, false, waitMs, bytesSent, log, context);
      },
      [&] { return rawSocket.sockSend(bytes, text.getSize(), pieceSize, true, false, waitMs, bytesSent, log, context); });
}

// After a send that timed out having sent some bytes: a short wait gets
// one more try for the rest.
bool Socket2::sendRestOnce(const std::uint8_t* data, std::uint32_t length, std::uint32_t& sent,
                           std::uint32_t pieceSize, std::uint32_t waitMs, LogSink* log, SocketParams& context) {
  if (sent == 0 || sent >= length || !context.timedOutOnly() || waitMs == 0 || waitMs >= kResendBelowMs) {
    return false;
  }
  std::uint32_t more = 0;
  const bool ok = sendBytes2(data + sent, length - sent, pieceSize, false, waitMs, more, log, context);
  sent += more;
  return ok;
}

bool Socket2::writeToSink(const std::uint8_t* data, std::uint32_t length, IoParams* io, LogSink* log) {
  SocketParams* context = socketContext(io, log);
  if (!context) return false;
  std::uint32_t sent = 0;
  const std::uint32_t waitMs = maxWaitMs;
  if (sendBytes2(data, length, kOutputPiece, false, waitMs, sent, log, *context)) return true;
  return sendRestOnce(data, length, sent, kOutputPiece, waitMs, log, *context);
}

bool Socket2::sendBytesAll(const std::uint8_t* data, std::uint32_t length, std::uint32_t waitMs, LogSink* log,
                           SocketParams& context) {
  if (waitMs != 0 && waitMs < kSendAllFloorMs) waitMs = kSendAllFloorMs;
  if (length == 0) return true;
  std::uint32_t sent = 0;
  const bool ok = sendBytes2(data, length, kRetryPiece, false, waitMs, sent, log, context);
  if (sent != length) {
    logErr(log, "Did not send all of the bytes.");
    if (log) {
      log->logDataUint("numBytesToSend", length);
      log->logDataUint("numActuallySent", sent);
    }
    return false;
  }
  return ok;
}

namespace {

void logPartialSend(std::uint32_t sent, std::uint32_t length, LogSink* log) {
  if (!log) return;
  log->logError("Timeout after partial send.");
  log->logDataUint("numBytesSent", sent);
  log->logDataUint("numBytesUnsent", length - sent);
}

}  // namespace

bool Socket2::sendBytesTimed(const std::uint8_t* data, std::uint32_t length, std::uint32_t pieceSize,
                             std::uint32_t waitMs, LogSink* log, SocketParams& context) {
  std::uint32_t sent = 0;
  const bool ok = sendBytes2(data, length, pieceSize, false, waitMs, sent, log, context);
  if (!ok && sent > 0 && context.timedOutOnly()) logPartialSend(sent, length, log);
  return ok;
}

bool Socket2::sendOnSocketFromSource(DataSource& source, std::uint32_t chunkSize, std::uint32_t waitMs,
                                     LogSink* log, SocketParams& context, PerfMonitor* perfMonitor,
                                     bool reportProgress, std::uint32_t& bytesPerSec, std::uint64_t& totalSent,
                                     std::uint64_t totalExpected, std::uint32_t& percentDone, ByteBuffer* lastBytes,
                                     SendContinueCheck* continueCheck) {
  LogContextGuard logContext(log, "sendOnSocketFromSource", verbose(log));
  if (chunkSize == 0) chunkSize = kDefaultChunk;
  if (chunkSize < kMinChunk) chunkSize = kMinChunk;
  if (chunkSize > kMaxChunk) chunkSize = kMaxChunk;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[chunkSize + 32]);
  if (!buffer) {
    logErr(log, "Failed to allocate send buffer.");
    return false;
  }
  ProgressMonitor* monitor = context.monitor;
  const bool progress = reportProgress && monitor;
  const bool perf = perfMonitor && monitor;
  auto progressInfo = [&](const char* text) {
    if (progress) monitor->progressInfo("SendOnSocketFromSource", text);
  };
  auto endChunk = [&] {
    if (perf) perfMonitor->endPerformanceChunk(monitor, log);
  };
  // The rate is counted by the unsigned tick difference: a wrapping tick
  // count gives the right elapsed time.
  std::uint32_t startTick = GetTickCount();
  std::uint64_t rateCount = 0;
  if (perf) perfMonitor->beginPerformanceChunk(log);

  bool lastRead = true;
  for (;;) {
    if (source.endOfStream()) break;
    std::uint32_t n = 0;
    bool end = false;
    lastRead = source.readCounted(buffer.get(), chunkSize, &n, &end, &context, waitMs, log);
    if (!lastRead || n == 0) break;
    if (progress) {
      CharBuilder text;
      text.appendUInt(n);
      text.append(" bytes");
      progressInfo(text.getString());
    }
    std::uint32_t sent = 0;
    bool ok = sendBytes2(buffer.get(), n, n, false, waitMs, sent, log, context);
    if (!ok && sent > 0 && context.timedOutOnly()) {
      logPartialSend(sent, n, log);
      ok = sendRestOnce(buffer.get(), n, sent, kRetryPiece, waitMs, log, context);
    }
    if (!ok) {
      logErr(log, "Failed to send on socket from source.");
      endChunk();
      progressInfo("Failed.");
      return false;
    }
    if (perf) perfMonitor->updatePerformance(n, monitor, log);
    if (lastBytes) {
      const std::uint32_t keep = std::min<std::uint32_t>(n, 16);
      lastBytes->clear();
      lastBytes->append(buffer.get() + n - keep, keep);
    }
    totalSent += n;
    if (totalExpected == 0) {
      percentDone = 0;
    } else {
      std::uint64_t expected = totalExpected, done = totalSent;
      while (expected > 1000000) {
        expected /= 10;
        done /= 10;
      }
      percentDone = static_cast<std::uint32_t>(done * 100 / expected);
    }
    rateCount += n;
    const std::uint32_t elapsed = GetTickCount() - startTick;
    if (elapsed > 0) bytesPerSec = static_cast<std::uint32_t>(rateCount * 1000 / elapsed);
    if (monitor && monitor->abortCheck(log)) {
      logErr(log, "Socket send aborted by heartbeat callback");
      endChunk();
      progressInfo("Aborted by application callback.");
      return false;
    }
    if (continueCheck && !continueCheck->shouldContinue(context, log)) {
      endChunk();
      return false;
    }
  }
  endChunk();
  if (progress) {
    CharBuilder text;
    text.append("Finished, success=");
    text.appendInt(lastRead ? 1 : 0);
    progressInfo(text.getString());
  }
  return lastRead;
}

bool Socket2::sendZlibOnSocketFromSource(DataSource& source, std::uint32_t, LogSink* log, IoParams* io) {
  if (!socketContext(io, log, "Internal error in SendZlibOnSocketFromSource; need a SocketParams object.")) {
    return false;
  }
  ChunkedOutput chunked;
  chunked.setTarget(this);
  if (!deflateFromSource(true, &source, &chunked, 6, io, log)) {
    logErr(log, "deflateFromSource failed.");
    return false;
  }
  return chunked.flush(io, log);
}

// Receiving ----------------------------------------------------------------

bool Socket2::receiveBytes2a(ByteBuffer& buffer, std::uint32_t maxBytes, std::uint32_t waitMs,
                             SocketParams& context, LogSink* log) {
  LockGuard lock(&receiveLock);
  context.clearResults();
  if (sshTransport) {
    return sshChannelReceive(buffer, waitMs, context, log);
  }
  if (kind == kTls) {
    bool closeNotify = false;
    return tlsChannel && tlsChannel->scReceiveBytes(buffer, waitMs, context, log, closeNotify);
  }
  std::uint8_t* room = buffer.getAppendPtr(maxBytes);
  if (!room) {
    logErr(log, "Unable to allocate memory for reading the socket.");
    if (log) log->logDataUint("bufSize", maxBytes);
    return false;
  }
  std::uint32_t n = maxBytes;
  const bool ok = rawSocket.sockRecv(room, n, false, waitMs, context, log);
  if (ok) buffer.addToSize(n);
  return ok;
}

bool Socket2::receiveBytes(ByteBuffer* buffer, std::uint32_t maxBytes, std::uint32_t waitMs, bool* eofOut,
                           IoParams* io, LogSink* log) {
  if (eofOut) *eofOut = false;
  SocketParams* context = socketContext(io, log);
  if (!context || !buffer) return false;
  if (waitMs == 0) {
    if (!pollDataAvailable(*context, log)) return false;
    waitMs = kEmptyReceiveWaitMs;
  }
  const std::uint32_t before = buffer->getSize();
  if (!receiveBytes2a(*buffer, maxBytes, waitMs, *context, log)) return false;
  const std::uint32_t startTick = GetTickCount();
  for (;;) {
    if (buffer->getSize() > before) {
      if (eofOut) *eofOut = context->channelEof;
      return true;
    }
    // Unsigned: a tick count that wraps during the wait is no time-out.
    if (GetTickCount() - startTick >= waitMs) {
      logErr(log, "Timed out......");
      context->timedOutFlag = true;
      return false;
    }
    Sleep(1);
    if (!receiveBytes2a(*buffer, maxBytes, waitMs, *context, log)) {
      if (eofOut) *eofOut = context->channelEof;
      return false;
    }
  }
}

bool Socket2::readSource(void* dest, std::uint32_t maxBytes, std::uint32_t* bytesOut, bool* endOut, IoParams* io,
                         std::uint32_t waitMs, LogSink* log) {
  SocketParams* context = socketContext(io, log);
  if (!context) return false;
  if (endOut) *endOut = false;
  if (bytesOut) *bytesOut = 0;
  if (!dest || maxBytes == 0) return false;
  LockGuard lock(&receiveLock);
  while (readAhead.getSize() == 0) {
    if (!receiveBytes2a(readAhead, kSourceRead, waitMs, *context, log)) {
      context->logSocketResults("receiveBytesFailure", log);
      if (log) log->logDataUint("numBytesInBufferAfterFail", readAhead.getSize());
      if (endOut) *endOut = true;
      return false;
    }
  }
  const std::uint32_t n = std::min(maxBytes, readAhead.getSize());
  std::memcpy(dest, readAhead.getData(), n);
  readAhead.removeFront(n);
  if (bytesOut) *bytesOut = n;
  if (endOut) *endOut = context->hasFailure();
  return true;
}

bool Socket2::readSourceDb(ByteBuffer* buffer, bool* endOut, IoParams* io, std::uint32_t, std::uint32_t waitMs,
                           LogSink* log) {
  if (endOut) *endOut = false;
  SocketParams* context = socketContext(io, log);
  if (!context || !buffer) return false;
  LockGuard lock(&receiveLock);
  if (readAhead.getSize() > 0) {
    const bool ok = buffer->append(readAhead.getData(), readAhead.getSize());
    readAhead.clear();
    return ok;
  }
  const std::uint32_t before = buffer->getSize();
  while (buffer->getSize() == before) {
    if (!receiveBytes2a(*buffer, kSourceRead, waitMs, *context, log)) {
      if (verbose(log)) context->logSocketResults("_readSourceDb", log);
      if (endOut) *endOut = true;
      return false;
    }
  }
  return true;
}

bool Socket2::receiveUntilSize(ByteBuffer& buffer, std::uint32_t size, std::uint32_t maxBytesPerRead,
                               std::uint32_t waitMs, SocketParams& context, LogSink* log) {
  while (buffer.getSize() < size) {
    if (!receiveBytes2a(buffer, maxBytesPerRead, waitMs, context, log)) return false;
  }
  return true;
}

void Socket2::receiveToOutput(Output& output, std::uint64_t maxBytes, std::uint32_t pieceSize, PerfMonitor* perf,
                              bool& outputFailed, std::uint32_t& bytesPerSec, std::uint64_t& totalReceived,
                              std::uint32_t waitMs, SocketParams& context, LogSink* log) {
  LockGuard lock(&receiveLock);
  context.clearResults();
  if (sshTransport) {
    logNotAvailable("Reading through an SSH tunnel", log);
    context.fatalError = true;
    return;
  }
  if (kind == kTls) {
    if (tlsChannel)
      tlsChannel->readToOutput(output, maxBytes, waitMs, perf, outputFailed, bytesPerSec, totalReceived, context,
                               log);
    return;
  }
  rawSocket.receiveToOutput(output, maxBytes, pieceSize, perf, outputFailed, bytesPerSec, totalReceived, waitMs,
                            context, log);
}

bool Socket2::receiveUntilMatchStr(const CharBuilder& matchText, CharBuilder& resultText, const char* charset,
                                   std::uint32_t waitMs, SocketParams& context, LogSink* log) {
  if (!charset || !*charset) charset = "ansi";
  if (matchText.getSize() == 0) {
    logErr(log, "Match string is zero length..");
    return false;
  }
  MultiString match(matchText.getString());
  ByteBuffer matchBytes;
  match.getBytesForCharsetName(charset, matchBytes);
  if (matchBytes.getSize() == 0) {
    if (log) {
      log->logData("charset", charset);
      log->logData("matchString", matchText.getString());
    }
    logErr(log, "Match string is zero length after converting to charset..");
    return false;
  }
  // The match stays bytes: a text ends at its last non-NUL byte, and a
  // match in a 16-bit charset usually ends in NUL.
  ByteBuffer received;
  if (!receiveUntilMatch(matchBytes.getData(), matchBytes.getSize(), nullptr, 0, received, kMatchTextRead, waitMs,
                         context, log)) {
    return false;
  }
  MultiString decoded;
  decoded.appendBytesCharsetN(reinterpret_cast<const char*>(received.getData()), received.getSize(), charset);
  return resultText.append(decoded.getUtf8());
}

bool Socket2::receiveUntilMatchSb(CharBuilder& matchBytes, CharBuilder& result, std::uint32_t waitMs,
                                  SocketParams& context, LogSink* log) {
  result.clear();
  if (matchBytes.getSize() == 0) {
    logErr(log, "Match string is zero length..");
    return false;
  }
  ByteBuffer received;
  const bool ok = receiveUntilMatch(reinterpret_cast<const std::uint8_t*>(matchBytes.getString()),
                                    matchBytes.getSize(), nullptr, 0, received, kMatchTextRead, waitMs, context, log);
  result.appendN(reinterpret_cast<const char*>(received.getData()), received.getSize());
  return ok;
}

bool Socket2::receiveUntilMatch(const std::uint8_t* match, std::uint32_t matchLength, const std::uint8_t* altMatch,
                                std::uint32_t altLength, ByteBuffer& out, std::uint32_t perRead, std::uint32_t waitMs,
                                SocketParams& context, LogSink* log) {
  LockGuard lock(&receiveLock);
  context.clearResults();
  bool end = false;
  return rumReceiveUntilMatchDb(*this, match, matchLength, altMatch, altLength, &out, perRead, waitMs, 2, &end,
                                &context, log);
}

bool Socket2::receiveUntilMatchBytes(const ByteBuffer* match, const ByteBuffer* altMatch, ByteBuffer& buffer,
                                     std::uint32_t waitMs, SocketParams& context, LogSink* log) {
  if (!match || match->getSize() == 0) return false;
  return receiveUntilMatch(match->getData(), match->getSize(), altMatch ? altMatch->getData() : nullptr,
                           altMatch ? altMatch->getSize() : 0, buffer, kMatchBytesRead, waitMs, context, log);
}

// The pending queue --------------------------------------------------------

void Socket2::takePending(ByteBuffer& buffer) {
  LockGuard lock(&pendingLock);
  pendingReceive.takeBytes(pendingReceive.numBytesAvailable(), buffer);
}

void Socket2::copyPending(ByteBuffer& buffer) {
  LockGuard lock(&pendingLock);
  buffer.appendQueue(pendingReceive);
}

bool Socket2::pushPending(const std::uint8_t* data, std::uint32_t length) {
  LockGuard lock(&pendingLock);
  return pendingReceive.append(data, length);
}

std::uint32_t Socket2::numPending() {
  LockGuard lock(&pendingLock);
  return pendingReceive.numBytesAvailable();
}

bool Socket2::pollDataAvailable(SocketParams& context, LogSink* log) {
  if (sshTransport) {
    const Socket2SshHook* hook = socket2SshHook();
    NullLog quiet;
    return hook && hook->pollData(sshTransport, sshChannelNum, context, log ? *log : quiet);
  }
  if (kind == kTls) return tlsChannel && tlsChannel->pollDataAvailable(context, log);
  return rawSocket.pollReadable(context, log);
}

// Renegotiation ------------------------------------------------------------

bool Socket2::waitForRenegotiation(std::uint32_t waitMs, SocketParams& context, LogSink* log) {
  if (kind != kTls || sshTransport || !isRenegotiating()) return true;
  std::uint32_t budget = waitMs == 0 ? kLongWaitMs : waitMs == kWaitOnce ? 0 : waitMs;
  while (isRenegotiating()) {
    const std::uint32_t slice = std::min(budget, kRenegotiationPollMs);
    Sleep(slice);
    if (slice >= budget) {
      logErr(log, "Timeout waiting for another thread to finish renegotiation.");
      return false;
    }
    budget -= slice;
    if (context.checkAbort(log)) {
      logErr(log, "Application aborted while waiting for another thread to finish renegotiation.");
      return false;
    }
  }
  return true;
}

bool Socket2::isRenegotiating() const { return kind == kTls && tlsChannel && tlsChannel->isRenegotiating(); }

bool Socket2::socket2_tlsRenegotiate(SocketSettings& settings, std::uint32_t waitMs, LogSink* log,
                                     SocketParams& context) {
  LogContextGuard logContext(log, "socket2_tlsRenegotiate");
  // TLS inside a channel counts: the tunnel is under its TLS channel.
  if (tunnelTransport()) {
    logErr(log, "No TLS renegotiation supported within an SSH tunnel.");
    return false;
  }
  if (kind != kTls) {
    logErr(log, "This is not a TLS connection.");
    return false;
  }
  TlsSettings* tls = settings.tlsSettings();
  if (!tlsChannel || !tls) {
    logErr(log, "No TLS settings for the connection.");
    return false;
  }
  bool ok;
  {
    LockGuard sending(&sendLock);
    LockGuard receiving(&receiveLock);
    ok = tlsChannel->initiateRenegotiate(*tls, waitMs, log, context);
  }
  if (!ok) return false;
  if (context.monitor && context.monitor->abortCheck(log)) {
    logErr(log, "Socket SendBytes2 aborted by application.");
    return false;
  }
  return true;
}
