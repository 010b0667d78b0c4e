// The public key store class forwards to its implementation: stores saved
// and loaded through byte data, byte-data objects and encoded text, entries
// read and edited, PEM objects made from stores and stores from PEM
// objects, and the members that wait for other public classes.
#include "toolkit/api/vx_java_key_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/api/vx_bin_data.h"
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_pem.h"
#include "toolkit/api/vx_string.h"
#include "toolkit/api/vx_string_builder.h"

namespace {

std::string text(const char* s) { return s ? s : "<null>"; }

TEST(VxJavaKeyStore, SecretKeysThroughEveryLoadAndSave) {
  std::unique_ptr<VxJavaKeyStore> ks(VxJavaKeyStore::createNew());
  EXPECT_TRUE(ks->get_KeyedDigestRequired());
  EXPECT_TRUE(ks->get_ChainToRootRequired());
  ks->put_ChainToRootRequired(false);
  EXPECT_FALSE(ks->get_ChainToRootRequired());
  ASSERT_TRUE(ks->AddSecretKey("00112233445566778899aabbccddeeff", "hex", "AES", "one", "keypw"));
  ASSERT_TRUE(ks->AddSecretKey("ffeeddccbbaa99887766554433221100", "hex", "AES", "two", "keypw"));
  EXPECT_FALSE(ks->AddSecretKey("0011", "hex", "AES", "short", "keypw"));
  EXPECT_FALSE(ks->get_LastMethodSuccess());
  EXPECT_NE(text(ks->lastErrorText()).find("Invalid secret key."), std::string::npos);
  EXPECT_EQ(ks->get_NumSecretKeys(), 2);

  VxByteData bytes;
  ASSERT_TRUE(ks->ToBinary("storepw", &bytes));
  EXPECT_TRUE(ks->get_LastMethodSuccess());
  const std::string encoded = text(ks->toEncodedString("storepw", "base64"));
  std::unique_ptr<VxBinData> bd(VxBinData::createNew());
  ASSERT_TRUE(bd->AppendEncoded(encoded.c_str(), "base64"));

  struct Load {
    const char* name;
    const char* context;
    bool (*load)(VxJavaKeyStore&, VxByteData&, VxBinData&, const std::string&, const char* password);
  };
  const Load loads[] = {
      {"LoadBinary", "LoadFile",
       [](VxJavaKeyStore& k, VxByteData& b, VxBinData&, const std::string&, const char* pw) {
         return k.LoadBinary(pw, &b);
       }},
      {"LoadBd", "LoadBd",
       [](VxJavaKeyStore& k, VxByteData&, VxBinData& d, const std::string&, const char* pw) {
         return k.LoadBd(pw, &d);
       }},
      {"LoadEncoded", "LoadFile",
       [](VxJavaKeyStore& k, VxByteData&, VxBinData&, const std::string& e, const char* pw) {
         return k.LoadEncoded(pw, e.c_str(), "base64");
       }},
  };
  for (const Load& l : loads) {
    VxJavaKeyStore back;
    EXPECT_FALSE(l.load(back, bytes, *bd, encoded, "wrong")) << l.name;
    EXPECT_NE(text(back.lastErrorText()).find(l.context), std::string::npos) << l.name;
    ASSERT_TRUE(l.load(back, bytes, *bd, encoded, "storepw")) << l.name << text(back.lastErrorText());
    EXPECT_EQ(back.get_NumSecretKeys(), 2) << l.name;
    EXPECT_EQ(text(back.getSecretKeyAlias(1)), "two") << l.name;
    EXPECT_EQ(text(back.getSecretKey("keypw", 0, "hex")), "00112233445566778899AABBCCDDEEFF") << l.name;
    EXPECT_EQ(back.getSecretKey("otherpw", 0, "hex"), nullptr) << l.name;
    EXPECT_FALSE(back.get_LastMethodSuccess()) << l.name;
  }
  EXPECT_FALSE(ks->LoadBinary("storepw", nullptr));
  EXPECT_FALSE(ks->LoadBd("storepw", nullptr));
  EXPECT_FALSE(ks->ToBinary("storepw", nullptr));
  EXPECT_EQ(ks->get_NumSecretKeys(), 2);
}

TEST(VxJavaKeyStore, PemToStoreAndBack) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is missing";
  const auto dir = ks::test::MakeTempDir("vx_java_key_store");
  const std::string key = (dir / "k.pem").string();
  const std::string cert = (dir / "c.pem").string();
  ASSERT_EQ(ks::test::runProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                  "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=Vx Store"},
                                 dir / "openssl.log"),
            0);
  VxPem pem;
  ASSERT_TRUE(pem.LoadPem((ks::test::ReadFile(key) + ks::test::ReadFile(cert)).c_str(), ""));
  std::unique_ptr<VxJavaKeyStore> ks(pem.ToJks("", "keypw"));
  ASSERT_NE(ks, nullptr) << text(pem.lastErrorText());
  EXPECT_TRUE(pem.get_LastMethodSuccess());
  EXPECT_FALSE(ks->get_ChainToRootRequired());
  ASSERT_EQ(ks->get_NumPrivateKeys(), 1);
  EXPECT_EQ(text(ks->getPrivateKeyAlias(0)), "cn=vx store");
  EXPECT_EQ(ks->getPrivateKeyAlias(1), nullptr);
  ASSERT_TRUE(ks->SetAlias(2, 0, " mine "));
  EXPECT_EQ(text(ks->getPrivateKeyAlias(0)), "mine");
  EXPECT_FALSE(ks->SetAlias(3, 0, "x"));
  EXPECT_NE(text(ks->lastErrorText()).find("invalidEntryType"), std::string::npos);
  ASSERT_TRUE(ks->ChangePassword(0, "keypw", "newpw"));

  std::unique_ptr<VxPem> none(ks->ToPem("keypw"));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->get_NumPrivateKeys(), 0) << "the key no longer opens under the old password";
  std::unique_ptr<VxPem> back(ks->ToPem("newpw"));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->get_NumPrivateKeys(), 1);
  EXPECT_EQ(back->get_NumCerts(), 1);

  std::unique_ptr<VxStringBuilder> jwk(VxStringBuilder::createNew());
  ASSERT_TRUE(ks->ToJwkSet("newpw", jwk.get())) << text(ks->lastErrorText());
  const std::string set = text(jwk->getAsString());
  EXPECT_NE(set.find("\"kid\":\"mine\""), std::string::npos) << set;
  EXPECT_NE(set.find("\"crv\":\"P-256\""), std::string::npos) << set;
  EXPECT_FALSE(ks->ToJwkSet("newpw", nullptr));

  ASSERT_TRUE(ks->RemoveEntry(2, 0));
  EXPECT_EQ(ks->get_NumPrivateKeys(), 0);
  VxPem empty;
  EXPECT_EQ(empty.ToJks("", "keypw"), nullptr);
  EXPECT_FALSE(empty.get_LastMethodSuccess());
}

// Members whose argument or result classes are not built fail, each with
// its line in the log.
TEST(VxJavaKeyStore, MembersOfClassesNotBuiltFailWithTheirLine) {
  VxJavaKeyStore ks;
  struct Case {
    const char* method;
    bool (*call)(VxJavaKeyStore&);
  };
  const Case cases[] = {
      {"LoadJwkSet", [](VxJavaKeyStore& k) { return k.LoadJwkSet("pw", nullptr); }},
      {"AddTrustedCert", [](VxJavaKeyStore& k) { return k.AddTrustedCert(nullptr, "a"); }},
      {"GetTrustedCert", [](VxJavaKeyStore& k) { return k.GetTrustedCert(0) != nullptr; }},
      {"FindTrustedCert", [](VxJavaKeyStore& k) { return k.FindTrustedCert("a", true) != nullptr; }},
      {"AddPrivateKey", [](VxJavaKeyStore& k) { return k.AddPrivateKey(nullptr, "a", "pw"); }},
      {"AddPfx", [](VxJavaKeyStore& k) { return k.AddPfx(nullptr, "a", "pw"); }},
      {"GetPrivateKey", [](VxJavaKeyStore& k) { return k.GetPrivateKey("pw", 0) != nullptr; }},
      {"FindPrivateKey", [](VxJavaKeyStore& k) { return k.FindPrivateKey("pw", "a", true) != nullptr; }},
      {"GetCertChain", [](VxJavaKeyStore& k) { return k.GetCertChain(0) != nullptr; }},
      {"FindCertChain", [](VxJavaKeyStore& k) { return k.FindCertChain("a", true) != nullptr; }},
      {"ToPfx", [](VxJavaKeyStore& k) { return k.ToPfx("pw") != nullptr; }},
      {"UseCertVault", [](VxJavaKeyStore& k) { return k.UseCertVault(nullptr); }},
  };
  for (const Case& c : cases) {
    ks.put_LastMethodSuccess(true);
    EXPECT_FALSE(c.call(ks)) << c.method;
    EXPECT_FALSE(ks.get_LastMethodSuccess()) << c.method;
    const std::string log = text(ks.lastErrorText());
    EXPECT_NE(log.find(c.method), std::string::npos) << log;
    EXPECT_NE(log.find("is not available in this build."), std::string::npos) << log;
  }
}

}  // namespace
