/*
 * Implements single and triple DES on 8-byte blocks with lookup tables derived from the standard's
 * bit tables on first use. initCrypt expands the key into separate schedules for encryption and
 * decryption, and must succeed before a block is processed. Both directions then run the same
 * transform: initial permutation, one or three passes of sixteen rounds, final permutation. Only
 * the order of the round keys tells them apart. The schedules belong to the object, so a new
 * initCrypt replaces the key for all its users.
 */
#include "toolkit/crypto/des.h"

#include <array>
#include <cstring>
#include <utility>

#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/byte_order.h"

namespace {

// The tables of FIPS 46-3 (bit 1 is the most significant bit).
const std::uint8_t kIp[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};
// Used only while the merged S-box tables are built; the rounds never apply it separately.
const std::uint8_t kP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
    2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25,
};
// Positions 8, 16, up to 64 do not occur, so the lowest bit of each key byte, the parity bit, has
// no effect. The first 28 entries form one half of the key state and the last 28 the other.
const std::uint8_t kPc1[56] = {
    57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18, 10, 2,
    59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36, 63, 55, 47, 39,
    31, 23, 15, 7, 62, 54, 46, 38, 30, 22, 14, 6, 61, 53, 45, 37,
    29, 21, 13, 5, 28, 20, 12, 4,
};
const std::uint8_t kPc2[48] = {
    14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10, 23, 19, 12, 4,
    26, 8, 16, 7, 27, 20, 13, 2, 41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};
// The shifts add up to 28, a full turn of each half.
const std::uint8_t kShifts[16] = {
    1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1,
};
// Four rows of sixteen, read as 16 * row + col in makeSp.
const std::uint8_t kS1[64] = {
    14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
    0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
    4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
    15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13,
};
const std::uint8_t kS2[64] = {
    15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
    3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
    0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
    13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9,
};
const std::uint8_t kS3[64] = {
    10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
    13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
    13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
    1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12,
};
const std::uint8_t kS4[64] = {
    7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
    13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
    10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
    3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14,
};
const std::uint8_t kS5[64] = {
    2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
    14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
    4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
    11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3,
};
const std::uint8_t kS6[64] = {
    12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
    10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
    9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
    4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13,
};
const std::uint8_t kS7[64] = {
    4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
    13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
    1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
    6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12,
};
const std::uint8_t kS8[64] = {
    13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
    1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
    7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
    2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11,
};
const std::uint8_t* const kS[8] = {kS1, kS2, kS3, kS4, kS5, kS6, kS7, kS8};

// The permutations as byte-indexed tables: entry [byte position][value]
// holds the output bits that those eight input bits give.
struct Perm64 {
  std::uint64_t t[8][256];
};

Perm64 makePerm(const std::uint8_t* table, bool inverse) {
  Perm64 p{};
  std::uint8_t map[64] = {};  // output bit index (0 = msb) -> input bit index
  for (int i = 0; i < 64; ++i) {
    // Both directions fill the same output-to-input map. The first table entry, 58, gives map[0] =
    // 57 forwards and map[57] = 0 for the inverse.
    if (inverse)
      map[table[i] - 1] = static_cast<std::uint8_t>(i);
    else
      map[i] = static_cast<std::uint8_t>(table[i] - 1);
  }
  for (int pos = 0; pos < 8; ++pos)
    for (int v = 0; v < 256; ++v) {
      std::uint64_t out = 0;
      for (int o = 0; o < 64; ++o) {
        const int in = map[o];
        // Bits count from the most significant end. Input bit 57 is in byte 7, and 7 - 57 % 8 = 6
        // selects the 0x40 bit of that byte's value.
        if (in / 8 == pos && ((v >> (7 - in % 8)) & 1)) out |= 1ull << (63 - o);
      }
      p.t[pos][v] = out;
    }
  return p;
}

// S-box i merged with P: entry [i][6 bits] is P(S_i output in its place).
struct SpTables {
  std::uint32_t t[8][64];
};

SpTables makeSp() {
  SpTables sp{};
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 64; ++b) {
      // The outer two of the six bits choose the row and the inner four the column. For b = 45
      // (101101) that is row 3, column 6, and the first box gives 1.
      const int row = ((b >> 4) & 2) | (b & 1), col = (b >> 1) & 15;
      // Puts the 4-bit result in the nibble of its box, box 0 at the top and box 7 at the bottom,
      // as P expects.
      const std::uint32_t s = static_cast<std::uint32_t>(kS[i][16 * row + col]) << (28 - 4 * i);
      std::uint32_t out = 0;
      for (int o = 0; o < 32; ++o)
        if ((s >> (31 - (kP[o] - 1))) & 1) out |= 1u << (31 - o);
      sp.t[i][b] = out;
    }
  return sp;
}

// Built once, on first use.
const Perm64& ipTable() {
  // A function-local static is initialised once even when several threads arrive together.
  static const Perm64 t = makePerm(kIp, false);
  return t;
}
const Perm64& fpTable() {
  static const Perm64 t = makePerm(kIp, true);
  return t;
}
const SpTables& spTables() {
  static const SpTables t = makeSp();
  return t;
}

// Each input byte adds its own output bits and no two bytes share one, so OR joins the eight
// lookups.
std::uint64_t permute(const Perm64& p, std::uint64_t v) {
  std::uint64_t out = 0;
  for (int pos = 0; pos < 8; ++pos) out |= p.t[pos][(v >> (56 - 8 * pos)) & 0xff];
  return out;
}

// Table entries are 1-based from the top of a width-bit value, hence the shift by width -
// table[i]. In a 64-bit key, entry 57 is shifted by 7, which reads the top bit of the last byte.
std::uint64_t bits(std::uint64_t v, int width, const std::uint8_t* table, int n) {
  std::uint64_t out = 0;
  for (int i = 0; i < n; ++i) out = (out << 1) | ((v >> (width - table[i])) & 1);
  return out;
}

// Sixteen round keys, each as its eight 6-bit pieces in two words.
void schedule(const std::uint8_t* key, std::uint32_t* out, bool reverse) {
  const std::uint64_t cd = bits(crypto_bytes::load64be(key), 64, kPc1, 56);
  std::uint32_t c = static_cast<std::uint32_t>(cd >> 28), d = static_cast<std::uint32_t>(cd & 0xfffffff);
  for (int r = 0; r < 16; ++r) {
    const int s = kShifts[r];
    // The halves are 28-bit values in 32-bit words; without the mask, bits rotated out would stay
    // above bit 27 and spoil later rounds.
    c = ((c << s) | (c >> (28 - s))) & 0xfffffff;
    d = ((d << s) | (d >> (28 - s))) & 0xfffffff;
    const std::uint64_t k = bits((std::uint64_t(c) << 28) | d, 56, kPc2, 48);
    std::uint32_t a = 0, b = 0;
    for (int i = 0; i < 4; ++i) {
      // One 6-bit piece per byte, the first in the top byte: a holds pieces 0 to 3 and b pieces 4
      // to 7, which is the layout the shifts in rounds read.
      a = (a << 8) | static_cast<std::uint32_t>((k >> (42 - 6 * i)) & 63);
      b = (b << 8) | static_cast<std::uint32_t>((k >> (18 - 6 * i)) & 63);
    }
    // Decryption is the same network with the round keys in opposite order, so reversing the slots
    // here lets rounds serve both directions.
    const int slot = reverse ? 15 - r : r;
    out[2 * slot] = a;
    out[2 * slot + 1] = b;
  }
}

// The mask keeps the right shift defined for n = 0, where 32 - n would be a full word width.
inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> ((32 - n) & 31)); }

// Sixteen rounds on the two halves; the E expansion is read from R rotated
// so that each 6-bit piece is in the top bits.
inline void rounds(std::uint32_t& l, std::uint32_t& r, const std::uint32_t* k) {
  const SpTables& kSp = spTables();
  for (int i = 0; i < 16; ++i, k += 2) {
    const std::uint32_t a = k[0], b = k[1];
    std::uint32_t f = 0;
    // The first piece is bit 32 followed by bits 1 to 5, so rotating left by 31 brings bit 32 to
    // the front. Each later piece starts four bits further on and shares two bits with its
    // neighbour. The S-box substitution and P are both done by the one lookup.
    f ^= kSp.t[0][((rotl(r, 31) >> 26) ^ (a >> 24)) & 63];
    f ^= kSp.t[1][((rotl(r, 3) >> 26) ^ (a >> 16)) & 63];
    f ^= kSp.t[2][((rotl(r, 7) >> 26) ^ (a >> 8)) & 63];
    f ^= kSp.t[3][((rotl(r, 11) >> 26) ^ a) & 63];
    f ^= kSp.t[4][((rotl(r, 15) >> 26) ^ (b >> 24)) & 63];
    f ^= kSp.t[5][((rotl(r, 19) >> 26) ^ (b >> 16)) & 63];
    f ^= kSp.t[6][((rotl(r, 23) >> 26) ^ (b >> 8)) & 63];
    f ^= kSp.t[7][((rotl(r, 27) >> 26) ^ b) & 63];
    const std::uint32_t t = l ^ f;
    l = r;
    r = t;
  }
  // Undoes the exchange made by the sixteenth round. The halves are then in the order that the
  // final permutation, or the next pass of triple DES, needs.
  std::swap(l, r);
}

// The whole input block is loaded before anything is stored, so in and out may be the same memory.
void transform(const std::uint32_t* keys, bool triple, const std::uint8_t* in, std::uint8_t* out) {
  const std::uint64_t v = permute(ipTable(), crypto_bytes::load64be(in));
  std::uint32_t l = static_cast<std::uint32_t>(v >> 32), r = static_cast<std::uint32_t>(v);
  rounds(l, r, keys);
  // Triple DES: the final and initial permutations between the passes
  // cancel out.
  if (triple) {
    // Each pass uses sixteen round keys of two words, so the second schedule starts at word 32 and
    // the third at 64.
    rounds(l, r, keys + 32);
    rounds(l, r, keys + 64);
  }
  crypto_bytes::store64be(out, permute(fpTable(), (std::uint64_t(l) << 32) | r));
}

}  // namespace

DesCipher::DesCipher() {
  algorithmId = CipherId::kDes;
  name.setString("des");
  blockSize = 8;
  chunkUnit = 8;
}

// The expanded schedules reveal the key, so they are wiped along with the object.
DesCipher::~DesCipher() {
  secureZero(m_enc, sizeof m_enc);
  secureZero(m_dec, sizeof m_dec);
}

// The direction argument is ignored because both schedules are built each time.
bool DesCipher::initCrypt(bool, SymCipherSettings& s, CipherContext* ctx, LogSink& log) {
  LogContextGuard guard(&log, "initCrypt_des");
  // A keyLength of 168 or more takes 24 key bytes, 112 to 167 takes 16, and anything below takes
  // 8. A longer key is accepted and its extra bytes are not read.
  const std::uint32_t need = s.keyLength > 167 ? 24 : s.keyLength >= 112 ? 16 : 8;
  if (s.key.getSize() < need) {
    // A short key is never zero-extended into a weak one.
    log.logError("The key is shorter than the key length.");
    log.logDataUint("keyBytes", s.key.getSize());
    log.logDataUint("keyLength", static_cast<std::uint32_t>(s.keyLength));
    return false;
  }
  const std::uint8_t* k = s.key.getData();
  if (need == 8) {
    m_triple = 0;
    schedule(k, m_enc, false);
    schedule(k, m_dec, true);
  } else {
    m_triple = 1;
    // With two keys the first one serves again as the third.
    const std::uint8_t* k3 = need == 24 ? k + 16 : k;
    schedule(k, m_enc, false);
    // The middle pass runs the opposite way, as encrypt-decrypt-encrypt requires, so its schedule
    // is reversed.
    schedule(k + 8, m_enc + 32, true);
    schedule(k3, m_enc + 64, false);
    // Undoes the passes from last to first, each in the opposite direction: third key reversed,
    // second forwards, first reversed.
    schedule(k3, m_dec, true);
    schedule(k + 8, m_dec + 32, false);
    schedule(k, m_dec + 64, true);
  }
  // The counter is loaded from the IV only for the counter modes, and is left as it was when there
  // is no context or no IV.
  if (ctx && (s.mode == CipherMode::kCtr || s.mode == CipherMode::kCallerCtr) && s.iv.getSize())
    ctx->ctrState.setCounter(s.iv.getData(), s.iv.getSize());
  return true;
}

void DesCipher::encryptBlock(const std::uint8_t* in, std::uint8_t* out) { transform(m_enc, m_triple, in, out); }

void DesCipher::decryptBlock(const std::uint8_t* in, std::uint8_t* out) { transform(m_dec, m_triple, in, out); }
