// AES rounds on AES-NI: eight blocks interleaved for the parallel modes,
// one chain for CBC encryption.
#include <immintrin.h>

#include <cstring>

#include "toolkit/crypto/aes.h"

// Runs AES on whole 16-byte blocks with the AES-NI instructions: key expansion, plain block
// passes, CBC both ways and CTR. Round key r lies at byte 16 * r of a 16-byte aligned schedule;
// encryption and CTR read the one from expandKey, decryption the one inverseKeys derives from it.
// The CBC and CTR functions write the chain or counter back, so a later call continues the stream.
// The target attribute lets the compiler emit these instructions in the marked functions alone, so
// callers must know that the CPU has them.
#define AES_NI_TARGET __attribute__((target("aes,sse2,ssse3")))

namespace aes_ni {
namespace {

// The aligned load faults if keys is not on a 16-byte boundary.
AES_NI_TARGET inline __m128i key(const std::uint8_t* keys, int r) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(keys + 16 * r));
}

// Eight blocks in flight hide the latency of the round instructions.
#define AES_NI_EIGHT(OP, k)     \
  b0 = OP(b0, k);               \
  b1 = OP(b1, k);               \
  b2 = OP(b2, k);               \
  b3 = OP(b3, k);               \
  b4 = OP(b4, k);               \
  b5 = OP(b5, k);               \
  b6 = OP(b6, k);               \
  b7 = OP(b7, k)

// Encrypt must agree with the schedule passed in: true takes the encryption keys, false the
// inverse ones. A batch is loaded in full before it is stored, so in and out may be the same
// buffer.
template <bool Encrypt>
AES_NI_TARGET inline void run(const std::uint8_t* keys, int rounds, const std::uint8_t* in, std::uint8_t* out,
                              std::size_t blocks) {
  const __m128i k0 = key(keys, 0), kl = key(keys, rounds);
  // Loading also xors in round key 0, which is the step before the first round.
  auto ld = [&](std::size_t i) { return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), k0); };
  auto st = [&](std::size_t i, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), v); };
  std::size_t i = 0;
  // With 19 blocks, this loop takes two batches of eight and the loop after it the remaining
  // three.
  for (; i + 8 <= blocks; i += 8) {
    __m128i b0 = ld(i), b1 = ld(i + 1), b2 = ld(i + 2), b3 = ld(i + 3);
    __m128i b4 = ld(i + 4), b5 = ld(i + 5), b6 = ld(i + 6), b7 = ld(i + 7);
    for (int r = 1; r < rounds; ++r) {
      const __m128i k = key(keys, r);
      if (Encrypt) {
        AES_NI_EIGHT(_mm_aesenc_si128, k);
      } else {
        AES_NI_EIGHT(_mm_aesdec_si128, k);
      }
    }
    // The final round has its own instruction because it leaves out the column mixing. With 10
    // rounds, nine run in the loop above and this is the tenth.
    if (Encrypt) {
      AES_NI_EIGHT(_mm_aesenclast_si128, kl);
    } else {
      AES_NI_EIGHT(_mm_aesdeclast_si128, kl);
    }
    st(i, b0), st(i + 1, b1), st(i + 2, b2), st(i + 3, b3), st(i + 4, b4), st(i + 5, b5), st(i + 6, b6), st(i + 7, b7);
  }
  for (; i < blocks; ++i) {
    __m128i b = ld(i);
    for (int r = 1; r < rounds; ++r) b = Encrypt ? _mm_aesenc_si128(b, key(keys, r)) : _mm_aesdec_si128(b, key(keys, r));
    st(i, Encrypt ? _mm_aesenclast_si128(b, kl) : _mm_aesdeclast_si128(b, kl));
  }
}

// One step of the 128-bit (and the first half of the 256-bit) schedule:
// each word is the xor of all words before it and the assist word.
AES_NI_TARGET inline __m128i expandStep(__m128i k, __m128i assist) {
  // Three shift-and-xor steps build the running xor: words 1, 2, 4, 8 (lowest first) become 1, 3,
  // 7, 15 before the assist word is added to each.
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  return _mm_xor_si128(k, assist);
}

AES_NI_TARGET inline void storeKey(std::uint8_t* keys, int r, __m128i k) {
  _mm_store_si128(reinterpret_cast<__m128i*>(keys + 16 * r), k);
}

}  // namespace

// Writes 11 round keys for 128 bits and 15 for 256, so enc needs 176 or 240 bytes. The shuffle
// with 0xff spreads the assist word that is substituted, rotated and xored with the round
// constant.
AES_NI_TARGET bool expandKey(const std::uint8_t* key, int bits, std::uint8_t* enc) {
  // AESKEYGENASSIST takes its round constant as an immediate: one line per round.
#define AES_NI_STEP128(r, rcon) \
  k = expandStep(k, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k, rcon), 0xff)), storeKey(enc, r, k)
// Makes two round keys from the previous two. The second half uses 0xaa, which picks the word that
// is substituted but neither rotated nor given a constant. At r = 14 only one key is stored, since
// slot 15 would lie past the 240 bytes.
#define AES_NI_STEP256(r, rcon)                                                              \
  a = expandStep(a, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(b, rcon), 0xff)), storeKey(enc, r, a); \
  if (r + 1 <= 14) b = expandStep(b, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(a, 0), 0xaa)), storeKey(enc, r + 1, b)
  if (bits == 128) {
    __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    storeKey(enc, 0, k);
    AES_NI_STEP128(1, 0x01);
    AES_NI_STEP128(2, 0x02);
    AES_NI_STEP128(3, 0x04);
    AES_NI_STEP128(4, 0x08);
    AES_NI_STEP128(5, 0x10);
    AES_NI_STEP128(6, 0x20);
    AES_NI_STEP128(7, 0x40);
    AES_NI_STEP128(8, 0x80);
    AES_NI_STEP128(9, 0x1b);
    AES_NI_STEP128(10, 0x36);
    return true;
  }
  // The two halves of a 256-bit key serve unchanged as round keys 0 and 1.
  if (bits == 256) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
    storeKey(enc, 0, a);
    storeKey(enc, 1, b);
    AES_NI_STEP256(2, 0x01);
    AES_NI_STEP256(4, 0x02);
    AES_NI_STEP256(6, 0x04);
    AES_NI_STEP256(8, 0x08);
    AES_NI_STEP256(10, 0x10);
    AES_NI_STEP256(12, 0x20);
    AES_NI_STEP256(14, 0x40);
    return true;
  }
#undef AES_NI_STEP128
#undef AES_NI_STEP256
  // Other sizes get here with enc untouched.
  return false;
}

// The decryption instruction adds its round key after the inverse column mixing, so the middle
// keys must go through that mixing too; the outer two are only swapped. With 10 rounds, dec key 1
// comes from enc key 9. dec must not be enc, whose first key would be overwritten before it is
// read.
AES_NI_TARGET void inverseKeys(const std::uint8_t* enc, int rounds, std::uint8_t* dec) {
  storeKey(dec, 0, key(enc, rounds));
  for (int r = 1; r < rounds; ++r) storeKey(dec, r, _mm_aesimc_si128(key(enc, rounds - r)));
  storeKey(dec, rounds, key(enc, 0));
}

AES_NI_TARGET void encryptBlocks(const std::uint8_t* keys, int rounds, const std::uint8_t* in, std::uint8_t* out,
                                 std::size_t blocks) {
  run<true>(keys, rounds, in, out, blocks);
}

// keys is the schedule from inverseKeys, not the one from expandKey.
AES_NI_TARGET void decryptBlocks(const std::uint8_t* keys, int rounds, const std::uint8_t* in, std::uint8_t* out,
                                 std::size_t blocks) {
  run<false>(keys, rounds, in, out, blocks);
}

// Each block's input depends on the ciphertext before it, so the blocks cannot be interleaved as
// in the other modes.
AES_NI_TARGET void encryptCbc(const std::uint8_t* keys, int rounds, std::uint8_t* iv, const std::uint8_t* in,
                              std::uint8_t* out, std::size_t blocks) {
  // Room for 15 round keys, the count for 14 rounds; a larger rounds would overrun it.
  __m128i k[15];
  for (int r = 0; r <= rounds; ++r) k[r] = key(keys, r);
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  for (std::size_t i = 0; i < blocks; ++i) {
    c = _mm_xor_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)));
    c = _mm_xor_si128(c, k[0]);
    for (int r = 1; r < rounds; ++r) c = _mm_aesenc_si128(c, k[r]);
    c = _mm_aesenclast_si128(c, k[rounds]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), c);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), c);
  for (int r = 0; r <= rounds; ++r) k[r] = _mm_setzero_si128();
}

// Every plaintext block needs only its own ciphertext and the one before, so eight can be
// deciphered at once. keys is the inverse schedule.
AES_NI_TARGET void decryptCbc(const std::uint8_t* keys, int rounds, std::uint8_t* iv, const std::uint8_t* in,
                              std::uint8_t* out, std::size_t blocks) {
  __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  const __m128i k0 = key(keys, 0), kl = key(keys, rounds);
  auto ld = [&](std::size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)); };
  std::size_t i = 0;
  for (; i + 8 <= blocks; i += 8) {
    const __m128i c0 = ld(i), c1 = ld(i + 1), c2 = ld(i + 2), c3 = ld(i + 3), c4 = ld(i + 4), c5 = ld(i + 5),
                  c6 = ld(i + 6), c7 = ld(i + 7);
    __m128i b0 = _mm_xor_si128(c0, k0), b1 = _mm_xor_si128(c1, k0), b2 = _mm_xor_si128(c2, k0),
            b3 = _mm_xor_si128(c3, k0), b4 = _mm_xor_si128(c4, k0), b5 = _mm_xor_si128(c5, k0),
            b6 = _mm_xor_si128(c6, k0), b7 = _mm_xor_si128(c7, k0);
    for (int r = 1; r < rounds; ++r) {
      const __m128i k = key(keys, r);
      AES_NI_EIGHT(_mm_aesdec_si128, k);
    }
    AES_NI_EIGHT(_mm_aesdeclast_si128, kl);
    // The first block of a batch is xored with the last ciphertext of the batch before, or with
    // the IV; the others use their neighbour within the batch.
    const __m128i p[8] = {_mm_xor_si128(b0, prev), _mm_xor_si128(b1, c0), _mm_xor_si128(b2, c1),
                          _mm_xor_si128(b3, c2),   _mm_xor_si128(b4, c3), _mm_xor_si128(b5, c4),
                          _mm_xor_si128(b6, c5),   _mm_xor_si128(b7, c6)};
    for (int j = 0; j < 8; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (i + j)), p[j]);
    prev = c7;
  }
  for (; i < blocks; ++i) {
    const __m128i c = ld(i);
    __m128i b = _mm_xor_si128(c, k0);
    for (int r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, key(keys, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_xor_si128(_mm_aesdeclast_si128(b, kl), prev));
    prev = c;
  }
  // With zero blocks this writes the IV back unchanged.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), prev);
}

// Returns the block for the current value, then adds one. When lo is all ones it becomes 0 and the
// carry goes into hi, so the count spans 128 bits.
AES_NI_TARGET inline __m128i nextCounter(std::uint64_t& hi, std::uint64_t& lo, __m128i swap) {
  const __m128i c = _mm_shuffle_epi8(_mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo)), swap);
  if (++lo == 0) ++hi;
  return c;
}

AES_NI_TARGET inline void xorStore(const std::uint8_t* in, std::uint8_t* out, std::size_t i, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i),
                   _mm_xor_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i))));
}

// The counter is kept as two 64-bit halves in registers; each block is
// the byte-swapped pair.
AES_NI_TARGET void ctr(const std::uint8_t* keys, int rounds, std::uint8_t* counter, const std::uint8_t* in,
                       std::uint8_t* out, std::size_t blocks) {
  // Reverses all 16 bytes, which puts hi first and turns both halves big-endian.
  const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  std::uint64_t hi, lo;
  std::memcpy(&hi, counter, 8);
  std::memcpy(&lo, counter + 8, 8);
  hi = __builtin_bswap64(hi);
  lo = __builtin_bswap64(lo);
  const __m128i k0 = key(keys, 0), kl = key(keys, rounds);
#define next() nextCounter(hi, lo, swap)
#define x(i, v) xorStore(in, out, i, v)
  std::size_t i = 0;
  for (; i + 8 <= blocks; i += 8) {
    // Each next() advances the counter, and the declarations are evaluated left to right, so b0 to
    // b7 hold consecutive counters that match blocks i to i + 7.
    __m128i b0 = _mm_xor_si128(next(), k0), b1 = _mm_xor_si128(next(), k0), b2 = _mm_xor_si128(next(), k0);
    __m128i b3 = _mm_xor_si128(next(), k0), b4 = _mm_xor_si128(next(), k0), b5 = _mm_xor_si128(next(), k0);
    __m128i b6 = _mm_xor_si128(next(), k0), b7 = _mm_xor_si128(next(), k0);
    // The counters are encrypted whichever way the data goes, so the same call both encrypts and
    // decrypts.
    for (int r = 1; r < rounds; ++r) {
      const __m128i k = key(keys, r);
      AES_NI_EIGHT(_mm_aesenc_si128, k);
    }
    AES_NI_EIGHT(_mm_aesenclast_si128, kl);
    x(i, b0), x(i + 1, b1), x(i + 2, b2), x(i + 3, b3), x(i + 4, b4), x(i + 5, b5), x(i + 6, b6), x(i + 7, b7);
  }
  for (; i < blocks; ++i) {
    __m128i b = _mm_xor_si128(next(), k0);
    for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, key(keys, r));
    x(i, _mm_aesenclast_si128(b, kl));
  }
#undef next
#undef x
  // The stored counter is the start value plus blocks, the first one not yet used.
  hi = __builtin_bswap64(hi);
  lo = __builtin_bswap64(lo);
  std::memcpy(counter, &hi, 8);
  std::memcpy(counter + 8, &lo, 8);
}

}  // namespace aes_ni
