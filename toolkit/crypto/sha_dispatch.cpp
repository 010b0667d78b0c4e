/*
 * Chooses on each call which build of the SHA-1 and SHA-256 block functions handles the caller's
 * blocks. A faster path is taken only when the CPU has it and its switch is on, so a switch can
 * close a path but cannot force one. The CPUID results found here are kept in function-local
 * statics, while the switches are read afresh on each call.
 */
#include <atomic>
#include <cpuid.h>

#include "toolkit/crypto/sha_blocks.h"

namespace sha_blocks {
namespace {

bool detectShaExtensions() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  // __cpuid_count does not check the highest leaf itself, so leaf 7 is read only after this test.
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return ssse3 && sse41 && (b & (1u << 29));
}

// Relaxed order is enough for both flags: each stands alone and publishes no other data.
std::atomic<bool> g_useSha{true};
std::atomic<bool> g_useAvx2{true};

bool usingAvx2() { return cpuHasAvx2Bmi2() && g_useAvx2.load(std::memory_order_relaxed); }

}  // namespace

bool cpuHasBmi2() {
  static const bool has = [] {
    unsigned a, b, c, d;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & (1u << 8)) != 0;
  }();
  return has;
}

bool cpuHasShaExtensions() {
  // A local static: digests may run during other files' static set-up.
  static const bool has = detectShaExtensions();
  return has;
}
void setUseShaExtensions(bool on) { g_useSha.store(on, std::memory_order_relaxed); }
void setUseShaAvx2(bool on) { g_useAvx2.store(on, std::memory_order_relaxed); }
bool usingShaExtensions() { return cpuHasShaExtensions() && g_useSha.load(std::memory_order_relaxed); }

void sha1(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count) {
  if (usingShaExtensions())
    sha1Ni(state, blocks, count);
  else if (usingAvx2())
    sha1Avx2(state, blocks, count);
  else
    sha1Portable(state, blocks, count);
}

void sha256(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
  if (usingShaExtensions())
    sha256Ni(state, blocks, count);
  else if (usingAvx2())
    sha256Avx2(state, blocks, count);
  else
    sha256Portable(state, blocks, count);
}

}  // namespace sha_blocks
