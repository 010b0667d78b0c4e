// Lookup cost of the backed-up-files index with a million recorded paths.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "companions/weblog_index.h"

namespace {

constexpr int kPaths = 1000000;

// Spreads the paths over 5,000 folders of 200 files: 7919 gives PROJECT 2919\REPORT-0007919.DOCX.
// Up to seven digits every path has 58 characters, well inside the buffer.
std::string PathOf(int i) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "C:\\USERS\\OFFICE\\DOCUMENTS\\PROJECT %04d\\REPORT-%07d.DOCX", i % 5000, i);
  return buf;
}

const std::filesystem::path& DatabaseFile() {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("weblog-bench-" + std::to_string(getpid()) + ".db");
  return file;
}

// Filled by the first call and shared by both benchmarks. They call it ahead of their timed loops,
// so the million inserts stay out of the lookup times.
companions::WebLogIndex& Index() {
  static const std::filesystem::path& file = DatabaseFile();
  static std::unique_ptr<companions::WebLogIndex> index = [] {
    // A process id can come round again, so a leftover file of that name must not add its rows.
    std::filesystem::remove(file);
    auto idx = companions::WebLogIndex::Open(file);
    for (int i = 0; i < kPaths; ++i) idx->Record("QVARC", PathOf(i), {std::uint64_t(i), std::uint64_t(i) * 7});
    idx->Commit();
    return idx;
  }();
  return *index;
}

void BM_LookupAmongAMillion(benchmark::State& state) {
  companions::WebLogIndex& index = Index();
  int i = 0;
  for (auto _ : state) {
    auto found = index.Find("QVARC", PathOf((i += 7919) % kPaths));
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LookupAmongAMillion)->Unit(benchmark::kMicrosecond);

void BM_LookupMissing(benchmark::State& state) {
  companions::WebLogIndex& index = Index();
  int i = 0;
  for (auto _ : state) {
    // Recorded numbers end at 999,999 and these start at 1,000,001, so the folder is a recorded
    // one but the file never is.
    auto found = index.Find("QVARC", PathOf(kPaths + (++i)));
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LookupMissing)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Removing a file that isn't there is no error, so a run whose filter skipped both benchmarks
  // ends normally too.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(DatabaseFile().string() + suffix);
  return 0;
}
