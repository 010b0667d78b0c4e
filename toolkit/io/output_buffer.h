#pragma once
// OutputBuffer: an Output into a caller's ByteBuffer, from where the buffer
// ends (or where seekAbsolute put it; a gap is filled with zeros). With a
// reroute size set, the content moves to a file once it would pass that
// size, and every later operation goes to the file.
#include <cstdint>

#include "toolkit/core/multi_string.h"
#include "toolkit/io/output.h"

class OutputFile;

class OutputBuffer : public Output {
 public:
  OutputBuffer();
  // Not owned; forgotten once it is no longer a valid buffer.
  explicit OutputBuffer(ByteBuffer* buffer);
  ~OutputBuffer() override;

  void setBuffer(ByteBuffer* buffer);
  ByteBuffer* getBuffer();
  bool reserve(std::uint32_t n);
  bool appendTo(ByteBuffer& out);
  // 0 never reroutes.
  void setRerouteSize(std::uint32_t size, const char* utf8Path);
  bool isRerouted() const { return rerouted; }
  void clearReroute();

  bool writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams* io, LogSink* log) override;
  bool seekToEnd(LogSink* log) override;
  bool seekAbsolute(std::int64_t position, LogSink* log) override;
  std::int64_t getPosition() override;
  bool resetOutput(LogSink* log) override;

  std::uint32_t m_idx = 0;
  bool bufferFailed = false;
  std::uint32_t rerouteSize = 0;
  MultiString reroutePath;
  bool rerouted = false;
  OutputFile* rerouteFile = nullptr;
  bool rerouteFailed = false;

 private:
  // The buffer, or null (and forgotten) when it is no longer valid.
  ByteBuffer* liveBuffer();
  bool reroute(IoParams* io, LogSink* log);

  ByteBuffer* buffer = nullptr;
};
