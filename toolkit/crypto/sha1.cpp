/*
 * Computes SHA-1, with a portable compression function and the incremental Sha1 class on top.
 * update and final leave buffering and padding to md_block, which passes whole 64-byte blocks to
 * sha_blocks::sha1 together with m_state. The static digest helpers run init, update and final on
 * a local object, so they share no state between calls.
 */
#include "toolkit/crypto/sha1.h"

#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/data_chunk_list.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/crypto/md_block.h"
#include "toolkit/crypto/sha_blocks.h"

using crypto_bytes::load32be;
using crypto_bytes::rotl32;

namespace sha_blocks {

// The schedule lives in a ring of 16 words; every step is written out so
// that the compiler keeps the five working words in registers.
#define SHA1_W(t) (w[(t) & 15] = rotl32(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
// e is updated before b is rotated because f needs the old b. x must appear only once in the
// expansion: SHA1_W stores into the ring, and a second evaluation would change the schedule.
#define SHA1_R(a, b, c, d, e, f, k, x) \
  e += rotl32(a, 5) + (f) + (k) + (x); \
  b = rotl32(b, 30)
// Picks the bit of c where b is 1 and the bit of d where b is 0, without needing a complement.
#define SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_PAR(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_MAJ(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define SHA1_R0(a, b, c, d, e, t) SHA1_R(a, b, c, d, e, SHA1_CH(b, c, d), 0x5a827999u, w[t])
#define SHA1_R1(a, b, c, d, e, t) SHA1_R(a, b, c, d, e, SHA1_CH(b, c, d), 0x5a827999u, SHA1_W(t))
#define SHA1_R2(a, b, c, d, e, t) SHA1_R(a, b, c, d, e, SHA1_PAR(b, c, d), 0x6ed9eba1u, SHA1_W(t))
#define SHA1_R3(a, b, c, d, e, t) SHA1_R(a, b, c, d, e, SHA1_MAJ(b, c, d), 0x8f1bbcdcu, SHA1_W(t))
#define SHA1_R4(a, b, c, d, e, t) SHA1_R(a, b, c, d, e, SHA1_PAR(b, c, d), 0xca62c1d6u, SHA1_W(t))
// Instead of moving five values after each step, the argument names rotate by one. After five
// steps every name is back in its place, so these groups can follow one another directly.
#define SHA1_FIVE(R, t)       \
  R(a, b, c, d, e, (t));      \
  R(e, a, b, c, d, (t) + 1);  \
  R(d, e, a, b, c, (t) + 2);  \
  R(c, d, e, a, b, (t) + 3);  \
  R(b, c, d, e, a, (t) + 4)

namespace {

// Forced inline so that each wrapper below compiles the body for its own target. A count of 0
// leaves the state as it was.
__attribute__((always_inline)) inline void sha1Body(std::uint32_t state[5], const std::uint8_t* p, std::size_t count) {
  std::uint32_t h0 = state[0], h1 = state[1], h2 = state[2], h3 = state[3], h4 = state[4];
  for (; count; --count, p += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load32be(p + 4 * i);
    std::uint32_t a = h0, b = h1, c = h2, d = h3, e = h4;
    SHA1_FIVE(SHA1_R0, 0);
    SHA1_FIVE(SHA1_R0, 5);
    SHA1_FIVE(SHA1_R0, 10);
    // Step 15 is the last to read a loaded word. From step 16 the ring is overwritten: w[0]
    // becomes the rotated xor of w[13], w[8], w[2] and w[0]. The five single steps complete one
    // turn of the names.
    SHA1_R0(a, b, c, d, e, 15);
    SHA1_R1(e, a, b, c, d, 16);
    SHA1_R1(d, e, a, b, c, 17);
    SHA1_R1(c, d, e, a, b, 18);
    SHA1_R1(b, c, d, e, a, 19);
    SHA1_FIVE(SHA1_R2, 20);
    SHA1_FIVE(SHA1_R2, 25);
    SHA1_FIVE(SHA1_R2, 30);
    SHA1_FIVE(SHA1_R2, 35);
    SHA1_FIVE(SHA1_R3, 40);
    SHA1_FIVE(SHA1_R3, 45);
    SHA1_FIVE(SHA1_R3, 50);
    SHA1_FIVE(SHA1_R3, 55);
    SHA1_FIVE(SHA1_R4, 60);
    SHA1_FIVE(SHA1_R4, 65);
    SHA1_FIVE(SHA1_R4, 70);
    SHA1_FIVE(SHA1_R4, 75);
    h0 += a;
    h1 += b;
    h2 += c;
    h3 += d;
    h4 += e;
  }
  state[0] = h0;
  state[1] = h1;
  state[2] = h2;
  state[3] = h3;
  state[4] = h4;
}

void sha1Generic(std::uint32_t state[5], const std::uint8_t* p, std::size_t count) { sha1Body(state, p, count); }

__attribute__((target("bmi2"))) void sha1Bmi2(std::uint32_t state[5], const std::uint8_t* p, std::size_t count) {
  sha1Body(state, p, count);
}

}  // namespace

// A second build for BMI2, chosen at first use.
void sha1Portable(std::uint32_t state[5], const std::uint8_t* p, std::size_t count) {
  // The static is initialised once, even with several threads calling, so the CPU check is not
  // repeated.
  static const auto fn = cpuHasBmi2() ? sha1Bmi2 : sha1Generic;
  fn(state, p, count);
}

}  // namespace sha_blocks

Sha1::~Sha1() {
  secureZero(m_state, sizeof m_state);
  secureZero(m_block, sizeof m_block);
}

Sha1* Sha1::create() { return new (std::nothrow) Sha1(); }

void Sha1::init() {
  m_state[0] = 0x67452301u;
  m_state[1] = 0xefcdab89u;
  m_state[2] = 0x98badcfeu;
  m_state[3] = 0x10325476u;
  m_state[4] = 0xc3d2e1f0u;
  m_total = 0;
}

// The total, the state and the partial block belong together; leaving one out would make the copy
// continue from the wrong position. The source is not changed and can go on by itself.
void Sha1::copyFrom(const Sha1& other) {
  if (&other == this) return;
  m_total = other.m_total;
  std::memcpy(m_state, other.m_state, sizeof m_state);
  std::memcpy(m_block, other.m_block, sizeof m_block);
}

void Sha1::update(const void* data, std::size_t n) {
  md_block::absorb<64>(m_block, m_total, data, n,
                       [this](const std::uint8_t* b, std::size_t c) { sha_blocks::sha1(m_state, b, c); });
}

void Sha1::final(std::uint8_t* out) {
  if (!out) return;
  // SHA-1 stores the message length in 8 bytes, high byte first.
  md_block::pad<64, 8, true>(m_block, m_total,
                             [this](const std::uint8_t* b, std::size_t c) { sha_blocks::sha1(m_state, b, c); });
  for (int i = 0; i < 5; ++i) crypto_bytes::store32be(out + 4 * i, m_state[i]);
}

void Sha1::digestData(const void* data, std::size_t n, std::uint8_t* out) {
  Sha1 h;
  h.init();
  h.update(data, n);
  h.final(out);
}

void Sha1::digestBuffer(const ByteBuffer& data, std::uint8_t* out) { digestData(data.getData(), data.getSize(), out); }

void Sha1::digestString(const CharBuilder& text, std::uint8_t* out) {
  digestData(text.getString(), text.getSize(), out);
}

// Hashes the chunks as one joined message, so "ab", "c" gives the same digest as "a", "bc".
// Entries past kMaxChunks are ignored even if count is larger.
void Sha1::digestChunks(const DataChunkList& chunks, std::uint8_t* out) {
  Sha1 h;
  h.init();
  for (std::uint32_t i = 0; i < chunks.count && i < DataChunkList::kMaxChunks; ++i)
    h.update(chunks.data[i], chunks.lengths[i]);
  h.final(out);
}

bool Sha1::digestBytes(const ByteBuffer& in, ByteBuffer& out) {
  std::uint8_t* room = out.getAppendPtr(kDigestSize);
  if (!room) return false;
  // The data pointer is read after out has grown, and the size is raised only after hashing, so
  // the digest's own room is not counted as input.
  digestData(in.getData(), in.getSize(), room);
  out.addToSize(kDigestSize);
  return true;
}
