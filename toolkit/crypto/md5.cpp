/*
 * Computes MD5 digests, in steps or in one call, and writes bytes as hex. update and final hand
 * buffering and padding to md_block, which calls back into compress with runs of whole 64-byte
 * blocks. compress goes through a function pointer to one of two builds of the same body, so both
 * give the same digest. The constructor calls init, so a new object is ready for update; after
 * final, init must run before the next message. m_total gives the message length and also how much
 * of m_block is pending.
 */
#include "toolkit/crypto/md5.h"

#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/data_chunk_list.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/crypto/md_block.h"
#include "toolkit/crypto/sha_blocks.h"

using crypto_bytes::load32le;
using crypto_bytes::rotl32;

Md5::~Md5() {
  secureZero(m_state, sizeof m_state);
  secureZero(m_block, sizeof m_block);
}

// The caller owns the object and deletes it.
Md5* Md5::create() { return new (std::nothrow) Md5(); }

void Md5::init() {
  m_state[0] = 0x67452301u;
  m_state[1] = 0xefcdab89u;
  m_state[2] = 0x98badcfeu;
  m_state[3] = 0x10325476u;
  m_total = 0;
}

// Takes over a digest in progress, so a shared prefix can be hashed once and continued in several
// ways. The total has to travel with the block, since it tells how many bytes of m_block are
// pending. Copying an object to itself is skipped, as memcpy must not be given overlapping ranges.
void Md5::copyFrom(const Md5& other) {
  if (&other == this) return;
  std::memcpy(m_state, other.m_state, sizeof m_state);
  m_total = other.m_total;
  std::memcpy(m_block, other.m_block, sizeof m_block);
}

// F and G in their select forms, which need one operation fewer.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
// The complement applies to z alone, before the OR.
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Unlike the MD4 step, b is added after the rotation. a is assigned twice, so the argument must be
// a plain variable.
#define MD5_STEP(f, a, b, c, d, w, k, s) \
  a += f(b, c, d) + (w) + (k);           \
  a = rotl32(a, s) + b

namespace {

// Forced inline so that the body is compiled anew inside each wrapper below, under that wrapper's
// own target options. As an ordinary shared function it would be built once for the baseline and
// the BMI2 wrapper would gain nothing.
__attribute__((always_inline)) inline void md5Body(std::uint32_t* state, const std::uint8_t* p, std::size_t count) {
  // The chaining values stay in locals across the whole run and go back to state once, after the
  // last block. A count of 0 leaves state as it was.
  std::uint32_t a0 = state[0], b0 = state[1], c0 = state[2], d0 = state[3];
  for (; count; --count, p += 64) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load32le(p + 4 * i);
    std::uint32_t a = a0, b = b0, c = c0, d = d0;
    // The first round reads the words in order. The register just written becomes the b argument
    // of the next step, so the steps form one chain and cannot be reordered.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756u, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070dbu, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceeeu, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0fafu, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62au, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613u, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501u, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7afu, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1u, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7beu, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122u, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193u, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438eu, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821u, 22);

    // The second round starts at word 1 and moves on by 5 modulo 16: 1, 6, 11, 0, 5 and so on.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aau, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105du, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8u, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14edu, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905u, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8u, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9u, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8au, 20);

    // The third round starts at word 5 and moves on by 3 modulo 16: 5, 8, 11, 14, 1 and so on.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380cu, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70u, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fau, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05u, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039u, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5u, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8u, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665u, 23);

    // The fourth round starts at word 0 and moves on by 7 modulo 16: 0, 7, 14, 5, 12 and so on.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7u, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47du, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4fu, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314u, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1u, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82u, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235u, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391u, 21);
    a0 += a;
    b0 += b;
    c0 += c;
    d0 += d;
  }
  state[0] = a0;
  state[1] = b0;
  state[2] = c0;
  state[3] = d0;
}

void md5Generic(std::uint32_t* state, const std::uint8_t* p, std::size_t count) { md5Body(state, p, count); }

// May be called only on a processor with BMI2; elsewhere its instructions can fault. The check is
// made in Md5::compress.
__attribute__((target("bmi2"))) void md5Bmi2(std::uint32_t* state, const std::uint8_t* p, std::size_t count) {
  md5Body(state, p, count);
}

}  // namespace

// A second build for BMI2, chosen at first use.
void Md5::compress(const std::uint8_t* p, std::size_t count) {
  // The language runs this initialiser once, even when threads arrive together; later calls just
  // use the stored pointer.
  static const auto fn = sha_blocks::cpuHasBmi2() ? md5Bmi2 : md5Generic;
  fn(m_state, p, count);
}

// Splitting a message differently does not change its digest. From a fresh state, 100 bytes
// compress one block and leave 36 pending; 30 more complete the second block with 28 and leave 2.
void Md5::update(const void* data, std::size_t n) {
  md_block::absorb<64>(m_block, m_total, data, n, [this](const std::uint8_t* b, std::size_t c) { compress(b, c); });
}

void Md5::final(std::uint8_t* out) {
  // 55 message bytes still fit in one block with the 0x80 byte and the 8-byte length; 56 need a
  // second block. The total is passed by value, so m_total keeps the message length.
  md_block::pad<64, 8, false>(m_block, m_total, [this](const std::uint8_t* b, std::size_t c) { compress(b, c); });
  if (!out) return;
  for (int i = 0; i < 4; ++i) crypto_bytes::store32le(out + 4 * i, m_state[i]);
}

// Null data counts as an empty message and still gives a digest.
void Md5::digestBytes(const void* data, std::size_t n, std::uint8_t* out) {
  Md5 h;
  h.update(data, n);
  h.final(out);
}

void Md5::digestString(const CharBuilder& text, std::uint8_t* out) { digestBytes(text.getString(), text.getSize(), out); }

void Md5::digestBuffer(const ByteBuffer& data, std::uint8_t* out) { digestBytes(data.getData(), data.getSize(), out); }

void Md5::digestChunks(const DataChunkList& chunks, std::uint8_t* out) {
  Md5 h;
  // Chunk borders leave no trace: "ab" then "c" hashes as "abc". Entries past kMaxChunks are
  // ignored.
  for (std::uint32_t i = 0; i < chunks.count && i < DataChunkList::kMaxChunks; ++i)
    h.update(chunks.data[i], chunks.lengths[i]);
  h.final(out);
}

void Md5::toHexLower(const void* data, std::size_t n, CharBuilder& out) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (!p) return;
  for (std::size_t i = 0; i < n; ++i) {
    // High half first: 0x3f becomes "3" then "f".
    const char two[2] = {kDigits[p[i] >> 4], kDigits[p[i] & 15]};
    out.appendN(two, 2);
  }
}
