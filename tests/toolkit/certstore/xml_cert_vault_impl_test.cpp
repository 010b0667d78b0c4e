// The XML vault object over openssl-made certificates and PFX files: the
// document it starts with, the pass phrase kept out of the log, saving and
// loading, and certificate objects finding their issuers in a vault lent
// to them.
#include "toolkit/certstore/xml_cert_vault_impl.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/toolkit/certstore/certstore_fixtures.h"
#include "tests/toolkit/certstore/chain_fixtures.h"
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/pfx_certs.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/pfx_impl.h"

using chaintest::bytesOf;
using chaintest::ChainCert;
using chaintest::chainFile;
using chaintest::derOf;
using chaintest::logText;
using chaintest::Released;
using chaintest::Text;

namespace {

class XmlVault : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_CHAIN_FIXTURES(); }
};

}  // namespace

TEST_F(XmlVault, ANewObjectMakesItsVaultOnFirstUse) {
  Released<XmlCertVaultImpl> vault{XmlCertVaultImpl::create()};
  EXPECT_EQ(vault->getCertMgr(), nullptr);
  MultiString xml;
  ASSERT_TRUE(vault->GetXml(xml));
  const std::string text = xml.getUtf8();
  EXPECT_NE(text.find("<vault>"), std::string::npos) << text;
  EXPECT_NE(text.find("certFiles"), std::string::npos);
  EXPECT_NE(text.find("pfxFiles"), std::string::npos);
  EXPECT_NE(vault->getCertMgr(), nullptr);

  Released<XmlCertVaultImpl> fresh{XmlCertVaultImpl::create()};
  MultiString phrase;
  fresh->get_MasterPassword(phrase);
  EXPECT_STREQ(phrase.getUtf8(), "quidrel");
  EXPECT_NE(fresh->getCertMgr(), nullptr);
}

TEST_F(XmlVault, SecretsStayOutOfTheLog) {
  Released<XmlCertVaultImpl> vault{XmlCertVaultImpl::create()};
  vault->getLog().setVerbose(true);
  Text phrase("a vault phrase 81");
  vault->put_MasterPassword(phrase);
  MultiString back;
  vault->get_MasterPassword(back);
  EXPECT_STREQ(back.getUtf8(), "a vault phrase 81");

  ByteBuffer pfx = bytesOf(chainFile("chain.pfx"));
  Text password(chaintest::kPfxPassword);
  ASSERT_TRUE(vault->AddPfxBinary(pfx, password)) << logText(*vault.p);
  std::string logged = logText(*vault.p);

  // PEM text with a private key: its length is logged, not the text.
  const std::string pem = chainFile("leaf.nocerts.pem") + chainFile("leaf.pem");
  Text pemText(pem);
  Text none("");
  EXPECT_TRUE(vault->AddPemFile(pemText, none)) << logText(*vault.p);
  const std::string pemLog = logText(*vault.p);
  EXPECT_NE(pemLog.find("pemTextLength: " + std::to_string(pem.size())), std::string::npos) << pemLog;
  EXPECT_EQ(pemLog.find("path:"), std::string::npos);
  logged += pemLog;

  const std::string keyBegin = "-----BEGIN PRIVATE KEY-----\n";
  ASSERT_NE(pem.find(keyBegin), std::string::npos);
  const std::string keyLine = pem.substr(pem.find(keyBegin) + keyBegin.size(), 40);
  for (const std::string& secret : {std::string("a vault phrase 81"), std::string(chaintest::kPfxPassword), keyLine})
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;

  // A path is logged as one.
  const std::string path = certstoretest::writeDriveFile("leaf.pem", chainFile("leaf.pem"));
  Text pathText(path);
  vault->AddPemFile(pathText, none);
  EXPECT_NE(logText(*vault.p).find("path: " + path), std::string::npos) << logText(*vault.p);
}

TEST_F(XmlVault, EncodedArgumentsThatDecodeToNothing) {
  Released<XmlCertVaultImpl> vault{XmlCertVaultImpl::create()};
  struct Case {
    const char* name;
    std::function<bool(XmlCertVaultImpl&)> call;
  };
  const Case cases[] = {
      {"certificate", [](XmlCertVaultImpl& v) {
         Text text("");
         Text encoding("base64");
         return v.AddCertEncoded(text, encoding);
       }},
      {"pfx", [](XmlCertVaultImpl& v) {
         Text text("");
         Text encoding("hex");
         Text password("x");
         return v.AddPfxEncoded(text, encoding, password);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.call(*vault.p));
    const std::string log = logText(*vault.p);
    EXPECT_NE(log.find("0 bytes after decoding.."), std::string::npos) << log;
    EXPECT_NE(log.find("encoding: "), std::string::npos) << log;
  }
}

TEST_F(XmlVault, ChainWithABadCertificateAddsTheRest) {
  Released<CertChainImpl> chain{CertChainImpl::create()};
  ObjectArray holders;
  NullLog quiet;
  ChainCert leaf("leaf");
  ChainCert root("root");
  holders.append(CertHolder::newFromCertificate(leaf.get(), quiet));
  holders.append(CertHolder::newFromBinary(reinterpret_cast<const std::uint8_t*>("not a certificate"), 17, nullptr));
  holders.append(CertHolder::newFromCertificate(root.get(), quiet));
  chain->injectChain(holders, quiet);
  Released<XmlCertVaultImpl> vault{XmlCertVaultImpl::create()};
  EXPECT_FALSE(vault->AddCertChain(chain.p));
  EXPECT_NE(logText(*vault.p).find("numCerts: 3"), std::string::npos);
  EXPECT_EQ(vault->getCertMgr()->numCerts(), 2);
  Released<CertChainImpl> empty{CertChainImpl::create()};
  EXPECT_TRUE(vault->AddCertChain(empty.p));
}

TEST_F(XmlVault, SavedLoadedAndLentToACertificate) {
  Released<XmlCertVaultImpl> vault{XmlCertVaultImpl::create()};
  const std::string pfxPath = certstoretest::writeDriveFile("chain.pfx", chainFile("chain.pfx"));
  Text path(pfxPath);
  Text password(chaintest::kPfxPassword);
  ASSERT_TRUE(vault->AddPfxFile(path, password)) << logText(*vault.p);
  const std::string xmlPath = certstoretest::writeDriveFile("vault.xml", "");
  Text xmlFile(xmlPath);
  ASSERT_TRUE(vault->SaveXml(xmlFile)) << logText(*vault.p);

  Released<XmlCertVaultImpl> loaded{XmlCertVaultImpl::create()};
  ASSERT_TRUE(loaded->LoadXmlFile(xmlFile)) << logText(*loaded.p);
  EXPECT_EQ(loaded->getCertMgr()->numCerts(), 3);

  // A certificate object that knows only the leaf finds its issuers once
  // the vault is lent to it.
  Released<CertImpl> cert{CertImpl::create()};
  ByteBuffer der = bytesOf(chainFile("leaf.der"));
  ASSERT_TRUE(cert->LoadFromBinary(der));
  Released<CertImpl> before{cert->FindIssuer()};
  EXPECT_EQ(before.p, nullptr);
  ASSERT_TRUE(certUseCertVault(*cert.p, loaded.p)) << logText(*cert.p);
  Released<CertImpl> issuer{cert->FindIssuer()};
  ASSERT_NE(issuer.p, nullptr);
  EXPECT_EQ(derOf(issuer->getCertificate()), chainFile("inter.der"));
  Released<CertImpl> top{issuer->FindIssuer()};
  ASSERT_NE(top.p, nullptr);
  EXPECT_EQ(derOf(top->getCertificate()), chainFile("root.der"));

  // The PFX object takes its content into the vault with its password.
  Released<PfxImpl> pfx{PfxImpl::create()};
  ByteBuffer bytes = bytesOf(chainFile("expired.pfx"));
  ASSERT_TRUE(pfx->LoadPfxBytes(bytes, password));
  ASSERT_TRUE(loaded->AddPfx(pfx.p)) << logText(*loaded.p);
  EXPECT_EQ(loaded->getCertMgr()->numCerts(), 4);
  // A vault object used for nothing yet lends an empty vault.
  Released<XmlCertVaultImpl> unused{XmlCertVaultImpl::create()};
  EXPECT_TRUE(certUseCertVault(*cert.p, unused.p));
  EXPECT_NE(unused->getCertMgr(), nullptr);
  EXPECT_FALSE(certUseCertVault(*cert.p, nullptr));

  // A PFX object finds the vault's certificates as issuers of its own.
  Released<PfxImpl> expiredOnly{PfxImpl::create()};
  ASSERT_TRUE(expiredOnly->LoadPfxBytes(bytes, password));
  ASSERT_TRUE(pfxUseCertVault(*expiredOnly.p, vault.p));
  Released<CertImpl> expired{pfxGetCertPublic(*expiredOnly.p, 0)};
  ASSERT_NE(expired.p, nullptr);
  Released<CertImpl> expiredIssuer{expired->FindIssuer()};
  ASSERT_NE(expiredIssuer.p, nullptr);
  EXPECT_EQ(derOf(expiredIssuer->getCertificate()), chainFile("inter.der"));
}
