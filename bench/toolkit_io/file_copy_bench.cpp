// A 256 MiB file copied through FileDataSource -> OutputFile next to cp(1)
// doing the same copy in one run, both from and to the same folder of a
// private test machine; prints the throughput ratio (target: at least 0.8x
// cp).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_machine.h"
#include "bench/support/recording_reporter.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/io/output_file.h"

namespace {

// A whole number of the 1 MiB blocks written by machine(), 256 of them, so the source file has
// exactly this size and a complete copy can be checked against it.
constexpr std::size_t kSize = 256u << 20;

using ks::bench::BenchMachine;

// A machine of its own below the temporary folder, with the source file.
const BenchMachine& machine() {
  // Made by whichever benchmark calls first, before its timed loop; later calls, including the
  // cleanup in main, get the same folder.
  static const BenchMachine m = [] {
    BenchMachine made = ks::bench::makeBenchMachine("copy-bench");
    std::vector<char> block(1 << 20);
    std::mt19937_64 rng(5);
    std::ofstream out(made.hostDir / "source.bin", std::ios::binary);
    for (std::size_t done = 0; done < kSize; done += block.size()) {
      // One generator step per byte, keeping its low 8 bits. This is slow for 256 MiB but happens
      // only once, outside the timing.
      for (char& c : block) c = static_cast<char>(rng());
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return made;
  }();
  return m;
}

void BM_SourceToOutputFile(benchmark::State& state) {
  const BenchMachine& m = machine();
  // The same folder that BM_Cp reaches through hostDir: source.bin is written under the host path
  // and opened here under its Windows path.
  const std::string from = m.windowsDir + "\\source.bin", to = m.windowsDir + "\\ours.bin";
  for (auto _ : state) {
    // Source and output live for one pass only, so opening, creating and destroying them count
    // towards the time, as starting the cp process does on the other side.
    FileDataSource source;
    bool ok = source.openFileUtf8(from.c_str(), nullptr);
    OutputFile out(to.c_str(), OutputFile::kModeCreate, &ok, nullptr, nullptr);
    std::uint64_t copied = 0;
    // The byte count is compared too, so a copy that reports success but stops early does not
    // enter the figures as a fast one.
    if (!ok || !source.copyToOutput(&out, &copied, nullptr, 0, nullptr) || copied != kSize)
      state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_Cp(benchmark::State& state) {
  const BenchMachine& m = machine();
  const std::string from = (m.hostDir / "source.bin").string(), to = (m.hostDir / "cp.bin").string();
  for (auto _ : state) {
    // Makes cp create its target on each pass instead of overwriting the last one. On the first
    // pass there is nothing to remove, which is not an error.
    std::filesystem::remove(to);
    if (!ks::bench::runToCompletion({"cp", from, to})) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

}  // namespace

BENCHMARK(BM_SourceToOutputFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio = reporter.throughputRatio("BM_SourceToOutputFile/real_time", "BM_Cp/real_time");
  if (ratio > 0) std::printf("FileDataSource -> OutputFile: %.2fx cp throughput (target >= 0.8x)\n", ratio);
  std::error_code ec;
  // With an error_code the removal does not throw, so a failed cleanup cannot end the program
  // after the ratio is printed.
  std::filesystem::remove_all(machine().root, ec);
  benchmark::Shutdown();
  return 0;
}
