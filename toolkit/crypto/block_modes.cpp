// CBC, ECB, CFB, OFB and CTR over any block cipher's block functions, and
// the caller-driven little-endian counter of the zip archive's AES.
#include <cstring>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/byte_order.h"
#include "toolkit/crypto/sym_cipher.h"

namespace {

// The log texts of one mode and direction; modeRoom picks the one that fits the check that failed.
struct ModeMessages {
  const char* noData;
  const char* notMultiple;
  const char* noRoom;
};

const ModeMessages kCbcEnc = {"NULL passed to CBC encryptor", "CBC input not a multiple of the cipher block size.",
                              "Unable to allocate CBC encrypt output buffer."};
const ModeMessages kCbcDec = {"NULL passed to CBC decryptor",
                              "CBC decrypt input not a multiple of the cipher block size.",
                              "Unable to allocate CBC decrypt output buffer."};
const ModeMessages kEcbEnc = {"NULL passed to ECB encryptor", "ECB input not a multiple of the cipher block size.",
                              "Unable to allocate CBC encrypt output buffer."};
const ModeMessages kEcbDec = {"NULL passed to ECB decryptor",
                              "ECB decrypt input not a multiple of the cipher block size.",
                              "Unable to allocate CBC encrypt output buffer."};
const ModeMessages kCfbEnc = {"NULL passed to CFB encryptor", "CFB input not a multiple of the cipher block size.",
                              "Unable to allocate CFB encrypt output buffer."};
const ModeMessages kCfbDec = {"NULL passed to CFB decryptor",
                              "CFB decrypt input not a multiple of the cipher block size.",
                              "Unable to allocate CFB decrypt output buffer."};
const ModeMessages kOfbEnc = {"NULL passed to OFB encryptor", "OFB input not a multiple of the cipher block size.",
                              "Unable to allocate OFB encrypt output buffer."};
const ModeMessages kOfbDec = {"NULL passed to OFB decryptor",
                              "OFB decrypt input not a multiple of the cipher block size.",
                              "Unable to allocate OFB decrypt output buffer."};

// Eight bytes at a time where it can.
inline void xorInto(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  // Both words are loaded before the store, so dst may be the same pointer as a or b, which the
  // modes below rely on. The memcpy calls keep unaligned pointers legal. With n = 20, two words
  // cover 16 bytes and the byte loop does the last 4.
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(dst + i, &x, 8);
  }
  for (; i < n; ++i) dst[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
}

}  // namespace

// The shared checks of the whole-block modes; the room for the output, or
// null (logged) when the call must fail. *done is set for length 0.
static std::uint8_t* modeRoom(const SymCipher& c, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                              LogSink& log, const ModeMessages& m, bool* done) {
  *done = false;
  // Length 0 returns null with *done true, and the callers return done when they get null: empty
  // input succeeds without output, while the failures below return false.
  if (n == 0) {
    *done = true;
    return nullptr;
  }
  if (!data) {
    log.logError(m.noData);
    return nullptr;
  }
  // The sign test comes first, so a block size of 0 never reaches the modulo.
  if (c.blockSize <= 0 || n % static_cast<std::uint32_t>(c.blockSize) != 0) {
    log.logError(m.notMultiple);
    return nullptr;
  }
  // This only reserves room. The buffer's size grows when the caller runs addToSize(n) after the
  // work, so the spare 32 bytes are never counted as output.
  std::uint8_t* room = out.getAppendPtr(n + 32);
  if (!room) log.logError(m.noRoom);
  return room;
}

bool SymCipher::encryptCbc(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                           LogSink& log) {
  // A cipher with one-byte blocks, such as ARC4, has nothing to chain and goes to its stream
  // function. Empty or null input falls through to modeRoom, which decides between success and a
  // logged failure.
  if (n && data && blockSize < 2) return encryptStream(ctx, data, n, out, log);
  bool done;
  std::uint8_t* dst = modeRoom(*this, data, n, out, log, kCbcEnc, &done);
  if (!dst) return done;
  const std::size_t b = static_cast<std::size_t>(blockSize);
  // prev points at the ciphertext block to chain from: the context's block at first, then the
  // block just written to dst. Each block needs the one before it, so this direction cannot use
  // the bulk call.
  const std::uint8_t* prev = ctx->chainBlock;
  std::uint8_t block[16];
  for (std::size_t off = 0; off < n; off += b) {
    xorInto(block, data + off, prev, b);
    encryptBlock(block, dst + off);
    prev = dst + off;
  }
  // The last ciphertext block becomes the next call's chain block, so a message may be split
  // between calls at any block boundary. modeRoom has ruled out n = 0, so at least one block was
  // written.
  std::memcpy(ctx->chainBlock, prev, b);
  out.addToSize(n);
  return true;
}

bool SymCipher::decryptCbc(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                           LogSink& log) {
  if (n && data && blockSize < 2) return decryptStream(ctx, data, n, out, log);
  bool done;
  std::uint8_t* dst = modeRoom(*this, data, n, out, log, kCbcDec, &done);
  if (!dst) return done;
  const std::size_t b = static_cast<std::size_t>(blockSize);
  // On true nothing more happens to the chain here, so the override must have decrypted all the
  // blocks, undone the chaining and updated chainBlock itself. On false the generic path below
  // does the whole job.
  if (cbcDecryptBlocks(ctx->chainBlock, data, dst, n / b)) {
    out.addToSize(n);
    return true;
  }
  // All blocks decrypt at once (a bulk path can run them in parallel); the
  // chaining XOR follows. The data may not overlap the output.
  decryptBlocks(data, dst, n / b);
  // With b = 16 and n = 48, block 0 is XORed with chainBlock, the block at 16 with data[0..15] and
  // the block at 32 with data[16..31]; data[32..47] is then kept for the next call.
  xorInto(dst, dst, ctx->chainBlock, b);
  for (std::size_t off = b; off < n; off += b) xorInto(dst + off, dst + off, data + off - b, b);
  std::memcpy(ctx->chainBlock, data + n - b, b);
  out.addToSize(n);
  return true;
}

bool SymCipher::encryptEcb(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out, LogSink& log) {
  bool done;
  std::uint8_t* dst = modeRoom(*this, data, n, out, log, kEcbEnc, &done);
  if (!dst) return done;
  // ECB keeps nothing between blocks, so it needs no context, and the whole input goes to one bulk
  // call.
  encryptBlocks(data, dst, n / static_cast<std::uint32_t>(blockSize));
  out.addToSize(n);
  return true;
}

bool SymCipher::decryptEcb(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out, LogSink& log) {
  bool done;
  std::uint8_t* dst = modeRoom(*this, data, n, out, log, kEcbDec, &done);
  if (!dst) return done;
  decryptBlocks(data, dst, n / static_cast<std::uint32_t>(blockSize));
  out.addToSize(n);
  return true;
}

bool SymCipher::encryptCfb(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                           LogSink& log) {
  if (n && data && blockSize < 2) return encryptStream(ctx, data, n, out, log);
  bool done;
  std::uint8_t* dst = modeRoom(*this, data, n, out, log, kCfbEnc, &done);
  if (!dst) return done;
  const std::size_t b = static_cast<std::size_t>(blockSize);
  std::uint8_t ks[16];
  const std::uint8_t* prev = ctx->chainBlock;
  for (std::size_t off = 0; off < n; off += b) {
    // The cipher runs forward on the previous ciphertext block, and its output serves as
    // keystream. That ciphertext exists only after the previous turn, so encryption goes block by
    // block.
    encryptBlock(prev, ks);
    xorInto(dst + off, data + off, ks, b);
    prev = dst + off;
  }
  std::memcpy(ctx->chainBlock, prev, b);
  out.addToSize(n);
  return true;
}

bool SymCipher::decryptCfb(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                           LogSink& log) {
  if (n && data && blockSize < 2) return decryptStream(ctx, data, n, out, log);
  bool done;
  std::uint8_t* dst = modeRoom(*this, data, n, out, log, kCfbDec, &done);
  if (!dst) return done;
  const std::size_t b = static_cast<std::size_t>(blockSize);
  // The keystream of every block is E(previous ciphertext block): all known
  // up front, so one bulk call makes them.
  std::memcpy(dst, ctx->chainBlock, b);
  // With b = 16 and n = 48, dst now holds chainBlock, data[0..15] and data[16..31]. The last
  // ciphertext block is left out, because it feeds only the next call.
  std::memcpy(dst + b, data, n - b);
  // CFB decryption also uses the forward cipher. Input and output are the same buffer, so
  // encryptBlocks must work in place.
  encryptBlocks(dst, dst, n / b);
  xorInto(dst, dst, data, n);
  std::memcpy(ctx->chainBlock, data + n - b, b);
  out.addToSize(n);
  return true;
}

// One body serves both directions, since the keystream does not depend on the data. The encrypt
// flag matters only for ciphers with one-byte blocks, where it picks the stream function.
static bool ofb(SymCipher& c, CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                LogSink& log, const ModeMessages& m, bool encrypt) {
  if (n && data && c.blockSize < 2)
    return encrypt ? c.encryptStream(ctx, data, n, out, log) : c.decryptStream(ctx, data, n, out, log);
  bool done;
  std::uint8_t* dst = modeRoom(c, data, n, out, log, m, &done);
  if (!dst) return done;
  const std::size_t b = static_cast<std::size_t>(c.blockSize);
  std::uint8_t ks[16];
  std::memcpy(ks, ctx->chainBlock, b);
  for (std::size_t off = 0; off < n; off += b) {
    // Each keystream block is the encryption of the one before, made in place, so encryptBlock
    // must accept the same pointer for input and output.
    c.encryptBlock(ks, ks);
    xorInto(dst + off, data + off, ks, b);
  }
  // The chain block carries the last keystream block, not ciphertext as in CBC and CFB.
  std::memcpy(ctx->chainBlock, ks, b);
  out.addToSize(n);
  return true;
}

bool SymCipher::encryptOfb(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                           LogSink& log) {
  return ofb(*this, ctx, data, n, out, log, kOfbEnc, true);
}

bool SymCipher::decryptOfb(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                           LogSink& log) {
  return ofb(*this, ctx, data, n, out, log, kOfbDec, false);
}

namespace {

// Adds one, carrying from the last byte towards the first: 00 ff becomes 01 00, and a counter of
// all ff bytes wraps to zero.
inline void incrementBigEndian(std::uint8_t* counter, std::size_t n) {
  for (std::size_t i = n; i-- > 0;)
    if (++counter[i] != 0) break;
}

}  // namespace

bool SymCipher::cryptCtr(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                         LogSink& log) {
  // Null data counts as nothing to do here and succeeds, unlike in the whole-block modes.
  if (!data || n == 0) return true;
  std::uint8_t* dst = out.getAppendPtr(n + 32);
  if (!dst) {
    log.logError("Unable to allocate CTR mode output buffer.");
    return false;
  }
  // CTR takes any length, so the context keeps the last keystream block and position, the index of
  // its next unused byte; 0 means that nothing is left over. With b = 16, a first call of 20 bytes
  // ends at position 4, and the next call starts with keystream bytes 4 to 15.
  CtrState& st = ctx->ctrState;
  const std::size_t b = static_cast<std::size_t>(blockSize);
  std::size_t i = 0;
  // The rest of a keystream block left by the previous call.
  while (i < n && st.position != 0) {
    dst[i] = static_cast<std::uint8_t>(data[i] ^ st.keystream[st.position]);
    ++i;
    st.position = static_cast<std::uint32_t>((st.position + 1) % b);
  }
  // Whole blocks: the counters of a batch are written out, encrypted in one
  // bulk call and XORed in.
  constexpr std::size_t kBatch = 64;
  std::uint8_t counters[kBatch * 16];
  // If ctrBlocks takes the job it handles all whole blocks, and i moves past them: 100 bytes left
  // with b = 16 make 6 blocks, or 96 bytes. It must also step st.counter, because the tail below
  // encrypts from it. On false the batch loop runs instead.
  if (n - i >= b && ctrBlocks(st.counter, data + i, dst + i, (n - i) / b)) i += (n - i) / b * b;
  while (n - i >= b) {
    std::size_t blocks = (n - i) / b;
    if (blocks > kBatch) blocks = kBatch;
    if (b == 16) {
      // The low eight bytes as one big-endian number; a carry out of them
      // goes through the byte loop.
      std::uint64_t low = crypto_bytes::load64be(st.counter + 8);
      for (std::size_t k = 0; k < blocks; ++k) {
        std::memcpy(counters + 16 * k, st.counter, 8);
        crypto_bytes::store64be(counters + 16 * k + 8, low);
        // The block with the low half at all ones is already written when low wraps to 0; the
        // carry then goes into the upper eight bytes, which the next turn copies from st.counter.
        if (++low == 0) {
          crypto_bytes::store64be(st.counter + 8, 0);
          incrementBigEndian(st.counter, 8);
        }
      }
      crypto_bytes::store64be(st.counter + 8, low);
    } else {
      for (std::size_t k = 0; k < blocks; ++k) {
        std::memcpy(counters + k * b, st.counter, b);
        incrementBigEndian(st.counter, b);
      }
    }
    // In place: the counter blocks turn into the keystream.
    encryptBlocks(counters, counters, blocks);
    xorInto(dst + i, data + i, counters, blocks * b);
    i += blocks * b;
  }
  if (i < n) {
    // Bytes are left only if the first loop ended with position 0, so the new keystream block is
    // used from its start. The counter steps on at once, ready for the block after this one.
    encryptBlock(st.counter, st.keystream);
    incrementBigEndian(st.counter, b);
    for (; i < n; ++i) dst[i] = static_cast<std::uint8_t>(data[i] ^ st.keystream[st.position++]);
  }
  secureZero(counters, sizeof counters);
  out.addToSize(n);
  return true;
}

// The caller owns the counter, the keystream block and the position, so a call may stop inside a
// block and the next one resumes there. The data is changed in place, and the same call encrypts
// and decrypts.
void SymCipher::ctrXorLittleEndian(std::uint8_t* data, std::uint32_t n, std::uint8_t* counter, std::uint32_t counterLen,
                                   std::uint8_t* keystream, std::uint32_t* position) {
  if (!data || !counter || !keystream || !position) return;
  if (counterLen > 16) counterLen = 16;
  for (std::uint32_t i = 0; i < n; ++i) {
    // A position of 16 or more asks for a new block. The counter steps before it is encrypted,
    // lowest byte first: starting from zeros and position 16, the first block is made from counter
    // value 1. A carry past counterLen bytes is dropped.
    if (*position >= 16) {
      for (std::uint32_t k = 0; k < counterLen; ++k)
        if (++counter[k] != 0) break;
      encryptBlock(counter, keystream);
      *position = 0;
    }
    data[i] ^= keystream[(*position)++];
  }
}
