// The three request flows and what they share: the 401 rule, the redirect
// step and the credentials that end at a change of origin.
#include "toolkit/http/http_request_flows.h"

#include <cstring>
#include <string>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "platform/kernel32/win_time.h"
#include "toolkit/http/http_auth.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_connections.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/http/http_result.h"
#include "toolkit/http/url_object.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/auth/ms_sspi.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

namespace {

// Authentication rounds and redirects together, for every flow: a server
// that keeps asking (Negotiate without end) cannot hold a flow forever.
constexpr int kMaxPasses = 20;

bool isRedirectStatus(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

bool beginsNoCase(const CharBuilder& text, const char* prefix) {
  return strnicmpSafe(text.getString(), prefix, std::strlen(prefix)) == 0;
}

// The caller's credentials, taken out of the options once the flow leaves
// the origin it started on and put back when the flow ends.
class CredentialsGuard {
 public:
  explicit CredentialsGuard(HttpOptions& options) : m_options(options) {}
  ~CredentialsGuard() {
    if (!m_left) return;
    if (m_request)
      for (const std::string& value : m_requestAuthorization)
        m_request->addField("Authorization", value.c_str(), false, nullptr);
    m_options.Login.copyFrom(m_login);
    m_options.bearerToken.copyFrom(m_bearer);
    m_options.AuthMethod.setSb(m_authMethod);
    for (const std::string& value : m_authorization)
      m_options.defaultHeaders.addField("Authorization", value.c_str(), false, nullptr);
  }
  CredentialsGuard(const CredentialsGuard&) = delete;
  CredentialsGuard& operator=(const CredentialsGuard&) = delete;

  bool left() const { return m_left; }
  // The header of a request model, whose own Authorization fields end too.
  void alsoGuard(MimeHeader& requestHeader) { m_request = &requestHeader; }

  void leave(LogSink& log) {
    if (m_left) return;
    m_left = true;
    CharBuilder value;
    while (m_options.defaultHeaders.getFieldValue("Authorization", value)) {
      if (m_authorization.empty()) log.logInfo("Removing Authorization header..");
      m_authorization.emplace_back(value.getString(), value.getSize());
      m_options.defaultHeaders.removeField("Authorization", false);
      value.clear();
    }
    if (m_request) {
      value.clear();
      while (m_request->getFieldValue("Authorization", value)) {
        m_requestAuthorization.emplace_back(value.getString(), value.getSize());
        m_request->removeField("Authorization", false);
        value.clear();
      }
    }
    if (!m_options.bearerToken.isEmpty()) log.logInfo("Clearing Auth Bearer Token..");
    m_login.copyFrom(m_options.Login);
    m_bearer.copyFrom(m_options.bearerToken);
    m_authMethod.setSb(m_options.AuthMethod);
    m_options.Login.clear();
    m_options.bearerToken.clear();
    m_options.AuthMethod.clear();
  }

 private:
  HttpOptions& m_options;
  bool m_left = false;
  MultiString m_login, m_bearer;
  CharBuilder m_authMethod;
  std::vector<std::string> m_authorization;
  MimeHeader* m_request = nullptr;
  std::vector<std::string> m_requestAuthorization;
};

// What a flow keeps for its whole run.
struct FlowState {
  explicit FlowState(HttpOptions& options) : credentials(options) {}
  MsSspiHolder sspi;
  bool multiStepStarted = false;
  bool multiStepSecond = false;
  bool finished = false;
  bool authOnly = false;
  int authRounds = 0;
  int redirects = 0;
  CredentialsGuard credentials;
};

// The connection the flow runs on: the caller's, or after a redirect one
// the flow took from the pool and gives back at its end.
class FlowConnection {
 public:
  explicit FlowConnection(HttpConnection* callers) : m_conn(callers) {}
  ~FlowConnection() {
    if (m_owned) m_conn->release();
  }
  FlowConnection(const FlowConnection&) = delete;
  FlowConnection& operator=(const FlowConnection&) = delete;
  HttpConnection* operator->() const { return m_conn; }
  HttpConnection& operator*() const { return *m_conn; }
  void replace(HttpConnection* fresh) {
    if (m_owned) m_conn->release();
    m_conn = fresh;
    m_owned = true;
  }

 private:
  HttpConnection* m_conn;
  bool m_owned = false;
};

enum class AuthStep { retry, goOn };

// The 401 rule: by the scheme of the answer just computed.
AuthStep after401(FlowState& st, HttpConnection& conn, bool tlsRequest, bool basicAllowed, bool quickTexts,
                  LogSink& log) {
  const CharBuilder& value = conn.pendingAuthorization;
  if (beginsNoCase(value, "Digest")) {
    ++st.authRounds;
    return AuthStep::retry;
  }
  if (beginsNoCase(value, "Basic")) {
    if (tlsRequest && basicAllowed) {
      ++st.authRounds;
      return AuthStep::retry;
    }
    if (quickTexts) {
      log.logError("Cannot automatically choose non-secure Basic authentication for non-SSL/TLS connections..");
      log.logError("Set the BasicAuth property to explicitly request Basic authentication");
    } else {
      log.logError("Cannot automatically choose non-secure Basic authentication for non-SSL/TLS connections...");
      log.logError("Set the BasicAuth property to explicitly request Basic authentication.");
    }
    conn.pendingAuthorization.wipeAndFree();
    return AuthStep::goOn;
  }
  if (beginsNoCase(value, "NTLM")) {
    if (!st.multiStepStarted) {
      st.multiStepStarted = true;
      st.authOnly = true;
    } else {
      st.multiStepSecond = true;
      st.authOnly = false;
      ++st.authRounds;
    }
    return AuthStep::retry;
  }
  if (beginsNoCase(value, "Negotiate") || beginsNoCase(value, "Kerberos")) {
    if (!st.multiStepStarted) {
      st.multiStepStarted = true;
      st.authOnly = true;
    } else if (st.finished) {
      ++st.authRounds;
    }
    return AuthStep::retry;
  }
  return AuthStep::goOn;
}

bool sameOrigin(const UrlObject& a, bool tls, const CharBuilder& host, int port) {
  return a.tls == tls && a.port == port && a.host.equalsNoCase(host.getString());
}

// The redirect notification; false when the application refuses.
bool redirectAllowed(ProgressMonitor* progress, const CharBuilder& location, const char* fromUrl,
                     const CharBuilder& newUrl) {
  if (!progress) return true;
  progress->progressInfo("HttpRedirect", location.getString());
  ProgressEventSink* sink = progress->getEventSink();
  if (!sink) return true;
  bool abort = false;
  sink->httpRedirect(fromUrl, newUrl.getString(), &abort);
  return !abort;
}

// Loads a redirect target: http or https only, user information dropped.
bool loadRedirectTarget(const CharBuilder& newUrl, UrlObject& target, const char* invalidText, LogSink& log) {
  const char* t = newUrl.getString();
  if (strnicmpSafe(t, "http://", 7) != 0 && strnicmpSafe(t, "https://", 8) != 0) {
    log.logError("Redirect URL scheme is not http or https.");
    log.logDataSb("redirectUrl", newUrl);
    return false;
  }
  if (!target.loadUrl(t, &log)) {
    log.logError(invalidText);
    return false;
  }
  if (target.login.getSize() || target.password.getSize()) {
    log.logInfo("Dropping user information from the redirect URL.");
    target.login.wipeAndFree();
    target.password.wipeAndFree();
  }
  return true;
}

// A new pooled connection for the target, given the pool's session log.
HttpConnection* redirectConnection(HttpConnections& pool, const UrlObject& target, HttpOptions& options,
                                   SocketSettings& settings, LogSink& log) {
  HttpConnection* fresh = pool.findAddHttpConn(target.host, target.port, target.tls, true, &options, settings, log);
  if (!fresh) {
    log.logError("Unable to get a new HTTP connection object for redirection.");
    return nullptr;
  }
  fresh->setSessionLogFile(pool.sessionLogFilename.getUtf8());
  return fresh;
}

void uriOf(const UrlObject& url, CharBuilder& uri) {
  uri.setSb(url.path);
  if (url.query.getSize()) {
    uri.appendChar('?');
    uri.appendSb(url.query);
  }
}

// The redirect step shared by the URL flows. Returns 1 to go on with the
// new URL and connection, 0 for the end of the flow with success (nothing
// to follow), -1 for a failure.
int followUrlRedirect(FlowState& st, FlowConnection& conn, HttpConnections& pool, UrlObject& url, CharBuilder& verb,
                      int maxRedirects, HttpOptions& options, SocketSettings& settings, HttpResult& response,
                      ProgressMonitor* progress, LogSink& log) {
  const int status = response.responseHeader.getStatusCode();
  if (!isRedirectStatus(status) || !options.FollowRedirects) return 0;
  CharBuilder lower(verb.getString());
  lower.toLowerCase();
  if (lower.equals("head")) return 0;
  CharBuilder location, newUrl;
  if (!response.getRedirectUrl(url.url.getString(), location, newUrl, log)) {
    log.logError("Failed to get redirect URL.");
    return -1;
  }
  response.redirectUrl.setSb(newUrl);
  response.wasRedirected = true;
  if (st.redirects >= maxRedirects) {
    CharBuilder text("Redirect count is greater than ");
    text.appendInt(maxRedirects);
    text.append(", no longer following redirects.");
    log.logError(text.getString());
    log.logDataInt("redirectCount", st.redirects + 1);
    return -1;
  }
  if (!redirectAllowed(progress, location, url.url.getString(), newUrl)) {
    log.logError("Redirect aborted by application callback.");
    return -1;
  }
  UrlObject target;
  if (!loadRedirectTarget(newUrl, target, "Redirect URL is invalid.", log)) return -1;
  if (!target.host.equalsNoCase(url.host.getString())) log.logInfo("Redirecting to a different host...");
  if (!sameOrigin(target, url.tls, url.host, url.port)) st.credentials.leave(log);
  response.resetForRequest();
  HttpConnection* fresh = redirectConnection(pool, target, options, settings, log);
  if (!fresh) return -1;
  conn.replace(fresh);
  if (status == 303 && !lower.equals("head")) verb.setString("GET");
  url.loadUrl(target.url.getString(), &log);
  ++st.redirects;
  log.logDataInt("redirectCount", st.redirects);
  return 1;
}

// A 401 answered on a URL flow: the answer is computed and the rule
// applied. Returns 1 for another pass, 0 to go on with the response, -1
// when no answer could be made.
int answer401(FlowState& st, HttpConnection& conn, const UrlObject& url, const char* verb, bool basicAllowed,
              bool quickTexts, HttpOptions& options, HttpResult& response, ProgressMonitor* progress, LogSink& log) {
  if (response.responseHeader.getStatusCode() != 401 || st.authRounds != 0 || st.credentials.left()) return 0;
  CharBuilder uri;
  uriOf(url, uri);
  conn.pendingAuthorization.clear();
  if (!computeAuthorization(uri.getString(), verb, 401, response.responseHeader.mimeHeader, options,
                            st.multiStepStarted, &st.sspi, st.finished, conn.pendingAuthorization, progress, log))
    return -1;
  return after401(st, conn, url.tls, basicAllowed, quickTexts, log) == AuthStep::retry ? 1 : 0;
}

}  // namespace

bool a_quickReq(HttpConnection* connection, HttpConnections& pool, UrlObject& url, const char* verbText,
                HttpOptions& options, SocketSettings& settings, ByteBuffer& body, HttpResult& response,
                SocketParams& socketParams, LogSink& log) {
  if (!connection) return false;
  LogContextGuard ctx(&log, "a_quickReq");
  ProgressMonitor* progress = socketParams.monitor;
  if (progress && options.ResumePoint > 0) progress->setAmountConsumed(options.ResumePoint, nullptr, &log);
  FlowState st(options);
  FlowConnection conn(connection);
  CharBuilder verb(verbText);
  bool ok = false;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    body.clear();
    OutputBuffer output(&body);
    ok = conn->quickHttpRequest(url, verb.getString(), options, settings, output, response, socketParams, log);
    conn->lastUsedTick = GetTickCount();
    if (st.multiStepStarted || st.multiStepSecond) conn->pendingAuthorization.clear();
    if (!ok) return false;
    const int auth = answer401(st, *conn, url, verb.getString(), true, true, options, response, progress, log);
    if (auth < 0) {
      log.logError("computeAuthorization failed (3).");
      return conn->checkUngzipResponse(options, response, body, 0, progress, log);
    }
    if (auth > 0) continue;
    const int step =
        followUrlRedirect(st, conn, pool, url, verb, 16, options, settings, response, progress, log);
    if (step < 0) return false;
    if (step == 0) return conn->checkUngzipResponse(options, response, body, 0, progress, log);
  }
  log.logError("Too many request passes.");
  return false;
}

bool a_httpDownload(HttpConnection* connection, HttpConnections& pool, UrlObject& url, HttpOptions& options,
                    SocketSettings& settings, const char* localPath, bool append, bool resume, HttpResult& response,
                    std::int64_t& bytesWritten, SocketParams& socketParams, LogSink& log) {
  if (!connection) return false;
  LogContextGuard ctx(&log, "a_httpDownload");
  socketParams.clearResults();
  ProgressMonitor* progress = socketParams.monitor;
  FlowState st(options);
  FlowConnection conn(connection);
  CharBuilder verb("GET");
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    const bool ok = conn->httpDownloadFile(url, options, settings, localPath, append, resume, response,
                                           bytesWritten, socketParams, log);
    if (st.multiStepStarted || st.multiStepSecond) conn->pendingAuthorization.clear();
    conn->lastUsedTick = GetTickCount();
    if (!ok) {
      log.logError("a_httpDownload failed.");
      return false;
    }
    const int auth = answer401(st, *conn, url, "GET", false, false, options, response, progress, log);
    if (auth < 0) {
      log.logError("computeAuthorization failed (1).");
      return true;
    }
    if (auth > 0) continue;
    const int step = followUrlRedirect(st, conn, pool, url, verb, 9, options, settings, response, progress, log);
    if (step == 0) return true;
    if (step < 0) {
      log.logError("a_httpDownload failed.");
      return false;
    }
  }
  log.logError("Too many request passes.");
  log.logError("a_httpDownload failed.");
  return false;
}

bool a_synchronousRequest(HttpConnection* connection, HttpConnections& pool, HttpOptions& options,
                          SocketSettings& settings, const CharBuilder& hostIn, int portIn, bool tlsIn, bool keepColon,
                          HttpRequestModel& request, HttpResult& response, ByteBuffer& body,
                          SocketParams& socketParams, LogSink& log) {
  if (!connection) return false;
  LogContextGuard ctx(&log, "a_synchronousRequest");
  if (!connection->checkConnTag(112, log)) return false;
  ProgressMonitor* progress = socketParams.monitor;
  response.resetForRequest();
  CharBuilder savedVerb(request.verb.getString()), savedPath(request.path.getString());
  CharBuilder host(hostIn.getString());
  int port = portIn;
  bool tls = tlsIn;
  FlowState st(options);
  st.credentials.alsoGuard(request.mimeHeader);
  FlowConnection conn(connection);
  bool success = false;
  int pass = 0;
  for (; pass < kMaxPasses; ++pass) {
    if (!conn->checkConnTag(113, log)) break;
    body.clear();
    CharBuilder authValue(conn->pendingAuthorization.getString());
    int proxyRounds = 0;
    bool ok = false, closeAsked = false;
    for (;;) {
      options.proxyTunnel = false;
      MultiString proxyMethod;
      conn->getAuthMethod(proxyMethod);
      const char* pm = proxyMethod.getUtf8();
      if (tls || equalsNoCase(pm, "ntlm") || equalsNoCase(pm, "digest") || equalsNoCase(pm, "negotiate")) {
        options.proxyTunnel = true;
        conn->viaConnectTunnel = true;
      }
      CharBuilder startLine, target, header;
      int rqdType = 0;
      const bool generated =
          request.generateRequestHeader(st.authOnly, host, port, tls, authValue.getSize() ? authValue.getString() : nullptr,
                                        options, settings, startLine, target, header, rqdType, log, socketParams);
      const bool authOnly = st.authOnly;
      if (st.multiStepStarted || st.multiStepSecond) {
        conn->pendingAuthorization.clear();
        st.authOnly = false;
      }
      if (!generated || !conn->checkConnTag(114, log)) break;
      ok = conn->fullHttpRequest(authOnly, rqdType, host, port, tls, keepColon, options, settings, startLine, target,
                                 header, request.reqData, response, body, socketParams, log);
      conn->lastUsedTick = GetTickCount();
      const int status = response.responseHeader.getStatusCode();
      if (log.verbose()) {
        log.logDataInt("statusCode", status);
        if (status == 401) {
          CharBuilder text;
          response.responseHeader.getHeaderTextUtf8(text, log);
          log.logDataSb("responseHeader", text);
        }
      }
      closeAsked = response.isConnectionClose();
      if (ok) break;
      CharBuilder method;
      if (status != 407 || !response.responseHeader.getProxyAuthMethod(method, log)) break;
      log.logDataSb("proxyAuthMethodRequired1", method);
      method.toLowerCase();
      method.trim();
      const std::int64_t blank = method.indexOf(" ");
      if (blank >= 0) method.shorten(method.getSize() - static_cast<std::uint32_t>(blank));
      MultiString m;
      m.setUtf8(method.getString());
      conn->setAuthMethod(m);
      settings.setAuthMethod(m);
      if (proxyRounds++ != 0) break;
      log.logInfo("Retrying the HTTP request with the indicated proxy authentication method..");
      conn->quickCloseHttpConnection(progress, log, false);
    }
    if (!ok) break;

    const int status = response.responseHeader.getStatusCode();
    if (status == 401 && st.authRounds == 0 && !st.credentials.left()) {
      conn->pendingAuthorization.clear();
      if (!computeAuthorization(request.path.getString(), request.verb.getString(), 401,
                                response.responseHeader.mimeHeader, options, st.multiStepStarted, &st.sspi,
                                st.finished, conn->pendingAuthorization, progress, log)) {
        log.logError("computeAuthorization failed (2).");
        break;
      }
      if (after401(st, *conn, tls, true, false, log) == AuthStep::retry) {
        if (closeAsked) conn->quickCloseHttpConnection(progress, log, false);
        continue;
      }
    }

    CharBuilder current(tls ? "https://" : "http://");
    current.appendSb(host);
    if (port != 80) {
      current.appendChar(':');
      current.appendInt(port);
    }
    if (request.path.charAt(0) != '/') current.appendChar('/');
    current.appendSb(request.path);
    if (log.verbose()) log.logDataSb("originalUrl", current);
    CharBuilder location, newUrl;
    const bool redirect = isRedirectStatus(status);
    bool haveUrl = false;
    if (redirect) {
      haveUrl = response.getRedirectUrl(current.getString(), location, newUrl, log);
      if (haveUrl) response.redirectUrl.setSb(newUrl);
    }
    if (!options.FollowRedirects || request.verb.equalsNoCase("HEAD") || !redirect) {
      success = true;
      break;
    }
    if (!haveUrl) {
      log.logError("Failed to get redirect location.");
      break;
    }
    response.wasRedirected = true;
    if (log.verbose()) log.logDataSb("redirectUrl", newUrl);
    if (st.redirects >= 9) {
      log.logError("Redirect count is greater than 9, no longer following redirects.");
      log.logDataInt("redirectCount", st.redirects + 1);
      break;
    }
    if (!redirectAllowed(progress, location, current.getString(), newUrl)) {
      log.logError("Redirect aborted by application callback.");
      break;
    }
    UrlObject targetUrl;
    if (!loadRedirectTarget(newUrl, targetUrl, "Invalid redirect URL.", log)) break;
    const bool keepOrigin = sameOrigin(targetUrl, tls, host, port);
    CharBuilder carried;
    if (keepOrigin && !st.credentials.left()) carried.setSb(conn->pendingAuthorization);
    request.path.setSb(targetUrl.path);
    if (targetUrl.query.getSize()) {
      request.path.appendChar('?');
      request.path.appendSb(targetUrl.query);
    }
    if (log.verbose()) log.logDataSb("redirectVerb", options.redirectVerb);
    if (status == 302 && options.redirectVerb.getSize()) {
      request.verb.setSb(options.redirectVerb);
      if (request.verb.equals("GET")) request.removeAllParams();
    } else if (status == 303) {
      request.verb.setString("GET");
      request.removeAllParams();
    }
    response.resetForRequest();
    HttpConnection* fresh = redirectConnection(pool, targetUrl, options, settings, log);
    if (!fresh) break;
    if (!targetUrl.host.equalsNoCase(host.getString())) log.logInfo("Redirecting to a different host..");
    if (!keepOrigin) st.credentials.leave(log);
    fresh->pendingAuthorization.setSb(carried);
    conn.replace(fresh);
    host.setSb(targetUrl.host);
    port = targetUrl.port;
    tls = targetUrl.tls;
    ++st.redirects;
    log.logDataInt("redirectCount", st.redirects);
  }
  if (pass == kMaxPasses) log.logError("Too many request passes.");
  request.verb.setSb(savedVerb);
  request.path.setSb(savedPath);
  log.logDataInt("success", success ? 1 : 0);
  return success;
}

bool HttpConnection::retryAfterLostConnectionDiscovered1(HttpConnections& pool, UrlObject& url, HttpOptions& options,
                                                         SocketSettings& settings, const char* localPath, bool append,
                                                         bool resume, HttpResult& response,
                                                         std::int64_t& bytesWritten, SocketParams& socketParams,
                                                         LogSink& log) {
  return retryAfterLostConnectionDiscovered1(
      [&] {
        return a_httpDownload(this, pool, url, options, settings, localPath, append, resume, response, bytesWritten,
                              socketParams, log);
      },
      log);
}

bool HttpConnection::retryAfterLostConnectionDiscovered2(HttpConnections& pool, HttpOptions& options,
                                                         SocketSettings& settings, const CharBuilder& hostText,
                                                         int portNum, bool useTls, bool keepColon,
                                                         HttpRequestModel& request, HttpResult& response,
                                                         ByteBuffer& body, SocketParams& socketParams, LogSink& log) {
  return retryAfterLostConnectionDiscovered2(
      [&] {
        return a_synchronousRequest(this, pool, options, settings, hostText, portNum, useTls, keepColon, request,
                                    response, body, socketParams, log);
      },
      log);
}

bool HttpConnection::retryAfterLostConnectionDiscovered3(HttpConnections& pool, UrlObject& url, const char* verb,
                                                         HttpOptions& options, SocketSettings& settings,
                                                         ByteBuffer& body, HttpResult& response,
                                                         SocketParams& socketParams, LogSink& log) {
  return retryAfterLostConnectionDiscovered3(
      [&] { return a_quickReq(this, pool, url, verb, options, settings, body, response, socketParams, log); }, log);
}
