#pragma once
// CryptoAPI of the stand-in layer: the types, constants and function
// shapes programs use, and the in-process "crypt32.dll". What the library
// holds so far: certificate contexts with their properties, memory stores
// and file stores (read whole when opened, written by CertSaveStore), and
// the decoding of win_crypt32_decode.h. Functions it does not export yet
// are missing from it, so a program that binds them at run time sees them
// as absent.
#include <cstdint>

#include "platform/ncrypt/crypt_types.h"
#include "platform/kernel32/win_types.h"

using HCERTSTORE = void*;
using HCRYPTMSG = void*;
using HCERTCHAINENGINE = void*;

inline constexpr DWORD X509_ASN_ENCODING = 0x00000001;
inline constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;

inline constexpr std::uint32_t CRYPT_E_NOT_FOUND = 0x80092004u;
inline constexpr std::uint32_t CRYPT_E_FILE_ERROR = 0x80092003u;
inline constexpr std::uint32_t CRYPT_E_EXISTS = 0x80092005u;
inline constexpr std::uint32_t CRYPT_E_ASN1_BADTAG = 0x8009310Bu;
inline constexpr std::uint32_t E_INVALIDARG_CODE = 0x80070057u;

// Store providers (the LPCSTR argument of CertOpenStore is a small number).
inline constexpr ULONG_PTR CERT_STORE_PROV_MEMORY = 2;
inline constexpr ULONG_PTR CERT_STORE_PROV_FILENAME_W = 8;
inline constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x00004000;

// CertSaveStore: the store layout, to a named file (cut at the length
// written) or to memory (a CRYPT_DATA_BLOB; null bytes ask for the size).
inline constexpr DWORD CERT_STORE_SAVE_AS_STORE = 1;
inline constexpr DWORD CERT_STORE_SAVE_TO_MEMORY = 2;
inline constexpr DWORD CERT_STORE_SAVE_TO_FILENAME_W = 4;

// CertAdd...ToStore dispositions.
inline constexpr DWORD CERT_STORE_ADD_NEW = 1;
inline constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;
inline constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;
inline constexpr DWORD CERT_STORE_ADD_ALWAYS = 4;

inline constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
inline constexpr DWORD CERT_FRIENDLY_NAME_PROP_ID = 11;

struct CRYPT_DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using CRYPT_HASH_BLOB = CRYPT_DATA_BLOB;
using CERT_NAME_BLOB = CRYPT_DATA_BLOB;
using PCERT_NAME_BLOB = CERT_NAME_BLOB*;

// pCertInfo is the decoded certificate (platform/crypt32/win_crypt32_decode.h);
// null when the bytes are no certificate or nothing decodes them.
struct CERT_INFO;
struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  CERT_INFO* pCertInfo;
  HCERTSTORE hCertStore;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// Shapes the binding passes through without the library reading them yet.
struct CERT_CHAIN_PARA;
struct CERT_CHAIN_CONTEXT;
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;
struct CERT_CHAIN_ENGINE_CONFIG;
struct CERT_REVOCATION_PARA;
struct CERT_REVOCATION_STATUS;
struct CMSG_STREAM_INFO;
struct CERT_INFO;
struct CRYPT_VERIFY_MESSAGE_PARA;
struct CRYPT_ENCRYPT_MESSAGE_PARA;
struct CRYPT_DECRYPT_MESSAGE_PARA;

namespace win {

// Registers the library (done when the layer loads; tests register it again
// after taking it away).
void RegisterCryptoLibrary();

}  // namespace win
