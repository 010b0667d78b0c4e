// Our inflate next to zlib's inflate on the same raw deflate streams
// (zlib levels 1, 6 and 9 of text, binaries and random bytes); prints the
// throughput ratio per stream (target: at least 1.0x zlib).
//
// The sides are timed alternately and compared by their median times
// (bench/support/paired_timing.h). Both decode the whole stream into a reserved
// ByteBuffer: ours through the engine and an OutputBuffer (the path of
// inflateBytes); zlib in one inflate call straight into the buffer, its
// fastest use. A second zlib figure hands 64 KB pieces to the buffer, as a
// streaming reader (zip extraction into a file) does.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/support/paired_timing.h"
#include "bench/support/recording_reporter.h"
#include "bench/toolkit_compress/bench_samples.h"
#include "toolkit/compress/inflate_engine.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/output_buffer.h"

namespace {

using compress_bench::Bytes;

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

void BM_Inflate(benchmark::State& state, const std::string& name) {
  const Stream& s = streams()[name];
  ByteBuffer out;
  out.ensureCapacity(static_cast<std::uint32_t>(s.plain.size() + 65536));
  ks::bench::timePaired(state, static_cast<double>(s.plain.size()),
                        {{"ours_MBps", [&] { return ours(s, out); }},
                         {"zlib_MBps", [&] { return zlibFlat(s, out); }},
                         {"zlib64k_MBps", [&] { return zlibPieces(s, out); }}});
}

}  // namespace

int main(int argc, char** argv) {
  const std::pair<const char*, Bytes> samples[] = {
      {"text", compress_bench::textSample()},
      {"binary", compress_bench::binarySample()},
      {"random", compress_bench::randomSample(4u << 20)}};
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
