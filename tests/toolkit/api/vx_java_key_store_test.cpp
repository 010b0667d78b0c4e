// The public key store class forwards to its implementation: stores saved
// and loaded through byte data, byte-data objects and encoded text, entries
// read and edited, PEM and PFX objects made from stores and stores from
// them, certificates and chains handed out, and the members that wait for
// other public classes.
#include "toolkit/api/vx_java_key_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/api/vx_bin_data.h"
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_cert.h"
#include "toolkit/api/vx_cert_chain.h"
#include "toolkit/api/vx_pem.h"
#include "toolkit/api/vx_pfx.h"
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

// Certificates, chains and PFX objects in and out.
TEST(VxJavaKeyStore, CertificatesChainsAndPfxObjects) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is missing";
  const auto dir = ks::test::MakeTempDir("vx_java_key_store_certs");
  auto p = [&](const char* name) { return (dir / name).string(); };
  auto openssl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    return ks::test::runProgram(args, dir / "openssl.log") == 0;
  };
  ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                       p("root.key"), "-subj", "/CN=Vx Root", "-days", "2", "-out", p("root.pem")}));
  ASSERT_TRUE(openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                       p("leaf.key"), "-subj", "/CN=Vx Leaf", "-out", p("leaf.csr")}));
  ASSERT_TRUE(openssl({"x509", "-req", "-in", p("leaf.csr"), "-CA", p("root.pem"), "-CAkey", p("root.key"),
                       "-CAcreateserial", "-days", "2", "-out", p("leaf.pem")}));
  ASSERT_TRUE(openssl({"pkcs12", "-export", "-in", p("leaf.pem"), "-inkey", p("leaf.key"), "-certfile", p("root.pem"),
                       "-passout", "pass:p12pw", "-out", p("leaf.p12")}));

  const std::string der = ks::test::ReadFile(dir / "leaf.p12");
  VxByteData bytes;
  ASSERT_TRUE(bytes.Append(der.data(), static_cast<int>(der.size())));
  VxPfx pfx;
  ASSERT_TRUE(pfx.LoadPfxBytes(bytes, "p12pw")) << text(pfx.lastErrorText());
  std::unique_ptr<VxJavaKeyStore> ks(pfx.ToJavaKeyStore("", "keypw"));
  ASSERT_NE(ks, nullptr) << text(pfx.lastErrorText());
  ASSERT_EQ(ks->get_NumPrivateKeys(), 1);
  EXPECT_EQ(text(ks->getPrivateKeyAlias(0)), "Vx Leaf");
  ASSERT_EQ(ks->get_NumTrustedCerts(), 1);
  EXPECT_EQ(text(ks->getTrustedCertAlias(0)), "cn=vx leaf");
  ASSERT_TRUE(ks->AddPfx(&pfx, "again", "keypw"));
  EXPECT_EQ(ks->get_NumPrivateKeys(), 2);
  EXPECT_EQ(ks->get_NumTrustedCerts(), 2);
  EXPECT_FALSE(ks->AddPfx(nullptr, "x", "keypw"));

  std::unique_ptr<VxCertChain> chain(ks->FindCertChain("AGAIN", false));
  ASSERT_NE(chain, nullptr) << text(ks->lastErrorText());
  EXPECT_EQ(chain->get_NumCerts(), 2);
  EXPECT_EQ(std::unique_ptr<VxCertChain>(ks->FindCertChain("AGAIN", true)), nullptr);
  chain.reset(ks->GetCertChain(0));
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->get_NumCerts(), 2);
  EXPECT_EQ(std::unique_ptr<VxCertChain>(ks->GetCertChain(2)), nullptr);
  EXPECT_FALSE(ks->get_LastMethodSuccess());

  std::unique_ptr<VxCert> trusted(ks->GetTrustedCert(0));
  ASSERT_NE(trusted, nullptr);
  EXPECT_EQ(text(trusted->subjectCN()), "Vx Leaf");
  trusted.reset(ks->FindTrustedCert("CN=VX LEAF", false));
  ASSERT_NE(trusted, nullptr);
  EXPECT_EQ(std::unique_ptr<VxCert>(ks->GetTrustedCert(2)), nullptr);

  // A certificate object with its key and its set of issuers.
  VxCert leaf;
  ASSERT_TRUE(leaf.LoadPfxData(&bytes, "p12pw")) << text(leaf.lastErrorText());
  VxJavaKeyStore fresh;
  ASSERT_TRUE(fresh.AddPrivateKey(&leaf, "", "keypw")) << text(fresh.lastErrorText());
  EXPECT_EQ(text(fresh.getPrivateKeyAlias(0)), "Vx Leaf");
  ASSERT_TRUE(fresh.AddTrustedCert(&leaf, "t"));
  EXPECT_FALSE(fresh.AddTrustedCert(nullptr, "t"));
  EXPECT_NE(text(fresh.lastErrorText()).find("no certificate."), std::string::npos);
  std::unique_ptr<VxPfx> out(fresh.ToPfx("keypw"));
  ASSERT_NE(out, nullptr) << text(fresh.lastErrorText());
  EXPECT_EQ(out->get_NumPrivateKeys(), 1);
  EXPECT_EQ(out->get_NumCerts(), 2);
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
      {"GetPrivateKey", [](VxJavaKeyStore& k) { return k.GetPrivateKey("pw", 0) != nullptr; }},
      {"FindPrivateKey", [](VxJavaKeyStore& k) { return k.FindPrivateKey("pw", "a", true) != nullptr; }},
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
