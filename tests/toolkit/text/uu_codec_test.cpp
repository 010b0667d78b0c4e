/*
 * Checks uuencoding and its decoders with exact texts, then exchanges files with the sharutils
 * programs. Three levels of decoding are covered: a single section with its mode and name, a
 * looser form whose header may be optional, and a scan that collects all sections of a longer
 * text. Decoded bytes are compared by size, since they may hold NULs. The line and header search
 * helpers are tested on their own.
 */
#include "toolkit/text/uu_codec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/int_array.h"
#include "toolkit/core/object_array.h"

namespace {

std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}
std::string str(const CharBuilder& b) { return std::string(b.getString(), b.getSize()); }

ByteBuffer bytesOf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

// Empty mode and name make the encoder fall back to 644 and file.dat.
std::string encoded(const std::string& data, const char* mode = "", const char* name = "") {
  UuCodec uu;
  CharBuilder out;
  uu.encode(bytesOf(data), mode, name, out);
  return str(out);
}

// A line starts with its byte count plus 32, so 3 gives '#'. "Cat" is 43 61 74, whose six-bit
// groups 16, 54, 5 and 52 plus 32 give "0V%T". A full line holds 45 bytes, which is 'M' and 60
// characters; a 46th byte opens a second line with '!'. A mode or name of blanks alone counts as
// absent.
TEST(UuCodec, Encode) {
  const std::string line45(45, '\xFF');
  const struct {
    std::string data;
    const char* mode;
    const char* name;
    std::string text;
  } cases[] = {
      {"", "", "", ""},
      {"Cat", "", "", "begin 644 file.dat\r\n#0V%T\r\n`\r\nend\r\n"},
      {std::string(1, '\0'), " ", "\t", "begin 644 file.dat\r\n! ```\r\n`\r\nend\r\n"},
      {"Cat", " 0600 ", " my file.txt\r\n", "begin 0600 my file.txt\r\n#0V%T\r\n`\r\nend\r\n"},
      // A line break inside a name cannot start a line of its own.
      {"Cat", "644", "a\r\nM12345", "begin 644 aM12345\r\n#0V%T\r\n`\r\nend\r\n"},
      {line45, "", "x", "begin 644 x\r\nM" + std::string(60, '_') + "\r\n`\r\nend\r\n"},
      {line45 + "\xFF", "", "x", "begin 644 x\r\nM" + std::string(60, '_') + "\r\n!_P``\r\n`\r\nend\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.data, c.mode, c.name), c.text) << c.text;
}

// Leading zeros of the mode are dropped, so 0644 reads as 644. In the short line "#0V" the two
// missing groups count as 0: 16, 54, 0, 0 become 43 60 00. A header without a name fails but still
// reports its mode.
TEST(UuCodec, DecodeSection) {
  const struct {
    const char* text;
    bool ok;
    std::string bytes, mode, name;
  } cases[] = {
      {"begin 644 file.dat\r\n#0V%T\r\n`\r\nend\r\n", true, "Cat", "644", "file.dat"},
      {"junk\nbegin 0644 my file.txt \n#0V%T\n`\nend\n", true, "Cat", "644", "my file.txt "},
      {"begin 755\tx\n#0V%T\n", true, "Cat", "755", "x"},
      // The data ends at the grave accent, at "end", at an empty line and at
      // the end of the text; a second section is not read.
      {"begin 644 a\n#0V%T\n`\nend\nbegin 644 b\n#0V%T\n`\nend\n", true, "Cat", "644", "a"},
      {"begin 644 a\n#0V%T\nend\n#0V%T\n", true, "Cat", "644", "a"},
      {"begin 644 a\n#0V%T\n\n#0V%T\n", true, "Cat", "644", "a"},
      {"begin 644 a\n#0V%T", true, "Cat", "644", "a"},
      {"begin 644 a\n", true, "", "644", "a"},
      // A short line: the missing characters read as blanks, nothing past
      // the line is read.
      {"begin 644 a\n#0V\n`\n", true, std::string("C`\0", 3), "644", "a"},
      {"begin 644 a\nM\n`\n", true, std::string(45, '\0'), "644", "a"},
      {"begin 644\n#0V%T\n", false, "", "644", ""},
      {"BEGIN 644 x\n#0V%T\n", false, "", "", ""},
      {"begin abc x\n#0V%T\n", false, "", "", ""},
      {"no header\n#0V%T\n", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const auto& c : cases) {
    UuCodec uu;
    ByteBuffer out;
    // The old content shows that both builders are cleared even when no header is found.
    CharBuilder mode("old"), name("old");
    EXPECT_EQ(uu.decodeSection(c.text, out, mode, name, nullptr), c.ok) << c.text;
    EXPECT_EQ(str(out), c.bytes) << c.text;
    EXPECT_EQ(str(mode), c.mode) << c.text;
    EXPECT_EQ(str(name), c.name) << c.text;
  }
}

// With expectHeader false the data may start at once, yet a header that is present is still used.
// In the "end" row, 'e' is 101, and 101 - 32 = 69 leaves 5 in six bits, so five bytes follow: 'n'
// and 'd' give "8@" and the missing characters give zeros.
TEST(UuCodec, Decode) {
  const struct {
    const char* text;
    bool expectHeader, ok;
    std::string bytes, name;
  } cases[] = {
      {"#0V%T\r\n`\r\n", false, true, "Cat", ""},
      {"begin 600 x y\n#0V%T\n", false, true, "Cat", "x y"},
      // The header is found in any case, but read in lower case only.
      {"Begin 600 x\n#0V%T\n", false, false, "", ""},
      {"\nbegin 600 x\n#0V%T\n", true, true, "Cat", "x"},
      // No test for "end": its 'e' is read as a length.
      {"#0V%T\nend\n", false, true, "Cat" + std::string("8@\0\0\0", 5), ""},
      // Without a blank or tab after the mode there is no name.
      {"begin 600x\n#0V%T\n", true, true, "Cat", ""},
      {"begin 600\n#0V%T\n", true, false, "", ""},
      {"#0V%T\n", true, false, "", ""},
  };
  for (const auto& c : cases) {
    UuCodec uu;
    ByteBuffer out;
    EXPECT_EQ(uu.decode(c.text, c.expectHeader, out), c.ok) << c.text;
    EXPECT_EQ(str(out), c.bytes) << c.text;
    EXPECT_STREQ(uu.getFileName(), c.name.c_str()) << c.text;
  }
}

// Carriage returns are dropped wherever they stand, so "b\rc" reads as "bc". Null is returned
// after the last line and also for null input, so a loop can pass each result straight back in.
TEST(UuCodec, Lines) {
  CharBuilder line;
  const char* text = "a\r\nb\rc\nlast";
  const char* p = UuCodec::nextLine(text, line);
  EXPECT_EQ(str(line), "a");
  p = UuCodec::nextLine(p, line);
  EXPECT_EQ(str(line), "bc");
  p = UuCodec::nextLine(p, line);
  EXPECT_EQ(str(line), "last");
  EXPECT_EQ(UuCodec::nextLine(p, line), nullptr);
  EXPECT_EQ(UuCodec::nextLine(nullptr, line), nullptr);

  // Returns the start of the line after the match and leaves the match in the builder; case does
  // not matter.
  const char* found = UuCodec::findBeginLine("x\nBeGiN 1 y\nz", line);
  EXPECT_STREQ(found, "z");
  EXPECT_EQ(str(line), "BeGiN 1 y");
  EXPECT_EQ(UuCodec::findBeginLine("beginx\n", line), nullptr);

  // This search wants lower case and a blank after the word but no line start: the match at 9 is
  // inside the line, and "Begin" at 15 is passed over.
  IntArray offsets;
  EXPECT_EQ(UuCodec::findBeginOffsets("begin x> begin Begin begin ", offsets), 3);
  EXPECT_EQ(offsets.at(1), 9);
  EXPECT_EQ(offsets.at(2), 21);
}

// The first header is found in the middle of a line, after "> ". The section without a name adds
// nothing, while the final header without data adds an empty buffer, hence three results. Buffers
// and names stay parallel, so index i belongs to the same section in both.
TEST(UuCodec, DecodeAll) {
  const std::string text = "mail text\n> begin 644 one.txt\n#0V%T\n`\nend\nbegin 644\n#0V%T\n`\nend\n" + encoded("dog", "600", "two two") +
                           "begin 644 three\n";
  ByteBuffer data = bytesOf(text);
  ObjectArray buffers, names;
  buffers.ownsElements = names.ownsElements = 1;
  UuCodec uu;
  EXPECT_EQ(uu.decodeAllInBuffer(data, buffers, names, nullptr), 3);
  ASSERT_EQ(buffers.size(), 3);
  ASSERT_EQ(names.size(), 3);
  const char* expected[][2] = {{"Cat", "one.txt"}, {"dog", "two two"}, {"", "three"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(str(*static_cast<ByteBuffer*>(buffers.at(i))), expected[i][0]);
    EXPECT_EQ(str(*names.sbAt(i)), expected[i][1]);
  }
  EXPECT_EQ(str(data), text);
  // The result counts the sections found by this call, not the three already in the arrays.
  EXPECT_EQ(uu.decodeAll("nothing here", buffers, names, nullptr), 0);
}

// "begin " many times over, on one line or one per data line: each section
// is read once, so the time stays linear.
TEST(UuCodec, DecodeAllOfHostileText) {
  std::string oneLine, dataLines = "begin 644 x\n";
  for (int i = 0; i < 100000; ++i) {
    // One text is a single endless header line. In the other, each 'M' makes its line data of the
    // first section, so the "begin " inside must not open a new one.
    oneLine += "begin 644 ";
    dataLines += "Mbegin 644 y\n";
  }
  for (const std::string& text : {oneLine, dataLines}) {
    ObjectArray buffers, names;
    buffers.ownsElements = names.ownsElements = 1;
    UuCodec uu;
    EXPECT_LE(uu.decodeAll(text.c_str(), buffers, names, nullptr), 1);
  }
}

// The sharutils programs as the peer: each side decodes the other's text.
TEST(UuCodec, RoundTripsWithSharutils) {
  if (!ks::test::haveProgram("uuencode") || !ks::test::haveProgram("uudecode"))
    GTEST_SKIP() << "uuencode/uudecode (sharutils) not installed";
  const auto dir = ks::test::MakeTempDir("uu_peer");
  std::mt19937 rng(8);
  for (int i = 0; i < 12; ++i) {
    // The first three sizes fall on line limits, 0, 45 and 90 bytes; the empty one is replaced by
    // a single byte.
    std::string data(i < 3 ? i * 45 : rng() % 3000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    if (data.empty()) data = "x";
    const auto in = dir / ("in" + std::to_string(i));
    ks::test::WriteFile(in, data);
    // uuencode copies the permissions of the file into the header, which is where the expected
    // mode 640 comes from.
    std::filesystem::permissions(in, std::filesystem::perms(0640));
    const auto theirs = dir / ("theirs" + std::to_string(i) + ".uu");
    ASSERT_EQ(ks::test::runProgram({"uuencode", in.string(), "peer name.bin"}, theirs), 0);
    UuCodec uu;
    ByteBuffer out;
    CharBuilder mode, name;
    ASSERT_TRUE(uu.decodeSection(ks::test::ReadFile(theirs).c_str(), out, mode, name, nullptr)) << i;
    EXPECT_EQ(str(out), data) << i;
    EXPECT_EQ(str(mode), "640") << i;
    EXPECT_EQ(str(name), "peer name.bin") << i;

    const auto ours = dir / ("ours" + std::to_string(i) + ".uu");
    const auto back = dir / ("back" + std::to_string(i));
    ks::test::WriteFile(ours, encoded(data, "600", "ignored"));
    // The -o option overrides the name in the header, so the name given to our encoder has no
    // effect here.
    ASSERT_EQ(ks::test::runProgram({"uudecode", "-o", back.string(), ours.string()}, dir / "uudecode.log"), 0) << i;
    EXPECT_EQ(ks::test::ReadFile(back), data) << i;
  }
}

}  // namespace
