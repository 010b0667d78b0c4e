// The stand-in crypt32's store searches: CertFindCertificateInStore (the
// issuer-of and SHA-1 searches) and CertGetSubjectCertificateFromStore.
#include <cstring>

#include "platform/kernel32/last_error.h"
#include "platform/crypt32/win_crypt32_internal.h"
#include "platform/crypt32/win_crypt32_system_stores.h"

namespace {

constexpr DWORD kFindAny = 0;
constexpr DWORD kFindSha1Hash = 0x10000;   // CERT_FIND_SHA1_HASH
constexpr DWORD kFindIssuerOf = 0xC0000;   // CERT_FIND_ISSUER_OF

// A length of 0 on both sides counts as equal before memcmp runs, so empty blobs may carry null
// pointers.
bool sameBlob(const CRYPT_DATA_BLOB& a, const CRYPT_DATA_BLOB& b) {
  return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

// The same name, byte for byte or as the hook compares names.
bool sameName(const CERT_NAME_BLOB& a, const CERT_NAME_BLOB& b) {
  // Identical bytes settle the match without the hook, so with no hook installed only
  // byte-identical names match.
  if (sameBlob(a, b)) return true;
  const Crypt32CertHook* hook = win::Crypt32CertHookInstalled();
  return hook && hook->namesMatch(a.pbData, a.cbData, b.pbData, b.cbData);
}

// A null blob matches nothing. The lengths are compared before the bytes, so a 16-byte blob never
// matches a 20-byte digest and memcmp stays inside both buffers.
bool sha1Is(PCCERT_CONTEXT c, const CRYPT_DATA_BLOB* wanted) {
  BYTE hash[20];
  DWORD size = sizeof hash;
  return wanted && crypt32::GetContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash, &size) && size == wanted->cbData &&
         std::memcmp(hash, wanted->pbData, size) == 0;
}

// Enumerates from `previous` (which it releases) to the first match.
template <class Match>
PCCERT_CONTEXT findFrom(HCERTSTORE store, PCCERT_CONTEXT previous, Match match) {
  // Each enumeration call releases the context passed to it, so rejected candidates need no
  // freeing here. The context returned on a match is still held, and the caller must free it.
  for (PCCERT_CONTEXT c = crypt32::EnumCertificates(store, previous); c; c = crypt32::EnumCertificates(store, c))
    if (match(c)) return c;
  SetLastError(CRYPT_E_NOT_FOUND);
  return nullptr;
}

PCCERT_CONTEXT findCertificate(HCERTSTORE store, DWORD, DWORD, DWORD findType, const void* findPara,
                               PCCERT_CONTEXT previous) {
  if (!store) {
    // The search consumes `previous` even when it fails, so a caller looping over results must not
    // free it again.
    if (previous) crypt32::FreeContext(previous);
    SetLastError(E_INVALIDARG_CODE);
    return nullptr;
  }
  switch (findType) {
    case kFindAny:
      return findFrom(store, previous, [](PCCERT_CONTEXT) { return true; });
    case kFindSha1Hash:
      // A null findPara ends here as CRYPT_E_NOT_FOUND, because no certificate matches it, while
      // the issuer search below rejects it as an invalid argument.
      return findFrom(store, previous,
                      [&](PCCERT_CONTEXT c) { return sha1Is(c, static_cast<const CRYPT_DATA_BLOB*>(findPara)); });
    case kFindIssuerOf: {
      const auto* subject = static_cast<PCCERT_CONTEXT>(findPara);
      // Without a decoded subject there is no issuer name to look for; the break leads to the
      // shared failure below, which releases `previous`.
      if (!subject || !subject->pCertInfo) break;
      // Only names are compared, not signatures. Several certificates can share a subject name, so
      // a caller passes the last result back as `previous` to get the next candidate.
      return findFrom(store, previous, [&](PCCERT_CONTEXT c) {
        return c->pCertInfo && sameName(c->pCertInfo->Subject, subject->pCertInfo->Issuer);
      });
    }
    default:
      break;
  }
  if (previous) crypt32::FreeContext(previous);
  SetLastError(E_INVALIDARG_CODE);
  return nullptr;
}

// Issuer and serial number, as Windows matches a certificate to a CERT_INFO.
PCCERT_CONTEXT subjectFromStore(HCERTSTORE store, DWORD, CERT_INFO* id) {
  if (!store || !id) {
    SetLastError(E_INVALIDARG_CODE);
    return nullptr;
  }
  // The search starts at the first certificate and compares the serial number first, which needs
  // no hook call.
  return findFrom(store, nullptr, [&](PCCERT_CONTEXT c) {
    return c->pCertInfo && sameBlob(c->pCertInfo->SerialNumber, id->SerialNumber) &&
           sameName(c->pCertInfo->Issuer, id->Issuer);
  });
}

}  // namespace

namespace crypt32 {

PCCERT_CONTEXT SubjectFromStore(HCERTSTORE store, CERT_INFO* id) { return subjectFromStore(store, 0, id); }

std::vector<win::LibraryExport> FindExports() {
  return {{"CertFindCertificateInStore", &findCertificate},
          {"CertGetSubjectCertificateFromStore", &subjectFromStore}};
}

}  // namespace crypt32
