#pragma once
// HttpSettings: what an HTTP client keeps between requests, between the TLS
// settings and the HTTP object: the engine's options block (login,
// password, time-outs, limits, cache, default request headers), the URL
// variables, the result of the last request and the text of the last
// response body, with the properties that forward into them and the two
// User-Agent presets.
//
// It is the implementation object (ImplBase) whose lock the settings
// properties share: "locked" accessors below take the object's lock, the
// others touch one field.
#include <cstdint>

#include "toolkit/core/hash_map.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/http/http_connections.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_result.h"
#include "toolkit/net/socket_settings.h"

class HttpConnection;
class ProgressMonitor;
class SecureStringImpl;
class UrlObject;

class HttpSettings : public TlsSettings, public ImplBase {
 public:
  // Bodies above this many bytes are kept as LastResponseBody only with
  // KeepLargeResponseBody.
  static constexpr std::uint32_t kMaxKeptResponseBody = 65536;

  HttpSettings();
  ~HttpSettings() override;
  // A bare object with one reference; null when it cannot be made.
  static HttpSettings* create();

  CriticalSection& settingsLock() override { return *static_cast<ImplBase*>(this); }
  bool settingsAlive() const override { return hasValidTag(); }

  // User-Agent presets: setting one true clears the other and sets its
  // User-Agent; setting one false only stores the flag.
  bool get_EdgeUserAgent() const { return m_edgeUserAgent; }
  void put_EdgeUserAgent(bool on);
  bool get_FirefoxUserAgent() const { return m_firefoxUserAgent; }
  void put_FirefoxUserAgent(bool on);
  // Locked: the default "User-Agent" header; empty removes it.
  void get_UserAgent(MultiString& out);
  virtual void put_UserAgent(MultiString& in);

  std::int32_t get_MaxUrlLen() const { return options.MaxUrlLen; }
  void put_MaxUrlLen(std::int32_t n) { options.MaxUrlLen = n; }
  // The low 32 bits; setting clears the high ones.
  std::uint32_t get_MaxResponseSize() const { return static_cast<std::uint32_t>(options.MaxResponseSize); }
  void put_MaxResponseSize(std::uint32_t n) { options.MaxResponseSize = static_cast<std::int64_t>(n); }
  // Whole seconds of ReadTimeoutMs.
  std::int32_t get_ReadTimeout() const { return options.ReadTimeoutMs / 1000; }
  void put_ReadTimeout(std::int32_t seconds) { options.ReadTimeoutMs = seconds * 1000; }
  bool get_FollowRedirects() const { return options.FollowRedirects; }
  void put_FollowRedirects(bool on) { options.FollowRedirects = on; }
  bool get_SendCookies() const { return options.SendCookies; }
  void put_SendCookies(bool on) { options.SendCookies = on; }
  bool get_SaveCookies() const { return options.SaveCookies; }
  void put_SaveCookies(bool on) { options.SaveCookies = on; }
  // The pool's limit; 0 = none. At the limit the oldest connection is
  // closed before a new one opens.
  std::int32_t get_MaxConnections() const { return pool.getMaxConnections(); }
  void put_MaxConnections(std::int32_t n) { pool.setMaxConnections(n); }
  bool get_FetchFromCacheEnabled();
  void put_FetchFromCacheEnabled(bool on);
  bool get_UpdateCacheEnabled();
  void put_UpdateCacheEnabled(bool on);

  // Locked copies.
  void get_Login(MultiString& out);
  void put_Login(MultiString& in);
  void get_LoginDomain(MultiString& out);
  void put_LoginDomain(MultiString& in);
  void get_AuthToken(MultiString& out);
  void put_AuthToken(MultiString& in);
  // Never logged; the texts are marked secure.
  void get_Password(MultiString& out);
  void put_Password(MultiString& in);
  // The secret of a secure string becomes the login password; always true.
  // The two differ only in their log names.
  bool SetPassword(SecureStringImpl& password);
  bool SetSecurePassword(SecureStringImpl& password);

  // The HTTP proxy, locked. The host name is lower-cased and loses every
  // "http://", "https://" and "/".
  void get_HttpProxyHostname(MultiString& out);
  void put_HttpProxyHostname(MultiString& in);
  std::int32_t get_HttpProxyPort() const { return port; }
  void put_HttpProxyPort(std::int32_t p) { port = p; }
  void get_HttpProxyUsername(MultiString& out);
  void put_HttpProxyUsername(MultiString& in);
  void get_HttpProxyPassword(MultiString& out);
  void put_HttpProxyPassword(MultiString& in);
  void get_HttpProxyNtlmDomain(MultiString& out);
  void put_HttpProxyNtlmDomain(MultiString& in);
  void get_HttpProxyAuthMethod(MultiString& out);
  void put_HttpProxyAuthMethod(MultiString& in);

  // The response cache. Levels are held to 0..2; without a cache object
  // nothing happens and the counts are 0.
  std::int32_t get_CacheLevel();
  void put_CacheLevel(std::int32_t level);
  std::int32_t get_NumCacheRoots();
  bool GetCacheRoot(std::int32_t index, MultiString& out);
  void AddCacheRoot(MultiString& dir);
  void SetCacheRoot(MultiString& dir);

  // The last request.
  void get_FinalRedirectUrl(MultiString& out);
  bool get_WasRedirected() const { return lastResult.wasRedirected; }
  bool get_LastFromCache() const { return lastResult.fromCache; }
  bool get_KeepLargeResponseBody() const { return m_keepLargeResponseBody; }
  void put_KeepLargeResponseBody(bool on) { m_keepLargeResponseBody = on; }
  void get_LastResponseBody(MultiString& out);
  void clearLastResponse();
  // The body of the request that just ended, kept when it has at most
  // kMaxKeptResponseBody bytes or KeepLargeResponseBody is set.
  void keepLastResponseBody(MultiString& body);
  // Replaces the last body text as it stands (the caller applied its rule).
  void setLastResponseBody(MultiString& text);

  // Locked: an empty value removes every default field of the name, any
  // other value replaces the first one (or adds it).
  void setDefaultHeader(const char* name, const char* value);

  // The warning every request step that opens a connection writes first
  // when Login looks like "domain\user"; it never stops the request.
  void PossibleLoginDomainError(LogSink& log);

  // The client-certificate setters as public methods on the object's log.
  using TlsSettings::SetSslClientCert;
  using TlsSettings::SetSslClientCertPem;
  using TlsSettings::SetSslClientCertPfx;
  bool SetSslClientCertPem(const char* pemPath, const char* password);
  bool SetSslClientCertPfx(const char* pfxPath, const char* password);
  bool SetSslClientCert(CertImpl* cert);

  // A pooled connection for the URL, with a reference of the caller's own
  // (HttpConnection::release); null when the URL does not parse or no
  // connection can be had. Credentials in the URL become Login and the
  // password: a caller that must not keep them holds a
  // UrlCredentialsScope around the call and the request.
  HttpConnection* getHttpConnectionByUrl(const char* url, UrlObject& parsed, LogSink& log);
  // One request whose answer body comes back as text, under the object's
  // lock. False for a failed exchange and for a status of 400 or more (the
  // body is still in out). Login and the password are what they were
  // before the call when it returns.
  bool httpRequestStr(const char* verb, const char* url, MultiString& out, ProgressMonitor* progress, LogSink& log);

  HttpResult lastResult;
  HttpOptions options;
  // Declared after the options, so that connections go first.
  HttpConnections pool;
  // Values of the {$name} placeholders in request URLs.
  HashMap urlVars;

 private:
  void copyLockedText(MultiString& from, MultiString& to);
  bool storeSecurePassword(const char* method, SecureStringImpl& password);

  MultiString m_lastResponseBody;
  bool m_keepLargeResponseBody = false;
  bool m_edgeUserAgent = false;
  bool m_firefoxUserAgent = false;
};

// Keeps Login and the password of the settings and puts them back when it
// goes: credentials taken from one URL serve that request only.
class UrlCredentialsScope {
 public:
  explicit UrlCredentialsScope(HttpSettings& settings);
  UrlCredentialsScope(const UrlCredentialsScope&) = delete;
  UrlCredentialsScope& operator=(const UrlCredentialsScope&) = delete;
  ~UrlCredentialsScope();

 private:
  HttpSettings& m_settings;
  MultiString m_login;
  MultiString m_password;
};
