/*
 * Checks percent-encoding and decoding byte by byte. All three encoders get the same input, so
 * their table shows which characters each one leaves alone; the decoder cases lean towards broken
 * escapes.
 */
#include "toolkit/core/url_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"

namespace {

TEST(CoreUrlEncoding, EncodersKeepTheirSafeSets) {
  const std::string all = "a b,c~d/$+!*'()\xE9";
  const struct {
    bool (*encode)(const void*, std::uint32_t, CharBuilder&);
    const char* text;
  } cases[] = {
      {urlEncodeBytes, "a%20b,c~d%2F%24%2B%21%2A%27%28%29%E9"},
      {urlEncodeBytesRfc1738, "a%20b,c%7Ed%2F$+!*'()%E9"},
      {urlEncodeBytesRfc2396, "a%20b%2Cc~d%2F%24%2B!*'()%E9"},
  };
  for (const auto& c : cases) {
    // The leading "<" must survive, since the encoders append.
    CharBuilder out("<");
    EXPECT_TRUE(c.encode(all.data(), std::uint32_t(all.size()), out));
    EXPECT_EQ(std::string(out.getString()), std::string("<") + c.text);
  }
  CharBuilder out;
  EXPECT_TRUE(urlEncodeBytes(std::string(1, '\0').data(), 1, out));
  EXPECT_STREQ(out.getString(), "%00");
}

TEST(CoreUrlEncoding, DecoderReadsEveryEscapeByItsFormula) {
  // A wrong digit still yields a byte: "%2g" gives 0x30. An escape cut off by the end of the text
  // is dropped, so "100%" gives "100" and "%4" gives nothing, and decoding still succeeds.
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"a+b%20c%2f", "a b c/"}, {"100%", "100"},  {"%4", ""},       {"%e9", "\xE9"},
      {"%zz", "\x43"},          {"%2g", "\x30"}, {"x%00y", std::string("x\0y", 3)},
  };
  for (const auto& c : cases) {
    ByteBuffer out;
    EXPECT_TRUE(urlDecodeToBytes(c.text, out));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), c.bytes) << c.text;
  }
  // Decoding happens in place, and the size of 3 counts the decoded NUL.
  CharBuilder sb("x%00y");
  EXPECT_TRUE(urlDecodeSb(sb));
  EXPECT_EQ(std::string(sb.getString(), sb.getSize()), std::string("x\0y", 3));
  CharBuilder empty("%4");
  EXPECT_TRUE(urlDecodeSb(empty));
  EXPECT_EQ(empty.getSize(), 0u);
}

}  // namespace
