/*
 * ChaCha20 as a stream cipher and, with Poly1305, as an AEAD. initCrypt builds the 16-word state
 * in the context, and stream XORs data through it while feeding the ciphertext to the MAC in AEAD
 * use. An AEAD message needs initCrypt and the setup call before the data, and the finalize call
 * after it. The MAC and its byte count live in the cipher object, not the context, so one object
 * handles one AEAD message at a time.
 */
#include "toolkit/crypto/chacha20.h"

#include <cstring>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/byte_order.h"

using crypto_bytes::load32le;
using crypto_bytes::rotl32;

// Updates all four words in place. The arguments are expanded several times, so they must be plain
// lvalues.
#define CHACHA_QR(a, b, c, d) \
  a += b, d ^= a, d = rotl32(d, 16), c += d, b ^= c, b = rotl32(b, 12), a += b, d ^= a, d = rotl32(d, 8), c += d, \
  b ^= c, b = rotl32(b, 7)

void chacha20Block(const std::uint32_t state[16], std::uint8_t out[64]) {
  std::uint32_t x[16];
  std::memcpy(x, state, sizeof x);
  // Each turn is a double round, the four columns and then the four diagonals, so ten turns make
  // 20 rounds.
  for (int i = 0; i < 10; ++i) {
    CHACHA_QR(x[0], x[4], x[8], x[12]);
    CHACHA_QR(x[1], x[5], x[9], x[13]);
    CHACHA_QR(x[2], x[6], x[10], x[14]);
    CHACHA_QR(x[3], x[7], x[11], x[15]);
    CHACHA_QR(x[0], x[5], x[10], x[15]);
    CHACHA_QR(x[1], x[6], x[11], x[12]);
    CHACHA_QR(x[2], x[7], x[8], x[13]);
    CHACHA_QR(x[3], x[4], x[9], x[14]);
  }
  // The input state is added back in, and the words go out little-endian. state itself is not
  // changed; stepping the counter is up to the caller.
  for (int i = 0; i < 16; ++i) crypto_bytes::store32le(out + 4 * i, x[i] + state[i]);
  secureZero(x, sizeof x);
}

namespace {

// Fills the constants, the key, the counter and, if given, a 12-byte nonce. A null nonce leaves
// words 13 to 15 for the caller to set. The key must hold 16 or 32 bytes, checked beforehand; a
// 16-byte key fills both key halves.
bool loadState(std::uint32_t* st, const ByteBuffer& key, std::uint32_t counter, const std::uint8_t* nonce12) {
  static const char k32[] = "expand 32-byte k";
  static const char k16[] = "expand 16-byte k";
  const bool full = key.getSize() == 32;
  const char* c = full ? k32 : k16;
  for (int i = 0; i < 4; ++i) st[i] = load32le(reinterpret_cast<const std::uint8_t*>(c) + 4 * i);
  const std::uint8_t* k = key.getData();
  for (int i = 0; i < 4; ++i) st[4 + i] = load32le(k + 4 * i);
  for (int i = 0; i < 4; ++i) st[8 + i] = load32le(k + (full ? 16 : 0) + 4 * i);
  st[12] = counter;
  if (nonce12)
    for (int i = 0; i < 3; ++i) st[13 + i] = load32le(nonce12 + 4 * i);
  return true;
}

// Zeros up to the next multiple of 16: n = 20 adds 12, while n = 0 or 32 adds none.
void pad16(Poly1305& mac, std::uint64_t n) {
  static const std::uint8_t kZeros[16] = {};
  if (n % 16) mac.update(kZeros, 16 - n % 16);
}

}  // namespace

// Steps the counter in st by one per block, carrying into word 13. A short last block drops the
// rest of its keystream, so only the last call of a message may have a length that is not a
// multiple of 64.
void chacha20XorKeystream(std::uint32_t st[16], const std::uint8_t* data, std::uint8_t* dst, std::uint32_t n) {
  std::uint32_t off = 0;
  if (n >= 512 && chacha20_simd::usingSimd()) {
    if (n >= 1024 && chacha20_simd::usingAvx512())
      while (n - off >= 1024 && st[12] <= 0xfffffff0u) {
        // The loop condition keeps the counter from wrapping inside a batch: from 0xfffffff0 the
        // sixteen blocks end at 0xffffffff, and the carry is then made between batches. Closer to
        // the wrap, the narrower loops take over.
        chacha20_simd::xor16(st, data + off, dst + off);
        st[12] += 16;
        if (st[12] == 0) ++st[13];
        off += 1024;
      }
    while (n - off >= 512 && st[12] <= 0xfffffff8u) {
      chacha20_simd::xor8(st, data + off, dst + off);
      st[12] += 8;
      if (st[12] == 0) ++st[13];
      off += 512;
    }
  }
  std::uint8_t ks[64];
  for (; off < n; off += 64) {
    chacha20Block(st, ks);
    if (++st[12] == 0) ++st[13];
    const std::uint32_t take = n - off < 64 ? n - off : 64;
    for (std::uint32_t i = 0; i < take; ++i) dst[off + i] = static_cast<std::uint8_t>(data[off + i] ^ ks[i]);
  }
  secureZero(ks, sizeof ks);
}

ChaCha20Cipher::ChaCha20Cipher() {
  algorithmId = CipherId::kChaCha20;
  name.setString("chacha20");
  blockSize = 1;
  chunkUnit = 64;
}

bool ChaCha20Cipher::initCrypt(bool, SymCipherSettings& s, CipherContext* ctx, LogSink& log) {
  // Block 0 is spent on the MAC key in aeadEncryptSetup, so the data starts at block 1.
  if (s.mode == CipherMode::kAead) s.initialCounter = 1;
  if (!ctx) {
    log.logError("chacha20 needs context for initialization.");
    return false;
  }
  if (s.key.getSize() != 32 && s.key.getSize() != 16) {
    log.logError("ChaCha20 needs 256-bit or 128-bit secret key.");
    return false;
  }
  std::uint32_t* st = ctx->arc4State.chacha;
  if (nonceBits == 96) {
    // Both the bytes present and the stated length must reach 12; a stated length of 0 or less is
    // not checked.
    if (s.iv.getSize() < 12 || (s.ivLength > 0 && s.ivLength < 12)) {
      log.logError("ChaCha20 needs an 12-byte IV.");
      return false;
    }
    loadState(st, s.key, s.initialCounter, s.iv.getData());
  } else {
    if (s.iv.getSize() < 8 || (s.ivLength > 0 && s.ivLength < 8)) {
      log.logError("ChaCha needs an 8-byte IV.");
      return false;
    }
    loadState(st, s.key, s.initialCounter, nullptr);
    // With an 8-byte nonce, words 12 and 13 form a 64-bit counter and the initial value is
    // sign-extended into it: -2 gives 0xfffffffe and 0xffffffff.
    st[13] = static_cast<std::int32_t>(s.initialCounter) < 0 ? 0xffffffffu : 0;
    st[14] = load32le(s.iv.getData());
    st[15] = load32le(s.iv.getData() + 4);
  }
  return true;
}

bool ChaCha20Cipher::stream(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                            LogSink& log, bool decrypt) {
  if (n == 0) return true;
  if (!data || !ctx) return false;
  std::uint32_t* st = ctx->arc4State.chacha;
  // Rounded up, since a part block uses a whole counter value: 65 bytes count as 2. The check
  // comes before any output or MAC update, so a refused call changes nothing.
  const std::uint64_t blocks = (std::uint64_t(n) + 63) / 64;
  // The last counter value is never used, so no block follows under a
  // carried-into nonce.
  if (nonceBits == 96 && std::uint64_t(st[12]) + blocks >= 0x100000000ull) {
    log.logError("ChaCha20 block counter would wrap.");
    return false;
  }
  std::uint8_t* dst = out.getAppendPtr(n);
  if (!dst) return false;
  if (m_aead) m_count += n;
  // Pieces of 16 KiB: the MAC reads each piece while it is still in cache.
  for (std::uint32_t off = 0; off < n;) {
    // 16384 is a multiple of 64, so only the last piece can end inside a block and the keystream
    // has no gaps.
    const std::uint32_t len = n - off < 16384 ? n - off : 16384;
    // The MAC covers the ciphertext in both directions: the input when decrypting, the output when
    // encrypting.
    if (m_aead && decrypt) m_mac.update(data + off, len);
    chacha20XorKeystream(st, data + off, dst + off, len);
    if (m_aead && !decrypt) m_mac.update(dst + off, len);
    off += len;
  }
  out.addToSize(n);
  return true;
}

bool ChaCha20Cipher::encryptStream(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                                   LogSink& log) {
  return stream(ctx, data, n, out, log, false);
}

bool ChaCha20Cipher::decryptStream(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                                   LogSink& log) {
  return stream(ctx, data, n, out, log, true);
}

bool ChaCha20Cipher::aeadEncryptSetup(CipherContext*, SymCipherSettings& s, LogSink& log) {
  if (s.keyLength != 256 || s.key.getSize() != 32) {
    log.logError("chacha20_poly1305_aead key must be 256-bits.");
    return false;
  }
  s.initialCounter = 0;
  if (s.iv.getSize() < 12 || (s.ivLength > 0 && s.ivLength < 12)) {
    log.logError("initAeadState failed.");
    log.logDataUint("secretKeySize", s.key.getSize());
    log.logDataUint("ivSize", static_cast<std::uint32_t>(s.ivLength));
    return false;
  }
  std::uint32_t st[16];
  // A local state is used, so the one initCrypt put in the context keeps its counter.
  loadState(st, s.key, 0, s.iv.getData());
  std::uint8_t block[64];
  chacha20Block(st, block);
  m_mac.init(block);
  secureZero(block, sizeof block);
  secureZero(st, sizeof st);
  // The additional data goes into the MAC first, zero-padded, before any ciphertext; it must be
  // complete by now.
  m_mac.update(s.aad.getData(), s.aad.getSize());
  pad16(m_mac, s.aad.getSize());
  m_aead = true;
  m_count = 0;
  return true;
}

bool ChaCha20Cipher::aeadDecryptSetup(CipherContext* ctx, SymCipherSettings& s, LogSink& log) {
  return aeadEncryptSetup(ctx, s, log);
}

bool ChaCha20Cipher::tag(std::uint8_t out[16], const SymCipherSettings& s) {
  pad16(m_mac, m_count);
  std::uint8_t lengths[16];
  crypto_bytes::store64le(lengths, s.aad.getSize());
  crypto_bytes::store64le(lengths + 8, m_count);
  m_mac.update(lengths, 16);
  return m_mac.final(out);
}

bool ChaCha20Cipher::aeadEncryptFinalize(CipherContext*, SymCipherSettings& s, LogSink&) {
  std::uint8_t t[16];
  tag(t, s);
  s.authTag.clear();
  s.authTag.append(t, 16);
  return true;
}

bool ChaCha20Cipher::aeadDecryptFinalize(CipherContext*, SymCipherSettings& s, LogSink& log) {
  std::uint8_t t[16];
  tag(t, s);
  // A tag that is not 16 bytes long counts as a mismatch. Otherwise the differences of all 16
  // bytes are gathered without an early exit, so the time taken does not show where they differ.
  std::uint8_t diff = s.authTag.getSize() == 16 ? 0 : 1;
  for (int i = 0; i < 16 && s.authTag.getSize() == 16; ++i) diff |= static_cast<std::uint8_t>(t[i] ^ s.authTag.getData()[i]);
  secureZero(t, sizeof t);
  if (diff == 0) return true;
  // decryptStream has already appended the plaintext by now, so this result is what tells the
  // caller whether to accept it.
  log.logError("AEAD chacha20_poly1305 decrypt authentication tag not equal to the expected value.");
  log.logDataUint("tagLength", s.authTag.getSize());
  return false;
}
