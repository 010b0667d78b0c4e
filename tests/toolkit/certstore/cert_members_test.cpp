// The certificate object's copies, public key, key checks, key-container
// link and smart-card PIN check, over openssl-made certificates.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/toolkit/certstore/cert_object_helpers.h"
#include "tests/toolkit/pki/key_container_support.h"
#include "tests/toolkit/certstore/trust_fixtures.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/public_key_impl.h"

using namespace trusttest;
using namespace certobjtest;

namespace {

class CertMembers : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_TRUST_FIXTURES(); }
};

TEST_F(CertMembers, CloneSharesTheSetAndSettings) {
  Obj o;
  ASSERT_TRUE(o->LoadPfxData(bytes(file("leaf.pfx")), "trust"));
  o->put_AvoidWindowsPkAccess(true);
  o->put_StrictSmartCardPin(true);
  o->put_SmartCardPin("2468");
  NullLog quiet;
  CertImpl* copy = o->clone(quiet);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(derOf(*copy) == file("leaf.der"));
  EXPECT_EQ(copy->getSysCerts(), o->getSysCerts());
  EXPECT_TRUE(copy->get_AvoidWindowsPkAccess());
  EXPECT_TRUE(copy->get_StrictSmartCardPin());
  MultiString pin;
  copy->get_SmartCardPin(pin);
  EXPECT_STREQ(pin.getUtf8(), "2468");
  // The copy holds the same certificate, with its key.
  EXPECT_EQ(copy->getCertificate(), o->getCertificate());
  EXPECT_TRUE(copy->HasPrivateKey());
  copy->decRef();

  // An empty object clones to an empty one.
  Obj empty;
  CertImpl* none = empty->clone(quiet);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->getCertificate(), nullptr);
  none->decRef();
}

// The smart-card settings reach the held certificate when set and every
// certificate a load brings in.
TEST_F(CertMembers, SmartCardSettingsReachTheCertificate) {
  Obj o;
  o->put_StrictSmartCardPin(true);
  o->put_SmartCardPin("1357");
  ASSERT_TRUE(o->LoadFromBinary(bytes(file("leaf.der"))));
  MultiString pin;
  EXPECT_TRUE(o->getCertificate()->getSmartCardPin(pin));
  EXPECT_STREQ(pin.getUtf8(), "1357");
  EXPECT_TRUE(o->getCertificate()->stopOnRejectedPin);
  o->put_StrictSmartCardPin(false);
  EXPECT_FALSE(o->getCertificate()->stopOnRejectedPin);
  o->put_SmartCardPin("");
  EXPECT_FALSE(o->getCertificate()->getSmartCardPin(pin));
}

TEST_F(CertMembers, InjectCertHolder) {
  Obj o;
  NullLog quiet;
  EXPECT_FALSE(o->injectCertH(nullptr, o->getLog()));
  EXPECT_NE(logOf(*o.c).find("certificate holder is null"), std::string::npos);
  const std::string der = file("int.der");
  CertHolder* holder = CertHolder::newFromDer(reinterpret_cast<const std::uint8_t*>(der.data()),
                                              static_cast<std::uint32_t>(der.size()), nullptr, quiet);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(o->injectCertH(holder, quiet));
  EXPECT_TRUE(derOf(*o.c) == der);
  // Not added to the set.
  EXPECT_EQ(o->getSysCerts()->numCerts(), 0);
}

TEST_F(CertMembers, NewFromCertificateAddsItToItsOwnSet) {
  NullLog quiet;
  EXPECT_EQ(CertImpl::newFromCertificate(nullptr, quiet), nullptr);
  Obj source;
  ASSERT_TRUE(source->LoadFromBinary(bytes(file("int.der"))));
  CertImpl* made = CertImpl::newFromCertificate(source->getCertificate(), quiet);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made->getSysCerts(), source->getSysCerts());
  ASSERT_EQ(made->getSysCerts()->numCerts(), 1);
  ByteBuffer der;
  ASSERT_TRUE(made->getSysCerts()->certDerAt(0, der));
  EXPECT_TRUE(str(der) == file("int.der"));
  made->decRef();
}

TEST_F(CertMembers, PublicKeyEqualsOpenssls) {
  // The RSA leaf and an EC intermediate: openssl's SubjectPublicKeyInfo,
  // and for RSA the PKCS#1 form our key object gives.
  for (const std::string name : {"leaf", "int"}) {
    SCOPED_TRACE(name);
    Obj o;
    ASSERT_TRUE(o->LoadFromBinary(bytes(file(name + ".der"))));
    PublicKeyImpl* key = o->ExportPublicKey();
    ASSERT_NE(key, nullptr) << logOf(*o.c);
    EXPECT_NE(logOf(*o.c).find("Success."), std::string::npos);
    ByteBuffer ours;
    NullLog quiet;
    ASSERT_TRUE(key->getPublicKeyDer(ours, quiet));
    key->decRef();
    const std::string pubPem = (dir() / (name + ".pub.pem")).string();
    openssl({"x509", "-in", (dir() / (name + ".pem")).string(), "-pubkey", "-noout", "-out", pubPem});
    ASSERT_TRUE(fs::exists(pubPem));
    std::vector<std::string> args = {"pkey", "-pubin", "-in", pubPem, "-outform", "DER"};
    if (name == "leaf") args = {"rsa", "-pubin", "-in", pubPem, "-RSAPublicKey_out", "-outform", "DER"};
    const fs::path out = dir() / (name + ".pub.der");
    args.insert(args.end(), {"-out", out.string()});
    openssl(args);
    EXPECT_TRUE(str(ours) == ks::test::ReadFile(out));
  }
  Obj empty;
  EXPECT_EQ(empty->ExportPublicKey(), nullptr);
  EXPECT_NE(logOf(*empty.c).find("No certificate"), std::string::npos);
}

TEST_F(CertMembers, KeyMatchAndPrivateKeyPem) {
  Obj o;
  ASSERT_TRUE(o->LoadFromBinary(bytes(file("leaf.der"))));
  NullLog quiet;
  AsymKey own;
  ASSERT_TRUE(own.loadAnyDer(bytes(file("leaf.key.der")), quiet));
  EXPECT_TRUE(o->verifyKeyMatches(own, o->getLog()));
  AsymKey other;
  ASSERT_TRUE(other.loadAnyDer(bytes(file("int.key.der")), quiet));
  EXPECT_FALSE(o->verifyKeyMatches(other, o->getLog()));
  EXPECT_NE(logOf(*o.c).find("Cert's public key does not match the given key."), std::string::npos);

  // No key yet: no PEM; then the key from PEM text comes back as PEM.
  MultiString pem;
  EXPECT_FALSE(o->GetPrivateKeyPem(pem));
  EXPECT_TRUE(o->SetPrivateKeyPem(file("leaf.key").c_str()));
  EXPECT_TRUE(o->GetPrivateKeyPem(pem));
  EXPECT_NE(std::string(pem.getUtf8()).find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
  EXPECT_TRUE(o->verifyPublicMatchesPrivate(o->getLog()));
  Obj empty;
  EXPECT_FALSE(empty->SetPrivateKeyPem(file("leaf.key").c_str()));
  EXPECT_FALSE(empty->verifyKeyMatches(own, empty->getLog()));
  EXPECT_NE(logOf(*empty.c).find("No cert."), std::string::npos);
}

TEST_F(CertMembers, LinkPrivateKeyDescribesTheContainer) {
  Obj o;
  ASSERT_TRUE(o->LoadFromBinary(bytes(file("leaf.der"))));
  EXPECT_FALSE(o->HasKeyContainer());
  ASSERT_TRUE(o->LinkPrivateKey("backup key", true, true)) << logOf(*o.c);
  const std::string log = logOf(*o.c);
  EXPECT_NE(log.find("keyContainer"), std::string::npos);
  EXPECT_NE(log.find("machineKeyset"), std::string::npos);
  EXPECT_NE(log.find("forSigning"), std::string::npos);
  EXPECT_TRUE(o->HasKeyContainer());
  MultiString text;
  EXPECT_TRUE(o->get_KeyContainerName(text));
  EXPECT_STREQ(text.getUtf8(), "backup key");
  EXPECT_TRUE(o->get_CspName(text));
  EXPECT_STREQ(text.getUtf8(), "Microsoft Base Cryptographic Provider v1.0");
  EXPECT_TRUE(o->MachineKeyset());
  EXPECT_FALSE(o->Silent());

  Obj empty;
  EXPECT_FALSE(empty->LinkPrivateKey("backup key", false, false));
  EXPECT_FALSE(empty->get_KeyContainerName(text));
  EXPECT_TRUE(text.isEmpty());
  EXPECT_FALSE(empty->MachineKeyset());
}

TEST_F(CertMembers, SmartCardPinCheck) {
  struct Row {
    const char* what;
    std::function<void(CertImpl&)> load;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"fresh object", [](CertImpl&) {}, "No certificate has yet been loaded."},
      {"kept form that does not parse", [](CertImpl& c) { c.SetFromEncoded("QUJD"); }, "No certificate has yet been loaded."},
      {"certificate", [](CertImpl& c) { c.LoadFromBinary(bytes(file("leaf.der"))); }, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Obj o;
    r.load(*o.c);
    EXPECT_EQ(o->CheckSmartCardPin(), -1);
    if (r.message) {
      EXPECT_NE(logOf(*o.c).find(r.message), std::string::npos) << logOf(*o.c);
    }
  }
  // A key linked in a container goes to the key: a software key takes no
  // PIN, so the PIN is rejected.
  const std::string keyDer = openssl({"pkey", "-in", (dir() / "leaf.key").string(), "-outform", "DER"});
  ASSERT_FALSE(keyDer.empty());
  ASSERT_TRUE(pkitest::putKeyContainer("members pin check", false, bytes(keyDer), false, nullptr, nullptr));
  Obj o;
  ASSERT_TRUE(o->LoadFromBinary(bytes(file("leaf.der"))));
  ASSERT_TRUE(o->LinkPrivateKey("members pin check", false, false));
  EXPECT_EQ(o->CheckSmartCardPin(), -1);
  EXPECT_NE(logOf(*o.c).find("no smart card PIN."), std::string::npos) << logOf(*o.c);
  o->put_SmartCardPin("2468");
  EXPECT_EQ(o->CheckSmartCardPin(), 0);
  EXPECT_NE(logOf(*o.c).find("Failed to set the smartcard PIN. (A)"), std::string::npos) << logOf(*o.c);
  EXPECT_EQ(logOf(*o.c).find("2468"), std::string::npos);
  pkitest::removeKeyContainer("members pin check", false);
}

TEST_F(CertMembers, FriendlyNameFromThePfx) {
  const std::string pfx = (dir() / "named.pfx").string();
  openssl({"pkcs12", "-export", "-inkey", (dir() / "leaf.key").string(), "-in", (dir() / "leaf.pem").string(),
           "-name", "backup signer", "-passout", "pass:trust", "-out", pfx});
  Obj o;
  ASSERT_TRUE(o->LoadPfxData(bytes(ks::test::ReadFile(pfx)), "trust")) << logOf(*o.c);
  MultiString name;
  EXPECT_TRUE(o->getFriendlyName(name));
  EXPECT_STREQ(name.getUtf8(), "backup signer");
  Obj bare;
  ASSERT_TRUE(bare->LoadFromBinary(bytes(file("leaf.der"))));
  EXPECT_FALSE(bare->getFriendlyName(name));
  EXPECT_TRUE(name.isEmpty());
}

}  // namespace
