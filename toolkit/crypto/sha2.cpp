/*
 * Runs SHA-1 and the SHA-2 family behind one class, with m_bitSize choosing the initial values,
 * the word width and the compression function. The constructor calls reset and final calls it
 * again, so an object is ready for a message at once and can be reused. The static helpers hash on
 * local objects, and the tree functions build a SHA-256 hash tree from those one-shot calls.
 */
#include "toolkit/crypto/sha2.h"

#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/data_chunk_list.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/crypto/md_block.h"
#include "toolkit/crypto/sha_blocks.h"

namespace {

// Padded with zeros to eight words because reset copies the whole 32-bit state; SHA-1 uses the
// first five.
const std::uint32_t kInitSha1[8] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u, 0, 0, 0};
const std::uint32_t kInitSha256[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                      0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
const std::uint32_t kInitSha224[8] = {0xc1059ed8u, 0x367cd507u, 0x3070dd17u, 0xf70e5939u,
                                      0xffc00b31u, 0x68581511u, 0x64f98fa7u, 0xbefa4fa4u};
const std::uint64_t kInitSha384[8] = {0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull,
                                      0x152fecd8f70e5939ull, 0x67332667ffc00b31ull, 0x8eb44a8768581511ull,
                                      0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};
const std::uint64_t kInitSha512[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                                      0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                                      0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};

// A null output is refused before any hashing; no reset is needed since the constructor does it.
bool oneShot(int bits, const void* data, std::size_t n, std::uint8_t* out) {
  if (!out) return false;
  Sha2 h(bits);
  h.update(data, n);
  h.final(out);
  return true;
}

bool chunks(int bits, const DataChunkList& list, std::uint8_t* out) {
  if (!out) return false;
  Sha2 h(bits);
  for (std::uint32_t i = 0; i < list.count && i < DataChunkList::kMaxChunks; ++i) h.update(list.data[i], list.lengths[i]);
  h.final(out);
  return true;
}

}  // namespace

Sha2::Sha2(int bitSize) : m_bitSize(bitSize) { reset(); }

Sha2::~Sha2() {
  secureZero(m_state32, sizeof m_state32);
  secureZero(m_state64, sizeof m_state64);
  secureZero(m_block, sizeof m_block);
}

Sha2* Sha2::create(int bitSize) { return new (std::nothrow) Sha2(bitSize); }

// Sizes are not validated: above 256, anything but 384 starts as SHA-512, and at or below 256,
// anything but 224 and 160 starts as SHA-256. compress, update and final split at the same 256
// boundary and must stay in step with this choice.
void Sha2::reset() {
  m_total = 0;
  if (m_bitSize == 384)
    std::memcpy(m_state64, kInitSha384, sizeof m_state64);
  else if (m_bitSize > 256)
    std::memcpy(m_state64, kInitSha512, sizeof m_state64);
  else if (m_bitSize == 224)
    std::memcpy(m_state32, kInitSha224, sizeof m_state32);
  else
    std::memcpy(m_state32, m_bitSize == 160 ? kInitSha1 : kInitSha256, sizeof m_state32);
}

// Copies a hash in progress, so a common prefix can be hashed once and continued in several ways.
// Both state arrays are copied, whichever is in use. The caller owns the result, which is null
// when memory runs out.
Sha2* Sha2::clone() const {
  Sha2* copy = create(m_bitSize);
  if (!copy) return nullptr;
  std::memcpy(copy->m_state32, m_state32, sizeof m_state32);
  std::memcpy(copy->m_state64, m_state64, sizeof m_state64);
  copy->m_total = m_total;
  std::memcpy(copy->m_block, m_block, sizeof m_block);
  return copy;
}

// SHA-1 works on the first five words of the 32-bit state.
void Sha2::compress(const std::uint8_t* blocks, std::size_t count) {
  if (m_bitSize > 256)
    sha_blocks::sha512(m_state64, blocks, count);
  else if (m_bitSize == 160)
    sha_blocks::sha1(m_state32, blocks, count);
  else
    sha_blocks::sha256(m_state32, blocks, count);
}

void Sha2::update(const void* data, std::size_t n) {
  auto run = [this](const std::uint8_t* b, std::size_t c) { compress(b, c); };
  if (m_bitSize > 256)
    md_block::absorb<128>(m_block, m_total, data, n, run);
  else
    md_block::absorb<64>(m_block, m_total, data, n, run);
}

void Sha2::final(std::uint8_t* out) {
  auto run = [this](const std::uint8_t* b, std::size_t c) { compress(b, c); };
  if (m_bitSize > 256) {
    // The 64-bit variants use 128-byte blocks with a 16-byte length field; the others use 64 and
    // 8.
    md_block::pad<128, 16, true>(m_block, m_total, run);
    if (out)
      for (std::uint32_t i = 0; i < digestSize() / 8; ++i) crypto_bytes::store64be(out + 8 * i, m_state64[i]);
  } else {
    md_block::pad<64, 8, true>(m_block, m_total, run);
    // Truncated variants simply write fewer words: SHA-224 has 28 bytes, so 7 of its 8 state words
    // go out.
    if (out)
      for (std::uint32_t i = 0; i < digestSize() / 4; ++i) crypto_bytes::store32be(out + 4 * i, m_state32[i]);
  }
  // Must come after the words are written, since it overwrites them. It also runs when out is
  // null, so such a call discards the message.
  reset();
}

bool Sha2::sha256Data(const void* data, std::size_t n, std::uint8_t* out) { return oneShot(256, data, n, out); }
bool Sha2::sha224Bytes(const void* data, std::size_t n, std::uint8_t* out) { return oneShot(224, data, n, out); }
bool Sha2::sha384Bytes(const void* data, std::size_t n, std::uint8_t* out) { return oneShot(384, data, n, out); }
bool Sha2::sha512Bytes(const void* data, std::size_t n, std::uint8_t* out) { return oneShot(512, data, n, out); }
bool Sha2::sha256Bytes(const ByteBuffer& data, std::uint8_t* out) {
  return oneShot(256, data.getData(), data.getSize(), out);
}
bool Sha2::sha384Buffer(const ByteBuffer& data, std::uint8_t* out) {
  return oneShot(384, data.getData(), data.getSize(), out);
}
bool Sha2::sha512Buffer(const ByteBuffer& data, std::uint8_t* out) {
  return oneShot(512, data.getData(), data.getSize(), out);
}
bool Sha2::sha224Chunks(const DataChunkList& list, std::uint8_t* out) { return chunks(224, list, out); }
bool Sha2::sha256Chunks(const DataChunkList& list, std::uint8_t* out) { return chunks(256, list, out); }
bool Sha2::sha384Chunks(const DataChunkList& list, std::uint8_t* out) { return chunks(384, list, out); }
bool Sha2::sha512Chunks(const DataChunkList& list, std::uint8_t* out) { return chunks(512, list, out); }

// Hashes the data in leaves of kTreeLeafSize bytes and combines the leaf digests into one root.
// Null data counts as empty, and input that fits in one leaf gives its plain SHA-256.
bool Sha2::sha256TreeHash(const void* data, std::size_t n, std::uint8_t* out) {
  if (!out) return false;
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (!p) n = 0;
  if (n <= kTreeLeafSize) return sha256Data(p, n, out);
  // Rounds up, so two full leaves plus one byte make 3 leaves, the last one byte long.
  const std::size_t leaves = (n + kTreeLeafSize - 1) / kTreeLeafSize;
  ByteBuffer list;
  // The buffer serves only as scratch room for the leaf digests; its size is never raised.
  std::uint8_t* digests = list.getAppendPtr(static_cast<std::uint32_t>(leaves * 32));
  if (!digests) return false;
  for (std::size_t i = 0; i < leaves; ++i) {
    const std::size_t off = i * kTreeLeafSize;
    sha256Data(p + off, n - off < kTreeLeafSize ? n - off : kTreeLeafSize, digests + 32 * i);
  }
  return sha256TreeCombine(digests, leaves * 32, out);
}

// Takes leaf digests in order, 32 bytes each, and hashes neighbours in pairs until one is left.
// Empty input or a partial digest is refused, and a single digest is returned as it is, matching
// the one-leaf case above.
bool Sha2::sha256TreeCombine(const void* digests, std::size_t n, std::uint8_t* out) {
  if (!out || !digests || n == 0 || n % 32 != 0) return false;
  const auto* src = static_cast<const std::uint8_t*>(digests);
  if (n == 32) {
    std::memcpy(out, src, 32);
    return true;
  }
  // Each level is written over the front of one work copy.
  std::uint8_t* level = static_cast<std::uint8_t*>(heapBlockAlloc(n));
  if (!level) return false;
  std::memcpy(level, src, n);
  std::size_t count = n / 32;
  while (count > 1) {
    std::size_t next = 0;
    // Writing in place works because next never passes i, so no digest is overwritten before it is
    // read. In the first pair the output covers its own input, but it is written only after both
    // halves are hashed.
    for (std::size_t i = 0; i + 1 < count; i += 2) sha256Data(level + 32 * i, 64, level + 32 * next++);
    // A digest without a partner moves up unhashed. Five digests become 3, then 2, then 1, with
    // the fifth joining only in the last hash.
    if (count & 1) std::memmove(level + 32 * next++, level + 32 * (count - 1), 32);
    count = next;
  }
  std::memcpy(out, level, 32);
  heapBlockFree(level);
  return true;
}
