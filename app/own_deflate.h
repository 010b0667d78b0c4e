#pragma once
// The application's own deflate compressor: one source, pulled through a read
// function, becomes one raw deflate stream (no zlib or gzip framing), pushed
// through a flush function. Hash chains with lazy matching over a sliding
// 32 KB window, per-block Huffman trees.
#include <cstdint>
#include <memory>

// Reads up to `size` bytes into `buffer`: the count, 0 at the end of the
// input, -1 on failure (the compressor treats it as the end).
using DeflateReadFn = int (*)(void* param, std::uint8_t* buffer, unsigned size);

// Writes the first *count bytes of `buffer` and sets *count to 0 when the
// write returned a non-zero count.
using DeflateFlushFn = void (*)(void* param, const std::uint8_t* buffer, unsigned* count);

struct DeflateState;
struct DeflateStateDeleter {
  void operator()(DeflateState* state) const;
};
using DeflateStatePtr = std::unique_ptr<DeflateState, DeflateStateDeleter>;

// A fresh state for one source, compressed at `level` (1 to 8 are accepted).
DeflateStatePtr createDeflateState(DeflateReadFn read, DeflateFlushFn flush, void* param, int level);

// Compresses the whole source and returns the stream's length in bytes.
// `outBuffer` (`outSize` bytes, at least 16) holds the output between
// flushes. Level 8 and 9 set bit 1 (value 2) of *generalFlag, levels 1 and 2
// bit 2 (value 4); *internalAttributes is left as it is.
std::uint64_t deflateStream(DeflateState& state, std::uint8_t* outBuffer, unsigned outSize,
                            std::uint16_t* internalAttributes, std::uint16_t* generalFlag);

// The text of the last failed consistency check, or null when none failed.
// Any message means the stream must not be used.
const char* deflateError(const DeflateState& state);
