#include "toolkit/io/process_settings.h"

#include <atomic>

namespace {

// Relaxed atomics: the settings are plain values, but a read on a pool
// thread while the application writes one must not be a data race.
std::atomic<bool> g_utf8Default{false};
std::atomic<std::int32_t> g_threadPoolSize{100};
std::atomic<bool> g_dnsCacheEnabled{false};
std::atomic<std::int32_t> g_dnsCacheTtlMs{0};
std::atomic<std::int32_t> g_ntlmVersion{2};
std::atomic<bool> g_defaultPreferIpv6{false};
std::atomic<bool> g_pkcs7ConstructedData{false};
std::atomic<bool> g_implicitTrustSelfSigned{false};

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

bool utf8Default() { return g_utf8Default.load(kRelaxed); }
void setUtf8Default(bool on) { g_utf8Default.store(on, kRelaxed); }

std::int32_t threadPoolSize() { return g_threadPoolSize.load(kRelaxed); }
std::int32_t setThreadPoolSize(std::int32_t n) {
  const std::int32_t clamped = n <= 0 ? 1 : n > 500 ? 500 : n;
  g_threadPoolSize.store(clamped, kRelaxed);
  return clamped;
}

bool dnsCacheEnabled() { return g_dnsCacheEnabled.load(kRelaxed); }
void setDnsCacheEnabled(bool on) { g_dnsCacheEnabled.store(on, kRelaxed); }
std::int32_t dnsCacheTtlMs() { return g_dnsCacheTtlMs.load(kRelaxed); }
void setDnsCacheTtlMs(std::int32_t ms) { g_dnsCacheTtlMs.store(ms, kRelaxed); }

std::int32_t ntlmVersion() { return g_ntlmVersion.load(kRelaxed); }
void setNtlmVersion(std::int32_t version) { g_ntlmVersion.store(version, kRelaxed); }

bool defaultPreferIpv6() { return g_defaultPreferIpv6.load(kRelaxed); }
void setDefaultPreferIpv6(bool on) { g_defaultPreferIpv6.store(on, kRelaxed); }

bool pkcs7ConstructedData() { return g_pkcs7ConstructedData.load(kRelaxed); }
void setPkcs7ConstructedData(bool on) { g_pkcs7ConstructedData.store(on, kRelaxed); }

bool implicitTrustSelfSigned() { return g_implicitTrustSelfSigned.load(kRelaxed); }
void setImplicitTrustSelfSigned(bool on) { g_implicitTrustSelfSigned.store(on, kRelaxed); }
