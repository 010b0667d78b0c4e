// Our inflate next to zlib's and libdeflate's on the same raw deflate
// streams (zlib levels 1, 6 and 9 of text, binaries and random bytes; 200 KB
// of random bytes, which deflate keeps in stored blocks; matches 16 to 32 KiB
// back; 50 MiB of a machine's files, one stream each); prints per case
//   inflate <case>: <r>x zlib, <r>x libdeflate
// with r our throughput over the peer's (targets: at least 1.0x zlib and
// 0.8x libdeflate).
//
// The sides are timed alternately and compared by their median times
// (bench/support/paired_timing.h). All decode the whole stream into a
// reserved ByteBuffer: ours as inflateBytes does; zlib in one inflate call
// straight into the buffer, its fastest use; libdeflate in its one-shot call.
// A second zlib figure hands 64 KB pieces to the buffer, as a streaming
// reader (zip extraction into a file) does, and the engine fed through an
// OutputBuffer is shown beside it. Every stream is one call with a new
// engine, z_stream or decompressor, so the set-up counts.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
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

// One case: the streams inflated in turn, each from the start of the
// output buffer.
struct Stream {
  std::vector<Bytes> plain;
  std::vector<Bytes> packed;
  std::size_t total = 0;
  std::size_t largest = 0;
};

Stream makeStreams(std::vector<Bytes> plains, int level) {
  Stream s;
  for (Bytes& p : plains) {
    s.total += p.size();
    s.largest = std::max(s.largest, p.size());
    s.packed.push_back(rawDeflate(p, level));
    s.plain.push_back(std::move(p));
  }
  return s;
}

std::map<std::string, Stream>& streams() {
  static std::map<std::string, Stream> all;
  return all;
}

bool ours(const Bytes& packed, std::size_t size, ByteBuffer& out) {
  NullLog log;
  out.clear();
  ByteBuffer in;
  in.borrowConstData(packed.data(), static_cast<std::uint32_t>(packed.size()));
  return InflateEngine::inflateBytes(false, in, out, false, nullptr, &log) && out.getSize() == size;
}

bool oursOutput(const Bytes& packed, std::size_t size, ByteBuffer& out) {
  NullLog log;
  out.clear();
  OutputBuffer sink(&out);
  InflateEngine e;
  e.startWith(false);
  std::int32_t unused = 0;
  return e.inflateBlock(packed.data(), static_cast<std::int32_t>(packed.size()), &unused, &sink, nullptr, &log) &&
         e.done && out.getSize() == size;
}

bool zlibFlat(const Bytes& packed, std::size_t size, ByteBuffer& out) {
  out.clear();
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytes::value_type*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out.getData();
  z.avail_out = out.getCapacity();
  const bool ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == size;
  inflateEnd(&z);
  return ok;
}

bool zlibPieces(const Bytes& packed, std::size_t size, ByteBuffer& out) {
  out.clear();
  static std::uint8_t piece[65536];
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytes::value_type*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = piece;
    z.avail_out = sizeof piece;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(piece, static_cast<std::uint32_t>(sizeof piece - z.avail_out));
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END && out.getSize() == size;
}

bool libdeflate(const Bytes& packed, std::size_t size, ByteBuffer& out) {
  out.clear();
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::size_t got = 0;
  const bool ok = libdeflate_deflate_decompress(d, packed.data(), packed.size(), out.getData(), out.getCapacity(),
                                                &got) == LIBDEFLATE_SUCCESS &&
                  got == size;
  libdeflate_free_decompressor(d);
  return ok;
}

template <bool (*Way)(const Bytes&, std::size_t, ByteBuffer&)>
bool every(const Stream& s, ByteBuffer& out) {
  for (std::size_t i = 0; i < s.packed.size(); ++i)
    if (!Way(s.packed[i], s.plain[i].size(), out)) return false;
  return true;
}

void BM_Inflate(benchmark::State& state, const std::string& name) {
  const Stream& s = streams()[name];
  ByteBuffer out;
  out.ensureCapacity(static_cast<std::uint32_t>(s.largest + 65536));
  ks::bench::timePaired(state, static_cast<double>(s.total),
                        {{"ours_MBps", [&] { return every<ours>(s, out); }},
                         {"zlib_MBps", [&] { return every<zlibFlat>(s, out); }},
                         {"libdeflate_MBps", [&] { return every<libdeflate>(s, out); }},
                         {"output_MBps", [&] { return every<oursOutput>(s, out); }},
                         {"zlib64k_MBps", [&] { return every<zlibPieces>(s, out); }}});
}

}  // namespace

int main(int argc, char** argv) {
  const std::pair<const char*, Bytes> samples[] = {
      {"text", compress_bench::textSample()},
      {"binary", compress_bench::binarySample()},
      {"random", compress_bench::randomSample(4u << 20)}};
  std::vector<std::string> names;
  auto add = [&](const std::string& name, Stream s) {
    streams()[name] = std::move(s);
    names.push_back(name);
  };
  for (const auto& [kind, plain] : samples)
    for (int level : {1, 6, 9}) add(std::string(kind) + "/level" + std::to_string(level), makeStreams({plain}, level));
  add("random200k/stored", makeStreams({compress_bench::randomSample(200000)}, 6));
  for (int level : {6, 9}) add("far/level" + std::to_string(level), makeStreams({compress_bench::farMatchSample(8u << 20)}, level));
  add("files50M/level6",
      makeStreams(compress_bench::filesSample({"/usr/include", "/usr/lib/x86_64-linux-gnu", "/usr/share/doc", "/usr/bin"},
                                              50u << 20),
                  6));
  for (const std::string& name : names)
    benchmark::RegisterBenchmark(("BM_Inflate/" + name).c_str(), BM_Inflate, name)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The console reporter's colour reset ends its last line.
  std::printf("\n");
  for (const std::string& name : names) {
    auto& c = reporter.counters["BM_Inflate/" + name + "/min_time:2.000"];
    if (c.empty()) continue;
    std::printf("inflate %s: %.2fx zlib, %.2fx libdeflate\n", name.c_str(), c["ours_MBps"] / c["zlib_MBps"],
                c["ours_MBps"] / c["libdeflate_MBps"]);
  }
  std::printf("(MB/s: ours, zlib, libdeflate; through an Output beside zlib in 64 KB pieces)\n");
  for (const std::string& name : names) {
    auto& c = reporter.counters["BM_Inflate/" + name + "/min_time:2.000"];
    if (c.empty()) continue;
    std::printf("  %-17s %7.1f %7.1f %7.1f; %7.1f %7.1f\n", name.c_str(), c["ours_MBps"], c["zlib_MBps"],
                c["libdeflate_MBps"], c["output_MBps"], c["zlib64k_MBps"]);
  }
  std::printf("(files50M: %zu streams)\n", streams()["files50M/level6"].packed.size());
  benchmark::Shutdown();
  return 0;
}
