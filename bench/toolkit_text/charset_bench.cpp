// 64 MiB of UTF-8 to UTF-16, of 1252 to UTF-8 and of Shift_JIS to UTF-8:
// CharsetConverter next to iconv(3) in one run; prints the throughput ratio
// (target: at least 1.0x iconv).
#include <benchmark/benchmark.h>

#include "bench/support/recording_reporter.h"
#include <iconv.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/text/charset_converter.h"

namespace {

constexpr std::size_t kTotal = 64u << 20;

// Mixed text: mostly ASCII with accented letters, or for Shift_JIS a mix of
// kana, kanji and ASCII, as file names and documents hold.
std::string makeInput(int codePage) {
  std::mt19937 rng(7);
  std::string s;
  s.reserve(kTotal + 8);
  while (s.size() < kTotal) {
    const unsigned r = rng() % 100;
    if (codePage == 932) {
      if (r < 40) {
        s += static_cast<char>('a' + rng() % 26);
      } else if (r < 70) {
        s += '\x82';
        s += static_cast<char>(0x9F + rng() % 80);  // hiragana
      } else {
        s += static_cast<char>(0x88 + rng() % 8);  // kanji rows 0x88-0x8F
        s += static_cast<char>(0x9F + rng() % 90);
      }
    } else if (codePage == 1252) {
      s += r < 80 ? static_cast<char>('a' + rng() % 26) : static_cast<char>(0xC0 + rng() % 64);
    } else {  // UTF-8
      if (r < 70) {
        s += static_cast<char>('a' + rng() % 26);
      } else if (r < 90) {
        const unsigned c = 0xC0 + rng() % 64;
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        const unsigned c = 0x4E00 + rng() % 0x5000;
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  }
  return s;
}

const std::string& input(int codePage) {
  static std::map<int, std::string> inputs;
  auto it = inputs.find(codePage);
  if (it == inputs.end()) it = inputs.emplace(codePage, makeInput(codePage)).first;
  return it->second;
}

const char* iconvName(int codePage) {
  switch (codePage) {
    case 65001: return "UTF-8";
    case 1200: return "UTF-16LE";
    case 1252: return "CP1252";
    case 932: return "CP932";
    default: return "";
  }
}



void BM_Ours(benchmark::State& state, int from, int to) {
  const std::string& in = input(from);
  std::size_t produced = 0;
  // The output buffer is reused, as iconv's is: both runs measure the
  // conversion, not the first touch of fresh pages.
  ByteBuffer out;
  for (auto _ : state) {
    CharsetConverter cv;
    out.clear();
    if (!cv.EncConvert(from, to, in.data(), static_cast<std::uint32_t>(in.size()), out, nullptr))
      state.SkipWithError("conversion failed");
    produced = out.getSize();
    benchmark::DoNotOptimize(out.getData());
  }
  state.counters["out_bytes"] = static_cast<double>(produced);
  state.SetBytesProcessed(std::int64_t(state.iterations() * in.size()));
}

void BM_Iconv(benchmark::State& state, int from, int to) {
  const std::string& in = input(from);
  std::vector<char> out(in.size() * 3 + 16);
  std::size_t produced = 0;
  for (auto _ : state) {
    iconv_t cd = iconv_open(iconvName(to), iconvName(from));
    char* ip = const_cast<char*>(in.data());
    std::size_t il = in.size();
    char* op = out.data();
    std::size_t ol = out.size();
    if (cd == reinterpret_cast<iconv_t>(-1) || iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1))
      state.SkipWithError("iconv failed");
    produced = out.size() - ol;
    benchmark::DoNotOptimize(out.data());
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  state.counters["out_bytes"] = static_cast<double>(produced);
  state.SetBytesProcessed(std::int64_t(state.iterations() * in.size()));
}

// Collects each run's throughput so that the ratios can be printed.
}  // namespace

BENCHMARK_CAPTURE(BM_Ours, utf8_to_utf16, 65001, 1200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Iconv, utf8_to_utf16, 65001, 1200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Ours, cp1252_to_utf8, 1252, 65001)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Iconv, cp1252_to_utf8, 1252, 65001)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Ours, sjis_to_utf8, 932, 65001)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Iconv, sjis_to_utf8, 932, 65001)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* name : {"utf8_to_utf16", "cp1252_to_utf8", "sjis_to_utf8"}) {
    const std::string ours = std::string("BM_Ours/") + name + "/real_time";
    const std::string peer = std::string("BM_Iconv/") + name + "/real_time";
    const double oursRate = reporter.counters[ours]["bytes_per_second"];
    const double peerRate = reporter.counters[peer]["bytes_per_second"];
    if (oursRate > 0 && peerRate > 0)
      std::printf("%s: CharsetConverter %.2fx iconv throughput (target >= 1.0x)\n", name, oursRate / peerRate);
  }
  benchmark::Shutdown();
  return 0;
}
