#include "toolkit/http/http_cache_locks.h"

#include <mutex>

#include "platform/kernel32/win_sync.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/toolkit_lifetime.h"

namespace {

constexpr std::uint32_t kRequestedBuckets = 100;
constexpr int kMaxWaits = 100;
constexpr DWORD kWaitMs = 50;

struct LockTable {
  std::mutex lock;  // held for single lookups and changes, never while sleeping
  HashMap* names = nullptr;
  bool finalised = false;
};

LockTable& table() {
  static LockTable* t = new LockTable;  // outlives every static destructor
  return *t;
}

// Under the table's lock.
bool ensureMade(LockTable& t) {
  if (t.names) return true;
  t.names = HashMap::create(kRequestedBuckets);
  if (!t.names) return false;
  registerCleanupStep(CleanupStep::kCacheFileLocks, &finalizeCacheFileLocks);
  return true;
}

void logFinalised(LogSink& log) {
  log.logError("Cannot lock cache file -- already finalized.");
  log.logCleanupWarning(1);
}

}  // namespace

bool lockCacheFile(const char* name, LogSink& log) {
  if (!name) return false;
  LockTable& t = table();
  for (int waits = 0;; ++waits) {
    {
      std::lock_guard hold(t.lock);
      if (t.finalised) {
        logFinalised(log);
        return false;
      }
      if (!ensureMade(t)) {
        log.logError("Cache file locking initialization failed.");
        return false;
      }
      if (!t.names->contains(name)) {
        if (t.names->putString(name, "locked")) return true;
        log.logError("Cache file locking initialization failed.");
        return false;
      }
    }
    if (waits == kMaxWaits) break;
    Sleep(kWaitMs);
  }
  log.logError("Cache file locked.");
  log.logData("cacheFilePath", name);
  return false;
}

bool unlockCacheFile(const char* name, LogSink& log) {
  if (!name) return false;
  LockTable& t = table();
  std::lock_guard hold(t.lock);
  if (t.finalised) {
    logFinalised(log);
    return false;
  }
  if (!t.names) {
    log.logError("Cache file locking initialization failed.");
    return false;
  }
  t.names->remove(name);
  return true;
}

void finalizeCacheFileLocks() {
  LockTable& t = table();
  std::lock_guard hold(t.lock);
  t.finalised = true;
  delete t.names;
  t.names = nullptr;
}

bool initializeCacheFileLocks() {
  LockTable& t = table();
  std::lock_guard hold(t.lock);
  t.finalised = false;
  return ensureMade(t);
}
