// A file of 1,000,000 lines, half of them repeats, loaded into a string
// array that refuses duplicates and saved again, next to
// awk '!seen[$0]++' in > out doing the same in one run; prints the ratio
// (target: at least 1.0x awk).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/support/bench_machine.h"
#include "bench/support/recording_reporter.h"
#include "toolkit/api/vx_string_array.h"

namespace {

// Compares removing duplicate lines with VxStringArray against an awk one-liner on the same
// generated file. machine() writes the input once, on first use, and both benchmarks read it and
// write their own output beside it. main prints the throughput ratio, then compares the two
// outputs byte by byte before it deletes the folder, so line ends and the order of the kept lines
// have to agree as well.
constexpr int kLines = 1000000;

using ks::bench::BenchMachine;

const BenchMachine& machine() {
  static const BenchMachine m = [] {
    BenchMachine made = ks::bench::makeBenchMachine("lines-bench");
    // Every line's text appears twice, the second time later in the file.
    std::mt19937_64 rng(52);
    std::ofstream out(made.hostDir / "in.txt", std::ios::binary);
    for (int i = 0; i < kLines; ++i) {
      const std::uint64_t id = i % 2 == 0 ? rng() % 1000000000000ull : 0;
      // Static storage keeps these 500,000 ids, 4 MB, off the stack.
      static std::uint64_t previous[kLines / 2];
      if (i % 2 == 0) previous[i / 2] = id;
      out << "record-" << (i % 2 == 0 ? id : previous[rng() % (i / 2 + 1)]) << ";value\n";
    }
    return made;
  }();
  return m;
}

std::uintmax_t inputSize() { return std::filesystem::file_size(machine().hostDir / "in.txt"); }

void BM_StringArrayUnique(benchmark::State& state) {
  const BenchMachine& m = machine();
  const std::string from = m.windowsDir + "\\in.txt", to = m.windowsDir + "\\ours.txt";
  for (auto _ : state) {
    // A new array per iteration starts without any lines, so that none of the input is refused
    // because of an earlier round.
    VxStringArray a;
    a.put_Unique(true);
    // awk ends its lines with a bare LF, and main expects equal files.
    a.put_Crlf(false);
    if (!a.LoadFromFile(from.c_str()) || !a.SaveToFile(to.c_str())) state.SkipWithError("array failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputSize()));
}

void BM_Awk(benchmark::State& state) {
  const BenchMachine& m = machine();
  const std::string in = (m.hostDir / "in.txt").string(), out = (m.hostDir / "awk.txt").string();
  // seen[$0]++ yields 0 the first time a line occurs, so awk prints just that first occurrence.
  // The shell is needed for the redirection, and the quoting holds as long as the paths contain no
  // single quote.
  const std::string script = "awk '!seen[$0]++' '" + in + "' > '" + out + "'";
  for (auto _ : state)
    if (!ks::bench::runToCompletion({"sh", "-c", script})) state.SkipWithError("awk failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * inputSize()));
}

}  // namespace

BENCHMARK(BM_StringArrayUnique)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Awk)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The "/real_time" suffix comes from UseRealTime() in the registrations above.
  const double ratio = reporter.throughputRatio("BM_StringArrayUnique/real_time", "BM_Awk/real_time");
  if (ratio > 0) std::printf("StringArray LoadFromFile + SaveToFile, unique: %.2fx awk throughput (target >= 1.0x)\n", ratio);
  const auto ours = machine().hostDir / "ours.txt", awk = machine().hostDir / "awk.txt";
  std::ifstream a(ours, std::ios::binary), b(awk, std::ios::binary);
  const std::string sa((std::istreambuf_iterator<char>(a)), {}), sb((std::istreambuf_iterator<char>(b)), {});
  std::printf("outputs %s\n", sa == sb ? "equal" : "differ");
  std::error_code ec;
  std::filesystem::remove_all(machine().root, ec);
  benchmark::Shutdown();
  return 0;
}
