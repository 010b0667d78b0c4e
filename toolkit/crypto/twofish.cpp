/*
 * Turns a 16- to 32-byte key into 40 subkeys and four 256-entry tables, then encrypts or decrypts
 * single 16-byte blocks with them. initCrypt must succeed before either block call, because it
 * fills m_k and m_s, which both directions share and only read. The q tables, qChain and mdsColumn
 * serve the key setup; after that each round needs just g, additions, XORs and rotations.
 * decryptBlock walks the same subkeys backwards.
 */
#include "toolkit/crypto/twofish.h"

#include <array>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/byte_order.h"

namespace {

// The q permutations, built from their 4-bit tables.
constexpr std::uint8_t kQt[2][4][16] = {
    {{8, 1, 7, 13, 6, 15, 3, 2, 0, 11, 5, 9, 14, 12, 10, 4},
     {14, 12, 11, 8, 1, 2, 3, 5, 15, 4, 10, 6, 7, 0, 9, 13},
     {11, 10, 5, 14, 6, 13, 9, 0, 12, 8, 15, 3, 2, 4, 7, 1},
     {13, 7, 15, 4, 1, 2, 6, 14, 9, 11, 3, 0, 8, 5, 12, 10}},
    {{2, 8, 11, 13, 15, 7, 6, 14, 3, 1, 9, 4, 0, 10, 12, 5},
     {1, 14, 2, 11, 4, 12, 3, 7, 6, 13, 10, 5, 15, 9, 0, 8},
     {4, 12, 7, 5, 1, 6, 9, 10, 0, 14, 13, 8, 2, 11, 3, 15},
     {11, 9, 5, 1, 12, 3, 13, 14, 6, 4, 7, 15, 2, 0, 8, 10}}};

// Rotates within four bits: the mask drops what x << 3 pushes above bit 3, so 1 becomes 8 and 14
// becomes 7.
constexpr std::uint8_t ror4(std::uint8_t x) { return static_cast<std::uint8_t>(((x >> 1) | (x << 3)) & 15); }

constexpr std::array<std::array<std::uint8_t, 256>, 2> makeQ() {
  std::array<std::array<std::uint8_t, 256>, 2> q{};
  for (int n = 0; n < 2; ++n)
    for (int x = 0; x < 256; ++x) {
      std::uint8_t a = static_cast<std::uint8_t>(x >> 4), b = static_cast<std::uint8_t>(x & 15);
      for (int stage = 0; stage < 2; ++stage) {
        const std::uint8_t a1 = a ^ b;
        // Only the low bit of 8 * a survives the mask, so this term adds 8 when a is odd and
        // nothing when it is even.
        const std::uint8_t b1 = static_cast<std::uint8_t>((a ^ ror4(b) ^ (8 * a)) & 15);
        a = kQt[n][2 * stage][a1];
        b = kQt[n][2 * stage + 1][b1];
      }
      // The halves are joined with b on top. For n = 0 and x = 0 the first stage gives a = 8, b =
      // 14 and the second a = 9, b = 10, so the entry is 16 * 10 + 9 = 0xA9.
      q[n][x] = static_cast<std::uint8_t>(16 * b + a);
    }
  return q;
}

constexpr auto kQ = makeQ();

// Carry-less multiplication by shift and XOR, reduced at each step. poly must include bit 8 so
// that the XOR clears the overflow: with 0x169, doubling 0x80 gives 0x100 and then 0x69.
constexpr std::uint8_t gfMul(std::uint8_t a, std::uint8_t b, unsigned poly) {
  unsigned r = 0, x = a;
  for (int i = 0; i < 8; ++i) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
    b >>= 1;
  }
  return static_cast<std::uint8_t>(r);
}

constexpr std::uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};
constexpr std::uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                                    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                                    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                                    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Column i of the MDS matrix times byte y, as a little-endian word.
std::uint32_t mdsColumn(int i, std::uint8_t y) {
  std::uint32_t z = 0;
  for (int r = 0; r < 4; ++r) z |= std::uint32_t(gfMul(kMds[r][i], y, 0x169)) << (8 * r);
  return z;
}

std::uint8_t byteOf(std::uint32_t w, int i) { return static_cast<std::uint8_t>(w >> (8 * i)); }

// The key-dependent q chain of h for byte position i.
std::uint8_t qChain(int i, std::uint8_t y, const std::uint32_t* l, int k) {
  // Which q each stage uses per byte position (stages for L3, L2, L1, L0,
  // then the last).
  static const int kUse[5][4] = {{1, 0, 0, 1}, {1, 1, 0, 0}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 0, 1, 0}};
  // k is the key length in 8-byte units (2, 3 or 4). Longer keys enter the chain earlier and fall
  // through the remaining stages, so l needs k valid words and l[2] or l[3] is not read for
  // shorter keys.
  if (k == 4) y = static_cast<std::uint8_t>(kQ[kUse[0][i]][y] ^ byteOf(l[3], i));
  if (k >= 3) y = static_cast<std::uint8_t>(kQ[kUse[1][i]][y] ^ byteOf(l[2], i));
  y = static_cast<std::uint8_t>(kQ[kUse[2][i]][y] ^ byteOf(l[1], i));
  y = static_cast<std::uint8_t>(kQ[kUse[3][i]][y] ^ byteOf(l[0], i));
  return kQ[kUse[4][i]][y];
}

// The matrix product is the XOR of its columns, each scaled by one substituted byte of x.
std::uint32_t h(std::uint32_t x, const std::uint32_t* l, int k) {
  std::uint32_t z = 0;
  for (int i = 0; i < 4; ++i) z ^= mdsColumn(i, qChain(i, byteOf(x, i), l, k));
  return z;
}

// n must be 1 to 31 in both rotations, since 0 would shift a 32-bit value by 32, which is
// undefined.
inline std::uint32_t rol(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline std::uint32_t ror(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

TwofishCipher::TwofishCipher() {
  algorithmId = CipherId::kTwofish;
  name.setString("twofish");
  blockSize = 16;
  chunkUnit = 16;
}

TwofishCipher::~TwofishCipher() {
  // Both arrays are derived from the key, so they are wiped with the object.
  secureZero(m_s, sizeof m_s);
  secureZero(m_k, sizeof m_k);
}

bool TwofishCipher::initCrypt(bool, SymCipherSettings& s, CipherContext* ctx, LogSink& log) {
  LogContextGuard guard(&log, "initCrypt_twofish");
  // Rounds the requested length up to a supported one and caps it at 256: 160 becomes 192, which
  // needs 24 key bytes and gives k = 3. Key bytes beyond that are ignored.
  const std::int32_t bits = s.keyLength <= 128 ? 128 : s.keyLength <= 192 ? 192 : 256;
  const std::uint32_t n = static_cast<std::uint32_t>(bits) / 8;
  // This check comes before m_k and m_s are touched, so a failure leaves an earlier key schedule
  // in place.
  if (s.key.getSize() < n) {
    log.logError("Not enough key material for twofish.");
    return false;
  }
  const int k = static_cast<int>(n / 8);
  const std::uint8_t* key = s.key.getData();
  std::uint32_t me[4], mo[4], sv[4];
  for (int i = 0; i < k; ++i) {
    me[i] = crypto_bytes::load32le(key + 8 * i);
    mo[i] = crypto_bytes::load32le(key + 8 * i + 4);
    std::uint32_t w = 0;
    for (int r = 0; r < 4; ++r) {
      std::uint8_t acc = 0;
      for (int c = 0; c < 8; ++c) acc ^= gfMul(kRs[r][c], key[8 * i + c], 0x14D);
      w |= std::uint32_t(acc) << (8 * r);
    }
    // The words are stored in reverse: with k = 2, key bytes 0 to 7 end up in sv[1] and bytes 8 to
    // 15 in sv[0]. qChain depends on this order.
    sv[k - 1 - i] = w;
  }
  for (int i = 0; i < 20; ++i) {
    // The multiplication copies the index into all four bytes; it is at most 39, so nothing
    // carries between them. Even indexes use the even key words, odd ones the odd words, and the
    // sums wrap modulo 2^32.
    const std::uint32_t a = h(0x01010101u * (2 * i), me, k);
    const std::uint32_t b = rol(h(0x01010101u * (2 * i + 1), mo, k), 8);
    m_k[2 * i] = a + b;
    m_k[2 * i + 1] = rol(a + 2 * b, 9);
  }
  // Folding the q chain and the matrix column into one table per byte position reduces g to four
  // lookups, at the price of 1024 entries computed for every new key.
  for (int i = 0; i < 4; ++i)
    for (int x = 0; x < 256; ++x) m_s[i][x] = mdsColumn(i, qChain(i, static_cast<std::uint8_t>(x), sv, k));
  // The failure return comes before these arrays are filled, so wiping them here is enough for
  // both ways out.
  secureZero(me, sizeof me);
  secureZero(mo, sizeof mo);
  secureZero(sv, sizeof sv);
  if (ctx && (s.mode == CipherMode::kCtr || s.mode == CipherMode::kCallerCtr) && s.iv.getSize())
    ctx->ctrState.setCounter(s.iv.getData(), s.iv.getSize());
  return true;
}

std::uint32_t TwofishCipher::g(std::uint32_t x) const {
  return m_s[0][x & 0xff] ^ m_s[1][(x >> 8) & 0xff] ^ m_s[2][(x >> 16) & 0xff] ^ m_s[3][x >> 24];
}

void TwofishCipher::encryptBlock(const std::uint8_t* in, std::uint8_t* out) {
  // m_k[0..3] whiten the input, m_k[4..7] the output, and m_k[8..39] supply two words to each of
  // the 16 rounds. All input is loaded before anything is stored, so in and out may be the same
  // buffer.
  std::uint32_t a = crypto_bytes::load32le(in) ^ m_k[0], b = crypto_bytes::load32le(in + 4) ^ m_k[1];
  std::uint32_t c = crypto_bytes::load32le(in + 8) ^ m_k[2], d = crypto_bytes::load32le(in + 12) ^ m_k[3];
  for (int r = 0; r < 16; ++r) {
    const std::uint32_t t0 = g(a), t1 = g(rol(b, 8));
    // c is rotated after the XOR and d before it. decryptBlock relies on this asymmetry and
    // mirrors it.
    c = ror(c ^ (t0 + t1 + m_k[2 * r + 8]), 1);
    d = rol(d, 1) ^ (t0 + 2 * t1 + m_k[2 * r + 9]);
    std::uint32_t x = a, y = b;
    a = c, b = d, c = x, d = y;
  }
  // Writing c and d first cancels the swap made by the last round.
  crypto_bytes::store32le(out, c ^ m_k[4]);
  crypto_bytes::store32le(out + 4, d ^ m_k[5]);
  crypto_bytes::store32le(out + 8, a ^ m_k[6]);
  crypto_bytes::store32le(out + 12, b ^ m_k[7]);
}

void TwofishCipher::decryptBlock(const std::uint8_t* in, std::uint8_t* out) {
  std::uint32_t c = crypto_bytes::load32le(in) ^ m_k[4], d = crypto_bytes::load32le(in + 4) ^ m_k[5];
  std::uint32_t a = crypto_bytes::load32le(in + 8) ^ m_k[6], b = crypto_bytes::load32le(in + 12) ^ m_k[7];
  for (int r = 15; r >= 0; --r) {
    // (a, b, c, d) holds a round's output (c', d', a, b): undo the swap.
    std::uint32_t x = a, y = b;
    a = c, b = d, c = x, d = y;
    const std::uint32_t t0 = g(a), t1 = g(rol(b, 8));
    // Inverts the encryption step: c' = ror(c ^ F, 1) gives c = rol(c', 1) ^ F. a and b passed
    // through the round unchanged, so t0 and t1 come out the same as they did there.
    c = rol(c, 1) ^ (t0 + t1 + m_k[2 * r + 8]);
    d = ror(d ^ (t0 + 2 * t1 + m_k[2 * r + 9]), 1);
  }
  crypto_bytes::store32le(out, a ^ m_k[0]);
  crypto_bytes::store32le(out + 4, b ^ m_k[1]);
  crypto_bytes::store32le(out + 8, c ^ m_k[2]);
  crypto_bytes::store32le(out + 12, d ^ m_k[3]);
}
