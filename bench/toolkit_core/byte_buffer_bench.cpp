// Building 256 MiB by 64 KiB appends: ByteBuffer next to std::vector in one
// run; prints the time ratio (target: ByteBuffer within 1.5x).
#include <benchmark/benchmark.h>

#include "bench/support/recording_reporter.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "toolkit/core/byte_buffer.h"

namespace {

// Two benchmarks do the same 4096 appends of one shared block, each into a container that starts
// empty, so the cost of growing is what mostly sets them apart. main then looks up their real
// times by benchmark name and divides them.
constexpr std::size_t kTotal = 256u << 20;
constexpr std::size_t kPiece = 64u << 10;

// Built once, before either timed loop. Since 131 is odd, 256 neighbouring bytes all differ: 7,
// 138, 13 and so on, modulo 256.
const std::vector<std::uint8_t>& piece() {
  static const std::vector<std::uint8_t> p = [] {
    std::vector<std::uint8_t> v(kPiece);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::uint8_t(i * 131 + 7);
    return v;
  }();
  return p;
}

void BM_ByteBuffer(benchmark::State& state) {
  const auto& p = piece();
  for (auto _ : state) {
    // Neither side reserves space, so reallocation and copying are timed for both.
    ByteBuffer b;
    for (std::size_t n = 0; n < kTotal; n += kPiece) b.append(p.data(), std::uint32_t(kPiece));
    benchmark::DoNotOptimize(b.getData());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * kTotal));
}

void BM_StdVector(benchmark::State& state) {
  const auto& p = piece();
  for (auto _ : state) {
    std::vector<std::uint8_t> v;
    for (std::size_t n = 0; n < kTotal; n += kPiece) v.insert(v.end(), p.begin(), p.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * kTotal));
}

BENCHMARK(BM_ByteBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdVector)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The keys are the bare function names; an Arg or MinTime on the registrations would lengthen
  // the names and need the same change here.
  double own = reporter.realTime["BM_ByteBuffer"], peer = reporter.realTime["BM_StdVector"];
  if (own > 0 && peer > 0) std::printf("time ratio ByteBuffer/std::vector: %.3f (target <= 1.5)\n", own / peer);
  benchmark::Shutdown();
  return 0;
}
