/*
 * Checks the Base58 and Ascii85 functions of TextCodec in both directions, with fixed tables,
 * malformed texts and Python as an independent peer. Outputs are often seeded with a short prefix,
 * which shows that the codec appends and leaves earlier content alone. A refusal is judged by the
 * false result and by the exact text RecordingLog gathered, which errorLine rebuilds from the bare
 * message. The peer tests draw repeatable inputs from randomInputs and are skipped when the first
 * runCodecPeer call fails.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "tests/toolkit/text/python_peer_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/text/text_codec.h"

namespace {

std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}
std::string str(const CharBuilder& b) { return std::string(b.getString(), b.getSize()); }
std::uint32_t len(const std::string& s) { return static_cast<std::uint32_t>(s.size()); }

// Takes two digits at a time, so "626262" becomes "bbb"; a lone digit at the end would be dropped.
std::string unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// The log line of an error message ("" for none).
std::string errorLine(const char* message) { return message ? "error:" + std::string(message) + "|" : ""; }

// Lengths run from 0 to maxLength inclusive, so empty inputs can occur. The C++ standard fixes the
// sequence of mt19937, so a failing index can be reproduced from the seed.
std::vector<std::string> randomInputs(std::uint32_t seed, int count, int maxLength) {
  std::mt19937 rng(seed);
  std::vector<std::string> inputs;
  for (int i = 0; i < count; ++i) {
    std::string s(rng() % (maxLength + 1), '\0');
    // Runs of zero bytes now and then: leading '1's and 'z' groups.
    const bool zeros = rng() % 4 == 0;
    // The && binds tighter than the ?:, so about half the bytes become zero in a string picked for
    // zeros, and the others get plain random bytes.
    for (char& c : s) c = zeros && rng() % 2 ? '\0' : static_cast<char>(rng());
    inputs.push_back(s);
  }
  return inputs;
}

// The published Bitcoin vectors and the short cases of the codec's own rules.
TEST(Base58, Vectors) {
  // Each leading zero byte becomes a '1', and the rest is one big number in base 58. "000001"
  // gives "11" for its two zero bytes and '2' for the value 1; "ff" is 255 = 4 * 58 + 23, the
  // digits '5' and 'Q'.
  const struct {
    const char* hex;
    const char* text;
  } cases[] = {
      {"", ""},
      {"00", "1"},
      {"01", "2"},
      {"39", "z"},
      {"000001", "112"},
      {"ff", "5Q"},
      {"61", "2g"},
      {"626262", "a3gV"},
      {"636363", "aPEr"},
      {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
      {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
      {"516b6fcd0f", "ABnLTmg"},
      {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
      {"572e4794", "3EFU7m"},
      {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
      {"10c8511e", "Rt5zm"},
      {"00000000000000000000", "1111111111"},
      {"000111d38e5fc9071ffcd20b4a763cc9ae4f252bb4e48fd66a835e252ada93ff480d6dd43dc62a641155a5",
       "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"},
  };
  for (const auto& c : cases) {
    const std::string bytes = unhex(c.hex);
    CharBuilder text("<");
    EXPECT_TRUE(TextCodec::encodeBase58(bytes.data(), len(bytes), text, nullptr)) << c.hex;
    EXPECT_EQ(str(text), std::string("<") + c.text) << c.hex;
    ByteBuffer back;
    back.append("<", 1);
    RecordingLog log;
    EXPECT_TRUE(TextCodec::decodeBase58(c.text, back, &log)) << c.text;
    EXPECT_EQ(str(back), "<" + bytes) << c.text;
    EXPECT_EQ(log.lines, "") << c.text;
  }
  // Null input counts as empty in both directions, even with a length of 5.
  ByteBuffer out;
  EXPECT_TRUE(TextCodec::decodeBase58(nullptr, out, nullptr));
  CharBuilder text;
  EXPECT_TRUE(TextCodec::encodeBase58(nullptr, 5, text, nullptr));
  EXPECT_EQ(text.getSize(), 0u);
}

// '0', 'I', 'O', 'l' and the blank are outside the alphabet and give error 2; a byte with the top
// bit set gives error 1. Good digits in front of it must not reach the output.
TEST(Base58, BadTextIsRefusedWithItsMessage) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"0", "base58 decode error 2"},  {"1I", "base58 decode error 2"}, {"O", "base58 decode error 2"},
      {"abl", "base58 decode error 2"}, {"2g ", "base58 decode error 2"}, {"2g\xC3\xA9", "base58 decode error 1"},
      {"\x80", "base58 decode error 1"},
  };
  for (const auto& c : cases) {
    ByteBuffer out;
    RecordingLog log;
    EXPECT_FALSE(TextCodec::decodeBase58(c.text, out, &log)) << c.text;
    EXPECT_EQ(log.lines, errorLine(c.error)) << c.text;
    EXPECT_EQ(out.getSize(), 0u) << c.text;
  }
}

// A number too large for the caller's area: the whole last word overflows
// (3), or only the bytes of a partial first word would be needed (4).
TEST(Base58, AreaTooSmall) {
  // "5R" is 4 * 58 + 24 = 256, one more than a byte holds. 2^32 needs five bytes, so "7YXq9H"
  // fails at both capacities, but with different codes.
  const struct {
    const char* text;
    std::uint32_t capacity;
    const char* error;
  } cases[] = {
      {"5Q", 1, nullptr},  // 255 fits one byte
      {"5R", 1, "base58 decode error 4"},  // 256
      {"7YXq9G", 4, nullptr},  // 2^32 - 1
      {"7YXq9H", 4, "base58 decode error 3"},  // 2^32
      {"7YXq9H", 3, "base58 decode error 4"},
      {"5R0", 1, "base58 decode error 4"},  // the overflow comes before the bad digit
      {"5I", 1, "base58 decode error 2"},
  };
  for (const auto& c : cases) {
    std::uint8_t area[8] = {};
    // Goes in as the capacity and comes back as the size of the result, so each row has to set it
    // afresh.
    std::uint32_t length = c.capacity;
    RecordingLog log;
    EXPECT_EQ(TextCodec::base58ToBinary(c.text, area, &length, &log), c.error == nullptr) << c.text;
    EXPECT_EQ(log.lines, errorLine(c.error)) << c.text;
    if (!c.error) {
      EXPECT_EQ(length, c.capacity) << c.text;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(area), length), std::string(length, '\xFF')) << c.text;
    }
  }
  std::uint32_t length = 4;
  EXPECT_FALSE(TextCodec::base58ToBinary(nullptr, nullptr, &length, nullptr));
}

TEST(Base58, LengthBound) {
  const std::string most(TextCodec::kMaxBase58Bytes, '\x7F');
  CharBuilder text;
  ASSERT_TRUE(TextCodec::encodeBase58(most.data(), len(most), text, nullptr));
  ByteBuffer back;
  ASSERT_TRUE(TextCodec::decodeBase58(text.getString(), back, nullptr));
  EXPECT_EQ(str(back), most);

  // Leading zero bytes cost nothing and are not counted.
  const std::string over = std::string(3, '\0') + most + "x";
  RecordingLog log;
  CharBuilder none;
  EXPECT_FALSE(TextCodec::encodeBase58(over.data(), len(over), none, &log));
  EXPECT_EQ(log.lines, errorLine("base58 input too long"));
  // Too many digits, and a number of more bytes than the encoder takes.
  for (std::uint32_t digits : {TextCodec::kMaxBase58Bytes * 138 / 100 + 2, TextCodec::kMaxBase58Bytes * 1367 / 1000}) {
    // A byte takes log 256 / log 58, about 1.3657, Base58 digits. The first count, 1.38 per byte
    // plus 2, is more than an accepted number can need. The second, 1.367 per byte, is barely
    // above the ratio, so the size of the number has to give it away, not the digit count.
    const std::string text = "11" + std::string(digits, 'z');
    RecordingLog decodeLog;
    ByteBuffer none;
    EXPECT_FALSE(TextCodec::decodeBase58(text.c_str(), none, &decodeLog)) << digits;
    EXPECT_EQ(decodeLog.lines, errorLine("base58 input too long")) << digits;
  }
}

// Python's integers as the peer: random bytes, zero runs at the front.
TEST(Base58, LikePythonIntegers) {
  const auto dir = ks::test::MakeTempDir("base58_peer");
  auto inputs = randomInputs(58, 300, 80);
  std::vector<std::string> expected;
  if (!text_test::runCodecPeer("b58encode", inputs, dir, expected)) GTEST_SKIP() << "python3 not available";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    CharBuilder text;
    ASSERT_TRUE(TextCodec::encodeBase58(inputs[i].data(), len(inputs[i]), text, nullptr));
    EXPECT_EQ(str(text), expected[i]) << i;
    ByteBuffer back;
    // Decodes Python's text rather than our own, so this direction is checked even where the
    // encoder differs.
    ASSERT_TRUE(TextCodec::decodeBase58(expected[i].c_str(), back, nullptr));
    EXPECT_EQ(str(back), inputs[i]) << i;
  }
}

TEST(Ascii85, Encode) {
  // Four bytes become five characters, and a last group of n bytes becomes n + 1. Only a whole
  // group of zeros shrinks to 'z': seven zero bytes give 'z' for four and "!!!!" for three.
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", ""},
      {std::string(1, '\0'), "!!"},
      {std::string(4, '\0'), "z"},
      {std::string(5, '\0'), "z!!"},
      {std::string(7, '\0'), "z!!!!"},
      {"abc", "@:E^"},
      {"abcd", "@:E_W"},
      {"\xFF\xFF\xFF\xFF", "s8W-!"},
  };
  for (const auto& c : cases) {
    CharBuilder out("<~");
    EXPECT_TRUE(TextCodec::encodeAscii85(c.bytes.data(), len(c.bytes), out)) << c.text;
    EXPECT_EQ(str(out), std::string("<~") + c.text) << c.text;
  }
}

TEST(Ascii85, Decode) {
  // A leading "<~" is optional, and "~>" ends the text whatever follows. A last group of n
  // characters yields n - 1 bytes, so "zz!!" is 4 + 4 + 1 = 9 zero bytes and a lone "!" yields
  // none.
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"  \r\n", ""},
      {"<~@:E^~>", "abc"},
      {" \t<~@:E^~>ignored", "abc"},
      {"@:E^ \r\n", "abc"},
      {"@:E_W", "abcd"},
      {"@:\r\nE_W", "abcd"},
      {"z", std::string(4, '\0')},
      {"zz!!", std::string(9, '\0')},
      // A 'z' after a line break or a blank still stands for a zero group.
      {"@:E_W\nz", "abcd" + std::string(4, '\0')},
      {"@:E_W z", "abcd" + std::string(4, '\0')},
      {"s8W-!", "\xFF\xFF\xFF\xFF"},
      {"!", ""},
      {"<~", ""},
      {"<~~>", ""},
  };
  for (const auto& c : cases) {
    ByteBuffer out;
    out.append("<", 1);
    RecordingLog log;
    EXPECT_TRUE(TextCodec::decodeAscii85(CharBuilder(c.text), out, &log)) << c.text;
    EXPECT_EQ(str(out), "<" + c.bytes) << c.text;
    EXPECT_EQ(log.lines, "") << c.text;
  }
}

TEST(Ascii85, BadTextIsRefusedWithItsMessage) {
  // "s8W-!" is 2^32 - 1, the largest group. With two dots in the message, the first four digits
  // times 85 still fit in 32 bits and the fifth digit goes over; with one dot the product is
  // already too large. A short last group is filled up with 'u', worth 84, which is why "s8W-"
  // overflows although "s8W-!" does not.
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"v", "Invalid ascii85 input: char not in ascii85 alphabet."},
      {"@:E^~", "Invalid ascii85 input: char not in ascii85 alphabet."},
      {std::string("@:\0E^", 5), "Invalid ascii85 input: char not in ascii85 alphabet."},
      {"!!z!!", "Invalid ascii85 input: char not in ascii85 alphabet."},
      {"s8W-\"", "Invalid ascii85 input: integer overflow.."},
      {"s8W-#", "Invalid ascii85 input: integer overflow.."},
      {"uuuuu", "Invalid ascii85 input: integer overflow."},
      {"s8W-", "Invalid ascii85 input in final chunk: integer overflow.."},
      {"s8W.", "Invalid ascii85 input in final chunk: integer overflow."},
      {"uu", "Invalid ascii85 input in final chunk: integer overflow."},
  };
  for (const auto& c : cases) {
    ByteBuffer out;
    RecordingLog log;
    CharBuilder text;
    // The explicit length carries the row with a zero byte in the middle over whole.
    text.appendN(c.text.data(), len(c.text));
    EXPECT_FALSE(TextCodec::decodeAscii85(text, out, &log)) << c.text;
    EXPECT_EQ(log.lines, errorLine(c.error)) << c.text;
    EXPECT_EQ(out.getSize(), 0u) << c.text;
  }
}

// Python's base64.a85encode as the peer, then each side decodes the other's.
TEST(Ascii85, LikePython) {
  const auto dir = ks::test::MakeTempDir("ascii85_peer");
  auto inputs = randomInputs(85, 300, 700);
  std::vector<std::string> expected;
  if (!text_test::runCodecPeer("a85encode", inputs, dir, expected)) GTEST_SKIP() << "python3 not available";
  std::vector<std::string> ours;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    CharBuilder text;
    ASSERT_TRUE(TextCodec::encodeAscii85(inputs[i].data(), len(inputs[i]), text));
    EXPECT_EQ(str(text), expected[i]) << i;
    ours.push_back(str(text));
    ByteBuffer back;
    ASSERT_TRUE(TextCodec::decodeAscii85(text, back, nullptr)) << i;
    EXPECT_EQ(str(back), inputs[i]) << i;
  }
  std::vector<std::string> decoded;
  // An assertion rather than a skip: the peer has already run above, so a failure here is a real
  // one.
  ASSERT_TRUE(text_test::runCodecPeer("a85decode", ours, dir, decoded));
  EXPECT_EQ(decoded, inputs);
}

}  // namespace
