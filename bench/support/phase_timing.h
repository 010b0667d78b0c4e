#pragma once
// Parse, emit and free timed apart inside one benchmark loop, and the peak
// memory a parse takes, measured in a child process so that what earlier
// runs left in the allocator neither hides nor adds to it.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "bench/support/recording_reporter.h"

namespace ks::bench {

// One side's three steps; each returns false on failure. The loop runs them
// in order, times each and sets the counters "parse", "emit", "free" (MB/s
// of input) beside the total in bytes_per_second (manual time).
struct PhaseSteps {
  std::function<bool()> parse, emit, free;
};

inline void timePhases(benchmark::State& state, std::size_t bytes, const PhaseSteps& steps) {
  using Clock = std::chrono::steady_clock;
  double parse = 0, emit = 0, free = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool parsed = steps.parse();
    const auto t1 = Clock::now();
    const bool emitted = parsed && steps.emit();
    const auto t2 = Clock::now();
    steps.free();
    const auto t3 = Clock::now();
    if (!parsed || !emitted) {
      state.SkipWithError("parse or emit failed");
      break;
    }
    const double a = std::chrono::duration<double>(t1 - t0).count();
    const double b = std::chrono::duration<double>(t2 - t1).count();
    const double c = std::chrono::duration<double>(t3 - t2).count();
    parse += a;
    emit += b;
    free += c;
    state.SetIterationTime(a + b + c);
  }
  const double total = double(bytes) * double(state.iterations()) / 1e6;
  if (parse > 0) state.counters["parse"] = total / parse;
  if (emit > 0) state.counters["emit"] = total / emit;
  if (free > 0) state.counters["free"] = total / free;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// A counter of a run; 0 when missing.
inline double counterOf(const RecordingReporter& r, const std::string& run, const char* name) {
  const auto found = r.counters.find(run);
  if (found == r.counters.end()) return 0;
  const auto value = found->second.find(name);
  return value == found->second.end() ? 0 : value->second;
}

inline double counterRatio(const RecordingReporter& r, const std::string& ours, const std::string& peer,
                           const char* name) {
  const double a = counterOf(r, ours, name), b = counterOf(r, peer, name);
  return a > 0 && b > 0 ? a / b : 0;
}

inline long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::stol(line.substr(n));
  return -1;
}

// The growth of the peak resident set (KiB) while work runs in a forked
// child; work keeps what it parsed alive until it returns. -1 on failure.
inline long peakGrowthKb(const std::function<bool()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(fds[0]);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long base = statusKb("VmRSS:");
    long grown = -1;
    if (work()) grown = statusKb("VmHWM:") - base;
    const ssize_t w = write(fds[1], &grown, sizeof grown);
    _exit(w == sizeof grown ? 0 : 1);
  }
  close(fds[1]);
  long grown = -1;
  if (read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return grown;
}

}  // namespace ks::bench
