#pragma once
// Run-time binding of the Windows certificate and key-storage libraries.
// Each library is loaded once and each function looked up once per process;
// a failure is remembered and never retried. A wrapper whose function
// cannot be had sets the last error to ERROR_INVALID_FUNCTION and answers
// 0 (FALSE or null). Only these operations load the libraries.
#include "platform/crypt32/win_crypt32.h"

class LogSink;

class MsCryptoApi {
 public:
  static bool loadCrypt32(LogSink& log);
  static bool loadAdvapi32(LogSink& log);
  static FARPROC crypt32Proc(const char* name, LogSink& log);
  static FARPROC advapi32Proc(const char* name, LogSink& log);
  // The four chain functions, all required; logs the first one missing.
  static bool bindChainGroup(LogSink& log);
  static bool bindAcquirePrivateKey(LogSink& log);

  // Encoded objects.
  static BOOL CryptEncodeObject(DWORD encoding, LPCSTR structType, const void* structInfo, BYTE* encoded,
                                DWORD* encodedSize, LogSink& log);
  static BOOL CryptDecodeObject(DWORD encoding, LPCSTR structType, const BYTE* encoded, DWORD encodedSize,
                                DWORD flags, void* structInfo, DWORD* structInfoSize, LogSink& log);
  // Low-level messages.
  static HCRYPTMSG CryptMsgOpenToDecode(DWORD encoding, DWORD flags, DWORD msgType, HCRYPTPROV_LEGACY prov,
                                        CERT_INFO* recipientInfo, CMSG_STREAM_INFO* streamInfo, LogSink& log);
  static BOOL CryptMsgUpdate(HCRYPTMSG msg, const BYTE* data, DWORD size, BOOL final, LogSink& log);
  static BOOL CryptMsgGetParam(HCRYPTMSG msg, DWORD paramType, DWORD index, void* data, DWORD* size, LogSink& log);
  static BOOL CryptMsgControl(HCRYPTMSG msg, DWORD flags, DWORD ctrlType, const void* ctrlPara, LogSink& log);
  static BOOL CryptMsgClose(HCRYPTMSG msg, LogSink& log);
  // Simplified messages.
  static BOOL CryptVerifyMessageSignature(CRYPT_VERIFY_MESSAGE_PARA* para, DWORD signerIndex, const BYTE* signedBlob,
                                          DWORD signedSize, BYTE* decoded, DWORD* decodedSize,
                                          PCCERT_CONTEXT* signerCert, LogSink& log);
  static BOOL CryptVerifyDetachedMessageSignature(CRYPT_VERIFY_MESSAGE_PARA* para, DWORD signerIndex,
                                                  const BYTE* signature, DWORD signatureSize, DWORD count,
                                                  const BYTE* toBeSigned[], DWORD toBeSignedSizes[],
                                                  PCCERT_CONTEXT* signerCert, LogSink& log);
  static BOOL CryptEncryptMessage(CRYPT_ENCRYPT_MESSAGE_PARA* para, DWORD recipientCount,
                                  PCCERT_CONTEXT recipients[], const BYTE* toBeEncrypted, DWORD toBeEncryptedSize,
                                  BYTE* encrypted, DWORD* encryptedSize, LogSink& log);
  static BOOL CryptDecryptMessage(CRYPT_DECRYPT_MESSAGE_PARA* para, const BYTE* encrypted, DWORD encryptedSize,
                                  BYTE* decrypted, DWORD* decryptedSize, PCCERT_CONTEXT* exchangeCert, LogSink& log);
  // Stores.
  static HCERTSTORE CertOpenStore(LPCSTR provider, DWORD encoding, HCRYPTPROV_LEGACY prov, DWORD flags,
                                  const void* para, LogSink& log);
  static BOOL CertCloseStore(HCERTSTORE store, DWORD flags, LogSink& log);
  static HCERTSTORE CertDuplicateStore(HCERTSTORE store, LogSink& log);
  static BOOL CertSaveStore(HCERTSTORE store, DWORD encoding, DWORD saveAs, DWORD saveTo, void* saveToPara,
                            DWORD flags, LogSink& log);
  static PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous, LogSink& log);
  static PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags,
                                                   DWORD findType, const void* findPara, PCCERT_CONTEXT previous,
                                                   LogSink& log);
  static PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE store, DWORD encoding, CERT_INFO* certId,
                                                           LogSink& log);
  static BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* der, DWORD size,
                                               DWORD disposition, PCCERT_CONTEXT* added, LogSink& log);
  static BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                               PCCERT_CONTEXT* added, LogSink& log);
  static BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context, LogSink& log);
  // Certificate contexts.
  static PCCERT_CONTEXT CertCreateCertificateContext(DWORD encoding, const BYTE* der, DWORD size, LogSink& log);
  static PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context, LogSink& log);
  static BOOL CertFreeCertificateContext(PCCERT_CONTEXT context, LogSink& log);
  static BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data, DWORD* size,
                                                LogSink& log);
  static BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, DWORD flags, const void* data,
                                                LogSink& log);
  static BOOL CertGetIntendedKeyUsage(DWORD encoding, CERT_INFO* info, BYTE* usage, DWORD usageSize, LogSink& log);
  static DWORD CertNameToStrW(DWORD encoding, CERT_NAME_BLOB* name, DWORD strType, LPWSTR out, DWORD outSize,
                              LogSink& log);
  static BOOL CertVerifyRevocation(DWORD encoding, DWORD revType, DWORD count, PVOID contexts[], DWORD flags,
                                   CERT_REVOCATION_PARA* para, CERT_REVOCATION_STATUS* status, LogSink& log);
  // Chains (the chain group).
  static BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, FILETIME* time,
                                      HCERTSTORE additional, CERT_CHAIN_PARA* para, DWORD flags, LPVOID reserved,
                                      PCCERT_CHAIN_CONTEXT* chain, LogSink& log);
  static void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain, LogSink& log);
  // Certificate private keys (the private-key group).
  static BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT context, DWORD flags, void* parameters,
                                                HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* key, DWORD* keySpec,
                                                BOOL* callerFree, LogSink& log);
  // advapi32.dll; a missing function logs "No CryptSetProvParam function!".
  static BOOL CryptSetProvParam(HCRYPTPROV prov, DWORD param, const BYTE* data, DWORD flags, LogSink& log);
};

class MsCngApi {
 public:
  // The functions the loaders bind together; usable once the loader
  // returned true.
  struct Ncrypt {
    SECURITY_STATUS_CNG (*openStorageProvider)(NCRYPT_PROV_HANDLE*, LPCWSTR, DWORD);
    SECURITY_STATUS_CNG (*signHash)(NCRYPT_KEY_HANDLE, void*, BYTE*, DWORD, BYTE*, DWORD, DWORD*, DWORD);
    SECURITY_STATUS_CNG (*freeObject)(NCRYPT_HANDLE);
    SECURITY_STATUS_CNG (*setProperty)(NCRYPT_HANDLE, LPCWSTR, BYTE*, DWORD, DWORD);
    SECURITY_STATUS_CNG (*getProperty)(NCRYPT_HANDLE, LPCWSTR, BYTE*, DWORD, DWORD*, DWORD);
  };
  struct Bcrypt {
    NTSTATUS (*closeAlgorithmProvider)(BCRYPT_ALG_HANDLE, ULONG);
    NTSTATUS (*openAlgorithmProvider)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
    NTSTATUS (*getProperty)(BCRYPT_HANDLE, LPCWSTR, BYTE*, ULONG, ULONG*, ULONG);
    NTSTATUS (*createHash)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, BYTE*, ULONG, BYTE*, ULONG, ULONG);
    NTSTATUS (*hashData)(BCRYPT_HASH_HANDLE, BYTE*, ULONG, ULONG);
    NTSTATUS (*destroyHash)(BCRYPT_HASH_HANDLE);
    NTSTATUS (*finishHash)(BCRYPT_HASH_HANDLE, BYTE*, ULONG, ULONG);
  };

  static bool loadNcrypt(LogSink& log);
  static bool loadBcrypt(LogSink& log);
  static FARPROC ncryptProc(const char* name, LogSink& log);
  // Valid after the matching loader returned true.
  static const Ncrypt& ncrypt();
  static const Bcrypt& bcrypt();

  static SECURITY_STATUS_CNG NCryptExportKey(NCRYPT_KEY_HANDLE key, NCRYPT_KEY_HANDLE exportKey, LPCWSTR blobType,
                                             NCRYPT_BUFFER_DESC* parameters, BYTE* output, DWORD outputSize,
                                             DWORD* resultSize, DWORD flags, LogSink& log);
  // Without loading anything: 0 for a null handle or an unbound function.
  static SECURITY_STATUS_CNG ncryptFreeObject(NCRYPT_HANDLE handle);
  static void closeCngAlgorithm(BCRYPT_ALG_HANDLE handle);
};
