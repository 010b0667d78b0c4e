#pragma once
// RC2 (RFC 2268) with its effective-key-bits parameter.
#include <cstdint>

#include "toolkit/crypto/sym_cipher.h"

class Rc2Cipher : public SymCipher {
 public:
  Rc2Cipher();
  ~Rc2Cipher() override;

  // Key length 1 to 128 bytes (a key with fewer bytes is refused);
  // effective bits from the settings (0 or above 1024 act as 1024).
  bool initCrypt(bool encrypt, SymCipherSettings& settings, CipherContext* ctx, LogSink& log) override;
  void encryptBlock(const std::uint8_t* in, std::uint8_t* out) override;
  void decryptBlock(const std::uint8_t* in, std::uint8_t* out) override;

 private:
  std::uint16_t m_k[64] = {};
};
