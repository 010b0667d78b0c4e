/*
 * Checks that encodeByEncodingId and decodeByEncodingId pick the right codec for a numeric id and
 * append its result. The tables name the encodings, and encodingNameToId turns each name into the
 * id, so the name lookup is exercised on the way. Ids without a codec are passed as bare numbers
 * and must be refused.
 */
#include "toolkit/text/binary_encodings.h"

#include <gtest/gtest.h>

#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/text/encoding_ids.h"

namespace {

std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}
std::uint32_t len(const std::string& s) { return static_cast<std::uint32_t>(s.size()); }

TEST(BinaryEncodings, EncodeById) {
  // FB FF splits into the six-bit values 62, 63 and 60, which the URL alphabet writes as "-_8".
  // base64url stops there, while modBase64 pads the same text to four characters with '='.
  const struct {
    const char* name;
    std::string bytes, text;
  } cases[] = {
      {"BASE64", "ABC", "QUJD"},
      {"base64url", "\xFB\xFF", "-_8"},
      {"modBase64", "\xFB\xFF", "-_8="},
      {"hex", "\x0A\x1B", "0A1B"},
      {"hexlower", "\x0A\x1B\xFF", "0a1bff"},
      {"base32", "f", "MY======"},
      {"qp", "caf\xE9", "caf=E9"},
      {"eda", "\x01\x02", "060"},
      {"ansi", "\xEF\xBB\xBF" "abc", "abc"},
      {"base64_mime", "ABC", "QUJD\r\n"},
      {"url", "a b,/\xE9", "a%20b,%2F%E9"},
      {"url_oauth", "~,", "~,"},
      {"url_rfc1738", "~$", "%7E$"},
      {"url_rfc2396", "~$", "~%24"},
      {"q", "x,y", "=?utf-8?Q?x=2Cy?="},
      {"b", "abc", "=?utf-8?B?YWJj?="},
  };
  for (const auto& c : cases) {
    const int id = encodingNameToId(c.name);
    CharBuilder out("ABC");
    EXPECT_TRUE(encodeByEncodingId(id, c.bytes.data(), len(c.bytes), out)) << c.name;
    // Appended: what the builder held stays as it was.
    EXPECT_EQ(std::string(out.getString(), out.getSize()), "ABC" + c.text) << c.name;
  }
  CharBuilder out;
  for (int id : {0, 5, 17, 19, 26, 99}) EXPECT_FALSE(encodeByEncodingId(id, "x", 1, out)) << id;
}

TEST(BinaryEncodings, DecodeById) {
  // base64url needs no padding: 3, 6 and 7 characters give 2, 4 and 5 bytes. The "q" and "b" rows
  // decode encoded words to utf-8, so the iso-8859-1 byte E9 comes out as C3 A9, and text outside
  // the word is kept.
  const struct {
    const char* name;
    std::string text, bytes;
  } cases[] = {
      {"base64", " QUJD\r\n", "ABC"},
      {"base64url", "-_8", "\xFB\xFF"},
      {"base64url", "QUJDRA", "ABCD"},
      {"base64url", "QUJDREU", "ABCDE"},
      {"modBase64", "-_8=", "\xFB\xFF"},
      {"hex", " 0a1B ", "\x0A\x1B"},
      {"hexlower", "ff", "\xFF"},
      {"base32", "MY======", "f"},
      {"qp", "caf=E9=\r\n!", "caf\xE9!"},
      {"eda", "060", "\x01\x02"},
      {"ansi", "\xE9", "\xE9"},
      {"q", "=?iso-8859-1?Q?caf=E9?=", "caf\xC3\xA9"},
      {"b", "x =?utf-8?B?YWJj?=", "x abc"},
      {"url", "a+b%2F%e9", "a b/\xE9"},
      {"url_rfc2396", "%7E", "~"},
  };
  for (const auto& c : cases) {
    const int id = encodingNameToId(c.name);
    ByteBuffer out;
    out.append("<", 1);
    EXPECT_TRUE(decodeByEncodingId(id, c.text.data(), len(c.text), out)) << c.name << " " << c.text;
    EXPECT_EQ(str(out), "<" + c.bytes) << c.name << " " << c.text;
  }
  ByteBuffer out;
  // Shorter than the list for encoding: 5, 19 and 99 are not tried here, and 8 is refused in this
  // direction.
  for (int id : {0, 8, 17, 26}) EXPECT_FALSE(decodeByEncodingId(id, "x", 1, out)) << id;
  EXPECT_FALSE(decodeByEncodingId(kEncQp, "", 0, out));  // an empty text is no quoted-printable
}

}  // namespace
