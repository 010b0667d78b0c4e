// Fortuna: the key derivation, the reseed schedule, the read rules and the
// entropy texts; the system entropy source.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/fortuna.h"
#include "toolkit/crypto/sha2.h"

using crypto_test::hex;

namespace {

std::string sha256(const std::string& s) {
  std::uint8_t d[32];
  Sha2::sha256Data(s.data(), s.size(), d);
  return std::string(reinterpret_cast<char*>(d), 32);
}

std::string str(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

std::string aes256Block(const std::string& key, const std::uint8_t* block) {
  AesCipher aes;
  SymCipherSettings s;
  s.key.append(key.data(), 32);
  s.mode = CipherMode::kEcb;
  NullLog log;
  aes.initCrypt(true, s, nullptr, log);
  std::uint8_t out[16];
  aes.encryptBlock(block, out);
  return str(out, 16);
}

TEST(Fortuna, FirstKeyAndFirstBlock) {
  NullLog log;
  Fortuna f;
  ASSERT_TRUE(f.start(log));
  std::string e(32, '\0');
  for (int i = 0; i < 32; ++i) e[i] = char(i * 5 + 1);
  ASSERT_TRUE(f.addEntropy(e.data(), 32, log));
  ASSERT_TRUE(f.ready(log));
  EXPECT_EQ(f.reseedCount(), 1u);
  const std::string key = sha256(std::string(32, '\0') + sha256(std::string("\x00\x20", 2) + e));
  EXPECT_EQ(hex(f.key(), 32), hex(key.data(), 32));
  std::uint8_t one[16] = {1};
  const std::string first = aes256Block(key, one);
  ByteBuffer out;
  ASSERT_TRUE(f.read(16, out, log));
  EXPECT_EQ(hex(out.getData(), 16), hex(first.data(), 16));
}

// At most 32 bytes of an addition count, and the pool header says 32.
TEST(Fortuna, LongAdditionKeepsThirtyTwoBytes) {
  NullLog log;
  Fortuna a, b;
  std::string e(100, 'q');
  a.start(log);
  b.start(log);
  a.addEntropy(e.data(), 100, log);
  b.addEntropy(e.data(), 32, log);
  a.ready(log);
  b.ready(log);
  EXPECT_EQ(hex(a.key(), 32), hex(b.key(), 32));
}

// A model of the pools: which pools reseed k uses, each pool carrying its
// digest forward.
TEST(Fortuna, ReseedScheduleUsesPoolsByPowersOfTwo) {
  NullLog log;
  Fortuna f;
  f.start(log);
  std::string pools[32];
  std::string poolState[32];  // the bytes absorbed since the pool's last restart
  for (int i = 0; i < 4; ++i) {
    const std::string e(32, char('a' + i));
    f.addEntropy(e.data(), 32, log);
    poolState[i] = std::string("\x00\x20", 2) + e;
  }
  std::string key(32, '\0');
  const int expectedPools[8][4] = {{0}, {0, 1}, {0}, {0, 1, 2}, {0}, {0, 1}, {0}, {0, 1, 2, 3}};
  const int counts[8] = {1, 2, 1, 3, 1, 2, 1, 4};
  for (int k = 0; k < 8; ++k) {
    ASSERT_TRUE(f.ready(log));
    std::string input = key;
    for (int j = 0; j < counts[k]; ++j) {
      const int p = expectedPools[k][j];
      const std::string d = sha256(poolState[p]);
      input += d;
      poolState[p] = d;
    }
    key = sha256(input);
    EXPECT_EQ(hex(f.key(), 32), hex(key.data(), 32)) << "reseed " << k + 1;
  }
}

TEST(Fortuna, ReadRules) {
  VexmoorLog log;
  Fortuna f;
  f.start(log);
  ByteBuffer out;
  // Never the keystream of the zero key: reads wait for the first reseed.
  EXPECT_FALSE(f.read(16, out, log));
  EXPECT_EQ(out.getSize(), 0u);
  CharBuilder text;
  log.getText(text);
  EXPECT_TRUE(text.contains("not seeded"));

  f.addEntropy("seed material of thirty-two byte", 32, log);
  ASSERT_TRUE(f.ready(log));
  // A read of 20 bytes appends 20 and moves the counter by 4.
  std::uint8_t before[16];
  std::memcpy(before, f.counter(), 16);
  ASSERT_TRUE(f.read(20, out, log));
  EXPECT_EQ(out.getSize(), 20u);
  EXPECT_EQ(f.counter()[0], std::uint8_t(before[0] + 4));
  // A read of 0 bytes is not counted; reads 2 to 9 do not reseed, read 10 does.
  ASSERT_TRUE(f.read(0, out, log));
  for (int i = 2; i <= 9; ++i) ASSERT_TRUE(f.read(1, out, log));
  EXPECT_EQ(f.reseedCount(), 1u);
  ASSERT_TRUE(f.read(1, out, log));
  EXPECT_EQ(f.reseedCount(), 2u);
  // 64 bytes in pool 0 since the last reseed bring the next one forward:
  // every 32nd addition reaches pool 0.
  for (int i = 0; i < 64; ++i) f.addEntropy("0123456789abcdef0123456789abcdef", 32, log);
  ASSERT_TRUE(f.read(1, out, log));
  EXPECT_EQ(f.reseedCount(), 3u);
}

TEST(Fortuna, EntropyTexts) {
  NullLog log;
  Fortuna f;
  f.start(log);
  CharBuilder text("stale");
  ASSERT_TRUE(f.exportEntropy(text, log));
  EXPECT_EQ(text.getSize(), 0u);

  // 70 decoded bytes: two 32-byte pieces into two pools, 6 bytes ignored.
  ByteBuffer raw;
  for (int i = 0; i < 70; ++i) raw.appendByte(std::uint8_t(i));
  CharBuilder b64;
  encodeBinary(binaryEncodingId("base64"), raw.getData(), raw.getSize(), b64);
  ASSERT_TRUE(f.importEntropy(b64, log));
  Fortuna g;
  g.start(log);
  g.addEntropy(raw.getData(), 32, log);
  g.addEntropy(raw.getData() + 32, 32, log);
  CharBuilder fromImport, fromAdd;
  ASSERT_TRUE(f.exportEntropy(fromImport, log));
  ASSERT_TRUE(g.exportEntropy(fromAdd, log));
  EXPECT_STREQ(fromImport.getString(), fromAdd.getString());
  ByteBuffer decoded;
  decodeBinaryText(binaryEncodingId("base64"), fromImport.getString(), fromImport.getSize(), decoded);
  EXPECT_EQ(decoded.getSize(), 64u);
}

TEST(GetEntropy, ArgumentsAndSource) {
  NullLog log;
  std::uint8_t buf[64] = {};
  EXPECT_FALSE(getEntropy(-1, 1, buf, log));
  EXPECT_FALSE(getEntropy(8, 1, nullptr, log));
  ASSERT_TRUE(getEntropy(64, 1, buf, log));
  int zeros = 0;
  for (std::uint8_t b : buf) zeros += b == 0;
  EXPECT_LT(zeros, 10);
  auto failing = [](std::uint8_t*, std::uint32_t) { return false; };
  setEntropySourceForTesting(failing);
  EXPECT_FALSE(getEntropy(16, 1, buf, log));
  setEntropySourceForTesting(nullptr);
  EXPECT_TRUE(getEntropy(16, 1, buf, log));
}

}  // namespace
