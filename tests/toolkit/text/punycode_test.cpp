/*
 * Checks Punycode encoding and decoding against known strings, against Python's codec and against
 * each other. The tests hold their text as UTF-32 or UTF-8 and go through encode and decode, which
 * wrap it in a MultiString and hand back the success flag next to the resulting bytes. The digit,
 * bias and UTF-32 entry points are also called directly. The comparison with Python is skipped
 * when the peer cannot run, and the fixed tables need nothing outside the process.
 */
#include "toolkit/text/punycode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/text/python_peer_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"

namespace {

std::string utf8Of(const std::u32string& s) {
  MultiString m;
  m.appendUtf32N(s.data(), static_cast<std::uint32_t>(s.size()));
  return m.getUtf8();
}

// The source is built from a NUL-terminated pointer, so a U+0000 in the text would cut it short;
// randomTexts puts an 'x' in its place. out is filled even when the result is false.
bool encode(const std::string& utf8, std::string& out) {
  MultiString source(utf8.c_str()), result;
  const bool ok = punycodeEncode(source, result, nullptr);
  out = result.getUtf8();
  return ok;
}

bool decode(const std::string& text, std::string& out) {
  // The result already holds "<", so a decoder that replaced the text instead of appending to it
  // would fail here. The marker is cut off again before the caller compares.
  MultiString source(text.c_str()), result("<");
  const bool ok = punycodeDecode(source, result, nullptr);
  const std::string all = result.getUtf8();
  EXPECT_EQ(all.substr(0, 1), "<") << text;
  out = all.substr(1);
  return ok;
}

// RFC 3492, 7.1: the sample strings (A to S) with their encodings; the
// encoder writes lower-case digits and keeps the case of basic code points.
TEST(Punycode, Rfc3492Samples) {
  const struct {
    std::u32string text;
    const char* encoded;
  } cases[] = {
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"\u4ED6\u5011\u7232\u4EC0\u9EBD\u4E0D\u8AAA\u4E2D\u6587", "ihqwctvzc91f659drss3x8bo0yb"},
      {U"\u0050\u0072\u006F\u010D\u0070\u0072\u006F\u0073\u0074\u011B\u006E\u0065\u006D\u006C\u0075\u0076\u00ED"
       U"\u010D\u0065\u0073\u006B\u0079",
       "Proprostnemluvesky-uyb24dma41a"},
      {U"\u05DC\u05DE\u05D4\u05D4\u05DD\u05E4\u05E9\u05D5\u05D8\u05DC\u05D0\u05DE\u05D3\u05D1\u05E8\u05D9\u05DD"
       U"\u05E2\u05D1\u05E8\u05D9\u05EA",
       "4dbcagdahymbxekheh6e0a7fei0b"},
      {U"\u092F\u0939\u0932\u094B\u0917\u0939\u093F\u0928\u094D\u0926\u0940\u0915\u094D\u092F\u094B\u0902\u0928"
       U"\u0939\u0940\u0902\u092C\u094B\u0932\u0938\u0915\u0924\u0947\u0939\u0948\u0902",
       "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd"},
      {U"\u306A\u305C\u307F\u3093\u306A\u65E5\u672C\u8A9E\u3092\u8A71\u3057\u3066\u304F\u308C\u306A\u3044\u306E"
       U"\u304B",
       "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
      {U"\uC138\uACC4\uC758\uBAA8\uB4E0\uC0AC\uB78C\uB4E4\uC774\uD55C\uAD6D\uC5B4\uB97C\uC774\uD574\uD55C\uB2E4"
       U"\uBA74\uC5BC\uB9C8\uB098\uC88B\uC744\uAE4C",
       "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c"},
      {U"\u043F\u043E\u0447\u0435\u043C\u0443\u0436\u0435\u043E\u043D\u0438\u043D\u0435\u0433\u043E\u0432\u043E"
       U"\u0440\u044F\u0442\u043F\u043E\u0440\u0443\u0441\u0441\u043A\u0438",
       "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
      {U"\u0050\u006F\u0072\u0071\u0075\u00E9\u006E\u006F\u0070\u0075\u0065\u0064\u0065\u006E\u0073\u0069\u006D"
       U"\u0070\u006C\u0065\u006D\u0065\u006E\u0074\u0065\u0068\u0061\u0062\u006C\u0061\u0072\u0065\u006E\u0045"
       U"\u0073\u0070\u0061\u00F1\u006F\u006C",
       "PorqunopuedensimplementehablarenEspaol-fmd56a"},
      {U"\u0054\u1EA1\u0069\u0073\u0061\u006F\u0068\u1ECD\u006B\u0068\u00F4\u006E\u0067\u0074\u0068\u1EC3\u0063"
       U"\u0068\u1EC9\u006E\u00F3\u0069\u0074\u0069\u1EBF\u006E\u0067\u0056\u0069\u1EC7\u0074",
       "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g"},
      {U"\u0033\u5E74\u0042\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"\u5B89\u5BA4\u5948\u7F8E\u6075\u002D\u0077\u0069\u0074\u0068\u002D\u0053\u0055\u0050\u0045\u0052\u002D"
       U"\u004D\u004F\u004E\u004B\u0045\u0059\u0053",
       "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
      {U"\u0048\u0065\u006C\u006C\u006F\u002D\u0041\u006E\u006F\u0074\u0068\u0065\u0072\u002D\u0057\u0061\u0079"
       U"\u002D\u305D\u308C\u305E\u308C\u306E\u5834\u6240",
       "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
      {U"\u3072\u3068\u3064\u5C4B\u6839\u306E\u4E0B\u0032", "2-u9tlzr9756bt3uc0v"},
      {U"\u004D\u0061\u006A\u0069\u3067\u004B\u006F\u0069\u3059\u308B\u0035\u79D2\u524D",
       "MajiKoi5-783gue6qz075azm5e"},
      {U"\u30D1\u30D5\u30A3\u30FC\u0064\u0065\u30EB\u30F3\u30D0", "de-jg4avhby1noc0d"},
      {U"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},
      {U"-> $1.00 <-", "-> $1.00 <--"},
      // The codec's own cases.
      {U"b\u00FCcher", "bcher-kva"},
      {U"B\u00FCcher", "Bcher-kva"},
      {U"abc", "abc-"},
      {U"\u00FC", "tda"},
      {U"", ""},
      // Not taken for PDF data, which the charset converter passes as it is.
      {U"%PDF-1.4 \u00E9", "%PDF-1.4 -j4a"},
  };
  // Worked by hand, U+00FC alone gives a delta of 0xFC - 0x80 = 124. The first threshold is 1, so
  // the first digit is 1 + 123 % 35 = 19 ('t') and 3 goes on; the next is 1 + 2 % 35 = 3 ('d') and
  // 0 goes on, written as 'a'. A text of basic code points alone still gets the closing '-', so
  // "abc" becomes "abc-".
  for (const auto& c : cases) {
    const std::string text = utf8Of(c.text);
    std::string out;
    EXPECT_TRUE(encode(text, out)) << c.encoded;
    EXPECT_EQ(out, c.encoded);
    EXPECT_TRUE(decode(c.encoded, out)) << c.encoded;
    EXPECT_EQ(out, text) << c.encoded;
  }
}

TEST(Punycode, Decode) {
  // A digit ends its number only when it is below the threshold, which starts at 1. 'b' is 1, so
  // after "b" another digit is due. "ib9b" reads as 8 + 1 * 35 + 35 * 1225 + 1 * 12250 = 55168,
  // and 128 + 55168 is 0xD800, a surrogate.
  const struct {
    const char* text;
    bool ok;
    std::u32string decoded;
  } cases[] = {
      {"BCHER-KVA", true, U"B\u00FCCHER"},  // digits in upper case
      {"xn--bcher-kva", true, U"xn--b\u00CAcher"},  // no IDNA prefix handling
      {"-abc", false, U""},   // a leading '-' is read as a digit
      {"abc-!", false, U""},  // no digit
      {"abc-\xC3\xA9", false, U""},
      {"b", false, U""},  // the text ends inside a number
      {"99999999999", false, U""},  // the weight overflows
      // Values beyond Unicode and in the surrogate range are refused.
      {"2n7c", true, U"\U00010000"},
      {"dn32g", true, U"\U0010FFFF"},
      {"ib9b", false, U""},   // U+D800
      {"zy0c", false, U""},   // U+DFFF
      {"a-rc4g", false, U""},  // a, U+D800
      {"en32g", false, U""},  // U+110000
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(decode(c.text, out), c.ok) << c.text;
    // A refused text must leave nothing behind the marker, not even the basic code points ahead of
    // the bad number, as in "a-rc4g".
    EXPECT_EQ(out, c.ok ? utf8Of(c.decoded) : "") << c.text;
  }
}

TEST(Punycode, Helpers) {
  // Digits 0 to 25 are letters and 26 to 35 are '0' to '9', so '7' reads as 26 + 7 = 33. The flag
  // selects upper case. 36, one past the highest digit, is the answer for a byte that is no digit.
  EXPECT_EQ(punycodeEncodeDigit(0, false), 'a');
  EXPECT_EQ(punycodeEncodeDigit(25, true), 'Z');
  EXPECT_EQ(punycodeEncodeDigit(26, false), '0');
  EXPECT_EQ(punycodeEncodeDigit(35, false), '9');
  EXPECT_EQ(punycodeDecodeDigit('7'), 33u);
  EXPECT_EQ(punycodeDecodeDigit('q'), 16u);
  EXPECT_EQ(punycodeDecodeDigit('Q'), 16u);
  EXPECT_EQ(punycodeDecodeDigit('-'), 36u);
  EXPECT_EQ(punycodeDecodeDigit(0xE9), 36u);
  EXPECT_EQ(punycodeAdapt(0, 1, true), 0u);
  // In integer arithmetic this is 36 + 900 / 63 = 50. The leading 36 comes from one round of the
  // loop that scales a large delta down.
  EXPECT_EQ(punycodeAdapt(700 * 455, 1, true), 36u + 36 * 25 / (25 + 38));

  // Code points that overflow the delta: the encoder refuses them.
  ByteBuffer utf32, out;
  // After U+0080 the distance to 0xFFFFFFFF is multiplied by the two possible positions, and that
  // product no longer fits in 32 bits.
  for (std::uint32_t v : {0x80u, 0xFFFFFFFFu}) utf32.appendUInt32LE(v);
  utf32.appendByte(1);  // a tail shorter than a code point is ignored
  EXPECT_FALSE(punycodeEncodeUtf32(utf32, out));
  utf32.clear();
  utf32.appendUInt32LE(0x10FFFF);
  ASSERT_TRUE(punycodeEncodeUtf32(utf32, out));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), "dn32g");
}

// The same seed gives the same texts on every run, so an index in a failure message can be
// reproduced.
std::vector<std::string> randomTexts(std::uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    std::u32string s;
    // Mostly from one small block, as real labels are, sometimes from all
    // of Unicode.
    const char32_t block = 0x80 + rng() % 0x3000;
    // Up to 39 code points; a count of 0 leaves an empty text in the list, which the peer and the
    // codec must handle too.
    for (int n = rng() % 40; n > 0; --n) {
      char32_t c;
      switch (rng() % 4) {
        case 0: c = 0x20 + rng() % 0x5F; break;
        case 1: c = rng() % 0x110000; break;
        default: c = block + rng() % 64;
      }
      // A NUL would end the text early in encode, and surrogates have no valid UTF-8 form.
      if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) c = 'x';
      s += c;
    }
    texts.push_back(utf8Of(s));
  }
  return texts;
}

// Python's punycode codec as the peer, both ways.
TEST(Punycode, LikePython) {
  const auto dir = ks::test::MakeTempDir("punycode_peer");
  const auto texts = randomTexts(3492, 400);
  std::vector<std::string> expected;
  if (!text_test::runCodecPeer("punycode_encode", texts, dir, expected)) GTEST_SKIP() << "python3 not available";
  std::vector<std::string> ours;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string out, back;
    ASSERT_TRUE(encode(texts[i], out)) << i;
    EXPECT_EQ(out, expected[i]) << i;
    ours.push_back(out);
    ASSERT_TRUE(decode(expected[i], back)) << i;
    EXPECT_EQ(back, texts[i]) << i;
  }
  std::vector<std::string> decoded;
  // An ASSERT instead of a skip: the first peer call has already shown that Python runs.
  ASSERT_TRUE(text_test::runCodecPeer("punycode_decode", ours, dir, decoded));
  EXPECT_EQ(decoded, texts);
}

// Long texts of distinct code points: the insertion order is worked out in
// n log n, not by moving the text for every code point.
TEST(Punycode, LongTexts) {
  std::u32string s;
  for (char32_t c = 0x4E00; c < 0x4E00 + 200000; ++c) s += (c >= 0xD800 && c <= 0xDFFF) ? U'a' : c;
  // The size is even, so each even index is paired with an odd one and each element moves exactly
  // once. The text ends up reversed, from U+35B3F down to U+4E00. Code points are inserted in
  // rising order, so each new one lands in front of the earlier ones, the costly case for a
  // decoder that shifts the text.
  for (std::size_t i = 0; i < s.size(); i += 2) std::swap(s[i], s[s.size() - 1 - i]);
  const std::string text = utf8Of(s);
  std::string encoded, back;
  ASSERT_TRUE(encode(text, encoded));
  ASSERT_TRUE(decode(encoded, back));
  // Compared as a bool, since a failing EXPECT_EQ would print both texts, each several hundred
  // kilobytes long.
  EXPECT_TRUE(back == text);
}

}  // namespace
