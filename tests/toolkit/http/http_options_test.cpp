#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/http/http_cache.h"
#include "toolkit/http/http_options.h"

namespace {

TEST(HttpOptions, Defaults) {
  HttpOptions o;
  const struct {
    const char* name;
    bool value;
    bool expected;
  } flags[] = {
      {"contentTypeHeaderSet", o.contentTypeHeaderSet, false},
      {"contentEncodingHeaderSet", o.contentEncodingHeaderSet, false},
      {"AllowCookieResponseCaching", o.AllowCookieResponseCaching, false},
      {"AddHostHeader", o.AddHostHeader, true},
      {"percentDoneOnDownload", o.percentDoneOnDownload, true},
      {"AllowGzip", o.AllowGzip, true},
      {"allowHeaderFolding", o.allowHeaderFolding, true},
      {"SendCookies", o.SendCookies, true},
      {"SaveCookies", o.SaveCookies, true},
      {"FollowRedirects", o.FollowRedirects, true},
      {"renderOnly", o.renderOnly, false},
      {"proxyTunnel", o.proxyTunnel, false},
      {"strictPathEncoding", o.strictPathEncoding, false},
      {"cache: updateCache", o.cacheSettings.updateCache, true},
      {"cache: fetchFromCache", o.cacheSettings.fetchFromCache, true},
      {"cache: ignoreNoCache", o.cacheSettings.ignoreNoCache, false},
      {"cache: limitExpiresToOneYear", o.cacheSettings.limitExpiresToOneYear, false},
      {"cache: reservedFlag", o.cacheSettings.reservedFlag, false},
  };
  for (const auto& f : flags) EXPECT_EQ(f.value, f.expected) << f.name;
  const struct {
    const char* name;
    std::int64_t value;
    std::int64_t expected;
  } numbers[] = {
      {"UnavailableRetryCount", o.UnavailableRetryCount, 0},
      {"UnavailableRetryWaitMs", o.UnavailableRetryWaitMs, 2000},
      {"ResumePoint", o.ResumePoint, 0},
      {"MaxUrlLen", o.MaxUrlLen, 2000},
      {"MaxResponseSize", o.MaxResponseSize, 0},
      {"ReadTimeoutMs", o.ReadTimeoutMs, 60000},
      {"cache: defaultFreshPeriodMinutes", o.cacheSettings.defaultFreshPeriodMinutes, 10080},
      {"cache: freshnessAlgorithm", o.cacheSettings.freshnessAlgorithm, 1},
      {"cache: lastModifiedFactorPercent", o.cacheSettings.lastModifiedFactorPercent, 25},
      {"cache: maxFreshPeriodMinutes", o.cacheSettings.maxFreshPeriodMinutes, 525600},
      {"cache: minFreshPeriodMinutes", o.cacheSettings.minFreshPeriodMinutes, 30},
  };
  for (const auto& n : numbers) EXPECT_EQ(n.value, n.expected) << n.name;
  for (const CharBuilder* text : {&o.redirectVerb, &o.streamResponseBodyPath, &o.AuthMethod, &o.CookieDir,
                                  &o.RequiredContentType, &o.renderedRequest})
    EXPECT_EQ(text->getSize(), 0u);
  for (const MultiString* text : {&o.Login, &o.LoginDomain, &o.bearerToken}) EXPECT_TRUE(text->isEmpty());

  // A cache of its own, with no roots yet.
  ASSERT_NE(o.cache, nullptr);
  EXPECT_EQ(o.cache->getNumRoots(), 0);
  EXPECT_EQ(o.cache->getLevel(), 0);
  HttpOptions other;
  EXPECT_NE(other.cache, o.cache);
}

TEST(HttpOptions, DefaultHeaderFields) {
  HttpOptions o;
  EXPECT_TRUE(o.defaultHeaders.m_options.m_httpHeader);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
      {"Connection", "keep-alive"},
      {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:71.0) Gecko/20100101 Firefox/71.0"},
      {"Accept-Language", "en-US,en;q=0.5"},
  };
  ASSERT_EQ(o.defaultHeaders.numFields(), 4);
  for (int i = 0; i < 4; ++i) {
    CharBuilder name, value;
    o.defaultHeaders.getFieldName(i, name);
    o.defaultHeaders.getFieldValueAt(i, value);
    EXPECT_EQ(name.getString(), expected[i].first);
    EXPECT_EQ(value.getString(), expected[i].second);
  }
}

TEST(HttpOptions, Dump) {
  HttpOptions fresh;
  RecordingLog log(true);
  fresh.dump(log);
  EXPECT_EQ(log.lines,
            "enter:HttpOptions|AddHostHeader=1|AllowCookieResponseCaching=0|AllowGzip=1|CookieDir=|"
            "FollowRedirects=1|Login=|LoginDomain=|AuthMethod=|MaxResponseSize=0|MaxUrlLen=2000|"
            "ReadTimeoutMs=60000|RequiredContentType=|ResumePoint=0|SaveCookies=1|SendCookies=1|"
            "UnavailableRetryCount=0|UnavailableRetryWaitMs=2000|leave|");

  HttpOptions set;
  set.AddHostHeader = false;
  set.CookieDir.append("memory");
  set.Login.setUtf8("j\xc3\xb6rg");
  set.AuthMethod.append("ntlm");
  set.MaxResponseSize = 5000000000LL;
  set.ResumePoint = 1LL << 40;
  RecordingLog changed;
  set.dump(changed);
  for (const char* line : {"|AddHostHeader=0|", "|CookieDir=memory|", "|Login=j\xc3\xb6rg|", "|AuthMethod=ntlm|",
                           "|MaxResponseSize=5000000000|", "|ResumePoint=1099511627776|"})
    EXPECT_NE(("|" + changed.lines).find(line), std::string::npos) << line << changed.lines;
}

TEST(HttpOptions, PasswordIsKeptEncryptedAndNeverLogged) {
  const std::string secret = "s3cr\xc3\xa9t-pass";
  HttpOptions o;
  RecordingLog log(true);
  MultiString password(secret.c_str());
  ASSERT_TRUE(o.setPassword(password, log)) << log.lines;
  MultiString out("old");
  ASSERT_TRUE(o.getPassword(out, log));
  EXPECT_EQ(out.getUtf8(), secret);
  EXPECT_TRUE(out.isSecure());
  o.Login.setUtf8("user");
  o.dump(log);
  EXPECT_EQ(log.lines.find(secret), std::string::npos) << log.lines;

  ASSERT_TRUE(o.setPassword(CharBuilder("other"), log));
  ASSERT_TRUE(o.getPassword(out, log));
  EXPECT_STREQ(out.getUtf8(), "other");

  MultiString empty("");
  ASSERT_TRUE(o.setPassword(empty, log));
  ASSERT_TRUE(o.getPassword(out, log));
  EXPECT_STREQ(out.getUtf8(), "");
  EXPECT_EQ(log.lines.find("error:"), std::string::npos) << log.lines;
}

}  // namespace
