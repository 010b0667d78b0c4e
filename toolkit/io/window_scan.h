#pragma once
// The 4-byte signature search over a file read in 20000-byte blocks, shared
// by FileDataSource and RandomAccessReader: bytes that could start a match
// across a block boundary are kept at the front of the next block.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "toolkit/io/file_handle.h"

namespace window_scan {

constexpr std::uint32_t kBlock = 20000;

inline std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// read(dst, max) -> bytes delivered (0 at the end or on failure). Returns
// the offset of the first window equal to a or b (from where the scan
// started), or -1; totalRead is what the reads delivered, matched the value
// found.
template <class Read>
std::int64_t find(std::uint32_t a, std::uint32_t b, Read read, std::uint64_t& totalRead, std::uint32_t& matched) {
  totalRead = 0;
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[kBlock]);
  if (!block) return -1;
  std::uint32_t held = read(block.get(), kBlock);
  totalRead = held;
  if (held < 4) return -1;
  // Offset (from the scan start) of block[0].
  std::uint64_t base = 0;
  for (std::uint32_t i = 0;;) {
    for (; i + 4 <= held; ++i) {
      const std::uint32_t v = le32(block.get() + i);
      if (v == a || v == b) {
        matched = v;
        return static_cast<std::int64_t>(base + i);
      }
    }
    const std::uint32_t keep = held - i;
    std::memmove(block.get(), block.get() + i, keep);
    base += i;
    i = 0;
    const std::uint32_t got = read(block.get() + keep, kBlock - keep);
    if (got == 0) return -1;
    totalRead += got;
    held = keep + got;
  }
}

// The same over an open file from its current position; the file pointer
// ends after what was read.
inline std::int64_t findInFile(FileHandle& file, std::uint32_t a, std::uint32_t b, std::uint64_t& totalRead,
                               std::uint32_t& matched, LogSink* log) {
  auto read = [&](std::uint8_t* dst, std::uint32_t max) -> std::uint32_t {
    std::uint32_t got = 0;
    bool eof = false;
    return file.readBytes(dst, max, got, eof, log) ? got : 0;
  };
  return find(a, b, read, totalRead, matched);
}

}  // namespace window_scan
