// The application's way of writing an archive (AppendFiles over a tree,
// then WriteZipAndClose) next to `zip -r -6 -q` over the same tree in one
// run: one tree of many small files and one of a few large ones, both read
// from the same folder of a private test machine. Prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/recording_reporter.h"
#include "bench/toolkit_zip/zip_bench_support.h"
#include "platform/kernel32/paths.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/zip/zip_impl.h"

namespace {

namespace fs = std::filesystem;

// The two totals are kept apart because each benchmark run handles one tree and must report only
// that tree's bytes.
struct Machine : zip_bench::BenchMachine {
  std::int64_t bytes[2] = {0, 0};  // small, large
};

// The position here is the tree number used throughout: it selects the folder, the slot in
// Machine::bytes and the benchmark argument. The order must match in all three.
const char* const kTrees[2] = {"small", "large"};

const Machine& machine() {
  static const Machine m = [] {
    Machine made;
    static_cast<zip_bench::BenchMachine&>(made) = zip_bench::privateMachine("ks-zip-append-bench");
    std::mt19937_64 rng(29);
    // Writes one file of the given tree, creating its folders on demand, and adds its size to that
    // tree's total.
    const auto write = [&](int tree, const std::string& rel, std::size_t size) {
      const fs::path path = made.hostDir / kTrees[tree] / rel;
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << zip_bench::document(rng, size);
      made.bytes[tree] += static_cast<std::int64_t>(size);
    };
    char rel[64];
    // 40 and 7 share no factor, so the files spread over 280 folders: i = 45 becomes
    // d5/e3/f45.txt. Sizes run from 200 to 4,199 bytes, which makes the cost per file dominate.
    for (int i = 0; i < 3000; ++i) {
      std::snprintf(rel, sizeof rel, "d%d/e%d/f%d.txt", i % 40, i % 7, i);
      write(0, rel, 200 + rng() % 4000);
    }
    // Four files of 24 MiB, 96 MiB in all, where compression outweighs the cost per file.
    for (int i = 0; i < 4; ++i) write(1, "big" + std::to_string(i) + ".dat", 24u << 20);
    return made;
  }();
  return m;
}

void BM_AppendFiles(benchmark::State& state) {
  const Machine& m = machine();
  const int tree = static_cast<int>(state.range(0));
  MultiString source((m.windowsDir + "\\" + kTrees[tree]).c_str());
  MultiString target((m.windowsDir + "\\ours.zip").c_str());
  for (auto _ : state) {
    ZipImpl* zip = ZipImpl::create();
    // The target is named before anything is appended; WriteZipAndClose takes no path of its own.
    zip->NewZip(target);
    // 65001 is the Windows code page number for UTF-8.
    zip->setOemCodePage(65001);
    // The || skips the write when appending fails, and either failure marks the run as an error.
    if (!zip->AppendFiles(source, true, nullptr) || !zip->WriteZipAndClose(nullptr))
      state.SkipWithError("write failed");
    ImplBase::releaseChecked(zip);
  }
  state.SetBytesProcessed(state.iterations() * m.bytes[tree]);
}

void BM_InfoZip(benchmark::State& state) {
  const Machine& m = machine();
  const int tree = static_cast<int>(state.range(0));
  const std::string out = (m.hostDir / "infozip.zip").string();
  const fs::path dir = m.hostDir / kTrees[tree];
  for (auto _ : state) {
    // Without this, zip would update the archive of the round before instead of creating one.
    fs::remove(out);
    // Running inside the tree with "." stores names relative to it. The output path is absolute
    // and lies beside the tree, so the archive never becomes part of its own input.
    if (!zip_bench::runInfoZip(dir, {"-r", "-6", "-q", out, "."})) state.SkipWithError("zip failed");
  }
  state.SetBytesProcessed(state.iterations() * m.bytes[tree]);
}

}  // namespace

// Arg(0) is the small tree and Arg(1) the large one, as in kTrees.
BENCHMARK(BM_AppendFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InfoZip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int tree = 0; tree < 2; ++tree) {
    // The argument is part of the recorded name: tree 1 is looked up as
    // "BM_AppendFiles/1/real_time".
    const std::string arg = std::to_string(tree);
    const double ratio =
        reporter.throughputRatio("BM_AppendFiles/" + arg + "/real_time", "BM_InfoZip/" + arg + "/real_time");
    if (ratio > 0)
      std::printf("AppendFiles + WriteZipAndClose, %s files: %.2fx zip -r -6 throughput\n", kTrees[tree], ratio);
  }
  std::error_code ec;
  fs::remove_all(machine().root, ec);
  benchmark::Shutdown();
  return 0;
}
