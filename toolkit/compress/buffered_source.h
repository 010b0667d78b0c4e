#pragma once
// BufferedSource: a reader over a DataSource with a read-ahead buffer, for
// coders that take single bytes (cheap: a load from the buffer) and whole
// blocks (what is buffered, then straight from the source). The source
// sees reads of chunkSize (4000) bytes.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"

class DataSource;
class IoParams;
class LogSink;

class BufferedSource {
 public:
  static constexpr std::uint32_t kDefaultChunk = 4000;

  BufferedSource();
  BufferedSource(const BufferedSource&) = delete;
  BufferedSource& operator=(const BufferedSource&) = delete;
  virtual ~BufferedSource() = default;

  // The source is not owned. A different source starts afresh: its
  // failure and end flags are cleared and the read-ahead of the previous
  // one is dropped.
  void setSource(DataSource* s);
  // A value below 100 is raised to 100.
  void setChunkSize(std::uint32_t bytes);

  // The next byte 0..255, or -1 at the end or on failure (failed tells
  // which).
  int getByte(LogSink* log, IoParams* io);
  // Up to n bytes: the buffered ones first, then one counted read from the
  // source for the rest. *count is what was delivered.
  bool readBlock(void* out, std::uint32_t n, std::uint32_t* count, bool* endOfStream, IoParams* io, LogSink* log);

  std::uint32_t chunkSize = kDefaultChunk;
  std::uint32_t readPos = 0;
  ByteBuffer buffer;
  DataSource* source = nullptr;
  bool atEnd = false;
  bool failed = false;

 private:
  bool refill(LogSink* log, IoParams* io);
};
