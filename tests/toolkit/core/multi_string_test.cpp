#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/kernel32/paths.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/test_allocator.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"

namespace {

std::string str(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

// Counts the conversions that reach the bridge.
int g_conversions = 0;
bool countingConvert(UINT from, UINT to, const void* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log) {
  ++g_conversions;
  return builtinConvertCodePage(from, to, bytes, n, out, log);
}
const CharsetBridge kCounting = {countingConvert,    builtinCodePageForName, builtinEncodingId,
                                 builtinEncodeBytes, builtinDecodeText,      nullptr,
                                 nullptr,            nullptr,                nullptr};

class CountedConversions : public ::testing::Test {
 protected:
  void SetUp() override {
    g_conversions = 0;
    m_previous = registerCharsetBridge(&kCounting);
  }
  void TearDown() override { registerCharsetBridge(m_previous); }
  const CharsetBridge* m_previous = nullptr;
};

TEST_F(CountedConversions, EachFormIsConvertedOnce) {
  MultiString s;
  ASSERT_TRUE(s.setUtf8("caf\xC3\xA9"));
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(s.getUtf8(), "caf\xC3\xA9");
  EXPECT_EQ(g_conversions, 0);
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(s.getAnsi(), "caf\xE9");
  EXPECT_EQ(g_conversions, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::u16string(s.getWide()), u"caf\u00E9");
  EXPECT_EQ(g_conversions, 2);
  EXPECT_EQ(s.getNumChars(), 4u);
  EXPECT_EQ(s.getUtf16Size(), 8u);
  EXPECT_EQ(g_conversions, 2);
  // A change drops the other forms; the next read converts again, once.
  ASSERT_TRUE(s.appendUtf8("!"));
  EXPECT_FALSE(s.isAnsiValid());
  EXPECT_FALSE(s.isWideValid());
  EXPECT_STREQ(s.getAnsi(), "caf\xE9!");
  EXPECT_STREQ(s.getAnsi(), "caf\xE9!");
  EXPECT_EQ(g_conversions, 3);
}

TEST_F(CountedConversions, FailedConversionLeavesTheFormInvalid) {
  MultiString s;
  ASSERT_TRUE(s.setUtf8("\xE4\xB8\xAD"));  // no Windows-1252 byte for it
  s.getAnsi();
  EXPECT_FALSE(s.isAnsiValid());
  s.getAnsi();
  EXPECT_EQ(g_conversions, 2);
  // Invalid utf-8 read as wide is not a valid wide form either.
  MultiString bad;
  ASSERT_TRUE(bad.setUtf8("a\xC0"));
  bad.ensureUtf16();
  EXPECT_FALSE(bad.isWideValid());
  EXPECT_TRUE(bad.isUtf8Valid());
  MultiString lone;
  const char16_t half[] = {u'a', char16_t(0xD800), u'b', 0};
  ASSERT_TRUE(lone.setUtf16(half));
  lone.getUtf8();
  EXPECT_FALSE(lone.isUtf8Valid());
  EXPECT_TRUE(lone.isWideValid());
  MultiString pair;
  ASSERT_TRUE(pair.setUtf16(u"\U0001F600"));
  EXPECT_STREQ(pair.getUtf8(), "\xF0\x9F\x98\x80");
  EXPECT_TRUE(pair.isUtf8Valid());
}

// A form that lost characters is converted again when asked for; a
// pointer read from it before stays good, however the form is asked for
// next (its bytes, its size, its builder), until the text changes. The
// texts are long enough to live on the heap.
TEST_F(CountedConversions, LossyFormKeepsItsPlace) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "\xE4\xB8\xAD ";  // no Windows-1252 byte for it
  MultiString s;
  ASSERT_TRUE(s.setUtf8(text.c_str()));
  const char* ansi = s.getAnsi();
  const std::string first = ansi;
  EXPECT_EQ(s.getAnsiSize(), first.size());
  EXPECT_EQ(s.getAnsiSb().getString(), ansi);
  EXPECT_EQ(s.getAnsi(), ansi);
  EXPECT_EQ(std::string(ansi), first);
  EXPECT_FALSE(s.isAnsiValid());

  std::string bad;
  for (int i = 0; i < 60; ++i) bad += "a\xC0";
  MultiString b;
  ASSERT_TRUE(b.setUtf8(bad.c_str()));
  const char16_t* wide = b.getWide();
  const std::u16string wideText = wide;
  EXPECT_EQ(b.getUtf16Size(), 2 * wideText.size());
  EXPECT_EQ(b.getWide(), wide);
  EXPECT_EQ(std::u16string(wide), wideText);

  std::u16string halves;
  for (int i = 0; i < 60; ++i) halves += {u'a', char16_t(0xD800)};
  MultiString h;
  ASSERT_TRUE(h.setUtf16(halves.c_str()));
  const char* utf8 = h.getUtf8();
  const std::string utf8Text = utf8;
  EXPECT_EQ(h.getUtf8Size(), utf8Text.size());
  EXPECT_EQ(h.getUtf8(), utf8);
  EXPECT_EQ(std::string(utf8), utf8Text);

  // A change lets the forms go.
  ASSERT_TRUE(s.appendUtf8("x"));
  EXPECT_EQ(std::string(s.getAnsi()), first + "x");
}

TEST(MultiString, SettersAndForms) {
  const struct {
    const char* name;
    void (*op)(MultiString&);
    std::string utf8;
    std::string ansi;
    std::u16string wide;
  } cases[] = {
      {"mark skipped", [](MultiString& s) { s.setUtf8("\xEF\xBB\xBF" "abc"); }, "abc", "abc", u"abc"},
      {"mark alone", [](MultiString& s) { s.setUtf8("\xEF\xBB\xBF"); }, "", "", u""},
      {"utf8N zero", [](MultiString& s) { s.setUtf8N("abc", 0); }, "", "", u""},
      {"utf8N first NUL", [](MultiString& s) { s.setUtf8N("\0abc", 4); }, "", "", u""},
      {"ansi", [](MultiString& s) { s.setAnsi("\xE9\x80"); }, "\xC3\xA9\xE2\x82\xAC", "\xE9\x80", u"\u00E9\u20AC"},
      {"utf16", [](MultiString& s) { s.setUtf16(u"\u00E9t\u00E9"); }, "\xC3\xA9t\xC3\xA9", "\xE9t\xE9", u"\u00E9t\u00E9"},
      {"utf16 mark", [](MultiString& s) { s.setUtf16(u"\uFEFFab"); }, "ab", "ab", u"ab"},
      {"utf16N first unit 0", [](MultiString& s) { s.setUtf16N(u"\0ab", 3); }, "", "", u""},
      {"utf32", [](MultiString& s) { s.setUtf32(U"a\U0001F600"); }, "a\xF0\x9F\x98\x80", "a?", u"a\U0001F600"},
      {"mixed appends", [](MultiString& s) {
         s.setUtf8("a");
         s.appendAnsi("\xE9");
         s.appendUtf16(u"\u20AC");
         s.appendUtf32(U"b");
         s.appendAscii("c");
         s.appendInt(-5);
       }, "a\xC3\xA9\xE2\x82\xAC" "bc-5", "a\xE9\x80" "bc-5", u"a\u00E9\u20ACbc-5"},
      {"ansi append to ansi", [](MultiString& s) { s.setAnsi("\xE9"); s.appendAnsi("\xE8"); }, "\xC3\xA9\xC3\xA8",
       "\xE9\xE8", u"\u00E9\u00E8"},
      {"prepend", [](MultiString& s) { s.setAnsi("b"); s.prependUtf8("\xEF\xBB\xBF" "a"); }, "ab", "ab", u"ab"},
      {"hex int", [](MultiString& s) { s.appendHexInt(0x12345678); }, "78563412", "78563412", u"78563412"},
      {"append other wide", [](MultiString& s) {
         MultiString w;
         w.setUtf16(u"\u00E9");
         s.setUtf8("x");
         s.append(w);
       }, "x\xC3\xA9", "x\xE9", u"x\u00E9"},
      {"append self", [](MultiString& s) { s.setUtf8("ab"); s.append(s); }, "abab", "abab", u"abab"},
  };
  for (const auto& c : cases) {
    MultiString s;
    c.op(s);
    EXPECT_EQ(std::string(s.getUtf8()), c.utf8) << c.name;
    EXPECT_EQ(std::string(s.getAnsi()), c.ansi) << c.name;
    EXPECT_EQ(std::u16string(s.getWide()), c.wide) << c.name;
    EXPECT_EQ(s.isEmpty(), c.utf8.empty()) << c.name;
  }
}

TEST(MultiString, NamedCharsets) {
  const struct {
    const char* name;
    void (*op)(MultiString&);
    std::string utf8;
    bool ansiForm;  // the text went in as the ANSI form
  } cases[] = {
      {"bytes utf-8 default", [](MultiString& s) { ByteBuffer b; b.appendStr("\xC3\xA9"); s.setFromBytesCharset(b, " "); },
       "\xC3\xA9", false},
      {"bytes ansi", [](MultiString& s) { ByteBuffer b; b.appendStr("\xE9"); s.setFromBytesCharset(b, "ansi"); }, "\xC3\xA9",
       true},
      {"bytes 1252", [](MultiString& s) { ByteBuffer b; b.appendStr("\x80"); s.setFromBytesCharset(b, "windows-1252"); },
       "\xE2\x82\xAC", false},
      {"append quoted name", [](MultiString& s) {
         ByteBuffer b;
         b.appendStr("\xC3\xA9");
         s.setUtf8("x");
         s.appendBytesCharsetName(b, " \"UTF-8\" ");
       }, "x\xC3\xA9", false},
      {"appendN exact ansi", [](MultiString& s) { s.setAnsi("x"); s.appendBytesCharsetN("\xE9", 1, "ansi"); }, "x\xC3\xA9",
       true},
      {"appendN unknown is ansi", [](MultiString& s) { s.appendBytesCharsetN("\xE9", 1, "klingon"); }, "\xC3\xA9", false},
      {"str ansi name ignoring case", [](MultiString& s) { s.appendStrCharset("\xE9", "ANSI"); }, "\xC3\xA9", true},
      {"hex dump", [](MultiString& s) {
         unsigned char b[34] = {0xAB, 0x01, 0x02};
         s.appendHexDump(b, 3);
       }, "AB01 02", false},
  };
  for (const auto& c : cases) {
    MultiString s;
    c.op(s);
    EXPECT_EQ(s.isAnsiValid() && !s.isUtf8Valid(), c.ansiForm) << c.name;
    EXPECT_EQ(std::string(s.getUtf8()), c.utf8) << c.name;
  }
  unsigned char many[33] = {};
  MultiString dump;
  dump.appendHexDump(many, 33);
  EXPECT_EQ(std::string(dump.getUtf8()), [] {
    std::string line;
    for (int i = 0; i < 16; ++i) line += "0000 ";
    return line + "\n00";
  }());

  MultiString t;
  t.setUtf8("\xC3\xA9t\xC3\xA9");
  ByteBuffer out;
  EXPECT_TRUE(t.takeBytesInCharset("utf-8", out));
  EXPECT_EQ(str(out), "\xC3\xA9t\xC3\xA9");
  EXPECT_TRUE(t.isEmpty());
  t.setUtf8("\xC3\xA9");
  EXPECT_TRUE(t.takeBytesInCharset("windows-1252", out));
  EXPECT_EQ(str(out), "\xE9");
}

TEST(MultiString, NumChars) {
  MultiString a;
  a.setUtf8("a\xC3\xA9");
  EXPECT_EQ(a.getNumChars(), 2u);
  MultiString emoji;
  emoji.setUtf8("\xF0\x9F\x98\x80");
  EXPECT_EQ(emoji.getNumChars(), 2u);
  MultiString ansi;
  ansi.setAnsi("abc");
  EXPECT_EQ(ansi.getNumChars(), 3u);
}

TEST(MultiString, EmptyInvariants) {
  MultiString s;
  EXPECT_TRUE(s.isUtf8Valid());
  EXPECT_TRUE(s.isAnsiValid());
  EXPECT_FALSE(s.isWideValid());
  EXPECT_TRUE(s.isEmpty());
  s.setUtf8("x");
  s.clear();
  EXPECT_TRUE(s.isAnsiValid());
  EXPECT_TRUE(s.isEmpty());
  EXPECT_STREQ(s.getAnsi(), "");
}

TEST(MultiString, ByteExports) {
  const struct {
    const char* name;
    UINT page;
    bool mark;
    std::string bytes;
  } cases[] = {
      {"utf-8", 65001, false, "\xC3\xA9"},
      {"utf-8 mark", 65001, true, "\xEF\xBB\xBF\xC3\xA9"},
      {"utf-16", 1200, false, std::string("\xE9\0", 2)},
      {"utf-16 mark", 1200, true, std::string("\xFF\xFE\xE9\0", 4)},
      {"utf-16be mark", 1201, true, std::string("\xFE\xFF\0\xE9", 4)},
      {"utf-32", 12000, false, std::string("\xE9\0\0\0", 4)},
      {"1252", 1252, true, "\xE9"},
  };
  for (bool wideFirst : {false, true}) {
    for (const auto& c : cases) {
      MultiString s;
      s.setUtf8("\xC3\xA9");
      if (wideFirst) s.ensureUtf16();
      ByteBuffer out;
      EXPECT_TRUE(c.mark ? s.appendBytesWithBom(c.page, out) : s.appendBytesInCodePage(c.page, out)) << c.name;
      EXPECT_EQ(str(out), c.bytes) << c.name << (wideFirst ? " from wide" : "");
    }
  }
  const struct {
    const char* name;
    std::u16string start;
    std::string cesu8;
    bool changed;
  } cesu[] = {
      {"bmp only", u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC", false},
      {"one supplementary", u"a\U0001F600b", "a\xED\xA0\xBD\xED\xB8\x80" "b", true},
      {"two in a row", u"\U00010000\U0010FFFF", "\xED\xA0\x80\xED\xB0\x80\xED\xAF\xBF\xED\xBF\xBF", true},
      {"empty", u"", "", false},
  };
  for (const auto& c : cesu) {
    MultiString m;
    m.setUtf16(c.start.c_str());
    EXPECT_EQ(std::string(m.getCesu8()), c.cesu8) << c.name;
    EXPECT_EQ(std::string(m.getUtf8()), c.cesu8) << c.name;
    EXPECT_EQ(m.isWideValid(), !c.changed && !c.start.empty()) << c.name;
  }
  MultiString cut("x\xF0\x9F\x98");
  EXPECT_EQ(std::string(cut.getCesu8()), "x\xF0\x9F\x98");

  MultiString s;
  s.setUtf16(u"ab");
  ByteBuffer out;
  EXPECT_TRUE(s.getUtf16HostBytes(true, out));
  EXPECT_EQ(str(out), std::string("a\0b\0\0\0", 6));
  EXPECT_TRUE(s.getUtf16BEBytes(false, out));
  EXPECT_EQ(str(out), std::string("\0a\0b", 4));
}

TEST(MultiString, SetFromBytes) {
  const struct {
    const char* name;
    UINT page;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"utf-8", 65001, "\xEF\xBB\xBF\xC3\xA9", "\xC3\xA9"},
      {"utf-16 by mark", 65001, std::string("\xFF\xFE\xE9\0", 4), "\xC3\xA9"},
      {"1252", 1252, "\xE9", "\xC3\xA9"},
      {"empty", 1252, "", ""},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    b.append(c.bytes.data(), std::uint32_t(c.bytes.size()));
    MultiString s;
    s.setUtf8("old");
    EXPECT_TRUE(s.setFromBytes(c.page, b, nullptr)) << c.name;
    EXPECT_EQ(std::string(s.getUtf8()), c.utf8) << c.name;
  }
}


std::string makeFile(const std::string& name, const std::string& data) {
  auto drive = win::FindDrive('C');
  EXPECT_TRUE(drive.has_value());
  ks::test::WriteFile(drive->hostPath / "msfiles" / name, data);
  return "C:\\msfiles\\" + name;
}

std::string hostFile(const std::string& name) {
  return ks::test::ReadFile(win::FindDrive('C')->hostPath / "msfiles" / name);
}

TEST(MultiString, LoadFile) {
  const struct {
    const char* name;
    std::string data;
    const char* charset;
    bool ok;
    std::string utf8;
    std::string log;
  } cases[] = {
      {"bad.txt", "\xC0", "utf-8-verify", false, "", "error:Is not valid utf-8.|"},
      {"good.txt", "\xC3\xA9", "utf-8-verify", true, "\xC3\xA9", ""},
      {"latin.txt", "\xE9", "windows-1252", true, "\xC3\xA9", ""},
      {"latin2.txt", "\xE9", "windows-1252-verify", true, "\xC3\xA9", ""},
      {"odd16.txt", std::string("\xFF\xFE" "a", 3), "utf-16-verify", false, "",
       "error:Bytes are not valid for the charset.|charset=utf-16|"},
      {"unknown.txt", "\xE9", "no-such-charset", true, "\xC3\xA9", ""},
  };
  for (const auto& c : cases) {
    RecordingLog log;
    MultiString s;
    EXPECT_EQ(s.loadFile(makeFile(c.name, c.data).c_str(), c.charset, &log), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(std::string(s.getUtf8()), c.utf8) << c.name;
    }
    EXPECT_EQ(log.lines, c.log) << c.name;
  }
}

TEST(MultiString, LoadFileCharsetIsLoadFile) {
  RecordingLog log;
  MultiString s, charset("windows-1252-verify");
  ASSERT_TRUE(s.loadFileCharset(makeFile("charset.txt", "caf\xE9").c_str(), charset, &log));
  EXPECT_STREQ(s.getUtf8(), "caf\xC3\xA9");
  MultiString utf8("utf-8-verify");
  EXPECT_FALSE(s.loadFileCharset(makeFile("charset2.txt", "\xC0").c_str(), utf8, &log));
  EXPECT_EQ(log.lines, "error:Is not valid utf-8.|");
}

TEST(MultiString, PrependAnsiAndCharsetObjects) {
  setenv("KEYSTONE_ACP", "1252", 1);
  MultiString s("x");
  ASSERT_TRUE(s.prependAnsi("caf\xE9 "));
  ASSERT_TRUE(s.prependAnsi("7-bit "));
  ASSERT_TRUE(s.prependAnsi(nullptr));
  EXPECT_STREQ(s.getUtf8(), "7-bit caf\xC3\xA9 x");
  EXPECT_FALSE(s.isAnsiValid());

  // Anything with the text layer's CharsetSpec::getCodePage.
  struct Charset {
    int getCodePage() const { return 1201; }
  } utf16be;
  MultiString e("\xC3\xA9");
  ByteBuffer out;
  ASSERT_TRUE(e.getBytesForCharset(utf16be, out));
  EXPECT_EQ(str(out), std::string("\0\xE9", 2));
  out.clear();
  ASSERT_TRUE(e.appendBytesWithBomForCharset(utf16be, out));
  EXPECT_EQ(str(out), std::string("\xFE\xFF\0\xE9", 4));

  ByteBuffer utf8;
  utf8.append("old", 3);
  ASSERT_TRUE(MultiString::ansiStrToUtf8Bytes("\xE9t\xE9", utf8));
  EXPECT_EQ(str(utf8), "\xC3\xA9t\xC3\xA9");
  ASSERT_TRUE(MultiString::ansiStrToUtf8Bytes(nullptr, utf8));
  EXPECT_EQ(utf8.getSize(), 0u);
}

TEST(MultiString, WriteFile) {
  const struct {
    const char* charset;
    bool mark;
    std::string bytes;
  } cases[] = {
      {nullptr, false, "\xE9"},
      {"ANSI", true, "\xE9"},
      {"utf-8", false, "\xC3\xA9"},
      {"utf-8", true, "\xEF\xBB\xBF\xC3\xA9"},
      {"utf-16", true, std::string("\xFF\xFE\xE9\0", 4)},
  };
  for (const auto& c : cases) {
    MultiString s;
    s.setUtf8("\xC3\xA9");
    const std::string path = makeFile("w.txt", "");
    EXPECT_TRUE(s.writeFile(path.c_str(), c.charset, c.mark));
    EXPECT_EQ(hostFile("w.txt"), c.bytes) << (c.charset ? c.charset : "null");
  }
  for (const auto& [name, bytes] : {std::pair<const char*, std::string>{"utf-8", "\xC3\xA9"},
                                     {"", "\xE9"}, {"klingon", "\xE9"}, {"utf-16", std::string("\xE9\0", 2)}}) {
    MultiString text, charset;
    text.setUtf8("\xC3\xA9");
    charset.setUtf8(name);
    const std::string path = makeFile("cs.txt", "");
    EXPECT_TRUE(text.saveToFileCharset(path.c_str(), charset, nullptr)) << name;
    EXPECT_EQ(hostFile("cs.txt"), bytes) << name;
  }
  MultiString s;
  s.setUtf8("same");
  const std::string path = makeFile("same.txt", "same");
  auto host = win::FindDrive('C')->hostPath / "msfiles" / "same.txt";
  auto before = std::filesystem::last_write_time(host);
  std::filesystem::last_write_time(host, before - std::chrono::hours(1));
  before = std::filesystem::last_write_time(host);
  EXPECT_TRUE(s.writeFileIfChanged(path.c_str(), "utf-8", false));
  EXPECT_EQ(std::filesystem::last_write_time(host), before);
  s.setUtf8("other");
  EXPECT_TRUE(s.writeFileIfChanged(path.c_str(), "utf-8", false));
  EXPECT_EQ(hostFile("same.txt"), "other");
}

TEST(MultiString, CopyCloneAndSecureWipe) {
  MultiString a;
  a.setUtf16(u"wide \u00E9");
  MultiString b;
  ASSERT_TRUE(b.copyFrom(a));
  EXPECT_TRUE(b.isWideValid());
  EXPECT_FALSE(b.isUtf8Valid());
  EXPECT_STREQ(b.getUtf8(), "wide \xC3\xA9");
  MultiString* c = b.clone();
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->getAnsi(), "wide \xE9");
  delete c;

  const std::string secret = std::string(100, 's') + "the secret";
  ks::test::TestAllocator allocator;
  {
    SecureMultiString s;
    s.setUtf8(secret.c_str());
    s.getAnsi();
    s.ensureUtf16();
    s.appendUtf8("!");
  }
  EXPECT_FALSE(allocator.releasedAnyContaining("the secret"));
}

TEST(MultiString, MinimizeKeepsOneForm) {
  MultiString s;
  s.setUtf8("abc");
  s.getAnsi();
  s.ensureUtf16();
  s.minimizeMemory();
  EXPECT_TRUE(s.isUtf8Valid());
  EXPECT_FALSE(s.isAnsiValid());
  EXPECT_FALSE(s.isWideValid());
  EXPECT_STREQ(s.getAnsi(), "abc");
}

}  // namespace
