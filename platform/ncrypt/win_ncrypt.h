#pragma once
// Key storage of the stand-in layer ("ncrypt.dll"): the "Microsoft
// Software Key Storage Provider" over the same key containers as the
// CryptoAPI providers (win_advapi32_crypt.h). The smart-card key storage
// provider is known, but opening it fails with SCARD_E_NO_READERS_AVAILABLE.
// Keys are opened, described, exported and sign hashes: RSA keys with
// PKCS#1 v1.5 or PSS, EC (P-256, P-384, P-521) and DSA keys without
// padding. A key whose container has a PIN signs once "SmartCardPin" was
// set right on its handle.
#include "platform/ncrypt/win_advapi32_crypt.h"

inline constexpr DWORD NCRYPT_MACHINE_KEY_FLAG = 0x20;
inline constexpr DWORD NCRYPT_SILENT_FLAG = 0x40;
inline constexpr DWORD NCRYPT_ALLOW_EXPORT_FLAG = 0x1;
inline constexpr DWORD NCRYPT_ALLOW_PLAINTEXT_EXPORT_FLAG = 0x2;
inline constexpr SECURITY_STATUS_CNG NTE_INVALID_HANDLE = LONG(0x80090026u);
inline constexpr SECURITY_STATUS_CNG NTE_INVALID_PARAMETER = LONG(0x80090027u);
inline constexpr SECURITY_STATUS_CNG NTE_BUFFER_TOO_SMALL = LONG(0x80090028u);

// NCryptSignHash paddings.
inline constexpr DWORD BCRYPT_PAD_PKCS1 = 0x2;
inline constexpr DWORD BCRYPT_PAD_PSS = 0x8;
struct BCRYPT_PKCS1_PADDING_INFO {
  LPCWSTR pszAlgId;  // null: the hash alone, without DigestInfo
};
struct BCRYPT_PSS_PADDING_INFO {
  LPCWSTR pszAlgId;
  ULONG cbSalt;
};

SECURITY_STATUS_CNG NCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* phProvider, LPCWSTR pszProviderName,
                                              DWORD dwFlags);
// The key of a container by its name; dwLegacyKeySpec AT_KEYEXCHANGE or
// AT_SIGNATURE (0 takes the exchange key, else the signature key).
SECURITY_STATUS_CNG NCryptOpenKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey, LPCWSTR pszKeyName,
                                  DWORD dwLegacyKeySpec, DWORD dwFlags);
// Blob types "CAPIPRIVATEBLOB" and "CAPIPUBLICKEYBLOB" (and their CryptoAPI
// forms "PRIVATEBLOB" and "PUBLICBLOB" alike) of an RSA key,
// "PKCS8_PRIVATEKEY" of an EC or DSA key; a private export needs a key that
// allows plaintext export.
SECURITY_STATUS_CNG NCryptExportKey(NCRYPT_KEY_HANDLE hKey, NCRYPT_KEY_HANDLE hExportKey, LPCWSTR pszBlobType,
                                    NCRYPT_BUFFER_DESC* pParameterList, BYTE* pbOutput, DWORD cbOutput,
                                    DWORD* pcbResult, DWORD dwFlags);
SECURITY_STATUS_CNG NCryptFreeObject(NCRYPT_HANDLE hObject);
// "Name", "Algorithm Group" ("RSA", "ECDSA", "DSA"), "Algorithm Name"
// ("RSA", "ECDSA_P256" ..., "DSA"), "Length", "Export Policy", "Key Type",
// "SmartCardKeyCertificate" (the certificate kept with the key, DER);
// and "SmartCardPin" to set.
SECURITY_STATUS_CNG NCryptGetProperty(NCRYPT_HANDLE hObject, LPCWSTR pszProperty, BYTE* pbOutput, DWORD cbOutput,
                                      DWORD* pcbResult, DWORD dwFlags);
SECURITY_STATUS_CNG NCryptSetProperty(NCRYPT_HANDLE hObject, LPCWSTR pszProperty, BYTE* pbInput, DWORD cbInput,
                                      DWORD dwFlags);
// The signature big-endian, as CNG gives it; null output asks for the size.
// The hash algorithms: "MD5", "SHA1", "SHA256", "SHA384", "SHA512". An EC
// or DSA key takes no padding flag or information and gives r || s, each
// the length of the group order.
SECURITY_STATUS_CNG NCryptSignHash(NCRYPT_KEY_HANDLE hKey, void* pPaddingInfo, BYTE* pbHashValue, DWORD cbHashValue,
                                   BYTE* pbSignature, DWORD cbSignature, DWORD* pcbResult, DWORD dwFlags);

namespace win {

// Registers (again) the in-process "ncrypt.dll"; done at start-up.
void RegisterNcryptLibrary();

}  // namespace win
