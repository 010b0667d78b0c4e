#pragma once
// Twofish (128-, 192- and 256-bit keys) with its key-dependent tables.
#include <cstdint>

#include "toolkit/crypto/sym_cipher.h"

class TwofishCipher : public SymCipher {
 public:
  TwofishCipher();
  ~TwofishCipher() override;

  // "Not enough key material for twofish." and false for a key shorter
  // than the key length (which is 128, 192 or 256).
  bool initCrypt(bool encrypt, SymCipherSettings& settings, CipherContext* ctx, LogSink& log) override;
  void encryptBlock(const std::uint8_t* in, std::uint8_t* out) override;
  void decryptBlock(const std::uint8_t* in, std::uint8_t* out) override;

 private:
  std::uint32_t g(std::uint32_t x) const;

  std::uint32_t m_s[4][256] = {};
  std::uint32_t m_k[40] = {};
};
