// Key stores filled from PFX objects, PEM objects and certificates, and
// turned into PEM and PFX objects: entries, chains and aliases, compared
// with what keytool makes of the same PFX.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pki/pkcs_support.h"
#include "tests/toolkit/pki/pki_object_support.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/java_key_store.h"
#include "toolkit/pki/pem_impl.h"
#include "toolkit/pki/pfx_impl.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/private_key_impl.h"

namespace {

using namespace pkcstest;

using namespace pkitest;
using StorePtr = ImplPtr<JavaKeyStoreImpl>;
using PfxPtr = ImplPtr<PfxImpl>;

// The unencrypted PKCS#8 DER of a key object, which is released.
std::string pkcs8Hex(PrivateKeyImpl* key) {
  if (!key) return "no key";
  NullLog log;
  AsymKey plain;
  ByteBuffer der;
  const bool ok = key->copyKeyTo(plain, log) && plain.toPrivKeyDer(true, der, log);
  ImplBase::releaseChecked(key);
  return ok ? hexOf(der) : "no der";
}

std::string derOf(Certificate* cert) {
  ByteBuffer der;
  if (!cert || !cert->appendDer(der)) return "";
  return stringOf(der);
}

std::vector<std::string> chainDers(const ObjectArray& chain) {
  NullLog log;
  std::vector<std::string> out;
  for (std::int32_t i = 0; i < chain.size(); ++i) out.push_back(derOf(CertHolder::certAt(chain, i, log)));
  return out;
}

std::string alias(JavaKeyStoreImpl& ks, bool privateKey, std::int32_t i) {
  MultiString out;
  const bool ok = privateKey ? ks.GetPrivateKeyAlias(i, out) : ks.GetTrustedCertAlias(i, out);
  return ok ? out.getUtf8() : "<none>";
}

// Each private key of the store by its certificate: the chain and the key.
struct KeyEntry {
  std::string alias;
  std::vector<std::string> chain;
  std::string key;
};
std::map<std::string, KeyEntry> keyEntries(JavaKeyStoreImpl& ks, const char* password) {
  std::map<std::string, KeyEntry> out;
  for (std::int32_t i = 0; i < ks.numPrivateKeys(); ++i) {
    ObjectArray chain;
    chain.ownsElements = 1;
    EXPECT_TRUE(ks.GetCertChain(i, chain)) << lastLog(ks);
    KeyEntry e{alias(ks, true, i), chainDers(chain), pkcs8Hex(ks.GetPrivateKey(password, i))};
    if (!e.chain.empty()) out[e.chain[0]] = e;
  }
  return out;
}

// The PFX's certificate with that subject, borrowed.
Certificate* certNamed(PfxImpl& pfx, const char* subject) {
  NullLog log;
  for (std::int32_t i = 0; i < pfx.numCerts(); ++i) {
    Certificate* cert = pfx.getPkcs12().certAt(i, log);
    MultiString dn;
    if (cert && cert->getSubjectDN(dn, log) && std::string(dn.getUtf8()) == subject) return cert;
  }
  return nullptr;
}

// Whether the first certificate with a key is "Leaf One".
bool firstKeyCertIsLeafOne(PfxImpl& pfx) {
  NullLog log;
  for (std::int32_t i = 0; i < pfx.numCerts(); ++i) {
    Certificate* cert = pfx.getPkcs12().certAt(i, log);
    if (cert && cert->hasPrivateKey(false, log)) return cert == certNamed(pfx, "O=Keystone, CN=Leaf One");
  }
  return false;
}

class KeyStoreConvert : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!haveOpenssl() || !ks::test::haveProgram("keytool")) return;
    dir_ = new fs::path(ks::test::MakeTempDir("java_key_store_convert"));
    auto p = [](const char* name) { return (*dir_ / name).string(); };
    const fs::path o = *dir_ / "o";
    const bool ok =
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                 p("root.key"), "-subj", "/O=Keystone/CN=Convert Root", "-days", "10", "-out", p("root.pem")},
                o) &&
        openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                 p("one.key"), "-subj", "/O=Keystone/CN=Leaf One", "-out", p("one.csr")},
                o) &&
        openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", p("two.key"), "-subj",
                 "/emailAddress=two@example.com", "-out", p("two.csr")},
                o) &&
        openssl({"x509", "-req", "-in", p("one.csr"), "-CA", p("root.pem"), "-CAkey", p("root.key"),
                 "-CAcreateserial", "-days", "10", "-out", p("one.pem")},
                o) &&
        openssl({"x509", "-req", "-in", p("two.csr"), "-CA", p("root.pem"), "-CAkey", p("root.key"),
                 "-CAcreateserial", "-days", "10", "-out", p("two.pem")},
                o) &&
        openssl({"pkcs12", "-export", "-nokeys", "-in", p("root.pem"), "-passout", "pass:p12pw", "-out",
                 p("certs.p12")},
                o) &&
        openssl({"pkcs12", "-export", "-in", p("one.pem"), "-inkey", p("one.key"), "-passout", "pass:p12pw",
                 "-out", p("leaf.p12")},
                o);
    if (!ok) {
      delete dir_;
      dir_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "openssl or keytool is missing";
  }
  static std::string file(const char* name) { return ks::test::ReadFile(*dir_ / name); }
  static std::string path(const char* name) { return (*dir_ / name).string(); }

  // The two keys, each with its chain to the root.
  static PemPtr twoKeys() {
    return pemOf(file("root.pem") + file("one.key") + file("one.pem") + file("two.key") + file("two.pem"));
  }
  static PfxPtr pfxFromFile(const std::string& pfxPath, const char* password) {
    PfxPtr pfx(PfxImpl::create());
    NullLog log;
    bool systemCrypto = false;
    EXPECT_TRUE(pfx->getPkcs12().pkcs12FromDb(bufferOf(ks::test::ReadFile(pfxPath)), password, systemCrypto, log));
    pfx->addCertsToSysCerts(0, log);
    return pfx;
  }
  // Our two-key PFX, written to "ours.pfx" under "p12pw".
  static void writeTwoKeyPfx() {
    PemPtr pem = twoKeys();
    PfxPtr pfx(pem->ToPfx());
    ASSERT_NE(pfx, nullptr) << lastLog(*pem);
    MultiString pw;
    pw.setUtf8("p12pw");
    ByteBuffer der;
    ASSERT_TRUE(pfx->ToBinary(pw, der)) << lastLog(*pfx);
    ks::test::WriteFile(path("ours.pfx"), stringOf(der));
  }

  static fs::path* dir_;
};

fs::path* KeyStoreConvert::dir_ = nullptr;

// The PFX's keys and chains are what keytool -importkeystore makes of the
// same file; the aliases follow our own rule, and each key's certificate
// also becomes a trusted entry under its lower-cased subject name.
TEST_F(KeyStoreConvert, PfxToKeyStoreMatchesKeytoolImport) {
  writeTwoKeyPfx();
  ASSERT_EQ(ks::test::runProgram({"keytool", "-importkeystore", "-srckeystore", path("ours.pfx"), "-srcstoretype",
                                  "PKCS12", "-srcstorepass", "p12pw", "-destkeystore", path("peer.jks"),
                                  "-deststoretype", "JKS", "-deststorepass", "storepw", "-noprompt"},
                                 *dir_ / "keytool.out"),
            0)
      << file("keytool.out");
  StorePtr peer(JavaKeyStoreImpl::create());
  ASSERT_TRUE(peer->LoadBinary("storepw", bufferOf(file("peer.jks")))) << lastLog(*peer);
  ASSERT_EQ(peer->numPrivateKeys(), 2);

  PfxPtr pfx = pfxFromFile(path("ours.pfx"), "p12pw");
  MultiString given, pw;
  given.setUtf8(" My 'Key'=\"1\"\t");
  pw.setUtf8("keypw");
  StorePtr ks(pfx->ToJavaKeyStore(given, pw));
  ASSERT_NE(ks, nullptr) << lastLog(*pfx);
  EXPECT_TRUE(ks->chainToRootRequired);
  ASSERT_EQ(ks->numPrivateKeys(), 2);
  // The first key takes the given alias, the other one its own.
  const bool oneFirst = firstKeyCertIsLeafOne(*pfx);
  EXPECT_EQ(alias(*ks, true, 0), "My Key1");  // trimmed, quotes and = gone
  EXPECT_EQ(alias(*ks, true, 1), oneFirst ? "two@example.com" : "Leaf One");  // no common name: the e-mail
  ASSERT_EQ(ks->numTrustedCerts(), 2);
  EXPECT_EQ(alias(*ks, false, oneFirst ? 0 : 1), "o=keystone, cn=leaf one");
  EXPECT_EQ(alias(*ks, false, oneFirst ? 1 : 0), "e=two@example.com");

  const auto ours = keyEntries(*ks, "keypw");
  const auto theirs = keyEntries(*peer, "p12pw");
  ASSERT_EQ(ours.size(), 2u);
  ASSERT_EQ(theirs.size(), 2u);
  for (const auto& [leaf, mine] : ours) {
    ASSERT_EQ(theirs.count(leaf), 1u);
    const KeyEntry& other = theirs.at(leaf);
    EXPECT_EQ(mine.chain.size(), 2u) << mine.alias;
    EXPECT_EQ(mine.chain, other.chain) << mine.alias;
    EXPECT_EQ(mine.key, other.key) << mine.alias;
  }

  // The PEM object the PFX was made of gives the same keys and chains.
  PemPtr pem = twoKeys();
  given.setUtf8("");
  StorePtr fromPem(pem->ToJks(given, pw));
  ASSERT_NE(fromPem, nullptr) << lastLog(*pem);
  const auto pemEntries = keyEntries(*fromPem, "keypw");
  ASSERT_EQ(pemEntries.size(), 2u);
  for (const auto& [leaf, entry] : pemEntries) {
    ASSERT_EQ(theirs.count(leaf), 1u) << entry.alias;
    EXPECT_EQ(entry.chain, theirs.at(leaf).chain) << entry.alias;
    EXPECT_EQ(entry.key, theirs.at(leaf).key) << entry.alias;
  }

  // keytool lists every entry of the store written here, whatever the
  // case of the aliases.
  ASSERT_TRUE(ks->SetAlias(1, 0, "Zertifikat \xC3\x84\xD0\x96"));
  ByteBuffer file;
  ASSERT_TRUE(ks->ToBinary("storepw", file));
  ks::test::WriteFile(path("ours.jks"), stringOf(file));
  // keytool writes the aliases in the locale's encoding.
  ASSERT_EQ(ks::test::runProgram({"env", "LC_ALL=C.UTF-8", "keytool", "-list", "-storetype", "JKS", "-keystore",
                                  path("ours.jks"), "-storepass", "storepw"},
                                 *dir_ / "list.out"),
            0)
      << KeyStoreConvert::file("list.out");
  const std::string listing = KeyStoreConvert::file("list.out");
  EXPECT_NE(listing.find("contains 4 entries"), std::string::npos) << listing;
  EXPECT_NE(listing.find("zertifikat \xC3\xA4\xD0\xB6,"), std::string::npos) << listing;
  EXPECT_NE(listing.find("my key1,"), std::string::npos) << listing;
}

TEST_F(KeyStoreConvert, AddPfxAppendsAndACertificateOnlyPfxAddsNothing) {
  writeTwoKeyPfx();
  StorePtr ks(JavaKeyStoreImpl::create());
  ASSERT_TRUE(ks->AddSecretKey("00112233445566778899aabbccddeeff", "hex", "AES", "kept", "keypw"));
  PfxPtr certsOnly = pfxFromFile(path("certs.p12"), "p12pw");
  ASSERT_EQ(certsOnly->numCerts(), 1);
  EXPECT_TRUE(ks->AddPfx(certsOnly.get(), "x", "keypw")) << lastLog(*ks);
  EXPECT_EQ(ks->numPrivateKeys() + ks->numTrustedCerts(), 0);
  EXPECT_NE(lastLog(*ks).find("numCertsWithPrivateKeys: 0"), std::string::npos) << lastLog(*ks);

  PfxPtr pfx = pfxFromFile(path("ours.pfx"), "p12pw");
  ASSERT_TRUE(ks->AddPfx(pfx.get(), "", "keypw")) << lastLog(*ks);
  EXPECT_EQ(ks->numPrivateKeys(), 2);
  // The common name, case kept, and the e-mail address without one.
  EXPECT_EQ(alias(*ks, true, firstKeyCertIsLeafOne(*pfx) ? 0 : 1), "Leaf One");
  EXPECT_EQ(ks->numSecretKeys(), 1);
  EXPECT_FALSE(ks->AddPfx(nullptr, "", "keypw"));

  // A key whose chain stops short of a root ends the call while roots are
  // required; a PFX object's own conversion keeps that requirement.
  PfxPtr leafOnly = pfxFromFile(path("leaf.p12"), "p12pw");
  EXPECT_FALSE(ks->AddPfx(leafOnly.get(), "leaf", "keypw"));
  EXPECT_NE(lastLog(*ks).find("The certificate chain was not completed to a root."), std::string::npos);
  EXPECT_EQ(ks->numPrivateKeys(), 2);
  MultiString given, pw;
  EXPECT_EQ(leafOnly->ToJavaKeyStore(given, pw), nullptr);
  EXPECT_NE(lastLog(*leafOnly).find("The certificate chain was not completed to a root."), std::string::npos);
}

// A PEM object's keys keep chains that need not reach a root; its
// certificates alone become trusted entries that share the given alias.
TEST_F(KeyStoreConvert, PemToKeyStore) {
  struct Case {
    const char* name;
    std::string pem;
    const char* alias;
    std::vector<std::string> keyAliases, trustedAliases;
    std::size_t firstChainLength;
  };
  const Case cases[] = {
      {"two keys", file("root.pem") + file("one.key") + file("one.pem") + file("two.key") + file("two.pem"), "First",
       {"First", "e=two@example.com"}, {}, 2},
      {"no alias", file("one.key") + file("one.pem") + file("root.pem"), "", {"o=keystone, cn=leaf one"}, {}, 2},
      {"no root", file("one.key") + file("one.pem"), "leaf", {"leaf"}, {}, 1},
      {"certificates", file("root.pem") + file("one.pem"), "same", {}, {"same", "same"}, 0},
  };
  for (const Case& c : cases) {
    PemPtr pem = pemOf(c.pem);
    MultiString alias, pw;
    alias.setUtf8(c.alias);
    pw.setUtf8("keypw");
    StorePtr ks(pem->ToJks(alias, pw));
    ASSERT_NE(ks, nullptr) << c.name << lastLog(*pem);
    EXPECT_FALSE(ks->chainToRootRequired) << c.name;
    std::vector<std::string> keys, trusted;
    for (std::int32_t i = 0; i < ks->numPrivateKeys(); ++i) keys.push_back(::alias(*ks, true, i));
    for (std::int32_t i = 0; i < ks->numTrustedCerts(); ++i) trusted.push_back(::alias(*ks, false, i));
    EXPECT_EQ(keys, c.keyAliases) << c.name;
    EXPECT_EQ(trusted, c.trustedAliases) << c.name;
    if (!c.keyAliases.empty()) {
      ObjectArray chain;
      chain.ownsElements = 1;
      ASSERT_TRUE(ks->FindCertChain(c.keyAliases[0].c_str(), true, chain)) << c.name;
      EXPECT_EQ(static_cast<std::size_t>(chain.size()), c.firstChainLength) << c.name;
      EXPECT_NE(pkcs8Hex(ks->GetPrivateKey("keypw", 0)), "no key") << c.name;
    }
  }
  // Nothing usable, or a key without its certificate: no store.
  PemPtr empty(PemImpl::create());
  MultiString alias, pw;
  EXPECT_EQ(empty->ToJks(alias, pw), nullptr);
  PemPtr keyAlone = pemOf(file("one.key") + file("two.pem"));
  EXPECT_EQ(keyAlone->ToJks(alias, pw), nullptr);
  EXPECT_NE(lastLog(*keyAlone).find("failedToGetCertChain"), std::string::npos) << lastLog(*keyAlone);
}

// Keys the password opens go out with their chains; trusted certificates
// follow. A key under another password is skipped.
TEST_F(KeyStoreConvert, KeyStoreToPemAndPfx) {
  PemPtr source = twoKeys();
  MultiString alias, pw;
  pw.setUtf8("keypw");
  StorePtr ks(source->ToJks(alias, pw));
  ASSERT_NE(ks, nullptr);
  NullLog log;
  Certificate* root = source->getCert(0, log);
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(ks->AddTrustedCert(root, "root"));
  root->decRef();
  // The second key under another password.
  ASSERT_TRUE(ks->ChangePassword(1, "keypw", "otherpw"));

  PemPtr pem(ks->ToPem("keypw"));
  ASSERT_NE(pem, nullptr) << lastLog(*ks);
  EXPECT_EQ(pem->numPrivateKeys(), 1);
  EXPECT_EQ(pem->numCerts(), 3);  // leaf, root, and the trusted root
  ByteBuffer mine, theirs;
  ASSERT_TRUE(source->getPrivateKey(0)->toPrivKeyDer(true, mine, log));
  ASSERT_TRUE(pem->getPrivateKey(0)->toPrivKeyDer(true, theirs, log));
  EXPECT_EQ(hexOf(mine), hexOf(theirs));

  PfxPtr pfx(ks->ToPfx("keypw"));
  ASSERT_NE(pfx, nullptr) << lastLog(*ks);
  EXPECT_EQ(pfx->numPrivateKeys(), 1);
  EXPECT_EQ(pfx->numCerts(), 2);  // the trusted root is in the chain already
  ASSERT_TRUE(ks->ChangePassword(1, "otherpw", "keypw"));
  pfx.reset(ks->ToPfx("keypw"));
  ASSERT_NE(pfx, nullptr) << lastLog(*ks);
  EXPECT_EQ(pfx->numPrivateKeys(), 2);
  EXPECT_EQ(pfx->numCerts(), 3);
  MultiString p12pw;
  p12pw.setUtf8("p12pw");
  ByteBuffer der;
  ASSERT_TRUE(pfx->ToBinary(p12pw, der));
  ks::test::WriteFile(path("back.pfx"), stringOf(der));
  EXPECT_TRUE(openssl({"pkcs12", "-info", "-noout", "-passin", "pass:p12pw", "-in", path("back.pfx")},
                      *dir_ / "o"));

  // A trusted certificate without any key: a certificate bag of its own.
  StorePtr trustedOnly(JavaKeyStoreImpl::create());
  root = source->getCert(0, log);
  ASSERT_TRUE(trustedOnly->AddTrustedCert(root, ""));
  root->decRef();
  pfx.reset(trustedOnly->ToPfx("keypw"));
  ASSERT_NE(pfx, nullptr) << lastLog(*trustedOnly);
  EXPECT_EQ(pfx->numPrivateKeys(), 0);
  EXPECT_EQ(pfx->numCerts(), 1);
}

// Certificates with their keys and their sets: the alias rule, the root
// rule and the trusted-certificate getters.
TEST_F(KeyStoreConvert, CertificatesInAndOut) {
  PfxPtr pfx;
  {
    writeTwoKeyPfx();
    pfx = pfxFromFile(path("ours.pfx"), "p12pw");
  }
  NullLog log;
  Certificate* leaf = certNamed(*pfx, "O=Keystone, CN=Leaf One");
  ASSERT_NE(leaf, nullptr);
  ASSERT_TRUE(leaf->hasPrivateKey(false, log));
  SysCerts* noRoot = SysCerts::create();
  noRoot->incRef();

  StorePtr ks(JavaKeyStoreImpl::create());
  EXPECT_FALSE(ks->AddPrivateKey(leaf, noRoot, "", "keypw"));
  EXPECT_NE(lastLog(*ks).find("The certificate chain was not completed to a root."), std::string::npos)
      << lastLog(*ks);
  ASSERT_TRUE(ks->AddPrivateKey(leaf, pfx->sysCerts(), "", "keypw")) << lastLog(*ks);
  EXPECT_EQ(alias(*ks, true, 0), "Leaf One");
  ks->chainToRootRequired = false;
  ASSERT_TRUE(ks->AddPrivateKey(leaf, noRoot, "short", "keypw")) << lastLog(*ks);
  ObjectArray chain;
  chain.ownsElements = 1;
  ASSERT_TRUE(ks->FindCertChain("SHORT", false, chain));
  EXPECT_EQ(chain.size(), 1);
  EXPECT_FALSE(ks->FindCertChain("SHORT", true, chain));
  ASSERT_TRUE(ks->GetCertChain(0, chain));
  EXPECT_EQ(chain.size(), 2);
  EXPECT_FALSE(ks->GetCertChain(2, chain));
  noRoot->decRef();

  // The store's own set serves chains too.
  StorePtr withSet(JavaKeyStoreImpl::create());
  ASSERT_TRUE(withSet->useCertSet(pfx->sysCerts(), log));
  EXPECT_TRUE(withSet->AddPrivateKey(leaf, nullptr, "k", "keypw")) << lastLog(*withSet);

  Certificate* root = certNamed(*pfx, "O=Keystone, CN=Convert Root");
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(ks->AddPrivateKey(root, nullptr, "", "keypw"));
  EXPECT_NE(lastLog(*ks).find("This cert has no private key."), std::string::npos) << lastLog(*ks);
  EXPECT_FALSE(ks->AddTrustedCert(nullptr, "x"));
  ASSERT_TRUE(ks->AddTrustedCert(root, ""));
  ASSERT_TRUE(ks->AddTrustedCert(root, "Root"));
  EXPECT_EQ(alias(*ks, false, 0), "");
  Certificate* got = ks->FindTrustedCert("root", false);
  EXPECT_EQ(derOf(got), derOf(root));
  if (got) got->decRef();
  EXPECT_EQ(ks->FindTrustedCert("root", true), nullptr);
  got = ks->GetTrustedCert(0);
  EXPECT_EQ(derOf(got), derOf(root));
  if (got) got->decRef();
  EXPECT_EQ(ks->GetTrustedCert(2), nullptr);
}

}  // namespace
