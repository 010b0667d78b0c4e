// Tasks: their states from creation to the end of a run, started on the
// pool and on the calling thread, and the cells that carry arguments and
// results.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/toolkit/io/task_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/io/task.h"
#include "toolkit/io/thread_pool.h"

namespace {

using io_test::CompletionSink;
using io_test::FastClock;
using io_test::GateImpl;
using io_test::Ref;
using io_test::waitUntil;

std::string text(void (TaskImpl::*get)(MultiString&), TaskImpl& task) {
  MultiString out;
  (task.*get)(out);
  return out.getUtf8();
}

std::string lastError(ImplBase& impl) {
  MultiString out;
  impl.getLastErrorText(out);
  return out.getUtf8();
}

bool bytesTaskFunction(ImplBase*, TaskImpl* task) {
  ByteBuffer bytes;
  bytes.append("abc", 3);
  task->setResultBytes(true, bytes);
  return true;
}

struct Probe {
  GateImpl& gate;
  TaskImpl& task;
};

struct StateCase {
  const char* name;
  std::function<void(Probe&)> steps;
  const char* status;
  int calls;
  const char* resultType;
};

// A task of its own holds the pool's only worker until its gate opens.
struct Blocker {
  Blocker() : task(io_test::makeGateTask(*gate)) {
    gate->open = false;
    EXPECT_TRUE(task->Run());
    EXPECT_TRUE(waitUntil([&] { return gate->running == 1; }));
  }
  ~Blocker() {
    gate->open = true;
    EXPECT_TRUE(task->Wait(10000));
  }
  Ref<GateImpl> gate;
  Ref<TaskImpl> task;
};

const StateCase kStateCases[] = {
    {"a task without a caller is empty",
     [](Probe& p) {
       p.task.setTaskFunction(nullptr, nullptr);
       EXPECT_FALSE(p.task.Wait(0));
       EXPECT_EQ(p.task.GetResultInt(), 0);
       EXPECT_TRUE(p.task.notStarted());
       EXPECT_FALSE(p.task.Run());
       EXPECT_FALSE(p.task.RunSynchronously());
     },
     "empty", 0, "void"},
    {"a loaded task is not waited for",
     [](Probe& p) {
       EXPECT_FALSE(p.task.Wait(0));
       EXPECT_FALSE(p.task.Wait(-5));
     },
     "loaded", 0, "void"},
    {"cancel on a loaded task changes nothing; it still runs",
     [](Probe& p) {
       EXPECT_FALSE(p.task.Cancel());
       EXPECT_TRUE(p.task.Run());
       EXPECT_TRUE(p.task.Wait(10000));
       EXPECT_TRUE(p.task.succeeded());
       EXPECT_TRUE(p.task.GetResultBool());
     },
     "completed", 1, "bool"},
    {"cancel on a queued task: canceled at once, never run",
     [](Probe& p) {
       setThreadPoolSize(1);
       Blocker blocker;
       EXPECT_TRUE(p.task.Run());
       EXPECT_EQ(p.task.status(), kTaskQueued);
       EXPECT_TRUE(p.task.Cancel());
       EXPECT_EQ(p.task.status(), kTaskCanceled);
       EXPECT_TRUE(p.task.Wait(10000));
       EXPECT_FALSE(p.task.Run());
       EXPECT_NE(lastError(p.task).find("This task has already been canceled."), std::string::npos);
     },
     "canceled", 0, "void"},
    {"cancel on a running task: the method stops, the task is aborted",
     [](Probe& p) {
       p.gate.open = false;
       EXPECT_TRUE(p.task.Run());
       ASSERT_TRUE(waitUntil([&] { return p.gate.running == 1; }));
       EXPECT_TRUE(p.task.inProgress());
       EXPECT_TRUE(p.task.Cancel());
       EXPECT_TRUE(p.task.Wait(10000));
       EXPECT_EQ(p.gate.aborted, 1);
       EXPECT_FALSE(p.task.GetResultBool());
       EXPECT_FALSE(p.task.Cancel());
     },
     "aborted", 1, "bool"},
    {"a second Run, and RunSynchronously after Run, are refused",
     [](Probe& p) {
       EXPECT_TRUE(p.task.Run());
       EXPECT_TRUE(p.task.Wait(10000));
       EXPECT_FALSE(p.task.Run());
       EXPECT_NE(lastError(p.task).find("A task can only be run when it is in the loaded state."),
                 std::string::npos);
       EXPECT_NE(lastError(p.task).find("completed"), std::string::npos) << lastError(p.task);
       EXPECT_FALSE(p.task.RunSynchronously());
       EXPECT_NE(lastError(p.task).find("A task can only be run when it is in the loaded state."),
                 std::string::npos);
     },
     "completed", 1, "bool"},
    {"RunSynchronously has completed and called back before it returns",
     [](Probe& p) {
       int statusInCallback = 0;
       p.task.setEventRouter(new CompletionSink([&](TaskImpl& t) { statusInCallback = t.status(); }));
       EXPECT_TRUE(p.task.RunSynchronously());
       EXPECT_EQ(statusInCallback, kTaskCompleted);
       EXPECT_TRUE(p.task.finished());
     },
     "completed", 1, "bool"},
    {"result bytes copy as often as asked, and move out once",
     [](Probe& p) {
       p.task.setTaskFunction(&p.gate, bytesTaskFunction);
       EXPECT_TRUE(p.task.RunSynchronously());
       for (int i = 0; i < 2; ++i) {
         ByteBuffer copy;
         EXPECT_TRUE(p.task.CopyResultBytes(copy));
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.getData()), copy.getSize()), "abc");
       }
       ByteBuffer first, second;
       second.append("x", 1);
       EXPECT_TRUE(p.task.GetResultBytes(first));
       EXPECT_EQ(first.getSize(), 3u);
       EXPECT_TRUE(p.task.GetResultBytes(second));
       EXPECT_EQ(second.getSize(), 0u);
       EXPECT_TRUE(p.task.GetResultBool());
     },
     "completed", 0, "bytes"},
    {"inside the completion callback, Wait, Run, Cancel and RunSynchronously answer false",
     [](Probe& p) {
       std::vector<bool> answers;
       p.task.setEventRouter(new CompletionSink([&](TaskImpl& t) {
         answers = {t.Wait(0), t.Run(), t.Cancel(), t.RunSynchronously()};
       }));
       EXPECT_TRUE(p.task.Run());
       EXPECT_TRUE(p.task.Wait(10000));
       EXPECT_TRUE(waitUntil([&] { return !p.task.inCompletionCallback(); }));
       EXPECT_EQ(answers, std::vector<bool>({false, false, false, false}));
     },
     "completed", 1, "bool"},
    {"Wait(-5) gives up after 600000 ms",
     [](Probe& p) {
       p.gate.open = false;
       EXPECT_TRUE(p.task.Run());
       FastClock clock;
       EXPECT_FALSE(p.task.Wait(-5, clock));
       EXPECT_EQ(clock.now() - 5000, 600000u);
       EXPECT_TRUE(p.task.inProgress());
       p.gate.open = true;
       EXPECT_TRUE(p.task.Wait(10000));
     },
     "completed", 1, "bool"},
    {"Wait(0) waits without limit",
     [](Probe& p) {
       p.gate.open = false;
       EXPECT_TRUE(p.task.Run());
       FastClock clock;
       clock.triggerMs = 700000;
       clock.atMs = [&] { p.gate.open = true; };
       EXPECT_TRUE(p.task.Wait(0, clock));
       EXPECT_GE(clock.now() - 5000, 700000u);
     },
     "completed", 1, "bool"},
    {"a failing method completes with its error text",
     [](Probe& p) {
       p.gate.fail = true;
       EXPECT_TRUE(p.task.RunSynchronously());
       EXPECT_FALSE(p.task.succeeded());
       EXPECT_FALSE(p.task.GetResultBool());
       EXPECT_NE(text(&TaskImpl::ResultErrorText, p.task).find("The gate refused."), std::string::npos)
           << text(&TaskImpl::ResultErrorText, p.task);
     },
     "completed", 1, "bool"},
};

class TaskThreads : public io_test::PoolTest {};

TEST_F(TaskThreads, StateTable) {
  for (const StateCase& c : kStateCases) {
    SCOPED_TRACE(c.name);
    Ref<GateImpl> gate;
    Ref<TaskImpl> task(io_test::makeGateTask(*gate));
    ASSERT_EQ(task->status(), kTaskLoaded);
    Probe p{*gate, *task};
    c.steps(p);
    EXPECT_EQ(text(&TaskImpl::Status, *task), c.status);
    EXPECT_EQ(gate->calls, c.calls);
    EXPECT_EQ(text(&TaskImpl::ResultType, *task), c.resultType);
    setThreadPoolSize(100);
  }
}

TEST_F(TaskThreads, StatusLogNames) {
  const char* names[] = {"TASK_STATUS_EMPTY",    "TASK_STATUS_LOADED",  "TASK_STATUS_QUEUED",
                         "TASK_STATUS_RUNNING",  "TASK_STATUS_CANCELED", "TASK_STATUS_ABORTED",
                         "TASK_STATUS_COMPLETED"};
  const char* words[] = {"empty", "loaded", "queued", "running", "canceled", "aborted", "completed"};
  for (int code = 1; code <= 7; ++code) {
    EXPECT_STREQ(taskStatusLogName(code), names[code - 1]);
    EXPECT_STREQ(taskStatusWord(code), words[code - 1]);
  }
  EXPECT_EQ(taskStatusLogName(0), nullptr);
  EXPECT_EQ(taskStatusWord(8), nullptr);
}

// Every push kind read back by its reader, and refused by the others.
TEST(TaskArgs, PushAndReadBack) {
  Ref<GateImpl> object;
  TaskImpl* task = TaskImpl::create();
  const long refsBefore = object->refCount();
  ByteBuffer moved;
  moved.append("\x00\x01\x02", 3);
  ByteBuffer copied;
  copied.append("xyz", 3);
  int pointee = 0;
  ASSERT_TRUE(task->pushStringArg("caf\xc3\xa9", true));
  ASSERT_TRUE(task->pushStringArg("caf\xe9", false));
  ASSERT_TRUE(task->pushUtf16StringArg(u"\u65e5\u672c"));
  ASSERT_TRUE(task->pushBoolArg(true));
  ASSERT_TRUE(task->pushInt64Arg(-0x123456789LL));
  ASSERT_TRUE(task->pushImplArg(object.get()));
  ASSERT_TRUE(task->pushPointerArg(&pointee));
  ASSERT_TRUE(task->pushBytesArg(moved));
  ASSERT_TRUE(task->pushBytesCopyArg(copied));
  ASSERT_TRUE(task->pushObjectArg(object.get()));
  ASSERT_TRUE(task->pushObjectArg(nullptr));
  EXPECT_EQ(moved.getSize(), 0u);
  EXPECT_EQ(copied.getSize(), 3u);
  EXPECT_EQ(object->refCount(), refsBefore + 1);

  const int kinds[] = {5, 5, 5, 4, 2, 1, 3, 6, 6, 7, 7};
  ASSERT_EQ(task->argCount(), 11);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(task->argKind(i), kinds[i]) << i;
  EXPECT_EQ(task->argKind(11), 0);
  EXPECT_EQ(task->argKind(-1), 0);

  MultiString s;
  const char* texts[] = {"caf\xc3\xa9", "caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(task->getStringArg(i, s));
    EXPECT_STREQ(s.getUtf8(), texts[i]) << i;
  }
  EXPECT_TRUE(task->getBoolArg(3));
  EXPECT_EQ(task->getInt64Arg(4), -0x123456789LL);
  EXPECT_EQ(task->getImplArg(5), object.get());
  EXPECT_EQ(task->getPointerArg(6), &pointee);
  ByteBuffer out;
  ASSERT_TRUE(task->getBytesArg(7, out));
  EXPECT_EQ(out.getSize(), 3u);
  ASSERT_TRUE(task->getBytesArg(7, out));
  EXPECT_EQ(out.getSize(), 0u);
  ASSERT_TRUE(task->getBytesArg(8, out));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), "xyz");
  EXPECT_EQ(task->getObjectArg(9), object.get());
  EXPECT_EQ(task->getObjectArg(10), nullptr);

  // A reader of another kind, or past the end, answers nothing.
  EXPECT_FALSE(task->getStringArg(3, s));
  EXPECT_STREQ(s.getUtf8(), "");
  EXPECT_FALSE(task->getBoolArg(0));
  EXPECT_EQ(task->getInt64Arg(3), 0);
  EXPECT_EQ(task->getImplArg(9), nullptr);
  EXPECT_EQ(task->getPointerArg(5), nullptr);
  EXPECT_FALSE(task->getBytesArg(9, out));
  EXPECT_EQ(task->getObjectArg(5), nullptr);
  EXPECT_EQ(task->getObjectArg(99), nullptr);

  task->decRef();
  EXPECT_EQ(object->refCount(), refsBefore);
}

// The result cell: what each setter stores and each reader gives.
TEST(TaskArgs, Results) {
  struct Case {
    const char* name;
    std::function<void(TaskImpl&)> set;
    const char* type;
    bool asBool;
    int asInt;
  };
  MultiString hello;
  hello.setUtf8("hello");
  const Case cases[] = {
      {"int", [](TaskImpl& t) { t.setResultInt(-7); }, "int", true, -7},
      {"int 0", [](TaskImpl& t) { t.setResultInt(0); }, "int", false, 0},
      {"int64", [](TaskImpl& t) { t.setResultInt64(1LL << 40); }, "int64", false, 0},
      {"ulong", [](TaskImpl& t) { t.setResultUlong(0xFFFFFFFFu); }, "ulong", false, 0},
      {"bool", [](TaskImpl& t) { t.setResultBool(true); }, "bool", true, 0},
      {"string", [&](TaskImpl& t) { t.setResultString(true, hello); }, "string", true, 0},
      {"string, failed", [&](TaskImpl& t) { t.setResultString(false, hello); }, "string", false, 0},
      {"bytes, failed, still kept",
       [](TaskImpl& t) {
         ByteBuffer b;
         b.append("q", 1);
         t.setResultBytes(false, b);
       },
       "bytes", true, 0},
      {"object", [](TaskImpl& t) { t.setResultObject(new GateImpl, true); }, "object", true, 0},
      {"no object", [](TaskImpl& t) { t.setResultObject(nullptr, false); }, "object", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<TaskImpl> task(TaskImpl::create());
    EXPECT_EQ(text(&TaskImpl::ResultType, *task), "void");
    c.set(*task);
    EXPECT_EQ(text(&TaskImpl::ResultType, *task), c.type);
    EXPECT_EQ(task->GetResultBool(), c.asBool);
    EXPECT_EQ(task->GetResultInt(), c.asInt);
  }
  Ref<TaskImpl> task(TaskImpl::create());
  task->setResultString(true, hello);
  MultiString out;
  EXPECT_TRUE(task->GetResultString(out));
  EXPECT_STREQ(out.getUtf8(), "hello");
  task->setResultInt(3);
  EXPECT_FALSE(task->GetResultString(out));
  EXPECT_STREQ(out.getUtf8(), "");
}

// The object result adopts an object made for it and shares one that lives
// on elsewhere, whatever the object's count; a class id selects it.
TEST(TaskArgs, ResultObjectAdoptsOrShares) {
  Ref<GateImpl> kept;
  kept->incRef();  // a second owner: the count alone would say "made for the result"
  {
    Ref<TaskImpl> task(TaskImpl::create());
    task->setResultObject(kept.get(), false);
    EXPECT_EQ(kept->refCount(), 3);
    EXPECT_EQ(task->GetResultObject(kept->classId()), kept.get());
    EXPECT_EQ(task->GetResultObject(kept->classId() + 1), nullptr);
  }
  EXPECT_EQ(kept->refCount(), 2);
  kept->decRef();

  GateImpl* made = new GateImpl;
  made->incRef();
  {
    Ref<TaskImpl> task(TaskImpl::create());
    task->setResultObject(made, true);
    EXPECT_EQ(made->refCount(), 2);
  }
  EXPECT_EQ(made->refCount(), 1);
  made->decRef();
}

TEST(TaskArgs, CallerObjectAndIds) {
  Ref<GateImpl> gate;
  Ref<TaskImpl> a(io_test::makeGateTask(*gate));
  Ref<TaskImpl> b(io_test::makeGateTask(*gate));
  EXPECT_GT(a->id(), 0);
  EXPECT_NE(a->id(), b->id());
  EXPECT_EQ(a->GetCallerObject(gate->classId()), gate.get());
  EXPECT_EQ(a->GetCallerObject(gate->classId() + 28), nullptr);
  MultiString t;
  t.setUtf8("user text");
  a->setUserText(t);
  MultiString back;
  a->getUserText(back);
  EXPECT_STREQ(back.getUtf8(), "user text");
}

// Progress information is recorded only while asked for, and read back by
// index.
TEST(TaskArgs, ProgressInfoRecording) {
  Ref<GateImpl> gate;
  Ref<TaskImpl> task(io_test::makeGateTask(*gate));
  task->progressRecord()->progressInfo("before", "1");
  EXPECT_EQ(task->progressInfoCount(), 0);
  task->setKeepProgressInfo(true);
  task->progressRecord()->progressInfo("name", "value");
  task->progressRecord()->progressInfo("second", "2");
  ASSERT_EQ(task->progressInfoCount(), 2);
  MultiString out;
  EXPECT_TRUE(task->progressInfoName(1, out));
  EXPECT_STREQ(out.getUtf8(), "second");
  EXPECT_TRUE(task->progressInfoValue(0, out));
  EXPECT_STREQ(out.getUtf8(), "value");
  EXPECT_FALSE(task->progressInfoName(2, out));
  task->removeProgressInfo(0);
  EXPECT_EQ(task->progressInfoCount(), 1);
  task->clearProgressInfo();
  EXPECT_EQ(task->progressInfoCount(), 0);
  bool abort = true;
  task->progressRecord()->percentDone(42, &abort);
  EXPECT_FALSE(abort);
  EXPECT_EQ(task->lastPercentDone(), 42u);
}

}  // namespace
