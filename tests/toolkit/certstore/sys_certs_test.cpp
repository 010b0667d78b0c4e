// The certificate set over openssl-made certificates: its feeders, its
// finders, the pull of trusted roots, and the Windows-store fallbacks
// through stores that the test serves itself.
#include "toolkit/certstore/sys_certs.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/certstore/certstore_fixtures.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/certstore/ms_store_sys_certs.h"
#include "toolkit/certstore/sys_certs_holder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/ms_certificate.h"
#include "toolkit/pki/pkcs12.h"

using certstoretest::CertRef;
using certstoretest::fixture;
using certstoretest::fixtureDir;

namespace {

namespace fs = std::filesystem;

ByteBuffer bytesOf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

std::string textOf(MultiString& ms) { return ms.getUtf8() ? ms.getUtf8() : ""; }

std::string cnOf(Certificate* cert) {
  if (!cert) return "";
  NullLog q;
  MultiString cn;
  cert->getSubjectPart("CN", cn, q);
  return textOf(cn);
}

std::string subjectValues(Certificate* cert) {
  NullLog q;
  MultiString dn;
  cert->getSubjectDnValues(dn, q);
  return textOf(dn);
}

std::string subjectLabelled(Certificate* cert) {
  NullLog q;
  MultiString dn;
  cert->getSubjectDN(dn, q);
  return textOf(dn);
}

std::string skiOf(Certificate* cert) {
  NullLog q;
  CharBuilder ski;
  cert->getSubjectKeyId(ski, q);
  return ski.getString() ? ski.getString() : "";
}

// One counted set, released at scope exit.
struct Set {
  SysCertsImpl* set = SysCertsImpl::create();
  Set() { set->incRef(); }
  ~Set() { set->decRef(); }
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;
  void add(const std::string& name) {
    NullLog q;
    ByteBuffer der = bytesOf(fixture(name));
    ASSERT_TRUE(set->addCertDer(der, q)) << name;
  }
};

// ---- Stores served by the test: each holds certificates and records
// every search as "<location>/<store>".

std::vector<std::string>* g_visits = nullptr;
std::map<std::string, std::vector<std::string>>* g_storeCerts = nullptr;  // "CurrentUser/MY" -> DERs
std::map<std::string, int>* g_opens = nullptr;

class TestStore : public SysCertsStore {
 public:
  explicit TestStore(std::string name) : m_name(std::move(name)) {}
  MsCertificate* findBySerialAndIssuerCn(const char* serial, const char* issuerCn, LogSink&) override {
    return first([&](Certificate* c) {
      NullLog q;
      MultiString s, cn;
      c->getSerialNumber(s, q);
      c->getIssuerPart("CN", cn, q);
      return textOf(s) == serial && textOf(cn) == issuerCn;
    });
  }
  MsCertificate* findBySubjectKeyId(const char* ski, bool, LogSink&) override {
    return first([&](Certificate* c) { return skiOf(c) == ski; });
  }
  MsCertificate* findByCommonName(const char* cn, bool, LogSink&) override {
    return first([&](Certificate* c) { return cnOf(c) == cn; });
  }
  MsCertificate* findBySubjectPart(const char* part, const char* value, bool, LogSink&) override {
    return first([&](Certificate* c) { return std::string(part) == "DN" && subjectLabelled(c) == value; });
  }
  MsCertificate* findByEmail(const char* email, bool, LogSink&) override {
    return first([&](Certificate* c) {
      NullLog q;
      MultiString e;
      c->getEmailAddress(e, q);
      return textOf(e) == email;
    });
  }
  MsCertificate* findIssuerOf(MsCertificate&, LogSink&) override { return first([](Certificate*) { return false; }); }
  MsCertificate* findByCnAndKeyId(const char*, const ByteBuffer&, bool, LogSink&) override {
    return first([](Certificate*) { return false; });
  }

 private:
  MsCertificate* first(const std::function<bool(Certificate*)>& match) {
    g_visits->push_back(m_name);
    NullLog q;
    for (const std::string& der : (*g_storeCerts)[m_name]) {
      Certificate* c = createFromBinary(reinterpret_cast<const std::uint8_t*>(der.data()),
                                        static_cast<std::uint32_t>(der.size()), nullptr, q);
      if (!c) continue;
      c->incRef();
      const bool hit = match(c);
      c->decRef();
      if (hit)
        return msCert_createFromDer(reinterpret_cast<const std::uint8_t*>(der.data()),
                                    static_cast<std::uint32_t>(der.size()), nullptr, q);
    }
    return nullptr;
  }
  std::string m_name;
};

SysCertsStore* openTestStore(bool localMachine, const char* name, LogSink&) {
  const std::string full = std::string(localMachine ? "LocalMachine/" : "CurrentUser/") + name;
  ++(*g_opens)[full];
  return new TestStore(full);
}

class SysCertsStores : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is missing";
    ASSERT_FALSE(fixtureDir().empty());
    g_visits = &m_visits;
    g_storeCerts = &m_storeCerts;
    g_opens = &m_opens;
    setSysCertsStoreOpener(openTestStore);
  }
  void TearDown() override {
    setSysCertsStoreOpener(openMsSysCertsStore);
    g_visits = nullptr;
    g_storeCerts = nullptr;
    g_opens = nullptr;
  }
  std::vector<std::string> m_visits;
  std::map<std::string, std::vector<std::string>> m_storeCerts;
  std::map<std::string, int> m_opens;
};

const std::vector<std::string> kAllStores = {
    "CurrentUser/MY", "LocalMachine/MY", "CurrentUser/ADDRESSBOOK", "LocalMachine/ADDRESSBOOK",
    "CurrentUser/CA", "LocalMachine/CA", "CurrentUser/ROOT",        "LocalMachine/ROOT"};

}  // namespace

TEST(SysCerts, FeedersAndFinders) {
  REQUIRE_FIXTURES();
  Set s;
  s.add("root.der");
  s.add("inter.der");
  s.add("leaf.der");
  s.add("leaf.der");
  NullLog q;
  // A certificate added twice is listed twice and indexed once.
  EXPECT_EQ(s.set->numCerts(), 4);
  ByteBuffer der;
  ASSERT_TRUE(s.set->certDerAt(3, der));
  EXPECT_TRUE(der.equals(bytesOf(fixture("leaf.der"))));
  EXPECT_FALSE(s.set->certDerAt(4, der));
  EXPECT_EQ(s.set->certAt(-1, q), nullptr);

  CertRef leaf("leaf.der"), inter("inter.pem");
  const std::string leafSki = skiOf(leaf.get());
  ASSERT_FALSE(leafSki.empty());
  struct Case {
    const char* what;
    std::function<Certificate*()> find;
    const char* cn;  // expected subject CN, "" for none found
  };
  const Case cases[] = {
      {"serial and issuer CN", [&] { return s.set->findCertificate("1234", "Test Intermediate", nullptr, q); },
       "Leaf"},
      {"serial without its 00", [&] { return s.set->findCertificate("80", "Test Root", nullptr, q); },
       "Test Intermediate"},
      {"serial with the issuer DN only",
       [&] { return s.set->findCertificate("0080", nullptr, "O=Repo Tests, CN=Test Root", q); }, "Test Intermediate"},
      {"wrong issuer", [&] { return s.set->findCertificate("1234", "Test Root", nullptr, q); }, ""},
      {"e-mail in mixed case", [&] { return s.set->findByEmailAddr("Leaf.User@EXAMPLE.com", true, q); }, "Leaf"},
      {"unknown e-mail", [&] { return s.set->findByEmailAddr("nobody@example.com", true, q); }, ""},
      {"empty e-mail", [&] { return s.set->findByEmailAddr("", true, q); }, ""},
      {"subject key id", [&] { return s.set->findBySubjectKeyId(leafSki.c_str(), q); }, "Leaf"},
      {"subject DN values",
       [&] { return s.set->findBySubjectDN(subjectValues(inter.get()).c_str(), nullptr, true, q); },
       "Test Intermediate"},
      {"issuer of the leaf", [&] { return s.set->sysCertsFindIssuer(leaf.get(), true, q); }, "Test Intermediate"},
      {"issuer of the root (self-signed)",
       [&] { return s.set->sysCertsFindIssuer(s.set->findCertificate("01", "Test Root", nullptr, q), true, q); },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cnOf(c.find()), c.cn);
  }
  X509Cert* x = s.set->findX509("1234", "Test Intermediate", nullptr, q);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x, s.set->findCertificate("1234", "Test Intermediate", nullptr, q)->x509());

  RecordingLog log(true);
  s.set->certRepository(log);
  EXPECT_NE(log.lines.find("cert=1234:Test Intermediate|"), std::string::npos) << log.lines;
}

// A PFX's certificates with their keys: the primary one is the first with a
// key, the key found by serial and by key id is the one openssl wrote.
TEST(SysCerts, PfxSourcesAndTheirKeys) {
  REQUIRE_FIXTURES();
  const fs::path dir = fixtureDir();
  ASSERT_EQ(ks::test::runProgram({"openssl", "pkcs12", "-export", "-nokeys", "-in", (dir / "chain.pem").string(),
                                  "-passout", "pass:nokeys", "-out", (dir / "nokeys.pfx").string()},
                                 dir / "nokeys.out"),
            0);
  NullLog q;
  {
    Set s;
    RecordingLog log;
    CertHolder* marker = reinterpret_cast<CertHolder*>(&s);
    CertHolder* primary = marker;
    ByteBuffer empty;
    EXPECT_FALSE(s.set->addPfxSource(empty, "vault-test", &primary, log));
    EXPECT_EQ(primary, marker);
    ByteBuffer pfx = bytesOf(fixture("leaf.pfx"));
    EXPECT_FALSE(s.set->addPfxSource(pfx, "wrong", &primary, log));
    EXPECT_NE(log.lines.find("error:Failed to load and parse PCKS12.|"), std::string::npos) << log.lines;
    EXPECT_EQ(primary, nullptr);
    EXPECT_EQ(s.set->numCerts(), 0);

    ASSERT_TRUE(s.set->addPfxSource(pfx, "vault-test", &primary, q));
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(cnOf(primary->getCertificate(q)), "Leaf");
    delete primary;
    // openssl wrote the leaf twice (once with the chain), so it is listed
    // twice.
    EXPECT_EQ(s.set->numCerts(), 4);

    ByteBuffer key, cert;
    bool notExportable = true;
    ASSERT_TRUE(s.set->findPrivateKey("1234", "Test Intermediate", nullptr, key, &cert, notExportable, q));
    EXPECT_FALSE(notExportable);
    EXPECT_TRUE(key.isSecure());
    EXPECT_TRUE(cert.equals(bytesOf(fixture("leaf.der"))));
    ks::test::WriteFile(dir / "found.key.der", std::string(reinterpret_cast<const char*>(key.getData()), key.getSize()));
    // The same public key as openssl's key file.
    ASSERT_EQ(ks::test::runProgram({"openssl", "pkey", "-inform", "DER", "-in", (dir / "found.key.der").string(),
                                    "-pubout", "-outform", "DER", "-out", (dir / "found.pub").string()},
                                   dir / "pkey.out"),
              0);
    ASSERT_EQ(ks::test::runProgram({"openssl", "pkey", "-in", (dir / "leaf.key").string(), "-pubout", "-outform",
                                    "DER", "-out", (dir / "leaf.pub").string()},
                                   dir / "pkey.out"),
              0);
    EXPECT_EQ(ks::test::ReadFile(dir / "found.pub"), ks::test::ReadFile(dir / "leaf.pub"));

    // The key id names the leaf's second, keyless copy (the one added
    // last); its key is still found.
    ByteBuffer byKid;
    CertRef leaf("leaf.der");
    EXPECT_TRUE(s.set->findPrivateKeyBySubjectKeyId(skiOf(leaf.get()).c_str(), byKid, nullptr, notExportable, q));
    EXPECT_TRUE(byKid.equals(key));

    // The root is there without a key; an unknown serial is not there.
    RecordingLog keyLog(true);
    keyLog.setVerbose(true);
    EXPECT_FALSE(s.set->findPrivateKey("01", "Test Root", nullptr, key, nullptr, notExportable, keyLog));
    EXPECT_NE(keyLog.lines.find("info:No private key available.|"), std::string::npos) << keyLog.lines;
    EXPECT_EQ(key.getSize(), 0u);
    EXPECT_FALSE(s.set->findPrivateKey("77", "Test Root", nullptr, key, nullptr, notExportable, keyLog));
    EXPECT_NE(keyLog.lines.find("info:Did not find matching certificate here..|"), std::string::npos);
  }
  {
    // Without keys the primary certificate is the first one.
    Set s;
    CertHolder* primary = nullptr;
    ByteBuffer pfx = bytesOf(ks::test::ReadFile(dir / "nokeys.pfx"));
    ASSERT_TRUE(s.set->addPfxSource(pfx, "nokeys", &primary, q));
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(cnOf(primary->getCertificate(q)), "Leaf");
    delete primary;
  }
  {
    // The key on the second certificate makes that one the primary.
    Set s;
    Pkcs12 pfx;
    for (const char* name : {"root.der", "leaf.der"}) {
      const std::string d = fixture(name);
      pfx.certs.append(CertHolder::newFromDer(reinterpret_cast<const std::uint8_t*>(d.data()),
                                              static_cast<std::uint32_t>(d.size()), nullptr, q));
    }
    ByteBuffer keyDer = bytesOf(fixture("leaf.key.der"));
    ASSERT_TRUE(pfx.certAt(1, q)->setPrivateKeyDer(keyDer, q));
    CertHolder* primary = nullptr;
    ASSERT_TRUE(s.set->addPkcs12(pfx, &primary, q));
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(cnOf(primary->getCertificate(q)), "Leaf");
    delete primary;
    ASSERT_TRUE(s.set->addPkcs12(pfx, nullptr, q));
    EXPECT_EQ(s.set->numCerts(), 4);
  }
}

// A later copy takes the key id entry over; the copy handed out before
// stays usable for as long as the set lives.
TEST(SysCerts, CertificateHandedOutOutlivesItsKeyIdEntry) {
  REQUIRE_FIXTURES();
  Set s;
  NullLog q;
  s.add("leaf.der");
  s.add("leaf.der");
  CertRef leaf("leaf.der");
  const std::string ski = skiOf(leaf.get());
  Certificate* handedOut = s.set->findBySubjectKeyId(ski.c_str(), q);
  ASSERT_NE(handedOut, nullptr);
  s.add("leaf.der");
  EXPECT_NE(s.set->findBySubjectKeyId(ski.c_str(), q), handedOut);
  EXPECT_EQ(cnOf(handedOut), "Leaf");
  EXPECT_EQ(skiOf(handedOut), ski);
}

TEST(SysCerts, MergingAndSharing) {
  REQUIRE_FIXTURES();
  NullLog q;
  SysCertsHolder a, b;
  ASSERT_TRUE(a.getSysCerts() && b.getSysCerts());
  ByteBuffer leaf = bytesOf(fixture("leaf.der"));
  ByteBuffer root = bytesOf(fixture("root.der"));
  ASSERT_TRUE(a.getSysCerts()->addCertDer(leaf, q));
  ASSERT_TRUE(b.getSysCerts()->addCertDer(root, q));
  // The same holder, or the same set, changes nothing.
  EXPECT_TRUE(a.mergeFrom(a, q));
  EXPECT_TRUE(a.getSysCerts()->mergeSysCerts(*a.getSysCerts(), q));
  EXPECT_EQ(a.getSysCerts()->numCerts(), 1);
  EXPECT_TRUE(a.mergeFrom(b, q));
  EXPECT_EQ(a.getSysCerts()->numCerts(), 2);
  EXPECT_EQ(cnOf(a.getSysCerts()->findCertificate("01", "Test Root", nullptr, q)), "Test Root");
  EXPECT_EQ(b.getSysCerts()->numCerts(), 1);

  // Sharing: what one adds the other sees; reset gives a fresh set.
  b.setSysCerts(a.getSysCerts());
  EXPECT_EQ(b.getSysCerts(), a.getSysCerts());
  ByteBuffer inter = bytesOf(fixture("inter.der"));
  ASSERT_TRUE(b.getSysCerts()->addCertDer(inter, q));
  EXPECT_EQ(cnOf(a.getSysCerts()->findCertificate("80", "Test Root", nullptr, q)), "Test Intermediate");
  b.reset();
  EXPECT_NE(b.getSysCerts(), a.getSysCerts());
  EXPECT_EQ(b.getSysCerts()->numCerts(), 0);
  EXPECT_EQ(a.getSysCerts()->refCount(), 1);
}

// Trusted roots come into the set by subject DN: from the activated roots,
// else from the system roots.
TEST(SysCerts, TrustedRootsArePulledInBySubject) {
  REQUIRE_FIXTURES();
  NullLog q;
  CertRef root("root.der"), inter("inter.der");
  ObjectArray ders;
  ByteBuffer* b = ByteBuffer::createNew();
  ByteBuffer rootDer = bytesOf(fixture("root.der"));
  b->append(rootDer.getData(), rootDer.getSize());
  ders.append(b);
  ASSERT_TRUE(trustedRootsReplaceAll(ders, false, q));
  ders.deleteAll();
  Set s;
  EXPECT_EQ(s.set->findBySubjectDN("Nobody", nullptr, true, q), nullptr);
  EXPECT_EQ(s.set->numCerts(), 0);
  EXPECT_EQ(cnOf(s.set->findBySubjectDN(subjectValues(root.get()).c_str(), nullptr, true, q)), "Test Root");
  EXPECT_EQ(s.set->numCerts(), 1);
  // The intermediate in the set finds its issuer among the roots too.
  Set other;
  other.add("inter.der");
  EXPECT_EQ(cnOf(other.set->sysCertsFindIssuer(inter.get(), true, q)), "Test Root");
  trustedRootsClear();
}

// Each finder's Windows fallback visits the stores in its own order, stops
// at the first hit and adds it to the set, where it is then found.
TEST_F(SysCertsStores, FallbacksVisitTheStoresInOrder) {
  CertRef leaf("leaf.der");
  const std::string ski = skiOf(leaf.get());
  const std::string dnValues = subjectValues(leaf.get());
  const std::string dn = subjectLabelled(leaf.get());
  struct Case {
    const char* what;
    std::function<Certificate*(SysCertsImpl&, LogSink&)> find;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {"serial and issuer CN",
       [](SysCertsImpl& s, LogSink& log) { return s.findCertificate("1234", "Test Intermediate", nullptr, log); },
       kAllStores},
      {"subject key id", [&](SysCertsImpl& s, LogSink& log) { return s.findBySubjectKeyId(ski.c_str(), log); },
       kAllStores},
      {"e-mail", [](SysCertsImpl& s, LogSink& log) { return s.findByEmailAddr("leaf.user@example.com", true, log); },
       {"CurrentUser/MY", "LocalMachine/MY", "CurrentUser/ADDRESSBOOK", "LocalMachine/ADDRESSBOOK"}},
      {"subject DN",
       [&](SysCertsImpl& s, LogSink& log) { return s.findBySubjectDN(dnValues.c_str(), dn.c_str(), true, log); },
       {"CurrentUser/MY", "LocalMachine/MY", "CurrentUser/CA", "LocalMachine/CA", "CurrentUser/ROOT",
        "LocalMachine/ROOT"}},
      {"common name",
       [&](SysCertsImpl& s, LogSink& log) -> Certificate* {
         MultiString values, labelled;
         if (!s.msFindByCommonName("Leaf", true, values, labelled, log)) return nullptr;
         return s.findBySubjectDN(textOf(values).c_str(), nullptr, true, log);
       },
       kAllStores},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Nowhere: every store of the order is searched (finders that search
    // twice per store, valid certificates first, visit each store twice).
    {
      Set s;
      m_visits.clear();
      NullLog q;
      EXPECT_EQ(c.find(*s.set, q), nullptr);
      std::vector<std::string> once;
      for (const std::string& v : m_visits)
        if (once.empty() || once.back() != v) once.push_back(v);
      EXPECT_EQ(once, c.order);
      EXPECT_EQ(s.set->numCerts(), 0);
    }
    // In the last store of the order and in one not searched: found in
    // the last, added to the set.
    for (const std::string& store : kAllStores) m_storeCerts[store].clear();
    m_storeCerts[c.order.back()].push_back(fixture("leaf.der"));
    {
      Set s;
      RecordingLog log;
      EXPECT_EQ(cnOf(c.find(*s.set, log)), "Leaf") << log.lines;
      EXPECT_EQ(s.set->numCerts(), 1);
    }
    m_storeCerts[c.order.back()].clear();
  }
}

// The stores are opened once per set, then searched again each time.
TEST_F(SysCertsStores, StoresOpenOncePerSet) {
  Set s;
  NullLog q;
  EXPECT_EQ(s.set->findBySubjectKeyId("AAAA", q), nullptr);
  const std::size_t firstVisits = m_visits.size();
  EXPECT_EQ(s.set->findBySubjectKeyId("AAAA", q), nullptr);
  EXPECT_EQ(m_visits.size(), 2 * firstVisits);
  for (const std::string& store : kAllStores) EXPECT_EQ(m_opens[store], 1) << store;
}

// A CA certificate found by key id whose authority key id differs is
// replaced by the ROOT store's certificate with the same key id.
TEST_F(SysCertsStores, CaCertificatePrefersItsRootForm) {
  const fs::path dir = fixtureDir();
  const std::string script =
      "set -e; cd '" + dir.string() +
      "'; openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ca.key 2>/dev/null;"
      " for n in 'Fixture CA' 'Fixture Sub'; do f=$(echo $n | tr -d ' ');"
      " openssl req -new -key ca.key -subj \"/CN=$n\" -out $f.csr;"
      " printf 'basicConstraints=critical,CA:true\\nsubjectKeyIdentifier=hash\\nauthorityKeyIdentifier=keyid\\n' > ca.ext;"
      " openssl x509 -req -in $f.csr -CA root.pem -CAkey root.key -set_serial 77 -days 30 -extfile ca.ext"
      " -outform DER -out $f.cross.der 2>/dev/null;"
      " openssl req -x509 -key ca.key -subj \"/CN=$n\" -set_serial 78 -days 30 -outform DER -out $f.self.der; done";
  ASSERT_EQ(ks::test::runProgram({"sh", "-c", script}, dir / "ca.out"), 0) << ks::test::ReadFile(dir / "ca.out");
  for (const char* name : {"FixtureCA", "FixtureSub"}) {
    SCOPED_TRACE(name);
    const std::string cross = ks::test::ReadFile(dir / (std::string(name) + ".cross.der"));
    const std::string self = ks::test::ReadFile(dir / (std::string(name) + ".self.der"));
    m_storeCerts["LocalMachine/ROOT"] = {self};
    Set s;
    NullLog q;
    ByteBuffer crossDer = bytesOf(cross);
    ASSERT_TRUE(s.set->addCertDer(crossDer, q));
    Certificate* found = s.set->certAt(0, q);
    ASSERT_NE(found, nullptr);
    const std::string ski = skiOf(found);
    Certificate* byKid = s.set->findBySubjectKeyId(ski.c_str(), q);
    ASSERT_NE(byKid, nullptr);
    // Only a name that says CA is replaced.
    EXPECT_EQ(byKid->isSelfSigned(q), std::string(name) == "FixtureCA");
    // Its root form says its own key id twice: found as it is.
    EXPECT_EQ(s.set->findBySubjectKeyId(ski.c_str(), q), byKid);
  }
}

// Two objects share one set; each thread adds and finds through its own
// object and then releases it while the other still works.
TEST(SysCerts, ConcurrentAddAndFindWhileTheOtherReleases) {
  REQUIRE_FIXTURES();
  auto* a = new SysCertsHolder();
  auto* b = new SysCertsHolder();
  b->setSysCerts(a->getSysCerts());
  const std::vector<std::string> ders = {fixture("root.der"), fixture("inter.der"), fixture("leaf.der")};
  CertRef leaf("leaf.der");
  const std::string ski = skiOf(leaf.get());
  auto work = [&](SysCertsHolder* holder, int rounds) {
    NullLog q;
    SysCerts* set = holder->getSysCerts();
    for (int i = 0; i < rounds; ++i) {
      ByteBuffer d = bytesOf(ders[static_cast<std::size_t>(i) % ders.size()]);
      EXPECT_TRUE(set->addCertDer(d, q));
      LockGuard lock(set);
      if (i >= 2) {
        EXPECT_NE(set->findCertificate("01", "Test Root", nullptr, q), nullptr);
        EXPECT_NE(set->findBySubjectKeyId(ski.c_str(), q), nullptr);
        EXPECT_NE(set->findByEmailAddr("leaf.user@example.com", true, q), nullptr);
      }
      ByteBuffer copy;
      EXPECT_TRUE(set->certDerAt(0, copy));
    }
    delete holder;
  };
  std::thread first(work, a, 30);
  std::thread second(work, b, 45);
  first.join();
  second.join();
}
