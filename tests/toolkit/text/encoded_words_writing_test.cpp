/*
 * Compares the encoded words TextCodec writes with exact strings, and checks longer output by
 * reading it back, with QB_DecodeToUtf8 or with Python. The writers append to the CharBuilder they
 * are given, so one builder can collect several words in a row. A separate test covers
 * decodeStarEncoded, which goes the other way and turns percent-encoded parameter values into
 * utf-8.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/text/python_peer_helpers.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/text/encoded_words.h"
#include "toolkit/text/text_codec.h"

namespace {

std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }
std::uint32_t len(const std::string& s) { return static_cast<std::uint32_t>(s.size()); }

TEST(EncodedWordsWriting, SingleWords) {
  TextCodec codec;
  CharBuilder out;
  codec.encodeBWord("abc", 3, "utf-8", out);
  out.appendChar('|');
  // With a null charset a Q word is labelled utf-8, whereas a B word with a null charset, further
  // down, is not written at all.
  codec.encodeQWord("a b", 3, nullptr, out);
  out.appendChar('|');
  codec.encodeQWord("x,y", 3, "", out);
  // The setting stays on the codec for later calls: x,y keeps its comma in the word before this
  // line and gets =2C in the word after it.
  codec.encodeCommaInQWords = true;
  out.appendChar('|');
  codec.encodeQWord("x,y", 3, "utf-8", out);
  out.appendChar('|');
  // A charset name cannot end the word or the header line.
  codec.encodeBWord("a", 1, "utf-8?\r\nBcc: x", out);
  // In the last word the question mark, CR, LF and space are gone from the charset name, which
  // leaves utf-8Bcc:x.
  EXPECT_EQ(str(out), "=?utf-8?B?YWJj?=|=?utf-8?Q?a_b?=|=?utf-8?Q?x,y?=|=?utf-8?Q?x=2Cy?=|=?utf-8Bcc:x?B?YQ==?=");
  CharBuilder none;
  codec.encodeBWord("abc", 3, nullptr, none);
  codec.encodeBWord("abc", 0, "utf-8", none);
  EXPECT_EQ(none.getSize(), 0u);
}

TEST(EncodedWordsWriting, FoldedWords) {
  TextCodec codec;
  NullLog log;
  const struct {
    std::string in;
    int codePage;
    std::string out;
  } cases[] = {
      {"plain text", 65001, "plain text"},
      {" \t ", 65001, " \t "},
      {"caf\xC3\xA9", 65001, "=?utf-8?B?Y2Fmw6k=?="},
      // A line end never reaches the header unencoded, ISO-2022 pages
      // included.
      {"a\r\nBcc: x", 65001, "=?utf-8?B?YQ0KQmNjOiB4?="},
      {"a\r\nBcc: x", 50220, "=?utf-8?B?YQ0KQmNjOiB4?="},
      {"a$b", 50220, "=?utf-8?B?YSRi?="},
  };
  for (const auto& c : cases) {
    CharBuilder out;
    EXPECT_TRUE(codec.encodeBWordsFolded(c.in.data(), len(c.in), true, c.codePage, "utf-8", out, &log));
    EXPECT_EQ(str(out), c.out) << c.in;
  }
  // 61 bytes of non-ASCII text: folded into words of 18 characters.
  std::string long8;
  // Thirty two-byte characters and the exclamation mark make 31 characters, too many for one word
  // of 18.
  for (int i = 0; i < 30; ++i) long8 += "\xC3\xA9";
  long8 += "!";
  CharBuilder out;
  EXPECT_TRUE(codec.encodeBWordsFolded(long8.data(), len(long8), true, 65001, "utf-8", out, &log));
  const std::string text = str(out);
  EXPECT_EQ(text.substr(0, 10), "=?utf-8?B?");
  EXPECT_NE(text.find("?=\r\n =?utf-8?B?"), std::string::npos) << text;
  // The search starts at the LF of the last fold, so a lone CR after that fold would be found.
  EXPECT_EQ(text.find('\r', text.rfind("\r\n") + 1), std::string::npos);
  CharBuilder decoded(text.c_str());
  // Decodes in place. White space between neighbouring words is not part of the text, so the folds
  // must vanish without a trace.
  QB_DecodeToUtf8(decoded, nullptr);
  EXPECT_EQ(str(decoded), long8);

  CharBuilder q;
  std::string longQ(70, 'a');
  longQ += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(codec.encodeQWordsFolded(longQ.data(), len(longQ), true, 65001, "utf-8", q));
  CharBuilder qDecoded(str(q).c_str());
  QB_DecodeToUtf8(qDecoded, nullptr);
  EXPECT_EQ(str(qDecoded), longQ);
  CharBuilder plain;
  // With the third argument false even plain ASCII becomes a word, while the B cases above pass
  // true and leave plain text alone.
  EXPECT_TRUE(codec.encodeQWordsFolded("ab", 2, false, 65001, "utf-8", plain));
  EXPECT_EQ(str(plain), "=?utf-8?Q?ab?=");
}

TEST(EncodedWordsWriting, WordForCharset) {
  TextCodec codec;
  // The input is bytes already in the named charset: 82 A0 is base64-encoded as gqA= without
  // conversion. Input passes unchanged only when all of it is well-formed words, so the asterisk,
  // which is not base64, gets its text encoded again. Shift_JIS comes out as B, the other charsets
  // here as Q.
  const struct {
    std::string in;
    const char* charset;
    std::string out;
  } cases[] = {
      {"=?utf-8?Q?a?= =?utf-8?B?YQ==?=", "utf-8", "=?utf-8?Q?a?= =?utf-8?B?YQ==?="},  // already words
      {"x =?utf-8?Q?a?=", "utf-8", "=?utf-8?Q?x_=3D=3Futf-8=3FQ=3Fa=3F=3D?="},       // plain text around: encoded
      {"=?utf-8?Q?a?=\r\nBcc: y", "utf-8", "=?utf-8?Q?=3D=3Futf-8=3FQ=3Fa=3F=3D=0D=0ABcc:_y?="},
      {"=?utf-8?B?*?=", "utf-8", "=?utf-8?Q?=3D=3Futf-8=3FB=3F*=3F=3D?="},
      {"\x82\xA0", "Shift_JIS", "=?Shift_JIS?B?gqA=?="},
      {"\xE9", "iso-8859-1", "=?iso-8859-1?Q?=E9?="},
  };
  for (const auto& c : cases) {
    CharBuilder out;
    EXPECT_TRUE(codec.encodeWordForCharset(c.in.data(), len(c.in), c.charset, out));
    EXPECT_EQ(str(out), c.out) << c.in;
  }
}

TEST(EncodedWordsWriting, StarEncodedValues) {
  const struct {
    const char* value;
    const char* defaultCharset;
    std::string out, charset;
  } cases[] = {
      {"utf-8''%E2%82%AC", nullptr, "\xE2\x82\xAC", "utf-8"},
      {"iso-8859-1''%E9", nullptr, "\xC3\xA9", "iso-8859-1"},
      {"plain", nullptr, "plain", ""},
      // RFC 2231's own example: charset, language, value.
      {"us-ascii'en-us'This%20is%20%2A%2A%2Afun%2A%2A%2A", nullptr, "This is ***fun***", "us-ascii"},
      {"ISO-8859-1'fr'caf%E9's", nullptr, "caf\xC3\xA9's", "iso-8859-1"},
      {"caf%E9", "windows-1252", "caf\xC3\xA9", ""},
      {"x-unknown''%C3%A9", nullptr, "\xC3\xA9", "x-unknown"},
  };
  for (const auto& c : cases) {
    // The two starting values tell the outputs apart: the decoded text is appended after the angle
    // bracket, while the old charset name is replaced.
    CharBuilder value(c.value), out("<"), charset("old");
    EXPECT_TRUE(decodeStarEncoded(value, c.defaultCharset, out, charset, nullptr));
    EXPECT_EQ(str(out), "<" + c.out) << c.value;
    EXPECT_EQ(str(charset), c.charset) << c.value;
  }
}

// Our words read by Python's email.header.decode_header, on random text.
TEST(EncodedWordsWriting, AgainstEmailHeader) {
  const auto dir = ks::test::MakeTempDir("words_peer");
  std::mt19937 rng(2047);
  TextCodec codec;
  NullLog log;
  std::vector<std::string> texts, words;
  for (int i = 0; i < 120; ++i) {
    std::string t;
    const int size = 1 + static_cast<int>(rng() % 120);
    for (int k = 0; k < size; ++k) {
      const unsigned r = rng() % 10;
      // Half of the draws give printable ASCII from 0x21 to 0x7E, including the question marks,
      // equals signs and underscores that a Q word must escape.
      if (r < 5) t += static_cast<char>(0x21 + rng() % 0x5E);
      else if (r < 6) t += ' ';
      else if (r < 8) t += "\xC3\xA9";
      else t += "\xE6\x97\xA5";
    }
    texts.push_back(t);
    CharBuilder out;
    if (i % 2)
      codec.encodeBWordsFolded(t.data(), len(t), true, 65001, "utf-8", out, &log);
    else
      codec.encodeQWordsFolded(t.data(), len(t), true, 65001, "utf-8", out);
    words.push_back(str(out));
  }
  std::vector<std::string> back;
  // All words go to Python in one run, and results are matched to texts by position.
  if (!text_test::runCodecPeer("decode_header", words, dir, back)) GTEST_SKIP() << "python3 not available";
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(back[i], texts[i]) << words[i];
}

}  // namespace
