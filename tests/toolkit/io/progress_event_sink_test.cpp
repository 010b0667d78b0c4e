/*
 * Checks how event sinks answer and pass on events: the base class, the recording sink that owns
 * an inner sink, and the weak sink that follows a reference it may lose. Inner stands at the far
 * end of both forwarding sinks, noting the calls it overrides and writing a preset answer to the
 * abort flag. Tests often preload a flag with the opposite of the expected value, then compare it
 * after the call along with Inner's list of calls.
 */
#include "toolkit/io/progress_event_sink.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/shared_object.h"

namespace {

// An inner sink that records and answers with its flags.
class Inner : public ProgressEventSink {
 public:
  explicit Inner(bool* deleted = nullptr) : m_deleted(deleted) {}
  ~Inner() override {
    if (m_deleted) *m_deleted = true;
  }
  void percentDone(std::uint32_t pct, bool* abort) override {
    calls.push_back("percent " + std::to_string(pct));
    *abort = answer;
    // Thrown after the flag is written, so a test can tell whether a forwarder lets an answer
    // stand once the callback has failed.
    if (throwAfter) throw std::runtime_error("callback failed");
  }
  void abortCheck(bool* abort) override {
    calls.push_back("abortCheck");
    *abort = answer;
    if (throwAfter) throw std::runtime_error("callback failed");
  }
  void progressInfo(const char* name, const char* value) override {
    calls.push_back(std::string("info ") + name + "=" + value);
  }
  void fileZipped(const char* path, std::int64_t size, std::int64_t compressed, bool* abort) override {
    calls.push_back(std::string("zipped ") + path + " " + std::to_string(size) + " " + std::to_string(compressed));
    *abort = answer;
  }
  void httpEndSend(bool success) override { calls.push_back(success ? "endSend ok" : "endSend failed"); }
  void taskCompleted(ImplBase*) override { calls.push_back("completed"); }

  std::vector<std::string> calls;
  bool answer = false, throwAfter = false;

 private:
  bool* m_deleted;
};

TEST(ProgressEventSink, BaseClearsEveryOutputFlag) {
  ProgressEventSink base;
  // Starts true before each event, so one that left the flag alone would be noticed.
  bool flag = true;
  base.percentDone(5, &flag);
  EXPECT_FALSE(flag);
  flag = true;
  base.toBeAdded("p", 1, &flag);
  EXPECT_FALSE(flag);
  flag = true;
  base.toBeUnzipped("p", 1, 2, false, &flag);
  EXPECT_FALSE(flag);
  flag = true;
  base.httpRedirect("a", "b", &flag);
  EXPECT_FALSE(flag);
  flag = true;
  base.componentEvent24(nullptr, nullptr, 0, false, &flag);
  EXPECT_TRUE(flag);  // the one event whose flag stays as it is
  EXPECT_TRUE(base.isLiveSink());
  EXPECT_FALSE(base.isTaskSink());
}

TEST(RecordingEventSink, AnswersWithItsOwnFlagWithoutAnInnerSink) {
  RecordingEventSink sink;
  EXPECT_TRUE(sink.isTaskSink());
  bool abort = true;
  sink.percentDone(42, &abort);
  EXPECT_FALSE(abort);
  EXPECT_EQ(sink.lastPercentDone, 42u);
  sink.abortRequested = true;
  sink.abortCheck(&abort);
  EXPECT_TRUE(abort);
  sink.percentDone(43, &abort);
  EXPECT_TRUE(abort);
}

TEST(RecordingEventSink, ForwardsAndShieldsTheOperation) {
  RecordingEventSink sink;
  auto* inner = new Inner();
  sink.setInnerSink(inner);
  bool abort = false;
  inner->answer = true;
  sink.percentDone(10, &abort);
  EXPECT_TRUE(abort);
  // Abort set and then thrown: only the sink's own flag answers.
  inner->throwAfter = true;
  abort = true;
  sink.abortCheck(&abort);
  EXPECT_FALSE(abort);
  inner->throwAfter = false;
  inner->answer = false;
  sink.fileZipped("a.txt", 100, 40, &abort);
  sink.httpEndSend(true);
  // Not passed on: Inner would have recorded "completed", and the expected list has no such entry.
  sink.taskCompleted(nullptr);
  EXPECT_EQ(inner->calls,
            (std::vector<std::string>{"percent 10", "abortCheck", "zipped a.txt 100 40", "endSend ok"}));
}

TEST(RecordingEventSink, InnerSinkOwnership) {
  bool firstDeleted = false, secondDeleted = false;
  auto* first = new Inner(&firstDeleted);
  {
    RecordingEventSink sink;
    sink.setInnerSink(first);
    // Setting the same sink again must not delete it, or the recorder would be left with a
    // dangling pointer. A different sink does replace and delete the old one, and the recorder's
    // destructor deletes the last.
    sink.setInnerSink(first);
    EXPECT_FALSE(firstDeleted);
    sink.setInnerSink(new Inner(&secondDeleted));
    EXPECT_TRUE(firstDeleted);
    EXPECT_FALSE(secondDeleted);
  }
  EXPECT_TRUE(secondDeleted);
}

TEST(RecordingEventSink, RecordsProgressInfoOnlyWhenAsked) {
  RecordingEventSink sink;
  auto* inner = new Inner();
  sink.setInnerSink(inner);
  sink.progressInfo("before", "1");
  sink.keepProgressInfo = true;
  sink.progressInfo("after", "2");
  // 4000000000 is above the signed 32-bit limit of 2147483647, so formatting it as signed would
  // give a negative text.
  sink.progressInfoUInt("count", 4000000000u);
  sink.progressInfoInt64("neg", -7);
  ASSERT_EQ(sink.progressInfoCount(), 3);
  MultiString name, value;
  EXPECT_TRUE(sink.progressInfoName(0, &name));
  EXPECT_TRUE(sink.progressInfoValue(1, &value));
  EXPECT_STREQ(name.getUtf8(), "after");
  EXPECT_STREQ(value.getUtf8(), "4000000000");
  // Valid indexes are 0 to 2. A failed lookup also empties the output, which still held "after".
  EXPECT_FALSE(sink.progressInfoName(3, &name));
  EXPECT_STREQ(name.getUtf8(), "");
  // An index past the end reports success but removes nothing, so the result does not tell whether
  // an entry was there.
  EXPECT_TRUE(sink.removeProgressInfo(7));
  EXPECT_EQ(sink.progressInfoCount(), 3);
  EXPECT_TRUE(sink.removeProgressInfo(0));
  EXPECT_TRUE(sink.progressInfoName(0, &name));
  EXPECT_STREQ(name.getUtf8(), "count");
  sink.clearProgressInfo();
  EXPECT_EQ(sink.progressInfoCount(), 0);
  // One call came before recording was switched on and three after; clearing the record does not
  // touch what Inner received.
  EXPECT_EQ(inner->calls.size(), 4u);  // all forwarded
}

TEST(WeakForwardingSink, ForwardsWhileTheTargetLives) {
  Inner target;
  WeakRef* ref = WeakRef::create(&target);
  ASSERT_NE(ref, nullptr);
  {
    WeakForwardingSink forward(ref);
    bool abort = false;
    target.answer = true;
    forward.percentDone(3, &abort);
    EXPECT_TRUE(abort);
    forward.httpEndSend(false);
    // Detaches the target. Its answer is still true, so the false below shows that the event no
    // longer reaches it.
    ref->set(nullptr);
    abort = false;
    forward.percentDone(4, &abort);
    EXPECT_FALSE(abort);
  }
  EXPECT_EQ(target.calls, (std::vector<std::string>{"percent 3", "endSend failed"}));
  ref->decRef();
  WeakForwardingSink empty;
  bool flag = true;
  empty.abortCheck(&flag);
  // Without a target the flag keeps the caller's value, so callers must set it before the call.
  EXPECT_TRUE(flag);
}

}  // namespace
