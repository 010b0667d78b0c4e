// Parsing and emitting a 50 MB document: the JSON model next to RapidJSON
// (DOM parse and Writer) and nlohmann-json (parse and dump) in one run;
// prints both throughput ratios (targets: at least 1.0x nlohmann-json and
// 0.5x RapidJSON). Each side frees its tree inside the timed loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string>

#include "bench/support/recording_reporter.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/json/json_model.h"

namespace {

constexpr std::size_t kTotal = 50u << 20;

// Records as web services send them: nested objects, arrays of numbers and
// strings, escapes and non-ASCII text, some deeper nesting.
std::string makeDocument() {
  std::mt19937 rng(7);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "backup", "archive", "folder", "r\xC3\xA9sum\xC3\xA9",
                         "line\\nbreak", "quote\\\"d", "index", "volume", "\\u00e9t\\u00e9", "entry"};
  auto text = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += words[rng() % (sizeof words / sizeof *words)];
    }
    return s;
  };
  std::string doc = "{\"records\":[\n";
  auto number = [&](unsigned long v) { doc += std::to_string(v); };
  for (unsigned id = 1; doc.size() < kTotal; ++id) {
    if (id > 1) doc += ",\n";
    doc += "{\"id\":";
    number(id);
    doc += ",\"name\":\"";
    doc += text(2);
    doc += rng() % 2 ? "\",\"active\":true" : "\",\"active\":false";
    doc += ",\"score\":";
    number(rng() % 100000);
    doc += '.';
    number(rng() % 100);
    doc += ",\"tags\":[\"";
    doc += text(1);
    doc += "\",\"";
    doc += text(1);
    doc += "\"],\"size\":";
    number(rng());
    doc += ",\"owner\":{\"user\":\"";
    doc += text(1);
    doc += "\",\"group\":null,\"ids\":[";
    number(rng() % 1000);
    doc += ',';
    number(rng() % 1000);
    doc += "]},\"note\":\"";
    doc += text(12 + int(rng() % 12));
    doc += "\"}";
  }
  doc += "\n]}\n";
  return doc;
}

const std::string& document() {
  static const std::string doc = makeDocument();
  return doc;
}

void BM_Ours(benchmark::State& state) {
  const std::string& in = document();
  std::size_t produced = 0;
  for (auto _ : state) {
    JsonDocument* doc = JsonDocument::create();
    ByteBuffer bytes;
    bytes.append(in.data(), std::uint32_t(in.size()));
    LogSink log;
    if (!parseJsonDoc(*doc, bytes, true, nullptr, log)) {
      state.SkipWithError("parse failed");
      delete doc;
      break;
    }
    CharBuilder out;
    doc->root()->emit(out, JsonEmitOptions{});
    produced = out.getSize();
    benchmark::DoNotOptimize(out.getString());
    delete doc;
  }
  state.counters["out_bytes"] = static_cast<double>(produced);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_RapidJson(benchmark::State& state) {
  const std::string& in = document();
  std::size_t produced = 0;
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(in.data(), in.size());
    if (doc.HasParseError()) {
      state.SkipWithError("RapidJSON parse failed");
      break;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    produced = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  state.counters["out_bytes"] = static_cast<double>(produced);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_Nlohmann(benchmark::State& state) {
  const std::string& in = document();
  std::size_t produced = 0;
  for (auto _ : state) {
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded()) {
      state.SkipWithError("nlohmann-json parse failed");
      break;
    }
    std::string out = doc.dump();
    produced = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["out_bytes"] = static_cast<double>(produced);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

}  // namespace

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RapidJson)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Nlohmann)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* ours = "BM_Ours/min_time:2.000/real_time";
  const double vsRapid = reporter.throughputRatio(ours, "BM_RapidJson/min_time:2.000/real_time");
  const double vsNlohmann = reporter.throughputRatio(ours, "BM_Nlohmann/min_time:2.000/real_time");
  if (vsRapid > 0 && vsNlohmann > 0)
    std::printf(
        "parse + emit %zu MB: JSON model %.2fx nlohmann-json (target >= 1.0x), %.2fx RapidJSON (target >= 0.5x)\n",
        document().size() >> 20, vsNlohmann, vsRapid);
  benchmark::Shutdown();
  return 0;
}
