#include "toolkit/pki/cert_stores.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/win_crypt32_system_stores.h"
#include "toolkit/pki/x509_cert.h"

// ---- SysCerts

// Null when the certificate-store layer is not linked; its library's link
// interface puts --undefined=ks_certstore_new_sys_certs on every link that
// uses it, which is what brings its member in.
#pragma weak ks_certstore_new_sys_certs

SysCerts* SysCerts::create() { return ks_certstore_new_sys_certs ? ks_certstore_new_sys_certs() : nullptr; }

// ---- The trusted-root registry

namespace {

struct TrustedRoot {
  std::string subjectDn;
  std::string der;
};

struct Registry {
  std::mutex lock;
  std::vector<TrustedRoot> roots;
  bool emptySetActivated = false;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::atomic<bool> g_trustSystemCaRoots{true};
std::atomic<TrustedRootsLookup> g_trustedRootsLookup{nullptr};

}  // namespace

bool trustedRootsReplaceAll(const ObjectArray& ders, bool activateEmpty, LogSink& log) {
  std::vector<TrustedRoot> roots;
  for (std::int32_t i = 0; i < ders.size(); ++i) {
    auto* der = dynamic_cast<ByteBuffer*>(ders.at(i));
    if (!der) continue;
    X509CertRef* ref = X509CertRef::newFromDer(der->getData(), der->getSize(), log);
    if (!ref) return false;
    MultiString dn;
    const bool ok = ref->getX509Cert()->dn_getDN(true, false, dn, log, 0);
    delete ref;
    if (!ok) return false;
    roots.push_back({dn.getUtf8(), std::string(reinterpret_cast<const char*>(der->getData()), der->getSize())});
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.roots.swap(roots);
  if (activateEmpty && r.roots.empty()) r.emptySetActivated = true;
  return true;
}

void trustedRootsClear() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.roots.clear();
  r.emptySetActivated = false;
}

void setTrustedRootsLookup(TrustedRootsLookup lookup) { g_trustedRootsLookup.store(lookup, std::memory_order_release); }

bool trustedRootsFindBySubjectDN(const char* subjectDn, ByteBuffer& der, bool& implicitTrust, LogSink&) {
  der.clear();
  implicitTrust = true;
  if (!subjectDn) return false;
  if (TrustedRootsLookup lookup = g_trustedRootsLookup.load(std::memory_order_acquire)) {
    bool noSet = false;
    const bool found = lookup(subjectDn, der, noSet);
    implicitTrust = noSet;
    return found;
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (r.roots.empty()) return !r.emptySetActivated;
  for (std::size_t i = 0; i < r.roots.size(); ++i) {
    if (r.roots[i].subjectDn != subjectDn) continue;
    der.append(r.roots[i].der.data(), static_cast<std::uint32_t>(r.roots[i].der.size()));
    implicitTrust = false;
    if (i > 5) {
      TrustedRoot hit = std::move(r.roots[i]);
      r.roots.erase(r.roots.begin() + static_cast<std::ptrdiff_t>(i));
      r.roots.insert(r.roots.begin(), std::move(hit));
    }
    return true;
  }
  return false;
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
  const std::u16string wide(name.begin(), name.end());
  DWORD error = 0;
  const DWORD flags = CERT_STORE_READONLY_FLAG |
                      (localMachine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER);
  auto backing = win::OpenCertStoreBacking(CERT_STORE_PROV_SYSTEM_W, flags, wide.c_str(), error);
  StoreFileContents contents;
  if (!backing || !backing->Load(contents, error)) return false;
  NullLog quiet;
  for (const auto& cert : contents.contexts) {
    X509CertRef* ref = X509CertRef::newFromDer(cert.encoded.data(), std::uint32_t(cert.encoded.size()), quiet);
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
  if (store && storeName) store->load(localMachine, storeName, log);
  return store;
}
