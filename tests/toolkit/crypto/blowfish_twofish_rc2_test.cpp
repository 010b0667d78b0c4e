// Blowfish (the author's vectors, variable key lengths, the older
// little-endian form), Twofish (the designers' known answers for 128, 192
// and 256 bits) and RC2 (RFC 2268 with its effective-bit rows); the
// short-key rule and differential tests against Python and openssl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/blowfish.h"
#include "toolkit/crypto/rc2.h"
#include "toolkit/crypto/twofish.h"

using crypto_test::hex;
using crypto_test::unhex;

namespace {

// Drives three block ciphers through the same settings and calls, first on published vectors and
// then on random input compared with Python and openssl. The vector tests turn hex into buffers,
// put key and length into the settings and pass both to a helper that encrypts one block and
// checks that it decrypts back. Key bytes and key length are set separately, the length in bits,
// and several cases make the two disagree on purpose. Refusals are checked by the return value
// and, for Blowfish and Twofish, by the logged message. The comparisons with outside tools skip
// when the tool cannot do the job.
ByteBuffer buf(const std::string& hexText) {
  const auto v = unhex(hexText);
  ByteBuffer b;
  b.append(v.data(), std::uint32_t(v.size()));
  return b;
}
std::string hexOf(const ByteBuffer& b) { return hex(b.getData(), b.getSize()); }

// One ECB block through the framework, decrypted back.
std::string ecb(SymCipher& c, SymCipherSettings& s, const std::string& plain) {
  NullLog log;
  // The settings belong to the caller, whose mode and padding are overwritten here; key and length
  // must already be set.
  s.mode = CipherMode::kEcb;
  // This scheme leaves a whole block at its own length, so the result can be compared directly
  // with a one-block vector.
  s.paddingScheme = 3;
  ByteBuffer in = buf(plain), out, back;
  EXPECT_TRUE(c.encryptBytes(s, in, out, log));
  EXPECT_TRUE(c.decryptBytes(s, out, back, log));
  EXPECT_EQ(hexOf(back), plain);
  return hexOf(out);
}

// The last three rows encrypt the same plaintext under keys of 8, 6 and 24 bytes that share their
// first 6 bytes, so a cipher that ignored the key length would fail.
TEST(Blowfish, AuthorsVectors) {
  const struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
      {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      {"f0e1d2c3b4a59687", "fedcba9876543210", "e87a244e2cc85e82"},
      {"f0e1d2c3b4a5", "fedcba9876543210", "9457aa83b1928c0d"},
      {"f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677", "fedcba9876543210", "05044b62fa52d080"},
  };
  for (const auto& c : cases) {
    Blowfish2Cipher bf;
    SymCipherSettings s;
    s.key = buf(c.key);
    s.setKeyLength(std::int32_t(8 * s.key.getSize()), CipherId::kBlowfish);
    EXPECT_EQ(ecb(bf, s, c.plain), c.cipher) << c.key;
    // The older form: each 4-byte half reversed on the way in and out.
    BlowfishCipher old;
    SymCipherSettings o;
    o.key = buf(c.key);
    o.setKeyLength(std::int32_t(8 * o.key.getSize()), CipherId::kBlowfishOld);
    // Works on hex text, where a half is 8 digits and a byte is 2: 0123456789abcdef becomes
    // 67452301efcdab89. Applying it twice gives the input back.
    auto swapHalves = [](std::string h) {
      std::string r;
      for (int half = 0; half < 2; ++half)
        for (int b = 3; b >= 0; --b) r += h.substr(8 * half + 2 * b, 2);
      return r;
    };
    // The same vectors serve the older form, with plaintext and ciphertext swapped and the key
    // left as it is.
    EXPECT_EQ(ecb(old, o, swapHalves(c.plain)), swapHalves(c.cipher)) << c.key;
  }
  // The first and last words of both tables are looked at, 18 words in P and 1024 in S, so that a
  // shifted or shortened table shows up.
  EXPECT_EQ(blowfishInitialP()[0], 0x243f6a88u);
  EXPECT_EQ(blowfishInitialP()[17], 0x8979fb1bu);
  EXPECT_EQ(blowfishInitialS()[0], 0xd1310ba6u);
  EXPECT_EQ(blowfishInitialS()[1023], 0x3ac372e6u);
}

TEST(Blowfish, KeyLengthRules) {
  VexmoorLog log;
  Blowfish2Cipher bf;
  SymCipherSettings s;
  s.key = buf("0011223344556677889900");
  s.setKeyLength(448, CipherId::kBlowfish);
  EXPECT_FALSE(bf.initCrypt(true, s, nullptr, log)) << "56 bytes asked, 11 given";
  CharBuilder text;
  log.getText(text);
  EXPECT_TRUE(text.contains("The key is shorter than the key length."));
  // Key bytes beyond the length do not count.
  SymCipherSettings a, b;
  a.key = buf("f0e1d2c3b4a59687");
  // 48 bits are 6 bytes, so of this 8-byte key only f0e1d2c3b4a5 counts, which is the whole key of
  // b.
  a.setKeyLength(48, CipherId::kBlowfish);
  b.key = buf("f0e1d2c3b4a5");
  b.setKeyLength(48, CipherId::kBlowfish);
  Blowfish2Cipher x, y;
  EXPECT_EQ(ecb(x, a, "fedcba9876543210"), ecb(y, b, "fedcba9876543210"));
}

// The second row takes the ciphertext of the first as its plaintext under the same key, so the two
// form a chain.
TEST(Twofish, KnownAnswers) {
  const struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"00000000000000000000000000000000", "00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a"},
      {"00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a", "d491db16e7b1c39e86cb086b789f5419"},
      {"0123456789abcdeffedcba98765432100011223344556677", "00000000000000000000000000000000",
       "cfd1d2e5a9be9cdf501f13b892bd2248"},
      {"0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff", "00000000000000000000000000000000",
       "37527be0052334b89f0cfccae87cfa20"},
  };
  for (const auto& c : cases) {
    TwofishCipher tf;
    SymCipherSettings s;
    s.key = buf(c.key);
    s.setKeyLength(std::int32_t(8 * s.key.getSize()), CipherId::kTwofish);
    EXPECT_EQ(ecb(tf, s, c.plain), c.cipher) << c.key;
  }
  VexmoorLog log;
  TwofishCipher tf;
  SymCipherSettings s;
  s.key = buf("00112233445566778899aabbccddeeff");
  // Asks for 32 bytes where 16 are given. Twofish refuses this, unlike AES, which fills the key up
  // with zero bytes.
  s.setKeyLength(256, CipherId::kTwofish);
  EXPECT_FALSE(tf.initCrypt(true, s, nullptr, log));
  CharBuilder text;
  log.getText(text);
  EXPECT_TRUE(text.contains("Not enough key material for twofish."));
}

// The effective bits limit the key strength independently of the key's length: the same 16-byte
// key gives different ciphertexts with 64 and 128. The values 63 and 129 are not multiples of 8,
// so they also exercise the mask for part of a byte in the key expansion.
TEST(Rc2, Rfc2268Vectors) {
  const struct {
    const char* key;
    int effective;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
      {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
      {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
      {"88", 64, "0000000000000000", "61a8a244adacccf0"},
      {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
      {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
      {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
      {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129, "0000000000000000",
       "5b78d3a43dfff1f1"},
  };
  for (const auto& c : cases) {
    Rc2Cipher rc2;
    SymCipherSettings s;
    s.key = buf(c.key);
    // Follows the real size of each key, from 8 bits for the single byte 88 to 264 bits for the
    // 33-byte key.
    s.keyLength = std::int32_t(8 * s.key.getSize());
    s.rc2EffectiveBits = c.effective;
    EXPECT_EQ(ecb(rc2, s, c.plain), c.cipher) << c.key << " " << c.effective;
  }
  // Effective bits 0 and 2000 act as 1024; a short key is refused.
  Rc2Cipher a, b;
  SymCipherSettings s0, s1024;
  s0.key = s1024.key = buf("0011223344556677");
  s0.keyLength = s1024.keyLength = 64;
  s0.rc2EffectiveBits = 2000;
  s1024.rc2EffectiveBits = 1024;
  EXPECT_EQ(ecb(a, s0, "0000000000000000"), ecb(b, s1024, "0000000000000000"));
  VexmoorLog log;
  SymCipherSettings shortKey;
  shortKey.key = buf("0011");
  // 40 bits need 5 bytes and only 2 are there, so initCrypt must fail.
  shortKey.keyLength = 40;
  EXPECT_FALSE(a.initCrypt(true, shortKey, nullptr, log));
}

// Blowfish in every mode against Python's cryptography, RC2 against the
// openssl tool's legacy provider.
TEST(BlowfishPython, ModesMatchCryptography) {
  // Tries the import itself, since python3 may be installed without this package.
  if (std::system("python3 -W ignore -c 'import cryptography.hazmat.primitives.ciphers' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-cryptography not found";
  // Reads one case per line and writes one line of hex for each, in the same order, which is how
  // the results are matched up later. Newer releases of the package keep Blowfish in the decrepit
  // module, hence the two imports. The lambdas build only the mode that was asked for. No padding
  // is added, so ECB and CBC data must be whole blocks.
  const char kScript[] = R"(import sys
from cryptography.hazmat.primitives.ciphers import Cipher, modes
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
out = open(sys.argv[2], 'w')
for line in open(sys.argv[1]):
    mode, key, iv, data = line.split()
    key, iv, data = bytes.fromhex(key), bytes.fromhex(iv), bytes.fromhex(data)
    m = {'ecb': lambda: modes.ECB(), 'cbc': lambda: modes.CBC(iv), 'cfb': lambda: modes.CFB(iv),
         'ofb': lambda: modes.OFB(iv)}[mode]()
    e = Cipher(Blowfish(key), m).encryptor()
    out.write((e.update(data) + e.finalize()).hex() + '\n')
)";
  const auto dir = ks::test::MakeTempDir("bfpython");
  ks::test::WriteFile(dir / "check.py", kScript);
  std::mt19937 rng(1993);
  // Runs parallel to modeIds, and the field m of a case indexes both. ECB and CBC must stay in the
  // first two places, because the length rule below tests for m < 2.
  const char* names[] = {"ecb", "cbc", "cfb", "ofb"};
  const int modeIds[] = {CipherMode::kEcb, CipherMode::kCbc, CipherMode::kCfb, CipherMode::kOfb};
  struct Case {
    int m;
    std::vector<std::uint8_t> key, iv, data;
  };
  std::vector<Case> cases;
  std::string lines;
  for (int i = 0; i < 60; ++i) {
    Case c;
    // Takes the modes in turn, so 60 cases give 15 for each.
    c.m = i % 4;
    // Gives 4 to 56 bytes, that is 32 to 448 bits, the range of key lengths Blowfish allows.
    c.key.resize(4 + rng() % 53);
    c.iv.resize(8);
    std::size_t len = 1 + rng() % 300;
    // Brings the length to whole 8-byte blocks for ECB and CBC: 5 becomes 8, 8 becomes 16 and 300
    // becomes 304. CFB and OFB keep odd lengths, so they are tested with a partial last block.
    if (c.m < 2) len = 8 * (1 + len / 8);
    c.data.resize(len);
    for (auto* v : {&c.key, &c.iv, &c.data})
      for (auto& b : *v) b = std::uint8_t(rng());
    // The script splits the line at blanks and expects four fields, so the IV is written for ECB
    // as well.
    lines += std::string(names[c.m]) + " " + hex(c.key) + " " + hex(c.iv) + " " + hex(c.data) + "\n";
    cases.push_back(c);
  }
  // The cases go over in one file, so Python is started once and not 60 times.
  ks::test::WriteFile(dir / "cases.txt", lines);
  const std::string cmd = "python3 -W ignore '" + (dir / "check.py").string() + "' '" + (dir / "cases.txt").string() +
                          "' '" + (dir / "out.txt").string() + "'";
  // The package was found above, so a failure here is an error and no reason to skip.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::istringstream expected(ks::test::ReadFile(dir / "out.txt"));
  NullLog log;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string want;
    // If the output had too few lines, want would stay empty and the comparison would fail, since
    // each case has at least one byte of data.
    expected >> want;
    Blowfish2Cipher bf;
    SymCipherSettings s;
    s.mode = modeIds[c.m];
    s.paddingScheme = 3;
    s.key.append(c.key.data(), std::uint32_t(c.key.size()));
    s.setKeyLength(std::int32_t(8 * c.key.size()), CipherId::kBlowfish);
    // The IV is 8 bytes, one Blowfish block, and ECB cases get one too.
    s.setIvBytes(c.iv.data(), 8);
    ByteBuffer in, out, back;
    in.append(c.data.data(), std::uint32_t(c.data.size()));
    ASSERT_TRUE(bf.encryptBytes(s, in, out, log)) << i;
    EXPECT_EQ(hexOf(out), want) << "case " << i << " " << names[c.m] << " key " << c.key.size();
    ASSERT_TRUE(bf.decryptBytes(s, out, back, log)) << i;
    EXPECT_TRUE(back.equals(in)) << i;
  }
}

TEST(Rc2Openssl, CbcMatchesOpenssl) {
  const auto dir = ks::test::MakeTempDir("rc2openssl");
  std::mt19937 rng(2268);
  NullLog log;
  for (int i = 0; i < 12; ++i) {
    // The data is 8 to 160 bytes in whole blocks, as -nopad makes openssl refuse a partial one.
    std::vector<std::uint8_t> key(16), iv(8), data(8 * (1 + rng() % 20));
    for (auto* v : {&key, &iv, &data})
      for (auto& b : *v) b = std::uint8_t(rng());
    // Built from iterators, so zero bytes in the random data do not cut the string short.
    ks::test::WriteFile(dir / "in", std::string(data.begin(), data.end()));
    // openssl's RC2-CBC: a 16-byte key with 128 effective bits.
    const std::string run = "openssl enc -rc2-cbc -provider legacy -provider default -nopad -K " + hex(key) + " -iv " +
                            hex(iv) + " -in '" + (dir / "in").string() + "' -out '" + (dir / "out").string() +
                            "' 2>/dev/null";
    // RC2 sits in openssl's legacy provider, which an installation may lack. The exit status is
    // the only sign of that, as the error text is thrown away.
    if (std::system(run.c_str()) != 0) GTEST_SKIP() << "openssl without RC2";
    const std::string want = ks::test::ReadFile(dir / "out");
    Rc2Cipher rc2;
    SymCipherSettings s;
    s.mode = CipherMode::kCbc;
    // Matches -nopad in the command; added padding would make the output longer than openssl's.
    s.paddingScheme = 3;
    s.key.append(key.data(), std::uint32_t(key.size()));
    s.keyLength = std::int32_t(8 * key.size());
    s.rc2EffectiveBits = 128;
    s.setIvBytes(iv.data(), 8);
    ByteBuffer in, out;
    in.append(data.data(), std::uint32_t(data.size()));
    ASSERT_TRUE(rc2.encryptBytes(s, in, out, log));
    EXPECT_EQ(hexOf(out), hex(want.data(), want.size())) << "key " << key.size();
  }
}

}  // namespace
