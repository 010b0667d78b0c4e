#pragma once
// VxCert: the public certificate class, a thin handle on one CertImpl (one
// X.509 certificate, optionally with its key, and the set of certificates
// its issuers are found in). Text properties come as get_X(VxString&) and
// as the lower-case form that returns a string of the result ring.
#include <cstdint>

#include "platform/kernel32/win_types.h"
#include "toolkit/api/wrapper_base.h"

class VxBinData;
class VxByteData;
class VxCertChain;
class VxDateTime;
class VxPrivateKey;
class VxPublicKey;
class VxXmlCertVault;

// The text properties: (property, lower-case text form).
#define KS_VXCERT_TEXT_PROPERTIES(X) \
  X(SubjectDN, subjectDN) \
  X(SubjectDnRv, subjectDnRv) \
  X(IssuerDN, issuerDN) \
  X(IssuerDnRv, issuerDnRv) \
  X(SubjectCN, subjectCN) \
  X(SubjectC, subjectC) \
  X(SubjectS, subjectS) \
  X(SubjectL, subjectL) \
  X(SubjectO, subjectO) \
  X(SubjectOU, subjectOU) \
  X(SubjectE, subjectE) \
  X(IssuerCN, issuerCN) \
  X(IssuerC, issuerC) \
  X(IssuerS, issuerS) \
  X(IssuerL, issuerL) \
  X(IssuerO, issuerO) \
  X(IssuerOU, issuerOU) \
  X(IssuerE, issuerE) \
  X(SerialNumber, serialNumber) \
  X(SerialDecimal, serialDecimal) \
  X(Sha1Thumbprint, sha1Thumbprint) \
  X(SubjectKeyId, subjectKeyId) \
  X(AuthorityKeyId, authorityKeyId) \
  X(Rfc822Name, rfc822Name) \
  X(OcspUrl, ocspUrl) \
  X(ValidFromStr, validFromStr) \
  X(ValidToStr, validToStr)

// The yes/no properties.
#define KS_VXCERT_BOOL_PROPERTIES(X) \
  X(Expired)                         \
  X(SelfSigned)                      \
  X(IsRoot)                          \
  X(ForServerAuthentication)         \
  X(ForClientAuthentication)         \
  X(ForCodeSigning)                  \
  X(ForTimeStamping)                 \
  X(ForSecureEmail)                  \
  X(HasKeyContainer)                 \
  X(MachineKeyset)                   \
  X(Silent)

class VxCert : public WrapperBase {
 public:
  VxCert();
  // No implementation object: nothing is copied.
  VxCert(const VxCert&);
  VxCert& operator=(const VxCert&) { return *this; }
  ~VxCert() override;

  // Null when memory runs out.
  static VxCert* createNew();

  // ---- Loading
  bool LoadFromFile(const char* path);
  bool LoadPfxFile(const char* pfxPath, const char* password);
  bool LoadPfxData(VxByteData* pfx, const char* password);
  bool LoadPfxData2(const void* bytes, std::uint32_t n, const char* password);
  bool LoadPfxBd(VxBinData* pfx, const char* password);
  bool LoadFromBase64(const char* text);
  bool LoadPem(const char* text);
  bool LoadFromBinary(VxByteData* bytes);
  bool LoadFromBinary2(const void* bytes, std::uint32_t n);
  bool LoadFromBd(VxBinData* bytes);
  bool SetFromEncoded(const char* text);
  // From the Windows stores.
  bool LoadByEmailAddress(const char* emailAddress);
  bool LoadByCommonName(const char* commonName);
  bool LoadByIssuerAndSerialNumber(const char* issuerCN, const char* serialNumber);
  bool LoadFromSmartcard(const char* preferredCsp);

  // ---- Exporting
  bool ExportCertPEM(VxString& out);
  const char* exportCertPEM();
  bool ExportCertPEMFile(const char* path);
  bool GetEncoded(VxString& out);
  const char* getEncoded();
  bool X509PKIPathv1(VxString& out);
  const char* x509PKIPathv1();
  bool ExportCertDer(VxByteData* out);
  // Appends to the object's bytes.
  bool ExportCertDerBd(VxBinData* out);
  bool ExportCertDERFile(const char* path);
  bool SaveToFile(const char* path);
  bool ExportCertXml(VxString& out);
  const char* exportCertXml();
  bool ExportToPfxFile(const char* pfxFilename, const char* password, bool includeCertChain);
  bool ExportToPfxData(const char* password, bool includeCertChain, VxByteData* out);
  bool ExportToPfxBd(const char* password, bool includeCertChain, VxBinData* out);
  bool PemFileToDerFile(const char* pemPath, const char* derPath);

  // ---- Keys and smart card
  bool HasPrivateKey();
  bool PrivateKeyExportable();
  bool GetPrivateKeyPem(VxString& out);
  const char* getPrivateKeyPem();
  bool SetPrivateKeyPem(const char* pem);
  bool LinkPrivateKey(const char* keyContainer, bool machineKeyset, bool forSigning);
  int CheckSmartCardPin();
  // The key classes are not public yet: these three fail with a line
  // saying so.
  VxPrivateKey* ExportPrivateKey();
  VxPublicKey* ExportPublicKey();
  bool SetPrivateKey(VxPrivateKey* key);
  bool get_AvoidWindowsPkAccess();
  void put_AvoidWindowsPkAccess(bool on);
  bool get_StrictSmartCardPin();
  void put_StrictSmartCardPin(bool on);
  void get_SmartCardPin(VxString& out);
  const char* smartCardPin();
  void put_SmartCardPin(const char* pin);

  // ---- Properties
#define KS_VXCERT_DECLARE_TEXT(name, lower) \
  void get_##name(VxString& out);           \
  const char* lower();
  KS_VXCERT_TEXT_PROPERTIES(KS_VXCERT_DECLARE_TEXT)
#undef KS_VXCERT_DECLARE_TEXT
#define KS_VXCERT_DECLARE_BOOL(name) bool get_##name();
  KS_VXCERT_BOOL_PROPERTIES(KS_VXCERT_DECLARE_BOOL)
#undef KS_VXCERT_DECLARE_BOOL
  int get_CertVersion();
  int get_IntendedKeyUsage();
  bool get_KeyContainerName(VxString& out);
  const char* keyContainerName();
  bool get_CspName(VxString& out);
  const char* cspName();
  // UTC.
  void get_ValidFrom(SYSTEMTIME& out);
  void get_ValidTo(SYSTEMTIME& out);
  // New objects the caller owns; the current time without a certificate.
  VxDateTime* GetValidFromDt();
  VxDateTime* GetValidToDt();
  bool GetExtensionAsXml(const char* oid, VxString& out);
  const char* getExtensionAsXml(const char* oid);
  bool GetSpkiFingerprint(const char* hashAlg, const char* encoding, VxString& out);
  const char* getSpkiFingerprint(const char* hashAlg, const char* encoding);
  // part: "IssuerPublicKey", "SubjectPublicKey", "IssuerDN" or "SubjectDN".
  bool HashOf(const char* part, const char* hashAlg, const char* encoding, VxString& out);
  const char* hashOf(const char* part, const char* hashAlg, const char* encoding);

  // ---- Issuers and trust
  // A new object the caller owns, sharing this one's certificates.
  VxCert* FindIssuer();
  // The vault's certificates join this object's certificates (issuers and
  // chains are found among them).
  bool UseCertVault(VxXmlCertVault* vault);
  // A new chain the caller owns, towards the root (not required).
  VxCertChain* GetCertChain();
  bool VerifySignature();
  bool TrustedRoot();
  int CheckRevoked();
  bool get_Revoked();
};
