// The named encodings that are core's own, in a program without the
// character-set layer. The table of every name is in the linked tests
// (with_crypto/named_encodings_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/mp_util.h"

namespace {

std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}

const char kScript[] = R"(import os, sys
if hasattr(sys, 'set_int_max_str_digits'):
    sys.set_int_max_str_digits(0)
d = sys.argv[1]
for name in sorted(os.listdir(d)):
    if not name.endswith('.in'):
        continue
    data = open(os.path.join(d, name), 'rb').read()
    base = os.path.join(d, name[:-3])
    v = int.from_bytes(data, 'big')
    open(base + '.dec', 'w').write(str(v) if data else '')
    open(base + '.back', 'wb').write(v.to_bytes((v.bit_length() + 7) // 8, 'big'))
)";

// Both directions against Python's int.from_bytes and int.to_bytes.
TEST(DecimalEncoding, AgreesWithPython) {
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not found";
  const auto dir = ks::test::MakeTempDir("decimal");
  ks::test::WriteFile(dir / "check.py", kScript);
  std::mt19937 rng(1906);
  std::vector<std::string> inputs;
  for (int i = 0; i < 120; ++i) {
    std::string data;
    const int n = i < 4 ? i : int(rng() % 300);
    for (int k = 0; k < n; ++k) data.push_back(char(rng()));
    if (i % 5 == 0 && !data.empty()) data[0] = 0;  // leading zero bytes
    if (i == 6) data = std::string(MpUtil::kMaxDecimalBytes, '\xFF');
    inputs.push_back(data);
    char name[32];
    std::snprintf(name, sizeof name, "c%03d.in", i);
    ks::test::WriteFile(dir / name, data);
  }
  const std::string cmd = "python3 '" + (dir / "check.py").string() + "' '" + dir.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    char base[32];
    std::snprintf(base, sizeof base, "c%03zu", i);
    const std::string dec = ks::test::ReadFile(dir / (std::string(base) + ".dec"));
    CharBuilder text;
    ASSERT_TRUE(ByteBuffer::encodeBytes("decimal", inputs[i].data(), std::uint32_t(inputs[i].size()), text)) << i;
    EXPECT_EQ(std::string(text.getString(), text.getSize()), dec) << i;
    if (dec.empty()) continue;
    ByteBuffer back;
    ASSERT_TRUE(back.appendEncodedById(dec.c_str(), 19)) << i;
    EXPECT_EQ(str(back), ks::test::ReadFile(dir / (std::string(base) + ".back"))) << i;
  }
}

TEST(DecimalEncoding, RefusesWhatIsNoNumberOrTooLong) {
  const struct {
    std::string text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {" 256\r\n", true, std::string("\x01\x00", 2)},
      {"0", true, ""},
      {"-5", false, ""},
      {"12a", false, ""},
      {"1 2", false, ""},
      {"   ", false, ""},
      {std::string(MpUtil::kMaxDecimalDigits, '9'), true, ""},
      {std::string(MpUtil::kMaxDecimalDigits + 1, '1'), false, ""},
  };
  for (const auto& c : cases) {
    ByteBuffer out;
    out.appendStr("<");
    EXPECT_EQ(out.appendEncodedById(c.text.c_str(), 19), c.ok) << c.text.substr(0, 20);
    if (c.ok && c.text.size() < 20) {
      EXPECT_EQ(str(out), "<" + c.bytes) << c.text;
    }
    if (!c.ok) {
      EXPECT_EQ(str(out), "<") << c.text.substr(0, 20);
    }
  }
  const std::string tooMany(MpUtil::kMaxDecimalBytes + 1, '\x01');
  CharBuilder text("kept");
  EXPECT_FALSE(ByteBuffer::encodeBytes("decimal", tooMany.data(), std::uint32_t(tooMany.size()), text));
  EXPECT_STREQ(text.getString(), "kept");
}

// Without the character-set layer only the core's own encodings and the
// built-in base64 and hex work; the other codecs fail and say so by the
// result, leaving the text alone.
TEST(NamedEncodingsWithoutTextLayer, CodecNamesFail) {
  CharBuilder out;
  EXPECT_TRUE(ByteBuffer::encodeBytes("base64", "ABC", 3, out));
  EXPECT_STREQ(out.getString(), "QUJD");
  for (const char* name : {"base32", "qp", "qp-40", "eda", "base58"}) {
    CharBuilder kept("kept");
    EXPECT_FALSE(ByteBuffer::encodeBytes(name, "ABC", 3, kept)) << name;
    EXPECT_STREQ(kept.getString(), "kept") << name;
  }
  ByteBuffer bytes;
  EXPECT_TRUE(bytes.appendEncoded("QUJD", "base64"));
  EXPECT_TRUE(bytes.appendEncoded(" 00ff ", "hex"));
  EXPECT_EQ(str(bytes), std::string("ABC\x00\xFF", 5));
}

}  // namespace
