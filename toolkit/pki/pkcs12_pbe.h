#pragma once
// The PKCS#12 key derivation (RFC 7292, appendix B) and the password-based
// encryption over it: the keys of PFX MACs, of the six PKCS#12 PBE
// algorithms of encrypted keys and of password-encrypted PKCS#7 data.
#include <cstdint>

class ByteBuffer;
class LogSink;
class MultiString;

namespace Pkcs12Purpose {
constexpr int kKey = 1;
constexpr int kIv = 2;
constexpr int kMac = 3;
}  // namespace Pkcs12Purpose

// Iteration counts read from a file above this fail before any work: a
// count of billions would hold the caller for hours.
inline constexpr std::int32_t kMaxPbeIterations = 10000000;
// False, with "Iteration count out of range.", for a count outside 0 to
// kMaxPbeIterations.
bool pbeIterationsInRange(std::int32_t iterations, LogSink& log);

// Replaces out with n derived bytes. The password is taken whole as a
// BMPString with its two-byte terminator; with nullPassword it contributes
// no bytes at all (the NULL password, unlike the zero-length one, 00 00).
// The hash is the one whose name contains "sha1", "sha256", "sha384" or
// "sha512" (any case); another name fails with a message. A count of 0
// hashes once.
bool deriveKey(MultiString& password, bool nullPassword, const ByteBuffer& salt, int purpose, std::int32_t iterations,
               const char* hashName, std::uint32_t n, ByteBuffer& out, LogSink& log);

// The cipher in CBC (ARC4 as a stream) under the derived key and IV, with
// strict padding. A null password is the NULL password. Outputs are
// replaced, marked to be wiped, and left empty on failure.
bool decryptPkcs12(const char* passwordUtf8, const char* hashName, int cipherId, std::int32_t keyBits,
                   const ByteBuffer& salt, std::int32_t iterations, const ByteBuffer& in, ByteBuffer& out,
                   LogSink& log);
// The IV is derived only when ivLength is above 1 (ARC4 runs without).
bool encryptPkcs12(const char* passwordUtf8, const char* hashName, int cipherId, std::int32_t keyBits,
                   std::int32_t ivLength, const ByteBuffer& salt, std::int32_t iterations, const ByteBuffer& in,
                   ByteBuffer& out, LogSink& log);
