#include "toolkit/http/http_options.h"

#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_cache.h"

namespace {

struct DefaultField {
  const char* name;
  const char* value;
};

constexpr DefaultField kDefaultHeaders[] = {
    {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
    {"Connection", "keep-alive"},
    {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:71.0) Gecko/20100101 Firefox/71.0"},
    {"Accept-Language", "en-US,en;q=0.5"},
};

}  // namespace

HttpOptions::HttpOptions() {
  passwordKey.setSecure(true);
  defaultHeaders.m_options.m_httpHeader = true;
  NullLog none;
  for (const DefaultField& field : kDefaultHeaders) defaultHeaders.addField(field.name, field.value, false, &none);
  cache = CacheImpl::create();
}

HttpOptions::~HttpOptions() {
  if (cache) cache->decRef();
  cache = nullptr;
}

bool HttpOptions::setPassword(MultiString& text, LogSink& log) {
  return password.setString(passwordKey, text.getUtf8(), log);
}

bool HttpOptions::setPassword(const CharBuilder& text, LogSink& log) {
  return password.setString(passwordKey, text.getString(), log);
}

bool HttpOptions::getPassword(MultiString& out, LogSink& log) const {
  return password.getSecret(passwordKey, out, log);
}

void HttpOptions::dump(LogSink& log) {
  LogContextGuard context(&log, "HttpOptions");
  log.logDataInt("AddHostHeader", AddHostHeader);
  log.logDataInt("AllowCookieResponseCaching", AllowCookieResponseCaching);
  log.logDataInt("AllowGzip", AllowGzip);
  log.logDataSb("CookieDir", CookieDir);
  log.logDataInt("FollowRedirects", FollowRedirects);
  log.logDataMs("Login", Login);
  log.logDataMs("LoginDomain", LoginDomain);
  log.logDataSb("AuthMethod", AuthMethod);
  log.logDataInt64("MaxResponseSize", MaxResponseSize);
  log.logDataInt("MaxUrlLen", MaxUrlLen);
  log.logDataInt("ReadTimeoutMs", ReadTimeoutMs);
  log.logDataSb("RequiredContentType", RequiredContentType);
  log.logDataInt64("ResumePoint", ResumePoint);
  log.logDataInt("SaveCookies", SaveCookies);
  log.logDataInt("SendCookies", SendCookies);
  log.logDataInt("UnavailableRetryCount", UnavailableRetryCount);
  log.logDataInt("UnavailableRetryWaitMs", UnavailableRetryWaitMs);
}
