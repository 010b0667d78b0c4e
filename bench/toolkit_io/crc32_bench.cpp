// CRC-32 of 256 MiB through Crc32 next to zlib's crc32 in one run; prints
// the throughput ratio (target: at least 1.0x zlib). The portable loop is
// timed too, as the figure of processors without carry-less multiply.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <vector>

#include "bench/support/recording_reporter.h"
#include "toolkit/io/crc32.h"
#include "toolkit/io/crc32_kernels.h"

namespace {

// A multiple of 8, because input() fills eight bytes per step without a bounds check, and small
// enough (268,435,456) to fit the 32-bit length that Crc32::update is given.
constexpr std::size_t kTotal = 256u << 20;

// Filled once, on the first call, from a fixed seed, so every run hashes the same bytes. The
// benchmarks call it before their loops, which keeps the filling out of the timing.
const std::vector<std::uint8_t>& input() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> v(kTotal);
    std::mt19937_64 rng(11);
    for (std::size_t i = 0; i < v.size(); i += 8) {
      const std::uint64_t r = rng();
      // Low byte first: r = 0x0102030405060708 puts 0x08 in v[i] and 0x01 in v[i + 7].
      for (int k = 0; k < 8; ++k) v[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    return v;
  }();
  return data;
}

void BM_Crc32(benchmark::State& state) {
  const auto& in = input();
  for (auto _ : state) {
    Crc32 crc;
    crc.update(in.data(), static_cast<std::uint32_t>(in.size()));
    benchmark::DoNotOptimize(crc.getValue());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * in.size()));
}

void BM_Crc32Portable(benchmark::State& state) {
  const auto& in = input();
  // The kernel takes the CRC register itself, so the all-ones start is passed by hand. The result
  // is only kept alive for the optimizer, not compared with the other two.
  for (auto _ : state) benchmark::DoNotOptimize(crc32_detail::advancePortable(~0u, in.data(), in.size()));
  state.SetBytesProcessed(std::int64_t(state.iterations() * in.size()));
}

void BM_Zlib(benchmark::State& state) {
  const auto& in = input();
  // crc32_z takes a size_t length, and 0 is zlib's starting value for a new checksum.
  for (auto _ : state) benchmark::DoNotOptimize(::crc32_z(0, in.data(), in.size()));
  state.SetBytesProcessed(std::int64_t(state.iterations() * in.size()));
}

}  // namespace

// UseRealTime appends "/real_time" to the reported name; main looks the results up with that
// suffix.
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crc32Portable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zlib)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* name : {"BM_Crc32", "BM_Crc32Portable"}) {
    const double ratio = reporter.throughputRatio(std::string(name) + "/real_time", "BM_Zlib/real_time");
    if (ratio > 0) std::printf("%s: %.2fx zlib crc32 throughput (target >= 1.0x)\n", name, ratio);
  }
  benchmark::Shutdown();
  return 0;
}
