// Chains: PKITS name chaining, basic constraints and key usage verdicts,
// openssl-made chains that openssl refuses, and the trusted-root table.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/toolkit/pki/pkits_paths.h"
#include "tests/toolkit/pki/x509_support.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/x509_chain_rules.h"
#include "toolkit/pki/x509_verify.h"

using namespace x509test;

namespace {

std::string pkits(const std::string& name) { return ks::test::ReadFile(pkitsDir() / (name + ".crt")); }

// Loads the certificates (leaf first) into a chain list.
struct Chain {
  explicit Chain(const std::vector<std::string>& ders) {
    NullLog log;
    for (const std::string& der : ders) {
      // A certificate that does not parse is reported and left out, so the list can be shorter
      // than the input. The order is kept, and the verifier gets the list leaf first and root
      // last.
      X509CertRef* ref = X509CertRef::newFromDer(reinterpret_cast<const std::uint8_t*>(der.data()),
                                                 static_cast<std::uint32_t>(der.size()), log);
      EXPECT_NE(ref, nullptr);
      if (ref) list.append(ref);
    }
  }
  ~Chain() { list.deleteAll(); }
  ObjectArray list;
};

// Makes the given certificates the whole registry of trusted roots. An empty vector still makes
// the call, which is how TrustTable puts an empty set in force, a different state from having no
// set at all.
void trustOnly(const std::vector<std::string>& ders) {
  ObjectArray list;
  for (const std::string& d : ders) {
    ByteBuffer* b = ByteBuffer::createNew();
    b->append(d.data(), static_cast<std::uint32_t>(d.size()));
    list.append(b);
  }
  NullLog log;
  ASSERT_TRUE(trustedRootsReplaceAll(list, true, log));
  // The buffers are deleted as soon as the registry has been replaced, so it must not depend on
  // them afterwards.
  list.deleteAll();
}

// The trust settings are set through free functions and are shared by the whole process, so each
// test has to begin from a known state: no registry, no implicit trust, system roots on and no
// store folder chosen.
class Chains : public ::testing::Test {
 protected:
  void SetUp() override {
    trustedRootsClear();
    setImplicitTrustSelfSigned(false);
    setTrustSystemCaRoots(true);
    setSystemStoreFolder(nullptr);
  }
  // Puts the same state back for tests that follow in this process. SetUp is virtual, so in a
  // derived fixture this runs the override, which in turn calls Chains::SetUp.
  void TearDown() override { SetUp(); }
};

TEST_F(Chains, PkitsVerdicts) {
  trustOnly({pkits("TrustAnchorRootCertificate")});
  std::vector<PkitsPath> cases = pkitsPaths();
  // The key usage cases join the shared list. A CA without keyCertSign must be refused whether its
  // keyUsage extension is critical (4.7.1) or not (4.7.2).
  cases.insert(cases.end(), {
      {"4.7.1", {"InvalidkeyUsageCriticalkeyCertSignFalseTest1EE", "keyUsageCriticalkeyCertSignFalseCACert"}, false},
      {"4.7.2", {"InvalidkeyUsageNotCriticalkeyCertSignFalseTest2EE", "keyUsageNotCriticalkeyCertSignFalseCACert"},
       false},
      {"4.7.3", {"ValidkeyUsageNotCriticalTest3EE", "keyUsageNotCriticalCACert"}, true},
  });
  for (const PkitsPath& c : cases) {
    std::vector<std::string> ders;
    for (const char* name : c.path) ders.push_back(pkits(name));
    // The paths leave out the trust anchor, so it is added last, giving leaf, intermediates, root.
    ders.push_back(pkits("TrustAnchorRootCertificate"));
    Chain chain(ders);
    VexmoorLog log;
    EXPECT_EQ(verifyCertChain(chain.list, log), c.valid) << c.test << "\n" << logText(log);
  }
}

// ---- openssl-made chains

class OpensslChains : public Chains {
 protected:
  // Leaves dir_ null when openssl is absent, which SetUp reads as the signal to skip.
  static void SetUpTestSuite() {
    if (ks::test::haveProgram("openssl")) dir_ = new fs::path(ks::test::MakeTempDir("x509_chain"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so neither the line below nor the test body runs.
    if (!dir_) GTEST_SKIP() << "openssl is not installed";
    Chains::SetUp();
  }
  static fs::path path(const std::string& name) { return *dir_ / name; }
  // openssl verify works on the PEM files while our loader takes DER, so the same certificate is
  // converted here on each call.
  static std::string der(const std::string& name) {
    openssl({"x509", "-in", path(name + ".pem").string(), "-outform", "DER", "-out", path(name + ".der").string()},
            path("log.txt"));
    return ks::test::ReadFile(path(name + ".der"));
  }

  // Creates a self-signed certificate. The name serves both as the file stem and as the common
  // name, so issue and opensslVerify can find the files by it later.
  static void root(const std::string& name, const std::vector<std::string>& exts) {
    std::vector<std::string> args = {"req", "-x509", "-nodes", "-days", "30", "-sha256", "-subj", "/CN=" + name,
                                     "-newkey", "rsa:2048", "-keyout", path(name + ".key").string(), "-out",
                                     path(name + ".pem").string()};
    for (const auto& e : exts) args.insert(args.end(), {"-addext", e});
    ASSERT_TRUE(openssl(args, path("log.txt"))) << name;
  }

  // A certificate signed by issuer with the extensions given in a file.
  static void issue(const std::string& name, const std::string& issuer, const std::string& exts) {
    // The extensions go into a section called x, which "-extensions x" selects below. The issuer's
    // .pem and .key must already exist, so certificates have to be made from the root downwards.
    ks::test::WriteFile(path(name + ".ext"), "[x]\n" + exts + "\n");
    ASSERT_TRUE(openssl({"req", "-new", "-nodes", "-subj", "/CN=" + name, "-newkey", "rsa:2048", "-keyout",
                         path(name + ".key").string(), "-out", path(name + ".csr").string()},
                        path("log.txt")));
    // The serial counter is shared by the suite, so two certificates from one issuer do not get
    // the same number.
    ASSERT_TRUE(openssl({"x509", "-req", "-days", "30", "-sha256", "-in", path(name + ".csr").string(), "-CA",
                         path(issuer + ".pem").string(), "-CAkey", path(issuer + ".key").string(), "-set_serial",
                         std::to_string(++serial_), "-extfile", path(name + ".ext").string(), "-extensions", "x", "-out",
                         path(name + ".pem").string()},
                        path("log.txt")))
        << name;
  }

  // openssl verify with the root trusted and the rest untrusted.
  static bool opensslVerify(const std::string& rootName, const std::vector<std::string>& intermediates,
                            const std::string& leaf) {
    std::string bundle;
    for (const auto& i : intermediates) bundle += ks::test::ReadFile(path(i + ".pem"));
    ks::test::WriteFile(path("untrusted.pem"), bundle);
    std::vector<std::string> args = {"verify", "-CAfile", path(rootName + ".pem").string()};
    // With no intermediates the bundle is empty, and the option is left out instead of pointing at
    // an empty file.
    if (!intermediates.empty()) args.insert(args.end(), {"-untrusted", path("untrusted.pem").string()});
    args.push_back(path(leaf + ".pem").string());
    return openssl(args, path("verify.txt"));
  }

  static fs::path* dir_;
  static int serial_;
};

fs::path* OpensslChains::dir_ = nullptr;
int OpensslChains::serial_ = 0;

TEST_F(OpensslChains, RefusedAsOpensslRefuses) {
  const std::string ca = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign";
  const std::string leafExt = "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature";
  root("Root", {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign"});
  issue("Inter", "Root", ca);
  issue("Leaf", "Inter", leafExt);
  // Leaf is marked CA:FALSE, yet it signs this certificate.
  issue("UnderLeaf", "Leaf", leafExt);
  // A path length of 0 allows end certificates directly below this CA but no further CA.
  // Inter0Leaf is therefore within the limit, while Inter0SubLeaf, with Inter0Sub in between, is
  // not.
  issue("Inter0", "Root", "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign");
  issue("Inter0Sub", "Inter0", ca);
  issue("Inter0SubLeaf", "Inter0Sub", leafExt);
  issue("Inter0Leaf", "Inter0", leafExt);
  // Marked as a CA, but its key usage lacks keyCertSign. NoBc below is the reverse: it may sign by
  // key usage but has no basicConstraints.
  issue("NoSign", "Root", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature,cRLSign");
  issue("NoSignLeaf", "NoSign", leafExt);
  issue("NoBc", "Root", "keyUsage=critical,keyCertSign");
  issue("NoBcLeaf", "NoBc", leafExt);
  // An extension with an OID that verifiers do not know must cause refusal when it is marked
  // critical.
  issue("Crit", "Root", ca + "\n1.2.3.4=critical,ASN1:NULL");
  issue("CritLeaf", "Crit", leafExt);
  trustOnly({der("Root")});
  const struct {
    const char* leaf;
    std::vector<std::string> intermediates;
  } cases[] = {
      {"Leaf", {"Inter"}},
      {"UnderLeaf", {"Leaf", "Inter"}},
      {"Inter0Leaf", {"Inter0"}},
      {"Inter0SubLeaf", {"Inter0Sub", "Inter0"}},
      {"NoSignLeaf", {"NoSign"}},
      {"NoBcLeaf", {"NoBc"}},
      {"CritLeaf", {"Crit"}},
  };
  for (const auto& c : cases) {
    // The expected verdict is what openssl says about the same files, not a value in the table.
    // Intermediates are listed nearest to the leaf first, the order our chain needs.
    const bool peer = opensslVerify("Root", c.intermediates, c.leaf);
    std::vector<std::string> ders = {der(c.leaf)};
    for (const auto& i : c.intermediates) ders.push_back(der(i));
    ders.push_back(der("Root"));
    Chain chain(ders);
    VexmoorLog log;
    EXPECT_EQ(verifyCertChain(chain.list, log), peer) << c.leaf << "\n" << logText(log);
  }
  // What the peer must have said, so the table cannot pass by both sides
  // accepting everything.
  EXPECT_TRUE(opensslVerify("Root", {"Inter"}, "Leaf"));
  EXPECT_FALSE(opensslVerify("Root", {"Leaf", "Inter"}, "UnderLeaf"));
  EXPECT_FALSE(opensslVerify("Root", {"Inter0Sub", "Inter0"}, "Inter0SubLeaf"));
  EXPECT_FALSE(opensslVerify("Root", {"NoSign"}, "NoSignLeaf"));
  EXPECT_FALSE(opensslVerify("Root", {"Crit"}, "CritLeaf"));
}

// The trusted-root decision for a self-signed certificate whose signature
// holds.
TEST_F(OpensslChains, TrustTable) {
  root("Anchor", {"subjectKeyIdentifier=0102030405"});
  // The same subject and key identifier over another key.
  root("Impostor", {"subjectKeyIdentifier=0102030405"});
  ks::test::WriteFile(path("Impostor.subj"), "");
  // Not made with root(), because that would take the common name from the file name. Here the
  // file is Twin but the subject is Anchor, with Anchor's key identifier and a new key, so nothing
  // but the key tells the two apart.
  ASSERT_TRUE(openssl({"req", "-x509", "-nodes", "-days", "30", "-sha256", "-subj", "/CN=Anchor", "-newkey", "rsa:2048",
                       "-addext", "subjectKeyIdentifier=0102030405", "-keyout", path("Twin.key").string(), "-out",
                       path("Twin.pem").string()},
                      path("log.txt")));
  root("Stranger", {});
  const std::string anchor = der("Anchor");
  const std::string twin = der("Twin");
  const std::string stranger = der("Stranger");

  const fs::path stores = path("stores");
  const fs::path rootStore = stores / "CurrentUser" / "ROOT";
  fs::create_directories(rootStore);
  fs::create_directories(stores / "LocalMachine" / "ROOT");

  struct Row {
    const char* what;
    std::vector<std::string> registry;  // empty: no set in force
    // Puts a set with no certificates in force, as opposed to an empty registry with no set.
    bool activateEmpty;
    bool implicit;
    bool systemRoots;
    std::string storeCert;  // in the ROOT store
    std::string cert;
    bool trusted;
    const char* message;
  };
  // The twin separates the two lookups. Against the registry it is matched to the anchor and then
  // refused for its key, with a message of its own; against the ROOT store it is simply not a
  // trusted root. A root found in neither place is accepted when implicit trust is on, with an
  // empty set as well as with none.
  const Row rows[] = {
      {"registry hit, same key", {anchor}, false, false, true, "", anchor, true, ""},
      {"registry hit, other key", {anchor}, false, false, true, "", twin, false,
       "The public key of the root cert in the chain is not the same"},
      {"unknown root, set in force", {anchor}, false, false, true, "", stranger, false,
       "This is not a trusted root certificate."},
      {"unknown root, no set, implicit off", {}, false, false, true, "", stranger, false,
       "This is not a trusted root certificate."},
      {"unknown root, empty set activated", {}, true, true, true, "", stranger, true, ""},
      {"unknown root, no set, implicit on", {}, false, true, true, "", stranger, true, ""},
      {"ROOT store, same SKI, other key", {}, false, false, true, anchor, twin, false,
       "This is not a trusted root certificate."},
      {"ROOT store, same subject and key", {}, false, false, true, anchor, anchor, true, ""},
      {"ROOT store, system roots off", {}, false, false, false, anchor, anchor, false,
       "This is not a trusted root certificate."},
  };
  for (const Row& r : rows) {
    // Clearing first means a row that has neither certificates nor activateEmpty really runs
    // without a set.
    trustedRootsClear();
    if (!r.registry.empty() || r.activateEmpty) trustOnly(r.registry);
    setImplicitTrustSelfSigned(r.implicit);
    setTrustSystemCaRoots(r.systemRoots);
    // Removes the certificate a previous row may have stored, so that each row sees its own
    // storeCert or an empty store.
    fs::remove_all(rootStore);
    fs::create_directories(rootStore);
    if (!r.storeCert.empty()) ks::test::WriteFile(rootStore / "root.cer", r.storeCert);
    setSystemStoreFolder(stores.c_str());
    Cert cert(r.cert);
    VexmoorLog log;
    EXPECT_EQ(cert->verifyCertSignature(nullptr, log), r.trusted) << r.what << "\n" << logText(log);
    if (!r.trusted) {
      EXPECT_NE(logText(log).find(r.message), std::string::npos) << r.what << "\n" << logText(log);
    }
  }
}

}  // namespace
