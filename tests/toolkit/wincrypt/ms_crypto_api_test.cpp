// The binding is process-wide and never reset, so each case that needs a
// first bind runs in a fresh child process (re-executed, not forked: the
// parent may have bound already).
#include "toolkit/wincrypt/ms_crypto_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/ncrypt/win_advapi32_crypt.h"
#include "platform/kernel32/win_library.h"
#include "tests/support/test_root.h"
#include "tests/support/child_finish.h"
#include "tests/toolkit/core/recording_log.h"

namespace {

// Two certificates: the stand-in takes only what decodes as one.
std::vector<BYTE> walkCert(const char* name) {
  const std::string der =
      ks::test::ReadFile(ks::test::SourceDir() / "tests/toolkit/certstore/fixtures/walks" / (std::string(name) + ".der"));
  return std::vector<BYTE>(der.begin(), der.end());
}
// Both are read during start-up, so they are also there in each re-executed child. They must be
// different certificates, as the store tests tell by the bytes which one is left.
const std::vector<BYTE> kDerA = walkCert("leaf");
const std::vector<BYTE> kDerB = walkCert("inter2");

using ks::test::finish;

void inFreshProcess(const std::function<void()>& body) {
  // In this style the child starts the test program again and runs the test up to this statement,
  // so code placed before a call of inFreshProcess runs in the child as well. Libraries that the
  // body registers or removes change nothing in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only exit code 0 counts as success, so a failing check inside the body has to leave with
  // another code. The empty pattern accepts whatever the child printed.
  EXPECT_EXIT(
      {
        body();
        finish("");
      },
      ::testing::ExitedWithCode(0), "");
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Calls every wrapper once; true when each answered 0 with last error 1.
bool everyWrapperFails(LogSink& log) {
  int failures = 0, calls = 0;
  // result is compared with the zero value of its own type, so one lambda serves BOOL, pointers
  // and handles. The wrapper has already run when the body starts, since its call is the argument.
  // The last error is reset afterwards, so that the next wrapper cannot pass on a code left by
  // this one.
  const auto check = [&](auto result) {
    ++calls;
    if (result == decltype(result){} && GetLastError() == ERROR_INVALID_FUNCTION) ++failures;
    SetLastError(0);
  };
  DWORD size = 0;
  PCCERT_CONTEXT ctx = nullptr;
  // The null handles and placeholder arguments below are meant for a process in which no library
  // function is bound. A new wrapper should get its own line here.
  check(MsCryptoApi::CryptEncodeObject(X509_ASN_ENCODING, "1", nullptr, nullptr, &size, log));
  check(MsCryptoApi::CryptDecodeObject(X509_ASN_ENCODING, "1", kDerA.data(), DWORD(kDerA.size()), 0, nullptr, &size, log));
  check(MsCryptoApi::CryptMsgOpenToDecode(PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr, log));
  check(MsCryptoApi::CryptMsgUpdate(nullptr, kDerA.data(), DWORD(kDerA.size()), TRUE, log));
  check(MsCryptoApi::CryptMsgGetParam(nullptr, 1, 0, nullptr, &size, log));
  check(MsCryptoApi::CryptMsgControl(nullptr, 0, 1, nullptr, log));
  check(MsCryptoApi::CryptMsgClose(nullptr, log));
  check(MsCryptoApi::CryptVerifyMessageSignature(nullptr, 0, kDerA.data(), DWORD(kDerA.size()), nullptr, &size, nullptr, log));
  check(MsCryptoApi::CryptVerifyDetachedMessageSignature(nullptr, 0, kDerA.data(), DWORD(kDerA.size()), 0, nullptr, nullptr, nullptr, log));
  check(MsCryptoApi::CryptEncryptMessage(nullptr, 0, nullptr, kDerA.data(), DWORD(kDerA.size()), nullptr, &size, log));
  check(MsCryptoApi::CryptDecryptMessage(nullptr, kDerA.data(), DWORD(kDerA.size()), nullptr, &size, nullptr, log));
  check(MsCryptoApi::CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr, log));
  check(MsCryptoApi::CertCloseStore(nullptr, 0, log));
  check(MsCryptoApi::CertDuplicateStore(nullptr, log));
  check(MsCryptoApi::CertSaveStore(nullptr, 0, 0, 0, nullptr, 0, log));
  check(MsCryptoApi::CertEnumCertificatesInStore(nullptr, nullptr, log));
  check(MsCryptoApi::CertFindCertificateInStore(nullptr, 0, 0, 0, nullptr, nullptr, log));
  check(MsCryptoApi::CertGetSubjectCertificateFromStore(nullptr, 0, nullptr, log));
  check(MsCryptoApi::CertAddEncodedCertificateToStore(nullptr, 0, kDerA.data(), DWORD(kDerA.size()), CERT_STORE_ADD_NEW, &ctx, log));
  check(MsCryptoApi::CertAddCertificateContextToStore(nullptr, nullptr, CERT_STORE_ADD_NEW, &ctx, log));
  check(MsCryptoApi::CertDeleteCertificateFromStore(nullptr, log));
  check(MsCryptoApi::CertCreateCertificateContext(X509_ASN_ENCODING, kDerA.data(), DWORD(kDerA.size()), log));
  check(MsCryptoApi::CertDuplicateCertificateContext(nullptr, log));
  check(MsCryptoApi::CertFreeCertificateContext(nullptr, log));
  check(MsCryptoApi::CertGetCertificateContextProperty(nullptr, 1, nullptr, &size, log));
  check(MsCryptoApi::CertSetCertificateContextProperty(nullptr, 1, 0, nullptr, log));
  check(MsCryptoApi::CertGetIntendedKeyUsage(0, nullptr, nullptr, 0, log));
  check(MsCryptoApi::CertNameToStrW(0, nullptr, 0, nullptr, 0, log));
  check(MsCryptoApi::CertVerifyRevocation(0, 0, 0, nullptr, 0, nullptr, nullptr, log));
  check(MsCryptoApi::CertGetCertificateChain(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, log));
  // This wrapper returns nothing, so the last error is its only sign of failure. It is turned into
  // 0 for the expected code and 1 otherwise, which check can judge like the other results.
  SetLastError(0);
  MsCryptoApi::CertFreeCertificateChain(nullptr, log);
  check(GetLastError() == ERROR_INVALID_FUNCTION ? 0 : 1);
  check(MsCryptoApi::CryptAcquireCertificatePrivateKey(nullptr, 0, nullptr, nullptr, nullptr, nullptr, log));
  // This wrapper answers 0 on failure, which is also the status for success. Only the last error
  // tells the two apart.
  check(MsCngApi::NCryptExportKey(0, 0, nullptr, nullptr, nullptr, 0, &size, 0, log));
  // Comparing the two counters keeps the test right when wrappers are added, with no total to
  // update.
  return failures == calls;
}

TEST(MsCryptoApi, WithoutTheLibraryOneLoadFailureAndEveryWrapperFails) {
  inFreshProcess([] {
    // The libraries have to go before the first wrapper call, because the result of the first bind
    // is kept.
    win::UnregisterInProcessLibrary(u"crypt32.dll");
    win::UnregisterInProcessLibrary(u"ncrypt.dll");
    win::UnregisterInProcessLibrary(u"advapi32.dll");
    RecordingLog log;
    CHECK_OR_FINISH(everyWrapperFails(log));
    // The second round shows that the failure is remembered: the wrappers fail again, yet the load
    // error below is still counted once.
    CHECK_OR_FINISH(everyWrapperFails(log));
    CHECK_OR_FINISH(count(log.lines, "error:Failed to load crypt32.dll|") == 1);
    CHECK_OR_FINISH(count(log.lines, "WindowsErrorCode=") == 2);  // crypt32 and ncrypt, once each
    // A missing library must not be reported as a row of missing functions as well.
    CHECK_OR_FINISH(log.lines.find("Failed to find") == std::string::npos);
    // Registered later: still unavailable for the life of the process.
    win::RegisterCryptoLibrary();
    // The failed load is final, so registering the libraries now changes nothing and adds no
    // second error line.
    CHECK_OR_FINISH(!MsCryptoApi::loadCrypt32(log));
    CHECK_OR_FINISH(!MsCryptoApi::CertCreateCertificateContext(X509_ASN_ENCODING, kDerA.data(), DWORD(kDerA.size()), log));
    CHECK_OR_FINISH(count(log.lines, "error:Failed to load crypt32.dll|") == 1);
  });
}

// Every thread makes the first call at once; tsan watches the binding.
TEST(MsCryptoApi, SixteenThreadsRacingTheFirstBind) {
  inFreshProcess([] {
    // waiting is a starting gate: each thread counts it down and spins until it reaches zero, so
    // the first calls fall close together. The start value, the number of threads and the final
    // check must agree; with fewer threads than 16 the gate would never open.
    std::atomic<int> waiting{16}, ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
      threads.emplace_back([&] {
        // Each thread has its own log, so anything the thread sanitizer reports comes from the
        // binding and not from a shared log.
        NullLog log;
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        PCCERT_CONTEXT c =
        MsCryptoApi::CertCreateCertificateContext(X509_ASN_ENCODING, kDerA.data(), DWORD(kDerA.size()), log);
        // A thread counts only when it both got a context and released it.
        if (c && MsCryptoApi::CertFreeCertificateContext(c, log)) ok.fetch_add(1);
      });
    for (auto& t : threads) t.join();
    CHECK_OR_FINISH(ok.load() == 16);
  });
}

// A library without the encoder: only that wrapper fails.
TEST(MsCryptoApi, MissingFunctionFailsOnlyItsOwnWrapper) {
  inFreshProcess([] {
    // The real functions are looked up directly, not through the wrappers, so nothing is bound yet
    // when the library is replaced below.
    HMODULE full = LoadLibraryA("crypt32.dll");
    const FARPROC create = GetProcAddress(full, "CertCreateCertificateContext");
    const FARPROC release = GetProcAddress(full, "CertFreeCertificateContext");
    CHECK_OR_FINISH(create && release);
    win::UnregisterInProcessLibrary(u"crypt32.dll");
    win::RegisterInProcessLibrary(u"crypt32.dll", {{"CertCreateCertificateContext", create},
                                                   {"CertFreeCertificateContext", release}});
    RecordingLog log;
    // Starting from 0 proves that the error code comes from the encoder call.
    SetLastError(0);
    DWORD size = 0;
    CHECK_OR_FINISH(
        MsCryptoApi::CryptEncodeObject(X509_ASN_ENCODING, "2.5.29.14", kDerA.data(), nullptr, &size, log) == FALSE);
    CHECK_OR_FINISH(GetLastError() == ERROR_INVALID_FUNCTION);
    PCCERT_CONTEXT c =
        MsCryptoApi::CertCreateCertificateContext(X509_ASN_ENCODING, kDerA.data(), DWORD(kDerA.size()), log);
    // The context calls still work through the reduced library, so the missing encoder did not
    // spoil the rest of the binding.
    CHECK_OR_FINISH(c != nullptr && c->cbCertEncoded == kDerA.size());
    CHECK_OR_FINISH(MsCryptoApi::CertFreeCertificateContext(c, log));
    // The missing encoder is told through the result and the last error alone; no line is logged
    // for it.
    CHECK_OR_FINISH(log.lines == "");
  });
}

// The stand-in's contexts, properties and memory stores through the wrappers.
TEST(MsCryptoApi, MemoryStoreAddFindDuplicateRemove) {
  // This test runs in the parent process and binds the library there, which is why cases that need
  // a first bind use a child.
  RecordingLog log;
  HCERTSTORE store =
      MsCryptoApi::CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr, log);
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT a = nullptr;
  ASSERT_TRUE(MsCryptoApi::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, kDerA.data(), DWORD(kDerA.size()), CERT_STORE_ADD_NEW,
                                                            &a, log));
  // The context returned by the add belongs to the store, not to a free-standing certificate.
  // Removing it below relies on that.
  EXPECT_EQ(a->hCertStore, store);
  BYTE name[] = {'n', 'a', 'm', 'e'};
  // The blob holds exactly 4 bytes without a terminator, the size that the property calls below
  // must report.
  CRYPT_DATA_BLOB blob{4, name};
  ASSERT_TRUE(MsCryptoApi::CertSetCertificateContextProperty(a, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob, log));
  SetLastError(0);
  // CERT_STORE_ADD_NEW refuses a certificate that is already there. A second copy of A would also
  // upset the count at the end.
  EXPECT_FALSE(MsCryptoApi::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, kDerA.data(), DWORD(kDerA.size()), CERT_STORE_ADD_NEW,
                                                             nullptr, log));
  EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
  // B is not in the store yet, so CERT_STORE_ADD_USE_EXISTING adds it.
  ASSERT_TRUE(MsCryptoApi::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, kDerB.data(), DWORD(kDerB.size()),
                                                            CERT_STORE_ADD_USE_EXISTING, nullptr, log));
  // A copy into a second store keeps the property.
  HCERTSTORE other =
      MsCryptoApi::CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr, log);
  PCCERT_CONTEXT copy = nullptr;
  ASSERT_TRUE(MsCryptoApi::CertAddCertificateContextToStore(other, a, CERT_STORE_ADD_ALWAYS, &copy, log));
  DWORD size = 0;
  // A null buffer asks for the size only.
  ASSERT_TRUE(MsCryptoApi::CertGetCertificateContextProperty(copy, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size, log));
  ASSERT_EQ(size, 4u);
  BYTE small[2];
  // size goes in as the room available and comes out as the room needed. With 2 offered the call
  // fails and sets 4, and that value then serves as the input for the full-sized read.
  size = 2;
  EXPECT_FALSE(MsCryptoApi::CertGetCertificateContextProperty(copy, CERT_FRIENDLY_NAME_PROP_ID, small, &size, log));
  EXPECT_EQ(size, 4u);
  BYTE got[4];
  ASSERT_TRUE(MsCryptoApi::CertGetCertificateContextProperty(copy, CERT_FRIENDLY_NAME_PROP_ID, got, &size, log));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 4), "name");
  // The copy holds a reference of its own and is released before its store is closed.
  MsCryptoApi::CertFreeCertificateContext(copy, log);
  ASSERT_TRUE(MsCryptoApi::CertCloseStore(other, 0, log));

  // Remove A; only B is left, and the context outlives its removal.
  PCCERT_CONTEXT extra = MsCryptoApi::CertDuplicateCertificateContext(a, log);
  ASSERT_TRUE(MsCryptoApi::CertDeleteCertificateFromStore(a, log));
  EXPECT_EQ(extra->cbCertEncoded, kDerA.size());
  MsCryptoApi::CertFreeCertificateContext(extra, log);
  std::vector<BYTE> last;
  int n = 0;
  // Each enumeration step frees the context passed to it, so the loop needs no free of its own.
  // The bytes are copied because c does not survive the next step; leaving the loop early would
  // call for an explicit free.
  for (PCCERT_CONTEXT c = MsCryptoApi::CertEnumCertificatesInStore(store, nullptr, log); c;
       c = MsCryptoApi::CertEnumCertificatesInStore(store, c, log)) {
    ++n;
    last.assign(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
  }
  EXPECT_EQ(n, 1);
  EXPECT_EQ(last, kDerB);
  EXPECT_TRUE(MsCryptoApi::CertCloseStore(store, 0, log));
  // Two calls above failed on purpose and still left no line: the wrappers pass on an ordinary
  // refusal without logging it.
  EXPECT_EQ(log.lines, "");
}

TEST(MsCryptoApi, NotACertificateFailsTheContext) {
  // The first row is an empty input, which may come with a null pointer. It must fail with the
  // same error as the malformed rows.
  const std::vector<std::vector<BYTE>> cases = {
      {}, {0x30}, {0x31, 0x00}, {0x30, 0x04, 0x02, 0x01, 0x05}, {0x30, 0x81}, {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}};
  NullLog log;
  for (const auto& der : cases) {
    // Reset for each row, so that a code left by the row before cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(MsCryptoApi::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size()), log),
              nullptr);
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
  }
}

// Present but never called.
void neverCalled() {}
// Answers TRUE and leaves the output pointer alone, so the test can pass null for everything and
// take TRUE as proof that the call came through. The parameters follow the real function because
// this stub is really called.
BOOL chainFound(HCERTCHAINENGINE, PCCERT_CONTEXT, FILETIME*, HCERTSTORE, CERT_CHAIN_PARA*, DWORD, LPVOID,
                PCCERT_CHAIN_CONTEXT*) {
  return TRUE;
}
void chainFreed(PCCERT_CHAIN_CONTEXT) {}

TEST(MsCryptoApi, ChainGroupNeedsAllFourFunctions) {
  // Missing only the engine maker: the chain call fails although it exists.
  inFreshProcess([] {
    // The chain call itself is in the list, so a failure can only come from the group being
    // incomplete.
    win::RegisterInProcessLibrary(u"crypt32.dll", {{"CertFreeCertificateChain", &chainFreed},
                                                   {"CertFreeCertificateChainEngine", &neverCalled},
                                                   {"CertGetCertificateChain", &chainFound}});
    RecordingLog log;
    // Cleared first, so that the code checked below is set by the chain call.
    SetLastError(0);
    CHECK_OR_FINISH(!MsCryptoApi::CertGetCertificateChain(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                                          nullptr, log));
    CHECK_OR_FINISH(GetLastError() == ERROR_INVALID_FUNCTION);
    CHECK_OR_FINISH(!MsCryptoApi::bindChainGroup(log));
    // The group was asked for twice, by the chain call and by bindChainGroup, yet the missing
    // function is named once, with one Windows error line.
    CHECK_OR_FINISH(
        count(log.lines, "error:Failed to find CertCreateCertificateChainEngine function in crypt32.dll|") == 1);
    CHECK_OR_FINISH(count(log.lines, "WindowsErrorCode=0x7f|") == 1);
  });
  inFreshProcess([] {
    // The same list with the engine maker added: now the null arguments reach chainFound and its
    // TRUE comes back.
    win::RegisterInProcessLibrary(u"crypt32.dll", {{"CertFreeCertificateChain", &chainFreed},
                                                   {"CertFreeCertificateChainEngine", &neverCalled},
                                                   {"CertGetCertificateChain", &chainFound},
                                                   {"CertCreateCertificateChainEngine", &neverCalled}});
    RecordingLog log;
    CHECK_OR_FINISH(MsCryptoApi::CertGetCertificateChain(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                                         nullptr, log));
    CHECK_OR_FINISH(MsCryptoApi::bindChainGroup(log));
    // The private key function is bound apart from the chain group. Its absence leaves the group
    // usable and is reported under its own name.
    CHECK_OR_FINISH(!MsCryptoApi::bindAcquirePrivateKey(log));
    CHECK_OR_FINISH(
        count(log.lines, "error:Failed to find CryptAcquireCertificatePrivateKey function in crypt32.dll|") == 1);
  });
}

TEST(MsCryptoApi, SetProvParamMissingLogsOnEveryCall) {
  inFreshProcess([] {
    win::UnregisterInProcessLibrary(u"advapi32.dll");
    RecordingLog log;
    // The two messages differ in how often they come: the failed load is logged once for the
    // process, the missing function on each call. Two calls therefore give one line of the first
    // and two of the second.
    CHECK_OR_FINISH(!MsCryptoApi::CryptSetProvParam(0, 0, nullptr, 0, log));
    CHECK_OR_FINISH(!MsCryptoApi::CryptSetProvParam(0, 0, nullptr, 0, log));
    CHECK_OR_FINISH(GetLastError() == ERROR_INVALID_FUNCTION);
    CHECK_OR_FINISH(count(log.lines, "error:Failed to load advapi32.dll|") == 1);
    CHECK_OR_FINISH(count(log.lines, "error:No CryptSetProvParam function!|") == 2);
  });
}

TEST(MsCryptoApi, SetProvParamReachesTheStandIn) {
  inFreshProcess([] {
    RecordingLog log;
    // The handle is made up, so the call has to be refused. NTE_BAD_UID instead of
    // ERROR_INVALID_FUNCTION shows that the refusal came from the library and not from the
    // wrapper.
    CHECK_OR_FINISH(!MsCryptoApi::CryptSetProvParam(0x1234, PP_KEYEXCHANGE_PIN, nullptr, 0, log));
    CHECK_OR_FINISH(GetLastError() == NTE_BAD_UID);
    CHECK_OR_FINISH(log.lines.empty());
  });
}

// Present only to be found; the export stub is called.
SECURITY_STATUS_CNG cngStatus() { return 0; }
// This stub is called, so its parameters must match the real function. cngStatus takes none and
// may only have its address compared or stored.
SECURITY_STATUS_CNG exportKey(NCRYPT_KEY_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR, NCRYPT_BUFFER_DESC*, BYTE*, DWORD, DWORD*,
                              DWORD) {
  return 0;
}

TEST(MsCngApi, LoadersBindTheirFunctionsTogether) {
  inFreshProcess([] {
    win::UnregisterInProcessLibrary(u"ncrypt.dll");
    RecordingLog log;
    CHECK_OR_FINISH(!MsCngApi::loadNcrypt(log));
    // The result is 0 although nothing was exported. A caller has to look at the last error to
    // notice.
    CHECK_OR_FINISH(MsCngApi::NCryptExportKey(0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, log) == 0);
    CHECK_OR_FINISH(GetLastError() == ERROR_INVALID_FUNCTION);
    // The Windows error line must come before the message. If it were missing, find would answer
    // npos, the largest value, and the check would fail too.
    CHECK_OR_FINISH(log.lines.find("WindowsErrorCode=") < log.lines.find("error:Failed to load ncrypt.dll|"));
    CHECK_OR_FINISH(count(log.lines, "error:Failed to load ncrypt.dll|") == 1);
    // The clean-up calls must also return quietly when the library is not there, so that callers
    // can use them on any path. The 5 is no real handle.
    CHECK_OR_FINISH(MsCngApi::ncryptFreeObject(5) == 0);
    MsCngApi::closeCngAlgorithm(reinterpret_cast<BCRYPT_ALG_HANDLE>(5));
  });
  // A library without one required function: that function is named, no
  // Windows error lines, and it stays unavailable.
  inFreshProcess([] {
    // NCryptExportKey is left out as well, but the exact text checked below names only
    // NCryptSignHash.
    win::RegisterInProcessLibrary(u"ncrypt.dll", {{"NCryptOpenStorageProvider", &cngStatus},
                                                  {"NCryptFreeObject", &cngStatus},
                                                  {"NCryptSetProperty", &cngStatus},
                                                  {"NCryptGetProperty", &cngStatus}});
    win::RegisterInProcessLibrary(u"bcrypt.dll", {{"BCryptOpenAlgorithmProvider", &cngStatus}});
    RecordingLog log;
    CHECK_OR_FINISH(!MsCngApi::loadNcrypt(log));
    // The repeated load must fail again without adding a line, which the comparison of the whole
    // log below would show.
    CHECK_OR_FINISH(!MsCngApi::loadNcrypt(log));
    CHECK_OR_FINISH(!MsCngApi::loadBcrypt(log));
    CHECK_OR_FINISH(log.lines == "error:NCryptSignHash function not found.|error:BCrypt function(s) not found.|");
  });
  inFreshProcess([] {
    // The full list, with a callable export stub. The other entries only need to be found and must
    // not be called through the table.
    win::RegisterInProcessLibrary(u"ncrypt.dll", {{"NCryptOpenStorageProvider", &cngStatus},
                                                  {"NCryptSignHash", &cngStatus},
                                                  {"NCryptFreeObject", &cngStatus},
                                                  {"NCryptSetProperty", &cngStatus},
                                                  {"NCryptGetProperty", &cngStatus},
                                                  {"NCryptExportKey", &exportKey}});
    RecordingLog log;
    CHECK_OR_FINISH(MsCngApi::loadNcrypt(log));
    CHECK_OR_FINISH(MsCngApi::ncrypt().signHash != nullptr);
    // With the last error cleared first, 0 from both the export and GetLastError means real
    // success, unlike the 0 in the first child.
    SetLastError(0);
    CHECK_OR_FINISH(MsCngApi::NCryptExportKey(0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, log) == 0);
    CHECK_OR_FINISH(GetLastError() == 0);
    CHECK_OR_FINISH(log.lines.empty());
  });
}

}  // namespace

namespace {

// The store functions take the Windows path, while std::filesystem and the file helpers need the
// host path of the same file.
std::filesystem::path hostPath(const std::u16string& path) { return win::MapToHost(path).value(); }

// A file on drive C: (inside the test root), gone before the test starts.
std::u16string freshFile(const std::u16string& name) {
  const std::u16string path = u"C:\\" + name;
  // Removing a file that does not exist is no error, so this also works on the first run.
  std::filesystem::remove(hostPath(path));
  return path;
}

HCERTSTORE openFile(const std::u16string& path, DWORD flags, LogSink& log) {
  // With flags 0 a file that is not there yet still gives a store. CERT_STORE_OPEN_EXISTING_FLAG
  // makes the open fail instead.
  return MsCryptoApi::CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_FILENAME_W), X509_ASN_ENCODING, 0, flags,
                                    path.c_str(), log);
}

std::vector<std::vector<BYTE>> encodings(HCERTSTORE store, LogSink& log) {
  // The encodings are copied, because each step of the enumeration frees the context before it.
  std::vector<std::vector<BYTE>> out;
  for (PCCERT_CONTEXT c = MsCryptoApi::CertEnumCertificatesInStore(store, nullptr, log); c;
       c = MsCryptoApi::CertEnumCertificatesInStore(store, c, log))
    out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
  return out;
}

// Add two, save, reopen; remove one, save, reopen: one, with its property,
// and the file no longer than what was written last.
TEST(MsCryptoApi, FileStoreSavesAndReopens) {
  RecordingLog log;
  const std::u16string path = freshFile(u"file_store.sst");
  const auto host = hostPath(path);
  HCERTSTORE store = openFile(path, 0, log);
  ASSERT_NE(store, nullptr);
  PCCERT_CONTEXT b = nullptr;
  ASSERT_TRUE(MsCryptoApi::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, kDerA.data(), DWORD(kDerA.size()), CERT_STORE_ADD_NEW,
                                                            nullptr, log));
  ASSERT_TRUE(MsCryptoApi::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, kDerB.data(), DWORD(kDerB.size()), CERT_STORE_ADD_NEW,
                                                            &b, log));
  BYTE name[] = {'b', 0, 0, 0};
  CRYPT_DATA_BLOB blob{4, name};
  // Only B gets a property, set through the context that the add returned, so it belongs to the
  // entry that is saved.
  ASSERT_TRUE(MsCryptoApi::CertSetCertificateContextProperty(b, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob, log));
  MsCryptoApi::CertFreeCertificateContext(b, log);
  ASSERT_TRUE(MsCryptoApi::CertSaveStore(store, X509_ASN_ENCODING, CERT_STORE_SAVE_AS_STORE,
                                         CERT_STORE_SAVE_TO_FILENAME_W, const_cast<char16_t*>(path.c_str()), 0, log));
  // The size with two certificates is kept for comparison with the second, shorter save.
  const auto longer = std::filesystem::file_size(host);
  MsCryptoApi::CertCloseStore(store, 0, log);

  store = openFile(path, CERT_STORE_OPEN_EXISTING_FLAG, log);
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(encodings(store, log).size(), 2u);
  // The first entry is expected to be A, since B must be the one left. The delete uses up this
  // reference, so first is not freed.
  PCCERT_CONTEXT first = MsCryptoApi::CertEnumCertificatesInStore(store, nullptr, log);
  ASSERT_TRUE(MsCryptoApi::CertDeleteCertificateFromStore(first, log));
  ASSERT_TRUE(MsCryptoApi::CertSaveStore(store, X509_ASN_ENCODING, CERT_STORE_SAVE_AS_STORE,
                                         CERT_STORE_SAVE_TO_FILENAME_W, const_cast<char16_t*>(path.c_str()), 0, log));
  // A blob with a null pointer asks only for the size that the saved store would need.
  CRYPT_DATA_BLOB memory{0, nullptr};
  ASSERT_TRUE(MsCryptoApi::CertSaveStore(store, X509_ASN_ENCODING, CERT_STORE_SAVE_AS_STORE,
                                         CERT_STORE_SAVE_TO_MEMORY, &memory, 0, log));
  MsCryptoApi::CertCloseStore(store, 0, log);
  // If the second save had overwritten the start of the file and left its old tail, the file would
  // be larger than the store written to memory.
  EXPECT_EQ(std::filesystem::file_size(host), memory.cbData);
  EXPECT_LT(memory.cbData, longer);

  store = openFile(path, CERT_STORE_OPEN_EXISTING_FLAG, log);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(encodings(store, log), std::vector<std::vector<BYTE>>{kDerB});
  PCCERT_CONTEXT left = MsCryptoApi::CertEnumCertificatesInStore(store, nullptr, log);
  // size states the room in got and must cover the whole property, 4 bytes here.
  DWORD size = 4;
  BYTE got[4] = {};
  EXPECT_TRUE(MsCryptoApi::CertGetCertificateContextProperty(left, CERT_FRIENDLY_NAME_PROP_ID, got, &size, log));
  EXPECT_EQ(got[0], 'b');
  MsCryptoApi::CertFreeCertificateContext(left, log);
  MsCryptoApi::CertCloseStore(store, 0, log);
  EXPECT_EQ(log.lines, "");
}

// A file cut anywhere short of its end element opens no store at all.
TEST(MsCryptoApi, CutFileStoreFailsTheOpen) {
  NullLog log;
  const std::u16string full = freshFile(u"full_store.sst"), cut = freshFile(u"cut_store.sst");
  HCERTSTORE store = openFile(full, 0, log);
  ASSERT_TRUE(MsCryptoApi::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, kDerA.data(), DWORD(kDerA.size()), CERT_STORE_ADD_NEW,
                                                            nullptr, log));
  ASSERT_TRUE(MsCryptoApi::CertSaveStore(store, X509_ASN_ENCODING, CERT_STORE_SAVE_AS_STORE,
                                         CERT_STORE_SAVE_TO_FILENAME_W, const_cast<char16_t*>(full.c_str()), 0, log));
  MsCryptoApi::CertCloseStore(store, 0, log);
  // The complete file serves as the source for all the cut ones and is not changed again.
  const std::string bytes = ks::test::ReadFile(hostPath(full));
  // Tries each length from 1 up to one byte short of the full file, so even a file lacking just
  // its last byte must be refused. The empty file is left out.
  for (std::size_t n = 1; n < bytes.size(); ++n) {
    ks::test::WriteFile(hostPath(cut), bytes.substr(0, n));
    SetLastError(0);
    EXPECT_EQ(openFile(cut, CERT_STORE_OPEN_EXISTING_FLAG, log), nullptr) << n;
    EXPECT_EQ(GetLastError(), CRYPT_E_FILE_ERROR) << n;
  }
  SetLastError(0);
  // A file that is absent gives another error code than one that is cut, so callers can tell the
  // two apart.
  EXPECT_EQ(openFile(freshFile(u"absent_store.sst"), CERT_STORE_OPEN_EXISTING_FLAG, log), nullptr);
  EXPECT_EQ(GetLastError(), 2u);
}

}  // namespace
