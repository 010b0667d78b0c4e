#include "toolkit/httpapi/http_settings.h"

#include <new>

#include "toolkit/api/secure_string_impl.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/encoding_id.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_cache.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/url_object.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket_params.h"

namespace {

constexpr const char* kEdgeUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/64.0.3282.140 Safari/537.36 Edge/18.17763";
constexpr const char* kFirefoxUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:68.0) Gecko/20100101 Firefox/68.0";

}  // namespace

HttpSettings::HttpSettings() = default;

HttpSettings::~HttpSettings() = default;

HttpSettings* HttpSettings::create() { return new (std::nothrow) HttpSettings(); }

void HttpSettings::copyLockedText(MultiString& from, MultiString& to) {
  LockGuard lock(this);
  to.copyFrom(from);
}

void HttpSettings::put_EdgeUserAgent(bool on) {
  m_edgeUserAgent = on;
  if (!on) return;
  m_firefoxUserAgent = false;
  setDefaultHeader("User-Agent", kEdgeUserAgent);
}

void HttpSettings::put_FirefoxUserAgent(bool on) {
  m_firefoxUserAgent = on;
  if (!on) return;
  m_edgeUserAgent = false;
  setDefaultHeader("User-Agent", kFirefoxUserAgent);
}

void HttpSettings::get_UserAgent(MultiString& out) {
  LockGuard lock(this);
  CharBuilder value;
  options.defaultHeaders.getFieldValue("User-Agent", value);
  out.setUtf8Sb(value);
}

void HttpSettings::put_UserAgent(MultiString& in) { setDefaultHeader("User-Agent", in.getUtf8()); }

void HttpSettings::setDefaultHeader(const char* name, const char* value) {
  if (!name) return;
  LockGuard lock(this);
  if (!value || !*value)
    options.defaultHeaders.removeField(name, true);
  else
    options.defaultHeaders.setField(name, value, nullptr);
}

bool HttpSettings::get_FetchFromCacheEnabled() {
  LockGuard lock(this);
  return options.cacheSettings.fetchFromCache;
}

void HttpSettings::put_FetchFromCacheEnabled(bool on) {
  LockGuard lock(this);
  options.cacheSettings.fetchFromCache = on;
}

bool HttpSettings::get_UpdateCacheEnabled() {
  LockGuard lock(this);
  return options.cacheSettings.updateCache;
}

void HttpSettings::put_UpdateCacheEnabled(bool on) {
  LockGuard lock(this);
  options.cacheSettings.updateCache = on;
}

void HttpSettings::get_Login(MultiString& out) { copyLockedText(options.Login, out); }
void HttpSettings::put_Login(MultiString& in) { copyLockedText(in, options.Login); }
void HttpSettings::get_LoginDomain(MultiString& out) { copyLockedText(options.LoginDomain, out); }
void HttpSettings::put_LoginDomain(MultiString& in) { copyLockedText(in, options.LoginDomain); }
void HttpSettings::get_AuthToken(MultiString& out) { copyLockedText(options.bearerToken, out); }
void HttpSettings::put_AuthToken(MultiString& in) { copyLockedText(in, options.bearerToken); }

void HttpSettings::get_Password(MultiString& out) {
  LockGuard lock(this);
  out.setSecure(true);
  NullLog quiet;
  options.getPassword(out, quiet);
}

void HttpSettings::put_Password(MultiString& in) {
  LockGuard lock(this);
  in.setSecure(true);
  NullLog quiet;
  options.setPassword(in, quiet);
}

bool HttpSettings::storeSecurePassword(const char* method, SecureStringImpl& password) {
  LockGuard lock(this);
  LogContextGuard context(*this, method);
  SecureMultiString secret;
  NullLog quiet;
  password.getSecret(secret, quiet);
  options.setPassword(secret, quiet);
  return true;
}

bool HttpSettings::SetPassword(SecureStringImpl& password) { return storeSecurePassword("SetPassword", password); }

bool HttpSettings::SetSecurePassword(SecureStringImpl& password) {
  return storeSecurePassword("SetSecurePassword", password);
}

void HttpSettings::get_HttpProxyHostname(MultiString& out) {
  LockGuard lock(this);
  getHostname(out);
}

void HttpSettings::put_HttpProxyHostname(MultiString& in) {
  LockGuard lock(this);
  setHostname(in.getUtf8());
}

void HttpSettings::get_HttpProxyUsername(MultiString& out) {
  LockGuard lock(this);
  getUsername(out);
}

void HttpSettings::put_HttpProxyUsername(MultiString& in) {
  LockGuard lock(this);
  setUsername(in);
}

void HttpSettings::get_HttpProxyPassword(MultiString& out) {
  LockGuard lock(this);
  out.setSecure(true);
  HttpProxySettings::getPassword(out);
}

void HttpSettings::put_HttpProxyPassword(MultiString& in) {
  LockGuard lock(this);
  in.setSecure(true);
  HttpProxySettings::setPassword(in);
}

void HttpSettings::get_HttpProxyNtlmDomain(MultiString& out) {
  LockGuard lock(this);
  getNtlmDomain(out);
}

void HttpSettings::put_HttpProxyNtlmDomain(MultiString& in) {
  LockGuard lock(this);
  setNtlmDomain(in);
}

void HttpSettings::get_HttpProxyAuthMethod(MultiString& out) {
  LockGuard lock(this);
  getAuthMethod(out);
}

void HttpSettings::put_HttpProxyAuthMethod(MultiString& in) {
  LockGuard lock(this);
  setAuthMethod(in);
}

std::int32_t HttpSettings::get_CacheLevel() {
  LockGuard lock(this);
  return options.cache ? options.cache->getLevel() : 0;
}

void HttpSettings::put_CacheLevel(std::int32_t level) {
  // The cache locks itself.
  if (options.cache) options.cache->setLevel(level < 0 ? 0 : level > 2 ? 2 : level);
}

std::int32_t HttpSettings::get_NumCacheRoots() {
  LockGuard lock(this);
  return options.cache ? options.cache->getNumRoots() : 0;
}

bool HttpSettings::GetCacheRoot(std::int32_t index, MultiString& out) {
  LockGuard lock(this);
  out.clear();
  return options.cache && options.cache->GetRoot(index, out);
}

void HttpSettings::AddCacheRoot(MultiString& dir) {
  LockGuard lock(this);
  enterMethod("AddCacheRoot");
  getLog().logData("dir", dir.getUtf8());
  if (options.cache) options.cache->AddRoot(dir);
  getLog().leaveContext();
}

void HttpSettings::SetCacheRoot(MultiString& dir) {
  LockGuard lock(this);
  if (options.cache) options.cache->ClearRoots();
  AddCacheRoot(dir);
}

void HttpSettings::get_FinalRedirectUrl(MultiString& out) { out.setUtf8Sb(lastResult.redirectUrl); }

void HttpSettings::get_LastResponseBody(MultiString& out) { copyLockedText(m_lastResponseBody, out); }

void HttpSettings::clearLastResponse() {
  LockGuard lock(this);
  lastResult.clear();
  m_lastResponseBody.clear();
}

void HttpSettings::keepLastResponseBody(MultiString& body) {
  LockGuard lock(this);
  if (m_keepLargeResponseBody || body.getUtf8Size() <= kMaxKeptResponseBody)
    m_lastResponseBody.copyFrom(body);
  else
    m_lastResponseBody.clear();
}

void HttpSettings::setLastResponseBody(MultiString& text) {
  LockGuard lock(this);
  m_lastResponseBody.copyFrom(text);
}

void HttpSettings::PossibleLoginDomainError(LogSink& log) {
  CharBuilder login;
  {
    LockGuard lock(this);
    login.setString(options.Login.getUtf8());
  }
  const std::int64_t slash = login.indexOf("\\");
  if (slash < 0) return;
  LogContextGuard ctx(&log, "PossibleLoginDomainError");
  CharBuilder domain;
  domain.appendN(login.getString(), static_cast<std::uint32_t>(slash));
  CharBuilder user;
  user.setSb(login);
  if (domain.getSize()) user.replaceFirst(domain.getString(), "", false);
  user.removeRange(0, 1);
  log.logInfo("Warning: Your Login seems to contain a domain part.");
  log.logDataSb("loginValue", login);
  log.logInfo("If an NTLM authentication failure occurs, try setting the LoginDomain and Login properties as follows:");
  CharBuilder line;
  line.append("Set http.LoginDomain = \"");
  line.appendSb(domain);
  line.append("\"");
  log.logInfo(line.getString());
  line.setString("Set http.Login = \"");
  line.appendSb(user);
  line.append("\"");
  log.logInfo(line.getString());
}

bool HttpSettings::SetSslClientCertPem(const char* pemPath, const char* password) {
  LockGuard lock(this);
  getLog().clear();
  const bool ok = TlsSettings::SetSslClientCertPem(pemPath, password, getLog());
  setLastMethodSuccess(ok);
  return ok;
}

bool HttpSettings::SetSslClientCertPfx(const char* pfxPath, const char* password) {
  LockGuard lock(this);
  getLog().clear();
  const bool ok = TlsSettings::SetSslClientCertPfx(pfxPath, password, getLog());
  setLastMethodSuccess(ok);
  return ok;
}

bool HttpSettings::SetSslClientCert(CertImpl* cert) {
  LockGuard lock(this);
  getLog().clear();
  const bool ok = TlsSettings::SetSslClientCert(cert, getLog());
  setLastMethodSuccess(ok);
  return ok;
}

UrlCredentialsScope::UrlCredentialsScope(HttpSettings& settings) : m_settings(settings) {
  LockGuard lock(&m_settings);
  m_login.copyFrom(m_settings.options.Login);
  m_password.setSecure(true);
  NullLog quiet;
  m_settings.options.getPassword(m_password, quiet);
}

UrlCredentialsScope::~UrlCredentialsScope() {
  LockGuard lock(&m_settings);
  m_settings.options.Login.copyFrom(m_login);
  NullLog quiet;
  m_settings.options.setPassword(m_password, quiet);
  m_password.clear();
}

HttpConnection* HttpSettings::getHttpConnectionByUrl(const char* url, UrlObject& parsed, LogSink& log) {
  LogContextGuard ctx(&log, "getHttpConnectionByUrl");
  if (!parsed.loadUrl(url, &log)) return nullptr;
  {
    LockGuard lock(this);
    if (parsed.login.getSize()) options.Login.setUtf8(parsed.login.getString());
    if (parsed.password.getSize()) {
      MultiString password;
      password.setSecure(true);
      password.setUtf8(parsed.password.getString());
      // The password stays out of every log.
      NullLog quiet;
      options.setPassword(password, quiet);
      password.clear();
    }
  }
  HttpConnection* conn = pool.findAddHttpConn(parsed.host, parsed.port, parsed.tls, false, &options, *this, log);
  if (!conn) return nullptr;
  if (!conn->checkConnTag(120, log)) {
    conn->release();
    return nullptr;
  }
  conn->setSessionLogFile(pool.sessionLogFilename.getUtf8());
  return conn;
}

bool HttpSettings::httpRequestStr(const char* verb, const char* url, MultiString& out, ProgressMonitor* progress,
                                  LogSink& log) {
  LockGuard lock(this);
  LogContextGuard ctx(&log, "httpRequestStr");
  PossibleLoginDomainError(log);

  MultiString target;
  target.setUtf8(url ? url : "");
  target.trim();
  out.clear();
  clearLastResponse();
  if (!pool.sessionLogFilename.isEmpty()) log.logData("sessionLogFilename", pool.sessionLogFilename.getUtf8());
  target.substituteVars(urlVars, kEncUrl);

  UrlCredentialsScope credentials(*this);
  UrlObject parsed;
  HttpConnection* conn = getHttpConnectionByUrl(target.getUtf8(), parsed, log);
  if (!conn) return false;

  SocketParams socketParams(progress);
  CharBuilder text;
  const bool ok = conn->quickRequestText(parsed, verb ? verb : "GET", options, *this, text, lastResult, socketParams,
                                         log);
  conn->release();
  connectFailReason = socketParams.connectFailReason;
  out.setUtf8Sb(text);
  keepLastResponseBody(out);

  if (!ok) {
    pool.removeNonConnected(log);
    return false;
  }
  if (progress) progress->consumeRemaining(&log);
  if (lastResult.responseHeader.getStatusCode() > 399) {
    log.logError("Returning failed status because of HTTP response code.");
    return false;
  }
  return true;
}
