// Many tasks at once on the pool and on application threads: random
// cancels, waits and synchronous runs, tasks started from completion
// callbacks, and the pool finalized from two threads in the middle. Every
// task must reach a final status, none may hang, and the sanitizers must
// stay silent.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/kernel32/win_sync.h"
#include "tests/toolkit/io/task_test_helpers.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/io/task.h"
#include "toolkit/io/thread_pool.h"

namespace {

using io_test::CompletionSink;
using io_test::GateImpl;
using io_test::Ref;

constexpr int kTasks = 10000;
constexpr int kAppThreads = 4;

struct Slot {
  std::unique_ptr<Ref<TaskImpl>> task;
  // Started from the completion callback of the parent slot's task.
  std::unique_ptr<Ref<TaskImpl>> child;
};

class TaskStress : public io_test::PoolTest, public ::testing::WithParamInterface<int> {};

TEST_P(TaskStress, RandomControlWhileFinalizing) {
  setThreadPoolSize(GetParam());
  // A handful of implementation objects shared by the tasks, as several
  // tasks on one public object share its implementation.
  std::vector<std::unique_ptr<Ref<GateImpl>>> gates;
  for (int i = 0; i < 8; ++i) gates.push_back(std::make_unique<Ref<GateImpl>>());

  std::vector<Slot> slots(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    GateImpl& gate = **gates[i % gates.size()];
    slots[i].task = std::make_unique<Ref<TaskImpl>>(io_test::makeGateTask(gate));
    if (i % 10 == 0) {
      slots[i].child = std::make_unique<Ref<TaskImpl>>(io_test::makeGateTask(gate));
      TaskImpl* child = slots[i].child->get();
      (*slots[i].task)->setEventRouter(new CompletionSink([child](TaskImpl&) { child->Run(); }));
    }
  }

  // The tasks on the first gate wait until it opens a little later, so that
  // some are running when the pool is finalized.
  (*gates[0])->open = false;
  std::thread opener([&] {
    Sleep(100);
    (*gates[0])->open = true;
  });

  std::atomic<int> started{0};
  std::atomic<bool> finalizersGo{false};
  std::vector<std::thread> finalizers;
  for (int k = 0; k < 2; ++k)
    finalizers.emplace_back([&] {
      while (!finalizersGo) Sleep(1);
      finalizeThreadPool();
    });

  std::vector<std::thread> app;
  for (int a = 0; a < kAppThreads; ++a)
    app.emplace_back([&, a] {
      std::mt19937 rng(1234 + a);
      for (int i = a; i < kTasks; i += kAppThreads) {
        TaskImpl& t = **slots[i].task;
        switch (rng() % 10) {
          case 0: t.RunSynchronously(); break;
          case 1:
            t.Run();
            t.Cancel();
            break;
          case 2:
            t.Run();
            t.Wait(5);
            break;
          case 3:
            t.Cancel();
            t.Run();
            break;
          default: t.Run(); break;
        }
        if (++started == kTasks / 2) finalizersGo = true;
      }
    });
  for (auto& t : app) t.join();
  finalizersGo = true;
  for (auto& t : finalizers) t.join();
  opener.join();

  // Whatever a finalization turned away is still loaded: run it here.
  auto finish = [](TaskImpl& t) {
    if (t.status() == kTaskLoaded) t.RunSynchronously();
    EXPECT_TRUE(t.Wait(60000)) << t.status();
    EXPECT_GE(t.status(), kTaskCanceled);
    EXPECT_LE(t.status(), kTaskCompleted);
  };
  for (Slot& s : slots) finish(**s.task);
  for (Slot& s : slots)
    if (s.child) {
      // A parent that ran has fired its callback before its final status.
      ASSERT_TRUE(io_test::waitUntil([&] { return !(*s.task)->inCompletionCallback(); }));
      finish(**s.child);
    }
}

INSTANTIATE_TEST_SUITE_P(PoolSizes, TaskStress, ::testing::Values(1, 500));

}  // namespace
