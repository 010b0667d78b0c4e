/*
 * Turns a password into 32 key bytes and runs AES-CBC with such a key, or with raw key bytes, over
 * memory or base64 text. The three derive functions all end in deriveKeyFromPassword, which does
 * the hashing. The byte functions build their settings through settingsFor, so encryption and
 * decryption agree on key, mode and padding, and the text functions wrap them with base64. No salt
 * or IV is passed in, so equal input under an equal key gives equal ciphertext.
 */
#include "toolkit/crypto/password_aes.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/md5.h"

// The output is cleared before the password is read, so the two must be different buffers. For
// "abc" the first 16 bytes are MD5("abc") and the last 16 are MD5("YWJj").
void deriveKeyFromPassword(const ByteBuffer& password, ByteBuffer& out) {
  out.secureClear();
  out.setSecure(true);
  std::uint8_t* room = out.getAppendPtr(32);
  if (!room) return;
  Md5::digestBytes(password.getData(), password.getSize(), room);
  CharBuilder b64;
  encodeBinary(binaryEncodingId("base64"), password.getData(), password.getSize(), b64);
  Md5::digestBytes(b64.getString(), b64.getSize(), room + 16);
  b64.wipeAndFree();
  // The size grows only once both halves are written; when no room could be had, out stays empty.
  out.addToSize(32);
}

void deriveKeyFromPasswordText(const char* password, ByteBuffer& out) {
  ByteBuffer p;
  p.setSecure(true);
  if (password) p.append(password, static_cast<std::uint32_t>(std::strlen(password)));
  deriveKeyFromPassword(p, out);
}

bool deriveKeyFromPasswordString(MultiString& password, const char* charset, ByteBuffer& out) {
  ByteBuffer p;
  p.setSecure(true);
  if (!password.getBytesForCharsetName(charset, p)) return false;
  deriveKeyFromPassword(p, out);
  return true;
}

namespace PasswordAes {
namespace {

// A non-null password wins over the raw key, even an empty one, which derives a key from zero
// bytes. With neither, the key stays empty.
void settingsFor(SymCipherSettings& s, std::int32_t keyBits, const char* password, const ByteBuffer* rawKey) {
  s.setKeyLength(keyBits, CipherId::kAes);
  s.mode = CipherMode::kCbc;
  s.paddingScheme = 0;
  if (password)
    deriveKeyFromPasswordText(password, s.key);
  else if (rawKey)
    s.key.appendBuffer(*rawKey);
}

}  // namespace

bool encryptBytes(std::int32_t keyBits, const char* password, const ByteBuffer* rawKey, const void* data,
                  std::uint32_t n, ByteBuffer& out, LogSink& log) {
  // Cleared before data is read, so data must not point into out.
  out.clear();
  if (n == 0) return true;
  if (!data) return false;
  AesCipher aes;
  SymCipherSettings s;
  settingsFor(s, keyBits, password, rawKey);
  ByteBuffer in;
  in.setSecure(true);
  in.append(data, n);
  return aes.encryptBytes(s, in, out, log);
}

bool decryptBytes(std::int32_t keyBits, const char* password, const ByteBuffer* rawKey, const void* data,
                  std::uint32_t n, ByteBuffer& out, LogSink& log) {
  out.clear();
  if (n == 0) return true;
  if (!data) return false;
  AesCipher aes;
  SymCipherSettings s;
  settingsFor(s, keyBits, password, rawKey);
  ByteBuffer in;
  in.borrowConstData(static_cast<const std::uint8_t*>(data), n);
  const bool ok = aes.decryptBytes(s, in, out, log);
  // in refers to the caller's memory, so it lets go before its destructor runs.
  in.forgetData();
  return ok;
}

bool encryptStringB64(std::int32_t keyBits, const char* password, CharBuilder& text, LogSink& log) {
  if (text.getSize() == 0) return true;
  if (!password) {
    text.clearAndFree();
    return false;
  }
  ByteBuffer cipher;
  const bool ok = encryptBytes(keyBits, password, nullptr, text.getString(), text.getSize(), cipher, log);
  // text is both input and output: the plaintext has to go before the base64 is written. If
  // encryption failed, text ends up empty.
  text.wipeAndFree();
  return ok && encodeBinary(binaryEncodingId("base64"), cipher.getData(), cipher.getSize(), text);
}

bool decryptStringB64(std::int32_t keyBits, const char* password, CharBuilder& text, LogSink& log) {
  if (text.getSize() == 0) return true;
  if (!password) {
    text.clearAndFree();
    return false;
  }
  ByteBuffer cipher;
  if (!decodeBinaryText(binaryEncodingId("base64"), text.getString(), text.getSize(), cipher)) return false;
  ByteBuffer plain;
  plain.setSecure(true);
  if (!decryptBytes(keyBits, password, nullptr, cipher.getData(), cipher.getSize(), plain, log)) return false;
  // Reached only after decryption succeeded; until here the base64 text is untouched.
  text.wipeAndFree();
  return text.appendN(reinterpret_cast<const char*>(plain.getData()), plain.getSize());
}

}  // namespace PasswordAes
