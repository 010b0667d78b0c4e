#pragma once
// Certificate: the toolkit's one in-memory certificate, the parsed X.509
// form together with what is known beside it (a private key, the key
// container that holds it, the CryptoAPI context made on demand, the
// smart-card PIN, the PKCS#12 bag attributes). Counted and shared; every
// operation checks the magic and holds the certificate's lock.
//
// certificate.cpp: creation; certificate_accessors.cpp: the read
// operations and the in-memory private key; certificate_ms_bridge.cpp:
// trust, revocation and keys through CryptoAPI.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/secret_bytes.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/pki/ms_certificate.h"
#include "toolkit/pki/safe_bag_attributes.h"
#include "toolkit/pubkey/asym_key.h"

class Asn1Node;
class CalendarTime;
class SysCerts;
class X509Cert;

inline constexpr std::uint32_t kCertificateMagic = 0xB663FA1Du;

class Certificate : public SharedObject {
 public:
  // Count 0; null when out of memory.
  static Certificate* create();
  ~Certificate() override;
  bool isValidCert() const { return m_magic == kCertificateMagic; }

  // ---- Creation (each new certificate has count 0, but the counted one).
  static Certificate* createFromX509(X509Cert* x509, LogSink& log);
  static Certificate* createCountedFromX509(X509Cert* x509, LogSink& log);

  X509Cert* x509() const { return m_x509; }

  // ---- Names
  bool isSelfSigned(LogSink& log);
  bool getSubjectDN(MultiString& out, LogSink& log);
  bool getIssuerDN(MultiString& out, LogSink& log);
  bool getSubjectDnValues(MultiString& out, LogSink& log);
  bool getIssuerDnValues(MultiString& out, LogSink& log);
  bool getDN(bool reversed, bool subject, bool labels, int labelStyle, MultiString& out, LogSink& log);
  // "CN", "C", "L", "O", "OU", "S"/"ST", "E" or a dotted OID.
  bool getSubjectPart(const char* part, MultiString& out, LogSink& log);
  bool getIssuerPart(const char* part, MultiString& out, LogSink& log);
  bool getIssuerSerialNumberAttr(MultiString& out, LogSink& log);
  // One reference for the caller; null when absent.
  Asn1Node* getSubjectNameAsn(LogSink& log);
  Asn1Node* getIssuerNameAsn(LogSink& log);
  // which: 0 issuer name, 1 subject name, anything else the public key.
  bool getNameOrKeyDer(int which, ByteBuffer& out, LogSink& log);
  bool getEmailAddress(MultiString& out, LogSink& log);
  bool getRfc822Name(MultiString& out, LogSink& log);

  // ---- Numbers and dates
  bool getSerialNumber(MultiString& out, LogSink& log);
  bool getSerialDecimal(MultiString& out, LogSink& log);
  int getVersion(LogSink& log);
  void getValidFrom(CalendarTime& out, LogSink& log);
  void getValidTo(CalendarTime& out, LogSink& log);
  bool isExpired(LogSink& log);

  // ---- Extensions
  bool getExtensionXml(const char* oid, CharBuilder& out, LogSink& log);
  std::uint8_t getIntendedKeyUsage(LogSink& log);
  bool getAuthorityKeyId(ByteBuffer& out, CharBuilder* text, LogSink& log);
  bool getSubjectKeyId(CharBuilder& out, LogSink& log);
  bool getOcspUrl(CharBuilder& out, LogSink& log);
  bool forSecureEmail(LogSink& log);
  bool forServerAuthentication(LogSink& log);
  bool forClientAuthentication(LogSink& log);
  bool forCodeSigning(LogSink& log);
  bool forTimeStamping(LogSink& log);

  // ---- Encodings
  bool appendDer(ByteBuffer& out);
  std::uint32_t getDerSize();
  bool getDerBase64(CharBuilder& out, LogSink& log);
  bool getPkiPathV1(MultiString& out, LogSink& log);
  bool appendPem(CharBuilder& out, LogSink& log);
  bool getXmlText(MultiString& out, LogSink& log);
  void getSha1ThumbprintHex(MultiString& out, LogSink& log);
  bool getSha1Thumbprint(ByteBuffer& out);
  bool saveDer(const char* path, LogSink& log);

  // ---- Keys
  bool getPublicKeyDer(ByteBuffer& out, LogSink& log);
  bool getPublicKeyReencoded(ByteBuffer& out, LogSink& log);
  bool getCertPublicKey(AsymKey& out, LogSink& log);
  bool getKeyModulus(CharBuilder& out, LogSink& log);
  bool getSpkiFingerprint(const char* hashName, const char* encodingName, MultiString& out, LogSink& log);
  bool verifySignedBy(Certificate* issuer, LogSink& log);

  // ---- The in-memory private key and the PIN. Key bytes handed out are
  // in buffers marked to be wiped; neither the key nor the PIN is logged.
  bool setPrivateKeyDer(ByteBuffer& der, LogSink& log);
  bool setPrivateKeyPem(CharBuilder& pem, LogSink& log);
  bool getPrivateKeyDer(ByteBuffer& out, LogSink& log);
  bool getPrivateKeyPem(CharBuilder& out, LogSink& log);
  bool hasInMemoryPrivateKey();
  bool setSmartCardPin(const char* pin, LogSink& log);
  // Copies the PIN (out marked secure); true when it is not empty.
  bool getSmartCardPin(MultiString& out);
  bool stopOnRejectedPin = false;

  // ---- CryptoAPI (certificate_ms_bridge.cpp)
  bool buildMsCertContext(LogSink& log);
  bool ensureMsCert();
  MsCertificate* getMsCertificate(LogSink& log);
  bool isTrustedRootMs(LogSink& log);
  bool isRevokedMs(LogSink& log);
  int checkRevokedMs(LogSink& log);
  bool hasPrivateKey(bool tryWindows, LogSink& log);
  bool privateKeyNotExportable(LogSink& log);
  bool loadPrivateKeyFromWindows(LogSink& log);
  bool linkPrivateKey(const char* providerName, const char* containerName, bool machineKeyset, bool forSigning,
                      LogSink& log);
  void setKeyContainerInfo(const KeyContainerInfo* info);
  const KeyContainerInfo& getKeyContainerInfo();

  SafeBagAttributes bagAttributes;

 private:
  friend Certificate* certCreateFromDer(const std::uint8_t*, std::uint32_t, const KeyContainerInfo*, SysCerts*,
                                        LogSink&);
  friend Certificate* createFromMsCert(MsCertificate*, bool, LogSink&);
  friend bool certGetPrivateKeyAsDER(Certificate&, ByteBuffer&, bool&, LogSink&);

  Certificate();
  // The lock is held and the magic checked.
  bool extendedKeyUsage(const char* oid, LogSink& log);
  bool namePart(bool subject, const char* part, MultiString& out, LogSink& log);
  bool privateKeyDerLocked(ByteBuffer& out, LogSink& log);

  std::uint32_t m_magic = kCertificateMagic;
  X509Cert* m_x509 = nullptr;
  ByteBuffer m_pinKey;
  SecretString m_smartCardPin;
  MsCertificate* m_msCert = nullptr;
  KeyContainerInfo m_keyContainer;
  AsymKey m_privateKey;
};

// Creation routines: a new certificate with count 0 (null on failure,
// logged). sysCerts, when given, receives every certificate of a PKCS#7
// bundle.
Certificate* certCreateFromDer(const std::uint8_t* der, std::uint32_t n, const KeyContainerInfo* info,
                               SysCerts* sysCerts, LogSink& log);
Certificate* createFromPemCertificate(const char* text, std::uint32_t n, SysCerts* sysCerts, LogSink& log);
Certificate* createFromPkcs7Pem(const char* text, std::uint32_t n, SysCerts* sysCerts, LogSink& log);
Certificate* createFromText(const char* text, std::uint32_t n, SysCerts* sysCerts, LogSink& log);
// DER, PEM (also in the middle of other text), PKCS#7 PEM, base64, UTF-16LE
// base64, a PKCS#7 bundle.
Certificate* createFromBinary(const std::uint8_t* bytes, std::uint32_t n, SysCerts* sysCerts, LogSink& log);
Certificate* createFromFile(const char* path, SysCerts* sysCerts, LogSink& log);
// Takes ownership of the wrapper (deleted on failure too).
Certificate* createFromMsCert(MsCertificate* msCert, bool noKeyAccess, LogSink& log);
// Takes over the context's reference.
Certificate* createFromMsContext(PCCERT_CONTEXT context, bool noKeyAccess, LogSink& log);

// The private key as traditional DER: from memory, else exported through
// CryptoAPI (and then kept in memory).
bool certGetPrivateKeyAsDER(Certificate& cert, ByteBuffer& out, bool& notExportable, LogSink& log);
