// The cipher and random source of core's secrets and padding
// (toolkit/core/cipher_hook.h).
#include "toolkit/core/cipher_hook.h"

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/password_aes.h"
#include "toolkit/crypto/r250.h"

namespace {

// Checked before either operation because both ask for 256-bit AES, which takes exactly 32 key
// bytes.
bool keyFits(const ByteBuffer& key, LogSink& log) {
  if (key.getSize() == 32) return true;
  log.logError("The secret key must be 32 bytes.");
  return false;
}

bool encrypt(const ByteBuffer& key, const void* bytes, std::uint32_t n, ByteBuffer& out, LogSink& log) {
  return keyFits(key, log) && PasswordAes::encryptBytes(256, nullptr, &key, bytes, n, out, log);
}

bool decrypt(const ByteBuffer& key, const void* bytes, std::uint32_t n, ByteBuffer& out, LogSink& log) {
  return keyFits(key, log) && PasswordAes::decryptBytes(256, nullptr, &key, bytes, n, out, log);
}

// Filled by position, so the entries must stay in the member order of CoreCipherHook.
constexpr CoreCipherHook kHook = {encrypt, decrypt, R250::randomBytes, R250::randomUint32, R250::nextUniqueId};

}  // namespace

// The table has static storage, so the caller may keep the pointer and must not free it.
extern "C" const CoreCipherHook* ks_crypto_core_cipher() { return &kHook; }
