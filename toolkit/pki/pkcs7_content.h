#pragma once
// The six PKCS#7 content types with their per-signer and per-recipient
// records, each loaded from the XML form of ASN.1 (the cursor at the
// ContentInfo SEQUENCE), and the builders of Data content.
//
// "octets" elements of at most 5 characters marked src="ext" hold an index
// into the external-octets list that the DER-to-XML conversion filled; any
// other octets content is base64.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"
#include "toolkit/pki/algorithm_identifier.h"

class Asn1Node;
class CertVaultLookup;
class CmsOptions;
class DataSource;
class JsonObjectImpl;
class SysCerts;
class X509Cert;
class XmlImpl;
class XmlTreeNode;

// Appends the content of an "octets" element to out. With move set, an
// external block is taken over (into an empty out) or appended and freed.
// False for an external index outside the list or content that is not
// base64.
bool octetsFromXml(XmlTreeNode* node, ObjectArray* external, bool move, ByteBuffer& out, LogSink& log);

// SEQUENCE { OID data, [0] { OCTET STRING } } (the [0] in 1000-byte pieces
// while the chunked-content setting is on); null when a node cannot be
// made. One reference for the caller.
Asn1Node* makeDataContentInfo(const std::uint8_t* data, std::uint32_t n, LogSink& log);
// A constructed [0] of OCTET STRINGs of 1000 bytes each (the last shorter).
Asn1Node* makeChunkedContent(const std::uint8_t* data, std::uint32_t n);

class IssuerAndSerialNumber {
 public:
  static IssuerAndSerialNumber* create();
  IssuerAndSerialNumber() = default;
  IssuerAndSerialNumber(const IssuerAndSerialNumber&) = delete;
  IssuerAndSerialNumber& operator=(const IssuerAndSerialNumber&) = delete;
  virtual ~IssuerAndSerialNumber() = default;

  // False only for a null node; the caller holds the tree's lock.
  bool loadXml(XmlTreeNode* node, LogSink& log);
  void clear();

  CharBuilder xml;
  CharBuilder serialHex;
  CharBuilder issuerCN;
  CharBuilder issuerO;
  CharBuilder issuerC;
  CharBuilder issuerS;
  CharBuilder issuerL;
  CharBuilder issuerDN;
};

class SignerInfo : public ObjectBase {
 public:
  static SignerInfo* create();
  SignerInfo() = default;

  // The cursor at a SignerInfo SEQUENCE; the caller holds the tree's lock.
  bool signerInfoLoadXml(XmlTreeNode* node, ObjectArray* external, LogSink& log);

  MultiString serialNumber;
  MultiString issuerCN;
  MultiString issuerDN;
  // The DER of the IssuerAndSerialNumber's issuer Name (empty for a signer
  // named by its subject key identifier).
  ByteBuffer issuerName;
  MultiString subjectKeyIdentifier;
  MultiString digestAlgOid;
  // From the signed attributes; each stays empty when its attribute is not
  // there, whichever others are (the verifier sees which are missing).
  MultiString contentType;
  MultiString signingTime;
  ByteBuffer messageDigest;
  MultiString signatureAlgOid;
  ByteBuffer signature;
  MultiString pssHashAlgOid;
  MultiString pssMgfAlgOid;
  MultiString pssMgfHashAlgOid;
  std::int32_t pssSaltLen = 20;
  // Whether the SignerInfo carries a signed-attributes [0] at all.
  bool hasSignedAttributes = false;

 private:
  bool readIssuerAndSerial(XmlTreeNode* sid, LogSink& log);
  void readSignedAttributes(XmlTreeNode* attrs, LogSink& log);
  void readPssParams(XmlTreeNode* algId, LogSink& log);
};

class RecipientInfo : public ObjectBase {
 public:
  RecipientInfo() = default;
  // valid says whether the recipient is usable. The caller holds the
  // tree's lock.
  RecipientInfo(XmlTreeNode* node, ObjectArray* external, LogSink& log, bool& valid);

  void getIssuerCN(CharBuilder& out) const { out.setSb(issuerAndSerial.issuerCN); }
  void getIssuerDN(CharBuilder& out) const { out.setSb(issuerAndSerial.issuerDN); }
  void getSerialHex(CharBuilder& out) const;
  void getIssuerAndSerialXml(CharBuilder& out) const { out.setSb(issuerAndSerial.xml); }

  IssuerAndSerialNumber issuerAndSerial;
  CharBuilder subjectKeyIdentifier;
  AlgorithmIdentifier keyEncryptionAlgorithm;
  ByteBuffer encryptedKey;
};

class Pkcs7_Data {
 public:
  Pkcs7_Data() = default;
  Pkcs7_Data(const Pkcs7_Data&) = delete;
  Pkcs7_Data& operator=(const Pkcs7_Data&) = delete;
  virtual ~Pkcs7_Data() = default;

  bool loadXml(XmlImpl& xml, ObjectArray* external, LogSink& log);
  bool getData(ByteBuffer& out, LogSink& log);

  ByteBuffer content;
};

class Pkcs7_SignedData {
 public:
  Pkcs7_SignedData();
  Pkcs7_SignedData(const Pkcs7_SignedData&) = delete;
  Pkcs7_SignedData& operator=(const Pkcs7_SignedData&) = delete;
  virtual ~Pkcs7_SignedData() = default;

  // systemCrypto is set when a digest algorithm is GOST R 34.11-94 (the
  // load then fails: Windows cryptography may take the message).
  bool loadSignedDataXml(XmlImpl& xml, ObjectArray* external, bool& systemCrypto, LogSink& log);
  bool getData(ByteBuffer& out, LogSink& log);
  SignerInfo* signerInfoAt(std::int32_t i) const { return static_cast<SignerInfo*>(signerInfos.at(i)); }

  // Verification (pkcs7_verify.cpp). The attribute DERs are the Pkcs7
  // object's per-signer lists; the report goes to the log's result JSON
  // under the prefix.
  bool verifySignature(DataSource& content, const ObjectArray& signedAttrs, const ObjectArray& unsignedAttrs,
                       const char* reportPrefix, CmsOptions& options, SysCerts& sysCerts, LogSink& log);
  bool verifyOpaqueSignature(ByteBuffer& out, const ObjectArray& signedAttrs, const ObjectArray& unsignedAttrs,
                             const char* reportPrefix, CmsOptions& options, SysCerts& sysCerts, LogSink& log);
  bool verifySigningCertSignatures(SysCerts& sysCerts, LogSink& log);
  // One signer checked with the certificate's key over the content, as
  // the system's message functions check it: the signed attributes'
  // messageDigest (digestMismatch set when that differs) and the
  // signature; no chain and no report.
  bool verifySignerWithCert(std::int32_t signerIndex, X509Cert& cert, const std::uint8_t* content, std::uint32_t n,
                            const ObjectArray& signedAttrs, bool& digestMismatch, LogSink& log);
  std::int32_t numSignerCerts() const { return signerCerts.size(); }
  X509Cert* signerCertAt(std::int32_t i) const;
  bool signingTimeAt(std::int32_t i, CharBuilder& out) const;
  bool signatureAt(std::int32_t i, ByteBuffer& out) const;
  // The signed or unsigned attributes of one signer read and reported
  // (pkcs7_signer_attributes.cpp); fatal tells that a timestamp token
  // failed while such failures count.
  bool processCmsSignerAttributes(std::int32_t signerIndex, const ByteBuffer& der, bool signedForm,
                                  CmsOptions& options, SysCerts& sysCerts, JsonObjectImpl* report, bool& fatal,
                                  LogSink& log);

  ByteBuffer content;
  ObjectArray signerInfos;       // SignerInfo
  ObjectArray digestAlgorithms;  // AlgorithmIdentifier
  ObjectArray signerCerts;       // X509CertRef, filled by verification
  CharBuilderArray signingTimes;
  std::uint8_t verifyCertChains = 0;
  std::uint8_t certChainsChecked = 0;
  std::uint8_t certChainsVerified = 0;

 private:
  bool loadDigestAlgorithms(XmlTreeNode* root, bool& systemCrypto, LogSink& log);
  bool loadEncapsulatedContent(XmlTreeNode* root, ObjectArray* external, LogSink& log);
  bool loadSigners(XmlTreeNode* root, ObjectArray* external, LogSink& log);
};

class Pkcs7_EnvelopedData {
 public:
  Pkcs7_EnvelopedData();
  Pkcs7_EnvelopedData(const Pkcs7_EnvelopedData&) = delete;
  Pkcs7_EnvelopedData& operator=(const Pkcs7_EnvelopedData&) = delete;
  virtual ~Pkcs7_EnvelopedData() = default;

  bool loadXml(XmlImpl& xml, ObjectArray* external, LogSink& log);
  bool getData(ByteBuffer& out, LogSink& log);

  std::int32_t numRecipientInfos() const { return recipientInfos.size(); }
  RecipientInfo* recipientAt(std::int32_t i) const { return static_cast<RecipientInfo*>(recipientInfos.at(i)); }
  bool recipientSerial(std::int32_t index, CharBuilder& out) const;
  bool recipientIssuerAndSerialXml(std::int32_t index, CharBuilder& out) const;

  // Decryption (pkcs7_decrypt.cpp). On failure out is left empty.
  bool unEnvelope2(const char* serialHex, const char* issuerCN, const ByteBuffer& privateKeyDer, ByteBuffer& out,
                   LogSink& log);
  RecipientInfo* findMatchingRecipientInfo(const char* serialHex, const char* issuerCN, LogSink& log);
  // With keys from the certificate set (pkcs7_decrypt_sys_certs.cpp):
  // notExportable is raised when a matching certificate's key is there but
  // cannot be exported and no other recipient's key was found.
  bool unEnvelope_encrypted(SysCerts& sysCerts, ByteBuffer& out, ByteBuffer* certDer, bool& notExportable,
                            LogSink& log);
  // keyDer is marked to be wiped.
  RecipientInfo* findMatchingPrivateKeyFromSysCerts(SysCerts& sysCerts, ByteBuffer& keyDer, ByteBuffer* certDer,
                                                    bool& notExportable, LogSink& log);
  // RSA key transport with the recipient's private key, then the content
  // cipher; entry (1, 2 or 3) numbers the entry point in the messages.
  bool decryptWithRecipientKey(RecipientInfo& recipient, const ByteBuffer& privateKeyDer, int entry, ByteBuffer& out,
                               LogSink& log);
  // With the key of a recipient found in a certificate vault
  // (pkcs7_decrypt_vault.cpp); certDer (may be null) gets its certificate.
  bool UnEnvelope(CertVaultLookup& vault, ByteBuffer& out, ByteBuffer* certDer, LogSink& log);
  RecipientInfo* findMatchingPrivateKey(CertVaultLookup& vault, ByteBuffer& keyDer, ByteBuffer* certDer,
                                        LogSink& log);
  bool symmetricDecrypt(const ByteBuffer& key, ByteBuffer& out, LogSink& log);
  void logRecipientInfos(LogSink& log);

  ObjectArray recipientInfos;  // RecipientInfo
  AlgorithmIdentifier contentEncryptionAlgorithm;
  ByteBuffer encryptedContent;
};

class Pkcs7_EncryptedData {
 public:
  Pkcs7_EncryptedData() { content.setSecure(true); }
  Pkcs7_EncryptedData(const Pkcs7_EncryptedData&) = delete;
  Pkcs7_EncryptedData& operator=(const Pkcs7_EncryptedData&) = delete;
  virtual ~Pkcs7_EncryptedData() = default;

  // The content decrypted with the password (utf-8, may be null); on
  // failure content is wiped and left empty.
  bool loadXml(XmlImpl& xml, ObjectArray* external, const char* password, LogSink& log);
  bool pkcs7_passwordDecrypt(XmlImpl& xml, ObjectArray* external, const char* password, LogSink& log);
  bool getData(ByteBuffer& out, LogSink& log);

  ByteBuffer content;
};

// Messages of these two types are not read: their loaders always fail.
class Pkcs7_DigestedData {
 public:
  Pkcs7_DigestedData() = default;
  Pkcs7_DigestedData(const Pkcs7_DigestedData&) = delete;
  Pkcs7_DigestedData& operator=(const Pkcs7_DigestedData&) = delete;
  virtual ~Pkcs7_DigestedData() = default;
  bool loadXml(XmlImpl&, ObjectArray*, LogSink&) { return false; }
  bool getData(ByteBuffer& out, LogSink& log);
};

class Pkcs7_SeData {
 public:
  Pkcs7_SeData() = default;
  Pkcs7_SeData(const Pkcs7_SeData&) = delete;
  Pkcs7_SeData& operator=(const Pkcs7_SeData&) = delete;
  virtual ~Pkcs7_SeData() = default;
  bool loadXml(XmlImpl&, ObjectArray*, LogSink&) { return false; }
  bool getData(ByteBuffer& out, LogSink& log);
};

// The PKCS#12 PBE (SHA-1 key derivation) by algorithm OID; the
// AlgorithmIdentifier gives the OID, salt and iteration count.
bool passwordDecryptData(AlgorithmIdentifier& alg, const ByteBuffer& encrypted, ByteBuffer& out,
                         const char* password, LogSink& log);
bool passwordEncryptData(AlgorithmIdentifier& alg, const ByteBuffer& plain, ByteBuffer& out, const char* password,
                         LogSink& log);
// An EncryptedData ContentInfo of the bytes under the PBE OID, with an
// 8-byte random salt and 2000 iterations; null on failure.
Asn1Node* makePasswordEncryptedData(const char* password, const char* pbeOid, const ByteBuffer& plain, LogSink& log);
