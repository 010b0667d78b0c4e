/*
 * Checks the conversion between utf-8 and GSM 7-bit text, held one septet to a byte, in both
 * directions. Fixed tables cover escapes, folding and dropped input, and a loop then sends each
 * septet except the escape through decode and encode. Characters without a septet are left out and
 * the call still succeeds.
 */
#include "toolkit/text/gsm7.h"

#include <gtest/gtest.h>

#include <string>

#include "toolkit/core/byte_buffer.h"

namespace {

std::string str(const ByteBuffer& b) {
  // An empty buffer gives an empty string without its data pointer being used.
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}

std::string encode(const std::string& utf8) {
  ByteBuffer out;
  EXPECT_TRUE(utf8ToGsm7(utf8.data(), static_cast<std::uint32_t>(utf8.size()), out));
  return str(out);
}

std::string decode(const std::string& septets) {
  ByteBuffer out;
  EXPECT_TRUE(gsm7ToUtf8(septets.data(), static_cast<std::uint32_t>(septets.size()), out, nullptr));
  return str(out);
}

TEST(Gsm7, Encode) {
  // The explicit length 11 keeps the zero septet for the at sign, which would otherwise end the
  // string. The literal is split before the 5 because a hex escape would swallow that digit.
  const struct {
    std::string in, out;
  } cases[] = {
      {"Hello @ $5_", std::string("Hello \x00 \x02" "5\x11", 11)},
      {"{x}", "\x1B\x28x\x1B\x29"},
      {"\xE2\x82\xAC", "\x1B\x65"},
      {"\x0C", "\x1B\x0A"},
      {"^\\[~]|", "\x1B\x14\x1B\x2F\x1B\x3C\x1B\x3D\x1B\x3E\x1B\x40"},
      {"\xC3\x83\xC3\xB4", "Ao"},       // folded to the base letter
      {"\xC3\x97\xC3\x9E", ""},         // multiplication sign, thorn
      {"\xC3\x90", "D"},                // eth
      {"\xC3\xA9\xC3\x85\xC3\xA0", "\x05\x0E\x7F"},
      {"\xC2\xA3\xC2\xBF\xC2\xA7", "\x01\x60\x5F"},
      {"\xCE\x94\xCE\xA9", "\x10\x15"},
      {"\xE4\xB8\xAD", ""},             // CJK: dropped byte by byte
      {"a\xE2\x82", "a"},               // cut euro sign
      {"`", ""},                        // the grave accent has no septet
      {"\t\x7F", ""},
      {"\r\n", "\r\n"},
      {"\xC3" "A", "A"},                // a lead without its continuation
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, encode(c.in)) << c.in;
}

TEST(Gsm7, Decode) {
  const struct {
    std::string in, out;
  } cases[] = {
      {std::string("Hello \x00 \x02" "5\x11", 11), "Hello @ $5_"},
      {"\x1B\x28x\x1B\x29\x1B\x65\x1B\x0A", "{x}\xE2\x82\xAC\x0C"},
      {"\x1B\x41", ""},
      {"ab\x1B", "ab"},
      {"\x80\xFF", ""},
      {"\x60", "\xC2\xBF"},
      {"\x09", "\xC3\x87"},
      {"\x10\x7F\x24\x40", "\xCE\x94\xC3\xA0\xC2\xA4\xC2\xA1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, decode(c.in));
}

TEST(Gsm7, EverySeptetRoundTrips) {
  for (int s = 0; s < 0x80; ++s) {
    // 0x1B only introduces a two-septet character, so alone it decodes to nothing and cannot
    // round-trip.
    if (s == 0x1B) continue;
    const std::string septet(1, static_cast<char>(s));
    const std::string text = decode(septet);
    ASSERT_FALSE(text.empty()) << s;
    EXPECT_EQ(septet, encode(text)) << s;
  }
}

TEST(Gsm7, NullAndEmpty) {
  ByteBuffer out;
  // A null pointer counts as empty input whatever length comes with it.
  EXPECT_TRUE(utf8ToGsm7(nullptr, 5, out));
  EXPECT_TRUE(gsm7ToUtf8("x", 0, out, nullptr));
  EXPECT_EQ(0u, out.getSize());
}

}  // namespace
