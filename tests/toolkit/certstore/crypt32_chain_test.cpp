// The stand-in crypt32's chain engine over memory stores, against openssl
// verify on the same certificates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/crypt32/win_crypt32_chain.h"
#include "tests/support/run_program.h"
#include "tests/toolkit/certstore/crypt32_fixtures.h"

namespace {

using crypt32test::crypt32Proc;

using Ders = std::vector<std::vector<BYTE>>;

Ders dersOf(const std::vector<std::string>& names) {
  Ders out;
  for (const std::string& n : names) out.push_back(crypt32test::der(n));
  return out;
}

// A memory store holding the certificates in the order given.
class MemoryStore {
 public:
  // The crypt32 functions are looked up by name at run time. The additions use
  // CERT_STORE_ADD_ALWAYS, so equal or same-named certificates all stay in the store, which the
  // tests with two copies of one issuer depend on.
  explicit MemoryStore(const Ders& ders) {
    m_store = crypt32Proc<HCERTSTORE (*)(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*)>("CertOpenStore")(
        reinterpret_cast<LPCSTR>(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr);
    const auto add = crypt32Proc<BOOL (*)(HCERTSTORE, DWORD, const BYTE*, DWORD, DWORD, PCCERT_CONTEXT*)>(
        "CertAddEncodedCertificateToStore");
    // The last argument is null, so no context comes back that would have to be freed. A
    // constructor cannot use ASSERT macros; a failed addition is recorded and the loop goes on.
    for (const std::vector<BYTE>& der : ders)
      EXPECT_TRUE(add(m_store, X509_ASN_ENCODING, der.data(), DWORD(der.size()), CERT_STORE_ADD_ALWAYS, nullptr));
  }
  // The handle is closed exactly once, which is why copying is deleted below: a copy would close
  // the same store again.
  ~MemoryStore() { crypt32Proc<BOOL (*)(HCERTSTORE, DWORD)>("CertCloseStore")(m_store, 0); }
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;
  HCERTSTORE get() const { return m_store; }

 private:
  HCERTSTORE m_store = nullptr;
};

// The chain of the leaf with only `roots` as trust anchors and `others`
// as the store passed in.
struct Built {
  // The starting value equals none of the expected errors, so a CertGetCertificateChain call that
  // fails cannot pass for a chain without errors.
  DWORD error = 0xFFFFFFFF;
  DWORD info = 0;
  // Runs parallel to subjects: entry i of both describes element i, the end certificate first.
  std::vector<DWORD> elementErrors;
  std::vector<std::string> subjects;
};

// Builds the chain for the current time and copies everything wanted out of the chain context, so
// the result outlives the engine, the stores and the context.
Built buildChain(const std::vector<BYTE>& leaf, const Ders& roots, const Ders& others) {
  // Declared before the engine is created, so both stores are still open when the engine is freed
  // at the end; they close only on return.
  MemoryStore rootStore(roots), otherStore(others);
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = sizeof config;
  // An exclusive root store replaces the system's roots for this engine. Without it the verdict
  // would depend on the machine running the test.
  config.hExclusiveRoot = rootStore.get();
  HCERTCHAINENGINE engine = nullptr;
  EXPECT_TRUE(crypt32Proc<BOOL (*)(CERT_CHAIN_ENGINE_CONFIG*, HCERTCHAINENGINE*)>("CertCreateCertificateChainEngine")(
      &config, &engine));
  crypt32test::Context cert(leaf);
  CERT_CHAIN_PARA para{};
  // The rest of the structure stays zero, so no particular key usage is asked of the chain.
  para.cbSize = 16;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  Built out;
  const auto get = crypt32Proc<BOOL (*)(HCERTCHAINENGINE, PCCERT_CONTEXT, FILETIME*, HCERTSTORE, CERT_CHAIN_PARA*, DWORD,
                                        LPVOID, PCCERT_CHAIN_CONTEXT*)>("CertGetCertificateChain");
  // The null time means now. If the call fails, out keeps its starting values and there is no
  // chain to free.
  if (get(engine, cert.get(), nullptr, otherStore.get(), &para, 0, nullptr, &chain) && chain) {
    out.error = chain->TrustStatus.dwErrorStatus;
    out.info = chain->TrustStatus.dwInfoStatus;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    const auto toStr = crypt32Proc<DWORD (*)(DWORD, CERT_NAME_BLOB*, DWORD, LPWSTR, DWORD)>("CertNameToStrW");
    for (DWORD i = 0; i < simple->cElement; ++i) {
      out.elementErrors.push_back(simple->rgpElement[i]->TrustStatus.dwErrorStatus);
      // CertNameToStrW cuts the text to the given 128 units and terminates it, so the loop below
      // finds its end.
      WCHAR name[128];
      toStr(X509_ASN_ENCODING, &simple->rgpElement[i]->pCertContext->pCertInfo->Subject, CERT_SIMPLE_NAME_STR, name,
            128);
      std::string s;
      // Narrowing each unit to a char keeps the text intact only for ASCII, which the subjects
      // compared in these tests are.
      for (const WCHAR* p = name; *p; ++p) s.push_back(char(*p));
      out.subjects.push_back(s);
    }
    crypt32Proc<void (*)(PCCERT_CHAIN_CONTEXT)>("CertFreeCertificateChain")(chain);
  }
  crypt32Proc<void (*)(HCERTCHAINENGINE)>("CertFreeCertificateChainEngine")(engine);
  return out;
}

// Takes fixture names instead of bytes. Certificates stored elsewhere, such as the walks files, go
// through the overload above.
Built buildChain(const std::string& leaf, const std::vector<std::string>& roots, const std::vector<std::string>& others) {
  return buildChain(crypt32test::der(leaf), dersOf(roots), dersOf(others));
}

// Asks openssl the same question as buildChain: roots are the only trust anchors and others are
// merely candidates for issuers.
bool opensslVerifies(const std::string& leaf, const std::vector<std::string>& roots,
                     const std::vector<std::string>& others) {
  const auto dir = crypt32test::fixtureDir();
  std::string bundle;
  // -CAfile takes one file, so the roots are joined into one PEM bundle. With no roots the bundle
  // is empty and nothing can verify.
  for (const std::string& r : roots) bundle += ks::test::ReadFile(dir / (r + ".pem"));
  // The name holds the leaf and the number of roots, not which roots: leaf under root and leaf
  // under forged both use roots-leaf-1.pem. The bundle is therefore written anew before every run.
  const auto rootFile = dir / ("roots-" + leaf + "-" + std::to_string(roots.size()) + ".pem");
  ks::test::WriteFile(rootFile, bundle);
  // The two -no-CA options keep openssl's default trust locations out of the verdict. Level 1
  // refuses MD5 signatures, which the MD5 row needs for both sides to agree.
  std::vector<std::string> argv{"openssl", "verify", "-auth_level", "1", "-no-CApath", "-no-CAstore", "-CAfile",
                                rootFile.string()};
  for (const std::string& o : others) {
    argv.push_back("-untrusted");
    argv.push_back((dir / (o + ".pem")).string());
  }
  argv.push_back((dir / (leaf + ".pem")).string());
  return ks::test::runProgram(argv, dir / "verify.out") == 0;
}

TEST(Crypt32Chain, OneTableAgainstOpensslVerify) {
  REQUIRE_CRYPT32_FIXTURES();
  constexpr DWORD kNone = 0;
  // The chain's error joins the bits of its elements, while a partial chain is marked on the chain
  // alone: the partial row expects CERT_TRUST_IS_PARTIAL_CHAIN above and {0} for its single
  // element.
  struct Case {
    const char* name;
    std::string leaf;
    std::vector<std::string> roots, others;
    DWORD error;                // the chain's error bits
    // The bit sits on the certificate that fails, not on its issuer: under the forged root it is
    // at index 1, the intermediate whose signature does not match, and the root at index 2 stays
    // 0.
    std::vector<DWORD> errors;  // each element's, end certificate first
  } const cases[] = {
      {"trusted", "leaf", {"root"}, {"inter"}, kNone, {0, 0, 0}},
      {"forged root with the root's name",
       "leaf",
       {"forged"},
       {"inter"},
       CERT_TRUST_IS_NOT_SIGNATURE_VALID,
       {0, CERT_TRUST_IS_NOT_SIGNATURE_VALID, 0}},
      {"the real root beside the forged one", "leaf", {"forged", "root"}, {"inter"}, kNone, {0, 0, 0}},
      {"expired", "expired", {"root"}, {"inter"}, CERT_TRUST_IS_NOT_TIME_VALID, {CERT_TRUST_IS_NOT_TIME_VALID, 0, 0}},
      {"partial", "leaf", {"root"}, {}, CERT_TRUST_IS_PARTIAL_CHAIN, {0}},
      {"MD5-signed intermediate",
       "md5leaf",
       {"root"},
       {"md5inter"},
       CERT_TRUST_IS_NOT_SIGNATURE_VALID,
       {0, CERT_TRUST_IS_NOT_SIGNATURE_VALID, 0}},
      // The leaf signs although it is no CA, and the intermediate, whose
      // path length is 0, then has a CA below it.
      {"issuer with CA:FALSE",
       "underleaf",
       {"root"},
       {"inter", "leaf"},
       CERT_TRUST_INVALID_BASIC_CONSTRAINTS | CERT_TRUST_IS_NOT_VALID_FOR_USAGE,
       {0, CERT_TRUST_INVALID_BASIC_CONSTRAINTS | CERT_TRUST_IS_NOT_VALID_FOR_USAGE,
        CERT_TRUST_INVALID_BASIC_CONSTRAINTS, 0}},
      {"root only among the others", "leaf", {}, {"inter", "root"}, CERT_TRUST_IS_UNTRUSTED_ROOT,
       {0, 0, CERT_TRUST_IS_UNTRUSTED_ROOT}},
      {"root alone", "root", {"root"}, {}, kNone, {0}},
      {"cyclic", "cycleaf", {}, {"cyca", "cycb"}, CERT_TRUST_IS_CYCLIC | CERT_TRUST_IS_PARTIAL_CHAIN,
       {0, 0, CERT_TRUST_IS_CYCLIC}},
  };
  for (const Case& c : cases) {
    const Built got = buildChain(c.leaf, c.roots, c.others);
    EXPECT_EQ(got.error, c.error) << c.name << ": " << std::hex << got.error;
    // Comparing whole vectors also pins the chain's length, so a missing or extra element fails
    // here.
    EXPECT_EQ(got.elementErrors, c.errors) << c.name;
    // openssl gives only yes or no, so it is held against whether the expected error is zero, not
    // against the bits.
    EXPECT_EQ(opensslVerifies(c.leaf, c.roots, c.others), c.error == kNone) << c.name;
  }
}

// Two copies of an intermediate (one name, one key), in either order: the
// chain goes through the one valid now.
TEST(Crypt32Chain, AValidCopyOfAnIssuerWinsOverAnExpiredOne) {
  const auto walk = [](const std::string& name) {
    const std::string bytes =
        ks::test::ReadFile(ks::test::SourceDir() / "tests/toolkit/certstore/fixtures/walks" / (name + ".der"));
    return std::vector<BYTE>(bytes.begin(), bytes.end());
  };
  // Only the expired and the valid copy change places; inter1 stays last. An engine that took the
  // first name match would fail with one of the two orders.
  const Ders orders[] = {{walk("inter-expired"), walk("inter2"), walk("inter1")},
                         {walk("inter2"), walk("inter-expired"), walk("inter1")}};
  for (const Ders& others : orders) {
    const Built got = buildChain(walk("leaf"), {walk("root")}, others);
    EXPECT_EQ(got.error, 0u) << std::hex << got.error;
    EXPECT_EQ(got.elementErrors, (std::vector<DWORD>{0, 0, 0, 0}));
  }
}

TEST(Crypt32Chain, InfoBitsNameTheWayEachIssuerWasFound) {
  REQUIRE_CRYPT32_FIXTURES();
  const Built got = buildChain("leaf", {"root"}, {"inter"});
  ASSERT_EQ(got.subjects, (std::vector<std::string>{"DE, \"Chain Tests, Inc.\", 42 + Leaf",
                                                    "DE, Chain Tests, Chain Intermediate",
                                                    "DE, Bavaria, Chain Tests, Chain Root"}));
  // The info word may carry further bits, so each expected bit is masked out and compared alone.
  EXPECT_EQ(got.info & CERT_TRUST_IS_SELF_SIGNED, CERT_TRUST_IS_SELF_SIGNED);
  EXPECT_EQ(got.info & CERT_TRUST_HAS_KEY_MATCH_ISSUER, CERT_TRUST_HAS_KEY_MATCH_ISSUER);
  EXPECT_EQ(got.info & CERT_TRUST_HAS_NAME_MATCH_ISSUER, CERT_TRUST_HAS_NAME_MATCH_ISSUER);
}

TEST(Crypt32Chain, BadArgumentsFailAndTimeIsTheCallersWhenGiven) {
  REQUIRE_CRYPT32_FIXTURES();
  const auto get = crypt32Proc<BOOL (*)(HCERTCHAINENGINE, PCCERT_CONTEXT, FILETIME*, HCERTSTORE, CERT_CHAIN_PARA*, DWORD,
                                        LPVOID, PCCERT_CHAIN_CONTEXT*)>("CertGetCertificateChain");
  CERT_CHAIN_PARA para{};
  para.cbSize = 16;
  // A non-null marker, never dereferenced: finding null afterwards proves that the failing call
  // cleared the output.
  PCCERT_CHAIN_CONTEXT chain = reinterpret_cast<PCCERT_CHAIN_CONTEXT>(1);
  // The missing certificate is the bad argument. The null engine is not, since the call further
  // down succeeds with it.
  EXPECT_FALSE(get(nullptr, nullptr, nullptr, nullptr, &para, 0, nullptr, &chain));
  EXPECT_EQ(chain, nullptr);
  EXPECT_EQ(GetLastError(), E_INVALIDARG_CODE);
  // The expired leaf was valid in 2020-06 (its intermediate did not yet
  // exist, so the chain is partial).
  crypt32test::Context expired("expired");
  FILETIME june2020{};
  const std::uint64_t t = 132367104000000000ull;  // 2020-06-16
  // A FILETIME is a 64-bit count of 100-nanosecond ticks kept in two halves; the conversion to
  // DWORD keeps the low 32 bits.
  june2020.dwLowDateTime = DWORD(t);
  june2020.dwHighDateTime = DWORD(t >> 32);
  ASSERT_TRUE(get(nullptr, expired.get(), &june2020, nullptr, &para, 0, nullptr, &chain));
  // Only the time bit is examined, and on the end certificate, so the missing issuer does not
  // disturb the check.
  EXPECT_EQ(chain->rgpChain[0]->rgpElement[0]->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID, 0u);
  crypt32Proc<void (*)(PCCERT_CHAIN_CONTEXT)>("CertFreeCertificateChain")(chain);
}

}  // namespace
