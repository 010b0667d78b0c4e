// The public chain, PFX and XML vault classes over openssl-made files: a
// PFX loaded from a file and written back, a PEM without a key refused, a
// chain loaded from a JSON web signature header and judged against trusted
// roots, and a vault saved, loaded and lent to certificate and PFX objects.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/toolkit/certstore/certstore_fixtures.h"
#include "tests/toolkit/certstore/chain_fixtures.h"
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_cert.h"
#include "toolkit/api/vx_cert_chain.h"
#include "toolkit/api/vx_java_key_store.h"
#include "toolkit/api/vx_pfx.h"
#include "toolkit/api/vx_string.h"
#include "toolkit/api/vx_xml_cert_vault.h"
#include "toolkit/certstore/trusted_roots_impl.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/json/json_object_impl.h"

using chaintest::ChainCert;
using chaintest::chainFile;

namespace {

std::string derOf(VxCert* cert) {
  VxByteData der;
  if (!cert || !cert->ExportCertDer(&der)) return {};
  ByteBuffer* b = der.getByteBuffer();
  return std::string(reinterpret_cast<const char*>(b->getData()), b->getSize());
}

std::string bytesText(VxByteData& d) {
  ByteBuffer* b = d.getByteBuffer();
  return std::string(reinterpret_cast<const char*>(b->getData()), b->getSize());
}

// The chain of the fixture's JSON web signature header.
bool loadHeader(VxCertChain& chain) {
  JsonObjectImpl* header = JsonObjectImpl::create();
  MultiString text;
  text.setUtf8(chainFile("header.json").c_str());
  const bool ok = header->Load(text) && chain.LoadX5C(header);
  header->decRef();
  return ok;
}

class PublicChainPfx : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_CHAIN_FIXTURES(); }
};

}  // namespace

TEST_F(PublicChainPfx, PfxLoadsAndWritesBack) {
  const std::string path = certstoretest::writeDriveFile("chain.pfx", chainFile("chain.pfx"));
  VxPfx pfx;
  EXPECT_FALSE(pfx.LoadPfxFile(path.c_str(), "wrong password"));
  EXPECT_FALSE(pfx.get_LastMethodSuccess());
  ASSERT_TRUE(pfx.LoadPfxFile(path.c_str(), chaintest::kPfxPassword)) << pfx.lastErrorText();
  EXPECT_EQ(pfx.get_NumCerts(), 3);
  EXPECT_EQ(pfx.get_NumPrivateKeys(), 1);

  VxByteData written;
  ASSERT_TRUE(pfx.ToBinary("another password", written)) << pfx.lastErrorText();
  VxPfx again;
  ASSERT_TRUE(again.LoadPfxBytes(written, "another password")) << again.lastErrorText();
  EXPECT_EQ(again.get_NumCerts(), 3);
  EXPECT_EQ(again.get_NumPrivateKeys(), 1);
  const std::string pem = again.toPem() ? again.toPem() : "";
  EXPECT_NE(pem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);

  // The leaf finds its issuer among the PFX's certificates, with nothing
  // else set up; a PFX object takes it back with its key and chain.
  std::unique_ptr<VxCert> leaf;
  for (int i = 0; i < pfx.get_NumCerts() && !leaf; ++i) {
    std::unique_ptr<VxCert> cert(pfx.GetCert(i));
    ASSERT_NE(cert, nullptr);
    if (derOf(cert.get()) == chainFile("leaf.der")) leaf = std::move(cert);
  }
  ASSERT_NE(leaf, nullptr);
  EXPECT_TRUE(leaf->HasPrivateKey());
  std::unique_ptr<VxCert> issuer(leaf->FindIssuer());
  EXPECT_EQ(derOf(issuer.get()), chainFile("inter.der"));
  EXPECT_EQ(pfx.GetCert(3), nullptr);
  EXPECT_FALSE(pfx.get_LastMethodSuccess());
  VxPfx rebuilt;
  ASSERT_TRUE(rebuilt.AddCert(leaf.get(), true)) << rebuilt.lastErrorText();
  EXPECT_EQ(rebuilt.get_NumCerts(), 3);
  EXPECT_EQ(rebuilt.get_NumPrivateKeys(), 1);
  EXPECT_FALSE(rebuilt.AddCert(nullptr, true));

  VxPfx keyless;
  const std::string certsOnly = chainFile("leaf.pem") + chainFile("cas.pem");
  EXPECT_FALSE(keyless.LoadPem(certsOnly.c_str(), ""));
  EXPECT_NE(std::string(keyless.lastErrorText())
                .find("At least one private key must be present in the PEM to convert to PKCS12/PFX"),
            std::string::npos);
}

TEST_F(PublicChainPfx, ChainFromAHeaderAgainstTrustedRoots) {
  VxCertChain chain;
  ASSERT_TRUE(loadHeader(chain));
  EXPECT_TRUE(chain.get_LastMethodSuccess());
  EXPECT_FALSE(chain.LoadX5C(nullptr));
  EXPECT_EQ(chain.get_NumCerts(), 3);
  EXPECT_EQ(chain.get_NumExpiredCerts(), 0);
  VxByteData der;
  ASSERT_TRUE(chain.GetCertBinary(0, der));
  EXPECT_EQ(bytesText(der), chainFile("leaf.der"));
  EXPECT_FALSE(chain.GetCertBinary(3, der));
  std::unique_ptr<VxCert> root(chain.GetCert(2));
  EXPECT_EQ(derOf(root.get()), chainFile("root.der"));
  EXPECT_EQ(chain.GetCert(3), nullptr);

  struct Case {
    const char* name;
    const char* rootFile;
    bool trusted;
  };
  const Case cases[] = {{"the chain's root", "root", true}, {"a forged root of the same name", "forged", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrustedRootsImpl* roots = TrustedRootsImpl::create();
    ChainCert root(c.rootFile);
    ASSERT_TRUE(roots->AddCert(root.get()));
    EXPECT_EQ(chain.IsRootTrusted(roots), c.trusted);
    roots->decRef();
  }
}

TEST_F(PublicChainPfx, VaultSavedLoadedAndLent) {
  VxXmlCertVault fresh;
  EXPECT_STREQ(fresh.masterPassword(), "quidrel");

  VxXmlCertVault vault;
  const std::string pfxPath = certstoretest::writeDriveFile("chain.pfx", chainFile("chain.pfx"));
  ASSERT_TRUE(vault.AddPfxFile(pfxPath.c_str(), chaintest::kPfxPassword)) << vault.lastErrorText();
  const std::string xmlPath = certstoretest::writeDriveFile("vault.xml", "");
  ASSERT_TRUE(vault.SaveXml(xmlPath.c_str())) << vault.lastErrorText();
  EXPECT_EQ(std::string(vault.lastErrorText()).find(chaintest::kPfxPassword), std::string::npos);

  VxXmlCertVault loaded;
  ASSERT_TRUE(loaded.LoadXmlFile(xmlPath.c_str())) << loaded.lastErrorText();
  VxCert leaf;
  ASSERT_TRUE(leaf.LoadFromFile(certstoretest::writeDriveFile("leaf.der", chainFile("leaf.der")).c_str()));
  EXPECT_EQ(std::unique_ptr<VxCert>(leaf.FindIssuer()), nullptr);
  ASSERT_TRUE(leaf.UseCertVault(&loaded)) << leaf.lastErrorText();
  std::unique_ptr<VxCert> issuer(leaf.FindIssuer());
  EXPECT_EQ(derOf(issuer.get()), chainFile("inter.der"));
  EXPECT_FALSE(leaf.UseCertVault(nullptr));

  // A PFX holding only the expired leaf finds its issuer once lent the vault.
  VxPfx pfx;
  VxByteData bytes;
  const std::string expired = chainFile("expired.pfx");
  bytes.getByteBuffer()->append(expired.data(), static_cast<std::uint32_t>(expired.size()));
  ASSERT_TRUE(pfx.LoadPfxBytes(bytes, chaintest::kPfxPassword));
  ASSERT_TRUE(pfx.UseCertVault(&loaded));
  std::unique_ptr<VxCert> expiredLeaf(pfx.GetCert(0));
  std::unique_ptr<VxCert> expiredIssuer(expiredLeaf ? expiredLeaf->FindIssuer() : nullptr);
  EXPECT_EQ(derOf(expiredIssuer.get()), chainFile("inter.der"));

  // A key store completes the key's chain to the root only once lent it.
  VxPfx alone;
  ASSERT_TRUE(alone.LoadPfxBytes(bytes, chaintest::kPfxPassword));
  VxJavaKeyStore without, with;
  EXPECT_FALSE(without.AddPfx(&alone, "expired", "pw"));
  EXPECT_NE(std::string(without.lastErrorText()).find("The certificate chain was not completed to a root."),
            std::string::npos)
      << without.lastErrorText();
  ASSERT_TRUE(with.UseCertVault(&loaded)) << with.lastErrorText();
  ASSERT_TRUE(with.AddPfx(&alone, "expired", "pw")) << with.lastErrorText();
  std::unique_ptr<VxCertChain> keyChain(with.GetCertChain(0));
  ASSERT_NE(keyChain, nullptr);
  EXPECT_EQ(keyChain->get_NumCerts(), 3);
  EXPECT_FALSE(with.UseCertVault(nullptr));

  // A chain and a PFX object go into a vault too.
  VxCertChain chain;
  ASSERT_TRUE(loadHeader(chain));
  VxXmlCertVault other;
  EXPECT_TRUE(other.AddCertChain(&chain)) << other.lastErrorText();
  EXPECT_TRUE(other.AddPfx(&pfx)) << other.lastErrorText();
  EXPECT_FALSE(other.AddCertChain(nullptr));
  const std::string xml = other.getXml() ? other.getXml() : "";
  EXPECT_NE(xml.find("Chain Intermediate"), std::string::npos);
  EXPECT_NE(xml.find("Expired Leaf"), std::string::npos);
}
