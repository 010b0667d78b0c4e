#include "toolkit/net/bandwidth_throttle.h"

#include <algorithm>

#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_time.h"
#include "toolkit/io/progress_monitor.h"

void BandwidthThrottle::reset() {
  for (ThrottleBucket& b : buckets) {
    b.startTick = 0;
    b.bytes = 0;
  }
}

std::uint64_t BandwidthThrottle::windowRate(std::uint64_t& windowBytes, std::uint32_t& oldestStart) {
  windowBytes = 0;
  oldestStart = 0;
  const std::uint32_t now = GetTickCount();
  if (now < kWindowMs) return 0;
  for (ThrottleBucket& b : buckets) {
    if (b.bytes == 0 || b.startTick == 0) continue;
    if (b.startTick < now - kWindowMs) {
      b.startTick = 0;
      b.bytes = 0;
      continue;
    }
    windowBytes += b.bytes;
    if (oldestStart == 0 || b.startTick < oldestStart) oldestStart = b.startTick;
  }
  if (windowBytes == 0 || now < oldestStart) return 0;
  const std::uint32_t span = std::max(now - oldestStart, kMinSpanMs);
  return windowBytes * 1000 / span;
}

bool BandwidthThrottle::waitForGo(std::uint32_t n, ProgressMonitor* monitor, LogSink* log) {
  if (limit <= 0 || n == 0) return false;
  std::uint64_t windowBytes = 0;
  std::uint32_t oldest = 0;
  windowRate(windowBytes, oldest);
  const std::uint32_t now = GetTickCount();
  if (now < oldest) {
    reset();
    return false;
  }
  ThrottleBucket* current = nullptr;
  std::uint32_t index = 0;
  for (std::uint32_t i = 0; i < kBuckets; ++i) {
    ThrottleBucket& b = buckets[i];
    if (b.startTick == 0) continue;
    if (b.startTick > now) {
      b.startTick = 0;
      b.bytes = 0;
      continue;
    }
    if (now - b.startTick <= kBucketMs) {
      current = &b;
      index = i;
      break;
    }
  }
  if (!current) {
    for (std::uint32_t i = 0; i < kBuckets; ++i) {
      if (buckets[i].startTick == 0) {
        current = &buckets[i];
        current->startTick = now;
        current->bytes = 0;
        index = i;
        break;
      }
    }
  }
  if (!current) {
    reset();
    return false;
  }
  current->bytes += n;
  lastBucket = index;

  // Measured against the oldest bucket seen before n was charged: after an
  // idle window (oldest 0) the elapsed time is the whole tick count.
  const std::int64_t elapsed = static_cast<std::int64_t>(now - oldest);
  const std::int64_t needed = static_cast<std::int64_t>((n + windowBytes) * 1000 / static_cast<std::uint64_t>(limit));
  if (needed <= elapsed) return false;
  const std::uint32_t wait = static_cast<std::uint32_t>(std::min<std::int64_t>(needed - elapsed, kMaxSleepMs));

  const std::uint32_t heartbeat = monitor ? monitor->heartbeatMs() : 0;
  if (heartbeat == 0 || wait < heartbeat) {
    Sleep(wait);
    return false;
  }
  for (std::uint32_t slept = 0; slept < wait;) {
    const std::uint32_t slice = std::min(wait - slept, heartbeat);
    Sleep(slice);
    slept += slice;
    if (monitor->abortCheck(log)) return true;
  }
  return false;
}

void BandwidthThrottle::adjustLast(std::int32_t correction) {
  if (lastBucket >= kBuckets) return;
  std::uint64_t& bytes = buckets[lastBucket].bytes;
  if (correction < 0 && static_cast<std::uint64_t>(-static_cast<std::int64_t>(correction)) >= bytes) {
    bytes = 0;
  } else {
    bytes = static_cast<std::uint64_t>(static_cast<std::int64_t>(bytes) + correction);
  }
}
