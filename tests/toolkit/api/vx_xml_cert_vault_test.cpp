// The public XML vault class: filled from a PFX file and a chain, saved,
// loaded in a new object and lent to certificate and PFX objects, which
// then find their issuers in it.
#include "toolkit/api/vx_xml_cert_vault.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/toolkit/certstore/certstore_fixtures.h"
#include "tests/toolkit/certstore/chain_fixtures.h"
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_cert.h"
#include "toolkit/api/vx_cert_chain.h"
#include "toolkit/api/vx_pfx.h"
#include "toolkit/api/vx_string.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/json/json_object_impl.h"

using chaintest::chainFile;

namespace {

// A null certificate or a failed export gives an empty string, so a lookup that found nothing
// shows up as a failed comparison with the fixture's bytes instead of a crash.
std::string derOf(VxCert* cert) {
  VxByteData der;
  if (!cert || !cert->ExportCertDer(&der)) return {};
  ByteBuffer* b = der.getByteBuffer();
  return std::string(reinterpret_cast<const char*>(b->getData()), b->getSize());
}

class PublicVault : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_CHAIN_FIXTURES(); }
};

}  // namespace

TEST_F(PublicVault, SavedLoadedAndLent) {
  VxXmlCertVault fresh;
  EXPECT_STREQ(fresh.masterPassword(), "quidrel");

  VxXmlCertVault vault;
  const std::string pfxPath = certstoretest::writeDriveFile("chain.pfx", chainFile("chain.pfx"));
  ASSERT_TRUE(vault.AddPfxFile(pfxPath.c_str(), chaintest::kPfxPassword)) << vault.lastErrorText();
  // The empty file is written first to get a drive path, which SaveXml then fills.
  const std::string xmlPath = certstoretest::writeDriveFile("vault.xml", "");
  ASSERT_TRUE(vault.SaveXml(xmlPath.c_str())) << vault.lastErrorText();
  // The text kept after the save must not show the password that AddPfxFile was given.
  EXPECT_EQ(std::string(vault.lastErrorText()).find(chaintest::kPfxPassword), std::string::npos);

  VxXmlCertVault loaded;
  ASSERT_TRUE(loaded.LoadXmlFile(xmlPath.c_str())) << loaded.lastErrorText();
  VxCert leaf;
  ASSERT_TRUE(leaf.LoadFromFile(certstoretest::writeDriveFile("leaf.der", chainFile("leaf.der")).c_str()));
  // Before a vault is lent, the leaf finds no issuer. This proves that the hit below comes from
  // the loaded vault. The unique_ptr owns whatever FindIssuer returns.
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
  // If GetCert gave null, the issuer stays null too, and derOf turns that into an empty string
  // which fails the comparison below.
  std::unique_ptr<VxCert> expiredIssuer(expiredLeaf ? expiredLeaf->FindIssuer() : nullptr);
  EXPECT_EQ(derOf(expiredIssuer.get()), chainFile("inter.der"));

  // A chain and a PFX object go into a vault too.
  JsonObjectImpl* header = JsonObjectImpl::create();
  MultiString text;
  text.setUtf8(chainFile("header.json").c_str());
  ASSERT_TRUE(header->Load(text));
  VxCertChain chain;
  ASSERT_TRUE(chain.LoadX5C(header));
  // This gives up the reference that create() returned. The chain is still used after it, so what
  // LoadX5C took must not depend on this reference.
  header->decRef();
  VxXmlCertVault other;
  EXPECT_TRUE(other.AddCertChain(&chain)) << other.lastErrorText();
  EXPECT_TRUE(other.AddPfx(&pfx)) << other.lastErrorText();
  EXPECT_FALSE(other.AddCertChain(nullptr));
  // A null result becomes an empty string, because building a std::string from a null pointer is
  // undefined.
  const std::string xml = other.getXml() ? other.getXml() : "";
  // The chain went in before the PFX, so finding both names shows that AddPfx added to the vault's
  // contents and did not replace them.
  EXPECT_NE(xml.find("Chain Intermediate"), std::string::npos);
  EXPECT_NE(xml.find("Expired Leaf"), std::string::npos);
}
