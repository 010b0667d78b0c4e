// QuickAppend of 10 files to an archive of 20,000 entries next to
// `zip -g -q` with the same files in one run: both keep the entries and
// rewrite the central directory. Each round starts from a fresh copy of the
// archive (not timed). Prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/support/recording_reporter.h"
#include "bench/toolkit_zip/zip_bench_support.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

namespace {

namespace fs = std::filesystem;

// Large against kNewFiles, so that handling the existing entries makes up most of the work.
constexpr int kEntries = 20000;
constexpr int kNewFiles = 10;

// No byte total is kept here: this pair is compared by time per round, not by throughput.
const zip_bench::BenchMachine& machine() {
  static const zip_bench::BenchMachine m = [] {
    zip_bench::BenchMachine made = zip_bench::privateMachine("ks-zip-quick-append-bench");
    std::mt19937_64 rng(58);
    fs::create_directories(made.hostDir / "new");
    // Ten files of 20,000 to 59,999 bytes, in a folder of their own so that one pattern can select
    // them.
    for (int i = 0; i < kNewFiles; ++i)
      std::ofstream(made.hostDir / "new" / ("f" + std::to_string(i) + ".txt"), std::ios::binary)
          << zip_bench::document(rng, 20000 + rng() % 40000);
    ZipImpl* zip = ZipImpl::create();
    // The old entries are made from memory, which avoids writing 20,000 small files first. Entry
    // 12345 is named old/d45/e12345.txt; bodies are 50 to 249 bytes long.
    for (int i = 0; i < kEntries; ++i) {
      MultiString name(("old/d" + std::to_string(i % 100) + "/e" + std::to_string(i) + ".txt").c_str());
      const std::string body = zip_bench::document(rng, 50 + rng() % 200);
      NullLog log;
      zip->createDataEntry(name, body.data(), static_cast<std::uint32_t>(body.size()), log);
    }
    // writeZipToFile takes no path, so the target has to be set in fileName before the call.
    zip->fileName.setUtf8((made.windowsDir + "\\base.zip").c_str());
    NullLog log;
    if (!zip->writeZipToFile(nullptr, log)) std::fprintf(stderr, "the base archive was not written\n");
    ImplBase::releaseChecked(zip);
    return made;
  }();
  return m;
}

// Puts an archive back to its 20,000 entries by overwriting it with base.zip. Without this each
// round would start from the result of the one before. copy_file throws here if base.zip is
// missing.
void freshCopy(const std::string& name) {
  const fs::path dir = machine().hostDir;
  fs::copy_file(dir / "base.zip", dir / name, fs::copy_options::overwrite_existing);
}

void BM_QuickAppend(benchmark::State& state) {
  const auto& m = machine();
  MultiString target((m.windowsDir + "\\ours.zip").c_str());
  // Relative, so it depends on the folder given to setAppendFromDir below, which must be set
  // before AppendFiles runs.
  MultiString pattern("new\\*");
  MultiString from(m.windowsDir.c_str());
  for (auto _ : state) {
    // Copying the whole base archive is paused out of the timing, as it would otherwise be counted
    // as part of the append.
    state.PauseTiming();
    freshCopy("ours.zip");
    state.ResumeTiming();
    ZipImpl* zip = ZipImpl::create();
    zip->setAppendFromDir(from);
    // AppendFiles selects the new files and QuickAppend then works on the existing target; the
    // second is not tried if the first fails.
    if (!zip->AppendFiles(pattern, false, nullptr) || !zip->QuickAppend(target, nullptr))
      state.SkipWithError("append failed");
    ImplBase::releaseChecked(zip);
  }
}

void BM_InfoZipGrow(benchmark::State& state) {
  const auto& m = machine();
  for (auto _ : state) {
    state.PauseTiming();
    freshCopy("infozip.zip");
    state.ResumeTiming();
    if (!zip_bench::runInfoZip(m.hostDir, {"-g", "-q", "infozip.zip", "new"})) state.SkipWithError("zip failed");
  }
}

}  // namespace

BENCHMARK(BM_QuickAppend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InfoZipGrow)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // With no bytes recorded, the ratio comes from the times and is turned round, peer over ours: 50
  // ms against 20 ms gives 2.50x. A missing run or a zero time gives 0, which prints nothing.
  const auto ours = reporter.realTime.find("BM_QuickAppend/real_time");
  const auto peer = reporter.realTime.find("BM_InfoZipGrow/real_time");
  const double ratio = ours != reporter.realTime.end() && peer != reporter.realTime.end() && ours->second > 0
                           ? peer->second / ours->second
                           : 0;
  if (ratio > 0) std::printf("QuickAppend of %d files to %d entries: %.2fx zip -g\n", kNewFiles, kEntries, ratio);
  std::error_code ec;
  fs::remove_all(machine().root, ec);
  benchmark::Shutdown();
  return 0;
}
