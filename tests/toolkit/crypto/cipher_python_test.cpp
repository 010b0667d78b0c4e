// AES in every mode against Python's cryptography (OpenSSL) on random keys,
// IVs and lengths with a fixed seed, on both AES paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/aes.h"

using crypto_test::hex;

namespace {

// Each line of cases.txt: mode key iv plaintext (hex); the script writes
// the ciphertext of each line, CFB and OFB on any length.
const char kScript[] = R"(import sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
out = open(sys.argv[2], 'w')
for line in open(sys.argv[1]):
    mode, key, iv, data = line.split()
    key, iv, data = bytes.fromhex(key), bytes.fromhex(iv), bytes.fromhex(data)
    m = {'ecb': lambda: modes.ECB(), 'cbc': lambda: modes.CBC(iv), 'cfb': lambda: modes.CFB(iv),
         'ofb': lambda: modes.OFB(iv), 'ctr': lambda: modes.CTR(iv)}[mode]()
    e = Cipher(algorithms.AES(key), m).encryptor()
    out.write((e.update(data) + e.finalize()).hex() + '\n')
)";

// True if Python can import the package; its output is discarded and only the exit status counts.
bool havePeer() {
  return std::system("python3 -W ignore -c 'import cryptography.hazmat.primitives.ciphers' >/dev/null 2>&1") == 0;
}

// The parameter picks the AES code: true for AES-NI, false for the portable one.
class CipherPython : public ::testing::TestWithParam<bool> {};

TEST_P(CipherPython, AesModesMatchOpenssl) {
  const bool ni = GetParam();
  if (ni && !AesCipher::cpuHasAesNi()) GTEST_SKIP() << "this CPU has no AES-NI";
  if (!havePeer()) GTEST_SKIP() << "python3-cryptography not found";
  // Set only after the skips, so a skipped run leaves the shared switch alone. The last line of
  // the test turns it on again for later tests.
  AesCipher::setUseAesNi(ni);
  const auto dir = ks::test::MakeTempDir(ni ? "aespython_ni" : "aespython_portable");
  ks::test::WriteFile(dir / "check.py", kScript);
  // Seeded inside the test, so both AES paths run the same 150 cases.
  std::mt19937 rng(31337);
  // Names and mode numbers are parallel arrays under one index: the script knows the name, the C++
  // settings the number. Their order must stay the same.
  const char* names[] = {"ecb", "cbc", "cfb", "ofb", "ctr"};
  const int modesById[] = {CipherMode::kEcb, CipherMode::kCbc, CipherMode::kCfb, CipherMode::kOfb, CipherMode::kCtr};
  struct Case {
    int mode;
    std::vector<std::uint8_t> key, iv, data;
  };
  std::vector<Case> cases;
  std::string lines;
  for (int i = 0; i < 150; ++i) {
    Case c;
    const int m = i % 5;
    c.mode = modesById[m];
    // Gives 16, 24 or 32 bytes, the three AES key sizes.
    c.key.resize(16 + 8 * (rng() % 3));
    c.iv.resize(16);
    const bool whole = c.mode == CipherMode::kEcb || c.mode == CipherMode::kCbc;
    std::size_t len = 1 + rng() % 600;
    // The script adds no padding, so ECB and CBC need whole blocks. A length of 600 becomes 16 *
    // 38 = 608 and a length of 1 becomes 16. No case is empty, so each line has its four fields.
    if (whole) len = 16 * (1 + len / 16);
    c.data.resize(len);
    for (auto* v : {&c.key, &c.iv, &c.data})
      for (auto& b : *v) b = std::uint8_t(rng());
    // With the low eight bytes all 0xFF, the step to the second block carries into the upper half.
    // A counter kept in 64 bits would go wrong there.
    if (c.mode == CipherMode::kCtr && i % 2) std::fill(c.iv.begin() + 8, c.iv.end(), 0xFF);  // carries
    lines += std::string(names[m]) + " " + hex(c.key) + " " + hex(c.iv) + " " + hex(c.data) + "\n";
    cases.push_back(c);
  }
  ks::test::WriteFile(dir / "cases.txt", lines);
  const std::string cmd = "python3 -W ignore '" + (dir / "check.py").string() + "' '" + (dir / "cases.txt").string() +
                          "' '" + (dir / "out.txt").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::istringstream expected(ks::test::ReadFile(dir / "out.txt"));
  NullLog log;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string want;
    expected >> want;
    AesCipher aes;
    SymCipherSettings s;
    s.mode = c.mode;
    // Scheme 3 adds nothing to whole blocks, so the ECB and CBC output has the same length as
    // Python's. A counting scheme would append a block.
    s.paddingScheme = 3;
    s.key.append(c.key.data(), std::uint32_t(c.key.size()));
    s.setKeyLength(std::int32_t(8 * c.key.size()), CipherId::kAes);
    s.setIvBytes(c.iv.data(), 16);
    ByteBuffer in, out, back;
    in.append(c.data.data(), std::uint32_t(c.data.size()));
    ASSERT_TRUE(aes.encryptBytes(s, in, out, log)) << i;
    EXPECT_EQ(hex(out.getData(), out.getSize()), want) << "case " << i << " mode " << c.mode;
    // The same settings serve for decryption, so this also shows that encryption did not move the
    // IV stored in them.
    ASSERT_TRUE(aes.decryptBytes(s, out, back, log)) << i;
    EXPECT_TRUE(back.equals(in)) << "case " << i;
  }
  AesCipher::setUseAesNi(true);
}

// The suffixes name the path in the test list, so a failure reads as AesNi or Portable and not as
// a parameter index.
INSTANTIATE_TEST_SUITE_P(Paths, CipherPython, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "AesNi" : "Portable"); });

}  // namespace
