#pragma once
// PerfMonitor measures the throughput of one direction of a transfer and
// reports the byte count and rate to the progress sink, at most once per
// event interval unless forced. Only active time counts: the pause between
// endPerformanceChunk and the next beginPerformanceChunk is left out. A
// tick count seen to go backwards (the 32-bit count wrapped) starts over.
// Not locked: one thread drives one direction of one socket at a time.
#include <cstdint>

class LogSink;
class ProgressEventSink;
class ProgressMonitor;

class PerfMonitor {
 public:
  enum Mode : std::int32_t { kSend = 1, kReceive = 2 };

  PerfMonitor();
  virtual ~PerfMonitor() = default;

  void reset(LogSink* log);
  void beginPerformanceChunk(LogSink* log);
  void endPerformanceChunk(ProgressMonitor* monitor, LogSink* log);
  void updatePerformance(std::uint32_t n, ProgressMonitor* monitor, LogSink* log);
  // n = a * b as a 64-bit product; nothing when either is 0.
  void updatePerformance32_2(std::uint32_t a, std::uint32_t b, ProgressMonitor* monitor, LogSink* log);
  void forcePerfUpdate(ProgressMonitor* monitor, LogSink* log);

  std::uint64_t totalMs = 0;
  std::uint64_t totalBytes = 0;
  std::uint32_t chunkStartTick = 0;
  std::uint64_t chunkBytes = 0;
  std::uint32_t lastEventTick = 0;
  std::uint64_t lastCount = 0;
  std::uint64_t lastRate = 0;
  std::uint32_t eventIntervalMs = 400;
  std::int32_t mode = 0;

 private:
  void addBytes(std::uint64_t n, ProgressMonitor* monitor, LogSink* log, const char* dataName);
  bool tickWrapped(std::uint32_t now) const { return now < chunkStartTick || now < lastEventTick; }
  void checkFireEvent(ProgressEventSink* sink, bool forced, LogSink* log);
};
