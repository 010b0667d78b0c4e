// GCM (NIST SP 800-38D) over any 16-byte block cipher of the family.
//
// The state keeps every complete block of AAD and text folded into the
// accumulator; a partial block waits in `pending` (the ciphertext bytes so
// far) with its keystream in `keystream`, and is folded when it completes
// or at the tag. Whole blocks go through the cipher's bulk counter path
// and the bulk GHASH.
#include <cstring>
#include <new>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/byte_order.h"
#include "toolkit/crypto/gcm_state.h"
#include "toolkit/crypto/sym_cipher.h"

GcmState* CipherContext::gcm() {
  if (!m_gcm) m_gcm = new (std::nothrow) GcmState();
  return m_gcm;
}

namespace {

inline void inc32(std::uint8_t* counter) {
  crypto_bytes::store32be(counter + 12, crypto_bytes::load32be(counter + 12) + 1);
}

// Folds bytes into the accumulator as GHASH input, a partial last block
// padded with zeros.
void ghashBytes(GcmState& g, const std::uint8_t* p, std::size_t n) {
  g.ghash.absorb(g.y, p, n / 16);
  if (n % 16) {
    std::uint8_t last[16] = {};
    std::memcpy(last, p + n / 16 * 16, n % 16);
    g.ghash.absorb(g.y, last, 1);
  }
}

void lengthBlock(GcmState& g, std::uint64_t aBits, std::uint64_t cBits) {
  std::uint8_t block[16];
  crypto_bytes::store64be(block, aBits);
  crypto_bytes::store64be(block + 8, cBits);
  g.ghash.absorb(g.y, block, 1);
}

}  // namespace

static bool gcmSetup(SymCipher& c, bool encrypt, CipherContext* ctx, SymCipherSettings& s, LogSink& log) {
  if (c.blockSize != 16) {
    log.logError("Incompatible encryption algorithm");
    return false;
  }
  GcmState* g = ctx ? ctx->gcm() : nullptr;
  if (!g) {
    log.logError("No context for cipher mode");
    return false;
  }
  if (encrypt) s.authTag.secureClear();
  std::uint32_t ivLen = s.ivLength < 0 ? 0 : static_cast<std::uint32_t>(s.ivLength);
  if (s.iv.getSize() == 0) {
    if (encrypt) {
      log.logError("GCM encryption failed: a nonce is required.");
      return false;
    }
    s.iv.appendFill(0, 16);
    s.ivLength = 12;
    ivLen = 12;
  }
  if (encrypt && ivLen == 0) {
    log.logError("GCM encryption failed: a nonce is required.");
    return false;
  }
  // Never read past the IV bytes kept.
  if (ivLen > s.iv.getSize()) ivLen = s.iv.getSize();
  g->wipe();
  g->used = 0;
  g->aadBytes = g->textBytes = 0;
  std::uint8_t h[16] = {};
  c.encryptBlock(h, h);
  const bool keyed = g->ghash.setKey(h);
  secureZero(h, sizeof h);
  if (!keyed) {
    log.logError("Unable to allocate GCM tables.");
    return false;
  }
  if (ivLen == 12) {
    std::memcpy(g->j0, s.iv.getData(), 12);
    crypto_bytes::store32be(g->j0 + 12, 1);
  } else {
    ghashBytes(*g, s.iv.getData(), ivLen);
    lengthBlock(*g, 0, std::uint64_t(ivLen) * 8);
    std::memcpy(g->j0, g->y, 16);
    std::memset(g->y, 0, 16);
  }
  std::memcpy(g->counter, g->j0, 16);
  ghashBytes(*g, s.aad.getData(), s.aad.getSize());
  g->aadBytes = s.aad.getSize();
  g->phase = 1;
  return true;
}

bool SymCipher::gcm_encrypt_setup(CipherContext* ctx, SymCipherSettings& s, LogSink& log) {
  return gcmSetup(*this, true, ctx, s, log);
}

bool SymCipher::gcm_decrypt_setup(CipherContext* ctx, SymCipherSettings& s, LogSink& log) {
  return gcmSetup(*this, false, ctx, s, log);
}

bool SymCipher::gcm_process(bool encrypt, CipherContext* ctx, SymCipherSettings&, const std::uint8_t* data,
                            std::uint32_t n, ByteBuffer& out, LogSink& log) {
  LogContextGuard lc(&log, "gcm_process", log.verbose());
  if (n > 0 && !data) {
    log.logError("NULL input.");
    return false;
  }
  GcmState* g = ctx ? ctx->gcm() : nullptr;
  if (!g || (g->phase != 1 && g->phase != 2)) return false;
  std::uint8_t* dst = out.getAppendPtr(n + 32);
  if (!dst) {
    log.logError("Unable to allocate GCM output buffer.");
    return false;
  }
  g->phase = 2;
  g->textBytes += n;
  std::uint32_t i = 0;
  // Finish a partial block.
  while (i < n && g->used != 0) {
    const std::uint8_t ct = encrypt ? static_cast<std::uint8_t>(data[i] ^ g->keystream[g->used]) : data[i];
    dst[i] = static_cast<std::uint8_t>(data[i] ^ g->keystream[g->used]);
    g->pending[g->used] = ct;
    ++i;
    if (++g->used == 16) {
      g->ghash.absorb(g->y, g->pending, 1);
      g->used = 0;
    }
  }
  // Whole blocks, in runs that stop where the 32-bit counter wraps (the
  // bulk counter path carries into the bytes above it).
  while (n - i >= 16) {
    std::size_t blocks = (n - i) / 16;
    const std::uint32_t low = crypto_bytes::load32be(g->counter + 12);
    const std::uint64_t untilWrap = 0x100000000ull - (std::uint64_t(low) + 1);
    if (untilWrap == 0) {
      // The next block's counter is x..x 00000000: one block on its own.
      blocks = 1;
    } else if (blocks > untilWrap) {
      blocks = static_cast<std::size_t>(untilWrap);
    }
    std::uint8_t ctr[16];
    std::memcpy(ctr, g->counter, 16);
    inc32(ctr);
    if (gcmBlocks(encrypt, g->ghash, g->y, ctr, data + i, dst + i, blocks)) {
      crypto_bytes::store32be(g->counter + 12, static_cast<std::uint32_t>(low + blocks));
      i += static_cast<std::uint32_t>(blocks * 16);
      continue;
    }
    // Runs of 4 KiB when the passes are apart: the GHASH pass reads what
    // the counter pass just wrote while it is still in the first-level cache.
    if (blocks > 256) blocks = 256;
    if (!encrypt) g->ghash.absorb(g->y, data + i, blocks);
    if (!ctrBlocks(ctr, data + i, dst + i, blocks)) {
      std::uint8_t ks[16];
      for (std::size_t k = 0; k < blocks; ++k) {
        encryptBlock(ctr, ks);
        inc32(ctr);
        for (int b = 0; b < 16; ++b) dst[i + 16 * k + b] = static_cast<std::uint8_t>(data[i + 16 * k + b] ^ ks[b]);
      }
      secureZero(ks, sizeof ks);
    }
    // The counter of the last block made: the upper 96 bits never change.
    crypto_bytes::store32be(g->counter + 12, static_cast<std::uint32_t>(low + blocks));
    if (encrypt) g->ghash.absorb(g->y, dst + i, blocks);
    i += static_cast<std::uint32_t>(blocks * 16);
  }
  if (i < n) {
    inc32(g->counter);
    encryptBlock(g->counter, g->keystream);
    std::memset(g->pending, 0, 16);
    for (; i < n; ++i) {
      dst[i] = static_cast<std::uint8_t>(data[i] ^ g->keystream[g->used]);
      g->pending[g->used++] = encrypt ? dst[i] : data[i];
    }
  }
  out.addToSize(n);
  return true;
}

static bool gcmTag(SymCipher& c, CipherContext* ctx, std::uint8_t tag[16], LogSink& log) {
  GcmState* g = ctx ? ctx->gcm() : nullptr;
  if (!g || (g->phase != 1 && g->phase != 2)) {
    log.logError("invalid GCM mode");
    return false;
  }
  if (g->used) {
    g->ghash.absorb(g->y, g->pending, 1);
    g->used = 0;
  }
  lengthBlock(*g, g->aadBytes * 8, g->textBytes * 8);
  c.encryptBlock(g->j0, tag);
  for (int k = 0; k < 16; ++k) tag[k] ^= g->y[k];
  g->phase = 3;
  return true;
}

static std::uint32_t tagLength(const SymCipherSettings& s) {
  const std::uint32_t n = s.authTag.getSize();
  return n == 0 || n > 16 ? 16 : n < 12 ? 12 : n;
}

bool SymCipher::gcm_encrypt_finalize(CipherContext* ctx, SymCipherSettings& s, LogSink& log) {
  LogContextGuard lc(&log, "gcm_encrypt_finalize", log.verbose());
  if (blockSize != 16) {
    log.logError("Incompatible encryption algorithm");
    return false;
  }
  std::uint8_t tag[16];
  if (!gcmTag(*this, ctx, tag, log)) return false;
  const std::uint32_t t = tagLength(s);
  s.authTag.clear();
  s.authTag.append(tag, t);
  return true;
}

bool SymCipher::gcm_decrypt_finalize(CipherContext* ctx, SymCipherSettings& s, LogSink& log) {
  LogContextGuard lc(&log, "gcm_decrypt_finalize", log.verbose());
  if (blockSize != 16) {
    log.logError("Incompatible encryption algorithm");
    return false;
  }
  std::uint8_t tag[16];
  if (!gcmTag(*this, ctx, tag, log)) return false;
  const std::uint32_t t = tagLength(s);
  // Constant time over the tag length; a length mismatch fails too.
  std::uint8_t diff = s.authTag.getSize() == t ? 0 : 1;
  const std::uint8_t* expected = s.authTag.getData();
  for (std::uint32_t k = 0; k < t && expected; ++k)
    diff |= static_cast<std::uint8_t>(tag[k] ^ (k < s.authTag.getSize() ? expected[k] : 0));
  secureZero(tag, sizeof tag);
  if (diff == 0 && expected) return true;
  log.logError("GCM decrypt authentication tag not equal to the expected value.");
  log.logDataUint("tagLength", s.authTag.getSize());
  return false;
}
