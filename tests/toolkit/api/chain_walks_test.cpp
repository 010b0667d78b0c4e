// Every walk that decides whether a chain holds, over the hierarchies of
// tests/toolkit/certstore/fixtures/walks (made by make_walks.py there), with
// the hierarchy's root as the one trusted root: each walk's verdict is the
// one `openssl verify -x509_strict` gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/crypt32/win_crypt32_system_stores.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/api/vx_cert.h"
#include "toolkit/api/vx_cert_chain.h"
#include "toolkit/certstore/trusted_roots_impl.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/cms_options.h"
#include "toolkit/pki/pkcs7.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pki/x509_chain_rules.h"
#include "toolkit/pki/x509_verify.h"

namespace fs = std::filesystem;

namespace {

// Fixture paths start at the source tree given by SourceDir, so a new fixture needs only to be
// placed in that folder and named in the table.
fs::path walks() { return ks::test::SourceDir() / "tests/toolkit/certstore/fixtures/walks"; }
std::string file(const std::string& name) { return ks::test::ReadFile(walks() / name); }

// The length is narrowed to 32 bits, so the input has to stay below 4 GiB.
ByteBuffer bytes(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

// Owns one reference to a certificate loaded from DER.
class Cert {
 public:
  // The reference taken first is the one the destructor gives back. The result of the load is not
  // kept, so callers learn of unreadable DER from the later getNameDer, whose result they check.
  explicit Cert(const std::string& der) : m_cert(X509Cert::create()) {
    m_cert->incRef();
    NullLog quiet;
    m_cert->loadX509Der(bytes(der), quiet);
  }
  ~Cert() { m_cert->decRef(); }
  // A copy would call decRef a second time for a single incRef, so copying is ruled out.
  Cert(const Cert&) = delete;
  Cert& operator=(const Cert&) = delete;
  X509Cert* operator->() const { return m_cert; }

 private:
  X509Cert* m_cert;
};

// The sink's text pointer may be null, and a std::string must not be built from null, hence the
// empty fallback.
std::string logOf(LogSink& log) {
  CharBuilder text;
  log.getText(text);
  return text.getString() ? text.getString() : "";
}

// A hierarchy: the end certificate and the CAs above it, root left out.
// A leaf without CAs is a self-signed certificate judged on its own.
struct Hierarchy {
  // Base name without an extension: the walks add .der, .pfx or .p7s to it themselves.
  const char* leaf;
  // Nearest issuer first. byVerifyCertChain passes the certificates on in this order, so a swapped
  // pair would hand it a broken chain.
  std::vector<const char*> cas;
  bool valid;  // what openssl verify -x509_strict says
  // Other certificates the set (and openssl) also get, ahead of the CAs.
  std::vector<const char*> others = {};
};

// Rows that share their CAs with a valid row isolate the leaf. leaf-critical and leaf-badsig use
// the same inter2 and inter1 as the first row, so their refusal has to come from the leaf;
// leaf-othername and leaf-reordered stand in the same relation to leaf-folded.
const Hierarchy kHierarchies[] = {
    {"leaf", {"inter2", "inter1"}, true},
    // An expired copy of inter2 (its name and key) comes first.
    {"leaf", {"inter2", "inter1"}, true, {"inter-expired"}},
    {"leaf-cafalse", {"inter2-cafalse", "inter1"}, false},
    {"leaf-nobc", {"inter2-nobc", "inter1"}, false},
    {"leaf-nosign", {"inter2-nosign", "inter1"}, false},
    {"leaf-len0", {"inter2-len0", "inter1-len0"}, false},
    {"leaf-len1", {"inter2-len1", "inter1-len1"}, true},
    {"leaf-critical", {"inter2", "inter1"}, false},
    {"leaf-badsig", {"inter2", "inter1"}, false},
    {"leaf-folded", {"example-ca"}, true},
    {"leaf-othername", {"example-ca"}, false},
    {"leaf-reordered", {"example-ca"}, false},
    {"impostor", {}, false},
};

// An empty CA list is the whole test, so a leaf issued directly by the root cannot be written in
// this table: it would be handled as self-signed.
bool selfSigned(const Hierarchy& h) { return h.cas.empty(); }

// openssl's verdict with the root as the only trusted certificate.
bool opensslVerdict(const Hierarchy& h, const fs::path& dir) {
  // Converts one DER fixture to PEM. It both leaves the file name.pem in dir and returns its text,
  // and callers use one or the other.
  auto pem = [&](const std::string& name) {
    const fs::path out = dir / (name + ".pem");
    EXPECT_EQ(ks::test::runProgram({"openssl", "x509", "-inform", "DER", "-in", (walks() / (name + ".der")).string(),
                                    "-out", out.string()},
                                   dir / "x509.out"),
              0);
    return ks::test::ReadFile(out);
  };
  // PEM blocks can simply be joined in one file, which DER does not allow for this option. The
  // extra certificates go first, so openssl also meets the expired copy ahead of the good one.
  std::string untrusted;
  for (const char* other : h.others) untrusted += pem(other);
  for (const char* ca : h.cas) untrusted += pem(ca);
  ks::test::WriteFile(dir / "untrusted.pem", untrusted);
  // These two calls are made for the files they leave behind, root.pem and the leaf's, which the
  // command line names below.
  pem("root");
  pem(h.leaf);
  std::vector<std::string> argv = {"openssl", "verify", "-x509_strict", "-CAfile", (dir / "root.pem").string()};
  // With no CAs untrusted.pem is empty, so the option is left out altogether.
  if (!h.cas.empty()) argv.insert(argv.end(), {"-untrusted", (dir / "untrusted.pem").string()});
  argv.push_back((dir / (std::string(h.leaf) + ".pem")).string());
  // The exit status is the verdict; the printed reason stays in verify.out, which the test shows
  // on a mismatch.
  return ks::test::runProgram(argv, dir / "verify.out") == 0;
}

// ---- The walks

bool byVerifyCertChain(const Hierarchy& h, LogSink& log) {
  // This walk gets the finished chain in order instead of searching for issuers: the first row
  // becomes leaf, inter2, inter1, root. The extra certificates of a row are not used here.
  ObjectArray chain;
  std::vector<std::string> names = {h.leaf};
  names.insert(names.end(), h.cas.begin(), h.cas.end());
  // A self-signed certificate is its own root, so its chain has a single entry.
  if (!selfSigned(h)) names.push_back("root");
  for (const std::string& n : names) {
    const std::string der = file(n + ".der");
    X509CertRef* ref = X509CertRef::newFromDer(reinterpret_cast<const std::uint8_t*>(der.data()),
                                               static_cast<std::uint32_t>(der.size()), log);
    // An unreadable certificate fails the test but does not stop it; the null is kept out of the
    // array, which verifyCertChain then gets one entry short.
    EXPECT_NE(ref, nullptr) << n;
    if (ref) chain.append(ref);
  }
  const bool ok = verifyCertChain(chain, log);
  // The array is emptied by hand, after the verdict has been taken from its entries.
  chain.deleteAll();
  return ok;
}

// The set knows the leaf and its CAs; the root comes from the trusted roots.
bool byBuildCertChain(const Hierarchy& h, LogSink& log) {
  SysCerts* set = SysCerts::create();
  set->incRef();
  // The leaf must be added before everything else, because certAt(0) below is taken to be the
  // leaf.
  EXPECT_TRUE(set->addCertDer(bytes(file(std::string(h.leaf) + ".der")), log));
  for (const char* other : h.others) EXPECT_TRUE(set->addCertDer(bytes(file(std::string(other) + ".der")), log));
  for (const char* ca : h.cas) EXPECT_TRUE(set->addCertDer(bytes(file(std::string(ca) + ".der")), log));
  ObjectArray chain;
  bool reachedRoot = false;
  Certificate* start = set->certAt(0, log);
  // A null start ends the walk before buildCertChain is called. Building can succeed without
  // arriving at a trusted root, so the verdict needs both the return value and reachedRoot.
  const bool built = start && set->buildCertChain(start, true, false, chain, reachedRoot, log);
  if (built && reachedRoot) {
    // The leaf, its CAs and the root: 2 + 1 + 1 = 4 for the first row. The row with the expired
    // copy must give 4 as well, so the copy may not end up in the chain. A self-signed certificate
    // gives 0 + 1 + 0 = 1.
    EXPECT_EQ(chain.size(), static_cast<std::int32_t>(h.cas.size() + 1 + !selfSigned(h)));
  }
  chain.deleteAll();
  set->decRef();
  return built && reachedRoot;
}

// A PFX can carry CAs beside the leaf, which a single DER certificate cannot. A self-signed
// certificate needs no others, so its DER is enough.
bool loadInto(VxCert& cert, const Hierarchy& h) {
  if (selfSigned(h)) {
    const std::string der = file(std::string(h.leaf) + ".der");
    return cert.LoadFromBinary2(der.data(), static_cast<std::uint32_t>(der.size()));
  }
  const std::string pfx = file(std::string(h.leaf) + ".pfx");
  return cert.LoadPfxData2(pfx.data(), static_cast<std::uint32_t>(pfx.size()), "walks");
}

// VxCert keeps its own log, so the text comes back through a string, copied while the local cert
// still exists. Which roots count is decided by the list the fixture's SetUp installs.
bool byTrustedRoot(const Hierarchy& h, std::string& log) {
  VxCert cert;
  EXPECT_TRUE(loadInto(cert, h)) << cert.lastErrorText();
  const bool trusted = cert.TrustedRoot();
  log = cert.lastErrorText();
  return trusted;
}

// Differs from byTrustedRoot only in the question put to the certificate; the table expects the
// same answer to both.
bool byVerifySignature(const Hierarchy& h, std::string& log) {
  VxCert cert;
  EXPECT_TRUE(loadInto(cert, h)) << cert.lastErrorText();
  const bool verified = cert.VerifySignature();
  log = cert.lastErrorText();
  return verified;
}

// The chain class: its signatures and its root against a trusted-roots
// object holding the root.
bool byChainClass(const Hierarchy& h, std::string& log) {
  VxCert cert;
  EXPECT_TRUE(loadInto(cert, h)) << cert.lastErrorText();
  VxCertChain* chain = cert.GetCertChain();
  // No chain counts as a refusal. That satisfies an invalid row, while a valid row fails and shows
  // the certificate's log.
  if (!chain) {
    log = cert.lastErrorText();
    return false;
  }
  // No incRef follows here, unlike with SysCerts::create above: the decRef at the end gives back
  // the reference that create returned.
  TrustedRootsImpl* roots = TrustedRootsImpl::create();
  NullLog quiet;
  const std::string rootDer = file("root.der");
  Certificate* root = certCreateFromDer(reinterpret_cast<const std::uint8_t*>(rootDer.data()),
                                        static_cast<std::uint32_t>(rootDer.size()), nullptr, nullptr, quiet);
  root->incRef();
  EXPECT_TRUE(roots->AddCert(root));
  root->decRef();
  const bool verified = chain->VerifyCertSignatures();
  // Read before IsRootTrusted runs, so on a mismatch the text is about the signatures, even if it
  // was the root that was refused.
  log = chain->lastErrorText();
  // Asked even when the signatures failed; the verdict takes both answers.
  const bool trusted = chain->IsRootTrusted(roots);
  roots->decRef();
  delete chain;
  return verified && trusted;
}

// The leaf's SignedData, which carries the leaf and its CAs.
bool bySignedData(const Hierarchy& h, LogSink& log) {
  // There is no SignedData for a certificate judged on its own, and the caller leaves those rows
  // out.
  if (selfSigned(h)) return false;
  // The set starts empty and nothing is added by hand, unlike in byBuildCertChain, so the
  // certificates have to come out of the message.
  SysCerts* set = SysCerts::create();
  set->incRef();
  Pkcs7 p7;
  bool systemCrypto = false;
  bool ok = p7.loadPkcs7Der(bytes(file(std::string(h.leaf) + ".p7s")), nullptr, 0, systemCrypto, set, log);
  // Loading must work for the invalid hierarchies too; only the verification below may refuse
  // them. Otherwise a damaged fixture would pass for a correct refusal.
  EXPECT_TRUE(ok) << logOf(log);
  if (ok) {
    CmsOptions options;
    ByteBuffer content;
    ok = p7.verifyOpaqueSignature(content, options, *set, log);
    if (ok) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(content.getData()), content.getSize()),
                file("content.txt"));
    }
  }
  set->decRef();
  return ok;
}

// Gives each test its own folder of system stores and a known list of trusted roots, so the
// verdicts do not depend on what the machine trusts.
class ChainWalks : public ::testing::Test {
 protected:
  void SetUp() override {
    m_stores = ks::test::MakeTempDir("walk-stores");
    // Makes 2 x 4 = 8 empty stores. LocalMachine's ROOT has to exist from the start: a missing one
    // would be seeded with the system bundle, and more than the fixture root would be trusted.
    for (const char* where : {"CurrentUser", "LocalMachine"})
      for (const char* store : {"ROOT", "CA", "MY", "ADDRESSBOOK"}) fs::create_directories(m_stores / where / store);
    setSystemStoreFolder(m_stores.c_str());
    // With implicit trust on, the self-signed impostor could pass merely for being self-signed.
    setImplicitTrustSelfSigned(false);
    // The system roots are consulted as well, but the stores are empty here, so this matters only
    // to the test that removes the ROOT folder.
    setTrustSystemCaRoots(true);
    trust({"root"});
  }
  // The root list and the store folder are set through free functions and outlive the fixture
  // object, so they have to be undone for the tests that follow.
  void TearDown() override {
    trustedRootsClear();
    setSystemStoreFolder(nullptr);
  }
  // Replaces the whole list instead of adding to it. A failed ASSERT leaves just this helper, but
  // gtest does not run a test's body after a fatal failure during SetUp.
  static void trust(const std::vector<std::string>& names) {
    ObjectArray ders;
    for (const std::string& n : names) {
      ByteBuffer* b = ByteBuffer::createNew();
      *b = bytes(file(n + ".der"));
      ders.append(b);
    }
    NullLog quiet;
    ASSERT_TRUE(trustedRootsReplaceAll(ders, false, quiet));
    ders.deleteAll();
  }
  fs::path m_stores;
};

}  // namespace

TEST_F(ChainWalks, EveryWalkGivesOpensslsVerdict) {
  // The comparison with openssl is optional: without the program the walks are still held to the
  // verdicts in the table.
  const bool peer = ks::test::haveProgram("openssl");
  const fs::path dir = ks::test::MakeTempDir("walk-peer");
  for (const Hierarchy& h : kHierarchies) {
    // The first two rows have the same leaf, so the extra certificate is added to tell them apart
    // in a failure message.
    SCOPED_TRACE(std::string(h.leaf) + (h.others.empty() ? "" : " with " + std::string(h.others[0])));
    if (peer) {
      EXPECT_EQ(opensslVerdict(h, dir), h.valid) << ks::test::ReadFile(dir / "verify.out");
    }
    {
      // Each walk that takes a sink gets a fresh one, so a failure prints that walk's log alone.
      VexmoorLog log;
      EXPECT_EQ(byVerifyCertChain(h, log), h.valid) << "verifyCertChain\n" << logOf(log);
    }
    {
      VexmoorLog log;
      EXPECT_EQ(byBuildCertChain(h, log), h.valid) << "buildCertChain\n" << logOf(log);
    }
    // Shared by the three walks below. Each overwrites it before the message is put together,
    // since the walk runs inside the comparison.
    std::string text;
    EXPECT_EQ(byTrustedRoot(h, text), h.valid) << "TrustedRoot\n" << text;
    EXPECT_EQ(byVerifySignature(h, text), h.valid) << "VerifySignature\n" << text;
    EXPECT_EQ(byChainClass(h, text), h.valid) << "chain class\n" << text;
    // bySignedData answers false for a self-signed certificate without checking anything, so
    // running it here would prove nothing.
    if (!selfSigned(h)) {
      VexmoorLog log;
      EXPECT_EQ(bySignedData(h, log), h.valid) << "SignedData\n" << logOf(log);
    }
  }
}

// With the system roots trusted, a self-signed certificate that copies the
// name of a root of Debian's bundle (which seeds the local machine's ROOT
// store) over a new key is no trusted root; the bundle's own is.
TEST_F(ChainWalks, ASystemRootIsTrustedByItsKeyNotItsName) {
  const fs::path bundle = win::RootBundlePath();
  const std::string impostor = file("accv-impostor.der");
  // Parsed only to get the encoded name that the bundle is searched for.
  Cert named(impostor);
  ByteBuffer name;
  ASSERT_TRUE(named->getNameDer(true, name));
  std::string genuine;
  for (const auto& der : win::PemCertificates(ks::test::ReadFile(bundle))) {
    Cert c(std::string(der.begin(), der.end()));
    ByteBuffer other;
    // The encoded names are compared byte for byte, so the certificate found has the impostor's
    // name but not its key.
    if (c->getNameDer(true, other) && other.equals(name)) genuine.assign(der.begin(), der.end());
  }
  // Without the genuine certificate the trusted row has nothing to load, so the test is skipped
  // and not failed.
  if (genuine.empty()) GTEST_SKIP() << bundle << " has no ACCVRAIZ1";
  // Drops the root installed by SetUp; from here on trust can come only from the system stores.
  trustedRootsClear();
  // The local machine's ROOT is seeded only while its folder is missing.
  fs::remove_all(m_stores / "LocalMachine" / "ROOT");
  const struct {
    const char* what;
    // Refers to genuine or impostor instead of copying them; both are declared before the table
    // and outlive it.
    const std::string& der;
    bool trusted;
  } rows[] = {{"the bundle's root", genuine, true}, {"its name over a new key", impostor, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    VxCert cert;
    ASSERT_TRUE(cert.LoadFromBinary2(r.der.data(), static_cast<std::uint32_t>(r.der.size())));
    EXPECT_EQ(cert.TrustedRoot(), r.trusted) << cert.lastErrorText();
    EXPECT_EQ(cert.VerifySignature(), r.trusted) << cert.lastErrorText();
  }
}
