#pragma once
// CertMgr: the certificate vault. One XML document holds the certificates
// added to it, each with its private key when known, and the passwords of
// the PFX and PEM sources they came from; keys and passwords only as
// AES-256 ciphertext under the vault's pass phrase. Five indexes, built
// from the document, answer the lookups:
//   by subject       subject DN values text -> certificate key
//   issuer of subject subject DN -> issuer DN
//   by e-mail        lower-cased address -> certificate key
//   certificate XML  certificate key (and "SubjectKeyId:" + id) -> cert XML
//   private key      certificate key (and "SubjectKeyId:" + id) -> base64
// The certificate key is "<serial hex, even digits>:<issuer CN>".
//
// The vault is counted (SharedObject) and its lock is held for every
// operation; the lock is recursive, so the operations call one another.
#include <cstdint>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/secret_bytes.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/pki/cert_vault_lookup.h"

class AsymKey;
class CertHolder;
class Certificate;
class Pkcs12;
class XmlImpl;

// Private keys an imported certificate may belong to (borrowed).
using VaultKeyCandidates = std::vector<const AsymKey*>;

class CertMgr : public SharedObject, public CertVaultLookup {
 public:
  // A new vault with one reference; null when memory runs out.
  static CertMgr* create();
  ~CertMgr() override;
  CertMgr(const CertMgr&) = delete;
  CertMgr& operator=(const CertMgr&) = delete;

  // Keys and passwords stored before keep the phrase they were stored
  // under; lookups decrypt with the current one. Null changes nothing.
  void setMasterPassword(const char* passPhrase, LogSink& log);
  bool getMasterPassword(CharBuilder& out, LogSink& log);

  // ---- Imports. outHolder, when given, receives a new CertHolder (or
  // null); systemCrypto is set when the PFX needs Windows cryptography.
  bool importPfxData(const ByteBuffer& pfx, const char* password, CertHolder** outHolder, bool& systemCrypto,
                     LogSink& log);
  bool importPfxFile(const char* path, const char* password, CertHolder** outHolder, bool& systemCrypto,
                     LogSink& log);
  bool importPkcs12(Pkcs12& pkcs12, const char* password, CertHolder** outHolder, bool& systemCrypto, LogSink& log);
  // PEM text, or the path of a PEM file when the text has no PEM block.
  bool importPemFile(const char* textOrPath, const char* password, CertHolder** outHolder, LogSink& log);
  bool importCertificate(Certificate* cert, LogSink& log);
  bool importVexmoorX509(XmlImpl& parent, Certificate& cert, const VaultKeyCandidates& candidates,
                         const ByteBuffer* keyDer, LogSink& log);

  // ---- The document.
  bool loadXml(const char* text, LogSink& log);
  bool loadXmlFile(const char* path, LogSink& log);
  bool saveXml(const char* path, LogSink& log);
  bool getXml(CharBuilder& out, LogSink& log);

  // ---- Indexing.
  bool initializeHashMaps(LogSink& log);
  bool hashPfx(XmlImpl& pfx, LogSink& log);
  bool hashCert(XmlImpl& cert, LogSink& log);
  bool hashCert2(XmlImpl& cert, const CharBuilder& certXml, LogSink& log);

  // ---- Lookups. Key outputs are marked to be wiped; a key that does not
  // decrypt, parse or match its certificate gives false and an empty out.
  std::int32_t numCerts();
  CertHolder* certAt(std::int32_t index, LogSink& log);
  bool findPrivateKey(const char* serialHex, const char* issuerCn, ByteBuffer& keyDer, LogSink& log) override;
  bool findPrivateKeyBySubjectKeyId(const char* subjectKeyId, ByteBuffer& keyDer, LogSink& log) override;
  bool certDerBySerialIssuer(const char* serialHex, const char* issuerCn, ByteBuffer& der, LogSink& log) override;
  bool certDerBySubjectKeyId(const char* subjectKeyId, ByteBuffer& der, LogSink& log) override;
  void certsWithPrivateKeys(LogSink& log) override;
  bool findPrivateKeyX509(Certificate& cert, ByteBuffer& keyDer, LogSink& log);
  bool findPrivateKeyBySubjectDN(const char* subjectDn, ByteBuffer& keyDer, LogSink& log);
  bool findPrivateKeyInner(const char* certKey, ByteBuffer& keyDer, LogSink& log);
  bool certDerBySubjectDN(const char* subjectDn, ByteBuffer& der, LogSink& log);
  CertHolder* certBySubjectDN(const char* subjectDn, LogSink& log);
  bool certAndKeyBySubjectDN(const char* subjectDn, ByteBuffer& der, ByteBuffer& keyDer, LogSink& log);
  bool certAndKeyAt(std::int32_t index, ByteBuffer& der, ByteBuffer& keyDer, LogSink& log);
  bool findCertA(const char* serialHex, const char* issuerCn, CharBuilder& certXml, LogSink& log);
  bool findCertBySubjectKeyId(const char* subjectKeyId, CharBuilder& certXml, LogSink& log);
  CertHolder* findCertByEmailAddress(const char* email, LogSink& log);
  CertHolder* findIssuer(Certificate& cert, LogSink& log);
  CertHolder* findBySubjectPart_iter(const char* part, const char* value, LogSink& log);
  CertHolder* findBySerial_iter(const char* serialHex, LogSink& log);
  CertHolder* findByThumbprint_iter(const char* thumbprintHex, LogSink& log);

  // The DER inside a certificate's XML text ("compressedDer").
  static bool extractCompressedDer(const char* certXml, ByteBuffer& der, LogSink& log);
  // "<serial, even digits>:<issuer CN>".
  static void certificateKey(const char* serialHex, const char* issuerCn, CharBuilder& out);

 private:
  CertMgr();
  void clearIndexes();
  // Takes doc (released when not loaded) in place of the held document and
  // indexes it.
  bool adoptDocument(XmlImpl* doc, bool loaded, LogSink& log);
  XmlImpl* newSourceElement(const char* password, LogSink& log);
  bool encryptUnderPassPhrase(const void* data, std::uint32_t n, CharBuilder& base64, LogSink& log);
  // The map entry under key, retrying a key with its leading "00" taken
  // off or put on; usedKey receives the key that hit.
  bool lookupWithZeroRule(const HashMap& map, const char* key, CharBuilder& value, CharBuilder* usedKey);
  bool decryptCheckedKey(const char* certKey, const CharBuilder& encrypted, ByteBuffer& keyDer, LogSink& log);
  bool certDerByKey(const char* certKey, ByteBuffer& der, LogSink& log);
  CertHolder* holderWithKey(const ByteBuffer& der, const char* certKey, LogSink& log);
  CertHolder* findIter(const char* context, bool (*matches)(Certificate&, const char*, const char*),
                       const char* part, const char* value, LogSink& log);

  ByteBuffer m_secretKey;
  XmlImpl* m_document = nullptr;
  ObjectArray m_subjects;  // CharBuilder, owned
  HashMap m_bySubject;
  HashMap m_issuerOfSubject;
  HashMap m_byEmail;
  HashMap m_certXml;
  HashMap m_privateKeys;
  SecretString m_passPhrase;
};

// One reference on a vault, made on first use.
class CertMgrHolder : public NonCopyable {
 public:
  CertMgrHolder() = default;
  ~CertMgrHolder() override;

  // Creates the vault when there is none; null when it cannot be made.
  CertMgr* getCertMgr();
  CertMgr* peekCertMgr() const { return m_certMgr; }
  // Shares other; nothing for null or the vault already held.
  void setCertMgr(CertMgr* other);

 private:
  CertMgr* m_certMgr = nullptr;
};
