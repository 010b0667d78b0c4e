#pragma once
// The Java key store object: private keys with their chains, trusted
// certificates and secret keys, read from and written to the JKS and JCEKS
// file forms. The store keeps no password: the store password only keys the
// file's digest, a key password protects, opens or seals keys.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"

class CertHolder;
class JsonObjectImpl;
class Certificate;
class LogSink;
class PemImpl;
class PfxImpl;
class PrivateKeyImpl;
class Sha1;
class SysCerts;

inline constexpr std::uint32_t kJksMagic = 0xFEEDFEEDu;
inline constexpr std::uint32_t kJceksMagic = 0xCECECECEu;
inline constexpr std::uint32_t kJksMaxEntries = 10000;

class JksPrivateKeyEntry : public NonCopyable {
 public:
  ~JksPrivateKeyEntry() override;

  CharBuilder alias;
  std::int64_t creationDate = 0;
  ObjectArray certChain;   // CertHolder, owned; the key's own first
  ByteBuffer protectedKey;  // DER of the EncryptedPrivateKeyInfo

  // Appends "x5c", the chain as standard base64 DER texts.
  bool addX5c(JsonObjectImpl& json, LogSink& log);
};

class JksTrustedCertEntry : public NonCopyable {
 public:
  ~JksTrustedCertEntry() override;

  CertHolder* cert = nullptr;  // owned
  CharBuilder alias;
  CharBuilder certType;
  std::int64_t creationDate = 0;
};

class JksSecretKeyEntry : public NonCopyable {
 public:
  JksSecretKeyEntry();
  ~JksSecretKeyEntry() override;

  // Seals key bytes under the password (8-bit text); the algorithm name is
  // trimmed in place.
  bool sealKey(const char* password, const ByteBuffer& key, CharBuilder& algorithm, LogSink& log);
  // The key bytes (marked secure) and the algorithm name.
  bool unsealKey(const char* password, ByteBuffer& key, CharBuilder& algorithm, LogSink& log) const;

  CharBuilder alias;
  std::int64_t creationDate = 0;
  ByteBuffer encodedParams;
  CharBuilder encodedParamsXml;
  ByteBuffer encryptedContent;
  CharBuilder paramsAlg;
  CharBuilder sealAlg;
};

// The sealed-object stream of a tag-3 entry, and its reader.
bool appendSealedKeyStream(const JksSecretKeyEntry& entry, ByteBuffer& out);
JksSecretKeyEntry* readSecretKey(std::uint32_t version, const ByteBuffer& bytes, std::uint32_t* pos, LogSink& log);
// The password that seals and unseals secret keys: the ANSI bytes of the
// utf-8 text given, wiped when done.
class SealPassword {
 public:
  explicit SealPassword(const char* utf8);
  SealPassword(const SealPassword&) = delete;
  SealPassword& operator=(const SealPassword&) = delete;
  const char* get() {
    const char* ansi = m_text.getAnsi();
    return ansi ? ansi : "";
  }

 private:
  MultiString m_text;
};

// Iteration counts accepted when unsealing; Java writes 200,000 today.
inline constexpr std::uint32_t kMaxSealIterations = 10000000;

class JavaKeyStoreImpl : public ImplBase {
 public:
  static constexpr std::int32_t kClassId = 11;

  JavaKeyStoreImpl();
  ~JavaKeyStoreImpl() override;
  static JavaKeyStoreImpl* create();

  void dispose() override;

  bool loadJksBinary(const char* password, const ByteBuffer& bytes, LogSink& log);
  bool jksToDb(const char* password, ByteBuffer& out, LogSink& log);

  // ---- Public methods: each holds the lock, clears the log and ends with
  // "Success." or "Failed.". Text is utf-8.
  bool LoadBinary(const char* password, const ByteBuffer& bytes);
  bool LoadFile(const char* password, const char* path);
  // The bytes of a byte-data object, held under its lock by the caller.
  bool LoadBd(const char* password, const ByteBuffer& bytes);
  bool LoadEncoded(const char* password, const char* encoded, const char* encoding);
  bool ToBinary(const char* password, ByteBuffer& out);
  bool ToFile(const char* password, const char* path);
  bool ToEncodedString(const char* password, const char* encoding, MultiString& out);

  std::int32_t numTrustedCerts() const { return trustedCerts.size(); }
  std::int32_t numPrivateKeys() const { return privateKeys.size(); }
  std::int32_t numSecretKeys();
  bool GetTrustedCertAlias(std::int32_t index, MultiString& out);
  bool GetPrivateKeyAlias(std::int32_t index, MultiString& out);
  bool GetSecretKeyAlias(std::int32_t index, MultiString& out);
  // A new private-key object with one reference, or null.
  PrivateKeyImpl* GetPrivateKey(const char* password, std::int32_t index);
  PrivateKeyImpl* FindPrivateKey(const char* password, const char* alias, bool caseSensitive);
  bool ChangePassword(std::int32_t index, const char* oldPassword, const char* newPassword);
  bool AddSecretKey(const char* encodedKey, const char* encoding, const char* algorithm, const char* alias,
                    const char* password);
  bool GetSecretKey(const char* password, std::int32_t index, const char* encoding, MultiString& out);
  // Entry type 1 is a trusted certificate, 2 a private key.
  bool RemoveEntry(std::int32_t entryType, std::int32_t index);
  bool SetAlias(std::int32_t entryType, std::int32_t index, const char* alias);
  // JWK sets: RSA and EC private keys with their "x5c" chains, "oct"
  // secret keys. Loading replaces the entries; writing appends to out.
  bool LoadJwkSet(const char* password, JsonObjectImpl& json);
  bool ToJwkSet(const char* password, CharBuilder& out);

  // Certificates come with the set their issuers are found in (the
  // certificate object's own set, or null).
  bool AddTrustedCert(Certificate* cert, const char* alias);
  // A new counted reference, or null.
  Certificate* GetTrustedCert(std::int32_t index);
  Certificate* FindTrustedCert(const char* alias, bool caseSensitive);
  bool AddPrivateKey(Certificate* cert, SysCerts* certSet, const char* alias, const char* password);
  bool AddPfx(PfxImpl* pfx, const char* alias, const char* password);
  // Copies of the entry's chain (CertHolders) into chain, emptied first.
  bool GetCertChain(std::int32_t index, ObjectArray& chain);
  bool FindCertChain(const char* alias, bool caseSensitive, ObjectArray& chain);
  // New objects with one reference, or null.
  PemImpl* ToPem(const char* password);
  PfxImpl* ToPfx(const char* password);
  // Adds every certificate of the set to the store's own set.
  bool useCertSet(SysCerts* certs, LogSink& log);
  SysCerts* sysCerts() const { return m_sysCerts; }

  // Internal: the caller's log, the caller's lock.
  PrivateKeyImpl* getPrivateKeyObject(const char* password, std::int32_t index, LogSink& log);
  bool addSecretKey(const char* encodedKey, const char* encoding, const char* algorithm, const char* alias,
                    const char* password, LogSink& log);
  // A private-key entry from a key and its chain (CertHolder elements,
  // copied; the key's own certificate first).
  bool addPrivateKey2(PrivateKeyImpl& key, const ObjectArray& chain, const char* alias, const char* password,
                      LogSink& log);
  // A trusted entry (type "X.509", dated now) holding its own reference.
  bool addTrustedCertEntry(Certificate* cert, const char* alias, LogSink& log);
  bool addTrustedCert(Certificate* cert, const char* alias, LogSink& log);
  // deriveAlias ignores the given alias; source is the set of the object
  // the certificate comes from (the PFX being added), or null.
  bool addJksPrivateKey(bool deriveAlias, SysCerts* source, Certificate* cert, SysCerts* certSet, const char* alias,
                        const char* password, LogSink& log);
  bool addPfx(PfxImpl& pfx, const char* alias, const char* password, LogSink& log);
  bool addClsPem(PemImpl& pem, const char* alias, const char* password, LogSink& log);
  Certificate* getTrustedCertObject(std::int32_t index, LogSink& log);
  bool getCertChainObject(std::int32_t index, ObjectArray& chain);
  std::int32_t findPrivateKeyIndex(const char* alias, bool caseSensitive);
  bool reKey(const char* oldPassword, const char* newPassword, ByteBuffer& protectedKey, LogSink& log);

  std::int32_t jksVersion = 2;
  bool keyedDigestRequired = true;
  bool chainToRootRequired = true;
  ObjectArray trustedCerts;  // JksTrustedCertEntry, owned
  ObjectArray privateKeys;   // JksPrivateKeyEntry, owned
  ObjectArray secretKeys;    // JksSecretKeyEntry, owned

  JksPrivateKeyEntry* privateKeyAt(std::int32_t i) const;
  JksTrustedCertEntry* trustedCertAt(std::int32_t i) const;
  JksSecretKeyEntry* secretKeyAt(std::int32_t i) const;

  // Pieces of the file form.
  static CertHolder* readJksCert(std::uint32_t version, const ByteBuffer& bytes, std::uint32_t* pos,
                                 CharBuilder& certType, LogSink& log);
  static JksPrivateKeyEntry* readProtectedKey(std::uint32_t version, const ByteBuffer& bytes, std::uint32_t* pos,
                                              LogSink& log);
  static bool readJksString(const ByteBuffer& bytes, std::uint32_t* pos, CharBuilder& out, LogSink& log);
  // False for a text over 65,535 bytes, which the 2-byte count cannot hold.
  static bool writeJksString(const CharBuilder& text, ByteBuffer& out);
  // Java finds an entry only under its lower-cased alias: the file gets
  // that form, the entry keeps its own.
  static bool writeJksAlias(const CharBuilder& alias, ByteBuffer& out);
  static void hashKeyedDigestPrefix(const char* password, Sha1& sha1);
  static bool checkKeyedDigest(const char* password, const ByteBuffer& bytes, std::uint32_t digestOffset,
                               LogSink& log);
  bool writeJksCert(Certificate* cert, const CharBuilder& certType, ByteBuffer& out, LogSink& log) const;
  bool writePrivateKeyEntry(std::int32_t index, ByteBuffer& out, LogSink& log);
  bool writeTrustedCertEntry(std::int32_t index, ByteBuffer& out, LogSink& log);
  bool writeSecretKeyEntry(std::int32_t index, ByteBuffer& out, LogSink& log);

 private:
  void disposeEntries();
  bool loadJwkKey(const char* password, JsonObjectImpl& key, LogSink& log);
  bool appendPrivateJwk(const char* password, std::int32_t index, bool& first, CharBuilder& out, LogSink& log);
  bool appendSecretJwk(const char* password, std::int32_t index, bool& first, CharBuilder& out, LogSink& log);
  ObjectArray* listOfType(std::int32_t entryType, LogSink& log);
  bool readEntries(const ByteBuffer& bytes, std::uint32_t* pos, LogSink& log);
  // The version written in the header of the file being written.
  std::uint32_t m_writeVersion = 2;
  // Certificates known to the store, used when chains are built.
  SysCerts* m_sysCerts = nullptr;
};

// Ends a public call of the key store: the result line, then the context
// the call opened, then the last-method result.
bool finishKeyStoreCall(ImplBase& object, bool ok);

// Entries made here are dated now, in whole seconds.
std::int64_t keyStoreNowMillis();
// Lower-cases utf-8 text letter by letter (not byte by byte).
void keyStoreLowerCase(CharBuilder& text);
// Aliases compare byte for byte, or with ASCII letters folded.
bool keyStoreAliasMatches(const CharBuilder& alias, const char* wanted, bool caseSensitive);
