// The certificate set's Windows fallbacks over the stand-in crypt32's own
// system stores: certificates put into MY and CA through MsCertStore are
// found by the certificate object's loads and its issuer search; the trust
// check reaches the local machine's ROOT as seeded from a bundle.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/crypt32/win_crypt32_system_stores.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/certstore/cert_object_helpers.h"
#include "tests/toolkit/certstore/trust_fixtures.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/ms_store_sys_certs.h"
#include "toolkit/certstore/sys_certs.h"
#include "toolkit/wincrypt/ms_cert_store.h"
#include "toolkit/wincrypt/ms_crypto_api.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/pki/cert_stores.h"

using namespace trusttest;
using namespace certobjtest;

namespace {

void put(bool localMachine, const char16_t* store, const std::string& der) {
  NullLog quiet;
  MsCertStore* s = openCertStore(localMachine, store, false, quiet);
  ASSERT_NE(s, nullptr);
  MsCertificate* c =
      msCert_createFromDer(reinterpret_cast<const std::uint8_t*>(der.data()), std::uint32_t(der.size()), nullptr, quiet);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(s->csAddCertificate(c, quiet));
  delete c;
  delete s;
}

// The current user's MY holds the leaf, the local machine's CA the
// intermediate; the local machine's ROOT is seeded from a bundle holding
// the root (or nothing); the set uses the stand-in's stores.
class WindowsFallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TRUST_FIXTURES();
    m_systemCa = trustSystemCaRoots();
    m_implicit = implicitTrustSelfSigned();
    setImplicitTrustSelfSigned(false);
    setSysCertsStoreOpener(openMsSysCertsStore);
    m_dir = ks::test::MakeTempDir("windows-fallbacks");
    setSystemStoreFolder((m_dir / "certstores").c_str());
    win::SetRootBundlePath(m_dir / "bundle.pem");
    put(false, u"MY", file("leaf.der"));
    put(true, u"CA", file("int.der"));
  }
  void TearDown() override {
    setSystemStoreFolder(nullptr);
    win::SetRootBundlePath({});
    setTrustSystemCaRoots(m_systemCa);
    setImplicitTrustSelfSigned(m_implicit);
  }
  fs::path m_dir;
  bool m_systemCa = true;
  bool m_implicit = false;
};

TEST_F(WindowsFallbacks, LoadsFindCertificatesInMyAndCa) {
  struct Row {
    const char* what;
    std::function<bool(CertImpl&)> load;
    const char* expected;  // fixture DER, or null
  };
  const std::vector<Row> rows = {
      {"e-mail in MY", [](CertImpl& c) { return c.LoadByEmailAddress("leaf@example.com"); }, "leaf.der"},
      {"common name in CA", [](CertImpl& c) { return c.LoadByCommonName("Trust Intermediate"); }, "int.der"},
      {"issuer and serial in MY", [](CertImpl& c) { return c.LoadByIssuerAndSerialNumber("Trust Intermediate", "0080"); },
       "leaf.der"},
      {"e-mail is not looked for in CA", [](CertImpl& c) { return c.LoadByEmailAddress("int@example.com"); },
       nullptr},
      {"unknown common name", [](CertImpl& c) { return c.LoadByCommonName("Nobody Here"); }, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Obj o;
    EXPECT_EQ(r.load(*o.c), r.expected != nullptr) << logOf(*o.c);
    if (r.expected) {
      EXPECT_TRUE(derOf(*o.c) == file(r.expected));
    }
  }
}

// The leaf alone: its issuer comes from CA through the issuer search and
// the root from the seeded ROOT, which vouches only while system roots are
// trusted and only when the bundle held it.
TEST_F(WindowsFallbacks, TrustedRootReachesTheSeededRoot) {
  struct Row {
    const char* what;
    bool bundleHoldsRoot;
    bool systemCaRoots;
    bool trusted;
  };
  const std::vector<Row> rows = {
      {"root in the bundle, system roots trusted", true, true, true},
      {"root in the bundle, system roots not trusted", true, false, false},
      {"bundle without the root", false, true, false},
  };
  int run = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh store folder, so ROOT is seeded again from this bundle.
    const fs::path folder = m_dir / ("run" + std::to_string(++run));
    setSystemStoreFolder(folder.c_str());
    put(false, u"MY", file("leaf.der"));
    put(true, u"CA", file("int.der"));
    ks::test::WriteFile(m_dir / "bundle.pem", r.bundleHoldsRoot ? file("root.pem") : file("lone.pem"));
    setTrustSystemCaRoots(r.systemCaRoots);
    Obj o;
    ASSERT_TRUE(o->LoadFromBinary(bytes(file("leaf.der"))));
    EXPECT_EQ(o->TrustedRoot(), r.trusted) << logOf(*o.c);
    EXPECT_TRUE(fs::exists(folder / "LocalMachine" / "ROOT"));
  }
}

}  // namespace
