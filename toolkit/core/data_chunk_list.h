#pragma once
// Up to 256 byte pieces digested as one message, piece 0 first. The list
// never owns the pieces: its users fill the entries and keep the memory
// alive until the digest is made.
#include <cstdint>

struct DataChunkList {
  static constexpr std::uint32_t kMaxChunks = 256;

  DataChunkList() = default;
  DataChunkList(const DataChunkList&) = default;
  DataChunkList& operator=(const DataChunkList&) = default;
  virtual ~DataChunkList() { count = 0; }

  // False when the list is full.
  bool add(const void* p, std::uint32_t n) {
    if (count >= kMaxChunks) return false;
    data[count] = static_cast<const std::uint8_t*>(p);
    lengths[count] = n;
    ++count;
    return true;
  }

  const std::uint8_t* data[kMaxChunks] = {};
  std::uint32_t lengths[kMaxChunks] = {};
  std::uint32_t count = 0;
};
