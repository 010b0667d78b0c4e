// The certificate repository over openssl-made certificates: every index,
// the "00" key rule both ways, a twin under a held key, and merging.
#include "toolkit/certstore/cert_repository.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/toolkit/certstore/certstore_fixtures.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/multi_string.h"

using certstoretest::CertRef;

namespace {

struct Repo {
  CertRef root{"root.der"}, inter{"inter.pem"}, leaf{"leaf.der"}, nocn{"nocn.pem"};
  CertRepository repo;
  bool addAll(LogSink& log) {
    for (Certificate* c : {root.get(), inter.get(), leaf.get(), nocn.get()})
      if (!repo.addCertificate_3(c, log)) return false;
    return true;
  }
};

std::string subjectValues(Certificate* cert) {
  MultiString dn;
  NullLog log;
  cert->getSubjectDnValues(dn, log);
  return dn.getUtf8();
}

std::string skiOf(Certificate* cert) {
  CharBuilder ski;
  NullLog log;
  cert->getSubjectKeyId(ski, log);
  return ski.getString();
}

std::string dump(CertRepository& repo) {
  RecordingLog log(true);
  repo.certRepository(log);
  return log.lines;
}

}  // namespace

TEST(CertRepository, EachIndexFindsEachCertificate) {
  REQUIRE_FIXTURES();
  Repo r;
  RecordingLog log;
  ASSERT_TRUE(r.addAll(log)) << log.lines;
  EXPECT_EQ(r.repo.numCerts(), 4);
  NullLog q;
  const std::string nocnDn = subjectValues(r.nocn.get());
  ASSERT_FALSE(nocnDn.empty());
  struct Case {
    const char* name;
    std::function<Certificate*()> lookup;
    Certificate* expected;
  };
  const Case cases[] = {
      {"root by serial and its own CN", [&] { return r.repo.findCertB("01", "Test Root", nullptr, q); }, r.root.get()},
      {"intermediate by the serial without 00",
       [&] { return r.repo.findCertB("80", "Test Root", nullptr, q); }, r.inter.get()},
      {"intermediate by the full serial", [&] { return r.repo.findCertB("0080", "Test Root", nullptr, q); },
       r.inter.get()},
      {"leaf by the serial with 00 in front",
       [&] { return r.repo.findCertB("001234", "Test Intermediate", nullptr, q); }, r.leaf.get()},
      {"leaf by the CN taken from an issuer DN",
       [&] { return r.repo.findCertB("1234", nullptr, "O=Repo Tests, CN=Test Intermediate", q); }, r.leaf.get()},
      {"wrong issuer misses", [&] { return r.repo.findCertB("1234", "Test Root", nullptr, q); }, nullptr},
      {"no CN: keyed by its subject DN values",
       [&] { return r.repo.findCertB("05", nullptr, nocnDn.c_str(), q); }, r.nocn.get()},
      {"subject DN of the leaf", [&] { return r.repo.crpFindBySubjectDN(subjectValues(r.leaf.get()).c_str(), q); },
       r.leaf.get()},
      {"subject DN without CN", [&] { return r.repo.crpFindBySubjectDN(nocnDn.c_str(), q); }, r.nocn.get()},
      {"issuer of the leaf", [&] { return r.repo.certReposFindIssuer(r.leaf.get(), q); }, r.inter.get()},
      {"issuer of the intermediate", [&] { return r.repo.certReposFindIssuer(r.inter.get(), q); }, r.root.get()},
      {"a self-signed root has none", [&] { return r.repo.certReposFindIssuer(r.root.get(), q); }, nullptr},
      {"self-signed without CN has none", [&] { return r.repo.certReposFindIssuer(r.nocn.get(), q); }, nullptr},
      {"subject key id of the leaf",
       [&] { return r.repo.crpFindBySubjectKeyId(skiOf(r.leaf.get()).c_str(), q); }, r.leaf.get()},
      {"subject key id of the intermediate",
       [&] { return r.repo.crpFindBySubjectKeyId(skiOf(r.inter.get()).c_str(), q); }, r.inter.get()},
      {"index 2 in the order added", [&] { return r.repo.certAt(2, q); }, r.leaf.get()},
      {"index past the end", [&] { return r.repo.certAt(4, q); }, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lookup(), c.expected) << c.name;

  MultiString email("Leaf.USER@Example.com");
  EXPECT_EQ(r.repo.crpFindByEmailAddr(email, q), r.leaf.get());
  EXPECT_STREQ(email.getUtf8(), "leaf.user@example.com");
  MultiString none("");
  EXPECT_EQ(r.repo.crpFindByEmailAddr(none, q), nullptr);

  const std::string lines = dump(r.repo);
  EXPECT_NE(lines.find("cert=0080:Test Root|"), std::string::npos) << lines;
  EXPECT_NE(lines.find("cert=05:" + nocnDn + "|"), std::string::npos) << lines;
}

TEST(CertRepository, AddingTwiceKeepsOneEntryAndTheLastKeyIdHolder) {
  REQUIRE_FIXTURES();
  CertRef first("leaf.der"), second("leaf.pem");
  CertRepository repo;
  NullLog log;
  ASSERT_TRUE(repo.addCertificate_3(first.get(), log));
  ASSERT_TRUE(repo.addCertificate_3(second.get(), log));
  EXPECT_EQ(repo.numCerts(), 2);  // the key list records each add
  EXPECT_EQ(repo.certAt(0, log), first.get());
  EXPECT_EQ(repo.certAt(1, log), first.get());
  EXPECT_EQ(repo.findCertB("1234", "Test Intermediate", nullptr, log), first.get());
  EXPECT_EQ(repo.crpFindBySubjectKeyId(skiOf(first.get()).c_str(), log), second.get());
}

TEST(CertRepository, TwinWithAnotherKeyDoesNotDisplaceTheFirst) {
  REQUIRE_FIXTURES();
  CertRef leaf("leaf.der"), twin("twin.der");
  CertRepository repo;
  RecordingLog log;
  ASSERT_TRUE(repo.addCertificate_3(leaf.get(), log));
  log.lines.clear();
  EXPECT_TRUE(repo.addCertificate_3(twin.get(), log));
  EXPECT_EQ(log.lines,
            "error:Warning: Certificates found having the same issuer:serialNum but with a different public keys!|"
            "hashKey=1234:Test Intermediate|");
  EXPECT_EQ(repo.findCertB("1234", "Test Intermediate", nullptr, log), leaf.get());
  EXPECT_EQ(repo.crpFindBySubjectDN(subjectValues(twin.get()).c_str(), log), nullptr);
  EXPECT_EQ(repo.numCerts(), 1);
}

TEST(CertRepository, MergeFromAddsTheOtherSetInOrder) {
  REQUIRE_FIXTURES();
  Repo a;
  CertRepository b;
  NullLog log;
  ASSERT_TRUE(a.repo.addCertificate_3(a.root.get(), log));
  ASSERT_TRUE(a.repo.addCertificate_3(a.inter.get(), log));
  ASSERT_TRUE(b.addCertificate_3(a.leaf.get(), log));
  ASSERT_TRUE(b.addCertificate_3(a.nocn.get(), log));
  ASSERT_TRUE(a.repo.mergeFrom(b, log));
  EXPECT_EQ(a.repo.numCerts(), 4);
  EXPECT_EQ(a.repo.certAt(2, log), a.leaf.get());
  EXPECT_EQ(a.repo.certAt(3, log), a.nocn.get());
  EXPECT_EQ(a.repo.certReposFindIssuer(a.leaf.get(), log), a.inter.get());
  EXPECT_EQ(b.numCerts(), 2);
}

TEST(CertRepository, EmptyRepositoryDumpsEmptyAndRefusesNull) {
  CertRepository repo;
  EXPECT_EQ(dump(repo), "enter:certRepository|info:empty|leave|");
  RecordingLog log;
  EXPECT_FALSE(repo.addCertificate_3(nullptr, log));
  EXPECT_EQ(log.lines, "error:no pcert!|");
  EXPECT_EQ(repo.findCertB("01", "x", "CN=x", log), nullptr);
}
