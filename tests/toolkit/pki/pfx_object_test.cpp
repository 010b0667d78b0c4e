// The PFX object: made from a PEM object, from keys with chains and from a
// certificate with its key; written as PKCS#12 that openssl opens and as
// PEM text.
#include "toolkit/pki/pfx_impl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/toolkit/pki/pkcs_support.h"
#include "tests/toolkit/pki/pki_object_support.h"
#include "toolkit/core/context_log.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/pem_impl.h"
#include "toolkit/pubkey/private_key_impl.h"

namespace {

using namespace pkcstest;

using namespace pkitest;
using PfxPtr = ImplPtr<PfxImpl>;

class PfxObjectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = makePemPeerFixtures("pfx_object");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "openssl or ssh-keygen is missing";
  }
  static std::string file(const char* name) { return ks::test::ReadFile(*dir_ / name); }
  static fs::path path(const std::string& name) { return *dir_ / name; }
  static bool peer(std::vector<std::string> args, const char* out = "peer.out") {
    return openssl(args, *dir_ / out);
  }

  static fs::path* dir_;
};

fs::path* PfxObjectTest::dir_ = nullptr;

TEST_F(PfxObjectTest, PemToPfxCarriesTheKeyWithItsChainAndOpensInOpenssl) {
  PemPtr pem = pemOf(file("ca.pem") + file("leaf.key") + file("leaf.pem"));
  PfxPtr pfx(pem->ToPfx());
  ASSERT_NE(pfx, nullptr) << lastLog(*pem);
  ASSERT_EQ(pfx->numPrivateKeys(), 1);
  ASSERT_EQ(pfx->numCerts(), 2);
  NullLog log;
  Certificate* leaf = pfx->getPkcs12().certAt(0, log);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->bagAttributes.localKeyId.getSize(), 16u);
  EXPECT_EQ(stringOf(leaf->bagAttributes.localKeyId),
            stringOf(pfx->getPkcs12().keyBagAt(0)->bagAttributes.localKeyId));

  MultiString pw;
  pw.setUtf8("pw");
  ByteBuffer der;
  ASSERT_TRUE(pfx->ToBinary(pw, der)) << lastLog(*pfx);
  ks::test::WriteFile(path("ours.pfx"), stringOf(der));
  EXPECT_TRUE(peer({"pkcs12", "-info", "-noout", "-passin", "pass:pw", "-in", path("ours.pfx").string()}));
  ASSERT_TRUE(peer({"pkcs12", "-nokeys", "-passin", "pass:pw", "-in", path("ours.pfx").string()}, "certs.pem"));
  const std::string certs = ks::test::ReadFile(path("certs.pem"));
  EXPECT_NE(certs.find("CN = leaf.example"), std::string::npos) << certs;
  EXPECT_NE(certs.find("CN = Pem Root"), std::string::npos) << certs;
  ASSERT_TRUE(peer({"pkcs12", "-nocerts", "-nodes", "-passin", "pass:pw", "-in", path("ours.pfx").string()},
                   "key.pem"));
  PemPtr back = pemOf(ks::test::ReadFile(path("key.pem")));
  ByteBuffer mine;
  ByteBuffer theirs;
  pem->getPrivateKey(0)->toPrivKeyDer(true, mine, log);
  back->getPrivateKey(0)->toPrivKeyDer(true, theirs, log);
  EXPECT_EQ(stringOf(mine), stringOf(theirs));

  // The encoded form decodes to a PFX that reads back with the same items.
  MultiString encoding;
  encoding.setUtf8("base64");
  MultiString text;
  ASSERT_TRUE(pfx->ToEncodedString(pw, encoding, text));
  ByteBuffer decoded;
  decoded.appendEncoded(text.getUtf8(), "base64");
  Pkcs12 reread;
  bool systemCrypto = false;
  ASSERT_TRUE(reread.pkcs12FromDb(decoded, "pw", systemCrypto, log));
  EXPECT_EQ(reread.numPrivateKeys(), 1);
  EXPECT_EQ(reread.numCerts(), 2);
}

TEST_F(PfxObjectTest, EveryKeyOfThePemTakesItsOwnChain) {
  PemPtr pem = pemOf(file("leaf.key") + file("ca.key") + file("leaf.pem") + file("ca.pem"));
  PfxPtr pfx(pem->ToPfx());
  ASSERT_NE(pfx, nullptr) << lastLog(*pem);
  ASSERT_EQ(pfx->numPrivateKeys(), 2);
  NullLog log;
  // Each key's own certificate carries that key's local key id.
  for (std::int32_t k = 0; k < 2; ++k) {
    const Pkcs12KeyBag* bag = pfx->getPkcs12().keyBagAt(k);
    CharBuilder keyId;
    ASSERT_TRUE(bag->privateKey.getKeyId64(keyId, log));
    bool found = false;
    for (std::int32_t i = 0; i < pfx->numCerts() && !found; ++i) {
      Certificate* cert = pfx->getPkcs12().certAt(i, log);
      CharBuilder certId;
      found = cert && cert->getKeyModulus(certId, log) && certId.equalsSb(keyId) &&
              stringOf(cert->bagAttributes.localKeyId) == stringOf(bag->bagAttributes.localKeyId);
    }
    EXPECT_TRUE(found) << "key " << k;
  }
}

TEST_F(PfxObjectTest, ConversionFailuresSayWhy) {
  struct Case {
    const char* name;
    std::string pem;
    const char* message;
  };
  const Case cases[] = {
      {"no private key", file("ca.pem") + file("leaf.pem"),
       "At least one private key must be present in the PEM to convert to PKCS12/PFX"},
      {"no certificate of the key", file("leaf.key") + file("ca.pem"),
       "Failed to find/build certificate chain for a private key."},
  };
  for (const Case& c : cases) {
    PemPtr pem = pemOf(c.pem);
    EXPECT_EQ(pem->ToPfx(), nullptr) << c.name;
    EXPECT_NE(lastLog(*pem).find(c.message), std::string::npos) << c.name << lastLog(*pem);
  }
}

TEST_F(PfxObjectTest, KeysWithChainsAreAddedOnce) {
  PemPtr pem = pemOf(file("ca.pem") + file("leaf.key") + file("leaf.pem"));
  NullLog log;
  ObjectArray chain;
  ASSERT_TRUE(pem->getPrivateKeyChain(0, chain, log));
  PrivateKeyImpl* key = pem->GetPrivateKey(0);
  ASSERT_NE(key, nullptr);
  PfxPtr pfx(PfxImpl::create());
  ObjectArray empty;
  EXPECT_FALSE(pfx->AddPrivateKey(key, empty));
  EXPECT_NE(lastLog(*pfx).find("Certificate chain is empty."), std::string::npos);
  EXPECT_EQ(pfx->numPrivateKeys() + pfx->numCerts(), 0);
  ASSERT_TRUE(pfx->AddPrivateKey(key, chain)) << lastLog(*pfx);
  ASSERT_TRUE(pfx->AddPrivateKey(key, chain));
  EXPECT_EQ(pfx->numPrivateKeys(), 1);
  EXPECT_EQ(pfx->numCerts(), 2);
  key->decRef();
  for (std::int32_t i = 0; i < chain.size(); ++i) delete chain.at(i);

  // A certificate without its private key cannot be added.
  Certificate* ca = pem->getCert(0, log);
  ASSERT_NE(ca, nullptr);
  EXPECT_FALSE(pfx->AddCert(ca, false, nullptr));
  EXPECT_EQ(pfx->numCerts(), 2);
  ca->decRef();

  // Keys are written as PKCS#8, plain or encrypted under the cipher named.
  MultiString out;
  ASSERT_TRUE(pfx->ToPem(out));
  EXPECT_NE(std::string(out.getUtf8()).find("-----BEGIN PRIVATE KEY-----\r\n"), std::string::npos);
  MultiString alg;
  MultiString pw;
  alg.setUtf8("aes256");
  pw.setUtf8("pw");
  ASSERT_TRUE(pfx->ToPemEx(true, false, false, true, alg, pw, out));
  const std::string text = out.getUtf8();
  EXPECT_NE(text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----\r\n"), std::string::npos);
  EXPECT_NE(text.find("Bag Attributes\r\n    localKeyID:"), std::string::npos);
  const std::size_t first = text.find("-----BEGIN CERTIFICATE-----");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("-----BEGIN CERTIFICATE-----", first + 1), std::string::npos) << "only the client cert";
  EXPECT_NE(text.find("subject=/C=US/O=Pem Test/CN=leaf.example\r\n"), std::string::npos);
  ks::test::WriteFile(path("pfx_out.pem"), text);
  EXPECT_TRUE(peer({"pkey", "-check", "-noout", "-passin", "pass:pw", "-in", path("pfx_out.pem").string()}));
}

TEST_F(PfxObjectTest, ACertificateWithItsKeyAndChain) {
  NullLog log;
  Certificate* leaf = createFromPemCertificate(file("leaf.pem").c_str(), std::uint32_t(file("leaf.pem").size()),
                                               nullptr, log);
  ASSERT_NE(leaf, nullptr);
  leaf->incRef();
  CharBuilder keyPem(file("leaf.key").c_str());
  ASSERT_TRUE(leaf->setPrivateKeyPem(keyPem, log));
  PemPtr issuers = pemOf(file("ca.pem"));
  PfxPtr pfx(PfxImpl::create());
  ASSERT_TRUE(pfx->AddCert(leaf, true, issuers->sysCerts())) << lastLog(*pfx);
  EXPECT_EQ(pfx->numPrivateKeys(), 1);
  EXPECT_EQ(pfx->numCerts(), 2);
  leaf->decRef();
}

}  // namespace
