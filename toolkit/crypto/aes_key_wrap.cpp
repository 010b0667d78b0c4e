// The AES key wrap of RFC 3394.
#include <cstring>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/byte_order.h"

namespace {

// Wraps and unwraps key data with the RFC 3394 scheme, six passes of single-block AES over 8-byte
// pieces. setUp keys the cipher for one direction, and the two public functions then mix a running
// check value through the data in opposite step order. Unwrapping succeeds only if the check value
// comes back as eight 0xA6 bytes.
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

bool aesKeyWrap(const ByteBuffer& kek, const ByteBuffer& keyData, ByteBuffer& out, LogSink& log) {
  out.clear();
  AesCipher aes;
  setUp(aes, kek, true, log);
  const std::uint32_t len = keyData.getSize();
  // Zero is a multiple of 8, so the lower bound is what turns away empty key data.
  if (len < 2 || len % 8 != 0) return badLength(len, log);
  const std::uint32_t n = len / 8;
  out.appendFill(0xA6, 8);
  if (!out.appendBuffer(keyData) || out.getSize() != len + 8) {
    log.logError("Output is not the expected size.");
    log.logDataUint("outNumBytes", out.getSize());
    return false;
  }
  // a stays on the check value at the front of out, so data block i, counted from 1, lies at a + 8
  // * i.
  std::uint8_t* a = out.getData();
  std::uint8_t b[16];
  for (std::uint32_t j = 0; j <= 5; ++j)
    for (std::uint32_t i = 1; i <= n; ++i) {
      std::uint8_t* r = a + 8 * i;
      std::memcpy(b, a, 8);
      std::memcpy(b + 8, r, 8);
      aes.encryptBlock(b, b);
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
  // The least input is the check value and one data block, 8 bytes each.
  if (len < 16 || len % 8 != 0) return badLength(len, log);
  const std::uint32_t n = len / 8 - 1;
  std::uint8_t a[8];
  std::memcpy(a, wrapped.getData(), 8);
  if (!out.append(wrapped.getData() + 8, len - 8) || out.getSize() != len - 8) {
    log.logError("Output is not the expected size.");
    log.logDataUint("outNumBytes", out.getSize());
    return false;
  }
  std::uint8_t b[16];
  for (std::uint32_t j = 6; j-- > 0;)
    for (std::uint32_t i = n; i >= 1; --i) {
      std::uint8_t* r = out.getData() + 8 * (i - 1);
      // The step number is taken out before decryption, the reverse of the wrap. For 24 wrapped
      // bytes n is 2, and it runs from 12 down to 1.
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
