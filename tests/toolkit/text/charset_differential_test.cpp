// Random text converted both ways and compared with Python's codecs
// (tests/toolkit/text/data/charset_samples.py writes the samples).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_root.h"
#include "tests/toolkit/text/python_peer_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/text/charset_converter.h"

namespace {

// An empty buffer is handled apart, so the string constructor is never given whatever pointer
// getData() returns when nothing is stored.
std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}

// The first differing byte, for a readable failure.
std::string firstDifference(const std::string& a, const std::string& b) {
  // i stops at the end of the shorter string, so "sizes 3/5, first difference at 3" means that the
  // first is a prefix of the second.
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ", first difference at " +
         std::to_string(i);
}

class CharsetDifferential : public ::testing::Test {
 protected:
  // A skip raised in SetUp also keeps the test body from running, so no test reads samples from an
  // empty dir_.
  void SetUp() override {
    dir_ = text_test::pythonSamples("charset_samples.py");
    if (dir_.empty()) GTEST_SKIP() << "python3 samples not available";
  }
  std::string sample(const std::string& name) const { return ks::test::ReadFile(dir_ / name); }

  std::filesystem::path dir_;
};

// Converter and output buffer are new for each call, so no state carries over between conversions.
// The success flag is returned beside the bytes because the tests check the two separately.
std::pair<bool, std::string> run(int from, int to, const std::string& in) {
  CharsetConverter cv;
  ByteBuffer out;
  const bool ok = cv.EncConvert(from, to, in.data(), static_cast<std::uint32_t>(in.size()), out, nullptr);
  return {ok, str(out)};
}

TEST_F(CharsetDifferential, CodePagesBothWays) {
  for (int cp : {1252, 437, 850, 866, 932, 936, 949, 950}) {
    const std::string bytes = sample(std::to_string(cp) + ".bytes");
    const std::string utf8 = sample(std::to_string(cp) + ".utf8");
    // Two empty samples would compare equal in both directions and pass without testing anything.
    ASSERT_FALSE(bytes.empty()) << cp;
    const auto decoded = run(cp, 65001, bytes);
    EXPECT_TRUE(decoded.first) << cp;
    EXPECT_TRUE(decoded.second == utf8) << cp << " to utf-8: " << firstDifference(decoded.second, utf8);
    // Encoding starts from the sample and not from decoded.second, so a decoding error does not
    // show up a second time as an encoding error.
    const auto encoded = run(65001, cp, utf8);
    EXPECT_TRUE(encoded.first) << cp;
    EXPECT_TRUE(encoded.second == bytes) << "utf-8 to " << cp << ": " << firstDifference(encoded.second, bytes);
  }
}

TEST_F(CharsetDifferential, UnicodeFormsBothWays) {
  const std::string utf8 = sample("u.utf8");
  // 12000 and 65005 are held to the same little-endian sample, 12001 and 65006 to the same
  // big-endian one.
  const struct {
    int cp;
    const char* file;
  } forms[] = {{1200, "u.utf16le"}, {1201, "u.utf16be"}, {12000, "u.utf32le"}, {12001, "u.utf32be"},
               {65005, "u.utf32le"}, {65006, "u.utf32be"}};
  for (const auto& f : forms) {
    const std::string other = sample(f.file);
    const auto to = run(65001, f.cp, utf8);
    EXPECT_TRUE(to.first) << f.cp;
    EXPECT_TRUE(to.second == other) << "utf-8 to " << f.cp << ": " << firstDifference(to.second, other);
    const auto from = run(f.cp, 65001, other);
    EXPECT_TRUE(from.first) << f.cp;
    EXPECT_TRUE(from.second == utf8) << f.cp << " to utf-8: " << firstDifference(from.second, utf8);
  }
  // Between two non-UTF-8 forms.
  const auto swapped = run(1200, 1201, sample("u.utf16le"));
  EXPECT_TRUE(swapped.second == sample("u.utf16be"));
  // Byte order and unit width change together here: U+0041 goes in as 00 41 and must come out as
  // 41 00 00 00.
  const auto wide = run(1201, 12000, sample("u.utf16be"));
  EXPECT_TRUE(wide.second == sample("u.utf32le"));
}

}  // namespace
