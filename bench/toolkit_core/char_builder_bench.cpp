// Building 100 MB of text by 1 KiB appends: CharBuilder next to std::string
// in one run; prints the time ratio (target: CharBuilder within 1.5x).
#include <benchmark/benchmark.h>

#include "bench/support/recording_reporter.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "toolkit/core/char_builder.h"

namespace {

// Two benchmarks append one shared block of letters to an empty builder and an empty string until
// the total is reached, and main divides their real times. The total is no multiple of the block,
// so the loops make 97657 appends and end at 100000768 bytes, the same on both sides.
constexpr std::size_t kTotal = 100000000;
constexpr std::size_t kPiece = 1024;

// Runs through a to z again and again, so the text holds no zero byte; the 1024 letters end in j.
const std::string& piece() {
  static const std::string p = [] {
    std::string s(kPiece, 'x');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = char('a' + i % 26);
    return s;
  }();
  return p;
}

void BM_CharBuilder(benchmark::State& state) {
  const std::string& p = piece();
  for (auto _ : state) {
    // A new builder each iteration, with nothing reserved, so growth from empty is timed as it is
    // for std::string.
    CharBuilder sb;
    for (std::size_t n = 0; n < kTotal; n += kPiece) sb.appendN(p.data(), std::uint32_t(kPiece));
    benchmark::DoNotOptimize(sb.getString());
  }
  // Both sides report kTotal, so the small overshoot does not affect their comparison.
  state.SetBytesProcessed(std::int64_t(state.iterations() * kTotal));
}

void BM_StdString(benchmark::State& state) {
  const std::string& p = piece();
  for (auto _ : state) {
    std::string s;
    for (std::size_t n = 0; n < kTotal; n += kPiece) s.append(p);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * kTotal));
}

BENCHMARK(BM_CharBuilder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdString)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Real times are looked up by bare function name, so options that extend a run's name would have
  // to be repeated here.
  double own = reporter.realTime["BM_CharBuilder"], peer = reporter.realTime["BM_StdString"];
  if (own > 0 && peer > 0) std::printf("time ratio CharBuilder/std::string: %.3f (target <= 1.5)\n", own / peer);
  benchmark::Shutdown();
  return 0;
}
