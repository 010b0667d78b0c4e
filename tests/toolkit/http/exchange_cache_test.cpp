// The response cache of quick GETs without a network: what is stored, the
// expiry each header gives, the entry layout read back, and the quick
// request header with its conditional, Range, Host and cookie lines.
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel32/win_time.h"
#include "tests/toolkit/http/cache_test_helpers.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_result.h"
#include "toolkit/http/url_object.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_text.h"
#include "toolkit/net/socket_settings.h"

namespace {

// The options hold a counted reference to their cache.
void useCache(HttpOptions& options, CacheImpl& cache) {
  cache.incRef();
  if (options.cache) options.cache->decRef();
  options.cache = &cache;
}

constexpr std::int64_t kNowUnix = 1768046400;  // Sat, 10 Jan 2026 12:00:00 GMT

class FrozenClock {
 public:
  FrozenClock() {
    const unsigned long long ft = (static_cast<unsigned long long>(kNowUnix) + 11644473600ull) * 10000000ull;
    FILETIME f{static_cast<DWORD>(ft), static_cast<DWORD>(ft >> 32)};
    win::SetTestClock(f, 0);
  }
  ~FrozenClock() { win::ClearTestClock(); }
};

std::string httpDate(std::int64_t unixSeconds) {
  CalendarTime t;
  t.setFromUnixTime64(false, unixSeconds);
  CharBuilder out;
  formatRfc822(t, out);
  return out.getString();
}

void loadResponse(HttpResult& r, const std::string& head) {
  VexmoorLog log;
  ASSERT_TRUE(r.responseHeader.loadResponseHeader(head.c_str(), log)) << head;
}

struct Stored {
  bool stored;
  std::int64_t freshFor;  // seconds after now; checked when stored
};

TEST(ExchangeCache, WhatIsStoredAndForHowLong) {
  FrozenClock clock;
  const std::string tenDaysAgo = httpDate(kNowUnix - 10 * 86400);
  struct Case {
    const char* name;
    std::string fields;
    bool limitOneYear;
    bool stored;
    std::int64_t freshFor;
    const char* logged;
  } cases[] = {
      {"no-store", "Cache-Control: no-store\r\n", false, false, 0,
       "Not updating cache because of cache-control directive"},
      {"no-store after no-cache", "Cache-Control: no-cache, no-store\r\n", false, false, 0, "cache-control"},
      {"no-store last", "Cache-Control: public, max-age=60,no-store\r\n", false, false, 0, "cache-control"},
      {"max-age alone", "Cache-Control: max-age=60\r\n", false, true, 60, "Cache updated."},
      {"max-age after public", "Cache-Control: public, max-age=60\r\n", false, true, 60, "Cache updated."},
      {"no-cache revalidates", "Cache-Control: no-cache\r\n", false, true, 0, "Cache updated."},
      {"max-age=0 revalidates", "Cache-Control: public, max-age=0\r\n", false, true, 0, "Cache updated."},
      {"pragma", "Pragma: no-cache\r\n", false, false, 0, "Not updating cache because of no-cache pragma"},
      {"expires 0", "Expires: 0\r\n", false, false, 0, "Not updating cache because of Expires=0 header"},
      {"expires in 2h", "Expires: " + httpDate(kNowUnix + 7200) + "\r\n", false, true, 7200, "Cache updated."},
      {"expires in the past", "Expires: " + httpDate(kNowUnix - 60) + "\r\n", false, true, -60, "Cache updated."},
      {"expires past a year, no limit", "Expires: " + httpDate(kNowUnix + 400 * 86400) + "\r\n", false, true,
       400 * 86400, "Cache updated."},
      {"expires past a year, limit", "Expires: " + httpDate(kNowUnix + 400 * 86400) + "\r\n", true, true,
       10080 * 60, "Cache updated."},
      {"expires within a year, limit", "Expires: " + httpDate(kNowUnix + 300 * 86400) + "\r\n", true, true,
       300 * 86400, "Cache updated."},
      {"last-modified ten days ago", "Last-Modified: " + tenDaysAgo + "\r\n", false, true, 10 * 86400 / 4,
       "Cache updated."},
      {"nothing", "", false, true, 10080 * 60, "Cache updated."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http_test::CacheRoot root(std::string("exchange_cache_") + std::to_string(&c - cases));
    http_test::CacheHolder cache;
    cache.setUp({root.windows}, 0);
    HttpOptions options;
    useCache(options, *cache);
    options.cacheSettings.limitExpiresToOneYear = c.limitOneYear;
    HttpResult response;
    loadResponse(response, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + c.fields + "\r\n");
    HttpConnection conn;
    VexmoorLog log;
    ByteBuffer body;
    body.append("0123456789", 10);
    conn.updateCache(options, response, body, "http://h.test/a", log);
    CharBuilder text;
    log.getText(text);
    EXPECT_NE(std::string(text.getString()).find(c.logged), std::string::npos) << text.getString();
    EXPECT_EQ(cache->isCached("http://h.test/a"), c.stored);
    if (!c.stored) continue;

    CharBuilder header, etag;
    ByteBuffer got;
    bool expired = true;
    CalendarTime expiry;
    VexmoorLog readLog;
    ASSERT_TRUE(conn.checkHttpCache("http://h.test/a", options, header, got, expired, etag, expiry, readLog));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.getData()), got.getSize()), "0123456789");
    EXPECT_NE(std::string(header.getString()).find("Content-Type: text/plain"), std::string::npos);
    EXPECT_EQ(expired, c.freshFor <= 0);
    CalendarTime computed;
    conn.computeExpireTime(options, response, computed, log);
    EXPECT_EQ(computed.getUnixTime64() - kNowUnix, c.freshFor);
  }
}

TEST(ExchangeCache, StatusOtherThan200IsNotStored) {
  FrozenClock clock;
  for (int status : {204, 304, 404}) {
    HttpOptions options;
    HttpResult response;
    loadResponse(response, "HTTP/1.1 " + std::to_string(status) + " X\r\n\r\n");
    HttpConnection conn;
    VexmoorLog log;
    ByteBuffer body;
    conn.updateCache(options, response, body, "http://h.test/", log);
    CharBuilder text;
    log.getText(text);
    const std::string t = text.getString();
    EXPECT_NE(t.find("Not updating cache because status code != 200"), std::string::npos);
    EXPECT_EQ(t.find("statusCode") != std::string::npos, status != 304) << status;
  }
  // Switched off: not even a context.
  HttpOptions off;
  off.cacheSettings.updateCache = false;
  HttpResult response;
  loadResponse(response, "HTTP/1.1 200 OK\r\n\r\n");
  HttpConnection conn;
  VexmoorLog log;
  ByteBuffer body;
  conn.updateCache(off, response, body, "http://h.test/", log);
  CharBuilder text;
  log.getText(text);
  EXPECT_EQ(std::string(text.getString()).find("updateCache"), std::string::npos);
}

TEST(ExchangeCache, MalformedEntriesAreMisses) {
  struct Case {
    const char* name;
    std::string data;
    const char* logged;  // null: a silent miss
  } cases[] = {
      {"short", std::string("\x05\0\0\0abc", 7), nullptr},
      {"two-byte-body", std::string("\x16\0\0\0", 4) + "Content-Type: x\r\n\r" + "ab", "Bad offset in cache file"},
      {"offset-below-4", std::string("\x02\0\0\0", 4) + std::string(30, 'x'), "Bad offset in cache file"},
      {"offset-past-end", std::string("\xff\0\0\0", 4) + std::string(30, 'x'), "Bad offset in cache file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http_test::CacheRoot root(std::string("exchange_cache_bad_") + c.name);
    http_test::CacheHolder cache;
    cache.setUp({root.windows}, 0);
    CalendarTime later;
    later.setCurrentLocal();
    later.addDays(1);
    const std::string key = std::string("k-") + c.name;
    ASSERT_TRUE(cache.save(key, later, "", c.data)) << cache.log();
    HttpOptions options;
    useCache(options, *cache);
    HttpConnection conn;
    CharBuilder header, etag;
    ByteBuffer body;
    bool expired = false;
    CalendarTime expiry;
    VexmoorLog log;
    EXPECT_FALSE(conn.checkHttpCache(key.c_str(), options, header, body, expired, etag, expiry, log));
    CharBuilder text;
    log.getText(text);
    if (c.logged) {
      EXPECT_NE(std::string(text.getString()).find(c.logged), std::string::npos);
    } else {
      EXPECT_EQ(std::string(text.getString()).find("Bad offset"), std::string::npos);
    }
  }
}

std::string quickHeader(const char* url, HttpOptions& options, SocketSettings& settings, bool conditional = false,
                        const char* etag = "", CalendarTime* lastModified = nullptr) {
  MultiString u;
  u.setUtf8(url);
  CharBuilder out;
  VexmoorLog log;
  if (!conditional) {
    EXPECT_TRUE(genQuickRequestHeader(u, "GET", options, settings, out, log, nullptr));
    return out.getString();
  }
  UrlObject parsed;
  EXPECT_TRUE(parsed.loadUrl(url, &log));
  HttpResult scratch;
  CharBuilder e(etag);
  CalendarTime none;
  EXPECT_TRUE(buildQuickRequest(url, parsed.host, parsed.ipv6, parsed.tls, parsed.port, "GET", parsed.path.getString(),
                                nullptr, options, settings, nullptr, scratch, true, e, lastModified ? *lastModified : none,
                                out, log, nullptr));
  return out.getString();
}

std::string lineOf(const std::string& header, const std::string& name) {
  const std::size_t at = header.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  return header.substr(at + 2, header.find("\r\n", at + 2) - at - 2);
}

TEST(QuickRequest, HostFormsAndStartLine) {
  struct Case {
    const char* url;
    const char* startLine;
    const char* host;
  } cases[] = {
      {"http://Example.COM/a b?q=1 2", "GET /a%20b?q=1%202 HTTP/1.1", "Host: example.com"},
      {"https://example.com/", "GET / HTTP/1.1", "Host: example.com"},
      {"http://example.com:443/", "GET / HTTP/1.1", "Host: example.com"},
      {"https://example.com:8443/x", "GET /x HTTP/1.1", "Host: example.com:8443"},
      {"http://[::1]:8080/", "GET / HTTP/1.1", "Host: [::1]:8080"},
      {"http://[fe80::1]/", "GET / HTTP/1.1", "Host: [fe80::1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpOptions options;
    SocketSettings settings;
    const std::string h = quickHeader(c.url, options, settings);
    EXPECT_EQ(h.substr(0, h.find("\r\n")), c.startLine);
    EXPECT_EQ(lineOf(h, "Host"), c.host);
    EXPECT_EQ(h.substr(h.size() - 4), "\r\n\r\n");
  }
}

TEST(QuickRequest, RangeConditionalAndAuthorization) {
  FrozenClock clock;
  HttpOptions options;
  SocketSettings settings;
  options.ResumePoint = 1234;
  std::string h = quickHeader("http://h.test/f", options, settings);
  EXPECT_EQ(lineOf(h, "Range"), "Range: bytes=1234-");
  options.ResumePoint = 0;
  EXPECT_EQ(lineOf(quickHeader("http://h.test/f", options, settings), "Range"), "");

  CalendarTime lastModified;
  lastModified.setFromUnixTime64(false, kNowUnix - 86400);
  h = quickHeader("http://h.test/f", options, settings, true, "\"abc\"", &lastModified);
  EXPECT_EQ(lineOf(h, "If-None-Match"), "If-None-Match: \"abc\"");
  EXPECT_EQ(lineOf(h, "If-Modified-Since"), "");
  h = quickHeader("http://h.test/f", options, settings, true, "", &lastModified);
  EXPECT_EQ(lineOf(h, "If-Modified-Since"), "If-Modified-Since: " + httpDate(kNowUnix - 86400));

  options.bearerToken.setUtf8("tok");
  EXPECT_EQ(lineOf(quickHeader("http://h.test/f", options, settings), "Authorization"), "Authorization: Bearer tok");
}

TEST(QuickRequest, ProxyGetsAbsoluteUrlAndBasicLine) {
  HttpOptions options;
  SocketSettings settings;
  settings.setHostAndPort("127.0.0.1:3128");
  MultiString v;
  v.setUtf8("basic");
  settings.setAuthMethod(v);
  v.setUtf8("user");
  settings.setUsername(v);
  v.setUtf8("pass");
  settings.setPassword(v);
  const std::string h = quickHeader("http://h.test:8080/p", options, settings);
  EXPECT_EQ(h.substr(0, h.find("\r\n")), "GET http://h.test:8080/p HTTP/1.1");
  EXPECT_EQ(lineOf(h, "Proxy-Authorization"), "Proxy-Authorization: Basic dXNlcjpwYXNz");
}

}  // namespace
