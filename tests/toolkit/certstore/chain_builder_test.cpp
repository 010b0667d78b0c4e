// Chains built on a certificate set against openssl's verdict on the same
// certificates: openssl-made roots, intermediates, loops and long chains.
#include "toolkit/certstore/chain_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/cert_mgr.h"
#include "toolkit/certstore/sys_certs.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"

namespace {

namespace fs = std::filesystem;

bool openssl(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return ks::test::runProgram(argv, out) == 0;
}

// Certificates made once for the whole suite.
class ChainBuilder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!ks::test::haveProgram("openssl")) return;
    dir_ = new fs::path(ks::test::MakeTempDir("chain_builder"));
    makeRoot("Root");
    // Intermediate with a subject key identifier, its leaf with the
    // authority key identifier only; the NoKid pair has no identifiers.
    makeSigned("Inter", "Root", "ca_ski");
    makeSigned("Leaf", "Inter", "leaf_aki");
    makeSigned("InterNoKid", "Root", "ca_nokid");
    makeSigned("LeafNoKid", "InterNoKid", "leaf_nokid");
    makeSigned("ForgedLeaf", "Inter", "leaf_aki");
    makeSigned("Md5Inter", "Root", "ca_ski", "-md5");
    makeSigned("Md5Leaf", "Md5Inter", "leaf_aki");
    // Loop: A issued by B and B by A, same keys both ways.
    makeKey("LoopA");
    makeKey("LoopB");
    makeWithKeys("LoopA", "LoopB", "ca_nokid");
    makeWithKeys("LoopB", "LoopA", "ca_nokid");
    // Deep: D0 self-signed, Di issued by D(i-1); D32 is the 33rd.
    makeRoot("D0");  // the deep chain is signed with P-256 keys below it
    for (int i = 1; i <= 32; ++i) makeSigned("D" + std::to_string(i), "D" + std::to_string(i - 1), "ca_nokid");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Root is the one trusted root, as openssl's -CAfile: a self-signed
  // certificate passes its check only when trusted.
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "openssl is not installed";
    NullLog quiet;
    ObjectArray ders;
    ByteBuffer* b = ByteBuffer::createNew();
    const std::string d = der("Root");
    b->append(d.data(), static_cast<std::uint32_t>(d.size()));
    ders.append(b);
    ASSERT_TRUE(trustedRootsReplaceAll(ders, false, quiet));
    ders.deleteAll();
  }
  void TearDown() override { trustedRootsClear(); }

  static fs::path path(const std::string& name) { return *dir_ / name; }
  static void ext() {
    ks::test::WriteFile(path("ext.cnf"),
                        "[ca_ski]\nbasicConstraints=critical,CA:true\nsubjectKeyIdentifier=hash\n"
                        "authorityKeyIdentifier=keyid\n"
                        "[ca_nokid]\nbasicConstraints=critical,CA:true\n"
                        "subjectKeyIdentifier=none\nauthorityKeyIdentifier=none\n"
                        "[leaf_aki]\nbasicConstraints=CA:false\nauthorityKeyIdentifier=keyid\n"
                        "[leaf_nokid]\nbasicConstraints=CA:false\n"
                        "subjectKeyIdentifier=none\nauthorityKeyIdentifier=none\n");
  }
  static void toDer(const std::string& name) {
    ASSERT_TRUE(openssl({"x509", "-in", path(name + ".pem").string(), "-outform", "DER", "-out",
                         path(name + ".der").string()},
                        path("log.txt")));
  }
  // An RSA root, so that it can also sign with MD5.
  static void makeRoot(const std::string& name) {
    ASSERT_TRUE(openssl({"req", "-x509", "-nodes", "-days", "30", "-sha256", "-subj", "/CN=" + name, "-newkey",
                         "rsa:2048", "-keyout", path(name + ".key").string(), "-out",
                         path(name + ".pem").string()},
                        path("log.txt")));
    toDer(name);
  }
  static void makeKey(const std::string& name) {
    ASSERT_TRUE(openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                         path(name + ".key").string()},
                        path("log.txt")));
  }
  static void makeWithKeys(const std::string& name, const std::string& issuer, const std::string& section,
                           const std::string& digest = "-sha256") {
    ext();
    ASSERT_TRUE(openssl({"req", "-new", "-subj", "/CN=" + name, "-key", path(name + ".key").string(), "-out",
                         path(name + ".csr").string()},
                        path("log.txt")));
    // A self-issued signer (the loop pair) signs with its key and name.
    std::vector<std::string> args = {"x509", "-req", "-days", "30", digest, "-in", path(name + ".csr").string()};
    if (fs::exists(path(issuer + ".pem"))) {
      args.insert(args.end(), {"-CA", path(issuer + ".pem").string(), "-CAkey", path(issuer + ".key").string()});
    } else {
      // The first half of the loop: its issuer does not exist yet, so it
      // is made from the issuer's request signed by the issuer's own key.
      ASSERT_TRUE(openssl({"req", "-x509", "-days", "30", "-sha256", "-subj", "/CN=" + issuer, "-key",
                           path(issuer + ".key").string(), "-out", path(issuer + ".tmp.pem").string()},
                          path("log.txt")));
      args.insert(args.end(),
                  {"-CA", path(issuer + ".tmp.pem").string(), "-CAkey", path(issuer + ".key").string()});
    }
    args.insert(args.end(), {"-set_serial", std::to_string(++serial_), "-extfile", path("ext.cnf").string(),
                             "-extensions", section, "-out", path(name + ".pem").string()});
    ASSERT_TRUE(openssl(args, path("log.txt"))) << name << ": " << ks::test::ReadFile(path("log.txt"));
    toDer(name);
  }
  static void makeSigned(const std::string& name, const std::string& issuer, const std::string& section,
                         const std::string& digest = "-sha256") {
    if (digest == "-md5") {
      ASSERT_TRUE(openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                           path(name + ".key").string()},
                          path("log.txt")));
    } else {
      makeKey(name);
    }
    makeWithKeys(name, issuer, section, digest);
  }
  static std::string der(const std::string& name) { return ks::test::ReadFile(path(name + ".der")); }

  static bool opensslVerify(const std::string& leaf, const std::vector<std::string>& untrusted) {
    std::vector<std::string> args = {"verify", "-CAfile", path("Root.pem").string()};
    if (!untrusted.empty()) {
      std::string bundle;
      for (const auto& u : untrusted) bundle += ks::test::ReadFile(path(u + ".pem"));
      ks::test::WriteFile(path("untrusted.pem"), bundle);
      args.insert(args.end(), {"-untrusted", path("untrusted.pem").string()});
    }
    args.push_back(path(leaf + ".pem").string());
    return openssl(args, path("verify.txt"));
  }

  static inline fs::path* dir_ = nullptr;
  static inline int serial_ = 100;
};

// Owns a set and the certificates it is filled with.
struct Set {
  SysCerts* set = SysCerts::create();
  Set() { set->incRef(); }
  ~Set() {
    chain.deleteAll();
    for (auto* h : holders) delete h;
    set->decRef();
  }
  void add(const std::string& der) {
    NullLog quiet;
    ByteBuffer b;
    b.append(der.data(), static_cast<std::uint32_t>(der.size()));
    ASSERT_TRUE(set->addCertDer(b, quiet));
  }
  Certificate* cert(const std::string& der) {
    NullLog quiet;
    auto* holder = CertHolder::newFromDer(reinterpret_cast<const std::uint8_t*>(der.data()),
                                          static_cast<std::uint32_t>(der.size()), nullptr, quiet);
    holders.push_back(holder);
    return holder ? holder->getCertificate(quiet) : nullptr;
  }
  std::vector<std::string> chainNames() {
    std::vector<std::string> names;
    NullLog quiet;
    for (std::int32_t i = 0; i < chain.size(); ++i) {
      Certificate* c = CertHolder::certAt(chain, i, quiet);
      MultiString cn;
      names.push_back(c && c->getSubjectPart("CN", cn, quiet) ? cn.getUtf8() : "?");
    }
    return names;
  }
  ObjectArray chain;
  std::vector<CertHolder*> holders;
};

std::string logText(LogSink& log) {
  CharBuilder text;
  log.getText(text);
  return text.getString() ? text.getString() : "";
}

// The DER with one byte of the signature's last octet flipped.
std::string forged(std::string der) {
  der[der.size() - 1] = static_cast<char>(der[der.size() - 1] ^ 0x01);
  return der;
}

TEST_F(ChainBuilder, AgainstOpensslVerify) {
  struct Row {
    const char* what;
    std::string start;                 // certificate whose chain is built
    std::vector<std::string> inSet;    // certificates in the set
    bool includeRoot;
    bool skipVerify;
    bool result;
    bool reachedRoot;
    std::vector<std::string> chain;
    const char* line;  // a line the log must hold
    int peer;          // openssl verify with Root trusted: 1 ok, 0 refused, -1 not asked
    std::vector<std::string> peerUntrusted;
    std::vector<std::string> inVault = {};  // certificates the set takes from a vault
  };
  const std::string forgedLeaf = forged(der("ForgedLeaf"));
  ks::test::WriteFile(path("Forged.der"), forgedLeaf);
  openssl({"x509", "-inform", "DER", "-in", path("Forged.der").string(), "-out", path("Forged.pem").string()},
          path("log.txt"));
  const std::vector<Row> rows = {
      {"complete with root", "Leaf", {"Inter", "Root"}, true, false, true, true, {"Leaf", "Inter", "Root"},
       "Certificate chain completed to root.", 1, {"Inter"}},
      {"complete without root", "Leaf", {"Inter", "Root"}, false, false, true, true, {"Leaf", "Inter"},
       "Certificate chain completed to root.", 1, {"Inter"}},
      {"issuer by key identifier", "Leaf", {"Inter", "Root"}, false, true, true, true, {"Leaf", "Inter"},
       "Certificate chain completed to root.", 1, {"Inter"}},
      // Without key identifiers an issuer is found by name.
      {"issuer by name only", "LeafNoKid", {"LeafNoKid", "InterNoKid", "Root"}, true, false, true, true,
       {"LeafNoKid", "InterNoKid", "Root"}, "Certificate chain completed to root.", 1, {"InterNoKid"}},
      {"root from the trusted roots", "LeafNoKid", {"LeafNoKid", "InterNoKid"}, true, false, true, true,
       {"LeafNoKid", "InterNoKid", "Root"}, "Certificate chain completed to root.", 1, {"InterNoKid"}},
      {"issuers through the vault", "Leaf", {}, true, false, true, true, {"Leaf", "Inter", "Root"},
       "Certificate chain completed to root.", 1, {"Inter"}, {"Inter", "Root"}},
      {"missing issuer", "Leaf", {"Root"}, true, false, true, false, {"Leaf"},
       "Unable to build certificate chain to root.", 0, {}},
      {"no key identifier, start not in the set", "LeafNoKid", {"InterNoKid", "Root"}, true, false, true, true,
       {"LeafNoKid", "InterNoKid", "Root"}, "Certificate chain completed to root.", 1, {"InterNoKid"}},
      {"loop", "LoopA", {"LoopA", "LoopB"}, true, true, false, false, {"LoopA", "LoopB"},
       "Detected an infinite certificate issuer loop.", -1, {}},
      {"33 deep", "D32", {}, true, true, false, false, {}, "Aborting because cert chain is too long.", -1, {}},
      {"forged signature, checks on", "Forged", {"Inter", "Root"}, true, false, false, false, {},
       "Certificate signature verification failed.", 0, {"Inter"}},
      {"forged signature, checks off", "Forged", {"Inter", "Root"}, true, true, true, true,
       {"ForgedLeaf", "Inter", "Root"}, "Certificate chain completed to root.", -1, {}},
      // openssl at its default level still takes the MD5 link; we do not.
      {"MD5-signed intermediate, checks on", "Md5Leaf", {"Md5Inter", "Root"}, true, false, false, false,
       {"Md5Leaf"}, "Certificate signature verification failed.", 1, {"Md5Inter"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Set s;
    std::vector<std::string> members = r.inSet;
    if (std::string(r.what) == "33 deep")
      for (int i = 0; i <= 32; ++i) members.push_back("D" + std::to_string(i));
    for (const auto& m : members) s.add(der(m));
    if (!r.inVault.empty()) {
      CertMgr* vault = CertMgr::create();
      ASSERT_NE(vault, nullptr);
      NullLog quiet;
      for (const auto& v : r.inVault) ASSERT_TRUE(vault->importCertificate(s.cert(der(v)), quiet)) << v;
      EXPECT_TRUE(SysCertsImpl::of(s.set)->addCertVault(*vault, quiet));
      vault->decRef();
    }
    Certificate* start = s.cert(r.start == "Forged" ? forgedLeaf : der(r.start));
    ASSERT_NE(start, nullptr);
    VexmoorLog log;
    bool reached = true;
    EXPECT_EQ(buildCertChain(*s.set, start, r.includeRoot, r.skipVerify, s.chain, reached, log), r.result)
        << logText(log);
    EXPECT_EQ(reached, r.reachedRoot);
    EXPECT_NE(logText(log).find(r.line), std::string::npos) << logText(log);
    if (std::string(r.what) == "33 deep") {
      EXPECT_EQ(s.chain.size(), 32);
      EXPECT_EQ(s.chainNames().front(), "D32");
      EXPECT_EQ(s.chainNames().back(), "D1");
    } else {
      EXPECT_EQ(s.chainNames(), r.chain);
    }
    if (r.peer >= 0) {
      EXPECT_EQ(opensslVerify(r.start, r.peerUntrusted), r.peer == 1);
    }
  }
}

// A failed check that ran quietly is run once more on the caller's log, so
// the reason shows in a log that is not verbose.
TEST_F(ChainBuilder, QuietFailedCheckLeavesItsReason) {
  Set s;
  s.add(der("Inter"));
  s.add(der("Root"));
  Certificate* start = s.cert(forged(der("ForgedLeaf")));
  VexmoorLog log;
  bool reached = true;
  EXPECT_FALSE(buildCertChain(*s.set, start, true, false, s.chain, reached, log));
  const std::string text = logText(log);
  const std::size_t error = text.find("Certificate signature verification failed.");
  ASSERT_NE(error, std::string::npos) << text;
  // The check's own context comes before the error line.
  EXPECT_LT(text.find("verifyCertSignature"), error) << text;
}

// A self-signed start certificate is never searched for: an empty chain or
// a chain of one, and the root is reached either way.
TEST_F(ChainBuilder, SelfSignedStart) {
  for (const bool includeRoot : {false, true}) {
    Set s;
    Certificate* root = s.cert(der("Root"));
    VexmoorLog log;
    bool reached = false;
    EXPECT_TRUE(buildCertChain(*s.set, root, includeRoot, false, s.chain, reached, log)) << logText(log);
    EXPECT_TRUE(reached);
    EXPECT_EQ(s.chain.size(), includeRoot ? 1 : 0);
  }
}

// Two objects share one set; each thread adds to it and builds chains on
// it through its own object, then releases that object while the other
// still works on the set.
TEST_F(ChainBuilder, ConcurrentSharedSetOutlivesEitherObject) {
  CertImpl* a = CertImpl::create();
  CertImpl* b = CertImpl::create();
  ASSERT_TRUE(a && b);
  b->setSysCerts(a->getSysCerts());
  const std::string leaf = der("Leaf");
  const std::vector<std::string> issuers = {der("Inter"), der("Root")};
  auto work = [&](CertImpl* object, int rounds) {
    Set own;
    Certificate* start = own.cert(leaf);
    NullLog quiet;
    for (int i = 0; i < rounds; ++i) {
      ByteBuffer d;
      const std::string& issuer = issuers[static_cast<std::size_t>(i) % issuers.size()];
      d.append(issuer.data(), static_cast<std::uint32_t>(issuer.size()));
      EXPECT_TRUE(object->getSysCerts()->addCertDer(d, quiet));
      ObjectArray chain;
      bool reached = false;
      EXPECT_TRUE(buildCertChain(*object->getSysCerts(), start, true, true, chain, reached, quiet));
      EXPECT_GE(chain.size(), 1);
      chain.deleteAll();
    }
    object->decRef();
  };
  std::thread first(work, a, 40);
  std::thread second(work, b, 60);
  first.join();
  second.join();
}

}  // namespace
