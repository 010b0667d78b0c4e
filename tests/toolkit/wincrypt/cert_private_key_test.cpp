// Certificate private keys of the stand-in crypt32: the key-provider
// property and every way CryptAcquireCertificatePrivateKey is asked,
// through the run-time binding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/crypt32/win_crypt32_keys.h"
#include "platform/ncrypt/win_ncrypt.h"
#include "toolkit/wincrypt/ms_crypto_api.h"
#include "toolkit/wincrypt/ms_key_export.h"
#include "toolkit/core/byte_buffer.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/wincrypt/key_fixtures.h"
#include "tests/toolkit/core/recording_log.h"

namespace {



// cert.der is a certificate of the 1024-bit key.
struct CertFixture {
  // Shared by the create, link and free calls of one fixture, so a test that passes f.log on
  // collects the lines of the whole life of the context.
  RecordingLog log;
  // Stays null when the create call in the constructor fails. A constructor cannot report that to
  // the test, so the tests that link assert the context first.
  PCCERT_CONTEXT context = nullptr;

  CertFixture() {
    const std::vector<BYTE> der = keyFixture("cert.der");
    context = MsCryptoApi::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size()), log);
  }
  ~CertFixture() { MsCryptoApi::CertFreeCertificateContext(context, log); }

  // Writes only the names into the property; no key is looked up here. That is why the "missing
  // container" row can link successfully and fail later, when the key is acquired. A null provider
  // leaves the provider name null.
  bool link(const char16_t* container, const char16_t* provider, DWORD type, DWORD flags, DWORD keySpec) {
    // Writable copies, as the structure's name fields are non-const pointers. They end with this
    // call, while the round-trip test reads the names afterwards, so the property has to keep its
    // own copy.
    std::u16string c(container), p(provider ? provider : u"");
    // Zero-initialised so that the provider parameter list is empty; the round trip reads
    // cProvParam back as 0.
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = c.data();
    info.pwszProvName = provider ? p.data() : nullptr;
    info.dwProvType = type;
    info.dwFlags = flags;
    info.dwKeySpec = keySpec;
    return MsCryptoApi::CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info, log);
  }
};

// Stores one key under the name, in the user's or the machine's key set. ASSERT_TRUE leaves only
// this helper, so after a failed put the calling test still runs on with the failure recorded.
void putContainer(const char* name, bool machine, const char* blob, bool exportable, const char* pin) {
  // The key spec keeps its default, and the table counts on that being the exchange key:
  // "signature key asked" links the same container as AT_SIGNATURE and expects NTE_NO_KEY.
  win::KeyContainerKey k;
  k.privateBlob = keyFixture(blob);
  k.exportable = exportable;
  ASSERT_TRUE(win::PutKeyContainer(name, machine, {k}, pin));
}

TEST(CertKeyProvInfo, TheStructureRoundTrips) {
  CertFixture f;
  ASSERT_TRUE(f.context);
  DWORD size = 0;
  // Before anything is linked even the size query fails, which tells an absent property from an
  // empty one.
  EXPECT_FALSE(MsCryptoApi::CertGetCertificateContextProperty(f.context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size,
                                                               f.log));
  ASSERT_TRUE(f.link(u"a container \u00e9", u"Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL,
                     CRYPT_MACHINE_KEYSET, AT_SIGNATURE));
  ASSERT_TRUE(MsCryptoApi::CertGetCertificateContextProperty(f.context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size,
                                                              f.log));
  // 64-bit elements give the buffer the alignment that a structure holding pointers needs. The
  // division rounds up: a size of 100 gives 13 elements, 104 bytes.
  std::vector<std::uint64_t> buf(size / 8 + 1);
  // Room for the fixed structure but not for the two names behind it. The call must fail and put
  // the full size into small.
  DWORD small = sizeof(CRYPT_KEY_PROV_INFO);
  EXPECT_FALSE(MsCryptoApi::CertGetCertificateContextProperty(f.context, CERT_KEY_PROV_INFO_PROP_ID, buf.data(),
                                                               &small, f.log));
  EXPECT_EQ(small, size);
  ASSERT_TRUE(MsCryptoApi::CertGetCertificateContextProperty(f.context, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size,
                                                              f.log));
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buf.data());
  EXPECT_EQ(std::u16string(info->pwszContainerName), u"a container \u00e9");
  EXPECT_EQ(std::u16string(info->pwszProvName), u"Microsoft Enhanced Cryptographic Provider v1.0");
  EXPECT_EQ(info->dwFlags, CRYPT_MACHINE_KEYSET);
  EXPECT_EQ(info->dwKeySpec, AT_SIGNATURE);
  EXPECT_EQ(info->cProvParam, 0u);
  // The names have to come back inside the caller's block, so the provider name may not start
  // beyond its end.
  const BYTE* end = reinterpret_cast<const BYTE*>(buf.data()) + size;
  EXPECT_LE(reinterpret_cast<const BYTE*>(info->pwszProvName), end);
}

TEST(CryptAcquireCertificatePrivateKey, EveryWay) {
  // Three containers hold the key that cert.der certifies, and "other key" holds a 2048-bit one to
  // provoke a mismatch. Only the machine container is not exportable.
  putContainer("cert-key capi", false, "rsa1024.blob", true, "");
  putContainer("cert-key machine", true, "rsa1024.blob", false, "");
  putContainer("cert-key other key", false, "rsa2048.blob", true, "");
  putContainer("cert-key pin", false, "rsa1024.blob", true, "2468");
  const std::vector<BYTE> der = keyFixture("rsa1024.der");
  const std::string expected(der.begin(), der.end());
  const char16_t* const kEnhanced = u"Microsoft Enhanced Cryptographic Provider v1.0";
  const char16_t* const kKsp = u"Microsoft Software Key Storage Provider";
  enum Kind { Capi, Cng, Fails };
  // The rows show what the acquire flags do: 0x4 compares the key with the certificate, 0x40 is
  // silent, and 0x10000, 0x20000 and 0x40000 allow, prefer and demand CNG. So 0x10044 allows CNG,
  // silently and with the comparison.
  const struct {
    const char* what;
    const char16_t* container;
    const char16_t* provider;
    DWORD provType;
    // Goes into the linked property and picks the key set, unlike flags below, which goes to the
    // acquire call.
    DWORD provFlags;
    DWORD flags;
    Kind kind;
    // Read only for the rows that fail; exportable is read only for those that succeed.
    DWORD error;
    bool exportable;
  } cases[] = {
      {"CryptoAPI", u"cert-key capi", kEnhanced, PROV_RSA_FULL, 0, 0, Capi, 0, true},
      {"compared", u"cert-key capi", kEnhanced, PROV_RSA_FULL, 0, 0x4, Capi, 0, true},
      {"allowed CNG, CryptoAPI key", u"cert-key capi", kEnhanced, PROV_RSA_FULL, 0, 0x10044, Capi, 0, true},
      {"CNG preferred", u"cert-key capi", kEnhanced, PROV_RSA_FULL, 0, 0x20004, Cng, 0, true},
      {"CNG only", u"cert-key capi", kEnhanced, PROV_RSA_FULL, 0, 0x40004, Cng, 0, true},
      {"CNG only, no compare", u"cert-key capi", kEnhanced, PROV_RSA_FULL, 0, 0x40000, Cng, 0, true},
      {"key storage provider", u"cert-key capi", kKsp, 0, 0, 0x10004, Cng, 0, true},
      {"key storage provider, CryptoAPI asked", u"cert-key capi", kKsp, 0, 0, 0x4, Fails, NTE_BAD_PROV_TYPE, true},
      {"machine set", u"cert-key machine", kEnhanced, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET, 0x40, Capi, 0, false},
      {"machine key asked in the user set", u"cert-key machine", kEnhanced, PROV_RSA_FULL, 0, 0, Fails,
       NTE_BAD_KEYSET, false},
      {"another key", u"cert-key other key", kEnhanced, PROV_RSA_FULL, 0, 0x4, Fails, NTE_BAD_PUBLIC_KEY, true},
      {"another key, not compared", u"cert-key other key", kEnhanced, PROV_RSA_FULL, 0, 0, Capi, 0, true},
      {"PIN, silent", u"cert-key pin", kEnhanced, PROV_RSA_FULL, 0, 0x40, Fails, NTE_SILENT_CONTEXT, true},
      {"PIN, silent CNG", u"cert-key pin", kEnhanced, PROV_RSA_FULL, 0, 0x20044, Fails, NTE_SILENT_CONTEXT, true},
      {"missing container", u"cert-key none", kEnhanced, PROV_RSA_FULL, 0, 0, Fails, NTE_BAD_KEYSET, true},
      {"signature key asked", u"cert-key capi", kEnhanced, PROV_RSA_FULL, 0, 0, Fails, NTE_NO_KEY, true},
      {"smart card", u"cert-key capi", u"Microsoft Smart Card Key Storage Provider", 0, 0, 0x40000, Fails,
       SCARD_E_NO_READERS_AVAILABLE, true},
  };
  for (const auto& c : cases) {
    // A fresh context for each row, so that no link or key of an earlier row can answer for this
    // one.
    CertFixture f;
    ASSERT_TRUE(f.context);
    // The row is recognised by its text. Renaming it there but not here would link AT_KEYEXCHANGE,
    // and the expected failure would not come.
    const DWORD keySpec = std::string(c.what) == "signature key asked" ? AT_SIGNATURE : AT_KEYEXCHANGE;
    ASSERT_TRUE(f.link(c.container, c.provider, c.provType, c.provFlags, keySpec)) << c.what;
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    DWORD spec = 0;
    BOOL callerFree = FALSE;
    const BOOL ok = MsCryptoApi::CryptAcquireCertificatePrivateKey(f.context, c.flags, nullptr, &handle, &spec,
                                                                   &callerFree, f.log);
    if (c.kind == Fails) {
      EXPECT_FALSE(ok) << c.what;
      // Read before any further API call, since the next one may overwrite the thread's last
      // error.
      EXPECT_EQ(GetLastError(), c.error) << c.what;
      EXPECT_EQ(handle, 0u) << c.what;
      continue;
    }
    ASSERT_TRUE(ok) << c.what << " " << std::hex << GetLastError();
    // The handle now belongs to the test. The spec decides how it is released: NCryptFreeObject
    // for a CNG key, CryptReleaseContext for a provider context.
    EXPECT_TRUE(callerFree);
    RecordingLog log;
    ByteBuffer out;
    bool notExportable = false;
    if (c.kind == Cng) {
      EXPECT_EQ(spec, CERT_NCRYPT_KEY_SPEC) << c.what;
      EXPECT_EQ(cngExportPrivateKeyDER(handle, out, notExportable, log), c.exportable) << c.what;
      // A key handle is no provider handle.
      HCRYPTKEY key = 0;
      EXPECT_FALSE(CryptGetUserKey(handle, AT_KEYEXCHANGE, &key));
      EXPECT_EQ(NCryptFreeObject(handle), 0);
    } else {
      EXPECT_EQ(spec, keySpec) << c.what;
      HCRYPTKEY key = 0;
      ASSERT_TRUE(CryptGetUserKey(handle, spec, &key)) << c.what;
      EXPECT_EQ(cryptoKeyExport(key, out, notExportable, log), c.exportable) << c.what;
      // The reverse check: a provider context is no key handle. spec serves merely as the size
      // output here, its value having been checked and used above.
      EXPECT_EQ(NCryptExportKey(handle, 0, u"CAPIPRIVATEBLOB", nullptr, nullptr, 0, &spec, 0), NTE_INVALID_HANDLE);
      CryptDestroyKey(key);
      EXPECT_TRUE(CryptReleaseContext(handle, 0));
    }
    // Separates a key that may not leave from an export that failed for some other reason.
    EXPECT_EQ(notExportable, !c.exportable) << c.what;
    // "another key, not compared" succeeds with the 2048-bit key, so its export cannot equal the
    // DER of the 1024-bit one.
    if (c.exportable && std::string(c.what).find("another") == std::string::npos) {
      EXPECT_EQ(bytesOf(out), expected) << c.what;
    }
  }
  // Without the property.
  CertFixture bare;
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
  // The comparison is asked for, yet the error must name the absent property and not a mismatched
  // key.
  EXPECT_FALSE(
      MsCryptoApi::CryptAcquireCertificatePrivateKey(bare.context, 0x4, nullptr, &handle, nullptr, nullptr, bare.log));
  EXPECT_EQ(GetLastError(), CRYPT_E_NO_KEY_PROPERTY);
}

}  // namespace
