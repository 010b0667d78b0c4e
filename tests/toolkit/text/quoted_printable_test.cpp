/*
 * Checks the quoted-printable and Q encodings of TextCodec with tables of exact results, random
 * round trips and Python's quopri module. The helpers qp and unqp run one conversion, expect it to
 * succeed and return plain strings that the tests can compare. Results come back in builders, in
 * heap blocks the caller frees, or through a sink, and the tests check the size and failure rules
 * of each form.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/text/python_peer_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/text/text_codec.h"

namespace {

std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }
std::string str(const ByteBuffer& b) {
  // The size is passed along so that NUL bytes survive, and the data pointer is not touched when
  // the buffer is empty.
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}
std::uint32_t len(const std::string& s) { return static_cast<std::uint32_t>(s.size()); }

std::string qp(const std::string& data, std::uint32_t lineLength = 76) {
  // A new codec for each call, so a line length set for one case does not reach the next.
  TextCodec codec;
  codec.setLineLength(lineLength);
  CharBuilder out;
  EXPECT_TRUE(codec.encodeQuotedPrintable(data.data(), len(data), out));
  return str(out);
}

// The decoder returns false for an empty text, so this helper is only for texts that are not
// empty.
std::string unqp(const std::string& text) {
  ByteBuffer out;
  EXPECT_TRUE(TextCodec::decodeQuotedPrintable(text.data(), len(text), out)) << text;
  return str(out);
}

TEST(QuotedPrintable, Encode) {
  // One column is kept for the '=' of a soft break, so a limit of 76 leaves 75 for text, and a
  // line that reaches 75 is broken even if nothing follows. With a limit of 10, six letters and
  // "=E9" fill the 9 columns exactly, while eight letters leave no room for the escape.
  const struct {
    std::string in, out;
    std::uint32_t lineLength;
  } cases[] = {
      {std::string(80, 'a'), std::string(75, 'a') + "=\r\n" + std::string(5, 'a'), 76},
      {std::string(75, 'a'), std::string(75, 'a') + "=\r\n", 76},
      {"a b \r\nc", "a b=20\r\nc", 76},
      {"x\t", "x=09", 76},
      {"x \ty", "x \ty", 76},
      {".a\r\n.b", "=2Ea\r\n=2Eb", 76},
      {"From me\r\nFrom", "=46rom me\r\nFrom", 76},
      {"a.From x", "a.From x", 76},
      {"=\xE9", "=3D=E9", 76},
      // "=FF" before "FFFF" would read as a sign-extended escape.
      {"\xFF" "FFFFx\xFF" "F", "=FF=46FFFx=FF=46", 76},
      {std::string("a\rb\nc\x7F\0", 7), "a=0Db=0Ac=7F=00", 76},
      // An escape does not fit on the line: the soft break comes first.
      {std::string(8, 'a') + "\xE9", "aaaaaaaa=\r\n=E9", 10},
      {std::string(6, 'a') + "\xE9" "b", "aaaaaa=E9=\r\nb", 10},
      // The line-start rules apply after a soft break too.
      {std::string(9, 'a') + ".b", "aaaaaaaaa=\r\n=2Eb", 10},
      // A full line followed by CR LF needs no soft break.
      {std::string(9, 'a') + "\r\nb", "aaaaaaaaa\r\nb", 10},
  };
  for (const auto& c : cases) EXPECT_EQ(qp(c.in, c.lineLength), c.out) << c.in;
  CharBuilder out;
  // Null data and a zero size both count as success and write nothing.
  EXPECT_TRUE(TextCodec().encodeQuotedPrintable(nullptr, 3, out));
  EXPECT_TRUE(TextCodec().encodeQuotedPrintable("x", 0, out));
  EXPECT_EQ(out.getSize(), 0u);
}

TEST(QuotedPrintable, EncodedLinesStayWithinTheLineLength) {
  std::mt19937 rng(7);
  for (std::uint32_t lineLength : {10u, 11u, 12u, 40u, 76u}) {
    std::string data;
    for (int i = 0; i < 3000; ++i) data += static_cast<char>(rng() % 4 == 0 ? rng() % 256 : 'a' + rng() % 26);
    const std::string text = qp(data, lineLength);
    std::size_t start = 0;
    // end - start leaves out the CR LF but counts the '=' of a soft break.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
      EXPECT_LE(end - start, lineLength) << lineLength;
    EXPECT_EQ(unqp(text), data) << lineLength;
  }
}

TEST(QuotedPrintable, StrictEncodingAndOtherForms) {
  TextCodec codec;
  CharBuilder out;
  ASSERT_TRUE(codec.encodeQuotedPrintableStrict("a b;c\r\n.F", 9, out));
  // Unlike the normal form, blanks, ';' and line ends are all escaped here, while a '.' or 'F' at
  // the start of a line stays as it is.
  EXPECT_EQ(str(out), "a=20b=3Bc=0D=0A.F");

  std::uint32_t n = 99;
  char* block = codec.encodeQuotedPrintableToBlock("\xE9t\xE9", 3, &n);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, n), "=E9t=E9");
  // The block has a terminating NUL that the returned size does not count.
  EXPECT_EQ(block[n], 0);
  heapBlockFree(block);
  // With nothing to encode there is no block to free, and the size is reset to 0. A null size
  // pointer also gives no block.
  EXPECT_EQ(codec.encodeQuotedPrintableToBlock("x", 0, &n), nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(codec.encodeQuotedPrintableToBlock("x", 1, nullptr), nullptr);

  // Written to a sink in batches; a refusing sink ends it with false.
  struct Collect : TextSink {
    std::string text;
    bool refuse = false;
    bool write(const char* bytes, std::uint32_t k) override {
      // The bytes are taken before the refusal is reported, so text also grows on a refused write.
      text.append(bytes, k);
      return !refuse;
    }
  } sink;
  const std::string big(5000, '\xE9');
  EXPECT_TRUE(codec.encodeQuotedPrintableToOutput(big.data(), len(big), sink));
  // The batches must join into the same text as a single call. No line length was set on this
  // codec, so the match with qp also fixes the default at 76.
  EXPECT_EQ(sink.text, qp(big));
  sink.refuse = true;
  EXPECT_FALSE(codec.encodeQuotedPrintableToOutput(big.data(), len(big), sink));
}

TEST(QuotedPrintable, Decode) {
  // A bare LF comes out as CR LF, blanks before a line end are dropped unless the line is nothing
  // but blanks, and a NUL ends the text. A malformed escape is kept as written. "=FFFFFFE9" is one
  // byte, E9, which is why the encoder escapes an 'F' that follows "=FF".
  const struct {
    std::string in, out;
  } cases[] = {
      {"abc=\r\ndef", "abcdef"},
      {"abc  \r\n", "abc\r\n"},
      {"abc\n", "abc\r\n"},
      {"   \r\n", "   \r\n"},
      {"=4", "=4"},
      {"=G1", "=G1"},
      {"=e9=E9", "\xE9\xE9"},
      {"=FFFFFFE9", "\xE9"},
      {"=ff=FFFFFFE9x", "\xFF\xE9x"},
      {"a=\nb", "ab"},
      {"a= \r\nb", "ab"},  // blanks after the soft break are trimmed first
      {std::string("ab\0cd", 5), "ab"},
      // Whole byte values: an 8-bit byte at a line end is no blank, and
      // none is read as '=' or as a digit.
      {"caf\xE9\r\n", "caf\xE9\r\n"},
      {"x\xA0\r\n", "x\xA0\r\n"},
      {"\xBD" "41", "\xBD" "41"},
      {"=\xB4" "1", "=\xB4" "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(unqp(c.in), c.out) << c.in;
  ByteBuffer out;
  EXPECT_FALSE(TextCodec::decodeQuotedPrintable("", 0, out));
  EXPECT_FALSE(TextCodec::decodeQuotedPrintable(nullptr, 4, out));
  // A NUL in first place leaves no text, so it is refused like an empty input.
  EXPECT_FALSE(TextCodec::decodeQuotedPrintable(std::string("\0a", 2).data(), 2, out));

  ASSERT_TRUE(TextCodec::decodeQuotedPrintableLoose("a =41\r\n=4\xC1=zz\t", 14, out));
  // The loose form drops the blanks and the line end, decodes "=41" to 'A' and keeps both
  // malformed escapes. It also accepts null data, which the normal form refuses.
  EXPECT_EQ(str(out), "aA=4\xC1=zz");
  EXPECT_TRUE(TextCodec::decodeQuotedPrintableLoose(nullptr, 3, out));
}

TEST(QEncoding, EncodeAndDecode) {
  // A blank is written as '_', so a real '_' has to become "=5F" to come back as itself. The two
  // encoders differ here only in the comma.
  const struct {
    std::string in, q, qComma;
  } cases[] = {
      {"a b=c?", "a_b=3Dc=3F", "a_b=3Dc=3F"},
      {"x,y_z\t\xE9~", "x,y=5Fz=09=E9~", "x=2Cy=5Fz=09=E9~"},
  };
  for (const auto& c : cases) {
    std::uint32_t n = 0;
    char* q = TextCodec::encodeQToBlock(c.in.data(), len(c.in), &n);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::string(q, n), c.q);
    heapBlockFree(q);
    q = TextCodec::encodeQCommaToBlock(c.in.data(), len(c.in), &n);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::string(q, n), c.qComma);
    heapBlockFree(q);
  }
  // The decoder drops '?' and the control bytes 01, 7F and 85, but keeps A0.
  const struct {
    std::string in, out;
  } decodes[] = {
      {"a_b=3Dc", "a b=c"},
      {"a=zzb", "a=zzb"},
      {"x=4", "x=4"},
      {"a?b\x01\x7F\x85\xA0", "ab\xA0"},
      {"=e9 _", "\xE9  "},
  };
  for (const auto& d : decodes) {
    std::uint32_t n = 0;
    std::uint8_t* b = TextCodec::decodeQToBlock(d.in.data(), len(d.in), &n);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), n), d.out) << d.in;
    EXPECT_EQ(b[n], 0);
    heapBlockFree(b);
  }
  std::uint32_t n = 0;
  // A size of 0 makes the decoder measure the text itself, so all 3 characters are read.
  std::uint8_t* b = TextCodec::decodeQToBlock("a_b", 0, &n);  // up to the NUL
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(n, 3u);
  heapBlockFree(b);
  EXPECT_EQ(TextCodec::decodeQToBlock("", 0, &n), nullptr);
  EXPECT_EQ(TextCodec::encodeQToBlock("", 0, &n), nullptr);
}

// Random data through our encoder and Python's quopri decoder, and through
// Python's encoder and ours.
TEST(QuotedPrintable, AgainstPythonQuopri) {
  const auto dir = ks::test::MakeTempDir("qp_peer");
  std::mt19937 rng(20261);
  std::vector<std::string> data, ours;
  for (int i = 0; i < 300; ++i) {
    std::string d;
    const int size = static_cast<int>(rng() % 400);
    for (int k = 0; k < size; ++k) {
      const unsigned r = rng() % 100;
      // About 8 in 100 steps add a line end, 6 a character with a rule of its own, 16 any byte and
      // the other 70 a visible ASCII character from 0x21 to 0x7E.
      if (r < 8) {
        d += "\r\n";
      } else if (r < 14) {
        d += static_cast<char>(" \t.=F\r\n"[rng() % 7]);
      } else if (r < 30) {
        d += static_cast<char>(rng() % 256);
      } else {
        d += static_cast<char>(0x21 + rng() % 94);
      }
    }
    data.push_back(d);
    ours.push_back(qp(d));
  }
  std::vector<std::string> decodedByPeer, encodedByPeer;
  if (!text_test::runCodecPeer("quopri_decode", ours, dir, decodedByPeer) ||
      !text_test::runCodecPeer("quopri_encode", data, dir, encodedByPeer))
    GTEST_SKIP() << "python3 not available";
  std::size_t checked = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    // This holds for lone CR and LF as well, because our encoder writes them as "=0D" and "=0A".
    EXPECT_EQ(decodedByPeer[i], data[i]) << "peer decoding ours, case " << i;
    // quopri leaves a CR or LF outside a CR LF pair as it is, where a
    // decoder reads line ends; such data does not come back exactly.
    bool pairsOnly = true;
    for (std::size_t k = 0; k < data[i].size(); ++k) {
      // At the last character compare sees one byte against two and reports a difference, so a
      // final CR counts as unpaired. The extra step keeps the LF of a pair from being taken for a
      // lone one.
      if (data[i].compare(k, 2, "\r\n") == 0)
        ++k;
      else if (data[i][k] == '\r' || data[i][k] == '\n')
        pairsOnly = false;
    }
    // Empty data is left out because unqp expects success and the decoder refuses an empty text.
    if (!pairsOnly || data[i].empty()) continue;
    EXPECT_EQ(unqp(encodedByPeer[i]), data[i]) << "ours decoding the peer's, case " << i;
    ++checked;
  }
  // Guards against a filter that skips nearly all 300 cases and lets the test pass without
  // comparing much.
  EXPECT_GT(checked, 20u);
}

}  // namespace
