#pragma once
// One CryptoAPI certificate context and the questions the toolkit puts to
// Windows about it: names, serial, thumbprint, e-mail, validity, usages,
// trust (through the chain engine) and revocation. Every crypt32 call goes
// through MsCryptoApi. The private-key side lives with the key containers
// of the certificate layer (toolkit/pki/ms_certificate.h).
#include <cstdint>

#include "platform/win_crypt32_decode.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"

class FileTime64;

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
void reverseByteOrder(ByteBuffer& bytes);

