// ByteBuffer's named encodings with the character-set layer linked: the
// one table of names for each direction.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/text/text_codec.h"

namespace {

template <std::size_t N>
std::string bytes(const char (&s)[N]) {
  // Drops only the closing NUL of the literal: "\x00\x7F\xFF" has N = 4 and gives 3 bytes, the
  // leading zero included.
  return std::string(s, N - 1);
}
std::string str(const ByteBuffer& b) {
  // Tests the size first, so the data pointer of an empty buffer is never used.
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}
std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

// Builds the expected text with the codec itself at a given line length. The qp cases thus check
// which length a name selects, not how lines are wrapped.
std::string qpWithLines(const std::string& data, std::uint32_t lineLength) {
  TextCodec codec;
  codec.setLineLength(lineLength);
  CharBuilder out;
  codec.encodeQuotedPrintable(data.data(), std::uint32_t(data.size()), out);
  return str(out);
}

TEST(NamedEncodings, EncodeByName) {
  // Sixty bytes fit on a line of 76 but not on one of 40 or 10, so choosing the wrong length
  // changes the text.
  const std::string longLine(60, 'q');
  // Case, outer white space and the hyphen in "base-64" do not matter, but the length suffix needs
  // a lower-case "qp-": "QP-40" falls back to 76. A length of 5 is raised to 10, and 0 means 76.
  // modBase64 keeps the padding that base64url drops. Decimal reads the bytes as one number, high
  // byte first, so 01 00 is 256 and leading zero bytes vanish.
  const struct {
    const char* name;
    std::string bytes, text;
  } cases[] = {
      {"BASE64", "ABC", "QUJD"},
      {" base-64\r\n", "ABC", "QUJD"},
      {"base64_mime", "ABC", "QUJD\r\n"},
      {"modBase64", "\xFB\xFF", "-_8="},
      {"base64url", "\xFB\xFF", "-_8"},
      {"Base32", "f", "MY======"},
      {"qp", "caf\xE9", "caf=E9"},
      {"quoted-printable", longLine, qpWithLines(longLine, 76)},
      {"qp-40", longLine, qpWithLines(longLine, 40)},
      {"qp-5", longLine, qpWithLines(longLine, 10)},
      {"qp-0", longLine, qpWithLines(longLine, 76)},
      {"QP-40", longLine, qpWithLines(longLine, 76)},
      {"HEX", "\x0A\x1B", "0A1B"},
      {"hexidecimal", "\xFF", "FF"},
      {"Hex-Lower", "\x0A\xFF", "0aff"},
      {"hex_lower", "\xAB", "ab"},
      {"fingerprint", "\x0A\x0B", "0a:0b"},
      {"thumbprint", "\xFF", "ff"},
      {"declist", bytes("\x00\x7F\xFF"), "0,127,255"},
      {"ascii", bytes("a\x01\xE9"), bytes("a\x01\xE9")},
      {"ANSI", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"url", "a b,c~d/\xE9", "a%20b,c~d%2F%E9"},
      {"url_rfc3986", "a b", "a%20b"},
      {"url_oauth", "a+b", "a%2Bb"},
      {"url_rfc1738", "$+!*'(),~", "$+!*'(),%7E"},
      {"url_rfc2396", "~!*'(),$", "~!*'()%2C%24"},
      {"B", "ab", "=?utf-8?B?YWI=?="},
      {"q", "a=b", "=?utf-8?Q?a=3Db?="},
      {"eda", bytes("\x00\x00"), "000"},
      {"eda", "\x2B", "10"},
      {"decimal", bytes("\x01\x00"), "256"},
      {"decimal", bytes("\x00\x00\x05"), "5"},
      // Only the appended text is escaped: the quote before it stays.
      {"json", "a\"b\n", "a\\\"b\\n"},
      {"json", bytes("a\x01\x00"), "a\\u0001\\u0000"},
  };
  for (const auto& c : cases) {
    CharBuilder out("<\"");
    EXPECT_TRUE(ByteBuffer::encodeBytes(c.name, c.bytes.data(), std::uint32_t(c.bytes.size()), out)) << c.name;
    EXPECT_EQ(str(out), "<\"" + c.text) << c.name;
  }
  // The codecs still to come answer as the character-set layer does.
  for (const auto& [name, id] : {std::pair{"base58", 17}, {"uu", 8}}) {
    CharBuilder ours, layer;
    EXPECT_EQ(ByteBuffer::encodeBytes(name, "ab", 2, ours), encodeBinary(id, "ab", 2, layer)) << name;
    EXPECT_EQ(str(ours), str(layer)) << name;
  }
  // Unknown names (the fingerprint prefix keeps its case) empty the text.
  for (const char* name : {"Fingerprint", "ascii85", "nonsense", ""}) {
    CharBuilder out("old");
    EXPECT_FALSE(ByteBuffer::encodeBytes(name, "ab", 2, out)) << name;
    EXPECT_EQ(out.getSize(), 0u) << name;
  }
  ByteBuffer b;
  b.appendStr("\x01\x02\x03");
  CharBuilder out;
  // The position is read and advanced: two bytes from 1 give "0203" and leave it at 3. A read past
  // the end fails and does not move it.
  std::uint32_t pos = 1;
  EXPECT_TRUE(b.readEncoded(&pos, 2, "hex", out));
  EXPECT_EQ(pos, 3u);
  EXPECT_FALSE(b.readEncoded(&pos, 1, "hex", out));
  EXPECT_EQ(pos, 3u);
  // A length past the end is clipped, so only the last byte, 03, is added. A start equal to the
  // size fails.
  EXPECT_TRUE(b.encodeRange("hex", 2, 10, out));
  EXPECT_FALSE(b.encodeRange("hex", 3, 1, out));
  EXPECT_TRUE(b.encode("declist", out));
  // The output collects all three successful calls, "0203", "03" and "1,2,3"; the failed ones
  // added nothing.
  EXPECT_EQ(str(out), "020303" "1,2,3");
}

TEST(NamedEncodings, DecodeByName) {
  // A name that is no encoding is taken as a charset, and the UTF-8 text is converted to it: C3 A9
  // becomes E9 in windows-1252. An unknown charset leaves the bytes as they are. The capitalised
  // "Fingerprint", refused when encoding, is accepted here, and json text ends at a decoded NUL.
  const struct {
    const char* text;
    const char* name;
    std::string bytes;
  } cases[] = {
      {"AA==", "base64", bytes("\x00")},
      {" QUJD\r\n", "base64_mime", "ABC"},
      {"-_8", "base64url", "\xFB\xFF"},
      {"-_8=", "modBase64", "\xFB\xFF"},
      {"MY======", "base32", "f"},
      {"caf=E9", "qp", "caf\xE9"},
      {" 0a1B ", "hex", "\x0A\x1B"},
      {"ff", "hexlower", "\xFF"},
      {"00:ff", "thumbprint", bytes("\x00\xFF")},
      {" 0A:1B ", "Fingerprint", "\x0A\x1B"},
      {"000", "eda", bytes("\x00\x00")},
      {"a+b%20c%2f", "url", "a b c/"},
      {"%41", "url_rfc1738", "A"},
      {"%41", "url_oauth", "A"},
      {"256", "decimal", bytes("\x01\x00")},
      {"0,127,255", "declist", bytes("\x00\x7F\xFF")},
      {"a\\u00e9\\n", "json", "a\xC3\xA9\n"},
      {"x\\u0000y", "json", "x"},
      {"=?utf-8?B?YWJj?=", "b", "abc"},
      {"\xC3\xA9", "ansi", "\xC3\xA9"},
      {"\xC3\xA9", "windows-1252", "\xE9"},
      {"\xC3\xA9", " Windows-1252 ", "\xE9"},
      {"\xC3\xA9", "utf-8", "\xC3\xA9"},
      {"\xC3\xA9", "no-such-charset", "\xC3\xA9"},
      {"A", "utf-16", bytes("A\x00")},
  };
  for (const auto& c : cases) {
    ByteBuffer out;
    // Decoded bytes must be added behind this one, not replace it.
    out.appendStr("<");
    EXPECT_TRUE(out.appendEncoded(c.text, c.name)) << c.name << " " << c.text;
    EXPECT_EQ(str(out), "<" + c.bytes) << c.name << " " << c.text;
  }
  // Null text counts as empty and succeeds, but a null name fails even for empty text. The refused
  // calls, "12a" included, leave the buffer empty.
  ByteBuffer out;
  EXPECT_TRUE(out.appendEncoded(nullptr, "hex"));
  EXPECT_FALSE(out.appendEncoded("00", nullptr));
  EXPECT_FALSE(out.appendEncoded("", nullptr));
  EXPECT_TRUE(out.appendEncoded("", "hex"));
  EXPECT_FALSE(out.appendEncodedById("x", 5)) << "no such encoding, and no code page below 100";
  EXPECT_FALSE(out.appendEncoded("12a", "decimal"));
  EXPECT_EQ(out.getSize(), 0u);
  // Ids from 100 up can name a code page: 1200 is UTF-16 with the low byte first, so "A" becomes
  // 41 00. Id 0 adds the text unchanged.
  EXPECT_TRUE(out.appendEncodedById("A", 1200));
  EXPECT_TRUE(out.appendEncodedById("B", 0));
  // The literal is split because B right after \x00 would be read as another hex digit.
  EXPECT_EQ(str(out), bytes("A\x00" "B"));
}

}  // namespace
