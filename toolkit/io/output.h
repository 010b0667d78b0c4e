#pragma once
// Output: the byte sink every long operation writes. writeToSink is the raw
// write of a kind of sink; the write entries add the encoder stage, the
// 64-bit count, the running Adler-32, the rate outputs and an abort check
// after every write. The base accepts and discards every write.
//
// OutputCounter discards and counts; OutputHolder owns one Output.
#include <cstdint>

class ByteBuffer;
class ByteTransform;
class CharBuilder;
class IoParams;
class LogSink;
class PerfMonitor;
class ProgressMonitor;

class Output {
 public:
  static constexpr std::uint32_t kEncodePiece = 2048;
  enum Kind { kOther = 0, kBuffer = 1, kFile = 2 };

  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  virtual ~Output();

  virtual bool writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams* io, LogSink* log);
  virtual bool seekToEnd(LogSink* log);
  virtual bool seekAbsolute(std::int64_t position, LogSink* log);
  virtual std::int64_t getPosition();
  virtual bool resetOutput(LogSink* log);

  // A null pointer or 0 bytes writes nothing and succeeds.
  bool writeBytes(const void* bytes, std::uint32_t n, IoParams* io, LogSink* log);
  bool writeBytesIo(const void* bytes, std::uint32_t n, IoParams* io, LogSink* log) {
    return writeBytes(bytes, n, io, log);
  }
  bool writeBytesIfAny(const void* bytes, std::uint32_t n, IoParams* io, LogSink* log) {
    return writeBytes(bytes, n, io, log);
  }
  bool writeBytesPM(const void* bytes, std::uint32_t n, ProgressMonitor* monitor, LogSink* log);
  bool writeCharsPM(const char* chars, std::uint32_t n, ProgressMonitor* monitor, LogSink* log) {
    return writeBytesPM(chars, n, monitor, log);
  }
  bool writeBytesIfAnyPM(const void* bytes, std::uint32_t n, ProgressMonitor* monitor, LogSink* log) {
    return writeBytesPM(bytes, n, monitor, log);
  }
  bool writeString(const char* text, IoParams* io, LogSink* log);
  bool writeStringPM(const char* text, ProgressMonitor* monitor, LogSink* log);
  bool writeSb(const CharBuilder& text, IoParams* io, LogSink* log);
  bool writeSbIo(const CharBuilder& text, IoParams* io, LogSink* log) { return writeSb(text, io, log); }
  bool writeSbPM(const CharBuilder& text, ProgressMonitor* monitor, LogSink* log);
  bool writeDb(const ByteBuffer& bytes, IoParams* io, LogSink* log);
  bool writeByteBuffer(const ByteBuffer& bytes, IoParams* io, LogSink* log) { return writeDb(bytes, io, log); }
  bool writeDbPM(const ByteBuffer& bytes, ProgressMonitor* monitor, LogSink* log);

  // Little-endian integers and single bytes: straight to the sink, through
  // the encoder, without a log line or an abort check.
  bool writeUInt16(std::uint16_t value, IoParams* io, LogSink* log);
  bool writeUInt32(std::uint32_t value, IoParams* io, LogSink* log);
  bool writeUInt64(std::uint64_t value, IoParams* io, LogSink* log);
  bool writeUInt16PM(std::uint16_t value, ProgressMonitor* monitor, LogSink* log);
  bool writeUInt32PM(std::uint32_t value, ProgressMonitor* monitor, LogSink* log);
  bool writeUInt64PM(std::uint64_t value, ProgressMonitor* monitor, LogSink* log);
  bool writeByte(std::uint8_t value, IoParams* io, LogSink* log);

  // Owned; another one replaces (and deletes) the current one.
  void setEncoder(ByteTransform* t);
  void detachEncoder() { encoder = nullptr; }

  // Around an inflation: zeroes the rate outputs and starts the rate clock;
  // with a monitor given, perfMonitor opens and closes a chunk.
  void beginRateChunk(ProgressMonitor* monitor, LogSink* log);
  void endRateChunk(ProgressMonitor* monitor, LogSink* log);

  ByteTransform* encoder = nullptr;
  std::int32_t outputKind = kOther;
  // Set when a write fails or is aborted; never cleared.
  bool failed = false;
  std::uint64_t numBytesWritten = 0;
  bool adlerEnabled = false;
  std::uint32_t adler32 = 1;
  // After a write: true tells the monitor consumeProgress(n), false runs
  // its abortCheck.
  bool progressByBytes = false;
  std::uint32_t startTick = 0;
  // Optional rate outputs, owned by whoever sets them.
  std::uint32_t* rateOut = nullptr;
  std::uint64_t* countOut = nullptr;
  // Not owned; told of every write while a monitor is given.
  PerfMonitor* perfMonitor = nullptr;
  std::int64_t expectedTotal = 0;
  std::uint32_t* percentOut = nullptr;

 private:
  void rateUpdate(std::uint32_t n, ProgressMonitor* monitor, LogSink* log);
  // Rate, checksum, sink, count and the monitor step for bytes ready to go.
  bool sinkWrite(const std::uint8_t* bytes, std::uint32_t n, IoParams* io, LogSink* log, bool logSinkFailure);
  bool writeInteger(std::uint64_t value, std::uint32_t size, IoParams* io, LogSink* log);
};

class OutputCounter : public Output {
 public:
  bool writeToSink(const std::uint8_t*, std::uint32_t n, IoParams*, LogSink*) override {
    position += n;
    return true;
  }
  bool seekToEnd(LogSink*) override { return true; }
  bool seekAbsolute(std::int64_t p, LogSink*) override {
    position = static_cast<std::uint64_t>(p);
    return true;
  }
  std::int64_t getPosition() override { return static_cast<std::int64_t>(position); }
  bool resetOutput(LogSink*) override {
    position = 0;
    return true;
  }

  std::uint64_t position = 0;
};

class OutputHolder {
 public:
  explicit OutputHolder(Output* output = nullptr) : m_output(output) {}
  OutputHolder(const OutputHolder&) = delete;
  OutputHolder& operator=(const OutputHolder&) = delete;
  ~OutputHolder() { delete m_output; }
  Output* get() const { return m_output; }
  void set(Output* output) {
    if (output != m_output) delete m_output;
    m_output = output;
  }
  Output* release() {
    Output* o = m_output;
    m_output = nullptr;
    return o;
  }

 private:
  Output* m_output;
};
