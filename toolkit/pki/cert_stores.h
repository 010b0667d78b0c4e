#pragma once
// What the certificate layer asks of the certificate stores, kept small so
// that the store layer can serve it: a set of certificates known to an
// object (SysCerts), the process-wide trusted-root registry, and system
// stores ("ROOT", "CA", ...) read from a folder named by a setting.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/shared_object.h"

class X509Cert;

class CertHolder;
class Certificate;
class Pkcs12;

// The certificates known to one object: what it loaded, the trusted roots
// it pulled in and what the Windows stores gave it. Objects that share a
// set see each other's certificates. The set itself lives in the
// certificate-store layer above this one (toolkit/certstore/sys_certs.h);
// create() reaches it when that layer is linked and is null otherwise.
//
// Every member holds the set's lock (a recursive lock) for its whole run.
// A Certificate returned is borrowed from the set: a caller that shares
// the set with other threads holds the lock (LockGuard) while it uses it.
class SysCerts : public SharedObject {
 public:
  // A new empty set (count 0); null when out of memory or when the
  // certificate-store layer is not linked.
  static SysCerts* create();
  ~SysCerts() override = default;

  // ---- Feeding the set
  virtual bool addCertificate_2(Certificate* cert, LogSink& log) = 0;
  virtual bool addCertDer(const ByteBuffer& der, LogSink& log) = 0;
  // Adds every certificate of the PKCS#12. primary, when given, receives a
  // holder (the caller's) for the first certificate with a private key,
  // else for the first one.
  virtual bool addPkcs12(Pkcs12& pfx, CertHolder** primary, LogSink& log) = 0;
  // An empty der is false with primary untouched.
  virtual bool addPfxSource(const ByteBuffer& der, const char* password, CertHolder** primary, LogSink& log) = 0;
  virtual bool mergeSysCerts(SysCerts& other, LogSink& log) = 0;
  // Pulls the trusted root with that subject (DN values text) into the set.
  virtual bool addFromTrustedRootsBySubjectDN(const char* subjectDnValues, LogSink& log) = 0;

  // ---- Reading the set in the order of adding (a certificate added
  // twice is listed twice).
  virtual std::int32_t numCerts() = 0;
  virtual Certificate* certAt(std::int32_t index, LogSink& log) = 0;
  // A copy of the DER at index; false for a bad index.
  virtual bool certDerAt(std::int32_t index, ByteBuffer& out) = 0;
  virtual void certRepository(LogSink& log) = 0;

  // ---- Finders: the set first, then the trusted roots or the Windows
  // stores, whatever those yield being added to the set first.
  virtual Certificate* findBySubjectKeyId(const char* skiBase64, LogSink& log) = 0;
  // dnValues: the DN values text; fullDn: the labelled DN text.
  virtual Certificate* findBySubjectDN(const char* dnValues, const char* fullDn, bool skipPrivateKey,
                                       LogSink& log) = 0;
  virtual X509Cert* findBySubjectDN_x509(const char* dnValues, const char* fullDn, bool skipPrivateKey,
                                         LogSink& log) = 0;
  virtual Certificate* findByEmailAddr(const char* email, bool skipPrivateKey, LogSink& log) = 0;
  // serial: hex text; either issuer name may be null.
  virtual Certificate* findCertificate(const char* serial, const char* issuerCn, const char* issuerDn,
                                       LogSink& log) = 0;
  virtual X509Cert* findX509(const char* serial, const char* issuerCn, const char* issuerDn, LogSink& log) = 0;
  // The private key (traditional DER, keyDer marked to be wiped) of the
  // certificate found; certDer, when given, receives its DER.
  virtual bool findPrivateKey(const char* serial, const char* issuerCn, const char* issuerDn, ByteBuffer& keyDer,
                              ByteBuffer* certDer, bool& notExportable, LogSink& log) = 0;
  virtual bool findPrivateKeyBySubjectKeyId(const char* skiBase64, ByteBuffer& keyDer, ByteBuffer* certDer,
                                            bool& notExportable, LogSink& log) = 0;

  // ---- Chains. Appends CertHolders (the caller's) to chain from start
  // towards the root; a self-signed certificate only with includeRoot.
  // True when the build ended at a self-signed certificate (reachedRoot
  // set) or at a missing issuer (reachedRoot clear); false for a chain
  // longer than 32, a certificate met twice or, with checks on, a step the
  // chain rules refuse (x509_chain_rules.h), the holders appended so far
  // staying in chain. A chain built with skipVerify is not a trust
  // decision: a caller that decides trust (a TLS engine judging a peer's
  // chain among them) builds with checks on and requires reachedRoot.
  virtual bool buildCertChain(Certificate* start, bool includeRoot, bool skipVerify, ObjectArray& chain,
                              bool& reachedRoot, LogSink& log) = 0;
  // The issuer of cert by name (x509_name_match.h), borrowed from the
  // set, or null (self-signed or not found).
  virtual Certificate* sysCertsFindIssuer(Certificate* cert, bool skipPrivateKey, LogSink& log) = 0;

 protected:
  SysCerts() = default;
};

// The certificate-store layer defines this; its library's link interface
// asks the linker for it, so every program linking that layer has it.
extern "C" SysCerts* ks_certstore_new_sys_certs();

// ---- The trusted-root registry: the process-wide activated registry of
// the certificate-store layer (toolkit/certstore/trusted_root_registry.h),
// reached through ks_certstore_trusted_roots, which that layer's library
// brings in. Without that layer no set is ever in force.

// Replaces the registry's roots by the certificates given as DER (each
// keyed by its subject DN values text). An empty list keeps no set in
// force unless activateEmpty is set.
bool trustedRootsReplaceAll(const ObjectArray& ders, bool activateEmpty, LogSink& log);
// Empties the registry: no set in force.
void trustedRootsClear();
// Clears der; false for a null name. A hit copies the root's DER and
// clears implicitTrust. Without a set in force the answer is true with
// implicitTrust set; a set in force that lacks the name answers false.
bool trustedRootsFindBySubjectDN(const char* subjectDn, ByteBuffer& der, bool& implicitTrust, LogSink& log);
// The roots whose subject matches the Name (x509_name_match.h), appended
// to ders as ByteBuffers (the caller's). Without a set in force the answer
// is true with implicitTrust set and nothing appended; a set in force
// without such a root answers false.
bool trustedRootsFindByName(const ByteBuffer& nameDer, ObjectArray& ders, bool& implicitTrust);

struct TrustedRootsHook {
  bool (*replaceAll)(const ObjectArray& ders, bool activateEmpty, LogSink& log);
  void (*clear)();
  // noSet: no set is in force.
  bool (*find)(const char* subjectDn, ByteBuffer& der, bool& noSet);
  bool (*findByName)(const std::uint8_t* name, std::uint32_t n, ObjectArray& ders, bool& noSet);
};
extern "C" const TrustedRootsHook* ks_certstore_trusted_roots();

// Whether the system ROOT stores may vouch for a root (on at start).
bool trustSystemCaRoots();
void setTrustSystemCaRoots(bool on);

// ---- System stores, read only: this layer's view of the stand-in
// crypt32's system stores (MsCertStore of toolkit/wincrypt opens
// the stores themselves). The folder holds CurrentUser/<STORE>/ and
// LocalMachine/<STORE>/ (store names in upper case) with one
// "<thumbprint>.cer" (DER) per certificate; null or empty means the
// stand-in's default, <machine root>/certstores. A store that cannot be
// read is empty here.
void setSystemStoreFolder(const char* path);

class SystemStoreCerts {
 public:
  SystemStoreCerts() = default;
  SystemStoreCerts(const SystemStoreCerts&) = delete;
  SystemStoreCerts& operator=(const SystemStoreCerts&) = delete;
  ~SystemStoreCerts();

  bool load(bool localMachine, const char* storeName, LogSink& log);
  std::int32_t numCerts() const { return m_certs.size(); }
  // A certificate with that base64 subject key identifier, with a
  // reference for the caller; with preferSelfIssued the one whose authority
  // key identifier equals it, else the last match. Null when none.
  X509Cert* findCertBySubjectKeyId(const char* skiBase64, bool preferSelfIssued, LogSink& log);
  // The first certificate (skipping those outside their validity unless
  // included) whose labelled subject text contains the value.
  X509Cert* findBySubjectPart(const char* part, const char* value, bool includeInvalid, LogSink& log);
  X509Cert* certAt(std::int32_t index);

 private:
  ObjectArray m_certs;  // X509CertRef
};

// Null only when memory runs out; a store that cannot be read opens empty.
SystemStoreCerts* openSystemStoreCerts(bool localMachine, const char* storeName, bool readOnly, LogSink& log);
