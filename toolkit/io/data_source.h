#pragma once
// DataSource: the byte source every long operation reads. readSource is the
// raw read of a kind of source; the counting paths (readCounted, readChunk
// and the copies) add the 64-bit count, the running CRC-32, the decoder and
// an abort check after every chunk. Copies move 20000-byte chunks.
//
// readSource fills at most maxBytes, sets *numRead (0 first) and
// *endOfData once the data is exhausted, and answers false only on an
// error; a successful read may deliver 0 bytes without the end flag.
//
// MemDataSource reads a memory block, borrowed or owned.
#include <cstdint>

#include "toolkit/io/crc32.h"

class ByteBuffer;
class ByteTransform;
class CharBuilder;
class IoParams;
class LogSink;
class Output;
class ProgressMonitor;

class DataSource {
 public:
  static constexpr std::uint32_t kChunk = 20000;
  static constexpr std::uint32_t kChunkBlock = 20008;

  DataSource() = default;
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;
  virtual ~DataSource();

  virtual void releaseData();
  virtual bool readSource(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, bool* endOfData, IoParams* io,
                          std::uint32_t timeoutMs, LogSink* log);
  virtual bool readSourceDb(ByteBuffer* out, bool* endOfData, IoParams* io, std::uint32_t maxBytes,
                            std::uint32_t timeoutMs, LogSink* log);
  virtual bool endOfStream();
  virtual bool seekAbsolute(std::int64_t position, LogSink* log);
  virtual bool seekRelative(std::int64_t delta, LogSink* log);
  virtual std::int64_t getPosition();
  virtual void rewind();
  virtual bool scanForUint32(std::uint32_t value, LogSink* log);
  // Reads and discards n bytes (not counted, CRC'd or decoded); false when
  // the source ends first.
  virtual bool skipBytes(std::uint64_t n, IoParams* io, LogSink* log);
  // The piece the whole-source copies read at a time.
  virtual std::uint32_t copyChunk() const { return kChunk; }

  bool readCounted(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, bool* endOfData, IoParams* io,
                   std::uint32_t timeoutMs, LogSink* log);
  bool readSourcePM(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, ProgressMonitor* monitor,
                    LogSink* log);
  // The counting read answering its count; 0 on failure or abort.
  std::uint32_t readChunk(void* bytes, std::uint32_t maxBytes, IoParams* io, std::uint32_t timeoutMs, LogSink* log);
  std::uint32_t readChunkPM(void* bytes, std::uint32_t maxBytes, ProgressMonitor* monitor, LogSink* log);

  // Everything up to the end of the data.
  bool copyToOutput(Output* out, std::uint64_t* numCopied, IoParams* io, std::uint32_t timeoutMs, LogSink* log);
  bool copyToOutputPM(Output* out, std::uint64_t* numCopied, ProgressMonitor* monitor, LogSink* log);
  // Exactly n bytes; a source that ends first fails.
  bool copyNToOutput(Output* out, std::int64_t n, std::uint8_t* buffer, std::uint32_t bufferSize, IoParams* io,
                     std::uint32_t timeoutMs, LogSink* log);
  bool copyNToOutputPM(Output* out, std::int64_t n, ProgressMonitor* monitor, LogSink* log);
  bool copyNToOutputIo(Output* out, std::int64_t n, IoParams* io, std::uint32_t timeoutMs, LogSink* log);
  bool copyNToOutputBufPM(Output* out, std::int64_t n, std::uint8_t* buffer, std::uint32_t bufferSize,
                          ProgressMonitor* monitor, LogSink* log);
  // The CRC-32 and length of the rest of the source; the source's own
  // count, CRC and decoder are untouched. False when a read fails or the
  // monitor reports an abort.
  bool scanCrc32(std::uint32_t* crc, std::uint64_t* numBytes, ProgressMonitor* monitor, LogSink* log);

  std::uint64_t getNumBytesRead() const { return numBytesRead; }
  std::uint32_t getCrc() const { return crc.getValue(); }
  // Owned; another one replaces (and deletes) the current one.
  void setDecoder(ByteTransform* t);
  // Forgets the decoder without deleting it.
  void detachDecoder() { decoder = nullptr; }

  Crc32 crc;
  ByteTransform* decoder = nullptr;
  std::uint64_t numBytesRead = 0;
  bool crcEnabled = false;
  // After each chunk: true tells the monitor consumeProgress(n), false runs
  // its abortCheck.
  bool progressByBytes = false;

 protected:
  // Count, CRC and decoding of a chunk just read; false when the decoder
  // refuses it.
  bool accountChunk(std::uint8_t* bytes, std::uint32_t n, LogSink* log);
  // The monitor step after a chunk; true when the operation must stop.
  bool monitorStopsAfter(IoParams* io, std::uint32_t n, LogSink* log);
};

class MemDataSource : public DataSource {
 public:
  MemDataSource() = default;
  ~MemDataSource() override;

  // Borrowed: the caller keeps the block alive.
  void setData(const void* bytes, std::uint32_t n);
  // Owned (a heapBlockAlloc block): freed by the source.
  void takeData(void* bytes, std::uint32_t n);
  void takeByteBuffer(ByteBuffer& buffer);
  void takeCharBuilder(CharBuilder& text);
  void clear();

  void releaseData() override { clear(); }
  bool readSource(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, bool* endOfData, IoParams* io,
                  std::uint32_t timeoutMs, LogSink* log) override;
  bool readSourceDb(ByteBuffer* out, bool* endOfData, IoParams* io, std::uint32_t maxBytes, std::uint32_t timeoutMs,
                    LogSink* log) override;
  bool endOfStream() override { return position >= length; }
  bool seekAbsolute(std::int64_t position, LogSink* log) override;
  bool seekRelative(std::int64_t delta, LogSink* log) override;
  std::int64_t getPosition() override { return static_cast<std::int64_t>(position); }
  void rewind() override { position = 0; }
  bool scanForUint32(std::uint32_t value, LogSink* log) override;
  bool skipBytes(std::uint64_t n, IoParams* io, LogSink* log) override;

  bool owned = false;
  const std::uint8_t* data = nullptr;
  std::uint64_t length = 0;
  std::uint64_t position = 0;

 private:
  void use(const void* bytes, std::uint32_t n, bool own);
};

// The first offset from `from` where 4 bytes read as a little-endian value
// equal `value`, or -1. Used by the scans of the sources and MemoryData.
std::int64_t findUint32Le(const std::uint8_t* bytes, std::uint64_t length, std::uint64_t from, std::uint32_t value);
