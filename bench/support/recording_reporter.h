#pragma once
// The console report of Google Benchmark, also kept by benchmark name, so a
// benchmark's main can print our figure next to the peer's as a ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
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

  // Our throughput over the peer's, from the runs' "bytes_per_second"
  // counters; 0 when either run is missing (filtered out or failed).
  double throughputRatio(const std::string& ours, const std::string& peer) const {
    const double a = bytesPerSecond(ours), b = bytesPerSecond(peer);
    return a > 0 && b > 0 ? a / b : 0;
  }
  double bytesPerSecond(const std::string& run) const {
    const auto found = counters.find(run);
    if (found == counters.end()) return 0;
    const auto value = found->second.find("bytes_per_second");
    return value == found->second.end() ? 0 : value->second;
  }

  // One line for an operation timed in microseconds: our operations per
  // second, the peer's and their ratio, with the target when there is one
  // (target 0: none). Nothing when either run is missing.
  void printRates(const std::string& op, const std::string& ours, const std::string& peer, double target) {
    const double own = realTime[ours], other = realTime[peer];
    if (own <= 0 || other <= 0) return;
    std::printf("%-22s ours %9.0f/s  libcrypto %9.0f/s  ratio %.3f", op.c_str(), 1e6 / own, 1e6 / other,
                other / own);
    if (target > 0) std::printf("  (target >= %.1f%s)", target, other / own >= target ? "" : ", missed");
    std::printf("\n");
  }

  // Adjusted real time of each run, in the benchmark's time unit.
  std::map<std::string, double> realTime;
  // The user counters of each run (e.g. "bytes_per_second").
  std::map<std::string, std::map<std::string, double>> counters;
};

}  // namespace ks::bench
