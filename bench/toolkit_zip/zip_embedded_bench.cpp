// AddEmbedded of a 256 MiB zip into an executable (read the zip, write the
// rewritten executable, rename it into place) next to `cat exe zip > out`,
// which also reads and writes every byte once, timed alternately in one
// run. Prints the throughput ratio. The executable is a fixture built with
// mingw-w64 by the tests' fixture script.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/support/paired_timing.h"
#include "bench/support/recording_reporter.h"
#include "bench/toolkit_zip/zip_bench_support.h"
#include "platform/kernel32/paths.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/zip/zip_impl.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kZipBytes = 256u << 20;

struct Machine : zip_bench::BenchMachine {
  bool ok = false;
};

const Machine& machine() {
  static const Machine m = [] {
    Machine made;
    static_cast<zip_bench::BenchMachine&>(made) = zip_bench::privateMachine("ks-zip-embedded-bench");
    fs::create_directories(made.hostDir / "payload");
    {
      // Incompressible, so that zip -0 gives a zip of the full size.
      std::mt19937_64 rng(7);
      std::ofstream out(made.hostDir / "payload" / "data.bin", std::ios::binary);
      std::string block(1 << 20, '\0');
      for (std::size_t done = 0; done < kZipBytes - 4096; done += block.size()) {
        for (std::size_t i = 0; i < block.size(); i += 8) {
          const std::uint64_t v = rng();
          std::memcpy(&block[i], &v, 8);
        }
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), kZipBytes - 4096 - done)));
      }
    }
    const std::string script = std::string(KS_SOURCE_DIR) + "/tests/toolkit/zip/pe/pe_fixtures.py";
    made.ok = zip_bench::runIn(made.hostDir / "payload", {"zip", "-q", "-0", "../payload.zip", "data.bin"}) &&
              zip_bench::runIn(made.hostDir, {"python3", script, "make", (made.hostDir / "fixtures").string()});
    fs::remove(made.hostDir / "payload" / "data.bin");
    return made;
  }();
  return m;
}

void BM_Embed(benchmark::State& state) {
  const Machine& m = machine();
  if (!m.ok) return state.SkipWithError("zip, python3 and mingw-w64 are needed");
  const fs::path fixture = m.hostDir / "fixtures" / "one_group.exe";
  const fs::path exe = m.hostDir / "ours.exe";
  MultiString exePath((m.windowsDir + "\\ours.exe").c_str()), name("ARCHIVE"),
      zipPath((m.windowsDir + "\\payload.zip").c_str());
  ZipImpl* zip = ZipImpl::create();
  const double bytes = static_cast<double>(fs::file_size(m.hostDir / "payload.zip") + fs::file_size(fixture));
  ks::bench::timePaired(state, bytes,
                        {{"ours_MBps",
                          [&] {
                            // A fresh copy of the small executable each round.
                            fs::copy_file(fixture, exe, fs::copy_options::overwrite_existing);
                            return zip->AddEmbedded(exePath, name, zipPath);
                          }},
                         {"cat_MBps", [&] {
                            return zip_bench::runIn(m.hostDir, {"sh", "-c", "cat fixtures/one_group.exe payload.zip > cat.exe"});
                          }}});
  ImplBase::releaseChecked(zip);
}

}  // namespace

BENCHMARK(BM_Embed)->Iterations(7)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [run, c] : reporter.counters) {
    if (run.rfind("BM_Embed", 0) != 0 || !c.count("cat_MBps")) continue;
    std::printf("AddEmbedded of a 256 MiB zip: ours %.0f MB/s, cat %.0f MB/s: %.2fx cat (target >= 0.7x)\n",
                c.at("ours_MBps"), c.at("cat_MBps"), c.at("ours_MBps") / c.at("cat_MBps"));
  }
  std::error_code ec;
  fs::remove_all(machine().root, ec);
  benchmark::Shutdown();
  return 0;
}
