// A tree of files extracted from one archive (made by Info-ZIP's zip at
// level 6, and stored) through the zip model next to Info-ZIP's `unzip -q`
// extracting the same archive in one run, both into folders of the same
// private test machine. Prints the throughput ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/support/recording_reporter.h"
#include "bench/toolkit_zip/zip_bench_support.h"
#include "platform/kernel32/paths.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

namespace {

namespace fs = std::filesystem;

// bytes is the uncompressed size of the tree, so the deflated and the stored runs report
// throughput on the same scale.
struct Machine : zip_bench::BenchMachine {
  std::int64_t bytes = 0;
};

// 1200 files of 1 to 60 KB in 24 folders and two of 16 MB below "tree".
const Machine& machine() {
  static const Machine m = [] {
    Machine made;
    static_cast<zip_bench::BenchMachine&>(made) = zip_bench::privateMachine("ks-zip-extract-bench");
    std::mt19937_64 rng(41);
    // Creates the parent folders, writes the content and adds to the total, so bytes always
    // matches what was requested on disk.
    auto write = [&](const std::string& rel, std::size_t size) {
      fs::create_directories((made.hostDir / "tree" / rel).parent_path());
      std::ofstream(made.hostDir / "tree" / rel, std::ios::binary) << zip_bench::document(rng, size);
      made.bytes += static_cast<std::int64_t>(size);
    };
    // Each of the 24 folders gets 50 files: i = 45 lands in d21/f45.txt. Sizes run from 1,000 to
    // 60,999 bytes.
    for (int i = 0; i < 1200; ++i)
      write("d" + std::to_string(i % 24) + "/f" + std::to_string(i) + ".txt", 1000 + rng() % 60000);
    write("big1.txt", 16u << 20);
    write("big2.txt", 16u << 20);
    return made;
  }();
  return m;
}

// The archive of the tree, made once per level.
const std::string& archiveFor(bool stored) {
  // Indexed by the flag: slot 0 is the deflated archive, slot 1 the stored one.
  static std::string paths[2];
  std::string& path = paths[stored];
  // An empty slot means not made yet or zip failed. A failure leaves it empty, so the callers can
  // test for it and a later call tries again.
  if (path.empty()) {
    const Machine& m = machine();
    const std::string name = stored ? "stored.zip" : "deflated.zip";
    if (zip_bench::runInfoZip(m.hostDir, {"-q", "-r", stored ? "-0" : "-6", name, "tree"})) path = name;
  }
  return path;
}

void BM_ZipExtract(benchmark::State& state) {
  const Machine& m = machine();
  // The arguments are ZIP method numbers, 8 for deflate and 0 for stored. Fetching the archive
  // here keeps its creation out of the timed loop.
  const std::string& archive = archiveFor(state.range(0) == 0);
  if (archive.empty()) return state.SkipWithError("zip is needed");
  // archiveFor returns a bare file name. Here it is joined to the Windows path of the folder,
  // while BM_Unzip uses it as it is with hostDir as working directory.
  MultiString path((m.windowsDir + "\\" + archive).c_str()), base((m.windowsDir + "\\ours").c_str());
  for (auto _ : state) {
    ZipImpl* zip = ZipImpl::create();
    NullLog log;
    bool ok = zip->openZip(path, false, nullptr, log);
    ZipSystem& system = *zip->zipSystem();
    // One object is shared by all entries of the archive, so it has to outlive the loop.
    ZipExtractDirs dirs;
    std::int32_t count = 0;
    // ok in the condition stops at the first failed entry, and also skips the loop when the
    // archive did not open.
    for (std::int32_t i = 0; ok && i < system.numEntries(); ++i)
      ok = system.getEntryAt(i)->inflateEntry(base, false, false, &dirs, count, nullptr, log, false);
    // Creating files in a folder changes the folder's own modification time, so folder times can
    // only be set after the last entry.
    ok = ok && dirs.applyTimes(log);
    if (!ok) state.SkipWithError("extraction failed");
    ImplBase::releaseChecked(zip);
  }
  state.SetBytesProcessed(state.iterations() * m.bytes);
}

void BM_Unzip(benchmark::State& state) {
  const Machine& m = machine();
  const std::string& archive = archiveFor(state.range(0) == 0);
  if (archive.empty()) return state.SkipWithError("zip is needed");
  for (auto _ : state) {
    // -o overwrites without asking. From the second round on the files already exist in "peer",
    // and a prompt would stall the run.
    if (!zip_bench::runIn(m.hostDir, {"unzip", "-q", "-o", archive, "-d", "peer"})) state.SkipWithError("unzip failed");
  }
  state.SetBytesProcessed(state.iterations() * m.bytes);
}

}  // namespace

// Deflated first, then stored; main reads the results back in the same order.
BENCHMARK(BM_ZipExtract)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unzip)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* arg : {"8", "0"}) {
    const double ratio = reporter.throughputRatio(std::string("BM_ZipExtract/") + arg + "/real_time",
                                                  std::string("BM_Unzip/") + arg + "/real_time");
    if (ratio > 0)
      std::printf("zip extraction, %s: %.2fx unzip -q throughput\n", arg[0] == '8' ? "deflated" : "stored", ratio);
  }
  std::error_code ec;
  // Removes the archives and both extracted trees along with the source, since all of them lie
  // below root.
  fs::remove_all(machine().root, ec);
  benchmark::Shutdown();
  return 0;
}
