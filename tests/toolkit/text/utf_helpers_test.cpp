/*
 * Checks UTF-8 validation, conversion to and from UTF-32, single code point coding, the rewrite to
 * CESU-8 and the repair of damaged text. Tables pin the behaviour at the edges of the encoding,
 * and one long input per converter checks sizes beyond a short string. Conversions to UTF-8 depend
 * on the process-wide fourByteUtf8 flag, which tests switch off through a scoped guard. The last
 * test compares validity, replacement and repair with Python's codec on thousands of generated
 * byte strings.
 */
#include "toolkit/text/utf_helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/support/run_program.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"

namespace {

std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}

// Comparisons go through hex so that a failure prints readable bytes. The loop variable is
// unsigned because a negative char would index before the digit table.
std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Builds each value from single bytes in the stated order, so the result does not depend on the
// host. A tail shorter than four bytes is left out.
std::vector<std::uint32_t> units(const ByteBuffer& b, bool bigEndian) {
  std::vector<std::uint32_t> out;
  const std::uint8_t* p = b.getData();
  for (std::uint32_t i = 0; i + 4 <= b.getSize(); i += 4)
    out.push_back(bigEndian ? (p[i] << 24 | p[i + 1] << 16 | p[i + 2] << 8 | p[i + 3])
                            : (p[i] | p[i + 1] << 8 | p[i + 2] << 16 | static_cast<std::uint32_t>(p[i + 3]) << 24));
  return out;
}

// Restores the process-wide flag after a test that clears it.
struct FourByteOff {
  FourByteOff() { fourByteUtf8 = 0; }
  // Writes 1 and not a saved value, so guards must not be nested: the end of an inner one would
  // switch the flag on while the outer one is still alive.
  ~FourByteOff() { fourByteUtf8 = 1; }
};

// The expected flag serves two functions: the validator's answer and the return value of the
// conversion to UTF-32.
struct ValidityCase {
  const char* what;
  std::string bytes;
  bool valid;
};

// Valid rows sit on the limits of each length: C2 80 is U+0080, DF BF is U+07FF, E0 A0 80 is
// U+0800. Overlong rows spell a small value in too many bytes: C0 AF carries the bits of 0x2F, the
// slash. A literal is split where a following letter would be read as part of the hex escape, as
// in "\x80" "b". The NUL row needs a counted string, since a plain literal would end at the NUL.
const ValidityCase kValidity[] = {
    {"empty", "", true},
    {"ascii", "abc\x7F", true},
    {"two-byte", "\xC2\x80\xDF\xBF", true},
    {"three-byte", "\xE0\xA0\x80\xEF\xBF\xBF\xE2\x82\xAC", true},
    {"last before surrogates", "\xED\x9F\xBF", true},
    {"first after surrogates", "\xEE\x80\x80", true},
    {"four-byte", "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", true},
    {"bom alone", "\xEF\xBB\xBF", true},
    {"bad continuation", "\xC3\x28", false},
    {"truncated three-byte", "\xE2\x82", false},
    {"truncated four-byte", "a\xF0\x9F\x98", false},
    {"lone continuation", "a\x80" "b", false},
    {"overlong slash C0 AF", "\xC0\xAF", false},
    {"overlong C1 BF", "\xC1\xBF", false},
    {"overlong dot E0 80 AE", "\xE0\x80\xAE", false},
    {"overlong E0 9F BF", "\xE0\x9F\xBF", false},
    {"overlong F0 80 80 AF", "\xF0\x80\x80\xAF", false},
    {"overlong F0 8F BF BF", "\xF0\x8F\xBF\xBF", false},
    {"surrogate ED A0 80", "\xED\xA0\x80", false},
    {"surrogate ED BF BF", "\xED\xBF\xBF", false},
    {"surrogate pair in six bytes", "\xED\xA0\xBD\xED\xB8\x80", false},
    {"above U+10FFFF F4 90", "\xF4\x90\x80\x80", false},
    {"lead F5", "\xF5\x80\x80\x80", false},
    {"lead F8 five-byte", "\xF8\x88\x80\x80\x80", false},
    {"lead FC six-byte", "\xFC\x84\x80\x80\x80\x80", false},
    {"byte FF", "\xFF", false},
    {"bad byte after bom", "\xEF\xBB\xBF\xC0", false},
    {"nul is a character", std::string("a\0b", 3), true},
};

// Running one table through both functions keeps them in agreement: text the validator accepts
// must also convert without a replacement.
TEST(Utf8Validity, Table) {
  for (const ValidityCase& c : kValidity) {
    EXPECT_EQ(isValidUtf8(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())), c.valid) << c.what;
    ByteBuffer out;
    EXPECT_EQ(utf8ToUtf32(false, c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), out), c.valid) << c.what;
  }
  // Null counts as empty text, whatever size comes with it.
  EXPECT_TRUE(isValidUtf8(nullptr, 5));
}

TEST(Utf8Validity, CheckStopsAtTheWindow) {
  // The bad byte goes to offset 150000, beyond the default window of 0x20000 = 131072 bytes. A
  // window of 150001 just includes it, one of 150000 ends right before it.
  std::string text(200000, 'a');
  const auto n = static_cast<std::uint32_t>(text.size());
  text[150000] = '\xC0';
  EXPECT_TRUE(isValidUtf8(text.data(), n));  // past the default 0x20000 bytes
  EXPECT_FALSE(isValidUtf8(text.data(), n, 200000));
  EXPECT_FALSE(isValidUtf8(text.data(), n, 150001));
  EXPECT_TRUE(isValidUtf8(text.data(), n, 150000));
  text[150000] = 'a';
  // A sequence starting inside the window is read whole; the mark does not
  // count against the window.
  text[99999] = '\xE2';
  // The lead at 99999 is the last byte inside a window of 100000. Its third byte is still 'a'
  // here, so the check fails although that byte lies outside; with 0xAC in place the sequence is
  // complete.
  text[100000] = '\x82';
  EXPECT_FALSE(isValidUtf8(text.data(), n, 100000));
  text[100001] = '\xAC';
  EXPECT_TRUE(isValidUtf8(text.data(), n, 100000));
  // The bad byte is at offset 5, two bytes after the three-byte mark. A window of 2 therefore ends
  // before it and a window of 3 reaches it.
  const std::string marked = "\xEF\xBB\xBF" "ab\xC0";
  EXPECT_TRUE(isValidUtf8(marked.data(), 6, 2));
  EXPECT_FALSE(isValidUtf8(marked.data(), 6, 3));
}

// The length counts the bytes from the start that can still belong to one character, and is at
// least 1 when a byte is available. E2 82 41 gives 2, because 41 cannot continue the sequence; E0
// 80 80 gives 1, because E0 must be followed by A0 to BF. A length alone does not prove a
// character: a truncated E2 82 also gives 2, yet is not legal.
TEST(Utf8Sequence, LengthsAndLegality) {
  struct Case {
    std::string bytes;
    int available;
    int length;
    bool legal;  // isLegalUtf8Sequence over `available` bytes
  } const cases[] = {
      {"\xC3\xA9", 2, 2, true},          {"\xC3", 1, 1, false},
      {"\xE2\x82", 2, 2, false},         {"\xC3\x41", 2, 1, false},
      {"\xF0\x90\x80\x80", 4, 4, true},  {"\xE2\x82\xAC", 3, 3, true},
      {"\xE2\x82\xAC", 2, 2, false},     {"\xE2\x82\x41", 3, 2, false},
      {"\xE0\x80\x80", 3, 1, false},     {"\xED\xA0\x80", 3, 1, false},
      {"\xF4\x90\x80\x80", 4, 1, false}, {"\xF0\x9F\x98", 3, 3, false},
      {"\xF8\x88\x80\x80", 4, 1, false}, {"\x80\x80", 2, 1, false},
      {"A", 1, 1, true},                 {"AB", 0, 0, false},
      {"AB", -3, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8SequenceLength(c.bytes.data(), c.available), c.length) << hex(c.bytes) << "/" << c.available;
    // The negative count is meant for the length function only; here it is raised to zero.
    EXPECT_EQ(isLegalUtf8Sequence(c.bytes.data(), c.available > 0 ? c.available : 0), c.legal) << hex(c.bytes);
  }
  EXPECT_EQ(utf8SequenceLength(nullptr, 4), 0);
  // The legality check covers exactly the given bytes, so a complete character followed by another
  // one is not legal.
  EXPECT_FALSE(isLegalUtf8Sequence("\xF0\x90\x80\x80" "A", 5));
  EXPECT_TRUE(hasUtf8Bom("\xEF\xBB\xBF", 3));
  EXPECT_FALSE(hasUtf8Bom("\xEF\xBB", 2));
  EXPECT_FALSE(hasUtf8Bom(nullptr, 3));
}

// A false result does not mean missing output: each ill-formed stretch becomes U+FFFD and
// conversion goes on. The truncated E2 82 is one stretch and gives one replacement. ED A0 80 gives
// three, because A0 may not follow ED and the remaining bytes cannot start a character.
TEST(Utf8ToUtf32, ByteOrderAndReplacement) {
  struct Case {
    std::string bytes;
    std::vector<std::uint32_t> units;
    bool ok;
  } const cases[] = {
      {"A\xC3\xA9", {0x41, 0xE9}, true},
      {"A\xFF" "B", {0x41, 0xFFFD, 0x42}, false},
      {"A\xE2\x82", {0x41, 0xFFFD}, false},
      {"\xE2\x82" "A", {0xFFFD, 0x41}, false},  // the byte after is kept
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, false},
      {"\xF0\x9F\x98\x80", {0x1F600}, true},
      {"\xC0\xAF", {0xFFFD, 0xFFFD}, false},
  };
  for (const Case& c : cases) {
    for (bool big : {false, true}) {
      ByteBuffer out;
      EXPECT_EQ(utf8ToUtf32(big, c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), out), c.ok) << hex(c.bytes);
      EXPECT_EQ(units(out, big), c.units) << hex(c.bytes) << (big ? " BE" : " LE");
    }
  }
  // Compares raw bytes, so the byte order is also proved without the units helper.
  ByteBuffer le, be;
  ASSERT_TRUE(utf8ToUtf32(false, "A\xC3\xA9", 3, le));
  ASSERT_TRUE(utf8ToUtf32(true, "A\xC3\xA9", 3, be));
  EXPECT_EQ(str(le), std::string("A\0\0\0\xE9\0\0\0", 8));
  EXPECT_EQ(str(be), std::string("\0\0\0A\0\0\0\xE9", 8));

  // Four bytes already present plus one unit make 8, which shows that conversion appends.
  ByteBuffer appended;
  ASSERT_TRUE(appended.append("xyzw", 4));
  ASSERT_TRUE(utf8ToUtf32(false, "A", 1, appended));
  EXPECT_EQ(appended.getSize(), 8u);
  ByteBuffer empty, source;
  EXPECT_TRUE(utf8BufferToUtf32(false, source, empty));
  EXPECT_EQ(empty.getSize(), 0u);
  // Each repeat holds two characters, one of a single byte and one of three, so 300 repeats give
  // 600 units of four bytes.
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += "a\xE2\x82\xAC";  // past one staging block
  ASSERT_TRUE(source.append(longText.data(), static_cast<std::uint32_t>(longText.size())));
  ASSERT_TRUE(utf8BufferToUtf32(false, source, empty));
  EXPECT_EQ(empty.getSize(), 600u * 4);
}

// Writes each value low byte first, the order in which the conversions below read it.
std::string toUtf32(const std::vector<std::uint32_t>& cps) {
  std::string s;
  for (std::uint32_t c : cps)
    for (int j = 0; j < 4; ++j) s += static_cast<char>(c >> (8 * j));
  return s;
}

// With the flag off, a value above 0xFFFF is written as two surrogates of three bytes each. For
// 0x1F600, subtracting 0x10000 leaves 0xF600; the upper ten bits 0x3D give D83D and the lower ten
// 0x200 give DE00, hence ED A0 BD ED B8 80. Surrogates in the input are not joined: each becomes
// its own U+FFFD, as does a value above 0x10FFFF, and the call still returns true.
TEST(Utf32ToUtf8, EncodingAndReplacement) {
  struct Case {
    std::vector<std::uint32_t> units;
    std::string four;  // fourByteUtf8 on
    std::string six;   // fourByteUtf8 off
  } const cases[] = {
      {{0x41, 0xE9, 0x20AC}, "A\xC3\xA9\xE2\x82\xAC", "A\xC3\xA9\xE2\x82\xAC"},
      {{0x1F600}, "\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80"},
      {{0x10FFFF}, "\xF4\x8F\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF"},
      {{0x200000}, "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {{0x110000}, "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {{0xD800, 0xDC00}, "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{0}, std::string(1, '\0'), std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    const std::string in = toUtf32(c.units);
    ByteBuffer four;
    EXPECT_TRUE(utf32ToUtf8(in.data(), static_cast<std::uint32_t>(c.units.size()), four));
    EXPECT_EQ(hex(str(four)), hex(c.four));
    // Must come after the first conversion, which needs the flag on. The guard ends with the loop
    // body, so the next case starts with the flag set again.
    FourByteOff off;
    ByteBuffer six;
    EXPECT_TRUE(utf32ToUtf8(in.data(), static_cast<std::uint32_t>(c.units.size()), six));
    EXPECT_EQ(hex(str(six)), hex(c.six));
  }

  ByteBuffer source, out;
  ASSERT_TRUE(source.append(toUtf32({0x41}).data(), 4));
  ASSERT_TRUE(source.append("\x42\0", 2));
  EXPECT_FALSE(utf32BufferToUtf8(source, out));  // whole units converted, the odd tail reported
  EXPECT_EQ(str(out), "A");
  // Three bytes do not make one unit, so the call reports failure and writes nothing.
  ByteBuffer three, out3;
  ASSERT_TRUE(three.append("abc", 3));
  EXPECT_FALSE(utf32BufferToUtf8(three, out3));
  EXPECT_EQ(out3.getSize(), 0u);
  ByteBuffer empty, out0;
  EXPECT_TRUE(utf32BufferToUtf8(empty, out0));

  // Each of the 500 values takes four bytes in UTF-8, hence 2000.
  std::vector<std::uint32_t> many(500, 0x1F600);
  const std::string in = toUtf32(many);
  ByteBuffer big;
  ASSERT_TRUE(utf32ToUtf8(in.data(), 500, big));
  EXPECT_EQ(big.getSize(), 2000u);
}

TEST(Utf8EncodeCodePoint, Classes) {
  struct Case {
    std::uint32_t cp;
    std::string bytes;
  } const cases[] = {
      {0x41, "A"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x1FFFFF, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // Six bytes are needed when the flag is off, since a surrogate pair takes twice three. A value
    // that cannot be encoded yields the three bytes of U+FFFD and still counts as success.
    std::uint8_t out[6];
    std::uint32_t count = 99;
    ASSERT_TRUE(utf8EncodeCodePoint(c.cp, out, &count));
    EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(out), count)), hex(c.bytes)) << std::hex << c.cp;
  }
  // A null output buffer is a failure, and the count is reset to 0, so a caller never sees the
  // stale 99.
  std::uint32_t count = 99;
  EXPECT_FALSE(utf8EncodeCodePoint(0x41, nullptr, &count));
  EXPECT_EQ(count, 0u);
  FourByteOff off;
  std::uint8_t out[6];
  ASSERT_TRUE(utf8EncodeCodePoint(0x1F600, out, &count));
  EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(out), count)), "eda0bdedb880");
}

// Each call reads one character at the index and moves the index past it. A character above 0xFFFF
// returns both UTF-16 units in one value, the first in the low half: U+1F600 gives 0xDE00D83D.
// Reading the terminator returns 0 but also advances the index, to 5 after a four-byte character,
// so a caller must stop at the first 0 or it reads beyond the string.
TEST(Utf8DecodeToUtf16Pair, StrictAndStopsAtTheTerminator) {
  struct Case {
    std::string text;
    std::vector<std::uint32_t> results;  // successive calls until 0
    std::vector<std::uint32_t> indexes;
  } const cases[] = {
      {"\xF0\x9F\x98\x80", {0xDE00D83Du, 0}, {4, 5}},
      {"A\xC3\xA9", {0x41, 0xE9, 0}, {1, 3, 4}},
      {"\xE2\x82\xAC", {0x20AC, 0}, {3, 4}},
      {"\xC3", {0xFFFD, 0}, {1, 2}},  // the NUL is not taken as a continuation
      {"\xE2\x82", {0xFFFD, 0}, {2, 3}},
      {"\xC0\xAF", {0xFFFD, 0xFFFD, 0}, {1, 2, 3}},
      {"\xE0\x80\xAE/", {0xFFFD, 0xFFFD, 0xFFFD, '/', 0}, {1, 2, 3, 4, 5}},
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    // Kept across the calls of one case, because each call resumes where the last one stopped.
    std::uint32_t index = 0;
    for (size_t k = 0; k < c.results.size(); ++k) {
      EXPECT_EQ(utf8DecodeToUtf16Pair(c.text.c_str(), &index), c.results[k]) << hex(c.text) << " call " << k;
      EXPECT_EQ(index, c.indexes[k]) << hex(c.text) << " call " << k;
    }
  }
  std::uint32_t index = 0;
  EXPECT_EQ(utf8DecodeToUtf16Pair(nullptr, &index), 0u);
  EXPECT_EQ(pairFirstUnit(0xDE00D83Du), 0xD83D);
  EXPECT_EQ(pairSecondUnit(0xDE00D83Du), 0xDE00);
}

TEST(Utf8ToCesu8, RewritesOnlyFourByteSequences) {
  struct Case {
    std::string in;
    std::string out;
    bool changed;
  } const cases[] = {
      {"abc", "abc", false},
      {"\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80", true},
      {"a\xF0\x9F\x98\x80" "b\xC0\xAF", "a\xED\xA0\xBD\xED\xB8\x80" "b\xC0\xAF", true},
      {"\xF0" "ABC", "\xF0" "ABC", false},  // a bad lead does not take the bytes after it
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    CharBuilder text(c.in.c_str());
    // Starts as the opposite of the expected value, so the check passes only if the function
    // writes the flag in both outcomes.
    bool changed = !c.changed;
    EXPECT_TRUE(utf8ToCesu8(text, &changed)) << hex(c.in);
    EXPECT_EQ(hex(text.getString()), hex(c.out));
    EXPECT_EQ(changed, c.changed) << hex(c.in);
  }
  // Every four-byte sequence grows to six, so the text grows from 500 to 700 bytes in place. The
  // last seven bytes show that the end was rewritten too.
  std::string many;
  for (int i = 0; i < 100; ++i) many += "x\xF0\x9F\x98\x80";
  CharBuilder text(many.c_str());
  bool changed = false;
  ASSERT_TRUE(utf8ToCesu8(text, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(text.getSize(), 700u);
  EXPECT_EQ(std::string(text.getString()).substr(693), "x\xED\xA0\xBD\xED\xB8\x80");
}

TEST(RepairUtf8, KeepsOnlyWellFormedCharacters) {
  struct Case {
    std::string in;
    std::string out;
  } const cases[] = {
      {"A\x80\xC3\xA9\xE2(A", "A\xC3\xA9(A"},
      {"\xE0\x80\xAE\xE0\x80\xAF", ""},
      {"ab\xE2\x82", "ab"},
      {"\xE2" "A", "A"},  // the byte after a truncated lead survives
      {"\xED\xA0\x80x", "x"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    // One byte more than the input leaves room for the terminator. The '#' filling makes sure that
    // the terminator read below was written by the repair itself.
    std::vector<char> out(c.in.size() + 1, '#');
    repairUtf8(c.in.data(), static_cast<std::uint32_t>(c.in.size()), out.data());
    EXPECT_EQ(hex(out.data()), hex(c.out)) << hex(c.in);
  }
  // With no input, or a null one, the destination is left alone and gets no terminator, so a
  // caller has to initialise it.
  char untouched[4] = "xyz";
  repairUtf8("abc", 0, untouched);
  repairUtf8(nullptr, 3, untouched);
  EXPECT_STREQ(untouched, "xyz");
}

// Random byte strings, biased towards the bytes where UTF-8 decoders go
// wrong, against Python's strict codec (validity), its "replace" error
// handler (U+FFFD per maximal ill-formed prefix) and "ignore" (repair).
TEST(Utf8Differential, AgreesWithPython) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 not installed";
  const auto dir = ks::test::MakeTempDir("utf8-python");
  // The script prints one line per input: the validity, the repaired bytes in hex and the code
  // points with replacements. An empty repair is printed as "-", because an empty field would
  // vanish when the line is split at blanks.
  ks::test::WriteFile(dir / "check.py", R"(import sys
for line in open(sys.argv[1]):
    b = bytes.fromhex(line.strip())
    try:
        b.decode("utf-8")
        valid = 1
    except UnicodeDecodeError:
        valid = 0
    cps = " ".join("%x" % ord(c) for c in b.decode("utf-8", "replace"))
    print(valid, b.decode("utf-8", "ignore").encode("utf-8").hex() or "-", cps)
)");
  // Holds the limits of the lead and continuation ranges, such as 8F/90 and 9F/A0, where the bytes
  // allowed after E0, ED, F0 and F4 begin or end.
  const std::uint8_t pool[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xAE, 0xAF, 0xBF, 0xC0, 0xC1,
                               0xC2, 0xC3, 0xDF, 0xE0, 0xE1, 0xE2, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3,
                               0xF4, 0xF5, 0xF7, 0xF8, 0xFB, 0xFC, 0xFE, 0xFF};
  std::mt19937 rng(3629);
  std::vector<std::string> inputs;
  for (int i = 0; i < 4000; ++i) {
    std::string s(rng() % 13, '\0');
    // One byte in four is fully random, the others come from the pool; lengths run from 0 to 12.
    for (char& c : s) c = static_cast<char>(rng() % 4 == 0 ? rng() & 0xFF : pool[rng() % sizeof(pool)]);
    inputs.push_back(s);
  }
  std::string lines;
  // An empty input still produces a line, which keeps the results in step with the inputs.
  for (const std::string& s : inputs) lines += hex(s) + "\n";
  ks::test::WriteFile(dir / "in.txt", lines);
  ASSERT_EQ(ks::test::runProgram({"python3", (dir / "check.py").string(), (dir / "in.txt").string()}, dir / "out.txt"), 0);

  std::ifstream results(dir / "out.txt");
  size_t invalid = 0;
  for (const std::string& s : inputs) {
    std::string line;
    ASSERT_TRUE(std::getline(results, line)) << "python gave fewer lines";
    std::istringstream fields(line);
    int valid = -1;
    std::string ignored;
    fields >> valid >> ignored;
    if (ignored == "-") ignored.clear();
    // The repaired copy is NUL-terminated: compare up to its first NUL.
    for (size_t at = 0; at + 1 < ignored.size(); at += 2)
      if (ignored.compare(at, 2, "00") == 0) {
        ignored.resize(at);
        break;
      }
    std::vector<std::uint32_t> expected;
    std::string cp;
    while (fields >> cp) expected.push_back(static_cast<std::uint32_t>(std::stoul(cp, nullptr, 16)));
    const auto n = static_cast<std::uint32_t>(s.size());
    invalid += valid == 0;

    // Python does not skip a byte-order mark; compare only where it is absent.
    if (!hasUtf8Bom(s.data(), n)) {
      EXPECT_EQ(isValidUtf8(s.data(), n), valid == 1) << hex(s);
    }
    ByteBuffer out;
    EXPECT_EQ(utf8ToUtf32(false, s.data(), n, out), valid == 1) << hex(s);
    EXPECT_EQ(units(out, false), expected) << hex(s);
    std::vector<char> repaired(n + 1);
    repairUtf8(s.data(), n, repaired.data());
    if (n) {
      EXPECT_EQ(hex(repaired.data()), ignored) << hex(s);
    }
  }
  // Guards the generator: over 1000 inputs must be invalid and more than 100 valid, or the
  // comparison would exercise only one side.
  EXPECT_GT(invalid, 1000u);
  EXPECT_LT(invalid, 3900u);
}

}  // namespace
