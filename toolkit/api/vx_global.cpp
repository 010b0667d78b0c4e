#include "toolkit/api/vx_global.h"

#include <new>

#include "platform/kernel32/win_sync.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/toolkit_lifetime.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/io/thread_pool.h"
#include "toolkit/io/thread_pool_log.h"
#include "toolkit/net/dns_cache.h"

GlobalSettings* GlobalSettings::createNew() { return new (std::nothrow) GlobalSettings(); }

bool GlobalSettings::clearDnsCache() {
  DnsCache::clear();
  return true;
}

bool GlobalSettings::finalizeThreadPool() {
  LockGuard lock(this);
  LogContextGuard context(*this, "FinalizeThreadPool");
  ::finalizeThreadPool();
  Sleep(100);
  logSuccess(true);
  return true;
}

bool GlobalSettings::threadPoolLogLine(MultiString& text) {
  if (!hasThreadPoolLogPath()) return false;
  ThreadPoolLogger logger;
  logger.logInfo(text.getUtf8());
  return true;
}

VxGlobal::VxGlobal() : WrapperBase(GlobalSettings::createNew()) {}

VxGlobal* VxGlobal::createNew() { return new (std::nothrow) VxGlobal(); }

void VxGlobal::Dispose() {
  if (ImplBase* impl = usableImpl()) impl->dispose();
}

bool VxGlobal::get_Utf8Default() const { return utf8Default(); }
void VxGlobal::put_Utf8Default(bool on) { setUtf8Default(on); }
std::int32_t VxGlobal::get_ThreadPoolSize() const { return threadPoolSize(); }
void VxGlobal::put_ThreadPoolSize(std::int32_t n) { setThreadPoolSize(n); }

void VxGlobal::get_ThreadPoolLogFile(VxString& out) {
  useImpl<GlobalSettings>([&](GlobalSettings&, PublicCall&) {
    MultiString& text = *VxString::getImpl(out);
    text.clear();
    getThreadPoolLogPath(text);
  });
}

const char* VxGlobal::threadPoolLogFile() {
  return textResult([&](VxString& out) { get_ThreadPoolLogFile(out); });
}

void VxGlobal::put_ThreadPoolLogFile(const char* path) {
  useImpl<GlobalSettings>([&](GlobalSettings&, PublicCall& call) {
    MultiString& p = call.text(path);
    p.trim();
    setThreadPoolLogPath(p);
  });
}

bool VxGlobal::get_DnsCacheEnabled() const { return dnsCacheEnabled(); }
void VxGlobal::put_DnsCacheEnabled(bool on) { setDnsCacheEnabled(on); }
std::int32_t VxGlobal::get_DnsCacheTtlMs() const { return dnsCacheTtlMs(); }
void VxGlobal::put_DnsCacheTtlMs(std::int32_t ms) { setDnsCacheTtlMs(ms); }
std::int32_t VxGlobal::get_NtlmVersion() const { return ntlmVersion(); }
void VxGlobal::put_NtlmVersion(std::int32_t version) { setNtlmVersion(version); }
bool VxGlobal::get_DefaultPreferIpv6() const { return defaultPreferIpv6(); }
void VxGlobal::put_DefaultPreferIpv6(bool on) { setDefaultPreferIpv6(on); }
bool VxGlobal::get_Pkcs7ConstructedData() const { return pkcs7ConstructedData(); }
void VxGlobal::put_Pkcs7ConstructedData(bool on) { setPkcs7ConstructedData(on); }
bool VxGlobal::get_ExtraVerboseLogging() const { return defaultDetailTls(); }
void VxGlobal::put_ExtraVerboseLogging(bool on) { setDefaultDetailTls(on); }
std::int32_t VxGlobal::get_SystemAnsiCodePage() const { return getAnsiCodePage(); }
void VxGlobal::put_SystemAnsiCodePage(std::int32_t codePage) { setAnsiCodePage(codePage); }

bool VxGlobal::ClearDnsCache() {
  return callSync<GlobalSettings>([](GlobalSettings& g, PublicCall&) { return g.clearDnsCache(); });
}

bool VxGlobal::FinalizeThreadPool() {
  return callSync<GlobalSettings>([](GlobalSettings& g, PublicCall&) { return g.finalizeThreadPool(); });
}

bool VxGlobal::ThreadPoolLogLine(const char* text) {
  return callSync<GlobalSettings>(
      [&](GlobalSettings& g, PublicCall& call) { return g.threadPoolLogLine(call.text(text)); });
}
