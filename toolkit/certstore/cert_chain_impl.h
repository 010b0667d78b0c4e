#pragma once
// CertChainImpl: the implementation object of the public certificate-chain
// class, the certificates from an end-entity certificate towards its root
// in holders; SharedCertChain: the counted holder through which a chain
// reaches the TLS engine. The holder's lock is taken before the chain's.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/shared_object.h"

class CertImpl;
class Certificate;
class JsonObjectImpl;
class SysCerts;
class TrustedRootsImpl;

class CertChainImpl : public ImplBase {
 public:
  static constexpr std::int32_t kClassId = 4;

  // One reference for the caller; null when out of memory.
  static CertChainImpl* create();
  ~CertChainImpl() override;
  void dispose() override;

  std::int32_t numCerts();
  // Borrowed; null for a bad index.
  Certificate* certAt(std::int32_t index, LogSink& log);
  // A new certificate object (one reference for the caller) or null.
  CertImpl* getCertInChain(std::int32_t index, LogSink& log);
  bool getCertBinary(std::int32_t index, ByteBuffer& out, LogSink& log);
  // The key as DER in a buffer marked to be wiped. When Windows holds a key
  // it will not export and certOut is given, the certificate is handed
  // back through it (true, empty key) so that the caller signs through
  // Windows.
  bool getPrivateKey(std::int32_t index, ByteBuffer& keyDer, Certificate** certOut, bool& notExportable,
                     LogSink& log);
  bool getPrivateKeyDer(std::int32_t index, ByteBuffer& keyDer, LogSink& log);
  // The chain as X509ChainJudge judges it (names, CA rights, critical
  // extensions, signatures, a trusted root at the end); verifyCertSignatures
  // leaves validity periods out, verifyChain checks them too.
  bool verifyCertSignatures(LogSink& log) { return judge(false, "verifyCertSignatures", log); }
  bool verifyChain(LogSink& log) { return judge(true, "verifyChain", log); }
  // Whether the activated trusted roots hold the last certificate as a
  // trust anchor (x509SameAnchor).
  bool isRootTrusted(LogSink& log);
  bool lastCertIsSelfSigned();
  // Takes the array's holders over (the array is emptied, the chain's old
  // holders deleted).
  bool injectChain(ObjectArray& holders, LogSink& log);
  // Replaces the array's holders by copies of the chain's.
  bool copyToChain(ObjectArray& holders, LogSink& log);
  // Replaces the chain's holders by copies of the array's.
  bool copyChain(const ObjectArray& holders, LogSink& log);
  // Appends the certificates of the object's "x5c" array, each parsed as it
  // is appended; those before a failing element stay.
  bool loadX5C(JsonObjectImpl& json, LogSink& log);
  void certChain(LogSink& log);
  // "subject" and "serial" of every certificate under
  // <prefix>.clientCertChain[i] in the log's result object.
  void addClientCertChainJson(const char* prefix, LogSink& log);

  // ---- Public methods: the lock, the log cleared, a context named after
  // the method, and (but IsRootTrusted) "Success." or "Failed." at the end.
  CertImpl* GetCert(std::int32_t index);
  bool GetCertBinary(std::int32_t index, ByteBuffer& out);
  std::int32_t NumExpiredCerts();
  bool VerifyCertSignatures();
  bool IsRootTrusted(TrustedRootsImpl* roots);
  bool LoadX5C(JsonObjectImpl& json);

 private:
  CertChainImpl();
  bool judge(bool checkValidity, const char* context, LogSink& log);
  // The lock is held.
  Certificate* lastCert(LogSink& log);

  ObjectArray m_chain;  // CertHolder, owned
};

class SharedCertChain : public SharedObject {
 public:
  // Count 0 and no chain; null when out of memory.
  static SharedCertChain* create();
  // A holder with one reference (the caller's) that takes over the
  // caller's reference on chain; null when out of memory (the chain's
  // reference is then released).
  static SharedCertChain* newFor(CertChainImpl* chain);
  ~SharedCertChain() override;

  CertChainImpl* chain() const { return m_chain; }
  std::int32_t numCerts();
  Certificate* certAt(std::int32_t index, LogSink& log);
  CertImpl* getCert(std::int32_t index);
  bool getPrivateKey(std::int32_t index, ByteBuffer& keyDer, LogSink& log);
  bool getPrivateKeyEx(std::int32_t index, ByteBuffer& keyDer, Certificate** certOut, bool& notExportable,
                       LogSink& log);
  bool getCertBinary(std::int32_t index, ByteBuffer& out, LogSink& log);
  void addClientCertChainJson(const char* prefix, LogSink& log);
  void logCerts(LogSink& log);

 private:
  SharedCertChain() = default;
  CertChainImpl* m_chain = nullptr;
};

// A chain from start over the set's certificates (no signature checks: it
// says which certificates name which, not whether to trust them). Null
// when none could be made, or when mustReachRoot is set and the root was
// not reached. One reference for the caller.
CertChainImpl* constructCertChain(Certificate* start, SysCerts* set, bool mustReachRoot, bool includeRoot,
                                  LogSink& log);

// TLS client chains, with the root unless the log's option text holds
// "TlsNoClientRootCert". One reference for the caller; null on failure.
SharedCertChain* buildSslClientCertChain(CertImpl* cert, SysCerts* set, LogSink& log);
// Every certificate of the PFX file goes into the set; the chain starts at
// the first certificate with a private key, else at the first.
SharedCertChain* buildSslClientCertChainPfx(const char* path, const char* password, SysCerts* set, LogSink& log);
// The PEM file's certificates (read through a private vault) go into the
// set; the chain starts at the vault's primary certificate.
SharedCertChain* buildSslClientCertChainPem(const char* path, const char* password, SysCerts* set, LogSink& log);
