// Conversion between UTF-8 and UTF-16LE, windows-1252, Shift_JIS (932),
// GBK (936), Big5 (950) and EUC-KR (949) in both directions: 64 MiB of
// mixed text per case (KS_CHARSET_BENCH_MIB sets another size), converted
// by CharsetConverter, by glibc's iconv(3) and by ICU's ucnv_convertEx in
// one run, five rounds in random interleaved order. Prints the best
// throughput of each and the ratios; the targets are at least 1.2x iconv
// (2x for UTF-8 and UTF-16) and 0.8x ICU. The three outputs of each case
// are compared, so every figure is for the same result.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/support/recording_reporter.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/text/charset_converter.h"

namespace {

// Measures each page in kPages in both directions, with one registered benchmark per converter,
// and prints the comparison once all rounds are done. texts() builds a page's input once and
// caches it, so the three converters read the same bytes. Each benchmark function leaves its last
// output in g_results through keep(), while BestOfReporter collects the highest rate under each
// benchmark name. main() then joins rates and outputs by the string from caseName(), so
// registration, keep() and the final table have to agree on that name.
struct Page {
  int codePage;
  const char* label;
  const char* iconvName;
  const char* icuName;
};

// The order here is the order of the rows in the final table. The label becomes part of the case
// name, and main() compares against the literal names "utf8_to_utf16" and "utf16_to_utf8" to
// choose the 2x target, so renaming that label changes the target too.
constexpr Page kPages[] = {
    {1200, "utf16", "UTF-16LE", "UTF-16LE"},     {1252, "cp1252", "CP1252", "windows-1252"},
    {932, "sjis", "CP932", "windows-932"},      {936, "gbk", "CP936", "windows-936"},
    {950, "big5", "CP950", "windows-950"},      {949, "euckr", "CP949", "windows-949"},
};
constexpr Page kUtf8 = {65001, "utf8", "UTF-8", "UTF-8"};

// A value that is not a number reads as 0, and anything not above 0 falls back to 64. The shift
// turns MiB into bytes: 64 << 20 is 67,108,864.
std::size_t totalBytes() {
  const char* mib = std::getenv("KS_CHARSET_BENCH_MIB");
  const long n = mib ? std::atol(mib) : 64;
  return static_cast<std::size_t>(n > 0 ? n : 64) << 20;
}

// Writes one to three bytes, which covers code points up to U+FFFF; the callers here stay below
// that. U+4E00, for example, becomes E4 B8 80.
void appendUtf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One character's bytes in a page through each converter; empty when it
// fails or is not exactly one character.
std::string oursOne(int from, int to, const std::string& in) {
  CharsetConverter cv;
  ByteBuffer out;
  if (!cv.EncConvert(from, to, in.data(), static_cast<std::uint32_t>(in.size()), out, nullptr)) return "";
  return std::string(reinterpret_cast<const char*>(out.getData()), out.getSize());
}

std::string iconvOne(const char* from, const char* to, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open reports failure as -1 cast to the handle type, not as null. Returning here also
  // keeps iconv and iconv_close away from an invalid handle.
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  char buf[16];
  char* ip = const_cast<char*>(in.data());
  std::size_t il = in.size();
  char* op = buf;
  std::size_t ol = sizeof buf;
  // Success needs both no error and no input left over. iconv lowers ol by what it wrote, so a
  // two-byte result leaves 14 of 16 and the length is 16 - 14 = 2.
  const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0;
  iconv_close(cd);
  return ok ? std::string(buf, sizeof buf - ol) : "";
}

std::string icuOne(const char* from, const char* to, const std::string& in) {
  UErrorCode err = U_ZERO_ERROR;
  char buf[16];
  // By default ICU puts a substitute in place of a character it cannot map and still reports
  // success. repertoire() weeds such characters out by comparing the bytes and converting them
  // back.
  const int32_t n = ucnv_convert(to, from, buf, sizeof buf, in.data(), static_cast<int32_t>(in.size()), &err);
  return U_SUCCESS(err) ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

// The characters of the page that all three converters map alike, in both
// directions, as UTF-8; Private Use characters left out.
std::vector<std::string> repertoire(const Page& page) {
  std::vector<std::string> chars;
  for (char32_t c = 0xA0; c < 0xFFFF; ++c) {
    // The first range joins the surrogates, D800 to DFFF, with the Private Use Area, E000 to F8FF.
    // The second makes U+FFEF the last candidate.
    if ((c >= 0xD800 && c <= 0xF8FF) || (c >= 0xFFF0)) continue;
    std::string utf8;
    appendUtf8(utf8, c);
    const std::string bytes = oursOne(65001, page.codePage, utf8);
    // The chain stops at the first mismatch, so a character our converter refuses costs a single
    // call. Asking for the same bytes and for a clean way back drops one-way mappings and
    // characters the tables treat differently; left in, they would make the outputs of the timed
    // cases differ.
    if (bytes.empty() || bytes != iconvOne("UTF-8", page.iconvName, utf8) ||
        bytes != icuOne("UTF-8", page.icuName, utf8) || oursOne(page.codePage, 65001, bytes) != utf8 ||
        iconvOne(page.iconvName, "UTF-8", bytes) != utf8 || icuOne(page.icuName, "UTF-8", bytes) != utf8)
      continue;
    chars.push_back(utf8);
  }
  return chars;
}

// Mixed text as documents and names hold it: words of ASCII letters, digits
// and punctuation between runs of the page's own characters; for UTF-16,
// Latin, Greek, Cyrillic and CJK text.
std::string makeUtf8(const Page& page, std::size_t target) {
  // The fixed seed gives the same text on every run with the same standard library, which keeps
  // runs comparable.
  std::mt19937 rng(7);
  std::vector<std::string> chars;
  double asciiShare = 0.4;
  if (page.codePage == 1200) {
    // The comma expression appends an empty string and then fills it in place. The three loops add
    // 400, 191 and 2986 characters; even with the step of 7, the CJK ones make up about five
    // sixths of the picks.
    for (char32_t c = 0xC0; c < 0x250; ++c) chars.push_back(std::string()), appendUtf8(chars.back(), c);
    for (char32_t c = 0x391; c < 0x450; ++c) chars.push_back(std::string()), appendUtf8(chars.back(), c);
    for (char32_t c = 0x4E00; c < 0x9FA0; c += 7) chars.push_back(std::string()), appendUtf8(chars.back(), c);
    asciiShare = 0.7;
  } else {
    chars = repertoire(page);
    if (page.codePage == 1252) asciiShare = 0.8;
  }
  static const char kAscii[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-_/";
  std::string s;
  s.reserve(target + 16);
  std::uniform_real_distribution<double> share(0, 1);
  // Only whole characters are appended, so the text never ends inside one. The last run may pass
  // the target by up to 23 bytes: eight characters of three bytes, begun one byte short.
  while (s.size() < target) {
    // The share is drawn per run, not per character, but both kinds of run have the same length
    // distribution, so it holds for characters as well. In bytes it is lower: at 0.4 with
    // three-byte characters, ASCII is about 0.4 / (0.4 + 0.6 * 3), or 18%.
    const bool ascii = share(rng) < asciiShare;
    const unsigned run = 1 + rng() % 8;
    for (unsigned k = 0; k < run; ++k) {
      // The - 1 keeps the terminating NUL of kAscii out of the text. The other branch needs at
      // least one entry in chars, because it takes a remainder by its size.
      if (ascii)
        s += kAscii[rng() % (sizeof kAscii - 1)];
      else
        s += chars[rng() % chars.size()];
    }
  }
  return s;
}

struct Texts {
  std::string utf8, page;
};

// The text of a page in UTF-8 and in the page, converted by iconv.
const Texts& texts(const Page& page) {
  // Nodes of a std::map do not move, so references returned earlier stay valid when another page
  // is added.
  static std::map<int, Texts> all;
  auto it = all.find(page.codePage);
  if (it != all.end()) return it->second;
  Texts t;
  t.utf8 = makeUtf8(page, page.codePage == 1200 ? totalBytes() : totalBytes() * 2 / 3);
  // The largest growth from UTF-8 is ASCII into UTF-16, one byte into two, so twice the input is
  // enough.
  std::vector<char> out(t.utf8.size() * 2 + 16);
  iconv_t cd = iconv_open(page.iconvName, "UTF-8");
  char* ip = t.utf8.data();
  std::size_t il = t.utf8.size();
  char* op = out.data();
  std::size_t ol = out.size();
  iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  // iconv has lowered ol by the bytes it wrote, so the difference is the length of the page text.
  t.page.assign(out.data(), out.size() - ol);
  return all.emplace(page.codePage, std::move(t)).first->second;
}

const std::string& source(const Page& page, bool toUtf8) { return toUtf8 ? texts(page).page : texts(page).utf8; }

// The last output of each converter in each case, to compare them.
std::map<std::string, std::string> g_results;

std::string caseName(const Page& page, bool toUtf8) {
  return toUtf8 ? std::string(page.label) + "_to_utf8" : std::string("utf8_to_") + page.label;
}

// Each round overwrites the entry of the one before. The key looks like "utf8_to_sjis|ours", and
// main() builds it again to compare. The benchmark functions call this after their timed loop, so
// the copy costs no measured time.
void keep(const Page& page, bool toUtf8, const char* who, const char* out, std::size_t n) {
  g_results[caseName(page, toUtf8) + "|" + who] = std::string(out, n);
}

void BM_Ours(benchmark::State& state, Page page, bool toUtf8) {
  // Fetched before the loop, so generating the text on first use is not timed.
  const std::string& in = source(page, toUtf8);
  const int from = toUtf8 ? page.codePage : 65001, to = toUtf8 ? 65001 : page.codePage;
  ByteBuffer out;  // reused, as the peers' buffers are
  for (auto _ : state) {
    // Building the converter is part of the measured time, as iconv_open and iconv_close are in
    // BM_Iconv.
    CharsetConverter cv;
    out.clear();
    if (!cv.EncConvert(from, to, in.data(), static_cast<std::uint32_t>(in.size()), out, nullptr))
      state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(out.getData());
  }
  keep(page, toUtf8, "ours", reinterpret_cast<const char*>(out.getData()), out.getSize());
  // Counts input bytes, whatever the output size, so rates compare fairly within a case. This call
  // creates the "bytes_per_second" counter that BestOfReporter looks up.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_Iconv(benchmark::State& state, Page page, bool toUtf8) {
  const std::string& in = source(page, toUtf8);
  // No input byte here grows to more than three: a windows-1252 euro sign, one byte, takes three
  // in UTF-8.
  std::vector<char> out(in.size() * 3 + 16);
  std::size_t produced = 0;
  for (auto _ : state) {
    iconv_t cd = toUtf8 ? iconv_open("UTF-8", page.iconvName) : iconv_open(page.iconvName, "UTF-8");
    char* ip = const_cast<char*>(in.data());
    std::size_t il = in.size();
    char* op = out.data();
    std::size_t ol = out.size();
    // The handle is tested first, so iconv never runs on a failed iconv_open.
    if (cd == reinterpret_cast<iconv_t>(-1) || iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1))
      state.SkipWithError("iconv failed");
    produced = out.size() - ol;
    benchmark::DoNotOptimize(out.data());
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  keep(page, toUtf8, "iconv", out.data(), produced);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_Icu(benchmark::State& state, Page page, bool toUtf8) {
  const std::string& in = source(page, toUtf8);
  std::vector<char> out(in.size() * 3 + 16);
  UErrorCode err = U_ZERO_ERROR;
  // ICU calls do nothing when err already holds a failure, so if this open fails, the next one
  // yields null as well.
  UConverter* pageCnv = ucnv_open(page.icuName, &err);
  UConverter* utf8Cnv = ucnv_open("UTF-8", &err);
  UConverter* from = toUtf8 ? pageCnv : utf8Cnv;
  UConverter* to = toUtf8 ? utf8Cnv : pageCnv;
  // ICU converts by way of UTF-16 in this buffer, a chunk at a time. Its size is repeated as pivot
  // + 1024 in the call below, and the two must match.
  UChar pivot[1024];
  std::size_t produced = 0;
  for (auto _ : state) {
    char* target = out.data();
    const char* src = in.data();
    // ucnv_convertEx moves all four pointers and returns at once on an earlier error, so each
    // iteration sets them and err afresh. The two true arguments reset the converters and mark the
    // input as complete, since one call takes the whole text.
    UChar* pivotSource = pivot;
    UChar* pivotTarget = pivot;
    err = U_ZERO_ERROR;
    ucnv_convertEx(to, from, &target, out.data() + out.size(), &src, in.data() + in.size(), pivot, &pivotSource,
                   &pivotTarget, pivot + 1024, true, true, &err);
    if (U_FAILURE(err)) state.SkipWithError("ICU failed");
    produced = static_cast<std::size_t>(target - out.data());
    benchmark::DoNotOptimize(out.data());
  }
  ucnv_close(pageCnv);
  ucnv_close(utf8Cnv);
  keep(page, toUtf8, "icu", out.data(), produced);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// The best round of each benchmark.
class BestOfReporter : public ks::bench::RecordingReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Repetitions also produce aggregate runs such as mean and median; only real iterations
      // count towards the best. Failed runs are left out, so they can end up with no entry at all.
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) best[r.benchmark_name()] = std::max(best[r.benchmark_name()], double(it->second));
    }
    RecordingReporter::ReportRuns(runs);
  }
  std::map<std::string, double> best;
};

// The best round of a benchmark family ("BM_Ours/utf8_to_sjis").
double bestOf(const BestOfReporter& reporter, const std::string& family) {
  double best = 0;
  // The library adds suffixes such as "/iterations:2/real_time" to the registered name, hence the
  // prefix match. Including the slash keeps a family from matching a longer name that merely
  // starts the same way. With no match the result is 0.
  for (const auto& [name, rate] : reporter.best)
    if (name.compare(0, family.size() + 1, family + "/") == 0) best = std::max(best, rate);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char repetitions[] = "--benchmark_repetitions=5";
  // Placed right after the program name and so ahead of the user's own flags; a later flag wins,
  // so both defaults can be overridden on the command line.
  args.insert(args.begin() + 1, {interleave, repetitions});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());

  std::vector<std::string> cases;
  for (const Page& page : kPages) {
    for (bool toUtf8 : {false, true}) {
      const std::string name = caseName(page, toUtf8);
      cases.push_back(name);
      // Two iterations in each of five repetitions make ten conversions per converter and case.
      // UseRealTime bases the rate on wall-clock time.
      benchmark::RegisterBenchmark(("BM_Ours/" + name).c_str(), BM_Ours, page, toUtf8)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
      benchmark::RegisterBenchmark(("BM_Iconv/" + name).c_str(), BM_Iconv, page, toUtf8)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
      benchmark::RegisterBenchmark(("BM_Icu/" + name).c_str(), BM_Icu, page, toUtf8)
          ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
    }
  }
  BestOfReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-16s %10s %10s %10s %8s %8s   targets\n", "conversion", "ours MB/s", "iconv", "ICU",
              "/iconv", "/ICU");
  for (const std::string& name : cases) {
    const double ours = bestOf(reporter, "BM_Ours/" + name);
    const double iconvRate = bestOf(reporter, "BM_Iconv/" + name);
    const double icu = bestOf(reporter, "BM_Icu/" + name);
    // A case filtered out on the command line, or one where a converter failed, has no rate and
    // gets no row.
    if (ours <= 0 || iconvRate <= 0 || icu <= 0) continue;
    const bool utf = name == "utf8_to_utf16" || name == "utf16_to_utf8";
    const std::string& a = g_results[name + "|ours"];
    const bool same = a == g_results[name + "|iconv"] && a == g_results[name + "|icu"];
    // Rates are decimal megabytes of input per second. Differing outputs add a note to the row but
    // leave the exit status at 0.
    std::printf("%-16s %10.0f %10.0f %10.0f %7.2fx %7.2fx   >= %.1fx iconv, >= 0.8x ICU%s\n", name.c_str(),
                ours / 1e6, iconvRate / 1e6, icu / 1e6, ours / iconvRate, ours / icu, utf ? 2.0 : 1.2,
                same ? "" : "  (OUTPUTS DIFFER)");
  }
  benchmark::Shutdown();
  return 0;
}
