#pragma once
// StreamImpl: the implementation of the public stream, a conduit from a
// source to a sink. The read side takes bytes from the source file (or a
// part of it), else a source endpoint, else the source buffer that an
// upstream stream or a writer fills. The write side puts bytes into the sink
// file, else a sink endpoint, else the sink buffer that a downstream stream
// or a reader drains. Other components read a stream as a ReadableEndpoint
// or a DataSource and write into it through a StreamOutput.
//
// Two modes turn the stream's own methods around:
//   running    (RunStream pumps source to sink): reads take what the pump
//              wrote to the sink buffer, writes feed the source buffer the
//              pump reads, WriteClose closes that buffer and so ends the run;
//   producing  (a toolkit producer writes through a StreamOutput while the
//              caller reads): without a sink, the producer's bytes go into
//              the source buffer, where the caller's reads find them.
//
// Reads log into readLog and writes into writeLog, so a reading and a
// writing thread never share a log; each method's log reaches the main log
// under the stream's lock when it ends. Reads and writes do not hold the
// stream's lock while they wait.
#include <atomic>
#include <cstdint>

#include "toolkit/api/stream_buffer.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/byte_queue.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output.h"
#include "toolkit/io/readable_endpoint.h"

class FileDataSource;
class ProgressEventSink;

// A source or sink object other than a file or a stream.
class StreamEndpoint : public SharedObject {
 public:
  virtual void unused() {}
  virtual bool write(const std::uint8_t* data, std::uint32_t n, std::uint32_t timeoutMs, IoParams* io,
                     LogSink* log) = 0;
  virtual bool canWrite() = 0;
  virtual bool read(ByteBuffer& out, std::uint32_t maxBytes, std::uint32_t timeoutMs, IoParams* io, LogSink* log) = 0;
  virtual bool canRead() = 0;
  virtual bool hasData() = 0;
  virtual bool endOfStream() = 0;
  virtual bool isConnected() = 0;
  virtual std::int64_t length() = 0;
  virtual void close(LogSink* log) = 0;
};

class StreamImpl : public ImplBase, public ReadableEndpoint, public DataSource, public EndpointCopyTarget {
 public:
  static constexpr std::int32_t kClassId = 35;
  static constexpr std::uint32_t kDefaultChunk = 65536;
  static constexpr std::uint32_t kDefaultTimeoutMs = 30000;

  // Fail reasons.
  enum : std::int32_t { kNoFailure = 0, kTimedOut = 1, kAborted = 2, kAtEnd = 3, kOtherFailure = 4, kNoBuffer = 5 };

  static StreamImpl* create();
  ~StreamImpl() override;

  void setVerboseLogging(bool on) override;
  void setDebugLogPath(MultiString& path) override;

  // Properties.
  std::uint32_t getReadTimeoutMs() const { return m_readTimeoutMs; }
  void setReadTimeoutMs(std::uint32_t ms) { m_readTimeoutMs = ms; }
  std::uint32_t getWriteTimeoutMs() const { return m_writeTimeoutMs; }
  void setWriteTimeoutMs(std::uint32_t ms) { m_writeTimeoutMs = ms; }
  std::uint32_t getChunkSize() const { return m_chunkSize; }
  void setChunkSize(std::uint32_t n) { m_chunkSize = n; }
  void getStringCharset(MultiString& out);
  void setStringCharset(MultiString& name);
  bool getStringBom() const { return m_stringBom; }
  void setStringBom(bool on) { m_stringBom = on; }
  void getSourceFile(MultiString& out);
  void setSourceFile(MultiString& path);
  void getSinkFile(MultiString& out);
  void setSinkFile(MultiString& path);
  std::int32_t getSourceFilePart() const { return m_sourceFilePart; }
  void setSourceFilePart(std::int32_t n);
  std::int32_t getSourceFilePartSize() const { return m_sourceFilePartSize; }
  void setSourceFilePartSize(std::int32_t n);
  std::int64_t getLength();
  std::int32_t getLength32();
  void setLength(std::int64_t n);
  void setLength32(std::int32_t n) { setLength(n); }

  // Configuration.
  bool SetSourceStream(StreamImpl* upstream);
  bool SetSinkStream(StreamImpl* downstream);
  bool SetSourceString(MultiString& text, MultiString& charset);
  bool SetSourceBytes(const ByteBuffer& bytes);
  void Reset();
  bool NumberByName(MultiString& name, MultiString& out);
  bool setSourceEndpoint(StreamEndpoint* ep);
  bool setSinkEndpoint(StreamEndpoint* ep);
  bool prepareBuffers(LogSink* log);
  bool hasSource();
  bool hasSink();
  void closeSourceFile();
  void closeSinkFile();

  // Queries.
  bool EndOfStream();
  bool endOfStreamQuick() const;
  bool DataAvailable();
  bool CanRead();
  bool CanWrite();
  bool IsWriteClosed() const { return m_writeEnded; }
  std::int32_t ReadFailReason() const { return m_readFailReason; }
  std::int32_t WriteFailReason() const { return m_writeFailReason; }
  std::int64_t numReceived() const { return m_numReceived; }
  std::int64_t numSent() const { return m_numSent; }
  bool isRunning() const { return m_running; }

  // Reads.
  bool ReadBytes(ByteBuffer& out, ProgressEventSink* sink);
  bool ReadBd(ByteBuffer& bytes, ProgressEventSink* sink);
  bool ReadBytesENC(MultiString& encoding, MultiString& out, ProgressEventSink* sink);
  bool ReadNBytes(std::uint32_t n, ByteBuffer& out, ProgressEventSink* sink);
  bool ReadNBytesENC(std::uint32_t n, MultiString& encoding, MultiString& out, ProgressEventSink* sink);
  bool ReadString(MultiString& out, ProgressEventSink* sink);
  bool ReadSb(MultiString& text, ProgressEventSink* sink);
  bool ReadToCRLF(MultiString& out, ProgressEventSink* sink);
  bool ReadUntilMatch(MultiString& match, MultiString& out, ProgressEventSink* sink);

  // Writes.
  bool WriteBytes(const ByteBuffer& bytes, ProgressEventSink* sink);
  bool WriteBd(const ByteBuffer& bytes, ProgressEventSink* sink) { return WriteBytes(bytes, sink); }
  bool WriteByte(std::int32_t value, ProgressEventSink* sink);
  bool WriteBytesENC(MultiString& text, MultiString& encoding, ProgressEventSink* sink);
  bool WriteString(MultiString& text, ProgressEventSink* sink);
  bool WriteSb(MultiString& text, ProgressEventSink* sink);
  bool WriteClose(ProgressEventSink* sink);

  // The pump: source to sink until the source ends; the sink is closed
  // afterwards in every case.
  bool RunStream(ProgressEventSink* sink);

  // Faces and steps for other components.
  ByteQueue* pendingBuffer() override { return &m_pending; }
  bool receiveBytes(ByteBuffer* out, std::uint32_t maxBytes, std::uint32_t timeoutMs, bool* endOfData, IoParams* io,
                    LogSink* log) override;
  bool isConnected(LogSink* log) override;
  bool readSource(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, bool* endOfData, IoParams* io,
                  std::uint32_t timeoutMs, LogSink* log) override;
  bool readSourceDb(ByteBuffer* out, bool* endOfData, IoParams* io, std::uint32_t maxBytes, std::uint32_t timeoutMs,
                    LogSink* log) override;
  bool endOfStream() override { return EndOfStream(); }
  bool writeToSink(const std::uint8_t* data, std::uint32_t n, IoParams* io, LogSink* log) override;
  bool writeCore(const std::uint8_t* data, std::uint32_t n, IoParams* io, LogSink* log);
  bool beginProducing(bool backPressure, LogSink* log);
  bool endProducing(LogSink* log);
  bool takeAvailable(ByteBuffer& out, LogSink* log);
  void closeSink(LogSink* log);
  std::int64_t computeLength(LogSink* log);

 private:
  StreamImpl();
  friend class StreamMethod;

  bool readsSinkBuffer() const { return m_running || m_pumped; }
  std::uint32_t chunk() const { return m_chunkSize ? m_chunkSize : kDefaultChunk; }
  void clearSource();
  void clearSink();
  bool ensureSourceBuffer(LogSink* log);
  bool ensureSinkBuffer(LogSink* log);
  // The buffer of the slot, made with its semaphore when there is none.
  StreamBuffer* sourceBufferOrNew(LogSink* log);
  bool finishRead(bool result);
  bool finishWrite(bool result);
  bool setSourceData(ByteBuffer& bytes, bool mayAdopt);
  bool shareBuffer(const char* method, StreamImpl* other, bool asSource);
  // Opens the source file and moves to its part; 0 ready, 1 open failed,
  // 2 nothing to read.
  int openSourceFile(LogSink* log);
  std::int64_t sourcePartLength(std::int64_t size) const;
  bool readFromSource(ByteBuffer& out, std::uint32_t maxBytes, std::uint32_t timeoutMs, IoParams* io, LogSink* log);
  bool readStreamChunk(ByteBuffer& out, bool useGivenTimeout, std::uint32_t timeoutMs, bool* eos, IoParams* io,
                       LogSink* log);
  bool readCore(ByteBuffer& out, std::uint32_t timeoutMs, IoParams* io, LogSink* log);
  bool readUntil(const ByteBuffer& match, MultiString& out, IoParams* io, LogSink* log);
  bool writeStringCore(MultiString& text, ProgressEventSink* sink);
  void countRead(std::uint32_t n);
  void countWrite(std::uint32_t n);

  ByteQueue m_pending;
  std::atomic<std::int64_t> m_numReceived{0};
  std::atomic<std::int64_t> m_numSent{0};
  std::int32_t m_sourceFilePart = 0;
  std::int32_t m_sourceFilePartSize = 0;
  VexmoorLog m_readLog;
  VexmoorLog m_writeLog;
  StreamBufferSlot m_sourceSlot;
  StreamBufferSlot m_sinkSlot;
  std::int64_t m_length = -1;
  FileDataSource* m_sourceReader = nullptr;
  std::int64_t m_remainingSourceBytes = 0;
  Output* m_sinkWriter = nullptr;
  StreamEndpoint* m_sourceEndpoint = nullptr;
  StreamEndpoint* m_sinkEndpoint = nullptr;
  std::atomic<bool> m_sinkClosed{false};
  std::atomic<bool> m_writeEnded{false};
  std::atomic<bool> m_sourceEnded{false};
  std::atomic<std::int32_t> m_readFailReason{0};
  std::atomic<std::int32_t> m_writeFailReason{0};
  MultiString m_stringCharset;
  std::int32_t m_stringCodePage = 65001;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_producing{false};
  // Set by RunStream until Reset: the stream's own reads go on taking what
  // the pump left in the sink buffer after the run.
  std::atomic<bool> m_pumped{false};
  std::uint32_t m_readTimeoutMs = kDefaultTimeoutMs;
  std::uint32_t m_writeTimeoutMs = kDefaultTimeoutMs;
  bool m_stringBom = false;
  MultiString m_sourceFile;
  MultiString m_sinkFile;
  std::uint32_t m_chunkSize = kDefaultChunk;
  // Bytes of the last writeToSink that reached the sink (an endpoint write
  // that fails part-way has written its first pieces).
  std::uint32_t m_lastWritten = 0;
};

// An Output that writes into a stream through its write step.
class StreamOutput : public Output {
 public:
  StreamOutput() = default;
  explicit StreamOutput(StreamImpl* stream);
  ~StreamOutput() override;
  bool writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams* io, LogSink* log) override;

 private:
  StreamImpl* m_stream = nullptr;
};
