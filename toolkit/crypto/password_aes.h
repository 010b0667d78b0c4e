#pragma once
// A password standing in for an AES key: 32 key bytes as MD5(password)
// followed by MD5(base64 of the password), and AES-CBC over bytes or text
// under such a key or raw key bytes (zero IV, PKCS#7 padding, nothing
// stored beside the ciphertext). A stored format: keep it byte for byte.
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class LogSink;
class MultiString;

void deriveKeyFromPassword(const ByteBuffer& password, ByteBuffer& out);
void deriveKeyFromPasswordText(const char* password, ByteBuffer& out);
// The string's bytes in the named charset.
bool deriveKeyFromPasswordString(MultiString& password, const char* charset, ByteBuffer& out);

namespace PasswordAes {

// Key bits 128, 192 or 256; the password when given, else the raw key.
// Output emptied first; length 0 is success with nothing out.
bool encryptBytes(std::int32_t keyBits, const char* password, const ByteBuffer* rawKey, const void* data,
                  std::uint32_t n, ByteBuffer& out, LogSink& log);
// Fails on a pad that does not check (a wrong password, mostly).
bool decryptBytes(std::int32_t keyBits, const char* password, const ByteBuffer* rawKey, const void* data,
                  std::uint32_t n, ByteBuffer& out, LogSink& log);
// Replace the text with the base64 of its encryption, or base64 text with
// its decryption. A failed decryption leaves the text as it was.
bool encryptStringB64(std::int32_t keyBits, const char* password, CharBuilder& text, LogSink& log);
bool decryptStringB64(std::int32_t keyBits, const char* password, CharBuilder& text, LogSink& log);

}  // namespace PasswordAes
