#include "tests/toolkit/io/task_test_helpers.h"

#include "platform/kernel32/win_sync.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/io/thread_pool.h"

namespace io_test {

bool GateImpl::work(ProgressEventSink* sink) {
  ++calls;
  const int now = ++running;
  int most = mostRunning;
  while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
  }
  ProgressMonitor monitor(sink, 0, 100, 0);
  bool ok = true;
  while (!open) {
    if (!ignoreAbort && monitor.abortCheck(nullptr)) {
      ++aborted;
      ok = false;
      break;
    }
    Sleep(1);
  }
  if (ok && monitor.abortCheck(nullptr)) {
    ++aborted;
    ok = false;
  }
  --running;
  if (fail) {
    getLog().logError("The gate refused.");
    ok = false;
  }
  // No success flag: many tasks run on one gate at once, without its lock,
  // and the task's success comes from the bool result.
  return ok;
}

bool gateTaskFunction(ImplBase* caller, TaskImpl* task) {
  auto* gate = dynamic_cast<GateImpl*>(caller);
  if (!gate || !ImplBase::hasValidTag(task)) return false;
  task->setResultBool(gate->work(task->progressRecord()));
  return true;
}

TaskImpl* makeGateTask(GateImpl& gate) {
  TaskImpl* task = TaskImpl::create();
  if (task) task->setTaskFunction(&gate, gateTaskFunction);
  return task;
}

void CompletionSink::taskCompleted(ImplBase* task) {
  if (auto* t = dynamic_cast<TaskImpl*>(task)) m_onDone(*t);
}

bool waitUntil(const std::function<bool()>& done, int maxMs) {
  for (int i = 0; i < maxMs && !done(); ++i) Sleep(1);
  return done();
}

void PoolTest::TearDown() {
  finalizeThreadPool();
  setThreadPoolSize(100);
  EXPECT_TRUE(isThreadPoolPristine());
}

void FastClock::sleep(std::uint32_t) {
  Sleep(1);
  ++sleeps;
  m_now += stepMs;
  if (atMs && m_now - 5000 >= triggerMs) {
    auto run = std::move(atMs);
    atMs = nullptr;
    run();
  }
}

}  // namespace io_test
