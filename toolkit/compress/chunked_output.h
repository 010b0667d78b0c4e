#pragma once
// ChunkedOutput: an Output between a coder that writes single bytes or
// small blocks and a target Output that works best with large writes. It
// gathers bytes (single ones in a fixed 1024-byte block, then a pending
// buffer) and hands them to the target once more than the threshold (4000
// bytes) is pending, and on flush. The destructor does not flush: pending
// bytes are dropped, so every user flushes when done.
//
// A failed append or hand-over sets `failed`; it stays set, and writes
// report it, until a different target is set.
//
// Seeks hand the pending bytes over first. The position is the target's,
// asked once and then counted, plus what is pending: while it is set, the
// target is written only through this object.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/output.h"

class ChunkedOutput : public Output {
 public:
  static constexpr std::uint32_t kChunkSize = 1024;
  static constexpr std::uint32_t kDefaultThreshold = 4000;

  ChunkedOutput();
  ~ChunkedOutput() override = default;

  // The target is not owned.
  void setTarget(Output* output);
  // A value below 100 is raised to 100.
  void setThreshold(std::uint32_t bytes);

  bool putByte(std::uint8_t b, IoParams* io, LogSink* log);
  bool putByte(std::uint8_t b, IoParams* io) { return putByte(b, io, &quietLog); }
  // Appends itemSize * itemCount bytes; the item count, or 0 while failed.
  std::uint32_t write(const void* data, std::uint32_t itemSize, std::uint32_t itemCount, IoParams* io, LogSink* log);
  std::uint32_t write(const void* data, std::uint32_t itemSize, std::uint32_t itemCount, IoParams* io) {
    return write(data, itemSize, itemCount, io, &quietLog);
  }
  // Hands everything pending to the target (without a target the bytes are
  // dropped); pending is empty afterwards in every case.
  bool flush(IoParams* io, LogSink* log);
  bool flush(IoParams* io) { return flush(io, &quietLog); }

  bool writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams* io, LogSink* log) override;
  bool seekToEnd(LogSink* log) override;
  bool seekAbsolute(std::int64_t position, LogSink* log) override;
  std::int64_t getPosition() override;

  std::uint8_t chunk[kChunkSize] = {};
  std::uint32_t chunkCount = 0;
  std::uint32_t threshold = kDefaultThreshold;
  ByteBuffer pending;
  Output* target = nullptr;
  NullLog quietLog;
  bool failed = false;

 private:
  // The target's position after what was handed over; -1 when not known.
  std::int64_t m_targetPosition = -1;
  // Moves the single bytes to pending, behind what is there.
  bool moveChunk();
};
