// Random text in every code page the converter serves, through the
// converter and the string classes (MultiString from utf-8 and from
// UTF-16, CharBuilder), both ways, and against iconv and ICU where they
// know the page. Long texts cross every block the classes stage through.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/toolkit/text/peers/charset_peers_helpers.h"

using namespace charset_peers;

namespace {

constexpr int kSingleByte[] = {
    37,    437,   500,   708,   720,   737,   775,   850,   852,   855,   857,   858,   860,   861,   862,
    863,   864,   865,   866,   869,   870,   874,   875,   1026,  1047,  1140,  1141,  1142,  1143,  1144,
    1145,  1146,  1147,  1148,  1149,  1250,  1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,  10000,
    10004, 10005, 10006, 10007, 10010, 10017, 10021, 10029, 10079, 10081, 10082, 20105, 20106, 20107, 20108,
    20127, 20261, 20269, 20273, 20277, 20278, 20280, 20284, 20285, 20290, 20297, 20420, 20423, 20424, 20838,
    20866, 20871, 20880, 20905, 20924, 21025, 21866, 28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598,
    28599, 28603, 28605, 38598, 55000};
constexpr int kMultiByte[] = {932, 936, 949, 950, 1361, 10001, 51932, 51936, 51949};
constexpr int kUnicode[] = {1200, 1201, 12000, 12001, 65005, 65006, 65000, 65001};
// The stateful pages and the page each is written through.
constexpr struct {
  int page, base;
} kStateful[] = {{50220, 932}, {50221, 932}, {50222, 932}, {50225, 949}, {52936, 936}};

bool isStateful(int cp) {
  for (const auto& s : kStateful)
    if (s.page == cp) return true;
  return false;
}

// A character (as utf-8) the page holds: the converter writes it and reads
// it back, and so does each peer that knows the page, to the same bytes.
bool holds(int cp, const std::string& c, const std::string& iconvPage, const std::string& icuPage) {
  const Result bytes = viaConverter(65001, cp, c);
  if (!bytes.ok || bytes.out.empty()) return false;
  const Result back = viaConverter(cp, 65001, bytes.out);
  if (!back.ok || back.out != c) return false;
  if (isStateful(cp)) return true;  // the peers' shift sequences are compared on whole texts
  if (!iconvPage.empty()) {
    const Result peer = viaIconv(iconvPage, "UTF-8", c);
    if (!peer.ok || peer.out != bytes.out) return false;
  }
  if (!icuPage.empty()) {
    const Result peer = viaIcu(icuPage, "UTF-8", c);
    if (!peer.ok || peer.out != bytes.out) return false;
  }
  return true;
}

// The characters of a page, found from its bytes (every byte, every pair)
// or, for the Unicode forms, drawn from all planes.
std::vector<std::string> repertoire(int cp, std::mt19937& rng) {
  int base = cp;
  for (const auto& s : kStateful)
    if (s.page == cp) base = s.base;
  const std::string iconvPage = isStateful(cp) ? "" : iconvName(cp);
  const std::string icuPage = isStateful(cp) ? "" : icuName(cp);
  std::vector<std::string> chars;
  auto consider = [&](const std::string& c) {
    if (holds(cp, c, iconvPage, icuPage)) chars.push_back(c);
  };
  bool unicode = false;
  for (int u : kUnicode) unicode = unicode || u == cp;
  if (unicode) {
    for (int k = 0; k < 3000; ++k) {
      char32_t c = rng() % 0x10FFFF + 1;
      if (c >= 0xD800 && c < 0xE000) c -= 0x800;
      consider(utf8Of(c));
    }
    return chars;
  }
  for (int b = 1; b < 256; ++b) {
    const Result c = viaConverter(base, 65001, std::string(1, static_cast<char>(b)));
    if (c.ok && !c.out.empty()) consider(c.out);
  }
  bool multi = base != cp;
  for (int m : kMultiByte) multi = multi || m == cp;
  if (!multi) return chars;
  for (int lead = 0x81; lead < 0xFF; ++lead) {
    for (int trail = 0x40; trail < 0xFF; ++trail) {
      const Result c = viaConverter(base, 65001, std::string{static_cast<char>(lead), static_cast<char>(trail)});
      if (c.ok && c.out.size() >= 2 && static_cast<unsigned char>(c.out[0]) >= 0x80) consider(c.out);
    }
  }
  return chars;
}

// Runs of the page's characters between runs of ASCII and line ends, so
// that the stateful pages shift often.
std::string randomText(const std::vector<std::string>& chars, std::size_t count, std::mt19937& rng) {
  std::vector<std::string> ascii;
  for (const std::string& c : chars)
    if (c.size() == 1) ascii.push_back(c);
  std::string text;
  std::size_t n = 0;
  while (n < count) {
    const bool wide = ascii.empty() || rng() % 2 == 0;
    const std::vector<std::string>& pool = wide ? chars : ascii;
    for (std::size_t k = 1 + rng() % 12; k > 0 && n < count; --k, ++n) text += pool[rng() % pool.size()];
    if (rng() % 8 == 0 && !ascii.empty()) text += '\n';
  }
  return text;
}

void checkText(int cp, const std::string& text) {
  const Result direct = viaConverter(65001, cp, text);
  ASSERT_TRUE(direct.ok) << cp;
  const Result back = viaConverter(cp, 65001, direct.out);
  EXPECT_TRUE(back.ok) << cp;
  // Mac Arabic reads runs of its directional bytes in visual order, so a
  // text written in logical order comes back with those runs reversed.
  if (cp != 10004) {
    EXPECT_TRUE(back.out == text) << cp << ": read back, " << firstDifference(back.out, text);
  }

  const Result fromUtf8 = viaMultiStringUtf8(text, cp);
  EXPECT_TRUE(fromUtf8.ok) << cp;
  EXPECT_TRUE(fromUtf8.out == direct.out) << cp << ": MultiString from utf-8, "
                                          << firstDifference(fromUtf8.out, direct.out);
  const Result fromUtf16 = viaMultiStringUtf16(text, cp);
  EXPECT_TRUE(fromUtf16.ok) << cp;
  EXPECT_TRUE(fromUtf16.out == direct.out) << cp << ": MultiString from UTF-16, "
                                           << firstDifference(fromUtf16.out, direct.out);
  const Result builder = viaCharBuilder(65001, cp, text);
  EXPECT_TRUE(builder.ok) << cp;
  EXPECT_TRUE(builder.out == direct.out) << cp << ": CharBuilder, " << firstDifference(builder.out, direct.out);
  // A builder holds text: its appends drop trailing zero bytes, which a
  // little-endian UTF-16 or UTF-32 text may end in.
  const bool endsInZero = !direct.out.empty() && direct.out.back() == 0;
  if (!endsInZero) {
    const Result builderBack = viaCharBuilder(cp, 65001, direct.out);
    EXPECT_TRUE(builderBack.out == back.out) << cp << ": CharBuilder back, "
                                             << firstDifference(builderBack.out, back.out);
  }
  const Result set = multiStringFromBytes(cp, direct.out);
  EXPECT_TRUE(set.out == back.out) << cp << ": MultiString set from bytes, " << firstDifference(set.out, back.out);

  // The peers: the same bytes from a stateless page; for the stateful
  // pages and UTF-7, whose writers choose their own shifts, each side
  // reads the other's.
  const bool shifts = isStateful(cp) || cp == 65000;
  const std::string names[2] = {iconvName(cp), icuName(cp)};
  for (int which = 0; which < 2; ++which) {
    const std::string& name = names[which];
    if (name.empty()) continue;
    auto peer = [&](const std::string& to, const std::string& from, const std::string& in) {
      return which == 0 ? viaIconv(to, from, in) : viaIcu(to, from, in);
    };
    const char* who = which == 0 ? "iconv" : "ICU";
    const Result theirs = peer(name, "UTF-8", text);
    if (!theirs.ok) {
      // A stateful page whose peer holds fewer characters (iconv's
      // ISO-2022-JP has no IBM rows, no half-width katakana).
      EXPECT_TRUE(shifts) << who << " " << cp;
      continue;
    }
    if (!shifts) {
      EXPECT_TRUE(theirs.out == direct.out) << who << " " << cp << ": " << firstDifference(theirs.out, direct.out);
      continue;
    }
    const Result ourReading = viaConverter(cp, 65001, theirs.out);
    EXPECT_TRUE(ourReading.out == text) << who << " " << cp << ": their bytes read by us, "
                                        << firstDifference(ourReading.out, text);
    const Result theirReading = peer("UTF-8", name, direct.out);
    EXPECT_TRUE(theirReading.ok) << who << " " << cp;
    EXPECT_TRUE(theirReading.out == text) << who << " " << cp << ": our bytes read by them, "
                                          << firstDifference(theirReading.out, text);
  }
}

class ServedPages : public ::testing::TestWithParam<int> {};

TEST_P(ServedPages, RandomTextRoundTripsThroughEveryClass) {
  const int cp = GetParam();
  std::mt19937 rng(20261227u + static_cast<unsigned>(cp));
  const std::vector<std::string> chars = repertoire(cp, rng);
  ASSERT_GT(chars.size(), 20u) << cp;
  checkText(cp, randomText(chars, 3000, rng));
}

std::vector<int> servedPages() {
  std::vector<int> pages(std::begin(kSingleByte), std::end(kSingleByte));
  pages.insert(pages.end(), std::begin(kMultiByte), std::end(kMultiByte));
  pages.insert(pages.end(), std::begin(kUnicode), std::end(kUnicode));
  for (const auto& s : kStateful) pages.push_back(s.page);
  return pages;
}

INSTANTIATE_TEST_SUITE_P(Converter, ServedPages, ::testing::ValuesIn(servedPages()));

// Texts of 70,001 characters: the string classes stage long conversions in
// blocks, and a block boundary must not change a byte.
TEST(ServedPagesLong, BlocksDoNotShowInTheBytes) {
  for (int cp : {65000, 1200, 65001, 52936, 50225, 50220, 936, 932, 1252, 37}) {
    std::mt19937 rng(70001u + static_cast<unsigned>(cp));
    const std::vector<std::string> chars = repertoire(cp, rng);
    ASSERT_GT(chars.size(), 20u) << cp;
    checkText(cp, randomText(chars, 70001, rng));
  }
}

}  // namespace
