// The process-wide thread pool: how it hands out tasks, grows, idles,
// logs and finalizes, and the semaphore behind its green lights.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_time.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/io/task_test_helpers.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/toolkit_lifetime.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/io/semaphore.h"
#include "toolkit/io/task.h"
#include "toolkit/io/thread_pool.h"
#include "toolkit/io/thread_pool_log.h"

namespace {

using io_test::GateImpl;
using io_test::Ref;
using io_test::waitUntil;

class ThreadPoolTest : public io_test::PoolTest {};

std::vector<std::unique_ptr<Ref<TaskImpl>>> startGateTasks(GateImpl& gate, int n) {
  std::vector<std::unique_ptr<Ref<TaskImpl>>> tasks;
  for (int i = 0; i < n; ++i) {
    tasks.push_back(std::make_unique<Ref<TaskImpl>>(io_test::makeGateTask(gate)));
    EXPECT_TRUE((*tasks.back())->Run()) << i;
  }
  return tasks;
}

std::int32_t poolWorkers() {
  ThreadPool* pool = currentThreadPool();
  if (!pool) return -1;
  const std::int32_t n = pool->workerCount();
  pool->decRef();
  return n;
}

bool poolExists() {
  ThreadPool* pool = currentThreadPool();
  if (pool) pool->decRef();
  return pool != nullptr;
}

TEST(SemaphoreThreads, AtMostNineReleasesArePending) {
  for (int given : {0, 1, 8, 9, 10, 15}) {
    SCOPED_TRACE(given);
    std::unique_ptr<Semaphore> s(Semaphore::create(0, nullptr));
    ASSERT_TRUE(s);
    for (int i = 0; i < given; ++i) EXPECT_TRUE(s->giveGreenLight(nullptr));
    const int pending = std::min(given, 9);
    EXPECT_EQ(s->pendingReleases(), pending);
    bool timedOut = true;
    for (int i = 0; i < pending; ++i) {
      EXPECT_TRUE(s->wait(0, &timedOut, nullptr));
      EXPECT_FALSE(timedOut);
    }
    EXPECT_FALSE(s->wait(5, &timedOut, nullptr));
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(s->pendingReleases(), 0);
  }
  std::unique_ptr<Semaphore> one(Semaphore::create(1, nullptr));
  bool timedOut = false;
  EXPECT_EQ(one->pendingReleases(), 1);
  EXPECT_TRUE(one->wait(0, &timedOut, nullptr));
}

TEST(SemaphoreThreads, WakesAWaiterOnAnotherThread) {
  std::unique_ptr<Semaphore> s(Semaphore::create(0, nullptr));
  bool woken = false;
  std::thread waiter([&] {
    bool timedOut = false;
    woken = s->wait(10000, &timedOut, nullptr);
  });
  Sleep(20);
  EXPECT_TRUE(s->giveGreenLight(nullptr));
  waiter.join();
  EXPECT_TRUE(woken);
}

// With one worker, the second task waits for the first and starts from the
// signal of the worker that finished it.
TEST_F(ThreadPoolTest, SizeOneRunsTwoTasksInTurn) {
  setThreadPoolSize(1);
  Ref<GateImpl> gate;
  gate->open = false;
  auto tasks = startGateTasks(*gate, 2);
  ASSERT_TRUE(waitUntil([&] { return gate->running == 1; }));
  Sleep(50);
  EXPECT_EQ((*tasks[0])->status(), kTaskRunning);
  EXPECT_EQ((*tasks[1])->status(), kTaskQueued);
  gate->open = true;
  for (auto& t : tasks) EXPECT_TRUE((*t)->Wait(10000));
  EXPECT_EQ(gate->calls, 2);
  EXPECT_EQ(gate->mostRunning, 1);
  EXPECT_EQ(poolWorkers(), 1);
}

// Many tasks queued at once all start as soon as workers can be made,
// whatever the cap on pending green lights.
TEST_F(ThreadPoolTest, QueuedTasksStartOnEveryFreeWorker) {
  setThreadPoolSize(20);
  Ref<GateImpl> gate;
  gate->open = false;
  auto tasks = startGateTasks(*gate, 20);
  EXPECT_TRUE(waitUntil([&] { return gate->running == 20; })) << gate->running;
  EXPECT_EQ(poolWorkers(), 20);
  gate->open = true;
  for (auto& t : tasks) EXPECT_TRUE((*t)->Wait(10000));
  // Finished workers are reused: no new ones for the next round.
  auto again = startGateTasks(*gate, 20);
  for (auto& t : again) EXPECT_TRUE((*t)->Wait(10000));
  EXPECT_EQ(poolWorkers(), 20);
}

// Of more than ten workers, one idle for more than a minute stops after the
// next green light; ten stay whatever their idle time.
TEST_F(ThreadPoolTest, IdleWorkerStopsPastAMinute) {
  struct Case {
    int workers;
    int left;
  };
  for (const Case c : {Case{11, 10}, Case{10, 10}}) {
    SCOPED_TRACE(c.workers);
    setThreadPoolSize(c.workers);
    Ref<GateImpl> gate;
    gate->open = false;
    auto tasks = startGateTasks(*gate, c.workers);
    ASSERT_TRUE(waitUntil([&] { return gate->running == c.workers; }));
    gate->open = true;
    for (auto& t : tasks) ASSERT_TRUE((*t)->Wait(10000));
    Sleep(50);  // every worker back at its wait
    EXPECT_EQ(poolWorkers(), c.workers);
    win::SetTestTickCount(GetTickCount64() + 60001);
    auto next = startGateTasks(*gate, 1);
    EXPECT_TRUE((*next[0])->Wait(10000));
    EXPECT_TRUE(waitUntil([&] { return poolWorkers() == c.left; })) << poolWorkers();
    auto last = startGateTasks(*gate, 1);
    EXPECT_TRUE((*last[0])->Wait(10000));
    Sleep(20);
    EXPECT_EQ(poolWorkers(), c.left);
    win::SetTestTickCount(std::nullopt);
    finalizeThreadPool();
  }
}

// Finalizing under load aborts the running tasks, cancels the waiting ones
// and leaves the state pristine; the next pool starts at worker 1.
TEST_F(ThreadPoolTest, FinalizeUnderLoad) {
  setThreadPoolSize(2);
  Ref<GateImpl> gate;
  gate->open = false;
  auto tasks = startGateTasks(*gate, 5);
  ASSERT_TRUE(waitUntil([&] { return gate->running == 2; }));
  finalizeThreadPool();
  EXPECT_TRUE(isThreadPoolPristine());
  int aborted = 0, canceled = 0;
  for (auto& t : tasks) {
    EXPECT_TRUE((*t)->Wait(0));
    aborted += (*t)->status() == kTaskAborted;
    canceled += (*t)->status() == kTaskCanceled;
  }
  EXPECT_EQ(aborted, 2);
  EXPECT_EQ(canceled, 3);
  EXPECT_EQ(gate->aborted, 2);
  EXPECT_EQ(gate->calls, 2);

  gate->open = true;
  auto fresh = startGateTasks(*gate, 1);
  EXPECT_TRUE((*fresh[0])->Wait(10000));
  EXPECT_EQ((*fresh[0])->status(), kTaskCompleted);
  ThreadPool* pool = currentThreadPool();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->workerIndexAt(0), 1);
  pool->decRef();
}

TEST_F(ThreadPoolTest, FinalizeWithoutPoolChangesNothing) {
  EXPECT_TRUE(isThreadPoolPristine());
  finalizeThreadPool();
  finalizeThreadPool();
  EXPECT_TRUE(isThreadPoolPristine());
  EXPECT_FALSE(poolExists());
}

TEST_F(ThreadPoolTest, NoPoolIsMadeWhileFinalizing) {
  Ref<GateImpl> gate;
  gate->open = false;
  gate->ignoreAbort = true;
  auto tasks = startGateTasks(*gate, 1);
  ASSERT_TRUE(waitUntil([&] { return gate->running == 1; }));
  std::thread finalizer([] { finalizeThreadPool(); });
  ASSERT_TRUE(waitUntil([] { return !poolExists(); }));
  io_test::RecordingLog log;
  EXPECT_EQ(getThreadPool(&log), nullptr);
  EXPECT_TRUE(log.has("error:The thread pool must be in the pristine state to be created.")) << log.joined();
  Ref<TaskImpl> late(io_test::makeGateTask(*gate));
  EXPECT_FALSE(late->Run());
  EXPECT_EQ(late->status(), kTaskLoaded);
  gate->open = true;
  finalizer.join();
  EXPECT_TRUE((*tasks[0])->Wait(10000));
  EXPECT_EQ((*tasks[0])->status(), kTaskAborted);
  EXPECT_TRUE(late->Run());
  EXPECT_TRUE(late->Wait(10000));
}

TEST_F(ThreadPoolTest, TwoThreadsMakeOnePool) {
  for (int round = 0; round < 5; ++round) {
    std::array<ThreadPool*, 8> seen{};
    std::vector<std::thread> threads;
    for (auto& p : seen) threads.emplace_back([&p] { p = getThreadPool(nullptr); });
    for (auto& t : threads) t.join();
    for (ThreadPool* p : seen) {
      EXPECT_NE(p, nullptr);
      EXPECT_EQ(p, seen[0]);
    }
    for (ThreadPool* p : seen)
      if (p) p->decRef();
    finalizeThreadPool();
  }
}

TEST_F(ThreadPoolTest, CleanupMemoryEndsALivePool) {
  Ref<GateImpl> gate;
  auto tasks = startGateTasks(*gate, 1);
  EXPECT_TRUE((*tasks[0])->Wait(10000));
  ASSERT_NE(poolWorkers(), -1);
  cleanupMemory();
  EXPECT_TRUE(isThreadPoolPristine());
  EXPECT_FALSE(poolExists());
  auto after = startGateTasks(*gate, 1);
  EXPECT_TRUE((*after[0])->Wait(10000));
}

// The pool's lines: the manager's with the pool's label, a worker's with
// its index and the text of the task it holds.
TEST_F(ThreadPoolTest, LogsItsLifeWhileAPathIsSet) {
  io_test::DriveFolder dir("pool_log");
  MultiString path;
  path.setUtf8(dir.win("pool.log").c_str());
  setThreadPoolLogPath(path);
  Ref<GateImpl> gate;
  Ref<TaskImpl> task(io_test::makeGateTask(*gate));
  MultiString user;
  user.setUtf8("backup of C:");
  task->setUserText(user);
  ASSERT_TRUE(task->Run());
  ASSERT_TRUE(task->Wait(10000));
  finalizeThreadPool();
  EXPECT_FALSE(hasThreadPoolLogPath());
  std::ifstream in(dir.hostOf("pool.log"));
  std::stringstream all;
  all << in.rdbuf();
  const std::string log = all.str();
  for (const char* line :
       {" ThreadPool: ---- Starting threadPool thread ----\r\n", " ThreadPool: threadPoolSize: 100\r\n",
        " Thread 1: New thread.\r\n", " Thread 1: Calling task function... (backup of C:)\r\n",
        " ThreadPool: taskStatus: completed\r\n", " ThreadPool: Shutting down thread pool...\r\n",
        " Thread 1: Exiting thread procedure.\r\n", " ThreadPool: Thread pool shutdown complete.\r\n",
        " ThreadPool: ---- Exiting threadPool thread ----\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

std::string gnuDate(long long t, int offsetMinutes) {
  // POSIX TZ offsets are west-positive: local = UTC + 90 min is "LOC-01:30".
  const int west = -offsetMinutes;
  char tz[32];
  std::snprintf(tz, sizeof tz, "LOC%c%02d:%02d", west < 0 ? '-' : '+', std::abs(west) / 60, std::abs(west) % 60);
  const std::string cmd = std::string("TZ=") + tz + " date -d @" + std::to_string(t) + " +%FT%T";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[64] = {};
  const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
  pclose(p);
  std::string s = got ? buf : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The stamp of each line is the local time without its zone, as GNU date
// prints the same instant in the same zone.
TEST(ThreadPoolLog, StampsAreLocalTimeWithoutZone) {
  io_test::DriveFolder dir("pool_stamps");
  MultiString path;
  path.setUtf8(dir.win("stamps.log").c_str());
  const long long times[] = {86399, 951782400, 1700000000, 2147483647, 4102444799};
  const int offsets[] = {0, 90, -300, 345};
  for (long long t : times)
    for (int offset : offsets) {
      SCOPED_TRACE(std::to_string(t) + " at " + std::to_string(offset));
      std::filesystem::remove(dir.hostOf("stamps.log"));
      const unsigned long long ft = (static_cast<unsigned long long>(t) + 11644473600ull) * 10000000ull;
      win::SetTestClock(FILETIME{static_cast<DWORD>(ft), static_cast<DWORD>(ft >> 32)}, offset);
      setThreadPoolLogPath(path);
      threadPoolLogLine(0, "stamp", nullptr);
      MultiString none;
      setThreadPoolLogPath(none);
      win::ClearTestClock();
      std::ifstream in(dir.hostOf("stamps.log"));
      std::string line;
      std::getline(in, line);
      const std::string expected = gnuDate(t, offset);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(line, expected + ".000 ThreadPool: stamp\r");
    }
}

}  // namespace
