// The digests core's logs write (toolkit/core/digest_hook.h).
#include "toolkit/core/digest_hook.h"

#include "toolkit/crypto/hasher.h"

// An unknown name stops at the id check, returning false before any hashing and with out
// untouched.
extern "C" bool ks_crypto_digest(const char* hashName, const void* bytes, std::uint32_t n, ByteBuffer& out) {
  const int id = Hasher::idFromName(hashName);
  return id != HashId::kNone && Hasher::hashBytes(bytes, n, id, out);
}
