#include "toolkit/httpapi/task_event_bridge.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/core/multi_string.h"

namespace {

// Records what reaches it; answers abort when asked to; throws when asked to.
class CallerSink : public ProgressEventSink {
 public:
  void percentDone(std::uint32_t pct, bool* abort) override {
    seen.push_back("percentDone " + std::to_string(pct));
    if (throwIt) throw std::runtime_error("application fault");
    if (abort) *abort = answerAbort;
  }
  void abortCheck(bool* abort) override {
    seen.push_back("abortCheck");
    if (throwIt) throw 7;
    if (abort) *abort = answerAbort;
  }
  void progressInfo(const char* name, const char* value) override {
    seen.push_back(std::string("progressInfo ") + name + "=" + value);
  }
  void taskCompleted(ImplBase*) override { seen.push_back("taskCompleted"); }
  void textEvent(const char* text) override { seen.push_back(std::string("textEvent ") + text); }
  void binaryEvent(const void*, std::uint32_t n) override { seen.push_back("binaryEvent " + std::to_string(n)); }
  void sendRate(std::int64_t count, std::uint32_t rate) override {
    seen.push_back("sendRate " + std::to_string(count) + " " + std::to_string(rate));
  }
  void receiveRate(std::int64_t count, std::uint32_t rate) override {
    seen.push_back("receiveRate " + std::to_string(count) + " " + std::to_string(rate));
  }
  void componentEvent10(void*, bool*) override { seen.push_back("componentEvent10"); }
  void componentEvent17(const char*, bool*) override { seen.push_back("componentEvent17"); }
  void httpBeginReceive() override { seen.push_back("httpBeginReceive"); }
  void httpEndSend(bool ok) override { seen.push_back(std::string("httpEndSend ") + (ok ? "1" : "0")); }
  void httpRedirect(const char* from, const char* to, bool*) override {
    seen.push_back(std::string("httpRedirect ") + (from ? from : "(null)") + " " + (to ? to : "(null)"));
  }
  void componentEvent25(std::uint32_t a, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t g) override {
    seen.push_back("componentEvent25 " + std::to_string(a) + " " + std::to_string(g));
  }
  void fileAdded(const char*, std::int64_t, bool*) override { seen.push_back("fileAdded"); }

  std::vector<std::string> seen;
  bool answerAbort = false;
  bool throwIt = false;
};

std::vector<std::pair<std::string, std::string>> eventLog(TaskEventBridge& bridge) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::int32_t i = 0; i < bridge.get_EventLogCount(); ++i) {
    MultiString name, value;
    EXPECT_TRUE(bridge.EventLogName(i, name));
    EXPECT_TRUE(bridge.EventLogValue(i, value));
    out.emplace_back(name.getUtf8(), value.getUtf8());
  }
  return out;
}

// Fires one event of each kind the bridge treats on its own.
void fireAll(ProgressEventSink& s) {
  bool flag = false;
  int dummy = 0;
  s.percentDone(40, &flag);
  s.abortCheck(&flag);
  s.progressInfo("HttpInfo", "starting");
  s.progressInfo("NoValue", nullptr);
  s.progressInfo(nullptr, "NoName");
  s.taskCompleted(nullptr);
  s.textEvent(nullptr);
  s.textEvent("hello");
  s.binaryEvent(nullptr, 3);
  s.binaryEvent(&dummy, 4);
  s.sendRate(-5, 4000000000u);
  s.receiveRate(123456789012LL, 77);
  s.componentEvent10(nullptr, nullptr);
  s.componentEvent17(nullptr, nullptr);
  s.httpBeginReceive();
  s.httpEndSend(true);
  s.httpRedirect(nullptr, "http://b/", &flag);
  s.componentEvent25(1, 2, 3, 4, 5, 6, 7);
  s.fileAdded("x", 1, &flag);
}

TEST(TaskEventBridge, ForwardsEachSlotByItsRule) {
  TaskEventBridge bridge;
  CallerSink caller;
  {
    TaskEventBridgeScope scope(bridge, &caller, false);
    fireAll(bridge);
  }
  const std::vector<std::string> expected = {
      "percentDone 40",
      "abortCheck",
      "progressInfo HttpInfo=starting",
      // Null task, null text and null data are not forwarded.
      "textEvent hello",
      "binaryEvent 4",
      "sendRate -5 4000000000",
      "receiveRate 123456789012 77",
      // The remaining component events whatever their arguments.
      "componentEvent10",
      "componentEvent17",
      "httpBeginReceive",
      "httpEndSend 1",
      "httpRedirect (null) http://b/",
      "componentEvent25 1 7",
      // The archive events stay with the bridge.
  };
  EXPECT_EQ(caller.seen, expected);
  EXPECT_EQ(bridge.get_LastPercentDone(), 40);
  // Nothing was recorded: the event log was not asked for.
  EXPECT_EQ(bridge.get_EventLogCount(), 0);
}

TEST(TaskEventBridge, RecordsNamedEventsWhenAsked) {
  TaskEventBridge bridge;
  bridge.put_KeepEventLog(true);
  TaskEventBridgeScope scope(bridge, nullptr, false);
  fireAll(bridge);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"PercentDone", "40"},       {"HttpInfo", "starting"},      {"SendByteCount", "-5"},
      {"SendBytesPerSec", "4000000000"}, {"RecvByteCount", "123456789012"}, {"RecvBytesPerSec", "77"},
  };
  EXPECT_EQ(eventLog(bridge), expected);
  MultiString out;
  out.setUtf8("stale");
  EXPECT_TRUE(bridge.EventLogName(6, out));
  EXPECT_TRUE(out.isEmpty());
  out.setUtf8("stale");
  EXPECT_TRUE(bridge.EventLogValue(-1, out));
  EXPECT_TRUE(out.isEmpty());
  // The next request starts with an empty log.
  TaskEventBridgeScope next(bridge, nullptr, false);
  EXPECT_EQ(bridge.get_EventLogCount(), 0);
}

TEST(TaskEventBridge, AbortAnswers) {
  struct Case {
    const char* name;
    bool withCaller;
    bool callerAnswer;
    bool abortRequest;
    bool callerTagBroken;
    bool expected;
  };
  const Case cases[] = {
      {"no caller, no request", false, false, false, false, false},
      {"no caller, AbortTask", false, false, true, false, true},
      {"caller answers no, AbortTask ignored", true, false, true, false, false},
      {"caller answers abort", true, true, false, false, true},
      // A stale caller's sink receives nothing; the flag stays as it was.
      {"caller sink with a broken tag", true, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TaskEventBridge bridge;
    CallerSink caller;
    caller.answerAbort = c.callerAnswer;
    if (c.callerTagBroken) caller.tag = 0;
    if (c.abortRequest) bridge.AbortTask();
    TaskEventBridgeScope scope(bridge, c.withCaller ? &caller : nullptr, false);
    bool percentAbort = false;
    bool checkAbort = false;
    bridge.percentDone(10, &percentAbort);
    bridge.abortCheck(&checkAbort);
    EXPECT_EQ(percentAbort, c.expected);
    EXPECT_EQ(checkAbort, c.expected);
    EXPECT_EQ(bridge.get_LastPercentDone(), 10);
    if (c.callerTagBroken) {
      EXPECT_TRUE(caller.seen.empty());
    }
    caller.tag = kProgressEventSinkTag;
  }
}

TEST(TaskEventBridge, ThrowingCallerIsSwallowed) {
  TaskEventBridge bridge;
  bridge.put_KeepEventLog(true);
  CallerSink caller;
  caller.throwIt = true;
  TaskEventBridgeScope scope(bridge, &caller, false);
  bool abort = false;
  EXPECT_NO_THROW(bridge.percentDone(55, &abort));
  EXPECT_NO_THROW(bridge.abortCheck(&abort));
  EXPECT_FALSE(abort);
  EXPECT_EQ(caller.seen, (std::vector<std::string>{"percentDone 55", "abortCheck"}));
  EXPECT_EQ(bridge.get_LastPercentDone(), 55);
  EXPECT_EQ(bridge.get_EventLogCount(), 1);
}

TEST(TaskEventBridge, CallerSinkIsForgottenWhenTheRequestEnds) {
  TaskEventBridge bridge;
  CallerSink caller;
  {
    TaskEventBridgeScope scope(bridge, &caller, false);
    bridge.textEvent("during");
  }
  EXPECT_EQ(bridge.callerSink(), nullptr);
  bridge.textEvent("after");
  EXPECT_EQ(caller.seen, std::vector<std::string>{"textEvent during"});
}

TEST(TaskEventBridge, ScopeClearsTheAbortRequestOnlyWhenAsked) {
  TaskEventBridge bridge;
  bridge.AbortTask();
  { TaskEventBridgeScope keep(bridge, nullptr, false); }
  EXPECT_TRUE(bridge.abortRequested());
  { TaskEventBridgeScope clear(bridge, nullptr, true); }
  EXPECT_FALSE(bridge.abortRequested());
}

}  // namespace
