/*
 * Checks the logging base class, whose many value helpers format their argument and hand it to a
 * few virtual operations. A recording subclass captures what reaches those operations as pairs of
 * strings, so most tests compare a list of pairs. Tests of elapsed time, timestamps and
 * performance counters set the test clock where they depend on it and restore it afterwards. The
 * remaining tests cover the scope guard that opens and closes contexts, the log that discards its
 * input and the closing of hash provider handles on destruction.
 */
#include "toolkit/core/log_sink.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_time.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"

namespace {

// Records what reaches the virtual operations.
class RecordingLog : public LogSink {
 public:
  bool logError(const char* text) override {
    lines.emplace_back("E", text ? text : "(null)");
    return true;
  }
  bool logData(const char* name, const char* value) override {
    lines.emplace_back(name ? name : "(null)", value ? value : "(null)");
    // The result can be switched to false, which lets a test tell whether a helper returned what
    // logData gave it or never got that far.
    return dataResult;
  }
  bool enterContext(const char* name, bool timed) override {
    lines.emplace_back(timed ? "enter timed" : "enter", name);
    return true;
  }
  bool leaveContext() override {
    lines.emplace_back("leave", "");
    return true;
  }
  std::vector<std::pair<std::string, std::string>> lines;
  bool dataResult = true;
};

using Line = std::pair<std::string, std::string>;

TEST(LogSink, SuppressStackHoldsSixtyFour) {
  LogSink log;
  for (int i = 0; i < 64; ++i) log.pushSuppress(true);
  EXPECT_TRUE(log.suppressed());
  EXPECT_EQ(log.suppressDepth(), 64u);
  // The stack is full, so this push changes neither the depth nor the current state. Exactly 64
  // pops then empty it, and one more has no effect.
  log.pushSuppress(false);  // dropped whole
  EXPECT_TRUE(log.suppressed());
  EXPECT_EQ(log.suppressDepth(), 64u);
  for (int i = 0; i < 64; ++i) log.popSuppress();
  EXPECT_FALSE(log.suppressed());
  log.popSuppress();
  EXPECT_FALSE(log.suppressed());
  EXPECT_EQ(log.suppressDepth(), 0u);
}

TEST(LogSink, VerboseStackRestoresInOrder) {
  LogSink log;
  log.pushVerbose(true);
  // The inner push switches verbosity off; each pop brings back the value that was current before
  // its push.
  log.pushVerbose(false);
  EXPECT_FALSE(log.verbose());
  log.popVerbose();
  EXPECT_TRUE(log.verbose());
  log.popVerbose();
  EXPECT_FALSE(log.verbose());
}

TEST(LogSink, NewLogCopiesTheTlsDetailSwitch) {
  // The switch is read when a log is constructed, so turning it off later does not change the log
  // already made. It is left off for the tests that follow.
  setDefaultDetailTls(true);
  LogSink on;
  setDefaultDetailTls(false);
  LogSink off;
  EXPECT_EQ(on.detailTls, 1);
  EXPECT_EQ(off.detailTls, 0);
  EXPECT_EQ(on.abortCurrent, 0);
}

TEST(LogSink, ValueHelperFormats) {
  RecordingLog log;
  const unsigned char twoBytes[] = {0x0A, 0xFF};
  CharBuilder abc("abc"), abcd("abcd"), padded("  pad \r\n"), tail("x "), clean("clean");
  MultiString ms;
  ms.setUtf8("caf\xC3\xA9");
  ByteBuffer bytes;
  bytes.append(twoBytes, 2);

  // A length of zero gives "(empty)" even though the pointer is valid.
  log.logDataHex("hex0", twoBytes, 0);
  log.logDataHex("hex2", twoBytes, 2);
  log.logBytesHex("buf", bytes);
  // A text of exactly the limit is left alone; one character more cuts it to the limit and adds
  // "...".
  log.logDataSbMax("max3", abc, 3);
  log.logDataSbMax("max3", abcd, 3);
  log.logDataSb("sb", abc);
  log.logDataSbTrimmed("trimmed", padded);
  log.logDataSbTrimIfNeeded("ifNeeded", tail);
  log.logDataSbTrimIfNeeded("ifNeeded", clean);
  log.logDataMs("ms", ms);
  // The limit counts bytes of UTF-8, not characters: four bytes take "caf" and only the first half
  // of the last letter, and the expected value holds that lone C3.
  log.logDataMsMax("msMax", ms, 4);
  log.logDataAnsi("ansi", "plain");
  log.logDataN("n", "abcdef", 3);
  log.logDataBracketed("br", "x");
  log.logDataBool("b", true);
  log.logDataBool("b", false);
  log.logDataInt("i", -42);
  log.logDataUint("u", 4000000000u);
  log.logDataInt64("i64", -9000000000ll);
  log.logDataHexInt("hx", 0x00ABCDEFu);
  log.logDataHexInt("hx", 0);
  log.logDataDouble("d", 3.14159, 2);
  // 9 decimals are not honoured; the value comes out with four.
  log.logDataDouble("d", 2.5, 9);
  // Only the length of a secret is passed on, never its text.
  log.logSecretLength("password", 12);

  const std::vector<Line> expected = {
      {"hex0", "(empty)"}, {"hex2", "0AFF"},       {"buf", "0AFF"},       {"max3", "abc"},
      {"max3", "abc..."},  {"sb", "abc"},          {"trimmed", "pad"},    {"ifNeeded", "x"},
      {"ifNeeded", "clean"}, {"ms", "caf\xC3\xA9"}, {"msMax", "caf\xC3..."}, {"ansi", "plain"},
      {"n", "abc"},        {"br", "[x]"},          {"b", "True"},         {"b", "False"},
      {"i", "-42"},        {"u", "4000000000"},    {"i64", "-9000000000"}, {"hx", "0xabcdef"},
      {"hx", "0x0"},       {"d", "3.14"},          {"d", "2.5000"},       {"password", "12 bytes (not shown)"},
  };
  // The sizes must agree before the loop, which indexes both lists.
  ASSERT_EQ(log.lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(log.lines[i], expected[i]) << "line " << i;
}

TEST(LogSink, EncodedValues) {
  RecordingLog log;
  log.logDataBase64("b64", "ABC", 3);
  // No bytes at all still give a line, with an empty value.
  log.logDataBase64("b64", nullptr, 0);
  // Quoted-printable needs the character-set layer: without it no line.
  EXPECT_FALSE(log.logDataQp("qp", "x"));
  CharBuilder sb("x");
  EXPECT_FALSE(log.logDataQpSb("qp", sb));
  EXPECT_FALSE(log.logDataQp2048("qp", "x", 1));
  // A digest needs the hash layer.
  EXPECT_FALSE(log.logDigest("d", "sha1", "hex", "abc", 3));
  const std::vector<Line> expected = {{"b64", "QUJD"}, {"b64", ""}};
  EXPECT_EQ(log.lines, expected);
  // While suppressed, the helpers report success before trying to encode, so even the
  // quoted-printable call that failed above now returns true, and no line is added.
  log.pushSuppress(true);
  EXPECT_TRUE(log.logDataQp("qp", "x"));
  EXPECT_TRUE(log.logDataBase64("b64", "A", 1));
  EXPECT_EQ(log.lines.size(), 2u);
}

TEST(LogSink, HelpersReturnAtOnceWhileSuppressed) {
  RecordingLog log;
  // With logData set to fail, a true result below proves that the helper returned before reaching
  // it. The same call returns false once suppression is lifted.
  log.dataResult = false;
  log.pushSuppress(true);
  CharBuilder sb("x");
  MultiString ms;
  EXPECT_TRUE(log.logDataSb("a", sb));
  EXPECT_TRUE(log.logDataInt("a", 1));
  EXPECT_TRUE(log.logDataHex("a", "x", 1));
  EXPECT_TRUE(log.logDataMs("a", ms));
  log.logAllocFailure(1, 2);
  log.logElapsedMs("a", 0);
  log.logWindowsError(2);
  log.logCurrentTime("t");
  EXPECT_TRUE(log.lines.empty());
  log.popSuppress();
  EXPECT_FALSE(log.logDataInt("a", 1));  // the result of logData
}

TEST(LogSink, InvalidArguments) {
  RecordingLog log;
  // A null name is refused with no line logged, whereas missing dump data is reported as an error
  // line and the call still returns true.
  EXPECT_FALSE(log.logDataSbTrimIfNeeded(nullptr, CharBuilder("x")));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(log.logHexDump("dump", nullptr, 4));
  EXPECT_EQ(log.lines.back(), Line("E", "No binary data to log"));
}

TEST(LogSink, ElapsedMilliseconds) {
  // Nothing is logged when the clock reads earlier than the start, nor from 900000000 ms upwards:
  // 900000000 - 1 is the largest span written, and one millisecond more is dropped.
  struct Case {
    std::uint32_t start;
    ULONGLONG now;
    const char* logged;
  } cases[] = {
      {1000, 1250, "Elapsed time: 250 millisec"},
      {1000, 999, nullptr},
      {1, 900000000ull, "Elapsed time: 899999999 millisec"},
      {1, 900000001ull, nullptr},
  };
  for (const Case& c : cases) {
    win::SetTestTickCount(c.now);
    RecordingLog log;
    log.logElapsedMs("e", c.start);
    if (c.logged) {
      ASSERT_EQ(log.lines.size(), 1u) << c.now;
      EXPECT_EQ(log.lines[0].second, c.logged);
    } else {
      EXPECT_TRUE(log.lines.empty()) << c.now;
    }
  }
  win::SetTestTickCount(std::nullopt);
}

TEST(LogSink, WindowsErrors) {
  RecordingLog log;
  log.logWindowsError(0);
  EXPECT_TRUE(log.lines.empty());
  log.logWindowsError(ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first, "WindowsError");
  EXPECT_FALSE(log.lines[0].second.empty());
  // Windows ends its message texts with a line break, which must be trimmed before logging.
  EXPECT_NE(log.lines[0].second.back(), '\n');
  // Set directly before the call, since other API calls in between could replace the thread's last
  // error.
  SetLastError(ERROR_ACCESS_DENIED);
  log.logLastWindowsError();
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[1].first, "WindowsError");
  EXPECT_EQ(log.lines[2], Line("WindowsErrorCode", "0x5"));
}

TEST(LogSink, AllocFailureAndCleanupWarning) {
  RecordingLog log;
  log.logAllocFailure(7, 4096);
  // Kind 2 adds nothing to the three lines of the allocation failure; kind 1 below adds three of
  // its own.
  log.logCleanupWarning(2);
  EXPECT_EQ(log.lines.size(), 3u);
  log.logCleanupWarning(1);
  ASSERT_EQ(log.lines.size(), 6u);
  EXPECT_EQ(log.lines[0], Line("E", "Memory allocation failed."));
  EXPECT_EQ(log.lines[1], Line("failurePoint", "7"));
  EXPECT_EQ(log.lines[2], Line("numBytes", "4096"));
  EXPECT_EQ(log.lines[3].second.rfind("IMPORTANT: An application should only call VxSettings::cleanupMemory", 0), 0u);
  EXPECT_EQ(log.lines[4].second.rfind("The cleanupMemory function is provided", 0), 0u);
  EXPECT_EQ(log.lines[5].second,
            "The above error is caused by trying to use a Vexmoor object after calling cleanupMemory.");
}

TEST(LogSink, CurrentTimeAndTimestamp) {
  // File times count 100 ns units, so 123 * 10000 adds 123 ms to a whole second. With the clock
  // frozen, both log calls must show the same time.
  win::SetTestClock(win::MakeFileTime(133000000000000000ull + 123 * 10000ull), 0);
  RecordingLog log;
  log.logCurrentTime("now");
  log.logTimestamp(3);
  // Restored before the assertions, because a failing ASSERT leaves the function at once.
  win::ClearTestClock();
  ASSERT_EQ(log.lines.size(), 2u);
  SYSTEMTIME st{};
  FILETIME ft = win::MakeFileTime(133000000000000000ull + 123 * 10000ull);
  FileTimeToSystemTime(&ft, &st);
  char expect[40];
  std::snprintf(expect, sizeof expect, "%u:%02u:%02u.%03u", st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
  EXPECT_EQ(log.lines[0], Line("now", expect));
  EXPECT_EQ(log.lines[1], Line("Timestamp-3", expect));
}

TEST(PerfCounterSet, StartStopAndLogging) {
  win::SetTestTickCount(1000);
  PerfCounterSet set;
  set.start(4);
  // No tick has passed, so neither the time nor the call is counted.
  set.stop(4);  // same tick: nothing
  EXPECT_EQ(set.accumulated[4], 0u);
  EXPECT_EQ(set.calls[4], 0u);
  set.start(99);  // ignored
  set.stop(-1);
  // A counter is logged only from 20 upwards: 19 gives no line, while 20 gives one holding the
  // calls and then the accumulated value.
  set.accumulated[1] = 19;
  set.calls[1] = 3;
  set.accumulated[2] = 20;
  set.calls[2] = 3;
  RecordingLog log;
  set.logCounter(1, "nineteen", log);
  set.logCounter(2, "twenty", log);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], Line("twenty", "3, 20"));
  set.start(5);
  win::AdvanceTestClock(3);
  set.stop(5);
  EXPECT_GT(set.accumulated[5], 0u);
  EXPECT_EQ(set.calls[5], 1u);
  // At 10 million ticks a second ten ticks make a microsecond, so 10000000 ticks are 1000000
  // microseconds.
  EXPECT_EQ(set.ticksToMicros(10000000), 1000000u);  // a 10 MHz counter
  set.reset();
  EXPECT_EQ(set.calls[5], 0u);
  win::SetTestTickCount(std::nullopt);
}

TEST(PerfCounterSet, LabelsCoverEveryCounterOnce) {
  std::set<int> seen;
  for (const PerfCounterLabel& entry : kPerfCounterOrder) {
    EXPECT_TRUE(seen.insert(entry.counter).second) << entry.counter;
    ASSERT_NE(entry.label, nullptr);
  }
  // 87 different numbers with lowest 0 and highest 86 leave no gap, so each counter has exactly
  // one label.
  EXPECT_EQ(seen.size(), 87u);
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), 86);
  EXPECT_STREQ(kPerfCounterOrder[26].label, "Tls_sendApplicationData");
  // The position in the table is not the counter number: entry 26 describes counter 55.
  EXPECT_EQ(kPerfCounterOrder[26].counter, 55);
  EXPECT_STREQ(kPerfCounterOrder[86].label, "Ssh_readChannelDataLoop");
}

TEST(PerfCounterSet, LoggedInTheFixedOrder) {
  RecordingLog log;
  perfCounters(log);
  EXPECT_TRUE(log.lines.empty());  // no counters yet
  // The set is created on the first request and the same one is returned afterwards. Until then
  // perfCounters writes nothing, not even an empty context.
  PerfCounterSet* set = log.getPerfCounters();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(log.getPerfCounters(), set);
  set->accumulated[55] = set->accumulated[0] = set->accumulated[85] = 100;
  set->calls[55] = set->calls[0] = set->calls[85] = 1;
  // The lines follow the label table, not the counter numbers or the order in which the values
  // were set: the label at position 26 comes before the one at 86.
  perfCounters(log);
  const std::vector<Line> expected = {{"enter timed", "perfCounters"},
                                      {"ClsSFtp_checkSendReRequests", "1, 100"},
                                      {"Tls_sendApplicationData", "1, 100"},
                                      {"Ssh_readChannelDataLoop", "1, 100"},
                                      {"leave", ""}};
  EXPECT_EQ(log.lines, expected);
}

TEST(PerfCounterSet, ScopeStartsAndStopsOnlyWithASet) {
  win::SetTestTickCount(500);
  RecordingLog log;
  { PerfCounterScope none(&log, 3); }
  // The scope looks for an existing set and does not create one, so timing costs nothing until
  // someone asks for the counters.
  EXPECT_EQ(log.perfCounterSet(), nullptr);
  PerfCounterSet* set = log.getPerfCounters();
  {
    PerfCounterScope scope(&log, 3);
    win::AdvanceTestClock(2);
  }
  EXPECT_EQ(set->calls[3], 1u);
  win::SetTestTickCount(std::nullopt);
}

TEST(LogContextGuard, OpensAndClosesContexts) {
  RecordingLog log;
  {
    LogContextGuard a(&log, "A");
    // Guards switched off by the last argument, given a null log or default-constructed open
    // nothing and so must close nothing; only the first one leaves an enter and leave pair.
    LogContextGuard b(&log, "B", false);
    LogContextGuard c(nullptr, "C");
    LogContextGuard d;
    EXPECT_EQ(b.log(), nullptr);
  }
  const std::vector<Line> expected = {{"enter timed", "A"}, {"leave", ""}};
  EXPECT_EQ(log.lines, expected);
}

TEST(NullLog, DiscardsEverything) {
  NullLog log;
  // Calling through the base reference makes sure the virtual overrides are the ones tested.
  LogSink& sink = log;
  CharBuilder out("kept");
  sink.getText(out);
  EXPECT_STREQ(out.getString(), "kept");
  EXPECT_TRUE(sink.logError("e"));
  EXPECT_TRUE(sink.logData("", nullptr));
  EXPECT_TRUE(sink.saveXml(0, nullptr));
  EXPECT_TRUE(sink.debugFileDataInt("n", 1));
}

TEST(CngHashProviders, ClosesOpenHandles) {
  // Static so that the lambda can use it without a capture, which the conversion to a plain
  // function pointer requires. It keeps its contents between runs, hence the clear.
  static std::vector<void*> closed;
  closed.clear();
  CngHashProviders::setCloseFunction([](void* h, unsigned long flags) -> long {
    EXPECT_EQ(flags, 0u);
    closed.push_back(h);
    return 0;
  });
  int a = 0, b = 0;
  {
    CngHashProviders providers;
    *providers.slotFor(7) = &a;
    *providers.slotFor(3) = &b;
    // An algorithm number without a slot gives null, so a caller must check the result before
    // storing a handle.
    EXPECT_EQ(providers.slotFor(4), nullptr);
  }
  // The inner scope has already run the destructor, which needs the recording function in place.
  // Slots left empty cause no close call: just the two filled handles are recorded.
  CngHashProviders::setCloseFunction(nullptr);
  EXPECT_EQ(closed, (std::vector<void*>{&a, &b}));
}

}  // namespace
