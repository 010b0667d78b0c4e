#pragma once
// X509Cert: one X.509 certificate as its DER and, beside it, the XML form
// of ASN.1 of the same bytes, from which every field is read by path.
// X509CertRef: the list element holding one counted reference to one.
#include <cstdint>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/shared_object.h"

class Asn1Node;
class CalendarTime;
class SysCerts;
class XmlImpl;
class XmlTreeNode;
class SystemStoreCerts;

class X509Cert : public SharedObject {
 public:
  // Count 0; null when out of memory.
  static X509Cert* create();
  ~X509Cert() override;

  bool loadX509Der(const ByteBuffer& der, LogSink& log);
  // A certificate, or the first of a PKCS#7 bundle whose every certificate
  // goes to sysCerts when given.
  bool loadX509DerAlt(const std::uint8_t* data, std::uint32_t n, SysCerts* sysCerts, LogSink& log);

  std::uint32_t getDerSize();
  void appendDer(ByteBuffer& out);
  const ByteBuffer& der() const { return m_der; }
  bool getXml(MultiString& out);
  bool saveXml(const char* path, LogSink& log);
  void getSha1Thumbprint(ByteBuffer& out);
  void getSha1ThumbprintHex(MultiString& out);

  bool getVersion(MultiString& out, LogSink& log);
  bool getSerialNumber(MultiString& out, LogSink& log);
  bool getSerialHexRaw(MultiString& out, LogSink& log);
  bool getSignatureValue(ByteBuffer& out, LogSink& log);
  bool getSignatureAlgOid(MultiString& out, LogSink& log);
  bool getTbsSignatureAlgOid(MultiString& out, LogSink& log);
  bool getPublicKeyAlgOid(MultiString& out, LogSink& log);

  bool getIssuerPart(const char* oid, MultiString& out, LogSink& log);
  bool getSubjectPart(const char* oid, MultiString& out, LogSink& log);
  bool getIssuerC(MultiString& out, LogSink& log) { return getIssuerPart("2.5.4.6", out, log); }
  bool getIssuerST(MultiString& out, LogSink& log) { return getIssuerPart("2.5.4.8", out, log); }
  bool getIssuerL(MultiString& out, LogSink& log) { return getIssuerPart("2.5.4.7", out, log); }
  bool getIssuerO(MultiString& out, LogSink& log) { return getIssuerPart("2.5.4.10", out, log); }
  bool getIssuerOU(MultiString& out, LogSink& log) { return getIssuerPart("2.5.4.11", out, log); }
  bool getIssuerCN(MultiString& out, LogSink& log) { return getIssuerPart("2.5.4.3", out, log); }
  bool getIssuerE(MultiString& out, LogSink& log) { return getIssuerPart("1.2.840.113549.1.9.1", out, log); }
  bool getIssuerSERIALNUMBER(MultiString& out, LogSink& log) { return getIssuerPart("2.5.4.5", out, log); }
  bool getSubjectC(MultiString& out, LogSink& log) { return getSubjectPart("2.5.4.6", out, log); }
  bool getSubjectST(MultiString& out, LogSink& log) { return getSubjectPart("2.5.4.8", out, log); }
  bool getSubjectL(MultiString& out, LogSink& log) { return getSubjectPart("2.5.4.7", out, log); }
  bool getSubjectO(MultiString& out, LogSink& log) { return getSubjectPart("2.5.4.10", out, log); }
  bool getSubjectOU(MultiString& out, LogSink& log) { return getSubjectPart("2.5.4.11", out, log); }
  bool getSubjectCN(MultiString& out, LogSink& log) { return getSubjectPart("2.5.4.3", out, log); }
  bool getSubjectE(MultiString& out, LogSink& log) { return getSubjectPart("1.2.840.113549.1.9.1", out, log); }

  // The Name as text (cleared first); the reverse form walks RDNs last to
  // first.
  bool dn_getDN(bool subject, bool withLabels, MultiString& out, LogSink& log, int labelStyle);
  bool dn_getDN_reverse(bool subject, bool withLabels, MultiString& out, LogSink& log, int labelStyle);
  // The Name as a node tree with one reference for the caller, or null.
  Asn1Node* getDnAsn(bool subject, LogSink& log);

  bool getExtensionValue(const char* oid, ByteBuffer& out, LogSink& log);
  bool getExtensionXml(const char* oid, CharBuilder& out, LogSink& log);
  bool getSubjectKeyIdentifier(CharBuilder& out, LogSink& log);
  bool getAuthorityKeyIdentifier(CharBuilder& out, LogSink& log);
  bool getRfc822Name(MultiString& out, LogSink& log);
  bool getEmailAddress(MultiString& out, LogSink& log);

  bool getValidityTime(bool notBefore, CalendarTime& out, LogSink& log);
  // Also true when a date is missing or unreadable.
  bool isOutsideValidity(LogSink& log);

  // RSA: the RSAPublicKey DER (cached); DSA and EC: the SubjectPublicKeyInfo.
  bool x509_getPublicKey(ByteBuffer& out, LogSink& log);
  bool x509GetKeyModulus(CharBuilder& out, LogSink& log);
  bool getSpkiXml(CharBuilder& out, LogSink& log);
  // The summary elements the certificate vault stores, added under parent.
  bool x509ToXmlInfo(XmlImpl& parent, LogSink& log);
  // SPKI pins (x509_spki_pins.cpp): the digest of the SubjectPublicKeyInfo
  // DER in the named hash and encoding, appended; and whether a pin set
  // ("hash, encoding, pin, pin, ...") holds it.
  bool getSpkiFingerprint(const char* hashName, const char* encodingName, MultiString& out, LogSink& log);
  bool matchesPinSet(const char* pinSet, LogSink& log);

  // Names compared as RFC 5280 asks (x509_name_match.h). Self-issued: the
  // issuer's name is the subject's. Self-signed: self-issued, and its own
  // key verifies its signature (a self-issued certificate of a CA's key
  // rollover is signed by the old key and is no root); the answer is kept
  // until the next load.
  bool isSelfIssued();
  bool isSelfSigned(LogSink& log);
  // The issuer or subject Name's DER as the certificate holds it.
  bool getNameDer(bool subject, ByteBuffer& out);
  // This certificate's issuer name matches the other's subject name.
  bool issuerNameMatches(X509Cert& issuer);
  bool isIssuedBy(X509Cert& issuer, LogSink& log);
  bool matchesIssuerAndSerial(const char* issuerCn, const char* serialHex, LogSink& log);

  // Signature and trust (x509_verify.cpp).
  bool verifyCertSignature(X509Cert* issuer, LogSink& log);
  // The signature check alone, without the trust decision a self-signed
  // certificate gets above.
  bool checkSignatureBy(X509Cert& issuer, LogSink& log) { return checkSignature(issuer, log); }
  // The same with the issuer's key given as DER (what x509_getPublicKey
  // gives, or a SubjectPublicKeyInfo).
  bool checkSignatureWithKey(const ByteBuffer& issuerKey, LogSink& log);
  bool getCertHash(int hashId, ByteBuffer& out, LogSink& log);
  bool isFoundInAnyTrustedCaRootsStore(LogSink& log);
  bool findInRootStore(SystemStoreCerts& store, LogSink& log);

  // Read-only access for checks that walk the tree (the caller holds this
  // object's lock): the node at a path from the root, or null.
  XmlTreeNode* nodeAtPath(const char* path);

 private:
  X509Cert();
  // The load under this object's lock; a PKCS#7 bundle's certificates go
  // to bundle when given.
  bool loadDerKeepingBundle(const std::uint8_t* data, std::uint32_t n, std::vector<ByteBuffer>* bundle, LogSink& log);
  bool contentAtPath(const char* path, CharBuilder& out);
  // The content at the path as the whole of out.
  bool textAtPath(const char* path, MultiString& out);
  bool namePart(bool subject, const char* oid, MultiString& out, LogSink& log);
  bool renderDn(bool subject, bool withLabels, bool reverse, MultiString& out, LogSink& log, int labelStyle);
  bool checkSignature(X509Cert& issuer, LogSink& log);
  bool trustedRootDecision(LogSink& log);

  ByteBuffer m_publicKeyCache;
  ByteBuffer m_spkiDer;
  ByteBuffer m_der;
  XmlImpl* m_xml = nullptr;
  // isSelfSigned's answer: -1 not asked yet.
  int m_selfSigned = -1;
};

class X509CertRef : public NonCopyable {
 public:
  X509CertRef();
  ~X509CertRef() override;

  X509Cert* getX509Cert() const { return m_cert; }
  void setX509Cert(X509Cert* cert);
  static X509CertRef* newFor(X509Cert* cert);
  static X509CertRef* newFromDer(const std::uint8_t* data, std::uint32_t n, LogSink& log);

 private:
  X509Cert* m_cert = nullptr;
};

X509Cert* x509CertAt(const ObjectArray& list, std::int32_t index);
bool appendX509Cert(ObjectArray& list, X509Cert* cert, LogSink& log);
