#pragma once
// One CryptoAPI certificate context and the questions the toolkit puts to
// Windows about it: names, serial, thumbprint, e-mail, validity, usages,
// trust (through the chain engine) and revocation. Every crypt32 call goes
// through MsCryptoApi. Its private key as Windows holds it is in
// ms_certificate_key.cpp.
#include <cstdint>

#include "platform/crypt32/win_crypt32_decode.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/secret_bytes.h"

class FileTime64;
class MsCsp;

// Where Windows keeps a private key.
struct KeyContainerInfo {
  CharBuilder providerName;
  CharBuilder containerName;
  std::uint32_t providerType = 0;
  bool machineKeyset = false;
  bool silent = false;
  // Set: the key spec is AT_KEYEXCHANGE (1); clear: AT_SIGNATURE (2).
  bool keyExchange = true;

  void clear();
  void copyFrom(const KeyContainerInfo& other);
};

class MsCertificate {
 public:
  // Null when memory is short.
  static MsCertificate* create();
  MsCertificate(const MsCertificate&) = delete;
  MsCertificate& operator=(const MsCertificate&) = delete;
  ~MsCertificate();

  // Takes a new reference (duplicate) or the caller's; fills the names and
  // the e-mail address.
  bool initializeCert(PCCERT_CONTEXT context, bool duplicate, LogSink& log);
  PCCERT_CONTEXT getCertContext() const { return m_context; }
  // Forgets the context without releasing it.
  void detachCertContext() { m_context = nullptr; }

  bool getIssuerDN(MultiString& out, LogSink& log);
  void getSubjectDN(MultiString& out);
  bool readSubjectDN(MultiString& out, LogSink& log);
  void getSerialHex(MultiString& out);
  void getEmailAddress(MultiString& out);
  bool isSelfIssued();
  bool getEncodedDer(ByteBuffer& out, LogSink& log);
  bool saveDerFile(const char* utf8Path, LogSink& log);
  bool getPublicKeyBits(ByteBuffer& out);
  bool getSha1Thumbprint(ByteBuffer& out);
  bool getSha1ThumbprintHex(MultiString& out);
  CERT_INFO* getCertInfo();
  CRYPT_ALGORITHM_IDENTIFIER* getSignatureAlgorithm();
  DWORD getVersion();
  void getNotBefore(FileTime64& out);
  void getNotAfter(FileTime64& out);
  std::uint8_t getIntendedKeyUsage();

  // 1 revoked, 0 not revoked, -1 unknown.
  int msCertCheckRevoked(LogSink& log);
  // Answers from msCertCheckRevoked: revoked only on 1.
  bool isRevoked(LogSink& log);
  bool revocationKnown() const { return m_revocationKnown; }
  bool msCert_isSignatureVerified(LogSink& log);
  bool msCert_isTrustedRoot(LogSink& log);
  bool msCert_isExpired2(LogSink& log);
  void initializeCertValidity(LogSink& log);

  // The key-provider description linked to this certificate; null when none.
  const KeyContainerInfo* getKeyContainerInfo() const { return m_provInfoRead ? &m_keyInfo : nullptr; }
  void setKeyContainerInfo(const KeyContainerInfo& info);

  // The private-key state the key-container code keeps on the object.
  bool keyExportTried = false;
  bool keyNotExportable = false;

  // ---- The private key as Windows holds it (ms_certificate_key.cpp).
  bool getKeyProviderInfo(LogSink& log);
  bool hasKeyContainer(LogSink& log) { return getKeyProviderInfo(log); }
  bool keyContainerName(CharBuilder& out, LogSink& log);
  bool cspName(CharBuilder& out, LogSink& log);
  bool machineKeyset(bool& out, LogSink& log);
  bool isSilent(bool& out, LogSink& log);
  bool linkPrivateKey(const KeyContainerInfo& info, LogSink& log);
  void logKeyProvider(LogSink& log);
  // Owned by the object; null when none can be acquired.
  MsCsp* getCryptoSP(bool verifyContext, LogSink& log);
  bool msHasPrivateKey(bool silent, LogSink& log);
  bool acquirePrivateKey(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE& handle, DWORD& keySpec, bool& needsUserInterface,
                         LogSink& log);
  // Kept by the object; 0 on failure. Each hands out a handle of its own
  // kind only.
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE msCngAcquireCertPrivateKey(DWORD& keySpec, LogSink& log);
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE msCapiAcquireCertPrivateKey(DWORD& keySpec, LogSink& log);
  bool msCertGetPrivateKeyAsDER(bool noExport, ByteBuffer& out, bool& notExportable, LogSink& log);
  bool msPrivateKeyNotExportable(ByteBuffer& out, LogSink& log);
  // Whether the key handle held is a CNG key.
  bool keyIsCng() const { return m_keyIsCng; }
  // The PIN a signer last set on the key, kept as a secret: whether the
  // PIN (utf-8) is that one, exactly; and making it the one.
  bool isLastPin(const char* pin);
  bool setLastPin(const char* pin, LogSink& log);

 private:
  MsCertificate() = default;

  PCCERT_CONTEXT m_context = nullptr;
  bool m_provInfoRead = false;
  KeyContainerInfo m_keyInfo;
  MultiString m_issuerDN, m_subjectDN, m_emailAddress;
  bool m_validityKnown = false;
  bool m_signatureVerified = false;
  bool m_trustedRoot = false;
  bool m_expired = false;
  bool m_revocationKnown = false;
  bool m_revoked = false;

  void releaseKeyHandle();
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE acquireExplicit(bool cng, DWORD& keySpec, LogSink& log);
  void keepKeyHandle(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle, DWORD keySpec, BOOL callerFree, bool probe, LogSink& log);
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE m_keyHandle = 0;
  bool m_keyFromProbe = false;
  bool m_freeKeyHandle = false;
  bool m_keyIsCng = false;
  DWORD m_keySpec = 0;
  // The exported key, kept masked by a pad of its length.
  ByteBuffer m_keyDer, m_keyDerKey;
  bool m_provInfoMissing = false;
  MsCsp* m_csp = nullptr;
  SecretString m_lastPin;
  ByteBuffer m_lastPinKey;
};

// A new object over a context made from the DER, linked to the description
// when given; null with the messages on failure.
MsCertificate* msCert_createFromDer(const std::uint8_t* der, std::uint32_t n, const KeyContainerInfo* info,
                                    LogSink& log);

// ---- Context functions, also used by the store searches.

bool getIssuerDnText(PCCERT_CONTEXT context, LogSink& log, MultiString& out);
bool getSubjectDnText(PCCERT_CONTEXT context, LogSink& log, MultiString& out);
void serialToHex(PCCERT_CONTEXT context, MultiString& out);
void serialToHex(PCCERT_CONTEXT context, CharBuilder& out);
// Equal ignoring case, or equal once the serial's leading "00" is dropped.
bool serialHexMatches(const char* serial, const char* wanted);
bool getFirstRfc822Name(PCCERT_CONTEXT context, MultiString& out);
void getKeyIdentifiers(PCCERT_CONTEXT context, ByteBuffer& subjectKeyId, ByteBuffer& authorityKeyId);
void getEmailProtectionUsage(PCCERT_CONTEXT context, bool& hasEku, bool& allowsEmail);
// True outside NotBefore..NotAfter (the bounds count as inside) or without
// a context.
bool isOutsideValidity(PCCERT_CONTEXT context);
bool getSha1Thumbprint(PCCERT_CONTEXT context, ByteBuffer& out);
// The container name of any context's key-provider information.
bool getKeyContainerName(PCCERT_CONTEXT context, CharBuilder& out, LogSink& log);
// One CryptAcquireCertificatePrivateKey; 0 after logging the Windows error.
HCRYPTPROV_OR_NCRYPT_KEY_HANDLE acquireCertPrivateKey(PCCERT_CONTEXT context, DWORD flags, DWORD& keySpec,
                                                      BOOL& callerFree, LogSink& log);
void logKeySpec(DWORD keySpec, LogSink& log);
void reverseByteOrder(ByteBuffer& bytes);

