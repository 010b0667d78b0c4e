/*
 * Decodes the encoded words of mail headers in two ways and checks the test for well-formed text.
 * QB_DecodeToUtf8 converts each word from its charset and rewrites the text in place, while
 * decodeEncodedWordsRaw appends the undecoded charset's bytes to a buffer and leaves the text
 * alone. Neither gives up on damaged input: what can be decoded is kept and the call returns true.
 */
#include "toolkit/text/encoded_words.h"

#include <gtest/gtest.h>

#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"

namespace {

std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}

TEST(EncodedWords, DecodeToUtf8) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"=?utf-8?B?YWJj?= =?utf-8?Q?d_e?=", "abcd e"},
      {"x =?utf-8?Q?a?= y", "x a y"},
      {"=?8bit?Q?a?=", "a"},
      {"=?8BIT?Q?caf=C3=A9?=", "caf\xC3\xA9"},
      {"abc =?utf-8?Q", "abc "},
      {"abc =?utf-8?Q?x", "abc "},
      {"abc =?utf-8", "abc "},
      {"=?utf-8?B?YQBi?=", "ab"},  // zero bytes left out
      {"=?iso-8859-1?Q?caf=E9?=", "caf\xC3\xA9"},
      {"=?ISO-8859-1?q?caf=E9?=\t =?windows-1251?B?0OPs?=", "caf\xC3\xA9\xD0\xA0\xD0\xB3\xD0\xBC"},
      {"=?shift_jis?B?gqCCog==?=", "\xE3\x81\x82\xE3\x81\x84"},
      {"=?x-unknown?Q?=E9?=", "\xE9"},  // an unknown charset keeps its bytes
      {"=?utf-8?Q?" "?=", ""},
      {"  plain  ", "  plain  "},
      {"   ", ""},
      {"no words", "no words"},
      // RFC 2047's own examples.
      {"=?ISO-8859-1?Q?a?= b", "a b"},
      {"=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=", "ab"},
      {"=?ISO-8859-1?Q?a_b?=", "a b"},
      {"=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=", "a b"},
      {"=?US-ASCII?Q?Keith_Moore?=", "Keith Moore"},
      {"=?ISO-8859-1?Q?Andr=E9?= Pirard", "Andr\xC3\xA9 Pirard"},
      // A folded header: the line end and blank between two words go too.
      {"=?utf-8?Q?a?=\r\n =?utf-8?Q?b?=", "ab"},
      {"=?iso-2022-jp?B?GyRCJCIbKEI=?=", "\xE3\x81\x82"},
  };
  for (const auto& c : cases) {
    CharBuilder text(c.in.c_str());
    EXPECT_TRUE(QB_DecodeToUtf8(text, nullptr));
    EXPECT_EQ(std::string(text.getString(), text.getSize()), c.out) << c.in;
  }
}

TEST(EncodedWords, WellFormed) {
  // Any "=?" must open a complete word, even one that is there by chance, as in the query string.
  // "= ?" with a blank between doesn't count.
  const struct {
    const char* text;
    bool wellFormed;
  } cases[] = {
      {"", true},
      {"plain = ? text", true},
      {"=?utf-8?Q?a?= and =?x?B?YQ==?=", true},
      {"/find?q=?b?x", false},
      {"=?utf-8?Q?a?= then =?bad", false},
      {"=?utf-8?Q?no end", false},
      {"a=?", false},
  };
  for (const auto& c : cases) EXPECT_EQ(encodedWordsWellFormed(CharBuilder(c.text)), c.wellFormed) << c.text;
}

TEST(EncodedWords, FailedConversionIsLoggedAndDecodingGoesOn) {
  VexmoorLog log;
  // Half a UTF-16 unit, then a good word.
  CharBuilder text("=?utf-16le?Q?x?= =?utf-8?Q?ok?=");
  EXPECT_TRUE(QB_DecodeToUtf8(text, &log));
  EXPECT_STREQ(text.getString(), "ok");
  CharBuilder rendered;
  log.getText(rendered);
  EXPECT_NE(std::string(rendered.getString()).find("Errors in decoding from the specified charset."),
            std::string::npos)
      << rendered.getString();
}

TEST(EncodedWords, RawBytes) {
  // Here E9 stays as it is and the zero byte is kept, where the UTF-8 form converts the one and
  // leaves out the other. Leading blanks and the blanks after a word are dropped; the one before a
  // word stays.
  const struct {
    std::string in, out;
  } cases[] = {
      {"  x =?iso-8859-1?Q?caf=E9?=  y", "x caf\xE9y"},
      {"=?utf-8?B?YQBi?=", std::string("a\0b", 3)},
      {"=?8bit?Q?a?= =?x?B?YWJj?=", "aabc"},
      {"a =?utf-8?Q?b", "a "},
  };
  for (const auto& c : cases) {
    CharBuilder text(c.in.c_str());
    ByteBuffer out;
    // The "<" shows that the output is appended to, not replaced.
    out.append("<", 1);
    EXPECT_TRUE(decodeEncodedWordsRaw(text, out));
    EXPECT_EQ(str(out), "<" + c.out) << c.in;
    EXPECT_EQ(std::string(text.getString()), c.in);
  }
}

}  // namespace
