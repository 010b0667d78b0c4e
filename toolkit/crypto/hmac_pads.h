#pragma once
// The two pad blocks of one HMAC key, shared by HMAC and PBKDF2 (which keys
// once for all its iterations). Wiped when they go out of scope.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "toolkit/core/data_chunk_list.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/hmac.h"

struct HmacPads {
  static constexpr std::uint32_t kMaxBlock = 128;

  std::uint8_t inner[kMaxBlock];
  // The outer pad followed by room for the inner digest.
  std::uint8_t outer[kMaxBlock + Hasher::kMaxOutputLength];
  int id;
  std::uint32_t block;
  std::uint32_t length;

  HmacPads(const void* key, std::size_t keyLen, int hashId)
      : id(hashId), block(Hmac::blockSize(hashId)), length(Hasher::outputLength(hashId)) {
    std::uint8_t k[kMaxBlock] = {};
    if (keyLen > block)
      Hasher::hashToBuffer(key, keyLen, id, k);
    else if (key && keyLen)
      std::memcpy(k, key, keyLen);
    for (std::uint32_t i = 0; i < block; ++i) {
      inner[i] = static_cast<std::uint8_t>(k[i] ^ 0x36);
      outer[i] = static_cast<std::uint8_t>(k[i] ^ 0x5c);
    }
    secureZero(k, sizeof k);
  }
  ~HmacPads() {
    secureZero(inner, sizeof inner);
    secureZero(outer, sizeof outer);
  }
  HmacPads(const HmacPads&) = delete;
  HmacPads& operator=(const HmacPads&) = delete;

  // Both passes; the pieces hold the inner pad in piece 0. A digest that
  // declines (a tree combine of a bad length) leaves zeros, never stale
  // stack bytes, for the outer pass.
  void mac(const DataChunkList& pieces, std::uint8_t* out) {
    std::memset(outer + block, 0, length);
    Hasher::hashChunksToBuffer(pieces, id, outer + block);
    Hasher::hashToBuffer(outer, block + length, id, out);
  }
  // One message of at most 4 GiB.
  void mac(const void* msg, std::uint32_t n, std::uint8_t* out) {
    DataChunkList pieces;
    pieces.add(inner, block);
    pieces.add(msg, msg ? n : 0);
    mac(pieces, out);
  }
};
