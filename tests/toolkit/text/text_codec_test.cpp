/*
 * Tests the Base64, Base64url, Base32 and EDA coders of TextCodec with fixed vectors, random round
 * trips and, where installed, the basenc program. Small wrappers turn each call into a
 * string-to-string function and expect it to succeed, so the tests compare plain strings. They
 * start from a fresh buffer each time, which hides that some decoders replace the buffer's content
 * and others append to it; separate tests cover that. Only the line-breaking encoder depends on
 * state in the codec, its line length.
 */
#include "toolkit/text/text_codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/support/run_program.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"

namespace {

// Takes the size from the builder, so a NUL inside the content does not cut the result short.
std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }
std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}

std::string base64(const std::string& data) {
  CharBuilder out;
  EXPECT_TRUE(TextCodec::encodeBase64(data.data(), static_cast<std::uint32_t>(data.size()), out));
  return str(out);
}
std::string base64Url(const std::string& data) {
  CharBuilder out;
  EXPECT_TRUE(TextCodec::encodeBase64Url(data.data(), static_cast<std::uint32_t>(data.size()), out));
  return str(out);
}
// Needs a codec object because the line length is stored in it. The setter raises small values, so
// the width used may differ from the argument.
std::string base64Lines(const std::string& data, std::uint32_t lineLength) {
  TextCodec codec;
  codec.setLineLength(lineLength);
  CharBuilder out;
  EXPECT_TRUE(codec.encodeBase64Lines(data.data(), static_cast<std::uint32_t>(data.size()), out));
  return str(out);
}
std::string unbase64(const std::string& text) {
  ByteBuffer out;
  EXPECT_TRUE(TextCodec::decodeBase64(text.data(), static_cast<std::uint32_t>(text.size()), out));
  return str(out);
}
std::string base32(const std::string& data) {
  CharBuilder out;
  EXPECT_TRUE(TextCodec::encodeBase32(data.data(), static_cast<std::uint32_t>(data.size()), out));
  return str(out);
}
std::string unbase32(const std::string& text) {
  ByteBuffer out;
  EXPECT_TRUE(TextCodec::decodeBase32(text.data(), static_cast<std::uint32_t>(text.size()), out));
  return str(out);
}
std::string eda(const std::string& data) {
  CharBuilder out;
  EXPECT_TRUE(TextCodec::encodeEda(data.data(), static_cast<std::uint32_t>(data.size()), out));
  return str(out);
}
std::string uneda(const std::string& text) {
  ByteBuffer out;
  EXPECT_TRUE(TextCodec::decodeEda(text.data(), static_cast<std::uint32_t>(text.size()), out));
  return str(out);
}

// The generator is passed by reference and moves on with each byte. The standard fixes the
// sequence of mt19937, so a given seed reproduces the same data on every platform.
std::string randomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

TEST(Base64, Rfc4648Vectors) {
  // "f" is 01100110. Base64 splits it into 011001 and 10 filled up with zeros, values 25 and 32,
  // hence "Zg" and two "=". Base32 splits it into 01100 and 110 filled up, values 12 and 24, hence
  // "MY" and six "=".
  struct Case {
    const char* data;
    const char* b64;
    const char* b32;
  } const cases[] = {
      {"", "", ""},
      {"f", "Zg==", "MY======"},
      {"fo", "Zm8=", "MZXQ===="},
      {"foo", "Zm9v", "MZXW6==="},
      {"foob", "Zm9vYg==", "MZXW6YQ="},
      {"fooba", "Zm9vYmE=", "MZXW6YTB"},
      {"foobar", "Zm9vYmFy", "MZXW6YTBOI======"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64(c.data), c.b64) << c.data;
    EXPECT_EQ(unbase64(c.b64), c.data) << c.b64;
    EXPECT_EQ(base32(c.data), c.b32) << c.data;
    EXPECT_EQ(unbase32(c.b32), c.data) << c.b32;
  }
  // These three bytes split into the values 62, 63, 62, 63, the only two on which the alphabets
  // differ. The url form keeps its padding, as the one-byte case shows.
  EXPECT_EQ(base64Url("\xFB\xFF\xBF"), "-_-_");
  EXPECT_EQ(base64("\xFB\xFF\xBF"), "+/+/");
  EXPECT_EQ(base64Url("\xFB"), "-w==");
}

TEST(Base64, EncodersAppend) {
  CharBuilder out("x:");
  ASSERT_TRUE(TextCodec::encodeBase64("abc", 3, out));
  ASSERT_TRUE(TextCodec::encodeBase32("a", 1, out));
  ASSERT_TRUE(TextCodec::encodeEda("\xFF", 1, out));
  EXPECT_EQ(str(out), "x:YWJjME======5.");
  // A null pointer or a zero length is a successful call that adds nothing, even when the pointer
  // is null and the length is not zero.
  EXPECT_TRUE(TextCodec::encodeBase64(nullptr, 5, out));
  EXPECT_TRUE(TextCodec::encodeBase64("abc", 0, out));
  EXPECT_EQ(str(out), "x:YWJjME======5.");
}

// The line rule written out independently: full groups in lines of
// 4 * ceil(L / 4) characters, a line end after every full line, then the
// padded tail and one more line end.
std::string expectedLines(const std::string& plain, size_t n, std::uint32_t lineLength) {
  // Rounds the length up to whole groups of four characters: 10 and 11 give 12, 13 gives 16 and 76
  // stays.
  const size_t width = 4 * ((lineLength + 3) / 4);
  const size_t full = 4 * (n / 3);
  std::string out;
  for (size_t at = 0; at < full; at += width) {
    out += plain.substr(at, std::min(width, full - at));
    // A partly filled line gets no break here because the padded tail continues it. With 56 bytes
    // at 76, 72 characters and a tail of 4 share one line.
    if (full - at >= width) out += "\r\n";
  }
  return out + plain.substr(full) + "\r\n";
}

TEST(Base64, LineBreaking) {
  // For 30 bytes at length 5, the length is raised to 10 and rounded to 12, so 40 characters make
  // three full lines and a last one of 4. The expected counts are written out by hand as a second
  // check beside expectedLines.
  struct Case {
    size_t n;
    std::uint32_t lineLength;
    size_t lines;        // CR LF count
    size_t lastLineLen;  // characters before the final CR LF
  } const cases[] = {
      {57, 76, 2, 0},  // fills its line exactly: an empty last line
      {58, 76, 2, 4},  {56, 76, 1, 76}, {1, 76, 1, 4},   {3, 76, 1, 4},   {114, 76, 3, 0},
      {9, 10, 2, 0},   {10, 10, 2, 4},  {48, 64, 2, 0},  {47, 64, 1, 64}, {30, 5, 4, 4},
      {30, 0, 4, 4},   {30, 11, 4, 4},  {30, 13, 3, 8},
  };
  std::mt19937 rng(4648);
  for (const Case& c : cases) {
    const std::string data = randomBytes(rng, c.n);
    const std::string text = base64Lines(data, c.lineLength);
    const std::uint32_t effective = c.lineLength > 10 ? c.lineLength : 10;
    EXPECT_EQ(text, expectedLines(base64(data), c.n, effective)) << c.n << "@" << c.lineLength;
    size_t breaks = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++breaks;
    EXPECT_EQ(breaks, c.lines) << c.n << "@" << c.lineLength;
    // The final CR LF starts at size - 2, so searching back from size - 3 finds the break before
    // it. Each case has at least one byte and thus at least six characters of text, so the
    // subtraction cannot wrap.
    const size_t lastStart = text.rfind("\r\n", text.size() - 3);
    const size_t last = text.size() - 2 - (lastStart == std::string::npos ? 0 : lastStart + 2);
    EXPECT_EQ(last, c.lastLineLen) << c.n << "@" << c.lineLength;
    EXPECT_EQ(unbase64(text), data) << c.n << "@" << c.lineLength;
  }
  // Empty data gives no line end at all. expectedLines would return one for it, so this case is
  // checked apart from the table.
  EXPECT_EQ(base64Lines("", 76), "");
  EXPECT_EQ(base64Lines(std::string(57, 'a'), 76), base64(std::string(57, 'a')) + "\r\n\r\n");
  EXPECT_EQ(base64Lines("abcd", 76), "YWJjZA==\r\n");

  TextCodec codec;
  codec.setLineLength(5);
  EXPECT_EQ(codec.getLineLength(), 10u);
  codec.setLineLength(0);
  EXPECT_EQ(codec.getLineLength(), 10u);
  // The value is stored as given once it is above the minimum of 10; rounding to whole groups
  // happens during encoding and does not show in the getter.
  codec.setLineLength(11);
  EXPECT_EQ(codec.getLineLength(), 11u);
}

// Stores the bytes of each write, including one it then reports as failed. failAfter is the number
// of writes that succeed, so 0 fails the first one and the default is far beyond what these tests
// reach.
class CollectingSink : public TextSink {
 public:
  bool write(const char* bytes, std::uint32_t n) override {
    ++writes;
    text.append(bytes, n);
    return writes <= failAfter;
  }
  std::string text;
  int writes = 0;
  int failAfter = 1 << 30;
};

TEST(Base64, LinesToOutputWritesTheSameTextInBlocks) {
  std::mt19937 rng(7);
  for (size_t n : {size_t(1), size_t(57), size_t(58), size_t(1000), size_t(5000)}) {
    const std::string data = randomBytes(rng, n);
    TextCodec codec;
    CollectingSink sink;
    // The codec keeps its initial line length, so the comparison with 76 below also fixes that
    // default. Block boundaries must not disturb the line breaks.
    ASSERT_TRUE(codec.encodeBase64LinesToOutput(data.data(), static_cast<std::uint32_t>(n), sink));
    EXPECT_EQ(sink.text, base64Lines(data, 76)) << n;
    if (n >= 1000) {
      EXPECT_GT(sink.writes, 1) << n;
    }
  }
  CollectingSink failing;
  failing.failAfter = 0;
  const std::string data(3000, 'z');
  EXPECT_FALSE(TextCodec().encodeBase64LinesToOutput(data.data(), 3000, failing));
  EXPECT_EQ(failing.writes, 1);  // stops at the first failed write
}

TEST(Base64, LenientDecoding) {
  // Each alphabet character adds six bits and each full eight give a byte: three characters hold
  // 18 bits and yield two bytes, one character yields none. Characters outside the alphabet add
  // nothing, and "-" and "_" are among them, so the url form "-_-_" would decode to an empty
  // result. The explicit lengths keep a NUL inside the text.
  struct Case {
    std::string text;
    std::string bytes;
  } const cases[] = {
      {"YWJj", "abc"},
      {"YWI", "ab"},
      {"YQ", "a"},
      {"YWI=", "ab"},
      {"YQ==", "a"},
      {"YQ==YWJj", "a"},  // '=' ends the data
      {"YW-Jj", "abc"},   // url-safe characters are holes of the alphabet
      {"YW_Jj", "abc"},
      {"Y W\tJ j\r\n", "abc"},
      {"Y.W.J.j", "abc"},
      {"@YW[J]j^`", "abc"},
      {"\xC3\xA9YWJj\xFF", "abc"},
      {std::string("YQ\0YWJj", 7), "a"},  // NUL ends the data
      {"Z", ""},                          // fewer than 8 bits
      {"!#$%&()*", ""},
      {"=YWJj", ""},
      {"Zm9v\r\nYmFy\r\n", "foobar"},
  };
  for (const Case& c : cases) EXPECT_EQ(unbase64(c.text), c.bytes) << c.text;
}

TEST(Base64, DecodeReplacesTheBufferContent) {
  ByteBuffer out;
  ASSERT_TRUE(out.append("old content", 11));
  ASSERT_TRUE(TextCodec::decodeBase64("YWJj", 4, out));
  EXPECT_EQ(str(out), "abc");
  // Replacing also applies when nothing is decoded: empty input and input of padding alone both
  // leave an empty buffer, not the old content.
  ASSERT_TRUE(TextCodec::decodeBase64("", 0, out));
  EXPECT_EQ(out.getSize(), 0u);
  ASSERT_TRUE(out.append("x", 1));
  ASSERT_TRUE(TextCodec::decodeBase64("====", 4, out));
  EXPECT_EQ(out.getSize(), 0u);
}

TEST(Base64, DecodeToBuilderAppendsAndDropsTrailingZeros) {
  TextCodec codec;
  CharBuilder out("pre:");
  // All zero bytes at the end of the decoded data are dropped, so this form cannot restore binary
  // data that ends in zeros.
  EXPECT_TRUE(codec.decodeBase64ToSb(out, "YQAA"));  // "a" 00 00
  EXPECT_EQ(str(out), "pre:a");
  EXPECT_TRUE(codec.decodeBase64ToSb(out, ""));
  EXPECT_TRUE(codec.decodeBase64ToSb(out, nullptr));
  EXPECT_TRUE(codec.decodeBase64ToSb(out, "YWJj"));
  EXPECT_EQ(str(out), "pre:aabc");
}

TEST(Base64, HeapBlockForms) {
  TextCodec codec;
  std::uint32_t length = 99;
  // The caller owns the returned block and releases it with heapBlockFree. Without a place for the
  // length, or with no data, the result is null and there is nothing to free.
  char* text = codec.encodeBase64ToBlock("abcd", 4, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "YWJjZA==");
  EXPECT_EQ(length, 8u);
  heapBlockFree(text);
  EXPECT_EQ(codec.encodeBase64ToBlock("abcd", 4, nullptr), nullptr);
  EXPECT_EQ(codec.encodeBase64ToBlock("abcd", 0, &length), nullptr);
  for (std::uint32_t n = 1; n < 40; ++n) {  // the block size holds every length
    const std::string data(n, '\xFF');
    text = codec.encodeBase64ToBlock(data.data(), n, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), base64(data));
    heapBlockFree(text);
  }

  // Both outputs start with values the call has to overwrite, so the checks cannot pass on
  // leftovers.
  std::uint32_t count = 99;
  bool completed = false;
  std::uint8_t* bytes = TextCodec::decodeBase64ToBlockChecked("Zm9vYmFy", 8, &count, &completed);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), count), "foobar");
  EXPECT_TRUE(completed);
  heapBlockFree(bytes);
  completed = false;
  EXPECT_EQ(TextCodec::decodeBase64ToBlockChecked("", 0, &count, &completed), nullptr);
  EXPECT_EQ(count, 0u);
  // Empty input returns null as well, so a null block alone does not mean failure; the completed
  // flag tells the two apart.
  EXPECT_TRUE(completed);
  EXPECT_EQ(TextCodec::decodeBase64ToBlock("YWJj", 4, nullptr), nullptr);
  bytes = TextCodec::decodeBase64ToBlock("YWJj", 4, &count);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(count, 3u);
  heapBlockFree(bytes);
}

TEST(Base64, CharacterSetTests) {
  // The strict test reads each byte and allows the alphabet, white space and "=". The UTF-16 test
  // needs an even size and at least one unit after the first; that first unit need not be a byte
  // order mark, as the last row shows. The loose test also stops at NUL, which is why it accepts
  // "QU", NUL, "~".
  struct Case {
    std::string bytes;
    bool text, utf16, looks;
  } const cases[] = {
      {"", true, false, true},
      {"QUJD\r\n", true, false, true},
      {"QU JD==\t", true, false, true},
      {"QU-JD", false, false, true},  // '-' lies in '+'..'z'
      {"QU~JD", false, false, false},
      {"QUJD=~~", false, false, true},  // the loose test stops at '='
      {std::string("QU\0~", 4), false, false, true},
      {std::string("\xFF\xFEQ\0Q\0", 6), false, true, false},
      {std::string("\xFF\xFEQ\0Q\x01", 6), false, false, false},
      {std::string("\xFF\xFEQ\0Q", 5), false, false, false},
      {std::string("\xFF\xFE", 2), false, false, false},
      {std::string("\0\0=\0", 4), false, true, true},
  };
  for (const Case& c : cases) {
    const auto n = static_cast<std::uint32_t>(c.bytes.size());
    EXPECT_EQ(TextCodec::isBase64Text(c.bytes.data(), n), c.text) << c.bytes;
    EXPECT_EQ(TextCodec::isBase64Utf16Text(c.bytes.data(), n), c.utf16) << c.bytes;
    EXPECT_EQ(TextCodec::looksLikeBase64(c.bytes.data(), n), c.looks) << c.bytes;
  }
  EXPECT_FALSE(TextCodec::isBase64Text(nullptr, 0));
  EXPECT_FALSE(TextCodec::isBase64Utf16Text(nullptr, 4));
  EXPECT_FALSE(TextCodec::looksLikeBase64(nullptr, 0));
}

TEST(Base64, EncodedSizes) {
  // An upper bound, not the exact size. For 57 bytes it gives 78 + 2 + 3 = 83, while the text with
  // its line ends has 80 characters. A result too large for 32 bits is held at the maximum instead
  // of wrapping to a small size.
  EXPECT_EQ(TextCodec::base64EncodedSize(57, 76), (4u * 57 + 8) / 3 + 2 * ((4u * 57 + 8) / 3) / 76 + 3);
  EXPECT_EQ(TextCodec::base64EncodedSize(0, 0), 5u);
  EXPECT_EQ(TextCodec::base64EncodedSize(0xFFFFFFFFu, 76), 0xFFFFFFFFu);
  for (std::uint32_t n : {0u, 1u, 4u, 5u, 6u, 11u})
    EXPECT_EQ(TextCodec::base32EncodedSize(n), base32(std::string(n, 'q')).size()) << n;
  EXPECT_EQ(TextCodec::base32EncodedSize(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST(Base32, DecodingRules) {
  // Text is read in groups of eight characters, in either case, and an incomplete last group is
  // ignored. Unlike in Base64, padding ends only its own group: "ME======" after a padded group
  // still adds "a". Seven characters hold 35 bits and give four bytes, and a group of padding
  // alone still gives one zero byte.
  struct Case {
    std::string text;
    std::string bytes;
  } const cases[] = {
      {"mfrgg===", "abc"},
      {"MFRGG", ""},               // fewer than 8 characters are ignored
      {"MFRGG===MFRG", "abc"},
      {"MFRGGZDF", "abcde"},
      {"MFRGGZD=", "abcd"},
      {"MFRGG===ME======", "abca"},
      {"!!!!!!!!", std::string(5, '\xFF')},  // outside the alphabet: 31
      {"AAAAAAAA", std::string(5, '\0')},
      {"========", std::string(1, '\0')},
  };
  for (const Case& c : cases) EXPECT_EQ(unbase32(c.text), c.bytes) << c.text;

  ByteBuffer out;
  ASSERT_TRUE(out.append("x", 1));
  ASSERT_TRUE(TextCodec::decodeBase32("ME======", 8, out));
  EXPECT_EQ(str(out), "xa");  // appends
}

TEST(Eda, Vectors) {
  // Two bytes form a number written as three base-43 digits, highest first, and a single last byte
  // takes two. FF FF is 65535 = 35 * 1849 + 19 * 43 + 3, hence "ZJ3", and FF is 255 = 5 * 43 + 40,
  // hence "5.".
  struct Case {
    std::string bytes;
    std::string text;
  } const cases[] = {
      {std::string("\0\0", 2), "000"}, {"\xFF\xFF", "ZJ3"}, {"\xFF", "5."}, {"abc", "DKX2D"}, {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eda(c.bytes), c.text);
    EXPECT_EQ(uneda(c.text), c.bytes) << c.text;
  }
  EXPECT_EQ(uneda("0"), "");           // a single character is ignored
  EXPECT_EQ(uneda("00000"), std::string("\0\0\0", 3));
  EXPECT_EQ(uneda("aa"), uneda("(("));  // outside '('..'Z' reads as '('
  EXPECT_EQ(uneda("**"), uneda("00"));  // holes of the range read as 0

  std::mt19937 rng(43);
  // The step is odd, so even and odd lengths alternate and both the pairs and the single last byte
  // are covered.
  for (size_t n = 0; n < 600; n += 37) {
    const std::string data = randomBytes(rng, n);
    EXPECT_EQ(uneda(eda(data)), data) << n;
  }
}

// Random data against coreutils basenc: our encoders must write what it
// writes, and each side must decode what the other wrote.
TEST(Base64, AgreesWithBasenc) {
  if (!ks::test::haveProgram("basenc")) GTEST_SKIP() << "basenc (coreutils) not installed";
  const auto dir = ks::test::MakeTempDir("basenc");
  std::mt19937 rng(20240601);
  std::vector<size_t> sizes = {0, 1, 2, 3, 4, 5, 57, 58, 190, 191, 192, 193, 243, 244, 245, 246, 250, 1000, 4096, 70000};
  for (int i = 0; i < 30; ++i) sizes.push_back(rng() % 400);

  // Data goes through files, so NUL bytes pass unchanged. The arguments are taken by value because
  // the list is extended here. The exit status uses EXPECT, since a gtest ASSERT cannot be used in
  // a function that returns a value.
  auto run = [&](std::vector<std::string> args, const std::string& input) {
    ks::test::WriteFile(dir / "in", input);
    args.insert(args.begin(), "basenc");
    args.push_back((dir / "in").string());
    EXPECT_EQ(ks::test::runProgram(args, dir / "out"), 0);
    return ks::test::ReadFile(dir / "out");
  };

  for (size_t n : sizes) {
    const std::string data = randomBytes(rng, n);
    const std::string b64 = base64(data), b64url = base64Url(data), b32 = base32(data);
    // -w0 turns off wrapping in basenc, including the final line end, so its output can be
    // compared directly with the unwrapped encoders.
    EXPECT_EQ(b64, run({"--base64", "-w0"}, data)) << n;
    EXPECT_EQ(b64url, run({"--base64url", "-w0"}, data)) << n;
    EXPECT_EQ(b32, run({"--base32", "-w0"}, data)) << n;
    EXPECT_EQ(run({"-d", "--base64"}, b64), data) << n;
    EXPECT_EQ(run({"-d", "--base64url"}, b64url), data) << n;
    EXPECT_EQ(run({"-d", "--base32"}, b32), data) << n;
    EXPECT_EQ(unbase32(run({"--base32", "-w0"}, data)), data) << n;

    // Lines: basenc ends lines with LF and never writes an empty last line.
    const std::uint32_t lineLength = 12 + 4 * (rng() % 20);
    const std::string wrapped = run({"--base64", "-w" + std::to_string(lineLength)}, data);
    EXPECT_EQ(unbase64(wrapped), data) << n;
    std::string ours = base64Lines(data, lineLength), lf;
    for (size_t at = 0; at < ours.size(); ++at)
      if (!(ours[at] == '\r' && at + 1 < ours.size() && ours[at + 1] == '\n')) lf += ours[at];
    // When the data fills its last line exactly, as 57 bytes do at 76, our text ends with an extra
    // empty line, which is removed before the comparison.
    if (lf.size() >= 2 && lf.ends_with("\n\n")) lf.pop_back();
    EXPECT_EQ(lf, wrapped) << n << "@" << lineLength;
  }
}

}  // namespace
