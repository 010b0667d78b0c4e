#include "toolkit/http/http_connection.h"

#include <cstring>
#include <memory>

#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/http/header_mask.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/http/http_result.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/output_file.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket2.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/tls/tls_session_info.h"

namespace {

constexpr std::uint32_t kHeaderPiece = 4096;
constexpr std::uint32_t kBodyPiece = 4000;

ProgressEventSink* sinkOf(ProgressMonitor* progress) { return progress ? progress->getEventSink() : nullptr; }

void sendBegin(ProgressMonitor* p) {
  if (ProgressEventSink* s = sinkOf(p)) s->httpBeginSend();
}
void sendEnd(ProgressMonitor* p, bool ok) {
  if (ProgressEventSink* s = sinkOf(p)) s->httpEndSend(ok);
}
void readBegin(ProgressMonitor* p) {
  if (ProgressEventSink* s = sinkOf(p)) s->httpBeginReceive();
}
void readEnd(ProgressMonitor* p, bool ok) {
  if (ProgressEventSink* s = sinkOf(p)) s->httpEndReceive(ok);
}
void info(ProgressMonitor* p, const char* name, const char* value) {
  if (p) p->progressInfo(name, value);
}

bool isIdempotent(const CharBuilder& verb) {
  for (const char* v : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE"})
    if (verb.equalsNoCase(v)) return true;
  return false;
}

void logStatus(HttpResult& response, ProgressMonitor* progress, LogSink& log) {
  const int status = response.responseHeader.getStatusCode();
  if (progress) progress->progressInfoInt("HttpStatusCode", status);
  log.logDataInt("statusCode", status);
  CharBuilder text;
  response.responseHeader.getStatusText(text);
  log.logDataSb("statusText", text);
}

// Removes the complete interim (1xx) header blocks at the front of bytes
// the server sent while the body went out; the final answer follows them.
void dropInterimResponses(ByteBuffer& bytes) {
  for (;;) {
    const std::uint8_t* d = bytes.getData();
    const std::uint32_t n = bytes.getSize();
    // "HTTP/1.x 1"
    if (n < 12 || std::memcmp(d, "HTTP/", 5) != 0) return;
    std::uint32_t i = 5;
    while (i < n && d[i] != ' ') ++i;
    while (i < n && d[i] == ' ') ++i;
    if (i + 3 > n || d[i] != '1' || d[i + 1] < '0' || d[i + 1] > '9' || d[i + 2] < '0' || d[i + 2] > '9') return;
    // The first empty line ends the block, with or without its CRs.
    std::uint32_t end = 0;
    for (std::uint32_t j = i; j + 2 <= n && !end; ++j) {
      if (d[j] == '\n' && d[j + 1] == '\n') end = j + 2;
      else if (j + 4 <= n && std::memcmp(d + j, "\r\n\r\n", 4) == 0) end = j + 4;
    }
    if (!end) return;
    ByteBuffer rest;
    rest.append(d + end, n - end);
    bytes.clear();
    bytes.append(rest.getData(), rest.getSize());
  }
}

}  // namespace

HttpConnection::HttpConnection() = default;

HttpConnection::~HttpConnection() {
  host.clear();
  if (tlsSession) ObjectBase::checkedDelete(tlsSession);
  tlsSession = nullptr;
  connTag = 0;
}

void HttpConnection::release() {
  if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool HttpConnection::checkConnTag(int calledFrom, LogSink& log) const {
  if (connTag == kConnTag) return true;
  log.logError("Invalid HTTP connection object found.");
  log.logDataInt("calledFrom", calledFrom);
  reportInvalidObject(calledFrom);
  return false;
}

bool HttpConnection::receiveEarlyData(const std::uint8_t* data, std::uint32_t n, bool& abort, SocketParams&,
                                      LogSink*) {
  return onDataReceivedWhileSending(data, n, abort);
}

bool HttpConnection::onDataReceivedWhileSending(const std::uint8_t* data, std::uint32_t n, bool& abort) {
  abort = false;
  if (data && n) receivedWhileSending.append(data, n);
  return true;
}

bool HttpConnection::sendRequestHeader(const CharBuilder& text, std::uint32_t timeoutMs, SocketParams& socketParams,
                                       SocketSettings& settings, LogSink& log) {
  LogContextGuard ctx(&log, "sendRequestHeader");
  const std::uint32_t start = tickCount();
  ProgressMonitor* monitor = socketParams.monitor;
  const bool paused = monitor ? monitor->paused : false;
  if (monitor) monitor->paused = true;
  const bool ok = socket.sendBytes(reinterpret_cast<const std::uint8_t*>(text.getString()), text.getSize(),
                                   kHeaderPiece, timeoutMs, &settings, &log, socketParams);
  if (monitor) monitor->paused = paused;
  const std::uint32_t now = tickCount();
  if (now >= start) log.logDataInt64("sendHeaderElapsedMs", now - start);
  if (!ok) {
    log.logError("Failed to send HTTP request header.");
    quickCloseHttpConnection(monitor, log, false);
  }
  return ok;
}

bool HttpConnection::sendRequestBody(bool authOnly, int rqdType, HttpRequestData& requestData,
                                     std::uint32_t timeoutMs, SocketParams& socketParams, SocketSettings& settings,
                                     LogSink& log) {
  if (authOnly || rqdType == 0) return true;
  LogContextGuard ctx(&log, "sendRequestBody");
  if (log.verbose()) {
    log.logDataInt64("idleTimeoutMs", timeoutMs);
    log.logDataInt("rqdType", rqdType);
  }
  const std::uint32_t start = tickCount();
  if (Socket2* s = socket.socket2()) s->setMaxWaitMs(timeoutMs);
  auto sendBuffer = [&](const ByteBuffer& bytes) {
    return socket.sendBytes(bytes.getData(), bytes.getSize(), kBodyPiece, timeoutMs, &settings, &log, socketParams);
  };
  auto sendMultipart = [&]() { return requestData.genMultipartFormData(nullptr, nullptr, &socket, &socketParams, log); };
  bool ok = true;
  switch (rqdType) {
    case 1:
      ok = sendMultipart();
      break;
    case 2:
      if (!log.optionText().containsNoCase("SendQueryParamsInPath")) {
        if (log.verbose()) log.logDataSbMax("encodedBody", requestData.encodedBody, 1000);
        ok = socket.sendBytes(reinterpret_cast<const std::uint8_t*>(requestData.encodedBody.getString()),
                              requestData.encodedBody.getSize(), kBodyPiece, timeoutMs, &settings, &log,
                              socketParams);
      }
      break;
    case 3:
      ok = socket.sendFile(requestData.bodyFilePath.getUtf8(), requestData.fileOffset, requestData.fileChunkSize,
                           timeoutMs, true, &settings, &log, socketParams);
      break;
    case 4:
      ok = sendBuffer(requestData.altBody);
      break;
    case 5:
      if (requestData.numItems() == 0)
        ok = requestData.altBody.getSize() == 0 || sendBuffer(requestData.altBody);
      else
        ok = sendMultipart();
      break;
    default:
      break;
  }
  const std::uint32_t now = tickCount();
  if (now >= start) log.logDataInt64("sendBodyElapsedMs", now - start);
  if (!ok) {
    log.logError("Failed to send HTTP request body.");
    quickCloseHttpConnection(socketParams.monitor, log, false);
  }
  return ok;
}

bool HttpConnection::readPastInterimResponses(HttpOptions& options, ByteBuffer* pending, HttpResult& response,
                                              bool stopAt100, SocketParams& socketParams, LogSink& log) {
  ProgressMonitor* progress = socketParams.monitor;
  for (int skipped = 0;; ++skipped) {
    const int status = response.responseHeader.getStatusCode();
    if (status < 100 || status > 199 || (stopAt100 && status == 100)) return true;
    if (status == 101) {
      log.logError("Unexpected 101 Switching Protocols response.");
      quickCloseHttpConnection(progress, log, false);
      readEnd(progress, false);
      return false;
    }
    if (skipped == kMaxInterimResponses) {
      log.logError("Too many interim responses.");
      log.logDataInt("maxInterimResponses", kMaxInterimResponses);
      quickCloseHttpConnection(progress, log, false);
      readEnd(progress, false);
      return false;
    }
    LogContextGuard again(&log, status == 100 ? "unexpected100Continue" : "interimResponse");
    info(progress, "HttpInfo", "Begin reading response again");
    if (progress && progress->abortCheck(&log)) return false;
    readBegin(progress);
    socket.beginPerformanceChunk(true, &log);
    ByteBuffer headerBytes;
    if (!readResponseHeader(options, pending, headerBytes, socketParams, log) ||
        !response.responseHeader.loadResponseHeaderBytes(headerBytes, log)) {
      quickCloseHttpConnection(progress, log, false);
      readEnd(progress, false);
      return false;
    }
    socket.endPerformanceChunk(true, progress, &log);
    logStatus(response, progress, log);
  }
}

bool HttpConnection::earlyResponse(HttpOptions& options, HttpResult& response, ByteBuffer& body,
                                   ProgressMonitor* progress, LogSink& log) {
  log.logError("sendRequestBody failed.");
  log.logDataInt64("numBytesReceivedWhileSending", receivedWhileSending.getSize());
  if (receivedWhileSending.getSize())
    log.logDataN("responseReceivedWhileSending", reinterpret_cast<const char*>(receivedWhileSending.getData()),
                 receivedWhileSending.getSize());
  sendEnd(progress, false);
  dropInterimResponses(receivedWhileSending);
  if (receivedWhileSending.getSize() == 0) return false;
  if (!response.responseHeader.loadResponseHeaderBytes(receivedWhileSending, log)) return false;
  const std::uint8_t* data = receivedWhileSending.getData();
  const std::uint32_t size = receivedWhileSending.getSize();
  for (std::uint32_t i = 0; i + 4 <= size; ++i) {
    if (std::memcmp(data + i, "\r\n\r\n", 4) == 0) {
      body.append(data + i + 4, size - i - 4);
      break;
    }
  }
  checkSaveCookies(response, options, log, progress);
  logStatus(response, progress, log);
  const int status = response.responseHeader.getStatusCode();
  // The socket is gone; nothing else can be read from it.
  mustNotReuse = true;
  if (status > 299 || checkRequiredContentType(options, response, progress, log)) {
    if (status == 407) {
      log.logError("Proxy authentication failed or not satisfied.");
      return false;
    }
    return true;
  }
  return false;
}

bool HttpConnection::fullHttpRequest(bool authOnly, int rqdType, const CharBuilder& hostText, int portNum,
                                     bool useTls, bool keepColon, HttpOptions& options, SocketSettings& settings,
                                     const CharBuilder& startLine, const CharBuilder& requestTarget,
                                     const CharBuilder& header, HttpRequestData& requestData, HttpResult& response,
                                     ByteBuffer& body, SocketParams& socketParams, LogSink& log) {
  LogContextGuard ctx(&log, "fullHttpRequest");
  ProgressMonitor* progress = socketParams.monitor;
  if (!checkConnTag(102, log)) return false;
  response.resetForRequest();
  body.clear();
  mustNotReuse = false;
  lastRequestRetryable = false;

  if (hostText.getSize() == 0) {
    log.logError("No domain");
    return false;
  }
  if (portNum == 0) portNum = 80;
  log.logDataSb("domain", hostText);
  log.logDataInt("port", portNum);
  log.logDataBool("ssl", useTls);

  socketParams.proxyResponseHeader.clear();
  const std::uint32_t connectStart = tickCount();
  if (!openHttpConnection(options, settings, hostText, portNum, useTls, keepColon, socketParams, log)) {
    if (socketParams.connectFailReason == kConnectProxyFailed && socketParams.proxyResponseHeader.getSize())
      response.responseHeader.loadResponseHeader(socketParams.proxyResponseHeader.getString(), log);
    return false;
  }
  log.logElapsedMs("connectTime", connectStart);
  if (progress && progress->abortCheck(&log)) return false;

  headerReadFailed = false;
  requestSendFailed = false;

  CharBuilder verb;
  {
    const char* sp = std::strchr(startLine.getString(), ' ');
    verb.appendN(startLine.getString(), sp ? static_cast<std::uint32_t>(sp - startLine.getString())
                                           : startLine.getSize());
  }
  const bool isHead = verb.equalsNoCase("HEAD");
  const bool isGet = verb.equalsNoCase("GET");
  lastVerbHead = isHead;

  {
    CharBuilder begin;
    begin.appendSb(verb);
    begin.append(",");
    begin.appendSb(requestTarget);
    info(progress, "HttpRequestBegin", begin.getString());
  }
  if (log.verbose()) {
    log.logDataSbTrimmed("startLine", startLine);
    LogContextGuard full(&log, "fullRequestHeader");
    CharBuilder masked;
    maskCredentialLines(header, masked);
    log.logDataSbTrimmed("requestHeader", masked);
  }
  info(progress, "RequestHeader", header.getString());

  CharBuilder request;
  request.appendSb(startLine);
  request.appendSb(header);
  if (!checkConnTag(103, log)) return false;

  if (progress) {
    const std::int64_t total = request.getSize() + requestData.computeRequestDataSize(rqdType, log);
    progress->progressInfoInt64("StartSendingRequest", total);
    if (!options.percentDoneOnDownload) progress->progressReset(total + 512, &log);
  }
  response.setRequestHeader(request.getString());
  if (!checkConnTag(104, log)) return false;

  socket.beginPerformanceChunk(false, &log);
  sendBegin(progress);
  if (!sendRequestHeader(request, options.ReadTimeoutMs, socketParams, settings, log)) {
    sendEnd(progress, false);
    requestSendFailed = true;
    lastRequestRetryable = isIdempotent(verb) || socket.lastBytesSent() == 0;
    return false;
  }
  // From here the request has reached the socket: only an idempotent one
  // may be sent again after a lost connection.
  lastRequestRetryable = isIdempotent(verb);
  if (!checkConnTag(105, log)) return false;

  bool finalReceived = false;
  bool expectRan = false;
  if (request.containsNoCase("\nExpect:") && request.containsNoCase("100-continue")) {
    LogContextGuard expect(&log, "expect100Continue");
    expectRan = true;
    info(progress, "HttpInfo", "Begin reading 100-continue response.");
    if (progress && progress->abortCheck(&log)) return false;
    sendEnd(progress, true);
    readBegin(progress);
    if (!checkConnTag(106, log)) return false;
    socket.beginPerformanceChunk(true, &log);
    ByteBuffer interim;
    const bool got = readResponseHeader(options, nullptr, interim, socketParams, log);
    socket.endPerformanceChunk(false, progress, &log);
    readEnd(progress, got);
    if (got) {
      socket.endPerformanceChunk(true, progress, &log);
      HttpResult temp;
      temp.responseHeader.loadResponseHeaderBytes(interim, log);
      checkSaveCookies(temp, options, log, progress);
      logStatus(temp, progress, log);
      // Other interim answers (103 Early Hints) may come before the 100 or
      // the final response.
      if (temp.responseHeader.getStatusCode() != 100) {
        if (!readPastInterimResponses(options, nullptr, temp, true, socketParams, log)) return false;
        checkSaveCookies(temp, options, log, progress);
      }
      if (temp.responseHeader.getStatusCode() != 100) {
        LockGuard lock(&response);
        LockGuard header(&response.responseHeader);
        response.responseHeader.copyFrom(temp.responseHeader);
        finalReceived = true;
        // The server may still wait for the body we did not send: nothing
        // more may follow on this connection.
        mustNotReuse = true;
      }
    } else {
      log.logError("Failed to receive the 100-continue response, continuing anyway...");
      // The failed read closed the socket; there is nothing left to send on.
      if (!socket.hasSocket()) return false;
    }
    socket.beginPerformanceChunk(false, &log);
  }

  if (!checkConnTag(107, log)) return false;
  if (!finalReceived) {
    if (expectRan) sendBegin(progress);
    receivedWhileSending.clear();
    if (!isGet && !isHead) {
      socket.beginPerformanceChunk(false, &log);
      socketParams.earlyDataSink = this;
      const bool sent = sendRequestBody(authOnly, rqdType, requestData, options.ReadTimeoutMs, socketParams,
                                        settings, log);
      socketParams.earlyDataSink = nullptr;
      if (!sent) return earlyResponse(options, response, body, progress, log);
    }
    if (progress) sendEnd(progress, true);
    if (!checkConnTag(108, log)) return false;
    info(progress, "HttpInfo", "Begin reading response");
    if (progress && progress->abortCheck(&log)) return false;
    readBegin(progress);
    socket.beginPerformanceChunk(true, &log);
    if (!checkConnTag(109, log)) return false;
    ByteBuffer headerBytes;
    const bool got = readResponseHeader(options, &receivedWhileSending, headerBytes, socketParams, log);
    socket.endPerformanceChunk(false, progress, &log);
    if (!got) {
      readEnd(progress, false);
      return false;
    }
    socket.endPerformanceChunk(true, progress, &log);
    if (!response.responseHeader.loadResponseHeaderBytes(headerBytes, log)) {
      log.logError("Failed to parse the response header.");
      quickCloseHttpConnection(progress, log, false);
      readEnd(progress, false);
      return false;
    }
    checkSaveCookies(response, options, log, progress);
    logStatus(response, progress, log);
  }

  // A 100 nobody asked for, 103 Early Hints and the other interim answers
  // precede the final response and carry no body.
  if (response.responseHeader.getStatusCode() / 100 == 1) {
    if (!readPastInterimResponses(options, &receivedWhileSending, response, false, socketParams, log)) return false;
    checkSaveCookies(response, options, log, progress);
  }

  const int status = response.responseHeader.getStatusCode();
  if (status < 300 && !checkRequiredContentType(options, response, progress, log)) return false;

  std::uint64_t bodyBytes = 0;
  if (!isHead) {
    std::unique_ptr<Output> output;
    if (options.streamResponseBodyPath.getSize()) {
      log.logDataSb("streamResponseBodyPath", options.streamResponseBodyPath);
      output.reset(OutputFile::createFileUtf8(options.streamResponseBodyPath.getString(), &log));
      if (!output) return false;
    } else {
      output.reset(new (std::nothrow) OutputBuffer(&body));
      if (!output) return false;
    }
    socket.beginPerformanceChunk(true, &log);
    const bool read = readResponseBody(options, response, &receivedWhileSending, *output, false, socketParams, log);
    bodyBytes = output->numBytesWritten;
    output.reset();
    if (log.verbose()) log.logDataInt64("responseBodySize", body.getSize());
    if (status >= 400 && body.getSize() && (log.verbose() || body.getSize() <= 8192))
      log.logDataN("errResponseBody", reinterpret_cast<const char*>(body.getData()), body.getSize());
    if (!read) {
      readEnd(progress, false);
      return false;
    }
    socket.endPerformanceChunk(true, progress, &log);
  }

  readEnd(progress, true);
  checkCloseConnection(mustNotReuse, options, response, progress, log);
  // Nothing to unpack without body bytes (HEAD, 204, 304, an empty body).
  if (bodyBytes > 0 && !checkUngzipResponse(options, response, body, 0, progress, log)) {
    log.logError("Failed to ungzip response body.");
    return false;
  }
  if (status == 407) {
    log.logError("Proxy authentication failed or not satisfied.");
    return false;
  }
  return true;
}

// Lost-connection retries ---------------------------------------------------

bool HttpConnection::retryAfterLostConnection(const char* contextName, bool checkTags,
                                              const std::function<bool()>& flow, LogSink& log) {
  if (checkTags && !checkConnTag(110, log)) return false;
  if (flow()) return true;
  // A dead pooled connection shows at the send or at the response header.
  // Only a request that may safely arrive twice is sent again: an
  // idempotent verb, or one of which no byte reached the socket.
  if (freshConnection || !(headerReadFailed || requestSendFailed) || !lastRequestRetryable) return false;
  LogContextGuard ctx(&log, contextName);
  if (checkTags && !checkConnTag(111, log)) return false;
  return flow();
}

bool HttpConnection::retryAfterLostConnectionDiscovered1(const std::function<bool()>& flow, LogSink& log) {
  return retryAfterLostConnection("retryAfterLostConnectionDiscovered1", false, flow, log);
}

bool HttpConnection::retryAfterLostConnectionDiscovered2(const std::function<bool()>& flow, LogSink& log) {
  return retryAfterLostConnection("retryAfterLostConnectionDiscovered2", true, flow, log);
}

bool HttpConnection::retryAfterLostConnectionDiscovered3(const std::function<bool()>& flow, LogSink& log) {
  return retryAfterLostConnection("retryAfterLostConnectionDiscovered3", false, flow, log);
}
