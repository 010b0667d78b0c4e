/*
 * Computes HMACs by placing the inner key pad ahead of the message as the first piece of a
 * DataChunkList and letting HmacPads::mac work through the list. One path builds its own list from
 * a block of bytes, while computeChunks borrows slot 0 of the caller's; the fixed-hash helpers at
 * the end only supply an id. The pads object must live as long as the list is in use, because the
 * list points into it.
 */
#include "toolkit/crypto/hmac.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/data_chunk_list.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/hmac_pads.h"

std::uint32_t Hmac::blockSize(int hashId) { return hashId == 2 || hashId == 3 ? 128 : 64; }

bool Hmac::compute(const void* msg, std::size_t msgLen, const void* key, std::size_t keyLen, int hashId,
                   std::uint8_t* out) {
  if (!out) return false;
  HmacPads pads(key, keyLen, hashId);
  DataChunkList pieces;
  pieces.add(pads.inner, pads.block);
  // Piece lengths are 32-bit: a longer message goes in as several pieces.
  const auto* p = static_cast<const std::uint8_t*>(msg);
  for (std::size_t left = p ? msgLen : 0; left;) {
    // A 5 GiB message goes in as pieces of 2, 2 and 1 GiB behind the pad.
    const std::uint32_t take = left > 0x80000000u ? 0x80000000u : static_cast<std::uint32_t>(left);
    if (!pieces.add(p, take)) return false;
    p += take;
    left -= take;
  }
  pads.mac(pieces, out);
  return true;
}

bool Hmac::computeToBuffer(const void* msg, std::size_t msgLen, const void* key, std::size_t keyLen, int hashId,
                           ByteBuffer& out) {
  // Computed aside first: the message may lie inside out.
  std::uint8_t mac[Hasher::kMaxOutputLength];
  compute(msg, msgLen, key, keyLen, hashId, mac);
  return out.append(mac, Hasher::outputLength(hashId));
}

bool Hmac::computeChunks(DataChunkList& pieces, const void* key, std::size_t keyLen, int hashId, ByteBuffer& out,
                         LogSink&) {
  HmacPads pads(key, keyLen, hashId);
  const std::uint32_t count = pieces.count;
  // An empty list still needs the pad hashed, so it counts as one piece during the call; the saved
  // count is put back at the end.
  if (pieces.count == 0) pieces.count = 1;
  pieces.data[0] = pads.inner;
  pieces.lengths[0] = pads.block;
  std::uint8_t mac[Hasher::kMaxOutputLength];
  pads.mac(pieces, mac);
  // The pad block dies with this call.
  pieces.data[0] = nullptr;
  pieces.lengths[0] = 0;
  pieces.count = count;
  return out.append(mac, pads.length);
}

// The key comes first here but after the message in compute; both are void pointers, so a swap
// would compile unnoticed.
bool Hmac::md5(const void* key, std::size_t keyLen, const void* msg, std::size_t msgLen, std::uint8_t* out) {
  return compute(msg, msgLen, key, keyLen, 5, out);
}
bool Hmac::sha1(const void* key, std::size_t keyLen, const void* msg, std::size_t msgLen, std::uint8_t* out) {
  return compute(msg, msgLen, key, keyLen, 1, out);
}
bool Hmac::sha256(const void* key, std::size_t keyLen, const void* msg, std::size_t msgLen, std::uint8_t* out) {
  return compute(msg, msgLen, key, keyLen, 7, out);
}
bool Hmac::sha384(const void* key, std::size_t keyLen, const void* msg, std::size_t msgLen, std::uint8_t* out) {
  return compute(msg, msgLen, key, keyLen, 2, out);
}
