/*
 * Computes MD2 digests, in steps or in one call. Message bytes collect in a 16-byte pending block;
 * each time it fills, compress mixes it into a 48-byte state and a running 16-byte checksum. final
 * pads, feeds the checksum through as one last block and hands out the first 16 state bytes. The
 * one-shot forms drive a local object through init, update and final in that order. After final
 * the state and checksum are spent, so init has to come before another message.
 */
#include "toolkit/crypto/md2.h"

#include <cstring>
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/data_chunk_list.h"
#include "toolkit/core/heap_block.h"

namespace {

// The substitution from the digits of pi.
const std::uint8_t kPiSubst[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
    115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
    138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
    121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
    53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
    170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
    100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
    97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
    80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

}  // namespace

Md2::~Md2() {
  secureZero(m_checksum, sizeof m_checksum);
  secureZero(m_state, sizeof m_state);
  secureZero(m_block, sizeof m_block);
}

Md2* Md2::create() { return new (std::nothrow) Md2(); }

void Md2::init() {
  std::memset(m_checksum, 0, sizeof m_checksum);
  std::memset(m_state, 0, sizeof m_state);
  std::memset(m_block, 0, sizeof m_block);
  m_used = 0;
}

// The compression step, then the checksum step, over one block.
void Md2::compress(const std::uint8_t* block) {
  // The state is three 16-byte parts: the chaining value, the block, and the XOR of the two.
  for (int j = 0; j < 16; ++j) {
    m_state[16 + j] = block[j];
    m_state[32 + j] = static_cast<std::uint8_t>(m_state[j] ^ block[j]);
  }
  unsigned t = 0;
  for (unsigned pass = 0; pass < 18; ++pass) {
    // t carries the byte just written into the next lookup, so each byte depends on all before it.
    // From t = 0 the first lookup gives 41, and m_state[0] is XORed with that.
    for (int k = 0; k < 48; ++k) t = m_state[k] ^= kPiSubst[t];
    // The mask keeps t a valid table index: 255 + 17 would be 272, and becomes 16.
    t = (t + pass) & 0xff;
  }
  std::uint8_t l = m_checksum[15];
  // l chains in the same way, starting from the last checksum byte. With l = 0 and block[0] = 1,
  // m_checksum[0] is XORed with 46, and 46 then enters the next index.
  for (int j = 0; j < 16; ++j) l = m_checksum[j] ^= kPiSubst[block[j] ^ l];
}

void Md2::update(const void* data, std::size_t n) {
  if (!data) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n) {
    // Take no more than the block has room for: with 10 bytes pending and 20 given, 6 complete the
    // block and 14 stay pending.
    const std::size_t take = n < 16 - m_used ? n : 16 - m_used;
    std::memcpy(m_block + m_used, p, take);
    m_used += static_cast<std::uint32_t>(take);
    p += take;
    n -= take;
    if (m_used == 16) {
      compress(m_block);
      m_used = 0;
    }
  }
}

void Md2::final(std::uint8_t* out) {
  if (!out) return;
  // m_used is below 16 here, so the pad is 1 to 16 bytes, each holding the pad length: 13 pending
  // bytes get three 3s, and an empty block gets sixteen 16s.
  const std::uint8_t padLen = static_cast<std::uint8_t>(16 - m_used);
  std::memset(m_block + m_used, padLen, padLen);
  compress(m_block);
  // The checksum block goes through the compression step only.
  std::uint8_t checksum[16];
  std::memcpy(checksum, m_checksum, 16);
  // This call changes m_checksum as well, which does not matter, as the digest is read from
  // m_state alone.
  compress(checksum);
  m_used = 0;
  std::memcpy(out, m_state, 16);
}

void Md2::digestBytes(const void* data, std::size_t n, std::uint8_t* out) {
  Md2 h;
  h.init();
  h.update(data, n);
  h.final(out);
}

void Md2::digestBuffer(const ByteBuffer& data, std::uint8_t* out) { digestBytes(data.getData(), data.getSize(), out); }

void Md2::digestString(const CharBuilder& text, std::uint8_t* out) { digestBytes(text.getString(), text.getSize(), out); }

void Md2::digestChunks(const DataChunkList& chunks, std::uint8_t* out) {
  Md2 h;
  h.init();
  // Entries past kMaxChunks are ignored, whatever count says.
  for (std::uint32_t i = 0; i < chunks.count && i < DataChunkList::kMaxChunks; ++i)
    h.update(chunks.data[i], chunks.lengths[i]);
  h.final(out);
}
