// Parsing and writing back a 50 MB document: the XML tree, and the XML
// class (LoadXml + GetXml), next to libxml2 (xmlReadMemory +
// xmlDocDumpMemory) in one run; prints the throughput ratios (targets: at
// least 1.0x libxml2 for the tree, 0.9x for the class). Each side frees its
// tree inside the timed loop, as a program reading one document after
// another would (the class frees the old one when it loads the next).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <random>
#include <string>

#include "bench/support/recording_reporter.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/xml/xml_impl.h"
#include "toolkit/xml/xml_parser.h"

namespace {

constexpr std::size_t kTotal = 50u << 20;

// A catalogue of records, indented as people and programs write them:
// attributes, short and long texts, entities and some non-ASCII letters.
std::string makeDocument() {
  std::mt19937 rng(11);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "backup", "archive", "folder", "r\xC3\xA9sum\xC3\xA9",
                         "Stra\xC3\x9F" "e", "index", "&amp;", "volume", "entry", "&lt;tag&gt;"};
  auto text = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += words[rng() % (sizeof words / sizeof *words)];
    }
    return s;
  };
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog xmlns:k=\"urn:keystone\">\n";
  for (unsigned id = 1; doc.size() < kTotal; ++id) {
    doc += "  <book id=\"bk" + std::to_string(id) + "\" lang=\"en\" k:state=\"" + text(1) + "\">\n";
    doc += "    <author>" + text(2) + "</author>\n";
    doc += "    <title>" + text(4) + "</title>\n";
    doc += "    <price currency=\"EUR\">" + std::to_string(rng() % 10000) + ".95</price>\n";
    doc += "    <tags><tag>" + text(1) + "</tag><tag>" + text(1) + "</tag></tags>\n";
    doc += "    <description>" + text(20 + static_cast<int>(rng() % 20)) + "</description>\n";
    doc += "  </book>\n";
  }
  doc += "</catalog>\n";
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
    XmlTreeNode* root =
        parseXmlDoc(in.data(), static_cast<std::uint32_t>(in.size()), nullptr, false, false, false);
    if (!root) {
      state.SkipWithError("parse failed");
      break;
    }
    CharBuilder out;
    root->emitXml(false, out, 0, 0, false);
    produced = out.getSize();
    benchmark::DoNotOptimize(out.getString());
    delete root->treeInfo();
  }
  state.counters["out_bytes"] = static_cast<double>(produced);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_XmlClass(benchmark::State& state) {
  const std::string& in = document();
  MultiString text(in.c_str());
  XmlImpl* xml = XmlImpl::create();
  std::size_t produced = 0;
  for (auto _ : state) {
    if (!xml->LoadXml(text)) {
      state.SkipWithError("LoadXml failed");
      break;
    }
    MultiString out;
    xml->GetXml(out);
    produced = out.getUtf8Size();
    benchmark::DoNotOptimize(out.getUtf8());
  }
  ImplBase::releaseChecked(xml);
  state.counters["out_bytes"] = static_cast<double>(produced);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_Libxml2(benchmark::State& state) {
  const std::string& in = document();
  std::size_t produced = 0;
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(in.data(), static_cast<int>(in.size()), "bench.xml", nullptr, 0);
    if (!doc) {
      state.SkipWithError("libxml2 parse failed");
      break;
    }
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &mem, &size);
    produced = static_cast<std::size_t>(size);
    benchmark::DoNotOptimize(mem);
    xmlFree(mem);
    xmlFreeDoc(doc);
  }
  state.counters["out_bytes"] = static_cast<double>(produced);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

}  // namespace

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_XmlClass)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Libxml2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  xmlInitParser();
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio =
      reporter.throughputRatio("BM_Ours/min_time:2.000/real_time", "BM_Libxml2/min_time:2.000/real_time");
  if (ratio > 0)
    std::printf("parse + write %zu MB: XML tree %.2fx libxml2 throughput (target >= 1.0x)\n", document().size() >> 20,
                ratio);
  const double classRatio =
      reporter.throughputRatio("BM_XmlClass/min_time:2.000/real_time", "BM_Libxml2/min_time:2.000/real_time");
  if (classRatio > 0)
    std::printf("LoadXml + GetXml %zu MB: XML class %.2fx libxml2 throughput (target >= 0.9x)\n",
                document().size() >> 20, classRatio);
  xmlCleanupParser();
  benchmark::Shutdown();
  return 0;
}
