/*
 * Exercises ProgressMonitor, its owning pointer ProgressMonitorPtr and IoParams: how consumed
 * amounts turn into percent events and how an abort gets back to the working code. Amounts enter
 * through the consume calls, are capped at the total and reach the sink as percentDone when the
 * percentage grows. Abort requests come from the sink, the log, the built-in recorder or the
 * finalizing thread pool; some stay latched in the monitor until a clear or reset, others do not.
 * Heartbeat tests move the tick count by hand, so intervals are exact.
 */
#include "toolkit/io/progress_monitor.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/kernel32/win_time.h"
#include "tests/toolkit/io/io_test_helpers.h"

namespace {

// Records what a monitor sends; answers with the configured flags.
class EventLog : public ProgressEventSink {
 public:
  void percentDone(std::uint32_t pct, bool* abort) override {
    percents.push_back(pct);
    *abort = abortOnPercent;
    if (throwAfter) throw std::runtime_error("handler failed");
  }
  void abortCheck(bool* abort) override {
    ++abortChecks;
    *abort = abortOnCheck;
    if (throwAfter) throw std::runtime_error("handler failed");
  }
  void progressInfo(const char* name, const char* value) override { info.push_back(std::string(name) + "=" + value); }

  std::vector<std::uint32_t> percents;
  int abortChecks = 0;
  std::vector<std::string> info;
  bool abortOnPercent = false, abortOnCheck = false, throwAfter = false;
};

// The test tick source, moved by hand.
class Ticks {
 public:
  Ticks() { win::SetTestTickCount(1000); }
  ~Ticks() { win::SetTestTickCount(std::nullopt); }
  void advance(ULONGLONG ms) { win::AdvanceTestClock(ms); }
};

TEST(ProgressMonitor, PercentOfAmounts) {
  // A total of zero or less counts as finished and gives the full scale. Otherwise the result is
  // rounded down, as 1 of 3 at scale 1000 gives 333. The scale has an upper bound as well: half of
  // 200000 would be 100000, but 50000 is expected, so 100000 is the scale in use. The large pairs
  // need 64 bits, since 2000000000 * 100 does not fit in 32.
  struct Case {
    std::uint32_t scale;
    std::int64_t consumed, total;
    std::uint32_t want;
  } cases[] = {
      {100, 5, 0, 100},           {100, 5, -3, 100},         {100, 1, 2, 50},
      {100, 20000000, 2000000000, 1}, {1000, 1, 3, 333},     {5, 1, 2, 50},  // scale below 10 is 100
      {200000, 1, 2, 50000},      {100, 2000000000, 2000000000, 100},
  };
  for (const Case& c : cases) {
    ProgressMonitor m(nullptr, 0, c.scale, 0);
    EXPECT_EQ(m.percentFor(c.consumed, c.total), c.want) << c.scale << " " << c.consumed << "/" << c.total;
  }
}

TEST(ProgressMonitor, PercentDoneOnlyWhenItGrows) {
  EventLog sink;
  ProgressMonitor m(&sink, 0, 100, 1000);
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(m.consumeProgress(50, nullptr));
  EXPECT_EQ(sink.percents, (std::vector<std::uint32_t>{5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80,
                                                       85, 90, 95, 100}));
  // Past the total: consumed stays at the total, nothing more is sent.
  EXPECT_FALSE(m.consumeProgress(500, nullptr));
  EXPECT_EQ(m.amountConsumed(), 1000);
  EXPECT_EQ(sink.percents.size(), 20u);

  EventLog over;
  ProgressMonitor big(&over, 0, 100, 100);
  big.consumeProgress(250, nullptr);
  // 250 is cut to the total of 100 before the percentage is taken, so the sink sees one 100 and no
  // 250.
  EXPECT_EQ(over.percents, std::vector<std::uint32_t>{100});
  EXPECT_EQ(big.amountRemaining(), 0);

  // Nothing to do: never a percent event.
  EventLog none;
  ProgressMonitor empty(&none, 0, 100, 0);
  empty.consumeProgress(10, nullptr);
  EXPECT_TRUE(none.percents.empty());
}

TEST(ProgressMonitor, PausedAmountsAreLost) {
  EventLog sink;
  ProgressMonitor m(&sink, 0, 100, 100);
  m.paused = true;
  m.consumeProgress(40, nullptr);
  m.consumeProgressNoAbort(10, nullptr);
  EXPECT_EQ(m.amountConsumed(), 0);
  // Counts even while paused and leaves the pause in place afterwards. The 50 offered by the two
  // calls above are gone for good, so the next 10 brings the amount to 20, not 70.
  EXPECT_TRUE(m.consumeProgressAlways(10, nullptr) == false);
  EXPECT_EQ(m.amountConsumed(), 10);
  EXPECT_TRUE(m.paused);
  m.paused = false;
  m.consumeProgress(10, nullptr);
  EXPECT_EQ(sink.percents, (std::vector<std::uint32_t>{10, 20}));
  m.consumeRemaining(nullptr);
  EXPECT_EQ(sink.percents.back(), 100u);
}

TEST(ProgressMonitor, HeartbeatAsksAtMostOncePerInterval) {
  Ticks ticks;
  EventLog sink;
  ProgressMonitor m(&sink, 1000, 100, 0);
  EXPECT_FALSE(m.abortCheck(nullptr));  // the first check asks at once
  EXPECT_EQ(sink.abortChecks, 1);
  ticks.advance(999);
  EXPECT_FALSE(m.abortCheck(nullptr));
  EXPECT_EQ(sink.abortChecks, 1);
  ticks.advance(1);
  m.abortCheck(nullptr);
  EXPECT_EQ(sink.abortChecks, 2);

  // consumeProgress asks only when more than the heartbeat passed since the
  // last event.
  ticks.advance(1000);
  m.consumeProgress(1, nullptr);
  EXPECT_EQ(sink.abortChecks, 2);
  // Now 1001 ms since the check at tick 2000. The exact 1000 that was enough for abortCheck was
  // not enough for consumeProgress.
  ticks.advance(1);
  m.consumeProgress(1, nullptr);
  EXPECT_EQ(sink.abortChecks, 3);

  sink.abortOnCheck = true;
  ticks.advance(2000);
  EXPECT_TRUE(m.abortCheck(nullptr));
  // No time has passed since the abort, so the sink is not asked again; the answer comes from the
  // latch, which progressReset clears.
  EXPECT_TRUE(m.consumeProgress(1, nullptr));  // latched
  m.progressReset(10, nullptr);
  sink.abortOnCheck = false;
  EXPECT_FALSE(m.isAborted(nullptr));
}

TEST(ProgressMonitor, NoHeartbeatNeverAsks) {
  Ticks ticks;
  EventLog sink;
  sink.abortOnCheck = true;
  ProgressMonitor m(&sink, 0, 100, 100);
  for (int i = 0; i < 5; ++i) {
    // With a heartbeat of 0 no wait is long enough to ask, although this sink would abort. A
    // percent event can still carry the abort back.
    ticks.advance(100000);
    EXPECT_FALSE(m.abortCheck(nullptr));
  }
  EXPECT_EQ(sink.abortChecks, 0);
  sink.abortOnPercent = true;
  EXPECT_TRUE(m.consumeProgress(50, nullptr));
}

TEST(ProgressMonitor, HandlerThatAbortsThenThrowsStillAborts) {
  Ticks ticks;
  for (bool viaPercent : {true, false}) {
    EventLog sink;
    sink.throwAfter = true;
    (viaPercent ? sink.abortOnPercent : sink.abortOnCheck) = true;
    // Half of the total sends a percent event, and a first abortCheck asks at once, so either path
    // reaches the throwing handler in its first call.
    ProgressMonitor m(&sink, 10, 100, 100);
    const bool aborted = viaPercent ? m.consumeProgress(50, nullptr) : m.abortCheck(nullptr);
    EXPECT_TRUE(aborted) << (viaPercent ? "percent" : "heartbeat");
  }
  // A throw without an abort is an answer of no abort.
  EventLog sink;
  sink.throwAfter = true;
  ProgressMonitor m(&sink, 10, 100, 100);
  EXPECT_FALSE(m.consumeProgress(50, nullptr));
  EXPECT_FALSE(m.abortCheck(nullptr));
}

TEST(ProgressMonitor, AbortSources) {
  io_test::RecordingLog log;
  ProgressMonitor m;
  log.abortCurrent = 1;
  EXPECT_TRUE(m.abortCheck(&log));
  // The monitor takes the request over: the log's flag is reset and the abort is latched in the
  // monitor, so isAborted stays true until clearAbort.
  EXPECT_EQ(log.abortCurrent, 0);
  EXPECT_TRUE(m.isAborted(&log));
  m.clearAbort();
  EXPECT_FALSE(m.isAborted(&log));

  // The built-in recorder's task flag.
  m.requestAbort();
  EXPECT_TRUE(m.abortCheck(nullptr));
  m.clearAbort();
  EXPECT_FALSE(m.abortCheck(nullptr));

  // A monitor without a sink belongs to an asynchronous call: a thread pool
  // that is being finalized stops it.
  ProgressMonitor async(nullptr, 0, 100, 0);
  EventLog sink;
  ProgressMonitor sync(&sink, 0, 100, 0);
  EXPECT_TRUE(async.isAsyncCall());
  EXPECT_FALSE(sync.isAsyncCall());
  setThreadPoolFinalizing(true);
  io_test::RecordingLog finalizing;
  EXPECT_TRUE(async.abortCheck(&finalizing));
  EXPECT_FALSE(sync.abortCheck(nullptr));
  // The flag is global, so leaving it set would abort later monitors without a sink. This abort is
  // not latched: the same monitor carries on once the flag is off.
  setThreadPoolFinalizing(false);
  EXPECT_TRUE(finalizing.has("info:Aborting async method call because the thread pool is being finalized."));
  EXPECT_FALSE(async.abortCheck(nullptr));
}

TEST(ProgressMonitor, SetAmountConsumedAndInfo) {
  EventLog sink;
  ProgressMonitor m(&sink, 0, 100, 200);
  bool abort = true;
  m.setAmountConsumed(100, &abort, nullptr);
  EXPECT_FALSE(abort);
  // 50 is below the 100 already reached, so no event follows; 1000 is cut to 200 and gives 100
  // percent.
  m.setAmountConsumed(50, &abort, nullptr);
  m.setAmountConsumed(1000, &abort, nullptr);
  EXPECT_EQ(sink.percents, (std::vector<std::uint32_t>{50, 100}));
  EXPECT_EQ(m.amountConsumed(), 200);
  m.progressInfo("name", "value");
  m.progressInfo("name", nullptr);
  m.progressInfoInt("count", -5);
  m.progressInfoInt64("big", 5000000000LL);
  ProgressMonitor::fireProgressInfo(&sink, "direct", "yes");
  ProgressMonitor::fireProgressInfo(nullptr, "direct", "no");
  EXPECT_EQ(sink.info, (std::vector<std::string>{"name=value", "count=-5", "big=5000000000", "direct=yes"}));
}

TEST(ProgressMonitor, VerboseLinesAndCap) {
  io_test::RecordingLog log;
  log.setVerbose(true);
  EventLog sink;
  ProgressMonitor m(&sink, 0, 100, 10);
  m.consumeProgress(15, &log);
  EXPECT_EQ(log.joined(),
            "consumeProgress=15|error:Amount consumed is greater than the total.|m_consumed64=15|"
            "m_totalAmount64=10|percentDoneCB=100|");
}

TEST(ProgressMonitorPtr, MadeOnlyWithASink) {
  ProgressMonitorPtr none(nullptr, 100, 100, 10);
  EXPECT_EQ(none.get(), nullptr);
  io_test::RecordingLog log;
  EXPECT_FALSE(none.abortCheck(&log));
  log.abortCurrent = 1;
  EXPECT_TRUE(none.abortCheck(&log));
  EXPECT_FALSE(none.isAborted(&log));
  none.consumeRemaining(&log);

  EventLog sink;
  // A negative total is treated as 0, so nothing remains until progressReset sets a total of 10.
  ProgressMonitorPtr with(&sink, 0, 100, -5);
  ASSERT_NE(with.get(), nullptr);
  EXPECT_EQ(with.get()->amountRemaining(), 0);
  EXPECT_EQ(with.eventSink(), &sink);
  with.progressReset(10, nullptr);
  with.consumeRemaining(nullptr);
  EXPECT_EQ(sink.percents, std::vector<std::uint32_t>{100});
  with.requestAbort();
  EXPECT_FALSE(with.abortCheck(nullptr));  // the request reaches only a recorder that is the sink
  // The new monitor has no caller's sink and uses its own recorder, which is where requestAbort
  // takes effect.
  ProgressMonitor* fresh = with.recreate(100, 50);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(with.eventSink(), &fresh->recorder());
  with.requestAbort();
  EXPECT_TRUE(with.abortCheck(nullptr));
}

TEST(IoParams, CheckAbort) {
  IoParams plain;
  io_test::RecordingLog log;
  EXPECT_FALSE(plain.checkAbort(&log));
  log.abortCurrent = 1;
  EXPECT_TRUE(plain.checkAbort(&log));
  EXPECT_FALSE(plain.checkAbort(&log));
  ProgressMonitor m;
  IoParams withMonitor(&m);
  EXPECT_FALSE(withMonitor.checkAbort(nullptr));
  m.requestAbort();
  // This check reports the recorder's request but does not latch it, whereas an abort asked for
  // through the log is latched.
  m.abortCheck(nullptr);
  EXPECT_FALSE(withMonitor.checkAbort(nullptr));  // isAborted: only a latched abort
  log.abortCurrent = 1;
  EXPECT_TRUE(withMonitor.checkAbort(&log));
  EXPECT_FALSE(plain.hasFailure());
  EXPECT_FALSE(plain.timedOut());
  EXPECT_FALSE(plain.channelEofReceived());
}

}  // namespace
