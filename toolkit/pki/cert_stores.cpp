#include "toolkit/pki/cert_stores.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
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

#pragma weak ks_certstore_trusted_roots

namespace {

const TrustedRootsHook* rootsHook() { return ks_certstore_trusted_roots ? ks_certstore_trusted_roots() : nullptr; }

std::atomic<bool> g_trustSystemCaRoots{true};
std::mutex g_storeFolderLock;
std::string g_storeFolder;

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

bool trustSystemCaRoots() { return g_trustSystemCaRoots.load(std::memory_order_relaxed); }
void setTrustSystemCaRoots(bool on) { g_trustSystemCaRoots.store(on, std::memory_order_relaxed); }

// ---- System stores

void setSystemStoreFolder(const char* path) {
  std::lock_guard<std::mutex> guard(g_storeFolderLock);
  g_storeFolder = path ? path : "";
  win::SetCertStoreFolder(g_storeFolder);
}

SystemStoreCerts::~SystemStoreCerts() { m_certs.deleteAll(); }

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

bool SystemStoreCerts::load(const char* folder, LogSink& log) {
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
  std::string folder;
  {
    std::lock_guard<std::mutex> guard(g_storeFolderLock);
    folder = g_storeFolder;
  }
  SystemStoreCerts* store = new (std::nothrow) SystemStoreCerts();
  if (!store) return nullptr;
  if (!folder.empty() && storeName) {
    std::string name = storeName;
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    const std::filesystem::path dir =
        std::filesystem::path(folder) / (localMachine ? "LocalMachine" : "CurrentUser") / name;
    store->load(dir.c_str(), log);
  }
  return store;
}
