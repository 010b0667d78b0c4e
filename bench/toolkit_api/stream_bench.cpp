// Streams in one run next to their peers: 1 GiB from a producer thread
// (WriteBytes, 64 KiB pieces) to a consumer thread (ReadBytes) next to a pipe
// between two threads, and RunStream file to file next to dd bs=64K on the
// same cached file. Prints both ratios (target: at least 0.8x each).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_machine.h"
#include "bench/support/recording_reporter.h"
#include "toolkit/api/stream_impl.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"

namespace {

// Measures how fast bytes pass through two linked StreamImpl objects and through RunStream, with
// an operating system counterpart for each. The first two benchmarks move kPipeBytes from a second
// thread to the benchmark's own thread and count what arrives; the other two copy a file of
// kFileSize bytes that machine() writes on first use. main runs them through one
// RecordingReporter, looks up throughputs by run name, prints the ratios and deletes the scratch
// folder. kPipeBytes must stay a multiple of kPiece, since the producer sends whole pieces: 2^30 /
// 65536 = 16384 of them.
constexpr std::uint64_t kPipeBytes = 1ull << 30;
constexpr std::uint32_t kPiece = 64 * 1024;
constexpr std::size_t kFileSize = 256u << 20;

using ks::bench::BenchMachine;

const BenchMachine& machine() {
  static const BenchMachine m = [] {
    BenchMachine made = ks::bench::makeBenchMachine("stream-bench");
    std::vector<char> block(1 << 20);
    // The fixed seed gives the source file the same content in every run.
    std::mt19937_64 rng(54);
    std::ofstream out(made.hostDir / "source.bin", std::ios::binary);
    // Whole blocks are written, 256 of 1 MiB here, so a kFileSize that is no multiple of the block
    // would make the file longer than the size used for the throughput.
    for (std::size_t done = 0; done < kFileSize; done += block.size()) {
      for (char& c : block) c = static_cast<char>(rng());
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return made;
  }();
  return m;
}

void BM_StreamProducerConsumer(benchmark::State& state) {
  ByteBuffer piece;
  piece.appendFill(0x5A, kPiece);
  for (auto _ : state) {
    StreamImpl* up = StreamImpl::create();
    StreamImpl* down = StreamImpl::create();
    // What is written to up comes out of down, so the two objects act as the two ends of one
    // channel.
    up->SetSinkStream(down);
    std::thread producer([&] {
      for (std::uint64_t sent = 0; sent < kPipeBytes; sent += kPiece) up->WriteBytes(piece, nullptr);
      // The reading loop ends when down reports the end of the stream, and this close is what
      // announces it.
      up->WriteClose(nullptr);
    });
    std::uint64_t got = 0;
    ByteBuffer chunk;
    while (!down->EndOfStream()) {
      // A read that returns false adds nothing and the end is tested again. The whole size of
      // chunk counts as new data, which is right as long as ReadBytes replaces the old content.
      if (down->ReadBytes(chunk, nullptr)) got += chunk.getSize();
    }
    // The producer uses up through a reference, so it must have finished before the references are
    // dropped.
    producer.join();
    if (got != kPipeBytes) state.SkipWithError("bytes lost");
    up->decRef();
    down->decRef();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPipeBytes));
}

void BM_PipeTwoThreads(benchmark::State& state) {
  std::vector<char> piece(kPiece, 0x5A);
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    std::thread producer([&] {
      for (std::uint64_t sent = 0; sent < kPipeBytes;) {
        // A write may take fewer bytes than offered, hence the count by n. Starting again at
        // piece.data() does no harm, as all its bytes are equal.
        const ssize_t n = write(fds[1], piece.data(), piece.size());
        if (n <= 0) break;
        sent += static_cast<std::uint64_t>(n);
      }
      // Closing the write end is what makes read() return 0; otherwise the reader would block for
      // good.
      close(fds[1]);
    });
    std::vector<char> in(kPiece);
    std::uint64_t got = 0;
    for (ssize_t n; (n = read(fds[0], in.data(), in.size())) > 0;) got += static_cast<std::uint64_t>(n);
    producer.join();
    // Closed after the join, because a write to a pipe without a reader raises SIGPIPE.
    close(fds[0]);
    if (got != kPipeBytes) state.SkipWithError("bytes lost");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPipeBytes));
}

void BM_RunStreamFileToFile(benchmark::State& state) {
  const BenchMachine& m = machine();
  MultiString from, to;
  // windowsDir and hostDir lead to the same folder: machine() wrote source.bin through the host
  // path.
  from.setUtf8((m.windowsDir + "\\source.bin").c_str());
  to.setUtf8((m.windowsDir + "\\ours.bin").c_str());
  for (auto _ : state) {
    StreamImpl* s = StreamImpl::create();
    s->setSourceFile(from);
    s->setSinkFile(to);
    if (!s->RunStream(nullptr)) state.SkipWithError("RunStream failed");
    s->decRef();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_Dd(benchmark::State& state) {
  const BenchMachine& m = machine();
  const std::string from = (m.hostDir / "source.bin").string(), to = (m.hostDir / "dd.bin").string();
  for (auto _ : state) {
    // The time to start the dd process is part of each iteration.
    if (!ks::bench::runToCompletion({"dd", "if=" + from, "of=" + to, "bs=64K", "status=none"}))
      state.SkipWithError("dd failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

}  // namespace

// Wall time is used because much of the work happens in another thread. Iterations(3) and
// UseRealTime() also become part of the run name, "/iterations:3/real_time", which main spells
// out: change both together, or the ratio becomes 0 and its line is not printed.
BENCHMARK(BM_StreamProducerConsumer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PipeTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RunStreamFileToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Dd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double pipeRatio =
      reporter.throughputRatio("BM_StreamProducerConsumer/iterations:3/real_time", "BM_PipeTwoThreads/iterations:3/real_time");
  if (pipeRatio > 0) std::printf("Stream producer -> consumer: %.2fx a pipe (target >= 0.8x)\n", pipeRatio);
  const double fileRatio =
      reporter.throughputRatio("BM_RunStreamFileToFile/iterations:5/real_time", "BM_Dd/iterations:5/real_time");
  if (fileRatio > 0) std::printf("RunStream file to file: %.2fx dd bs=64K (target >= 0.8x)\n", fileRatio);
  std::error_code ec;
  std::filesystem::remove_all(machine().root, ec);
  benchmark::Shutdown();
  return 0;
}
