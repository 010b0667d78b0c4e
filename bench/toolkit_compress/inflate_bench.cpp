// Our inflate next to zlib's inflate on the same raw deflate streams
// (zlib levels 1, 6 and 9 of text, binaries and random bytes); prints the
// throughput ratio per stream (target: at least 1.0x zlib).
//
// Each benchmark times the two sides alternately, iteration by iteration,
// and compares their median times, so that the load of a shared machine
// falls on both alike. Both decode the whole stream into a reserved
// ByteBuffer: ours through the engine and an OutputBuffer (the path of
// inflateBytes); zlib in one inflate call straight into the buffer, its
// fastest use. A second zlib figure hands 64 KB pieces to the buffer, as a
// streaming reader (zip extraction into a file) does.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/support/recording_reporter.h"
#include "toolkit/compress/inflate_engine.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/output_buffer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kSampleSize = 8u << 20;

void appendFile(Bytes& b, const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  b.insert(b.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Files of a folder in name order until the sample is full.
Bytes folderSample(const std::vector<std::string>& folders) {
  Bytes b;
  for (const std::string& folder : folders) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      if (b.size() >= kSampleSize) break;
      appendFile(b, f);
    }
  }
  if (b.size() > kSampleSize) b.resize(kSampleSize);
  return b;
}

Bytes randomSample() {
  std::mt19937_64 rng(17);
  Bytes b(4u << 20);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

Bytes rawDeflate(const Bytes& in, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytes::value_type*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Stream {
  Bytes plain;
  Bytes packed;
};

std::map<std::string, Stream>& streams() {
  static std::map<std::string, Stream> all;
  return all;
}

bool ours(const Stream& s, ByteBuffer& out) {
  NullLog log;
  out.clear();
  OutputBuffer sink(&out);
  InflateEngine e;
  e.startWith(false);
  std::int32_t unused = 0;
  return e.inflateBlock(s.packed.data(), static_cast<std::int32_t>(s.packed.size()), &unused, &sink, nullptr, &log) &&
         e.done && out.getSize() == s.plain.size();
}

bool zlibFlat(const Stream& s, ByteBuffer& out) {
  out.clear();
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytes::value_type*>(s.packed.data());
  z.avail_in = static_cast<uInt>(s.packed.size());
  z.next_out = out.getData();
  z.avail_out = out.getCapacity();
  const bool ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == s.plain.size();
  inflateEnd(&z);
  return ok;
}

bool zlibPieces(const Stream& s, ByteBuffer& out) {
  out.clear();
  static std::uint8_t piece[65536];
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytes::value_type*>(s.packed.data());
  z.avail_in = static_cast<uInt>(s.packed.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = piece;
    z.avail_out = sizeof piece;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(piece, static_cast<std::uint32_t>(sizeof piece - z.avail_out));
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END && out.getSize() == s.plain.size();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_Inflate(benchmark::State& state, const std::string& name) {
  const Stream& s = streams()[name];
  ByteBuffer out;
  out.ensureCapacity(static_cast<std::uint32_t>(s.plain.size() + 65536));
  using Clock = std::chrono::steady_clock;
  auto timed = [&](bool (*f)(const Stream&, ByteBuffer&), std::vector<double>& times) {
    const auto t0 = Clock::now();
    if (!f(s, out)) state.SkipWithError("inflate failed");
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  };
  std::vector<double> tOurs, tFlat, tPieces;
  bool flip = false;
  for (auto _ : state) {
    // The order turns each round, so no side always finds the caches as
    // the other left them.
    if (flip) {
      timed(zlibPieces, tPieces);
      timed(zlibFlat, tFlat);
      timed(ours, tOurs);
    } else {
      timed(ours, tOurs);
      timed(zlibFlat, tFlat);
      timed(zlibPieces, tPieces);
    }
    flip = !flip;
  }
  const double n = static_cast<double>(s.plain.size());
  state.counters["ours_MBps"] = n / median(tOurs) / 1e6;
  state.counters["zlib_MBps"] = n / median(tFlat) / 1e6;
  state.counters["zlib64k_MBps"] = n / median(tPieces) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const std::pair<const char*, Bytes> samples[] = {
      {"text", folderSample({"/usr/include/c++/12/bits", "/usr/share/common-licenses", "/usr/include"})},
      {"binary", folderSample({"/usr/lib/x86_64-linux-gnu", "/usr/bin"})},
      {"random", randomSample()}};
  std::vector<std::string> names;
  for (const auto& [kind, plain] : samples) {
    for (int level : {1, 6, 9}) {
      const std::string name = std::string(kind) + "/level" + std::to_string(level);
      streams()[name] = Stream{plain, rawDeflate(plain, level)};
      names.push_back(name);
      benchmark::RegisterBenchmark(("BM_Inflate/" + name).c_str(), BM_Inflate, name)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(2.0);
    }
  }
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const std::string& name : names) {
    auto& c = reporter.counters["BM_Inflate/" + name + "/min_time:2.000"];
    if (c.empty()) continue;
    std::printf("inflate %-13s ours %7.1f MB/s, zlib %7.1f MB/s: %.2fx zlib (target >= 1.0x); zlib in 64 KB pieces %7.1f MB/s: %.2fx\n",
                name.c_str(), c["ours_MBps"], c["zlib_MBps"], c["ours_MBps"] / c["zlib_MBps"], c["zlib64k_MBps"],
                c["ours_MBps"] / c["zlib64k_MBps"]);
  }
  benchmark::Shutdown();
  return 0;
}
