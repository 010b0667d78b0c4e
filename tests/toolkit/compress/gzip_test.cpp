// Gzip: the fixed bytes, the header fields both ways, trailer checks and
// following members, members made and checked by gzip(1) and Python, and
// the file forms including the in-place replacement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/compress/compress_test_helpers.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/compress/gzip.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/crc32.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/file_time.h"

namespace {

using compress_test::buf;
using compress_test::hex;
using compress_test::str;
using compress_test::unhex;
using io_test::RecordingLog;

// Builds gzip members in memory with gzipBytes, then cuts, joins or alters them and feeds them to
// the reading calls, from the header parser up to the in-place file form. The cause of a refusal
// is reported through the log, so the tables name an expected log line beside the expected result,
// and each case gets a log of its own so that an earlier line cannot satisfy it. The peer test
// exchanges files with gzip and Python in a DriveFolder, whose win() names go to the toolkit and
// whose hostOf() paths go to the other programs.
std::string gzipped(const std::string& in, int level = 6) {
  ByteBuffer out;
  RecordingLog log;
  EXPECT_TRUE(gzipBytes(buf(in), level, out, &log, nullptr)) << log.joined();
  return str(out);
}

TEST(Gzip, FixedBytes) {
  // Ten header bytes with no flags and no time, the last of them the OS byte; then the empty
  // deflate stream 0300; then CRC-32 and size, both zero for no data. Twenty bytes in all.
  EXPECT_EQ(hex(gzipped("")), "1F8B08000000000000" "0B" "0300" "0000000000000000");
  ByteBuffer header;
  RecordingLog log;
  ASSERT_TRUE(gzipHeaderBytes(header, &log));
  EXPECT_EQ(hex(str(header)), "1F8B08000000000000" "0B");
  // The byte form appends.
  ByteBuffer out = buf("ab");
  ASSERT_TRUE(gzipBytes(buf(""), 6, out, &log, nullptr));
  // The 2 bytes already there plus the 20 of an empty member.
  EXPECT_EQ(out.getSize(), 22u);
}

TEST(Gzip, HeaderFieldsAsWrittenAndConsumed) {
  MultiString name, comment;
  name.setUtf8("report.txt");
  comment.setUtf8("nightly");
  FileTime64 time;
  time.seconds = 0x5F5E1000;
  // One subfield: the ID "AB", its length 2 with the low byte first, and the data "xy". The length
  // 6 is passed because the zero byte would otherwise end the string early.
  const ByteBuffer extra = buf(std::string("AB\x02\x00xy", 6));
  ByteBuffer header;
  RecordingLog log;
  ASSERT_TRUE(writeGzipHeader(header, &name, true, time, &extra, &comment, &log));
  const std::string h = str(header);
  // The flag byte 1C is 4 (extra field) + 8 (name) + 16 (comment). The time 0x5F5E1000 follows
  // with its low byte first, as 00105E5F.
  EXPECT_EQ(hex(h.substr(0, 10)), "1F8B081C00105E5F000B");
  EXPECT_EQ(h.substr(10, 2), std::string("\x06\x00", 2));
  // The fields stand in the order extra, name, comment. The 19 bytes are "report.txt" and
  // "nightly", each with its closing zero: 11 + 8.
  EXPECT_EQ(h.substr(12), std::string("AB\x02\x00xy", 6) + std::string("report.txt\0nightly\0", 19));
  // An empty name or comment counts as absent.
  MultiString empty;
  ByteBuffer plain;
  // The time object still holds a nonzero value, so the zero time bytes expected below show that
  // the bool decides whether it is written.
  ASSERT_TRUE(writeGzipHeader(plain, &empty, false, time, nullptr, &empty, &log));
  EXPECT_EQ(hex(str(plain)), "1F8B08000000000000" "0B");

  struct Case {
    const char* name;
    std::string header;
    // Length of the whole header in bytes; 0 stands for a refused header.
    std::uint32_t consumed;
    const char* line;
  };
  // The fourth byte selects the optional fields. With 18 (name and comment) the length is 10 fixed
  // bytes + 6 for "a.txt" and its zero + 6 for "hello" and its zero = 22. An empty extra field
  // still has its two length bytes, and a header CRC takes two as well, so both give 12.
  const Case cases[] = {
      {"written above", h, static_cast<std::uint32_t>(h.size()), nullptr},
      {"name and comment", unhex("1F8B0818000000000003") + std::string("a.txt\0hello\0", 12), 10 + 6 + 6, nullptr},
      {"empty extra field", unhex("1F8B0804000000000003") + std::string("\0\0", 2), 12, nullptr},
      {"header CRC, not checked", unhex("1F8B0802000000000003") + "\xFF\xFF", 12, nullptr},
      {"wrong second ID byte", unhex("1F8C08000000000000030300"), 0, "initialBytes=1F8C0800000000000003"},
      {"method 9", unhex("1F8B09000000000000030300"), 0, "error:Invalid GZip compression method"},
      {"short header", unhex("1F8B0800"), 0, "error:Failed to read 1st 10 bytes."},
      {"extra field cut short", unhex("1F8B0804000000000003") + "\x08\x00" + "abc", 0, "error:Failed to read extra field"},
      {"name without its zero", unhex("1F8B0808000000000003") + "name", 0, "error:Failed to read original filename"},
  };
  for (const Case& c : cases) {
    MemDataSource src;
    src.setData(c.header.data(), static_cast<std::uint32_t>(c.header.size()));
    RecordingLog caseLog;
    EXPECT_EQ(consumeGzipHeader(&src, 0, nullptr, &caseLog), c.consumed) << c.name << " " << caseLog.joined();
    if (c.line) {
      EXPECT_TRUE(caseLog.has(c.line)) << c.name << " " << caseLog.joined();
    }
    // A wrong ID logs two lines, the bytes found and the error, but a case has room for one. The
    // second is tied to "ID" in the case's name, so renaming the case would drop this check.
    if (c.consumed == 0 && std::string(c.name).find("ID") != std::string::npos) {
      EXPECT_TRUE(caseLog.has("error:Invalid GZip ID")) << c.name;
    }
  }
}

TEST(Gzip, TrailersAndMembers) {
  const std::string a = compress_test::sampleText(50000), b = compress_test::sampleBinary(30000);
  const std::string ga = gzipped(a), gb = gzipped(b, 9);
  // Works on a copy, since other cases use the intact member. The last eight bytes are CRC-32 and
  // then size, low bytes first: 8 from the end is the first CRC byte, 2 from the end the third
  // size byte, where flipping bit 0 changes the size by 65536.
  auto withTrailerByte = [&](std::size_t fromEnd, char x) {
    std::string s = ga;
    s[s.size() - fromEnd] = static_cast<char>(s[s.size() - fromEnd] ^ x);
    return s;
  };
  struct Case {
    const char* name;
    std::string data;
    bool ok;
    std::string out;
    const char* line;
  };
  // Bytes after a complete member that do not start another one are logged and ignored, and the
  // call succeeds. A second member that starts properly but breaks off fails the whole call,
  // although the first one was good.
  const Case cases[] = {
      {"one member", ga, true, a, nullptr},
      {"two members", ga + gb, true, a + b, nullptr},
      {"an empty member between", ga + gzipped("") + gb, true, a + b, nullptr},
      {"trailing zeros", ga + std::string(16, '\0'), true, a, "info:Data after the last gzip member ignored."},
      {"one trailing byte", ga + "x", true, a, "info:Data after the last gzip member ignored."},
      {"CRC-32 wrong", withTrailerByte(8, 1), false, "", "error:The gzip CRC-32 does not match the data."},
      {"size wrong", withTrailerByte(2, 1), false, "", "error:The gzip size does not match the data."},
      {"trailer missing", ga.substr(0, ga.size() - 8), false, "", "error:The gzip trailer is missing."},
      {"trailer cut short", ga.substr(0, ga.size() - 3), false, "", "error:The gzip trailer is missing."},
      {"second member broken", ga + gb.substr(0, gb.size() / 2), false, "", nullptr},
      {"empty input", "", false, "", "error:Failed to read 1st 10 bytes."},
  };
  for (const Case& c : cases) {
    // Filled beforehand to show that success replaces the content, unlike gzipBytes, which
    // appends. After a failure the content is not checked.
    ByteBuffer out = buf("old");
    RecordingLog log;
    EXPECT_EQ(unGzipBytes(buf(c.data), out, &log, nullptr), c.ok) << c.name << " " << log.joined();
    if (c.ok) {
      EXPECT_TRUE(str(out) == c.out) << c.name;
    }
    if (c.line) {
      EXPECT_TRUE(log.has(c.line)) << c.name << " " << log.joined();
    }
  }
}

TEST(Gzip, PeersReadOursAndWeReadTheirs) {
  if (!ks::test::haveProgram("gzip") || !ks::test::haveProgram("python3")) GTEST_SKIP() << "gzip or python3 missing";
  io_test::DriveFolder folder("gzip_peers");
  const std::string data = compress_test::sampleText(120000) + compress_test::sampleBinary(40000);
  ks::test::WriteFile(folder.hostOf("data.bin"), data);
  RecordingLog log;
  ASSERT_TRUE(gzipFile(folder.win("data.bin").c_str(), folder.win("ours.gz").c_str(), nullptr, &log)) << log.joined();
  const auto ours = folder.hostOf("ours.gz");
  EXPECT_EQ(ks::test::runProgram({"gzip", "-t", ours.string()}, folder.hostOf("t.out")), 0);
  // The verbose listing prints the CRC-32, size and name as gzip reads them from the file, so they
  // can be compared with values computed here.
  ASSERT_EQ(ks::test::runProgram({"gzip", "-lvN", ours.string()}, folder.hostOf("l.out")), 0);
  const std::string listing = ks::test::ReadFile(folder.hostOf("l.out"));
  Crc32 crc;
  crc.update(data.data(), static_cast<std::uint32_t>(data.size()));
  char crcText[16];
  // Eight lower-case digits with leading zeros, as in the listing. The spaces around the CRC and
  // the size in the searches below keep them from matching inside a longer number.
  std::snprintf(crcText, sizeof crcText, "%08x", crc.getValue());
  EXPECT_NE(listing.find(std::string(" ") + crcText + " "), std::string::npos) << listing;
  EXPECT_NE(listing.find(" " + std::to_string(data.size()) + " "), std::string::npos) << listing;
  EXPECT_NE(listing.find("data.bin"), std::string::npos) << listing;

  // The peers' members: gzip -c, gzip -9 -N, Python with mtime 0, and a
  // member with every optional field, then two members concatenated.
  const auto input = folder.hostOf("data.bin");
  ASSERT_EQ(ks::test::runProgram({"gzip", "-c", input.string()}, folder.hostOf("c.gz")), 0);
  ASSERT_EQ(ks::test::runProgram({"gzip", "-9", "-N", "-c", input.string()}, folder.hostOf("n9.gz")), 0);
  // In fields.gz the flags 2|4|8|16 announce header CRC, extra field, name and comment. The extra
  // length 7 is "XY", a two-byte length and "abc", and the header CRC is the low 16 bits of the
  // CRC-32 over the header bytes before it. The asserts at the end check our own file: the name is
  // its only optional field, stored without a folder, and its time is that of data.bin.
  ks::test::WriteFile(folder.hostOf("make.py"), R"(import gzip, os, struct, sys, zlib
d = sys.argv[1]
data = open(d + '/data.bin', 'rb').read()
open(d + '/py.gz', 'wb').write(gzip.compress(data, mtime=0))
c = zlib.compressobj(6, zlib.DEFLATED, -15)
body = c.compress(data) + c.flush()
head = b'\x1f\x8b\x08' + bytes([2 | 4 | 8 | 16]) + b'\0\0\0\0\0\xff'
head += struct.pack('<H', 7) + b'XY\x03\0abc' + b'name.bin\0' + b'a comment\0'
head += struct.pack('<H', zlib.crc32(head) & 0xffff)
open(d + '/fields.gz', 'wb').write(head + body + struct.pack('<II', zlib.crc32(data), len(data)))
ours = open(d + '/ours.gz', 'rb').read()
assert gzip.decompress(ours) == data
assert ours[3] == 8 and ours[10:19] == b'data.bin\0'
assert struct.unpack('<I', ours[4:8])[0] == int(os.path.getmtime(d + '/data.bin'))
)");
  // A failed assert in the script gives a nonzero status, so this also checks our file. The files
  // read below exist only if it ran to the end.
  ASSERT_EQ(ks::test::runProgram({"python3", folder.hostOf("make.py").string(), folder.host.string()},
                                 folder.hostOf("py.out")),
            0);
  for (const char* name : {"c.gz", "n9.gz", "py.gz", "fields.gz"}) {
    ByteBuffer out;
    ASSERT_TRUE(unGzipFileToBytes(folder.win(name).c_str(), out, &log, nullptr)) << name << " " << log.joined();
    EXPECT_TRUE(str(out) == data) << name;
  }
  // One member from gzip followed by one of ours, so the output must be the data twice.
  ks::test::WriteFile(folder.hostOf("ab.gz"), ks::test::ReadFile(folder.hostOf("c.gz")) + ks::test::ReadFile(ours));
  ASSERT_TRUE(unGzipFileToFile(folder.win("ab.gz").c_str(), folder.win("ab.out").c_str(), &log, nullptr));
  EXPECT_TRUE(ks::test::ReadFile(folder.hostOf("ab.out")) == data + data);
}

TEST(Gzip, InPlaceReplacement) {
  io_test::DriveFolder folder("gzip_in_place");
  const std::string prefix = compress_test::sampleRandom(100, 1), data = compress_test::sampleText(70000);
  const std::string member = gzipped(data);
  ks::test::WriteFile(folder.hostOf("page.bin"), prefix + member);
  // A file of the old temporary name is not ours to replace.
  ks::test::WriteFile(folder.hostOf("page.bin.tmp"), "keep me");
  RecordingLog log;
  // The offset equals the length of the prefix: the bytes before it must survive unchanged, and
  // the member after it gives way to its inflated data.
  ASSERT_TRUE(inPlaceUnGzipFile(folder.win("page.bin").c_str(), 100, &log, nullptr)) << log.joined();
  EXPECT_TRUE(ks::test::ReadFile(folder.hostOf("page.bin")) == prefix + data);
  EXPECT_EQ(ks::test::ReadFile(folder.hostOf("page.bin.tmp")), "keep me");

  // Failures leave the file as it was and no temporary file behind.
  const std::string broken = prefix + member.substr(0, member.size() - 8);
  // Two ways to fail: at 100 the member is found but its trailer is cut off, while 2 to the power
  // of 40 lies far beyond the end of the file.
  for (std::uint64_t begin : {std::uint64_t(100), std::uint64_t(1) << 40}) {
    ks::test::WriteFile(folder.hostOf("bad.bin"), broken);
    RecordingLog failLog;
    EXPECT_FALSE(inPlaceUnGzipFile(folder.win("bad.bin").c_str(), begin, &failLog, nullptr)) << begin;
    EXPECT_TRUE(ks::test::ReadFile(folder.hostOf("bad.bin")) == broken) << begin;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder.host)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison. The
    // list is exact: page.bin and page.bin.tmp remain from the first half, and any other name
    // would be a leftover.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bad.bin", "page.bin", "page.bin.tmp"})) << begin;
  }
  EXPECT_FALSE(inPlaceUnGzipFile(folder.win("missing.bin").c_str(), 0, &log, nullptr));
}

}  // namespace
