#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/test_allocator.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"

namespace {

std::string str(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }
std::string text(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

// Writes a file on drive C of the test machine; returns its Windows path.
std::string makeFile(const std::string& name, const std::string& data) {
  auto drive = win::FindDrive('C');
  EXPECT_TRUE(drive.has_value());
  ks::test::WriteFile(drive->hostPath / "bbtest" / name, data);
  return "C:\\bbtest\\" + name;
}

std::string header(std::uint32_t L) {
  return std::string{char(L & 0xFF), char((L >> 8) & 0xFF), char((L >> 16) & 0xFF), char(L >> 24)};
}

TEST(ByteBufferFiles, LoadWholeFileWithSlack) {
  ByteBuffer b;
  ASSERT_TRUE(b.appendStr("old content"));
  ASSERT_TRUE(b.loadFile(makeFile("empty.bin", "").c_str(), nullptr));
  EXPECT_EQ(b.getSize(), 0u);
  EXPECT_EQ(b.getData(), nullptr);

  ASSERT_TRUE(b.loadFile(makeFile("ten.bin", "0123456789").c_str(), nullptr));
  EXPECT_EQ(str(b), "0123456789");
  EXPECT_EQ(b.getCapacity(), 42u);
  for (std::uint32_t i = 10; i < 42; ++i) EXPECT_EQ(b.getBufferAt(i)[0], 0) << i;

  std::string big(100000, 'b');
  MultiString path;
  path.setUtf8(makeFile("big.bin", big).c_str());
  ASSERT_TRUE(b.loadFileX(path, nullptr));
  EXPECT_EQ(b.getSize(), 100000u);

  EXPECT_FALSE(b.loadFile("C:\\bbtest\\missing.bin", nullptr));
  EXPECT_EQ(b.getSize(), 0u);
  EXPECT_FALSE(b.loadFile(nullptr, nullptr));
}

TEST(ByteBufferFiles, LoadChunk) {
  const std::string path = makeFile("chunk.bin", "abcdefghij");
  struct Case {
    std::int64_t offset;
    std::uint32_t n;
    bool ok;
    std::string out;
  };
  const Case cases[] = {{0, 4, true, "abcd"}, {6, 100, true, "ghij"}, {9, 1, true, "j"}, {10, 1, false, ""},
                        {-1, 1, false, ""},   {0, 0, false, ""}};
  for (const auto& c : cases) {
    ByteBuffer b;
    EXPECT_EQ(b.loadFileChunk(path.c_str(), c.offset, c.n, nullptr), c.ok) << c.offset << "+" << c.n;
    EXPECT_EQ(str(b), c.out) << c.offset << "+" << c.n;
    if (c.ok) {
      EXPECT_EQ(b.getCapacity(), b.getSize());
    }
  }
  ByteBuffer b;
  EXPECT_FALSE(b.loadFileChunk(nullptr, 0, 1, nullptr));
}

TEST(ByteBufferFiles, HeaderPrefixedFiles) {
  struct Case {
    const char* name;
    std::string data;
    std::uint32_t maxHeader;
    bool ok;
    std::string header, body;
    bool headerTouched;
  };
  const Case cases[] = {
      {"normal", header(7) + "HDR" + "body bytes", 100, true, "HDR", "body bytes", true},
      {"length four", header(4) + "rest", 100, false, "untouched", "", false},
      {"too small", "abc", 100, true, "untouched", "", false},
      {"header only", header(9) + "12345", 100, true, "12345", "", true},
      {"above max", header(9) + "12345", 8, false, "untouched", "", false},
      {"past end", header(50) + "12345", 100, false, "untouched", "", false},
  };
  for (const auto& c : cases) {
    const std::string path = makeFile(std::string(c.name) + ".hdr", c.data);
    ByteBuffer body, head;
    ASSERT_TRUE(body.appendStr("old"));
    ASSERT_TRUE(head.appendStr("untouched"));
    EXPECT_EQ(body.loadFileWithHeader(path.c_str(), head, c.maxHeader, nullptr), c.ok) << c.name;
    EXPECT_EQ(str(head), c.header) << c.name;
    EXPECT_EQ(str(body), c.body) << c.name;
    if (c.ok && c.headerTouched) {
      EXPECT_EQ(body.getCapacity(), body.getSize() + 4) << c.name;
      EXPECT_EQ(body.getBufferAt(body.getSize())[0], 0) << c.name;
    }
    ByteBuffer only;
    EXPECT_EQ(only.loadFileHeader(path.c_str(), c.maxHeader, nullptr), c.ok) << c.name;
    EXPECT_EQ(str(only), c.headerTouched ? c.header : "") << c.name;
  }
}

// Records what the loaders log, one line per entry.
class RecordingLog : public LogSink {
 public:
  bool logError(const char* text) override {
    lines.push_back(std::string("error:") + text);
    return true;
  }
  bool logData(const char* name, const char* value) override {
    lines.push_back(std::string(name) + "=" + value);
    return true;
  }
  bool enterContext(const char* name, bool) override {
    lines.push_back(std::string("enter:") + name);
    return true;
  }
  bool leaveContext() override {
    lines.push_back("leave");
    return true;
  }
  std::string joined() const {
    std::string out;
    for (const auto& l : lines) out += l + "|";
    return out;
  }
  std::vector<std::string> lines;
};

TEST(ByteBufferFiles, LoadersLogWhatFailed) {
  const std::string ok = makeFile("log_ok.bin", "abc");
  const std::string small = makeFile("log_small.hdr", "ab");
  const std::string four = makeFile("log_four.hdr", header(4) + "xx");
  struct Case {
    const char* name;
    bool (*op)(ByteBuffer&, LogSink*, const std::string&);
    std::string path;
    bool ok;
    std::string lines;
  };
  const Case cases[] = {
      {"missing", [](ByteBuffer& b, LogSink* l, const std::string&) { return b.loadFile("C:\\bbtest\\none.bin", l); }, "",
       false, "enter:loadFileX|error:Failed to open for read.|leave|"},
      {"whole", [](ByteBuffer& b, LogSink* l, const std::string& p) { return b.loadFile(p.c_str(), l); }, ok, true,
       "enter:loadFileX|leave|"},
      {"chunk", [](ByteBuffer& b, LogSink* l, const std::string& p) { return b.loadFileChunk(p.c_str(), 1, 1, l); }, ok, true,
       "enter:loadFileChunk|leave|"},
      {"too small", [](ByteBuffer& b, LogSink* l, const std::string& p) { ByteBuffer h; return b.loadFileWithHeader(p.c_str(), h, 99, l); },
       small, true, "error:File is empty or too small|"},
      {"length four", [](ByteBuffer& b, LogSink* l, const std::string& p) { ByteBuffer h; return b.loadFileWithHeader(p.c_str(), h, 99, l); },
       four, false, "error:Invalid header size|path=" + four + "|"},
      {"header only, length four", [](ByteBuffer& b, LogSink* l, const std::string& p) { return b.loadFileHeader(p.c_str(), 99, l); },
       four, false, "error:Invalid header size|filePath=" + four + "|"},
  };
  for (const auto& c : cases) {
    RecordingLog log;
    ByteBuffer b;
    EXPECT_EQ(c.op(b, &log, c.path), c.ok) << c.name;
    EXPECT_EQ(log.joined(), c.lines) << c.name;
    ByteBuffer quiet;
    EXPECT_EQ(c.op(quiet, nullptr, c.path), c.ok) << c.name;
  }
  // Memory for the whole file is short.
  ks::test::TestAllocator alloc;
  alloc.failAfter(0);
  RecordingLog log;
  ByteBuffer b;
  EXPECT_FALSE(b.loadFile(ok.c_str(), &log));
  alloc.failAfter(-1);
  EXPECT_EQ(log.joined(), "enter:loadFileX|error:Out of memory|fileSize=3|leave|");
}

TEST(ByteBufferFiles, SaveRoundTrip) {
  auto drive = win::FindDrive('C');
  ASSERT_TRUE(drive.has_value());
  std::filesystem::create_directories(drive->hostPath / "bbtest");
  ByteBuffer b;
  ASSERT_TRUE(b.append("a\0b\xFF", 4));
  ASSERT_TRUE(b.saveToFile("C:\\bbtest\\saved.bin", nullptr));
  EXPECT_EQ(ks::test::ReadFile(drive->hostPath / "bbtest" / "saved.bin"), std::string("a\0b\xFF", 4));
  ByteBuffer back;
  ASSERT_TRUE(back.loadFile("C:\\bbtest\\saved.bin", nullptr));
  EXPECT_TRUE(back.equals(b));
  ByteBuffer empty;
  ASSERT_TRUE(empty.saveToFile("C:\\bbtest\\saved.bin", nullptr));
  EXPECT_EQ(ks::test::ReadFile(drive->hostPath / "bbtest" / "saved.bin"), "");
  EXPECT_FALSE(b.saveToFile("Q:\\nowhere\\x.bin", nullptr));
}

TEST(ByteBufferText, DetectUnicodeCodePage) {
  struct Case {
    std::string bytes;
    std::int32_t cp;
  };
  const Case cases[] = {
      {std::string("\xFF\xFE\0\0", 4), 12000},
      {std::string("\xFF\xFE" "a\0", 4), 1200},
      {"\xFE\xFF", 1201},
      {"\xEF\xBB\xBFx", 65001},
      {std::string("\0\0\xFE\xFF", 4), 12001},
      {std::string("a\0b\0", 4), 1200},
      {std::string("\0a\0b", 4), 1201},
      {"plain ascii text", -1},
      {std::string("abcdefghijklmnop\0", 17), -1},  // one zero, threshold 2
      {std::string("abcdefg\0", 8), 1200},           // threshold 1
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    ASSERT_TRUE(b.append(c.bytes.data(), std::uint32_t(c.bytes.size())));
    EXPECT_EQ(b.detectUnicodeCodePage(), c.cp) << c.bytes.size();
  }
  EXPECT_EQ(ByteBuffer().detectUnicodeCodePage(), -1);
  // Many zeros at odd positions decide early, whatever the length.
  std::string mostlyText(4000, 'x');
  for (int i = 0; i < 33; ++i) mostlyText[2 * i + 1] = 0;
  ByteBuffer b;
  ASSERT_TRUE(b.append(mostlyText.data(), 4000));
  EXPECT_EQ(b.detectUnicodeCodePage(), 1200);
}

TEST(ByteBufferText, StripEscapesAndComposeAccents) {
  struct Case {
    bool strip;
    std::string in, out;
  };
  const std::string probe = "\x1b" "7\x1b[r\x1b[999;999H\x1b[6n\x1b" "8";
  const Case cases[] = {
      {true, "a\x1b[31mb\x1b[0m", "ab"},
      {true, "x" + probe + "y", "xy"},
      {true, "a\x1b[0123456789012345m", "a\x1b[0123456789012345m"},  // 'm' too far
      {true, "a\x1b[31", "a\x1b[31"},                                // cut off at the end
      {true, "a\x1b", "a\x1b"},
      {true, "x" + probe.substr(0, 20), "x" + probe.substr(0, 20)},
      {false, "e\xCC\x81", "\xC3\xA9"},
      {false, "A\xCC\x8A", "\xC3\x85"},
      {false, "Y\xCC\x88!", "\xC5\xB8!"},
      {false, "c\xCC\xA7" "a\xCC\x80", "\xC3\xA7\xC3\xA0"},
      {false, "x\xCC\x81", "x\xCC\x81"},  // no precomposed form
      {false, "e\xCC", "e\xCC"},          // cut off at the end
      {false, "ab", "ab"},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    ASSERT_TRUE(b.append(c.in.data(), std::uint32_t(c.in.size())));
    if (c.strip)
      b.stripTerminalEscapes();
    else
      b.composeLatin1Accents();
    EXPECT_EQ(str(b), c.out) << c.in;
  }
}

// A bridge that knows two names and converts Latin-1 to utf-8.
UINT fakeCodePage(const char* name) {
  if (std::string(name) == "iso-8859-1") return 28591;
  return std::string(name) == "utf-16" ? 1200 : 0;
}
bool fakeConvert(UINT from, UINT to, const void* bytes, std::uint32_t n, ByteBuffer& out, LogSink*) {
  EXPECT_EQ(from, 28591u);
  EXPECT_EQ(to, 65001u);
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (p[i] < 0x80) {
      out.appendByte(p[i]);
    } else {
      out.appendByte(std::uint8_t(0xC0 | (p[i] >> 6)));
      out.appendByte(std::uint8_t(0x80 | (p[i] & 0x3F)));
    }
  }
  return true;
}

TEST(ByteBufferText, ConvertXmlToUtf8) {
  const CharsetBridge fake = {fakeConvert,        fakeCodePage,      builtinEncodingId, builtinEncodeBytes,
                              builtinDecodeText,  nullptr,           nullptr,           nullptr,
                              nullptr};
  const CharsetBridge* previous = registerCharsetBridge(&fake);
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"utf-8 mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", "<?xml version=\"1.0\"?><a/>"},
      {"utf-16le mark", std::string("\xFF\xFE<\0a\0\xE9\0", 8), "<a\xC3\xA9"},
      {"utf-16be mark", std::string("\xFE\xFF\0<\0a", 6), "<a"},
      {"utf-16le no mark", std::string("<\0?\0x\0", 6), "<?x"},
      // Without a mark the zero bytes of the first four decide.
      {"utf-16be no mark", std::string("\0<\0?\0x", 6), "<?x"},
      {"utf-32le no mark", std::string("<\0\0\0a\0\0\0", 8), "<a"},
      {"utf-32be no mark", std::string("\0\0\0<\0\0\0a", 8), "<a"},
      {"utf-32le mark", std::string("\xFF\xFE\0\0<\0\0\0", 8), "<"},
      {"utf-32be mark", std::string("\0\0\xFE\xFF\0\0\0<", 8), "<"},
      {"utf-16be white space first", std::string("\0 \0\n\0<", 6), " \n<"},
      // An unpaired surrogate fails UTF-16LE; big-endian reading succeeds.
      {"lone surrogate tries the next", std::string("\0\xD8" "a\0", 4), "\xC3\x98\xE6\x84\x80"},
      {"declared latin1", "<?xml version='1.0' encoding = 'ISO-8859-1'?><a>\xE9</a>",
       "<?xml version='1.0' encoding = 'ISO-8859-1'?><a>\xC3\xA9</a>"},
      {"declared utf-8", "<?xml encoding=\"utf-8\"?><a>\xE9</a>", "<?xml encoding=\"utf-8\"?><a>\xE9</a>"},
      {"declared utf-16 without zeros", "<?xml encoding=\"UTF-16\"?><a/>", "<?xml encoding=\"UTF-16\"?><a/>"},
      {"unknown charset", "<?xml encoding=\"x-unknown\"?>\xE9", "<?xml encoding=\"x-unknown\"?>\xE9"},
      {"no declaration", "<a>\xE9</a>", "<a>\xE9</a>"},
      {"unclosed declaration", "<?xml encoding=\"iso-8859-1\"", "<?xml encoding=\"iso-8859-1\""},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    ASSERT_TRUE(b.append(c.in.data(), std::uint32_t(c.in.size())));
    EXPECT_TRUE(b.convertXmlToUtf8(nullptr)) << c.name;
    EXPECT_EQ(str(b), c.out) << c.name;
  }
  ByteBuffer none;
  EXPECT_FALSE(none.convertXmlToUtf8(nullptr));
  registerCharsetBridge(previous);
}

TEST(ByteBufferText, ProbeUtf8Latin1Pairs) {
  const struct {
    std::string bytes;
    UINT codePage;
    bool probe;
  } cases[] = {
      {"caf\xC3\xA9", 65001, false},   // a pair, and good utf-8
      {"\xC3\xA9\xFF", 1200, true},     // a pair in text that does not convert
      {"caf\xE9", 65001, false},        // no pair
      {"x\xC3", 65001, false},          // C3 as the last byte
      {"\xC2\x41\xFF", 65001, false},    // C2 before a 7-bit byte
      {"\xC3\xA9", 1252, false},         // windows-1252 converts any byte
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    b.append(c.bytes.data(), std::uint32_t(c.bytes.size()));
    EXPECT_EQ(b.probeUtf8Latin1Pairs(c.codePage), c.probe) << c.bytes;
  }
}

TEST(ByteBufferText, XmlEncodingValue) {
  struct Case {
    const char* in;
    bool ok;
    const char* value;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\" ENCODING = \"Windows-1252\"?>", true, "Windows-1252"},
      {"<?xml encoding='utf-8'?>", true, "utf-8"},
      {"<?xml encoding=\"\"?>", false, ""},
      {"<?xml encoding=\"open", false, ""},
      {"<?xml version=\"1.0\"?>", false, ""},
      {"encoding without equals", false, ""},
  };
  for (const auto& c : cases) {
    CharBuilder out("old");
    EXPECT_EQ(ByteBuffer::findXmlEncodingValue(c.in, out), c.ok) << c.in;
    EXPECT_EQ(text(out), c.value) << c.in;
    ByteBuffer b;
    ASSERT_TRUE(b.appendStr(c.in));
    CharBuilder out2;
    EXPECT_EQ(b.getXmlEncoding(out2), c.ok) << c.in;
    EXPECT_EQ(b.getSize(), std::strlen(c.in));
  }
  CharBuilder out;
  EXPECT_FALSE(ByteBuffer().getXmlEncoding(out));
}

TEST(ByteBufferText, Utf16ToUtf8) {
  ByteBuffer b;
  ASSERT_TRUE(b.appendUtf16Z(u"A\u00e9\U0001F600"));
  b.shorten(2);
  CharBuilder sb("old");
  ASSERT_TRUE(b.utf16ToUtf8(sb));
  EXPECT_EQ(text(sb), "A\xC3\xA9\xF0\x9F\x98\x80");
  ByteBuffer lone;
  ASSERT_TRUE(lone.append("\x00\xD8" "a", 3));  // lone surrogate and a stray byte
  ByteBuffer out;
  ASSERT_TRUE(lone.utf16ToUtf8Buffer(out));
  EXPECT_EQ(str(out), "\xEF\xBF\xBD");
  MultiString ms;
  ByteBuffer latin;
  ASSERT_TRUE(latin.appendStr("caf\xE9"));
  ASSERT_TRUE(latin.getTextInCharset("iso-8859-1", ms));
  EXPECT_STREQ(ms.getUtf8(), "caf\xC3\xA9");
  EXPECT_FALSE(latin.getTextInCharset("no-such-charset", ms));
  ByteBuffer u8;
  ASSERT_TRUE(u8.appendStr("caf\xC3\xA9"));
  ASSERT_TRUE(u8.getTextInCharset("UTF-8", ms));
  EXPECT_STREQ(ms.getUtf8(), "caf\xC3\xA9");
}

}  // namespace
