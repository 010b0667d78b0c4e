// The chain object and its shared holder on openssl-made chains: chains
// built on a set, the "x5c" array of a JSON web signature header, TLS client
// chains with and without their root, the client-certificate record, and
// root trust against openssl verify (a forged root with the real root's
// name is not trusted).
#include "toolkit/certstore/cert_chain_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/toolkit/certstore/certstore_fixtures.h"
#include "tests/toolkit/certstore/chain_fixtures.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/trusted_roots_impl.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"

using chaintest::ChainCert;
using chaintest::chainFile;
using chaintest::Released;
using chaintest::derOf;

namespace {

// A set with one reference, released at scope exit.
class SetRef {
 public:
  // The reference taken here is the one the destructor gives back. Copying is deleted because a
  // copy would call decRef a second time for a single incRef.
  SetRef() : m_set(SysCerts::create()) { m_set->incRef(); }
  ~SetRef() { m_set->decRef(); }
  SetRef(const SetRef&) = delete;
  SetRef& operator=(const SetRef&) = delete;
  SysCerts* get() const { return m_set; }
  // ASSERT_TRUE returns from this method only: a failed add marks the test as failed, but the
  // caller carries on with a smaller set.
  void add(const std::string& name) {
    NullLog quiet;
    ByteBuffer der;
    const std::string bytes = chainFile(name + ".der");
    der.append(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ASSERT_TRUE(m_set->addCertDer(der, quiet));
  }

 private:
  SysCerts* m_set;
};

// Returns the DER of each certificate in chain order as strings, so a whole chain can be compared
// with fixtureDers in one EXPECT_EQ, which checks count, order and content together.
std::vector<std::string> dersOf(CertChainImpl& chain) {
  std::vector<std::string> out;
  NullLog quiet;
  for (std::int32_t i = 0; i < chain.numCerts(); ++i) out.push_back(derOf(chain.certAt(i, quiet)));
  return out;
}

std::vector<std::string> fixtureDers(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(chainFile(n + ".der"));
  return out;
}

// A chain holding the named fixture certificates in order.
CertChainImpl* chainOf(const std::vector<std::string>& names) {
  // The caller owns the returned chain: tests either wrap it in Released or pass it on to
  // SharedCertChain::newFor. An empty name list gives a chain without certificates.
  CertChainImpl* chain = CertChainImpl::create();
  ObjectArray holders;
  NullLog quiet;
  for (const auto& n : names) {
    ChainCert cert(n);
    holders.append(CertHolder::newFromCertificate(cert.get(), quiet));
  }
  chain->injectChain(holders, quiet);
  return chain;
}

// Uses EXPECT_TRUE because the ASSERT macros need a function returning void. After a failed load
// the test is marked as failed, and the object is still returned for the caller to release.
JsonObjectImpl* jsonOf(const std::string& text) {
  JsonObjectImpl* json = JsonObjectImpl::create();
  MultiString ms;
  ms.setUtf8(text.c_str());
  EXPECT_TRUE(json->Load(ms)) << text;
  return json;
}

// Runs body with the chain's root as the one activated trusted root. The
// activated registry, once made, answers for the whole process, so this
// runs in a child process.
void withRootActivated(void (*body)(TrustedRootsImpl&)) {
  // The root is added before the registry is activated, and roots stays alive until body has
  // returned. If an ASSERT fails here, body is skipped and the recorded failure turns into exit
  // code 1.
  Released<TrustedRootsImpl> roots{TrustedRootsImpl::create()};
  ChainCert root("root");
  ASSERT_TRUE(roots->AddCert(root.get()));
  ASSERT_TRUE(roots->Activate());
  body(*roots.p);
}

// Assertions that fail in the child do not reach the parent's results by themselves, so the child
// turns HasFailure into its exit code and the parent expects 0. The threadsafe style starts the
// test binary afresh for the child instead of only forking.
#define EXPECT_PASSES_WITH_ROOT_ACTIVATED(body)                        \
  do {                                                                 \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                    \
    EXPECT_EXIT(                                                       \
        {                                                              \
          withRootActivated(body);                                     \
          std::exit(::testing::Test::HasFailure() ? 1 : 0);            \
        },                                                             \
        ::testing::ExitedWithCode(0), "");                             \
  } while (0)

class CertChain : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_CHAIN_FIXTURES(); }
};

}  // namespace

TEST_F(CertChain, ConstructsOnTheSet) {
  struct Case {
    const char* name;
    const char* start;
    std::vector<std::string> inSet;
    bool mustReachRoot;
    bool includeRoot;
    std::vector<std::string> expected;  // empty: no chain
    const char* errors;
  };
  // The flags decide what a missing issuer means: with mustReachRoot there is no chain and two
  // errors are logged, without it the partial chain {leaf} is returned. A self-signed start with
  // includeRoot off gives no chain at all.
  const Case cases[] = {
      {"whole chain", "leaf", {"inter", "root"}, true, true, {"leaf", "inter", "root"}, ""},
      {"root left out", "leaf", {"inter", "root"}, false, false, {"leaf", "inter"}, ""},
      {"issuer missing, root not required", "leaf", {}, false, true, {"leaf"}, ""},
      {"issuer missing, root required",
       "leaf",
       {},
       true,
       true,
       {},
       "error:Chain not completed to root certificate (this is not an error).|"
       "error:Failed to construct certificate chain.|"},
      {"self-signed without its root", "root", {}, false, false, {}, "error:Failed to construct certificate chain.|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a fresh set, so an issuer added for one row cannot complete the chain of
    // another. Declared first, the set is also released after the chain built on it.
    SetRef set;
    for (const auto& n : c.inSet) set.add(n);
    ChainCert start(c.start);
    RecordingLog log;
    Released<CertChainImpl> chain{constructCertChain(start.get(), set.get(), c.mustReachRoot, c.includeRoot, log)};
    if (c.expected.empty()) {
      EXPECT_EQ(chain.p, nullptr);
    } else {
      ASSERT_NE(chain.p, nullptr);
      EXPECT_EQ(dersOf(*chain.p), fixtureDers(c.expected));
      EXPECT_NE(log.lines.find("numCertsInChain=" + std::to_string(c.expected.size())), std::string::npos);
    }
    std::string errors;
    // Joins each logged entry from "error:" through its closing '|' and skips other lines. The
    // joined text is compared exactly, so an unexpected extra error fails the row, as does a
    // changed order. The words "not an error)" inside a message do not match, since no colon
    // follows.
    for (std::size_t at = 0; (at = log.lines.find("error:", at)) != std::string::npos;) {
      const std::size_t end = log.lines.find('|', at);
      errors += log.lines.substr(at, end + 1 - at);
      at = end;
    }
    EXPECT_EQ(errors, c.errors);
  }
}

TEST_F(CertChain, LoadsTheX5cOfAHeader) {
  Released<JsonObjectImpl> header{jsonOf(chainFile("header.json"))};
  // Starting with an unrelated certificate shows that loading appends and does not replace.
  Released<CertChainImpl> chain{chainOf({"other"})};
  // An arbitrary index set before the load; if LoadX5C left its own loop position behind, the
  // check for 7 below would fail.
  header->setI(7);
  ASSERT_TRUE(chain->LoadX5C(*header.p));
  // Appended after what the chain held; the object's index is restored.
  EXPECT_EQ(dersOf(*chain.p), fixtureDers({"other", "leaf", "inter", "root"}));
  EXPECT_EQ(header->getI(), 7);
  MultiString text;
  chain->getLastErrorText(text);
  EXPECT_NE(std::string(text.getUtf8()).find("Success."), std::string::npos);
}

TEST_F(CertChain, X5cElementsThatAreNoCertificate) {
  Released<JsonObjectImpl> good{jsonOf(chainFile("header.json"))};
  CharBuilder leafB64;
  NullLog quiet;
  ASSERT_TRUE(good->stringOf("x5c[0]", leafB64, quiet));
  // Quotes the leaf's base64 so it can be pasted as a valid element into the arrays built below.
  const std::string first = std::string("\"") + leafB64.getString() + "\"";
  struct Case {
    const char* name;
    std::string second;
    const char* error;
  };
  // Two different failures are told apart. An object yields no text, so getting the element fails;
  // the other rows yield text, even the number 42, and fail when it is parsed as a certificate.
  // The logged index counts from zero, so 1 is the middle element.
  const Case cases[] = {
      {"not base64", "\"@@ not base64 @@\"", "error:Failed to parse cert at index.|index=1|"},
      {"base64 of no certificate", "\"aGVsbG8gd29ybGQsIHRoaXMgaXMgbm90IGEgY2VydGlmaWNhdGU=\"",
       "error:Failed to parse cert at index.|index=1|"},
      {"an empty string", "\"\"", "error:Failed to parse cert at index.|index=1|"},
      {"a number, read as its text", "42", "error:Failed to parse cert at index.|index=1|"},
      {"an object", "{\"a\":1}", "error:Failed to get cert at index.|index=1|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad element sits between two good ones: a load that skipped it would end with two
    // leaves, and one that rolled back would end with none.
    Released<JsonObjectImpl> json{jsonOf("{\"x5c\":[" + first + "," + c.second + "," + first + "]}")};
    Released<CertChainImpl> chain{CertChainImpl::create()};
    RecordingLog log;
    EXPECT_FALSE(chain->loadX5C(*json.p, log));
    EXPECT_NE(log.lines.find(c.error), std::string::npos) << log.lines;
    // The element before the bad one stays; nothing after it is read.
    EXPECT_EQ(dersOf(*chain.p), fixtureDers({"leaf"}));
  }
}

TEST_F(CertChain, TlsClientChainsWithAndWithoutTheRoot) {
  const std::string pfxPath = certstoretest::writeDriveFile("chain.pfx", chainFile("chain.pfx"));
  // The file is put together as key, leaf, then issuers, so the builder finds the whole chain in a
  // single PEM.
  const std::string pemPath = certstoretest::writeDriveFile(
      "chain.pem", chainFile("leaf.nocerts.pem") + chainFile("leaf.pem") + chainFile("cas.pem"));
  struct Case {
    const char* name;
    const char* options;
    std::vector<std::string> expected;
  };
  // The second row places the option behind another one in a comma-separated list, so it has to be
  // found inside the list and not only as the whole text.
  const Case cases[] = {
      {"root included", "", {"leaf", "inter", "root"}},
      {"root left out", "EnableTls13,tlsnoclientrootcert", {"leaf", "inter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SetRef set;
      RecordingLog log;
      // The builders take no option argument; the options travel in the log object, so they must
      // be set before the call.
      log.optionText().append(c.options);
      SharedCertChain* shared = buildSslClientCertChainPfx(pfxPath.c_str(), chaintest::kPfxPassword, set.get(), log);
      ASSERT_NE(shared, nullptr) << log.lines;
      EXPECT_EQ(dersOf(*shared->chain()), fixtureDers(c.expected));
      // Every certificate of the file went into the set.
      EXPECT_EQ(set.get()->numCerts(), 3);
      ByteBuffer key;
      Certificate* signer = nullptr;
      // Starts as true so that the false expected below can only come from the call itself.
      bool notExportable = true;
      EXPECT_TRUE(shared->getPrivateKeyEx(0, key, &signer, notExportable, log));
      EXPECT_FALSE(notExportable);
      EXPECT_GT(key.getSize(), 0u);
      // Index 1 is the intermediate. The file carries a private key for the leaf alone, so this
      // lookup must fail.
      EXPECT_FALSE(shared->getPrivateKey(1, key, log));
      // The builder's result arrives with a reference that belongs to the caller, so one decRef is
      // due without an incRef before it.
      shared->decRef();
    }
    {
      // A PEM file with the key, the leaf and its issuers.
      SetRef set;
      RecordingLog log;
      log.optionText().append(c.options);
      SharedCertChain* shared = buildSslClientCertChainPem(pemPath.c_str(), "", set.get(), log);
      ASSERT_NE(shared, nullptr) << log.lines;
      EXPECT_EQ(dersOf(*shared->chain()), fixtureDers(c.expected));
      ByteBuffer key;
      EXPECT_TRUE(shared->getPrivateKey(0, key, log)) << log.lines;
      shared->decRef();
    }
    {
      // From a certificate object whose own set knows the issuers, onto a
      // set that knows none of them.
      Released<CertImpl> cert{CertImpl::create()};
      ASSERT_TRUE(cert->LoadPfxFile(pfxPath.c_str(), chaintest::kPfxPassword));
      // This set stays empty before the call, so the intermediate and the root can only come from
      // what cert loaded from its PFX.
      SetRef set;
      RecordingLog log;
      log.optionText().append(c.options);
      SharedCertChain* shared = buildSslClientCertChain(cert.p, set.get(), log);
      ASSERT_NE(shared, nullptr) << log.lines;
      EXPECT_EQ(dersOf(*shared->chain()), fixtureDers(c.expected));
      shared->decRef();
    }
  }
  // A wrong password and missing files give null, so there is no reference to release on these
  // paths.
  SetRef set;
  RecordingLog log;
  EXPECT_EQ(buildSslClientCertChainPfx(pfxPath.c_str(), "wrong", set.get(), log), nullptr);
  EXPECT_EQ(buildSslClientCertChainPfx("C:\\no such folder\\x.pfx", "", set.get(), log), nullptr);
  EXPECT_EQ(buildSslClientCertChainPem("C:\\no such folder\\x.pem", "", set.get(), log), nullptr);
}

TEST_F(CertChain, ClientCertificateRecordReadByPython) {
  Released<CertChainImpl> chain{chainOf({"leaf", "inter", "root"})};
  SharedCertChain* shared = SharedCertChain::newFor(chain.p);
  // newFor has taken over the chain. Clearing the pointer stops Released from releasing it again,
  // and doing so before the ASSERT covers the early return too.
  chain.p = nullptr;
  ASSERT_NE(shared, nullptr);
  NullLog log;
  // The dots in the prefix become nesting: the script below finds the array under tls, then
  // client, then clientCertChain.
  shared->addClientCertChainJson("tls.client", log);
  // The record is read from the log only after the chain is released, so it must not depend on the
  // chain's lifetime.
  shared->decRef();
  auto* json = dynamic_cast<JsonObjectImpl*>(log.resultJsonObject());
  ASSERT_NE(json, nullptr);
  CharBuilder text;
  ASSERT_TRUE(json->emit(text, log));
  const auto dir = chaintest::chainDir();
  ks::test::WriteFile(dir / "record.json", text.getString());
  // The script prints each entry as subject/serial, joined by semicolons. end='' suppresses the
  // final newline, which would otherwise break the exact comparison.
  const std::string script =
      "import json,sys\n"
      "d=json.load(open(sys.argv[1]))['tls']['client']['clientCertChain']\n"
      "print(';'.join(e['subject']+'/'+e['serial'] for e in d), end='')\n";
  ASSERT_EQ(ks::test::runProgram({"python3", "-c", script, (dir / "record.json").string()}, dir / "record.out"), 0);
  // The leaf's serial is 0080 and not 80: the text shows the integer's content bytes, including
  // the 00 that keeps a value with its top bit set positive.
  EXPECT_EQ(ks::test::ReadFile(dir / "record.out"), "Chain Leaf/0080;Chain Intermediate/02;Chain Root/01");
}

// A self-signed end of the chain passes only as a trusted root.
static void signatureChecks(TrustedRootsImpl&) {
  struct Case {
    const char* name;
    std::vector<std::string> certs;
    bool expected;
  };
  // Two conditions must hold: the links verify, and the chain ends in the activated root. The
  // forged chain meets the first alone, {leaf, inter} stops before the root, and {root} passes as
  // a chain of one. An empty chain fails.
  const Case cases[] = {
      {"real chain", {"leaf", "inter", "root"}, true},
      {"real chain without its root", {"leaf", "inter"}, false},
      {"forged root under the real intermediate", {"leaf", "inter", "forged"}, false},
      {"forged chain, each link sound", {"fleaf", "finter", "forged"}, false},
      {"the trusted root alone", {"root"}, true},
      {"an untrusted self-signed certificate", {"other"}, false},
      {"one issued certificate", {"leaf"}, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Released<CertChainImpl> chain{chainOf(c.certs)};
    EXPECT_EQ(chain->VerifyCertSignatures(), c.expected);
  }
}

TEST_F(CertChain, SignatureChecksOfTheWholeChain) { EXPECT_PASSES_WITH_ROOT_ACTIVATED(signatureChecks); }

static void rootTrust(TrustedRootsImpl& roots) {
  struct Case {
    const char* name;
    std::vector<std::string> chain;
    bool trusted;
  };
  // The forged root carries the real root's name, so a match by name alone would wrongly accept
  // the second row. The expired row is trusted because dates play no part in this check.
  const Case cases[] = {
      {"real chain", {"leaf", "inter", "root"}, true},
      {"forged chain with the root's name", {"fleaf", "finter", "forged"}, false},
      {"unregistered self-signed root", {"other"}, false},
      {"chain without its root", {"leaf", "inter"}, false},
      {"expired leaf under the real root", {"expired", "inter", "root"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Released<CertChainImpl> chain{chainOf(c.chain)};
    RecordingLog log;
    // The same question is asked twice: the first call relies on the activated registry, the
    // second is given the roots object. Both must agree.
    EXPECT_EQ(chain->isRootTrusted(log), c.trusted);
    EXPECT_EQ(chain->IsRootTrusted(&roots), c.trusted);
    // openssl agrees on the root (the expired leaf fails there for its
    // dates, which the root check does not judge).
    const bool endsAtRoot = c.chain.back() == "root" || c.chain.back() == "forged";
    // Chains that stop short of a root are left out because openssl is handed the real root
    // separately: it could complete {leaf, inter} by itself and accept it, while isRootTrusted
    // expects the root inside the chain.
    if (std::string(c.name).find("expired") == std::string::npos && endsAtRoot) {
      // Everything after the leaf goes in as untrusted, including the forged root, so openssl may
      // use it for building but gets no trust from it.
      std::vector<std::string> untrusted(c.chain.begin() + 1, c.chain.end());
      EXPECT_EQ(chaintest::opensslVerifies(c.chain[0], untrusted, "root"), c.trusted);
    }
  }
  Released<CertChainImpl> real{chainOf({"leaf", "inter", "root"})};
  MultiString text;
  real->IsRootTrusted(&roots);
  real->getLastErrorText(text);
  EXPECT_NE(std::string(text.getUtf8()).find("trusted: 1"), std::string::npos) << text.getUtf8();
  // A null roots object gives false, even though the real root is still activated at this point.
  EXPECT_FALSE(real->IsRootTrusted(nullptr));

  // No set in force: the activated registry vouches for nothing here.
  ASSERT_TRUE(roots.Deactivate());
  RecordingLog log;
  // Runs last because deactivation would make the trusted rows above fail. The same chain passed
  // earlier, so only the missing registry explains the false result.
  EXPECT_FALSE(real->isRootTrusted(log));
}

TEST_F(CertChain, RootTrustAgainstOpensslVerify) { EXPECT_PASSES_WITH_ROOT_ACTIVATED(rootTrust); }

TEST_F(CertChain, CountsCopiesAndDumps) {
  Released<CertChainImpl> chain{chainOf({"expired", "inter", "root"})};
  EXPECT_EQ(chain->NumExpiredCerts(), 1);
  EXPECT_TRUE(chain->lastCertIsSelfSigned());
  ObjectArray copies;
  // Set before the array is filled, so that the array frees the copies placed in it when it goes
  // out of scope.
  copies.ownsElements = 1;
  NullLog quiet;
  ASSERT_TRUE(chain->copyToChain(copies, quiet));
  ASSERT_EQ(copies.size(), 3);
  Released<CertChainImpl> other{CertChainImpl::create()};
  ASSERT_TRUE(other->copyChain(copies, quiet));
  EXPECT_EQ(dersOf(*other.p), dersOf(*chain.p));
  // copyChain leaves its source alone: all three copies remain in the array, which still owns
  // them, while other releases its own.
  EXPECT_EQ(copies.size(), 3);

  ByteBuffer der;
  EXPECT_TRUE(chain->GetCertBinary(1, der));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(der.getData()), der.getSize()), chainFile("inter.der"));
  EXPECT_FALSE(chain->GetCertBinary(3, der));
  // The buffer still held the intermediate's DER from the previous call, so a size of 0 shows that
  // a failed lookup clears it.
  EXPECT_EQ(der.getSize(), 0u);
  // GetCert hands out an object the caller must release, hence the Released wrapper; an index past
  // the end gives null.
  Released<CertImpl> cert{chain->GetCert(2)};
  ASSERT_NE(cert.p, nullptr);
  EXPECT_EQ(derOf(cert->getCertificate()), chainFile("root.der"));
  EXPECT_EQ(chain->GetCert(3), nullptr);

  RecordingLog log;
  chain->certChain(log);
  EXPECT_NE(log.lines.find("subjectDN=O=Chain Tests, CN=Chain Root|"), std::string::npos) << log.lines;
  RecordingLog emptyLog(true);
  SharedCertChain* none = SharedCertChain::create();
  // An object from create() needs this incRef to balance the decRef below, unlike the results of
  // newFor and the builders, which are only released.
  none->incRef();
  none->logCerts(emptyLog);
  EXPECT_EQ(none->numCerts(), 0);
  EXPECT_EQ(none->certAt(0, emptyLog), nullptr);
  none->decRef();
  EXPECT_NE(emptyLog.lines.find("info:The certificate chain is empty.|"), std::string::npos);
}

TEST_F(CertChain, ConcurrentReadersOfASharedChain) {
  // newFor takes over the chain from chainOf, so the shared holder is the single thing to release
  // at the end.
  SharedCertChain* shared = SharedCertChain::newFor(chainOf({"leaf", "inter", "root"}));
  ASSERT_NE(shared, nullptr);
  const std::vector<std::string> expected = fixtureDers({"leaf", "inter", "root"});
  std::vector<std::thread> threads;
  // The threads only count mismatches here, and the one assertion on the total runs after they
  // have all been joined.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 100; ++round) {
        // Each round has its own log and buffers. What the threads share is the chain under test,
        // the read-only expected list and the atomic counter, so a data race would point to the
        // chain.
        NullLog log;
        if (shared->numCerts() != 3) ++wrong;
        for (int i = 0; i < 3; ++i) {
          ByteBuffer der;
          if (!shared->getCertBinary(i, der, log) ||
              std::string(reinterpret_cast<const char*>(der.getData()), der.getSize()) != expected[i])
            ++wrong;
          if (!shared->certAt(i, log)) ++wrong;
        }
        shared->logCerts(log);
        // Logging and the JSON record run in the same loop so that these longer walks over the
        // certificates overlap with the lookups of other threads.
        shared->addClientCertChainJson("tls", log);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // The reference must outlive the readers: the threads use shared without taking their own, so
  // releasing it before the joins could free the chain under them.
  shared->decRef();
}
