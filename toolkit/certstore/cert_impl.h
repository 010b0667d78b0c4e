#pragma once
// CertImpl: the implementation object of the public certificate class. One
// X.509 certificate, optionally with its private key, and the set of other
// certificates its issuers and chain are found in.
//
// A load builds its new set on the side and puts certificate and set in
// place together only when it succeeds: a failed load leaves the object
// as it was.
#include <cstdint>

#include "toolkit/certstore/sys_certs_holder.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/secret_bytes.h"

class AsymKey;
class CalendarTime;
class CertChainImpl;
class CertHolder;
class Certificate;
class CharBuilder;
class DateTimeImpl;
class PrivateKeyImpl;
class PublicKeyImpl;
struct KeyContainerInfo;

class CertImpl : public ImplBase, public SysCertsHolder {
 public:
  // A new, empty object with one reference; null when memory runs out.
  static CertImpl* create();
  ~CertImpl() override;

  // The held certificate (borrowed), null when none.
  Certificate* getCertificate();
  bool injectCert(Certificate* cert, LogSink& log);
  bool appendCertDer(ByteBuffer& out, LogSink& log);
  bool toText(MultiString& out) override;

  // Certificate bytes in any form we read: DER, a PEM or PKCS#7 block
  // inside other text, base64 or UTF-16LE base64 text, a PKCS#7 bundle.
  bool loadFromBinary(const std::uint8_t* bytes, std::uint32_t n, LogSink& log);
  bool loadPfxData(const ByteBuffer& pfx, const char* password, LogSink& log);
  bool verifyPublicMatchesPrivate(LogSink& log);
  bool hasPrivateKey(LogSink& log);
  PrivateKeyImpl* exportPrivateKey(LogSink& log);
  bool setPrivateKey(PrivateKeyImpl* key, LogSink& log);
  bool exportToPfx(ByteBuffer& out, const char* password, bool includeCertChain, LogSink& log);

  // ---- Public methods (text arguments are utf-8).
  bool LoadFromFile(const char* path);
  bool LoadPfxFile(const char* pfxPath, const char* password);
  bool LoadPfxData(const ByteBuffer& pfx, const char* password);
  bool LoadFromBase64(const char* text);
  bool LoadPem(const char* text);
  bool LoadFromBinary(const ByteBuffer& bytes);
  bool SetFromEncoded(const char* text);
  bool LoadFromSmartcard(const char* preferredCsp);

  bool ExportCertPEM(CharBuilder& out);
  bool ExportCertPEMFile(const char* path);
  bool GetEncoded(CharBuilder& out);
  bool X509PKIPathv1(CharBuilder& out);
  bool ExportCertDer(ByteBuffer& out);
  bool ExportCertDERFile(const char* path);
  bool SaveToFile(const char* path);
  bool ExportToPfxData(const char* password, bool includeCertChain, ByteBuffer& out);
  bool ExportToPfxFile(const char* pfxFilename, const char* password, bool includeCertChain);
  bool PemFileToDerFile(const char* pemPath, const char* derPath);

  bool HasPrivateKey();
  bool PrivateKeyExportable();
  PrivateKeyImpl* ExportPrivateKey();
  bool SetPrivateKey(PrivateKeyImpl* key);

  bool get_AvoidWindowsPkAccess() const { return m_avoidWindowsPkAccess; }
  void put_AvoidWindowsPkAccess(bool on) { m_avoidWindowsPkAccess = on; }
  bool get_StrictSmartCardPin();
  void put_StrictSmartCardPin(bool on);
  // The PIN is kept enciphered in memory and never logged.
  void get_SmartCardPin(MultiString& out);
  void put_SmartCardPin(const char* pin);

  // ---- Loads through the set's finders (cert_impl_lookup.cpp).
  bool LoadByEmailAddress(const char* emailAddress);
  bool LoadByCommonName(const char* commonName);
  bool LoadByIssuerAndSerialNumber(const char* issuerCN, const char* serialNumber);

  // ---- More members (cert_impl_members.cpp).
  CertImpl* clone(LogSink& log);
  // Null for null; else a new object holding cert, which is also added to
  // the new object's set.
  static CertImpl* newFromCertificate(Certificate* cert, LogSink& log);
  bool adoptCertificate(Certificate* cert, LogSink& log);
  // Takes a ready holder over (smart-card certificates); not added to the
  // set.
  bool injectCertH(CertHolder* holder, LogSink& log);
  bool getFriendlyName(MultiString& out);
  PublicKeyImpl* exportPublicKey(LogSink& log);
  bool verifyKeyMatches(const AsymKey& key, LogSink& log);
  bool LoadPfxData2(const ByteBuffer& pfx, const char* password);
  bool LoadPfxBd(const ByteBuffer& pfx, const char* password);
  bool LoadFromBd(const ByteBuffer& bytes);
  // Appends the DER; out is not cleared.
  bool ExportCertDerBd(ByteBuffer& out);
  bool ExportToPfxBd(const char* password, bool includeCertChain, ByteBuffer& out);
  bool ExportCertXml(MultiString& out);
  bool GetPrivateKeyPem(MultiString& out);
  bool SetPrivateKeyPem(const char* pem);
  bool LinkPrivateKey(const char* keyContainer, bool machineKeyset, bool forSigning);
  PublicKeyImpl* ExportPublicKey();
  int CheckSmartCardPin();

  // ---- Properties of the held certificate (cert_impl_properties.cpp).
  // Text outputs are cleared first and stay empty on failure.
  void SubjectDN(MultiString& out);
  void SubjectDnRv(MultiString& out);
  void IssuerDN(MultiString& out);
  void IssuerDnRv(MultiString& out);
  void SubjectCN(MultiString& out);
  void SubjectC(MultiString& out);
  void SubjectS(MultiString& out);
  void SubjectL(MultiString& out);
  void SubjectO(MultiString& out);
  void SubjectOU(MultiString& out);
  void SubjectE(MultiString& out);
  void IssuerCN(MultiString& out);
  void IssuerC(MultiString& out);
  void IssuerS(MultiString& out);
  void IssuerL(MultiString& out);
  void IssuerO(MultiString& out);
  void IssuerOU(MultiString& out);
  void IssuerE(MultiString& out);
  void SerialNumber(MultiString& out);
  void SerialDecimal(MultiString& out);
  void Sha1Thumbprint(MultiString& out);
  void SubjectKeyId(MultiString& out);
  void AuthorityKeyId(MultiString& out);
  void Rfc822Name(MultiString& out);
  void OcspUrl(MultiString& out);
  bool GetExtensionAsXml(const char* oid, MultiString& out);
  bool GetSpkiFingerprint(const char* hashAlg, const char* encoding, MultiString& out);
  bool HashOf(const char* part, const char* hashAlg, const char* encoding, MultiString& out);
  int CertVersion();
  int IntendedKeyUsage();
  bool Expired();
  bool SelfSigned();
  bool IsRoot();
  bool ForServerAuthentication();
  bool ForClientAuthentication();
  bool ForCodeSigning();
  bool ForTimeStamping();
  bool ForSecureEmail();
  // A new date-time object (one reference); the current time without a
  // certificate.
  DateTimeImpl* GetValidFromDt();
  DateTimeImpl* GetValidToDt();
  void ValidFrom(CalendarTime& out);
  void ValidTo(CalendarTime& out);
  void ValidFromStr(MultiString& out);
  void ValidToStr(MultiString& out);
  bool HasKeyContainer();
  bool get_KeyContainerName(MultiString& out);
  bool get_CspName(MultiString& out);
  bool MachineKeyset();
  bool Silent();
  bool issuerDnText(bool emailStyle, bool reversed, MultiString& out, LogSink& log);
  bool subjectDnText(bool emailStyle, bool reversed, MultiString& out, LogSink& log);

  // ---- Issuers and trust (cert_impl_trust.cpp).
  // The issuer as a new object (one reference for the caller) sharing
  // this object's set; this very object for a self-signed certificate.
  CertImpl* FindIssuer();
  CertImpl* findIssuer(LogSink& log);
  CertImpl* findIssuer2(SysCerts* set, LogSink& log);
  // The issuer of any certificate, borrowed from this object's set (hold
  // the set's lock while using it); cert itself when self-signed.
  Certificate* findIssuerCertificate(Certificate* cert, LogSink& log);
  // The chain built to a root with every signature verified; the verdict
  // is kept until the certificate is replaced.
  // A new chain (one reference for the caller) from the certificate
  // towards its root, built without signature checks.
  CertChainImpl* GetCertChain();
  CertChainImpl* getCertChain(bool mustReachRoot, LogSink& log);
  bool VerifySignature();
  bool TrustedRoot();
  int CheckRevoked();
  bool get_Revoked();

 private:
  CertImpl();
  // Puts holder (whose certificate was made in the context of set) and set
  // in place; both are taken over, deleted when the holder has no
  // certificate.
  bool replaceWith(CertHolder* holder, SysCerts* set, LogSink& log);
  // The same for a holder whose certificate is in set already; a null
  // holder only releases set.
  bool install(CertHolder* holder, SysCerts* set, LogSink& log);
  void dropCertificate();
  void pushSmartCardSettings(LogSink& log);
  bool pemText(CharBuilder& out, LogSink& log);

  // A fresh set, find's certificate from it and the set put in place
  // together; nothing changes when find gives null.
  template <typename Find>
  bool loadFound(LogSink& log, Find find);
  // A new object holding cert's issuer from set and sharing set.
  CertImpl* issuerObjectFrom(SysCerts* set, Certificate* cert, LogSink& log);
  // The chain VerifySignature built and its verdict.
  void dropCachedChain();
  bool dnText(bool subject, bool emailStyle, bool reversed, MultiString& out, LogSink& log);
  void namePart(const char* method, bool subject, const char* part, MultiString& out);
  void validity(const char* method, bool from, CalendarTime& out);
  DateTimeImpl* validityDt(const char* method, bool from);
  void validityStr(bool from, MultiString& out);
  template <typename Ask>
  bool askCert(const char* method, bool fallback, Ask ask);
  template <typename Fill>
  void fillText(const char* method, MultiString& out, Fill fill);
  const KeyContainerInfo* keyContainer();

  CertChainImpl* m_cachedChain = nullptr;
  bool m_cachedVerified = false;

  bool m_avoidWindowsPkAccess = false;
  CertHolder* m_holder = nullptr;
  bool m_strictSmartCardPin = false;
  ByteBuffer m_pinKey;
  SecretString m_smartCardPin;
};
