// The core's strings, buffers, builders and logs in a program that links
// the character-set layer the ordinary way: they use it from the first
// call. Only core headers are needed for that; the text layer's own
// headers appear where its results are the reference.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/text/python_peer_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/text/case_mapping.h"
#include "toolkit/text/text_codec.h"

namespace {

std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}
std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }
std::uint32_t len(const std::string& s) { return static_cast<std::uint32_t>(s.size()); }
ByteBuffer buffer(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), len(s));
  return b;
}

// Nothing here refers to the text layer's bridge by name (that alone would
// link it): only what core does shows that linking the library was enough.
TEST(CoreWithText, TheLinkedLayerIsInUse) {
  EXPECT_EQ(codePageForCharsetName("shift_jis"), 932u);
  // A filled-in hook shows that the text layer has registered itself, since no call in this test
  // does so.
  EXPECT_NE(charsetBridge().decodeEncodedWords, nullptr);
}

// Random text in each charset, written by Python's codecs.
class CoreCharsets : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = text_test::pythonSamples("core_charset_samples.py");
    // A skip in SetUp keeps the test body from running, so the body can rely on dir_ naming a real
    // directory.
    if (dir_.empty()) GTEST_SKIP() << "python3 samples not available";
  }
  std::string sample(const std::string& name) const { return ks::test::ReadFile(dir_ / name); }

  std::filesystem::path dir_;
};

TEST_F(CoreCharsets, EveryClassConvertsLikePython) {
  // Both the name and the number are needed, because CharBuilder::convertCharset takes code pages
  // while the other calls take charset names.
  const struct {
    const char* name;
    UINT codePage;
  } charsets[] = {{"shift_jis", 932}, {"gbk", 936},        {"big5", 950},
                  {"euc-kr", 51949},  {"iso-8859-1", 28591}, {"koi8-r", 20866}};
  for (const auto& c : charsets) {
    const std::string bytes = sample(std::string(c.name) + ".bytes");
    const std::string utf8 = sample(std::string(c.name) + ".utf8");
    // Empty samples would make the comparisons below pass without testing anything.
    ASSERT_FALSE(bytes.empty()) << c.name;

    MultiString text;
    ASSERT_TRUE(text.setFromBytesNamed(c.name, buffer(bytes), nullptr));
    // Comparing inside EXPECT_TRUE keeps the long sample texts out of the failure message.
    EXPECT_TRUE(text.getUtf8() == utf8) << c.name << ": MultiString::setFromBytesNamed";
    MultiString fromUtf8(utf8.c_str());
    ByteBuffer out;
    EXPECT_TRUE(fromUtf8.getBytesForCharsetName(c.name, out)) << c.name;
    EXPECT_TRUE(str(out) == bytes) << c.name << ": MultiString::getBytesForCharsetName";

    CharBuilder sb;
    sb.appendN(bytes.data(), len(bytes));
    EXPECT_TRUE(sb.convertCharset(c.codePage, 65001, nullptr)) << c.name;
    EXPECT_TRUE(str(sb) == utf8) << c.name << ": CharBuilder::convertCharset to utf-8";
    // Starts from the utf-8 that the previous conversion left in the same builder, so an error in
    // the first direction also shows up here.
    EXPECT_TRUE(sb.convertCharset(65001, c.codePage, nullptr)) << c.name;
    EXPECT_TRUE(str(sb) == bytes) << c.name << ": CharBuilder::convertCharset from utf-8";

    MultiString read;
    EXPECT_TRUE(buffer(bytes).getTextInCharset(c.name, read)) << c.name;
    EXPECT_TRUE(read.getUtf8() == utf8) << c.name << ": ByteBuffer::getTextInCharset";

    const std::string head = std::string("<?xml version=\"1.0\" encoding=\"") + c.name + "\"?><a>";
    ByteBuffer xml = buffer(head + bytes + "</a>");
    EXPECT_TRUE(xml.convertXmlToUtf8(nullptr));
    // Only the text after the declaration changes. The declaration itself is expected back as it
    // was, still naming the old charset although the bytes are now utf-8.
    EXPECT_TRUE(str(xml) == head + utf8 + "</a>") << c.name << ": ByteBuffer::convertXmlToUtf8";

    // Builds one encoded word by hand around the whole sample, without folding, so the decoder
    // sees each multi-byte character complete within a single word.
    CharBuilder word;
    word.append("=?");
    word.append(c.name);
    word.append("?B?");
    word.appendBase64(bytes.data(), len(bytes));
    word.append("?=");
    MultiString header(word.getString());
    EXPECT_TRUE(header.decodeEncodedWords());
    EXPECT_TRUE(header.getUtf8() == utf8) << c.name << ": MultiString::decodeEncodedWords";
  }
}

TEST(CoreWithText, BinaryEncodingsAreTheTextLayers) {
  MultiString s("caf\xC3\xA9 \xE2\x82\xAC");
  ASSERT_TRUE(s.qpEncodeAs("utf-8"));
  TextCodec codec;
  CharBuilder expected;
  // The length 9 counts bytes: three for caf, two for the accented letter, one for the space and
  // three for the euro sign.
  codec.encodeQuotedPrintable("caf\xC3\xA9 \xE2\x82\xAC", 9, expected);
  EXPECT_STREQ(s.getUtf8(), expected.getString());
  ASSERT_TRUE(s.qpDecodeAs("utf-8"));
  EXPECT_STREQ(s.getUtf8(), "caf\xC3\xA9 \xE2\x82\xAC");

  MultiString hex("3D0D0A41E9");
  // The hex digits stand for the bytes 3D 0D 0A 41 E9. In the quoted-printable result the CR and
  // LF stay a real line end, while 3D and E9 are escaped.
  ASSERT_TRUE(hex.recode("hex", "qp"));
  EXPECT_STREQ(hex.getUtf8(), "=3D\r\nA=E9");

  CharBuilder b32("MZXW6===");
  ByteBuffer bytes;
  EXPECT_TRUE(b32.decodeBinary("base32", bytes, nullptr));
  EXPECT_EQ(str(bytes), "foo");

  // Each word is decoded by its own charset and the results are joined in utf-8. The space between
  // the two words disappears.
  CharBuilder words("=?iso-8859-1?Q?caf=E9?= =?utf-8?B?4oKs?=");
  EXPECT_TRUE(words.decodeEncodedWords(nullptr));
  EXPECT_EQ(str(words), "caf\xC3\xA9\xE2\x82\xAC");

  // Base58, ascii85, uuencode and core's own decimal forms by name and
  // id, both ways.
  const struct {
    const char* name;
    const char* text;
  } named[] = {
      {"decimal", "6447714"},
      {"declist", "98,98,98"},
      {"base58", "a3gV"},
      {"ascii85", "@U`d"},
      {"uu", "begin 644 file.dat\r\n#8F)B\r\n`\r\nend\r\n"},
  };
  // The decimal form reads the three bytes as one big-endian number: 98 * 65536 + 98 * 256 + 98 is
  // 6447714. The declist form writes each byte by itself. In the uu form the data line starts with
  // a number sign, character 35, which is 32 plus the length 3.
  for (const auto& c : named) {
    const int id = binaryEncodingId(c.name);
    CharBuilder text;
    EXPECT_TRUE(encodeBinary(id, "bbb", 3, text)) << c.name;
    EXPECT_EQ(str(text), c.text) << c.name;
    ByteBuffer back;
    EXPECT_TRUE(CharBuilder(c.text).decodeBinary(c.name, back, nullptr)) << c.name;
    EXPECT_EQ(str(back), "bbb") << c.name;
    MultiString out;
    NullLog log;
    // Despite its name the call encodes here: given a binary encoding's id in place of a code
    // page, it returns the bytes written in that encoding.
    EXPECT_TRUE(decodeBytesToText(UINT(id), buffer("bbb"), out, log)) << c.name;
    EXPECT_STREQ(out.getUtf8(), c.text) << c.name;
  }
}

// One data line per call, "name=value|".
class Lines : public LogSink {
 public:
  // The log helpers end in this call with the value already encoded, so the collected text shows
  // just what a real sink would receive. Returning true is what makes the helpers report success.
  bool logData(const char* name, const char* value) override {
    text += std::string(name) + "=" + value + "|";
    return true;
  }
  std::string text;
};

TEST(CoreWithText, LogHelpersEncode) {
  Lines log;
  EXPECT_TRUE(log.logDataBase64("b", "ABC", 3));
  // The lone byte E9 is not valid utf-8. It is escaped as it stands, without a charset conversion
  // first.
  EXPECT_TRUE(log.logDataQp("q", "caf\xE9"));
  CharBuilder sb("a=b");
  EXPECT_TRUE(log.logDataQpSb("s", sb));
  const std::string longLine(100, '\xE9');
  // This helper puts square brackets around the value, which logDataQp does not.
  EXPECT_TRUE(log.logDataQp2048("l", longLine.data(), len(longLine)));
  std::string escaped;
  for (int i = 0; i < 100; ++i) escaped += "=E9";  // 300 characters: no soft break
  EXPECT_EQ(log.text, "b=QUJD|q=caf=E9|s=a=3Db|l=[" + escaped + "]|");
}

TEST(CoreWithText, ArgumentTextInNamedCharsets) {
  NullLog log;
  // The literal is split because the letter a is a hex digit and would be read as part of the
  // escape before it.
  MultiString text("\xE3\x81\x82" "a");
  ByteBuffer out;
  EXPECT_TRUE(textToCharsetBytesNamed("Shift_JIS", text, out, false, false, log));
  EXPECT_EQ(str(out), "\x82\xA0" "a");
  out.clear();
  EXPECT_TRUE(textToCodePageBytesNamed("bom:utf-16be", text, out, log));
  // The bom: prefix puts FE FF in front, followed by 30 42 for the kana and 00 61 for the letter.
  // The length 6 is given because the text contains a zero byte.
  EXPECT_EQ(str(out), std::string("\xFE\xFF\x30\x42\0a", 6));
  MultiString back;
  EXPECT_TRUE(decodeBytesToTextNamed("shift_jis", buffer("\x82\xA0"), back, log));
  EXPECT_STREQ(back.getUtf8(), "\xE3\x81\x82");
}

// The core classes' UTF-16 case mapping is the text layer's, unit by unit.
TEST(CoreWithText, CaseMappingOverTheWholeBmp) {
  std::vector<char16_t> all;
  for (std::uint32_t u = 1; u <= 0xFFFF; ++u)
    if (u < 0xD800 || u > 0xDFFF) all.push_back(static_cast<char16_t>(u));
  // The terminator is stored but not counted in units. Zero is left out of the tested values
  // because getWide is read up to the first zero, which would cut the result short.
  all.push_back(0);
  const auto units = static_cast<std::uint32_t>(all.size() - 1);

  auto viaMultiString = [&](bool upper) {
    MultiString s;
    s.setUtf16N(all.data(), units);
    upper ? s.toUpperCase() : s.toLowerCase();
    return std::u16string(s.getWide());
  };
  auto viaByteBuffer = [&](bool upper) {
    ByteBuffer b;
    // The buffer's length is in bytes, hence twice the number of units that setUtf16N takes.
    b.append(all.data(), 2 * units);
    upper ? b.toUpperUtf16() : b.toLowerUtf16();
    return std::u16string(reinterpret_cast<const char16_t*>(b.getData()), b.getSize() / 2);
  };
  const struct {
    const char* what;
    std::u16string mapped;
    char16_t (*reference)(char16_t);
  } cases[] = {
      {"MultiString::toLowerCase", viaMultiString(false), unicodeToLower},
      {"MultiString::toUpperCase", viaMultiString(true), unicodeToUpper},
      {"ByteBuffer::toLowerUtf16", viaByteBuffer(false), unicodeToLower},
      {"ByteBuffer::toUpperUtf16", viaByteBuffer(true), unicodeToUpper},
  };
  for (const auto& c : cases) {
    // Case mapping must keep one unit for one unit. Stopping here on a different size also keeps
    // the loop below from indexing past the end.
    ASSERT_EQ(c.mapped.size(), units) << c.what;
    std::uint32_t wrong = 0;
    for (std::uint32_t i = 0; i < units; ++i) {
      // The counter rises on each mismatch but only the first five are printed, so a broken table
      // does not flood the output and the total is still reported.
      if (c.mapped[i] != c.reference(all[i]) && wrong++ < 5)
        ADD_FAILURE() << c.what << " U+" << std::hex << static_cast<unsigned>(all[i]);
    }
    EXPECT_EQ(wrong, 0u) << c.what;
  }
  // The comparisons fold the same way: U+0130 lower-cases to 'i'.
  MultiString dotted("\xC4\xB0");
  EXPECT_TRUE(dotted.equalsUtf16NoCase(u"i"));
}

}  // namespace
