#include "toolkit/net/dns_cache.h"

#include <atomic>
#include <mutex>

#include "platform/ws2_32/win_socket.h"
#include "platform/kernel32/win_time.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/object_base.h"
#include "toolkit/core/toolkit_lifetime.h"
#include "toolkit/io/process_settings.h"

namespace {

class DnsCacheEntry : public NonCopyable {
 public:
  CharBuilder ipAddress;
  std::uint32_t stamp = 0;
};

struct CacheState {
  std::mutex lock;
  HashMap* currentGeneration = nullptr;
  HashMap* previousGeneration = nullptr;
  std::uint32_t currentCount = 0;
  bool initialised = false;
  std::atomic<bool> shutDown{false};
};

CacheState& state() {
  static CacheState* s = new CacheState;  // outlives every static destructor
  return *s;
}

void freeGenerations(CacheState& s) {
  delete s.currentGeneration;
  delete s.previousGeneration;
  s.currentGeneration = s.previousGeneration = nullptr;
  s.currentCount = 0;
}

// Under the lock: the first use makes the current generation and registers
// the clean-up step.
bool ensureMade(CacheState& s) {
  if (s.currentGeneration) return true;
  s.currentGeneration = HashMap::create(DnsCache::kBuckets);
  s.currentCount = 0;
  if (!s.currentGeneration) return false;
  if (!s.initialised) {
    s.initialised = true;
    registerCleanupStep(CleanupStep::kDnsCache, &DnsCache::finalize);
  }
  return true;
}

bool unexpired(const DnsCacheEntry& e) {
  const std::uint32_t ttl = static_cast<std::uint32_t>(dnsCacheTtlMs());
  if (ttl == 0) return true;
  const std::uint32_t now = GetTickCount();
  return now >= e.stamp && now - e.stamp <= ttl;
}

}  // namespace

namespace DnsCache {

bool lookup(const char* host, CharBuilder& out) {
  out.clear();
  CacheState& s = state();
  if (!host || !dnsCacheEnabled() || s.shutDown.load()) return false;
  std::lock_guard<std::mutex> hold(s.lock);
  if (!ensureMade(s)) return false;
  HashMap* where = s.currentGeneration;
  auto* e = static_cast<DnsCacheEntry*>(where->getStr(host));
  if (!e && s.previousGeneration) {
    where = s.previousGeneration;
    e = static_cast<DnsCacheEntry*>(where->getStr(host));
  }
  if (!e) return false;
  if (unexpired(*e)) {
    out.appendSb(e->ipAddress);
    return true;
  }
  where->remove(host);
  if (where == s.currentGeneration && s.currentCount > 0) --s.currentCount;
  return false;
}

void insert(const char* host, const char* address) {
  CacheState& s = state();
  if (!dnsCacheEnabled() || s.shutDown.load()) return;
  std::lock_guard<std::mutex> hold(s.lock);
  if (!ensureMade(s)) return;
  const bool named = host && *host;
  if (!named || s.currentCount >= kGenerationSize) {
    HashMap* fresh = HashMap::create(kBuckets);
    if (!fresh) return;
    delete s.previousGeneration;
    s.previousGeneration = s.currentGeneration;
    s.currentGeneration = fresh;
    s.currentCount = 0;
  }
  if (!named || !address) return;
  auto* e = new DnsCacheEntry;
  e->ipAddress.append(address);
  e->stamp = GetTickCount();
  if (s.currentGeneration->put(host, e)) {
    ++s.currentCount;
  } else {
    delete e;
  }
}

void clear() {
  CacheState& s = state();
  if (s.shutDown.load()) return;
  std::lock_guard<std::mutex> hold(s.lock);
  if (!s.currentGeneration) return;
  freeGenerations(s);
}

void shutdown() {
  CacheState& s = state();
  if (s.shutDown.exchange(true)) return;
  std::lock_guard<std::mutex> hold(s.lock);
  freeGenerations(s);
}

void finalize() {
  CacheState& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  freeGenerations(s);
  s.initialised = false;
}

std::uint32_t currentCount() {
  CacheState& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.currentCount;
}

}  // namespace DnsCache

bool dnsCacheLookup(const char* host, CharBuilder& out) {
  if (host && ws::inet_addr(host) != WS_INADDR_NONE) {
    out.clear();
    out.append(host);
    return true;
  }
  return DnsCache::lookup(host, out);
}
