// Quick requests of the HTTP object: a GET, PUT or DELETE of one URL
// without a body of its own, answered as bytes, text or a response object;
// rendering a GET without sending it; the pooled connections.
//
// Each task-capable method is a public step (busy refusal, background
// variant) around a synchronous inner step that enters its own context on
// the log it is given: the object's log, or the task's on the worker.
#include <new>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/encoding_id.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/url_encoding.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_result.h"
#include "toolkit/http/url_object.h"
#include "toolkit/httpapi/http_impl.h"
#include "toolkit/httpapi/http_request_impl.h"
#include "toolkit/httpapi/http_response_impl.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/text/charset_names.h"

namespace {

// The URL argument trimmed, as the public steps take it.
struct TrimmedUrl : MultiString {
  explicit TrimmedUrl(MultiString& url) {
    copyFrom(url);
    trim();
  }
};

HttpImpl* ownerOf(ImplBase& owner) { return dynamic_cast<HttpImpl*>(&owner); }

void nulToBlank(const ByteBuffer& body, CharBuilder& out) {
  const std::uint8_t* p = body.getData();
  for (std::uint32_t i = 0; i < body.getSize(); ++i) out.appendChar(p[i] ? static_cast<char>(p[i]) : ' ');
}

}  // namespace

// ---- The shared steps

void HttpImpl::keepBodyText(const ByteBuffer& body, HttpResult& result) {
  MultiString text;
  const std::uint32_t size = body.getSize();
  if (size && (get_KeepLargeResponseBody() || size <= kMaxKeptResponseBody)) {
    const int status = result.responseHeader.getStatusCode();
    CharBuilder type;
    result.responseHeader.getFieldValue("Content-Type", type);
    const bool isText = status < 200 || status >= 300 || type.containsNoCase("text") || type.containsNoCase("xml") ||
                        type.containsNoCase("json");
    if (isText) {
      CharBuilder charset;
      result.responseHeader.getCharset(charset);
      charset.removeChar('"');
      text.appendBytesCharsetName(body, charset.getSize() ? charset.getString() : "utf-8");
    }
  }
  setLastResponseBody(text);
}

bool HttpImpl::quickRequestDb(const char* verb, MultiString& url, HttpResult& result, ByteBuffer& out,
                              ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  PossibleLoginDomainError(log);
  TrimmedUrl target(url);
  result.clear();
  MultiString none;
  setLastResponseBody(none);
  out.clear();
  LogContextGuard ctx(&log, "quickRequestDb");
  log.logData("url", target.getUtf8());
  if (!pool.sessionLogFilename.isEmpty()) log.logData("sessionLogFilename", pool.sessionLogFilename.getUtf8());

  // A task's abort request stays for the task to see; a call made now
  // starts without one.
  TaskEventBridgeScope bridgeScope(bridge(), progress, !get_TaskRunning());
  ProgressMonitorPtr monitor(&bridge(), static_cast<std::uint32_t>(getHeartbeatMs()),
                             static_cast<std::uint32_t>(getPercentDoneScale()), 0);

  target.substituteVars(urlVars, kEncUrl);
  UrlCredentialsScope credentials(*this);
  UrlObject parsed;
  HttpConnection* conn = getHttpConnectionByUrl(target.getUtf8(), parsed, log);
  if (!conn) return false;
  SocketParams socketParams(monitor.get());
  const bool ok = conn->retryAfterLostConnectionDiscovered3(pool, parsed, verb, options, *this, out, result,
                                                            socketParams, log);
  conn->release();
  if (ok) monitor.consumeRemaining(&log);
  connectFailReason = socketParams.connectFailReason;
  keepBodyText(out, result);
  if (!ok) pool.removeNonConnected(log);
  return ok;
}

HttpResponseImpl* HttpImpl::quickRequestObj(const char* logName, const char* verb, MultiString& url, bool background,
                                            ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  (void)background;
  enterMethodWithLog(logName, log);
  log.logData("url", url.getUtf8());
  log.logData("verb", verb);
  HttpResponseImpl* response = HttpResponseImpl::create();
  if (!response) {
    logSuccessTo(false, log);
    log.leaveContext();
    return nullptr;
  }
  options.percentDoneOnDownload = true;
  const bool ok = quickRequestDb(verb, url, response->getResult(), response->bodyBuffer(), progress, log);
  lastResult.copyFrom(response->getResult());
  if (ok) {
    response->setDomainFromUrl(url.getUtf8(), log);
  } else {
    ImplBase::releaseChecked(response);
    response = nullptr;
  }
  logSuccessTo(ok, log);
  log.leaveContext();
  return response;
}

HttpResponseImpl* HttpImpl::quickRequest(const char* verb, MultiString& url, ProgressEventSink* progress,
                                         LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard ctx(&log, "quickRequest");
  log.logData("httpVerb", verb);
  log.logData("url", url.getUtf8());
  HttpResponseImpl* response = HttpResponseImpl::create();
  if (!response) return nullptr;
  options.percentDoneOnDownload = true;
  const bool ok = quickRequestDb(verb, url, response->getResult(), response->bodyBuffer(), progress, log);
  lastResult.copyFrom(response->getResult());
  if (!ok) {
    ImplBase::releaseChecked(response);
    return nullptr;
  }
  response->setDomainFromUrl(url.getUtf8(), log);
  return response;
}

bool HttpImpl::quickGetInner(MultiString& url, ByteBuffer& out, ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog("QuickGet", log);
  clearLastResponse();
  log.logData("url", url.getUtf8());
  options.percentDoneOnDownload = true;
  bool ok = quickRequestDb("GET", url, lastResult, out, progress, log);
  const int status = lastResult.responseHeader.getStatusCode();
  if (ok && status > 399) {
    log.logDataInt("responseStatus", status);
    ok = false;
  }
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

bool HttpImpl::textRequestInner(const char* logName, const char* verb, bool responseProgress, bool logUrl,
                                MultiString& url, MultiString& out, ProgressEventSink* progress, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethodWithLog(logName, log);
  if (logUrl) log.logData("url", url.getUtf8());
  options.percentDoneOnDownload = responseProgress;
  TaskEventBridgeScope bridgeScope(bridge(), progress, !get_TaskRunning());
  ProgressMonitorPtr monitor(&bridge(), static_cast<std::uint32_t>(getHeartbeatMs()),
                             static_cast<std::uint32_t>(getPercentDoneScale()), 0);
  const bool ok = httpRequestStr(verb, url.getUtf8(), out, monitor.get(), log);
  logSuccessTo(ok, log);
  log.leaveContext();
  return ok;
}

// ---- Public quick requests


bool HttpImpl::QuickGet(MultiString& url, ByteBuffer& out, ProgressEventSink* progress) {
  TrimmedUrl target(url);
  return runTaskCapable(
      *this, *this, "QuickGet", kTaskQuickGet, [&](HttpTaskState& t) { t.appendArgText(target.getUtf8()); },
      [&] { return quickGetInner(target, out, progress, getLog()); });
}

bool HttpImpl::QuickGetStr(MultiString& url, MultiString& out, ProgressEventSink* progress) {
  TrimmedUrl target(url);
  return runTaskCapable(
      *this, *this, "QuickGetStr", kTaskQuickGetStr, [&](HttpTaskState& t) { t.appendArgText(target.getUtf8()); },
      [&] { return textRequestInner("QuickGetStr", "GET", true, true, target, out, progress, getLog()); });
}

bool HttpImpl::QuickPutStr(MultiString& url, MultiString& out, ProgressEventSink* progress) {
  TrimmedUrl target(url);
  return runTaskCapable(
      *this, *this, "QuickPutStr", kTaskQuickPutStr, [&](HttpTaskState& t) { t.appendArgText(target.getUtf8()); },
      [&] { return textRequestInner("QuickPutStr", "PUT", false, false, target, out, progress, getLog()); });
}

bool HttpImpl::QuickDeleteStr(MultiString& url, MultiString& out, ProgressEventSink* progress) {
  TrimmedUrl target(url);
  return runTaskCapable(
      *this, *this, "QuickDeleteStr", kTaskQuickDeleteStr,
      [&](HttpTaskState& t) { t.appendArgText(target.getUtf8()); },
      [&] { return textRequestInner("QuickDeleteStr", "DELETE", true, true, target, out, progress, getLog()); });
}

HttpResponseImpl* HttpImpl::QuickGetObj(MultiString& url, ProgressEventSink* progress) {
  TrimmedUrl target(url);
  LockGuard lock(static_cast<ImplBase*>(this));
  if (get_TaskRunning()) {
    enterMethod("QuickGetObj");
    checkNotBusy(getLog());
    return nullptr;
  }
  if (!get_BackgroundMode()) {
    HttpResponseImpl* response = quickRequestObj("QuickGetObj", "GET", target, false, progress, getLog());
    NullLog quiet;
    if (response) response->setDomainFromUrl(target.getUtf8(), quiet);
    return response;
  }
  enterMethod("QuickGetObj");
  beginTask(kTaskQuickGetObj);
  appendArgText(target.getUtf8());
  startTaskThread(*this, getLog());
  getLog().leaveContext();
  return nullptr;
}

HttpResponseImpl* HttpImpl::QuickRequest(MultiString& verb, MultiString& url, ProgressEventSink* progress) {
  LockGuard lock(static_cast<ImplBase*>(this));
  if (get_TaskRunning()) {
    enterMethod("QuickRequest");
    checkNotBusy(getLog());
    return nullptr;
  }
  CharBuilder verbText(verb.getUtf8());
  verbText.trim();
  if (verbText.getSize() == 0) verbText.setString("GET");
  HttpResponseImpl* response = quickRequestObj("QuickRequest", verbText.getString(), url, false, progress, getLog());
  NullLog quiet;
  if (response) response->setDomainFromUrl(url.getUtf8(), quiet);
  return response;
}

bool HttpImpl::RenderGet(MultiString& url, MultiString& out) {
  TrimmedUrl target(url);
  out.clear();
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethod("RenderGet");
  LogSink& log = getLog();
  if (!checkNotBusy(log)) return false;
  target.substituteVars(urlVars, kEncUrl);
  UrlObject parsed;
  if (!parsed.loadUrl(target.getUtf8(), &log)) {
    log.leaveContext();
    return false;
  }
  // A connection of its own: rendering must not disturb a pooled one.
  HttpConnection* conn = new (std::nothrow) HttpConnection();
  bool ok = false;
  if (conn) {
    ByteBuffer body;
    OutputBuffer output(&body);
    HttpResult result;
    SocketParams socketParams(nullptr);
    options.renderOnly = true;
    ok = conn->quickHttpRequest(parsed, "GET", options, *this, output, result, socketParams, log);
    options.renderOnly = false;
    connectFailReason = socketParams.connectFailReason;
    out.setUtf8Sb(options.renderedRequest);
    conn->release();
  }
  logSuccess(ok);
  setLastMethodSuccess(ok);
  log.leaveContext();
  return ok;
}

bool HttpImpl::GetDomain(MultiString& url, MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  LogContextGuard ctx(*this, "GetDomain");
  TrimmedUrl target(url);
  out.clear();
  CharBuilder host, login, password, path, query, fragment;
  std::int32_t port = 80;
  bool ipv6 = false;
  const bool ok = crackUrl(target.getUtf8(), host, port, login, password, path, query, fragment, ipv6, nullptr);
  out.setUtf8Sb(host);
  return ok;
}

bool HttpImpl::UrlEncode(MultiString& in, MultiString& out) {
  CharBuilder text(in.getUtf8());
  urlEncodeSb(text);
  out.setUtf8Sb(text);
  return true;
}

bool HttpImpl::UrlDecode(MultiString& in, MultiString& out) {
  CharBuilder text(in.getUtf8());
  urlDecodeSb(text);
  out.setUtf8Sb(text);
  return true;
}

bool HttpImpl::AddQuickHeader(MultiString& name, MultiString& value) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethod("AddQuickHeader");
  const bool refused = hasCrOrLf(name.getUtf8()) || hasCrOrLf(value.getUtf8());
  setHeaderStep(name.getUtf8(), value.getUtf8(), getLog());
  getLog().leaveContext();
  return !refused;
}

bool HttpImpl::RemoveQuickHeader(MultiString& name) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethod("RemoveQuickHeader");
  removeHeaderStep(name.getUtf8());
  getLog().leaveContext();
  return true;
}

bool HttpImpl::CloseAllConnections(ProgressEventSink* progress) {
  // Refused before the lock as well: the task holds it until it ends, and
  // closing its connections then is what the refusal is about.
  auto refuse = [this] {
    enterMethod("CloseAllConnections");
    getLog().logError("Cannot close connections while a background task is running.");
    getLog().leaveContext();
    return false;
  };
  if (get_TaskRunning()) return refuse();
  LockGuard lock(static_cast<ImplBase*>(this));
  if (get_TaskRunning()) return refuse();
  enterMethod("CloseAllConnections");
  LogSink& log = getLog();
  TaskEventBridgeScope bridgeScope(bridge(), progress, true);
  ProgressMonitorPtr monitor(&bridge(), static_cast<std::uint32_t>(getHeartbeatMs()),
                             static_cast<std::uint32_t>(getPercentDoneScale()), 0);
  if (HttpConnectionPool* p = connectionPool()) {
    p->removeNonConnected(log);
    p->removeAllHttpConnections(quickDisconnect(), monitor.get(), log);
  }
  log.leaveContext();
  return true;
}

void HttpImpl::get_LastHeader(MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  out.clear();
  CharBuilder text;
  lastResult.getRequestHeader(text);
  out.setUtf8Sb(text);
}

bool HttpImpl::QuickGetBd(MultiString& url, ByteBuffer& binData, ProgressEventSink* progress) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethod("QuickGetBd");
  LogSink& log = getLog();
  if (!checkNotBusy(log)) return false;
  clearLastResponse();
  log.logData("url", url.getUtf8());
  options.percentDoneOnDownload = true;
  bool ok = quickRequestDb("GET", url, lastResult, binData, progress, log);
  const int status = lastResult.responseHeader.getStatusCode();
  if (ok && status > 399) {
    log.logDataInt("responseStatus", status);
    ok = false;
  }
  logSuccess(ok);
  setLastMethodSuccess(ok);
  log.leaveContext();
  return ok;
}

bool HttpImpl::QuickGetSb(MultiString& url, MultiString& builderText, ProgressEventSink* progress) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethod("QuickGetSb");
  LogSink& log = getLog();
  if (!checkNotBusy(log)) return false;
  log.logData("url", url.getUtf8());
  options.percentDoneOnDownload = true;
  builderText.clear();
  TaskEventBridgeScope bridgeScope(bridge(), progress, true);
  ProgressMonitorPtr monitor(&bridge(), static_cast<std::uint32_t>(getHeartbeatMs()),
                             static_cast<std::uint32_t>(getPercentDoneScale()), 0);
  const bool ok = httpRequestStr("GET", url.getUtf8(), builderText, monitor.get(), log);
  logSuccess(ok);
  setLastMethodSuccess(ok);
  log.leaveContext();
  return ok;
}

// ---- The two steps no method calls yet

bool HttpImpl::renderQuickGetRequest(MultiString& url, CharBuilder& out, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  clearLastResponse();
  // Credentials in the URL serve this rendering only.
  UrlCredentialsScope credentials(*this);
  TrimmedUrl target(url);
  return genQuickRequestHeader(target, "GET", options, *this, out, log, nullptr);
}

bool HttpImpl::quickGetBodyText(const ByteBuffer& body, CharBuilder& out, LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  CharBuilder charset;
  lastResult.responseHeader.getCharset(charset);
  if (charset.getSize() == 0) {
    log.logError("GET response was binary (not text)");
    nulToBlank(body, out);
    return true;
  }
  log.logDataSb("responseCharset", charset);
  if (charset.equalsNoCase("utf-8")) {
    nulToBlank(body, out);
    return true;
  }
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(body.getData()), body.getSize());
  CharsetSpec named;
  if (named.setByName(charset.getString()) && named.getCodePage() > 0)
    text.convertCharset(static_cast<std::uint32_t>(named.getCodePage()), 65001, &log);
  out.appendSb(text);
  return true;
}

// ---- Background bodies

bool HttpImpl::taskQuickGet(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* http = ownerOf(owner);
  MultiString url;
  if (!http || !task.argText(0, url)) return false;
  ByteBuffer out;
  const bool ok = http->quickGetInner(url, out, nullptr, taskLog);
  task.setResultBytes(out);
  return ok;
}

namespace {

bool textTask(HttpTaskState& task, ImplBase& owner, LogSink& taskLog,
              bool (*run)(HttpImpl&, MultiString&, MultiString&, LogSink&)) {
  HttpImpl* http = ownerOf(owner);
  MultiString url;
  if (!http || !task.argText(0, url)) return false;
  MultiString out;
  const bool ok = run(*http, url, out, taskLog);
  task.setResultTextFrom(out);
  return ok;
}

}  // namespace

bool HttpImpl::taskQuickGetStr(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  return textTask(task, owner, taskLog, [](HttpImpl& h, MultiString& url, MultiString& out, LogSink& log) {
    return h.textRequestInner("QuickGetStr", "GET", true, true, url, out, nullptr, log);
  });
}

bool HttpImpl::taskQuickPutStr(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  return textTask(task, owner, taskLog, [](HttpImpl& h, MultiString& url, MultiString& out, LogSink& log) {
    return h.textRequestInner("QuickPutStr", "PUT", false, false, url, out, nullptr, log);
  });
}

bool HttpImpl::taskQuickDeleteStr(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  return textTask(task, owner, taskLog, [](HttpImpl& h, MultiString& url, MultiString& out, LogSink& log) {
    return h.textRequestInner("QuickDeleteStr", "DELETE", true, true, url, out, nullptr, log);
  });
}

bool HttpImpl::taskQuickGetObj(HttpTaskState& task, ImplBase& owner, LogSink& taskLog) {
  HttpImpl* http = ownerOf(owner);
  MultiString url;
  if (!http || !task.argText(0, url)) return false;
  HttpResponseImpl* response = http->quickRequestObj("QuickGetObj", "GET", url, true, nullptr, taskLog);
  if (!response) return false;
  NullLog quiet;
  response->setDomainFromUrl(url.getUtf8(), quiet);
  task.setBgResultObject(response);
  return true;
}
