// PPMd against 7zz (7-Zip): zip method 98 data that 7zz writes decodes to
// the input, our encoder writes the very same bytes for the same parameter
// word, and our stream wrapped in a one-entry zip passes `7zz t`. The
// archives are made at test time; without 7zz the tests are skipped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/compress/compress_test_helpers.h"
#include "toolkit/compress/ppmd_model.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/io/crc32.h"

namespace {

using compress_test::buf;
using compress_test::str;

std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

void putLe(std::string& s, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The method and the data of the first entry, from its local header.
bool firstEntry(const std::string& zip, std::uint32_t* method, std::string* data) {
  if (zip.size() < 30 || le(zip, 0, 4) != 0x04034B50) return false;
  if (le(zip, 6, 2) & 0x0008) return false;  // sizes only in a data descriptor
  *method = le(zip, 8, 2);
  const std::size_t start = 30 + le(zip, 26, 2) + le(zip, 28, 2);
  const std::size_t size = le(zip, 18, 4);
  if (start + size > zip.size()) return false;
  *data = zip.substr(start, size);
  return true;
}

// A zip with one method 98 entry.
std::string oneEntryZip(const std::string& name, const std::string& coded, const std::string& original) {
  Crc32 crc;
  crc.update(original.data(), static_cast<std::uint32_t>(original.size()));
  auto header = [&](bool central) {
    std::string h;
    putLe(h, central ? 0x02014B50 : 0x04034B50, 4);
    if (central) putLe(h, 63, 2);  // made by
    putLe(h, 63, 2);               // needed
    putLe(h, 0, 2);                // flags
    putLe(h, 98, 2);
    putLe(h, 0, 2);     // time
    putLe(h, 0x21, 2);  // 1980-01-01
    putLe(h, crc.getValue(), 4);
    putLe(h, static_cast<std::uint32_t>(coded.size()), 4);
    putLe(h, static_cast<std::uint32_t>(original.size()), 4);
    putLe(h, static_cast<std::uint32_t>(name.size()), 2);
    putLe(h, 0, 2);  // extra
    if (central) {
      putLe(h, 0, 2);  // comment
      putLe(h, 0, 2);  // disk
      putLe(h, 0, 2);  // internal attributes
      putLe(h, 0, 4);  // external attributes
      putLe(h, 0, 4);  // local header offset
    }
    return h + name;
  };
  std::string zip = header(false) + coded;
  const std::string central = header(true);
  const auto centralOffset = static_cast<std::uint32_t>(zip.size());
  zip += central;
  putLe(zip, 0x06054B50, 4);
  putLe(zip, 0, 4);  // disks
  putLe(zip, 1, 2);
  putLe(zip, 1, 2);
  putLe(zip, static_cast<std::uint32_t>(central.size()), 4);
  putLe(zip, centralOffset, 4);
  putLe(zip, 0, 2);
  return zip;
}

struct PeerCase {
  const char* name;
  std::vector<std::string> options;
  std::size_t size;
  // The word 7zz must write; for -mx=9 only order 12 and the cut-off
  // method are ours to expect, the memory is 7zz's choice by input size.
  std::uint16_t word;
  bool wholeWord;
};

std::ostream& operator<<(std::ostream& os, const PeerCase& c) { return os << c.name; }

class PpmdPeer : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PpmdPeer, SameStreamsAs7zz) {
  if (!ks::test::haveProgram("7zz")) GTEST_SKIP() << "7zz (Debian package 7zip) is not installed";
  const PeerCase& c = GetParam();
  const auto dir = ks::test::MakeTempDir(std::string("ppmd_") + c.name);
  const std::size_t text = c.size / 2, binary = c.size * 3 / 8;
  const std::string input = compress_test::sampleText(text) + compress_test::sampleBinary(binary) +
                            compress_test::sampleRandom(c.size - text - binary, 5);
  ks::test::WriteFile(dir / "input.bin", input);

  std::vector<std::string> argv = {"7zz", "a", "-tzip", "-mm=PPMd", "-mmt=1"};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  argv.push_back((dir / "theirs.zip").string());
  argv.push_back((dir / "input.bin").string());
  ASSERT_EQ(ks::test::runProgram(argv, dir / "7zz_a.txt"), 0) << ks::test::ReadFile(dir / "7zz_a.txt");

  std::uint32_t method = 0;
  std::string theirs;
  ASSERT_TRUE(firstEntry(ks::test::ReadFile(dir / "theirs.zip"), &method, &theirs));
  ASSERT_EQ(method, 98u);
  ASSERT_GE(theirs.size(), 2u);
  const auto word = static_cast<std::uint16_t>(le(theirs, 0, 2));
  if (c.wholeWord) {
    EXPECT_EQ(word, c.word) << std::hex << word;
  } else {
    EXPECT_EQ(word & 0xF00F, c.word) << std::hex << word;
  }
  PpmdModel::Params p{};
  ASSERT_TRUE(PpmdModel::paramsFromWord(word, p, nullptr));

  ByteBuffer decoded;
  PpmdModel decoder;
  EXPECT_TRUE(decoder.decodeBytes(p.restoreMethod, p.order, p.megabytes, buf(theirs.substr(2)), decoded, nullptr,
                                  nullptr));
  EXPECT_TRUE(str(decoded) == input) << decoded.getSize() << " of " << input.size() << " bytes";

  ByteBuffer ours;
  PpmdModel encoder;
  ASSERT_TRUE(encoder.encodeBytes(p.restoreMethod, p.order, p.megabytes, buf(input), ours, nullptr, nullptr));
  const std::string coded = theirs.substr(0, 2) + str(ours);
  EXPECT_TRUE(coded == theirs) << "ours " << coded.size() << " bytes, 7zz's " << theirs.size();

  ks::test::WriteFile(dir / "ours.zip", oneEntryZip("input.bin", coded, input));
  EXPECT_EQ(ks::test::runProgram({"7zz", "t", (dir / "ours.zip").string()}, dir / "7zz_t.txt"), 0)
      << ks::test::ReadFile(dir / "7zz_t.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Words, PpmdPeer,
    ::testing::Values(PeerCase{"order8_16m", {"-mo=8", "-mmem=16m"}, 1000000, 0x00F7, true},
                      PeerCase{"mx9", {"-mx=9"}, 3000000, 0x100B, false},
                      PeerCase{"mx9_1m_cut_off", {"-mx=9", "-mmem=1m"}, 1500000, 0x100B, true},
                      PeerCase{"order16_1m_restart", {"-mo=16", "-mmem=1m"}, 1500000, 0x000F, true},
                      PeerCase{"order2_1m", {"-mo=2", "-mmem=1m"}, 600000, 0x0001, true}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

}  // namespace
