// PBES1 and PBES2 against encrypted keys written by the openssl tool (and
// ours read back by it), the MD5 triple-DES scheme against a Python model,
// and the rules on unknown names, salts and counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/pbes.h"
#include "toolkit/crypto/sym_cipher.h"

using crypto_test::hex;
using crypto_test::unhex;

namespace {

// Compares the password-based schemes with independent implementations in both directions. For
// reading, openssl encrypts a fresh EC key, a small DER walker pulls salt, count, IV and
// ciphertext out of the file, and the decrypt calls must return the plain key. For writing, the
// DER wrapper is built by hand around our ciphertext and openssl has to open it. The remaining
// tests need no openssl: they check refused parameters with their log texts, the key-wrap id, and
// the MD5 triple-DES scheme.
ByteBuffer buf(const std::vector<std::uint8_t>& v) {
  ByteBuffer b;
  b.append(v.data(), std::uint32_t(v.size()));
  return b;
}
std::string hexOf(const ByteBuffer& b) { return hex(b.getData(), b.getSize()); }

// Fields are known by position only. In a PBES2 file the octet strings are salt, IV and
// ciphertext, in a PBES1 file salt and ciphertext. The first integer is the iteration count in
// both.
struct Parsed {
  std::vector<std::string> octets;  // hex, in order
  std::vector<long> integers;
};

// The OCTET STRING and INTEGER values of a DER file, in order. Walked here
// rather than scraped from `openssl asn1parse`, which prints a salt that
// happens to be printable as text instead of a hex dump.
void walk(const std::string& der, std::size_t pos, std::size_t end, Parsed& p) {
  // A tag and one length byte must remain. The position never passes end, which keeps the
  // subtraction end - pos below from wrapping.
  while (pos + 2 <= end) {
    const auto tag = std::uint8_t(der[pos++]);
    std::size_t len = std::uint8_t(der[pos++]);
    // Long form: the low seven bits count the length bytes that follow. 82 01 2c means two bytes
    // and a length of 0x012c = 300.
    if (len & 0x80) {
      const std::size_t digits = len & 0x7f;
      // Stops at an indefinite length, at more than four length bytes and at a cut-off header.
      // Values found so far stay in p, so the tests check the number of octet strings before using
      // them.
      if (digits == 0 || digits > 4 || pos + digits > end) return;
      len = 0;
      for (std::size_t i = 0; i < digits; ++i) len = (len << 8) | std::uint8_t(der[pos++]);
    }
    if (len > end - pos) return;
    // This bit marks a constructed value, such as a SEQUENCE, whose content is again a run of
    // tagged values. The recursion fills the same p, which keeps file order across nesting levels.
    if (tag & 0x20) {
      walk(der, pos, pos + len, p);
    } else if (tag == 0x04) {
      p.octets.push_back(hex(der.data() + pos, len));
    } else if (tag == 0x02) {
      long v = 0;
      // Big-endian without sign handling, which suits positive counts: 08 00 becomes 2048.
      for (std::size_t i = 0; i < len; ++i) v = (v << 8) | std::uint8_t(der[pos + i]);
      p.integers.push_back(v);
    }
    // Also steps over the content of a constructed value, since the recursive call moved only its
    // own copy of pos.
    pos += len;
  }
}

Parsed asn1(const std::filesystem::path& der) {
  const std::string bytes = ks::test::ReadFile(der);
  Parsed p;
  walk(bytes, 0, bytes.size(), p);
  return p;
}

std::string lower(std::string s) {
  // The cast keeps the argument in the range that tolower is defined for, as a plain char may be
  // negative.
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Gives each test its own directory with a new P-256 key, as k.pem and as unencrypted PKCS#8 DER.
// plainHex holds the latter and is what a correct decryption must return.
class PbesOpenssl : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ks::test::MakeTempDir("pbes");
    const std::string gen = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" +
                            (dir / "k.pem").string() + "' 2>/dev/null && openssl pkcs8 -topk8 -nocrypt -in '" +
                            (dir / "k.pem").string() + "' -outform DER -out '" + (dir / "plain.der").string() + "'";
    // Skipping in SetUp also keeps the test body from running, so the tests may rely on both files
    // being there.
    if (std::system(gen.c_str()) != 0) GTEST_SKIP() << "openssl not found";
    const std::string plain = ks::test::ReadFile(dir / "plain.der");
    plainHex = hex(plain.data(), plain.size());
  }
  // The key encrypted by openssl with the given options; false when this
  // openssl cannot.
  bool encrypted(const std::string& options, Parsed* out) {
    // Each call overwrites enc.der. The password here must match the "secret" that the tests
    // decrypt with.
    const std::string cmd = "openssl pkcs8 -topk8 -in '" + (dir / "k.pem").string() + "' " + options +
                            " -passout pass:secret -outform DER -out '" + (dir / "enc.der").string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return false;
    *out = asn1(dir / "enc.der");
    return true;
  }
  std::filesystem::path dir;
  std::string plainHex;
};

TEST_F(PbesOpenssl, Pbes2WrittenByOpensslDecrypts) {
  // The prf name has to agree with the -v2prf option, and the bits with the cipher: triple DES
  // counts 192 for its three 8-byte keys.
  const struct {
    const char* options;
    const char* prf;
    int cipher;
    int bits;
  } cases[] = {
      {"-v2 aes-256-cbc -v2prf hmacWithSHA256", "sha256", CipherId::kAes, 256},
      {"-v2 aes-128-cbc -v2prf hmacWithSHA1", "sha1", CipherId::kAes, 128},
      {"-v2 des3 -v2prf hmacWithSHA256", "sha256", CipherId::kDes, 192},
  };
  for (const auto& c : cases) {
    Parsed p;
    ASSERT_TRUE(encrypted(c.options, &p)) << c.options;
    // Salt, IV and ciphertext. The calls below index these three, so a different count has to stop
    // the test here.
    ASSERT_EQ(p.octets.size(), 3u) << c.options;
    NullLog log;
    ByteBuffer out;
    ASSERT_TRUE(pbes2Decrypt("secret", c.prf, c.cipher, c.bits, 128, buf(unhex(lower(p.octets[0]))),
                             std::int32_t(p.integers[0]), buf(unhex(lower(p.octets[1]))), buf(unhex(lower(p.octets[2]))),
                             out, log))
        << c.options;
    EXPECT_EQ(hexOf(out), plainHex) << c.options;
    // A wrong password never gives the key back. It usually fails at the
    // padding check, but the random salt and IV of each run give a valid-looking
    // pad about once in 256 runs.
    ByteBuffer wrong;
    // The password differs from the right one only in the case of its first letter.
    const bool opened = pbes2Decrypt("Secret", c.prf, c.cipher, c.bits, 128, buf(unhex(lower(p.octets[0]))),
                                     std::int32_t(p.integers[0]), buf(unhex(lower(p.octets[1]))),
                                     buf(unhex(lower(p.octets[2]))), wrong, log);
    EXPECT_TRUE(!opened || hexOf(wrong) != plainHex) << c.options;
  }
}

TEST_F(PbesOpenssl, Pbes1WrittenByOpensslDecrypts) {
  const struct {
    const char* options;
    const char* hash;
    int cipher;
  } cases[] = {
      {"-v1 PBE-MD5-DES -provider legacy -provider default", "md5", CipherId::kDes},
      {"-v1 PBE-SHA1-RC2-64 -provider legacy -provider default", "sha1", CipherId::kRc2},
  };
  for (const auto& c : cases) {
    Parsed p;
    // These ciphers come from the legacy provider, which an installation may lack, so a failing
    // command skips the test here, while the PBES2 test treats it as an error.
    if (!encrypted(c.options, &p)) GTEST_SKIP() << "openssl without the legacy provider";
    // Only salt and ciphertext: PBES1 stores no IV, since the IV is derived from the password
    // together with the key.
    ASSERT_EQ(p.octets.size(), 2u) << c.options;
    NullLog log;
    ByteBuffer out;
    ASSERT_TRUE(pbes1Decrypt("secret", c.hash, c.cipher, 64, buf(unhex(lower(p.octets[0]))),
                             std::int32_t(p.integers[0]), buf(unhex(lower(p.octets[1]))), out, log))
        << c.options;
    EXPECT_EQ(hexOf(out), plainHex) << c.options;
  }
}

// DER of one tag and its content.
std::vector<std::uint8_t> der(std::uint8_t tag, const std::vector<std::uint8_t>& content) {
  std::vector<std::uint8_t> out{tag};
  // Lengths below 128 fit in a single byte. Longer content always gets two length bytes after
  // 0x82, even where one would do, and that limits it to 65535 bytes.
  if (content.size() < 128) {
    out.push_back(std::uint8_t(content.size()));
  } else {
    out.push_back(0x82);
    out.push_back(std::uint8_t(content.size() >> 8));
    out.push_back(std::uint8_t(content.size()));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(PbesOpenssl, Pbes2WrittenByUsOpensWithOpenssl) {
  const auto salt = unhex("0102030405060708"), iv = unhex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  const std::string plain = ks::test::ReadFile(dir / "plain.der");
  ByteBuffer in, out;
  in.append(plain.data(), std::uint32_t(plain.size()));
  NullLog log;
  // Salt, count and IV go into the DER below a second time. If the two places disagree, openssl
  // derives another key or starts from another IV and the file does not open.
  ASSERT_TRUE(pbes2Encrypt("secret", "sha256", CipherId::kAes, 256, 128, buf(salt), 2048, buf(iv), in, out, log));
  const std::vector<std::uint8_t> encrypted(out.getData(), out.getData() + out.getSize());
  // Takes the encoded content bytes of an identifier, not its dotted form.
  const auto oid = [](const char* h) { return der(0x06, unhex(h)); };
  // Two parts in fixed order: the key derivation with salt, count 08 00 = 2048 and prf, then the
  // cipher with its IV.
  const auto params = der(
      0x30, cat({der(0x30, cat({oid("2a864886f70d01050c"),
                                der(0x30, cat({der(0x04, salt), der(0x02, {0x08, 0x00}),
                                               der(0x30, cat({oid("2a864886f70d0209"), der(0x05, {})}))}))})),
                 der(0x30, cat({oid("60864801650304012a"), der(0x04, iv)}))}));
  // The outer layer names the scheme with these parameters, and the ciphertext follows as an octet
  // string.
  const auto info = der(0x30, cat({der(0x30, cat({oid("2a864886f70d01050d"), params})), der(0x04, encrypted)}));
  ks::test::WriteFile(dir / "ours.der", std::string(info.begin(), info.end()));
  const std::string cmd = "openssl pkcs8 -inform DER -in '" + (dir / "ours.der").string() +
                          "' -passin pass:secret -outform DER -out '" + (dir / "back.der").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // openssl hands the key back in its traditional form: compare with that.
  const std::string sec1 = "openssl ec -in '" + (dir / "k.pem").string() + "' -outform DER -out '" +
                           (dir / "sec1.der").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(sec1.c_str()), 0);
  const std::string back = ks::test::ReadFile(dir / "back.der"), want = ks::test::ReadFile(dir / "sec1.der");
  EXPECT_EQ(hex(back.data(), back.size()), hex(want.data(), want.size()));
}

TEST(Pbes, UnknownNamesAndIdsFail) {
  VexmoorLog log;
  ByteBuffer salt = buf(unhex("0102030405060708")), data = buf(unhex("00112233445566778899aabbccddeeff")), out;
  // Each of the three calls breaks one rule: a cipher that PBES1 does not take, an unknown hash
  // name and an unknown cipher id. All write to one log, which is then searched for the three
  // messages.
  EXPECT_FALSE(pbes1Decrypt("pw", "md5", CipherId::kAes, 64, salt, 10, data, out, log));
  EXPECT_FALSE(pbes2Encrypt("pw", "whirlpool", CipherId::kAes, 256, 128, salt, 10, salt, data, out, log));
  EXPECT_FALSE(pbes2Encrypt("pw", "sha256", 99, 256, 128, salt, 10, salt, data, out, log));
  CharBuilder text;
  log.getText(text);
  EXPECT_TRUE(text.contains("Underlying decryption algorithm for PBES1 must be either DES or RC2."));
  EXPECT_TRUE(text.contains("Unknown hash algorithm"));
  EXPECT_TRUE(text.contains("Encryption algorithm ID is invalid for PBES2 encrypt"));
  // Id 333: the AES key wrap under the derived key.
  ByteBuffer wrapped, unwrapped;
  // Key wrap takes no IV, hence the empty buffer. It adds one 8-byte block, so 16 bytes of data
  // become 24.
  ASSERT_TRUE(pbes2Encrypt("pw", "sha256", 333, 256, 0, salt, 10, ByteBuffer(), data, wrapped, log));
  EXPECT_EQ(wrapped.getSize(), 24u);
  ASSERT_TRUE(pbes2Decrypt("pw", "sha256", 333, 256, 0, salt, 10, ByteBuffer(), wrapped, unwrapped, log));
  EXPECT_TRUE(unwrapped.equals(data));
}

// The MD5 triple-DES scheme against a model of it in Python (hashlib and
// cryptography's triple DES), with a plain salt and one with equal halves.
TEST(PbeMd5TripleDes, MatchesPythonModel) {
  if (std::system("python3 -W ignore -c 'from cryptography.hazmat.primitives.ciphers import Cipher' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-cryptography not found";
  // Each 4-byte half of the salt is hashed with the password count times, and the two MD5 results
  // give a 24-byte key and an 8-byte IV. When the halves are equal, the first is rearranged
  // beforehand: a1b2c3d4 becomes d4b2a1d4 after the first pass and d4a1b2d4 after the second. A
  // plain reversal to d4c3b2a1 would not match this model.
  const char kScript[] = R"(import hashlib, sys
from cryptography.hazmat.primitives.ciphers import Cipher, modes
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES
from cryptography.hazmat.primitives import padding
out = open(sys.argv[2], 'w')
for line in open(sys.argv[1]):
    pw, salt, count, data = line.split()
    pw, salt, data, count = pw.encode(), bytearray(bytes.fromhex(salt)), bytes.fromhex(data), int(count)
    if salt[:4] == salt[4:]:
        for i in range(2):
            t = salt[i]; salt[i] = salt[3 - i]; salt[2] = t
    derived = b''
    for half in (salt[:4], salt[4:]):
        b = bytes(half)
        for _ in range(count):
            b = hashlib.md5(b + pw).digest()
        derived += b
    p = padding.PKCS7(64).padder()
    e = Cipher(TripleDES(derived[:24]), modes.CBC(derived[24:])).encryptor()
    out.write((e.update(p.update(data) + p.finalize()) + e.finalize()).hex() + '\n')
)";
  const auto dir = ks::test::MakeTempDir("pbemd5");
  ks::test::WriteFile(dir / "check.py", kScript);
  // The second salt has equal halves and so takes the rearranging branch. Its data fills one
  // 8-byte block exactly, which adds a whole block of padding. The other two end inside a block.
  const struct {
    const char* password;
    const char* salt;
    int count;
    const char* data;
  } cases[] = {{"secret", "0102030405060708", 20, "00112233445566778899"},
               {"secret", "a14485bf37892b78", 1, "0011223344556677"},
               {"another_password", "deadbeefcafef00d", 1000, "41"}};
  std::string lines;
  // The script splits at blanks, so no field may contain one or be empty.
  for (const auto& c : cases)
    lines += std::string(c.password) + " " + c.salt + " " + std::to_string(c.count) + " " + c.data + "\n";
  ks::test::WriteFile(dir / "cases.txt", lines);
  const std::string cmd = "python3 -W ignore '" + (dir / "check.py").string() + "' '" + (dir / "cases.txt").string() +
                          "' '" + (dir / "out.txt").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::istringstream expected(ks::test::ReadFile(dir / "out.txt"));
  NullLog log;
  for (const auto& c : cases) {
    std::string want;
    expected >> want;
    ByteBuffer out, back;
    const ByteBuffer salt = buf(unhex(c.salt));
    // The first argument chooses the direction: true encrypts and false decrypts, whatever the
    // function's name suggests.
    ASSERT_TRUE(PBEWithMD5AndTripleDES_decrypt(true, c.password, salt, c.count, buf(unhex(c.data)), out, log));
    EXPECT_EQ(hexOf(out), want) << c.salt;
    ASSERT_TRUE(PBEWithMD5AndTripleDES_decrypt(false, c.password, salt, c.count, out, back, log));
    EXPECT_EQ(hexOf(back), c.data);
    EXPECT_EQ(hexOf(salt), c.salt) << "the caller's salt is not changed";
  }
  VexmoorLog errors;
  ByteBuffer out;
  // Seven salt bytes here and a count of 0 in the next call, each with the other values valid, so
  // each call reaches its own message.
  EXPECT_FALSE(PBEWithMD5AndTripleDES_decrypt(true, "pw", buf(unhex("01020304050607")), 5, buf(unhex("00")), out, errors));
  EXPECT_FALSE(PBEWithMD5AndTripleDES_decrypt(true, "pw", buf(unhex("0102030405060708")), 0, buf(unhex("00")), out, errors));
  CharBuilder text;
  errors.getText(text);
  EXPECT_TRUE(text.contains("Salt must be 8 bytes."));
  EXPECT_TRUE(text.contains("Iteration count must be at least 1."));
}

}  // namespace
