#include "toolkit/http/logged_socket2.h"

#include <algorithm>
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/byte_queue.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/owner_only_access.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/net/socket2.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

namespace {

constexpr const char* kMarkers[] = {"", "\r\n---- Sending ----\r\n", "\r\n---- Received ----\r\n",
                                    "\r\n---- Not Connected ----\r\n"};
constexpr std::uint32_t kMatchReceive = 65536;
// Counted reads take what arrives in pieces up to this size; the output
// sees the same bytes whatever the piece size.
constexpr std::uint32_t kCountedPiece = 1048576;
constexpr std::uint32_t kFilePiece = 20000;

// The end of the first match of either text at or after `from`, else 0.
std::uint32_t findMatchEnd(const ByteBuffer& b, std::uint32_t from, const char* m1, const char* m2) {
  const std::uint8_t* data = b.getData();
  const std::uint32_t size = b.getSize();
  const std::uint32_t n1 = static_cast<std::uint32_t>(std::strlen(m1));
  const std::uint32_t n2 = m2 ? static_cast<std::uint32_t>(std::strlen(m2)) : 0;
  for (std::uint32_t i = from; i < size; ++i) {
    if (n1 && i + n1 <= size && std::memcmp(data + i, m1, n1) == 0) return i + n1;
    if (n2 && i + n2 <= size && std::memcmp(data + i, m2, n2) == 0) return i + n2;
  }
  return 0;
}

}  // namespace

LoggedSocket2::LoggedSocket2() { outputKind = kOutputKind; }

LoggedSocket2::~LoggedSocket2() { releaseSocket(); }

void LoggedSocket2::setSessionLogFile(const char* utf8Path) {
  m_sessionLogFile.setUtf8(utf8Path ? utf8Path : "");
  m_logToFile = m_sessionLogFile.getUtf8Size() != 0;
  m_logFileChecked = false;
}

void LoggedSocket2::logBytes(const void* data, std::uint32_t n) {
  if (!m_logToFile || !data || n == 0) return;
  NullLog quiet;
  // The raw traffic may carry credentials: a file made here is the
  // owner's alone.
  const bool fresh = !m_logFileChecked && !FileSys::fileExistsUtf8(m_sessionLogFile.getUtf8(), &quiet);
  FileSys::appendToFile(m_sessionLogFile, data, n, &quiet);
  if (fresh) makeOwnerOnly(m_sessionLogFile.getUtf8(), quiet);
  m_logFileChecked = true;
}

void LoggedSocket2::writeMarker(std::int32_t direction) {
  if (m_logToFile && m_direction != direction) logBytes(kMarkers[direction], std::strlen(kMarkers[direction]));
  m_direction = direction;
}

void LoggedSocket2::releaseSocket() {
  if (!m_socket) return;
  Socket2* s = m_socket;
  m_socket = nullptr;
  s->decRef();
}

void LoggedSocket2::dropIfGone(LogSink* log) {
  if (m_socket && !m_socket->isConnected(true, log)) {
    releaseSocket();
    writeMarker(kNotConnected);
  }
}

// Transfers ----------------------------------------------------------------

bool LoggedSocket2::writeToSink(const std::uint8_t* data, std::uint32_t n, IoParams* io, LogSink* log) {
  if (!data || n == 0) return true;
  if (!m_socket) return false;
  writeMarker(kSending);
  logBytes(data, n);
  return m_socket->writeToSink(data, n, io, log);
}

bool LoggedSocket2::sendBytes(const std::uint8_t* data, std::uint32_t n, std::uint32_t chunkSize,
                              std::uint32_t timeoutMs, const SocketSettings* settings, LogSink* log,
                              SocketParams& params) {
  m_lastSent = 0;
  if (!data || n == 0) return true;
  if (!m_socket) return false;
  if (settings) m_socket->setUploadLimit(static_cast<std::int32_t>(settings->uploadBandwidth));
  std::uint32_t sent = 0;
  const bool ok = m_socket->sendBytes2(data, n, chunkSize, false, timeoutMs, sent, log, params);
  m_lastSent = sent;
  if (ok) {
    writeMarker(kSending);
    logBytes(data, n);
    return true;
  }
  dropIfGone(log);
  return false;
}

bool LoggedSocket2::sendFile(const char* utf8Path, std::int64_t offset, std::int64_t length, std::uint32_t timeoutMs,
                             bool countProgress, const SocketSettings* settings, LogSink* log, SocketParams& params) {
  LogContextGuard ctx(log, "sendFile");
  if (log) log->logData("filePath", utf8Path ? utf8Path : "");
  if (!m_socket) {
    if (log) log->logError("no socket connection.");
    return false;
  }
  if (settings) m_socket->setUploadLimit(static_cast<std::int32_t>(settings->uploadBandwidth));
  FileDataSource source;
  if (!utf8Path || !source.openFileUtf8(utf8Path, log)) return false;
  if (offset != 0 && !source.seekAbsolute(offset, log)) return false;
  Socket2* s = m_socket;
  s->setMaxWaitMs(timeoutMs);
  ProgressMonitor* monitor = countProgress ? params.monitor : nullptr;
  const bool savedPause = monitor ? monitor->paused : false;
  if (params.monitor && !countProgress) params.monitor->paused = true;
  std::uint8_t piece[kFilePiece];
  bool ok;
  if (length > 0) {
    ok = source.copyNToOutput(s, length, piece, kFilePiece, &params, timeoutMs, log);
  } else {
    std::uint64_t copied = 0;
    ok = source.copyToOutput(s, &copied, &params, timeoutMs, log);
  }
  if (params.monitor && !countProgress) params.monitor->paused = savedPause;
  if (!ok) dropIfGone(log);
  return ok;
}

bool LoggedSocket2::readUntilMatch(const char* match1, const char* match2, ByteBuffer& buffer,
                                   std::uint32_t timeoutMs, SocketParams& params, LogSink* log, std::uint32_t cap,
                                   bool* overCap) {
  if (overCap) *overCap = false;
  if (!match1 || !*match1) return false;
  buffer.clear();
  if (!m_socket) return false;
  writeMarker(kReceived);
  params.clearResults();
  const std::uint32_t overlap = static_cast<std::uint32_t>(
      std::max(std::strlen(match1), match2 ? std::strlen(match2) : std::size_t{0}));
  ByteQueue* queue = m_socket->pendingBuffer();
  // The whole queue is taken; what follows the match goes back.
  if (queue->numBytesAvailable() > 0) {
    buffer.appendQueue(*queue);
    queue->clear();
  }
  std::uint32_t searchFrom = 0;
  for (;;) {
    const std::uint32_t end = findMatchEnd(buffer, searchFrom, match1, match2);
    if (end > 0) {
      if (cap != kNoCap && end > cap) break;
      const std::uint32_t after = buffer.getSize() - end;
      if (after > 0 && m_socket) m_socket->pushPending(buffer.getData() + end, after);
      buffer.shorten(after);
      return true;
    }
    if (cap != kNoCap && buffer.getSize() > cap) break;
    searchFrom = buffer.getSize() > overlap ? buffer.getSize() - overlap : 0;
    bool eof = false;
    std::uint32_t want = kMatchReceive;
    if (cap != kNoCap) want = std::min<std::uint32_t>(want, cap + overlap - std::min(cap, buffer.getSize()) + 1);
    if (!receiveBytes(&buffer, want, timeoutMs, &eof, &params, log)) {
      if (params.connectionClosed) writeMarker(kNotConnected);
      if (findMatchEnd(buffer, searchFrom, match1, match2) > 0) continue;
      return false;
    }
  }
  if (overCap) *overCap = true;
  return false;
}

bool LoggedSocket2::readNToOutput(std::uint64_t count, Output* output, bool discard, bool closeIsEnd,
                                  std::uint32_t timeoutMs, SocketParams& params, LogSink* log) {
  params.clearResults();
  if (count == 0) return true;
  // Without a socket nothing can arrive, and no marker is due.
  if (!m_socket || (!discard && !output)) return false;
  writeMarker(kReceived);
  std::uint64_t remaining = count;
  if (m_socket) {
    ByteQueue* queue = m_socket->pendingBuffer();
    const std::uint32_t queued = queue->numBytesAvailable();
    if (queued > 0) {
      const std::uint32_t take = static_cast<std::uint32_t>(std::min<std::uint64_t>(queued, remaining));
      // Already logged when they were received.
      if (!discard && !output->writeBytes(queue->getReadPtr(), take, &params, log)) {
        if (log) log->logError("Failed to send bytes to the output.");
        return false;
      }
      remaining -= take;
      queue->consume(take);
      if (remaining == 0) return true;
    }
  }
  ByteBuffer work;
  while (remaining > 0) {
    if (!m_socket) return false;
    const std::uint32_t piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, kCountedPiece));
    bool receiveFailed = false;
    bool closedNow = false;
    bool eof = false;
    if (!m_socket->receiveBytes(&work, piece, timeoutMs, &eof, &params, log)) {
      receiveFailed = true;
      if (!closeIsEnd || !params.connectionClosed) params.logSocketResults("readNToOutput", log);
      if (m_socket && !m_socket->isConnected(true, log)) {
        releaseSocket();
        closedNow = true;
        writeMarker(kNotConnected);
      }
      if (params.aborted) return false;
    }
    if (work.getSize() >= remaining) {
      const std::uint32_t last = static_cast<std::uint32_t>(remaining);
      bool ok = true;
      if (!discard) ok = output->writeBytes(work.getData(), last, &params, log);
      logBytes(work.getData(), last);
      if (work.getSize() > last && m_socket) m_socket->pushPending(work.getData() + last, work.getSize() - last);
      if (!ok) {
        if (log) log->logError("Failed to send received bytes to the output. (2)");
        return false;
      }
      return true;
    }
    bool ok = true;
    if (!discard && work.getSize() > 0) ok = output->writeBytes(work.getData(), work.getSize(), &params, log);
    logBytes(work.getData(), work.getSize());
    remaining -= work.getSize();
    work.clear();
    if (!ok) {
      if (log) log->logError("Failed to send received bytes to the output.");
      return false;
    }
    if (closeIsEnd && closedNow) return true;
    if (closeIsEnd && receiveFailed && params.connectionClosed) {
      releaseSocket();
      writeMarker(kNotConnected);
      return true;
    }
    if (receiveFailed) return false;
  }
  return true;
}

bool LoggedSocket2::readNToBuffer(std::uint32_t count, ByteBuffer& buffer, std::uint32_t timeoutMs,
                                  SocketParams& params, LogSink* log) {
  OutputBuffer out(&buffer);
  return readNToOutput(count, &out, false, false, timeoutMs, params, log);
}

bool LoggedSocket2::isReusable(SocketParams& params, LogSink* log) {
  if (!m_socket || !m_socket->isConnected(true, log)) return false;
  return m_socket->getRawSocketObject()->waitWriteableMsHB(0, true, false, params, log);
}

// Forwarders ---------------------------------------------------------------

bool LoggedSocket2::connect(const CharBuilder& host, std::uint32_t port, bool tls, SocketSettings& settings,
                            std::uint32_t timeoutMs, SocketParams& params, LogSink* log) {
  releaseSocket();
  Socket2* s = Socket2::create();
  if (!s) return false;
  s->incRef();
  m_socket = s;
  if (!s->socket2Connect(host, port, tls, settings, timeoutMs, params, log)) {
    releaseSocket();
    return false;
  }
  return true;
}

void LoggedSocket2::close(bool forceClose, bool sendCloseNotify, std::uint32_t waitMs, LogSink* log,
                          ProgressMonitor* progress, bool quick) {
  if (!m_socket) return;
  if (m_socket->connectionKind() == Socket2::kPlainTcp) waitMs = 5;
  m_socket->close(forceClose, sendCloseNotify, waitMs, log, progress, quick);
  releaseSocket();
}

bool LoggedSocket2::saveTlsSession(TlsSessionInfo* session) {
  return m_socket && session && m_socket->getTlsSession(*session);
}

void LoggedSocket2::setIdleTimeoutMs(std::uint32_t ms) {
  if (m_socket) m_socket->setMaxWaitMs(ms);
}
void LoggedSocket2::setRecvBufSize(std::uint32_t bytes, LogSink* log) {
  if (m_socket) m_socket->setReceiveBufferSize(bytes, log);
}
void LoggedSocket2::setSendBufSize(std::uint32_t bytes, LogSink* log) {
  if (m_socket) m_socket->setSendBufferSize(bytes, log);
}
bool LoggedSocket2::setKeepAlive(bool on) { return m_socket ? m_socket->setKeepAlive(on) : true; }
bool LoggedSocket2::setTcpNoDelay(bool on, LogSink* log) {
  if (m_socket) m_socket->setTcpNoDelay(on, log);
  return true;
}
void LoggedSocket2::setPerfMonitoring(bool on) {
  if (m_socket) m_socket->setPerfMonitoring(on);
}
void LoggedSocket2::setUploadBandwidth(std::int32_t bytesPerSec) {
  if (m_socket) m_socket->setUploadLimit(bytesPerSec);
}
void LoggedSocket2::setDownloadBandwidth(std::int32_t bytesPerSec) {
  if (m_socket) m_socket->setDownloadLimit(bytesPerSec);
}
void LoggedSocket2::logSocketOptions(LogSink* log) {
  if (m_socket) m_socket->logSocketOptions(log);
}
void LoggedSocket2::beginPerformanceChunk(bool receiving, LogSink* log) {
  if (m_socket) m_socket->beginPerformanceChunk(receiving, log);
}
void LoggedSocket2::endPerformanceChunk(bool receiving, ProgressMonitor* progress, LogSink* log) {
  if (m_socket) m_socket->endPerformanceChunk(receiving, progress, log);
}

ByteQueue* LoggedSocket2::pendingBuffer() { return m_socket ? m_socket->pendingBuffer() : nullptr; }

bool LoggedSocket2::receiveBytes(ByteBuffer* out, std::uint32_t maxBytes, std::uint32_t timeoutMs, bool* endOfData,
                                 IoParams* io, LogSink* log) {
  if (endOfData) *endOfData = false;
  if (!m_socket || !out) return false;
  const std::uint32_t before = out->getSize();
  const bool ok = m_socket->receiveBytes(out, maxBytes, timeoutMs, endOfData, io, log);
  if (out->getSize() > before) logBytes(out->getData() + before, out->getSize() - before);
  return ok;
}

bool LoggedSocket2::isConnected(LogSink* log) { return m_socket && m_socket->isConnected(true, log); }
