// PPMd (zip method 98, order 8, 16 MiB, restart when full) over 64 MiB of
// text and 64 MiB of binaries, both ways, next to 7zz on one thread in one
// run: `7zz a -tzip -mm=PPMd -mo=8 -mmem=16m -mmt=1` into tmpfs, then
// `7zz t`, whose file reading and CRC-32 are small beside the model. Prints
// the throughput ratios (target: at least 0.8x both ways).
//
// The text is the system's C headers and the binaries its shared
// libraries, in name order, repeated when there are fewer than 64 MiB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/recording_reporter.h"
#include "toolkit/compress/ppmd_model.h"
#include "toolkit/core/byte_buffer.h"

namespace {

namespace fs = std::filesystem;

// Two samples are built once and shared by four benchmarks, an encoder and a decoder on each side.
// makeSample prepares each sample in both forms: memory buffers for the model's runs, and files in
// a scratch directory for the 7zz commands. main has to touch both samples before the runs, since
// it stops when either is empty. Afterwards it pairs the recorded rates by run name and removes
// the scratch directory.
constexpr std::size_t kSize = 64u << 20;

// Errors go into ec rather than being thrown, so an unreadable or absent root ends the walk with
// the files found so far, perhaps none. Each increment sets ec afresh, so a failed test on one
// entry does not end the loop.
std::string gather(const fs::path& root, bool recursive, bool (*wanted)(const fs::path&)) {
  std::vector<fs::path> files;
  std::error_code ec;
  auto add = [&](const fs::directory_entry& e) {
    // Links are left out so that a library reached through several link names is read once.
    if (!e.is_symlink(ec) && e.is_regular_file(ec) && wanted(e.path())) files.push_back(e.path());
  };
  if (recursive) {
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      add(*it);
  } else {
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) add(*it);
  }
  // Directory order is unspecified; sorting makes the sample the same from run to run on an
  // unchanged machine.
  std::sort(files.begin(), files.end());
  std::string data;
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    data.append(std::istreambuf_iterator<char>(in), {});
    // Stops after the file that reaches kSize, so data may overshoot here and is cut below.
    if (data.size() >= kSize) break;
  }
  // Must come before the loop: an empty string would never grow. Otherwise each turn doubles the
  // data until the last fills the gap: 20 MiB becomes 40, then 24 more make 64.
  if (data.empty()) return data;
  while (data.size() < kSize) data += data.substr(0, kSize - data.size());
  data.resize(kSize);
  return data;
}

bool anyFile(const fs::path&) { return true; }
// Looks for .so anywhere in the name, so versioned names such as libz.so.1 count too.
bool sharedLibrary(const fs::path& p) { return p.filename().string().find(".so") != std::string::npos; }

// Created on the first call and the same for the rest of the process. The process id keeps runs
// going on at the same time apart.
fs::path workDir() {
  static const fs::path dir = [] {
    fs::path d = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    d /= "ppmd-bench-" + std::to_string(getpid());
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Returns the status from std::system, which callers compare with 0. The redirection keeps 7zz's
// output out of the benchmark's report.
int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

struct Sample {
  ByteBuffer plain;
  ByteBuffer coded;  // our stream, for the decoder's runs
  fs::path file;     // the plain bytes in tmpfs, for 7zz
  fs::path zip;      // 7zz's archive of them, for `7zz t`

  // Order 8 and 16 MiB here must match the 8 and 16 passed to encodeBytes and decodeBytes, or the
  // two sides do different work. The single quotes keep a path with spaces in one piece.
  std::string zipCommand(const fs::path& target) const {
    return "7zz a -tzip -mm=PPMd -mo=8 -mmem=16m -mmt=1 '" + target.string() + "' '" + file.string() + "'";
  }
};

Sample makeSample(const char* name, const std::string& data) {
  Sample s;
  s.plain.append(data.data(), static_cast<std::uint32_t>(data.size()));
  s.file = workDir() / (std::string(name) + ".bin");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // 7zz reads the file.
  std::ofstream(s.file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  PpmdModel model;
  model.encodeBytes(0, 8, 16, s.plain, s.coded, nullptr, nullptr);
  s.zip = workDir() / (std::string(name) + ".zip");
  shell(s.zipCommand(s.zip));
  return s;
}

// The first call builds both samples, whichever is asked for, because both statics are initialised
// before the return.
const Sample& sample(int which) {
  static const Sample text = makeSample("text", gather("/usr/include", true, anyFile));
  static const Sample binaries = makeSample("binaries", gather("/usr/lib/x86_64-linux-gnu", false, sharedLibrary));
  return which == 0 ? text : binaries;
}

void BM_Encode(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new buffer and model for each iteration, so allocation and model set-up are part of our
    // time, as process start is part of 7zz's.
    ByteBuffer out;
    PpmdModel model;
    if (!model.encodeBytes(0, 8, 16, s.plain, out, nullptr, nullptr)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.getData());
  }
  // Both directions and both sides count plain bytes, not packed ones, so the rates can be divided
  // by each other.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * s.plain.getSize());
}

void BM_Decode(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ByteBuffer out;
    PpmdModel model;
    // Output of the wrong length fails the run just as a decoder error does.
    if (!model.decodeBytes(0, 8, 16, s.coded, out, nullptr, nullptr) || out.getSize() != s.plain.getSize())
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.getData());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * s.plain.getSize());
}

void BM_7zzEncode(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  const fs::path target = workDir() / "run.zip";
  for (auto _ : state) {
    // `7zz a` updates an archive that already exists, so the old one is removed to make each run
    // start from nothing. The target is separate from s.zip, which the decoding runs still need.
    fs::remove(target);
    if (shell(s.zipCommand(target)) != 0) state.SkipWithError("7zz a failed (is 7zz installed?)");
  }
  fs::remove(target);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * s.plain.getSize());
}

void BM_7zzDecode(benchmark::State& state) {
  const Sample& s = sample(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (shell("7zz t '" + s.zip.string() + "'") != 0) state.SkipWithError("7zz t failed (is 7zz installed?)");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * s.plain.getSize());
}

}  // namespace

// range(0): 0 text, 1 binaries. One iteration each: a run takes seconds.
BENCHMARK(BM_Encode)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// Real time is needed because 7zz works in a child process, whose CPU time is not counted as this
// process's.
BENCHMARK(BM_7zzEncode)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_7zzDecode)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Building the samples here keeps the gathering and the first packing out of the benchmarks.
  if (sample(0).plain.isEmpty() || sample(1).plain.isEmpty()) {
    std::fprintf(stderr, "no text under /usr/include or no libraries under /usr/lib/x86_64-linux-gnu\n");
    return 1;
  }
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The kinds are the Arg values as they appear in run names, for example
  // BM_7zzEncode/1/iterations:1/real_time. Changing Iterations or UseRealTime above changes the
  // suffix that must be built here.
  for (const char* kind : {"0", "1"}) {
    for (const char* way : {"Encode", "Decode"}) {
      const std::string suffix = std::string("/") + kind + "/iterations:1/real_time";
      const double ours = reporter.bytesPerSecond(std::string("BM_") + way + suffix);
      const double peer = reporter.bytesPerSecond(std::string("BM_7zz") + way + suffix);
      if (ours > 0 && peer > 0)
        std::printf("%s %s: %.2fx 7zz's throughput (%.2f vs %.2f MB/s; target >= 0.8x)\n", kind[0] == '0' ? "text" : "binaries",
                    way, ours / peer, ours / 1e6, peer / 1e6);
    }
  }
  // With an error code, a failed clean-up does not throw after the results are printed.
  std::error_code ec;
  fs::remove_all(workDir(), ec);
  benchmark::Shutdown();
  return 0;
}
