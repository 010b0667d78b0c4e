// The stand-in crypt32 reading outside bytes through the certificate hook:
// a context made of any bytes, its names in every form, and each extension
// (and the input itself) decoded as every structure type. Every range the
// hook hands back must lie inside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/crypt32/win_crypt32_decode.h"
#include "platform/kernel32/win_library.h"

namespace {

// The static handle exists once per F, so each distinct function type loads crypt32.dll on its
// first use and reuses that handle afterwards.
template <class F>
F proc(const char* name) {
  static const HMODULE module = LoadLibraryA("crypt32.dll");
  return win::ProcAs<F>(GetProcAddress(module, name));
}

// Decodes the same bytes as each listed type. A refused size query just moves on to the next type,
// but once a size has been given, the second call must succeed and report that same size.
void decodeAll(const BYTE* p, DWORD n) {
  static const auto decode =
      proc<BOOL (*)(DWORD, LPCSTR, const BYTE*, DWORD, DWORD, void*, DWORD*)>("CryptDecodeObject");
  for (const char* type : {"2.5.29.17", "2.5.29.35", "2.5.29.14", "2.5.29.19", "2.5.29.15", "2.5.29.37"}) {
    DWORD size = 0;
    if (!decode(X509_ASN_ENCODING, type, p, n, 0, nullptr, &size)) continue;
    // The buffer has exactly the promised size, with no slack to hide a longer write; size then
    // goes in as capacity and comes back as the length written.
    std::vector<BYTE> out(size);
    if (!decode(X509_ASN_ENCODING, type, p, n, 0, out.data(), &size) || size != out.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const Crypt32CertHook* hook = win::Crypt32CertHookInstalled();
  if (!hook) std::abort();
  const DWORD n = DWORD(size);
  CertParts parts;
  if (hook->parse(data, n, parts)) {
    // The offset is tested first so that n - r.offset cannot wrap, and no sum is formed that could
    // overflow. With n = 10 and offset 8, length 2 passes and 3 aborts; offset 10 with length 0
    // passes.
    for (const CertRange& r : {parts.issuer, parts.subject, parts.publicKey, parts.signatureParameters})
      if (r.offset > n || r.length > n - r.offset) std::abort();
    for (const auto& e : parts.extensions)
      if (e.value.offset > n || e.value.length > n - e.value.offset) std::abort();
  }
  decodeAll(data, n);
  static const auto create = proc<PCCERT_CONTEXT (*)(DWORD, const BYTE*, DWORD)>("CertCreateCertificateContext");
  static const auto free = proc<BOOL (*)(PCCERT_CONTEXT)>("CertFreeCertificateContext");
  static const auto toStr = proc<DWORD (*)(DWORD, CERT_NAME_BLOB*, DWORD, LPWSTR, DWORD)>("CertNameToStrW");
  PCCERT_CONTEXT c = create(X509_ASN_ENCODING, data, n);
  if (c && c->pCertInfo) {
    WCHAR text[64];
    for (DWORD type : {CERT_X500_NAME_STR, CERT_SIMPLE_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, CERT_OID_NAME_STR})
      toStr(X509_ASN_ENCODING, &c->pCertInfo->Subject, type, text, 64);
    // Each value is tried as all six types, whatever its own OID says. The values are reached
    // through the context, so it is freed only after this loop.
    for (DWORD i = 0; i < c->pCertInfo->cExtension; ++i)
      decodeAll(c->pCertInfo->rgExtension[i].Value.pbData, c->pCertInfo->rgExtension[i].Value.cbData);
  }
  if (c) free(c);
  return 0;
}
