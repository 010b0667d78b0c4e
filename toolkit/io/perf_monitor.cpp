#include "toolkit/io/perf_monitor.h"

#include <limits>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/io/progress_monitor.h"

namespace {

bool detailed(LogSink* log) { return log && log->detailProgress; }

void trace(LogSink* log, const char* text) {
  if (detailed(log)) log->logInfo(text);
}

ProgressEventSink* sinkOf(ProgressMonitor* monitor) { return monitor ? monitor->getEventSink() : nullptr; }

// 1000 * count / ms, or false when it does not fit in 32 bits.
bool rateOf(std::uint64_t count, std::uint64_t ms, std::uint64_t& rate) {
  if (ms == 0) ms = 1;
  // 1000 * count overflows 64 bits only far beyond any 32-bit rate.
  if (count > std::numeric_limits<std::uint64_t>::max() / 1000) return false;
  rate = 1000 * count / ms;
  return rate <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

PerfMonitor::PerfMonitor() : chunkStartTick(tickCount()) {}

void PerfMonitor::reset(LogSink* log) {
  trace(log, mode == kSend ? "resetSendPerfMon" : mode == kReceive ? "resetReceivePerfMon" : "resetPerformanceMon");
  lastEventTick = 0;
  chunkBytes = 0;
  chunkStartTick = tickCount();
  totalMs = totalBytes = 0;
  lastCount = lastRate = 0;
}

void PerfMonitor::beginPerformanceChunk(LogSink* log) {
  trace(log, "beginPerformanceChunk");
  lastEventTick = 0;
  chunkBytes = 0;
  chunkStartTick = tickCount();
}

void PerfMonitor::endPerformanceChunk(ProgressMonitor* monitor, LogSink* log) {
  trace(log, "endPerformanceChunk");
  ProgressEventSink* sink = sinkOf(monitor);
  if (!sink) return;
  checkFireEvent(sink, true, log);
  const std::uint32_t now = tickCount();
  if (tickWrapped(now)) {
    reset(log);
    return;
  }
  totalMs += now - chunkStartTick;
  totalBytes += chunkBytes;
  lastEventTick = 0;
  chunkBytes = 0;
  chunkStartTick = now;
}

void PerfMonitor::updatePerformance(std::uint32_t n, ProgressMonitor* monitor, LogSink* log) {
  if (n == 0) return;
  addBytes(n, monitor, log, mode == kSend ? "updateSendPerf" : mode == kReceive ? "updateReceivePerf" : "updatePerformance32");
}

void PerfMonitor::updatePerformance32_2(std::uint32_t a, std::uint32_t b, ProgressMonitor* monitor, LogSink* log) {
  if (a == 0 || b == 0) return;
  addBytes(static_cast<std::uint64_t>(a) * b, monitor, log, "updatePerformance32_2");
}

void PerfMonitor::addBytes(std::uint64_t n, ProgressMonitor* monitor, LogSink* log, const char* dataName) {
  if (detailed(log)) log->logDataInt64(dataName, static_cast<std::int64_t>(n));
  chunkBytes += n;
  if (ProgressEventSink* sink = sinkOf(monitor)) {
    checkFireEvent(sink, false, log);
    return;
  }
  const std::uint32_t now = tickCount();
  if (tickWrapped(now)) {
    reset(nullptr);
    return;
  }
  const std::uint32_t elapsed = now - chunkStartTick;
  if (elapsed == 0) return;
  std::uint64_t rate = 0;
  if (!rateOf(totalBytes + chunkBytes, totalMs + elapsed, rate)) return;
  lastCount = totalBytes + chunkBytes;
  lastRate = rate;
}

void PerfMonitor::forcePerfUpdate(ProgressMonitor* monitor, LogSink* log) {
  ProgressEventSink* sink = sinkOf(monitor);
  if (!sink) return;
  trace(log, "forcePerfUpdate");
  checkFireEvent(sink, true, log);
}

void PerfMonitor::checkFireEvent(ProgressEventSink* sink, bool forced, LogSink* log) {
  const std::uint32_t now = tickCount();
  if (!forced && tickWrapped(now)) {
    reset(log);
    return;
  }
  trace(log, "checkFireEvent...");
  if (!forced && now - lastEventTick < eventIntervalMs) return;
  lastEventTick = now;
  if (!forced && now == chunkStartTick) return;
  const std::uint64_t count = totalBytes + chunkBytes;
  std::uint64_t rate = 0;
  if (!rateOf(count, totalMs + (now - chunkStartTick), rate)) return;
  if (detailed(log)) log->logDataInt64("bytesPerSec", static_cast<std::int64_t>(rate));
  if (count != lastCount || rate != lastRate) {
    const auto r32 = static_cast<std::uint32_t>(rate);
    const auto c64 = static_cast<std::int64_t>(count);
    try {
      if (mode == kSend) {
        trace(log, "firing peSendRate");
        sink->sendRate(c64, r32);
        sink->progressInfoInt64("SendByteCount", c64);
        sink->progressInfoUInt("SendBytesPerSec", r32);
      } else {
        trace(log, "firing peReceiveRate");
        sink->receiveRate(c64, r32);
        sink->progressInfoInt64("RcvByteCount", c64);
        sink->progressInfoUInt("RcvBytesPerSec", r32);
      }
    } catch (...) {
      // The application's handler must not unwind through a transfer.
    }
  }
  lastCount = count;
  lastRate = rate;
}
