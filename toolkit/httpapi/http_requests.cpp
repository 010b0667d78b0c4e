// Posts, puts and full requests of the HTTP object: requests with a body
// of their own or built by the caller, each one full exchange on a pooled
// connection through fullRequest.
//
// An exchange that lost its connection or ended short of its body fails
// whatever status line arrived; the partial answer stays in the last
// result (and its body in the last body text) for diagnosis.
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/kernel32/win_time.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/encoding_id.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/http/http_result.h"
#include "toolkit/http/url_object.h"
#include "toolkit/httpapi/http_impl.h"
#include "toolkit/httpapi/http_request_impl.h"
#include "toolkit/httpapi/http_response_impl.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/net/socket_params.h"

namespace {

constexpr std::uint32_t kSmallBody = 8192;

struct TrimmedUrl : MultiString {
  explicit TrimmedUrl(MultiString& url) {
    copyFrom(url);
    trim();
  }
};

HttpImpl* ownerOf(ImplBase& owner) { return dynamic_cast<HttpImpl*>(&owner); }

bool isPut(const char* verb) { return CharBuilder(verb).equalsNoCase("PUT"); }

void setPathFromUrl(HttpRequestModel& request, const UrlObject& url) {
  request.path.setSb(url.path);
  if (request.path.getSize() == 0) request.path.setString("/");
  if (url.query.getSize()) {
    request.path.appendChar('?');
    request.path.appendSb(url.query);
  }
}

// "Content-MD5" of the bytes that go out: with gzip on, the compressed
// ones (RFC 1864), which the receiver checks before it inflates.
void md5OfSentBytes(HttpRequestModel& request, bool md5, LogSink& log) {
  if (!md5) return;
  CharBuilder encoding;
  if (!request.getHeaderField("Content-Encoding", encoding) || !encoding.equalsNoCase("gzip")) return;
  std::uint8_t digest[Md5::kDigestSize];
  Md5::digestBuffer(request.reqData.altBody, digest);
  CharBuilder text;
  ByteBuffer::encodeBytes("base64", digest, sizeof digest, text);
  request.setHeaderField("Content-MD5", text.getString(), false, &log);
}

// The body as text in the response's charset, utf-8 when it names none.
void bodyText(const ByteBuffer& body, HttpResult& result, MultiString& out) {
  CharBuilder charset;
  result.responseHeader.getCharset(charset);
  charset.removeChar('"');
  out.appendBytesCharsetName(body, charset.getSize() ? charset.getString() : "utf-8");
}

// The frame of a task-capable method that returns a response object: as
// runTaskCapable, the object of a task left in the task's result slot.
template <class Record, class Body>
HttpResponseImpl* runObjectTask(HttpImpl& http, const char* method, std::int32_t id, Record record, Body body) {
  LockGuard lock(static_cast<ImplBase*>(&http));
  if (http.get_TaskRunning()) {
    http.enterMethod(method);
    http.checkNotBusy(http.getLog());
    return nullptr;
  }
  if (!http.get_BackgroundMode()) return body();
  http.enterMethod(method);
  http.beginTask(id);
  record(static_cast<HttpTaskState&>(http));
  http.startTaskThread(http, http.getLog());
  http.getLog().leaveContext();
  return nullptr;
}

// The request of PText and PBinary into a new response object, which the
// caller gets whenever a status was received, a failing one included.
HttpResponseImpl* bodyRequest(HttpImpl& http, const char* verb, MultiString& url, const ByteBuffer& body,
                              MultiString& contentType, bool md5, bool gzip, bool background,
                              ProgressEventSink* progress, LogSink& log, bool& ok) {
  ok = false;
  HttpResponseImpl* response = HttpResponseImpl::create();
  if (!response) return nullptr;
  ok = http.binaryRequest(verb, url, nullptr, body, contentType, md5, gzip, response->getResult(),
                          response->bodyBuffer(), background, progress, log);
  response->setDomainFromUrl(url.getUtf8(), log);
  if (!ok && response->get_StatusCode() == 0) {
    ImplBase::releaseChecked(response);
    return nullptr;
  }
  return response;
}

bool keepObject(HttpTaskState& task, HttpResponseImpl* response) {
  if (!response) return false;
  task.setBgResultObject(response);
  return true;
}

}  // namespace

// ---- Shared steps

void HttpImpl::keepErrorResponseText(const ByteBuffer& body, HttpResult& result) {
  if (!get_KeepLargeResponseBody() && body.getSize() > kMaxKeptResponseBody) return;
  MultiString text;
  bodyText(body, result, text);
  setLastResponseBody(text);
}

void HttpImpl::finalizeRequestHeader(HttpRequestModel& request, const CharBuilder& host, std::int32_t port,
                                     LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard ctx(&log, "finalizeRequestHeader");
  MimeHeader& defaults = options.defaultHeaders;
  for (std::int32_t i = 0; i < defaults.numFields(); ++i) {
    CharBuilder name, value;
    if (defaults.getFieldName(i, name) && defaults.getFieldValueAt(i, value))
      request.setHeaderField(name.getString(), value.getString(), true, &log);
  }
  if (!defaults.hasField("host")) {
    if (log.verbose()) log.logInfo("Auto-adding Host header.");
    CharBuilder text;
    // An IPv6 literal goes in brackets, or its colons would read as a port.
    const bool ipv6 = host.contains(":");
    if (ipv6) text.appendChar('[');
    text.appendSb(host);
    if (ipv6) text.appendChar(']');
    if (port != 80 && port != 443) {
      text.appendChar(':');
      text.appendInt(port);
    }
    request.m_host.setSb(text);
  }
  if (!request.hasHeaderField("Accept-Encoding"))
    request.setHeaderField("Accept-Encoding", options.AllowGzip ? "gzip" : "", true, &log);
}

bool HttpImpl::fullRequest(const CharBuilder& host, std::int32_t port, bool tls, bool ipv6, HttpRequestModel& request,
                           HttpResult& result, ByteBuffer& body, bool background, ProgressEventSink* progress,
                           LogSink& log) {
  LogContextGuard ctx(&log, "fullRequest");
  if (!hasValidTag()) return false;
  LockGuard lock(static_cast<ImplBase*>(this));
  PossibleLoginDomainError(log);
  result.clear();
  MultiString none;
  setLastResponseBody(none);
  body.clear();

  HttpConnection* conn = pool.findAddHttpConn(host, port, tls, false, &options, *this, log);
  if (!conn) return false;
  if (!conn->checkConnTag(101, log)) {
    conn->release();
    return false;
  }
  conn->setSessionLogFile(pool.sessionLogFilename.getUtf8());
  TaskEventBridgeScope bridgeScope(bridge(), progress, !background && !get_TaskRunning());
  ProgressMonitorPtr monitor(&bridge(), static_cast<std::uint32_t>(getHeartbeatMs()),
                             static_cast<std::uint32_t>(getPercentDoneScale()), 0);
  if (log.verbose()) {
    request.httpRequest(log);
    options.dump(log);
  }
  SocketParams socketParams(monitor.get());
  bool ok = conn->retryAfterLostConnectionDiscovered2(pool, options, *this, host, port, tls, ipv6, request, result,
                                                      body, socketParams, log);
  connectFailReason = socketParams.connectFailReason;
  conn->lastUsedTick = GetTickCount();
  conn->release();

  const int status = result.responseHeader.getStatusCode();
  if (!ok && status != 0) {
    log.logDataInt("responseStatusCode", status);
    // An answer that arrived whole counts; one cut short does not.
    const bool shortBody = result.responseHeader.getHasContentLength() && !request.verb.equalsNoCase("HEAD") &&
                           static_cast<std::int64_t>(body.getSize()) < result.responseHeader.getContentLength();
    if (socketParams.hasHardFailure() || socketParams.timedOutFlag || shortBody)
      log.logError("The response was not received whole.");
    else
      ok = true;
  }
  if (!ok) pool.removeNonConnected(log);
  if (ok) monitor.consumeRemaining(&log);
  log.logDataInt("success", ok ? 1 : 0);
  return ok;
}

bool HttpImpl::fullRequestStatus(UrlObject& url, HttpRequestModel& request, HttpResult& result, ByteBuffer& body,
                                 bool background, ProgressEventSink* progress, LogSink& log) {
  bool ok = fullRequest(url.host, url.port, url.tls, url.ipv6, request, result, body, background, progress, log);
  if (&result != &lastResult) lastResult.copyFrom(result);
  const int status = result.responseHeader.getStatusCode();
  if (ok && status >= 400) {
    log.logDataInt("responseStatus", status);
    ok = false;
  }
  return ok;
}

HttpResponseImpl* HttpImpl::fullRequestResponse(UrlObject& url, HttpRequestModel& request, bool background,
                                                ProgressEventSink* progress, LogSink& log) {
  HttpResponseImpl* response = HttpResponseImpl::create();
  if (!response) return nullptr;
  const bool ok = fullRequest(url.host, url.port, url.tls, url.ipv6, request, response->getResult(),
                              response->bodyBuffer(), background, progress, log);
  lastResult.copyFrom(response->getResult());
  if (!ok) {
    keepErrorResponseText(response->bodyBuffer(), response->getResult());
    ImplBase::releaseChecked(response);
    return nullptr;
  }
  response->setDomainFromUrl(url.host.getString(), log);
  response->setDomain(url.host.getString());
  return response;
}

bool HttpImpl::binaryRequest(const char* verb, MultiString& url, const char* bodyFilePath, const ByteBuffer& body,
                             MultiString& contentType, bool md5, bool gzip, HttpResult& result, ByteBuffer& out,
                             bool background, ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard ctx(&log, "binaryRequest");
  out.clear();
  MultiString target;
  target.copyFrom(url);
  target.substituteVars(urlVars, kEncUrl);
  UrlObject parsed;
  HttpRequestModel request;
  bool ok = parsed.loadUrl(target.getUtf8(), &log) &&
            request.buildBinaryRequest(verb, parsed, bodyFilePath, body, contentType, md5, gzip, log);
  if (ok) {
    if (!bodyFilePath) md5OfSentBytes(request, md5, log);
    finalizeRequestHeader(request, parsed.host, parsed.port, log);
    ok = fullRequestStatus(parsed, request, result, out, background, progress, log);
  }
  if (!ok) log.logError("Failed.");
  return ok;
}

bool HttpImpl::binaryRequestX(const char* verb, MultiString& url, const char* bodyFilePath, const ByteBuffer& body,
                              MultiString& contentType, bool md5, bool gzip, HttpResult& result, MultiString& out,
                              bool background, ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard ctx(&log, "binaryRequestX");
  out.clear();
  ByteBuffer answer;
  const bool ok = binaryRequest(verb, url, bodyFilePath, body, contentType, md5, gzip, result, answer, background,
                                progress, log);
  if (!ok) {
    keepErrorResponseText(answer, result);
    return false;
  }
  bodyText(answer, result, out);
  if (get_KeepLargeResponseBody() || out.getUtf8Size() <= kMaxKeptResponseBody) setLastResponseBody(out);
  return true;
}

bool HttpImpl::textRequest(const char* verb, MultiString& url, MultiString& text, MultiString& charset,
                           MultiString& contentType, bool md5, bool gzip, MultiString& out, bool background,
                           ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  PossibleLoginDomainError(log);
  out.clear();
  MultiString target;
  target.copyFrom(url);
  target.substituteVars(urlVars, kEncUrl);
  UrlObject parsed;
  if (!parsed.loadUrl(target.getUtf8(), &log)) return false;
  HttpRequestModel request;
  if (!request.buildTextRequest(verb, parsed, text, charset, contentType, md5, gzip, log)) return false;
  md5OfSentBytes(request, md5, log);
  finalizeRequestHeader(request, parsed.host, parsed.port, log);
  ByteBuffer answer;
  const bool ok = fullRequestStatus(parsed, request, lastResult, answer, background, progress, log);
  if (!ok) {
    keepErrorResponseText(answer, lastResult);
    return false;
  }
  bodyText(answer, lastResult, out);
  return true;
}

void HttpImpl::xmlDeclCharset(const char* xml, CharBuilder& out) {
  out.setString("utf-8");
  if (!xml) return;
  CharBuilder text(xml);
  const std::int64_t at = text.indexOfNoCase("encoding");
  if (at < 0) return;
  const char* p = text.getString() + at + 8;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (blank(*p)) ++p;
  if (*p != '=') return;
  ++p;
  while (blank(*p)) ++p;
  const bool quoted = *p == '"' || *p == '\'';
  if (quoted) ++p;
  const char* end = p;
  while (*end && *end != '"' && *end != '\'' && (quoted || (!blank(*end) && *end != '?' && *end != '>'))) ++end;
  if (end == p) return;
  out.clear();
  out.appendN(p, static_cast<std::uint32_t>(end - p));
}

bool HttpImpl::xmlRpcRequest(const char* verb, MultiString& url, MultiString& xml, MultiString& out, bool background,
                             ProgressEventSink* progress, LogSink& log) {
  CharBuilder charsetName;
  xmlDeclCharset(xml.getUtf8(), charsetName);
  MultiString charset, contentType;
  charset.setUtf8Sb(charsetName);
  contentType.setUtf8("text/xml");
  return textRequest(verb, url, xml, charset, contentType, false, false, out, background, progress, log);
}

HttpResponseImpl* HttpImpl::textBodyRequest(const char* logName, const char* verb, MultiString& url,
                                            MultiString& text, MultiString& charset, MultiString& contentType,
                                            bool md5, bool gzip, bool background, ProgressEventSink* progress,
                                            LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog(logName, log);
  ByteBuffer bytes;
  if (!textToCharsetBytesNamed(charset.getUtf8(), text, bytes, false, false, log)) {
    log.logError("Warning: Failed to convert text body to the given charset");
    log.logData("charset", charset.getUtf8());
  }
  options.percentDoneOnDownload = text.getUtf8Size() <= kSmallBody && !isPut(verb);
  bool ok = false;
  HttpResponseImpl* response = bodyRequest(*this, verb, url, bytes, contentType, md5, gzip, background, progress, log, ok);
  logSuccessTo(ok, log);
  log.leaveContext();
  return response;
}

HttpResponseImpl* HttpImpl::binaryBodyRequest(const char* logName, const char* verb, MultiString& url,
                                              const ByteBuffer& body, MultiString& contentType, bool md5, bool gzip,
                                              bool background, ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog(logName, log);
  options.percentDoneOnDownload = body.getSize() <= kSmallBody && !isPut(verb);
  bool ok = false;
  HttpResponseImpl* response = bodyRequest(*this, verb, url, body, contentType, md5, gzip, background, progress, log, ok);
  logSuccessTo(ok, log);
  log.leaveContext();
  return response;
}

HttpResponseImpl* HttpImpl::postJsonCore(MultiString& url, MultiString& contentType, MultiString& json,
                                         bool background, ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  MultiString target;
  target.copyFrom(url);
  target.substituteVars(urlVars, kEncUrl);
  UrlObject parsed;
  if (!parsed.loadUrl(target.getUtf8(), &log)) {
    logSuccessTo(false, log);
    return nullptr;
  }
  HttpRequestModel request;
  request.setBodyString(json.getUtf8());
  request.setVerb("POST");
  setPathFromUrl(request, parsed);
  request.setHeaderField("Accept", contentType.getUtf8(), false, &log);
  if (!m_noContentEncoding) request.setHeaderField("Content-Encoding", "identity", false, &log);
  request.contentType.setString(contentType.getUtf8());
  finalizeRequestHeader(request, parsed.host, parsed.port, log);
  options.percentDoneOnDownload = json.getUtf8Size() <= kSmallBody;
  HttpResponseImpl* response = fullRequestResponse(parsed, request, background, progress, log);
  if (response) response->setDomainFromUrl(parsed.host.getString(), log);
  logSuccessTo(response != nullptr, log);
  return response;
}

HttpResponseImpl* HttpImpl::postBody(MultiString& url, MultiString& body, ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard ctx(&log, "postBody");
  log.logData("url", url.getUtf8());
  UrlObject parsed;
  if (!parsed.loadUrl(url.getUtf8(), &log)) return nullptr;
  HttpRequestModel request;
  request.setVerb("POST");
  request.setBodyString(body.getUtf8());
  setPathFromUrl(request, parsed);
  finalizeRequestHeader(request, parsed.host, parsed.port, log);
  options.percentDoneOnDownload = body.getUtf8Size() <= kSmallBody;
  HttpResponseImpl* response = fullRequestResponse(parsed, request, false, progress, log);
  if (response) response->setDomainFromUrl(parsed.host.getString(), log);
  return response;
}

HttpResponseImpl* HttpImpl::postUrlEncodedUtf8(MultiString& url, HttpRequestImpl& request,
                                               ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard ctx(&log, "postUrlEncodedUtf8");
  log.logData("url", url.getUtf8());
  options.percentDoneOnDownload = true;
  UrlObject parsed;
  if (!parsed.loadUrl(url.getUtf8(), &log)) return nullptr;
  LockGuard requestLock(&request);
  request.setFromUrlNoLog(url.getUtf8(), false);
  request.model().setVerb("POST");
  request.model().contentType.setString("application/x-www-form-urlencoded");
  HttpResponseImpl* response = fullRequestResponse(parsed, request.model(), false, progress, log);
  if (response) response->setDomainFromUrl(parsed.host.getString(), log);
  return response;
}

// ---- Inner steps

HttpResponseImpl* HttpImpl::postXmlInner(MultiString& url, MultiString& xml, MultiString& charset, bool background,
                                         ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog("PostXml", log);
  log.logData("url", url.getUtf8());
  log.logData("charset", charset.getUtf8());
  if (!options.Login.isEmpty()) log.logData("HttpLogin", options.Login.getUtf8());
  MultiString target;
  target.copyFrom(url);
  target.substituteVars(urlVars, kEncUrl);
  UrlObject parsed;
  if (!parsed.loadUrl(target.getUtf8(), &log)) {
    log.leaveContext();
    return nullptr;
  }
  ByteBuffer bytes;
  textToCharsetBytesNamed(charset.getUtf8(), xml, bytes, false, false, log);
  HttpRequestModel request;
  request.setVerb("POST");
  request.contentType.setString("application/xml");
  request.setBody(bytes);
  setPathFromUrl(request, parsed);
  finalizeRequestHeader(request, parsed.host, parsed.port, log);
  options.percentDoneOnDownload = xml.getUtf8Size() <= kSmallBody;
  HttpResponseImpl* response = fullRequestResponse(parsed, request, background, progress, log);
  if (response) response->setDomainFromUrl(parsed.host.getString(), log);
  logSuccessTo(response != nullptr, log);
  log.leaveContext();
  return response;
}

HttpResponseImpl* HttpImpl::postUrlEncodedInner(MultiString& url, HttpRequestImpl& request, bool background,
                                                ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog("PostUrlEncoded", log);
  log.logData("url", url.getUtf8());
  request.logRequest(log);
  options.percentDoneOnDownload = true;
  MultiString target;
  target.copyFrom(url);
  target.substituteVars(urlVars, kEncUrl);
  UrlObject parsed;
  HttpResponseImpl* response = nullptr;
  if (parsed.loadUrl(target.getUtf8(), &log)) {
    LockGuard requestLock(&request);
    request.setFromUrlNoLog(target.getUtf8(), false);
    request.model().setVerb("POST");
    request.model().contentType.setString("application/x-www-form-urlencoded");
    response = fullRequestResponse(parsed, request.model(), background, progress, log);
    if (response) response->setDomainFromUrl(parsed.host.getString(), log);
  }
  logSuccessTo(response != nullptr, log);
  log.leaveContext();
  return response;
}

bool HttpImpl::binaryXInner(const char* logName, const char* verb, bool logUrl, MultiString& url,
                            const ByteBuffer& body, MultiString& contentType, bool md5, bool gzip, MultiString& out,
                            bool background, ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog(logName, log);
  if (logUrl) log.logData("url", url.getUtf8());
  options.percentDoneOnDownload = !isPut(verb) && body.getSize() <= kSmallBody;
  const bool ok = binaryRequestX(verb, url, nullptr, body, contentType, md5, gzip, lastResult, out, background,
                                 progress, log);
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

bool HttpImpl::putTextInner(MultiString& url, MultiString& text, MultiString& charset, MultiString& contentType,
                            bool md5, bool gzip, MultiString& out, bool background, ProgressEventSink* progress,
                            LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog("PutText", log);
  log.logData("url", url.getUtf8());
  log.logData("charset", charset.getUtf8());
  log.logData("contentType", contentType.getUtf8());
  log.logDataInt("bMd5", md5 ? 1 : 0);
  log.logDataInt("bGzip", gzip ? 1 : 0);
  out.clear();
  options.percentDoneOnDownload = false;
  const bool ok = textRequest("PUT", url, text, charset, contentType, md5, gzip, out, background, progress, log);
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

bool HttpImpl::xmlRpcInner(const char* logName, const char* verb, MultiString& url, MultiString& xml,
                           MultiString& out, bool background, ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog(logName, log);
  log.logData("url", url.getUtf8());
  out.clear();
  options.percentDoneOnDownload = !isPut(verb) && xml.getUtf8Size() <= kSmallBody;
  const bool ok = xmlRpcRequest(verb, url, xml, out, background, progress, log);
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

HttpResponseImpl* HttpImpl::synchronousInner(MultiString& domain, std::int32_t port, bool tls,
                                             HttpRequestImpl& request, bool background, ProgressEventSink* progress,
                                             LogSink& log) {
  if (!hasValidTag()) return nullptr;
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog("SynchronousRequest", log);
  log.logData("domain", domain.getUtf8());
  CharBuilder host(domain.getUtf8());
  host.toLowerCase();
  if (host.contains("http://") || host.contains("https://")) {
    log.logError("The 1st argument to the SynchronousRequest method should contain just the domain, NOT the entire "
                 "URL.");
    logSuccessTo(false, log);
    log.leaveContext();
    return nullptr;
  }
  host.removeChar('/');
  log.logDataInt("port", port);
  log.logData("ssl", tls ? "True" : "False");
  LockGuard requestLock(&request);
  MultiString source;
  request.getSourceUrl(source);
  if (!source.isEmpty()) log.logData("originallySetFromUrl", source.getUtf8());
  request.logRequest(log);
  const bool ipv6 = host.contains(":");
  if (ipv6) log.logInfo("Assuming an ipv6 address because the domain contains a ':' char.");
  if (log.verbose()) {
    log.logDataInt("readTimeout", options.ReadTimeoutMs / 1000);
    log.logDataInt("connectTimeout", get_ConnectTimeout());
  }
  const DWORD start = GetTickCount();
  HttpResponseImpl* response = HttpResponseImpl::create();
  if (response) {
    options.percentDoneOnDownload = true;
    HttpRequestModel& model = request.model();
    if (model.verb.equalsNoCase("POST") || model.verb.equalsNoCase("PUT")) {
      const std::int64_t size = model.reqData.computeRequestDataSize(model.getRqdType(false, log), log);
      if (log.verbose()) log.logDataInt64("approxRequestSize", size);
      if (size > kSmallBody) options.percentDoneOnDownload = false;
    }
    const bool ok = fullRequest(host, port, tls, ipv6, model, response->getResult(), response->bodyBuffer(),
                                background, progress, log);
    lastResult.copyFrom(response->getResult());
    response->setDomain(domain.getUtf8());
    if (!ok) {
      keepErrorResponseText(response->bodyBuffer(), response->getResult());
      ImplBase::releaseChecked(response);
      response = nullptr;
    }
  }
  const DWORD now = GetTickCount();
  if (now >= start && now - start <= 899999999u) {
    char text[64];
    std::snprintf(text, sizeof text, "Elapsed time: %u millisec", static_cast<unsigned>(now - start));
    log.logData("totalTime", text);
  }
  logSuccessTo(response != nullptr, log);
  log.leaveContext();
  return response;
}

HttpResponseImpl* HttpImpl::getHeadInner(MultiString& url, ProgressEventSink* progress, LogSink& log) {
  (void)log;
  LockGuard lock(static_cast<ImplBase*>(this));
  // On the object's own log, also on the worker.
  enterMethod("GetHead");
  LogSink& own = getLog();
  MultiString target;
  target.copyFrom(url);
  target.substituteVars(urlVars, kEncUrl);
  UrlObject parsed;
  if (!parsed.loadUrl(target.getUtf8(), &own)) {
    own.leaveContext();
    return nullptr;
  }
  HttpRequestModel request;
  setPathFromUrl(request, parsed);
  request.setVerb("HEAD");
  MimeHeader& defaults = options.defaultHeaders;
  for (std::int32_t i = 0; i < defaults.numFields(); ++i) {
    CharBuilder name, value;
    if (defaults.getFieldName(i, name) && defaults.getFieldValueAt(i, value))
      request.setHeaderField(name.getString(), value.getString(), true, &own);
  }
  for (const char* name : {"User-Agent", "Accept", "Accept-Language", "Content-Type", "Content-Length"})
    request.mimeHeader.removeField(name, true);
  request.contentType.clear();
  HttpResponseImpl* response = fullRequestResponse(parsed, request, false, progress, own);
  if (response) response->setDomainFromUrl(parsed.host.getString(), own);
  logSuccess(response != nullptr);
  setLastMethodSuccess(response != nullptr);
  own.leaveContext();
  return response;
}

// ---- Public steps

HttpResponseImpl* HttpImpl::PostXml(MultiString& url, MultiString& xml, MultiString& charset,
                                    ProgressEventSink* progress) {
  HttpResponseImpl* response = runObjectTask(
      *this, "PostXml", kTaskPostXml,
      [&](HttpTaskState& t) {
        t.appendArgText(url.getUtf8());
        t.appendArgText(xml.getUtf8());
        t.appendArgText(charset.getUtf8());
      },
      [&] { return postXmlInner(url, xml, charset, false, progress, getLog()); });
  if (response) response->setDomainFromUrl(url.getUtf8(), getLog());
  return response;
}

HttpResponseImpl* HttpImpl::PostUrlEncoded(MultiString& url, HttpRequestImpl& request, ProgressEventSink* progress) {
  TrimmedUrl target(url);
  HttpResponseImpl* response = runObjectTask(
      *this, "PostUrlEncoded", kTaskPostUrlEncoded,
      [&](HttpTaskState& t) {
        t.appendArgText(target.getUtf8());
        CharBuilder xml;
        NullLog quiet;
        request.toTaskXml(xml, quiet);
        t.appendArgText(xml.getString());
      },
      [&] { return postUrlEncodedInner(target, request, false, progress, getLog()); });
  if (response) response->setDomainFromUrl(target.getUtf8(), getLog());
  return response;
}

HttpResponseImpl* HttpImpl::PostJson(MultiString& url, MultiString& json, ProgressEventSink* progress) {
  MultiString type;
  type.setUtf8("application/json");
  return PostJson2(url, type, json, progress);
}

HttpResponseImpl* HttpImpl::PostJson2(MultiString& url, MultiString& contentType, MultiString& json,
                                      ProgressEventSink* progress) {
  TrimmedUrl target(url);
  auto inner = [this](MultiString& u, MultiString& type, MultiString& text, bool background,
                      ProgressEventSink* sink, LogSink& log) {
    LockGuard lock(static_cast<ImplBase*>(this));
    enterMethodWithLog("PostJson", log);
    log.logData("url", u.getUtf8());
    log.logData("contentType", type.getUtf8());
    log.logDataInt("jsonUtf8Size", static_cast<std::int32_t>(text.getUtf8Size()));
    if (!options.Login.isEmpty()) log.logData("HttpLogin", options.Login.getUtf8());
    HttpResponseImpl* r = postJsonCore(u, type, text, background, sink, log);
    log.leaveContext();
    return r;
  };
  HttpResponseImpl* response = runObjectTask(
      *this, "PostJson", kTaskPostJson,
      [&](HttpTaskState& t) {
        t.appendArgText(target.getUtf8());
        t.appendArgText(contentType.getUtf8());
        t.appendArgText(json.getUtf8());
      },
      [&] { return inner(target, contentType, json, false, progress, getLog()); });
  if (response) response->setDomainFromUrl(target.getUtf8(), getLog());
  return response;
}

bool HttpImpl::PostBinary(MultiString& url, const ByteBuffer& body, MultiString& contentType, bool md5, bool gzip,
                          MultiString& out, ProgressEventSink* progress) {
  return runTaskCapable(
      *this, *this, "PostBinary", kTaskPostBinary,
      [&](HttpTaskState& t) {
        t.appendArgText(url.getUtf8());
        t.appendArgBytes(body);
        t.appendArgText(contentType.getUtf8());
        t.appendArgBool(md5);
        t.appendArgBool(gzip);
      },
      [&] {
        return binaryXInner("PostBinary", "POST", false, url, body, contentType, md5, gzip, out, false, progress,
                            getLog());
      });
}

bool HttpImpl::PutBinary(MultiString& url, const ByteBuffer& body, MultiString& contentType, bool md5, bool gzip,
                         MultiString& out, ProgressEventSink* progress) {
  return runTaskCapable(
      *this, *this, "PutBinary", kTaskPutBinary,
      [&](HttpTaskState& t) {
        t.appendArgText(url.getUtf8());
        t.appendArgBytes(body);
        t.appendArgText(contentType.getUtf8());
        t.appendArgBool(md5);
        t.appendArgBool(gzip);
      },
      [&] {
        return binaryXInner("PutBinary", "PUT", true, url, body, contentType, md5, gzip, out, false, progress,
                            getLog());
      });
}

bool HttpImpl::PutText(MultiString& url, MultiString& text, MultiString& charset, MultiString& contentType, bool md5,
                       bool gzip, MultiString& out, ProgressEventSink* progress) {
  return runTaskCapable(
      *this, *this, "PutText", kTaskPutText,
      [&](HttpTaskState& t) {
        t.appendArgText(url.getUtf8());
        t.appendArgText(text.getUtf8());
        t.appendArgText(charset.getUtf8());
        t.appendArgText(contentType.getUtf8());
        t.appendArgBool(md5);
        t.appendArgBool(gzip);
      },
      [&] { return putTextInner(url, text, charset, contentType, md5, gzip, out, false, progress, getLog()); });
}

HttpResponseImpl* HttpImpl::PText(MultiString& verb, MultiString& url, MultiString& text, MultiString& charset,
                                  MultiString& contentType, bool md5, bool gzip, ProgressEventSink* progress) {
  return runObjectTask(
      *this, "PText", kTaskPText,
      [&](HttpTaskState& t) {
        t.appendArgText(verb.getUtf8());
        t.appendArgText(url.getUtf8());
        t.appendArgText(text.getUtf8());
        t.appendArgText(charset.getUtf8());
        t.appendArgText(contentType.getUtf8());
        t.appendArgBool(md5);
        t.appendArgBool(gzip);
      },
      [&] {
        return textBodyRequest("PText", verb.getUtf8(), url, text, charset, contentType, md5, gzip, false, progress,
                               getLog());
      });
}

HttpResponseImpl* HttpImpl::PBinary(MultiString& verb, MultiString& url, const ByteBuffer& body,
                                    MultiString& contentType, bool md5, bool gzip, ProgressEventSink* progress) {
  return runObjectTask(
      *this, "PBinary", kTaskPBinary,
      [&](HttpTaskState& t) {
        t.appendArgText(verb.getUtf8());
        t.appendArgText(url.getUtf8());
        t.appendArgBytes(body);
        t.appendArgText(contentType.getUtf8());
        t.appendArgBool(md5);
        t.appendArgBool(gzip);
      },
      [&] {
        return binaryBodyRequest("PBinary", verb.getUtf8(), url, body, contentType, md5, gzip, false, progress,
                                 getLog());
      });
}

bool HttpImpl::XmlRpc(MultiString& url, MultiString& xml, MultiString& out, ProgressEventSink* progress) {
  TrimmedUrl target(url);
  return runTaskCapable(
      *this, *this, "XmlRpcPost", kTaskXmlRpc,
      [&](HttpTaskState& t) {
        t.appendArgText(target.getUtf8());
        t.appendArgText(xml.getUtf8());
      },
      [&] { return xmlRpcInner("XmlRpcPost", "POST", target, xml, out, false, progress, getLog()); });
}

bool HttpImpl::XmlRpcPut(MultiString& url, MultiString& xml, MultiString& out, ProgressEventSink* progress) {
  TrimmedUrl target(url);
  return runTaskCapable(
      *this, *this, "XmlRpcPut", kTaskXmlRpcPut,
      [&](HttpTaskState& t) {
        t.appendArgText(target.getUtf8());
        t.appendArgText(xml.getUtf8());
      },
      [&] { return xmlRpcInner("XmlRpcPut", "PUT", target, xml, out, false, progress, getLog()); });
}

HttpResponseImpl* HttpImpl::SynchronousRequest(MultiString& domain, std::int32_t port, bool tls,
                                               HttpRequestImpl& request, ProgressEventSink* progress) {
  return runObjectTask(
      *this, "SynchronousRequest", kTaskSynchronousRequest,
      [&](HttpTaskState& t) {
        t.appendArgText(domain.getUtf8());
        t.appendArgInt(port);
        t.appendArgBool(tls);
        CharBuilder xml;
        NullLog quiet;
        request.toTaskXml(xml, quiet);
        t.appendArgText(xml.getString());
      },
      [&] { return synchronousInner(domain, port, tls, request, false, progress, getLog()); });
}

HttpResponseImpl* HttpImpl::GetHead(MultiString& url, ProgressEventSink* progress) {
  TrimmedUrl target(url);
  return runObjectTask(
      *this, "GetHead", kTaskGetHead, [&](HttpTaskState& t) { t.appendArgText(target.getUtf8()); },
      [&] { return getHeadInner(target, progress, getLog()); });
}

HttpResponseImpl* HttpImpl::PBinaryBd(MultiString& verb, MultiString& url, const ByteBuffer& binData,
                                      MultiString& contentType, bool md5, bool gzip, ProgressEventSink* progress) {
  LockGuard lock(static_cast<ImplBase*>(this));
  return binaryBodyRequest("PBinaryBd", verb.getUtf8(), url, binData, contentType, md5, gzip, false, progress,
                           getLog());
}

HttpResponseImpl* HttpImpl::PTextSb(MultiString& verb, MultiString& url, MultiString& builderText,
                                    MultiString& charset, MultiString& contentType, bool md5, bool gzip,
                                    ProgressEventSink* progress) {
  LockGuard lock(static_cast<ImplBase*>(this));
  return textBodyRequest("PTextSb", verb.getUtf8(), url, builderText, charset, contentType, md5, gzip, false,
                         progress, getLog());
}

HttpResponseImpl* HttpImpl::PostJson3(MultiString& url, MultiString& contentType, JsonObjectImpl& json,
                                      ProgressEventSink* progress) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard context(*this, "PostJson3");
  CharBuilder emitted;
  MultiString text;
  if (!json.emit(emitted, getLog()) || !text.setUtf8Sb(emitted)) {
    getLog().logError("Failed to emit the JSON object.");
    logSuccess(false);
    setLastMethodSuccess(false);
    return nullptr;
  }
  HttpResponseImpl* response = postJsonCore(url, contentType, text, false, progress, getLog());
  if (response) response->setDomainFromUrl(url.getUtf8(), getLog());
  setLastMethodSuccess(response != nullptr);
  return response;
}

// ---- Background bodies

namespace {

struct Args {
  HttpTaskState& task;
  std::int32_t next = 0;
  MultiString& text(MultiString& out) {
    task.argText(next++, out);
    return out;
  }
  ByteBuffer& bytes(ByteBuffer& out) {
    task.argBytes(next++, out);
    return out;
  }
  bool flag() {
    bool b = false;
    task.argBool(next++, b);
    return b;
  }
  std::int32_t number() {
    std::int32_t n = 0;
    task.argInt(next++, n);
    return n;
  }
};

}  // namespace

bool HttpImpl::taskPostXml(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  if (!h) return false;
  Args a{task};
  MultiString url, xml, charset;
  a.text(url), a.text(xml), a.text(charset);
  HttpResponseImpl* r = h->postXmlInner(url, xml, charset, true, nullptr, taskLog);
  if (r) r->setDomainFromUrl(url.getUtf8(), taskLog);
  return keepObject(task, r);
}

bool HttpImpl::taskPostUrlEncoded(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  if (!h) return false;
  Args a{task};
  MultiString url, xml;
  a.text(url), a.text(xml);
  HttpRequestImpl* request = HttpRequestImpl::create();
  if (!request) return false;
  request->loadFromXml(xml.getUtf8());
  HttpResponseImpl* r = h->postUrlEncodedInner(url, *request, true, nullptr, taskLog);
  ImplBase::releaseChecked(request);
  if (r) r->setDomainFromUrl(url.getUtf8(), taskLog);
  return keepObject(task, r);
}

bool HttpImpl::taskPostJson(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  if (!h) return false;
  Args a{task};
  MultiString url, type, json;
  a.text(url), a.text(type), a.text(json);
  LockGuard lock(&owner);
  enterMethodWithLog("PostJson", taskLog);
  taskLog.logData("url", url.getUtf8());
  HttpResponseImpl* r = h->postJsonCore(url, type, json, true, nullptr, taskLog);
  taskLog.leaveContext();
  if (r) r->setDomainFromUrl(url.getUtf8(), taskLog);
  return keepObject(task, r);
}

bool HttpImpl::taskPostBinary(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  if (!h) return false;
  Args a{task};
  MultiString url, type, out;
  ByteBuffer body;
  a.text(url), a.bytes(body), a.text(type);
  const bool md5 = a.flag(), gzip = a.flag();
  const bool ok = h->binaryXInner("PostBinary", "POST", false, url, body, type, md5, gzip, out, true, nullptr, taskLog);
  task.setResultTextFrom(out);
  return ok;
}

bool HttpImpl::taskPutBinary(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  if (!h) return false;
  Args a{task};
  MultiString url, type, out;
  ByteBuffer body;
  a.text(url), a.bytes(body), a.text(type);
  const bool md5 = a.flag(), gzip = a.flag();
  const bool ok = h->binaryXInner("PutBinary", "PUT", true, url, body, type, md5, gzip, out, true, nullptr, taskLog);
  task.setResultTextFrom(out);
  return ok;
}

bool HttpImpl::taskPutText(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  if (!h) return false;
  Args a{task};
  MultiString url, text, charset, type, out;
  a.text(url), a.text(text), a.text(charset), a.text(type);
  const bool md5 = a.flag(), gzip = a.flag();
  const bool ok = h->putTextInner(url, text, charset, type, md5, gzip, out, true, nullptr, taskLog);
  task.setResultTextFrom(out);
  return ok;
}

bool HttpImpl::taskPText(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  if (!h) return false;
  Args a{task};
  MultiString verb, url, text, charset, type;
  a.text(verb), a.text(url), a.text(text), a.text(charset), a.text(type);
  const bool md5 = a.flag(), gzip = a.flag();
  return keepObject(task, h->textBodyRequest("PText", verb.getUtf8(), url, text, charset, type, md5, gzip, true,
                                             nullptr, taskLog));
}

bool HttpImpl::taskPBinary(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  if (!h) return false;
  Args a{task};
  MultiString verb, url, type;
  ByteBuffer body;
  a.text(verb), a.text(url), a.bytes(body), a.text(type);
  const bool md5 = a.flag(), gzip = a.flag();
  return keepObject(task,
                    h->binaryBodyRequest("PBinary", verb.getUtf8(), url, body, type, md5, gzip, true, nullptr, taskLog));
}

bool HttpImpl::taskXmlRpc(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  if (!h) return false;
  Args a{task};
  MultiString url, xml, out;
  a.text(url), a.text(xml);
  const bool ok = h->xmlRpcInner("XmlRpcPost", "POST", url, xml, out, true, nullptr, taskLog);
  task.setResultTextFrom(out);
  return ok;
}

bool HttpImpl::taskXmlRpcPut(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  if (!h) return false;
  Args a{task};
  MultiString url, xml, out;
  a.text(url), a.text(xml);
  const bool ok = h->xmlRpcInner("XmlRpcPut", "PUT", url, xml, out, true, nullptr, taskLog);
  task.setResultTextFrom(out);
  return ok;
}

bool HttpImpl::taskSynchronousRequest(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  if (!h) return false;
  Args a{task};
  MultiString domain, xml;
  a.text(domain);
  const std::int32_t port = a.number();
  const bool tls = a.flag();
  a.text(xml);
  HttpRequestImpl* request = HttpRequestImpl::create();
  if (!request) return false;
  request->loadFromXml(xml.getUtf8());
  HttpResponseImpl* r = h->synchronousInner(domain, port, tls, *request, true, nullptr, taskLog);
  ImplBase::releaseChecked(request);
  return keepObject(task, r);
}

bool HttpImpl::taskGetHead(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* h = ownerOf(owner);
  if (!h) return false;
  Args a{task};
  MultiString url;
  a.text(url);
  return keepObject(task, h->getHeadInner(url, nullptr, taskLog));
}
