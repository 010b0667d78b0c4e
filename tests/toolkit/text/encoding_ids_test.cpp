/*
 * Pins the mapping between encoding names and numeric ids in both directions. A table of spellings
 * fixes which rule wins for a name, and a sweep over ids checks that each assigned id gives a name
 * that reads back as the same id.
 */
#include "toolkit/text/encoding_ids.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
  const char* name;
  int id;
};

TEST(EncodingNameToId, ReadsNamesInRuleOrder) {
  // Case is ignored, and small differences in spelling choose the rule: url_rfc3986 is 13, but
  // with a hyphen it only counts as a name starting with url and gives 4. An unknown name starting
  // with base still gives 1, while qp-76 gives 0.
  const NameCase cases[] = {
      {"base64", 1},        {"Base-64", 1},         {"base 64", 1},       {"BASE64", 1},
      {"base64_mime", 24},  {"Base32", 7},          {"base58", 17},       {"base64url", 20},
      {"base-url", 20},     {"basemime", 24},       {"baseX", 1},         {"q", 15},
      {"Q", 15},            {"B", 16},              {"b", 16},            {"qp", 2},
      {"quoted-printable", 2}, {"qp-76", 0},        {"hexlower", 25},     {"hex-lower", 25},
      {"hex lower", 25},    {"hex_lower", 25},      {"hex", 3},           {"hexadecimal", 3},
      {"url", 4},           {"url_rfc1738", 11},    {"url_rfc2396", 12},  {"url_rfc3986", 13},
      {"URL_OAUTH", 14},    {"url-rfc3986", 4},     {"urlsomething", 4},  {"ansi", 6},
      {"ascii", 6},         {"us-ascii", 6},        {"ASCII-85", 26},     {"ascii85", 26},
      {"asc", 6},           {"modBase64", 10},      {"fingerprint", 18},  {"thumbprint", 18},
      {"json", 22},         {"x-json", 22},         {"declist", 23},      {"dec", 19},
      {"decimal", 19},      {"uu", 8},              {"uuencode", 8},      {"eda", 21},
      {"", 0},              {"bogus", 0},           {"\tbase64\r\n", 1},  {"utf-8", 0},
  };
  for (const NameCase& c : cases) EXPECT_EQ(encodingNameToId(c.name), c.id) << "name '" << c.name << "'";
}

// Null is not treated like an unknown name, which gives 0.
TEST(EncodingNameToId, NullNameIsBase64) { EXPECT_EQ(encodingNameToId(nullptr), 1); }

TEST(EncodingIdToName, EveryIdRoundTripsAndUnknownIdsGiveBase64) {
  for (int id = -2; id <= 120; ++id) {
    const std::string name = encodingIdToName(id);
    // Ids 5 and 9 are gaps inside the range and must behave like ids outside it.
    const bool assigned = id >= 1 && id <= 26 && id != 5 && id != 9;
    if (assigned)
      EXPECT_EQ(encodingNameToId(name.c_str()), id) << "id " << id << " name " << name;
    else
      EXPECT_EQ(name, "base64") << "id " << id;
  }
  EXPECT_STREQ(encodingIdToName(24), "base64_mime");
  EXPECT_STREQ(encodingIdToName(10), "modBase64");
}

}  // namespace
