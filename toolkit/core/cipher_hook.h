#pragma once
// The cipher and random source core's secrets and padding need. Both live
// in the hash and cipher layer, which sits above core. It defines
// ks_crypto_core_cipher (toolkit/crypto/core_cipher_hook.cpp) and its CMake
// target asks the linker for it, as the character-set layer does for its
// bridge (charset_bridge.h); core refers to it weakly.
//
// Without that layer no secret can be stored: SecretBytes refuses to keep
// one (it never holds plaintext in its place), and random padding bytes
// come straight from the system's entropy.
#include <cstdint>

class ByteBuffer;
class LogSink;

struct CoreCipherHook {
  // AES-256 in CBC mode with a zero IV and PKCS#7 padding under a 32-byte
  // key; out is emptied first. Decryption fails when the padding does not
  // check (a wrong key, mostly).
  bool (*aes256CbcEncrypt)(const ByteBuffer& key, const void* bytes, std::uint32_t n, ByteBuffer& out,
                           LogSink& log);
  bool (*aes256CbcDecrypt)(const ByteBuffer& key, const void* bytes, std::uint32_t n, ByteBuffer& out,
                           LogSink& log);
  // The toolkit's random source: n bytes appended, and one 32-bit draw.
  bool (*randomBytes)(std::uint32_t n, ByteBuffer& out);
  std::uint32_t (*randomUint32)();
  // The random source's process-wide counter: 1, 2, 3 ..., never 0 on
  // success, 0 when the source is unusable.
  std::uint32_t (*nextUniqueId)();
};

// The hook of the linked cipher layer, or null.
const CoreCipherHook* coreCipherHook();

// Appends n random bytes from the toolkit's random source, or from the
// system's entropy when the cipher layer is not linked.
bool coreRandomBytes(std::uint32_t n, ByteBuffer& out);

// The next process-wide unique id: the random source's counter, or a
// counter of core's own when the cipher layer is not linked. Never 0.
std::uint32_t coreNextUniqueId();

extern "C" const CoreCipherHook* ks_crypto_core_cipher();
