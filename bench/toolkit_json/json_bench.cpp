// Parsing, emitting and freeing documents: the JSON model next to RapidJSON
// (DOM parse and Writer) and nlohmann-json (parse and dump) in one run, on
// the same inputs: 50 MB of records, one large array of numbers, deep
// nesting, long strings with escapes. Prints each step's throughput ratio
// and the peak memory of the parsed records beside the peers' (targets:
// parse + emit + free at least 0.9x RapidJSON and 3x nlohmann-json; peak
// memory at most 1.5x RapidJSON's).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string>
#include <vector>

#include "bench/support/phase_timing.h"
#include "bench/support/recording_reporter.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/json/json_model.h"

namespace {

// Size of the records text. The other inputs are fractions of it: a quarter (12.5 MiB) for numbers
// and strings, an eighth (6.25 MiB) for the deep one.
constexpr std::size_t kTotal = 50u << 20;

// Records as web services send them: nested objects, arrays of numbers and
// strings, escapes and non-ASCII text, some deeper nesting.
std::string makeRecords() {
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
  // The size is tested before a record is begun, so the last one is always finished and the text
  // ends slightly above kTotal. Ids start at 1, and the comma goes in front of every record but
  // the first.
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
    // The full 32-bit range of the generator, so many of these values do not fit a signed 32-bit
    // integer.
    number(rng());
    doc += ",\"owner\":{\"user\":\"";
    doc += text(1);
    doc += "\",\"group\":null,\"ids\":[";
    number(rng() % 1000);
    doc += ',';
    number(rng() % 1000);
    doc += "]},\"note\":\"";
    // 12 to 23 words, which makes the note the longest string of a record.
    doc += text(12 + int(rng() % 12));
    doc += "\"}";
  }
  doc += "\n]}\n";
  return doc;
}

// One array of numbers: integers, decimals and exponents.
std::string makeNumbers() {
  std::mt19937 rng(3);
  std::string doc = "{\"numbers\":[";
  for (unsigned i = 0; doc.size() < kTotal / 4; ++i) {
    if (i) doc += ',';
    // Four forms in turn, for example 3499211612, -4821.37, 512.5e-12 and 7, so that integer,
    // fraction and exponent paths all get an equal share of the values.
    switch (i % 4) {
      case 0: doc += std::to_string(rng()); break;
      case 1:
        doc += '-';
        doc += std::to_string(rng() % 100000);
        doc += '.';
        doc += std::to_string(rng() % 1000);
        break;
      case 2:
        doc += std::to_string(rng() % 1000);
        doc += ".5e-";
        doc += std::to_string(rng() % 30);
        break;
      default: doc += std::to_string(rng() % 10); break;
    }
  }
  doc += "]}";
  return doc;
}

// Runs of objects and arrays nested 200 deep.
std::string makeDeep() {
  std::string doc = "{\"deep\":[";
  for (unsigned run = 0; doc.size() < kTotal / 8; ++run) {
    if (run) doc += ',';
    // Each pass opens an object and an array, so 100 passes give 200 levels, with the run number
    // innermost. The second loop must close exactly as many. The outer object and its array add
    // two more levels.
    for (int d = 0; d < 100; ++d) doc += "{\"level\":[";
    doc += std::to_string(run);
    for (int d = 0; d < 100; ++d) doc += "]}";
  }
  doc += "]}";
  return doc;
}

// Long strings, a few KB each, with escapes throughout.
std::string makeLongStrings() {
  std::mt19937 rng(5);
  const char* fragments[] = {"plain words in a long text ", "line\\nbreak ", "\\\"quoted\\\" ", "tab\\there ",
                          "\\u00e9t\\u00e9 ", "r\xC3\xA9sum\xC3\xA9 ", "back\\\\slash ", "more text to scan "};
  std::string doc = "{\"texts\":[";
  for (unsigned i = 0; doc.size() < kTotal / 4; ++i) {
    if (i) doc += ',';
    doc += '"';
    // 100 to 299 fragments to a string; five of the eight fragments contain a backslash escape, so
    // a parser can seldom copy long stretches unchanged.
    const int n = 100 + int(rng() % 200);
    for (int k = 0; k < n; ++k) doc += fragments[rng() % (sizeof fragments / sizeof *fragments)];
    doc += '"';
  }
  doc += "]}";
  return doc;
}

struct Input {
  const char* name;
  std::string text;
};

// Built once and not changed afterwards: the sides keep references to the texts, and benchmarks
// address them by index. The records must stay first, since main measures peak memory on index 0
// and prints that entry's size.
std::vector<Input>& inputs() {
  static std::vector<Input> all = [] {
    std::vector<Input> v;
    v.push_back({"records", makeRecords()});
    v.push_back({"numbers", makeNumbers()});
    v.push_back({"deep", makeDeep()});
    v.push_back({"strings", makeLongStrings()});
    return v;
  }();
  return all;
}

// Each side as parse, emit and free steps over one input.
struct OurSide {
  // Only referred to, so the text must outlive the side; it belongs to the static list in
  // inputs(). The document is created by parse, read by emit and deleted by free, which also
  // clears the pointer, so the three steps have to run in that order for each pass.
  const std::string& in;
  JsonDocument* doc = nullptr;
  std::size_t produced = 0;
  bool parse() {
    doc = JsonDocument::create();
    // The text read where it lies, as the peers read it.
    ByteBuffer bytes;
    bytes.borrowConstData(reinterpret_cast<const std::uint8_t*>(in.data()), std::uint32_t(in.size()));
    LogSink log;
    return doc && parseJsonDoc(*doc, bytes, true, nullptr, log);
  }
  bool emit() {
    // A new builder for each call, so growing the output buffer is part of the emit time, as it is
    // for the peers.
    CharBuilder out;
    doc->root()->emit(out, JsonEmitOptions{});
    produced = out.getSize();
    benchmark::DoNotOptimize(out.getString());
    return produced > 0;
  }
  void free() {
    delete doc;
    doc = nullptr;
  }
};

struct RapidSide {
  const std::string& in;
  rapidjson::Document* doc = nullptr;
  std::size_t produced = 0;
  bool parse() {
    doc = new rapidjson::Document;
    // Parses from a pointer and length without touching the source, unlike RapidJSON's in-situ
    // mode, so the same text can serve again on the next pass.
    doc->Parse(in.data(), in.size());
    return !doc->HasParseError();
  }
  bool emit() {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // Accept walks the tree and sends each value to the writer, which produces compact text
    // without indentation.
    doc->Accept(writer);
    produced = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
    return produced > 0;
  }
  void free() {
    delete doc;
    doc = nullptr;
  }
};

struct NlohmannSide {
  const std::string& in;
  nlohmann::json* doc = nullptr;
  std::size_t produced = 0;
  bool parse() {
    // No callback, and exceptions off: a syntax error then yields a discarded value, which is what
    // the next line tests for.
    doc = new nlohmann::json(nlohmann::json::parse(in, nullptr, false));
    return !doc->is_discarded();
  }
  bool emit() {
    std::string out = doc->dump();
    produced = out.size();
    benchmark::DoNotOptimize(out.data());
    return produced > 0;
  }
  void free() {
    delete doc;
    doc = nullptr;
  }
};

// Runs one side over one input. The brace initializer sets just the text reference; the document
// starts null and the size at zero. The free step returns true because each step has to report
// success and freeing has no failure to report.
template <class Side>
void runSide(benchmark::State& state, std::size_t which) {
  const std::string& in = inputs()[which].text;
  Side side{in};
  ks::bench::timePhases(state, in.size(), {[&] { return side.parse(); }, [&] { return side.emit(); },
                                           [&] { side.free(); return true; }});
  // Size of the last emitted text, so the sides' output lengths can be compared when judging their
  // emit speed.
  state.counters["out_bytes"] = static_cast<double>(side.produced);
}

template <class Side>
long peakKb(std::size_t which) {
  // Only parsing and freeing run here; emit is left out so that the output text does not add to
  // the peak.
  return ks::bench::peakGrowthKb([which] {
    Side side{inputs()[which].text};
    const bool ok = side.parse();
    side.free();
    return ok;
  });
}

// The order is relied on elsewhere: registerAll pairs each index with its side type, and main
// takes index 0 as the side the ratios are about.
const char* const kSides[] = {"Ours", "RapidJSON", "nlohmann"};

std::string runName(const char* side, const char* input) { return std::string(side) + "/" + input; }

// Three benchmarks per input, twelve in all, named like "Ours/records". Manual time means the
// reported time is the one handed to the library by the run, and it adds "/manual_time" to the
// names that main looks up.
void registerAll() {
  for (std::size_t i = 0; i < inputs().size(); ++i) {
    const char* name = inputs()[i].name;
    for (auto* b : {benchmark::RegisterBenchmark(runName(kSides[0], name).c_str(), runSide<OurSide>, i),
                    benchmark::RegisterBenchmark(runName(kSides[1], name).c_str(), runSide<RapidSide>, i),
                    benchmark::RegisterBenchmark(runName(kSides[2], name).c_str(), runSide<NlohmannSide>, i)})
      b->Unit(benchmark::kMillisecond)->UseManualTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Peak memory first, before any run has grown the allocator's pools.
  const long mem[] = {peakKb<OurSide>(0), peakKb<RapidSide>(0), peakKb<NlohmannSide>(0)};
  registerAll();
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Input& input : inputs()) {
    const std::string ours = runName(kSides[0], input.name) + "/manual_time";
    const std::string rapid = runName(kSides[1], input.name) + "/manual_time";
    const std::string nl = runName(kSides[2], input.name) + "/manual_time";
    const double r = reporter.throughputRatio(ours, rapid), n = reporter.throughputRatio(ours, nl);
    // Without both ratios, for instance when a filter left out a peer, the input's summary and its
    // step lines are skipped.
    if (r <= 0 || n <= 0) continue;
    std::printf("%-8s %3zu MB parse + emit + free: %.2fx RapidJSON (target >= 0.9x), %.2fx nlohmann-json (target >= 3x)\n",
                input.name, input.text.size() >> 20, r, n);
    for (const char* step : {"parse", "emit", "free"})
      std::printf("%-8s %-5s %8.0f MB/s: %.2fx RapidJSON, %.2fx nlohmann-json\n", input.name, step,
                  ks::bench::counterOf(reporter, ours, step), ks::bench::counterRatio(reporter, ours, rapid, step),
                  ks::bench::counterRatio(reporter, ours, nl, step));
  }
  // All three measurements must have succeeded. The shifts turn KB into MB for display, while the
  // ratio is taken from the unrounded KB values.
  if (mem[0] > 0 && mem[1] > 0 && mem[2] > 0)
    std::printf("peak memory, parsed %zu MB records (VmHWM growth): ours %ld MB, RapidJSON %ld MB, nlohmann-json %ld MB: "
                "%.2fx RapidJSON (target <= 1.5x)\n",
                inputs()[0].text.size() >> 20, mem[0] >> 10, mem[1] >> 10, mem[2] >> 10, double(mem[0]) / double(mem[1]));
  benchmark::Shutdown();
  return 0;
}
