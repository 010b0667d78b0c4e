/*
 * Derives key bytes from a password and salt by running a costly Blowfish-based hash many times.
 * The password is digested once with SHA-512, while each output block digests the salt with its
 * own counter. Every hash call builds a fresh cipher state, stirs both digests into it and
 * enciphers a fixed 32-byte text. Within a block the result of one round is digested into the salt
 * of the next, and all round results are XORed together. The blocks are then spread across the key
 * in turn, so each contributes to its whole length.
 */
#include "toolkit/pubkey/bcrypt_pbkdf.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/crypto/blowfish.h"
#include "toolkit/crypto/sha2.h"

namespace {

constexpr std::uint32_t kHashWords = 8;
constexpr std::uint32_t kHashBytes = 4 * kHashWords;
constexpr std::uint32_t kShaBytes = 64;

// The blowfish state of the bcrypt hash ("eksblowfish" with the salt and
// key given as 64-byte SHA-512 digests).
struct BlowfishState {
  std::uint32_t p[18];
  std::uint32_t s[4][256];

  // Each state starts from the standard tables, so nothing carries over from one hash to the next.
  BlowfishState() {
    std::memcpy(p, blowfishInitialP(), sizeof p);
    std::memcpy(s, blowfishInitialS(), sizeof s);
  }
  ~BlowfishState() {
    secureZero(p, sizeof p);
    secureZero(s, sizeof s);
  }

  std::uint32_t f(std::uint32_t x) const {
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xff]) ^ s[2][(x >> 8) & 0xff]) + s[3][x & 0xff];
  }

  // Sixteen rounds, two per pass, which spares the swap between halves. The last lines undo the
  // final swap, and p[17] whitens the other half; p[16] was already used in the last pass.
  void encipher(std::uint32_t& l, std::uint32_t& r) const {
    std::uint32_t xl = l ^ p[0];
    std::uint32_t xr = r;
    for (int i = 1; i <= 16; i += 2) {
      xr ^= f(xl) ^ p[i];
      xl ^= f(xr) ^ p[i + 1];
    }
    l = xr ^ p[17];
    r = xl;
  }

  // The next big-endian word of a cyclic byte stream.
  static std::uint32_t streamWord(const std::uint8_t* data, std::uint32_t n, std::uint32_t& pos) {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos >= n) pos = 0;
      w = (w << 8) | data[pos++];
    }
    return w;
  }

  // The key into P, then the tables re-made by enciphering, the data (when
  // given) mixed into each block first.
  void expand(const std::uint8_t* data, std::uint32_t dataLen, const std::uint8_t* key, std::uint32_t keyLen) {
    std::uint32_t pos = 0;
    for (std::uint32_t& w : p) w ^= streamWord(key, keyLen, pos);
    pos = 0;
    // l and r run on through P and all four boxes, each block chained to the one before. The
    // tables are overwritten while they are in use, so the order of the blocks is part of the
    // result. One call makes 9 + 512 = 521 encipherments.
    std::uint32_t l = 0, r = 0;
    auto next = [&](std::uint32_t& a, std::uint32_t& b) {
      if (data) {
        l ^= streamWord(data, dataLen, pos);
        r ^= streamWord(data, dataLen, pos);
      }
      encipher(l, r);
      a = l;
      b = r;
    };
    for (int i = 0; i < 18; i += 2) next(p[i], p[i + 1]);
    for (auto& box : s)
      for (int k = 0; k < 256; k += 2) next(box[k], box[k + 1]);
  }
};

void bcryptHash(const std::uint8_t* shaPass, const std::uint8_t* shaSalt, std::uint8_t* out) {
  // Exactly 32 characters are read as eight big-endian words; the terminator is not part of the
  // text.
  static const char kMagic[] = "OxychromaticBlowfishSwatDynamite";
  BlowfishState state;
  state.expand(shaSalt, kShaBytes, shaPass, kShaBytes);
  // The salt goes in before the password in each pass, and swapping them changes the output. With
  // the first call this makes 129 table expansions per hash.
  for (int i = 0; i < 64; ++i) {
    state.expand(nullptr, 0, shaSalt, kShaBytes);
    state.expand(nullptr, 0, shaPass, kShaBytes);
  }
  std::uint32_t words[kHashWords];
  std::uint32_t pos = 0;
  for (std::uint32_t& w : words) w = BlowfishState::streamWord(reinterpret_cast<const std::uint8_t*>(kMagic), kHashBytes, pos);
  for (int i = 0; i < 64; ++i)
    for (std::uint32_t k = 0; k < kHashWords; k += 2) state.encipher(words[k], words[k + 1]);
  // Words are written low byte first, although they were read high byte first: 0x11223344 comes
  // out as 44 33 22 11.
  for (std::uint32_t i = 0; i < kHashWords; ++i) {
    out[4 * i] = std::uint8_t(words[i]);
    out[4 * i + 1] = std::uint8_t(words[i] >> 8);
    out[4 * i + 2] = std::uint8_t(words[i] >> 16);
    out[4 * i + 3] = std::uint8_t(words[i] >> 24);
  }
  secureZero(words, sizeof words);
}

}  // namespace

bool bcryptPbkdf(const std::uint8_t* password, std::uint32_t passwordLen, const std::uint8_t* salt,
                 std::uint32_t saltLen, std::uint32_t rounds, std::uint8_t* key, std::uint32_t keyLen) {
  if (!password || passwordLen == 0 || !salt || saltLen == 0 || rounds == 0 || rounds > BcryptPbkdf::kMaxRounds ||
      !key || keyLen == 0 || keyLen > kHashBytes * kHashBytes)
    return false;
  std::uint8_t shaPass[kShaBytes];
  std::uint8_t shaSalt[kShaBytes];
  std::uint8_t out[kHashBytes];
  std::uint8_t tmp[kHashBytes];
  Sha2::sha512Bytes(password, passwordLen, shaPass);
  // The number of blocks and the bytes taken from each. A 48-byte key gives stride 2 and amount
  // 24: block 1 fills positions 0, 2 up to 46, block 2 fills 1, 3 up to 47.
  const std::uint32_t stride = (keyLen + kHashBytes - 1) / kHashBytes;
  const std::uint32_t amount = (keyLen + stride - 1) / stride;
  ByteBuffer saltCount;
  // The zero is a placeholder that the first pass cuts off to make room for its counter, which
  // starts at 1.
  bool ok = saltCount.append(salt, saltLen) && saltCount.appendUInt32BE(0);
  for (std::uint32_t count = 1; ok && count <= stride; ++count) {
    saltCount.shorten(4);
    saltCount.appendUInt32BE(count);
    Sha2::sha512Buffer(saltCount, shaSalt);
    bcryptHash(shaPass, shaSalt, tmp);
    std::memcpy(out, tmp, sizeof out);
    // The first hash above counts as round 1, so rounds = 1 skips this loop.
    for (std::uint32_t round = 1; round < rounds; ++round) {
      Sha2::sha512Bytes(tmp, sizeof tmp, shaSalt);
      bcryptHash(shaPass, shaSalt, tmp);
      for (std::uint32_t j = 0; j < kHashBytes; ++j) out[j] ^= tmp[j];
    }
    // Byte i of this block goes to position i * stride + (count - 1).
    for (std::uint32_t i = 0; i < amount; ++i) {
      const std::uint32_t dest = i * stride + (count - 1);
      // The last bytes of later blocks can fall past the end: for 33 bytes, block 2 would write
      // position 33 at i = 16.
      if (dest >= keyLen) break;
      key[dest] = out[i];
    }
  }
  secureZero(shaPass, sizeof shaPass);
  secureZero(shaSalt, sizeof shaSalt);
  secureZero(out, sizeof out);
  secureZero(tmp, sizeof tmp);
  return ok;
}
