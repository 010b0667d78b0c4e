// The key container's encrypted forms with the PKI layer linked, as a user
// links the two libraries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/toolkit/pki/pkcs_support.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/pkcs8_encrypted.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/private_key_impl.h"

namespace {

using namespace pkcstest;

class KeyContainerPkcs8Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!haveOpenssl()) return;
    dir = new fs::path(ks::test::MakeTempDir("key_pkcs8"));
    const std::vector<std::vector<std::string>> keys = {
        {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"},
        {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"},
        {"-algorithm", "ED25519"},
    };
    ok = makePeerKeys(*dir, keys);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    if (!haveOpenssl()) GTEST_SKIP() << "openssl is missing";
    ASSERT_TRUE(ok);
  }
  static std::string pem(std::size_t i) { return peerKeyFile(*dir, i, ".pem"); }
  static std::string der(std::size_t i) { return peerKeyFile(*dir, i, ".der"); }
  static std::string plainOf(const AsymKey& key) {
    ByteBuffer out;
    NullLog log;
    key.toPrivKeyDer(false, out, log);
    return stringOf(out);
  }
  static fs::path* dir;
  static bool ok;
};

fs::path* KeyContainerPkcs8Test::dir = nullptr;
bool KeyContainerPkcs8Test::ok = false;

TEST_F(KeyContainerPkcs8Test, LoadAnyDerPwOpensOpensslFiles) {
  const std::vector<std::vector<std::string>> schemes = {
      {"-v2", "aes-256-cbc", "-v2prf", "hmacWithSHA256"},
      {"-v1", "PBE-SHA1-3DES"},
      {"-v1", "PBE-SHA1-RC4-128", "-provider", "legacy", "-provider", "default"},
  };
  for (std::size_t k = 0; k < 3; ++k)
    for (const auto& scheme : schemes) {
      SCOPED_TRACE("key " + std::to_string(k) + " " + scheme[1]);
      std::vector<std::string> args = {"pkcs8", "-topk8", "-in", pem(k), "-passout", "pass:open sesame",
                                       "-outform", "DER", "-out", (*dir / "enc.der").string()};
      args.insert(args.end(), scheme.begin(), scheme.end());
      ASSERT_TRUE(openssl(args, *dir / "stdout"));
      const ByteBuffer enc = bufferOf(ks::test::ReadFile(*dir / "enc.der"));
      AsymKey key;
      VexmoorLog log;
      ASSERT_TRUE(key.loadAnyDerPw(enc, "open sesame", log)) << logText(log);
      EXPECT_TRUE(key.isPrivateKey());
      EXPECT_EQ(hexOf(plainOf(key)), hexOf(ks::test::ReadFile(der(k))));
      EXPECT_FALSE(key.loadAnyDerPw(enc, "open sesame!", log));
      EXPECT_TRUE(key.isEmpty());
    }
}

TEST_F(KeyContainerPkcs8Test, EncryptedPemOpensInOpensslAndHere) {
  struct Writer {
    int cipherId;
    int keyBits;
    int blockSize;
  };
  const Writer writers[] = {{2, 128, 16}, {2, 192, 16}, {2, 256, 16}, {7, 192, 8}};
  for (std::size_t k = 0; k < 3; ++k)
    for (const Writer& w : writers) {
      SCOPED_TRACE("key " + std::to_string(k) + " cipher " + std::to_string(w.cipherId) + "/" +
                   std::to_string(w.keyBits));
      AsymKey key;
      VexmoorLog log;
      ASSERT_TRUE(key.loadAnyDer(bufferOf(ks::test::ReadFile(der(k))), log)) << logText(log);
      CharBuilder text;
      ASSERT_TRUE(key.toPrivateKeyEncryptedPem(false, "pem pw", w.cipherId, w.keyBits, w.blockSize, text, log))
          << logText(log);
      const std::string pemText(text.getString(), text.getSize());
      EXPECT_NE(pemText.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
      ks::test::WriteFile(*dir / "ours.pem", pemText);
      EXPECT_TRUE(openssl({"pkey", "-in", (*dir / "ours.pem").string(), "-passin", "pass:pem pw", "-check", "-noout"},
                          *dir / "stdout"));
      AsymKey back;
      ASSERT_TRUE(back.loadPem(1, text, "pem pw", log)) << logText(log);
      EXPECT_EQ(plainOf(back), plainOf(key));
    }
}

TEST_F(KeyContainerPkcs8Test, JksProtectedKeyLoadsWithItsPassword) {
  MultiString password("jks pw");
  ByteBuffer protectedKey;
  VexmoorLog log;
  const ByteBuffer plain = bufferOf(ks::test::ReadFile(der(1)));
  ASSERT_TRUE(encapsulateJks(plain, password, protectedKey, log));
  AsymKey key;
  ASSERT_TRUE(key.loadAnyDerPw(protectedKey, "jks pw", log)) << logText(log);
  EXPECT_EQ(plainOf(key), stringOf(plain));
  EXPECT_FALSE(key.loadAnyDerPw(protectedKey, "jks pW", log));
  EXPECT_NE(logText(log).find("Password is incorrect."), std::string::npos);
}

// One reference to a private-key object.
class PrivateKey {
 public:
  PrivateKey() : m_impl(PrivateKeyImpl::create()) {}
  ~PrivateKey() { ImplBase::releaseChecked(m_impl); }
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  PrivateKeyImpl* operator->() const { return m_impl; }
  std::string pkcs8() const {
    AsymKey key;
    NullLog log;
    ByteBuffer out;
    if (m_impl->copyKeyTo(key, log)) key.toPrivKeyDer(false, out, log);
    return stringOf(out);
  }

 private:
  PrivateKeyImpl* m_impl;
};

TEST_F(KeyContainerPkcs8Test, PrivateKeyObjectLoadsEveryScheme) {
  const std::vector<std::string> legacy = {"-provider", "legacy", "-provider", "default"};
  const std::vector<std::vector<std::string>> schemes = {
      {"-v2", "aes-192-cbc", "-v2prf", "hmacWithSHA512"}, {"-v2", "des3"}, {"-v1", "PBE-SHA1-2DES"},
      {"-v1", "PBE-SHA1-RC2-40"}, {"-v1", "PBE-MD5-DES"}, {"-v1", "PBE-SHA1-RC4-40"},
  };
  for (std::size_t k = 0; k < 2; ++k)
    for (const auto& scheme : schemes)
      for (const char* form : {"DER", "PEM"}) {
        SCOPED_TRACE("key " + std::to_string(k) + " " + scheme[1] + " " + form);
        std::vector<std::string> args = {"pkcs8", "-topk8", "-in", pem(k), "-passout", "pass:obj pw",
                                         "-outform", form, "-out", (*dir / "enc").string()};
        args.insert(args.end(), scheme.begin(), scheme.end());
        if (scheme[0] == "-v1") args.insert(args.end(), legacy.begin(), legacy.end());
        ASSERT_TRUE(openssl(args, *dir / "stdout"));
        const ByteBuffer bytes = bufferOf(ks::test::ReadFile(*dir / "enc"));
        PrivateKey key;
        VexmoorLog log;
        ASSERT_TRUE(key->loadPrivateKey(bytes, "obj pw", 3, log)) << logText(log);
        EXPECT_EQ(hexOf(key.pkcs8()), hexOf(ks::test::ReadFile(der(k))));
        EXPECT_FALSE(key->loadPrivateKey(bytes, "obj pW", 3, log));
      }
}

// The protected key of a JKS entry: ours round-trips, keytool's loads.
TEST_F(KeyContainerPkcs8Test, JksProtectedKeyOfThePrivateKeyObject) {
  PrivateKey key;
  VexmoorLog log;
  ASSERT_TRUE(key->loadAnyDer(bufferOf(ks::test::ReadFile(der(0))), log)) << logText(log);
  ByteBuffer entry;
  ASSERT_TRUE(key->toJksProtectedKey("entry pw", entry, log)) << logText(log);
  PrivateKey back;
  ASSERT_TRUE(back->loadPrivateKey(entry, "entry pw", 3, log)) << logText(log);
  EXPECT_EQ(back.pkcs8(), key.pkcs8());
  EXPECT_FALSE(back->loadPrivateKey(entry, "entry PW", 3, log));
  EXPECT_NE(logText(log).find("Password is incorrect."), std::string::npos);
  PrivateKey empty;
  EXPECT_FALSE(empty->toJksProtectedKey("entry pw", entry, log));
  EXPECT_NE(logText(log).find("Failed to get PKCS8 bytes."), std::string::npos);

  if (!ks::test::haveProgram("keytool")) GTEST_SKIP() << "keytool is missing";
  const std::string entry2 = keytoolKeyEntry(*dir, {"-keyalg", "RSA", "-keysize", "2048"}, "keypass");
  ASSERT_FALSE(entry2.empty());
  PrivateKey fromKeytool;
  ASSERT_TRUE(fromKeytool->loadPrivateKey(bufferOf(entry2), "keypass", 3, log)) << logText(log);
  EXPECT_FALSE(fromKeytool.pkcs8().empty());
}

}  // namespace
