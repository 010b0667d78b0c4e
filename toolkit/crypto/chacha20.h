#pragma once
// ChaCha20 (RFC 8439) as a stream cipher of the family, and in mode 7 the
// ChaCha20-Poly1305 authenticated encryption. The state lives in the
// context (after the ARC4 table).
#include <cstdint>

#include "toolkit/crypto/poly1305.h"
#include "toolkit/crypto/sym_cipher.h"

class ChaCha20Cipher : public SymCipher {
 public:
  ChaCha20Cipher();

  bool initCrypt(bool encrypt, SymCipherSettings& settings, CipherContext* ctx, LogSink& log) override;
  // In the 12-byte-nonce layout a call that would run the 32-bit block
  // counter past its end fails instead of carrying into the nonce.
  bool encryptStream(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                     LogSink& log) override;
  bool decryptStream(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                     LogSink& log) override;
  bool aeadEncryptSetup(CipherContext* ctx, SymCipherSettings& settings, LogSink& log) override;
  bool aeadEncryptFinalize(CipherContext* ctx, SymCipherSettings& settings, LogSink& log) override;
  bool aeadDecryptSetup(CipherContext* ctx, SymCipherSettings& settings, LogSink& log) override;
  bool aeadDecryptFinalize(CipherContext* ctx, SymCipherSettings& settings, LogSink& log) override;

  // 96 (12-byte nonce, 32-bit counter) or 64 (8-byte nonce, 64-bit counter).
  int nonceBits = 96;

 private:
  bool stream(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out, LogSink& log,
              bool decrypt);
  bool tag(std::uint8_t out[16], const SymCipherSettings& settings);

  bool m_aead = false;
  std::uint64_t m_count = 0;
  Poly1305 m_mac;
};

// The RFC 8439 block function: 64 bytes of keystream for a state.
void chacha20Block(const std::uint32_t state[16], std::uint8_t out[64]);
// dst = src xor the keystream from the state's counter on (src and dst may
// be the same), the counter (word 12, carrying into word 13) advanced past
// every block begun; the rest of a last partial block is not kept.
void chacha20XorKeystream(std::uint32_t state[16], const std::uint8_t* src, std::uint8_t* dst, std::uint32_t n);

namespace chacha20_simd {
bool cpuHasAvx2();
// dst = src xor the eight blocks for counters state[12] + 0..7 (the
// caller keeps them from wrapping; src and dst may be the same); call only
// where cpuHasAvx2().
void xor8(const std::uint32_t state[16], const std::uint8_t* src, std::uint8_t* dst);
// The same for sixteen blocks on AVX-512F; call only where usingAvx512().
void xor16(const std::uint32_t state[16], const std::uint8_t* src, std::uint8_t* dst);
bool usingAvx512();
// Off makes the stream take the one-block code (tests, measurements).
void setUseSimd(bool on);
bool usingSimd();
}  // namespace chacha20_simd
