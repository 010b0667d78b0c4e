#pragma once
// BandwidthThrottle: the bytes-per-second limit of one direction of one
// socket, measured over five one-second buckets (a 5000 ms window). Before a
// transfer it sleeps as long as the limit demands, at most 10,000 ms per
// call, in heartbeat slices so the application can still abort. Takes no
// lock: one thread sends and one receives on a socket at a time.
#include <cstdint>

class LogSink;
class ProgressMonitor;

class ThrottleBucket {
 public:
  virtual ~ThrottleBucket() = default;
  std::uint32_t startTick = 0;  // 0: free
  std::uint64_t bytes = 0;
};

class BandwidthThrottle {
 public:
  static constexpr std::uint32_t kBuckets = 5;
  static constexpr std::uint32_t kWindowMs = 5000;
  static constexpr std::uint32_t kBucketMs = 1000;
  static constexpr std::uint32_t kMaxSleepMs = 10000;
  static constexpr std::uint32_t kMinSpanMs = 20;

  virtual ~BandwidthThrottle() = default;

  // 0 or below: no limit.
  void setLimit(std::int32_t bytesPerSecond) { limit = bytesPerSecond; }
  void reset();
  // Bytes per second over the window; frees expired buckets.
  std::uint64_t windowRate(std::uint64_t& windowBytes, std::uint32_t& oldestStart);
  // Sleeps before n bytes go; true when the application aborted meanwhile.
  bool waitForGo(std::uint32_t n, ProgressMonitor* monitor, LogSink* log);
  // Corrects the bucket the last waitForGo charged (never below 0).
  void adjustLast(std::int32_t correction);

  ThrottleBucket buckets[kBuckets];
  std::uint32_t lastBucket = 0;
  std::int64_t limit = 0;
};
