#include "toolkit/io/readable_endpoint.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/byte_queue.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/progress_monitor.h"

ReadableEndpoint::~ReadableEndpoint() = default;
ByteQueue* ReadableEndpoint::pendingBuffer() { return nullptr; }
bool ReadableEndpoint::receiveBytes(ByteBuffer*, std::uint32_t, std::uint32_t, bool* endOfData, IoParams*, LogSink*) {
  if (endOfData) *endOfData = false;
  return false;
}
bool ReadableEndpoint::isConnected(LogSink*) { return false; }

std::uint32_t endpointTimeout(std::uint32_t timeoutMs) {
  if (timeoutMs == 0) return kDefaultEndpointTimeoutMs;
  if (timeoutMs == kEndpointZeroTimeout) return 0;
  return timeoutMs;
}

namespace {

ByteQueue* pendingOrLog(ReadableEndpoint& ep, const char* message, LogSink* log) {
  ByteQueue* q = ep.pendingBuffer();
  if (!q && log) log->logError(message);
  return q;
}

void reportConsumed(IoParams* io, std::uint64_t n, LogSink* log) {
  if (io && io->monitor) io->monitor->consumeProgressNoAbort(static_cast<std::int64_t>(n), log);
}

// Moves every pending byte to the end of out.
bool movePending(ByteQueue& q, ByteBuffer& out) {
  const std::uint32_t a = q.numBytesAvailable();
  return a == 0 || q.takeBytes(a, out);
}

// The end of the first match of either string in bytes[from, size), or 0.
std::uint32_t findEitherMatch(const ByteBuffer& bytes, std::uint32_t from, const std::uint8_t* m1, std::uint32_t n1,
                              const std::uint8_t* m2, std::uint32_t n2) {
  if (from >= bytes.getSize()) return 0;
  const std::uint8_t* base = bytes.getData() + from;
  const std::uint32_t len = bytes.getSize() - from;
  if (m1 && n1) {
    if (const std::uint8_t* p = ByteBuffer::findBytesIn(base, len, m1, n1))
      return static_cast<std::uint32_t>(p - bytes.getData()) + n1;
  }
  if (m2 && n2) {
    if (const std::uint8_t* p = ByteBuffer::findBytesIn(base, len, m2, n2))
      return static_cast<std::uint32_t>(p - bytes.getData()) + n2;
  }
  return 0;
}

// The search buffer of a read up to a match: the current bytes, with the
// older ones parked in pieces once the buffer grows past the park size.
// Each byte lies in exactly one piece or in the current buffer.
class MatchSearch {
 public:
  explicit MatchSearch(ByteBuffer& out) : m_out(out) {}

  // Parks all but the last `keep` bytes (kept for the search overlap).
  bool park(std::uint32_t keep) {
    const std::uint32_t size = m_out.getSize();
    if (keep >= size) return true;
    auto piece = std::make_unique<ByteBuffer>();
    ByteBuffer tail;
    if (!tail.append(m_out.getData() + size - keep, keep)) return false;
    const std::uint32_t capacity = m_out.getCapacity();
    m_out.shorten(keep);
    piece->takeFrom(m_out);
    m_parked += piece->getSize();
    m_pieces.push_back(std::move(piece));
    m_out.ensureCapacity(capacity);
    return m_out.append(tail.getData(), tail.getSize());
  }

  // Puts the parked pieces back in front of the current bytes.
  bool join() {
    if (m_pieces.empty()) return true;
    ByteBuffer all;
    if (!all.ensureCapacity(static_cast<std::uint32_t>(m_parked + m_out.getSize() + 32))) return false;
    for (const auto& piece : m_pieces)
      if (!all.appendBuffer(*piece)) return false;
    if (!all.appendBuffer(m_out)) return false;
    m_pieces.clear();
    m_parked = 0;
    m_out.clear();
    m_out.takeFrom(all);
    return true;
  }

 private:
  ByteBuffer& m_out;
  std::vector<std::unique_ptr<ByteBuffer>> m_pieces;
  std::uint64_t m_parked = 0;
};

}  // namespace

bool readNBytes(ReadableEndpoint& ep, std::uint32_t n, ByteBuffer* out, std::uint32_t maxPerReceive,
                std::uint32_t timeoutMs, IoParams* io, LogSink* log) {
  ByteQueue* q = pendingOrLog(ep, "No buffer for reading N bytes.", log);
  if (!q || !out) return false;
  const std::uint32_t timeout = endpointTimeout(timeoutMs);
  std::uint32_t want = n;
  const std::uint32_t a = q->numBytesAvailable();
  if (a > 0) {
    if (want < a) {
      if (!q->takeBytes(want, *out)) return false;
      reportConsumed(io, want, log);
      return true;
    }
    if (!movePending(*q, *out)) return false;
    if (want == a) {
      reportConsumed(io, a, log);
      return true;
    }
    want -= a;
  }
  bool end = false;
  while (want > 0 && !end) {
    const std::uint32_t before = out->getSize();
    if (!ep.receiveBytes(out, maxPerReceive, timeout, &end, io, log)) break;
    const std::uint32_t got = out->getSize() - before;
    if (got == 0) {
      if (log) log->logError("NumRead = 0");
      break;
    }
    if (got >= want) {
      const std::uint32_t surplus = got - want;
      if (surplus > 0) {
        if (!q->append(out->getData() + out->getSize() - surplus, surplus)) return false;
        out->shorten(surplus);
      }
      return true;
    }
    want -= got;
  }
  return want == 0;
}

bool readNBytesToStream(ReadableEndpoint& ep, std::uint64_t n, EndpointCopyTarget* sink, std::uint32_t maxPerReceive,
                        std::uint32_t timeoutMs, IoParams* io, LogSink* log) {
  ByteQueue* q = pendingOrLog(ep, "No buffer for reading N bytes.", log);
  if (!q || !sink) return false;
  const std::uint32_t timeout = endpointTimeout(timeoutMs);
  std::uint64_t want = n;
  const std::uint32_t a = q->numBytesAvailable();
  if (a > 0 && want > 0) {
    const std::uint32_t take = want < a ? static_cast<std::uint32_t>(want) : a;
    ByteBuffer first;
    if (!q->takeBytes(take, first)) return false;
    if (!sink->writeToSink(first.getData(), take, io, log)) return false;
    want -= take;
    if (want == 0) {
      reportConsumed(io, take, log);
      return true;
    }
  }
  ByteBuffer chunk;
  bool end = false;
  while (want > 0 && !end) {
    chunk.clear();
    if (!ep.receiveBytes(&chunk, maxPerReceive, timeout, &end, io, log)) break;
    const std::uint32_t got = chunk.getSize();
    if (got == 0) {
      if (log) log->logError("num bytes received = 0");
      break;
    }
    const std::uint32_t use = got > want ? static_cast<std::uint32_t>(want) : got;
    if (!sink->writeToSink(chunk.getData(), use, io, log)) return false;
    if (use < got && !q->append(chunk.getData() + use, got - use)) return false;
    want -= use;
  }
  return want == 0;
}

bool readAvailable(ReadableEndpoint& ep, ByteBuffer* out, std::uint32_t maxBytes, std::uint32_t timeoutMs,
                   IoParams* io, LogSink* log) {
  ByteQueue* q = pendingOrLog(ep, "No buffer for reading bytes.", log);
  if (!q || !out) return false;
  if (q->numBytesAvailable() > 0) return movePending(*q, *out);
  bool end = false;
  return ep.receiveBytes(out, maxBytes, endpointTimeout(timeoutMs), &end, io, log);
}

bool readToEnd(ReadableEndpoint& ep, ByteBuffer* out, std::uint32_t maxPerReceive, std::uint32_t timeoutMs,
               IoParams* io, LogSink* log) {
  ByteQueue* q = pendingOrLog(ep, "No buffer for reading N bytes.", log);
  if (!q || !out) return false;
  if (!movePending(*q, *out)) return false;
  const std::uint32_t timeout = endpointTimeout(timeoutMs);
  bool end = false;
  while (!end) {
    const std::uint32_t before = out->getSize();
    if (!ep.receiveBytes(out, maxPerReceive, timeout, &end, io, log)) break;
    if (out->getSize() == before) break;
  }
  return true;
}

bool readToEndToStream(ReadableEndpoint& ep, EndpointCopyTarget* sink, std::uint32_t maxPerReceive,
                       std::uint32_t timeoutMs, IoParams* io, LogSink* log) {
  ByteQueue* q = pendingOrLog(ep, "No buffer for reading stream to end.", log);
  if (!q || !sink) return false;
  const std::uint32_t a = q->numBytesAvailable();
  if (a > 0) {
    ByteBuffer first;
    if (!q->takeBytes(a, first) || !sink->writeToSink(first.getData(), a, io, log)) return false;
  }
  const std::uint32_t timeout = endpointTimeout(timeoutMs);
  ByteBuffer chunk;
  bool end = false;
  while (!end) {
    chunk.clear();
    if (!ep.receiveBytes(&chunk, maxPerReceive, timeout, &end, io, log))
      return !(io && (io->checkAbort(log) || io->timedOut()));
    if (chunk.getSize() == 0) return true;
    if (!sink->writeToSink(chunk.getData(), chunk.getSize(), io, log)) return false;
  }
  return true;
}

bool rumReceiveUntilMatchDb(ReadableEndpoint& ep, const std::uint8_t* match1, std::uint32_t match1Length,
                            const std::uint8_t* match2, std::uint32_t match2Length, ByteBuffer* out,
                            std::uint32_t maxPerReceive, std::uint32_t timeoutMs, int mode, bool* endReached,
                            IoParams* io, LogSink* log) {
  if (endReached) *endReached = false;
  if (!out) return false;
  out->clear();
  ByteQueue* q = pendingOrLog(ep, "No buffer for reading until match.", log);
  if (!q) return false;
  if (!match2) match2Length = 0;
  const std::uint32_t overlap = std::max(match1Length, match2Length);
  const std::uint32_t timeout = endpointTimeout(timeoutMs);
  MatchSearch search(*out);

  const std::uint32_t a = q->numBytesAvailable();
  if (a > 0) {
    if (!out->appendQueue(*q)) {
      if (log) log->logError("dbReceived.append failed.");
      return false;
    }
    const std::uint32_t end = findEitherMatch(*out, 0, match1, match1Length, match2, match2Length);
    if (end > 0) {
      out->shorten(out->getSize() - end);
      return q->consume(end);
    }
    q->consume(out->getSize());
  }

  // Every way out but the end of the data leaves the bytes in out and hands
  // them back to the queue too.
  auto giveBack = [&]() {
    search.join();
    q->appendBuffer(*out);
    return false;
  };

  bool end = false;
  while (!end) {
    if (!ep.isConnected(log)) {
      if (log && log->verbose()) log->logInfo("No longer connected.");
      if (io) io->setConnectionClosed();
      return giveBack();
    }
    if (io && io->channelEofReceived()) {
      if (log && log->verbose()) log->logInfo("The EOF has been received on this connection.");
      return giveBack();
    }
    const std::uint32_t searchStart = out->getSize() > overlap ? out->getSize() - overlap : 0;
    const bool received = ep.receiveBytes(out, maxPerReceive, timeout, &end, io, log);
    if (io && io->hasFailure()) {
      if (log && log->verbose()) {
        log->logDataInt64("nReceived", out->getSize());
        log->logDataN("receivedData", reinterpret_cast<const char*>(out->getData()),
                      std::min<std::uint32_t>(out->getSize(), 2000));
      }
      return giveBack();
    }
    const std::uint32_t matchEnd = findEitherMatch(*out, searchStart, match1, match1Length, match2, match2Length);
    if (matchEnd > 0) {
      const std::uint32_t after = out->getSize() - matchEnd;
      if (after > 0 && !q->append(out->getData() + matchEnd, after)) return false;
      out->shorten(after);
      return search.join();
    }
    if (!received) {
      if (log) log->logError("Failed to receive more bytes.");
      return giveBack();
    }
    if (out->getSize() > kMatchSearchParkSize && !search.park(overlap + 2)) return giveBack();
    const std::uint32_t tenth = out->getSize() / 10;
    if (tenth > maxPerReceive) maxPerReceive = std::min<std::uint32_t>(tenth, 65536);
  }
  search.join();
  if (endReached) *endReached = true;
  return mode != 2;
}

bool readUntilMatchSb(ReadableEndpoint& ep, CharBuilder* match, CharBuilder* out, std::uint32_t maxPerReceive,
                      std::uint32_t timeoutMs, int mode, bool* endReached, IoParams* io, LogSink* log) {
  if (!match || !out) return false;
  out->clear();
  ByteBuffer got;
  const bool ok = rumReceiveUntilMatchDb(ep, reinterpret_cast<const std::uint8_t*>(match->getString()),
                                         match->getSize(), nullptr, 0, &got, maxPerReceive, timeoutMs, mode,
                                         endReached, io, log);
  if (!got.isEmpty()) out->appendN(reinterpret_cast<const char*>(got.getData()), got.getSize());
  return ok;
}
