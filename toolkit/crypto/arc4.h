#pragma once
// ARC4 (the RC4 stream cipher), optionally dropping the first 1536 bytes
// of keystream; its state lives in the context.
#include <cstdint>

#include "toolkit/crypto/sym_cipher.h"

class Arc4Cipher : public SymCipher {
 public:
  Arc4Cipher();

  // Needs a context; refuses a key with fewer bytes than the key length
  // asks for (1 to 256).
  bool initCrypt(bool encrypt, SymCipherSettings& settings, CipherContext* ctx, LogSink& log) override;
  bool encryptStream(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                     LogSink& log) override;
  bool decryptStream(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                     LogSink& log) override;
};
