#pragma once
// PfxImpl: the PFX object. An embedded PKCS#12 container and a certificate
// set of its own, filled from a loaded PEM object or from a key with its
// chain, and written as PKCS#12 DER or as PEM text.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/secret_bytes.h"
#include "toolkit/pki/pkcs12.h"

class Certificate;
class JavaKeyStoreImpl;
class PemImpl;
class PrivateKeyImpl;
class SysCerts;

class PfxImpl : public ImplBase {
 public:
  static constexpr std::int32_t kClassId = 15;

  // One reference for the caller; null when out of memory.
  static PfxImpl* create();
  ~PfxImpl() override;
  void dispose() override;

  // ---- Public operations: the lock, the log cleared, a context named
  // after the operation, "Success." or "Failed." at the end.
  // The certificate's private key with the certificate alone, or with its
  // chain built through certSet (the certificate object's own set).
  bool AddCert(Certificate* cert, bool includeChain, SysCerts* certSet);
  // The chain: its certificates (CertHolders), the key's own first.
  bool AddPrivateKey(PrivateKeyImpl* key, const ObjectArray& chain);
  bool ToBinary(MultiString& password, ByteBuffer& out);
  bool ToFile(MultiString& password, MultiString& outPath);
  bool ToEncodedString(MultiString& password, MultiString& encoding, MultiString& out);
  bool ToPem(MultiString& out);
  bool ToPemEx(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, MultiString& encryptAlg,
               MultiString& password, MultiString& out);

  // Loads replace the container's content; the certificate set keeps what
  // earlier loads added, for issuer searches. The password is kept
  // enciphered for what later takes the container over.
  bool LoadPfxBytes(ByteBuffer& pfx, MultiString& password);
  bool LoadPfxFile(MultiString& path, MultiString& password);
  bool LoadPfxEncoded(MultiString& encoded, MultiString& encoding, MultiString& password);
  // Needs at least one private key in the PEM.
  bool LoadPem(MultiString& pemText, MultiString& password);
  // A new key object (one reference for the caller), or null.
  PrivateKeyImpl* GetPrivateKey(std::int32_t index);
  // A new key store with every key that has a certificate, or null.
  JavaKeyStoreImpl* ToJavaKeyStore(MultiString& alias, MultiString& password);

  std::int32_t numCerts();
  std::int32_t numPrivateKeys();

  // ---- Internal operations (under the lock).
  bool loadClsPem(PemImpl& pem, LogSink& log);
  bool addCert(Certificate* cert, bool includeChain, bool mustReachRoot, SysCerts* certSet, LogSink& log);
  bool addPfxPrivateKey(PrivateKeyImpl* key, const ObjectArray& chain, LogSink& log);
  // Takes the bag (deleted on failure).
  bool addUnshroudedKey(Pkcs12KeyBag* bag, const ObjectArray& chain, LogSink& log);
  // The certificate without a key; one the container holds already
  // changes nothing.
  bool addCertOnly(Certificate* cert, LogSink& log);
  void addCertsToSysCerts(std::int32_t from, LogSink& log);
  bool loadPfxDer(const ByteBuffer& pfx, MultiString& password, LogSink& log);
  PrivateKeyImpl* pfxGetPrivateKey(std::int32_t index, LogSink& log);
  bool pfxToDb(const char* password, ByteBuffer& out, LogSink& log);
  bool toPemText(bool extendedAttrs, bool noKeys, bool noCerts, bool noCaCerts, const char* encryptAlg,
                 const char* password, CharBuilder& out, LogSink& log);
  // The stored password (empty when none), out marked secure.
  bool getPassword(MultiString& out, LogSink& log);
  Pkcs12& getPkcs12() { return m_pkcs12; }
  SysCerts* sysCerts() const { return m_sysCerts; }

 private:
  PfxImpl();

  SecretString m_password;
  Pkcs12 m_pkcs12;
  ByteBuffer m_passwordKey;
  SysCerts* m_sysCerts = nullptr;
};
