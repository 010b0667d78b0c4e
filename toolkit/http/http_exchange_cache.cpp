// Cookies and cached responses around an exchange: the Cookie line from
// the jar, Set-Cookie into the jar, and the response cache of quick GETs
// with its expiry times.
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/http/cookie_files.h"
#include "toolkit/http/http_cache.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_cookie.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_result.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_text.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/text/charset_names.h"

namespace {

constexpr std::int64_t kOneYearSeconds = 365ll * 86400;
constexpr std::int64_t kMinFreshSeconds = 600;

// The Cache-Control directives, blanks removed and in lower case, one per
// comma-separated piece.
struct CacheDirectives {
  bool noStore = false;
  // Stored, but asked again on every use.
  bool revalidate = false;
  std::int64_t maxAge = -1;
};

CacheDirectives readCacheControl(HttpResult& response) {
  CacheDirectives d;
  CharBuilder value;
  if (!response.responseHeader.getFieldValue("Cache-Control", value)) return d;
  value.removeChar(' ');
  value.removeChar('\t');
  value.toLowerCase();
  ObjectArray parts;
  parts.appendSplit(value.getString(), ",");
  for (std::int32_t i = 0; i < parts.size(); ++i) {
    CharBuilder* p = parts.sbAt(i);
    if (!p) continue;
    if (p->equals("no-store")) {
      d.noStore = true;
    } else if (p->equals("no-cache")) {
      d.revalidate = true;
    } else if (p->beginsWith("max-age=") || p->beginsWith("s-maxage=")) {
      const char* digits = std::strchr(p->getString(), '=') + 1;
      if (*digits < '0' || *digits > '9') continue;
      std::int64_t n = 0;
      for (const char* c = digits; *c >= '0' && *c <= '9' && n < kOneYearSeconds * 100; ++c) n = n * 10 + (*c - '0');
      if (n == 0)
        d.revalidate = true;
      else if (p->beginsWith("max-age="))
        d.maxAge = n;
    }
  }
  parts.deleteAllStrings();
  return d;
}

void setNowPlus(CalendarTime& out, std::int64_t seconds) {
  out.setCurrentLocal();
  if (seconds > 0x7FFFFFFF) seconds = 0x7FFFFFFF;
  if (seconds > 0) out.addSeconds(static_cast<std::int32_t>(seconds));
}

void logRfc822(LogSink& log, const char* name, CalendarTime& t) {
  CharBuilder text;
  formatRfc822(t, text);
  log.logDataSb(name, text);
}

}  // namespace

bool splitCacheEntry(const ByteBuffer& data, CharBuilder& headerText, ByteBuffer& body, LogSink& log) {
  headerText.clear();
  body.clear();
  if (data.getSize() <= 20) return false;
  const std::uint8_t* p = data.getData();
  const std::uint32_t offset = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  if (offset < 4 || offset > data.getSize() - 4) {
    log.logError("Bad offset in cache file");
    log.logDataInt("cacheEntryOffset", offset);
    log.logDataInt("cacheEntrySize", data.getSize());
    return false;
  }
  headerText.appendN(reinterpret_cast<const char*>(p + 4), offset - 4);
  body.append(p + offset, data.getSize() - offset);
  return true;
}

void addCookies(HttpOptions& options, const CharBuilder& host, bool tls, const char* path, CharBuilder& header,
                LogSink& log, ProgressMonitor* progress) {
  LogContextGuard ctx(&log, "addCookies");
  if (options.CookieDir.getSize() == 0 || !options.SendCookies) {
    log.logInfo("Not auto-adding cookies.");
    log.logDataInt("sendCookies", options.SendCookies ? 1 : 0);
    log.logDataSb("cookieDir", options.CookieDir);
    return;
  }
  log.logInfo("Auto-adding any accumulated cookies.");
  log.logDataSb("CookieDir", options.CookieDir);
  log.logDataSb("CookieDomain", host);
  log.logData("CookiePath", path ? path : "");
  CookieFiles files;
  CookieJar* jar =
      files.loadCookieJar(options.CookieDir.getString(), &options.cookieJars, host.getString(), path ? path : "/", log);
  if (!jar) {
    log.logInfo("No cookie jar found.");
    return;
  }
  CharBuilder value;
  jar->buildCookieHeaderValue(host.getString(), tls, path ? path : "/", value, log);
  value.trim();
  // A value that could end the line early is not sent.
  if (value.getSize() && !value.containsChar('\r') && !value.containsChar('\n')) {
    log.logDataSb("AddingCookie", value);
    if (progress) progress->progressInfo("CookieToSend", value.getString());
    header.append("Cookie: ");
    header.appendSb(value);
    header.append("\r\n");
  }
  delete jar;
}

bool HttpConnection::checkSaveCookies(HttpResult& response, HttpOptions& options, LogSink& log,
                                      ProgressMonitor* progress) {
  LogContextGuard ctx(&log, "checkSaveCookies");
  if (options.CookieDir.getSize() == 0 || !options.SaveCookies || !response.responseHeader.hasField("Set-Cookie"))
    return false;
  log.logInfo("Saving cookies...");
  log.logDataSb("defaultCookieDomain", host);
  ObjectArray cookies;
  response.responseHeader.getCookies(cookies, host.getString(), log);
  CookieFiles files;
  for (std::int32_t i = 0; i < cookies.size(); ++i) {
    auto* cookie = static_cast<HttpCookie*>(cookies.at(i));
    if (!cookie) continue;
    {
      LogContextGuard one(&log, "Cookie");
      log.logDataSb("Name", cookie->name);
      log.logDataSb("Value", cookie->value);
      log.logDataSb("Domain", cookie->domain);
      log.logDataSb("Path", cookie->path);
      log.logDataSb("Expire", cookie->expire);
      log.logDataSb("Priority", cookie->priority);
    }
    files.saveCookie(options.CookieDir.getString(), &options.cookieJars, host.getString(), *cookie, log, progress);
  }
  cookies.deleteAll();
  return true;
}

bool HttpConnection::checkHttpCache(const char* url, HttpOptions& options, CharBuilder& headerText, ByteBuffer& body,
                                    bool& expired, CharBuilder& etag, CalendarTime& expiry, LogSink& log) {
  LogContextGuard ctx(&log, "checkHttpCache");
  expired = false;
  headerText.clear();
  body.clear();
  if (!options.cache) return false;
  ByteBuffer data;
  if (!options.cache->loadCacheFile(url, data, log)) return false;
  if (!splitCacheEntry(data, headerText, body, log)) return false;
  if (options.cache->isLastFetchedExpired()) {
    log.logInfo("cache entry expired.");
    expired = true;
    etag.clear();
    options.cache->lastEtagFetched(etag);
    options.cache->lastExpirationFetched(expiry);
    log.logDataSb("expiredEtag", etag);
    logRfc822(log, "expiredDateTime", expiry);
  }
  log.logInfo("cache hit.");
  return true;
}

void HttpConnection::computeExpireTime(HttpOptions& options, HttpResult& response, CalendarTime& expiry,
                                       LogSink& log) {
  const HttpCacheSettings& cs = options.cacheSettings;
  CalendarTime now;
  now.setCurrentLocal();
  const std::int64_t nowUnix = now.getUnixTime64();

  CacheDirectives d;
  if (!cs.ignoreNoCache) d = readCacheControl(response);
  // no-cache and max-age=0: kept, but stale at once.
  if (d.revalidate) {
    expiry.copyFrom(now);
    return;
  }
  CharBuilder value;
  if (response.responseHeader.getFieldValue("Expires", value) && value.getSize()) {
    CalendarTime t;
    NullLog quiet;
    if (parseRfc822Date(value.getString(), t, &quiet)) {
      // With the limit on, a date more than a year ahead is not believed.
      if (!cs.limitExpiresToOneYear || t.getUnixTime64() - nowUnix <= kOneYearSeconds) {
        expiry.copyFrom(t);
        return;
      }
    }
  }
  if (d.maxAge > 0) {
    setNowPlus(expiry, d.maxAge);
    return;
  }
  value.clear();
  if (cs.freshnessAlgorithm == 1 && response.responseHeader.getFieldValue("Last-Modified", value)) {
    CalendarTime t;
    NullLog quiet;
    if (parseRfc822Date(value.getString(), t, &quiet) && t.getUnixTime64() < nowUnix) {
      setNowPlus(expiry, (nowUnix - t.getUnixTime64()) * cs.lastModifiedFactorPercent / 100);
      return;
    }
  }
  std::int64_t fresh = static_cast<std::int64_t>(cs.defaultFreshPeriodMinutes) * 60;
  if (fresh < kMinFreshSeconds) fresh = kMinFreshSeconds;
  setNowPlus(expiry, fresh);
  (void)log;
}

void HttpConnection::updateCache(HttpOptions& options, HttpResult& response, const ByteBuffer& body, const char* url,
                                 LogSink& log) {
  if (!options.cacheSettings.updateCache) return;
  LogContextGuard ctx(&log, "updateCache");
  const std::int32_t status = response.responseHeader.getStatusCode();
  if (status != 200) {
    if (status != 304) log.logDataInt("statusCode", status);
    log.logInfo("Not updating cache because status code != 200");
    return;
  }
  if (!options.cacheSettings.ignoreNoCache) {
    if (readCacheControl(response).noStore) {
      log.logInfo("Not updating cache because of cache-control directive");
      return;
    }
    CharBuilder value;
    if (response.responseHeader.getFieldValue("Pragma", value)) {
      value.removeChar(' ');
      if (value.equalsNoCase("no-cache")) {
        log.logInfo("Not updating cache because of no-cache pragma");
        return;
      }
    }
    value.clear();
    if (response.responseHeader.getFieldValue("Expires", value) && value.equals("0")) {
      log.logInfo("Not updating cache because of Expires=0 header");
      return;
    }
  }
  log.logData("UrlToCache", url);
  CharBuilder etag;
  response.responseHeader.getFieldValue("ETag", etag);
  log.logDataSb("Etag", etag);
  CalendarTime expiry;
  computeExpireTime(options, response, expiry, log);
  logRfc822(log, "NewExpireTime", expiry);

  CharBuilder charset;
  response.responseHeader.getCharset(charset);
  int codePage = charset.getSize() ? charsetNameToCodePage(charset) : 65001;
  if (codePage <= 0) codePage = 65001;
  CharBuilder headerText;
  response.responseHeader.getHeaderText(headerText, codePage, log);
  ByteBuffer data;
  const std::uint32_t offset = 4 + headerText.getSize();
  const std::uint8_t len[4] = {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8),
                               static_cast<std::uint8_t>(offset >> 16), static_cast<std::uint8_t>(offset >> 24)};
  data.append(len, 4);
  data.append(reinterpret_cast<const std::uint8_t*>(headerText.getString()), headerText.getSize());
  data.append(body.getData(), body.getSize());
  if (options.cache && options.cache->saveToCache(url, expiry, etag.getString(), data, log))
    log.logInfo("Cache updated.");
  else
    log.logError("Cache not updated.");
}
