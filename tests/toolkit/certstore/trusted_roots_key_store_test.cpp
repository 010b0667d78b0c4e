// Trusted roots from Java key stores made once with keytool (committed in
// fixtures/), and roots handed out as certificate objects.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_root.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/trusted_roots_impl.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/java_key_store.h"

namespace {

std::string text(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

// A key store loaded from a committed fixture; null when it does not load.
JavaKeyStoreImpl* loadStore(const char* name) {
  const std::string bytes = ks::test::ReadFile(ks::test::SourceDir() / "tests/toolkit/certstore/fixtures" / name);
  ByteBuffer b;
  b.append(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  JavaKeyStoreImpl* store = JavaKeyStoreImpl::create();
  NullLog log;
  if (store && !store->loadJksBinary("changeit", b, log)) {
    store->decRef();
    return nullptr;
  }
  return store;
}

}  // namespace

TEST(TrustedRootsKeyStore, TrustedEntriesBecomeRoots) {
  struct Case {
    const char* name;
    const char* file;  // null: no key store at all
    bool ok;
    std::string dns;  // the subjects held afterwards, ';'-separated
  };
  const Case cases[] = {
      // keytool wrote root-b first.
      {"two trusted entries", "trusted-roots.jks", true,
       "Keytool Roots, Keytool Root b;Keytool Roots, Keytool Root a;"},
      {"only a private-key entry", "key-entries-only.jks", false, ""},
      {"no key store", nullptr, false, ""},
  };
  for (const Case& c : cases) {
    TrustedRootsImpl* roots = TrustedRootsImpl::create();
    ASSERT_NE(roots, nullptr);
    JavaKeyStoreImpl* store = c.file ? loadStore(c.file) : nullptr;
    if (c.file) {
      ASSERT_NE(store, nullptr) << c.name;
    }
    EXPECT_EQ(roots->AddJavaKeyStore(store, nullptr), c.ok) << c.name;
    std::string dns;
    NullLog log;
    for (std::int32_t i = 0; i < roots->numCerts(); ++i) {
      CertHolder* holder = roots->getCertificate(i, log);
      MultiString dn;
      if (holder && holder->getCertificate(log)) holder->getCertificate(log)->getSubjectDnValues(dn, log);
      dns += std::string(dn.getUtf8()) + ";";
      delete holder;
    }
    EXPECT_EQ(dns, c.dns) << c.name;
    if (store) {
      CharBuilder logText;
      roots->getLog().getText(logText);
      EXPECT_NE(std::string(logText.getString()).find(c.ok ? "numJksTrustedCerts: 2" : "numJksTrustedCerts: 0"),
                std::string::npos)
          << c.name << ": " << logText.getString();
      store->decRef();
    }
    roots->decRef();
  }
}

TEST(TrustedRootsKeyStore, GetCertHandsOutEachRoot) {
  TrustedRootsImpl* roots = TrustedRootsImpl::create();
  JavaKeyStoreImpl* store = loadStore("trusted-roots.jks");
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(roots->AddJavaKeyStore(store, nullptr));
  NullLog log;
  for (std::int32_t i = 0; i < 2; ++i) {
    CertImpl* cert = roots->GetCert(i);
    ASSERT_NE(cert, nullptr) << i;
    EXPECT_EQ(cert->refCount(), 1);
    ByteBuffer fromObject, fromRoot;
    ASSERT_TRUE(cert->ExportCertDer(fromObject));
    CertHolder* holder = roots->getCertificate(i, log);
    ASSERT_NE(holder, nullptr);
    holder->getCertificate(log)->appendDer(fromRoot);
    EXPECT_EQ(text(fromObject), text(fromRoot)) << i;
    EXPECT_FALSE(fromObject.isEmpty());
    delete holder;
    cert->decRef();
  }
  EXPECT_EQ(roots->GetCert(2), nullptr);
  EXPECT_EQ(roots->GetCert(-1), nullptr);
  store->decRef();
  roots->decRef();
}
