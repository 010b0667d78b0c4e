#include "toolkit/httpapi/http_task_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/toolkit/httpapi/task_test_owner.h"
#include "toolkit/core/log_sink.h"

namespace {

using httpapi_test::eventually;
using httpapi_test::Gate;
using httpapi_test::TaskOwner;

// Ids used here; the real methods take the low ones.
constexpr std::int32_t kEchoId = 40;
constexpr std::int32_t kGatedId = 41;
constexpr std::int32_t kThrowId = 42;
constexpr std::int32_t kObjectId = 43;
constexpr std::int32_t kIntId = 44;
constexpr std::int32_t kAbortId = 45;
constexpr std::int32_t kUnsetId = 46;

Gate g_gate;
std::atomic<int> g_gatedEntered{0};
std::atomic<int> g_syncRuns{0};

// Text argument 0 back as the text result, with its length as bytes.
bool echoTask(HttpTaskState& task, ImplBase&, LogSink& log) {
  MultiString text;
  if (!task.argText(0, text)) return false;
  log.logInfo("echo");
  task.setResultTextFrom(text);
  ByteBuffer bytes;
  bytes.appendStr(text.getUtf8());
  task.setResultBytes(bytes);
  return true;
}

bool gatedTask(HttpTaskState& task, ImplBase&, LogSink&) {
  g_gatedEntered.fetch_add(1);
  g_gate.wait();
  task.setResultText("gated");
  return true;
}

bool throwingTask(HttpTaskState& task, ImplBase&, LogSink&) {
  task.setResultText("partial");
  throw std::runtime_error("boom");
}

bool objectTask(HttpTaskState& task, ImplBase&, LogSink&) {
  HttpSettings* result = HttpSettings::create();
  task.setBgResultObject(result);
  return result != nullptr;
}

bool intTask(HttpTaskState& task, ImplBase&, LogSink&) {
  std::int32_t n = 0;
  bool negate = false;
  if (!task.argInt(0, n) || !task.argBool(1, negate)) {
    task.setResultInt(-1);
    return false;
  }
  task.setResultInt(negate ? -n : n);
  return false;
}

// Asks the bridge, as a request's progress monitor would.
bool abortAwareTask(HttpTaskState& task, ImplBase&, LogSink&) {
  g_gatedEntered.fetch_add(1);
  g_gate.wait();
  bool abort = false;
  task.bridge().percentDone(50, &abort);
  task.setResultText(abort ? "aborted" : "completed");
  return !abort;
}

class HttpTasks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setHttpTaskMethod(kEchoId, echoTask);
    setHttpTaskMethod(kGatedId, gatedTask);
    setHttpTaskMethod(kThrowId, throwingTask);
    setHttpTaskMethod(kObjectId, objectTask);
    setHttpTaskMethod(kIntId, intTask);
    setHttpTaskMethod(kAbortId, abortAwareTask);
  }
  void SetUp() override {
    g_gate.close();
    g_gatedEntered = 0;
    g_syncRuns = 0;
  }
  void TearDown() override { g_gate.open(); }

  // The task-capable frame with the text argument and a synchronous body
  // that answers "sync".
  static bool call(TaskOwner& owner, std::int32_t id, const char* text = "") {
    return runTaskCapable(
        owner, owner, "TestMethod", id, [&](HttpTaskState& t) { t.appendArgText(text); },
        [] {
          g_syncRuns.fetch_add(1);
          return true;
        });
  }

  static std::string logOf(ImplBase& object) {
    MultiString text;
    object.getLastErrorText(text);
    return text.getUtf8();
  }

  static bool finished(TaskOwner& owner) {
    return eventually([&] { return owner.get_TaskFinished() && !owner.get_TaskRunning(); });
  }
};

struct Released {
  explicit Released(TaskOwner* o) : p(o) {}
  ~Released() {
    if (p) p->decRef();
  }
  TaskOwner* p;
};

TEST_F(HttpTasks, ForegroundRunsTheBodyAndLeavesTheStateAlone) {
  Released owner(new TaskOwner());
  EXPECT_TRUE(call(*owner.p, kEchoId, "x"));
  EXPECT_EQ(g_syncRuns.load(), 1);
  MultiString text;
  owner.p->get_TaskResultText(text);
  EXPECT_TRUE(text.isEmpty());
  EXPECT_TRUE(owner.p->get_TaskFinished());
  EXPECT_FALSE(owner.p->get_TaskRunning());
  EXPECT_EQ(owner.p->methodId(), 0);
  EXPECT_EQ(owner.p->numArgs(), 0);
}

TEST_F(HttpTasks, BackgroundTaskDeliversItsResults) {
  Released owner(new TaskOwner());
  owner.p->put_BackgroundMode(true);
  ASSERT_TRUE(call(*owner.p, kEchoId, "hello task"));
  EXPECT_EQ(g_syncRuns.load(), 0);
  const std::string startLog = logOf(*owner.p);
  EXPECT_NE(startLog.find("Task started in background thread."), std::string::npos) << startLog;
  EXPECT_NE(startLog.find("createThread"), std::string::npos) << startLog;
  ASSERT_TRUE(finished(*owner.p));
  EXPECT_TRUE(owner.p->get_TaskSuccess());
  MultiString text;
  owner.p->get_TaskResultText(text);
  EXPECT_STREQ(text.getUtf8(), "hello task");
  ByteBuffer bytes;
  bytes.appendStr("old");
  owner.p->get_TaskResultBytes(bytes);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize()), "hello task");
  MultiString taskLog;
  owner.p->get_TaskLogText(taskLog);
  EXPECT_NE(std::string(taskLog.getUtf8()).find("echo"), std::string::npos);
  // The worker's reference is gone with it.
  EXPECT_TRUE(eventually([&] { return owner.p->refCount() == 1; }));
}

TEST_F(HttpTasks, CallDuringATaskWaitsForTheWorker) {
  Released owner(new TaskOwner());
  owner.p->put_BackgroundMode(true);
  ASSERT_TRUE(call(*owner.p, kGatedId));
  ASSERT_TRUE(eventually([] { return g_gatedEntered.load() == 1; }));
  EXPECT_TRUE(owner.p->get_TaskRunning());
  EXPECT_FALSE(owner.p->get_TaskFinished());
  // The worker holds the object's lock, so a second call waits for it and
  // then finds the first task over: it starts a task of its own.
  std::atomic<bool> started{false};
  std::thread second([&] { started = call(*owner.p, kEchoId, "second"); });
  g_gate.open();
  second.join();
  EXPECT_TRUE(started.load());
  ASSERT_TRUE(finished(*owner.p));
  MultiString text;
  owner.p->get_TaskResultText(text);
  EXPECT_STREQ(text.getUtf8(), "second");
}

TEST_F(HttpTasks, BusyRefusalBeforeTheWorkerTakesTheLock) {
  // A thread that never runs keeps the task marked running for as long as
  // the test needs.
  static std::atomic<LPVOID> parked{nullptr};
  static LPTHREAD_START_ROUTINE parkedRoutine = nullptr;
  HttpTaskThreadCreator previous = setHttpTaskThreadCreator([](LPTHREAD_START_ROUTINE r, LPVOID arg) -> HANDLE {
    parkedRoutine = r;
    parked = arg;
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
  });
  Released owner(new TaskOwner());
  owner.p->put_BackgroundMode(true);
  ASSERT_TRUE(call(*owner.p, kEchoId, "first"));
  setHttpTaskThreadCreator(previous);
  EXPECT_FALSE(call(*owner.p, kEchoId, "second"));
  EXPECT_NE(logOf(*owner.p).find("Cannot do this while background HTTP task on this object instance is running."),
            std::string::npos);
  MultiString first;
  EXPECT_TRUE(owner.p->argText(0, first));
  EXPECT_STREQ(first.getUtf8(), "first");
  // Now let the parked task run on this thread.
  parkedRoutine(parked.load());
  EXPECT_TRUE(owner.p->get_TaskFinished());
  MultiString text;
  owner.p->get_TaskResultText(text);
  EXPECT_STREQ(text.getUtf8(), "first");
}

TEST_F(HttpTasks, ThreadThatCannotStartLeavesTheTaskFinished) {
  HttpTaskThreadCreator previous =
      setHttpTaskThreadCreator([](LPTHREAD_START_ROUTINE, LPVOID) -> HANDLE { return nullptr; });
  Released owner(new TaskOwner());
  owner.p->put_BackgroundMode(true);
  EXPECT_FALSE(call(*owner.p, kEchoId, "x"));
  setHttpTaskThreadCreator(previous);
  EXPECT_TRUE(owner.p->get_TaskFinished());
  EXPECT_FALSE(owner.p->get_TaskRunning());
  EXPECT_FALSE(owner.p->get_TaskSuccess());
  EXPECT_NE(logOf(*owner.p).find("Failed to start thread"), std::string::npos);
  EXPECT_EQ(owner.p->refCount(), 1);
  // The object takes the next task.
  ASSERT_TRUE(call(*owner.p, kEchoId, "y"));
  ASSERT_TRUE(finished(*owner.p));
  EXPECT_TRUE(owner.p->get_TaskSuccess());
}

TEST_F(HttpTasks, OutcomesByMethod) {
  struct Case {
    const char* name;
    std::int32_t id;
    bool success;
    const char* text;
  };
  const Case cases[] = {
      {"throwing body", kThrowId, false, "partial"},
      {"id without a method", kUnsetId, false, ""},
      {"id 0", 0, false, ""},
      {"id past the table", 1000, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Released owner(new TaskOwner());
    owner.p->put_BackgroundMode(true);
    owner.p->setResultText("from before");
    ASSERT_TRUE(call(*owner.p, c.id));
    ASSERT_TRUE(finished(*owner.p));
    EXPECT_EQ(owner.p->get_TaskSuccess(), c.success);
    MultiString text;
    owner.p->get_TaskResultText(text);
    EXPECT_STREQ(text.getUtf8(), c.text);
  }
}

TEST_F(HttpTasks, ObjectResultIsHandedOutOnce) {
  Released owner(new TaskOwner());
  owner.p->put_BackgroundMode(true);
  ASSERT_TRUE(call(*owner.p, kObjectId));
  ASSERT_TRUE(finished(*owner.p));
  EXPECT_TRUE(owner.p->get_TaskSuccess());
  ImplBase* result = owner.p->takeBgResultObject();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->refCount(), 1);
  EXPECT_EQ(owner.p->takeBgResultObject(), nullptr);
  result->decRef();
  // One left behind is released with its owner (leak-checked builds see it).
  ASSERT_TRUE(call(*owner.p, kObjectId));
  ASSERT_TRUE(finished(*owner.p));
}

TEST_F(HttpTasks, IntegerAndBooleanArguments) {
  struct Case {
    bool giveArgs;
    std::int32_t n;
    bool negate;
    std::int32_t expected;
  };
  const Case cases[] = {{true, 5, false, 5}, {true, 5, true, -5}, {false, 0, false, -1}};
  for (const Case& c : cases) {
    Released owner(new TaskOwner());
    owner.p->put_BackgroundMode(true);
    ASSERT_TRUE(runTaskCapable(
        *owner.p, *owner.p, "IntMethod", kIntId,
        [&](HttpTaskState& t) {
          if (!c.giveArgs) return;
          t.appendArgInt(c.n);
          t.appendArgBool(c.negate);
        },
        [] { return false; }));
    ASSERT_TRUE(finished(*owner.p));
    EXPECT_FALSE(owner.p->get_TaskSuccess());
    EXPECT_EQ(owner.p->get_TaskResultInt(), c.expected);
  }
}

TEST_F(HttpTasks, ArgumentKinds) {
  TaskOwner* holder = new TaskOwner();
  HttpSettings* shared = HttpSettings::create();
  ASSERT_NE(shared, nullptr);
  shared->incRef();  // the test's own, the other goes to the list
  HttpTaskState& task = *holder;
  ByteBuffer bytes;
  bytes.appendStr("\x01\x02");
  task.appendArgText("text");
  task.appendArgBytes(bytes);
  task.appendArgObject(shared);
  task.appendArgInt(42);
  task.appendArgBool(true);
  task.appendArgBool(false);
  task.appendArgObject(nullptr);
  EXPECT_EQ(task.numArgs(), 7);
  MultiString text;
  ByteBuffer outBytes;
  std::int32_t n = 0;
  bool flag = false;
  EXPECT_TRUE(task.argText(0, text));
  EXPECT_STREQ(text.getUtf8(), "text");
  EXPECT_TRUE(task.argBytes(1, outBytes));
  EXPECT_EQ(outBytes.getSize(), 2u);
  SharedObject* got = task.argObject(2);
  EXPECT_EQ(got, static_cast<SharedObject*>(static_cast<ImplBase*>(shared)));
  EXPECT_EQ(shared->refCount(), 3);
  got->decRef();
  EXPECT_TRUE(task.argInt(3, n));
  EXPECT_EQ(n, 42);
  EXPECT_TRUE(task.argInt(4, n));
  EXPECT_EQ(n, -1);
  EXPECT_TRUE(task.argBool(4, flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(task.argBool(5, flag));
  EXPECT_FALSE(flag);
  // Wrong kinds, a missing object and indexes out of range give nothing.
  EXPECT_FALSE(task.argText(3, text));
  EXPECT_FALSE(task.argInt(0, n));
  EXPECT_FALSE(task.argBytes(0, outBytes));
  EXPECT_EQ(task.argObject(6), nullptr);
  EXPECT_EQ(task.argObject(0), nullptr);
  EXPECT_FALSE(task.argText(7, text));
  EXPECT_FALSE(task.argInt(-1, n));
  task.clearArgs();
  EXPECT_EQ(shared->refCount(), 1);
  shared->decRef();
  holder->decRef();
}

TEST_F(HttpTasks, AbortTaskStopsTheRunningTaskButNotTheNext) {
  Released owner(new TaskOwner());
  owner.p->put_BackgroundMode(true);
  // A request left over from before is dropped when the task starts.
  owner.p->bridge().AbortTask();
  g_gate.open();
  ASSERT_TRUE(call(*owner.p, kAbortId));
  ASSERT_TRUE(finished(*owner.p));
  EXPECT_TRUE(owner.p->get_TaskSuccess());
  EXPECT_EQ(owner.p->bridge().get_LastPercentDone(), 50);

  g_gate.close();
  g_gatedEntered = 0;
  ASSERT_TRUE(call(*owner.p, kAbortId));
  EXPECT_EQ(owner.p->bridge().get_LastPercentDone(), 0);
  ASSERT_TRUE(eventually([] { return g_gatedEntered.load() == 1; }));
  owner.p->bridge().AbortTask();
  g_gate.open();
  ASSERT_TRUE(finished(*owner.p));
  EXPECT_FALSE(owner.p->get_TaskSuccess());
  MultiString text;
  owner.p->get_TaskResultText(text);
  EXPECT_STREQ(text.getUtf8(), "aborted");
}

TEST_F(HttpTasks, OwnerReleasedDuringATaskLivesUntilItEnds) {
  std::atomic<int> destroyed{0};
  TaskOwner* owner = new TaskOwner(&destroyed);
  owner->put_BackgroundMode(true);
  ASSERT_TRUE(call(*owner, kGatedId));
  ASSERT_TRUE(eventually([] { return g_gatedEntered.load() == 1; }));
  owner->decRef();
  EXPECT_EQ(destroyed.load(), 0);
  g_gate.open();
  EXPECT_TRUE(eventually([&] { return destroyed.load() == 1; }));
}

TEST_F(HttpTasks, ThreadsManyObjectsOneTaskEach) {
  constexpr int kObjects = 200;
  std::vector<TaskOwner*> owners;
  for (int i = 0; i < kObjects; ++i) {
    owners.push_back(new TaskOwner());
    owners.back()->put_BackgroundMode(true);
    owners.back()->bridge().put_KeepEventLog(true);
  }
  for (int i = 0; i < kObjects; ++i) {
    const std::string text = "object " + std::to_string(i);
    ASSERT_TRUE(call(*owners[i], kEchoId, text.c_str())) << i;
  }
  for (int i = 0; i < kObjects; ++i) {
    TaskOwner& o = *owners[i];
    // Polled from here while the worker runs.
    (void)o.bridge().get_LastPercentDone();
    (void)o.bridge().get_EventLogCount();
    ASSERT_TRUE(finished(o)) << i;
    EXPECT_TRUE(o.get_TaskSuccess()) << i;
    MultiString text;
    o.get_TaskResultText(text);
    EXPECT_EQ(std::string(text.getUtf8()), "object " + std::to_string(i));
  }
  for (TaskOwner* o : owners) o->decRef();
}

}  // namespace
