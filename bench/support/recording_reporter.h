#pragma once
// The console report of Google Benchmark, also kept by benchmark name, so a
// benchmark's main can print our figure next to the peer's as a ratio.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace ks::bench {

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      realTime[r.benchmark_name()] = r.GetAdjustedRealTime();
      for (const auto& [counter, value] : r.counters) counters[r.benchmark_name()][counter] = value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Adjusted real time of each run, in the benchmark's time unit.
  std::map<std::string, double> realTime;
  // The user counters of each run (e.g. "bytes_per_second").
  std::map<std::string, std::map<std::string, double>> counters;
};

}  // namespace ks::bench
