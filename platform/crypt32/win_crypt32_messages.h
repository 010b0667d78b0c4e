#pragma once
// CryptoAPI messages of the stand-in "crypt32.dll": PKCS #7 EnvelopedData
// and SignedData through the simplified functions (CryptEncryptMessage,
// CryptDecryptMessage, CryptVerifyMessageSignature, the detached form)
// and the low-level ones (CryptMsgOpenToDecode ... CryptMsgClose, decoding
// only), and CryptEncodeObject for the two structures message callers
// encode (X509_OCTET_STRING and the RC2-CBC parameters).
//
// The library reads and writes no CMS itself: a higher layer (the
// toolkit's PKCS #7 code) installs a CryptMsgHook at start-up; without it
// every message function fails with NTE_PROVIDER_DLL_FAIL. Recipients'
// private keys come from the stand-in's key containers, through the
// certificate's CERT_KEY_PROV_INFO_PROP_ID link (CryptDecryptMessage) or
// the caller's provider context (CMSG_CTRL_DECRYPT); a container with a
// PIN opens only through a context whose PIN was given
// (CryptSetProvParam), since this machine has no dialog to ask for it.
//
// Where this differs from Windows: no streaming (a CMSG_STREAM_INFO is
// refused), no signer-certificate callback in CRYPT_VERIFY_MESSAGE_PARA
// (the signer is looked up among the message's own certificates), RC4
// content is not written, and cbSize is checked against this build's
// structure sizes.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/crypt32/win_crypt32_decode.h"

// Message types (CMSG_TYPE_PARAM).
inline constexpr DWORD CMSG_DATA = 1;
inline constexpr DWORD CMSG_SIGNED = 2;
inline constexpr DWORD CMSG_ENVELOPED = 3;
inline constexpr DWORD CMSG_SIGNED_AND_ENVELOPED = 4;
inline constexpr DWORD CMSG_HASHED = 5;
inline constexpr DWORD CMSG_ENCRYPTED = 6;

// CryptMsgGetParam.
inline constexpr DWORD CMSG_TYPE_PARAM = 1;
inline constexpr DWORD CMSG_CONTENT_PARAM = 2;
inline constexpr DWORD CMSG_INNER_CONTENT_TYPE_PARAM = 4;
inline constexpr DWORD CMSG_SIGNER_COUNT_PARAM = 5;
inline constexpr DWORD CMSG_RECIPIENT_COUNT_PARAM = 17;
inline constexpr DWORD CMSG_RECIPIENT_INFO_PARAM = 19;

// CryptMsgControl.
inline constexpr DWORD CMSG_CTRL_DECRYPT = 2;
inline constexpr DWORD CMSG_CRYPT_RELEASE_CONTEXT_FLAG = 0x00008000;

// CryptEncodeObject structure types besides the OID texts.
inline constexpr ULONG_PTR PKCS_RC2_CBC_PARAMETERS = 41;

// Errors.
inline constexpr DWORD CRYPT_E_MSG_ERROR = 0x80091001u;
inline constexpr DWORD CRYPT_E_UNKNOWN_ALGO = 0x80091002u;
inline constexpr DWORD CRYPT_E_INVALID_MSG_TYPE = 0x80091004u;
inline constexpr DWORD CRYPT_E_HASH_VALUE = 0x80091007u;
inline constexpr DWORD CRYPT_E_INVALID_INDEX = 0x80091008u;
inline constexpr DWORD CRYPT_E_ALREADY_DECRYPTED = 0x80091009u;
inline constexpr DWORD CRYPT_E_NOT_DECRYPTED = 0x8009100Au;
inline constexpr DWORD CRYPT_E_CONTROL_TYPE = 0x8009100Cu;
inline constexpr DWORD CRYPT_E_STREAM_MSG_NOT_READY = 0x80091010u;
inline constexpr DWORD CRYPT_E_UNEXPECTED_MSG_TYPE = 0x8009200Au;
inline constexpr DWORD CRYPT_E_NO_DECRYPT_CERT = 0x8009200Cu;
inline constexpr DWORD CRYPT_E_NO_SIGNER = 0x8009200Eu;
inline constexpr DWORD CRYPT_E_ASN1_EOD = 0x80093102u;
inline constexpr DWORD CRYPT_E_ASN1_CORRUPT = 0x80093103u;

struct CRYPT_DECRYPT_MESSAGE_PARA {
  DWORD cbSize;
  DWORD dwMsgAndCertEncodingType;
  DWORD cCertStore;
  HCERTSTORE* rghCertStore;
};

using PFN_CRYPT_GET_SIGNER_CERTIFICATE = PCCERT_CONTEXT (*)(void* pvGetArg, DWORD dwCertEncodingType,
                                                            CERT_INFO* pSignerId, HCERTSTORE hMsgCertStore);

struct CRYPT_VERIFY_MESSAGE_PARA {
  DWORD cbSize;
  DWORD dwMsgAndCertEncodingType;
  HCRYPTPROV_LEGACY hCryptProv;
  PFN_CRYPT_GET_SIGNER_CERTIFICATE pfnGetSignerCertificate;
  void* pvGetArg;
};

struct CRYPT_ENCRYPT_MESSAGE_PARA {
  DWORD cbSize;
  DWORD dwMsgEncodingType;
  HCRYPTPROV_LEGACY hCryptProv;
  CRYPT_ALGORITHM_IDENTIFIER ContentEncryptionAlgorithm;
  void* pvEncryptionAuxInfo;
  DWORD dwFlags;
  DWORD dwInnerContentType;
};

struct CMSG_CTRL_DECRYPT_PARA {
  DWORD cbSize;
  HCRYPTPROV hCryptProv;
  DWORD dwKeySpec;
  DWORD dwRecipientIndex;
};

struct CMSG_RC2_AUX_INFO {
  DWORD cbSize;
  DWORD dwBitLen;
};

struct CMSG_RC4_AUX_INFO {
  DWORD cbSize;
  DWORD dwBitLen;
};

struct CRYPT_RC2_CBC_PARAMETERS {
  DWORD dwVersion;
  BOOL fIV;
  BYTE rgbIV[8];
};

// What the hook reads of a message. Serial numbers are big-endian, as
// encoded; names are whole Name elements.
struct CryptMsgRecipient {
  std::vector<BYTE> issuer;
  std::vector<BYTE> serial;
  std::vector<BYTE> keyId;  // a subjectKeyIdentifier recipient; issuer and serial empty
};

struct CryptMsgSigner {
  std::vector<BYTE> issuer;
  std::vector<BYTE> serial;
  std::vector<BYTE> keyId;
};

struct CryptMsgParts {
  DWORD type = 0;                  // CMSG_DATA ... CMSG_ENCRYPTED
  std::string innerContentType;    // dotted OID; empty when absent
  std::vector<BYTE> content;       // Data's, or a SignedData's own content
  std::vector<CryptMsgRecipient> recipients;
  std::vector<CryptMsgSigner> signers;
  std::vector<std::vector<BYTE>> certificates;  // a SignedData's
};

struct CryptMsgHook {
  // The parts of an encoded ContentInfo; false with a Windows error
  // (CRYPT_E_ASN1_*) for bytes that are none.
  bool (*decode)(const BYTE* msg, std::size_t n, CryptMsgParts& out, DWORD& error);
  // The content of an EnvelopedData opened with one recipient's RSA key
  // (a PRIVATEKEYBLOB); false with NTE_BAD_DATA when the key does not open
  // it. content is empty on failure.
  bool (*decrypt)(const BYTE* msg, std::size_t n, DWORD recipient, const BYTE* privateBlob, std::size_t blobLen,
                  std::vector<BYTE>& content, DWORD& error);
  // Whether a signer's signature verifies with the certificate's key over
  // the content; CRYPT_E_HASH_VALUE when the content's digest differs,
  // NTE_BAD_SIGNATURE otherwise.
  bool (*verifySigner)(const BYTE* msg, std::size_t n, DWORD signer, const BYTE* content, std::size_t contentLen,
                       const BYTE* certDer, std::size_t certLen, DWORD& error);
  // A DER EnvelopedData of the data for the recipients' certificates,
  // under the content algorithm (dotted OID) with its encoded parameters
  // (none: a random IV is drawn) and key length (0: the algorithm's own,
  // 128 for RC2).
  bool (*encrypt)(const char* oid, const BYTE* params, std::size_t paramsLen, DWORD keyBits,
                  const std::vector<std::vector<BYTE>>& recipients, const BYTE* data, std::size_t n,
                  std::vector<BYTE>& out, DWORD& error);
};

namespace win {

// The hook the library uses from now on (null: none).
void SetCryptMsgHook(const CryptMsgHook* hook);

}  // namespace win
