// The trusted-root registries and the trusted-roots object: the no-set
// answer, move to front, PEM bundles, the global clean-up, and threads
// racing the first use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/toolkit/certstore/certstore_fixtures.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/certstore/trusted_root_registry.h"
#include "toolkit/certstore/trusted_roots_impl.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/toolkit_lifetime.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"

using certstoretest::CertRef;
using certstoretest::fixture;

namespace {

// Entries "Root 0" .. "Root n-1" with the DER "der-<i>".
void makeEntries(int n, ObjectArray& out) {
  out.ownsElements = 1;
  for (int i = 0; i < n; ++i) {
    TrustedRootEntry* e = TrustedRootEntry::create();
    e->subjectDn.setUtf8(("Root " + std::to_string(i)).c_str());
    const std::string der = "der-" + std::to_string(i);
    e->der.append(der.data(), static_cast<std::uint32_t>(der.size()));
    out.append(e);
  }
}

std::string text(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

std::string subjectAt(TrustedRootRegistry& r, int i) {
  MultiString s;
  r.subjectAt(i, s);
  return s.getUtf8();
}

struct Lookup {
  bool result;
  std::string der;
  bool noSet;
};

Lookup find(TrustedRootRegistry& r, const char* dn) {
  ByteBuffer der;
  der.append("stale", 5);
  bool noSet = false;
  const bool ok = r.findBySubjectDN(dn, der, noSet);
  return {ok, text(der), noSet};
}

}  // namespace

TEST(TrustedRootRegistry, AnswersByWhatIsInForce) {
  struct Case {
    const char* name;
    std::function<void(TrustedRootRegistry&)> setup;
    const char* dn;
    Lookup expected;
  };
  const auto threeRoots = [](TrustedRootRegistry& r) {
    ObjectArray e;
    makeEntries(3, e);
    ASSERT_TRUE(r.replaceAll(e));
  };
  const Case cases[] = {
      {"before any activation", [](TrustedRootRegistry&) {}, "Root 0", {true, "", true}},
      {"an empty set activated",
       [](TrustedRootRegistry& r) {
         ObjectArray none;
         ASSERT_TRUE(r.replaceAll(none));
         r.setEmptySetActivated();
       },
       "Root 0",
       {false, "", false}},
      {"three roots, a DN outside them",
       threeRoots,
       "Root 7",
       {false, "", false}},
      {"three roots, the second",
       threeRoots,
       "Root 1",
       {true, "der-1", false}},
      {"emptied again after roots: no set in force",
       [](TrustedRootRegistry& r) {
         ObjectArray e, none;
         makeEntries(3, e);
         ASSERT_TRUE(r.replaceAll(e));
         ASSERT_TRUE(r.replaceAll(none));
       },
       "Root 1",
       {true, "", true}},
  };
  for (const Case& c : cases) {
    TrustedRootRegistry r(true);
    c.setup(r);
    const Lookup got = find(r, c.dn);
    EXPECT_EQ(got.result, c.expected.result) << c.name;
    EXPECT_EQ(got.der, c.expected.der) << c.name;
    EXPECT_EQ(got.noSet, c.expected.noSet) << c.name;
  }
  TrustedRootRegistry system(false);
  EXPECT_FALSE(find(system, "Root 0").result) << "an empty system registry trusts nothing";
  ByteBuffer der;
  bool noSet = true;
  EXPECT_FALSE(system.findBySubjectDN(nullptr, der, noSet));
  EXPECT_TRUE(noSet) << "a null DN leaves the outputs";
}

TEST(TrustedRootRegistry, HitPastIndexFiveMovesToTheFront) {
  TrustedRootRegistry r(true);
  ObjectArray e;
  makeEntries(10, e);
  ASSERT_TRUE(r.replaceAll(e));
  EXPECT_EQ(find(r, "Root 5").der, "der-5");
  EXPECT_EQ(subjectAt(r, 5), "Root 5") << "index 5 stays";
  EXPECT_EQ(find(r, "Root 9").der, "der-9");
  EXPECT_EQ(subjectAt(r, 0), "Root 9");
  EXPECT_EQ(subjectAt(r, 1), "Root 0");
  EXPECT_EQ(find(r, "Root 9").der, "der-9");
  EXPECT_EQ(subjectAt(r, 0), "Root 9");
  EXPECT_EQ(r.numEntries(), 10);
}

TEST(TrustedRootRegistry, ShutDownRegistryMissesAndRefuses) {
  TrustedRootRegistry r(true);
  ObjectArray e;
  makeEntries(2, e);
  ASSERT_TRUE(r.replaceAll(e));
  r.shutdown();
  EXPECT_FALSE(find(r, "Root 0").result);
  EXPECT_FALSE(r.replaceAll(e));
}

TEST(TrustedRootRegistry, ConcurrentFirstUseCreatesOnce) {
  for (int round = 0; round < 20; ++round) {
    TrustedRootRegistry r(true);
    std::vector<std::thread> threads;
    std::atomic<int> answeredNoSet{0};
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        ByteBuffer der;
        bool noSet = false;
        if (r.findBySubjectDN("Root 0", der, noSet) && noSet && der.isEmpty()) ++answeredNoSet;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(answeredNoSet.load(), 8);
  }
}

namespace {

class TrustedRoots : public ::testing::Test {
 protected:
  void SetUp() override {
    m_roots = TrustedRootsImpl::create();
    ASSERT_NE(m_roots, nullptr);
  }
  void TearDown() override { m_roots->decRef(); }
  bool loadPem(const std::string& content, RecordingLog& log) {
    MultiString p;
    p.setUtf8(certstoretest::writeDriveFile("roots.pem", content).c_str());
    return m_roots->loadCaCertsPem(p, nullptr, log);
  }
  TrustedRootsImpl* m_roots = nullptr;
};

}  // namespace

TEST_F(TrustedRoots, PemBundles) {
  REQUIRE_FIXTURES();
  const std::string root = fixture("root.pem"), inter = fixture("inter.pem");
  struct Case {
    const char* name;
    std::string content;
    bool ok;
    int added;
    const char* errorLine;
  };
  const Case cases[] = {
      {"two certificates and a dangling begin marker",
       root + inter + "-----BEGIN CERTIFICATE-----\nMIIB\n", true, 2,
       "error:Found beginning of certificate without a matching end marker.|"},
      {"a first block that is not base64",
       "-----BEGIN CERTIFICATE-----\n!!!*not base64*!!!\n-----END CERTIFICATE-----\n" + root, false, 0, ""},
      {"base64 that is no certificate",
       "-----BEGIN CERTIFICATE-----\nAAECAwQF\n-----END CERTIFICATE-----\n" + root, false, 0,
       "error:Failed to load certificate DER|"},
      {"text around the blocks and the same root twice", "bundle\n" + root + "x\n" + root, true, 1, ""},
      {"no certificate at all", "nothing here\n", true, 0, ""},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    RecordingLog log;
    EXPECT_EQ(loadPem(c.content, log), c.ok) << c.name << ": " << log.lines;
    EXPECT_EQ(m_roots->numCerts(), c.added) << c.name;
    if (*c.errorLine) {
      EXPECT_NE(log.lines.find(c.errorLine), std::string::npos) << c.name << ": " << log.lines;
    }
  }
  RecordingLog log;
  MultiString missing("C:\\certstore-absent\\absent.pem");
  EXPECT_FALSE(m_roots->loadCaCertsPem(missing, nullptr, log));
}

TEST_F(TrustedRoots, CertificatesAreHeldOnceAndReadBack) {
  REQUIRE_FIXTURES();
  CertRef root("root.der"), again("root.pem"), inter("inter.der");
  NullLog log;
  ASSERT_TRUE(m_roots->AddCert(root.get()));
  ASSERT_TRUE(m_roots->AddCert(again.get()));
  ASSERT_TRUE(m_roots->AddCert(inter.get()));
  EXPECT_FALSE(m_roots->AddCert(nullptr));
  EXPECT_EQ(m_roots->numCerts(), 2);
  MultiString dn;
  inter.get()->getSubjectDnValues(dn, log);
  EXPECT_TRUE(m_roots->containsCertWithSubjectDN(dn.getUtf8(), log));
  EXPECT_FALSE(m_roots->containsCertWithSubjectDN("Repo Tests, Nobody", log));
  CertHolder* holder = m_roots->getCertificateByDN(dn.getUtf8(), log);
  ASSERT_NE(holder, nullptr);
  ByteBuffer der;
  ASSERT_NE(holder->getCertificate(log), nullptr);
  holder->getCertificate(log)->appendDer(der);
  EXPECT_EQ(text(der), fixture("inter.der"));
  delete holder;
  EXPECT_EQ(m_roots->getCertificate(2, log), nullptr);
  holder = m_roots->getCertificate(0, log);
  ASSERT_NE(holder, nullptr);
  delete holder;
}

// The process-wide registry is changed for good by what follows, so it
// runs in a child process.
TEST_F(TrustedRoots, ActivationReachesTheProcessRegistryUntilTheCleanUp) {
  REQUIRE_FIXTURES();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        CertRef root("root.der");
        NullLog log;
        MultiString dn;
        root.get()->getSubjectDnValues(dn, log);
        ByteBuffer der;
        bool noSet = false;
        int failures = 0;
        if (!trustedRootsFindBySubjectDN(dn.getUtf8(), der, noSet) || !noSet) failures |= 1;
        if (!m_roots->AddCert(root.get()) || !m_roots->Activate()) failures |= 2;
        if (!trustedRootsFindBySubjectDN(dn.getUtf8(), der, noSet) || noSet || der.isEmpty()) failures |= 4;
        if (trustedRootsFindBySubjectDN("Not A Root", der, noSet) || noSet) failures |= 8;
        // Certificate verification asks through the certificate layer.
        bool implicitTrust = true;
        if (!trustedRootsFindBySubjectDN(dn.getUtf8(), der, implicitTrust, log) || implicitTrust) failures |= 128;
        if (trustedRootsFindBySubjectDN("Not A Root", der, implicitTrust, log) || implicitTrust) failures |= 256;
        if (!m_roots->Deactivate() || !trustedRootsFindBySubjectDN("Not A Root", der, noSet) || !noSet)
          failures |= 16;
        cleanupMemory();
        if (m_roots->Activate()) failures |= 32;
        if (trustedRootsFindBySubjectDN(dn.getUtf8(), der, noSet)) failures |= 64;
        std::exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}
