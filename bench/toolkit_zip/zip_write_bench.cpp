// A tree of files written as one archive through the zip model next to
// Info-ZIP's zip writing the same tree in one run, deflated at level 6 and
// stored; both read the files from the same folder of a private test
// machine and write the archive beside it. Prints the throughput ratios.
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
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/zip/zip_entry_file.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

namespace {

namespace fs = std::filesystem;

// The list drives both the creation of the tree and the entries BM_ZipModel adds, so the two
// cannot drift apart.
struct Machine : zip_bench::BenchMachine {
  std::vector<std::string> files;  // relative, '/' separated
  std::int64_t bytes = 0;
};

const Machine& machine() {
  static const Machine m = [] {
    Machine made;
    static_cast<zip_bench::BenchMachine&>(made) = zip_bench::privateMachine("ks-zip-bench");
    std::mt19937_64 rng(11);
    // 12 folders of 50 files: i = 45 becomes tree/d9/f45.txt. Only the names are collected here;
    // sizes are drawn in the loop below.
    for (int i = 0; i < 600; ++i) {
      const std::string rel = "tree/d" + std::to_string(i % 12) + "/f" + std::to_string(i) + ".txt";
      made.files.push_back(rel);
    }
    made.files.push_back("tree/big1.txt");
    made.files.push_back("tree/big2.txt");
    for (const auto& rel : made.files) {
      // The name decides the size: the two "big" files get 16 MiB, the others 2,000 to 61,999
      // bytes. The fixed seed makes these the same on each run.
      const std::size_t size = rel.find("big") != std::string::npos ? (16u << 20) : 2000 + rng() % 60000;
      fs::create_directories((made.hostDir / rel).parent_path());
      std::ofstream(made.hostDir / rel, std::ios::binary) << zip_bench::document(rng, size);
      made.bytes += static_cast<std::int64_t>(size);
    }
    return made;
  }();
  return m;
}

void BM_ZipModel(benchmark::State& state) {
  const Machine& m = machine();
  const int method = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ZipImpl* zip = ZipImpl::create();
    ZipSystem& system = *zip->zipSystem();
    // Entries are built one by one here, not through AppendFiles, so that each can be given its
    // own compression method.
    for (const auto& rel : m.files) {
      std::string path = m.windowsDir + "\\" + rel;
      // The entry name keeps its '/' separators, while the source has to be a Windows path:
      // tree/d3/f3.txt is read from C:\bench\tree\d3\f3.txt.
      for (char& c : path)
        if (c == '/') c = '\\';
      MultiString name(rel.c_str()), source(path.c_str());
      ZipEntryFile* e = ZipEntryFile::createFromFile(&system, zip->instanceNumber(), false, name, source);
      // The method comes straight from the benchmark argument, 8 for deflate or 0 for stored, and
      // is set before the entry joins the archive. The check covers a null result from
      // createFromFile.
      if (e) e->setCompressionMethod(method);
      system.addEntry(e);
    }
    // The output path is taken from fileName, so it must be set before writeZipToFile.
    zip->fileName.setUtf8((m.windowsDir + "\\ours.zip").c_str());
    NullLog log;
    if (!zip->writeZipToFile(nullptr, log)) state.SkipWithError("write failed");
    ImplBase::releaseChecked(zip);
  }
  state.SetBytesProcessed(state.iterations() * m.bytes);
}

void BM_InfoZip(benchmark::State& state) {
  const Machine& m = machine();
  // Turns the method number into the matching zip option: 0 gives -0, and 8 gives -6.
  const std::string level = state.range(0) == 0 ? "-0" : "-6";
  const std::string out = (m.hostDir / "infozip.zip").string();
  for (auto _ : state) {
    // Makes zip write a new archive each round; it would update one that is already there.
    fs::remove(out);
    // Run from hostDir on "tree", so that the entry names start with tree/, as they do in
    // BM_ZipModel.
    if (!zip_bench::runInfoZip(m.hostDir, {"-q", "-r", level, out, "tree"})) state.SkipWithError("zip failed");
  }
  state.SetBytesProcessed(state.iterations() * m.bytes);
}

}  // namespace

// These arguments become part of the recorded names, such as "BM_ZipModel/8/real_time", and must
// agree with the list in main.
BENCHMARK(BM_ZipModel)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InfoZip)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* arg : {"8", "0"}) {
    const double ratio = reporter.throughputRatio(std::string("BM_ZipModel/") + arg + "/real_time",
                                                  std::string("BM_InfoZip/") + arg + "/real_time");
    // Only a positive ratio is printed, so a pair without a usable result leaves no line.
    if (ratio > 0)
      std::printf("zip model, %s: %.2fx zip %s throughput\n", arg[0] == '8' ? "deflated" : "stored", ratio,
                  arg[0] == '8' ? "-6" : "-0");
  }
  std::error_code ec;
  // Takes the tree and both archives with it. Errors go into ec, so a failed removal does not
  // change the exit code.
  fs::remove_all(machine().root, ec);
  benchmark::Shutdown();
  return 0;
}
