// A 256 MiB stored entry, encrypted with WinZip AES-256 and with the PKWARE
// cipher (both archives made by 7-Zip), decrypted and checked by the zip
// model into a discarding output, next to `7zz t -psecret -mmt=1` testing
// the same archives in one run. Prints the throughput ratios.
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
#include "toolkit/io/output.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

namespace {

namespace fs = std::filesystem;

// 256 * 1,048,576 = 268,435,456 bytes. The ll suffix makes the shift 64 bits wide.
constexpr std::int64_t kEntryBytes = 256ll << 20;

// ready stays false unless both archives were made; the benchmarks test it before they touch a
// file.
struct Machine {
  fs::path root, hostDir;
  std::string windowsDir;
  bool ready = false;
};

const Machine& machine() {
  static const Machine m = [] {
    Machine made;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ks-zip-decrypt-bench-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer. The
    // variable must then be set before ReloadNamespace, and drive C looked up only after that.
    made.root = mkdtemp(pattern.data());
    setenv("KEYSTONE_ROOT", made.root.c_str(), 1);
    win::ReloadNamespace();
    made.hostDir = win::FindDrive('C')->hostPath / "bench";
    made.windowsDir = "C:\\bench";
    // An ofstream does not create folders, so the directory has to exist before big.bin is opened.
    fs::create_directories(made.hostDir);
    std::mt19937_64 rng(43);
    std::ofstream(made.hostDir / "big.bin", std::ios::binary) << zip_bench::document(rng, kEntryBytes);
    // The shell is needed for the redirections and the &&, which makes success mean that both
    // archives exist. With -mx=0 the data is stored, so no inflating hides the cost of the
    // ciphers.
    made.ready = zip_bench::runIn(made.hostDir, {"sh", "-c",
                                                 "7zz a -bd -tzip -mx=0 -mem=AES256 -psecret aes.zip big.bin >/dev/null"
                                                 " && 7zz a -bd -tzip -mx=0 -mem=ZipCrypto -psecret pkware.zip big.bin"
                                                 " >/dev/null"});
    // Both archives hold their own copy of the data, so the 256 MiB source is no longer needed.
    fs::remove(made.hostDir / "big.bin");
    return made;
  }();
  return m;
}

// Argument 0 selects the AES archive and any other value the PKWARE one; main's labels follow the
// same rule.
const char* archiveName(std::int64_t arg) { return arg == 0 ? "aes.zip" : "pkware.zip"; }

void BM_ZipDecrypt(benchmark::State& state) {
  const Machine& m = machine();
  if (!m.ready) return state.SkipWithError("7zz is needed");
  MultiString path((m.windowsDir + "\\" + archiveName(state.range(0))).c_str());
  for (auto _ : state) {
    ZipImpl* zip = ZipImpl::create();
    NullLog log;
    bool ok = zip->openZip(path, false, nullptr, log);
    // The password belongs to the archive's ZipSystem, not to the entry, and must be in place
    // before the entry is inflated below.
    zip->zipSystem()->decryptPassword.setUtf8("secret");
    OutputCounter discard;
    // A round counts as good only if the full 268,435,456 bytes reached the output, so a short
    // result cannot pass as a fast one. The leading ok keeps entry 0 from being fetched when the
    // archive did not open.
    ok = ok && zip->zipSystem()->getEntryAt(0)->inflateToOutput2(discard, nullptr, log, false) &&
         discard.position == static_cast<std::uint64_t>(kEntryBytes);
    if (!ok) state.SkipWithError("extraction failed");
    ImplBase::releaseChecked(zip);
  }
  state.SetBytesProcessed(state.iterations() * kEntryBytes);
}

void BM_SevenZipTest(benchmark::State& state) {
  const Machine& m = machine();
  if (!m.ready) return state.SkipWithError("7zz is needed");
  // Built once, outside the loop. The archive name is relative because runIn starts the shell in
  // hostDir.
  const std::string command = std::string("7zz t -psecret -mmt=1 ") + archiveName(state.range(0)) + " >/dev/null";
  for (auto _ : state) {
    if (!zip_bench::runIn(m.hostDir, {"sh", "-c", command})) state.SkipWithError("7zz t failed");
  }
  state.SetBytesProcessed(state.iterations() * kEntryBytes);
}

}  // namespace

// The same two arguments on both sides let main pair the runs by name.
BENCHMARK(BM_ZipDecrypt)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SevenZipTest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The strings serve twice: as the part of the benchmark name after the slash, and through their
  // first character to choose the label.
  for (const char* arg : {"0", "1"}) {
    const double ratio = reporter.throughputRatio(std::string("BM_ZipDecrypt/") + arg + "/real_time",
                                                  std::string("BM_SevenZipTest/") + arg + "/real_time");
    if (ratio > 0)
      std::printf("stored 256 MiB entry, %s: %.2fx 7zz t -mmt=1 throughput\n",
                  arg[0] == '0' ? "WinZip AES-256" : "PKWARE", ratio);
  }
  std::error_code ec;
  fs::remove_all(machine().root, ec);
  benchmark::Shutdown();
  return 0;
}
