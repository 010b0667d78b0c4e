// The public trusted-roots class: roots from a Java key store made once
// with keytool, read back as certificate objects.
#include "toolkit/api/vx_trusted_roots.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/test_root.h"
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_cert.h"
#include "toolkit/api/vx_java_key_store.h"

namespace {

std::unique_ptr<VxJavaKeyStore> loadStore(const char* name) {
  const std::string bytes = ks::test::ReadFile(ks::test::SourceDir() / "tests/toolkit/certstore/fixtures" / name);
  VxByteData data;
  data.Append(bytes.data(), static_cast<int>(bytes.size()));
  std::unique_ptr<VxJavaKeyStore> store(VxJavaKeyStore::createNew());
  EXPECT_TRUE(store->LoadBinary("changeit", &data)) << name;
  return store;
}

}  // namespace

TEST(VxTrustedRoots, KeyStoreRootsComeBackAsCertificates) {
  std::unique_ptr<VxTrustedRoots> roots(VxTrustedRoots::createNew());
  std::unique_ptr<VxJavaKeyStore> keysOnly = loadStore("key-entries-only.jks");
  EXPECT_FALSE(roots->AddJavaKeyStore(keysOnly.get()));
  EXPECT_FALSE(roots->get_LastMethodSuccess());
  EXPECT_FALSE(roots->AddJavaKeyStore(nullptr));
  EXPECT_EQ(roots->get_NumCerts(), 0);

  std::unique_ptr<VxJavaKeyStore> trusted = loadStore("trusted-roots.jks");
  ASSERT_TRUE(roots->AddJavaKeyStore(trusted.get()));
  ASSERT_EQ(roots->get_NumCerts(), 2);
  std::string names;
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<VxCert> cert(roots->GetCert(i));
    ASSERT_NE(cert, nullptr) << i;
    names += std::string(cert->subjectCN()) + ";";
    EXPECT_TRUE(cert->get_SelfSigned()) << i;
  }
  // keytool wrote root-b first.
  EXPECT_EQ(names, "Keytool Root b;Keytool Root a;");
  EXPECT_EQ(roots->GetCert(2), nullptr);
  EXPECT_FALSE(roots->get_LastMethodSuccess());

  // A root handed out goes into another object as a certificate.
  std::unique_ptr<VxTrustedRoots> other(VxTrustedRoots::createNew());
  std::unique_ptr<VxCert> first(roots->GetCert(0));
  EXPECT_TRUE(other->AddCert(first.get()));
  EXPECT_TRUE(other->AddCert(first.get()));
  EXPECT_EQ(other->get_NumCerts(), 1);
  EXPECT_FALSE(other->AddCert(nullptr));
}
