/*
 * Sorts the UTF-16 units of a text into per-script counts and picks a code page from them.
 * countText has to run first, on the same text that SuggestCharset later receives as UTF-8,
 * because the suggestion combines the stored counts with a trial conversion of those bytes. A
 * preferred charset that can hold the text wins; otherwise the counts lead to a cleared result, a
 * single-script page or UTF-8 (65001).
 */
#include "toolkit/text/script_counter.h"

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/text/charset_converter.h"
#include "toolkit/text/charset_names.h"

namespace {

// Marks symbols and punctuation that say nothing about the script. It is no index into counts and
// must be tested before use as one.
constexpr int kSkipped = -1;

struct Range {
  char16_t lo, hi;
  int script;
};

// Above U+00FF, the first range that holds a unit decides; units in none
// are "other". The Windows-1252 extras of the Latin-1 counter come before
// the Central European block they lie in.
constexpr Range kRanges[] = {
    {0x0152, 0x0153, ScriptCounter::kLatin1},
    {0x0160, 0x0161, ScriptCounter::kLatin1},
    {0x0178, 0x0178, ScriptCounter::kLatin1},
    {0x0192, 0x0192, ScriptCounter::kLatin1},
    {0x02C6, 0x02C6, ScriptCounter::kLatin1},
    {0x02DC, 0x02DC, ScriptCounter::kLatin1},
    {0x0100, 0x02FF, ScriptCounter::kCentralEuropean},
    {0x0370, 0x03FF, ScriptCounter::kGreek},
    {0x0400, 0x04FF, ScriptCounter::kCyrillic},
    {0x0590, 0x05FF, ScriptCounter::kHebrew},
    {0x0600, 0x06FF, ScriptCounter::kArabic},
    {0x0E00, 0x0E7F, ScriptCounter::kThai},
    {0x0E80, 0x0EFF, ScriptCounter::kLao},
    {0x0F00, 0x0FFF, ScriptCounter::kTibetan},
    {0x1000, 0x109F, ScriptCounter::kMyanmar},
    {0x10A0, 0x10FF, ScriptCounter::kGeorgian},
    {0x1100, 0x11FF, ScriptCounter::kKorean},
    {0x1E00, 0x1EFF, ScriptCounter::kLatinExtendedAdditional},
    {0x2013, 0x2014, ScriptCounter::kLatin1},
    {0x2018, 0x201A, ScriptCounter::kLatin1},
    {0x201C, 0x201E, ScriptCounter::kLatin1},
    {0x2020, 0x2022, ScriptCounter::kLatin1},
    {0x2026, 0x2026, ScriptCounter::kLatin1},
    {0x2030, 0x2030, ScriptCounter::kLatin1},
    {0x2039, 0x203A, ScriptCounter::kLatin1},
    {0x2122, 0x2122, ScriptCounter::kLatin1},
    {0x25A0, 0x26FF, kSkipped},
    {0x2F00, 0x2FDF, ScriptCounter::kJapanese},
    {0x3000, 0x303F, kSkipped},
    {0x3040, 0x30FF, ScriptCounter::kJapanese},
    {0x3200, 0x32FF, kSkipped},
    {0x3400, 0x4DBF, ScriptCounter::kChinese},
    {0x4E00, 0x9FAF, ScriptCounter::kChinese},
    {0xAC00, 0xD7AF, ScriptCounter::kKorean},
    {0xFE20, 0xFE6F, kSkipped},
    {0xFF00, 0xFFEF, kSkipped},
};

// Clamps a 32-bit count to the int range, so a huge count never turns negative.
int saturated(std::uint32_t v) { return v > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(v); }

}  // namespace

// Returns an index into counts, or kSkipped. The Indic step relies on ten consecutive script
// constants starting at kDevanagari, one for each 0x80 units: U+0B85 lies 0x285 above U+0900 and
// gives kDevanagari + 5.
int ScriptCounter::scriptOf(char16_t u) {
  if (u < 0x80) return kAscii;
  if (u <= 0xFF) return kLatin1;
  // The Indic blocks, Devanagari to Sinhala.
  if (u >= 0x0900 && u <= 0x0DFF) return kDevanagari + (u - 0x0900) / 0x80;
  for (const Range& r : kRanges)
    if (u >= r.lo && u <= r.hi) return r.script;
  // Surrogates end up here, so a character outside the BMP counts as two "other" units.
  return kOther;
}

// Starts afresh on each call. total takes in skipped units too, so the counts may add up to less
// than total.
void ScriptCounter::countText(const char16_t* units, std::uint32_t n) {
  total = n;
  for (auto& c : counts) c = 0;
  if (!units) return;
  for (std::uint32_t i = 0; i < n; ++i) {
    const int script = scriptOf(units[i]);
    if (script != kSkipped) ++counts[script];
  }
}

// An index out of range reads as 0.
int ScriptCounter::getCount(int index) const { return index >= 0 && index < kCount ? saturated(counts[index]) : 0; }

int ScriptCounter::getTotal() const { return saturated(total); }

void ScriptCounter::SuggestCharset(CharsetSpec& out, const char* preferredCharset, const ByteBuffer& utf8,
                                   LogSink* log) const {
  const bool verbose = log && log->verbose();
  if (preferredCharset) {
    if (verbose) log->logData("preferredCharset", preferredCharset);
    CharsetSpec preferred;
    preferred.setByName(preferredCharset);
    const int page = preferred.getCodePage();
    if (verbose) log->logDataInt("preferredCodePage", page);
    if (page != 0) {
      ByteBuffer scratch;
      CharsetConverter cv;
      // A text the page cannot hold is no error here: the counts decide.
      NullLog quiet;
      // Only the success of the conversion matters; the converted bytes are thrown away.
      if (cv.EncConvert(65001, page, utf8.getData(), utf8.getSize(), scratch, &quiet)) {
        out.setByCodePage(page);
        return;
      }
    }
  }
  const std::uint32_t ascii = counts[kAscii], latin1 = counts[kLatin1], central = counts[kCentralEuropean];
  // Empty or pure ASCII text needs no particular charset, so out is cleared.
  if (total == 0 || ascii == total) {
    out.clear();
    return;
  }
  // Equality with total rules out any other unit, skipped ones included: Latin-1 text with one
  // U+3000 does not stop here.
  if (ascii + latin1 == total) return out.setByCodePage(28591);
  if (ascii + latin1 + central == total) return out.setByCodePage(28592);

  if (verbose) {
    static const struct {
      const char* name;
      int script;
    } kLogged[] = {{"NumChinese", kChinese},   {"NumJapanese", kJapanese},
                   {"NumLatin1", kLatin1},     {"NumGreek", kGreek},
                   {"NumHebrew", kHebrew},     {"NumArabic", kArabic},
                   {"NumThai", kThai},         {"NumCyrillic", kCyrillic},
                   {"NumCentralEuropean", kCentralEuropean}, {"NumAscii", kAscii},
                   {"NumUnknown", kOther}};
    log->enterContext("SuggestCharset", true);
    for (const auto& l : kLogged)
      if (counts[l.script]) log->logDataInt(l.name, getCount(l.script));
    log->leaveContext();
  }

  int scripts = 0;
  // Chinese is left out because Han characters are also part of Japanese and Korean text; kana
  // with Han must still count as one script.
  for (int s : {kGreek, kHebrew, kArabic, kCyrillic, kKorean, kThai, kJapanese}) scripts += counts[s] != 0;
  if (scripts >= 2) return out.setByCodePage(65001);

  // The single-script pages below have no full set of accented Latin letters, so their presence
  // turns the choice to UTF-8.
  const bool mixed = latin1 > 0 || central > 0;
  static const struct {
    int script, codePage;
  } kSingle[] = {{kJapanese, 932}, {kKorean, 949}, {kChinese, 936}, {kHebrew, 28598},
                 {kArabic, 28596}, {kCyrillic, 28595}, {kGreek, 28597}, {kThai, 874}};
  // Order matters: Japanese and Korean come before Chinese, so 5 kana among 20 Han characters give
  // 932 and not 936. Add one U+00E9 and the result is 65001.
  for (const auto& s : kSingle)
    if (counts[s.script]) return out.setByCodePage(mixed ? 65001 : s.codePage);
  // Reached when none of the eight scripts occurs, for example with Devanagari, or with ASCII plus
  // skipped symbols.
  out.setByCodePage(65001);
}
