// A store file of any content opened as CryptoAPI opens one
// (CERT_STORE_PROV_FILENAME_W): it opens exactly when its layout reads and
// every certificate element decodes as a certificate, and then it holds
// those certificates, in order, each with its CERT_INFO; otherwise nothing
// of it is kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/support/temp_root.h"
#include "platform/kernel32/paths.h"
#include "platform/crypt32/win_cert_store_file.h"
#include "platform/crypt32/win_crypt32_system_stores.h"
#include "platform/kernel32/win_library.h"

namespace {

template <class F>
F proc(const char* name) {
  static const HMODULE module = LoadLibraryA("crypt32.dll");
  return win::ProcAs<F>(GetProcAddress(module, name));
}

std::filesystem::path g_file;

}  // namespace

// Runs once before any input. Drive C is looked up after the namespace reload, and its host
// directory is created so that each run can write g_file there.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::filesystem::path root = fuzzsupport::MakeTempRoot("/tmp/ks-store-open-fuzz-XXXXXX");
  win::ReloadNamespace();
  const auto drive = win::FindDrive('C');
  if (!drive) std::abort();
  std::filesystem::create_directories(drive->hostPath);
  g_file = drive->hostPath / "fuzz.sst";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the store opens it. Truncation removes the previous input's bytes.
  std::ofstream(g_file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  StoreFileContents contents;
  DWORD error = 0;
  // The direct read gives the expected outcome; the loop below can only turn it from true to
  // false, and elements of other kinds do not affect it.
  bool expected = win::ReadStoreFile(data, size, contents, error);
  std::size_t certs = 0;
  for (const auto& c : contents.contexts) {
    if (c.kind != kStoreElementCertificate) continue;
    ++certs;
    expected = expected && win::IsCertificate(c.encoded.data(), c.encoded.size());
  }
  static const auto open =
      proc<HCERTSTORE (*)(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*)>("CertOpenStore");
  static const auto close = proc<BOOL (*)(HCERTSTORE, DWORD)>("CertCloseStore");
  static const auto next = proc<PCCERT_CONTEXT (*)(HCERTSTORE, PCCERT_CONTEXT)>("CertEnumCertificatesInStore");
  HCERTSTORE store = open(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_FILENAME_W), X509_ASN_ENCODING, 0,
                          CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG, u"C:\\fuzz.sst");
  // An empty file is an empty store.
  if (size == 0) expected = true;
  // Checked in both directions: opening a file expected to fail aborts just as refusing a good one
  // does.
  if ((store != nullptr) != expected) std::abort();
  if (!store) return 0;
  std::size_t seen = 0;
  // The enumerator frees the context passed in as the previous one, so the loop body must not free
  // c.
  for (PCCERT_CONTEXT c = next(store, nullptr); c; c = next(store, c)) {
    // Having seen below certs guarantees that the search below stops at a valid index.
    if (!c->pCertInfo || seen >= certs) std::abort();
    std::size_t k = 0, index = 0;
    // Finds the certificate element numbered seen, skipping other kinds. For kinds certificate,
    // other, certificate and seen = 1, it stops at index 2.
    for (; index < contents.contexts.size(); ++index) {
      if (contents.contexts[index].kind != kStoreElementCertificate) continue;
      if (k++ == seen) break;
    }
    const auto& encoded = contents.contexts[index].encoded;
    // Lengths are compared first, so memcmp runs only over equally long encodings.
    if (c->cbCertEncoded != encoded.size() || std::memcmp(c->pbCertEncoded, encoded.data(), encoded.size()) != 0)
      std::abort();
    ++seen;
  }
  // Catches an enumeration that ended early; extra certificates were already caught inside the
  // loop.
  if (seen != certs) std::abort();
  close(store, 0);
  return 0;
}
