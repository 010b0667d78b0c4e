// Our deflate at level 8 against zlib's deflate at level 8 (raw, window 15,
// memory level 8) and libdeflate's level 6 on the same corpus, in one run;
// prints the throughput and size ratios.
#include <benchmark/benchmark.h>

#include "bench/support/recording_reporter.h"
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/own_deflate.h"

namespace {

std::string Text(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"backup", "the", "file", "of", "archive", "folder", "and", "entry", "local",
                                       "drive", "version", "INI", "log", "report", "invoice", "account", "ledger",
                                       "2024", "Customer", "amount", "total", "tax", "date", "Keystone"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    s += kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    unsigned r = rng() % 16;
    if (r == 0) {
      s += ".\r\n";
    } else if (r == 1) {
      s += ", ";
    } else if (r == 2) {
      s += std::to_string(rng() % 100000);
      s += ' ';
    } else {
      s += ' ';
    }
  }
  s.resize(size);
  return s;
}

// The corpus: text, UTF-16 text in sectors as office documents hold it,
// an executable (this program), a database-like table of records, random
// bytes and a long zero run.
const std::string& Corpus() {
  static const std::string corpus = [] {
    std::string c = Text(2 << 20, 1);
    std::string t = Text(1 << 20, 2);
    for (char ch : t) {
      c.push_back(ch);
      c.push_back('\0');
    }
    std::ifstream exe("/proc/self/exe", std::ios::binary);
    std::ostringstream s;
    s << exe.rdbuf();
    c += s.str().substr(0, 3 << 20);
    std::mt19937 rng(3);
    for (int rec = 0; rec < 40000; rec++) {
      char row[64];
      int n = std::snprintf(row, sizeof row, "%08d|%-20s|%10.2f|%c|", rec, Text(12, rng()).c_str(),
                            static_cast<double>(rng() % 1000000) / 100.0, static_cast<char>('A' + rng() % 5));
      c.append(row, static_cast<std::size_t>(n));
      c.append(64 - static_cast<std::size_t>(n), ' ');
    }
    for (int i = 0; i < (1 << 20); i++) c.push_back(static_cast<char>(rng()));
    c.append(1 << 20, '\0');
    return c;
  }();
  return corpus;
}

struct Source {
  const std::string* data;
  std::size_t pos;
  std::size_t outBytes;
};

int ReadSource(void* param, std::uint8_t* buffer, unsigned size) {
  auto* s = static_cast<Source*>(param);
  std::size_t n = std::min<std::size_t>(size, s->data->size() - s->pos);
  std::memcpy(buffer, s->data->data() + s->pos, n);
  s->pos += n;
  return static_cast<int>(n);
}

void CountOutput(void* param, const std::uint8_t* buffer, unsigned* count) {
  auto* s = static_cast<Source*>(param);
  benchmark::DoNotOptimize(buffer);
  s->outBytes += *count;
  *count = 0;
}

std::size_t OwnDeflate(const std::string& data) {
  Source src{&data, 0, 0};
  std::vector<std::uint8_t> out(16384);
  std::uint16_t flag = 0, attributes = 0;
  DeflateStatePtr state = createDeflateState(ReadSource, CountOutput, &src, 8);
  deflateStream(*state, out.data(), static_cast<unsigned>(out.size()), &attributes, &flag);
  if (deflateError(*state)) std::fprintf(stderr, "own deflate: %s\n", deflateError(*state));
  return src.outBytes;
}

std::size_t ZlibDeflate(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 8, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<unsigned char> out(16384);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::size_t total = 0;
  int rc;
  do {
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    rc = deflate(&zs, Z_FINISH);
    total += out.size() - zs.avail_out;
  } while (rc == Z_OK);
  deflateEnd(&zs);
  return total;
}

std::size_t LibdeflateDeflate(const std::string& data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(c, data.size()));
  const std::size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  return n;
}

std::map<std::string, std::size_t> g_sizes;

void BM_OwnDeflateLevel8(benchmark::State& state) {
  const std::string& data = Corpus();
  for (auto _ : state) g_sizes["own"] = OwnDeflate(data);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_ZlibDeflateLevel8(benchmark::State& state) {
  const std::string& data = Corpus();
  for (auto _ : state) g_sizes["zlib"] = ZlibDeflate(data);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_LibdeflateLevel6(benchmark::State& state) {
  const std::string& data = Corpus();
  for (auto _ : state) g_sizes["libdeflate"] = LibdeflateDeflate(data);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_OwnDeflateLevel8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LibdeflateLevel6)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZlibDeflateLevel8)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  double own = reporter.realTime["BM_OwnDeflateLevel8/min_time:2.000"];
  double zl = reporter.realTime["BM_ZlibDeflateLevel8/min_time:2.000"];
  double ld = reporter.realTime["BM_LibdeflateLevel6/min_time:2.000"];
  // r = our throughput over the peer's: above 1 is faster.
  if (own > 0 && zl > 0 && ld > 0) {
    std::printf("corpus %zu bytes\n", Corpus().size());
    std::printf("deflate level 8: %.3fx zlib level 8, %.3fx libdeflate level 6 (target >= 1.00x zlib)\n", zl / own,
                ld / own);
  }
  if (g_sizes["own"] && g_sizes["zlib"]) {
    std::printf("size own %zu, zlib %zu, ratio own/zlib: %.4f (target <= 1.00)\n", g_sizes["own"], g_sizes["zlib"],
                static_cast<double>(g_sizes["own"]) / static_cast<double>(g_sizes["zlib"]));
  }
  if (g_sizes["own"] && g_sizes["libdeflate"]) {
    std::printf("size libdeflate level 6 %zu, ratio own/libdeflate: %.4f\n", g_sizes["libdeflate"],
                static_cast<double>(g_sizes["own"]) / static_cast<double>(g_sizes["libdeflate"]));
  }
  return 0;
}
