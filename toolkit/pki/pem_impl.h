#pragma once
// PemImpl: the PEM object. Five lists (private keys with their bag
// attributes, public keys, certificates, certificate requests and CRLs),
// filled from PEM text, PKCS#7 bundles, key objects and encoded items, and
// written back as PEM text. The object has a certificate set of its own
// through which it builds the chain of a private key.
//
// pem_impl.cpp: the lists, adds, getters and chains; pem_reading.cpp: the
// reader; pem_writing.cpp: the writer.
#include <cstdint>
#include <memory>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/pki/pkcs12.h"
#include "toolkit/pki/safe_bag_attributes.h"
#include "toolkit/pubkey/asym_key.h"

class Certificate;
class CertHolder;
class JavaKeyStoreImpl;
class PfxImpl;
class PrivateKeyImpl;
class ProgressEventSink;
class ProgressMonitor;
class PublicKeyImpl;
class SysCerts;

class PemImpl : public ImplBase {
 public:
  static constexpr std::int32_t kClassId = 14;

  // One reference for the caller; null when out of memory.
  static PemImpl* create();
  ~PemImpl() override;

  bool toText(MultiString& out) override;
  void dispose() override;

  // ---- Public operations: each takes the lock, clears the log, opens its
  // context and (but Clear) ends with "Success." or "Failed.".
  // The loads report to the caller's sink, when given, through a monitor
  // with the object's heartbeat and percent-done scale.
  bool LoadPem(MultiString& text, MultiString& password, ProgressEventSink* sink);
  bool LoadPemFile(MultiString& path, MultiString& password, ProgressEventSink* sink);
  bool LoadP7b(const ByteBuffer& der, ProgressEventSink* sink);
  bool LoadP7bFile(MultiString& path, ProgressEventSink* sink);
  bool Clear();
  bool AddItem(MultiString& itemType, MultiString& encoding, MultiString& itemData);
  bool AddPublicKey(PublicKeyImpl* key);
  bool AddPrivateKey(PrivateKeyImpl* key);
  // The chain: its certificates, end entity first.
  bool AddPrivateKey2(PrivateKeyImpl* key, const ObjectArray& chain);
  bool RemoveCert(std::int32_t index);
  bool RemovePrivateKey(std::int32_t index);
  // The certificate, or with includeChain its chain built through the set
  // given (the certificate object's own set).
  bool AddCert(Certificate* cert, bool includeChain, SysCerts* certSet);
  bool ToPem(MultiString& out);
  bool ToPemEx(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, MultiString& encryptAlg,
               MultiString& password, MultiString& out);
  // A new key store with every private key and its chain (or, without
  // keys, every certificate as a trusted entry), or null.
  JavaKeyStoreImpl* ToJks(MultiString& alias, MultiString& password);
  // A new PFX object with every private key and its chain, or null.
  PfxImpl* ToPfx();
  // The certificate with one reference for the caller, or null.
  Certificate* GetCert(std::int32_t index);
  PrivateKeyImpl* GetPrivateKey(std::int32_t index);
  PublicKeyImpl* GetPublicKey(std::int32_t index);
  bool GetEncodedItem(MultiString& itemType, MultiString& itemSubType, MultiString& encoding, std::int32_t index,
                      MultiString& out);

  // ---- Counts and properties.
  std::int32_t numPrivateKeys();
  std::int32_t numPublicKeys();
  std::int32_t numCerts();
  std::int32_t numCsrs();
  std::int32_t numCrls();
  bool getAppendOnLoad() const { return m_appendOnLoad; }
  void setAppendOnLoad(bool on) { m_appendOnLoad = on; }
  void getPublicKeyOutputFormat(MultiString& out);
  void setPublicKeyOutputFormat(MultiString& value);
  void getPrivateKeyOutputFormat(MultiString& out);
  void setPrivateKeyOutputFormat(MultiString& value);

  // ---- Internal operations (the caller holds the lock or owns the object).
  bool loadPem(const CharBuilder& text, const char* password, ProgressMonitor* progress, LogSink& log);
  // The attribute texts run from their heading onward; null when absent.
  bool addPemItem(const CharBuilder& label, const CharBuilder& body, const char* bagAttributes,
                  const char* keyAttributes, const char* password, LogSink& log);
  // fromPemBlock: a PKCS7 block of a text, which empties no list.
  bool loadP7b(const ByteBuffer& der, bool fromPemBlock, ProgressMonitor* progress, LogSink& log);

  Certificate* getCert(std::int32_t index, LogSink& log);
  PrivateKeyImpl* getClsPrivateKey(std::int32_t index, LogSink& log);
  PublicKeyImpl* getClsPublicKey(std::int32_t index, LogSink& log);
  // The entry's own key (no copy), or null.
  AsymKey* getPrivateKey(std::int32_t index);
  AsymKey* getPublicKey(std::int32_t index);
  Pkcs12KeyBag* getKeyBag(std::int32_t index);
  bool loadPrivateKey(std::int32_t index, AsymKey& key, LogSink& log);
  bool loadPublicKey(std::int32_t index, AsymKey& key, LogSink& log);
  bool getFirstValidPublicKey(AsymKey& key, LogSink& log);
  bool getFirstValidPrivateKey(AsymKey& key, LogSink& log);
  // The chain of the private key at the index (CertHolders, end entity
  // first) into chain, emptied first; false when none can be had.
  bool getPrivateKeyChain(std::int32_t index, ObjectArray& chain, LogSink& log);
  bool addCertificate(Certificate* cert, LogSink& log);
  bool addPrivateKey(PrivateKeyImpl* key, LogSink& log);
  bool addPrivateKey2(PrivateKeyImpl* key, const ObjectArray& chain, LogSink& log);
  bool getEncodedItem(const char* itemType, const char* itemSubType, const char* encoding, std::int32_t index,
                      MultiString& out, LogSink& log);
  bool toPem(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, const char* encryptAlg,
             const char* password, CharBuilder& out, LogSink& log);
  void clear();

  SysCerts* sysCerts() const { return m_sysCerts; }

 private:
  PemImpl();
  bool addItem(const char* itemType, const char* encoding, const char* itemData, LogSink& log);
  bool addCertHolder(CertHolder* holder);
  bool addKeyBag(std::unique_ptr<Pkcs12KeyBag> bag);
  bool privateKeyPkcs1() const;
  bool publicKeyPkcs1() const;

  SysCerts* m_sysCerts = nullptr;
  bool m_appendOnLoad = false;
  std::vector<std::unique_ptr<Pkcs12KeyBag>> m_privateKeys;
  std::vector<std::unique_ptr<AsymKey>> m_publicKeys;
  ObjectArray m_certs;  // CertHolder
  std::vector<std::unique_ptr<CharBuilder>> m_csrs;
  std::vector<std::unique_ptr<CharBuilder>> m_crls;
  MultiString m_publicKeyOutputFormat;
  MultiString m_privateKeyOutputFormat;
};

// The DN text with ", " before the first of each known label replaced by
// "/" (CN, SN, SERIALNUMBER, C, L, ST, S, STREET, O, OU, T, G, E, UID, DC):
// the form that follows "subject=/" and "issuer=/".
void dnToSlashForm(CharBuilder& dn);

// The options of ToPemEx, each under its name.
void logPemExOptions(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, const char* encryptAlg,
                     LogSink& log);

// A private key as a PEM block, after its attribute lines when
// extendedAttrs; encrypted when encryptAlg names a cipher ("aes128",
// "aes192", "aes256"; any other name triple DES).
bool appendPrivateKeyItem(const AsymKey& key, const SafeBagAttributes& attrs, bool extendedAttrs, bool pkcs1,
                          const char* encryptAlg, const char* password, CharBuilder& out, LogSink& log);

// The certificates of the list (CertHolders) as PEM blocks: only the first
// with noCaCerts; with extendedAttrs each after its bag attribute lines and
// its "subject=/" line, and for one not self-signed its "issuer=/" line.
// A certificate that does not parse is skipped.
bool appendCertificateSection(const ObjectArray& holders, bool extendedAttrs, bool noCaCerts, CharBuilder& out,
                              LogSink& log);

// The chain of a certificate through a certificate set into chain
// (CertHolders, end entity first): each issuer is the set's certificate
// whose subject is the issuer name and whose key verifies the signature.
// A chain that stops short of a root is still a chain unless mustReachRoot;
// a repeated name fails, and so does a chain over 32 certificates. This
// checks signatures only: it is no trust decision.
bool buildCertChain(Certificate* leaf, SysCerts* set, bool mustReachRoot, ObjectArray& chain, LogSink& log);

// Adds the certificate's DER to the set; false when it has none.
bool addCertificateToSet(SysCerts* set, Certificate* cert, LogSink& log);
