// What the stand-in crypt32 takes as a certificate: a store file, a new
// context and an added encoding each decode their bytes as a certificate
// first, so none holds one that is not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/crypt32/win_cert_store_file.h"
#include "platform/crypt32/win_crypt32_system_stores.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/certstore/certstore_fixtures.h"
#include "tests/toolkit/certstore/crypt32_fixtures.h"

namespace {

using crypt32test::crypt32Proc;

// Reads a file kept in the source tree, so this certificate doesn't depend on openssl being
// installed.
std::vector<BYTE> walk(const std::string& name) {
  const std::string bytes =
      ks::test::ReadFile(ks::test::SourceDir() / "tests/toolkit/certstore/fixtures/walks" / (name + ".der"));
  return std::vector<BYTE>(bytes.begin(), bytes.end());
}

// A serialized store of one certificate element, the bytes given.
std::string storeFileOf(const std::vector<BYTE>& element) {
  // Nothing here checks that element is a certificate, which lets the test put bad bytes into a
  // store file.
  StoreFileContents contents;
  StoreFileContext c;
  c.kind = kStoreElementCertificate;
  c.encoding = X509_ASN_ENCODING;
  c.encoded = element;
  contents.contexts.push_back(c);
  const std::vector<BYTE> bytes = win::WriteStoreFile(contents);
  return std::string(bytes.begin(), bytes.end());
}

int countIn(HCERTSTORE store) {
  const auto next = crypt32Proc<PCCERT_CONTEXT (*)(HCERTSTORE, PCCERT_CONTEXT)>("CertEnumCertificatesInStore");
  int n = 0;
  // Each call frees the context passed to it, so a loop that runs until null leaves nothing to
  // free; ending it early would leave one.
  for (PCCERT_CONTEXT c = next(store, nullptr); c; c = next(store, c)) ++n;
  return n;
}

}  // namespace

// Every row goes through three ways in: opening a store file that holds it, creating a context,
// and adding it to a memory store. All three must agree on whether the bytes are a certificate.
TEST(Crypt32StoreFile, EveryCertificateIsDecodedAsItComesIn) {
  const std::vector<BYTE> good = walk("leaf");
  // Three of the bad rows are one change away from this good certificate: its outer tag 30 becomes
  // 31, or one byte is added or cut so that the outer length no longer matches the data.
  std::vector<BYTE> outerSet = good;
  outerSet[0] = 0x31;
  std::vector<BYTE> trailing = good;
  trailing.push_back(0);
  const std::vector<BYTE> cut(good.begin(), good.end() - 1);
  // The INTEGER row is valid DER, 30 03 around 02 01 01, so it shows that a sound encoding alone
  // isn't enough.
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
    bool certificate;
  } rows[] = {
      {"a certificate", good, true},
      {"a SEQUENCE holding an INTEGER", {0x30, 0x03, 0x02, 0x01, 0x01}, false},
      {"its outer tag a SET", outerSet, false},
      {"a byte after it", trailing, false},
      {"its last byte cut", cut, false},
  };
  const auto open = crypt32Proc<HCERTSTORE (*)(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*)>("CertOpenStore");
  const auto close = crypt32Proc<BOOL (*)(HCERTSTORE, DWORD)>("CertCloseStore");
  const auto create =
      crypt32Proc<PCCERT_CONTEXT (*)(DWORD, const BYTE*, DWORD)>("CertCreateCertificateContext");
  const auto freeContext = crypt32Proc<BOOL (*)(PCCERT_CONTEXT)>("CertFreeCertificateContext");
  const auto add = crypt32Proc<BOOL (*)(HCERTSTORE, DWORD, const BYTE*, DWORD, DWORD, PCCERT_CONTEXT*)>(
      "CertAddEncodedCertificateToStore");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::u16string path = win::Utf8ToUtf16(certstoretest::writeDriveFile("one.sst", storeFileOf(r.bytes)));
    // Cleared so that an error left from an earlier row can't satisfy the check below.
    SetLastError(0);
    HCERTSTORE file = open(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_FILENAME_W), X509_ASN_ENCODING, 0,
                           CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG, path.c_str());
    EXPECT_EQ(file != nullptr, r.certificate);
    if (file) {
      EXPECT_EQ(countIn(file), 1);
      close(file, 0);
    } else {
      // One bad element fails the whole open, rather than giving a store without it.
      EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_BADTAG);
    }

    PCCERT_CONTEXT context = create(X509_ASN_ENCODING, r.bytes.data(), DWORD(r.bytes.size()));
    EXPECT_EQ(context != nullptr, r.certificate);
    if (context) {
      EXPECT_NE(context->pCertInfo, nullptr);
      freeContext(context);
    }

    HCERTSTORE memory = open(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr);
    // The null last argument asks for no context back, so there is none to free.
    EXPECT_EQ(add(memory, X509_ASN_ENCODING, r.bytes.data(), DWORD(r.bytes.size()), CERT_STORE_ADD_ALWAYS, nullptr) !=
                  FALSE,
              r.certificate);
    // A refused encoding must leave nothing behind in the store.
    EXPECT_EQ(countIn(memory), r.certificate ? 1 : 0);
    close(memory, 0);
  }
}
