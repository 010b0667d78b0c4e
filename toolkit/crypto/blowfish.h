#pragma once
// Blowfish: the published cipher (id 6, big-endian halves) and the
// toolkit's older form (id 3, each 32-bit half read little-endian).
#include <cstdint>

#include "toolkit/crypto/sym_cipher.h"

class BlowfishCore : public SymCipher {
 public:
  ~BlowfishCore() override;
  // Key length 32 to 448 bits; a key with fewer bytes than that is refused.
  bool initCrypt(bool encrypt, SymCipherSettings& settings, CipherContext* ctx, LogSink& log) override;
  void encryptBlock(const std::uint8_t* in, std::uint8_t* out) override;
  void decryptBlock(const std::uint8_t* in, std::uint8_t* out) override;

 protected:
  explicit BlowfishCore(bool bigEndian);

 private:
  void encryptPair(std::uint32_t& l, std::uint32_t& r) const;
  void decryptPair(std::uint32_t& l, std::uint32_t& r) const;

  bool m_bigEndian;
  std::uint32_t m_p[18] = {};
  std::uint32_t m_s[4][256] = {};
};

class Blowfish2Cipher : public BlowfishCore {
 public:
  Blowfish2Cipher();
};

class BlowfishCipher : public BlowfishCore {
 public:
  BlowfishCipher();
};

// The initial tables (18 and 1024 words), for the bcrypt code.
const std::uint32_t* blowfishInitialP();
const std::uint32_t* blowfishInitialS();
