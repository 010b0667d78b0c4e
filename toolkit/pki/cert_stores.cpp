/*
 * Connects the PKI code to a certificate-store layer that may be absent from the link, and reads
 * system stores into memory. The SysCerts factory and the trusted-root functions go through weak
 * symbols, tested on each call, and each has a defined answer for when the layer is absent.
 * SystemStoreCerts is separate from these: load fills its list, and the searches walk that list in
 * order. A certificate found by a search carries a reference for the caller, while certAt adds
 * none.
 */
#include "toolkit/pki/cert_stores.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "platform/crypt32/win_crypt32_system_stores.h"
#include "toolkit/pki/x509_cert.h"

// ---- SysCerts

// Null when the certificate-store layer is not linked; its library's link
// interface puts --undefined=ks_certstore_new_sys_certs on every link that
// uses it, which is what brings its member in.
#pragma weak ks_certstore_new_sys_certs

SysCerts* SysCerts::create() { return ks_certstore_new_sys_certs ? ks_certstore_new_sys_certs() : nullptr; }

// ---- The trusted-root registry

#pragma weak ks_certstore_trusted_roots

namespace {

// An unresolved weak function has a null address, so it must be tested before the call. Null here
// means that no registry is present.
const TrustedRootsHook* rootsHook() { return ks_certstore_trusted_roots ? ks_certstore_trusted_roots() : nullptr; }

// Relaxed access is enough because the flag stands alone: no other data is published through it.
std::atomic<bool> g_trustSystemCaRoots{true};

}  // namespace

bool trustedRootsReplaceAll(const ObjectArray& ders, bool activateEmpty, LogSink& log) {
  const TrustedRootsHook* hook = rootsHook();
  if (!hook) {
    log.logError("No trusted-root registry is linked.");
    return false;
  }
  return hook->replaceAll(ders, activateEmpty, log);
}

void trustedRootsClear() {
  if (const TrustedRootsHook* hook = rootsHook()) hook->clear();
}

// Without a registry this returns true with der empty and implicitTrust set. True alone therefore
// does not mean that a root was found, and callers have to look at implicitTrust too.
bool trustedRootsFindBySubjectDN(const char* subjectDn, ByteBuffer& der, bool& implicitTrust, LogSink&) {
  der.clear();
  implicitTrust = true;
  if (!subjectDn) return false;
  const TrustedRootsHook* hook = rootsHook();
  if (!hook) return true;
  bool noSet = false;
  const bool found = hook->find(subjectDn, der, noSet);
  implicitTrust = noSet;
  return found;
}

// Answers like trustedRootsFindBySubjectDN when there is no registry, but does not clear ders
// first.
bool trustedRootsFindByName(const ByteBuffer& nameDer, ObjectArray& ders, bool& implicitTrust) {
  implicitTrust = true;
  const TrustedRootsHook* hook = rootsHook();
  if (!hook) return true;
  bool noSet = false;
  const bool found = hook->findByName(nameDer.getData(), nameDer.getSize(), ders, noSet);
  implicitTrust = noSet;
  return found;
}

bool trustSystemCaRoots() { return g_trustSystemCaRoots.load(std::memory_order_relaxed); }
void setTrustSystemCaRoots(bool on) { g_trustSystemCaRoots.store(on, std::memory_order_relaxed); }

// ---- System stores

void setSystemStoreFolder(const char* path) { win::SetCertStoreFolder(path ? path : ""); }

SystemStoreCerts::~SystemStoreCerts() { m_certs.deleteAll(); }

// Through the stand-in crypt32's own reader of its system-store folders, so
// this view sees what its stores hold (the local machine's ROOT seeded).
bool SystemStoreCerts::load(bool localMachine, const char* storeName, LogSink&) {
  const std::string name = storeName ? storeName : "";
  // Widens byte by byte, which is right for ASCII store names such as ROOT.
  const std::u16string wide(name.begin(), name.end());
  DWORD error = 0;
  const DWORD flags = CERT_STORE_READONLY_FLAG |
                      (localMachine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER);
  auto backing = win::OpenCertStoreBacking(CERT_STORE_PROV_SYSTEM_W, flags, wide.c_str(), error);
  StoreFileContents contents;
  // A store that cannot be opened or read gives false and leaves the list as it was.
  if (!backing || !backing->Load(contents, error)) return false;
  NullLog quiet;
  for (const auto& cert : contents.contexts) {
    X509CertRef* ref = X509CertRef::newFromDer(cert.encoded.data(), std::uint32_t(cert.encoded.size()), quiet);
    // An entry that gives no certificate is skipped, so one bad entry does not fail the whole
    // load. A reference the list did not take is deleted here.
    if (ref && !m_certs.append(ref)) delete ref;
  }
  return true;
}

X509Cert* SystemStoreCerts::certAt(std::int32_t index) { return x509CertAt(m_certs, index); }

X509Cert* SystemStoreCerts::findCertBySubjectKeyId(const char* skiBase64, bool preferSelfIssued, LogSink&) {
  if (!skiBase64 || !*skiBase64) return nullptr;
  X509Cert* last = nullptr;
  NullLog quiet;
  for (std::int32_t i = 0; i < m_certs.size(); ++i) {
    X509Cert* cert = certAt(i);
    CharBuilder ski;
    if (!cert->getSubjectKeyIdentifier(ski, quiet) || std::strcmp(ski.getString(), skiBase64) != 0) continue;
    // Without a stop the last match wins. With matches at 2 and 5 the result is 5, but if
    // preferSelfIssued is set and the authority key id of 2 equals its own key id, the loop ends
    // there and 2 is returned.
    last = cert;
    CharBuilder aki;
    if (preferSelfIssued && cert->getAuthorityKeyIdentifier(aki, quiet) && std::strcmp(aki.getString(), skiBase64) == 0)
      break;
  }
  if (last) last->incRef();
  return last;
}

X509Cert* SystemStoreCerts::findBySubjectPart(const char* part, const char* value, bool includeInvalid, LogSink&) {
  if (!value || !part) return nullptr;
  NullLog quiet;
  for (std::int32_t i = 0; i < m_certs.size(); ++i) {
    X509Cert* cert = certAt(i);
    // Validity is tested before the name is built, so an expired certificate is passed over and a
    // later one can still match.
    if (!includeInvalid && cert->isOutsideValidity(quiet)) continue;
    MultiString dn;
    cert->dn_getDN(true, true, dn, quiet, 0);
    if (std::strstr(dn.getUtf8(), value)) {
      cert->incRef();
      return cert;
    }
  }
  return nullptr;
}

SystemStoreCerts* openSystemStoreCerts(bool localMachine, const char* storeName, bool, LogSink& log) {
  SystemStoreCerts* store = new (std::nothrow) SystemStoreCerts();
  // The result of load is not passed on: an unreadable store comes back as an empty object, as
  // does a null name. Null is returned only when memory runs out.
  if (store && storeName) store->load(localMachine, storeName, log);
  return store;
}
