#include "toolkit/core/log_sink.h"
#include "toolkit/zip/zip_entry_mapped.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

bool ZipImpl::VerifyPassword() {
  LockGuard lock(this);
  LogContextGuard context(*this, "VerifyPassword");
  LogSink& log = getLog();
  ZipSystem* system = zipSystem();
  const std::int32_t n = system ? system->numEntries() : 0;
  log.logDataInt("NumEntries", n);
  bool result = true;
  for (std::int32_t i = 0; i < n; ++i) {
    ZipEntry* entry = system->getEntryAt(i);
    if (!entry) continue;
    if (entry->isNullEntry()) {
      log.logInfo("Skipping empty entry...");
      continue;
    }
    if (entry->kind != ZipEntry::kMapped) continue;
    // A check that fails before it can test decides "not valid".
    bool undecided = false;
    const bool ok = static_cast<ZipEntryMapped*>(entry)->verifyPassword(undecided, log);
    if (undecided) continue;
    result = ok;
    log.logInfo(ok ? "Password is valid" : "Password is NOT valid.");
    break;
  }
  return result;
}
