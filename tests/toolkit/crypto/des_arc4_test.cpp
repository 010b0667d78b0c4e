// DES and triple DES (FIPS 81, SP 800-17 rows, two- and three-key), ARC4
// (RFC 6229 rows at offsets 0 and 1536), the short-key rule, and a
// differential test against Python's cryptography in every block mode.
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
#include "toolkit/crypto/arc4.h"
#include "toolkit/crypto/des.h"

using crypto_test::hex;
using crypto_test::unhex;

namespace {

// Checks DES, triple DES and ARC4 by comparing hex text: inputs are unhexed into byte buffers, run
// through a cipher under a settings object, and turned back into hex. The DES vector and key-rule
// tests go through desEcb, which also decrypts what it encrypted, so a row covers both directions.
// The other tests drive cipher objects directly, some of them with a context or a log whose text
// is searched. The last test writes random cases to a file, lets a Python script compute the
// answers and reads them back in the same order.
ByteBuffer buf(const std::string& hexText) {
  const auto v = unhex(hexText);
  ByteBuffer b;
  b.append(v.data(), std::uint32_t(v.size()));
  return b;
}
std::string hexOf(const ByteBuffer& b) { return hex(b.getData(), b.getSize()); }

// Returns the ciphertext as lowercase hex. The plain text must be lowercase hex too, because the
// decrypted bytes are compared with it as text, and its length must be a whole number of 8-byte
// blocks. Failed steps are recorded with EXPECT, so control still reaches the delete and a value
// is returned.
std::string desEcb(int id, const std::string& key, int bits, const std::string& plain) {
  NullLog log;
  SymCipher* c = SymCipher::createById(id);
  SymCipherSettings s;
  s.mode = CipherMode::kEcb;
  // With this scheme whole blocks get no extra block: the 8-byte rows below expect exactly 8 bytes
  // of ciphertext.
  s.paddingScheme = 3;
  s.key = buf(key);
  s.setKeyLength(bits, id);
  ByteBuffer in = buf(plain), out, back;
  EXPECT_TRUE(c->encryptBytes(s, in, out, log));
  EXPECT_TRUE(c->decryptBytes(s, out, back, log));
  EXPECT_EQ(hexOf(back), plain);
  delete c;
  return hexOf(out);
}

TEST(Des, PublishedVectors) {
  const struct {
    const char* key;
    // Counts key bits without parity: 56 for an 8-byte key, 112 for 16 bytes and 168 for 24 bytes.
    int bits;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"0123456789abcdef", 56, "4e6f772069732074", "3fa40e8a984d4815"},  // FIPS 81
      {"0101010101010101", 56, "8000000000000000", "95f8a5e5dd31d900"},  // SP 800-17
      {"0101010101010101", 56, "4000000000000000", "dd7f121ca5015619"},
      {"0101010101010101", 56, "0000000000000001", "166b40b44aba4bd6"},
      {"8001010101010101", 56, "0000000000000000", "95a8d72813daa94d"},
      {"4001010101010101", 56, "0000000000000000", "0eec1487dd8c26d5"},
      {"0101010101010102", 56, "0000000000000000", "869efd7f9f265a09"},
      {"0123456789abcdef23456789abcdef01456789abcdef0123", 168, "54686520717569636b2062726f776e20666f78206a756d70",
       "1ccf23869d09333ecce21c8112256fe668d5c05dd9b6b900"},
      {"0123456789abcdef23456789abcdef01", 112, "54686520717569636b2062726f776e20666f78206a756d70",
       "04a3aaa7954df2419077d0909fa91b884cabd61fc58e0cbb"},
  };
  // Each row runs under both ids, so the 56-bit rows also prove that the key length, not the id,
  // decides between single and triple DES.
  for (const auto& c : cases)
    for (int id : {7, 777}) EXPECT_EQ(desEcb(id, c.key, c.bits, c.plain), c.cipher) << c.key << " id " << id;
}

// Compares two encryptions with each other instead of with stored values, so each line states one
// rule of how key bytes are chosen. In the parity line the keys differ only in the lowest bit of a
// byte, for example 0x23 against 0x22.
TEST(Des, KeyRules) {
  const std::string k1 = "0123456789abcdef", k2 = "23456789abcdef01", k3 = "456789abcdef0123";
  const std::string p = "0011223344556677";
  // 56 bits on a 24-byte key: single DES on the first 8 bytes.
  EXPECT_EQ(desEcb(7, k1 + k2 + k3, 56, p), desEcb(7, k1, 56, p));
  // 112 bits on a 24-byte key: two-key, bytes 16-23 ignored.
  EXPECT_EQ(desEcb(7, k1 + k2 + k3, 112, p), desEcb(7, k1 + k2 + k1, 168, p));
  // Triple DES with three equal keys is single DES.
  EXPECT_EQ(desEcb(777, k1 + k1 + k1, 168, p), desEcb(7, k1, 56, p));
  // Parity bits do not count.
  EXPECT_EQ(desEcb(7, "0022446688aaccee", 56, p), desEcb(7, "0123456789abcdef", 56, p));
}

// Each row asks for more key bytes than it supplies: 0 and 5 bytes where 56 bits need 8, 8 where
// 112 bits need 16, and 16 where 168 bits need 24.
TEST(Des, ShortKeysAreRefused) {
  const struct {
    const char* key;
    int bits;
  } cases[] = {{"", 56}, {"0123456789", 56}, {"0123456789abcdef", 112}, {"0123456789abcdef0123456789abcdef", 168}};
  for (const auto& c : cases) {
    // A new log for each row, so that a message from an earlier row cannot satisfy the search
    // below.
    VexmoorLog log;
    DesCipher des;
    SymCipherSettings s;
    s.key = buf(c.key);
    s.setKeyLength(c.bits, 7);
    EXPECT_FALSE(des.initCrypt(true, s, nullptr, log)) << c.key;
    CharBuilder text;
    log.getText(text);
    EXPECT_TRUE(text.contains("The key is shorter than the key length.")) << c.key;
    // Padding the key in place would show here, as a 5-byte key grown to 8.
    EXPECT_EQ(s.key.getSize(), unhex(c.key).size()) << "the caller's key is left as it was";
  }
}

// Encrypting zero bytes yields the bare keystream, since ARC4 XORs it with the text, so the output
// can be compared directly with the published rows.
TEST(Arc4, Rfc6229Rows) {
  const struct {
    const char* key;
    const char* at0;
    const char* at1536;
  } cases[] = {
      {"0102030405", "b2396305f03dc027ccc3524a0a1118a8", "d8729db41882259bee4f825325f5a130"},
      {"01020304050607", "293f02d47f37c9b633f2af5285feb46b", "78b272c96e42eab4c60bd914e39d06e3"},
      {"0102030405060708090a0b0c0d0e0f10", "9ac7cc9a609d1ef7b2932899cde41b97", "ffa0b514647ec04f6306b892ae661181"},
  };
  NullLog log;
  for (const auto& c : cases) {
    for (bool drop : {false, true}) {
      Arc4Cipher arc4;
      SymCipherSettings s;
      s.key = buf(c.key);
      // The length is in bits and follows the key: 5 bytes give 40.
      s.keyLength = std::int32_t(8 * s.key.getSize());
      s.arc4Drop1536 = drop;
      ByteBuffer zeros, out;
      zeros.appendFill(0, 16);
      ASSERT_TRUE(arc4.encryptBytes(s, zeros, out, log));
      EXPECT_EQ(hexOf(out), drop ? c.at1536 : c.at0) << c.key;
    }
  }
}

// Context a takes 30 bytes in one call and context b takes 10 and then 20. The outputs match only
// if b resumes the keystream at byte 10. Its second piece goes through decryptStream, which must
// do the same as encryptStream because XOR is its own inverse.
TEST(Arc4, StreamContinuesAndRules) {
  VexmoorLog log;
  Arc4Cipher arc4;
  SymCipherSettings s;
  s.key = buf("0102030405");
  s.keyLength = 40;
  CipherContext a, b;
  ASSERT_TRUE(arc4.initCrypt(true, s, &a, log));
  ASSERT_TRUE(arc4.initCrypt(true, s, &b, log));
  ByteBuffer data;
  for (int i = 0; i < 30; ++i) data.appendByte(std::uint8_t(i));
  ByteBuffer whole, pieces;
  ASSERT_TRUE(arc4.encryptStream(&a, data.getData(), 30, whole, log));
  ASSERT_TRUE(arc4.encryptStream(&b, data.getData(), 10, pieces, log));
  ASSERT_TRUE(arc4.decryptStream(&b, data.getData() + 10, 20, pieces, log));
  EXPECT_TRUE(whole.equals(pieces));
  EXPECT_FALSE(arc4.initCrypt(true, s, nullptr, log));
  CharBuilder text;
  log.getText(text);
  EXPECT_TRUE(text.contains("ARC4 needs context for initialization."));
  // A key shorter than its length is refused.
  s.keyLength = 128;
  // The key still has 5 bytes while 128 bits need 16.
  EXPECT_FALSE(arc4.initCrypt(true, s, &a, log));
}

// DES and triple DES in every block mode against Python's cryptography.
TEST(DesPython, ModesMatchCryptography) {
  if (std::system("python3 -W ignore -c 'import cryptography.hazmat.primitives.ciphers' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-cryptography not found";
  // Reads one case per line and writes one line of hex. An 8-byte key is repeated three times,
  // because triple DES with equal keys is single DES. The IV field is present even for modes that
  // ignore it, so each line splits into four parts.
  const char kScript[] = R"(import sys
from cryptography.hazmat.primitives.ciphers import Cipher, modes
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES, ARC4
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES, ARC4
out = open(sys.argv[2], 'w')
for line in open(sys.argv[1]):
    mode, key, iv, data = line.split()
    key, iv, data = bytes.fromhex(key), bytes.fromhex(iv), bytes.fromhex(data)
    if mode == 'arc4':
        e = Cipher(ARC4(key), None).encryptor()
    else:
        if len(key) == 8: key = key * 3
        m = {'ecb': lambda: modes.ECB(), 'cbc': lambda: modes.CBC(iv), 'cfb': lambda: modes.CFB(iv),
             'ofb': lambda: modes.OFB(iv)}[mode]()
        e = Cipher(TripleDES(key), m).encryptor()
    out.write((e.update(data) + e.finalize()).hex() + '\n')
)";
  const auto dir = ks::test::MakeTempDir("despython");
  ks::test::WriteFile(dir / "check.py", kScript);
  // The fixed seed makes a failing case number reproducible.
  std::mt19937 rng(8086);
  const char* names[] = {"ecb", "cbc", "cfb", "ofb", "arc4"};
  const int modeIds[] = {CipherMode::kEcb, CipherMode::kCbc, CipherMode::kCfb, CipherMode::kOfb, 0};
  struct Case {
    int m;
    std::vector<std::uint8_t> key, iv, data;
  };
  std::vector<Case> cases;
  std::string lines;
  for (int i = 0; i < 100; ++i) {
    Case c;
    c.m = i % 5;
    static const std::size_t kArc4Keys[] = {5, 7, 8, 10, 16, 20, 24, 32};  // the sizes the peer takes
    c.key.resize(c.m == 4 ? kArc4Keys[rng() % 8] : 8 * (1 + rng() % 3));
    c.iv.resize(8);
    std::size_t len = 1 + rng() % 300;
    // ECB and CBC take whole blocks here, so the length becomes a multiple of 8: 1 becomes 8 and
    // 300 becomes 304. The other modes keep odd lengths.
    if (c.m < 2) len = 8 * (1 + len / 8);
    c.data.resize(len);
    for (auto* v : {&c.key, &c.iv, &c.data})
      for (auto& b : *v) b = std::uint8_t(rng());
    lines += std::string(names[c.m]) + " " + hex(c.key) + " " + hex(c.iv) + " " + hex(c.data) + "\n";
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
    // The DES id alternates independently of the key size, so either id may meet a key of 8, 16 or
    // 24 bytes.
    const int id = c.m == 4 ? CipherId::kArc4 : (i % 2 ? CipherId::kDes3 : CipherId::kDes);
    SymCipher* cipher = SymCipher::createById(id);
    SymCipherSettings s;
    s.mode = modeIds[c.m];
    s.paddingScheme = 3;
    s.key.append(c.key.data(), std::uint32_t(c.key.size()));
    // For DES this passes 64, 128 or 192, counting parity bits, unlike the 56, 112 and 168 used
    // above. Both forms must select the same number of keys.
    s.setKeyLength(std::int32_t(8 * c.key.size()), id);
    s.setIvBytes(c.iv.data(), 8);
    ByteBuffer in, out, back;
    in.append(c.data.data(), std::uint32_t(c.data.size()));
    ASSERT_TRUE(cipher->encryptBytes(s, in, out, log)) << i;
    EXPECT_EQ(hexOf(out), want) << "case " << i << " " << names[c.m] << " key " << c.key.size();
    ASSERT_TRUE(cipher->decryptBytes(s, out, back, log)) << i;
    EXPECT_TRUE(back.equals(in)) << i;
    delete cipher;
  }
}

}  // namespace
