// Key protection with AES: the RFC 3394 key wrap and AES-GCM with a separate tag.
#include <cstring>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/byte_order.h"

namespace {

// Protects key bytes under another key, by the six-pass RFC 3394 wrap or by AES-GCM with the tag
// in its own buffer. The wrap pair drives single AES blocks on a cipher keyed by setUp; the GCM
// pair fills one settings object and runs setup, segment and finalize on one context, in that
// order. out is emptied before the inputs are read, so it must not be the same buffer as one of
// them.
bool setUp(AesCipher& aes, const ByteBuffer& kek, bool encrypt, LogSink& log) {
  SymCipherSettings s;
  s.mode = CipherMode::kEcb;
  s.paddingScheme = 3;
  s.key.appendBuffer(kek);
  s.keyLength = static_cast<std::int32_t>(8 * kek.getSize());
  return aes.initCrypt(encrypt, s, nullptr, log);
}

bool badLength(std::uint32_t n, LogSink& log) {
  log.logError("Key data must be a multiple of 8 bytes in length.");
  log.logDataUint("keyDataLen", n);
  return false;
}

}  // namespace

// Works in place in out, which holds an 8-byte check value followed by the key data. With 16 bytes
// of key data, n is 2 and the result has 24 bytes.
bool aesKeyWrap(const ByteBuffer& kek, const ByteBuffer& keyData, ByteBuffer& out, LogSink& log) {
  out.clear();
  AesCipher aes;
  setUp(aes, kek, true, log);
  const std::uint32_t len = keyData.getSize();
  if (len < 2 || len % 8 != 0) return badLength(len, log);
  const std::uint32_t n = len / 8;
  out.appendFill(0xA6, 8);
  // The size test also covers appendFill, whose result is not looked at; the loops below write
  // over all len + 8 bytes.
  if (!out.appendBuffer(keyData) || out.getSize() != len + 8) {
    log.logError("Output is not the expected size.");
    log.logDataUint("outNumBytes", out.getSize());
    return false;
  }
  std::uint8_t* a = out.getData();
  std::uint8_t b[16];
  for (std::uint32_t j = 0; j <= 5; ++j)
    for (std::uint32_t i = 1; i <= n; ++i) {
      std::uint8_t* r = a + 8 * i;
      std::memcpy(b, a, 8);
      std::memcpy(b + 8, r, 8);
      aes.encryptBlock(b, b);
      // The step number is mixed in after encryption. With n = 2 it runs from 1 (j = 0, i = 1) to
      // 12 (j = 5, i = 2).
      crypto_bytes::store64be(a, crypto_bytes::load64be(b) ^ (std::uint64_t(n) * j + i));
      std::memcpy(r, b + 8, 8);
    }
  secureZero(b, sizeof b);
  return true;
}

bool aesKeyUnwrap(const ByteBuffer& kek, const ByteBuffer& wrapped, ByteBuffer& out, LogSink& log) {
  out.clear();
  AesCipher aes;
  setUp(aes, kek, false, log);
  const std::uint32_t len = wrapped.getSize();
  if (len < 16 || len % 8 != 0) return badLength(len, log);
  // One block is the check value, so 24 wrapped bytes give n = 2.
  const std::uint32_t n = len / 8 - 1;
  std::uint8_t a[8];
  std::memcpy(a, wrapped.getData(), 8);
  if (!out.append(wrapped.getData() + 8, len - 8) || out.getSize() != len - 8) {
    log.logError("Output is not the expected size.");
    log.logDataUint("outNumBytes", out.getSize());
    return false;
  }
  std::uint8_t b[16];
  // Undoes the wrap steps last to first: j runs from 5 to 0 because it is decremented after the
  // test, and i from n to 1.
  for (std::uint32_t j = 6; j-- > 0;)
    for (std::uint32_t i = n; i >= 1; --i) {
      std::uint8_t* r = out.getData() + 8 * (i - 1);
      crypto_bytes::store64be(b, crypto_bytes::load64be(a) ^ (std::uint64_t(n) * j + i));
      std::memcpy(b + 8, r, 8);
      aes.decryptBlock(b, b);
      std::memcpy(a, b, 8);
      std::memcpy(r, b + 8, 8);
    }
  secureZero(b, sizeof b);
  static const std::uint8_t kIv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};
  if (std::memcmp(a, kIv, 8) != 0) {
    // The bytes are no key: none of them is handed back.
    out.secureClear();
    log.logError("KEK is not the correct key.");
    return false;
  }
  return true;
}

// ---- AES-GCM over key data ----------------------------------------------

namespace {

// Both directions need the same key, IV and AAD for the tag to match. Pass fresh settings, since
// key and aad are appended to what s already holds.
void gcmSettings(SymCipherSettings& s, const ByteBuffer& key, const ByteBuffer& iv, const ByteBuffer& aad) {
  s.mode = CipherMode::kGcm;
  s.setIv(iv);
  s.key.appendBuffer(key);
  s.keyLength = static_cast<std::int32_t>(8 * key.getSize());
  s.paddingScheme = 3;
  s.aad.appendBuffer(aad);
}

}  // namespace

bool aesGcmEncrypt(const ByteBuffer& key, const ByteBuffer& iv, const ByteBuffer& aad, const ByteBuffer& keyData,
                   ByteBuffer& out, ByteBuffer& tag, LogSink& log) {
  out.clear();
  AesCipher aes;
  SymCipherSettings s;
  gcmSettings(s, key, iv, aad);
  CipherContext ctx;
  aes.initCrypt(true, s, &ctx, log);
  if (!aes.gcm_encrypt_setup(&ctx, s, log)) {
    log.logError("gcm_encrypt_setup failed.");
    return false;
  }
  if (!aes.encryptSegment(&ctx, s, keyData.getData(), keyData.getSize(), out, log)) {
    log.logError("AES GCM encryption failed.");
    return false;
  }
  if (!aes.gcm_encrypt_finalize(&ctx, s, log)) {
    log.logError("AES GCM key wrap finalize failed.");
    return false;
  }
  if (s.authTag.getSize() != 16) {
    log.logError("GCM auth tag is not 16 bytes.");
    return false;
  }
  // The caller's tag is replaced only once the computed one is known to have 16 bytes.
  tag.clear();
  return tag.appendBuffer(s.authTag);
}

bool aesGcmDecrypt(const ByteBuffer& key, const ByteBuffer& iv, const ByteBuffer& aad, const ByteBuffer& encrypted,
                   const ByteBuffer& expectedTag, ByteBuffer& out, LogSink& log) {
  LogContextGuard lc(&log, "aesGcmDecrypt");
  out.clear();
  if (expectedTag.getSize() == 0) {
    log.logError("Expected auth tag is empty.");
    return false;
  }
  AesCipher aes;
  SymCipherSettings s;
  gcmSettings(s, key, iv, aad);
  // The expected tag reaches the decrypt calls through the settings, so it is put there before the
  // first of them.
  s.authTag.appendBuffer(expectedTag);
  CipherContext ctx;
  aes.initCrypt(false, s, &ctx, log);
  if (!aes.gcm_decrypt_setup(&ctx, s, log)) {
    log.logError("gcm_decrypt_setup failed.");
    return false;
  }
  // Plaintext can reach out here before the tag has been checked, so a failure from this point on
  // clears it.
  if (!aes.decryptSegment(&ctx, s, encrypted.getData(), encrypted.getSize(), out, log)) {
    log.logError("AES GCM decryption failed.");
    out.secureClear();
    return false;
  }
  if (!aes.gcm_decrypt_finalize(&ctx, s, log)) {
    // No unauthenticated key bytes are handed back.
    out.secureClear();
    log.logError("AES GCM decrypt finalize failed.");
    return false;
  }
  return true;
}
