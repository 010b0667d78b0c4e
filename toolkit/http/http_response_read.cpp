// Reading an HTTP/1.1 response from the connection: the header up to the
// empty line, the body (chunked, by Content-Length or until the server
// closes), and the two decisions made on the header: whether its content
// type is acceptable and whether the connection must be closed.
//
// The body's framing follows RFC 9112: chunked when chunked is the last
// transfer coding; a Content-Length beside a Transfer-Encoding is ignored
// and the connection is not reused; 1xx, 204 and 304 responses and answers
// to HEAD have no body. Every read is bounded: the header block, a chunk
// size line, and (when MaxResponseSize is set) every body as it arrives.
#include <cstring>

#include "toolkit/compress/gzip.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/byte_queue.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_result.h"
#include "toolkit/io/output.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket2.h"
#include "toolkit/net/socket_params.h"

namespace {

// The end of "\r\n\r\n", else of "\n\n", else 0.
std::uint32_t headerEnd(const ByteBuffer& b) {
  // Zero can stand for "not found" because a match ends at 2 or later.
  const std::uint8_t* d = b.getData();
  const std::uint32_t n = b.getSize();
  // The test is written i + 4 <= n because n - 4 would wrap for fewer than four bytes. For
  // "HTTP/1.1 200 OK" followed by CR LF CR LF the match is at 15 and the result is 19, the size of
  // the header with its terminator.
  for (std::uint32_t i = 0; i + 4 <= n; ++i)
    if (std::memcmp(d + i, "\r\n\r\n", 4) == 0) return i + 4;
  for (std::uint32_t i = 0; i + 2 <= n; ++i)
    if (d[i] == '\n' && d[i + 1] == '\n') return i + 2;
  return 0;
}

bool endsWith(const ByteBuffer& b, const char* text) {
  const std::uint32_t n = static_cast<std::uint32_t>(std::strlen(text));
  // The size is tested first, since the subtraction would otherwise point before the data.
  return b.getSize() >= n && std::memcmp(b.getData() + b.getSize() - n, text, n) == 0;
}

// Chunked when chunked is the last coding of the last Transfer-Encoding
// field; hasField tells whether there is one at all.
bool lastCodingIsChunked(HttpResult& response, bool& hasField) {
  HttpResponseHeader& h = response.responseHeader;
  // Each later field with a value overwrites last, so the final one decides.
  CharBuilder last;
  hasField = false;
  for (std::int32_t i = 0; i < h.numFields(); ++i) {
    CharBuilder name;
    if (!h.getFieldName(i, name) || !name.equalsNoCase("Transfer-Encoding")) continue;
    CharBuilder value;
    h.getFieldValueAt(i, value);
    value.trim();
    // A field without a value does not count as present, so a Content-Length beside it stays in
    // force.
    if (value.getSize() == 0) continue;
    hasField = true;
    last.setSb(value);
  }
  // The text after the last comma is the final coding: "gzip, chunked" gives true and "chunked,
  // gzip" gives false. Without any field last is empty and the answer is false.
  const char* comma = std::strrchr(last.getString(), ',');
  CharBuilder coding;
  coding.append(comma ? comma + 1 : last.getString());
  coding.trim();
  return coding.equalsNoCase("chunked");
}

// Gives 0 to 15 for a digit in either letter case, or -1, which ends the digit loop in
// parseChunkSize.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A chunk-size line without its CR LF: 1 to 16 hex digits, then nothing,
// or optional blanks and ";" extensions. False for anything else or a size
// beyond 63 bits.
bool parseChunkSize(const std::uint8_t* line, std::uint32_t n, std::int64_t& size) {
  // The line "1A;x" is worked as 1, then 1 * 16 + 10 = 26, and the digits stop at the semicolon.
  // size is written only on success.
  std::uint64_t v = 0;
  std::uint32_t i = 0;
  while (i < n && hexValue(static_cast<char>(line[i])) >= 0) {
    // Sixteen digits fill the 64 bits and one more would shift the top digit out, so a longer run
    // is refused even if it begins with zeros.
    if (i == 16) return false;
    v = (v << 4) | static_cast<std::uint64_t>(hexValue(static_cast<char>(line[i])));
    ++i;
  }
  // A line without digits is an error and not a zero, because zero ends the body. The upper limit
  // keeps the cast to a signed size from turning negative.
  if (i == 0 || v > 0x7FFFFFFFFFFFFFFFull) return false;
  while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
  // Whatever follows the blanks has to be an extension, so "1A 5" is refused.
  if (i < n && line[i] != ';') return false;
  size = static_cast<std::int64_t>(v);
  return true;
}

// Puts the caller's pending bytes in front of the socket's own queue, so
// that every later read takes them first.
bool absorbPending(LoggedSocket2& socket, ByteBuffer* pending) {
  if (!pending || pending->getSize() == 0) return true;
  ByteQueue* queue = socket.pendingBuffer();
  if (!queue) return false;
  // The pending bytes arrived before those in the queue. New bytes go to the end of the queue, so
  // both are joined in order in a buffer and the queue is filled afresh.
  ByteBuffer joined;
  joined.append(pending->getData(), pending->getSize());
  joined.appendQueue(*queue);
  queue->clear();
  queue->appendBuffer(joined);
  // Emptied so that the same bytes are not used a second time.
  pending->clear();
  return true;
}

}  // namespace

// Bytes that came early are used first, then the socket is read for whatever is missing. Bytes
// behind the terminator stay in pending, where readResponseBody picks them up as the start of the
// body. header is appended to, not cleared, and keeps its terminator. After an oversized header or
// a failed read the connection is closed.
bool HttpConnection::readResponseHeader(HttpOptions& options, ByteBuffer* pending, ByteBuffer& header,
                                        SocketParams& socketParams, LogSink& log) {
  LogContextGuard ctx(&log, "readResponseHeader");
  if (!checkConnTag(116, log)) return false;
  ProgressMonitor* progress = socketParams.monitor;
  const char* headerItem = "responseHdr";
  // Closes the connection, as failed does: with the header cut off midway there is no known point
  // from which to go on reading.
  auto tooLarge = [&]() {
    headerReadFailed = true;
    log.logError("Response header is too large.");
    log.logDataInt64("maxResponseHeaderSize", kMaxResponseHeader);
    quickCloseHttpConnection(progress, log, false);
    return false;
  };
  auto failed = [&]() {
    headerReadFailed = true;
    log.logError("Failed to read response header.");
    quickCloseHttpConnection(progress, log, false);
    // What did arrive is logged up to 2000 bytes, in quoted-printable form because it may not be
    // text.
    if (header.getSize()) {
      const std::uint32_t n = header.getSize() < 2000 ? header.getSize() : 2000;
      log.logDataQp2048("receivedBytesQP", header.getData(), n);
      static const char kHttp2[] = "Unexpected HTTP/1.x request";
      // The answer of an HTTP/2 server is binary: searched as bytes.
      if (memmem(header.getData(), n, kHttp2, sizeof kHttp2 - 1))
        log.logInfo("This server or URL expects an HTTP/2 request.  Vexmoor does not yet support HTTP/2.");
    }
    return false;
  };

  bool complete = false;
  if (pending && pending->getSize()) {
    const std::uint32_t end = headerEnd(*pending);
    if (end > 0) {
      // The cap is applied to the header alone, so body bytes that came along with it do not
      // count.
      if (end > kMaxResponseHeader) return tooLarge();
      header.append(pending->getData(), end);
      pending->removeFront(end);
      complete = true;
      headerItem = "responseHeader";
    } else {
      // Without a terminator all the early bytes belong to the header and move over, leaving
      // pending empty.
      if (header.getSize() + pending->getSize() > kMaxResponseHeader) return tooLarge();
      header.append(pending->getData(), pending->getSize());
      pending->clear();
      // The terminator may straddle what came early and what comes next.
      while (header.getSize() && (header.lastByte() == '\r' || header.lastByte() == '\n')) {
        // Reading single bytes takes nothing past the terminator from the socket. If the early
        // part ends in CR LF CR, the next LF completes it. An ordinary byte ends the loop, since
        // the terminator then lies wholly ahead and the read below can find it.
        if (header.getSize() >= kMaxResponseHeader) return tooLarge();
        ByteBuffer one;
        if (!socket.readNToBuffer(1, one, options.ReadTimeoutMs, socketParams, &log)) return failed();
        header.append(one.getData(), one.getSize());
        // Both terminators end in LF, so the comparison is skipped for any other byte.
        if (one.getData()[0] == '\n' && (endsWith(header, "\r\n\r\n") || endsWith(header, "\n\n"))) {
          complete = true;
          headerItem = "response_header";
          break;
        }
      }
    }
  }

  if (!complete) {
    if (!checkConnTag(117, log)) return false;
    headerReadFailed = false;
    // The monitor is paused during the wait. Its former state is put back before a failure is
    // handled, so a pause that was already in force is kept.
    const bool paused = progress ? progress->paused : false;
    if (progress) progress->paused = true;
    ByteBuffer got;
    bool overCap = false;
    // The early bytes count toward the cap, so this read gets only the rest of it.
    const std::uint32_t room = kMaxResponseHeader - header.getSize();
    const bool ok = socket.readUntilMatch("\r\n\r\n", "\n\n", got, options.ReadTimeoutMs, socketParams, &log, room,
                                          &overCap);
    if (progress) progress->paused = paused;
    // Partial input is added before the outcome is checked, so that failed can log it. overCap is
    // asked first, to report an oversized header as such and not as a failed read.
    header.append(got.getData(), got.getSize());
    if (overCap) return tooLarge();
    if (!ok) return failed();
  }

  // The text copy is made only when the log or the monitor will receive it.
  if (log.verbose() || progress) {
    CharBuilder text;
    text.appendN(reinterpret_cast<const char*>(header.getData()), header.getSize());
    if (log.verbose()) log.logDataSb(headerItem, text);
    if (progress) progress->progressInfo("ResponseHeader", text.getString());
  }
  return true;
}

// The header decides among four ways: no body, everything until the server closes, exactly length
// bytes, or chunks. Bytes left in pending are the start of the body and are used before the socket
// is read; with discard set they are consumed but not written. True is also returned when there is
// no body to read.
bool HttpConnection::readResponseBody(HttpOptions& options, HttpResult& response, ByteBuffer* pending,
                                      Output& output, bool discard, SocketParams& socketParams, LogSink& log) {
  LogContextGuard ctx(&log, "readResponseBody");
  if (log.verbose()) log.logDataBool("bDiscard", discard);
  ProgressMonitor* progress = socketParams.monitor;
  HttpResponseHeader& h = response.responseHeader;
  const int status = h.getStatusCode();
  bool teField = false;
  const bool chunked = lastCodingIsChunked(response, teField);
  bool hasLength = h.getHasContentLength();
  std::int64_t length = h.getContentLength();
  if (teField) {
    // The length of a message with a transfer coding is not to be trusted,
    // and neither is what follows such a message on this connection.
    if (hasLength) {
      log.logInfo("Content-Length ignored beside Transfer-Encoding.");
      mustNotReuse = true;
    }
    // With the length gone, a message whose last coding is not chunked is handled below like one
    // that has no length at all.
    hasLength = false;
    length = 0;
  }

  // These never carry a body, whatever their fields say.
  if ((status >= 100 && status < 200) || status == 204 || status == 304 || lastVerbHead) {
    if (log.verbose()) log.logInfo("No response body to receive...");
    return true;
  }

  bool expectBody = true;
  if (hasLength) {
    if (log.verbose()) log.logDataInt64("contentLength", length);
    if (progress) progress->progressInfoInt64("ResponseContentLength", length);
  } else if (chunked) {
    if (log.verbose()) log.logInfo("Response is chunked.");
  } else {
    if (log.verbose()) log.logInfo("Response has no content-length.");
    // A redirect or error with neither length nor chunking, and with no close announced, is taken
    // to have no body. Waiting for one could last until the server closes or the read times out.
    // The connection is closed further down.
    if (status >= 300 && !response.isConnectionClose()) {
      expectBody = false;
      // Whatever the server sends after this header is no next response.
      mustNotReuse = true;
    }
  }

  const std::int64_t maxSize = options.MaxResponseSize;
  if (!chunked && !hasLength && expectBody) {
    log.logInfo("Non-chunked response with no Content-Length.");
    // Here the end of the body is the end of the connection, so no further response can follow on
    // it.
    mustNotReuse = true;
    std::uint64_t taken = 0;
    if (pending && pending->getSize()) {
      if (!discard && !output.writeBytes(pending->getData(), pending->getSize(), &socketParams, &log)) return false;
      taken = pending->getSize();
      pending->clear();
    }
    LogContextGuard until(&log, "readingUntilServerClosesConnection");
    log.logInfo("Any errors reported within this context are not actual errors...");
    // One byte past the limit shows that the limit was passed.
    std::uint64_t bound = kUntilCloseMax;
    // Without a positive maximum, kUntilCloseMax stays the bound.
    if (maxSize > 0) bound = static_cast<std::uint64_t>(maxSize) + 1;
    // With a maximum of 1000 and 300 bytes taken from pending, 1001 - 300 = 701 may still be read.
    // The comparison before the subtraction keeps the unsigned bound from wrapping.
    if (taken >= bound) bound = 0; else bound -= taken;
    OutputCounter counter;
    const std::uint64_t before = output.numBytesWritten;
    // A bound of 0 means that pending alone used up the allowance, so the socket is not read.
    bool ok = bound == 0 || socket.readNToOutput(bound, &output, discard, true, options.ReadTimeoutMs,
                                                 socketParams, &log);
    // The pending bytes were written before the counter was noted, so they are added through taken
    // and not counted twice.
    const std::uint64_t got = taken + (output.numBytesWritten - before);
    if (maxSize > 0 && got > static_cast<std::uint64_t>(maxSize)) {
      log.logError("Response body larger than MaxResponseSize property set by application.");
      log.logDataInt64("MaxResponseSize", maxSize);
      quickCloseHttpConnection(progress, log, false);
      return false;
    }
    return ok;
  }

  // A Content-Length of 0 ends here without a close, while a response taken to have no body has
  // its connection closed.
  if (!chunked && !(length != 0 && expectBody)) {
    if (log.verbose()) log.logInfo("No response body to receive...");
    if (!expectBody) quickCloseHttpConnection(progress, log, true);
    return true;
  }

  // length is 0 for a chunked body, so the length tests from here on pass it by, and
  // readChunkedResponse applies the maximum chunk by chunk. A body of known length is refused
  // before any of it is written.
  if (maxSize != 0 && length > maxSize) {
    log.logError("Response body larger than MaxResponseSize property set by application.");
    log.logDataInt64("MaxResponseSize", maxSize);
    quickCloseHttpConnection(progress, log, false);
    return false;
  }
  // The new total lies on top of what the monitor has consumed so far: 300 consumed and a length
  // of 1000 give 1300.
  if (progress && length != 0 && options.percentDoneOnDownload)
    progress->progressReset(length + progress->amountConsumed(), &log);
  // The space is reserved once, up front. The size is cast to 32 bits for that, so a larger length
  // is refused before the cast could cut it down. The downcast to OutputBuffer depends on the
  // outputKind test.
  if (length != 0 && output.outputKind == Output::kBuffer) {
    if (length > 0xFFFFFFFFll) {
      log.logError("Response is too large for memory.");
      log.logDataInt64("responseSize", length);
      quickCloseHttpConnection(progress, log, false);
      return false;
    }
    if (!static_cast<OutputBuffer&>(output).reserve(static_cast<std::uint32_t>(length))) {
      log.logError("Failed to allocate memory for HTTP response data.");
      return false;
    }
  }
  if (progress) progress->progressInfo("HttpInfo", "Begin reading response body...");

  if (chunked) {
    // Paused as for the header, and restored whether or not the read succeeds.
    const bool paused = progress ? progress->paused : false;
    if (progress) progress->paused = true;
    const bool ok = readChunkedResponse(options.ReadTimeoutMs, maxSize, pending, output, discard, socketParams, log);
    if (progress) progress->paused = paused;
    return ok;
  }

  std::int64_t remaining = length;
  // For a length of 100, 30 early bytes leave 70 to read. With 120 early bytes 100 are used, none
  // remain to be read and the connection is marked as not reusable.
  if (pending && pending->getSize()) {
    const std::int64_t already = pending->getSize();
    if (log.verbose()) {
      log.logDataInt64("numBytesAlreadyReceived", already);
      log.logDataInt64("numRemainingToReceive", length > already ? length - already : 0);
    }
    // Bytes past the length belong to nothing: they are dropped with the
    // connection.
    const std::uint32_t use = static_cast<std::uint32_t>(already > length ? length : already);
    if (!discard && !output.writeBytes(pending->getData(), use, &socketParams, &log)) {
      log.logError("Failed to write already-received bytes to output.");
      return false;
    }
    if (already > length) mustNotReuse = true;
    pending->clear();
    remaining = length > already ? length - already : 0;
  }
  if (remaining > 0) {
    if (log.verbose()) log.logDataInt64("numBytesToReceive", remaining);
    // After a failure the position within the body is unknown, so the connection is closed.
    if (!socket.readNToOutput(static_cast<std::uint64_t>(remaining), &output, discard, false, options.ReadTimeoutMs,
                              socketParams, &log)) {
      log.logError("Failed to read response body to output.");
      quickCloseHttpConnection(progress, log, false);
      return false;
    }
  }
  return true;
}

// Each round reads a size line, that many bytes of data and the CR LF behind them. Size 0 leads to
// the trailer fields and to the only successful return. Framing and read errors go through fail,
// which closes the connection, because the start of the next chunk can no longer be found. A
// maxSize of 0 sets no limit.
bool HttpConnection::readChunkedResponse(std::uint32_t timeoutMs, std::int64_t maxSize, ByteBuffer* pending,
                                         Output& output, bool discard, SocketParams& socketParams, LogSink& log) {
  LogContextGuard ctx(&log, "readChunkedResponse");
  ProgressMonitor* progress = socketParams.monitor;
  if (progress) {
    progress->progressInfo("HttpInfo", "Reading chunked response.");
    if (ProgressEventSink* sink = progress->getEventSink()) sink->httpChunked();
  }
  auto fail = [&](const char* message) {
    log.logError(message);
    quickCloseHttpConnection(progress, log, false);
    return false;
  };
  // From here on everything is read through the socket, so a size line or chunk that began in
  // pending needs no special handling.
  if (!absorbPending(socket, pending)) return fail("Failed to get next chunk size.");

  std::int64_t total = 0;
  for (;;) {
    ByteBuffer line;
    bool overCap = false;
    if (!socket.readUntilMatch("\r\n", nullptr, line, timeoutMs, socketParams, &log, kMaxChunkSizeLine, &overCap)) {
      if (overCap) return fail("Chunk size line is too long.");
      return fail("Failed to get next chunk size.");
    }
    std::int64_t size = 0;
    // The line still ends in its CR LF, which the parser would not accept, hence the subtraction
    // of 2.
    if (!parseChunkSize(line.getData(), line.getSize() - 2, size)) {
      log.logDataN("chunkSizeLine", reinterpret_cast<const char*>(line.getData()),
                   line.getSize() > 80 ? 80 : line.getSize() - 2);
      return fail("Invalid chunk size.");
    }
    if (progress) progress->progressInfoInt64("ChunkSize", size);

    if (size == 0) {
      // Trailer fields up to the empty line are read and dropped, within
      // the cap of a header block.
      std::uint32_t trailerBytes = 0;
      for (;;) {
        ByteBuffer trailer;
        // All trailer lines share one allowance: after 100 bytes of them the next line may take
        // only the cap less 100.
        const std::uint32_t room = kMaxResponseHeader - trailerBytes;
        if (!socket.readUntilMatch("\r\n", nullptr, trailer, timeoutMs, socketParams, &log, room, &overCap)) {
          if (overCap) return fail("Response header is too large.");
          return fail("chunk response error 3");
        }
        // Two bytes are the bare CR LF, the empty line that ends the message. Reading it as well
        // leaves nothing of this response on the connection.
        if (trailer.getSize() == 2) return true;
        trailerBytes += trailer.getSize();
      }
    }

    // The announced size is tested before the data is read. With a maximum of 1000, 900 bytes
    // received and a chunk of 200, the sum 1100 is refused and none of that chunk is written.
    if (maxSize != 0 && !discard && total + size > maxSize) {
      log.logError("Chunked response is too large.");
      log.logDataInt64("maxContentLength", maxSize);
      log.logDataInt64("receivedSoFar", total + size);
      quickCloseHttpConnection(progress, log, false);
      return false;
    }
    if (!socket.readNToOutput(static_cast<std::uint64_t>(size), &output, discard, false, timeoutMs, socketParams,
                              &log))
      return fail("Failed to read chunk data.");
    total += size;

    // The CR LF behind the data is read separately so that it does not reach the output. Anything
    // else there means that size and data do not agree, and the next size line would be read from
    // the wrong place.
    ByteBuffer crlf;
    if (!socket.readNToBuffer(2, crlf, timeoutMs, socketParams, &log)) {
      if (crlf.getSize() < 2 && crlf.getSize() > 0) return fail("chunk response error 1");
      return fail("Failed to read trailing CRLF after chunk.");
    }
    if (crlf.getSize() < 2) return fail("chunk response error 1");
    if (crlf.getData()[0] != '\r' || crlf.getData()[1] != '\n') return fail("chunk response error 2");
  }
}

bool HttpConnection::checkRequiredContentType(HttpOptions& options, HttpResult& response, ProgressMonitor* progress,
                                              LogSink& log) {
  // Without a requirement every response passes, even one that has no Content-Type.
  if (options.RequiredContentType.getSize() == 0) return true;
  // Parameters behind the semicolon are cut off, so the requirement application/json is met by
  // "application/json; charset=utf-8".
  auto mainType = [](const char* text, CharBuilder& out) {
    out.clear();
    const char* semi = std::strchr(text, ';');
    out.appendN(text, semi ? static_cast<std::uint32_t>(semi - text) : static_cast<std::uint32_t>(std::strlen(text)));
    out.trim();
  };
  CharBuilder required, received, value;
  mainType(options.RequiredContentType.getString(), required);
  response.responseHeader.getFieldValue("Content-Type", value);
  mainType(value.getString(), received);
  // Letter case does not matter. On a mismatch both types are logged and the connection is closed
  // before false is returned.
  if (required.equalsNoCase(received.getString())) return true;
  log.logError("Content-Type does not match the required content type");
  log.logDataSb("requiredContentType", required);
  log.logDataSb("receivedContentType", received);
  cleanCloseHttpConnection(true, options.ReadTimeoutMs, progress, log);
  return false;
}

void HttpConnection::checkCloseConnection(bool force, HttpOptions& options, HttpResult& response,
                                          ProgressMonitor* progress, LogSink& log) {
  LogContextGuard ctx(&log, "checkCloseConnection");
  // A forced close does not look at the response at all.
  if (force) {
    quickCloseHttpConnection(progress, log, true);
    return;
  }
  CharBuilder value;
  bool have = response.responseHeader.getFieldValue("connection", value);
  // The proxy field is asked for only when there is no Connection field and a proxy is in use, so
  // a Connection field takes precedence.
  if (!have && hasProxy()) have = response.responseHeader.getFieldValue("proxy-connection", value);
  value.trim();
  // Without either field, or with a value other than close, this method leaves the connection
  // open.
  if (have && value.equalsNoCase("close")) {
    log.logInfo("Response includes connection:close header (or proxy-connection:close header)");
    if (progress) progress->progressInfo("HttpInfo", "Connection:close header is present (or proxy-connection:close header)");
    cleanCloseHttpConnection(true, options.ReadTimeoutMs, progress, log);
  }
}
