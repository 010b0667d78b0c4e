#pragma once
// What the parts of the stand-in "crypt32.dll" share inside the library.
#include <vector>

#include "platform/crypt32/win_crypt32_decode.h"
#include "platform/kernel32/win_library.h"

namespace crypt32 {

// CERT_INFO with the storage its pointers refer to; built from the DER
// through the hook, null when there is no hook or the DER is no
// certificate.
struct DecodedCert;
DecodedCert* DecodeCertificate(const BYTE* der, DWORD n);
void FreeDecodedCert(DecodedCert* decoded);
CERT_INFO* InfoOf(DecodedCert* decoded);

// CertGetCertificateContextProperty, for the other parts.
BOOL GetContextProperty(PCCERT_CONTEXT c, DWORD id, void* data, DWORD* size);

// The store functions, for the chain engine.
HCERTSTORE OpenStore(LPCSTR provider, DWORD encoding, HCRYPTPROV_LEGACY prov, DWORD flags, const void* para);
BOOL CloseStore(HCERTSTORE store, DWORD flags);
HCERTSTORE DuplicateStore(HCERTSTORE store);
PCCERT_CONTEXT EnumCertificates(HCERTSTORE store, PCCERT_CONTEXT previous);
PCCERT_CONTEXT DuplicateContext(PCCERT_CONTEXT c);
BOOL FreeContext(PCCERT_CONTEXT c);

// For the message functions: a new context of the DER, and the store's
// certificate of a CERT_INFO's issuer and serial number.
PCCERT_CONTEXT CreateContext(DWORD encoding, const BYTE* der, DWORD n);
PCCERT_CONTEXT SubjectFromStore(HCERTSTORE store, CERT_INFO* id);

// The exports each part adds to the library.
std::vector<win::LibraryExport> DecodeExports();
std::vector<win::LibraryExport> ChainExports();
std::vector<win::LibraryExport> KeyExports();
std::vector<win::LibraryExport> FindExports();
std::vector<win::LibraryExport> MessageExports();

}  // namespace crypt32
