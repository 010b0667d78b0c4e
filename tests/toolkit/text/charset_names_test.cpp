/*
 * Checks the lookup from charset name to code page, the way back to one canonical name, and
 * CharsetSpec, which joins both with a byte order mark preference. Expected values come from a
 * tab-separated fixture and from case tables in the tests. The fixture is compared with the
 * generated table in both directions, so a name missing from either side fails. Results for the
 * ANSI and OEM pages depend on two environment variables, which are set again before each test.
 */
#include "toolkit/text/charset_names.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "toolkit/text/charset_table.h"

namespace {

// The process code pages come from the stand-in layer's environment.
class CharsetNames : public ::testing::Test {
 protected:
  // Runs before each test and overwrites existing values (the last argument), so the 1251 set by
  // AnsiFollowsTheProcessCodePage cannot leak into another test. The cases rely on these numbers:
  // "" and "ansi" expect 1252, "OEM" expects 437.
  void SetUp() override {
    setenv("KEYSTONE_ACP", "1252", 1);
    setenv("KEYSTONE_OEMCP", "437", 1);
  }
};

std::string canonical(int page) {
  CharBuilder out("junk");
  if (!codePageToCharsetName(page, out)) return "<none:" + std::string(out.getString()) + ">";
  return out.getString();
}

struct Row {
  int page;
  std::string canonical;  // "-" for none
  std::vector<std::string> names;
};

// The transcription kept apart from the generator (see the file's header).
std::vector<Row> readFixture() {
  std::ifstream in(ks::test::SourceDir() / "tests/toolkit/text/data/charset_names.tsv");
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) cells.push_back(cell);
    // Braced initialisers run from left to right, so at() throws on a row with fewer than two
    // cells before begin() + 2 is formed. A row with exactly two cells gets an empty name list.
    Row r{std::stoi(cells.at(0)), cells.at(1), {cells.begin() + 2, cells.end()}};
    rows.push_back(r);
  }
  return rows;
}

TEST_F(CharsetNames, EveryTranscribedNameResolvesToItsCodePage) {
  const std::vector<Row> rows = readFixture();
  // The lower bounds here and at the end of the test catch a missing or shortened fixture, with
  // which the loop would pass while checking little or nothing.
  ASSERT_GT(rows.size(), 170u);
  size_t names = 0;
  for (const Row& r : rows) {
    for (const std::string& n : r.names) {
      ++names;
      EXPECT_EQ(charsetNameToCodePageStr(n.c_str()), r.page) << "name '" << n << "'";
    }
    if (r.canonical == "-")
      EXPECT_EQ(canonical(r.page), "<none:>") << "page " << r.page;
    else
      EXPECT_EQ(canonical(r.page), r.canonical) << "page " << r.page;
  }
  EXPECT_GT(names, 460u);
}

TEST_F(CharsetNames, GeneratedTableHoldsNothingTheTranscriptionLacks) {
  std::vector<std::pair<std::string, int>> transcribed;
  for (const Row& r : readFixture())
    for (std::string n : r.names) {
      // The fixture spells names as transcribed while the table holds them with hyphens, so
      // underscores are changed before comparing.
      for (char& c : n)
        if (c == '_') c = '-';
      transcribed.emplace_back(n, r.page);
    }
  for (unsigned i = 0; i < charset_table::kNameCount; ++i) {
    const auto& e = charset_table::kNames[i];
    bool found = false;
    for (const auto& t : transcribed) found = found || (t.first == e.name && t.second == e.codePage);
    EXPECT_TRUE(found) << e.name << " -> " << e.codePage;
    if (i > 0) {
      // Strictly rising order also rules out a name that is listed twice.
      EXPECT_LT(std::string(charset_table::kNames[i - 1].name), std::string(e.name));
    }
  }
}

// name -> code page -> canonical name -> code page -> the same canonical name.
// The one canonical name that is an accepted name of another page:
// "csiso2022jp" (50221) is a name of 50220.
TEST_F(CharsetNames, NamesRoundTripThroughTheirCanonicalName) {
  for (unsigned i = 0; i < charset_table::kNameCount; ++i) {
    const auto& e = charset_table::kNames[i];
    const int page = charsetNameToCodePageStr(e.name);
    ASSERT_EQ(page, e.codePage) << e.name;
    CharBuilder name;
    if (!codePageToCharsetName(page, name)) continue;  // pages reachable only by name
    // Canonical names are compared below, not page numbers, because pages can share a name: 20932
    // is called "euc-jp", but that name leads to 51932.
    const int again = charsetNameToCodePageStr(name.getString());
    ASSERT_NE(again, 0) << e.name << " -> " << page << " -> " << name.getString();
    if (page == 50221)
      EXPECT_EQ(again, 50220);
    else
      EXPECT_EQ(canonical(again), name.getString()) << e.name;
  }
}

struct LookupCase {
  const char* name;
  int page;
};

TEST_F(CharsetNames, NormalisationAndPrefixRules) {
  // Trimming, lower case and hyphens turn "  LATIN_1 \t" into "latin-1". Some names match by their
  // beginning, and the longer one has to win: "hex-lowerX" is 25, while "hexa" is 3. A BOM prefix
  // counts only at the front, so "utf-8-bom-" is unknown, and "bom-" leaves an empty name, which
  // means the ANSI page.
  const LookupCase cases[] = {
      {"  LATIN_1 \t", 28591}, {"l1", 28591},          {"us", 20127},          {"uu", 8},
      {"q", 15},               {"b", 16},              {"\"utf-8\"", 65001},   {"'utf-8'", 65001},
      {"no-bom-utf-16be", 1201}, {"bom-utf-8", 65001}, {"BOM-utf-8", 65001},   {"utf-8-bom-", 0},
      {"hexadecimal", 3},      {"hex_lower", 25},      {"hex-lowerX", 25},     {"hexlower", 25},
      {"hexa", 3},             {"quoted-printable", 2}, {"quotedXYZ", 2},      {"url-oauth", 14},
      {"url_oauth", 14},       {"gb18030", 936},       {"euc-jp", 51932},      {"x-user-defined", 50000},
      {"oem", 0},              {"ansi", 1252},         {"", 1252},             {" \r\n", 1252},
      {"bom-", 1252},          {"Shift_JIS", 932},     {"iso-8859-8 visual", 28598}, {"asmo-449", 709},
      {"utf-8 ", 65001},       {"unknown-charset", 0}, {"utf", 0},             {"base64_mime", 24},
      {"Default", 0},
  };
  for (const LookupCase& c : cases) EXPECT_EQ(charsetNameToCodePageStr(c.name), c.page) << "name '" << c.name << "'";
}

TEST_F(CharsetNames, LookupNormalisesTheCallersBuilderInPlace) {
  CharBuilder name("  \"Shift_JIS\" ");
  EXPECT_EQ(charsetNameToCodePage(name), 932);
  EXPECT_STREQ(name.getString(), "shift-jis");
  // The builder is rewritten even when the lookup fails, so a caller that needs the original
  // spelling must keep a copy.
  CharBuilder unknown("NO-BOM-Nothing");
  EXPECT_FALSE(isKnownCharsetName(unknown));
  EXPECT_STREQ(unknown.getString(), "nothing");
  EXPECT_TRUE(isKnownCharsetNameStr("UTF-8"));
  EXPECT_FALSE(isKnownCharsetNameStr("utf-9"));
}

TEST_F(CharsetNames, CanonicalNames) {
  const int pages[] = {37, 5, 1, 26, 99, 20932, 54936, 65001};
  // The mapping is not one to one: 1, 5 and 99 share "base64", and 54936 yields "gb18030" although
  // that name resolves to 936.
  const char* expected[] = {"ibm037", "base64", "base64", "ascii85", "base64", "euc-jp", "gb18030", "utf-8"};
  for (size_t i = 0; i < std::size(pages); ++i) EXPECT_EQ(canonical(pages[i]), expected[i]) << pages[i];
  for (int page : {0, -1, 28600, 709, 100, 65002}) EXPECT_EQ(canonical(page), "<none:>") << page;
  CharBuilder ansi;
  EXPECT_TRUE(ansiCharsetName(ansi));
  EXPECT_STREQ(ansi.getString(), "windows-1252");
}

struct CharsetCase {
  const char* name;
  bool result;
  int page;
  const char* canonicalName;
  BomPreference bom;  // starting from kBomNotGiven
};

TEST_F(CharsetNames, CharsetSpecSetByName) {
  // The results differ from the plain lookup in places: "oem" gives 437 here but 0 there, and
  // "x-user-defined" succeeds with page 0 instead of 50000. The match on "default" and on the BOM
  // prefix depends on case: "Default" fails, and "BOM-utf-8" finds its page but sets no
  // preference.
  const CharsetCase cases[] = {
      {nullptr, true, 1252, "windows-1252", kBomNotGiven},
      {"", true, 1252, "windows-1252", kBomNotGiven},
      {"bom-utf-8", true, 65001, "utf-8", kBomWrite},
      {"bom:utf-8", true, 65001, "utf-8", kBomWrite},
      {"no-bom:utf-16", true, 1200, "unicode", kBomOmit},
      {"no-bom-utf-16be", true, 1201, "unicodefffe", kBomOmit},
      {"BOM-utf-8", true, 65001, "utf-8", kBomNotGiven},
      {"x-user-defined", true, 0, "", kBomNotGiven},
      {"default", true, 0, "", kBomNotGiven},
      {"Default", false, 0, "", kBomNotGiven},
      {"OEM", true, 437, "ibm437", kBomNotGiven},
      {"oem", true, 437, "ibm437", kBomNotGiven},
      {"AnSi", true, 1252, "windows-1252", kBomNotGiven},
      {"asmo-449", true, 709, "", kBomNotGiven},
      {"gb18030", true, 936, "gb2312", kBomNotGiven},
      {"iso-2022-jp-1", true, 50221, "csiso2022jp", kBomNotGiven},
      {"hex", true, 3, "hex", kBomNotGiven},
      {"no-such-charset", false, 0, "", kBomNotGiven},
      {"bom-", true, 1252, "windows-1252", kBomWrite},
  };
  for (const CharsetCase& c : cases) {
    CharsetSpec chosen;
    // Starting from another charset shows that a failed or pageless name clears the old page and
    // name instead of leaving 28591 in place.
    chosen.setByCodePage(28591);
    const char* shown = c.name ? c.name : "(null)";
    EXPECT_EQ(chosen.setByName(c.name), c.result) << shown;
    EXPECT_EQ(chosen.getCodePage(), c.page) << shown;
    EXPECT_STREQ(chosen.getName(), c.canonicalName) << shown;
    EXPECT_EQ(chosen.bomPreference, c.bom) << shown;
  }
}

TEST_F(CharsetNames, CharsetSpecKeepsPreferenceAndClearKeepsIt) {
  CharsetSpec chosen;
  ASSERT_TRUE(chosen.setByName("no-bom:utf-16"));
  // A name without a BOM prefix changes the charset but leaves the earlier preference standing.
  ASSERT_TRUE(chosen.setByName("utf-8"));
  EXPECT_EQ(chosen.bomPreference, kBomOmit);
  EXPECT_TRUE(chosen.nameEquals("utf-8"));
  EXPECT_FALSE(chosen.nameEquals("UTF-8"));
  chosen.clear();
  EXPECT_EQ(chosen.getCodePage(), 0);
  EXPECT_STREQ(chosen.getName(), "");
  EXPECT_EQ(chosen.bomPreference, kBomOmit);
  // After clear() the name is empty, and null counts as equal to it.
  EXPECT_TRUE(chosen.nameEquals(nullptr));

  CharsetSpec other;
  other.setByName("bom-koi8-r");
  // Copying takes the preference along, so kBomOmit is replaced by the kBomWrite that "bom-koi8-r"
  // set.
  chosen.copyFrom(other);
  EXPECT_EQ(chosen.getCodePage(), 20866);
  EXPECT_STREQ(chosen.getName(), "koi8-r");
  EXPECT_EQ(chosen.bomPreference, kBomWrite);
}

TEST_F(CharsetNames, CharsetSpecSetByCodePage) {
  CharsetSpec chosen;
  chosen.setByCodePage(20932);
  EXPECT_EQ(chosen.getCodePage(), 20932);
  EXPECT_STREQ(chosen.getName(), "euc-jp");
  chosen.setByCodePage(709);  // resolves from names only
  EXPECT_EQ(chosen.getCodePage(), 0);
  EXPECT_STREQ(chosen.getName(), "");
  chosen.setByCodePage(7);
  EXPECT_EQ(chosen.getCodePage(), 7);
  EXPECT_STREQ(chosen.getName(), "base32");
}

TEST_F(CharsetNames, AnsiFollowsTheProcessCodePage) {
  // Changed after SetUp, so 1251 is found only if the lookup reads the variable when called and
  // does not keep an earlier value.
  setenv("KEYSTONE_ACP", "1251", 1);
  EXPECT_EQ(charsetNameToCodePageStr(""), 1251);
  CharsetSpec chosen;
  EXPECT_TRUE(chosen.setByName(nullptr));
  EXPECT_STREQ(chosen.getName(), "windows-1251");
}

}  // namespace
