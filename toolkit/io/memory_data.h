#pragma once
// Random access by 64-bit offset over a memory block or a file, so that an
// archive in memory and one on disk are read by the same code.
//
// RandomAccessReader: an open file that remembers its position, so that
// reads at consecutive positions need no seek. MemoryData: the block, or the
// file read on demand through a one-range window (the last range asked for;
// a pointer it hands out stays valid until the next request).
// MemoryDataRangeSource: a DataSource over a byte range of a MemoryData.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/file_handle.h"

class LogSink;

class RandomAccessReader {
 public:
  RandomAccessReader() = default;
  RandomAccessReader(const RandomAccessReader&) = delete;
  RandomAccessReader& operator=(const RandomAccessReader&) = delete;

  bool open(const char* utf8Path, LogSink* log);
  void close();
  bool isOpen() const { return file.isOpen(); }
  std::int64_t fileSize64();
  bool seekTo(std::uint64_t position, LogSink* log);
  // Exactly n bytes at position into out (replaced).
  bool readExact(std::uint64_t position, std::uint32_t n, ByteBuffer* out, LogSink* log);
  // Up to n bytes; endOfFile tells whether the file ended first.
  bool readUpTo(std::uint64_t position, std::uint32_t n, ByteBuffer* out, bool* endOfFile, LogSink* log);
  bool readAt(std::uint64_t position, std::uint32_t n, ByteBuffer* out, LogSink* log);
  // From *position: the first 4 bytes equal to the value (little-endian);
  // *position becomes their offset and found holds them.
  bool scanForUint32(std::uint64_t* position, std::uint32_t value, ByteBuffer* found);
  bool scanFor2Uint32(std::uint64_t* position, std::uint32_t value1, std::uint32_t value2, ByteBuffer* found);

  FileHandle file;
  std::uint64_t filePosition = 0;

 private:
  // Seeks and makes room for n bytes; failurePoint names an allocation
  // failure in the log.
  bool prepare(std::uint64_t position, std::uint32_t n, ByteBuffer* out, int failurePoint, LogSink* log);
  bool readInto(std::uint32_t n, ByteBuffer* out, std::uint32_t& got, bool& eof, LogSink* log);
};

class MemoryData : public ObjectBase {
 public:
  MemoryData() = default;
  ~MemoryData() override;
  static MemoryData* create();

  // Memory-backed over the block; the previous block and window are kept.
  void setData(const void* bytes, std::uint32_t n);
  void setOwned(bool on) { owned = on; }
  bool setFromFile(const char* utf8Path, LogSink* log);
  const char* getFilePath() const { return filePath.getString(); }
  std::uint64_t size();

  // n bytes at offset, or null (logged).
  const std::uint8_t* getBytesAt(std::uint64_t offset, std::uint32_t n, LogSink* log);
  const std::uint8_t* getBytesAt32(std::uint32_t offset, std::uint32_t n, LogSink* log) {
    return getBytesAt(offset, n, log);
  }
  // Up to n bytes at offset; *got says how many.
  const std::uint8_t* getBytesAtMax(std::uint64_t offset, std::uint32_t n, std::uint32_t* got, LogSink* log);
  bool getUInt32At(std::uint64_t offset, std::uint8_t out[4], LogSink* log);
  // From *offset; on a match *offset is where it starts.
  const std::uint8_t* scanForUint32(std::uint64_t* offset, std::uint32_t value);
  const std::uint8_t* scanFor2Uint32(std::uint64_t* offset, std::uint32_t value1, std::uint32_t value2);

  void clear();
  // Frees the memory and closes the file; a file-backed object stays marked
  // so, and answers nothing until set again.
  void releaseAll();

  // The zip layer's tag of the archive object that opened this data.
  std::int32_t ownerNumber = 0;

  bool fileBacked = false;
  bool owned = true;
  const std::uint8_t* data = nullptr;
  std::uint32_t dataLen = 0;
  std::uint64_t windowOffset = 0;
  std::uint32_t windowLen = 0;
  ByteBuffer window;
  CharBuilder filePath;
  RandomAccessReader reader;

 private:
  const std::uint8_t* scan(std::uint64_t* offset, std::uint32_t value1, std::uint32_t value2);
};

class MemoryDataRangeSource : public DataSource {
 public:
  MemoryDataRangeSource() = default;
  // The range [start, start + length) of data (not owned).
  void setRange(MemoryData* data, std::uint64_t start, std::uint64_t length);

  bool readSource(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, bool* endOfData, IoParams* io,
                  std::uint32_t timeoutMs, LogSink* log) override;
  bool readSourceDb(ByteBuffer* out, bool* endOfData, IoParams* io, std::uint32_t maxBytes, std::uint32_t timeoutMs,
                    LogSink* log) override;
  bool endOfStream() override { return remaining <= 0; }
  bool seekAbsolute(std::int64_t position, LogSink* log) override;
  bool seekRelative(std::int64_t delta, LogSink* log) override;
  std::int64_t getPosition() override { return static_cast<std::int64_t>(curIndex - rangeStart); }
  void rewind() override;
  // Only a match wholly inside the range counts.
  bool scanForUint32(std::uint32_t value, LogSink* log) override;
  // False when the skip would pass the range end.
  bool skipBytes(std::uint64_t n, IoParams* io, LogSink* log) override;

  MemoryData* memData = nullptr;
  std::uint64_t rangeStart = 0;
  std::uint64_t rangeLength = 0;
  std::int64_t remaining = 0;
  std::uint64_t curIndex = 0;

 private:
  // The next bytes of the range (at most max), or null after logging why.
  const std::uint8_t* nextBytes(std::uint32_t max, std::uint32_t& got, LogSink* log);
};
