// Object identifier values: dotted text in and out, and the arc limit.
#include <gtest/gtest.h>

#include "toolkit/asn1/oid_value.h"

namespace {

struct DottedCase {
  const char* text;
  bool ok;
  int arcs;
  const char* back;
};

TEST(OidValue, ParseDotted) {
  // Parsing stops at an empty or non-numeric arc and keeps what came before, so "1..2" gives 1.
  // "-1" wraps to 4294967295, whereas 4294967296 or an eleventh arc fails.
  const std::vector<DottedCase> cases = {
      {"2.16.840.1.101.3.4.2.1", true, 9, "2.16.840.1.101.3.4.2.1"},
      {"1.2.840", true, 3, "1.2.840"},
      {"1.2.840.", true, 3, "1.2.840"},
      {"1..2", true, 1, "1"},
      {" 1. 002.+3", true, 3, "1.2.3"},
      {"-1", true, 1, "4294967295"},
      {"1.2.3.4.5.6.7.8.9.10", true, 10, "1.2.3.4.5.6.7.8.9.10"},
      {"1.2.3.4.5.6.7.8.9.10.11", false, 2, "9.9"},
      {"1.4294967295", true, 2, "1.4294967295"},
      {"1.4294967296", false, 2, "9.9"},
      {"", true, 0, ""},
      {"x", true, 0, ""},
  };
  for (const auto& c : cases) {
    OidValue v;
    // Preloading 9.9 shows that a failed parse leaves the old value, while a successful parse of
    // "" clears it.
    ASSERT_TRUE(v.parseDotted("9.9"));
    EXPECT_EQ(v.parseDotted(c.text), c.ok) << c.text;
    EXPECT_EQ(v.numArcs(), c.arcs) << c.text;
    CharBuilder out;
    v.toDotted(out);
    EXPECT_STREQ(out.getString() ? out.getString() : "", c.back) << c.text;
  }
}

TEST(OidValue, SetArcs) {
  OidValue v;
  CharBuilder empty;
  v.toDotted(empty);
  EXPECT_EQ(empty.getSize(), 0u);
  const std::int32_t three[] = {1, 3, 14};
  v.setArcs(three, 3);
  // Eleven arcs exceed the limit of ten and zero arcs are no value; both calls are ignored, so
  // 1.3.14 survives.
  std::int32_t eleven[11] = {};
  v.setArcs(eleven, 11);
  v.setArcs(eleven, 0);
  CharBuilder out;
  v.toDotted(out);
  EXPECT_STREQ(out.getString(), "1.3.14");
  EXPECT_EQ(v.arcData()[2], 14);
  EXPECT_FALSE(v.parseDotted(nullptr));
  EXPECT_EQ(v.numArcs(), 3);
}

}  // namespace
