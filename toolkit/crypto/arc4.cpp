/*
 * RC4 behind the SymCipher interface: initCrypt schedules the key into the context's 256-entry
 * table, and the stream calls XOR keystream over the data. Both go through crypt, which takes the
 * table, i and j from the context and writes them back, so consecutive calls continue one
 * keystream. A context needs initCrypt before its first stream call, and again to restart the
 * keystream.
 */
#include "toolkit/crypto/arc4.h"

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"

namespace {

// The table is worked on as bytes in a local copy (the context keeps
// 32-bit entries); the loop is the byte-at-a-time RC4 step, four per turn.
__attribute__((noinline)) void crypt(Arc4State& st, std::uint8_t* p, std::uint32_t n) {
  std::uint8_t s[256];
  for (int k = 0; k < 256; ++k) s[k] = static_cast<std::uint8_t>(st.table[k]);
  std::uint8_t i = static_cast<std::uint8_t>(st.i), j = static_cast<std::uint8_t>(st.j);
  auto step = [&]() {
    i = static_cast<std::uint8_t>(i + 1);
    const std::uint8_t si = s[i];
    j = static_cast<std::uint8_t>(j + si);
    const std::uint8_t sj = s[j];
    // When i equals j, si and sj are the same byte and the two writes leave the table as it was.
    s[i] = sj;
    s[j] = si;
    return s[static_cast<std::uint8_t>(si + sj)];
  };
  std::uint32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    p[k] ^= step();
    p[k + 1] ^= step();
    p[k + 2] ^= step();
    p[k + 3] ^= step();
  }
  for (; k < n; ++k) p[k] ^= step();
  for (int m = 0; m < 256; ++m) st.table[m] = s[m];
  st.i = i;
  st.j = j;
  secureZero(s, sizeof s);
}

}  // namespace

Arc4Cipher::Arc4Cipher() {
  algorithmId = CipherId::kArc4;
  name.setString("arc4");
  blockSize = 1;
  chunkUnit = 1;
}

bool Arc4Cipher::initCrypt(bool, SymCipherSettings& s, CipherContext* ctx, LogSink& log) {
  LogContextGuard guard(&log, "initCrypt_arc4");
  if (!ctx) {
    log.logError("ARC4 needs context for initialization.");
    return false;
  }
  // Bits become whole bytes, held to 1 to 256: 128 gives 16, while a negative length or anything
  // under 8 gives 1.
  std::uint32_t n = static_cast<std::uint32_t>(s.keyLength < 0 ? 0 : s.keyLength) / 8;
  if (n > 256) n = 256;
  if (n == 0) n = 1;
  if (s.key.getSize() < n) {
    log.logError("The key is shorter than the key length.");
    log.logDataUint("keyBytes", s.key.getSize());
    log.logDataUint("keyLength", static_cast<std::uint32_t>(s.keyLength));
    return false;
  }
  Arc4State& st = ctx->arc4State;
  const std::uint8_t* key = s.key.getData();
  for (std::uint32_t k = 0; k < 256; ++k) st.table[k] = k;
  std::uint32_t j = 0;
  for (std::uint32_t k = 0; k < 256; ++k) {
    // A short key repeats: with n = 5, k = 7 takes key[2].
    j = (j + st.table[k] + key[k % n]) & 0xff;
    const std::uint32_t t = st.table[k];
    st.table[k] = st.table[j];
    st.table[j] = t;
  }
  st.i = st.j = 0;
  if (s.arc4Drop1536) {
    // XOR over zeros only moves the state on by 1536 bytes; the buffer then holds keystream, hence
    // the wipe.
    std::uint8_t drop[1536] = {};
    crypt(st, drop, sizeof drop);
    secureZero(drop, sizeof drop);
  }
  return true;
}

bool Arc4Cipher::encryptStream(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                               LogSink&) {
  if (n == 0) return true;
  if (!data || !ctx) return false;
  const std::uint32_t start = out.getSize();
  if (!out.append(data, n)) return false;
  // The bytes are encrypted where they were appended. getData is asked after the append, so the
  // pointer holds even if the buffer moved.
  crypt(ctx->arc4State, out.getData() + start, n);
  return true;
}

bool Arc4Cipher::decryptStream(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                               LogSink& log) {
  return encryptStream(ctx, data, n, out, log);
}
