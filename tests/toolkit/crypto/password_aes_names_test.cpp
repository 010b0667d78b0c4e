// Password-based AES text (checked against the same bytes computed in
// Python) and the algorithm name tables, every row both ways.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/support/test_root.h"
#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/crypt_alg_names.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/crypto/password_aes.h"

using crypto_test::hex;

namespace {

// Covers the path from a password to encrypted text: a 32-byte key built from two MD5 digests,
// AES-CBC under the front part of that key, and base64 around the result. The string calls work in
// place, so a round trip runs through a single CharBuilder. The last two tests are independent of
// this and pin the name tables for ciphers, hashes and MACs, including the names that are
// deliberately one-way. Several of these lookups differ from those of Hasher, so the two must not
// be swapped.
TEST(PasswordKey, TwoDigests) {
  // The 58-byte password encodes to 80 base64 characters, longer than the usual 76-character line,
  // so an encoder that wraps lines would be noticed.
  const struct {
    std::string password;
  } cases[] = {{""}, {"abc"}, {std::string(58, 'x')}, {"pass phrase"}};
  for (const auto& c : cases) {
    ByteBuffer key;
    deriveKeyFromPasswordText(c.password.c_str(), key);
    ASSERT_EQ(key.getSize(), 32u);
    std::uint8_t d[16];
    Md5::digestBytes(c.password.data(), c.password.size(), d);
    EXPECT_EQ(hex(key.getData(), 16), hex(d, 16));
    CharBuilder b64;
    encodeBinary(binaryEncodingId("base64"), c.password.data(), std::uint32_t(c.password.size()), b64);
    // The second digest is taken over this text, so a line break in it would change half of the
    // key.
    EXPECT_FALSE(b64.contains("\n"));
    Md5::digestBytes(b64.getString(), b64.getSize(), d);
    // Bytes 16 to 31 are the MD5 of the base64 text, not of the password. For the empty password
    // both texts are empty and the two halves are equal.
    EXPECT_EQ(hex(key.getData() + 16, 16), hex(d, 16)) << c.password;
  }
}

// The same bytes computed with hashlib.md5 and AES-CBC in Python.
TEST(PasswordAes, MatchesPythonAndRoundTrips) {
  // Imports the module in a throwaway process first, so a machine without Python or the package
  // skips the test instead of failing it.
  if (std::system("python3 -W ignore -c 'from cryptography.hazmat.primitives.ciphers import Cipher' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-cryptography not found";
  // A second implementation of the scheme. The key is cut to bits / 8 bytes, so AES-128 uses the
  // first MD5 alone and AES-192 adds 8 bytes of the second. The IV is fixed at 16 zero bytes, so
  // equal input gives equal output and the texts can be compared directly.
  const char kScript[] = R"(import base64, hashlib, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives import padding
out = open(sys.argv[2], 'w')
for line in open(sys.argv[1]):
    bits, pw, text = line.rstrip('\n').split(' ', 2)
    pw = pw.encode()
    key = hashlib.md5(pw).digest() + hashlib.md5(base64.b64encode(pw)).digest()
    p = padding.PKCS7(128).padder()
    e = Cipher(algorithms.AES(key[:int(bits) // 8]), modes.CBC(bytes(16))).encryptor()
    out.write(base64.b64encode(e.update(p.update(text.encode()) + p.finalize()) + e.finalize()).decode() + '\n')
)";
  const auto dir = ks::test::MakeTempDir("pwaes");
  ks::test::WriteFile(dir / "check.py", kScript);
  // "sixteen bytes!!!" is exactly one block, so PKCS#7 adds a whole block of padding to it.
  const struct {
    int bits;
    const char* password;
    const char* text;
  } cases[] = {{256, "secret", "the private key text"},
               {128, "pw", "sixteen bytes!!!"},
               {192, "p4ss", "x"},
               {256, "a", "a text of some length that spans several blocks of AES"}};
  std::string lines;
  // The script splits at the first two blanks only: the text may contain blanks, the password may
  // not.
  for (const auto& c : cases) lines += std::to_string(c.bits) + " " + c.password + " " + c.text + "\n";
  ks::test::WriteFile(dir / "cases.txt", lines);
  const std::string cmd = "python3 -W ignore '" + (dir / "check.py").string() + "' '" + (dir / "cases.txt").string() +
                          "' '" + (dir / "out.txt").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::istringstream expected(ks::test::ReadFile(dir / "out.txt"));
  NullLog log;
  for (const auto& c : cases) {
    std::string want;
    // One base64 word per line, in the order of the cases, so the loop must run through the same
    // array in the same order.
    expected >> want;
    CharBuilder t(c.text);
    ASSERT_TRUE(PasswordAes::encryptStringB64(c.bits, c.password, t, log));
    EXPECT_STREQ(t.getString(), want.c_str()) << c.text;
    ASSERT_TRUE(PasswordAes::decryptStringB64(c.bits, c.password, t, log));
    EXPECT_STREQ(t.getString(), c.text);
  }
}

TEST(PasswordAes, Rules) {
  VexmoorLog log;
  ByteBuffer out;
  out.append("x", 1);
  // Zero bytes give zero bytes, with no padding block, and the "x" left in the buffer has to
  // disappear.
  EXPECT_TRUE(PasswordAes::encryptBytes(256, "pw", nullptr, "abc", 0, out, log));
  EXPECT_EQ(out.getSize(), 0u);
  // A null pointer is refused once the length is not 0.
  EXPECT_FALSE(PasswordAes::encryptBytes(256, "pw", nullptr, nullptr, 5, out, log));
  // A raw key instead of a password.
  ByteBuffer raw;
  raw.appendFill(7, 32);
  // A null password makes the call take the key from the buffer, which holds the 32 bytes that
  // AES-256 needs.
  ASSERT_TRUE(PasswordAes::encryptBytes(256, nullptr, &raw, "0123456789abcdef", 16, out, log));
  // 16 bytes of text and a full padding block of 16.
  EXPECT_EQ(out.getSize(), 32u);
  ByteBuffer back;
  ASSERT_TRUE(PasswordAes::decryptBytes(256, nullptr, &raw, out.getData(), out.getSize(), back, log));
  EXPECT_TRUE(back.equalsBytes("0123456789abcdef", 16));
  // A wrong password fails at the padding and leaves the text alone.
  CharBuilder t("some secret text");
  ASSERT_TRUE(PasswordAes::encryptStringB64(256, "right", t, log));
  const std::string sealed = t.getString();
  // Key and IV follow from the inputs alone, so this wrong password gives the same outcome on each
  // run and the test can insist on a failure.
  EXPECT_FALSE(PasswordAes::decryptStringB64(256, "wrong", t, log));
  EXPECT_STREQ(t.getString(), sealed.c_str());
  // Base64 of a length that is no multiple of 16 fails too.
  CharBuilder odd("AAAA");
  // "AAAA" decodes to 3 bytes.
  EXPECT_FALSE(PasswordAes::decryptStringB64(256, "pw", odd, log));
  CharBuilder empty;
  EXPECT_TRUE(PasswordAes::encryptStringB64(256, "pw", empty, log));
}

TEST(CryptAlgNames, CipherTable) {
  // Case and outer blanks are ignored and the spelling "rjindael" is accepted, but a name with a
  // key size, like "aes-256", is unknown.
  const struct {
    const char* name;
    int id;
    bool found;
  } byName[] = {{"AES", 2, true},          {" aes ", 2, true},        {"Rijndael", 2, true},   {"rjindael", 2, true},
                {"aes-256", 0, false},     {"Triple-DES", 7, true},   {"3DES", 7, true},       {"des-ede3", 0, false},
                {"tdes", 7, true},         {"ChaCha20-Poly1305", 12, true}, {"ARC4", 9, true}, {"rc4", 9, true},
                {"arcfour", 9, true},      {"blowfish", 13, true},    {"blowfish_old", 3, true}, {"blowfish2", 6, true},
                {"twofish", 4, true},      {"rc2", 8, true},          {"pbes1", 10, true},     {"pbes2", 11, true},
                {"pki", 1, true},          {"none", 5, true},         {"serpent", 0, false}};
  for (const auto& c : byName) {
    // Starts as the opposite of the expected value, so the check passes only if the call really
    // writes the flag.
    bool found = !c.found;
    EXPECT_EQ(CryptAlgNames::cipherIdFromName(c.name, &found), c.id) << c.name;
    EXPECT_EQ(found, c.found) << c.name;
  }
  const struct {
    int id;
    const char* name;
  } byId[] = {{1, "pki"}, {2, "aes"}, {3, "blowfish_old"}, {4, "twofish"}, {5, "none"}, {6, "blowfish"},
              {7, "des"}, {8, "rc2"}, {9, "arc4"},         {10, "pbes1"},  {11, "pbes2"}, {12, "chacha"}};
  for (const auto& c : byId) {
    // The leading "x" must survive: cipherName appends, whereas Hasher::displayName replaces.
    CharBuilder out("x");
    ASSERT_TRUE(CryptAlgNames::cipherName(c.id, out));
    EXPECT_STREQ(out.getString(), (std::string("x") + c.name).c_str());
    // Id 6 is written as "blowfish", but that name reads back as 13. The name that leads to 6 is
    // "blowfish2".
    if (c.id != 6) {
      EXPECT_EQ(CryptAlgNames::cipherIdFromName(c.name), c.id) << c.name;
    }
  }
  // 13 is among the refused ids, although the name lookup returns it.
  for (int id : {777, 444, 13, 0}) {
    CharBuilder out;
    EXPECT_FALSE(CryptAlgNames::cipherName(id, out)) << id;
    EXPECT_EQ(out.getSize(), 0u);
  }
}

TEST(CryptAlgNames, HashAndMacTables) {
  const struct {
    int id;
    const char* name;
  } rows[] = {{1, "sha1"},        {2, "sha384"},       {3, "sha512"},    {4, "md2"},         {5, "md5"},
              {6, "haval"},       {7, "sha256"},       {8, "md4"},       {9, "ripemd128"},   {10, "ripemd160"},
              {11, "ripemd256"},  {12, "ripemd320"},   {13, "GOST R 34.11-94"}, {17, "sha256-tree-hash"},
              {18, "sha256-tree-combine"}, {19, "sha224"}};
  for (const auto& r : rows) {
    CharBuilder out;
    ASSERT_TRUE(CryptAlgNames::hashName(r.id, out));
    EXPECT_STREQ(out.getString(), r.name);
    EXPECT_EQ(CryptAlgNames::hashIdFromName(r.name), r.id) << r.name;
  }
  // Stricter than Hasher::idFromName: an hmac prefix or an underscore makes the name unknown here.
  // "HAVAL", on the other hand, gives 6, where Hasher gives 0.
  const struct {
    const char* name;
    int id;
  } names[] = {{"SHA-256", 7}, {"hmac-sha256", 0}, {"SHA_256", 0}, {"HAVAL", 6}, {"sha 256", 0}, {"", 0}, {"SHA-224", 19}};
  for (const auto& n : names) EXPECT_EQ(CryptAlgNames::hashIdFromName(n.name), n.id) << n.name;
  CharBuilder none;
  EXPECT_FALSE(CryptAlgNames::hashName(99, none));
  // Id 15 has a display name in Hasher but none in this table.
  EXPECT_FALSE(CryptAlgNames::hashName(15, none));
  EXPECT_EQ(none.getSize(), 0u);
  EXPECT_EQ(CryptAlgNames::macIdFromName("Poly1305"), 2);
  EXPECT_EQ(CryptAlgNames::macIdFromName("hmac"), 1);
  EXPECT_EQ(CryptAlgNames::macIdFromName("umac"), 3);
  EXPECT_EQ(CryptAlgNames::macIdFromName("HMAC-SHA1"), 0);
  for (int id : {1, 2, 3}) {
    CharBuilder out;
    ASSERT_TRUE(CryptAlgNames::macName(id, out));
    EXPECT_EQ(CryptAlgNames::macIdFromName(out.getString()), id);
  }
}

}  // namespace
