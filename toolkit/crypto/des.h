#pragma once
// DES (FIPS 46-3) and triple DES (TDEA, NIST SP 800-67: two- and three-key
// encrypt-decrypt-encrypt), chosen by the key length in bits.
#include <cstdint>

#include "toolkit/crypto/sym_cipher.h"

class DesCipher : public SymCipher {
 public:
  DesCipher();
  ~DesCipher() override;

  // 56 bits: single DES on key bytes 0-7; 112 to 167: two-key triple DES
  // (K3 = K1); above: three-key. A key with fewer bytes than that is
  // refused. Parity bits are ignored.
  bool initCrypt(bool encrypt, SymCipherSettings& settings, CipherContext* ctx, LogSink& log) override;
  void encryptBlock(const std::uint8_t* in, std::uint8_t* out) override;
  void decryptBlock(const std::uint8_t* in, std::uint8_t* out) override;

 private:
  std::uint32_t m_enc[96] = {};
  std::uint32_t m_dec[96] = {};
  int m_triple = 0;
};
