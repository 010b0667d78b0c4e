/*
 * Blowfish in two byte orders over one core: the derived classes differ only in their identity and
 * in how a block's halves are loaded and stored. initCrypt mixes the key into copies of the
 * initial tables and then rewrites them with the cipher's own output. The block functions read
 * those tables, so initCrypt must succeed before they are used.
 */
#include "toolkit/crypto/blowfish.h"

#include <cstring>
#include <utility>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/byte_order.h"

namespace {
#include "toolkit/crypto/blowfish_tables.inc"
}  // namespace

const std::uint32_t* blowfishInitialP() { return kInitialP; }
const std::uint32_t* blowfishInitialS() { return kInitialS; }

BlowfishCore::BlowfishCore(bool bigEndian) : m_bigEndian(bigEndian) {
  blockSize = 8;
  chunkUnit = 8;
}

BlowfishCore::~BlowfishCore() {
  // Both tables are derived from the key, so they are wiped with the object.
  secureZero(m_p, sizeof m_p);
  secureZero(m_s, sizeof m_s);
}

Blowfish2Cipher::Blowfish2Cipher() : BlowfishCore(true) {
  algorithmId = CipherId::kBlowfish;
  name.setString("blowfish2");
}

BlowfishCipher::BlowfishCipher() : BlowfishCore(false) {
  algorithmId = CipherId::kBlowfishOld;
  name.setString("blowfish");
}

// The four bytes of x, highest first, index the four boxes: 0x01020304 takes entries 1, 2, 3 and
// 4. The sums wrap at 32 bits. The argument is expanded four times, so it must have no side
// effects.
#define BF_F(x) \
  (((m_s[0][(x) >> 24] + m_s[1][((x) >> 16) & 0xff]) ^ m_s[2][((x) >> 8) & 0xff]) + m_s[3][(x) & 0xff])

void BlowfishCore::encryptPair(std::uint32_t& l, std::uint32_t& r) const {
  // Each turn does two rounds with l and r trading roles, which saves the swap between rounds; the
  // one swap at the end puts the halves in output order.
  for (int i = 0; i < 16; i += 2) {
    l ^= m_p[i];
    r ^= BF_F(l);
    r ^= m_p[i + 1];
    l ^= BF_F(r);
  }
  l ^= m_p[16];
  r ^= m_p[17];
  std::swap(l, r);
}

void BlowfishCore::decryptPair(std::uint32_t& l, std::uint32_t& r) const {
  // The same network with the subkeys taken backwards, from 17 down to 0.
  for (int i = 17; i > 1; i -= 2) {
    l ^= m_p[i];
    r ^= BF_F(l);
    r ^= m_p[i - 1];
    l ^= BF_F(r);
  }
  l ^= m_p[1];
  r ^= m_p[0];
  std::swap(l, r);
}

bool BlowfishCore::initCrypt(bool, SymCipherSettings& s, CipherContext* ctx, LogSink& log) {
  LogContextGuard guard(&log, "initCrypt_blowfish");
  std::int32_t bits = s.keyLength;
  // A length out of range is replaced by whatever setKeyLength returns.
  if (bits < 32 || bits > 448) bits = s.setKeyLength(bits, CipherId::kBlowfish);
  const std::uint32_t n = static_cast<std::uint32_t>(bits) / 8;
  if (s.key.getSize() < n) {
    // Missing key bytes are never taken as zeros.
    log.logError("The key is shorter than the key length.");
    log.logDataUint("keyBytes", s.key.getSize());
    log.logDataUint("keyLength", static_cast<std::uint32_t>(bits));
    return false;
  }
  const std::uint8_t* key = s.key.getData();
  std::memcpy(m_p, kInitialP, sizeof m_p);
  std::memcpy(m_s, kInitialS, sizeof m_s);
  std::uint32_t p = 0;
  for (int i = 0; i < 18; ++i) {
    std::uint32_t w = 0;
    for (int k = 0; k < 4; ++k) {
      // Key bytes enter high byte first in both forms, and the key repeats over the 18 words: with
      // 5 bytes, the second word takes bytes 4, 0, 1 and 2.
      w = (w << 8) | key[p];
      p = (p + 1) % n;
    }
    m_p[i] ^= w;
  }
  std::uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    // One pair, starting from zero, runs through all the replacements, each made with the tables
    // as changed so far; the order of these loops is therefore part of the key schedule.
    encryptPair(l, r);
    m_p[i] = l;
    m_p[i + 1] = r;
  }
  for (auto& box : m_s)
    for (int i = 0; i < 256; i += 2) {
      encryptPair(l, r);
      box[i] = l;
      box[i + 1] = r;
    }
  if (ctx && m_bigEndian && (s.mode == CipherMode::kCtr || s.mode == CipherMode::kCallerCtr) && s.iv.getSize())
    ctx->ctrState.setCounter(s.iv.getData(), s.iv.getSize());
  return true;
}

void BlowfishCore::encryptBlock(const std::uint8_t* in, std::uint8_t* out) {
  // Both halves are loaded before anything is stored, so in and out may be the same block.
  std::uint32_t l = m_bigEndian ? crypto_bytes::load32be(in) : crypto_bytes::load32le(in);
  std::uint32_t r = m_bigEndian ? crypto_bytes::load32be(in + 4) : crypto_bytes::load32le(in + 4);
  encryptPair(l, r);
  if (m_bigEndian) {
    crypto_bytes::store32be(out, l);
    crypto_bytes::store32be(out + 4, r);
  } else {
    crypto_bytes::store32le(out, l);
    crypto_bytes::store32le(out + 4, r);
  }
}

void BlowfishCore::decryptBlock(const std::uint8_t* in, std::uint8_t* out) {
  std::uint32_t l = m_bigEndian ? crypto_bytes::load32be(in) : crypto_bytes::load32le(in);
  std::uint32_t r = m_bigEndian ? crypto_bytes::load32be(in + 4) : crypto_bytes::load32le(in + 4);
  decryptPair(l, r);
  if (m_bigEndian) {
    crypto_bytes::store32be(out, l);
    crypto_bytes::store32be(out + 4, r);
  } else {
    crypto_bytes::store32le(out, l);
    crypto_bytes::store32le(out + 4, r);
  }
}
