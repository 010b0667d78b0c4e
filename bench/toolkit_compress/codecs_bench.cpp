// Each codec binding beside its library called bare on the same buffers:
// gzip level 6 and gunzip next to zlib with window bits 31, bzip2 next to
// BZ2_bzBuffToBuffCompress/Decompress (block 3, work factor 30), LZMA next
// to the SDK's LzmaEnc_MemEncode/LzmaDecode with the same properties.
// Prints the throughput ratios (target: at least 0.95x each; our cost is
// the binding), and xz --format=lzma -T1 as information.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/paired_timing.h"
#include "bench/support/recording_reporter.h"
#include "bench/toolkit_compress/bench_samples.h"
#include "toolkit/compress/bzip2_codec.h"
#include "toolkit/compress/gzip.h"
#include "toolkit/compress/lzma_codec.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_monitor.h"

namespace {

using compress_bench::Bytes;

// Runs our gzip, bzip2 and LZMA bindings and the bare libraries on the same input and compares
// their speed. The bare* and zlib* functions are the peers; they write straight into a
// ByteBuffer's storage and set its size afterwards. Each benchmark prepares its input, packed by
// one side for the decoders, and hands two lambdas to timePaired, which runs them alternately and
// stores the median rates as "ours_MBps" and "peer_MBps". main collects these counters from the
// reporter, prints one row per codec and finally times the xz program.
ByteBuffer toBuffer(const Bytes& b) {
  ByteBuffer out;
  out.append(b.data(), static_cast<std::uint32_t>(b.size()));
  return out;
}

// 4 MB for gzip and bzip2, 1 MB for the slow LZMA encoder.
const ByteBuffer& mixed() {
  static const ByteBuffer b = [] {
    // The text half comes first and the binary half starts at 2 MiB, an offset that small() relies
    // on. Both samples must therefore reach their full 2 MiB.
    Bytes v = compress_bench::textSample(2u << 20);
    const Bytes bin = compress_bench::binarySample(2u << 20);
    v.insert(v.end(), bin.begin(), bin.end());
    return toBuffer(v);
  }();
  return b;
}

const ByteBuffer& small() {
  static const ByteBuffer b = [] {
    ByteBuffer s;
    // Takes the first 512 KiB of each half of mixed(), so the 1 MiB sample also is half text, half
    // binary.
    s.append(mixed().getData(), 512u << 10);
    s.append(mixed().getData() + (2u << 20), 512u << 10);
    return s;
  }();
  return b;
}

// ---- gzip ----------------------------------------------------------------------

bool zlibGzip(const ByteBuffer& in, ByteBuffer& out) {
  z_stream z{};
  // Window bits 31 are 15 for a 32 KiB window plus 16, which asks zlib for a gzip header and
  // trailer instead of its own.
  if (deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out.clear();
  // One deflate call with Z_FINISH reaches Z_STREAM_END only if the whole output fits, so the room
  // is reserved for the worst case. The bound depends on the parameters and is asked for after
  // deflateInit2.
  const uLong bound = deflateBound(&z, in.getSize()) + 64;
  out.ensureCapacity(static_cast<std::uint32_t>(bound));
  // next_in is declared without const, but deflate does not write to its input.
  z.next_in = const_cast<Bytef*>(in.getData());
  z.avail_in = in.getSize();
  // The pointer is fetched after ensureCapacity, since growing a buffer can move its storage.
  z.next_out = out.getData();
  z.avail_out = static_cast<uInt>(bound);
  const bool ok = deflate(&z, Z_FINISH) == Z_STREAM_END;
  // zlib wrote past the buffer's own bookkeeping, so the size has to be set by hand.
  out.setSize(static_cast<std::uint32_t>(z.total_out));
  deflateEnd(&z);
  return ok;
}

// size is the exact length of the plain data, which the caller knows. With the output full,
// inflate can still read the gzip trailer and return Z_STREAM_END; data longer than size ends
// without it and counts as a failure.
bool zlibGunzip(const ByteBuffer& in, ByteBuffer& out, std::uint32_t size) {
  z_stream z{};
  if (inflateInit2(&z, 31) != Z_OK) return false;
  out.clear();
  out.ensureCapacity(size);
  z.next_in = const_cast<Bytef*>(in.getData());
  z.avail_in = in.getSize();
  z.next_out = out.getData();
  z.avail_out = size;
  const bool ok = inflate(&z, Z_FINISH) == Z_STREAM_END;
  out.setSize(static_cast<std::uint32_t>(z.total_out));
  inflateEnd(&z);
  return ok;
}

void BM_Gzip(benchmark::State& state) {
  const ByteBuffer& in = mixed();
  ByteBuffer a, b;
  NullLog log;
  // The counter names are the keys main looks for. A lambda that returns false marks the benchmark
  // as failed.
  ks::bench::timePaired(state, in.getSize(),
                        {{"ours_MBps", [&] { a.clear(); return gzipBytes(in, 6, a, &log, nullptr); }},
                         {"peer_MBps", [&] { return zlibGzip(in, b); }}});
}

void BM_Gunzip(benchmark::State& state) {
  const ByteBuffer& in = mixed();
  ByteBuffer packed, a, b;
  NullLog log;
  gzipBytes(in, 6, packed, &log, nullptr);
  // The reserve leaves room for the whole output, so that the timed calls need not grow the
  // buffer.
  a.ensureCapacity(in.getSize() + 65536);
  ks::bench::timePaired(state, in.getSize(),
                        {{"ours_MBps", [&] { return unGzipBytes(packed, a, &log, nullptr) && a.getSize() == in.getSize(); }},
                         {"peer_MBps", [&] { return zlibGunzip(packed, b, in.getSize()); }}});
}

// ---- bzip2 ---------------------------------------------------------------------

bool bareBzip2(const ByteBuffer& in, ByteBuffer& out) {
  // bzip2 asks for room of 1% more than the input plus 600 bytes; dividing by 99 and adding 800
  // stays above that. For 4,194,304 bytes this gives 4,194,304 + 42,366 + 800 = 4,237,470. The
  // call then replaces n with the compressed length.
  unsigned int n = in.getSize() + in.getSize() / 99 + 800;
  out.clear();
  out.ensureCapacity(n);
  const bool ok = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.getData()), &n,
                                           const_cast<char*>(reinterpret_cast<const char*>(in.getData())),
                                           in.getSize(), 3, 0, 30) == BZ_OK;
  out.setSize(n);
  return ok;
}

// size goes in as the room available and comes back as the length written. It is passed by value,
// so the caller's figure stays as it was.
bool bareBunzip2(const ByteBuffer& in, ByteBuffer& out, unsigned int size) {
  out.clear();
  out.ensureCapacity(size);
  const bool ok = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.getData()), &size,
                                             const_cast<char*>(reinterpret_cast<const char*>(in.getData())),
                                             in.getSize(), 0, 0) == BZ_OK;
  out.setSize(size);
  return ok;
}

void BM_Bzip2Compress(benchmark::State& state) {
  const ByteBuffer& in = mixed();
  ByteBuffer a, b;
  NullLog log;
  a.ensureCapacity(in.getSize());
  ks::bench::timePaired(state, in.getSize(),
                        {{"ours_MBps", [&] { a.clear(); return Bzip2Codec::compressBytes(in, a, &log, nullptr); }},
                         {"peer_MBps", [&] { return bareBzip2(in, b); }}});
}

void BM_Bzip2Decompress(benchmark::State& state) {
  const ByteBuffer& in = mixed();
  ByteBuffer packed, a, b;
  NullLog log;
  // The bare library packs the input, so both sides decode the same stream and our decoder is run
  // on data it did not produce.
  bareBzip2(in, packed);
  a.ensureCapacity(in.getSize() + 65536);
  ks::bench::timePaired(state, in.getSize(),
                        {{"ours_MBps",
                          [&] {
                            a.clear();
                            return Bzip2Codec::decompressBytes(packed, a, &log, nullptr) && a.getSize() == in.getSize();
                          }},
                         {"peer_MBps", [&] { return bareBunzip2(packed, b, in.getSize()); }}});
}

// ---- LZMA ----------------------------------------------------------------------

void* sdkAlloc(void*, size_t n) { return std::malloc(n); }
void sdkFree(void*, void* p) { std::free(p); }
// The SDK takes its allocator as a table of two functions and passes a pointer to that table as
// their first argument, which malloc and free have no use for.
ISzAlloc gAlloc = {sdkAlloc, sdkFree};

// These settings have to match those of our LZMA binding; otherwise the ratio would compare
// different work. LzmaEncProps_Init fills in defaults and so must run before the assignments. The
// dictionary of 2^24 bytes is larger than either sample, so matches can reach back to the start of
// the input.
CLzmaEncProps sameProps() {
  CLzmaEncProps p;
  LzmaEncProps_Init(&p);
  p.level = 5;
  p.dictSize = 1u << 24;
  p.lc = 3;
  p.lp = 0;
  p.pb = 2;
  p.algo = 1;
  p.fb = 32;
  p.btMode = 1;
  p.numHashBytes = 4;
  p.mc = 32;
  // Without an end mark the stream does not say where it stops, so both decoders are given the
  // plain size.
  p.writeEndMark = 0;
  p.numThreads = 1;
  return p;
}

// Writes the 5 property bytes, then the raw LZMA stream. No length field is stored, unlike in an
// .lzma file, so whoever decodes this must know the plain size.
bool bareLzmaEncode(const ByteBuffer& in, ByteBuffer& out) {
  CLzmaEncHandle enc = LzmaEnc_Create(&gAlloc);
  const CLzmaEncProps props = sameProps();
  SizeT headerSize = LZMA_PROPS_SIZE;
  out.clear();
  out.ensureCapacity(in.getSize() + in.getSize() / 3 + 4096);
  // The properties are set first because LzmaEnc_WriteProperties writes out those in force.
  bool ok = LzmaEnc_SetProps(enc, &props) == SZ_OK && LzmaEnc_WriteProperties(enc, out.getData(), &headerSize) == SZ_OK;
  // n is the room left behind the properties; LzmaEnc_MemEncode replaces it with the length of the
  // stream.
  SizeT n = out.getCapacity() - LZMA_PROPS_SIZE;
  ok = ok && LzmaEnc_MemEncode(enc, out.getData() + LZMA_PROPS_SIZE, &n, in.getData(), in.getSize(), 0, nullptr,
                               &gAlloc, &gAlloc) == SZ_OK;
  out.setSize(static_cast<std::uint32_t>(LZMA_PROPS_SIZE + n));
  LzmaEnc_Destroy(enc, &gAlloc, &gAlloc);
  return ok;
}

bool bareLzmaDecode(const ByteBuffer& in, ByteBuffer& out, SizeT size) {
  out.clear();
  out.ensureCapacity(static_cast<std::uint32_t>(size));
  // Both lengths are in-out values: srcLen becomes the bytes consumed and size the bytes produced.
  SizeT srcLen = in.getSize() - LZMA_PROPS_SIZE;
  ELzmaStatus status;
  // LZMA_FINISH_END requires the stream to end exactly when size bytes are out, so a wrong plain
  // size fails instead of giving a shortened result.
  const bool ok = LzmaDecode(out.getData(), &size, in.getData() + LZMA_PROPS_SIZE, &srcLen, in.getData(), LZMA_PROPS_SIZE,
                             LZMA_FINISH_END, &status, &gAlloc) == SZ_OK;
  out.setSize(static_cast<std::uint32_t>(size));
  return ok;
}

// The source, sink and log objects are created on each call, so their set-up counts as part of the
// binding's cost.
bool oursLzmaEncode(const ByteBuffer& in, ByteBuffer& out) {
  out.clear();
  MemDataSource src;
  src.setData(in.getData(), in.getSize());
  OutputBuffer sink(&out);
  NullLog log;
  return Lzma::encodeSourceToOutput(&src, &sink, in.getSize(), &log);
}

void BM_LzmaEncode(benchmark::State& state) {
  const ByteBuffer& in = small();
  ByteBuffer a, b;
  ks::bench::timePaired(state, in.getSize(),
                        {{"ours_MBps", [&] { return oursLzmaEncode(in, a); }}, {"peer_MBps", [&] { return bareLzmaEncode(in, b); }}});
}

void BM_LzmaDecode(benchmark::State& state) {
  // Decoding is much faster than encoding, so this one uses the full 4 MiB sample; the single
  // encode that prepares it is not timed.
  const ByteBuffer& in = mixed();
  ByteBuffer packed, a, b;
  bareLzmaEncode(in, packed);
  NullLog log;
  IoParams io;
  a.ensureCapacity(in.getSize() + 65536);
  ks::bench::timePaired(
      state, in.getSize(),
      {{"ours_MBps",
        [&] { return Lzma::decodeBytes(packed.getData(), packed.getSize(), false, in.getSize(), a, &io, &log); }},
       {"peer_MBps", [&] { return bareLzmaDecode(packed, b, in.getSize()); }}});
}

// xz as a program (its start included), as information beside the SDK.
void xzFigures() {
  // A file of our own, never one a link in /tmp points at.
  char path[] = "/tmp/ks_codecs_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return;
  // A short write counts as a failure too, since xz would otherwise work on less data than the
  // rates below assume.
  const bool written = write(fd, mixed().getData(), mixed().getSize()) == static_cast<ssize_t>(mixed().getSize());
  close(fd);
  if (!written) {
    std::remove(path);
    return;
  }
  // Returns -1 when the command fails, which the test for values above 0 turns into no output.
  auto seconds = [](const std::string& cmd) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  const double mb = mixed().getSize() / 1e6;
  const std::string file = path;
  // The decoding command reads the file written here, so the order of the two matters.
  const double enc = seconds("xz --format=lzma -T1 -5 -c " + file + " > " + file + ".lzma");
  const double dec = seconds("xz --format=lzma -dc " + file + ".lzma > /dev/null");
  if (enc > 0 && dec > 0)
    std::printf("xz --format=lzma -T1 -5 (information): encode %.1f MB/s, decode %.1f MB/s\n", mb / enc, mb / dec);
  std::remove(path);
  std::remove((file + ".lzma").c_str());
}

}  // namespace

// timePaired takes its own wall times, so the time columns of the report, which cover both ways
// together, do not enter the ratios. The minimum time sets how many rounds the medians are drawn
// from.
BENCHMARK(BM_Gzip)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Gunzip)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Bzip2Compress)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Bzip2Decompress)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LzmaEncode)->Unit(benchmark::kMillisecond)->MinTime(4.0);
BENCHMARK(BM_LzmaDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The rows fix the printing order; the reporter's map would give the runs alphabetically.
  const std::pair<const char*, const char*> rows[] = {
      {"BM_Gzip", "gzip level 6 vs zlib (window bits 31)"},
      {"BM_Gunzip", "gunzip vs zlib inflate (window bits 31)"},
      {"BM_Bzip2Compress", "bzip2 compress vs BZ2_bzBuffToBuffCompress"},
      {"BM_Bzip2Decompress", "bzip2 decompress vs BZ2_bzBuffToBuffDecompress"},
      {"BM_LzmaEncode", "LZMA encode vs LzmaEnc_MemEncode"},
      {"BM_LzmaDecode", "LZMA decode vs LzmaDecode"},
  };
  for (const auto& [bm, label] : rows) {
    for (const auto& [name, c] : reporter.counters) {
      // A run name carries its settings, as in "BM_Gzip/min_time:2.000", so just the part up to
      // the slash is compared. This way the minimum times can change without touching the table.
      if (name.rfind(std::string(bm) + "/", 0) != 0) continue;
      // A counter that is missing counts as 0, and the row is then left out instead of dividing by
      // zero.
      const double ours = c.count("ours_MBps") ? c.at("ours_MBps") : 0, peer = c.count("peer_MBps") ? c.at("peer_MBps") : 0;
      if (ours > 0 && peer > 0)
        std::printf("%-48s ours %7.1f MB/s, peer %7.1f MB/s: %.2fx (target >= 0.95x)\n", label, ours, peer, ours / peer);
    }
  }
  xzFigures();
  benchmark::Shutdown();
  return 0;
}
