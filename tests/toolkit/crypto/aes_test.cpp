// AES: the FIPS 197 examples and the NIST SP 800-38A vectors in every mode
// and key size, on AES-NI (with and without the 256-bit VAES rounds) and on
// the portable rounds; key-length rules; the fast paths against the
// portable ones on random keys and texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/aes.h"

using crypto_test::hex;
using crypto_test::unhex;

namespace {

// AesNi takes VAES for CTR where the CPU has it; AesNi128 keeps to the
// 128-bit rounds.
enum class AesPath { Portable, AesNi, AesNi128 };

// The names become part of the gtest case names, which allow only letters, digits and underscores,
// so a new path needs a name without spaces or hyphens.
const char* pathName(AesPath p) {
  return p == AesPath::Portable ? "Portable" : p == AesPath::AesNi ? "AesNi" : "AesNi128";
}

// Chooses a path for as long as the object lives, through switches that belong to the AesCipher
// class and so affect every cipher in the process. The destructor turns both switches on instead
// of restoring what it found. Scopes must therefore not be nested: the end of an inner one would
// move the rest of the outer one to the fast path.
class AesPathScope {
 public:
  // The portable path needs nothing from the CPU, the other two need AES-NI. VAES is not asked
  // about, so AesNi also counts as available on a CPU that has AES-NI alone.
  explicit AesPathScope(AesPath p) : available_(p == AesPath::Portable || AesCipher::cpuHasAesNi()) {
    AesCipher::setUseAesNi(p != AesPath::Portable);
    // AesNi128 differs from AesNi in this switch only: AES-NI stays on while VAES is off.
    AesCipher::setUseVaes(p == AesPath::AesNi);
  }
  ~AesPathScope() {
    AesCipher::setUseAesNi(true);
    AesCipher::setUseVaes(true);
  }
  bool available() const { return available_; }

 private:
  // Tells the test whether to skip; the constructor sets the switches in either case.
  bool available_;
};

ByteBuffer buf(const std::string& hexText) {
  const auto v = unhex(hexText);
  ByteBuffer b;
  b.append(v.data(), std::uint32_t(v.size()));
  return b;
}

std::string hexOf(const ByteBuffer& b) { return hex(b.getData(), b.getSize()); }

// Takes the path as its parameter, so each TEST_P body below runs once for each value listed in
// the instantiation and opens its own AesPathScope first.
class Aes : public ::testing::TestWithParam<AesPath> {};

TEST_P(Aes, Fips197Examples) {
  AesPathScope path(GetParam());
  if (!path.available()) GTEST_SKIP() << "this CPU has no AES-NI";
  const struct {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"009e604a6e419cd6a010ed980eea3d8a", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"009e604a6e419cd6a010ed980eea3d8a1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"009e604a6e419cd6a010ed980eea3d8a101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  NullLog log;
  for (const auto& c : cases) {
    AesCipher aes;
    SymCipherSettings s;
    s.key = buf(c.key);
    // The length is counted in bits: keys of 16, 24 and 32 bytes give 128, 192 and 256.
    s.keyLength = std::int32_t(8 * s.key.getSize());
    s.mode = CipherMode::kEcb;
    // ECB carries nothing from one block to the next, so no context is passed. The one call
    // prepares both directions, since decryptBlock follows without a second initCrypt.
    ASSERT_TRUE(aes.initCrypt(true, s, nullptr, log));
    std::uint8_t out[16], back[16];
    const auto plain = unhex("00112233445566778899aabbccddeeff");
    aes.encryptBlock(plain.data(), out);
    EXPECT_EQ(hex(out, 16), c.cipher) << c.key;
    aes.decryptBlock(out, back);
    EXPECT_EQ(hex(back, 16), "00112233445566778899aabbccddeeff");
  }
}

TEST_P(Aes, Sp80038aVectors) {
  AesPathScope path(GetParam());
  if (!path.available()) GTEST_SKIP() << "this CPU has no AES-NI";
  // Four blocks, 64 bytes in all, so the chained modes also have to hand their state on from block
  // to block.
  const std::string plain =
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17"
      "ad2b417be66c3710";
  const char* keys[3] = {"2b7e151628aed2a6abf7158809cf4f3c", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
                         "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"};
  // The key field is an index into keys: 0, 1 and 2 choose 128, 192 and 256 bits. Each key is
  // paired with the five modes, which gives 15 rows.
  const struct {
    int key;
    int mode;
    const char* cipher;
  } cases[] = {
      {0, CipherMode::kEcb,
       "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
      {0, CipherMode::kCbc,
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {0, CipherMode::kCfb,
       "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
      {0, CipherMode::kOfb,
       "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed8259740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
      {0, CipherMode::kCtr,
       "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
      {1, CipherMode::kEcb,
       "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eefef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
      {1, CipherMode::kCbc,
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {1, CipherMode::kCfb,
       "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff"},
      {1, CipherMode::kOfb,
       "cdc80d6fddf18cab34c25909c99a4174fcc28b8d4c63837c09e81700c11004018d9a9aeac0f6596f559c6d4daf59a5f26d9f200857ca6c3e9cac524bd9acc92a"},
      {1, CipherMode::kCtr,
       "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e941e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
      {2, CipherMode::kEcb,
       "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
      {2, CipherMode::kCbc,
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
      {2, CipherMode::kCfb,
       "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407bdf10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
      {2, CipherMode::kOfb,
       "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d71ab47a086e86eedf39d1c5bba97c4080126141d67f37be8538f5a8be740e484"},
      {2, CipherMode::kCtr,
       "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
  };
  NullLog log;
  for (const auto& c : cases) {
    AesCipher aes;
    SymCipherSettings s;
    s.mode = c.mode;
    // With this scheme 64 bytes of input must give exactly 64 bytes of output. An added padding
    // block would make the comparison with the vector fail.
    s.paddingScheme = 3;
    s.key = buf(keys[c.key]);
    s.setKeyLength(std::int32_t(8 * s.key.getSize()), CipherId::kAes);
    // For CTR the value is the first counter block. It ends in fdfeff, so the second block already
    // needs a carry and ends in fdff00. The other rows share one IV, for which ECB has no use.
    s.setIv(buf(c.mode == CipherMode::kCtr ? "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff" : "009e604a6e419cd6a010ed980eea3d8a"));
    ByteBuffer in = buf(plain), out, back;
    ASSERT_TRUE(aes.encryptBytes(s, in, out, log));
    EXPECT_EQ(hexOf(out), c.cipher) << "key " << c.key << " mode " << c.mode;
    // The same settings serve again for decryption, so encryptBytes must leave the IV in them as
    // it was set. An advanced IV would spoil the first block in CBC, for example.
    ASSERT_TRUE(aes.decryptBytes(s, out, back, log));
    EXPECT_EQ(hexOf(back), plain) << "key " << c.key << " mode " << c.mode;
  }
}

TEST_P(Aes, KeyLengthRules) {
  AesPathScope path(GetParam());
  if (!path.available()) GTEST_SKIP() << "this CPU has no AES-NI";
  NullLog log;
  const std::string key16 = "009e604a6e419cd6a010ed980eea3d8a";
  // Encrypts one zero block and returns the ciphertext as a fingerprint of the key really used:
  // two calls with equal results worked with the same key. Through stored it hands back the key
  // length as it stands in the settings after initCrypt, which may have changed it.
  auto encryptZero = [&](const std::string& keyHex, std::int32_t bits, std::int32_t* stored) {
    AesCipher aes;
    SymCipherSettings s;
    s.key = buf(keyHex);
    s.keyLength = bits;
    s.mode = CipherMode::kEcb;
    aes.initCrypt(true, s, nullptr, log);
    *stored = s.keyLength;
    std::uint8_t zero[16] = {}, out[16];
    aes.encryptBlock(zero, out);
    return hex(out, 16);
  };
  std::int32_t stored = 0;
  const std::string a128 = encryptZero(key16, 128, &stored);
  // 100 bits is no AES key length. It is taken as 128, visible both in the equal ciphertext and in
  // the length written back to the settings.
  EXPECT_EQ(encryptZero(key16, 100, &stored), a128);
  EXPECT_EQ(stored, 128);
  // 256 bits with a 16-byte key: the key followed by 16 zero bytes.
  EXPECT_EQ(encryptZero(key16, 256, &stored), encryptZero(key16 + std::string(32, '0'), 256, &stored));
  // Both calls above ask for 256 bits, so this value does not depend on which of them the compiler
  // evaluates last.
  EXPECT_EQ(stored, 256);
  // A 40-byte key with 256 bits uses its first 32 bytes.
  const std::string key32 = key16 + key16;
  EXPECT_EQ(encryptZero(key32 + "0102030405060708", 256, &stored), encryptZero(key32, 256, &stored));
}

// The generator turns the parameter into a readable suffix, as in
// Paths/Aes.KeyLengthRules/AesNi128, where gtest would otherwise use a bare index.
INSTANTIATE_TEST_SUITE_P(Paths, Aes, ::testing::Values(AesPath::Portable, AesPath::AesNi, AesPath::AesNi128),
                         [](const auto& info) { return std::string(pathName(info.param)); });

// Keeps the low 8 bits of each draw. The standard fixes the sequence of mt19937 for a given seed,
// so a failing case comes back with the same bytes on the next run, as long as the order of the
// draws is left alone.
std::vector<std::uint8_t> randomBytes(std::mt19937& rng, std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// CTR over the text in the given pieces, on one path.
std::vector<std::uint8_t> ctrOn(AesPath path, const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& counter,
                                const std::vector<std::uint8_t>& text, const std::vector<std::size_t>& cuts) {
  // Must come before initCrypt, so that key setup and rounds run on the same path. Declared first,
  // it is also destroyed last, after the cipher.
  AesPathScope scope(path);
  NullLog log;
  AesCipher aes;
  SymCipherSettings s;
  s.mode = CipherMode::kCtr;
  s.key.append(key.data(), std::uint32_t(key.size()));
  s.keyLength = std::int32_t(8 * key.size());
  s.setIvBytes(counter.data(), 16);
  // Carries the position in the keystream from one encryptSegment call to the next. With a new
  // context for each piece, every piece would start again at the first counter.
  CipherContext ctx;
  EXPECT_TRUE(aes.initCrypt(true, s, &ctx, log));
  ByteBuffer out;
  std::size_t at = 0;
  // The cuts are ascending offsets into the text, not lengths: {5, 20} on 30 bytes gives pieces of
  // 5, 15 and 10 bytes. Each call adds its bytes to the end of out.
  for (std::size_t cut : cuts) {
    EXPECT_TRUE(aes.encryptSegment(&ctx, s, text.data() + at, std::uint32_t(cut - at), out, log));
    at = cut;
  }
  // The rest after the last cut, or the whole text when there are no cuts. For an empty text this
  // is a call with length 0, which must succeed too.
  EXPECT_TRUE(aes.encryptSegment(&ctx, s, text.data() + at, std::uint32_t(text.size() - at), out, log));
  return std::vector<std::uint8_t>(out.getData(), out.getData() + out.getSize());
}

// The AES-NI paths (eight blocks on 128-bit registers, sixteen on VAES)
// give the portable rounds' keystream for every key size, for lengths
// around the sixteen- and eight-block groups, for counters just below the
// wrap of their low 64 bits and of all 128, and for texts cut in pieces.
TEST(AesFastPaths, CtrMatchesPortable) {
  if (!AesCipher::cpuHasAesNi()) GTEST_SKIP() << "this CPU has no AES-NI";
  std::mt19937 rng(50);
  // Counting from the second row, f0 to ff allow 16 blocks before the low 64 bits wrap, just at
  // the end of a group of sixteen. From d7 it is 41 blocks, so the wrap falls inside the third
  // group. From e9 it is 23 blocks, after which all 128 bits return to zero inside the second
  // group.
  const std::vector<std::vector<std::uint8_t>> counters = {
      randomBytes(rng, 16),
      unhex("0000000000000000fffffffffffffff0"),
      unhex("0102030405060708ffffffffffffffd7"),
      unhex("ffffffffffffffffffffffffffffffe9"),
  };
  // 128 bytes are eight blocks and 256 are sixteen, each tried one byte below and above. 383 is
  // one byte short of 24 blocks, and the last entry is five groups of sixteen blocks plus 3 bytes.
  // The two longest texts run past the wrap of each chosen counter.
  const std::size_t lengths[] = {0, 1, 15, 16, 17, 127, 128, 129, 255, 256, 257, 383, 511, 512, 513, 4096 + 7, 16 * 16 * 5 + 3};
  for (std::size_t keyBytes : {16u, 24u, 32u})
    for (const auto& counter : counters)
      for (std::size_t n : lengths) {
        const auto key = randomBytes(rng, keyBytes);
        const auto text = randomBytes(rng, n);
        // The portable rounds in a single piece are the reference; the published vectors above
        // check that path by itself.
        const auto expected = ctrOn(AesPath::Portable, key, counter, text, {});
        ASSERT_EQ(expected.size(), n);
        std::vector<std::size_t> cuts;
        // The first cut lies anywhere from 0 to n and the next follow in steps of 1 to 700, so
        // they rise strictly and stay below n. A first cut of 0 makes an empty first piece. The
        // test of n avoids a needless draw for the empty text, where the loop adds nothing.
        for (std::size_t at = n ? rng() % (n + 1) : 0; at < n; at += 1 + rng() % 700) cuts.push_back(at);
        for (AesPath path : {AesPath::AesNi, AesPath::AesNi128}) {
          const std::string where = std::string(pathName(path)) + " key " + std::to_string(keyBytes) + " counter " +
                                    hex(counter) + " length " + std::to_string(n);
          EXPECT_EQ(hex(ctrOn(path, key, counter, text, {})), hex(expected)) << where;
          EXPECT_EQ(hex(ctrOn(path, key, counter, text, cuts)), hex(expected)) << where << " in pieces";
        }
      }
}

// The AES-NI key schedules (the round instructions for 128- and 256-bit
// keys, the portable words for 192) encrypt and decrypt as the portable ones.
TEST(AesFastPaths, KeySchedulesMatchPortable) {
  if (!AesCipher::cpuHasAesNi()) GTEST_SKIP() << "this CPU has no AES-NI";
  std::mt19937 rng(51);
  NullLog log;
  for (int round = 0; round < 40; ++round)
    for (std::size_t keyBytes : {16u, 24u, 32u}) {
      const auto key = randomBytes(rng, keyBytes);
      // Nine whole blocks, so the ECB calls below have no partial block to deal with.
      const auto blocks = randomBytes(rng, 16 * 9);
      std::string results[2][2];
      for (int ni = 0; ni < 2; ++ni) {
        // Lives for one pass of the loop, so the portable scope has ended before the AES-NI one
        // begins and the two do not overlap.
        AesPathScope scope(ni ? AesPath::AesNi : AesPath::Portable);
        AesCipher aes;
        SymCipherSettings s;
        s.mode = CipherMode::kEcb;
        s.key.append(key.data(), std::uint32_t(key.size()));
        s.keyLength = std::int32_t(8 * keyBytes);
        ASSERT_TRUE(aes.initCrypt(true, s, nullptr, log));
        ByteBuffer enc, dec;
        ASSERT_TRUE(aes.encryptEcb(blocks.data(), std::uint32_t(blocks.size()), enc, log));
        // Decrypts the random blocks themselves and not enc. A round trip could hide two errors
        // that cancel out, whereas here each direction has to match the portable result alone.
        ASSERT_TRUE(aes.decryptEcb(blocks.data(), std::uint32_t(blocks.size()), dec, log));
        results[ni][0] = hexOf(enc);
        results[ni][1] = hexOf(dec);
      }
      EXPECT_EQ(results[1][0], results[0][0]) << "encryption, key " << hex(key);
      EXPECT_EQ(results[1][1], results[0][1]) << "decryption, key " << hex(key);
    }
}

// The wrapped form is 8 bytes longer than the data, for instance 24 bytes for 16. The rows combine
// key-encryption keys of 16, 24 and 32 bytes with data of 16, 24 and 32 bytes.
TEST(AesKeyWrap, Rfc3394Vectors) {
  const struct {
    const char* kek;
    const char* data;
    const char* wrapped;
  } cases[] = {
      {"009e604a6e419cd6a010ed980eea3d8a", "00112233445566778899aabbccddeeff",
       "1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5"},
      {"009e604a6e419cd6a010ed980eea3d8a1011121314151617", "00112233445566778899aabbccddeeff",
       "96778b25ae6ca435f92b5b97c050aed2468ab8a17ad84e5d"},
      {"009e604a6e419cd6a010ed980eea3d8a101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
       "64e8c3f9ce0f5ba263e9777905818a2a93c8191e7d6e8ae7"},
      {"009e604a6e419cd6a010ed980eea3d8a1011121314151617", "00112233445566778899aabbccddeeff0001020304050607",
       "031d33264e15d33268f24ec260743edce1c6c7ddee725a936ba814915c6762d2"},
      {"009e604a6e419cd6a010ed980eea3d8a101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff0001020304050607",
       "a8f9bc1612c68b3ff6e6f4fbe30e71e4769c8b80a32cb8958cd5d17d6b254da1"},
      {"009e604a6e419cd6a010ed980eea3d8a101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff009e604a6e419cd6a010ed980eea3d8a",
       "28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21"},
  };
  NullLog log;
  for (const auto& c : cases) {
    ByteBuffer wrapped, unwrapped;
    ASSERT_TRUE(aesKeyWrap(buf(c.kek), buf(c.data), wrapped, log));
    EXPECT_EQ(hexOf(wrapped), c.wrapped);
    ASSERT_TRUE(aesKeyUnwrap(buf(c.kek), wrapped, unwrapped, log));
    EXPECT_EQ(hexOf(unwrapped), c.data);
  }
}

TEST(AesKeyWrap, BadLengthsAndWrongKek) {
  VexmoorLog log;
  ByteBuffer out;
  // The key is a proper 16 bytes and the data has 12, so the length of the data is what makes the
  // call fail.
  EXPECT_FALSE(aesKeyWrap(buf("009e604a6e419cd6a010ed980eea3d8a"), buf("001122334455667788990011"), out, log));
  CharBuilder text;
  log.getText(text);
  EXPECT_TRUE(text.contains("Key data must be a multiple of 8 bytes in length."));
  EXPECT_TRUE(text.contains("keyDataLen"));
  // Eight bytes wrap to 16 and back.
  ByteBuffer wrapped, back;
  ASSERT_TRUE(aesKeyWrap(buf("009e604a6e419cd6a010ed980eea3d8a"), buf("0011223344556677"), wrapped, log));
  EXPECT_EQ(wrapped.getSize(), 16u);
  ASSERT_TRUE(aesKeyUnwrap(buf("009e604a6e419cd6a010ed980eea3d8a"), wrapped, back, log));
  EXPECT_EQ(hexOf(back), "0011223344556677");
  // Empties the log so that the message looked for next can only come from the unwrap.
  log.clear();
  // This key differs from the right one in its first byte alone. Unwrapping still yields bytes,
  // but the check value of RFC 3394 does not come out, and that is how the wrong key is noticed.
  EXPECT_FALSE(aesKeyUnwrap(buf("0f59c19231d152c96d3c31f691c91c92"), wrapped, back, log));
  log.getText(text);
  EXPECT_TRUE(text.contains("KEK is not the correct key."));
  EXPECT_EQ(back.getSize(), 0u) << "a failed unwrap leaves no key bytes behind";
}

}  // namespace
