#include "toolkit/pki/cert_stores.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <vector>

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
std::mutex g_storeFolderLock;
std::string g_storeFolder;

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

void setSystemStoreFolder(const char* path) {
  std::lock_guard<std::mutex> guard(g_storeFolderLock);
  g_storeFolder = path ? path : "";
}

MsCertStore::~MsCertStore() { m_certs.deleteAll(); }

namespace {

// A file's certificate: DER, or the first PEM CERTIFICATE block.
bool certBytesOfFile(const std::filesystem::path& file, ByteBuffer& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Certificates are small; a huge file here is not one.
  if (data.size() > (1u << 20)) return false;
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  const std::size_t b = data.find(begin);
  if (b == std::string::npos) return out.append(data.data(), static_cast<std::uint32_t>(data.size()));
  const std::size_t e = data.find("-----END CERTIFICATE-----", b);
  if (e == std::string::npos) return false;
  const std::string body = data.substr(b + begin.size(), e - b - begin.size());
  return out.appendEncoded(body.c_str(), "base64");
}

}  // namespace

bool MsCertStore::load(const char* folder, LogSink& log) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    ByteBuffer der;
    if (!certBytesOfFile(file, der)) continue;
    NullLog quiet;
    X509CertRef* ref = X509CertRef::newFromDer(der.getData(), der.getSize(), quiet);
    if (ref && !m_certs.append(ref)) delete ref;
  }
  (void)log;
  return true;
}

X509Cert* MsCertStore::certAt(std::int32_t index) { return x509CertAt(m_certs, index); }

X509Cert* MsCertStore::findCertBySubjectKeyId(const char* skiBase64, bool preferSelfIssued, LogSink&) {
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

X509Cert* MsCertStore::findBySubjectPart(const char* part, const char* value, bool includeInvalid, LogSink&) {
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

MsCertStore* openCertStore(bool localMachine, const char* storeName, bool, LogSink& log) {
  std::string folder;
  {
    std::lock_guard<std::mutex> guard(g_storeFolderLock);
    folder = g_storeFolder;
  }
  MsCertStore* store = new (std::nothrow) MsCertStore();
  if (!store) return nullptr;
  if (!folder.empty() && storeName) {
    const std::filesystem::path dir =
        std::filesystem::path(folder) / (localMachine ? "LocalMachine" : "CurrentUser") / storeName;
    store->load(dir.c_str(), log);
  }
  return store;
}
