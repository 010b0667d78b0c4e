/*
 * Builds and tears down the HTTP client object and handles the settings and calls that concern it
 * as a whole. Rate limits and a changed client certificate are passed on to the connection pool
 * behind m_pool, which may be null and is tested before each use. The authentication switches
 * share the single word in options.AuthMethod through authIs and setAuth. The process-wide size
 * lives outside the objects, in an atomic.
 */
#include "toolkit/httpapi/http_impl.h"

#include <new>

#include "platform/kernel32/win_sync.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/httpapi/http_dispatch.h"
#include "toolkit/io/date_text.h"
#include "toolkit/net/dns_cache.h"

namespace {

// Atomic because the accessors are static and so have no object lock to take.
std::atomic<std::int32_t> g_processWideSize{HttpImpl::kDefaultProcessWideSize};

}  // namespace

HttpImpl::HttpImpl() : AwsEndpoint(kDefaultAwsEndpoint) {
  installHttpTaskMethods();
  options.redirectVerb.setString("GET");
  // An HTTP object neither reads nor writes the cache until asked to.
  options.cacheSettings.fetchFromCache = false;
  options.cacheSettings.updateCache = false;
}

HttpImpl::~HttpImpl() {
  // The lock and the members are touched only while the object's tag is still valid. The
  // background result is let go and the secret key wiped before the members are destroyed.
  if (hasValidTag()) {
    LockGuard lock(static_cast<ImplBase*>(this));
    setBgResultObject(nullptr);
    signer.wipeSecretKey();
  }
}

// A failed allocation gives null and does not throw, so callers must test the result.
HttpImpl* HttpImpl::create() { return new (std::nothrow) HttpImpl(); }

void HttpImpl::setConnectionPool(HttpConnectionPool* pool) {
  LockGuard lock(static_cast<ImplBase*>(this));
  // Only the pointer is kept: the pool must outlive its use here or be detached with null first.
  m_pool = pool;
}

bool HttpImpl::quickDisconnect() {
  MultiString text;
  getOptions(text);
  return CharBuilder(text.getUtf8()).contains("QuickDisconnect");
}

void HttpImpl::put_MaxUploadRate(std::int32_t bytesPerSec) {
  LockGuard lock(static_cast<ImplBase*>(this));
  // The base setter runs first, so the pool is handed the bandwidths as they stand after the
  // change. Both limits go along because applyRateLimits takes them as a pair.
  SocketSettings::put_MaxUploadRate(bytesPerSec);
  if (m_pool) m_pool->applyRateLimits(uploadBandwidth, downloadBandwidth);
}

void HttpImpl::put_MaxDownloadRate(std::int32_t bytesPerSec) {
  LockGuard lock(static_cast<ImplBase*>(this));
  SocketSettings::put_MaxDownloadRate(bytesPerSec);
  if (m_pool) m_pool->applyRateLimits(uploadBandwidth, downloadBandwidth);
}

// The next request must connect with the new certificate.
void HttpImpl::onClientCertChanged(LogSink& log) {
  LockGuard lock(static_cast<ImplBase*>(this));
  if (!m_pool) return;
  // Dead connections are dropped first, then the remaining ones are closed. With the object's own
  // pool the last step clears the saved TLS sessions, since a resumed session would carry on the
  // identity of the old certificate.
  m_pool->removeNonConnected(log);
  m_pool->removeAllHttpConnections(quickDisconnect(), nullptr, log);
  m_pool->clearRemovedPerHost();
}

void HttpImpl::dispose() {
  LockGuard lock(static_cast<ImplBase*>(this));
  NullLog quiet;
  if (m_pool) m_pool->removeAllHttpConnections(quickDisconnect(), nullptr, quiet);
}

void HttpImpl::DnsCacheClear() {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethod("DnsCacheClear");
  DnsCache::clear();
  getLog().leaveContext();
}

void HttpImpl::ClearInMemoryCookies() {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethod("ClearInMemoryCookies");
  if (!checkNotBusy(getLog())) return;
  options.cookieJars.clear();
  getLog().leaveContext();
}

bool HttpImpl::GenTimeStamp(MultiString& out) {
  // enterMethod writes the toolkit's version as "VexmoorVersion".
  enterMethod("GenTimeStamp");
  CharBuilder text;
  formatCurrentRfc822Gmt(text);
  out.setUtf8Sb(text);
  getLog().leaveContext();
  return true;
}

// A negative wait becomes 0. Cast directly, -1 would be INFINITE and the thread would not wake.
void HttpImpl::SleepMs(std::int32_t ms) { Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0); }

bool HttpImpl::authIs(const char* word) {
  LockGuard lock(static_cast<ImplBase*>(this));
  return options.AuthMethod.equals(word);
}

void HttpImpl::setAuth(const char* word, bool on, bool locked) {
  LockGuard lock(locked ? static_cast<ImplBase*>(this) : nullptr);
  // With "ntlm" stored, switching digest on stores "digest"; switching ntlm off then changes
  // nothing, and switching digest off clears the word.
  if (on) {
    if (!options.AuthMethod.equals(word)) options.AuthMethod.setString(word);
  } else if (options.AuthMethod.equals(word)) {
    options.AuthMethod.clear();
  }
}

void HttpImpl::get_StreamResponseBodyPath(MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  out.setUtf8Sb(options.streamResponseBodyPath);
}

void HttpImpl::put_StreamResponseBodyPath(MultiString& in) {
  LockGuard lock(static_cast<ImplBase*>(this));
  options.streamResponseBodyPath.setString(in.getUtf8());
}

std::int32_t HttpImpl::get_MaxFreshPeriod() {
  LockGuard lock(static_cast<ImplBase*>(this));
  return options.cacheSettings.maxFreshPeriodMinutes;
}

void HttpImpl::put_MaxFreshPeriod(std::int32_t minutes) {
  LockGuard lock(static_cast<ImplBase*>(this));
  options.cacheSettings.maxFreshPeriodMinutes = minutes < 1 ? 1 : minutes;
}

std::int32_t HttpImpl::get_MinFreshPeriod() {
  LockGuard lock(static_cast<ImplBase*>(this));
  return options.cacheSettings.minFreshPeriodMinutes;
}

void HttpImpl::put_MinFreshPeriod(std::int32_t minutes) {
  LockGuard lock(static_cast<ImplBase*>(this));
  options.cacheSettings.minFreshPeriodMinutes = minutes < 1 ? 1 : minutes;
}

std::int32_t HttpImpl::get_ProcessWideSize() { return g_processWideSize.load(); }

void HttpImpl::put_ProcessWideSize(std::int32_t n) {
  // Zero and below must be tested first, or they would fall into the last branch and become 300
  // and not the default. So 0 gives 65535, 120 gives 300 and 5000000 gives 3000000.
  if (n <= 0)
    n = kDefaultProcessWideSize;
  else if (n > 3000000)
    n = 3000000;
  else if (n < 300)
    n = 300;
  g_processWideSize.store(n);
}

void HttpImpl::get_RedirectVerb(MultiString& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  out.setUtf8Sb(options.redirectVerb);
}
