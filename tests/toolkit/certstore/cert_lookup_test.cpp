// The certificate object's loads by e-mail address, common name and issuer
// with serial number, over a Windows "MY" store that holds openssl-made
// certificates.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/toolkit/certstore/cert_object_helpers.h"
#include "tests/toolkit/certstore/trust_fixtures.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/sys_certs.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/ms_certificate.h"

using namespace trusttest;
using namespace certobjtest;

namespace {

std::string part(Certificate* c, bool subject, const char* name) {
  NullLog q;
  MultiString s;
  if (subject ? c->getSubjectPart(name, s, q) : c->getIssuerPart(name, s, q)) return s.getUtf8();
  return "";
}

// The current user's MY store holds the leaf and the intermediate; every
// other store opens empty.
class MyStore : public SysCertsStore {
 public:
  explicit MyStore(bool holds) : m_holds(holds) {}
  MsCertificate* findBySerialAndIssuerCn(const char* serial, const char* issuerCn, LogSink&) override {
    return first([&](Certificate* c) {
      NullLog q;
      MultiString s;
      c->getSerialNumber(s, q);
      return std::string(s.getUtf8()) == serial && part(c, false, "CN") == issuerCn;
    });
  }
  MsCertificate* findBySubjectKeyId(const char*, bool, LogSink&) override { return nullptr; }
  MsCertificate* findByCommonName(const char* cn, bool, LogSink&) override {
    return first([&](Certificate* c) { return part(c, true, "CN") == cn; });
  }
  MsCertificate* findBySubjectPart(const char*, const char*, bool, LogSink&) override { return nullptr; }
  MsCertificate* findByEmail(const char* email, bool, LogSink&) override {
    return first([&](Certificate* c) { return part(c, true, "E") == email; });
  }
  MsCertificate* findIssuerOf(MsCertificate&, LogSink&) override { return nullptr; }
  MsCertificate* findByCnAndKeyId(const char*, const ByteBuffer&, bool, LogSink&) override { return nullptr; }

 private:
  MsCertificate* first(const std::function<bool(Certificate*)>& match) {
    if (!m_holds) return nullptr;
    NullLog q;
    for (const char* name : {"leaf.der", "int.der"}) {
      const std::string der = file(name);
      const auto* p = reinterpret_cast<const std::uint8_t*>(der.data());
      const auto n = static_cast<std::uint32_t>(der.size());
      Certificate* c = createFromBinary(p, n, nullptr, q);
      if (!c) continue;
      c->incRef();
      const bool hit = match(c);
      c->decRef();
      if (hit) return msCert_createFromDer(p, n, nullptr, q);
    }
    return nullptr;
  }
  bool m_holds;
};

SysCertsStore* openStore(bool localMachine, const char* name, LogSink&) {
  return new MyStore(!localMachine && std::string(name) == "MY");
}

class CertLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TRUST_FIXTURES();
    setSysCertsStoreOpener(openStore);
  }
  void TearDown() override { setSysCertsStoreOpener(nullptr); }
};

TEST_F(CertLookup, LoadsFromTheWindowsStores) {
  struct Row {
    const char* what;
    std::function<bool(CertImpl&)> load;
    const char* expected;  // fixture DER, or null when nothing is found
    const char* logged;
  };
  const std::vector<Row> rows = {
      {"e-mail", [](CertImpl& c) { return c.LoadByEmailAddress("leaf@example.com"); }, "leaf.der", "emailAddress"},
      {"e-mail in capitals", [](CertImpl& c) { return c.LoadByEmailAddress("Leaf@Example.COM"); }, "leaf.der",
       "emailAddress"},
      {"common name", [](CertImpl& c) { return c.LoadByCommonName("Trust Intermediate"); }, "int.der", "commonName"},
      {"issuer and serial", [](CertImpl& c) { return c.LoadByIssuerAndSerialNumber("Trust Intermediate", "0080"); },
       "leaf.der", "serialNumber"},
      {"unknown e-mail", [](CertImpl& c) { return c.LoadByEmailAddress("nobody@example.com"); }, nullptr, "Failed."},
      {"unknown common name", [](CertImpl& c) { return c.LoadByCommonName("Nobody"); }, nullptr,
       "Failed to find certificate."},
      {"serial of another issuer", [](CertImpl& c) { return c.LoadByIssuerAndSerialNumber("Trust Root", "0080"); },
       nullptr, "Failed."},
      {"empty common name", [](CertImpl& c) { return c.LoadByCommonName(""); }, nullptr, "Failed."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Obj o;
    ASSERT_TRUE(o->LoadFromBinary(bytes(file("root.der"))));
    SysCerts* before = o->getSysCerts();
    EXPECT_EQ(r.load(*o.c), r.expected != nullptr) << logOf(*o.c);
    EXPECT_NE(logOf(*o.c).find(r.logged), std::string::npos) << logOf(*o.c);
    if (r.expected) {
      EXPECT_TRUE(derOf(*o.c) == file(r.expected));
      EXPECT_NE(o->getSysCerts(), before);
      // Found through the store, the certificate is in the object's set.
      ASSERT_EQ(o->getSysCerts()->numCerts(), 1);
      ByteBuffer inSet;
      ASSERT_TRUE(o->getSysCerts()->certDerAt(0, inSet));
      EXPECT_TRUE(str(inSet) == file(r.expected));
    } else {
      // Nothing found: the earlier certificate and its set stay.
      EXPECT_TRUE(derOf(*o.c) == file("root.der"));
      EXPECT_EQ(o->getSysCerts(), before);
    }
  }
}

TEST_F(CertLookup, WithoutWindowsStoresNothingIsFound) {
  setSysCertsStoreOpener(nullptr);
  Obj o;
  EXPECT_FALSE(o->LoadByEmailAddress("leaf@example.com"));
  EXPECT_FALSE(o->LoadByCommonName("Trust Intermediate"));
  EXPECT_FALSE(o->LoadByIssuerAndSerialNumber("Trust Intermediate", "0080"));
  EXPECT_EQ(o->getCertificate(), nullptr);
}

}  // namespace
