// 20,000 tasks, each the CRC-32 of the same 4 MiB, on the thread pool with
// as many workers as cores, next to a plain pool of std::threads (a mutex,
// a condition variable and a deque of jobs) of the same size, in one run.
// Both time queueing every task and waiting for all of them; the tasks
// (and the plain pool's jobs) are made before the timing starts.
// Prints our throughput over the plain pool's (target: at least 0.8x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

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

// The loaded tasks of one round, made before the timing starts: making a
// task is the asynchronous method's work, not the pool's.
std::vector<TaskImpl*> makeTasks() {
  static CrcImpl* caller = new CrcImpl;
  std::vector<TaskImpl*> tasks(kTasks);
  for (TaskImpl*& t : tasks) {
    t = TaskImpl::create();
    t->setTaskFunction(caller, crcTaskFunction);
  }
  return tasks;
}

std::vector<TaskImpl*> g_tasks;

bool runOnThreadPool() {
  bool ok = true;
  for (TaskImpl* t : g_tasks) ok = t->Run() && ok;
  for (TaskImpl* t : g_tasks) ok = t->Wait(600000) && t->status() == kTaskCompleted && ok;
  return ok;
}

void releaseTasks() {
  for (TaskImpl* t : g_tasks) t->decRef();
  g_tasks.clear();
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

std::vector<std::function<void()>> g_jobs;
std::vector<std::uint32_t> g_results(kTasks);
std::mutex g_doneMutex;
std::condition_variable g_doneCv;
int g_left = 0;

void makeJobs() {
  g_jobs.clear();
  for (int i = 0; i < kTasks; ++i)
    g_jobs.push_back([i] {
      g_results[i] = crcOfInput();
      std::lock_guard lock(g_doneMutex);
      if (--g_left == 0) g_doneCv.notify_one();
    });
}

bool runOnPlainPool(PlainPool& pool) {
  g_left = kTasks;
  for (auto& job : g_jobs) pool.submit(std::move(job));
  std::unique_lock lock(g_doneMutex);
  g_doneCv.wait(lock, [] { return g_left == 0; });
  return true;
}

double g_ratio = 0;

void BM_ThreadPoolVsPlainThreads(benchmark::State& state) {
  setThreadPoolSize(static_cast<std::int32_t>(cores()));
  PlainPool plain(cores());
  // Both pools warm: every worker made before the timing starts.
  g_tasks = makeTasks();
  runOnThreadPool();
  releaseTasks();
  makeJobs();
  runOnPlainPool(plain);
  // Alternately, the order turned each round; each round's tasks and jobs
  // are made before and freed after their timing.
  using Clock = std::chrono::steady_clock;
  std::vector<double> ours, theirs;
  bool reverse = false;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) != reverse) {
        g_tasks = makeTasks();
        const auto t0 = Clock::now();
        if (!runOnThreadPool()) state.SkipWithError("a task did not complete");
        ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        releaseTasks();
      } else {
        makeJobs();
        const auto t0 = Clock::now();
        runOnPlainPool(plain);
        theirs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      }
    }
    reverse = !reverse;
  }
  const double bytes = double(kTasks) * double(kBytes);
  auto median = [](std::vector<double>& t) {
    std::sort(t.begin(), t.end());
    return t.empty() ? 0 : t[t.size() / 2];
  };
  const double oursS = median(ours), theirsS = median(theirs);
  state.counters["ThreadPool_MBps"] = oursS > 0 ? bytes / oursS / 1e6 : 0;
  state.counters["PlainThreads_MBps"] = theirsS > 0 ? bytes / theirsS / 1e6 : 0;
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
