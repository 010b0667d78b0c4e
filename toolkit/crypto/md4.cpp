/*
 * Computes MD4 digests over 64-byte blocks. The constructor calls init, so a new object can take
 * update at once; update and final leave buffering and padding to md_block and pass it compress as
 * the callback. m_total is both the message length and, modulo 64, the number of bytes waiting in
 * m_block, so the two must change together. The one-shot forms run a local object over a buffer or
 * over the UTF-16LE bytes of a text.
 */
#include "toolkit/crypto/md4.h"

#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/md_block.h"

using crypto_bytes::load32le;
using crypto_bytes::rotl32;

Md4::~Md4() {
  secureZero(m_state, sizeof m_state);
  secureZero(m_block, sizeof m_block);
}

Md4* Md4::create() { return new (std::nothrow) Md4(); }

void Md4::init() {
  m_state[0] = 0x67452301u;
  m_state[1] = 0xefcdab89u;
  m_state[2] = 0x98badcfeu;
  m_state[3] = 0x10325476u;
  m_total = 0;
}

// Bitwise select: y where x has a 1 bit, z where it has a 0.
#define MD4_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Bitwise majority of the three inputs.
#define MD4_G(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define MD4_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD4_STEP(f, a, b, c, d, w, k, s) a = rotl32(a + f(b, c, d) + (w) + (k), s)
// The round macros use the locals a, b, c, d and x of compress by name. Each step's target
// register moves one place, so four steps update all four.
#define MD4_ROUND1(i)                                 \
  MD4_STEP(MD4_F, a, b, c, d, x[i], 0, 3);            \
  MD4_STEP(MD4_F, d, a, b, c, x[i + 1], 0, 7);        \
  MD4_STEP(MD4_F, c, d, a, b, x[i + 2], 0, 11);       \
  MD4_STEP(MD4_F, b, c, d, a, x[i + 3], 0, 19)
#define MD4_ROUND2(i)                                      \
  MD4_STEP(MD4_G, a, b, c, d, x[i], 0x5a827999u, 3);       \
  MD4_STEP(MD4_G, d, a, b, c, x[i + 4], 0x5a827999u, 5);   \
  MD4_STEP(MD4_G, c, d, a, b, x[i + 8], 0x5a827999u, 9);   \
  MD4_STEP(MD4_G, b, c, d, a, x[i + 12], 0x5a827999u, 13)
#define MD4_ROUND3(i)                                   \
  MD4_STEP(MD4_H, a, b, c, d, x[i], 0x6ed9eba1u, 3);       \
  MD4_STEP(MD4_H, d, a, b, c, x[i + 8], 0x6ed9eba1u, 9);   \
  MD4_STEP(MD4_H, c, d, a, b, x[i + 4], 0x6ed9eba1u, 11);  \
  MD4_STEP(MD4_H, b, c, d, a, x[i + 12], 0x6ed9eba1u, 15)

void Md4::compress(const std::uint8_t* p, std::size_t count) {
  for (; count; --count, p += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load32le(p + 4 * i);
    std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    MD4_ROUND1(0);
    MD4_ROUND1(4);
    MD4_ROUND1(8);
    MD4_ROUND1(12);
    MD4_ROUND2(0);
    MD4_ROUND2(1);
    MD4_ROUND2(2);
    MD4_ROUND2(3);
    // The order 0, 2, 1, 3 is part of the algorithm. With the strides inside the macro the words
    // are read as 0, 8, 4, 12, then 2, 10, 6, 14, and so on.
    MD4_ROUND3(0);
    MD4_ROUND3(2);
    MD4_ROUND3(1);
    MD4_ROUND3(3);
    // The block's result is added to the state it started from, and the sum is the next block's
    // start.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
  }
}

void Md4::update(const void* data, std::size_t n) {
  md_block::absorb<64>(m_block, m_total, data, n, [this](const std::uint8_t* b, std::size_t c) { compress(b, c); });
}

void Md4::final(std::uint8_t* out) {
  md_block::pad<64, 8, false>(m_block, m_total, [this](const std::uint8_t* b, std::size_t c) { compress(b, c); });
  // By now the padding has been compressed into m_state, so even a call with a null output ends
  // the message.
  if (!out) return;
  for (int i = 0; i < 4; ++i) crypto_bytes::store32le(out + 4 * i, m_state[i]);
}

void Md4::digestUtf16le(MultiString& text, ByteBuffer& out) {
  // The text is a password here.
  ByteBuffer units;
  // Marked before the password's bytes are written into it.
  units.setSecure(true);
  text.getUtf16LEBytes(false, units);
  std::uint8_t digest[kDigestSize];
  Md4 h;
  h.update(units.getData(), units.getSize());
  h.final(digest);
  out.append(digest, kDigestSize);
}

void Md4::digestBuffer(const ByteBuffer& data, std::uint8_t* out) {
  if (!out) return;
  Md4 h;
  h.update(data.getData(), data.getSize());
  h.final(out);
}

// Returns whether the append worked; the digest itself has no failure result.
bool Md4::digestBufferAppend(const ByteBuffer& data, ByteBuffer& out) {
  std::uint8_t digest[kDigestSize];
  digestBuffer(data, digest);
  return out.append(digest, kDigestSize);
}
