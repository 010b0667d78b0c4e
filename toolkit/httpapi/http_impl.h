#pragma once
// HttpImpl: the HTTP client object itself (no separate wrapper): the
// socket, TLS and HTTP settings, the background-task state, the S3 and AWS
// members, and what belongs to the object as a whole: early release of its
// connections, the DNS and in-memory cookie caches, a timestamp, the
// mutually exclusive authentication switches and the cache clamps. The
// request methods live in the units beside this one and share its lock,
// its log and its connection pool.
#include <atomic>
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/name_value_list.h"
#include "toolkit/httpapi/aws_signer.h"
#include "toolkit/httpapi/http_settings.h"
#include "toolkit/httpapi/http_task_state.h"

class LogSink;
class MultiString;
class ProgressMonitor;

// What the object needs of its connection pool: closing connections and
// passing rate limits on. The engine's pool stands behind it; the object
// does not own it.
class HttpConnectionPool {
 public:
  virtual ~HttpConnectionPool() = default;
  // Drops the pooled connections that are no longer connected.
  virtual void removeNonConnected(LogSink& log) = 0;
  // Closes every pooled connection (quick: without the orderly close) and
  // empties the pool.
  virtual void removeAllHttpConnections(bool quick, ProgressMonitor* monitor, LogSink& log) = 0;
  // Forgets the per-host list of recently removed connections.
  virtual void clearRemovedPerHost() = 0;
  // Applies the limits (bytes per second, 0 = none) to every pooled connection.
  virtual void applyRateLimits(std::uint32_t uploadBytesPerSec, std::uint32_t downloadBytesPerSec) = 0;
};

// The settings' own pool behind HttpConnectionPool: what an object uses
// until a caller hands it another.
class OwnHttpConnectionPool : public HttpConnectionPool {
 public:
  explicit OwnHttpConnectionPool(HttpConnections& pool) : m_pool(pool) {}
  void removeNonConnected(LogSink& log) override { m_pool.removeNonConnected(log); }
  void removeAllHttpConnections(bool quick, ProgressMonitor* monitor, LogSink& log) override {
    m_pool.removeAllHttpConnections(quick, monitor, log);
  }
  // The TLS sessions kept from closed connections.
  void clearRemovedPerHost() override { m_pool.clearSavedTlsSessions(nullptr); }
  void applyRateLimits(std::uint32_t uploadBytesPerSec, std::uint32_t downloadBytesPerSec) override {
    m_pool.setUploadBandwidth(static_cast<std::int32_t>(uploadBytesPerSec));
    m_pool.setDownloadBandwidth(static_cast<std::int32_t>(downloadBytesPerSec));
  }

 private:
  HttpConnections& m_pool;
};

class HttpImpl : public HttpSettings, public HttpTaskState {
 public:
  static constexpr std::int32_t kDefaultProcessWideSize = 65535;
  static constexpr const char* kDefaultAwsEndpoint = "s3.amazonaws.com";

  HttpImpl();
  ~HttpImpl() override;
  // A new object with one reference; null when it cannot be made.
  static HttpImpl* create();

  // The pool the object's requests use (at first the settings' own); null
  // detaches it.
  void setConnectionPool(HttpConnectionPool* pool);
  HttpConnectionPool* connectionPool() { return m_pool; }

  // Settings base overrides.
  void put_MaxUploadRate(std::int32_t bytesPerSec) override;
  void put_MaxDownloadRate(std::int32_t bytesPerSec) override;
  void onClientCertChanged(LogSink& log) override;
  void dispose() override;

  void DnsCacheClear();
  void ClearInMemoryCookies();
  bool GenTimeStamp(MultiString& out);
  void SleepMs(std::int32_t ms);

  // AuthMethod is one word; setting one switch replaces another, clearing
  // one leaves another alone.
  bool get_AuthNtlm() { return authIs("ntlm"); }
  void put_AuthNtlm(bool on) { setAuth("ntlm", on, true); }
  bool get_AuthDigest() { return authIs("digest"); }
  void put_AuthDigest(bool on) { setAuth("digest", on, true); }
  bool get_AuthBasic() { return authIs("basic"); }
  void put_AuthBasic(bool on) { setAuth("basic", on, true); }
  bool get_AuthNegotiate() { return authIs("negotiate"); }
  void put_AuthNegotiate(bool on) { setAuth("negotiate", on, false); }
  bool get_AuthOAuth1() { return authIs("oauth1"); }
  void put_AuthOAuth1(bool on) { setAuth("oauth1", on, true); }

  void get_StreamResponseBodyPath(MultiString& out);
  void put_StreamResponseBodyPath(MultiString& in);

  // The cache freshness settings of the options block.
  bool get_IgnoreNoCache() const { return options.cacheSettings.ignoreNoCache; }
  void put_IgnoreNoCache(bool on) { options.cacheSettings.ignoreNoCache = on; }
  bool get_CacheReservedFlag() const { return options.cacheSettings.reservedFlag; }
  void put_CacheReservedFlag(bool on) { options.cacheSettings.reservedFlag = on; }
  std::int32_t get_DefaultFreshPeriod() const { return options.cacheSettings.defaultFreshPeriodMinutes; }
  void put_DefaultFreshPeriod(std::int32_t m) { options.cacheSettings.defaultFreshPeriodMinutes = m; }
  std::int32_t get_FreshnessAlgorithm() const { return options.cacheSettings.freshnessAlgorithm; }
  void put_FreshnessAlgorithm(std::int32_t a) { options.cacheSettings.freshnessAlgorithm = a; }
  std::int32_t get_LmFactor() const { return options.cacheSettings.lastModifiedFactorPercent; }
  void put_LmFactor(std::int32_t p) { options.cacheSettings.lastModifiedFactorPercent = p; }
  // Locked; below 1 is stored as 1.
  std::int32_t get_MaxFreshPeriod();
  void put_MaxFreshPeriod(std::int32_t minutes);
  std::int32_t get_MinFreshPeriod();
  void put_MinFreshPeriod(std::int32_t minutes);

  std::int32_t get_UnavailableRetryCount() const { return options.UnavailableRetryCount; }
  void put_UnavailableRetryCount(std::int32_t n) { options.UnavailableRetryCount = n; }
  std::int32_t get_UnavailableRetryWaitMs() const { return options.UnavailableRetryWaitMs; }
  void put_UnavailableRetryWaitMs(std::int32_t ms) { options.UnavailableRetryWaitMs = ms; }

  // Shared by every object of the process: 65535 for values <= 0, 300 for
  // 1..299, at most 3000000.
  static std::int32_t get_ProcessWideSize();
  static void put_ProcessWideSize(std::int32_t n);

  void get_RedirectVerb(MultiString& out);
  bool get_S3UseHttps() const { return S3UseHttps; }
  void put_S3UseHttps(bool on) { S3UseHttps = on; }

  AwsSigner signer;
  CharBuilder S3QueryString;
  CharBuilder AwsEndpoint;
  bool S3UseHttps = true;
  // Names of the headers set through the header methods.
  NameValueList explicitHeaders;

 private:
  bool authIs(const char* word);
  void setAuth(const char* word, bool on, bool locked);
  bool quickDisconnect();

  OwnHttpConnectionPool m_ownPool{pool};
  HttpConnectionPool* m_pool = &m_ownPool;
};
