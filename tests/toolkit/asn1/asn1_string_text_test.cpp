// Text preparation for the 8-bit string types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/asn1/asn1_string_text.h"

namespace {

// A null out means the exact replacement text is left open, and then just the 7-bit check applies.
struct TextCase {
  bool (*prepare)(const char*, CharBuilder&);
  const char* in;
  const char* out;
};

TEST(Asn1StringText, EightBitTypes) {
  const std::vector<TextCase> cases = {
      {toNumericText, "12 ab-3", "12 3"},
      {toIa5Text, "plain ascii", "plain ascii"},
      {toPrintableText, "a_b*c", "a_b*c"},  // the character set is not enforced
      {toIa5Text, "caf\xC3\xA9", nullptr},
      {toVisibleText, "\xE6\x97\xA5\xE6\x9C\xAC x", nullptr},
      {toNumericText, "4\xC3\xA9" "2", "42"},
      {toIa5Text, "", ""},
  };
  for (const auto& c : cases) {
    CharBuilder out;
    ASSERT_TRUE(c.prepare(c.in, out)) << c.in;
    // A null string counts as empty text, as the row with empty input needs.
    const std::string text = out.getString() ? out.getString() : "";
    if (c.out) {
      EXPECT_EQ(text, c.out) << c.in;
    }
    // The loop variable is unsigned because a plain char may be signed, and 0xC3 would then be
    // negative and pass as below 0x80.
    for (unsigned char ch : text) EXPECT_LT(ch, 0x80) << c.in;
  }
  CharBuilder t61;
  EXPECT_TRUE(toT61Bytes("abc", t61));
  EXPECT_STREQ(t61.getString(), "abc");
}

}  // namespace
