/*
 * Computes the AES tables at compile time, expands a key and runs blocks through either portable
 * table code or AES-NI instructions. setKey makes that choice and records it in m_ni, which each
 * block method tests, so initCrypt has to come before them. ctrBlocks, gcmBlocks and
 * cbcDecryptBlocks exist only as fast paths: they return false before touching any data when they
 * cannot run, and the caller must then process the blocks another way. encryptCbc keeps its
 * chaining block in the context, so successive calls continue one message.
 */
#include "toolkit/crypto/aes.h"

#include <array>
#include <atomic>
#include <cpuid.h>
#include <cstring>
#include <new>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/byte_order.h"
#include "toolkit/crypto/ghash.h"

namespace {

// The S-boxes and round tables, computed at compile time from the field
// arithmetic of FIPS 197 (S = affine(x^-1)).
constexpr std::uint8_t xtime(std::uint8_t x) { return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }
// Multiplies by shift and add: a is doubled in the field for each bit of b and added (xor) where
// the bit is set. gmul(0x80, 3) is 0x80 ^ 0x1b = 0x9b.
constexpr std::uint8_t gmul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}
constexpr std::uint8_t rotl8(std::uint8_t x, int n) { return static_cast<std::uint8_t>((x << n) | (x >> (8 - n))); }

struct Tables {
  std::array<std::uint8_t, 256> sbox{}, inv{};
  // Table k is table 0 with every word rotated right by k bytes, which saves a round from rotating
  // its lookups.
  std::array<std::uint32_t, 256> te[4]{}, td[4]{};
};

constexpr Tables makeTables() {
  Tables t;
  // Inverses through the powers of the generator 3 (a search over all pairs
  // would exceed the compilers' constant-evaluation limits).
  std::uint8_t exp[256] = {}, log[256] = {};
  std::uint8_t p = 1;
  // p ^ xtime(p) is 3 * p, so p runs 1, 3, 5, 15 and on through all 255 non-zero values. A 256th
  // step would come back to 1 and overwrite log[1].
  for (int i = 0; i < 255; ++i) {
    exp[i] = p;
    log[p] = static_cast<std::uint8_t>(i);
    p = static_cast<std::uint8_t>(p ^ xtime(p));
  }
  for (int x = 0; x < 256; ++x) {
    // The inverse of 3^k is 3^(255 - k). The remainder matters for x = 1, whose log is 0: it
    // selects exp[0] = 1 and not the unfilled exp[255]. Zero has no inverse and stands for itself.
    const std::uint8_t invx = x ? exp[(255 - log[x]) % 255] : 0;
    const std::uint8_t s =
        static_cast<std::uint8_t>(invx ^ rotl8(invx, 1) ^ rotl8(invx, 2) ^ rotl8(invx, 3) ^ rotl8(invx, 4) ^ 0x63);
    t.sbox[x] = s;
    t.inv[s] = static_cast<std::uint8_t>(x);
  }
  // A second loop, because inv is filled in the order of s and is complete only when the first one
  // has ended.
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t s = t.sbox[x], i = t.inv[x];
    // One S-box byte already multiplied by its MixColumns column (2, 1, 1, 3): for x = 0, s is
    // 0x63 and the word is 0xc66363a5.
    const std::uint32_t e = (std::uint32_t(gmul(s, 2)) << 24) | (std::uint32_t(s) << 16) | (std::uint32_t(s) << 8) |
                            gmul(s, 3);
    const std::uint32_t d = (std::uint32_t(gmul(i, 14)) << 24) | (std::uint32_t(gmul(i, 9)) << 16) |
                            (std::uint32_t(gmul(i, 13)) << 8) | gmul(i, 11);
    for (int k = 0; k < 4; ++k) {
      // For k = 0 the left shift would be by 32 bits, which is undefined, so that half is left
      // out.
      t.te[k][x] = (e >> (8 * k)) | (k ? e << (32 - 8 * k) : 0);
      t.td[k][x] = (d >> (8 * k)) | (k ? d << (32 - 8 * k) : 0);
    }
  }
  return t;
}

constexpr Tables kT = makeTables();
const auto& Te0 = kT.te[0];
const auto& Te1 = kT.te[1];
const auto& Te2 = kT.te[2];
const auto& Te3 = kT.te[3];
const auto& Td0 = kT.td[0];
const auto& Td1 = kT.td[1];
const auto& Td2 = kT.td[2];
const auto& Td3 = kT.td[3];
const auto& S = kT.sbox;
const auto& Si = kT.inv;

inline std::uint32_t subWord(std::uint32_t w) {
  return (std::uint32_t(S[w >> 24]) << 24) | (std::uint32_t(S[(w >> 16) & 0xff]) << 16) |
         (std::uint32_t(S[(w >> 8) & 0xff]) << 8) | S[w & 0xff];
}

bool detectAesNi() {
  unsigned a, b, c, d;
  // Leaf 1 reports AES-NI in bit 25 of ECX and SSSE3 in bit 9; both are required.
  return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 25)) && (c & (1u << 9));
}

// These switches can only turn a path off, since the processor checks apply as well. They guard no
// other data, so relaxed access is enough.
std::atomic<bool> g_useAesNi{true};
std::atomic<bool> g_useGcmOnePass{true};
std::atomic<bool> g_useVaes{true};

}  // namespace

bool AesCipher::cpuHasAesNi() {
  static const bool has = detectAesNi();
  return has;
}

// Read by setKey only: a cipher that already has its key stays on the path it chose. The other two
// switches are read at every call.
void AesCipher::setUseAesNi(bool on) { g_useAesNi.store(on, std::memory_order_relaxed); }

void AesCipher::setUseGcmOnePass(bool on) { g_useGcmOnePass.store(on, std::memory_order_relaxed); }

void AesCipher::setUseVaes(bool on) { g_useVaes.store(on, std::memory_order_relaxed); }

AesCipher::AesCipher() {
  algorithmId = CipherId::kAes;
  name.setString("aes");
  blockSize = 16;
  chunkUnit = 16;
}

AesCipher::~AesCipher() {
  // A plain memset just before the object dies could be optimised away, leaving the key schedules
  // in memory.
  secureZero(m_ek, sizeof m_ek);
  secureZero(m_dk, sizeof m_dk);
  secureZero(m_niEnc, sizeof m_niEnc);
  secureZero(m_niDec, sizeof m_niDec);
}

// Null when memory runs out.
AesCipher* AesCipher::create() { return new (std::nothrow) AesCipher(); }

void AesCipher::setKey(const std::uint8_t* key, int bits) {
  // Key sizes of 128, 192 and 256 bits give nk 4, 6 and 8, then 10, 12 and 14 rounds and 44, 52
  // and 60 schedule words.
  const int nk = bits / 32;
  m_rounds = nk + 6;
  const int total = 4 * (m_rounds + 1);
  m_ni = cpuHasAesNi() && g_useAesNi.load(std::memory_order_relaxed);
  // On AES-NI the round instructions make both schedules; the portable
  // words are then not used.
  if (m_ni && aes_ni::expandKey(key, bits, m_niEnc)) {
    aes_ni::inverseKeys(m_niEnc, m_rounds, m_niDec);
    return;
  }
  // Also reached with m_ni set, when expandKey has refused the key; the words are then converted
  // further down.
  for (int i = 0; i < nk; ++i) m_ek[i] = crypto_bytes::load32be(key + 4 * i);
  std::uint32_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    std::uint32_t t = m_ek[i - 1];
    if (i % nk == 0) {
      t = subWord((t << 8) | (t >> 24)) ^ (rcon << 24);
      // Doubled in the field, not as an integer: after 0x80 comes 0x1b, which the ninth step of a
      // 128-bit key needs.
      rcon = xtime(static_cast<std::uint8_t>(rcon));
    } else if (nk > 6 && i % nk == 4) {
      // Only 256-bit keys come here, at words 12, 20, 28 and so on, halfway through each group of
      // eight.
      t = subWord(t);
    }
    m_ek[i] = m_ek[i - nk] ^ t;
  }
  if (m_ni) {
    // The instructions take round keys as bytes in memory order, so each word is stored
    // big-endian. The portable words are wiped because m_ni keeps the block methods from using
    // them.
    for (int i = 0; i < total; ++i) crypto_bytes::store32be(m_niEnc + 4 * i, m_ek[i]);
    aes_ni::inverseKeys(m_niEnc, m_rounds, m_niDec);
    secureZero(m_ek, sizeof m_ek);
    return;
  }
  // The equivalent inverse cipher: round keys reversed, InvMixColumns on
  // all but the first and last (Td of S undoes the substitution).
  for (int r = 0; r <= m_rounds; ++r)
    for (int j = 0; j < 4; ++j) {
      // With 10 rounds, words 0 to 3 of m_dk are words 40 to 43 of m_ek.
      const std::uint32_t w = m_ek[4 * (m_rounds - r) + j];
      m_dk[4 * r + j] = (r == 0 || r == m_rounds) ? w
                                                   : Td0[S[w >> 24]] ^ Td1[S[(w >> 16) & 0xff]] ^
                                                         Td2[S[(w >> 8) & 0xff]] ^ Td3[S[w & 0xff]];
    }
}

bool AesCipher::initCrypt(bool encrypt, SymCipherSettings& s, CipherContext* ctx, LogSink& log) {
  LogContextGuard guard(&log, "initCrypt_aes2");
  // These modes run the block cipher forwards to make a key stream, even when the data is being
  // decrypted.
  const bool forwardOnly = s.mode == CipherMode::kCfb || s.mode == CipherMode::kCtr ||
                           s.mode == CipherMode::kCallerCtr || s.mode == CipherMode::kOfb ||
                           s.mode == CipherMode::kGcm;
  m_direction = forwardOnly ? 1 : encrypt;
  // Rounds the length up to a size AES has and writes it back to the settings: 136 becomes 192,
  // and anything above 192 becomes 256.
  s.keyLength = s.keyLength <= 128 ? 128 : s.keyLength <= 192 ? 192 : 256;
  std::uint8_t key[32] = {};
  // A shorter key is filled up with zero bytes. Of a longer one only the first keyLength / 8 bytes
  // count, so 32 bytes with a length of 128 use the first 16.
  std::memcpy(key, s.key.getDataNonNull(), s.key.getSize() < 32 ? s.key.getSize() : 32);
  setKey(key, s.keyLength);
  secureZero(key, sizeof key);
  if (ctx && (s.mode == CipherMode::kCtr || s.mode == CipherMode::kCallerCtr) && s.iv.getSize())
    ctx->ctrState.setCounter(s.iv.getData(), s.iv.getSize());
  return true;
}

void AesCipher::encryptBlock(const std::uint8_t* in, std::uint8_t* out) {
  if (m_ni) {
    aes_ni::encryptBlocks(m_niEnc, m_rounds, in, out, 1);
    return;
  }
  const std::uint32_t* rk = m_ek;
  // All 16 input bytes are read before any output is stored, so on this path in and out may be the
  // same block.
  std::uint32_t s0 = crypto_bytes::load32be(in) ^ rk[0], s1 = crypto_bytes::load32be(in + 4) ^ rk[1];
  std::uint32_t s2 = crypto_bytes::load32be(in + 8) ^ rk[2], s3 = crypto_bytes::load32be(in + 12) ^ rk[3];
  for (int r = 1; r < m_rounds; ++r) {
    rk += 4;
    // Each lookup does SubBytes and MixColumns for one byte, and taking the bytes from s0, s1, s2
    // and s3 in turn does ShiftRows.
    const std::uint32_t t0 = Te0[s0 >> 24] ^ Te1[(s1 >> 16) & 0xff] ^ Te2[(s2 >> 8) & 0xff] ^ Te3[s3 & 0xff] ^ rk[0];
    const std::uint32_t t1 = Te0[s1 >> 24] ^ Te1[(s2 >> 16) & 0xff] ^ Te2[(s3 >> 8) & 0xff] ^ Te3[s0 & 0xff] ^ rk[1];
    const std::uint32_t t2 = Te0[s2 >> 24] ^ Te1[(s3 >> 16) & 0xff] ^ Te2[(s0 >> 8) & 0xff] ^ Te3[s1 & 0xff] ^ rk[2];
    const std::uint32_t t3 = Te0[s3 >> 24] ^ Te1[(s0 >> 16) & 0xff] ^ Te2[(s1 >> 8) & 0xff] ^ Te3[s2 & 0xff] ^ rk[3];
    // Assigned together at the end, since each new word depends on all four old ones.
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  // The final round has no MixColumns, so it uses bare S-box bytes in place of the tables.
  auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t k) {
    return ((std::uint32_t(S[a >> 24]) << 24) | (std::uint32_t(S[(b >> 16) & 0xff]) << 16) |
            (std::uint32_t(S[(c >> 8) & 0xff]) << 8) | S[d & 0xff]) ^
           k;
  };
  crypto_bytes::store32be(out, last(s0, s1, s2, s3, rk[0]));
  crypto_bytes::store32be(out + 4, last(s1, s2, s3, s0, rk[1]));
  crypto_bytes::store32be(out + 8, last(s2, s3, s0, s1, rk[2]));
  crypto_bytes::store32be(out + 12, last(s3, s0, s1, s2, rk[3]));
}

void AesCipher::decryptBlock(const std::uint8_t* in, std::uint8_t* out) {
  if (m_ni) {
    aes_ni::decryptBlocks(m_niDec, m_rounds, in, out, 1);
    return;
  }
  // m_dk is already in reverse order, so the loop walks it forwards just as encryption walks m_ek.
  const std::uint32_t* rk = m_dk;
  std::uint32_t s0 = crypto_bytes::load32be(in) ^ rk[0], s1 = crypto_bytes::load32be(in + 4) ^ rk[1];
  std::uint32_t s2 = crypto_bytes::load32be(in + 8) ^ rk[2], s3 = crypto_bytes::load32be(in + 12) ^ rk[3];
  for (int r = 1; r < m_rounds; ++r) {
    rk += 4;
    // The words are taken in the order s0, s3, s2, s1, the opposite way round from encryption,
    // which undoes ShiftRows.
    const std::uint32_t t0 = Td0[s0 >> 24] ^ Td1[(s3 >> 16) & 0xff] ^ Td2[(s2 >> 8) & 0xff] ^ Td3[s1 & 0xff] ^ rk[0];
    const std::uint32_t t1 = Td0[s1 >> 24] ^ Td1[(s0 >> 16) & 0xff] ^ Td2[(s3 >> 8) & 0xff] ^ Td3[s2 & 0xff] ^ rk[1];
    const std::uint32_t t2 = Td0[s2 >> 24] ^ Td1[(s1 >> 16) & 0xff] ^ Td2[(s0 >> 8) & 0xff] ^ Td3[s3 & 0xff] ^ rk[2];
    const std::uint32_t t3 = Td0[s3 >> 24] ^ Td1[(s2 >> 16) & 0xff] ^ Td2[(s1 >> 8) & 0xff] ^ Td3[s0 & 0xff] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t k) {
    return ((std::uint32_t(Si[a >> 24]) << 24) | (std::uint32_t(Si[(b >> 16) & 0xff]) << 16) |
            (std::uint32_t(Si[(c >> 8) & 0xff]) << 8) | Si[d & 0xff]) ^
           k;
  };
  crypto_bytes::store32be(out, last(s0, s3, s2, s1, rk[0]));
  crypto_bytes::store32be(out + 4, last(s1, s0, s3, s2, rk[1]));
  crypto_bytes::store32be(out + 8, last(s2, s1, s0, s3, rk[2]));
  crypto_bytes::store32be(out + 12, last(s3, s2, s1, s0, rk[3]));
}

void AesCipher::encryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  if (m_ni) {
    aes_ni::encryptBlocks(m_niEnc, m_rounds, in, out, blocks);
    return;
  }
  for (std::size_t i = 0; i < blocks; ++i) encryptBlock(in + 16 * i, out + 16 * i);
}

void AesCipher::decryptBlocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  if (m_ni) {
    aes_ni::decryptBlocks(m_niDec, m_rounds, in, out, blocks);
    return;
  }
  for (std::size_t i = 0; i < blocks; ++i) decryptBlock(in + 16 * i, out + 16 * i);
}

bool AesCipher::ctrBlocks(std::uint8_t* counter, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  if (!m_ni) return false;
  // The wider instructions are used from 16 blocks (256 bytes) on; shorter runs stay with plain
  // AES-NI.
  if (blocks >= 16 && aes_vaes::cpuHasVaes() && g_useVaes.load(std::memory_order_relaxed))
    aes_vaes::ctr(m_niEnc, m_rounds, counter, in, out, blocks);
  else
    aes_ni::ctr(m_niEnc, m_rounds, counter, in, out, blocks);
  return true;
}

bool AesCipher::gcmBlocks(bool encrypt, const GhashKey& hash, std::uint8_t y[16], std::uint8_t* counter,
                          const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  const auto* powers = hash.clmulPowers();
  // Everything is decided before the first block, so a false leaves y, the counter and out
  // unchanged. Both directions use the encryption schedule, as GCM is a counter mode.
  if (!m_ni || !powers || !aes_ni::cpuHasAvx() || !g_useGcmOnePass.load(std::memory_order_relaxed)) return false;
  (encrypt ? aes_ni::gcmEncrypt : aes_ni::gcmDecrypt)(m_niEnc, m_rounds, powers, y, counter, in, out, blocks);
  return true;
}

bool AesCipher::cbcDecryptBlocks(std::uint8_t* chain, const std::uint8_t* in, std::uint8_t* out,
                                 std::size_t blocks) {
  // CBC decryption can be batched because each block needs only ciphertext, which is all there
  // from the start; encryption has to wait for the block before.
  if (!m_ni) return false;
  aes_ni::decryptCbc(m_niDec, m_rounds, chain, in, out, blocks);
  return true;
}

bool AesCipher::encryptCbc(CipherContext* ctx, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                           LogSink& log) {
  // Comes before the null test, so null data with a length of 0 succeeds. It also ensures that the
  // portable loop below runs at least once.
  if (n == 0) return true;
  if (!data) {
    log.logError("NULL passed to CBC encryptor");
    return false;
  }
  // No padding is added here: 20 bytes fail, and out is left untouched.
  if (n % 16 != 0) {
    log.logError("AES CBC input not a multiple of the cipher block size.");
    return false;
  }
  // Only provides room; the bytes become part of out with addToSize, after they have been written.
  std::uint8_t* dst = out.getAppendPtr(n);
  if (!dst) {
    log.logError("Unable to allocate CBC encrypt output buffer.");
    return false;
  }
  if (m_ni) {
    aes_ni::encryptCbc(m_niEnc, m_rounds, ctx->chainBlock, data, dst, n / 16);
  } else {
    // Points at the previous ciphertext block, first the one kept in the context and then the one
    // just written to dst, so nothing is copied between blocks.
    const std::uint8_t* prev = ctx->chainBlock;
    std::uint8_t block[16];
    for (std::uint32_t off = 0; off < n; off += 16) {
      for (int i = 0; i < 16; ++i) block[i] = static_cast<std::uint8_t>(data[off + i] ^ prev[i]);
      encryptBlock(block, dst + off);
      prev = dst + off;
    }
    // Saves the last ciphertext block as the chaining value for the next call.
    std::memcpy(ctx->chainBlock, prev, 16);
  }
  out.addToSize(n);
  return true;
}
