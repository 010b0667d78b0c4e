// Self-extracting executables next to Info-ZIP in one run, level 6: WriteExe
// of a tree (AppendFiles, then the built-in housing and the appended
// archive) against `zip -r -6 -q` of the same tree, and ExtractExe of that
// executable against `unzip -q` of that zip. Prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/support/recording_reporter.h"
#include "bench/toolkit_zip/zip_bench_support.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/zip/zip_impl.h"

namespace {

namespace fs = std::filesystem;

// Adds the one number all four benchmarks divide by: the uncompressed size of the tree, summed
// while its files are written.
struct Machine : zip_bench::BenchMachine {
  std::int64_t bytes = 0;
};

// Built by the first caller and shared by everything after it, because a function-local static is
// initialized once. The benchmarks call it before their timed loops, so none of this setup is
// measured.
const Machine& machine() {
  static const Machine m = [] {
    Machine made;
    // Only the base part is assigned, so bytes keeps its 0. This has to come first: privateMachine
    // sets KEYSTONE_ROOT and reloads the namespace, and the "C:\bench" paths used below depend on
    // that.
    static_cast<zip_bench::BenchMachine&>(made) = zip_bench::privateMachine("ks-sfx-exe-bench");
    // The fixed seed gives the same sizes and words on each run, so runs can be compared.
    std::mt19937_64 rng(31);
    const auto write = [&](const std::string& rel, std::size_t size) {
      const fs::path path = made.hostDir / "tree" / rel;
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << zip_bench::document(rng, size);
      made.bytes += static_cast<std::int64_t>(size);
    };
    char rel[64];
    // Spreads the files over 20 folders of 30: i = 45 becomes d5/f45.txt. Sizes run from 500 to
    // 20,499 bytes.
    for (int i = 0; i < 600; ++i) {
      std::snprintf(rel, sizeof rel, "d%d/f%d.txt", i % 20, i);
      write(rel, 500 + rng() % 20000);
    }
    // Three files of 8 MiB each, 24 MiB together.
    for (int i = 0; i < 3; ++i) write("big" + std::to_string(i) + ".dat", 8u << 20);
    // The peer's zip, and our executable, for the extraction pair.
    zip_bench::runInfoZip(made.hostDir / "tree", {"-r", "-6", "-q", (made.hostDir / "peer.zip").string(), "."});
    // ours.exe is made here and not taken from BM_WriteExe, which writes written.exe. The
    // extraction pair therefore also works when a filter runs it alone.
    ZipImpl* zip = ZipImpl::create();
    MultiString source((made.windowsDir + "\\tree").c_str()), exe((made.windowsDir + "\\ours.exe").c_str());
    MultiString unused((made.windowsDir + "\\unused.zip").c_str());
    zip->NewZip(unused);
    zip->AppendFiles(source, true, nullptr);
    zip->WriteExe(exe, nullptr);
    ImplBase::releaseChecked(zip);
    return made;
  }();
  return m;
}

void BM_WriteExe(benchmark::State& state) {
  const Machine& m = machine();
  MultiString source((m.windowsDir + "\\tree").c_str()), target((m.windowsDir + "\\written.exe").c_str());
  MultiString unused((m.windowsDir + "\\unused.zip").c_str());
  // A new ZipImpl each round starts with no entries; reusing one would append the tree again. Its
  // creation and release are part of the measured time.
  for (auto _ : state) {
    ZipImpl* zip = ZipImpl::create();
    zip->NewZip(unused);
    if (!zip->AppendFiles(source, true, nullptr) || !zip->WriteExe(target, nullptr))
      state.SkipWithError("write failed");
    ImplBase::releaseChecked(zip);
  }
  // Counts uncompressed input, not the size of the output, and BM_ZipR6 does the same. The ratio
  // of the two throughputs is therefore a pure ratio of times.
  state.SetBytesProcessed(state.iterations() * m.bytes);
}

void BM_ZipR6(benchmark::State& state) {
  const Machine& m = machine();
  const std::string out = (m.hostDir / "infozip.zip").string();
  for (auto _ : state) {
    // Info-ZIP updates an archive that already exists, so the last round's file must go for each
    // round to write a whole new one.
    fs::remove(out);
    if (!zip_bench::runInfoZip(m.hostDir / "tree", {"-r", "-6", "-q", out, "."})) state.SkipWithError("zip failed");
  }
  state.SetBytesProcessed(state.iterations() * m.bytes);
}

void BM_ExtractExe(benchmark::State& state) {
  const Machine& m = machine();
  MultiString exe((m.windowsDir + "\\ours.exe").c_str()), dest((m.windowsDir + "\\out-ours").c_str());
  for (auto _ : state) {
    // Clearing the last round's output stays outside the timing, so each round extracts into a
    // folder that does not exist yet.
    state.PauseTiming();
    fs::remove_all(m.hostDir / "out-ours");
    state.ResumeTiming();
    ZipImpl* zip = ZipImpl::create();
    if (!zip->ExtractExe(exe, dest, nullptr)) state.SkipWithError("extract failed");
    ImplBase::releaseChecked(zip);
  }
  state.SetBytesProcessed(state.iterations() * m.bytes);
}

void BM_Unzip(benchmark::State& state) {
  const Machine& m = machine();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(m.hostDir / "out-unzip");
    // runIn changes into this folder before it starts unzip, so the folder must exist or the spawn
    // fails.
    fs::create_directories(m.hostDir / "out-unzip");
    state.ResumeTiming();
    if (!zip_bench::runIn(m.hostDir / "out-unzip", {"unzip", "-q", "-o", (m.hostDir / "peer.zip").string()}))
      state.SkipWithError("unzip failed");
  }
  state.SetBytesProcessed(state.iterations() * m.bytes);
}

}  // namespace

// Wall time is needed because the peers work in child processes, whose CPU time is not charged to
// this process. UseRealTime also adds the "/real_time" suffix that main looks up.
BENCHMARK(BM_WriteExe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZipR6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractExe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Ours over the peer: 300 MB/s against 150 MB/s prints as 2.00x.
  const double write = reporter.throughputRatio("BM_WriteExe/real_time", "BM_ZipR6/real_time");
  const double extract = reporter.throughputRatio("BM_ExtractExe/real_time", "BM_Unzip/real_time");
  if (write > 0) std::printf("WriteExe: %.2fx zip -r -6 -q throughput\n", write);
  if (extract > 0) std::printf("ExtractExe: %.2fx unzip -q throughput\n", extract);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing. If no benchmark has called
  // machine() by now, this call builds it first.
  fs::remove_all(machine().root, ec);
  benchmark::Shutdown();
  return 0;
}
