/*
 * Computes the four RIPEMD digests from one template whose parameter N is the number of 32-bit
 * state words. Message bytes go from update through md_block::absorb to compress, which loads 16
 * little-endian words per 64-byte block and has compressOne run two parallel lines of rounds over
 * them. final pads, compresses what is left and writes out the state. The one-shot helpers follow
 * the same init, update, final order on a local object; init cannot be left out, because a new
 * object's state is all zero.
 */
#include "toolkit/crypto/ripemd.h"

#include <new>
#include <utility>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/crypto/md_block.h"

using crypto_bytes::load32le;
using crypto_bytes::rotl32;

namespace {

// Word order and rotation amounts of the left and right lines, five rounds
// of 16 steps (the 128-bit variants use the first four).
const std::uint8_t kRL[80] = {0, 1,  2,  3,  4,  5,  6,  7,  8, 9, 10, 11, 12, 13, 14, 15, 7,  4,  13, 1,
                              10, 6,  15, 3,  12, 0,  9,  5,  2, 14, 11, 8,  3,  10, 14, 4,  9,  15, 8,  1,
                              2,  7,  0,  6,  13, 11, 5,  12, 1, 9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15,
                              14, 5,  6,  2,  4,  0,  5,  9,  7, 12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
// Both lines read the same 16 words in different orders. At step 16 the left line adds x[7] and
// rotates by 7, while the right line adds x[6] and rotates by 9. Each group of 16 indices is a
// permutation of 0 to 15, so a round uses every word once.
const std::uint8_t kRR[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12, 6,  11, 3,  7,
                              0,  13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,  15, 5,  1,  3,  7,  14, 6,  9,
                              11, 8,  12, 2,  10, 0,  4,  13, 8,  6,  4,  1,  3,  11, 15, 0,  5,  12, 2,  13,
                              9,  7,  10, 14, 12, 15, 10, 4,  1,  5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
const std::uint8_t kSL[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13,
                              11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15,
                              14, 8,  13, 6,  5,  12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,
                              8,  6,  5,  12, 9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
const std::uint8_t kSR[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
                              12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
                              12, 13, 5,  14, 13, 13, 7,  5,  15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
                              12, 5,  15, 8,  8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
const std::uint32_t kKL[5] = {0x00000000u, 0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xa953fd4eu};
const std::uint32_t kKR160[5] = {0x50a28be6u, 0x5c4dd124u, 0x6d703ef3u, 0x7a6d76e9u, 0x00000000u};
// The four-round variants need their own table: their last right-hand round adds zero, where
// kKR160 has 0x7a6d76e9 at the same index.
const std::uint32_t kKR128[4] = {0x50a28be6u, 0x5c4dd124u, 0x6d703ef3u, 0x00000000u};

// The left line takes these functions in rising order and the right line in falling order. With
// five rounds, round 0 pairs f(0) with f(4), and round 2 uses f(2) on both sides.
inline std::uint32_t f(int j, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  switch (j) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
  }
}

// Working words of the two lines: a to d for the left, ar to dr for the right.
struct Lines128 {
  std::uint32_t a, b, c, d, ar, br, cr, dr;
};

// Four rounds of both lines; `exchange` swaps one word between the lines
// after each round (RIPEMD-256) or does nothing (RIPEMD-128). The loops
// are unrolled whole, so that every word index and rotation is a constant.
template <bool Exchange>
inline void run128(Lines128& s, const std::uint32_t* x) {
#pragma GCC unroll 4
  for (int round = 0; round < 4; ++round) {
#pragma GCC unroll 16
    for (int i = round * 16; i < round * 16 + 16; ++i) {
      // The new word is computed before the moves because it needs the old a, b, c and d. Each
      // step shifts the names by one place, so after the 16 steps of a round they are back where
      // they began.
      std::uint32_t t = rotl32(s.a + f(round, s.b, s.c, s.d) + x[kRL[i]] + kKL[round], kSL[i]);
      s.a = s.d;
      s.d = s.c;
      s.c = s.b;
      s.b = t;
      t = rotl32(s.ar + f(3 - round, s.br, s.cr, s.dr) + x[kRR[i]] + kKR128[round], kSR[i]);
      s.ar = s.dr;
      s.dr = s.cr;
      s.cr = s.br;
      s.br = t;
    }
    if (Exchange) {
      switch (round) {
        case 0: std::swap(s.a, s.ar); break;
        case 1: std::swap(s.b, s.br); break;
        case 2: std::swap(s.c, s.cr); break;
        default: std::swap(s.d, s.dr); break;
      }
    }
  }
}

struct Lines160 {
  std::uint32_t a, b, c, d, e, ar, br, cr, dr, er;
};

// Five rounds, unrolled the same way.
template <bool Exchange>
inline void run160(Lines160& s, const std::uint32_t* x) {
#pragma GCC unroll 5
  for (int round = 0; round < 5; ++round) {
#pragma GCC unroll 16
    for (int i = round * 16; i < round * 16 + 16; ++i) {
      // Unlike the four-word step, this one adds e after the rotation and turns c by 10 bits as it
      // moves into d.
      std::uint32_t t = rotl32(s.a + f(round, s.b, s.c, s.d) + x[kRL[i]] + kKL[round], kSL[i]) + s.e;
      s.a = s.e;
      s.e = s.d;
      s.d = rotl32(s.c, 10);
      s.c = s.b;
      s.b = t;
      t = rotl32(s.ar + f(4 - round, s.br, s.cr, s.dr) + x[kRR[i]] + kKR160[round], kSR[i]) + s.er;
      s.ar = s.er;
      s.er = s.dr;
      s.dr = rotl32(s.cr, 10);
      s.cr = s.br;
      s.br = t;
    }
    if (Exchange) {
      // Sixteen steps are three full turns of five names plus one, so the names end each round
      // shifted by one place. That is why the exchanged words run b, d, a, c, e and not in
      // alphabetical order.
      switch (round) {
        case 0: std::swap(s.b, s.br); break;
        case 1: std::swap(s.d, s.dr); break;
        case 2: std::swap(s.a, s.ar); break;
        case 3: std::swap(s.c, s.cr); break;
        default: std::swap(s.e, s.er); break;
      }
    }
  }
}

// Folds one block into h. The single-width forms start both lines from the same state and merge
// them at the end; the double-width forms give each line its own half. Any n other than 4, 5 or 8
// is handled as ten words.
void compressOne(std::uint32_t* h, unsigned n, const std::uint32_t* x) {
  if (n == 4) {
    Lines128 s{h[0], h[1], h[2], h[3], h[0], h[1], h[2], h[3]};
    run128<false>(s, x);
    // The sums cross over: each new word adds an old neighbour, one left word and one right word.
    // The new h[0] waits in t because the old h[0] is still needed for the last sum.
    const std::uint32_t t = h[1] + s.c + s.dr;
    h[1] = h[2] + s.d + s.ar;
    h[2] = h[3] + s.a + s.br;
    h[3] = h[0] + s.b + s.cr;
    h[0] = t;
  } else if (n == 5) {
    Lines160 s{h[0], h[1], h[2], h[3], h[4], h[0], h[1], h[2], h[3], h[4]};
    run160<false>(s, x);
    const std::uint32_t t = h[1] + s.c + s.dr;
    h[1] = h[2] + s.d + s.er;
    h[2] = h[3] + s.e + s.ar;
    h[3] = h[4] + s.a + s.br;
    h[4] = h[0] + s.b + s.cr;
    h[0] = t;
  } else if (n == 8) {
    Lines128 s{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]};
    run128<true>(s, x);
    // No cross sums here: the halves influence each other only through the exchange after each
    // round.
    const std::uint32_t out[8] = {s.a, s.b, s.c, s.d, s.ar, s.br, s.cr, s.dr};
    for (int i = 0; i < 8; ++i) h[i] += out[i];
  } else {
    Lines160 s{h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8], h[9]};
    run160<true>(s, x);
    const std::uint32_t out[10] = {s.a, s.b, s.c, s.d, s.e, s.ar, s.br, s.cr, s.dr, s.er};
    for (int i = 0; i < 10; ++i) h[i] += out[i];
  }
}

const std::uint32_t kInit[10] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u,
                                 0x76543210u, 0xfedcba98u, 0x89abcdefu, 0x01234567u, 0x3c2d1e0fu};

}  // namespace

// The pending block and the state both depend on the message, which may be secret, so both are
// wiped.
template <unsigned N>
RipemdHash<N>::~RipemdHash() {
  secureZero(m_block, sizeof m_block);
  secureZero(m_state, sizeof m_state);
}

// Returns null when memory runs out. The caller owns the object and must still call init.
template <unsigned N>
RipemdHash<N>* RipemdHash<N>::create() {
  return new (std::nothrow) RipemdHash<N>();
}

template <unsigned N>
void RipemdHash<N>::init() {
  m_total = 0;
  if (N == 4 || N == 5) {
    for (unsigned i = 0; i < N; ++i) m_state[i] = kInit[i];
  } else if (N == 8) {
    // The second half starts at kInit[5], skipping the fifth word, which belongs to the five-word
    // and ten-word states.
    for (unsigned i = 0; i < 4; ++i) m_state[i] = kInit[i], m_state[4 + i] = kInit[5 + i];
  } else {
    for (unsigned i = 0; i < N; ++i) m_state[i] = kInit[i];
  }
}

template <unsigned N>
void RipemdHash<N>::compress(const std::uint8_t* p, std::size_t count) {
  for (; count; --count, p += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load32le(p + 4 * i);
    compressOne(m_state, N, x);
  }
}

template <unsigned N>
void RipemdHash<N>::update(const void* data, std::size_t n) {
  md_block::absorb<64>(m_block, m_total, data, n, [this](const std::uint8_t* b, std::size_t c) { compress(b, c); });
}

template <unsigned N>
void RipemdHash<N>::final(std::uint8_t* out) {
  if (!out) return;
  // The message length goes into the last 8 bytes of the padding, low byte first, as RIPEMD
  // requires. Padding runs through compress and changes m_state, so another message needs init
  // first.
  md_block::pad<64, 8, false>(m_block, m_total, [this](const std::uint8_t* b, std::size_t c) { compress(b, c); });
  for (unsigned i = 0; i < N; ++i) crypto_bytes::store32le(out + 4 * i, m_state[i]);
}

template <unsigned N>
void RipemdHash<N>::digestBytes(const void* data, std::size_t n, std::uint8_t* out) {
  RipemdHash<N> h;
  h.init();
  h.update(data, n);
  h.final(out);
}

template <unsigned N>
void RipemdHash<N>::digestBuffer(const ByteBuffer& data, std::uint8_t* out) {
  digestBytes(data.getData(), data.getSize(), out);
}

template <unsigned N>
void RipemdHash<N>::digestString(const CharBuilder& text, std::uint8_t* out) {
  digestBytes(text.getString(), text.getSize(), out);
}

// The member bodies are in this source file and the header declares these sizes extern, so another
// N would need its own line here and in the header.
template class RipemdHash<4>;
template class RipemdHash<5>;
template class RipemdHash<8>;
template class RipemdHash<10>;
