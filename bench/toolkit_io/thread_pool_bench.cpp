// 20,000 tasks, each the CRC-32 of the same 4 MiB, on the thread pool with
// as many workers as cores, next to a plain pool of std::threads (a mutex,
// a condition variable and a deque of jobs) of the same size, in one run.
// Both include making and queueing the tasks and waiting for all of them.
// Prints our throughput over the plain pool's (target: at least 0.8x).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "bench/support/paired_timing.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/io/crc32.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/io/task.h"
#include "toolkit/io/thread_pool.h"

namespace {

constexpr int kTasks = 20000;
constexpr std::size_t kBytes = 4u << 20;

const std::vector<std::uint8_t>& input() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> v(kBytes);
    std::mt19937_64 rng(7);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
  }();
  return data;
}

std::uint32_t crcOfInput() {
  Crc32 crc;
  crc.update(input().data(), static_cast<std::uint32_t>(kBytes));
  return crc.getValue();
}

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// The implementation object the tasks run on.
class CrcImpl : public ImplBase {};

bool crcTaskFunction(ImplBase*, TaskImpl* task) {
  task->setResultUlong(crcOfInput());
  return true;
}

bool runOnThreadPool() {
  static CrcImpl* caller = new CrcImpl;
  std::vector<TaskImpl*> tasks(kTasks);
  for (TaskImpl*& t : tasks) {
    t = TaskImpl::create();
    t->setTaskFunction(caller, crcTaskFunction);
    if (!t->Run()) return false;
  }
  bool ok = true;
  for (TaskImpl* t : tasks) {
    ok = t->Wait(600000) && t->status() == kTaskCompleted && ok;
    t->decRef();
  }
  return ok;
}

// The plain pool: workers take jobs from a deque under a mutex.
class PlainPool {
 public:
  explicit PlainPool(unsigned n) {
    for (unsigned i = 0; i < n; ++i)
      m_threads.emplace_back([this] {
        for (;;) {
          std::function<void()> job;
          {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
          }
          job();
        }
      });
  }
  ~PlainPool() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_ready.notify_all();
    for (auto& t : m_threads) t.join();
  }
  void submit(std::function<void()> job) {
    {
      std::lock_guard lock(m_mutex);
      m_jobs.push_back(std::move(job));
    }
    m_ready.notify_one();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::function<void()>> m_jobs;
  std::vector<std::thread> m_threads;
  bool m_stop = false;
};

bool runOnPlainPool(PlainPool& pool) {
  std::vector<std::uint32_t> results(kTasks);
  std::mutex doneMutex;
  std::condition_variable doneCv;
  int left = kTasks;
  for (int i = 0; i < kTasks; ++i)
    pool.submit([&, i] {
      results[i] = crcOfInput();
      std::lock_guard lock(doneMutex);
      if (--left == 0) doneCv.notify_one();
    });
  std::unique_lock lock(doneMutex);
  doneCv.wait(lock, [&] { return left == 0; });
  return true;
}

double g_ratio = 0;

void BM_ThreadPoolVsPlainThreads(benchmark::State& state) {
  setThreadPoolSize(static_cast<std::int32_t>(cores()));
  PlainPool plain(cores());
  // Both pools warm: every worker made before the timing starts.
  runOnThreadPool();
  runOnPlainPool(plain);
  ks::bench::timePaired(state, double(kTasks) * double(kBytes),
                        {{"ThreadPool_MBps", runOnThreadPool}, {"PlainThreads_MBps", [&] { return runOnPlainPool(plain); }}});
  const double plainRate = state.counters["PlainThreads_MBps"];
  g_ratio = plainRate > 0 ? state.counters["ThreadPool_MBps"] / plainRate : 0;
  finalizeThreadPool();
}

}  // namespace

BENCHMARK(BM_ThreadPoolVsPlainThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_ratio > 0)
    std::printf("ThreadPool: %.2fx a plain std::thread pool's throughput on %u cores (target >= 0.8x)\n", g_ratio,
                cores());
  benchmark::Shutdown();
  return 0;
}
