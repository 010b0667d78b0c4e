#pragma once
// The private keys of certificate contexts in the stand-in "crypt32.dll":
// the key-provider information property (CERT_KEY_PROV_INFO_PROP_ID) and
// CryptAcquireCertificatePrivateKey over the stand-in's providers
// (win_advapi32_crypt.h, win_ncrypt.h).
#include <vector>

#include "platform/crypt32/win_crypt32.h"
#include "platform/crypt32/win_crypt32_system_stores.h"  // CERT_KEY_PROV_INFO_PROP_ID

inline constexpr DWORD CERT_NCRYPT_KEY_SPEC = 0xFFFFFFFFu;

inline constexpr DWORD CRYPT_ACQUIRE_CACHE_FLAG = 0x1;
inline constexpr DWORD CRYPT_ACQUIRE_USE_PROV_INFO_FLAG = 0x2;
inline constexpr DWORD CRYPT_ACQUIRE_COMPARE_KEY_FLAG = 0x4;
inline constexpr DWORD CRYPT_ACQUIRE_SILENT_FLAG = 0x40;
inline constexpr DWORD CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG = 0x10000;
inline constexpr DWORD CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG = 0x20000;
inline constexpr DWORD CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG = 0x40000;

inline constexpr DWORD CRYPT_E_NO_KEY_PROPERTY = 0x8009200Bu;
inline constexpr DWORD NTE_BAD_PUBLIC_KEY = 0x80090015u;

struct CRYPT_KEY_PROV_PARAM {
  DWORD dwParam;
  BYTE* pbData;
  DWORD cbData;
  DWORD dwFlags;
};

struct CRYPT_KEY_PROV_INFO {
  LPWSTR pwszContainerName;
  LPWSTR pwszProvName;
  DWORD dwProvType;
  DWORD dwFlags;
  DWORD cProvParam;
  CRYPT_KEY_PROV_PARAM* rgProvParam;
  DWORD dwKeySpec;
};

namespace win {

// The property's stored form, as Windows serializes it: the structure's
// seven fields as 32-bit values, pointers as offsets from its start (0 for
// null), then the strings (provider parameters are not kept).
bool FlattenKeyProvInfo(const CRYPT_KEY_PROV_INFO& info, std::vector<BYTE>& out);
// The stored form into the caller's buffer, pointers into that buffer;
// the usual size protocol (null data asks for the size).
BOOL KeyProvInfoFromFlat(const std::vector<BYTE>& flat, void* data, DWORD* size);

}  // namespace win

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey, DWORD* pdwKeySpec,
                                       BOOL* pfCallerFreeProvOrNCryptKey);
