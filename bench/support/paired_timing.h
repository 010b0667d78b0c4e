#pragma once
// Times several ways of doing the same work alternately, round by round,
// turning their order each round, and keeps each one's median time: on a
// shared machine the load then falls on all of them alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ks::bench {

struct TimedWay {
  std::string counter;            // the user counter that gets its throughput
  std::function<bool()> run;      // false fails the benchmark
};

// Sets counter = bytes / median seconds (in MB/s) for each way.
inline void timePaired(benchmark::State& state, double bytes, const std::vector<TimedWay>& ways) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> times(ways.size());
  bool reverse = false;
  for (auto _ : state) {
    for (std::size_t k = 0; k < ways.size(); ++k) {
      const std::size_t i = reverse ? ways.size() - 1 - k : k;
      const auto t0 = Clock::now();
      if (!ways[i].run()) state.SkipWithError((ways[i].counter + " failed").c_str());
      times[i].push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    reverse = !reverse;
  }
  for (std::size_t i = 0; i < ways.size(); ++i) {
    auto& t = times[i];
    std::sort(t.begin(), t.end());
    state.counters[ways[i].counter] = t.empty() ? 0 : bytes / t[t.size() / 2] / 1e6;
  }
}

}  // namespace ks::bench
