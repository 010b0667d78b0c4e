#pragma once
// AES (FIPS 197) as a cipher of the family: table-driven portable rounds,
// and AES-NI beside them, chosen at run time. Also the AES key wraps.
#include <cstddef>
#include <cstdint>

#include "toolkit/crypto/sym_cipher.h"

class AesCipher : public SymCipher {
 public:
  AesCipher();
  ~AesCipher() override;
  // Null when memory runs out.
  static AesCipher* create();

  bool encryptCbc(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                  LogSink& log) override;
  // Normalises keyLength (128, 192 or 256, written back), takes the key
  // zero-padded or cut to it; never fails.
  bool initCrypt(bool encrypt, SymCipherSettings& settings, CipherContext* ctx, LogSink& log) override;
  void encryptBlock(const std::uint8_t* in, std::uint8_t* out) override;
  void decryptBlock(const std::uint8_t* in, std::uint8_t* out) override;
  void encryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) override;
  void decryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) override;
  bool ctrBlocks(std::uint8_t* counter, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) override;
  bool cbcDecryptBlocks(std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) override;
  bool gcmBlocks(bool encrypt, const GhashKey& hash, std::uint8_t y[16], std::uint8_t* counter, const std::uint8_t* in,
                 std::uint8_t* out, std::size_t blocks) override;

  int rounds() const { return m_rounds; }

  static bool cpuHasAesNi();
  // Off makes new key set-ups take the portable code (for tests and
  // measurements); on is the default and matters only where the CPU has
  // AES-NI.
  static void setUseAesNi(bool on);
  // Off makes GCM take its counter and GHASH passes apart (tests and
  // measurements of the one-pass path).
  static void setUseGcmOnePass(bool on);
  // Off makes CTR take the 128-bit AES-NI rounds where the CPU has VAES
  // (tests and measurements of both).
  static void setUseVaes(bool on);

 private:
  void setKey(const std::uint8_t* key, int bits);

  std::int32_t m_direction = 0;
  std::uint32_t m_ek[60] = {};
  std::uint32_t m_dk[60] = {};
  int m_rounds = 14;
  bool m_ni = false;
  // The round keys as AES-NI loads them (bytes in order).
  alignas(16) std::uint8_t m_niEnc[240] = {};
  alignas(16) std::uint8_t m_niDec[240] = {};
};

namespace aes_ni {
// The encryption round keys of a 128- or 256-bit key (bytes in order, 16-byte
// aligned); false for other sizes, which take the portable schedule.
bool expandKey(const std::uint8_t* key, int bits, std::uint8_t* enc);
// The round keys of the equivalent inverse cipher from the encryption keys.
void inverseKeys(const std::uint8_t* enc, int rounds, std::uint8_t* dec);
void encryptBlocks(const std::uint8_t* keys, int rounds, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t blocks);
void decryptBlocks(const std::uint8_t* keys, int rounds, const std::uint8_t* in, std::uint8_t* out,
                   std::size_t blocks);
// CBC encryption of whole blocks from the IV; the last block is left in iv.
void encryptCbc(const std::uint8_t* keys, int rounds, std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks);
// CBC decryption of whole blocks (in and out apart); the last ciphertext
// block is left in iv.
void decryptCbc(const std::uint8_t* keys, int rounds, std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blocks);
// CTR over whole blocks; the 16-byte big-endian counter is advanced.
void ctr(const std::uint8_t* keys, int rounds, std::uint8_t* counter, const std::uint8_t* in, std::uint8_t* out,
         std::size_t blocks);
bool cpuHasAvx();
// GCM over whole blocks in one pass: CTR from the counter, whose low 32
// bits are advanced and must not wrap within the call, with the ciphertext
// folded into the GHASH accumulator y under the carry-less-multiply powers.
// Call only where cpuHasAvx() and the CPU has PCLMULQDQ.
void gcmEncrypt(const std::uint8_t* keys, int rounds, const std::uint8_t (*powers)[16], std::uint8_t y[16],
                std::uint8_t* counter, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);
void gcmDecrypt(const std::uint8_t* keys, int rounds, const std::uint8_t (*powers)[16], std::uint8_t y[16],
                std::uint8_t* counter, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);
}  // namespace aes_ni

namespace aes_vaes {
// VAES with AVX2 (and the OS keeping the 256-bit registers).
bool cpuHasVaes();
// aes_ni::ctr on 256-bit registers; call only where cpuHasVaes().
void ctr(const std::uint8_t* keys, int rounds, std::uint8_t* counter, const std::uint8_t* in, std::uint8_t* out,
         std::size_t blocks);
}  // namespace aes_vaes

// RFC 3394 key wrap under a 16-, 24- or 32-byte KEK; out is emptied first.
bool aesKeyWrap(const ByteBuffer& kek, const ByteBuffer& keyData, ByteBuffer& out, LogSink& log);
bool aesKeyUnwrap(const ByteBuffer& kek, const ByteBuffer& wrapped, ByteBuffer& out, LogSink& log);
// Key data under AES-GCM with a separate 16-byte tag; out (and tag) are
// emptied first. Decryption hands back nothing unless the tag checks.
bool aesGcmEncrypt(const ByteBuffer& key, const ByteBuffer& iv, const ByteBuffer& aad, const ByteBuffer& keyData,
                   ByteBuffer& out, ByteBuffer& tag, LogSink& log);
bool aesGcmDecrypt(const ByteBuffer& key, const ByteBuffer& iv, const ByteBuffer& aad, const ByteBuffer& encrypted,
                   const ByteBuffer& expectedTag, ByteBuffer& out, LogSink& log);
