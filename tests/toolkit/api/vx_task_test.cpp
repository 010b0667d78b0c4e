// The public task objects: what an empty or missing task answers, the
// result and progress readers in the three text forms, and the completion
// callback of each callback family, fired for a task whose VxTask was
// deleted while it was queued.
#include "toolkit/api/vx_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/toolkit/api/api_test_helpers.h"
#include "toolkit/api/vx_base_progress.h"
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_string.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/io/task.h"
#include "toolkit/io/thread_pool.h"

namespace {

using api_test::VxProbe;

std::string text(const char* s) { return s ? s : "(null)"; }
std::string text(const char16_t* s) {
  if (!s) return "(null)";
  std::string out;
  for (; *s; ++s) out += *s < 0x80 ? static_cast<char>(*s) : '?';
  return out;
}

// A task with a stored result, wrapped in each public form.
TaskImpl* taskWith(const std::function<void(TaskImpl&)>& store) {
  TaskImpl* task = TaskImpl::create();
  store(*task);
  return task;
}

TEST(VxTask, ADefaultTaskIsEmptyAndCannotRun) {
  VxTask t;
  EXPECT_FALSE(t.Run());
  EXPECT_FALSE(t.get_LastMethodSuccess());
  EXPECT_NE(text(t.lastErrorText()).find("A task can only be run when it is in the loaded state."), std::string::npos);
  EXPECT_EQ(t.get_StatusCode(), kTaskEmpty);
  EXPECT_EQ(text(t.status()), "empty");
  EXPECT_TRUE(t.get_NotStarted());
  EXPECT_FALSE(t.get_IsFinished());
  EXPECT_FALSE(t.Wait(10));
  EXPECT_FALSE(t.RunSynchronously());

  VxTaskW w;
  EXPECT_FALSE(w.Run());
  EXPECT_EQ(text(w.status()), "empty");
  VxTaskUtf16 u;
  EXPECT_FALSE(u.RunSynchronously());
  EXPECT_EQ(text(u.status()), "empty");
}

// No task at all: the guarded members answer false, -1 or an empty text,
// the status members as for a dead task.
TEST(VxTask, WithoutATaskEveryMemberAnswersNeutrally) {
  VxTask t(nullptr);
  VxTaskW w(nullptr);
  EXPECT_FALSE(t.Run());
  EXPECT_FALSE(t.Cancel());
  EXPECT_EQ(t.GetResultInt(), -1);
  EXPECT_EQ(w.GetResultInt(), -1);
  EXPECT_EQ(t.get_StatusCode(), kTaskAborted);
  EXPECT_TRUE(t.get_IsFinished());
  EXPECT_TRUE(w.get_IsFinished());
  EXPECT_EQ(t.get_TaskId(), 0);
  EXPECT_EQ(text(t.status()), "");
  EXPECT_EQ(t.getResultString(), nullptr);
  EXPECT_EQ(w.getResultString(), nullptr);
  VxByteData bytes;
  EXPECT_FALSE(t.GetResultBytes(bytes));
  t.put_UserText("x");
  EXPECT_EQ(text(t.userText()), "");
}

TEST(VxTask, ResultReaders) {
  {
    SCOPED_TRACE("an int");
    VxTask t(taskWith([](TaskImpl& task) { task.setResultInt(-7); }));
    EXPECT_EQ(t.GetResultInt(), -7);
    EXPECT_EQ(text(t.resultType()), "int");
    t.put_LastMethodSuccess(true);
    EXPECT_EQ(t.getResultString(), nullptr);
    EXPECT_EQ(t.resultString(), nullptr);
    EXPECT_FALSE(t.get_LastMethodSuccess());
  }
  {
    SCOPED_TRACE("a text in each form");
    MultiString s;
    s.setUtf8("caf\xc3\xa9");
    VxTask t(taskWith([&](TaskImpl& task) { task.setResultString(true, s); }));
    t.put_Utf8(true);
    EXPECT_EQ(text(t.getResultString()), "caf\xc3\xa9");
    EXPECT_TRUE(t.get_LastMethodSuccess());
    t.put_Utf8(false);
    EXPECT_EQ(text(t.resultString()), "caf\xe9");
    TaskImpl* shared = taskWith([&](TaskImpl& task) { task.setResultString(true, s); });
    shared->incRef();
    VxTaskW w(shared);
    VxTaskUtf16 u(shared);
    EXPECT_EQ(std::u16string(w.getResultString()), u"caf\u00e9");
    EXPECT_EQ(std::u16string(u.resultString()), u"caf\u00e9");
    EXPECT_EQ(text(u.resultType()), "string");
  }
  {
    SCOPED_TRACE("bytes, copied then moved out");
    ByteBuffer b;
    b.append("\x00\x01\xff", 3);
    VxTask t(taskWith([&](TaskImpl& task) { task.setResultBytes(true, b); }));
    VxByteData copy, moved, again;
    EXPECT_TRUE(t.CopyResultBytes(copy));
    EXPECT_EQ(copy.get_Size(), 3);
    EXPECT_TRUE(t.GetResultBytes(moved));
    EXPECT_EQ(moved.get_Size(), 3);
    EXPECT_TRUE(t.GetResultBytes(again));
    EXPECT_EQ(again.get_Size(), 0);
  }
}

TEST(VxTask, UserTextAndRecordedProgressInfo) {
  auto* task = TaskImpl::create();
  task->incRef();
  task->incRef();
  VxTask t(task);
  VxTaskW w(task);
  VxTaskUtf16 u(task);
  t.put_Utf8(true);
  t.put_UserText("note \xe2\x82\xac");
  EXPECT_EQ(std::u16string(w.userText()), u"note \u20ac");
  u.put_UserText(u"second");
  EXPECT_EQ(text(t.userText()), "second");

  EXPECT_FALSE(t.get_RecordProgressInfo());
  t.put_RecordProgressInfo(true);
  EXPECT_TRUE(w.get_RecordProgressInfo());
  task->events().progressInfo("name", "value");
  task->events().progressInfo("other", "more");
  EXPECT_EQ(t.get_ProgressInfoCount(), 2);
  EXPECT_EQ(text(t.progressInfoName(1)), "other");
  EXPECT_EQ(text(w.progressInfoValue(0)), "value");
  EXPECT_EQ(t.progressInfoName(2), nullptr);
  EXPECT_FALSE(t.get_LastMethodSuccess());
  EXPECT_EQ(t.progressInfoValue(-1), nullptr);
  t.RemoveProgressInfoAt(0);
  EXPECT_TRUE(t.get_LastMethodSuccess());
  EXPECT_EQ(text(u.progressInfoName(0)), "other");
  u.ClearProgressInfo();
  EXPECT_EQ(t.get_ProgressInfoCount(), 0);

  t.put_HeartbeatMs(250);
  EXPECT_EQ(w.get_HeartbeatMs(), 250);
}

// What a completion callback saw, one line per call.
class Completions {
 public:
  template <class Task>
  void seen(const char* cls, Task* t) {
    // Inside the callback Wait is turned away at once, flag false.
    t->put_LastMethodSuccess(true);
    const bool waited = t->Wait(0);
    const std::string line = std::string(cls) + " " + text(t->status()) + " id " + std::to_string(t->get_TaskId()) +
                             (waited || t->get_LastMethodSuccess() ? " waited" : "");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(line);
    m_cv.notify_all();
  }
  std::vector<std::string> waitForOne() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return !m_lines.empty(); });
    return m_lines;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_lines;
};

// A callback class of one family that writes its completions down.
template <class Base, class Task>
class Done : public Base {
 public:
  Done(Completions& c, const char* cls) : m_c(c), m_cls(cls) {}
  void TaskCompleted(Task* t) override { m_c.seen(m_cls, t); }

 private:
  Completions& m_c;
  const char* m_cls;
};

Completions* g_recordCompletions = nullptr;

class TaskCompletionThreads : public ::testing::Test {
 protected:
  // A fresh pool: idle workers left by other tests would start the task
  // that must wait.
  void SetUp() override {
    m_poolSize = threadPoolSize();
    finalizeThreadPool();
  }
  void TearDown() override {
    finalizeThreadPool();
    setThreadPoolSize(m_poolSize);
  }
  std::int32_t m_poolSize = 0;
};

// One worker, kept busy, so that the second task stays queued; its VxTask
// is deleted there, and the task still runs and reports its completion to
// the callback of each family with that family's task class.
TEST_F(TaskCompletionThreads, ADeletedQueuedTaskStillRunsAndReachesEachFamily) {
  struct Case {
    const char* name;
    int kind;
    bool withUserData;
    const char* cls;
  };
  const Case cases[] = {
      {"kind 1", kBaseCallbackKind, false, "VxTask"},
      {"kind 11", kWideBaseCallbackKind, false, "VxTaskW"},
      {"kind 21", kUtf16BaseCallbackKind, false, "VxTaskUtf16"},
      {"kind 8 with user data", kFunctionCallbackKind, true, "record-ud"},
      {"kind 8, plain field", kFunctionCallbackKind, false, "record"},
  };
  setThreadPoolSize(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Completions completions;
    g_recordCompletions = &completions;
    Done<VxBaseProgress, VxTask> base(completions, "VxTask");
    Done<VxBaseProgressW, VxTaskW> wide(completions, "VxTaskW");
    Done<VxBaseProgressUtf16, VxTaskUtf16> utf16(completions, "VxTaskUtf16");
    ProgressFunctions record{};
    if (c.withUserData) {
      record.userData = &completions;
      record.taskCompletedUd = [](VxTask* t, void* ud) { static_cast<Completions*>(ud)->seen("record-ud", t); };
    }
    record.taskCompleted = [](VxTask* t) { g_recordCompletions->seen("record", t); };
    WeakRef* ref = nullptr;
    if (c.kind == kBaseCallbackKind) ref = base.weakRef();
    if (c.kind == kWideBaseCallbackKind) ref = wide.weakRef();
    if (c.kind == kUtf16BaseCallbackKind) ref = utf16.weakRef();
    if (ref)
      ref->incRef();
    else
      ref = WeakRef::create(&record);
    ASSERT_NE(ref, nullptr);

    VxProbe blocker;
    std::promise<void> started, open;
    std::shared_future<void> gate = open.get_future().share();
    blocker.probe()->inTask = [&] {
      started.set_value();
      gate.wait();
    };
    ByteBuffer none;
    std::unique_ptr<VxTask> first(blocker.PackAsync("busy", false, none, nullptr));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->Run());
    started.get_future().wait();

    VxProbe probe;
    probe.setEventCallback(ref, c.kind);
    VxTask* queued = probe.PackAsync("queued", false, none, nullptr);
    ASSERT_NE(queued, nullptr);
    ASSERT_TRUE(queued->Run());
    EXPECT_EQ(queued->get_StatusCode(), kTaskQueued);
    const int id = queued->get_TaskId();
    delete queued;
    open.set_value();

    const std::vector<std::string> lines = completions.waitForOne();
    EXPECT_EQ(lines, std::vector<std::string>({std::string(c.cls) + " completed id " + std::to_string(id)}));
    EXPECT_TRUE(first->Wait(20000));
    EXPECT_EQ(probe.probe()->calls, 1);
    // The pool lets go of the queued task in its own time; the record must
    // not be reached once this case's objects are gone.
    if (c.kind == kFunctionCallbackKind) ref->set(nullptr);
    finalizeThreadPool();
  }
  g_recordCompletions = nullptr;
}

}  // namespace
