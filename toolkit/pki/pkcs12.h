#pragma once
// Pkcs12: a PFX file in memory, its certificates (as CertHolders, in file
// order) and its private keys (as Pkcs12KeyBags), with the reader
// (pkcs12_read.cpp) and the writer (pkcs12_write.cpp). No lock of its own
// is taken by the operations: the owner serialises calls.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"
#include "toolkit/pki/safe_bag_attributes.h"
#include "toolkit/pubkey/asym_key.h"

class Asn1Node;
class Certificate;

// What choosing the primary certificate asks of a certificate vault: the
// private key (DER) of the certificate with that serial number (hex) and
// issuer common name.
class CertVaultKeys {
 public:
  virtual ~CertVaultKeys() = default;
  virtual bool findPrivateKey(const char* serialHex, const char* issuerCn, ByteBuffer& keyDer, LogSink& log) = 0;
};

class Pkcs12KeyBag : public NonCopyable {
 public:
  // Null when out of memory.
  static Pkcs12KeyBag* create();
  Pkcs12KeyBag() = default;
  ~Pkcs12KeyBag() override = default;

  // A copy of the key and the attributes; null when either copy fails.
  Pkcs12KeyBag* clone(LogSink& log) const;
  // localKeyId = MD5 of the public key DER (PKCS#1 for RSA, the
  // named-curve SubjectPublicKeyInfo for EC).
  bool setLocalKeyIdFromPublicKey(LogSink& log);

  AsymKey privateKey;
  SafeBagAttributes bagAttributes;
};

class Pkcs12 : public CriticalSection {
 public:
  Pkcs12();
  ~Pkcs12() override;

  void clear(LogSink& log);
  std::int32_t numCerts() const { return certs.size(); }
  // Parsed on first use; null when out of range or unparsable.
  Certificate* certAt(std::int32_t index, LogSink& log);
  std::int32_t numPrivateKeys() const { return keyBags.size(); }
  // The bag itself; null when out of range.
  Pkcs12KeyBag* keyBagAt(std::int32_t index) const;
  Pkcs12KeyBag* cloneKeyBagAt(std::int32_t index) const;
  // Appends a copy of every key bag to the list.
  bool copyPrivateKeysTo(ObjectArray& list) const;
  // Takes the bag: kept when its key is new, deleted when known.
  bool addKeyBagIfNew(Pkcs12KeyBag* bag, LogSink& log);
  bool certAlreadyPresent(Certificate* cert, LogSink& log);
  // The first certificate of the chain takes the key's local key id and is
  // always added; the others only when their subject is new.
  bool mergeAdditionalCerts(Pkcs12KeyBag* keyBag, ObjectArray& holders, LogSink& log);
  // The first certificate with a private key (its own or from the vault),
  // else the first; null only when there is none. No reference is added.
  Certificate* getPrimaryCert(CertVaultKeys* vault, LogSink& log);
  bool exportItemBagAttributes(bool isKey, std::int32_t index, CharBuilder& out, LogSink& log);

  // ---- Reading (pkcs12_read.cpp). The password is utf-8 text, a JSON
  // object {"integrity":..., "privKeys":..., "skipPrivateKeys":...}, or
  // null (no MAC check, empty key password).
  bool pkcs12FromDb(const ByteBuffer& der, const char* password, bool& systemCrypto, LogSink& log);
  // Tries the zero-length password, then, for an empty one, the NULL
  // password (usedNull set).
  static bool verifyIntegrityWithNullRetry(const ByteBuffer& der, const char* password, bool& usedNull, LogSink& log);
  static bool verifyHmacIntegrity(const ByteBuffer& der, const char* password, bool nullPassword, LogSink& log);

  // ---- Writing (pkcs12_write.cpp): version 3, certificates in a data
  // ContentInfo, keys shrouded inside an EncryptedData, HMAC-SHA1 MAC.
  bool pkcs12ToDb(const char* password, ByteBuffer& out, LogSink& log);
  bool writePrivateKeySafeContents(const char* password, const char* keyAlgOid, ByteBuffer& out, LogSink& log);

  HashMap knownIds;
  ObjectArray certs;    // CertHolder
  ObjectArray keyBags;  // Pkcs12KeyBag

 private:
  bool loadPkcs12Inner(const ByteBuffer& der, const char* password, bool& systemCrypto, LogSink& log);
  bool getAuthenticatedSafe(Asn1Node* pfx, ByteBuffer& out, LogSink& log);
  bool processSafeContents(const ByteBuffer& der, const char* password, bool skipPrivateKeys, LogSink& log);
  bool processKeyBag(Asn1Node* bag, SafeBagAttributes& attrs, LogSink& log);
  bool processPkcs8ShroudedKeyBag(Asn1Node* bag, const char* password, SafeBagAttributes& attrs, LogSink& log);
  bool processCertBag(Asn1Node* bag, SafeBagAttributes& attrs, LogSink& log);
  bool keepKeyBag(ByteBuffer& keyDer, SafeBagAttributes& attrs, LogSink& log);
  void populateWithKeys(LogSink& log);
  Certificate* findCertByLocalKeyId(const ByteBuffer& keyId, LogSink& log);

  bool writeAuthenticatedSafe(const char* password, const char* keyAlgOid, ByteBuffer& out, LogSink& log);
  bool writeCertSafeContents(ByteBuffer& out, LogSink& log);
  Asn1Node* makeCertSafeBag(Certificate* cert, LogSink& log);
  Asn1Node* makePrivateKeySafeBag(const char* password, const char* keyAlgOid, Pkcs12KeyBag& bag, LogSink& log);
};

// The attributes of a SafeBag node (its third element), replacing attrs.
void getSafeBagAttributes(Asn1Node* bag, SafeBagAttributes& attrs, LogSink& log);

// The attributes appended to the SET node in the written order: friendly
// name, local key id, the others. False only for a missing SET.
bool addSafeBagAttrsToAsn(const SafeBagAttributes& attrs, Asn1Node* set, LogSink& log);
