// Differential checks against Python's codecs on random inputs (fixed seed):
// UTF-16LE to utf-8 with replacement, and the hex forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"

namespace {

// Handles every input file in one run and writes three expected results beside each. Malformed
// surrogates decode to the replacement character U+FFFD. No newline is added to the outputs, so
// they can be compared whole.
const char kScript[] = R"(import os, sys
d = sys.argv[1]
for name in sorted(os.listdir(d)):
    if not name.endswith('.in'):
        continue
    data = open(os.path.join(d, name), 'rb').read()
    base = os.path.join(d, name[:-3])
    open(base + '.utf8', 'wb').write(data.decode('utf-16-le', 'replace').encode('utf-8'))
    open(base + '.hex', 'w').write(data.hex().upper())
    open(base + '.colons', 'w').write(':'.join('%02X' % b for b in data))
)";

std::string str(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

// All inputs are written first, Python runs once over the directory, and the results are then
// compared case by case, which avoids starting a process for each input.
TEST(ByteBufferPython, Utf16AndHexMatchPython) {
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not found";
  const auto dir = ks::test::MakeTempDir("bbpython");
  ks::test::WriteFile(dir / "check.py", kScript);
  std::mt19937 rng(4242);
  const int kCases = 150;
  std::vector<std::string> inputs;
  for (int i = 0; i < kCases; ++i) {
    std::string data;
    // Zero units is possible, so empty input is covered. The byte count is always even, so a half
    // unit at the end does not occur here.
    const int units = int(rng() % 64);
    for (int u = 0; u < units; ++u) {
      // Mostly surrogates and ASCII, so that pairing and its failures are exercised.
      std::uint16_t v;
      switch (rng() % 4) {
        // High surrogates, D800 to DBFF; the next case gives the low ones, DC00 to DFFF. Drawn
        // independently, they form valid pairs, lone halves and reversed pairs.
        case 0: v = std::uint16_t(0xD800 + rng() % 0x400); break;
        case 1: v = std::uint16_t(0xDC00 + rng() % 0x400); break;
        case 2: v = std::uint16_t(0x20 + rng() % 0x60); break;
        default: v = std::uint16_t(rng()); break;
      }
      // Low byte first, as UTF-16LE requires: D83D is stored as 3D D8.
      data.push_back(char(v & 0xFF));
      data.push_back(char(v >> 8));
    }
    inputs.push_back(data);
    char name[32];
    std::snprintf(name, sizeof name, "c%03d.in", i);
    ks::test::WriteFile(dir / name, data);
  }
  // The quotes keep a path with spaces together as one shell argument.
  const std::string cmd = "python3 '" + (dir / "check.py").string() + "' '" + dir.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (int i = 0; i < kCases; ++i) {
    char base[32];
    // Must give the same stem as the name used for writing, since the script derives its output
    // names from it: c007.in leads to c007.utf8.
    std::snprintf(base, sizeof base, "c%03d", i);
    ByteBuffer b;
    ASSERT_TRUE(b.append(inputs[i].data(), std::uint32_t(inputs[i].size())));
    ByteBuffer utf8;
    ASSERT_TRUE(b.utf16ToUtf8Buffer(utf8));
    EXPECT_EQ(str(utf8), ks::test::ReadFile(dir / (std::string(base) + ".utf8"))) << base;
    CharBuilder hex, colons;
    ASSERT_TRUE(b.toHex(hex));
    ASSERT_TRUE(ByteBuffer::encodeHex(b.getData(), b.getSize(), true, colons));
    EXPECT_EQ(std::string(hex.getString()), ks::test::ReadFile(dir / (std::string(base) + ".hex"))) << base;
    EXPECT_EQ(std::string(colons.getString()), ks::test::ReadFile(dir / (std::string(base) + ".colons"))) << base;
  }
}

}  // namespace
