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

// The certificates known to one object, as DER in the order added.
class SysCerts : public SharedObject {
 public:
  static SysCerts* create();
  ~SysCerts() override;
  bool addCertDer(const ByteBuffer& der, LogSink& log);
  std::int32_t numCerts();
  bool certDerAt(std::int32_t index, ByteBuffer& out);

 private:
  SysCerts() = default;
  ObjectArray m_ders;
};

// ---- The trusted-root registry (process-wide, its own lock).

// Replaces the registry's roots by the certificates given as DER (each
// keyed by its value-only subject text). An empty list keeps no set in
// force unless activateEmpty is set.
bool trustedRootsReplaceAll(const ObjectArray& ders, bool activateEmpty, LogSink& log);
void trustedRootsClear();
// Clears der; false for a null name. A hit copies the root's DER and
// clears implicitTrust. Without a set in force the answer is true with
// implicitTrust set; a set in force that lacks the name answers false.
bool trustedRootsFindBySubjectDN(const char* subjectDn, ByteBuffer& der, bool& implicitTrust, LogSink& log);
// The process-wide registry that activating a trusted-roots object fills
// (toolkit/certstore) installs its lookup here when it is made; from then
// on the lookup above answers from it. noSet: no set is in force.
using TrustedRootsLookup = bool (*)(const char* subjectDn, ByteBuffer& der, bool& noSet);
void setTrustedRootsLookup(TrustedRootsLookup lookup);

// Whether the system ROOT stores may vouch for a root (on at start).
bool trustSystemCaRoots();
void setTrustSystemCaRoots(bool on);

// ---- System stores, read only: this layer's view of the stand-in
// crypt32's system-store folders (MsCertStore of toolkit/certstore/windows
// opens the stores themselves). The folder holds CurrentUser/<STORE>/ and
// LocalMachine/<STORE>/ (store names in upper case) with one certificate
// per file (DER or PEM). Setting it sets the stand-in's folder too. No
// folder: every store opens empty here.
void setSystemStoreFolder(const char* path);

class SystemStoreCerts {
 public:
  SystemStoreCerts() = default;
  SystemStoreCerts(const SystemStoreCerts&) = delete;
  SystemStoreCerts& operator=(const SystemStoreCerts&) = delete;
  ~SystemStoreCerts();

  bool load(const char* folder, LogSink& log);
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

// Null (logged) when the store cannot be opened.
SystemStoreCerts* openSystemStoreCerts(bool localMachine, const char* storeName, bool readOnly, LogSink& log);
