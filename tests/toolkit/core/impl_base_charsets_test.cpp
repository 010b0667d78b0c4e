// The charset conversions of argument text, over the built-in conversions
// (windows-1252, utf-8, UTF-16).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"

namespace {

std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}

// What the text layer's CharsetSpec offers these functions.
struct Charset {
  const char* name;
  int codePage;
  // 0 leaves the byte order mark to the caller's bomWanted, 1 writes it even when not wanted, and
  // 2 leaves it out even when wanted.
  int bomPreference;
  const char* getName() const { return name; }
  int getCodePage() const { return codePage; }
};

class ArgumentCharsets : public ::testing::Test {
 protected:
  // Makes windows-1252 the ANSI code page, on which the expected byte E9 for the name "ansi"
  // depends.
  void SetUp() override { setenv("KEYSTONE_ACP", "1252", 1); }
};

TEST_F(ArgumentCharsets, TextToCharsetBytes) {
  const struct {
    Charset charset;
    bool bomWanted;
    std::string out;
  } cases[] = {
      {{"utf-8", 65001, 0}, false, "caf\xC3\xA9\xE2\x82\xAC"},
      {{"utf-8", 65001, 0}, true, "\xEF\xBB\xBF" "caf\xC3\xA9\xE2\x82\xAC"},
      {{"utf-8", 65001, 1}, false, "\xEF\xBB\xBF" "caf\xC3\xA9\xE2\x82\xAC"},
      {{"utf-8", 65001, 2}, true, "caf\xC3\xA9\xE2\x82\xAC"},
      {{"iso-8859-1", 28591, 0}, false, "caf\xE9\x80"},  // written as windows-1252
      {{"utf-16be", 1201, 0}, true, std::string("\xFE\xFF\0c\0a\0f\0\xE9\x20\xAC", 12)},
  };
  for (const auto& c : cases) {
    MultiString text("caf\xC3\xA9\xE2\x82\xAC");
    ByteBuffer out;
    RecordingLog log;
    // The hint and leave switches are both on, yet a conversion that succeeds logs nothing. Input
    // and output both end up marked secure.
    EXPECT_TRUE(textToCharsetBytes(c.charset, text, out, c.bomWanted, true, true, log)) << c.charset.name;
    EXPECT_EQ(str(out), c.out) << c.charset.name << " " << c.bomWanted;
    EXPECT_EQ(log.lines, "");
    EXPECT_TRUE(out.isSecure());
    EXPECT_TRUE(text.isSecure());
  }
}

TEST_F(ArgumentCharsets, FailedConversionIsLogged) {
  const struct {
    bool hint, leave;
    std::string lines;
  } cases[] = {
      {false, false, "error:Character encoding conversion failed.|Charset=windows-1252|ConvertedToNumBytes=2|"},
      {true, true,
       "error:Character encoding conversion failed.|Charset=windows-1252|ConvertedToNumBytes=2|"
       "info:Hint: set the Charset property to the charset the text is meant to be in (utf-8 holds every "
       "character).|error:Failed.|leave|"},
  };
  for (const auto& c : cases) {
    // U+3042 has no place in windows-1252. The call fails but still delivers the two bytes "a?",
    // which is the count in the log line.
    MultiString text("a\xE3\x81\x82");
    ByteBuffer out;
    RecordingLog log(true);
    // With leave set, a failure also logs "Failed." and closes the caller's context, so the caller
    // must not close it again.
    EXPECT_FALSE(textToCharsetBytes(Charset{"windows-1252", 1252, 0}, text, out, false, c.hint, c.leave, log));
    EXPECT_EQ(str(out), "a?");  // the built-in conversion's default character
    EXPECT_EQ(log.lines, c.lines);
  }
}

TEST_F(ArgumentCharsets, NamedCharsetsAndCodePages) {
  // Names match without regard to case. The prefixes "bom:" and "bom-" both ask for a byte order
  // mark and "no-bom-" declines it; a plain name writes none.
  const struct {
    const char* name;
    std::string out;
  } cases[] = {
      {"UTF-8", "\xC3\xA9"},
      {"bom:utf-8", "\xEF\xBB\xBF\xC3\xA9"},
      {"bom-utf-8", "\xEF\xBB\xBF\xC3\xA9"},
      {"no-bom-utf-8", "\xC3\xA9"},
      {"ISO-8859-1", "\xE9"},
      {"bom:utf-16le", std::string("\xFF\xFE\xE9\0", 4)},
      {"ansi", "\xE9"},
  };
  for (const auto& c : cases) {
    MultiString text("\xC3\xA9");
    ByteBuffer out;
    out.append("old", 3);
    NullLog log;
    EXPECT_TRUE(textToCodePageBytesNamed(c.name, text, out, log)) << c.name;
    EXPECT_EQ(str(out), c.out) << c.name;  // the output is emptied first
    ByteBuffer named;
    // The charset route must give the same bytes as the code page route for each name.
    EXPECT_TRUE(textToCharsetBytesNamed(c.name, text, named, false, false, log)) << c.name;
    EXPECT_EQ(str(named), c.out) << c.name;
  }
  // A failure is logged only while the log is verbose.
  MultiString text("\xE3\x81\x82");
  ByteBuffer out;
  RecordingLog quiet;
  EXPECT_FALSE(textToCodePageBytes(1252, false, text, out, quiet));
  EXPECT_EQ(quiet.lines, "");
  RecordingLog verbose;
  verbose.setVerbose(true);
  // The second call reports outSize=1 for the three input bytes: one default character, with
  // nothing left over from the quiet call before it.
  EXPECT_FALSE(textToCodePageBytes(1252, false, text, out, verbose));
  EXPECT_EQ(verbose.lines,
            "error:Warning: Character encoding conversion not completely successful.|codePage=1252|szUtf8=3|outSize=1|");
}

TEST_F(ArgumentCharsets, DecodeBytesToText) {
  ByteBuffer bytes;
  bytes.append("caf\xC3\xA9", 5);
  // Decoding appends, so each result keeps the text that was in the output. Code 1 gives Base64
  // and 3 gives hex. Under 1252 the two UTF-8 bytes of the last letter are read as two separate
  // characters.
  const struct {
    UINT codePage;
    std::string out;
  } cases[] = {
      {3, "<caf\xC3\xA9" "636166C3A9"},                // a binary encoding: the bytes as hex text
      {1, "<caf\xC3\xA9" "Y2Fmw6k="},
      {65001, "<caf\xC3\xA9" "caf\xC3\xA9"},
      {1252, "<caf\xC3\xA9" "caf\xC3\x83\xC2\xA9"},
  };
  for (const auto& c : cases) {
    MultiString out("<caf\xC3\xA9");
    NullLog log;
    EXPECT_TRUE(decodeBytesToText(c.codePage, bytes, out, log)) << c.codePage;
    EXPECT_EQ(std::string(out.getUtf8()), c.out) << c.codePage;
  }
  MultiString out;
  NullLog log;
  // The "BOM:" prefix is accepted when decoding too and does not change the charset found.
  EXPECT_TRUE(decodeBytesToTextNamed("BOM:Windows-1252", bytes, out, log));
  EXPECT_STREQ(out.getUtf8(), "caf\xC3\x83\xC2\xA9");
  EXPECT_FALSE(decodeBytesToText(99, bytes, out, log));  // no such encoding
}

TEST(ImplBaseBinding, IsNeverDotNet) { EXPECT_FALSE(isDotNetBinding()); }

}  // namespace
