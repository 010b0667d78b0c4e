// Parsing, writing back and freeing documents: the XML tree next to
// pugixml (load_buffer + save) and libxml2 (xmlReadMemory +
// xmlDocDumpMemory) in one run on the same inputs (a 50 MB data file, many
// attributes, much text, CDATA), and the XML class (LoadXml + GetXml) on
// the data file. Prints each step's throughput ratios and the peak memory
// of the parsed data file beside the peers' (targets: parse at least 0.7x
// pugixml and 3x libxml2; peak memory at most 1.5x pugixml's).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <pugixml.hpp>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/support/phase_timing.h"
#include "bench/support/recording_reporter.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/xml/xml_impl.h"
#include "toolkit/xml/xml_parser.h"

namespace {

// 52428800 bytes, the size of the data file. The other three generators stop at a quarter of it.
constexpr std::size_t kTotal = 50u << 20;

// A catalogue of records, indented as people and programs write them:
// attributes, short and long texts, entities and some non-ASCII letters.
std::string makeData() {
  // A fixed seed gives the same document on every run, since the standard defines the output of
  // mt19937 exactly.
  std::mt19937 rng(11);
  // The references are already escaped, so a word can go into an attribute or a text as it is. One
  // literal is split before its last "e" because the letter would otherwise be read as part of the
  // hex escape.
  const char* words[] = {"alpha", "beta", "gamma", "delta", "backup", "archive", "folder", "r\xC3\xA9sum\xC3\xA9",
                         "Stra\xC3\x9F" "e", "index", "&amp;", "volume", "entry", "&lt;tag&gt;"};
  // Joins n random words with single spaces.
  auto text = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += words[rng() % (sizeof words / sizeof *words)];
    }
    return s;
  };
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog xmlns:k=\"urn:keystone\">\n";
  // The size is tested between records, so the document ends with a complete book and exceeds
  // kTotal by less than one record plus the closing tag.
  for (unsigned id = 1; doc.size() < kTotal; ++id) {
    doc += "  <book id=\"bk" + std::to_string(id) + "\" lang=\"en\" k:state=\"" + text(1) + "\">\n";
    doc += "    <author>" + text(2) + "</author>\n";
    doc += "    <title>" + text(4) + "</title>\n";
    doc += "    <price currency=\"EUR\">" + std::to_string(rng() % 10000) + ".95</price>\n";
    doc += "    <tags><tag>" + text(1) + "</tag><tag>" + text(1) + "</tag></tags>\n";
    // Between 20 and 39 words.
    doc += "    <description>" + text(20 + static_cast<int>(rng() % 20)) + "</description>\n";
    doc += "  </book>\n";
  }
  doc += "</catalog>\n";
  return doc;
}

// Elements with a dozen attributes each, some with references.
std::string makeAttributes() {
  std::mt19937 rng(13);
  std::string doc = "<?xml version=\"1.0\"?>\n<files>\n";
  for (unsigned id = 1; doc.size() < kTotal / 4; ++id) {
    doc += "<file id=\"";
    doc += std::to_string(id);
    doc += "\" name=\"folder/file";
    doc += std::to_string(rng() % 100000);
    doc += ".txt\" size=\"";
    doc += std::to_string(rng());
    // These references make a parser decode attribute values and make a writer escape them again.
    doc += "\" mode=\"0644\" owner=\"user&amp;group\" mtime=\"2026-12-29T16:00:00Z\" crc=\"";
    doc += std::to_string(rng());
    doc += "\" kind=\"regular\" flags=\"a b c\" note=\"&lt;none&gt;\" level=\"3\" state=\"kept\"/>\n";
  }
  doc += "</files>\n";
  return doc;
}

// Few elements, long runs of text.
std::string makeText() {
  std::mt19937 rng(17);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "backup", "archive", "folder", "r\xC3\xA9sum\xC3\xA9",
                         "index", "&amp;", "volume", "entry"};
  std::string doc = "<?xml version=\"1.0\"?>\n<texts>\n";
  while (doc.size() < kTotal / 4) {
    doc += "<p>";
    // Between 300 and 599 words in one text node.
    const int n = 300 + int(rng() % 300);
    for (int k = 0; k < n; ++k) {
      if (k) doc += ' ';
      doc += words[rng() % (sizeof words / sizeof *words)];
    }
    doc += "</p>\n";
  }
  doc += "</texts>\n";
  return doc;
}

// Sections of CDATA holding markup-like text.
std::string makeCdata() {
  std::mt19937 rng(19);
  std::string doc = "<?xml version=\"1.0\"?>\n<scripts>\n";
  while (doc.size() < kTotal / 4) {
    doc += "<script><![CDATA[";
    const int n = 50 + int(rng() % 100);
    // The repeated text has raw < and & but no "]]>", which would end the section early. Each
    // section repeats it 50 to 149 times.
    for (int k = 0; k < n; ++k) doc += "if (a < b && c > d) { s = \"<tag>\"; } ";
    doc += "]]></script>\n";
  }
  doc += "</scripts>\n";
  return doc;
}

struct Input {
  const char* name;
  std::string text;
};

// Generated on the first call and not changed afterwards, so the references that the benchmarks
// keep stay valid. Entry 0 has to remain the data file, because BM_XmlClass and the memory figures
// address it by index.
std::vector<Input>& inputs() {
  static std::vector<Input> all = [] {
    std::vector<Input> v;
    v.push_back({"data", makeData()});
    v.push_back({"attrs", makeAttributes()});
    v.push_back({"text", makeText()});
    v.push_back({"cdata", makeCdata()});
    return v;
  }();
  return all;
}

// Each side offers the same parse, emit and free, called in that order, and has the input
// reference as its first member, because runSide and peakKb initialise it with that alone.
struct OurSide {
  const std::string& in;
  XmlTreeNode* root = nullptr;
  std::size_t produced = 0;
  bool parse() {
    root = parseXmlDoc(in.data(), static_cast<std::uint32_t>(in.size()), nullptr, false, false, false);
    return root != nullptr;
  }
  bool emit() {
    CharBuilder out;
    root->emitXml(false, out, 0, 0, false);
    produced = out.getSize();
    // Keeps the optimizer from treating the written text as unused.
    benchmark::DoNotOptimize(out.getString());
    return produced > 0;
  }
  void free() {
    // The whole tree is freed through its treeInfo object and not through the root node. The null
    // test lets free follow a failed parse.
    if (root) delete root->treeInfo();
    root = nullptr;
  }
};

struct PugiSide {
  const std::string& in;
  pugi::xml_document* doc = nullptr;
  std::size_t produced = 0;
  bool parse() {
    // Held on the heap so that its destruction can be timed in free, apart from the parse.
    doc = new pugi::xml_document;
    return bool(doc->load_buffer(in.data(), in.size()));
  }
  bool emit() {
    // Collects the output in memory, as the other two sides do; format_raw adds no indentation or
    // line breaks of its own.
    struct Writer : pugi::xml_writer {
      std::string out;
      void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
    } writer;
    doc->save(writer, "", pugi::format_raw);
    produced = writer.out.size();
    benchmark::DoNotOptimize(writer.out.data());
    return produced > 0;
  }
  void free() {
    delete doc;
    doc = nullptr;
  }
};

struct Libxml2Side {
  const std::string& in;
  xmlDocPtr doc = nullptr;
  std::size_t produced = 0;
  bool parse() {
    // With options 0 the whitespace between elements stays in the tree as text nodes, so it is
    // written back as well.
    doc = xmlReadMemory(in.data(), static_cast<int>(in.size()), "bench.xml", nullptr, 0);
    return doc != nullptr;
  }
  bool emit() {
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &mem, &size);
    produced = static_cast<std::size_t>(size);
    benchmark::DoNotOptimize(mem);
    // The dumped buffer belongs to the caller. Freeing it here counts towards emit, just as the
    // output buffers of the other sides are released when their emit returns.
    xmlFree(mem);
    return produced > 0;
  }
  void free() {
    if (doc) xmlFreeDoc(doc);
    doc = nullptr;
  }
};

// Times the three steps as separate phases on one Side object. The last lambda returns true
// because free itself has no result. The out_bytes counter shows the output size of the last emit,
// so the sides can be compared for equal work.
template <class Side>
void runSide(benchmark::State& state, std::size_t which) {
  const std::string& in = inputs()[which].text;
  Side side{in};
  ks::bench::timePhases(state, in.size(), {[&] { return side.parse(); }, [&] { return side.emit(); },
                                           [&] { side.free(); return true; }});
  state.counters["out_bytes"] = static_cast<double>(side.produced);
}

// Parses and frees without an emit, so the written text adds nothing to the figure.
template <class Side>
long peakKb(std::size_t which) {
  return ks::bench::peakGrowthKb([which] {
    Side side{inputs()[which].text};
    const bool ok = side.parse();
    side.free();
    return ok;
  });
}

// The class frees the old tree when it loads the next, inside the loop.
void BM_XmlClass(benchmark::State& state) {
  const std::string& in = inputs()[0].text;
  // Converted once before the loop, so this is not timed.
  MultiString text(in.c_str());
  XmlImpl* xml = XmlImpl::create();
  std::size_t produced = 0;
  for (auto _ : state) {
    if (!xml->LoadXml(text)) {
      // SkipWithError does not leave the loop by itself, so the break is needed; the object is
      // still released below.
      state.SkipWithError("LoadXml failed");
      break;
    }
    // Made anew in each iteration, so its allocation and release are part of the time.
    MultiString out;
    xml->GetXml(out);
    produced = out.getUtf8Size();
    benchmark::DoNotOptimize(out.getUtf8());
  }
  ImplBase::releaseChecked(xml);
  state.counters["out_bytes"] = static_cast<double>(produced);
  // Gives the run a bytes-per-second figure, from which throughputRatio later compares it with
  // libxml2.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// The order is relied on by index: registerAll pairs 0, 1 and 2 with the three Side types, and
// main reads the results the same way.
const char* const kSides[] = {"Ours", "pugixml", "libxml2"};

std::string runName(const char* side, const char* input) { return std::string(side) + "/" + input; }

// Registers the three sides of one input next to each other, so they run one after another on the
// same text.
void registerAll() {
  for (std::size_t i = 0; i < inputs().size(); ++i) {
    const char* name = inputs()[i].name;
    for (auto* b : {benchmark::RegisterBenchmark(runName(kSides[0], name).c_str(), runSide<OurSide>, i),
                    benchmark::RegisterBenchmark(runName(kSides[1], name).c_str(), runSide<PugiSide>, i),
                    benchmark::RegisterBenchmark(runName(kSides[2], name).c_str(), runSide<Libxml2Side>, i)})
      b->Unit(benchmark::kMillisecond)->UseManualTime();
  }
  // UseRealTime puts "/real_time" at the end of the run's name, where UseManualTime above puts
  // "/manual_time"; the lookups in main depend on both.
  benchmark::RegisterBenchmark("XmlClass/data", BM_XmlClass)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Done once before libxml2 is first used, which happens in the memory figures below.
  xmlInitParser();
  // Peak memory first, before any run has grown the allocator's pools.
  const long mem[] = {peakKb<OurSide>(0), peakKb<PugiSide>(0), peakKb<Libxml2Side>(0)};
  registerAll();
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Input& input : inputs()) {
    const std::string ours = runName(kSides[0], input.name) + "/manual_time";
    const std::string pugi = runName(kSides[1], input.name) + "/manual_time";
    const std::string lx = runName(kSides[2], input.name) + "/manual_time";
    const double p = ks::bench::counterRatio(reporter, ours, pugi, "parse");
    const double l = ks::bench::counterRatio(reporter, ours, lx, "parse");
    // A ratio that is not positive means there is no pair to compare, so the lines for this input
    // are left out.
    if (p <= 0 || l <= 0) continue;
    // The shift by 20 rounds down to whole MB, so an input of a little over 12.5 MB is shown as
    // 12.
    std::printf("%-6s %3zu MB parse: %.2fx pugixml (target >= 0.7x), %.2fx libxml2 throughput (target >= 3x)\n",
                input.name, input.text.size() >> 20, p, l);
    std::printf("%-6s %3zu MB parse + write + free: %.2fx pugixml, %.2fx libxml2 throughput\n", input.name,
                input.text.size() >> 20, reporter.throughputRatio(ours, pugi), reporter.throughputRatio(ours, lx));
    // The parse ratios are printed above; this adds the other two phases, with our own speed
    // beside them.
    for (const char* step : {"emit", "free"})
      std::printf("%-6s %-5s %8.0f MB/s: %.2fx pugixml, %.2fx libxml2 throughput\n", input.name, step,
                  ks::bench::counterOf(reporter, ours, step), ks::bench::counterRatio(reporter, ours, pugi, step),
                  ks::bench::counterRatio(reporter, ours, lx, step));
  }
  // The class reloads inside its loop and so frees the previous tree there; that is why it is set
  // against libxml2's parse, write and free together.
  const double classRatio = reporter.throughputRatio("XmlClass/data/real_time", "libxml2/data/manual_time");
  if (classRatio > 0)
    std::printf("LoadXml + GetXml %zu MB: XML class %.2fx libxml2 throughput (target >= 0.9x)\n",
                inputs()[0].text.size() >> 20, classRatio);
  // The figures are in KB and the shift by 10 turns them into MB for display; the ratio uses the
  // unrounded KB values.
  if (mem[0] > 0 && mem[1] > 0 && mem[2] > 0)
    std::printf("peak memory, parsed %zu MB data file (VmHWM growth): ours %ld MB, pugixml %ld MB, libxml2 %ld MB: "
                "%.2fx pugixml (target <= 1.5x)\n",
                inputs()[0].text.size() >> 20, mem[0] >> 10, mem[1] >> 10, mem[2] >> 10,
                double(mem[0]) / double(mem[1]));
  // Frees libxml2's global state, so it has to come after the last use of the library.
  xmlCleanupParser();
  benchmark::Shutdown();
  return 0;
}
