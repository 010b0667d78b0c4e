// The public byte array and the file reader: the edge cases of each member
// family, encodings and digests against base64, xxd and sha256sum, and
// reads past 4 GiB of a sparse file against Python.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_string.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"

namespace {

using zip_test::ZipFolder;

std::string bytesOf(VxByteData& d) {
  return std::string(reinterpret_cast<const char*>(d.GetData()), static_cast<std::size_t>(d.get_Size()));
}

VxByteData make(const std::string& bytes) {
  VxByteData d;
  d.Append(bytes.data(), static_cast<int>(bytes.size()));
  return d;
}

std::string runPeer(const std::vector<std::string>& argv, const std::string& tag) {
  const auto out = ks::test::MakeTempDir(tag) / "out";
  EXPECT_EQ(ks::test::runProgram(argv, out), 0) << argv[0];
  return ks::test::ReadFile(out);
}

TEST(VxByteDataTest, NewObject) {
  VxByteData d;
  EXPECT_EQ(d.get_Size(), 0);
  EXPECT_TRUE(d.Is7bit());
  EXPECT_NE(d.GetData(), nullptr);
  EXPECT_EQ(d.FindBytes("a", 1), -1);
  EXPECT_EQ(d.FindBytes("", 0), 0);
  EXPECT_TRUE(d.Equals(nullptr, 0));
  EXPECT_FALSE(d.Equals(nullptr, 3));
  EXPECT_FALSE(d.get_Secure());
}

TEST(VxByteDataTest, ReadingAtIndexes) {
  VxByteData d = make("\x01\x02\x03\x04");
  struct Case {
    int index;
    std::uint32_t u32le;
    std::uint16_t u16le;
    unsigned char byte;
  };
  const Case cases[] = {
      {0, 0x04030201u, 0x0201, 1}, {1, 0, 0x0302, 2}, {2, 0, 0x0403, 3}, {3, 0, 0, 4}, {4, 0, 0, 0}, {-1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(d.GetUInt32LE(c.index), c.u32le) << c.index;
    EXPECT_EQ(d.GetUInt16LE(c.index), c.u16le) << c.index;
    EXPECT_EQ(d.GetByte(c.index), c.byte) << c.index;
    EXPECT_EQ(d.GetDataAt(c.index) != nullptr, c.index >= 0 && c.index < 4) << c.index;
  }
  struct Range {
    int index, count;
    std::string expected;
  };
  const Range ranges[] = {{2, 10, "\x03\x04"}, {4, 1, ""}, {0, 2, "\x01\x02"}, {-1, 2, ""}, {1, -3, ""}};
  for (const auto& r : ranges) {
    const char* s = d.GetRange(r.index, r.count);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), r.expected) << r.index << "," << r.count;
  }
  EXPECT_EQ(VxByteData().GetInt32(0), 0);
}

TEST(VxByteDataTest, Appending) {
  struct Case {
    const char* label;
    std::function<void(VxByteData&)> op;
    std::string expected;
  };
  const Case cases[] = {
      {"int32 big", [](VxByteData& d) { d.AppendInt32(0x01020304, false); }, "\x01\x02\x03\x04"},
      {"int32 little", [](VxByteData& d) { d.AppendInt32(0x01020304, true); }, "\x04\x03\x02\x01"},
      {"int16 big", [](VxByteData& d) { d.AppendInt16(0x0102, false); }, "\x01\x02"},
      {"fill", [](VxByteData& d) { d.AppendFill('z', 3); }, "zzz"},
      {"fill negative", [](VxByteData& d) { EXPECT_FALSE(d.AppendFill('z', -3)); }, ""},
      {"str", [](VxByteData& d) { d.AppendStr("abc"); d.AppendStr(nullptr); }, "abc"},
      {"self", [](VxByteData& d) { d.AppendStr("ab"); d.Append(d); }, "abab"},
      {"range of self", [](VxByteData& d) { d.AppendStr("abcd"); EXPECT_TRUE(d.AppendRange(d, 2, 9)); }, "abcdcd"},
      {"range past end", [](VxByteData& d) { d.AppendStr("ab"); EXPECT_FALSE(d.AppendRange(d, 2, 1)); }, "ab"},
      {"hex", [](VxByteData& d) { d.AppendEncoded("41424a", "hex"); }, "ABJ"},
      {"base64", [](VxByteData& d) { d.AppendEncoded("YWJj", "base64"); }, "abc"},
      {"empty encoded", [](VxByteData& d) { d.AppendEncoded("", "hex"); }, ""},
      {"utf-8 string", [](VxByteData& d) { d.AppendString(u"\u00e9", u"utf-8"); }, "\xC3\xA9"},
      {"utf-16le string", [](VxByteData& d) { d.AppendString(u"A\u00e9", u"utf-16le"); }, std::string("A\0\xE9\0", 4)},
      {"ansi string", [](VxByteData& d) { d.AppendString(u"caf\u00e9", u"ansi"); }, "caf\xE9"},
      {"remove range", [](VxByteData& d) { d.AppendStr("abcdef"); d.RemoveRange(1, 2); }, "adef"},
      {"remove past end", [](VxByteData& d) { d.AppendStr("abcdef"); d.RemoveRange(4, 99); }, "abcd"},
      {"remove negative", [](VxByteData& d) { d.AppendStr("abc"); d.RemoveRange(-1, 2); }, "abc"},
      {"shorten", [](VxByteData& d) { d.AppendStr("abc"); d.Shorten(2); d.Shorten(-5); }, "a"},
      {"shorten all", [](VxByteData& d) { d.AppendStr("abc"); d.Shorten(9); }, ""},
      {"replace byte", [](VxByteData& d) { d.AppendStr("a.b.c"); d.ReplaceByte('.', '-'); }, "a-b-c"},
      {"swap", [](VxByteData& d) { d.AppendStr("1234567"); d.ByteSwap4321(); }, "4321765"},
      {"swap tail of two", [](VxByteData& d) { d.AppendStr("123456"); d.ByteSwap4321(); }, "432165"},
      {"pad pkcs7", [](VxByteData& d) { d.AppendStr("abc"); d.Pad(8, 0); }, "abc\x05\x05\x05\x05\x05"},
      {"pad and unpad", [](VxByteData& d) { d.AppendStr("abc"); d.Pad(16, 0); d.Unpad(16, 0); }, "abc"},
  };
  for (const auto& c : cases) {
    VxByteData d;
    c.op(d);
    EXPECT_EQ(bytesOf(d), c.expected) << c.label;
  }
  // The ANSI form of a text the code page cannot hold whole is read for its
  // bytes and for its size: both must be the one form the text has (under
  // AddressSanitizer, the bytes must still be there).
  const std::u16string lossy = std::u16string(100, u'a') + u"\u2713" + std::u16string(100, u'b');
  MultiString form;
  form.setUtf16(lossy.c_str());
  const CharBuilder& ansi = form.getAnsiSb();
  VxByteData d;
  d.AppendString(lossy.c_str(), u"ansi");
  EXPECT_EQ(bytesOf(d), std::string(ansi.getString(), ansi.getSize()));
  VxByteData r;
  EXPECT_TRUE(r.AppendRandom(0));
  EXPECT_TRUE(r.AppendRandom(32));
  EXPECT_EQ(r.get_Size(), 32);
  EXPECT_FALSE(r.AppendRandom(-1));
}

TEST(VxByteDataTest, CompareAndSearch) {
  VxByteData d = make("hello world");
  VxByteData same = make("hello world");
  VxByteData hello = make("hello");
  EXPECT_TRUE(d.Equals(same));
  EXPECT_FALSE(d.Equals(hello));
  EXPECT_TRUE(d.BeginsWith(hello));
  EXPECT_FALSE(hello.BeginsWith(d));
  EXPECT_EQ(d.FindBytes("world", 5), 6);
  EXPECT_EQ(d.FindBytes("worlds", 6), -1);
  EXPECT_EQ(d.FindBytes(hello), 0);
  EXPECT_EQ(d.FindBytes("x", -1), -1);
  EXPECT_TRUE(d.Is7bit());
  EXPECT_FALSE(make("caf\xC3\xA9").Is7bit());
}

TEST(VxByteDataTest, XmlCharset) {
  struct Case {
    std::string bytes;
    const char* expected;
  };
  const Case cases[] = {
      {"<?xml version='1.0' encoding='ISO-8859-1'?>", "iso-8859-1"},
      {"<?xml version=\"1.0\" ENCODING = \"UTF-8\"?><a/>", "utf-8"},
      {"<?xml version='1.0'?>", "ansi"},
      {"<?xml encoding=''?>", "ansi"},
      {"encoding='unterminated", "ansi"},
      {"encoding", "ansi"},
      {"", "ansi"},
  };
  for (const auto& c : cases) {
    VxByteData d = make(c.bytes);
    EXPECT_STREQ(d.GetXmlCharset(), c.expected) << c.bytes;
    EXPECT_EQ(bytesOf(d), c.bytes);
  }
}

TEST(VxByteDataTest, CopiesAndSecureMoves) {
  VxByteData a = make("secret");
  a = a;
  EXPECT_EQ(bytesOf(a), "secret");
  a.put_Secure(true);
  VxByteData copy(a);
  EXPECT_TRUE(copy.get_Secure());
  EXPECT_EQ(bytesOf(copy), "secret");
  VxByteData target = make("old");
  target.TakeAll(a);
  EXPECT_TRUE(target.get_Secure());
  EXPECT_EQ(bytesOf(target), "secret");
  EXPECT_EQ(a.get_Size(), 0);
  target.TakeAll(target);
  EXPECT_EQ(bytesOf(target), "secret");
  target.Clear();
  EXPECT_EQ(target.get_Size(), 0);

  static const char kBorrowed[] = "borrowed";
  VxByteData b;
  b.BorrowData(kBorrowed, 8);
  EXPECT_EQ(bytesOf(b), "borrowed");
  EXPECT_EQ(b.ReleaseData(), nullptr);
  b.ByteSwap4321();
  EXPECT_EQ(bytesOf(b), "rrobdewo");
  EXPECT_STREQ(kBorrowed, "borrowed");
}

// Encodings and digests against the coreutils and xxd on random bytes.
TEST(VxByteDataTest, EncodingsAgainstPeers) {
  for (const char* tool : {"base64", "xxd", "sha256sum", "sha1sum"})
    if (!ks::test::haveProgram(tool)) GTEST_SKIP() << tool << " missing";
  const auto dir = ks::test::MakeTempDir("bd_peers");
  std::mt19937 rng(52);
  for (int round = 0; round < 6; ++round) {
    std::string bytes(rng() % (round == 0 ? 1 : 400), '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    ks::test::WriteFile(dir / "in", bytes);
    const std::string in = (dir / "in").string();
    VxByteData d = make(bytes);

    std::string b64 = runPeer({"base64", "-w", "0", in}, "bd_b64");
    std::string ours = d.GetEncoded("base64");
    std::erase(ours, '\r');
    std::erase(ours, '\n');
    EXPECT_EQ(ours, b64) << round;

    std::string hex = runPeer({"xxd", "-p", "-c", "1000", in}, "bd_hex");
    std::erase(hex, '\n');
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string(d.GetEncoded("hex")), hex) << round;
    EXPECT_EQ(std::u16string(d.GetEncoded(u"hex")), std::u16string(hex.begin(), hex.end())) << round;

    const std::string sha256 = runPeer({"sha256sum", in}, "bd_sha").substr(0, 64);
    std::string ourSha = d.GetHash("sha256", "hex");
    for (char& c : ourSha) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(ourSha, sha256) << round;
    const std::string sha1 = runPeer({"sha1sum", in}, "bd_sha1").substr(0, 40);
    std::string unknown = d.GetHash("no-such-hash", "hexlower");
    EXPECT_EQ(unknown, sha1) << round;

    VxByteData back;
    back.AppendEncoded(b64.c_str(), "base64");
    EXPECT_EQ(bytesOf(back), bytes);
  }
  VxByteData d = make("abc");
  EXPECT_STREQ(d.GetEncoded("no-such-encoding"), "");
  EXPECT_STREQ(d.GetEncodedRange("hex", 1, 5), "6263");
  EXPECT_STREQ(d.GetEncodedRange("hex", 3, 1), "");
  VxString s;
  s.SetUtf8("x:");
  d.EncodeTo("hex", s);
  EXPECT_STREQ(s.GetUtf8(), "x:616263");
}

TEST(VxByteDataTest, Files) {
  ZipFolder dir("bd_files");
  VxByteData d = make("line\n");
  d.put_Utf8(true);
  const std::string path = dir.win("a.bin");
  ASSERT_TRUE(d.SaveFile(path.c_str()));
  ASSERT_TRUE(d.AppendToFile(path.c_str()));
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("a.bin")), "line\nline\n");
  VxByteData in;
  in.put_Utf8(true);
  ASSERT_TRUE(in.LoadFile(path.c_str()));
  EXPECT_EQ(bytesOf(in), "line\nline\n");
  ASSERT_TRUE(in.LoadFile(std::u16string(path.begin(), path.end()).c_str()));
  EXPECT_EQ(in.get_Size(), 10);
  EXPECT_FALSE(in.LoadFile(dir.win("missing").c_str()));
}

TEST(VxFileReaderTest, Blocks) {
  ZipFolder dir("fr_blocks");
  ks::test::WriteFile(dir.hostOf("f.bin"), "0123456789");
  VxFileReader r;
  VxByteData out;
  EXPECT_FALSE(r.ReadBlock(0, 1, out));
  EXPECT_FALSE(r.Open(""));
  EXPECT_FALSE(r.Open(nullptr));
  ASSERT_TRUE(r.Open(dir.win("f.bin").c_str()));
  EXPECT_EQ(r.get_FileSize(), 10);
  struct Case {
    long long offset;
    int count;
    bool ok;
  };
  const Case cases[] = {{8, 4, false}, {0, 10, true}, {-1, 2, false}, {3, 0, false}, {10, 1, false}, {9, 1, true}};
  std::string expected;
  for (const auto& c : cases) {
    EXPECT_EQ(r.ReadBlock(c.offset, c.count, out), c.ok) << c.offset << "," << c.count;
    if (c.ok) expected += std::string("0123456789").substr(static_cast<std::size_t>(c.offset), c.count);
  }
  EXPECT_EQ(bytesOf(out), expected);
  VxFileReader copy(r);
  EXPECT_FALSE(copy.ReadBlock(0, 1, out));
  EXPECT_TRUE(r.Close());
  EXPECT_FALSE(r.Close());
  EXPECT_FALSE(r.Open(dir.win("f.bin").c_str()));
  EXPECT_EQ(r.get_FileSize(), 0);
}

// A sparse file of 5 GiB with marks written beyond 4 GiB, read at 64-bit
// offsets and compared with what Python reads there.
TEST(VxFileReaderTest, PastFourGibAgainstPython) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 missing";
  ZipFolder dir("fr_sparse");
  const auto host = dir.hostOf("sparse.bin");
  const long long kMarks[] = {0x100000000LL - 3, 0x100000000LL + 12345, 0x140000000LL - 7};
  {
    std::FILE* f = std::fopen(host.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (long long at : kMarks) {
      ASSERT_EQ(fseeko(f, at, SEEK_SET), 0);
      std::fputs("MARK-", f);
    }
    std::fclose(f);
  }
  VxFileReader r;
  ASSERT_TRUE(r.Open(dir.win("sparse.bin").c_str()));
  EXPECT_EQ(r.get_FileSize(), 0x140000000LL - 2);
  for (long long at : kMarks) {
    VxByteData ours;
    ASSERT_TRUE(r.ReadBlock(at - 2, 7, ours)) << at;
    const std::string script = "import sys\nf=open(sys.argv[1],'rb')\nf.seek(int(sys.argv[2]))\n"
                               "sys.stdout.buffer.write(f.read(7))\n";
    const std::string theirs =
        runPeer({"python3", "-c", script, host.string(), std::to_string(at - 2)}, "fr_python");
    EXPECT_EQ(bytesOf(ours), theirs) << at;
  }
  VxByteData none;
  EXPECT_FALSE(r.ReadBlock(kMarks[2] - 2, 8, none));
  EXPECT_EQ(none.get_Size(), 0);
}

}  // namespace
