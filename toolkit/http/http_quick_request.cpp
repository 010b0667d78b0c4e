// Quick requests: a URL and a verb, no request model. Answered from the
// response cache when a fresh entry exists, revalidated when it expired.
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/header_mask.h"
#include "toolkit/http/http_auth.h"
#include "toolkit/http/http_cache.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_post_process.h"
#include "toolkit/http/http_result.h"
#include "toolkit/http/http_start_line.h"
#include "toolkit/http/oauth1_header.h"
#include "toolkit/http/url_object.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_text.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

namespace {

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

// The date a revalidation asks about: the cached Last-Modified, else its
// Date. Cleared when the cached header has neither.
void cachedValidatorDate(const CharBuilder& cachedHeader, CalendarTime& out) {
  out.clear();
  HttpResponseHeader cached;
  NullLog quiet;
  if (!cached.loadCachedHeader(cachedHeader.getString(), quiet)) return;
  CharBuilder value;
  if (cached.getFieldValue("Last-Modified", value) && parseRfc822Date(value.getString(), out, &quiet)) return;
  value.clear();
  if (cached.getFieldValue("Date", value) && parseRfc822Date(value.getString(), out, &quiet)) return;
  out.clear();
}

bool writeCachedBody(HttpConnection& conn, HttpOptions& options, HttpResult& response, ByteBuffer& body,
                     Output& output, ProgressMonitor* progress, LogSink& log) {
  conn.checkUngzipResponse(options, response, body, 0, progress, log);
  if (body.getSize() && !output.writeToSink(body.getData(), body.getSize(), nullptr, &log)) {
    log.logError("Failed to write cached response body to output.");
    return false;
  }
  return true;
}

}  // namespace

bool buildQuickRequest(const char* urlText, const CharBuilder& host, bool ipv6, bool tls, int port, const char* verb,
                       const char* path, const char* query, HttpOptions& options, SocketSettings& settings,
                       const char* authorization, HttpResult& response, bool conditional, const CharBuilder& etag,
                       CalendarTime& lastModified, CharBuilder& out, LogSink& log, ProgressMonitor* progress) {
  LogContextGuard ctx(&log, "buildQuickRequest");
  if (log.verbose()) {
    log.logData("path", path ? path : "");
    log.logData("query", query ? query : "");
  }
  out.clear();
  CharBuilder startLine, target;
  genStartLine(verb, "1.1", host, port, tls, path, query, options, settings, startLine, target, log);
  out.appendSb(startLine);
  if (options.AddHostHeader) {
    out.append("Host: ");
    CharBuilder h;
    if (ipv6) h.append("[");
    h.appendSb(host);
    if (ipv6) h.append("]");
    if (port != 80 && port != 443) {
      h.append(":");
      h.appendInt64(port);
    }
    h.toLowerCase();
    out.appendSb(h);
    out.append("\r\n");
  }
  CharBuilder cookieLine;
  addCookies(options, host, tls, path ? path : "/", cookieLine, log, progress);
  options.defaultHeaders.m_allowFolding = options.allowHeaderFolding;
  // The emitter's verbose lines would show cookie values.
  log.pushVerbose(false);
  options.defaultHeaders.getMimeHeaderHttp1(out, 65001, options.AllowGzip, false, cookieLine.getString(), &log);
  log.popVerbose();

  if (conditional) {
    if (etag.getSize()) {
      out.append("If-None-Match: ");
      out.appendSb(etag);
      out.append("\r\n");
    } else if (lastModified.getUnixTime64() > 0) {
      CharBuilder date;
      formatRfc822(lastModified, date);
      out.append("If-Modified-Since: ");
      out.appendSb(date);
      out.append("\r\n");
    }
  }
  if (options.ResumePoint != 0) {
    out.append("Range: bytes=");
    out.appendInt64(options.ResumePoint);
    out.append("-\r\n");
  }
  if (authorization && *authorization) {
    if (log.verbose()) log.logData("addingAuthorization", authorization);
    out.append("Authorization: ");
    out.append(authorization);
    out.append("\r\n");
  } else if (!options.bearerToken.isEmpty()) {
    out.append("Authorization: Bearer ");
    out.append(options.bearerToken.getUtf8());
    out.append("\r\n");
  } else if (options.AuthMethod.equals("oauth1")) {
    CharBuilder value;
    if (!addOAuth1Header(options, urlText, verb, nullptr, value, log)) return false;
    out.append("Authorization: ");
    out.appendSb(value);
    out.append("\r\n");
  } else {
    addBasicAuthHeader(options, tls, out, log, progress);
  }
  addProxyBasicAuthHeader(&settings, options, out, log, progress);
  response.setRequestHeader(out.getString());
  out.append("\r\n");
  return true;
}

bool HttpConnection::quickHttpRequest(UrlObject& url, const char* verb, HttpOptions& options, SocketSettings& settings,
                                      Output& output, HttpResult& response, SocketParams& socketParams,
                                      LogSink& log) {
  LogContextGuard ctx(&log, "quickHttpRequest");
  ProgressMonitor* progress = socketParams.monitor;
  socketParams.clearResults();
  CharBuilder verbText;
  verbText.append(verb ? verb : "GET");
  const bool isGet = verbText.equalsNoCase("GET");
  const bool isHead = !isGet && verbText.equalsNoCase("HEAD");
  log.logDataSb("httpVerb", verbText);
  log.logDataSb("url", url.url);
  response.resetForRequest();
  headerReadFailed = false;
  requestSendFailed = false;
  options.renderedRequest.clear();
  // Only an idempotent verb may go out again after a lost connection.
  lastRequestRetryable = isGet || isHead;
  lastVerbHead = isHead;
  mustNotReuse = false;
  {
    CharBuilder begin;
    begin.appendSb(verbText);
    begin.append(",");
    begin.appendSb(url.url);
    info(progress, "HttpRequestBegin", begin.getString());
  }
  CharBuilder lower;
  lower.setSb(url.url);
  lower.toLowerCase();
  if (lower.contains("about:blank")) {
    log.logInfo("Skipping about:blank");
    return true;
  }
  if (url.url.getSize() > static_cast<std::uint32_t>(options.MaxUrlLen)) {
    log.logError("URL is longer than the maximum allowed length.");
    log.logDataInt("maxUrlLen", options.MaxUrlLen);
    return false;
  }

  CharBuilder cachedHeader, cachedEtag;
  ByteBuffer cachedBody;
  bool cachedExpired = false, haveCached = false;
  CalendarTime cachedExpiry, validatorDate;
  if (isGet && options.cacheSettings.fetchFromCache && !options.renderOnly) {
    haveCached = checkHttpCache(url.url.getString(), options, cachedHeader, cachedBody, cachedExpired, cachedEtag,
                                cachedExpiry, log);
    if (haveCached && !cachedExpired) {
      info(progress, "HttpCacheHit", "Returning page from cache.");
      response.fromCache = true;
      response.setRequestHeader(cachedHeader.getString());
      response.responseHeader.loadCachedHeader(cachedHeader.getString(), log);
      return writeCachedBody(*this, options, response, cachedBody, output, progress, log);
    }
    if (haveCached) cachedValidatorDate(cachedHeader, validatorDate);
  }

  bool retried407 = false;
  for (;;) {
    if (!options.renderOnly) {
      socketParams.proxyResponseHeader.clear();
      if (!openHttpConnection(options, settings, url.host, url.port, url.tls, url.ipv6, socketParams, log)) {
        if (socketParams.connectFailReason == kConnectProxyFailed && socketParams.proxyResponseHeader.getSize())
          response.responseHeader.loadResponseHeader(socketParams.proxyResponseHeader.getString(), log);
        return false;
      }
      if (progress && progress->abortCheck(&log)) return false;
    }
    CharBuilder header;
    const char* auth = pendingAuthorization.getSize() ? pendingAuthorization.getString() : nullptr;
    if (!buildQuickRequest(url.url.getString(), url.host, url.ipv6, url.tls, url.port, verbText.getString(),
                           url.path.getString(), url.query.getSize() ? url.query.getString() : nullptr, options,
                           settings, auth, response, haveCached && cachedExpired, cachedEtag, validatorDate, header,
                           log, progress)) {
      log.logError("Failed to build request header.");
      return false;
    }
    if (log.verbose()) {
      LogContextGuard shown(&log, "quickRequestHeader");
      CharBuilder masked;
      maskCredentialLines(header, masked);
      log.logDataSbTrimmed("requestHeader", masked);
    }
    info(progress, "RequestHeader", header.getString());
    if (options.renderOnly) {
      options.renderedRequest.setSb(header);
      return true;
    }

    sendBegin(progress);
    socket.beginPerformanceChunk(false, &log);
    if (!sendRequestHeader(header, static_cast<std::uint32_t>(options.ReadTimeoutMs), socketParams, settings, log)) {
      sendEnd(progress, false);
      requestSendFailed = true;
      return false;
    }
    sendEnd(progress, true);
    info(progress, "HttpInfo", "Begin reading response");
    if (progress && progress->abortCheck(&log)) return false;

    readBegin(progress);
    socket.beginPerformanceChunk(true, &log);
    ByteBuffer headerBytes;
    const bool got = readResponseHeader(options, nullptr, headerBytes, socketParams, log);
    socket.endPerformanceChunk(false, progress, &log);
    if (!got) {
      readEnd(progress, false);
      return false;
    }
    socket.endPerformanceChunk(true, progress, &log);
    if (!response.responseHeader.loadResponseHeaderBytes(headerBytes, log)) {
      log.logError("Failed to set response header.");
      log.logDataN("responseHeader", reinterpret_cast<const char*>(headerBytes.getData()), headerBytes.getSize());
      readEnd(progress, false);
      quickCloseHttpConnection(progress, log, false);
      return false;
    }
    // Interim answers (100, 103 Early Hints) carry no body and precede the
    // final response.
    if (!readPastInterimResponses(options, nullptr, response, false, socketParams, log)) return false;
    const bool cookiesSaved = checkSaveCookies(response, options, log, progress);
    const int status = response.responseHeader.getStatusCode();
    if (status < 300 && !checkRequiredContentType(options, response, progress, log)) return false;
    if (progress) progress->progressInfoInt("HttpStatusCode", status);
    log.logDataInt("statusCode", status);
    {
      CharBuilder text;
      response.responseHeader.getStatusText(text);
      log.logDataSb("statusText", text);
    }
    if (status == 401) {
      log.logInfo(
          "Hint: If using an access token and it previously succeeded, it may be that the token expired and needs to "
          "be refreshed.");
      log.logInfo(
          "Hint: In this case, your application can check for a 401 response and try to auto-recover by refreshing "
          "the access token (no user interaction required), and then re-try the request.");
    }
    if (!isHead) {
      socket.beginPerformanceChunk(true, &log);
      if (!readResponseBody(options, response, nullptr, output, false, socketParams, log)) {
        readEnd(progress, false);
        log.logError("Failed to read response body.");
        quickCloseHttpConnection(progress, log, false);
        return false;
      }
      socket.endPerformanceChunk(true, progress, &log);
    }
    readEnd(progress, true);

    if (status == 407) {
      CharBuilder method;
      if (response.responseHeader.getProxyAuthMethod(method, log) && method.getSize()) {
        log.logDataSb("proxyAuthMethodRequired2", method);
        method.toLowerCase();
        method.trim();
        const std::int64_t blank = method.indexOf(" ");
        if (blank >= 0) method.shorten(method.getSize() - static_cast<std::uint32_t>(blank));
        MultiString m;
        m.setUtf8(method.getString());
        setAuthMethod(m);
        settings.setAuthMethod(m);
        if (!retried407) {
          retried407 = true;
          log.logInfo("Retrying the HTTP request with the indicated proxy authentication method.");
          response.resetForRequest();
          if (!output.resetOutput(&log)) return false;
          quickCloseHttpConnection(progress, log, false);
          continue;
        }
      }
    }

    if (isGet && options.cacheSettings.updateCache && (!cookiesSaved || options.AllowCookieResponseCaching) &&
        (status == 200 || status == 204)) {
      if (auto* memory = dynamic_cast<OutputBuffer*>(&output)) {
        if (memory->isRerouted()) {
          log.logInfo("Not caching because the output is already a file.");
        } else if (ByteBuffer* bytes = memory->getBuffer()) {
          updateCache(options, response, *bytes, url.url.getString(), log);
        }
      }
    }
    checkCloseConnection(false, options, response, progress, log);

    if (haveCached && cachedExpired && status == 304) {
      LogContextGuard fromCache(&log, "bodyFromCache");
      log.logInfo("Updating cache entry with new expiration.");
      HttpResult revalidated;
      revalidated.responseHeader.copyFrom(response.responseHeader);
      response.responseHeader.loadCachedHeader(cachedHeader.getString(), log);
      if (!output.resetOutput(&log)) return false;
      if (!writeCachedBody(*this, options, response, cachedBody, output, progress, log)) return false;
      // The new freshness comes from the 304's own header.
      CalendarTime expiry;
      computeExpireTime(options, revalidated, expiry, log);
      if (options.cache) {
        MultiString key;
        key.setUtf8(url.url.getString());
        options.cache->UpdateExpiration(key, expiry);
      }
      CharBuilder text;
      formatRfc822(expiry, text);
      log.logDataSb("newExpiration", text);
      response.fromCache = true;
    }
    return true;
  }
}

bool genQuickRequestHeader(MultiString& urlText, const char* verb, HttpOptions& options, SocketSettings& settings,
                           CharBuilder& out, LogSink& log, ProgressMonitor* progress) {
  UrlObject url;
  if (!url.loadUrl(urlText.getUtf8(), &log)) return false;
  if (url.login.getSize()) {
    options.Login.setUtf8(url.login.getString());
    MultiString pw;
    pw.setUtf8(url.password.getString());
    options.setPassword(pw, log);
  }
  // The host as opening a connection would normalise it.
  CharBuilder host;
  host.setSb(url.host);
  host.toLowerCase();
  host.replaceAll("http://", "");
  host.replaceAll("https://", "");
  host.replaceAll("/", "");
  if (!url.ipv6) {
    const std::int64_t colon = host.indexOf(":");
    if (colon >= 0) host.shorten(host.getSize() - static_cast<std::uint32_t>(colon));
  }
  host.trim();
  HttpResult scratch;
  CharBuilder noEtag;
  CalendarTime noDate;
  return buildQuickRequest(url.url.getString(), host, url.ipv6, url.tls, url.port, verb, url.path.getString(),
                           url.query.getSize() ? url.query.getString() : nullptr, options, settings, nullptr, scratch,
                           false, noEtag, noDate, out, log, progress);
}

bool HttpConnection::quickRequestText(UrlObject& url, const char* verb, HttpOptions& options,
                                      SocketSettings& settings, CharBuilder& text, HttpResult& response,
                                      SocketParams& socketParams, LogSink& log) {
  text.clear();
  ByteBuffer body;
  OutputBuffer output(&body);
  const bool ok = retryAfterLostConnectionDiscovered3(
      [&] {
        body.clear();
        output.resetOutput(&log);
        return quickHttpRequest(url, verb, options, settings, output, response, socketParams, log);
      },
      log);
  if (!checkUngzipResponse(options, response, body, 0, socketParams.monitor, log)) return false;
  convertResponseBodyToUtf8(body, response, text, log);
  return ok;
}
