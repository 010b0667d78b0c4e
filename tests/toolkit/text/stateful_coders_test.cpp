/*
 * Exercises encodings whose bytes depend on earlier escapes or shifts: ISO-2022-JP, ISO-2022-KR,
 * UTF-7 and its ampersand variant. The coders are first called directly, with Shift-JIS, EUC-style
 * Korean bytes or little-endian UTF-16 on the other side. The same encodings then go through
 * CharsetConverter, and at the end random samples are exchanged with Python in both directions.
 * Decoders may return false and still deliver output, so the decoding tables check both.
 */
#include "toolkit/text/stateful_coders.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/text/python_peer_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/text/charset_converter.h"

namespace {

std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}
// The pointer is valid only while the string lives. Passing a literal works because the temporary
// string lasts until the end of the full call expression.
const std::uint8_t* u8(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }
std::uint32_t len(const std::string& s) { return static_cast<std::uint32_t>(s.size()); }

// Writes the low byte first whatever the host's byte order, so 0x2262 becomes 62 22.
std::string le(const std::vector<std::uint16_t>& units) {
  std::string s;
  for (std::uint16_t u : units) {
    s += static_cast<char>(u & 0xFF);
    s += static_cast<char>(u >> 8);
  }
  return s;
}

struct Coded {
  bool ok;
  std::string out;
};

using Coder = bool (*)(const std::uint8_t*, std::uint32_t, ByteBuffer&, LogSink*);

Coded run(Coder coder, const std::string& in) {
  ByteBuffer out;
  const bool ok = coder(u8(in), len(in), out, nullptr);
  return {ok, str(out)};
}

TEST(Iso2022, JapaneseDecode) {
  // Output is Shift-JIS: "0!" (30 21) becomes 88 9F, and a half-width kana gets its top bit set,
  // 31 to B1, whether selected by an escape or by the 0E shift. Plain arithmetic would turn "y!"
  // into ED 40, but the remap gives FA 5C. Literals are split after a hex escape because a
  // following "A" would be read as another hex digit.
  const struct {
    std::string in, out;
    bool ok;
  } cases[] = {
      {"\x1B$B0!\x1B(BA", "\x88\x9F" "A", true},
      {"\x1B(I1", "\xB1", true},
      {"\x0E" "1\x0F" "A", "\xB1" "A", true},
      {"\x1B\x1B\x1B$B0!", "\x88\x9F", false},  // doubled escapes read but reported
      {"\x1B$B0!\nA", "\x88\x9F\nA", true},       // a line end goes back to ASCII
      {"\x1B$B0", "", false},                     // cut off inside a character
      {"\x1B$By!", "\xFA\x5C", true},             // the IBM rows through the remap block
      {"\x1B$B|{", "\x81\xCA", true},
      {"\x1B$@0!", "\x88\x9F", true},
      {"\x1B(Jab", "ab", true},
      {"\x1B$(D0!", "D0!", false},                // an escape this coder does not know
      {"\x1BxA", "A", false},
      {"\x1B(", "", false},
      {"caf\xE9", "caf\xE9", false},             // an 8-bit byte
      {"", "", true},
  };
  for (const auto& c : cases) {
    const Coded r = run(Iso2022JpCoder::decode, c.in);
    EXPECT_EQ(r.out, c.out) << c.in;
    EXPECT_EQ(r.ok, c.ok) << c.in;
  }
}

TEST(Iso2022, JapaneseEncode) {
  // Half-width kana are widened, and a voiced mark is merged only if the pair has a composed form.
  // The text returns to ASCII before a line end and at the end. In the IBM rows FA 5C is "y!", and
  // FA 80 lies 35 cells further, not 36, because 7F is no trail byte, which gives "yD".
  const struct {
    std::string in, out;
  } cases[] = {
      {"\x88\x9F" "A", "\x1B$B0!\x1B(BA"},
      {"A", "A"},
      {"\x88\x9F", "\x1B$B0!\x1B(B"},
      {"\xB6\xDE", "\x1B$B%,\x1B(B"},               // KA and the voiced mark: GA
      {"\xB3\xDE", "\x1B$B%t\x1B(B"},               // U and the voiced mark: VU
      {"\xB1\xDE", "\x1B$B%\"!+\x1B(B"},            // A and a separate mark
      {"\xCA\xDF", "\x1B$B%Q\x1B(B"},               // HA and the semi-voiced mark: PA
      {"\xFA\x5C\xFA\x80\xFB\x40\xFC\x40", "\x1B$By!yDzc|c\x1B(B"},
      {"\x88\x9F\r\n\x88\x9F", "\x1B$B0!\x1B(B\r\n\x1B$B0!\x1B(B"},
      {"\x88", ""},                                   // a lead byte alone ends the text
  };
  for (const auto& c : cases) {
    const Coded r = run(Iso2022JpCoder::encode, c.in);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, c.out) << c.in;
  }
}

TEST(Iso2022, Korean) {
  // The designation ESC $ ) C comes once, ahead of the text, and an empty text gets none. Between
  // 0E and 0F the top bit is cleared, so B0 A1 is written as 30 21.
  const struct {
    std::string in, out;
  } encodes[] = {
      {"A\xB0\xA1" "B", "\x1B$)CA\x0E" "0!\x0F" "B"},
      {"\xB0\xA1", "\x1B$)C\x0E" "0!\x0F"},  // a shifted text is closed
      {"", ""},
  };
  for (const auto& c : encodes) {
    const Coded r = run(Iso2022KrCoder::encode, c.in);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, c.out) << c.in;
  }
  // Decoding sets the top bit again. For an unknown escape only the ESC byte is dropped, and a
  // character cut off at the end yields nothing. A bad second byte comes out as 00, so that
  // expected string needs an explicit length.
  const struct {
    std::string in, out;
    bool ok;
  } decodes[] = {
      {"\x1B$)CA\x0E" "0!\x0F" "B", "A\xB0\xA1" "B", true},
      {"\x1B(B", "(B", false},
      {"\x0E" "0", "", false},
      {"\x0E" "0\x80", std::string("\xB0\0", 2), false},
  };
  for (const auto& c : decodes) {
    const Coded r = run(Iso2022KrCoder::decode, c.in);
    EXPECT_EQ(r.out, c.out) << c.in;
    EXPECT_EQ(r.ok, c.ok) << c.in;
  }
}

TEST(Iso2022, EucJpHelpers) {
  ByteBuffer out;
  // The last argument chooses whether a half-width kana and its voiced mark are merged. With
  // false, B1 keeps its half-width form behind the prefix 8E; with true, B6 DE becomes the single
  // character A5 AC.
  Iso2022JpCoder::sjisToEucJp(u8("\x88\x9F\xB1" "A"), 4, out, false);
  EXPECT_EQ(str(out), "\xB0\xA1\x8E\xB1" "A");
  out.clear();
  Iso2022JpCoder::sjisToEucJp(u8("\xB6\xDE"), 2, out, true);
  EXPECT_EQ(str(out), "\xA5\xAC");
  out.clear();
  Iso2022JpCoder::eucJpToSjis(u8("\xB0\xA1\x8E\xB6\x8E\xDE" "A"), 7, out, true);
  EXPECT_EQ(str(out), "\x88\x9F\x83\x4B" "A");
  out.clear();
  // 8F does not introduce a three-byte character here: it is copied, and the two bytes after it
  // are converted as an ordinary pair.
  Iso2022JpCoder::eucJpToSjis(u8("\x8E\xB1\x8F\xB0\xA1"), 5, out, false);
  EXPECT_EQ(str(out), "\xB1\x8F\x88\x9F");
}

TEST(Utf7, EncodeAndDecode) {
  // A run is closed with "-" even where the next character would end it. The units 2262 and 0391
  // make 32 bits, hence six base64 characters with four zero bits of fill. A byte order mark is
  // dropped, and "!" is encoded instead of written plainly.
  const struct {
    std::vector<std::uint16_t> units;
    std::string utf7;
  } encodes[] = {
      {{0x41, 0x2262, 0x391, 0x2E}, "A+ImIDkQ-."},
      {{'+'}, "+-"},
      {{'H', 'i', '!'}, "Hi+ACE-"},
      {{'\t'}, "\t"},
      {{0xFEFF}, ""},
      {{0x65E5, 0x672C, 0x8A9E}, "+ZeVnLIqe-"},  // RFC 2152's example
      {{'H', 'i', ' ', 'M', 'o', 'm', ' ', '-', 0x263A, '-', '!'}, "Hi Mom -+Jjo--+ACE-"},
  };
  for (const auto& c : encodes) {
    ByteBuffer out;
    const std::string in = le(c.units);
    EXPECT_TRUE(utf16ToUtf7(u8(in), len(in), out));
    EXPECT_EQ(str(out), c.utf7);
  }
  // The end of the text or a character outside the alphabet also closes a run. "+AGE" holds 18
  // bits: 0061 plus two zero bits, which are accepted. "+AGF-" leaves 01 over, so 0061 is
  // delivered but the result is false. NUL bytes are skipped without an error.
  const struct {
    std::string utf7;
    std::vector<std::uint16_t> units;
    bool ok;
  } decodes[] = {
      {"A+ImIDkQ.", {0x41, 0x2262, 0x391, 0x2E}, true},
      {"+AGE", {0x61}, true},
      {"+-", {'+'}, true},
      {"+", {}, false},
      {"+AGF-", {0x61}, false},  // bits left over
      {"+.", {'.'}, false},      // an empty run
      {"\xE9", {0xFFE9}, false},
      {"Hi Mom -+Jjo--!", {'H', 'i', ' ', 'M', 'o', 'm', ' ', '-', 0x263A, '-', '!'}, true},
      {"+ZeVnLIqe-", {0x65E5, 0x672C, 0x8A9E}, true},
      {std::string("a\0b", 3), {'a', 'b'}, true},
  };
  for (const auto& c : decodes) {
    ByteBuffer out;
    EXPECT_EQ(utf7ToUtf16(u8(c.utf7), len(c.utf7), out), c.ok) << c.utf7;
    EXPECT_EQ(str(out), le(c.units)) << c.utf7;
  }
}

TEST(Utf7, AmpersandVariant) {
  ByteBuffer out;
  // Here "&" opens a run, so a literal one is written "&-", and "!" stays plain, unlike in the
  // encoder above.
  const std::string in = le({'a', '&', 0xE9, '!'});
  EXPECT_TRUE(utf16ToUtf7Amp(u8(in), len(in), out));
  EXPECT_EQ(str(out), "a&-&AOk-!");
  ByteBuffer back;
  EXPECT_TRUE(utf7AmpToUtf16(out.getData(), out.getSize(), back));
  EXPECT_EQ(str(back), in);
}

// Through the converter: the routes and what a malformed source reports.
TEST(StatefulRoutes, ThroughTheConverter) {
  // Pages 50220 and 50222 both read the ESC $ B form. On failure the output keeps what was decoded
  // before the fault: "a" for the UTF-7 row, nothing for a first character that is cut off. An
  // empty source counts as success.
  const struct {
    int from, to;
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {50220, 65001, "\x1B$B$\"\x1B(B!", true, "\xE3\x81\x82!"},
      {50222, 932, "\x1B$B$\"\x1B(B", true, "\x82\xA0"},
      {65001, 50221, "\xE3\x81\x82!", true, "\x1B$B$\"\x1B(B!"},
      {50225, 65001, "\x1B$)C\x0E" "0!\x0F", true, "\xEA\xB0\x80"},
      {65001, 50225, "\xEA\xB0\x80", true, "\x1B$)C\x0E" "0!\x0F"},
      {65000, 65001, "+ZeVnLIqe-", true, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {65001, 65000, "\xE6\x97\xA5", true, "+ZeU-"},
      {1252, 65000, "\xE9", true, "+AOk-"},
      {50220, 65001, "\x1B$B$", false, ""},       // malformed: reported
      {50225, 65001, "\x0E" "0", false, ""},
      {65000, 65001, "+AGF-", false, "a"},
      {50220, 65001, "", true, ""},
  };
  for (const auto& c : cases) {
    CharsetConverter cv;
    ByteBuffer out;
    EXPECT_EQ(cv.EncConvert(c.from, c.to, c.in.data(), len(c.in), out, nullptr), c.ok) << c.from << "->" << c.to;
    EXPECT_EQ(str(out), c.out) << c.from << " -> " << c.to;
  }
}

// Where two texts part, for a readable failure.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  // The index never passes the end of either text, so substr is valid and gives an empty piece
  // when one text is a prefix of the other.
  return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ", first difference at " +
         std::to_string(i) + ": " + a.substr(i, 12) + " / " + b.substr(i, 12);
}

// Random text through Python's iso2022_jp, iso2022_kr, hz and utf_7 codecs and
// the converter, both ways (the samples come from data/stateful_samples.py).
TEST(StatefulRoutes, AgainstPython) {
  const auto dir = text_test::pythonSamples("stateful_samples.py");
  if (dir.empty()) GTEST_SKIP() << "python3 samples not available";
  const struct {
    const char* name;
    int cp;
  } codecs[] = {{"iso2022_jp", 50220}, {"iso2022_kr", 50225}, {"hz", 52936}, {"utf_7", 65000}};
  for (const auto& c : codecs) {
    const std::string utf8 = ks::test::ReadFile(dir / (std::string(c.name) + ".utf8"));
    const std::string encoded = ks::test::ReadFile(dir / (std::string(c.name) + ".bytes"));
    // Two empty files would satisfy the comparisons below without testing anything.
    ASSERT_FALSE(utf8.empty()) << c.name;
    CharsetConverter cv;
    ByteBuffer decoded, ours;
    EXPECT_TRUE(cv.EncConvert(c.cp, 65001, encoded.data(), len(encoded), decoded, nullptr)) << c.name;
    // Compares inside EXPECT_TRUE so that a failure prints a short excerpt instead of both whole
    // texts.
    EXPECT_TRUE(str(decoded) == utf8) << c.name << ": Python's encoding read by the converter, "
                                      << firstDifference(str(decoded), utf8);
    EXPECT_TRUE(cv.EncConvert(65001, c.cp, utf8.data(), len(utf8), ours, nullptr)) << c.name;
    // Python reads back what the converter wrote.
    std::vector<std::string> back;
    // Our bytes are judged by reading them back, not by comparing them with Python's, since one
    // text can have several valid encodings: UTF-7 may write "!" plainly or as +ACE-. ASSERT is
    // used because back[0] is read next.
    ASSERT_TRUE(text_test::runCodecPeer(std::string(c.name) + "_decode", {str(ours)}, dir, back));
    EXPECT_TRUE(back[0] == utf8) << c.name << ": the converter's encoding read by Python, "
                                 << firstDifference(back[0], utf8);
  }
}

}  // namespace
