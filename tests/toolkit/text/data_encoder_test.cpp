/*
 * Runs DataEncoder over its encodings in both directions, with tables of name, text and bytes.
 * Each row runs twice, once replacing and once appending to an output that already holds
 * something, because the two modes differ most on failure. Later tests cover logging, names and
 * defaults, the uuencode fields, which carry over between calls on one encoder, and the string
 * forms that pass through a charset.
 */
#include "toolkit/text/data_encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/text/binary_encodings.h"

namespace {

std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}

// Appends by length, so zero bytes inside the text are kept.
ByteBuffer bytesOf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

// Hands back the encoder it was given, so that a call can be chained on it. An unknown name is
// reported as a test failure, and the encoder then keeps its earlier encoding.
DataEncoder& encoderFor(DataEncoder& enc, const char* name) {
  MultiString n(name);
  EXPECT_TRUE(enc.setEncodingName(n)) << name;
  return enc;
}

// The ANSI forms of the texts are Windows-1252.
class DataEncoding : public ::testing::Test {
 protected:
  // Runs before each test. The expected E9 for an accented e in the "ansi" rows and in the
  // uuencode file name depends on this page.
  void SetUp() override { setenv("KEYSTONE_ACP", "1252", 1); }
};

// Every encoding, over a text that already holds "ABC": replaced, then
// appended to ("json" and "declist" replace it in both modes).
TEST_F(DataEncoding, EncodeEveryId) {
  // In the "uu" row "#" is the length, 32 + 3. The bytes 43 61 74 split into the six-bit values
  // 16, 54, 5 and 52, and adding 32 to each gives "0V%T". "decimal" reads the bytes as one
  // big-endian number, so 00 01 00 is 256 and the leading zero byte is lost; its nine-byte row is
  // 2^72 - 1, more than a 64-bit integer holds. In "base58" each leading zero byte becomes a "1".
  const struct {
    const char* name;
    std::string bytes, text;
  } cases[] = {
      {"BASE64", "ABC", "QUJD"},
      {"base64", "", ""},
      {"base64_mime", "ABC", "QUJD\r\n"},
      {"qp", "caf\xE9", "caf=E9"},
      {"hex", "\x0A\x1B", "0A1B"},
      {"hexlower", "\x0A\x1B\xFF", "0a1bff"},
      {"fingerprint", "\x0A\x1B\xFF", "0a:1b:ff"},
      {"fingerprint", "\xFF", "ff"},
      {"url", "a b,/\xE9", "a%20b,%2F%E9"},
      {"url_rfc3986", "a b", "a%20b"},
      {"url_oauth", "~,", "~,"},
      {"url_rfc1738", "~$", "%7E$"},
      {"url_rfc2396", "~$", "~%24"},
      {"ansi", "\xEF\xBB\xBF" "abc", "abc"},
      {"base32", "f", "MY======"},
      {"uu", "Cat", "begin 644 file.dat\r\n#0V%T\r\n`\r\nend\r\n"},
      {"modBase64", "\xFB\xFF", "-_8="},
      {"base64url", "\xFB\xFF", "-_8"},
      {"q", "x,y", "=?utf-8?Q?x=2Cy?="},
      {"b", "abc", "=?utf-8?B?YWJj?="},
      {"base58", std::string("\0\0\x01", 3), "112"},
      {"eda", "\x01\x02", "060"},
      {"json", std::string("a\"\n\0", 4), "a\\\"\\n\\u0000"},
      {"json", std::string("\0x\0\0", 4), "\\u0000x\\u0000\\u0000"},
      {"ascii85", "abc", "@:E^"},
      {"declist", "\x01\x0A\xFF", "1,10,255"},
      {"decimal", std::string("\0\x01\0", 3), "256"},
      {"decimal", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "4722366482869645213695"},
  };
  for (const auto& c : cases) {
    for (bool append : {false, true}) {
      DataEncoder enc;
      MultiString out("ABC");
      EXPECT_TRUE(encoderFor(enc, c.name).encode(bytesOf(c.bytes), out, append, nullptr)) << c.name;
      // This is the exception for "json" and "declist", which drop the old "ABC" even when asked
      // to append.
      const bool replaces = !append || enc.getEncodingId() == kEncJson || enc.getEncodingId() == kEncDecList;
      EXPECT_EQ(std::string(out.getUtf8()), (replaces ? "" : "ABC") + c.text) << c.name << " append " << append;
    }
  }
  // Ids with no encoding behind them fail, but replace mode has emptied the output by then; append
  // mode leaves it alone.
  for (int id : {0, 5, 9, 27, 99}) {
    for (bool append : {false, true}) {
      DataEncoder enc;
      enc.setEncodingId(id);
      MultiString out("ABC");
      EXPECT_FALSE(enc.encode(bytesOf("x"), out, append, nullptr)) << id;
      EXPECT_STREQ(out.getUtf8(), append ? "ABC" : "") << id;
    }
  }
}

// Every decoding, into a buffer that already holds "<": replaced, then
// appended to. A failing case leaves what the codec gave before it failed.
TEST_F(DataEncoding, DecodeEveryId) {
  // ok defaults to true, so only the failing rows spell it out. "1,256" shows a partial result: 1
  // is written before 256 is refused for not fitting in a byte. "decimal" gives the shortest
  // bytes, so 256 becomes 01 00 and doesn't regain zero bytes lost in encoding.
  const struct {
    const char* name;
    std::string text, bytes;
    bool ok = true;
  } cases[] = {
      {"base64", " QUJD\r\n", "ABC"},
      {"base64_mime", "QUJD\r\nRA==\r\n", "ABCD"},
      {"base64url", "-_8", "\xFB\xFF"},
      {"base64url", "QUJDRA", "ABCD"},
      {"base64url", "QUJDREU", "ABCDE"},
      {"modBase64", "-_8=", "\xFB\xFF"},
      {"hex", " 0a1B ", "\x0A\x1B"},
      {"hexlower", "ff", "\xFF"},
      {"fingerprint", "0A:1B", "\x0A\x1B"},
      {"fingerprint", " 0a1b\r\n", "\x0A\x1B"},
      {"base32", "MY======", "f"},
      {"qp", "caf=E9=\r\n!", "caf\xE9!"},
      {"qp", "", "", false},
      {"eda", "060", "\x01\x02"},
      {"ansi", "caf\xC3\xA9", "caf\xE9"},
      {"q", "=?iso-8859-1?Q?caf=E9?=", "caf\xC3\xA9"},
      {"b", "x =?utf-8?B?YWJj?=", "x abc"},
      {"url", "a+b%2F%e9", "a b/\xE9"},
      {"url_rfc1738", "%7E+", "~ "},
      {"url_rfc2396", "%7E", "~"},
      {"url_rfc3986", "%41", "A"},
      {"url_oauth", "%41", "A"},
      {"base58", " 112\r\n", std::string("\0\0\x01", 3)},
      {"base58", "10", "", false},
      {"json", "a\\u0000b\\u00e9\\n", std::string("a\0b\xC3\xA9\n", 6)},
      {"json", "a\\u0000\\u0000", std::string("a\0\0", 3)},
      // An escaped backslash before "u0000": no NUL.
      {"json", "a\\\\u0000", "a\\u0000"},
      {"json", "\\\\\\u0000", std::string("\\\0", 2)},
      {"declist", "1, 2,255", "\x01\x02\xFF"},
      {"declist", "1,256", "\x01", false},
      {"uu", "begin 644 x\n#0V%T\n`\nend\n", "Cat"},
      {"uu", "#0V%T\n", "", false},
      {"ascii85", "<~@:E^~>", "abc"},
      {"ascii85", "@:E^v", "", false},
      {"decimal", " 4722366482869645213695\r\n", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"},
      {"decimal", "256", std::string("\x01\0", 2)},
      {"decimal", "25x6", "", false},
  };
  for (const auto& c : cases) {
    for (bool append : {false, true}) {
      DataEncoder enc;
      MultiString text(c.text.c_str());
      ByteBuffer out = bytesOf("<");
      EXPECT_EQ(encoderFor(enc, c.name).decode(text, out, append, nullptr), c.ok) << c.name << " " << c.text;
      // A failing row in replace mode still loses the "<", so the old content is gone even when
      // nothing was decoded.
      EXPECT_EQ(str(out), (append ? "<" : "") + c.bytes) << c.name << " " << c.text << " append " << append;
    }
  }
  // Unlike encode, decode with an unknown id leaves the output untouched in replace mode too.
  for (int id : {0, 5, 9, 27}) {
    for (bool append : {false, true}) {
      DataEncoder enc;
      enc.setEncodingId(id);
      MultiString text("QUJD");
      ByteBuffer out = bytesOf("<");
      EXPECT_FALSE(enc.decode(text, out, append, nullptr)) << id;
      EXPECT_EQ(str(out), "<") << id;
    }
  }
  // The uuencode id needs the encoder's fields: the dispatch alone refuses it.
  ByteBuffer out = bytesOf("<");
  EXPECT_FALSE(decodeByEncodingId(kEncUu, CharBuilder("begin 644 x\n#0V%T\n"), out, false, nullptr));
  EXPECT_EQ(str(out), "<");
}

// The whole log is compared, so each failure must write exactly one error and nothing else. "0" is
// outside the base58 alphabet.
TEST_F(DataEncoding, DecodeErrorsAreLogged) {
  const struct {
    const char* name;
    const char* text;
    const char* error;
  } cases[] = {
      {"base58", "0", "base58 decode error 2"},
      {"ascii85", "v", "Invalid ascii85 input: char not in ascii85 alphabet."},
  };
  for (const auto& c : cases) {
    DataEncoder enc;
    MultiString text(c.text);
    ByteBuffer out;
    RecordingLog log;
    EXPECT_FALSE(encoderFor(enc, c.name).decode(text, out, false, &log)) << c.name;
    EXPECT_EQ(log.lines, "error:" + std::string(c.error) + "|") << c.name;
  }
}

TEST_F(DataEncoding, NamesAndDefaults) {
  DataEncoder enc;
  EXPECT_EQ(enc.getEncodingId(), kEncBase64);
  MultiString name;
  enc.getEncodingName(name);
  EXPECT_STREQ(name.getUtf8(), "base64");
  MultiString bad("no such encoding");
  // A rejected name leaves the current id as it was.
  EXPECT_FALSE(enc.setEncodingName(bad));
  EXPECT_EQ(enc.getEncodingId(), kEncBase64);
  // Names are matched without regard to case, and getEncodingName gives the lower-case form back.
  MultiString hex("Hex");
  EXPECT_TRUE(enc.setEncodingName(hex));
  enc.getEncodingName(name);
  EXPECT_STREQ(name.getUtf8(), "hex");

  RecordingLog log;
  enc.logEncodingMode(log);
  EXPECT_EQ(log.lines, "EncodingMode=hex|");

  CharBuilder mode;
  enc.getUuModeSb(mode);
  EXPECT_STREQ(mode.getString(), "644");
  MultiString field;
  enc.getUuFileName(field);
  EXPECT_STREQ(field.getUtf8(), "file.dat");
  enc.getCharset(field);
  EXPECT_STREQ(field.getUtf8(), "utf-8");
}

// The uuencode fields: written by encode, rewritten by every decode.
TEST_F(DataEncoding, UuFields) {
  DataEncoder enc;
  enc.setEncodingId(kEncUu);
  // The file name is UTF-8 here but is written in the ANSI page, so C3 A9 becomes the single byte
  // E9 in the header.
  MultiString mode("600"), file("caf\xC3\xA9.txt");
  enc.setUuMode(mode);
  enc.setUuFileName(file);
  MultiString text;
  ASSERT_TRUE(enc.encode(bytesOf("Cat"), text, false, nullptr));
  EXPECT_STREQ(text.getUtf8(), "begin 600 caf\xE9.txt\r\n#0V%T\r\n`\r\nend\r\n");

  DataEncoder reader;
  reader.setEncodingId(kEncUu);
  // The mode loses its leading zero, "0755" being read back as "755", and the file name runs to
  // the end of the line, blank included.
  MultiString header("begin 0755 my file\n#0V%T\n`\nend\n");
  ByteBuffer out;
  ASSERT_TRUE(reader.decode(header, out, false, nullptr));
  EXPECT_EQ(str(out), "Cat");
  MultiString field;
  reader.getUuMode(field);
  EXPECT_STREQ(field.getUtf8(), "755");
  reader.getUuFileName(field);
  EXPECT_STREQ(field.getUtf8(), "my file");

  // Without a "begin" line the decode fails, and it also clears the fields left by the decode
  // before it.
  MultiString none("#0V%T\n");
  EXPECT_FALSE(reader.decode(none, out, false, nullptr));
  reader.getUuMode(field);
  EXPECT_STREQ(field.getUtf8(), "");
  reader.getUuFileName(field);
  EXPECT_STREQ(field.getUtf8(), "");
  // Empty fields write the defaults again.
  ASSERT_TRUE(reader.encode(bytesOf("Cat"), text, false, nullptr));
  EXPECT_STREQ(text.getUtf8(), "begin 644 file.dat\r\n#0V%T\r\n`\r\nend\r\n");
}

TEST_F(DataEncoding, WordsNameTheCharset) {
  DataEncoder enc;
  // The charset is only a label on the word: the byte E9 is written as =E9 without conversion, so
  // the caller must supply bytes already in that charset.
  MultiString cs("iso-8859-1");
  enc.setCharset(cs);
  MultiString text;
  ASSERT_TRUE(encoderFor(enc, "q").encode(bytesOf("caf\xE9"), text, false, nullptr));
  EXPECT_STREQ(text.getUtf8(), "=?iso-8859-1?Q?caf=E9?=");
}

TEST_F(DataEncoding, Strings) {
  DataEncoder enc;
  MultiString text("caf\xC3\xA9"), latin1("iso-8859-1"), out("old ");
  // The text is converted to the named charset before it is encoded: C3 A9 becomes E9 in Latin-1,
  // hence "E9" at the end of the hex.
  ASSERT_TRUE(encoderFor(enc, "hex").encodeString(text, latin1, true, out, nullptr));
  EXPECT_STREQ(out.getUtf8(), "old 636166E9");

  MultiString back("x");
  MultiString hex("636166E9");
  // The same road backwards: hex to bytes, then from Latin-1 to UTF-8. "x" is replaced here, and
  // the next call appends.
  ASSERT_TRUE(enc.decodeString(hex, latin1, false, back, nullptr));
  EXPECT_STREQ(back.getUtf8(), "caf\xC3\xA9");
  ASSERT_TRUE(enc.decodeString(hex, latin1, true, back, nullptr));
  EXPECT_STREQ(back.getUtf8(), "caf\xC3\xA9" "caf\xC3\xA9");

  MultiString bad("v");
  // On failure the target keeps its text even in replace mode, unlike the buffer given to decode.
  EXPECT_FALSE(encoderFor(enc, "ascii85").decodeString(bad, latin1, false, back, nullptr));
  EXPECT_STREQ(back.getUtf8(), "caf\xC3\xA9" "caf\xC3\xA9");
}

}  // namespace
