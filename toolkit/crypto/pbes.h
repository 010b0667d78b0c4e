#pragma once
// Password-based encryption: PBES1 and PBES2 of PKCS #5 (RFC 8018), and the
// MD5 triple-DES scheme of JCEKS key stores. Outputs are emptied first.
#include <cstdint>

class ByteBuffer;
class LogSink;

// PBES1: DES (id 7) or RC2 (id 8) in CBC under PBKDF1's 16 bytes (key, IV).
// Another cipher id fails with a message.
bool pbes1Decrypt(const char* password, const char* hashName, int cipherId, std::int32_t keyBits, const ByteBuffer& salt,
                  std::int32_t iterations, const ByteBuffer& in, ByteBuffer& out, LogSink& log);
bool pbes1Encrypt(const char* password, const char* hashName, int cipherId, const ByteBuffer& salt,
                  std::int32_t iterations, const ByteBuffer& in, ByteBuffer& out, LogSink& log);
// PBES2: PBKDF2 with the PRF's hash, then the cipher in CBC, or with cipher
// id 333 the AES key wrap. An unknown PRF name fails with a message.
bool pbes2Decrypt(const char* password, const char* prfHash, int cipherId, std::int32_t keyBits,
                  std::int32_t rc2EffectiveBits, const ByteBuffer& salt, std::int32_t iterations, const ByteBuffer& iv,
                  const ByteBuffer& in, ByteBuffer& out, LogSink& log);
bool pbes2Encrypt(const char* password, const char* prfHash, int cipherId, std::int32_t keyBits,
                  std::int32_t rc2EffectiveBits, const ByteBuffer& salt, std::int32_t iterations, const ByteBuffer& iv,
                  const ByteBuffer& in, ByteBuffer& out, LogSink& log);
// Encrypts (flag set) or decrypts; the salt must be 8 bytes and the
// iteration count at least 1.
bool PBEWithMD5AndTripleDES_decrypt(bool encrypt, const char* password, const ByteBuffer& salt,
                                    std::int32_t iterations, const ByteBuffer& in, ByteBuffer& out, LogSink& log);
