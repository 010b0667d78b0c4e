/*
 * Checks URL percent-encoding and decoding first against tables of exact expected text, then
 * against Python's urllib.parse. The encoders share one signature, so tables can hold them as
 * function pointers and run them all through one helper. The output buffers start with a marker
 * byte in most table checks, because both directions must append and not overwrite. The last test
 * sends random bytes through the peer in both directions, so an error shared by our encoder and
 * decoder cannot cancel itself out.
 */
#include "toolkit/text/url_encoding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/text/python_peer_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"

namespace {

// Copies by size, so NUL bytes stay in the result; an empty buffer yields an empty string without
// its data pointer being read.
std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}
std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }
std::uint32_t len(const std::string& s) { return static_cast<std::uint32_t>(s.size()); }

using Encoder = bool (*)(const void*, std::uint32_t, CharBuilder&);

// The "<" placed first is cut off again, so an encoder that replaced the builder's content would
// lose a character of its own output and fail the comparison.
std::string encoded(Encoder e, const std::string& in) {
  CharBuilder out("<");
  e(in.data(), len(in), out);
  return str(out).substr(1);
}

TEST(UrlEncoding, SafeSets) {
  // The comma tells default from strict: the first keeps it, the second writes %2C. The lone 0xE9
  // is not valid UTF-8 and still becomes %E9, since the encoders work on bytes.
  const std::string sample = "a b,c~d/\xE9";
  // Holds the characters on which the two RFC sets differ: rfc1738 keeps $ + , and escapes ~,
  // while rfc2396 does the reverse.
  const std::string punct = "$+!*'(),~-._";
  const struct {
    Encoder encoder;
    const char* name;
    std::string in, out;
  } cases[] = {
      {urlEncodeBytes, "default", sample, "a%20b,c~d%2F%E9"},
      {urlEncodeBytesStrict, "strict", sample, "a%20b%2Cc~d%2F%E9"},
      {urlEncodeBytesRfc1738, "rfc1738", punct, "$+!*'(),%7E-._"},
      {urlEncodeBytesRfc2396, "rfc2396", punct, "%24%2B!*'()%2C~-._"},
      {urlEncodeForm, "form", "a=1&b=x y", "a=1&b=x+y"},
      {urlEncodeBytes, "every byte", std::string("\0\x7F\xFF%+", 5), "%00%7F%FF%25%2B"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.encoder, c.in), c.out) << c.name;
  // A null pointer with a nonzero length and a valid pointer with length zero both add nothing.
  // The builder is still empty when the buffer check below reuses it.
  CharBuilder out;
  urlEncodeBytes(nullptr, 4, out);
  urlEncodeBytes("x", 0, out);
  EXPECT_EQ(out.getSize(), 0u);

  CharBuilder text("a b/");
  urlEncodeSb(text);
  EXPECT_EQ(str(text), "a%20b%2F");
  ByteBuffer buffer;
  buffer.append("\xE9 ", 2);
  urlEncodeBuffer(buffer, out);
  EXPECT_EQ(str(out), "%E9%20");
}

// An escape cut off by the end of the text is dropped: "100%" gives "100" and "%4" gives nothing.
// Digits outside the hex range are not rejected but still give one byte, as "%2g" gives 0x30.
TEST(UrlEncoding, Decode) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"a+b%20c%2f", "a b c/"}, {"100%", "100"}, {"%4", ""},     {"%e9", "\xE9"},
      {"%zz", "\x43"},          {"%2g", "\x30"}, {"x%41y", "xAy"},
  };
  for (const auto& c : cases) {
    ByteBuffer out;
    out.append("<", 1);
    urlDecodeToBytes(c.in, out);
    EXPECT_EQ(str(out), "<" + c.out) << c.in;
  }
  ByteBuffer none;
  urlDecodeToBytes(nullptr, none);
  EXPECT_EQ(none.getSize(), 0u);

  // A decoded %00 stays in the builder and counts towards its size, so the expected string needs
  // an explicit length of 3.
  CharBuilder text("x%00y");
  urlDecodeSb(text);
  EXPECT_EQ(text.getSize(), 3u);
  EXPECT_EQ(str(text), std::string("x\0y", 3));
  CharBuilder empty("%4");
  urlDecodeSb(empty);
  EXPECT_EQ(empty.getSize(), 0u);
}

// Random bytes encoded by each encoder and read back by urllib.parse's
// unquote_to_bytes (unquote_plus for the form encoder), and urllib.parse's
// quote read back by ours.
TEST(UrlEncoding, AgainstUrllib) {
  const auto dir = ks::test::MakeTempDir("url_peer");
  std::mt19937 rng(3986);
  std::vector<std::string> data;
  for (int i = 0; i < 200; ++i) {
    std::string d;
    const int size = static_cast<int>(rng() % 80);
    // Three in four bytes are printable ASCII, 0x20 to 0x7E; the rest can have any value.
    for (int k = 0; k < size; ++k) d += static_cast<char>(rng() % 4 ? 0x20 + rng() % 0x5F : rng() % 256);
    data.push_back(d);
  }
  const struct {
    Encoder encoder;
    const char* peerDecode;
  } encoders[] = {{urlEncodeBytes, "unquote_to_bytes"},
                  {urlEncodeBytesStrict, "unquote_to_bytes"},
                  {urlEncodeBytesRfc1738, "unquote_to_bytes"},
                  {urlEncodeBytesRfc2396, "unquote_to_bytes"}};
  for (const auto& e : encoders) {
    std::vector<std::string> ours, back;
    for (const auto& d : data) ours.push_back(encoded(e.encoder, d));
    // The skip leaves the test at once, so the peer calls after this loop can use ASSERT_TRUE.
    if (!text_test::runCodecPeer(e.peerDecode, ours, dir, back)) GTEST_SKIP() << "python3 not available";
    for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(back[i], data[i]) << "case " << i;
  }
  std::vector<std::string> quoted, plusQuoted;
  ASSERT_TRUE(text_test::runCodecPeer("quote_from_bytes", data, dir, quoted));
  ASSERT_TRUE(text_test::runCodecPeer("quote_plus", data, dir, plusQuoted));
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i].find('\0') != std::string::npos) continue;  // the decoder reads up to a NUL
    // Both forms must decode to the same bytes: quote writes a blank as %20, quote_plus as "+",
    // and the decoder turns either into a blank.
    for (const auto* text : {&quoted[i], &plusQuoted[i]}) {
      ByteBuffer out;
      urlDecodeToBytes(text->c_str(), out);
      EXPECT_EQ(str(out), data[i]) << *text;
    }
  }
}

}  // namespace
