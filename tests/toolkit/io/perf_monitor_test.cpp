/*
 * Drives a PerfMonitor with a tick count moved by hand and checks its byte totals, rates, events
 * and trace lines. A typical test sets the mode, opens a chunk, advances the clock, reports bytes
 * and then compares the fields with what the sink received. Rate events travel from the
 * PerfMonitor through a ProgressMonitor to the sink; where the monitor is null, the fields or the
 * log are checked instead. The tick source is shared by the whole process, so each test sets it up
 * first.
 */
#include "toolkit/io/perf_monitor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/kernel32/win_time.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/output.h"
#include "toolkit/io/progress_monitor.h"

namespace {

struct RateEvent {
  bool send;
  std::int64_t count;
  std::uint32_t rate;
};

class RateLog : public ProgressEventSink {
 public:
  void sendRate(std::int64_t count, std::uint32_t rate) override { events.push_back({true, count, rate}); }
  void receiveRate(std::int64_t count, std::uint32_t rate) override { events.push_back({false, count, rate}); }
  void progressInfo(const char* name, const char* value) override { info.push_back(std::string(name) + "=" + value); }

  std::vector<RateEvent> events;
  std::vector<std::string> info;
};

// Holds the process-wide tick override for one test. The destructor removes it so that no later
// test inherits it, and copying is barred because a destroyed copy would remove the override while
// the original still needs it.
class Ticks {
 public:
  explicit Ticks(ULONGLONG start = 100000) { win::SetTestTickCount(start); }
  Ticks(const Ticks&) = delete;
  Ticks& operator=(const Ticks&) = delete;
  ~Ticks() { win::SetTestTickCount(std::nullopt); }
  void advance(ULONGLONG ms) { win::AdvanceTestClock(ms); }
  void set(ULONGLONG t) { win::SetTestTickCount(t); }
};

class InfoLines : public LogSink {
 public:
  bool logInfo(const char* text) override {
    lines.push_back(text);
    return true;
  }
  bool logData(const char* name, const char* value) override {
    lines.push_back(std::string(name) + ":" + value);
    return true;
  }
  std::vector<std::string> lines;
};

TEST(PerfMonitor, RateOfAChunkAndItsEvents) {
  Ticks ticks;
  RateLog sink;
  ProgressMonitor monitor(&sink, 0, 100, 0);
  PerfMonitor perf;
  perf.mode = PerfMonitor::kSend;
  perf.beginPerformanceChunk(nullptr);
  ticks.advance(2000);
  perf.updatePerformance(4000, &monitor, nullptr);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_TRUE(sink.events[0].send);
  EXPECT_EQ(sink.events[0].count, 4000);
  // 4000 bytes over 2000 ms: 4000 * 1000 / 2000 = 2000 bytes per second.
  EXPECT_EQ(sink.events[0].rate, 2000u);
  EXPECT_EQ(sink.info, (std::vector<std::string>{"SendByteCount=4000", "SendBytesPerSec=2000"}));

  // 100 ms later: inside the interval, no second event.
  ticks.advance(100);
  perf.updatePerformance(100, &monitor, nullptr);
  EXPECT_EQ(sink.events.size(), 1u);
  // Forced: at once.
  perf.forcePerfUpdate(&monitor, nullptr);
  ASSERT_EQ(sink.events.size(), 2u);
  EXPECT_EQ(sink.events[1].count, 4100);
  // The chunk is still open, so both amounts and the whole time count: 4100000 / 2100 is 1952
  // after integer division.
  EXPECT_EQ(sink.events[1].rate, 4100u * 1000 / 2100);
  // Nothing changed: a forced check sends nothing new.
  perf.forcePerfUpdate(&monitor, nullptr);
  EXPECT_EQ(sink.events.size(), 2u);
}

TEST(PerfMonitor, IdlePauseBetweenChunksDoesNotCount) {
  Ticks ticks;
  RateLog sink;
  ProgressMonitor monitor(&sink, 0, 100, 0);
  PerfMonitor perf;
  perf.mode = PerfMonitor::kReceive;
  perf.beginPerformanceChunk(nullptr);
  ticks.advance(1000);
  perf.updatePerformance(1000, &monitor, nullptr);
  perf.endPerformanceChunk(&monitor, nullptr);
  ticks.advance(5000);
  perf.beginPerformanceChunk(nullptr);
  ticks.advance(1000);
  perf.updatePerformance(1000, &monitor, nullptr);
  perf.endPerformanceChunk(&monitor, nullptr);
  // Each chunk adds 1000 ms and 1000 bytes; the 5000 ms between end and begin are left out.
  // Counting them would give 2000 bytes over 7000 ms, a rate of 285 instead of 1000.
  EXPECT_EQ(perf.totalMs, 2000u);
  EXPECT_EQ(perf.totalBytes, 2000u);
  ASSERT_FALSE(sink.events.empty());
  EXPECT_FALSE(sink.events.back().send);
  EXPECT_EQ(sink.events.back().count, 2000);
  EXPECT_EQ(sink.events.back().rate, 1000u);
  EXPECT_EQ(sink.info.back(), "RcvBytesPerSec=1000");
}

TEST(PerfMonitor, TickBelowChunkStartResets) {
  Ticks ticks(50000);
  PerfMonitor perf;
  perf.beginPerformanceChunk(nullptr);
  ticks.advance(1000);
  perf.updatePerformance(500, nullptr, nullptr);
  EXPECT_EQ(perf.lastCount, 500u);
  EXPECT_EQ(perf.lastRate, 500u);
  ticks.set(10);  // the count went backwards
  // Tick 10 lies below the chunk start of 50000, where an unsigned difference would wrap to a huge
  // elapsed time. The monitor starts over at tick 10 instead, and the 700 bytes of this call are
  // dropped with the earlier 500.
  perf.updatePerformance(700, nullptr, nullptr);
  EXPECT_EQ(perf.totalBytes, 0u);
  EXPECT_EQ(perf.chunkBytes, 0u);
  EXPECT_EQ(perf.lastCount, 0u);
  EXPECT_EQ(perf.chunkStartTick, 10u);

  // The same with a sink: the event check resets.
  RateLog sink;
  ProgressMonitor monitor(&sink, 0, 100, 0);
  ticks.advance(1000);
  perf.updatePerformance(700, &monitor, nullptr);
  ASSERT_EQ(sink.events.size(), 1u);
  ticks.set(5);
  perf.updatePerformance(700, &monitor, nullptr);
  EXPECT_EQ(perf.chunkBytes, 0u);
  EXPECT_EQ(perf.chunkStartTick, 5u);
  EXPECT_EQ(sink.events.size(), 1u);
}

TEST(PerfMonitor, WithoutSinkFiguresFollowTheTransfer) {
  Ticks ticks;
  PerfMonitor perf;
  perf.updatePerformance(0, nullptr, nullptr);
  EXPECT_EQ(perf.chunkBytes, 0u);
  perf.updatePerformance(300, nullptr, nullptr);  // no time elapsed: no figures yet
  EXPECT_EQ(perf.lastCount, 0u);
  ticks.advance(500);
  perf.updatePerformance(200, nullptr, nullptr);
  // No chunk was opened explicitly, yet time is measured: 300 + 200 bytes over 500 ms make 1000
  // per second.
  EXPECT_EQ(perf.lastCount, 500u);
  EXPECT_EQ(perf.lastRate, 1000u);
  perf.updatePerformance32_2(0, 7, nullptr, nullptr);
  EXPECT_EQ(perf.chunkBytes, 500u);
  // The two arguments are multiplied, so this adds 500 bytes, while 0 * 7 added none. The tick has
  // not moved: 1000 bytes over the same 500 ms double the rate to 2000.
  perf.updatePerformance32_2(100, 5, nullptr, nullptr);
  EXPECT_EQ(perf.chunkBytes, 1000u);
  EXPECT_EQ(perf.lastRate, 2000u);
  // 4 GiB in 1 ms would be a rate beyond 32 bits: figures stay.
  PerfMonitor fast;
  ticks.advance(1);
  fast.updatePerformance32_2(65536, 65536, nullptr, nullptr);
  // 65536 * 65536 is one more than the largest 32-bit value, so the product has to be formed in 64
  // bits or the count would be 0.
  EXPECT_EQ(fast.chunkBytes, 1ull << 32);
  EXPECT_EQ(fast.lastRate, 0u);
}

TEST(PerfMonitor, TraceOnlyWithProgressDetail) {
  Ticks ticks;
  RateLog sink;
  ProgressMonitor monitor(&sink, 0, 100, 0);
  InfoLines log;
  PerfMonitor perf;
  // A mode of 7 gets the general reset line, and its rate still goes out as a receive event, as
  // the expected trace below shows.
  perf.mode = 7;
  perf.reset(&log);
  perf.updatePerformance(10, &monitor, &log);
  EXPECT_TRUE(log.lines.empty());
  log.detailProgress = 1;
  // This reset discards the 10 bytes counted while tracing was off; otherwise the rate below would
  // come from 20 bytes.
  perf.reset(&log);
  ticks.advance(1000);
  perf.updatePerformance(10, &monitor, &log);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"resetPerformanceMon", "updatePerformance32:10", "checkFireEvent...",
                                                 "bytesPerSec:10", "firing peReceiveRate"}));
  log.lines.clear();
  perf.mode = PerfMonitor::kSend;
  perf.reset(&log);
  perf.beginPerformanceChunk(&log);
  perf.endPerformanceChunk(nullptr, &log);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"resetSendPerfMon", "beginPerformanceChunk", "endPerformanceChunk"}));
}

TEST(PerfMonitor, OutputTellsItsMonitor) {
  Ticks ticks;
  RateLog sink;
  ProgressMonitor monitor(&sink, 0, 100, 0);
  PerfMonitor perf;
  perf.mode = PerfMonitor::kReceive;
  Output out;
  out.perfMonitor = &perf;
  out.beginRateChunk(&monitor, nullptr);
  ticks.advance(1000);
  IoParams io(&monitor);
  std::uint8_t block[3000] = {};
  ASSERT_TRUE(out.writeBytes(block, sizeof block, &io, nullptr));
  ASSERT_TRUE(out.writeUInt32(5, &io, nullptr));
  out.endRateChunk(&monitor, nullptr);
  // writeBytes reports 3000 bytes and writeUInt32 another 4; closing the chunk moves them into the
  // totals.
  EXPECT_EQ(perf.totalBytes, 3004u);
  EXPECT_EQ(perf.totalMs, 1000u);
  ASSERT_FALSE(sink.events.empty());
  EXPECT_EQ(sink.events.back().count, 3004);
  EXPECT_EQ(sink.events.back().rate, 3004u);
  // Without a monitor the perf monitor is left alone.
  out.writeBytes(block, 10, nullptr, nullptr);
  EXPECT_EQ(perf.chunkBytes, 0u);
}

}  // namespace
