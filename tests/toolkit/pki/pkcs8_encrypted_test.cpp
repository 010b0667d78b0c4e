/*
 * Tests the decryption of PKCS#8 private keys, both with files exchanged with openssl, Python and
 * keytool and with structures built by hand. The decrypt helper decodes the DER, calls
 * pkcs8_decrypt and returns the result, the fail point and the log together, so tests can check
 * how far the call got. The peer tests share a folder of keys made once for the suite. The crafted
 * tests nest small DER builders, each returning a complete element, so that one piece can be left
 * out or replaced at a time.
 */
#include "toolkit/pki/pkcs8_encrypted.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/toolkit/pki/pkcs_support.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/pbes.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pki/asn1_tree.h"
#include "toolkit/pki/pkcs12_pbe.h"
#include "toolkit/pubkey/asym_key.h"

namespace {

using namespace pkcstest;

// ---- DER pieces for crafted structures.

std::string seq(const std::string& content) { return derElement(0x30, content); }
std::string octets(const std::string& content) { return derElement(0x04, content); }
// int32ToDerBytes supplies just the value bytes, and derElement puts tag and length around them.
// Negative values work too, which the cases with a negative count or version need.
std::string integer(int v) {
  ByteBuffer b;
  int32ToDerBytes(v, b);
  return derElement(0x02, stringOf(b));
}
// The encoder returns the whole element with its tag and length, so the result must not be wrapped
// in derElement again.
std::string oid(const char* text) {
  AsnHold node(Asn1Node::newOid(text));
  ByteBuffer out;
  NullLog log;
  node->encodeDer(out, false, log);
  return stringOf(out);
}

// Identifiers for the crafted algorithm fields. kData is no algorithm: it stands at the front of
// the second accepted layout, where a content type comes before the algorithm.
const char* kPbes2 = "1.2.840.113549.1.5.13";
const char* kPbkdf2 = "1.2.840.113549.1.5.12";
const char* kAes256 = "2.16.840.1.101.3.4.1.42";
const char* kData = "1.2.840.113549.1.7.1";
const char* kPbe3Des = "1.2.840.113549.1.12.1.3";
const char* kPbeMd5Des = "1.2.840.113549.1.5.3";
const char* kJks = "1.3.6.1.4.1.42.2.17.1.1";
const char* kMd5TripleDes = "1.3.6.1.4.1.42.2.19.1";

// What one call to decrypt produced. The defaults describe input that is not even ASN.1:
// pkcs8_decrypt is not reached then, and failPoint stays -1.
struct Decrypted {
  bool ok = false;
  int failPoint = -1;
  std::string plain;
  std::string log;
  bool keyLoaded = false;
  bool outSecure = false;
};

Decrypted decrypt(const std::string& der, const char* password, bool withKey = false) {
  Decrypted r;
  NullLog quiet;
  std::uint32_t consumed = 0;
  AsnHold node(DecodeToAsn(reinterpret_cast<const std::uint8_t*>(der.data()), static_cast<std::uint32_t>(der.size()),
                           consumed, quiet));
  // Returns the defaults, which a test sees as ok being false with an empty log.
  if (!node) return r;
  MultiString pw(password);
  ByteBuffer out;
  // Old bytes are put in beforehand so that tests can tell whether the output was reset. After a
  // failure plain has to be empty, and after a success it must not begin with "stale".
  out.append("stale", 5);
  AsymKey key;
  VexmoorLog log;
  // The key object is optional. With null only the plain bytes are wanted; with an object the
  // decrypted bytes must load as a key as well.
  r.ok = pkcs8_decrypt(*node.get(), pw, out, withKey ? &key : nullptr, r.failPoint, log);
  r.plain = stringOf(out);
  r.log = logText(log);
  r.keyLoaded = !key.isEmpty();
  r.outSecure = out.isSecure();
  return r;
}

// The PBES2 structure of our writer with fixed salt and IV.
std::string pbes2Of(const std::string& plain, const char* password, int cipherId, int keyBits, int rc2Bits,
                    const std::string& iv, const std::string& salt) {
  // Runs 2048 iterations and returns the complete structure, ready for decrypt. A failed
  // encryption is reported here, but the possibly empty result still goes back to the caller.
  ByteBuffer out;
  NullLog log;
  EXPECT_TRUE(encapsulatePbes2(bufferOf(plain), password, cipherId, keyBits, rc2Bits, bufferOf(iv), bufferOf(salt),
                               2048, out, log));
  return stringOf(out);
}

// The values are fixed so that a wrong password gives the same garbage in each run. With random
// ones the padding would now and then check by chance, and the expected fail point would change.
// The IV is 16 bytes, one AES block.
const std::string kSalt8 = "saltsalt";
const std::string kIv16 = "0123456789abcdef";

// Shares one folder and three keys among the tests that need openssl. The static ok carries the
// outcome of the suite setup to SetUp, which skips or fails each test accordingly.
class Pkcs8PeerTest : public ::testing::Test {
 protected:
  // Returning early leaves dir null and ok false. The test bodies do not run in that case, because
  // SetUp skips first.
  static void SetUpTestSuite() {
    if (!haveOpenssl()) return;
    dir = new fs::path(ks::test::MakeTempDir("pkcs8_peer"));
    // The order matters, since tests pick keys by index: 0 is RSA, 1 is EC on P-256, and 2 is
    // Ed25519.
    const std::vector<std::vector<std::string>> keys = {
        {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"},
        {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"},
        {"-algorithm", "ED25519"},
    };
    ok = makePeerKeys(*dir, keys);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    // The skip has to come before the check of ok, which is also false when openssl is missing and
    // would turn the skip into a failure.
    if (!haveOpenssl()) GTEST_SKIP() << "openssl is missing";
    ASSERT_TRUE(ok);
  }
  // The PEM file goes into openssl as the key to encrypt; the DER file of the same index is the
  // plain text that decryption has to give back.
  static std::string keyPem(std::size_t i) { return peerKeyFile(*dir, i, ".pem"); }
  static std::string keyDer(std::size_t i) { return peerKeyFile(*dir, i, ".der"); }
  static fs::path* dir;
  static bool ok;
};

fs::path* Pkcs8PeerTest::dir = nullptr;
bool Pkcs8PeerTest::ok = false;

// Three keys, nine schemes and two passwords make 108 decryptions from 54 files, as each file is
// opened once for its bytes and once into a key object.
TEST_F(Pkcs8PeerTest, OpensslFilesDecryptHere) {
  // OpenSSL 3 keeps old ciphers such as RC2, RC4 and single DES in the legacy provider. Naming a
  // provider stops the default one from loading by itself, so both are listed.
  const std::vector<std::string> legacy = {"-provider", "legacy", "-provider", "default"};
  const std::vector<std::vector<std::string>> schemes = {
      {"-v2", "aes-256-cbc", "-v2prf", "hmacWithSHA256"},
      {"-v2", "aes-256-cbc", "-v2prf", "hmacWithSHA224"},
      {"-v2", "aes-128-cbc"},
      {"-v2", "des3"},
      {"-v1", "PBE-SHA1-3DES"},
      {"-v1", "PBE-SHA1-2DES"},
      {"-v1", "PBE-SHA1-RC2-40"},
      {"-v1", "PBE-MD5-DES"},
      {"-v1", "PBE-SHA1-RC4-128"},
  };
  // ASCII, and a password outside the ANSI code page (its UTF-8 bytes).
  const char* passwords[] = {"secret pw", "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"};
  for (std::size_t k = 0; k < 3; ++k)
    for (const auto& scheme : schemes)
      for (const char* password : passwords) {
        SCOPED_TRACE("key " + std::to_string(k) + " " + scheme[1] + " " + password);
        std::vector<std::string> args = {"pkcs8",    "-topk8",   "-in",    keyPem(k),
                                         "-passout", std::string("pass:") + password, "-outform", "DER",
                                         "-out",     (*dir / "enc.der").string()};
        // The scheme's first element doubles as the switch between the two families: it decides
        // here about the providers and further down about the expected fail point.
        args.insert(args.end(), scheme.begin(), scheme.end());
        if (scheme[0] == "-v1") args.insert(args.end(), legacy.begin(), legacy.end());
        ASSERT_TRUE(openssl(args, *dir / "stdout"));
        const std::string enc = ks::test::ReadFile(*dir / "enc.der");
        const Decrypted r = decrypt(enc, password);
        ASSERT_TRUE(r.ok) << r.log;
        // Compared as hex so that a difference can be read in the test output.
        EXPECT_EQ(hexOf(r.plain), hexOf(ks::test::ReadFile(keyDer(k))));
        EXPECT_TRUE(r.outSecure);
        // The fail point is set on success too and shows which path was taken: 64 for PBES2, 63
        // for the older password schemes.
        EXPECT_EQ(r.failPoint, scheme[0] == "-v2" ? 64 : 63);
        const Decrypted withKey = decrypt(enc, password, true);
        EXPECT_TRUE(withKey.ok && withKey.keyLoaded) << withKey.log;
      }
}

// The Python library chooses the scheme itself, so the test compares the plain bytes and makes no
// claim about the fail point, which depends on that choice.
TEST_F(Pkcs8PeerTest, PythonBestAvailableEncryptionDecryptsHere) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 is missing";
  const fs::path script = *dir / "encrypt.py";
  // The script writes the DER to standard output, which runProgram stores in py.der.
  ks::test::WriteFile(script,
                      "import sys\n"
                      "from cryptography.hazmat.primitives import serialization as s\n"
                      "k = s.load_der_private_key(open(sys.argv[1], 'rb').read(), None)\n"
                      "sys.stdout.buffer.write(k.private_bytes(s.Encoding.DER, s.PrivateFormat.PKCS8,\n"
                      "    s.BestAvailableEncryption(b'py pw')))\n");
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(ks::test::runProgram({"python3", script.string(), keyDer(k)}, *dir / "py.der"), 0);
    const Decrypted r = decrypt(ks::test::ReadFile(*dir / "py.der"), "py pw");
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(hexOf(r.plain), hexOf(ks::test::ReadFile(keyDer(k))));
  }
}

TEST_F(Pkcs8PeerTest, OurFilesOpenInOpenssl) {
  // The IV length has to suit the cipher's block: 16 bytes for id 2 and 8 for ids 7 and 8. The
  // flag legacy marks the files that openssl opens only with its legacy provider.
  struct Writer {
    int cipherId;
    int keyBits;
    int ivLength;
    bool legacy;
  };
  const Writer writers[] = {{2, 128, 16, false}, {2, 192, 16, false}, {2, 256, 16, false},
                            {7, 192, 8, false},  {8, 128, 8, true},   {8, 40, 8, true}};
  // Covers the RSA and EC keys; the Ed25519 key at index 2 is left to the reading tests.
  for (std::size_t k = 0; k < 2; ++k)
    for (const Writer& w : writers) {
      SCOPED_TRACE("key " + std::to_string(k) + " cipher " + std::to_string(w.cipherId) + "/" +
                   std::to_string(w.keyBits));
      MultiString pw("pw");
      ByteBuffer out;
      VexmoorLog log;
      ASSERT_TRUE(getPkcs8Encrypted(bufferOf(ks::test::ReadFile(keyDer(k))), pw, w.cipherId, w.keyBits, w.ivLength,
                                    out, log))
          << logText(log);
      ks::test::WriteFile(*dir / "ours.der", stringOf(out));
      std::vector<std::string> args = {"pkcs8", "-inform", "DER", "-in", (*dir / "ours.der").string(),
                                       "-passin", "pass:pw", "-out", (*dir / "opened.pem").string()};
      if (w.legacy) args.insert(args.end(), {"-provider", "legacy", "-provider", "default"});
      ASSERT_TRUE(openssl(args, *dir / "stdout"));
      // Opening the file shows that password and layout were understood. The -check run goes
      // further and has openssl test the key itself, so damaged key numbers would be noticed.
      EXPECT_TRUE(openssl({"pkey", "-in", (*dir / "opened.pem").string(), "-check", "-noout"}, *dir / "stdout"));
      // Our own reader must open the file too, and the bytes must equal the input to the writer
      // exactly.
      const Decrypted back = decrypt(stringOf(out), "pw");
      EXPECT_TRUE(back.ok) << back.log;
      EXPECT_EQ(back.plain, ks::test::ReadFile(keyDer(k)));
    }
}

// A 5-byte salt is used as it is, as openssl uses it.
TEST_F(Pkcs8PeerTest, ShortSaltIsUsedAsGiven) {
  const std::string plain = ks::test::ReadFile(keyDer(1));
  // openssl and our reader both get this file. If either padded or cut the salt, it would derive
  // another key and the plain text would not match.
  ks::test::WriteFile(*dir / "short.der", pbes2Of(plain, "pw", 2, 256, 0, kIv16, "12345"));
  ASSERT_TRUE(openssl({"pkcs8", "-inform", "DER", "-in", (*dir / "short.der").string(), "-passin", "pass:pw",
                       "-topk8", "-nocrypt", "-outform", "DER", "-out", (*dir / "short.plain").string()},
                      *dir / "stdout"));
  EXPECT_EQ(ks::test::ReadFile(*dir / "short.plain"), plain);
  EXPECT_EQ(decrypt(ks::test::ReadFile(*dir / "short.der"), "pw").plain, plain);
}

// A JKS private-key entry written by keytool, taken out of the store.
TEST_F(Pkcs8PeerTest, KeytoolEntryDecrypts) {
  if (!ks::test::haveProgram("keytool")) GTEST_SKIP() << "keytool is missing";
  // The entry has a password of its own, "keypass", different from the store's. That makes the
  // store password a realistic wrong one further down.
  const std::string entry = keytoolKeyEntry(*dir, {"-keyalg", "EC", "-groupname", "secp256r1"}, "keypass");
  ASSERT_FALSE(entry.empty());
  const Decrypted r = decrypt(entry, "keypass", true);
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_TRUE(r.keyLoaded);
  EXPECT_EQ(r.failPoint, 63);
  const Decrypted wrong = decrypt(entry, "storepass", true);
  EXPECT_FALSE(wrong.ok);
  // This protection carries a digest over the password and the plain key, so a wrong password is
  // recognised for certain. It has its own fail point, apart from the padding errors of the other
  // schemes.
  EXPECT_EQ(wrong.failPoint, 80);
  EXPECT_NE(wrong.log.find("Password is incorrect."), std::string::npos);
}

// ---- Crafted structures.

std::string pbkdf2(const std::string& params) { return seq(oid(kPbkdf2) + params); }
// A complete, valid key derivation block for cases whose defect comes later in the structure.
std::string goodKdf() { return pbkdf2(seq(octets(kSalt8) + integer(2048))); }
std::string aesScheme() { return seq(oid(kAes256) + octets(kIv16)); }
std::string pbes2Alg(const std::string& params) { return seq(oid(kPbes2) + params); }
// The first of the two layouts: algorithm, then the encrypted bytes. The default data is 32 filler
// bytes, two AES blocks, which is enough for cases that must fail before anything is decrypted.
std::string info(const std::string& alg, const std::string& data = octets(std::string(32, 'x'))) {
  return seq(alg + data);
}
// Salt and count for the older schemes, which take no IV here because they derive it from the
// password. The default of 2048 equals the count used for the encrypted samples below.
std::string pbeParams(int count = 2048) { return seq(octets(kSalt8) + integer(count)); }

TEST(Pkcs8DecryptTest, FailPointsOfCraftedStructures) {
  const std::string ct = octets(std::string(32, 'x'));
  // Our own PBES2 output with fixed salt and IV, for the password checks.
  const std::string plainKey = seq(integer(0) + seq(oid("1.2.840.10045.2.1")) + octets("k"));
  const std::string good = pbes2Of(plainKey, "right", 2, 256, 0, kIv16, kSalt8);
  const std::string notAsn1 = pbes2Of("not ASN.1 at all", "right", 2, 256, 0, kIv16, kSalt8);
  ByteBuffer p12;
  NullLog quiet;
  // The helpers for the older schemes return bare encrypted bytes, unlike pbes2Of. The case table
  // wraps them with info and the matching algorithm, whose salt and count must equal the ones
  // given here.
  ASSERT_TRUE(encryptPkcs12("right", "sha1", 7, 192, 8, bufferOf(kSalt8), 2048, bufferOf(plainKey), p12, quiet));
  ByteBuffer p12junk;
  // Correctly encrypted, but the plain text cannot be ASN.1: after the tag byte 5, the letter j
  // reads as a length of 106, and three bytes follow.
  ASSERT_TRUE(encryptPkcs12("right", "sha1", 7, 192, 8, bufferOf(kSalt8), 2048, bufferOf("\x05junk"), p12junk, quiet));
  ByteBuffer rc4;
  // RC4 is a stream cipher and has no padding. A wrong password gives garbage that is noticed only
  // when it fails to parse, so the table expects 62 here and not the padding error 60.
  ASSERT_TRUE(encryptPkcs12("right", "sha1", 9, 128, 1, bufferOf(kSalt8), 2048, bufferOf(plainKey), rc4, quiet));
  ByteBuffer pbes1;
  ASSERT_TRUE(pbes1Encrypt("right", "md5", 7, bufferOf(kSalt8), 2048, bufferOf(plainKey), pbes1, quiet));
  ByteBuffer md5des3;
  // Despite its name the function encrypts here: the first argument selects the direction, the
  // input is the plain key, and the result opens again below with the right password.
  ASSERT_TRUE(PBEWithMD5AndTripleDES_decrypt(true, "right", bufferOf(kSalt8), 2048, bufferOf(plainKey), md5des3,
                                             quiet));
  // This helper returns the whole structure. The wrong-password case takes its second element and
  // strips two bytes, tag and length. One length byte is enough, because 19 bytes of plain text
  // and 40 of protection make 59, less than 128.
  ByteBuffer jks;
  MultiString right("right");
  ASSERT_TRUE(encapsulateJks(bufferOf(plainKey), right, jks, quiet));

  // A null message means that the case settles only the fail point.
  struct Case {
    const char* name;
    std::string der;
    int failPoint;
    const char* message;
  };
  const std::string rc2 = oid("1.2.840.113549.3.2");
  auto rc2Scheme = [&](const std::string& params) { return seq(rc2 + params); };
  // Each structure is valid up to the defect in its name, so the reader gets exactly that far and
  // stops at that number. The entries broadly follow the order of reading; changing a check in the
  // decoder can shift which number a case reaches.
  const Case cases[] = {
      {"not a sequence", octets("x"), 0, "Invalid ASN.1 for PKCS8"},
      {"empty sequence", seq(""), 0, "Invalid ASN.1 for PKCS8."},
      {"empty algorithm", info(seq("")), 5, nullptr},
      {"algorithm without OID", info(seq(integer(1))), 6, nullptr},
      {"PBES2 without parameters", info(seq(oid(kPbes2))), 9, nullptr},
      {"PBES2 parameters not a sequence", info(pbes2Alg(integer(1))), 11, nullptr},
      {"no key derivation", info(pbes2Alg(seq(""))), 12, nullptr},
      {"key derivation not a sequence", info(pbes2Alg(seq(integer(1)))), 14, nullptr},
      {"no encryption scheme", info(pbes2Alg(seq(goodKdf()))), 15, nullptr},
      {"scheme not a sequence", info(pbes2Alg(seq(goodKdf() + integer(1)))), 17, nullptr},
      {"no key derivation OID", info(pbes2Alg(seq(seq(integer(1)) + aesScheme()))), 18, nullptr},
      {"not PBKDF2", info(pbes2Alg(seq(seq(oid("1.2.3.4")) + aesScheme()))), 20,
       "Expected PBKDF2 OID (1.2.840.113549.1.5.12)"},
      {"no PBKDF2 parameters", info(pbes2Alg(seq(seq(oid(kPbkdf2)) + aesScheme()))), 21, nullptr},
      {"PBKDF2 parameters not a sequence", info(pbes2Alg(seq(pbkdf2(integer(1)) + aesScheme()))), 23, nullptr},
      {"no salt", info(pbes2Alg(seq(pbkdf2(seq("")) + aesScheme()))), 24, nullptr},
      {"salt not octets", info(pbes2Alg(seq(pbkdf2(seq(integer(1))) + aesScheme()))), 25, nullptr},
      {"no count", info(pbes2Alg(seq(pbkdf2(seq(octets(kSalt8))) + aesScheme()))), 26, nullptr},
      {"count not an integer", info(pbes2Alg(seq(pbkdf2(seq(octets(kSalt8) + octets("1"))) + aesScheme()))), 27,
       nullptr},
      {"negative count", info(pbes2Alg(seq(pbkdf2(seq(octets(kSalt8) + integer(-5))) + aesScheme()))), 29, nullptr},
      {"huge count", info(pbes2Alg(seq(pbkdf2(seq(octets(kSalt8) + integer(0x7FFFFFFF))) + aesScheme()))), 29,
       "Iteration count out of range."},
      {"key length 0", info(pbes2Alg(seq(pbkdf2(seq(octets(kSalt8) + integer(1) + integer(0))) + aesScheme()))), 30,
       nullptr},
      {"unknown PRF",
       info(pbes2Alg(seq(pbkdf2(seq(octets(kSalt8) + integer(1) + seq(oid("1.2.840.113549.2.99")))) + aesScheme()))),
       28, "Unsupported PBKDF2 PRF."},
      {"no cipher OID", info(pbes2Alg(seq(goodKdf() + seq(integer(1))))), 31, nullptr},
      {"RC5", info(pbes2Alg(seq(goodKdf() + seq(oid("1.2.840.113549.3.9") + seq(integer(16)))))), 44,
       "RC5 not yet implemented"},
      {"unknown cipher", info(pbes2Alg(seq(goodKdf() + seq(oid("1.2.3.4") + octets(kIv16))))), 45,
       "Unrecognized Encryption OID"},
      {"RC2 without parameters", info(pbes2Alg(seq(goodKdf() + rc2Scheme("")))), 33, nullptr},
      {"RC2 parameters not a sequence", info(pbes2Alg(seq(goodKdf() + rc2Scheme(octets("x"))))), 35, nullptr},
      {"RC2 without version", info(pbes2Alg(seq(goodKdf() + rc2Scheme(seq(""))))), 36, nullptr},
      {"RC2 version not an integer", info(pbes2Alg(seq(goodKdf() + rc2Scheme(seq(octets("x")))))), 37, nullptr},
      {"RC2 version negative", info(pbes2Alg(seq(goodKdf() + rc2Scheme(seq(integer(-1)))))), 38, nullptr},
      {"RC2 without IV", info(pbes2Alg(seq(goodKdf() + rc2Scheme(seq(integer(58)))))), 39, nullptr},
      {"RC2 IV not octets", info(pbes2Alg(seq(goodKdf() + rc2Scheme(seq(integer(58) + integer(1)))))), 40, nullptr},
      {"AES without IV", info(pbes2Alg(seq(goodKdf() + seq(oid(kAes256))))), 2, nullptr},
      {"AES IV not octets", info(pbes2Alg(seq(goodKdf() + seq(oid(kAes256) + integer(1))))), 41, nullptr},
      {"PBES2 content form without data", seq(oid(kData) + pbes2Alg(seq(goodKdf() + aesScheme()))), 42, nullptr},
      {"PBES2 wrong password", good, 46, "Invalid padding in decrypted data."},
      {"PBES2 plain text not ASN.1", notAsn1, 47, nullptr},
      {"PBES2 plain text with bytes after it", pbes2Of(plainKey + "x", "right", 2, 256, 0, kIv16, kSalt8), 47, nullptr},
      {"PBES2 plain text not a SEQUENCE", pbes2Of(octets("key"), "right", 2, 256, 0, kIv16, kSalt8), 47, nullptr},
      {"unknown algorithm", info(seq(oid("1.2.3.4"))), 48, "Unrecognized OID"},
      {"PBE without parameters", info(seq(oid(kPbe3Des))), 49, nullptr},
      {"PBE parameters not a sequence", info(seq(oid(kPbe3Des) + integer(1))), 51, nullptr},
      {"PBE without salt", info(seq(oid(kPbe3Des) + seq(""))), 52, nullptr},
      {"PBE salt not octets", info(seq(oid(kPbe3Des) + seq(integer(1)))), 53, nullptr},
      {"PBE without count", info(seq(oid(kPbe3Des) + seq(octets(kSalt8)))), 54, nullptr},
      {"PBE count not an integer", info(seq(oid(kPbe3Des) + seq(octets(kSalt8) + octets("1")))), 55, nullptr},
      {"PBE huge count", info(seq(oid(kPbe3Des) + pbeParams(0x7FFFFFFF))), 57, "Iteration count out of range."},
      {"PBE content form without data", seq(oid(kData) + seq(oid(kPbe3Des) + pbeParams())), 58, nullptr},
      {"PBE data not octets", info(seq(oid(kPbe3Des) + pbeParams()), integer(1)), 59, nullptr},
      {"PKCS#12 PBE wrong password", info(seq(oid(kPbe3Des) + pbeParams()), octets(stringOf(p12))), 60,
       "Invalid padding in decrypted data."},
      {"PKCS#12 PBE plain text not ASN.1", info(seq(oid(kPbe3Des) + pbeParams()), octets(stringOf(p12junk))), 62,
       nullptr},
      {"PKCS#12 RC4 wrong password", info(seq(oid("1.2.840.113549.1.12.1.1") + pbeParams()), octets(stringOf(rc4))),
       62, nullptr},
      {"JKS wrong password", info(seq(oid(kJks) + derElement(0x05, "")), octets(derAt(stringOf(jks), {1}).substr(2))),
       80, "Password is incorrect."},
      {"PBES1 wrong password", info(seq(oid(kPbeMd5Des) + pbeParams()), octets(stringOf(pbes1))), 61,
       "Invalid padding in decrypted data."},
      {"MD5 triple DES wrong password", info(seq(oid(kMd5TripleDes) + pbeParams()), octets(stringOf(md5des3))), 61,
       "Invalid padding in decrypted data."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name selects the password: a name containing "wrong" gets the wrong one. A new case
    // must avoid that word unless it means this.
    const bool rightPassword = std::string(c.name).find("wrong") == std::string::npos;
    const auto start = std::chrono::steady_clock::now();
    const Decrypted r = decrypt(c.der, rightPassword ? "right" : "wrong");
    // The limit is aimed at the huge iteration counts: 0x7FFFFFFF rounds would run far longer than
    // 5 seconds, so the count has to be refused before the key derivation starts.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failPoint, c.failPoint) << r.log;
    // The output began with "stale" in the helper, so this shows that a failure leaves neither old
    // bytes nor partly decrypted ones.
    EXPECT_TRUE(r.plain.empty());
    if (c.message) {
      EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
  }
  // The same structures open with the right password.
  const std::pair<std::string, int> opened[] = {
      {good, 64},
      {info(seq(oid(kPbe3Des) + pbeParams()), octets(stringOf(p12))), 63},
      {stringOf(jks), 63},
      {info(seq(oid("1.2.840.113549.1.12.1.1") + pbeParams()), octets(stringOf(rc4))), 63},
      {info(seq(oid(kPbeMd5Des) + pbeParams()), octets(stringOf(pbes1))), 63},
      {info(seq(oid(kMd5TripleDes) + pbeParams()), octets(stringOf(md5des3))), 63},
  };
  // Counterpart to the wrong-password cases: the samples themselves are good, so those failures
  // came from the password. PBES2 ends at 64, the other schemes at 63.
  for (const auto& [der, point] : opened) {
    const Decrypted r = decrypt(der, "right");
    EXPECT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.failPoint, point);
    EXPECT_EQ(hexOf(r.plain), hexOf(plainKey));
  }
}

// PBKDF2 parameter forms, and the content-type form with [0] data.
TEST(Pkcs8DecryptTest, Pbes2ParameterForms) {
  const std::string plain = seq(integer(7) + octets("payload"));
  // Encrypts with the salt, IV and count 3 that the crafted parameters state; the two sides must
  // be changed together. The key length is given in bytes and passed on in bits, 32 becoming 256.
  auto encrypted = [&](const char* prf, int keyBytes) {
    ByteBuffer out;
    NullLog log;
    EXPECT_TRUE(pbes2Encrypt("pw", prf, 2, keyBytes * 8, 0, bufferOf(kSalt8), 3, bufferOf(kIv16), bufferOf(plain), out,
                             log));
    return stringOf(out);
  };
  // The pseudo-random function is an identifier followed by an ASN.1 NULL, tag 0x05 with no
  // content.
  const std::string sha256Prf = seq(oid("1.2.840.113549.2.9") + derElement(0x05, ""));
  const std::string sha1Prf = seq(oid("1.2.840.113549.2.7") + derElement(0x05, ""));
  const std::string sha224Prf = seq(oid("1.2.840.113549.2.8") + derElement(0x05, ""));
  // The ciphertext is passed apart from the parameters, so a case can state parameters that differ
  // from what was really used.
  auto structure = [&](const std::string& kdfParams, const std::string& ct) {
    return info(pbes2Alg(seq(pbkdf2(seq(kdfParams)) + aesScheme())), octets(ct));
  };
  const std::string head = octets(kSalt8) + integer(3);
  struct Case {
    const char* name;
    std::string der;
  };
  // Two defaults are covered. Without a PRF the data must open with HMAC-SHA1. Where the
  // parameters say 16 bytes but the cipher is AES-256, the cipher decides: the data was encrypted
  // with a 32-byte key and must still open. Tag 0x80 is the [0] that holds the data in the
  // content-type form.
  const Case cases[] = {
      {"key length and PRF", structure(head + integer(32) + sha256Prf, encrypted("sha256", 32))},
      {"PRF without key length", structure(head + sha256Prf, encrypted("sha256", 32))},
      {"hmacWithSHA1 written out", structure(head + sha1Prf, encrypted("sha1", 32))},
      {"hmacWithSHA224", structure(head + sha224Prf, encrypted("sha224", 32))},
      {"AES-256 whose key length says 16", structure(head + integer(16), encrypted("sha1", 32))},
      {"content-type form with [0] data",
       seq(oid(kData) + pbes2Alg(seq(pbkdf2(seq(head)) + aesScheme())) + derElement(0x80, encrypted("sha1", 32)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decrypted r = decrypt(c.der, "pw");
    EXPECT_TRUE(r.ok) << r.log;
    EXPECT_EQ(hexOf(r.plain), hexOf(plain));
  }
  // Content of the content-type form is handed back whole, whatever follows
  // its first element; a key must be one whole SEQUENCE.
  ByteBuffer tail;
  NullLog log;
  ASSERT_TRUE(pbes2Encrypt("pw", "sha1", 2, 256, 0, bufferOf(kSalt8), 3, bufferOf(kIv16), bufferOf(plain + "tail"),
                           tail, log));
  const std::string alg = pbes2Alg(seq(pbkdf2(seq(head)) + aesScheme()));
  // Both calls get the same ciphertext and algorithm, and only the wrapper differs. As content the
  // trailing "tail" is returned with the rest; as a key it is refused at 47, because bytes follow
  // the SEQUENCE.
  const Decrypted content = decrypt(seq(oid(kData) + alg + derElement(0x80, stringOf(tail))), "pw");
  EXPECT_TRUE(content.ok) << content.log;
  EXPECT_EQ(content.plain, plain + "tail");
  const Decrypted key = decrypt(info(alg, octets(stringOf(tail))), "pw");
  EXPECT_FALSE(key.ok);
  EXPECT_EQ(key.failPoint, 47);
}

TEST(Pkcs8DecryptTest, PlainKeysLoadOnlyIntoAKeyObject) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is missing";
  const fs::path dir = ks::test::MakeTempDir("pkcs8_plain");
  ASSERT_TRUE(openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-outform", "DER", "-out",
                       (dir / "k.der").string()},
                      dir / "stdout"));
  const std::string plain = ks::test::ReadFile(dir / "k.der");
  // An unencrypted key is accepted when there is a key object to load it into, and the password
  // plays no part. Without one the next call has to fail, since nothing was decrypted.
  const Decrypted withKey = decrypt(plain, "", true);
  EXPECT_TRUE(withKey.ok && withKey.keyLoaded) << withKey.log;
  EXPECT_FALSE(decrypt(plain, "").ok);

  AsymKey key;
  MultiString pw("pw");
  VexmoorLog log;
  // The real EC key is used here, not the outline from the crafted tests, since pkcs8DerToKey has
  // to load it.
  ByteBuffer der = bufferOf(pbes2Of(plain, "pw", 2, 128, 0, kIv16, kSalt8));
  EXPECT_TRUE(pkcs8DerToKey(der, pw, key, log)) << logText(log);
  EXPECT_TRUE(key.isEcc());
  MultiString wrong("wrong");
  // The same key object is used again on purpose: a failed load must empty it, so that a caller
  // who overlooks the result does not go on with the earlier key.
  EXPECT_FALSE(pkcs8DerToKey(der, wrong, key, log));
  EXPECT_TRUE(key.isEmpty());
  // Mostly the pad fails (46); a random key's pad that checks by chance is
  // caught when the bytes are no key.
  const std::string text = logText(log);
  EXPECT_TRUE(text.find("failPoint: 46") != std::string::npos || text.find("failPoint: 47") != std::string::npos ||
              text.find("Password may be incorrect.") != std::string::npos)
      << text;
}

// Two layouts count as encrypted: an algorithm followed by data, and the data content type
// followed by an algorithm, where the data may be absent. A leading version number marks a plain
// key. Another content type, a lone algorithm or four elements are refused as well.
TEST(Pkcs8EncryptedTest, RecognisesTheEncryptedForms) {
  const std::string alg = seq(oid(kPbe3Des) + pbeParams());
  const std::pair<std::string, bool> cases[] = {
      {info(alg), true},
      {seq(oid(kData) + alg + octets("x")), true},
      {seq(oid(kData) + alg), true},
      {seq(integer(0) + alg + octets("x")), false},
      {seq(oid("1.2.3") + alg + octets("x")), false},
      {seq(alg), false},
      {seq(alg + octets("x") + octets("y") + octets("z")), false},
  };
  for (const auto& [der, encrypted] : cases) {
    SCOPED_TRACE(hexOf(der));
    NullLog log;
    std::uint32_t consumed = 0;
    AsnHold node(DecodeToAsn(reinterpret_cast<const std::uint8_t*>(der.data()), static_cast<std::uint32_t>(der.size()),
                             consumed, log));
    ASSERT_TRUE(node);
    EXPECT_EQ(isPkcs8Encrypted(*node.get(), log), encrypted);
  }
}

TEST(Pkcs8EncryptedTest, JksProtectorSizesAndPassword) {
  MultiString pw("jks pw");
  ByteBuffer out;
  VexmoorLog log;
  // The protector needs at least 17 bytes of plain text, so 16 is refused and 17 is the smallest
  // input that works.
  EXPECT_FALSE(jksEncrypt(pw, bufferOf(std::string(16, 'a')), out, log));
  ASSERT_TRUE(jksEncrypt(pw, bufferOf(std::string(17, 'a')), out, log));
  // The protection adds 40 bytes, a 20-byte salt in front and a 20-byte SHA-1 digest behind, so 17
  // bytes become 57.
  EXPECT_EQ(out.getSize(), 57u);
  ByteBuffer plain;
  ASSERT_TRUE(jksDecrypt(pw, out, plain, log));
  EXPECT_EQ(stringOf(plain), std::string(17, 'a'));
  EXPECT_TRUE(plain.isSecure());
  // 56 bytes: refused without a message.
  VexmoorLog quiet;
  // 56 bytes would leave 16 for the key after the 40 of protection, one below the minimum. The
  // input is rejected for its size before any password check, so the log must not blame the
  // password.
  EXPECT_FALSE(jksDecrypt(pw, bufferOf(std::string(56, 'a')), plain, quiet));
  EXPECT_EQ(logText(quiet).find("Password"), std::string::npos);
  // A wrong password, and a changed byte, are caught by the digest.
  MultiString wrong("jks pW");
  // Old content is added again to show that a failed decryption clears the output.
  plain.append("stale", 5);
  EXPECT_FALSE(jksDecrypt(wrong, out, plain, log));
  EXPECT_TRUE(plain.isEmpty());
  EXPECT_NE(logText(log).find("Password is incorrect."), std::string::npos);
  // Byte 25 lies in the encrypted part, which spans bytes 20 to 36 between salt and digest. The
  // password is right this time, so the digest is what catches the change.
  out.getData()[25] ^= 1;
  EXPECT_FALSE(jksDecrypt(pw, out, plain, log));
}

// The byte form of PBES passwords: the ANSI bytes when the code page holds
// the text, else UTF-8.
TEST(Pkcs8EncryptedTest, PbePasswordBytes) {
  // In the third case the code page has both ä and the euro sign, giving the single bytes E4 and
  // 80. In the last one a Cyrillic letter does not fit, so the whole text stays UTF-8, including
  // the ä that would have fitted alone. The two encodings are not mixed within one password.
  const std::pair<const char*, std::string> cases[] = {
      {"pw", "pw"},
      {"", ""},
      {"p\xC3\xA4ss \xE2\x82\xAC", "p\xE4ss \x80"},
      {"\xD0\xBF\xD0\xB0", "\xD0\xBF\xD0\xB0"},
      {"a\xC3\xA4\xD0\xBF", "a\xC3\xA4\xD0\xBF"},
  };
  for (const auto& [utf8, bytes] : cases) {
    SCOPED_TRACE(utf8);
    MultiString pw(utf8);
    CharBuilder out;
    ASSERT_TRUE(pbePasswordBytes(pw, out));
    // Built with the stated size, so the comparison also covers the length of the result.
    EXPECT_EQ(hexOf(std::string(out.getString(), out.getSize())), hexOf(bytes));
    // The conversion has to mark both strings as secure, the password passed in as well as the
    // bytes made from it.
    EXPECT_TRUE(pw.isSecure() && out.isSecure());
  }
}

}  // namespace
