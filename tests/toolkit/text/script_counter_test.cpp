/*
 * Drives text through ScriptCounter, which sorts UTF-16 units into scripts and turns the counts
 * into a code page. The helper converts UTF-8 to units, counts them and then asks for the
 * suggestion, because SuggestCharset works from the counts left by the latest countText. Further
 * tests pin down the classification of single units, the reset between counts and the text of the
 * verbose log.
 */
#include "toolkit/text/script_counter.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/text/charset_names.h"

namespace {

using SC = ScriptCounter;

// Counts the utf-8 text and suggests a charset for it.
int suggest(const char* utf8, const char* preferred, ScriptCounter& counter, LogSink* log = nullptr) {
  MultiString text(utf8);
  const std::u16string units(text.ensureUtf16());
  counter.countText(units.data(), static_cast<std::uint32_t>(units.size()));
  ByteBuffer bytes;
  bytes.appendStr(utf8);
  CharsetSpec chosen;
  // Starts from a page that no row of the table expects, so a SuggestCharset call that left the
  // spec untouched would show up. Even the "no suggestion" result, 0, has to be written over it.
  chosen.setByCodePage(1252);
  counter.SuggestCharset(chosen, preferred, bytes, log);
  return chosen.getCodePage();
}

TEST(ScriptCounter, Suggestion) {
  // One script besides ASCII selects that script's page, and a mix such as Greek with an accented
  // Latin letter falls back to 65001. Kana with kanji is the exception and stays 932, while
  // ideographs alone give 936. A preferred charset wins when it can hold the text, even an empty
  // one, but us-ascii cannot hold an accented letter, so the counts decide there.
  const struct {
    const char* text;
    const char* preferred;
    int codePage;
  } cases[] = {
      {"", nullptr, 0},
      {"plain ascii", nullptr, 0},
      {"caf\xC3\xA9", nullptr, 28591},
      {"\xE2\x80\x9Cquoted\xE2\x80\x9D \xC5\x92", nullptr, 28591},  // 1252's extras count as Latin-1
      {"\xC5\x81\xC3\xB3\xC5\xBA", nullptr, 28592},  // Ł ó ź
      {"\xC5\xBD", nullptr, 28592},  // Ž is Central European
      {"5 \xE2\x82\xAC", nullptr, 65001},  // the euro sign is other
      {"\xCE\xB1\xCE\xB2 ab", nullptr, 28597},
      {"\xCE\xB1 \xC3\xA9", nullptr, 65001},
      {"\xCE\xB1 \xD0\x96", nullptr, 65001},
      {"\xD0\x96\xD0\xB8", nullptr, 28595},
      {"\xD7\xA9", nullptr, 28598},
      {"\xD8\xB9", nullptr, 28596},
      {"\xE0\xB8\x81", nullptr, 874},
      {"\xE3\x81\x8B\xE6\xBC\xA2", nullptr, 932},  // kana and kanji
      {"\xE6\xBC\xA2", nullptr, 936},
      {"\xED\x95\x9C", nullptr, 949},
      {"\xE6\xBC\xA2 \xC3\xA9", nullptr, 65001},
      {"\xE0\xA4\x95", nullptr, 65001},  // Devanagari: no single-script page
      {"a\xE3\x80\x80" "b", nullptr, 65001},  // a skipped unit is not ASCII
      {"\xD0\x96\xD0\xB8", "windows-1251", 1251},
      {"caf\xC3\xA9", "us-ascii", 28591},
      {"caf\xC3\xA9", "no such charset", 28591},
      {"", "iso-8859-2", 28592},
  };
  for (const auto& c : cases) {
    ScriptCounter counter;
    EXPECT_EQ(suggest(c.text, c.preferred, counter), c.codePage) << c.text << " " << (c.preferred ? c.preferred : "");
  }
  // The suggestion comes with its canonical name.
  ScriptCounter counter;
  counter.countText(u"\u00E9", 1);
  CharsetSpec chosen;
  // No bytes and no preferred name are passed here, so the answer can come only from the one
  // counted unit.
  ByteBuffer none;
  counter.SuggestCharset(chosen, nullptr, none, nullptr);
  EXPECT_STREQ(chosen.getName(), "iso-8859-1");
}

// Each range's first and last unit and the units around the holes.
TEST(ScriptCounter, Ranges) {
  // The script is a plain int because -1 marks units that belong to no counter, and the blocks
  // from 0x0980 to 0x0DFF are given by index, 13 to 21. Holes are single units inside another
  // range: 0x0152 is Latin-1 although its neighbours from 0x0100 on are Central European.
  const struct {
    char16_t unit;
    int script;
  } cases[] = {
      {0x0000, SC::kAscii},       {0x007F, SC::kAscii},
      {0x0080, SC::kLatin1},      {0x00FF, SC::kLatin1},
      {0x0100, SC::kCentralEuropean}, {0x0152, SC::kLatin1},
      {0x0154, SC::kCentralEuropean}, {0x0161, SC::kLatin1},
      {0x017D, SC::kCentralEuropean}, {0x0178, SC::kLatin1},
      {0x0192, SC::kLatin1},      {0x02C6, SC::kLatin1},
      {0x02DC, SC::kLatin1},      {0x02FF, SC::kCentralEuropean},
      {0x0300, SC::kOther},       {0x036F, SC::kOther},
      {0x0370, SC::kGreek},       {0x03FF, SC::kGreek},
      {0x0400, SC::kCyrillic},    {0x04FF, SC::kCyrillic},
      {0x0500, SC::kOther},       {0x0590, SC::kHebrew},
      {0x0600, SC::kArabic},      {0x06FF, SC::kArabic},
      {0x0700, SC::kOther},       {0x0900, SC::kDevanagari},
      {0x0980, 13},               {0x0A00, 14},
      {0x0A80, 15},               {0x0B00, 16},
      {0x0B80, 17},               {0x0C00, 18},
      {0x0C80, 19},               {0x0D00, 20},
      {0x0DFF, 21},               {0x0E00, SC::kThai},
      {0x0E7F, SC::kThai},        {0x0E80, SC::kLao},
      {0x0F00, SC::kTibetan},     {0x1000, SC::kMyanmar},
      {0x109F, SC::kMyanmar},     {0x10A0, SC::kGeorgian},
      {0x1100, SC::kKorean},      {0x11FF, SC::kKorean},
      {0x1200, SC::kOther},       {0x1E00, SC::kLatinExtendedAdditional},
      {0x1F00, SC::kOther},       {0x2012, SC::kOther},
      {0x2013, SC::kLatin1},      {0x2015, SC::kOther},
      {0x2018, SC::kLatin1},      {0x201A, SC::kLatin1},
      {0x201B, SC::kOther},       {0x201C, SC::kLatin1},
      {0x2020, SC::kLatin1},      {0x2022, SC::kLatin1},
      {0x2026, SC::kLatin1},      {0x2030, SC::kLatin1},
      {0x2039, SC::kLatin1},      {0x203A, SC::kLatin1},
      {0x20AC, SC::kOther},       {0x2122, SC::kLatin1},
      {0x25A0, -1},               {0x26FF, -1},
      {0x2700, SC::kOther},       {0x2F00, SC::kJapanese},
      {0x2FDF, SC::kJapanese},    {0x2FE0, SC::kOther},
      {0x3000, -1},               {0x303F, -1},
      {0x3040, SC::kJapanese},    {0x30FF, SC::kJapanese},
      {0x3100, SC::kOther},       {0x3200, -1},
      {0x3400, SC::kChinese},     {0x4DBF, SC::kChinese},
      {0x4DC0, SC::kOther},       {0x4E00, SC::kChinese},
      {0x9FAF, SC::kChinese},     {0x9FB0, SC::kOther},
      {0xABFF, SC::kOther},       {0xAC00, SC::kKorean},
      {0xD7AF, SC::kKorean},      {0xD800, SC::kOther},
      {0xDFFF, SC::kOther},       {0xFE20, -1},
      {0xFE6F, -1},               {0xFF00, -1},
      {0xFFEF, -1},               {0xFFFF, SC::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(ScriptCounter::scriptOf(c.unit), c.script) << std::hex << int(c.unit);
}

TEST(ScriptCounter, Counts) {
  ScriptCounter counter;
  // A surrogate pair is two units of "other"; the skipped unit counts in
  // the total only.
  const char16_t units[] = {u'a', u'b', 0xD83D, 0xDE00, 0x3000, 0x00E9};
  counter.countText(units, 6);
  // The counters below add up to 2 + 2 + 1 = 5, and the sixth unit, 0x3000, is seen only here.
  EXPECT_EQ(counter.getTotal(), 6);
  EXPECT_EQ(counter.getCount(SC::kAscii), 2);
  EXPECT_EQ(counter.getCount(SC::kOther), 2);
  EXPECT_EQ(counter.getCount(SC::kLatin1), 1);
  EXPECT_EQ(counter.getCount(27), 0);
  // scriptOf returns -1 for skipped units, so passing its result straight to getCount has to give
  // zero.
  EXPECT_EQ(counter.getCount(-1), 0);
  // A new count replaces the old one.
  counter.countText(nullptr, 5);
  // With a null text the length still becomes the total, but no unit is read and the earlier
  // counters are cleared.
  EXPECT_EQ(counter.getTotal(), 5);
  for (int i = 0; i < SC::kCount; ++i) EXPECT_EQ(counter.getCount(i), 0) << i;
}

// Verbose logs get the preferred charset and the non-zero counters.
TEST(ScriptCounter, VerboseLog) {
  RecordingLog log(true);
  ScriptCounter counter;
  EXPECT_EQ(suggest("ab\xCE\xB1 \xD0\x96\xE2\x82\xAC", nullptr, counter, &log), 65001);
  EXPECT_EQ(log.lines, "");
  log.setVerbose(true);
  // Reuses the counter on the same text. Had the first count been kept, the log would show
  // NumAscii=6 instead of 3.
  EXPECT_EQ(suggest("ab\xCE\xB1 \xD0\x96\xE2\x82\xAC", "us-ascii", counter, &log), 65001);
  // The preferred name is logged with its resolved page even though that page is then rejected.
  // Counters follow in a fixed order that does not start with ASCII, and the euro sign appears as
  // NumUnknown.
  EXPECT_EQ(log.lines,
            "preferredCharset=us-ascii|preferredCodePage=20127|"
            "enter:SuggestCharset|NumGreek=1|NumCyrillic=1|NumAscii=3|NumUnknown=1|leave|");
}

}  // namespace
