// Differential tests both ways with OpenSSL (genpkey, pkey, rsa, pkeyutl)
// and Python's cryptography: keys of theirs load here and ours are their
// DER byte for byte; v1.5 and PSS signatures and v1.5 and OAEP encryptions
// made on one side verify or decrypt on the other. Messages come from a
// fixed seed; the peers' own randomness (salts, padding) cannot make a
// correct implementation fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "tests/support/run_program.h"
#include "tests/toolkit/pubkey/peer_util.h"
#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"

namespace fs = std::filesystem;
using namespace pubkey_test;
using ks::test::haveProgram;
using ks::test::ReadFile;
using ks::test::runProgram;
using ks::test::WriteFile;

namespace {

// The four DER forms of one key, as a peer wrote them.
struct KeyFiles {
  std::string name;
  fs::path pkcs1, pkcs8, spki, rsaPublic;
};

// Keys made once for the suite: a 2048-bit one and a 1024-bit one with
// public exponent 3.
class RsaOpenssl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!haveProgram("openssl")) return;
    dir_ = new fs::path(ks::test::MakeTempDir("rsa_openssl"));
    keys_ = new std::vector<KeyFiles>();
    const fs::path log = *dir_ / "log.txt";
    for (const auto& [name, bits, exponent] :
         {std::tuple<const char*, const char*, const char*>{"k2048", "2048", "65537"}, {"k1024e3", "1024", "3"}}) {
      const fs::path pem = *dir_ / (std::string(name) + ".pem");
      KeyFiles k{name, *dir_ / (std::string(name) + ".p1"), *dir_ / (std::string(name) + ".p8"),
                 *dir_ / (std::string(name) + ".spki"), *dir_ / (std::string(name) + ".pub1")};
      ASSERT_TRUE(openssl({"genpkey", "-quiet", "-algorithm", "RSA", "-pkeyopt", std::string("rsa_keygen_bits:") + bits, "-pkeyopt",
                           std::string("rsa_keygen_pubexp:") + exponent, "-out", pem.string()},
                          log));
      ASSERT_TRUE(openssl({"pkcs8", "-topk8", "-nocrypt", "-in", pem.string(), "-outform", "DER", "-out",
                           k.pkcs8.string()},
                          log));
      ASSERT_TRUE(openssl({"rsa", "-in", pem.string(), "-traditional", "-outform", "DER", "-out", k.pkcs1.string()}, log));
      ASSERT_TRUE(openssl({"pkey", "-in", pem.string(), "-pubout", "-outform", "DER", "-out", k.spki.string()}, log));
      ASSERT_TRUE(openssl({"rsa", "-in", pem.string(), "-RSAPublicKey_out", "-outform", "DER", "-out",
                           k.rsaPublic.string()},
                          log));
      keys_->push_back(k);
    }
  }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!keys_ || keys_->size() != 2) GTEST_SKIP() << "openssl not found";
  }

  static fs::path* dir_;
  static std::vector<KeyFiles>* keys_;
};

fs::path* RsaOpenssl::dir_ = nullptr;
std::vector<KeyFiles>* RsaOpenssl::keys_ = nullptr;

// Every form loads, and every form we write is the peer's own.
void checkKeyForms(const KeyFiles& k) {
  NullLog log;
  const ByteBuffer pkcs1 = fileBytes(k.pkcs1), pkcs8 = fileBytes(k.pkcs8), spki = fileBytes(k.spki),
                   rsaPublic = fileBytes(k.rsaPublic);
  CharBuilder privateId, publicId;
  for (const ByteBuffer* der : {&pkcs1, &pkcs8}) {
    AsymKey key;
    ASSERT_TRUE(key.loadAnyDer(*der, log)) << k.name;
    EXPECT_TRUE(key.isRsa() && key.isPrivateKey()) << k.name;
    ByteBuffer out;
    ASSERT_TRUE(key.toPrivKeyDer(true, out, log));
    EXPECT_TRUE(out.isSecure());
    EXPECT_TRUE(out.equals(pkcs1)) << k.name << " PKCS#1 private";
    ASSERT_TRUE(key.toPrivKeyDer(false, out, log));
    EXPECT_TRUE(out.equals(pkcs8)) << k.name << " PKCS#8";
    ASSERT_TRUE(key.toPubKeyDer(true, out, log));
    EXPECT_TRUE(out.equals(rsaPublic)) << k.name << " PKCS#1 public";
    ASSERT_TRUE(key.toPubKeyDer(false, out, log));
    EXPECT_TRUE(out.equals(spki)) << k.name << " SPKI";
    ASSERT_TRUE(key.getKeyId64(privateId, log));
    // The container's fingerprint is the base64 of MD5 over the PKCS#1 DER.
    CharBuilder fingerprint, want;
    std::uint8_t md5[16];
    Hasher::hashToBuffer(pkcs1.getData(), pkcs1.getSize(), HashId::kMd5, md5);
    want.appendBase64(md5, 16);
    ASSERT_TRUE(key.getPrivateKeyFingerprint(fingerprint, log));
    EXPECT_STREQ(fingerprint.getString(), want.getString());
  }
  for (const ByteBuffer* der : {&spki, &rsaPublic}) {
    AsymKey key;
    ASSERT_TRUE(key.loadAnyDer(*der, log)) << k.name;
    EXPECT_FALSE(key.isPrivateKey());
    ByteBuffer out;
    EXPECT_FALSE(key.toPrivKeyDer(true, out, log));
    ASSERT_TRUE(key.toPubKeyDer(false, out, log));
    EXPECT_TRUE(out.equals(spki)) << k.name << " SPKI";
    ASSERT_TRUE(key.getKeyId64(publicId, log));
    EXPECT_STREQ(publicId.getString(), privateId.getString()) << k.name;
  }
  EXPECT_GT(publicId.getSize(), 100u);
}

TEST_F(RsaOpenssl, KeysLoadAndOursAreTheirsByteForByte) {
  for (const KeyFiles& k : *keys_) checkKeyForms(k);
  // And openssl reads what we write.
  NullLog log;
  AsymKey key;
  ASSERT_TRUE(key.loadAnyDer(fileBytes((*keys_)[0].pkcs8), log));
  ByteBuffer ours;
  ASSERT_TRUE(key.toPrivKeyDer(true, ours, log));
  WriteFile(*dir_ / "ours.p1", str(ours));
  EXPECT_TRUE(openssl({"rsa", "-inform", "DER", "-in", (*dir_ / "ours.p1").string(), "-check", "-noout"},
                      *dir_ / "check.txt"));
}

struct SigMode {
  const char* name;
  int hashId;
  const char* md;
  bool pss;
  int saltLength;  // -1: the signer's default
};

const SigMode kSigModes[] = {
    {"v1.5 SHA-256", HashId::kSha256, "sha256", false, 0}, {"v1.5 SHA-1", HashId::kSha1, "sha1", false, 0},
    {"v1.5 SHA-224", HashId::kSha224, "sha224", false, 0}, {"PSS SHA-256 salt 32", HashId::kSha256, "sha256", true, 32},
    {"PSS SHA-256 default", HashId::kSha256, "sha256", true, -1}, {"PSS SHA-1 default", HashId::kSha1, "sha1", true, -1},
};

std::vector<std::string> sigOptions(const SigMode& m, bool signing) {
  std::vector<std::string> o = {"-pkeyopt", std::string("digest:") + m.md};
  if (m.pss) {
    o.insert(o.end(), {"-pkeyopt", "rsa_padding_mode:pss"});
    if (m.saltLength >= 0)
      o.insert(o.end(), {"-pkeyopt", "rsa_pss_saltlen:" + std::to_string(m.saltLength)});
    else if (!signing)
      o.insert(o.end(), {"-pkeyopt", "rsa_pss_saltlen:auto"});
  }
  return o;
}

TEST_F(RsaOpenssl, SignaturesVerifyBothWays) {
  const KeyFiles& k = (*keys_)[0];
  NullLog log;
  AsymKey key;
  ASSERT_TRUE(key.loadAnyDer(fileBytes(k.pkcs8), log));
  const RsaKey& rsa = *key.getRsaKey();
  std::mt19937 rng(7001);
  const fs::path digestFile = *dir_ / "digest", sigFile = *dir_ / "sig", out = *dir_ / "pkeyutl.txt";
  for (const SigMode& m : kSigModes) {
    for (int i = 0; i < 4; ++i) {
      std::vector<std::uint8_t> msg(rng() % 300);
      for (auto& b : msg) b = std::uint8_t(rng());
      const auto digest = digestOf(m.hashId, msg);
      WriteFile(digestFile, std::string(digest.begin(), digest.end()));
      // Ours there.
      ByteBuffer sig;
      ASSERT_TRUE(padAndSignHash(digest.data(), std::uint32_t(digest.size()), m.pss ? 3 : 1, m.hashId, m.saltLength,
                                 rsa, 1, false, sig, log))
          << m.name;
      WriteFile(sigFile, str(sig));
      std::vector<std::string> verify = {"pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", k.spki.string(),
                                         "-in", digestFile.string(), "-sigfile", sigFile.string()};
      for (const auto& o : sigOptions(m, false)) verify.push_back(o);
      EXPECT_TRUE(openssl(verify, out)) << m.name << " case " << i << ": openssl refused our signature";
      // Theirs here.
      std::vector<std::string> sign = {"pkeyutl", "-sign", "-keyform", "DER", "-inkey", k.pkcs8.string(),
                                       "-in", digestFile.string(), "-out", sigFile.string()};
      for (const auto& o : sigOptions(m, true)) sign.push_back(o);
      ASSERT_TRUE(openssl(sign, out)) << m.name;
      const ByteBuffer theirs = fileBytes(sigFile);
      bool valid = false;
      if (m.pss) {
        EXPECT_TRUE(verifyRsaPss(theirs.getData(), theirs.getSize(), digest.data(), std::uint32_t(digest.size()),
                                 m.hashId, m.hashId, m.saltLength, rsa, log))
            << m.name << " case " << i;
        ByteBuffer none;
        EXPECT_TRUE(unsignSslSig(theirs.getData(), theirs.getSize(), digest.data(), std::uint32_t(digest.size()), rsa,
                                 3, m.hashId, none, log));
      } else {
        EXPECT_EQ(hexOf(theirs), hexOf(sig)) << m.name << ": v1.5 signatures are deterministic";
      }
      EXPECT_TRUE(verifyHash(theirs.getData(), theirs.getSize(), digest.data(), std::uint32_t(digest.size()),
                             m.hashId, m.pss ? 3 : 1, m.hashId, valid, rsa, log));
      EXPECT_TRUE(valid) << m.name << " case " << i << ": we refused openssl's signature";
    }
  }
}

struct EncMode {
  const char* name;
  bool oaep;
  int hashId;
  const char* md;
  std::uint32_t maxData;
};

const EncMode kEncModes[] = {{"v1.5", false, 0, "", 245},
                             {"OAEP SHA-1", true, HashId::kSha1, "sha1", 214},
                             {"OAEP SHA-256", true, HashId::kSha256, "sha256", 190}};

std::vector<std::string> encOptions(const EncMode& m) {
  if (!m.oaep) return {"-pkeyopt", "rsa_padding_mode:pkcs1"};
  return {"-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", std::string("rsa_oaep_md:") + m.md, "-pkeyopt",
          std::string("rsa_mgf1_md:") + m.md};
}

TEST_F(RsaOpenssl, EncryptionsDecryptBothWays) {
  const KeyFiles& k = (*keys_)[0];
  NullLog log;
  const ByteBuffer spki = fileBytes(k.spki), pkcs1 = fileBytes(k.pkcs1);
  std::mt19937 rng(7002);
  const fs::path in = *dir_ / "plain", ct = *dir_ / "ct", pt = *dir_ / "pt", out = *dir_ / "pkeyutl.txt";
  for (const EncMode& m : kEncModes) {
    for (int i = 0; i < 4; ++i) {
      // From one byte up to the longest the padding allows.
      const std::uint32_t len = i == 3 ? m.maxData : 1 + rng() % m.maxData;
      ByteBuffer data;
      for (std::uint32_t j = 0; j < len; ++j) data.appendByte(std::uint8_t(rng()));
      ByteBuffer ours;
      ASSERT_TRUE(simpleEncrypt(spki, m.hashId, m.hashId, !m.oaep, data, ours, log)) << m.name;
      ASSERT_EQ(ours.getSize(), 256u);
      WriteFile(ct, str(ours));
      std::vector<std::string> decrypt = {"pkeyutl", "-decrypt", "-keyform", "DER", "-inkey", k.pkcs8.string(),
                                          "-in", ct.string(), "-out", pt.string()};
      for (const auto& o : encOptions(m)) decrypt.push_back(o);
      ASSERT_TRUE(openssl(decrypt, out)) << m.name << " case " << i;
      EXPECT_EQ(ReadFile(pt), str(data)) << m.name << " case " << i;

      WriteFile(in, str(data));
      std::vector<std::string> encrypt = {"pkeyutl", "-encrypt", "-pubin", "-keyform", "DER", "-inkey",
                                          k.spki.string(), "-in", in.string(), "-out", ct.string()};
      for (const auto& o : encOptions(m)) encrypt.push_back(o);
      ASSERT_TRUE(openssl(encrypt, out)) << m.name;
      const ByteBuffer theirs = fileBytes(ct);
      ByteBuffer plain;
      ASSERT_TRUE(rsaDecryptWithDerKey(pkcs1, theirs.getData(), theirs.getSize(), m.oaep, m.hashId, m.hashId, nullptr,
                                       0, plain, log))
          << m.name << " case " << i;
      EXPECT_EQ(hexOf(plain), hexOf(data)) << m.name << " case " << i;
    }
  }
}

// Python's cryptography makes a key and writes its four forms; they load
// here; then it reads the forms we write and compares the numbers.
const char kPythonScript[] = R"(import sys, os
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives import serialization as s
d = sys.argv[2]
if sys.argv[1] == 'make':
    k = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    pub = k.public_key()
    open(os.path.join(d, 'py.p1'), 'wb').write(k.private_bytes(s.Encoding.DER, s.PrivateFormat.TraditionalOpenSSL, s.NoEncryption()))
    open(os.path.join(d, 'py.p8'), 'wb').write(k.private_bytes(s.Encoding.DER, s.PrivateFormat.PKCS8, s.NoEncryption()))
    open(os.path.join(d, 'py.spki'), 'wb').write(pub.public_bytes(s.Encoding.DER, s.PublicFormat.SubjectPublicKeyInfo))
    open(os.path.join(d, 'py.pub1'), 'wb').write(pub.public_bytes(s.Encoding.DER, s.PublicFormat.PKCS1))
else:
    want = s.load_der_private_key(open(os.path.join(d, 'py.p1'), 'rb').read(), None).private_numbers()
    for name in ('ours.p1', 'ours.p8'):
        got = s.load_der_private_key(open(os.path.join(d, name), 'rb').read(), None).private_numbers()
        assert got == want, name
    for name in ('ours.spki', 'ours.pub1'):
        pub = s.load_der_public_key(open(os.path.join(d, name), 'rb').read())
        assert pub.public_numbers() == want.public_numbers, name
    print('ok')
)";

TEST(RsaPython, KeysLoadBothWays) {
  if (std::system("python3 -c 'import cryptography' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "Python cryptography not found";
  const fs::path dir = ks::test::MakeTempDir("rsa_python");
  WriteFile(dir / "keys.py", kPythonScript);
  ASSERT_EQ(runProgram({"python3", (dir / "keys.py").string(), "make", dir.string()}, dir / "make.txt"), 0);
  KeyFiles k{"python", dir / "py.p1", dir / "py.p8", dir / "py.spki", dir / "py.pub1"};
  checkKeyForms(k);
  NullLog log;
  AsymKey key;
  ASSERT_TRUE(key.loadAnyDer(fileBytes(k.pkcs8), log));
  ByteBuffer der;
  ASSERT_TRUE(key.toPrivKeyDer(true, der, log));
  WriteFile(dir / "ours.p1", str(der));
  ASSERT_TRUE(key.toPrivKeyDer(false, der, log));
  WriteFile(dir / "ours.p8", str(der));
  ASSERT_TRUE(key.toPubKeyDer(false, der, log));
  WriteFile(dir / "ours.spki", str(der));
  ASSERT_TRUE(key.toPubKeyDer(true, der, log));
  WriteFile(dir / "ours.pub1", str(der));
  ASSERT_EQ(runProgram({"python3", (dir / "keys.py").string(), "check", dir.string()}, dir / "check.txt"), 0);
  EXPECT_EQ(ReadFile(dir / "check.txt"), "ok\n");
}

}  // namespace
