// The certificate object's issuers, signature verdict and trust, each trust
// row against `openssl verify` over the same openssl-made certificates.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "tests/toolkit/certstore/cert_object_helpers.h"
#include "tests/toolkit/certstore/trust_fixtures.h"
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"

using namespace trusttest;
using namespace certobjtest;

namespace {

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The named fixtures are the trusted roots in force while this lives.
// (The process registry of trusted-roots objects is left alone: once made
// it would stay for every later test of the process.)
class RootsInForce {
 public:
  explicit RootsInForce(const std::vector<std::string>& names) {
    ObjectArray ders;
    for (const std::string& name : names) {
      ByteBuffer* b = ByteBuffer::createNew();
      const std::string der = file(name + ".der");
      b->append(der.data(), static_cast<std::uint32_t>(der.size()));
      ders.append(b);
    }
    NullLog quiet;
    EXPECT_TRUE(trustedRootsReplaceAll(ders, false, quiet));
    ders.deleteAll();
  }
  ~RootsInForce() { trustedRootsClear(); }
  RootsInForce(const RootsInForce&) = delete;
  RootsInForce& operator=(const RootsInForce&) = delete;
};

// The process-wide switches and the system stores, put back afterwards.
class Switches {
 public:
  Switches(bool implicitTrust, bool systemCaRoots, const fs::path& storeFolder)
      : m_implicit(implicitTrustSelfSigned()), m_systemCa(trustSystemCaRoots()) {
    setImplicitTrustSelfSigned(implicitTrust);
    setTrustSystemCaRoots(systemCaRoots);
    setSystemStoreFolder(storeFolder.empty() ? nullptr : storeFolder.c_str());
  }
  ~Switches() {
    setImplicitTrustSelfSigned(m_implicit);
    setTrustSystemCaRoots(m_systemCa);
    setSystemStoreFolder(nullptr);
  }
  Switches(const Switches&) = delete;
  Switches& operator=(const Switches&) = delete;

 private:
  bool m_implicit;
  bool m_systemCa;
};

bool peerVerifies(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl", "verify"};
  for (const std::string& a : args) argv.push_back(a.find(".pem") != std::string::npos ? (dir() / a).string() : a);
  return ks::test::runProgram(argv, dir() / "verify.txt") == 0;
}

// CurrentUser/CA holds the intermediate, CurrentUser/ROOT the root.
fs::path systemStores() {
  const fs::path stores = dir() / "stores";
  fs::create_directories(stores / "CurrentUser" / "CA");
  fs::create_directories(stores / "CurrentUser" / "ROOT");
  ks::test::WriteFile(stores / "CurrentUser" / "CA" / "int.cer", file("int.der"));
  ks::test::WriteFile(stores / "CurrentUser" / "ROOT" / "root.cer", file("root.der"));
  return stores;
}

class CertTrust : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_TRUST_FIXTURES(); }
};

TEST_F(CertTrust, TrustedRootAgreesWithOpensslVerify) {
  using Load = std::function<bool(CertImpl&)>;
  const Load realPfx = [](CertImpl& c) { return c.LoadPfxData(bytes(file("leaf.pfx")), "trust"); };
  const Load forgedPfx = [](CertImpl& c) { return c.LoadPfxData(bytes(file("forged.pfx")), "trust"); };
  const Load forgedNoRoot = [](CertImpl& c) { return c.LoadFromBinary(bytes(file("forged-noroot.p7b"))); };
  const Load lone = [](CertImpl& c) { return c.LoadFromBinary(bytes(file("lone.der"))); };
  struct Row {
    const char* what;
    Load load;
    std::vector<std::string> roots;
    bool implicitTrust;
    bool systemCaRoots;
    bool stores;
    std::vector<std::string> peer;
    bool trusted;
  };
  const std::vector<Row> rows = {
      {"real chain, root activated", realPfx, {"root"}, false, false, false,
       {"-CAfile", "root.pem", "-untrusted", "int.pem", "leaf.pem"}, true},
      {"forged chain with its forged root", forgedPfx, {"root"}, false, false, false,
       {"-CAfile", "root.pem", "-untrusted", "int2.pem", "leaf2.pem"}, false},
      {"forged chain, implicit trust on", forgedPfx, {"root"}, true, false, false,
       {"-CAfile", "root.pem", "-untrusted", "int2.pem", "leaf2.pem"}, false},
      {"forged chain reaching the real root's name", forgedNoRoot, {"root"}, false, false, false,
       {"-CAfile", "root.pem", "-untrusted", "int2.pem", "leaf2.pem"}, false},
      {"unregistered self-signed, implicit trust off", lone, {"root"}, false, false, false,
       {"-CAfile", "root.pem", "lone.pem"}, false},
      {"unregistered self-signed, implicit trust on", lone, {"root"}, true, false, false,
       {"-CAfile", "lone.pem", "lone.pem"}, true},
      {"system ROOT store, TrustSystemCaRoots true", realPfx, {"lone"}, false, true, true,
       {"-CAfile", "root.pem", "-untrusted", "int.pem", "leaf.pem"}, true},
      {"system ROOT store, TrustSystemCaRoots false", realPfx, {"lone"}, false, false, true,
       {"-CAfile", "lone.pem", "-untrusted", "int.pem", "leaf.pem"}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(peerVerifies(r.peer), r.trusted) << ks::test::ReadFile(dir() / "verify.txt");
    RootsInForce roots(r.roots);
    Switches switches(r.implicitTrust, r.systemCaRoots, r.stores ? systemStores() : fs::path());
    Obj o;
    ASSERT_TRUE(r.load(*o.c)) << logOf(*o.c);
    EXPECT_EQ(o->TrustedRoot(), r.trusted) << logOf(*o.c);
    EXPECT_NE(logOf(*o.c).find("isTrustedRoot"), std::string::npos);
  }
  Obj empty;
  EXPECT_FALSE(empty->TrustedRoot());
}

TEST_F(CertTrust, FindIssuer) {
  RootsInForce roots({"root"});
  // A self-signed certificate is its own issuer: the same object, one
  // more reference.
  Obj root;
  ASSERT_TRUE(root->LoadFromBinary(bytes(file("root.der"))));
  const std::int32_t refs = root->refCount();
  CertImpl* self = root->FindIssuer();
  EXPECT_EQ(self, root.c);
  EXPECT_EQ(root->refCount(), refs + 1);
  if (self) self->decRef();

  // The leaf's issuer from the PFX's set, sharing that set; then its root.
  Obj leaf;
  ASSERT_TRUE(leaf->LoadPfxData(bytes(file("leaf.pfx")), "trust"));
  CertImpl* inter = leaf->FindIssuer();
  ASSERT_NE(inter, nullptr) << logOf(*leaf.c);
  EXPECT_NE(logOf(*leaf.c).find("Success."), std::string::npos);
  EXPECT_EQ(inter->getSysCerts(), leaf->getSysCerts());
  ByteBuffer der;
  EXPECT_TRUE(inter->ExportCertDer(der));
  EXPECT_TRUE(str(der) == file("int.der"));
  CertImpl* top = inter->FindIssuer();
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(top->ExportCertDer(der));
  EXPECT_TRUE(str(der) == file("root.der"));
  top->decRef();
  inter->decRef();

  // A leaf alone: its issuer is nowhere.
  Obj bare;
  ASSERT_TRUE(bare->LoadFromBinary(bytes(file("leaf.der"))));
  EXPECT_EQ(bare->FindIssuer(), nullptr);
  EXPECT_NE(logOf(*bare.c).find("Failed."), std::string::npos);
  Obj empty;
  EXPECT_EQ(empty->FindIssuer(), nullptr);
  EXPECT_NE(logOf(*empty.c).find("No certificate"), std::string::npos);

  // Another set: found there, the new object shares that set.
  CertImpl* viaOther = bare->findIssuer2(leaf->getSysCerts(), bare->getLog());
  ASSERT_NE(viaOther, nullptr);
  EXPECT_EQ(viaOther->getSysCerts(), leaf->getSysCerts());
  viaOther->decRef();
  EXPECT_EQ(bare->findIssuer2(nullptr, bare->getLog()), nullptr);
}

TEST_F(CertTrust, GetCertChain) {
  struct Row {
    const char* what;
    std::function<bool(CertImpl&)> load;
    std::vector<std::string> chain;  // fixture DERs from the start
  };
  const std::vector<Row> rows = {
      {"PFX with its chain", [](CertImpl& c) { return c.LoadPfxData(bytes(file("leaf.pfx")), "trust"); },
       {"leaf.der", "int.der", "root.der"}},
      {"leaf alone: the root is not required", [](CertImpl& c) { return c.LoadFromBinary(bytes(file("leaf.der"))); },
       {"leaf.der"}},
      {"self-signed", [](CertImpl& c) { return c.LoadFromBinary(bytes(file("lone.der"))); }, {"lone.der"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Obj o;
    ASSERT_TRUE(r.load(*o.c));
    CertChainImpl* chain = o->GetCertChain();
    ASSERT_NE(chain, nullptr) << logOf(*o.c);
    EXPECT_NE(logOf(*o.c).find("Success."), std::string::npos);
    ASSERT_EQ(chain->numCerts(), static_cast<std::int32_t>(r.chain.size()));
    for (std::size_t i = 0; i < r.chain.size(); ++i) {
      ByteBuffer der;
      EXPECT_TRUE(chain->GetCertBinary(static_cast<std::int32_t>(i), der));
      EXPECT_TRUE(str(der) == file(r.chain[i])) << i;
    }
    chain->decRef();
  }
  Obj empty;
  EXPECT_EQ(empty->GetCertChain(), nullptr);
  EXPECT_NE(logOf(*empty.c).find("No certificate"), std::string::npos);
  EXPECT_NE(logOf(*empty.c).find("Failed."), std::string::npos);
}

TEST_F(CertTrust, VerifySignatureKeepsItsVerdict) {
  const std::string cached = "Cert chain previously built and signatures previously verified.  Using the cached result.";
  Obj leaf;
  {
    RootsInForce roots({"root"});
    ASSERT_TRUE(leaf->LoadPfxData(bytes(file("leaf.pfx")), "trust"));
    EXPECT_TRUE(leaf->VerifySignature()) << logOf(*leaf.c);
    EXPECT_EQ(count(logOf(*leaf.c), cached), 0u);
    EXPECT_NE(logOf(*leaf.c).find("signaturesVerified"), std::string::npos);
    EXPECT_TRUE(leaf->VerifySignature());
    EXPECT_EQ(count(logOf(*leaf.c), cached), 1u);
  }
  // The verdict stays with the chain even though the root is no longer
  // trusted; a new load drops it and the chain is built again.
  RootsInForce others({"lone"});
  EXPECT_TRUE(leaf->VerifySignature());
  EXPECT_EQ(count(logOf(*leaf.c), cached), 1u);
  ASSERT_TRUE(leaf->LoadPfxData(bytes(file("leaf.pfx")), "trust"));
  EXPECT_FALSE(leaf->VerifySignature());
  EXPECT_EQ(count(logOf(*leaf.c), cached), 0u);
  // A cached false verdict is answered from the cache too.
  EXPECT_FALSE(leaf->VerifySignature());
  EXPECT_EQ(count(logOf(*leaf.c), cached), 1u);

  // A chain that misses its root is not kept: each call builds again.
  Obj bare;
  ASSERT_TRUE(bare->LoadFromBinary(bytes(file("leaf.der"))));
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(bare->VerifySignature());
    EXPECT_EQ(count(logOf(*bare.c), cached), 0u);
  }
  Obj empty;
  EXPECT_FALSE(empty->VerifySignature());
  EXPECT_NE(logOf(*empty.c).find("No certificate"), std::string::npos);
}

// An issuer object shares its subject's set; the two are used on two
// threads at once, each searching and building chains in the shared set.
TEST_F(CertTrust, SharedSetOnTwoThreads) {
  RootsInForce roots({"root"});
  Obj leaf;
  ASSERT_TRUE(leaf->LoadPfxData(bytes(file("leaf.pfx")), "trust"));
  CertImpl* inter = leaf->FindIssuer();
  ASSERT_NE(inter, nullptr);
  ASSERT_EQ(inter->getSysCerts(), leaf->getSysCerts());
  std::atomic<int> failures{0};
  const auto work = [&](CertImpl* c, const std::string& issuerDer) {
    for (int i = 0; i < 40; ++i) {
      CertImpl* issuer = c->FindIssuer();
      ByteBuffer der;
      if (!issuer || !issuer->ExportCertDer(der) || str(der) != issuerDer) ++failures;
      if (issuer) issuer->decRef();
      CertChainImpl* chain = c->GetCertChain();
      if (!chain) ++failures;
      if (chain) chain->decRef();
      MultiString out;
      if (!c->HashOf("IssuerPublicKey", "sha256", "hex", out)) ++failures;
    }
  };
  std::thread a(work, leaf.c, file("int.der"));
  std::thread b(work, inter, file("root.der"));
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(leaf->VerifySignature());
  inter->decRef();
}

TEST_F(CertTrust, RevocationWithoutWindows) {
  Obj empty;
  EXPECT_EQ(empty->CheckRevoked(), -1);
  EXPECT_FALSE(empty->get_Revoked());
  Obj leaf;
  ASSERT_TRUE(leaf->LoadFromBinary(bytes(file("leaf.der"))));
  leaf->CheckRevoked();
  EXPECT_NE(logOf(*leaf.c).find("revokedResult"), std::string::npos);
  EXPECT_FALSE(leaf->get_Revoked());
}

}  // namespace
