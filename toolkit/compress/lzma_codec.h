#pragma once
// Lzma: the LZMA SDK's LzmaDec and LzmaEnc coders (LZMA1) on the toolkit's
// sources and outputs, for zip method 14 and LZMA-alone data.
//
// Decoding reads the 5 property bytes (and, when asked, the 8-byte size of
// the LZMA-alone layout) from the source, then decodes through 64 KB
// buffers; with a known size it stops exactly there, so the size bounds
// the output. The dictionary is never larger than the data can need: the
// smaller of the declared size and the known uncompressed size (at least
// 4 KiB); with an unknown size a dictionary over 1.5 GiB is refused.
//
// Encoding writes the properties 5D 00 00 00 01 (the SDK's level 5: 16 MiB
// dictionary, lc 3, lp 0, pb 2, binary tree of 4 hash bytes, 32 fast bytes,
// one thread) and the data without an end marker.
//
// The result codes logged as "LzmaError" are the SDK's: 1 corrupt data or
// a stream ending before its size, 8 the source ran out, 9 the output
// refused the data; 13 is an abort through the progress monitor.
#include <cstdint>

class BufferedSource;
class ByteBuffer;
class ChunkedOutput;
class DataSource;
class IoParams;
class LogSink;
class Output;

class Lzma {
 public:
  static constexpr std::uint64_t kUnknownSize = ~0ull;
  static constexpr std::uint32_t kBufferSize = 65536;
  static constexpr std::uint32_t kMaxUnknownDictionary = 3u << 29;  // 1.5 GiB
  static constexpr int kAborted = 13;

  // Decodes to the output (null: decode only) and flushes it.
  static bool decodeStream(ChunkedOutput* output, BufferedSource* source, bool readSize, std::uint64_t size,
                           IoParams* io, LogSink* log);
  static bool decodeSourceToOutput(Output* output, DataSource* source, bool readSize, std::uint64_t size, IoParams* io,
                                   LogSink* log);
  // Replaces out by the decoded bytes.
  static bool decodeBytes(const void* data, std::uint32_t length, bool readSize, std::uint64_t size, ByteBuffer& out,
                          IoParams* io, LogSink* log);
  // The 5 property bytes, then the LZMA data of the whole source.
  static bool encodeSourceToOutput(DataSource* source, Output* output, std::uint64_t expectedSize, LogSink* log);
};
