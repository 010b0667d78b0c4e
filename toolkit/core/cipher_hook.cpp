#include "toolkit/core/cipher_hook.h"

#include <atomic>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/platform_utils.h"

// Resolves to null when the cipher layer is not linked; the crypto
// library's link interface puts --undefined=ks_crypto_core_cipher on every
// link that uses it, which is what brings its member in.
#pragma weak ks_crypto_core_cipher

const CoreCipherHook* coreCipherHook() { return ks_crypto_core_cipher ? ks_crypto_core_cipher() : nullptr; }

bool coreRandomBytes(std::uint32_t n, ByteBuffer& out) {
  if (n == 0) return true;
  if (const CoreCipherHook* hook = coreCipherHook()) return hook->randomBytes(n, out);
  const HCRYPTPROV prov = acquireBaseCryptProvider();
  std::uint8_t* p = out.getAppendPtr(n);
  const bool ok = prov && p && cryptGenRandom(prov, n, p);
  if (prov) cryptReleaseContext(prov, 0);
  if (ok) out.addToSize(n);
  return ok;
}

std::uint32_t coreNextUniqueId() {
  if (const CoreCipherHook* hook = coreCipherHook())
    if (const std::uint32_t id = hook->nextUniqueId()) return id;
  static std::atomic<std::uint32_t> next{1};
  std::uint32_t id = next.fetch_add(1, std::memory_order_relaxed);
  if (id == 0) id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}
