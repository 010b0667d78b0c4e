#include "platform/crypt32/win_crypt32.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/crypt32/win_cert_store_file.h"
#include "platform/crypt32/win_crypt32_internal.h"
#include "platform/crypt32/win_crypt32_keys.h"
#include "platform/crypt32/win_crypt32_system_stores.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_handle.h"
#include "platform/kernel32/win_library.h"

namespace {

constexpr DWORD kErrorMoreData = 234;

struct Store;

// The public part comes first: a PCCERT_CONTEXT is the address of one.
struct Context {
  CERT_CONTEXT pub{};
  std::atomic<int> refs{1};
  std::vector<BYTE> der;
  std::map<DWORD, std::vector<BYTE>> properties;
  Store* store = nullptr;
  crypt32::DecodedCert* decoded = nullptr;
};

struct Store {
  std::atomic<int> refs{1};
  std::vector<Context*> certs;
  // CRLs and CTLs read from a file: not offered, but saved again.
  std::vector<StoreFileContext> others;
  // System and registry stores write every change through.
  std::unique_ptr<win::CertStoreBacking> backing;
  bool readOnly = false;
};

// One lock for every store's list and every context's properties: the
// library is small and its callers hold it briefly.
std::mutex g_lock;

Context* contextOf(PCCERT_CONTEXT c) { return reinterpret_cast<Context*>(const_cast<CERT_CONTEXT*>(c)); }

void release(Context* c);

void releaseStore(Store* s) {
  if (s->refs.fetch_sub(1) != 1) return;
  std::vector<Context*> certs;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    certs.swap(s->certs);
  }
  for (Context* c : certs) release(c);
  delete s;
}

void release(Context* c) {
  if (c->refs.fetch_sub(1) != 1) return;
  crypt32::FreeDecodedCert(c->decoded);
  delete c;
}

// A context only for bytes that decode as a certificate (through the
// certificate hook), as Windows decodes each one it is given; null else.
Context* newContext(const BYTE* der, DWORD n, DWORD encoding) {
  crypt32::DecodedCert* decoded = der ? crypt32::DecodeCertificate(der, n) : nullptr;
  if (!decoded) return nullptr;
  auto* c = new Context;
  c->der.assign(der, der + n);
  c->pub.dwCertEncodingType = encoding;
  c->pub.pbCertEncoded = c->der.data();
  c->pub.cbCertEncoded = n;
  c->decoded = decoded;
  c->pub.pCertInfo = crypt32::InfoOf(c->decoded);
  return c;
}

PCCERT_CONTEXT createContext(DWORD encoding, const BYTE* der, DWORD n) {
  Context* c = newContext(der, n, encoding);
  if (!c) {
    SetLastError(CRYPT_E_ASN1_BADTAG);
    return nullptr;
  }
  return &c->pub;
}

PCCERT_CONTEXT duplicateContext(PCCERT_CONTEXT c) {
  if (c) contextOf(c)->refs.fetch_add(1);
  return c;
}

BOOL freeContext(PCCERT_CONTEXT c) {
  if (c) release(contextOf(c));
  return TRUE;
}

BOOL getProperty(PCCERT_CONTEXT c, DWORD id, void* data, DWORD* size) {
  if (!c || !size) {
    SetLastError(E_INVALIDARG_CODE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  auto& props = contextOf(c)->properties;
  // Windows computes the thumbprint when first asked.
  const Crypt32CertHook* hook = win::Crypt32CertHookInstalled();
  if (id == CERT_SHA1_HASH_PROP_ID && hook && !props.count(id)) {
    BYTE digest[20];
    hook->sha1(c->pbCertEncoded, c->cbCertEncoded, digest);
    props[id].assign(digest, digest + 20);
  }
  const auto it = props.find(id);
  if (it == props.end()) {
    SetLastError(CRYPT_E_NOT_FOUND);
    return FALSE;
  }
  if (id == CERT_KEY_PROV_INFO_PROP_ID) return win::KeyProvInfoFromFlat(it->second, data, size);
  return win::AnswerBytes(it->second.data(), static_cast<DWORD>(it->second.size()), data, *size);
}

BOOL persist(Context* c, const std::map<DWORD, std::vector<BYTE>>& before);

// Every property is taken as a CRYPT_DATA_BLOB; null removes it.
BOOL setProperty(PCCERT_CONTEXT c, DWORD id, DWORD, const void* data) {
  if (!c || id == 0) {
    SetLastError(E_INVALIDARG_CODE);
    return FALSE;
  }
  // The key-provider information comes as its structure, not as a blob.
  if (id == CERT_KEY_PROV_INFO_PROP_ID && data) {
    std::vector<BYTE> flat;
    win::FlattenKeyProvInfo(*static_cast<const CRYPT_KEY_PROV_INFO*>(data), flat);
    std::lock_guard<std::mutex> guard(g_lock);
    Context* ctx = contextOf(c);
    const auto before = ctx->properties;
    ctx->properties[id] = std::move(flat);
    return persist(ctx, before);
  }
  const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(data);
  if (blob && blob->cbData && !blob->pbData) {
    SetLastError(E_INVALIDARG_CODE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  Context* ctx = contextOf(c);
  auto& props = ctx->properties;
  const auto before = props;
  if (!blob)
    props.erase(id);
  else
    props[id].assign(blob->pbData, blob->pbData + blob->cbData);
  return persist(ctx, before);
}

StoreFileContext snapshotOf(const Context* c) {
  StoreFileContext out;
  out.encoding = c->pub.dwCertEncodingType;
  out.encoded = c->der;
  for (const auto& [id, value] : c->properties) out.properties.push_back({id, X509_ASN_ENCODING, value});
  return out;
}

// Under g_lock: writes a changed context of a backed store through, or puts
// its properties back as they were.
BOOL persist(Context* c, const std::map<DWORD, std::vector<BYTE>>& before) {
  Store* s = c->store;
  if (!s || !s->backing || s->readOnly) return TRUE;
  DWORD error = 0;
  if (s->backing->Put(snapshotOf(c), error)) return TRUE;
  c->properties = before;
  SetLastError(error);
  return FALSE;
}

// Every certificate element must decode as a certificate; nothing of a
// bad file is kept.
Store* storeFromContents(StoreFileContents& contents, Store* store) {
  std::vector<Context*> made;
  for (auto& c : contents.contexts) {
    if (c.kind != kStoreElementCertificate) continue;
    Context* ctx = newContext(c.encoded.data(), DWORD(c.encoded.size()), c.encoding);
    if (!ctx) {
      for (Context* m : made) release(m);
      delete store;
      SetLastError(CRYPT_E_ASN1_BADTAG);
      return nullptr;
    }
    for (auto& p : c.properties) ctx->properties[p.id] = std::move(p.value);
    made.push_back(ctx);
  }
  for (auto& c : contents.contexts)
    if (c.kind != kStoreElementCertificate) store->others.push_back(std::move(c));
  for (Context* ctx : made) {
    ctx->store = store;
    ctx->pub.hCertStore = store;
    store->certs.push_back(ctx);
  }
  return store;
}

Store* storeFromBytes(const std::vector<BYTE>& bytes) {
  auto* store = new Store;
  if (bytes.empty()) return store;
  StoreFileContents contents;
  DWORD error = 0;
  if (!win::ReadStoreFile(bytes.data(), bytes.size(), contents, error)) {
    delete store;
    SetLastError(error);
    return nullptr;
  }
  return storeFromContents(contents, store);
}

Store* storeFromHandle(HANDLE file) {
  std::vector<BYTE> bytes;
  DWORD error = 0;
  if (!file || file == INVALID_HANDLE_VALUE || !win::ReadRestOfFile(file, bytes, error)) {
    SetLastError(file && file != INVALID_HANDLE_VALUE ? error : DWORD(E_INVALIDARG_CODE));
    return nullptr;
  }
  return storeFromBytes(bytes);
}

Store* backedStore(ULONG_PTR provider, DWORD flags, const void* para) {
  DWORD error = 0;
  auto backing = win::OpenCertStoreBacking(provider, flags, para, error);
  StoreFileContents contents;
  if (!backing || !backing->Load(contents, error)) {
    SetLastError(error);
    return nullptr;
  }
  Store* store = storeFromContents(contents, new Store);
  if (store) store->backing = std::move(backing);
  return store;
}

// The whole file; a missing one is empty unless it must exist.
bool readWholeFile(LPCWSTR path, bool mustExist, std::vector<BYTE>& out) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return !mustExist && GetLastError() == 2;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(h, &size) && size.QuadPart >= 0 && size.QuadPart < 0x7FFFFFFF;
  if (ok) {
    out.resize(std::size_t(size.QuadPart));
    DWORD got = 0;
    ok = out.empty() || (ReadFile(h, out.data(), DWORD(out.size()), &got, nullptr) && got == out.size());
  }
  const DWORD error = GetLastError();
  CloseHandle(h);
  SetLastError(ok ? 0 : (error ? error : CRYPT_E_FILE_ERROR));
  return ok;
}

Store* storeFromFile(LPCWSTR path, DWORD flags) {
  std::vector<BYTE> bytes;
  if (!path || !readWholeFile(path, (flags & CERT_STORE_OPEN_EXISTING_FLAG) != 0, bytes)) {
    if (!path) SetLastError(E_INVALIDARG_CODE);
    return nullptr;
  }
  return storeFromBytes(bytes);
}

HCERTSTORE openStore(LPCSTR provider, DWORD, HCRYPTPROV_LEGACY, DWORD flags, const void* para) {
  const ULONG_PTR kind = reinterpret_cast<ULONG_PTR>(provider);
  Store* store = nullptr;
  switch (kind) {
    case CERT_STORE_PROV_MEMORY:
      store = new Store;
      break;
    case CERT_STORE_PROV_FILENAME_W:
      store = storeFromFile(static_cast<LPCWSTR>(para), flags);
      break;
    case CERT_STORE_PROV_FILE:
      store = storeFromHandle(static_cast<HANDLE>(const_cast<void*>(para)));
      break;
    case CERT_STORE_PROV_REG:
    case CERT_STORE_PROV_SYSTEM_W:
      store = backedStore(kind, flags, para);
      break;
    default:
      SetLastError(E_INVALIDARG_CODE);
      return nullptr;
  }
  if (store) store->readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
  return store;
}

std::vector<BYTE> serialize(Store* store) {
  StoreFileContents contents;
  std::lock_guard<std::mutex> guard(g_lock);
  for (const Context* c : store->certs) contents.contexts.push_back(snapshotOf(c));
  contents.contexts.insert(contents.contexts.end(), store->others.begin(), store->others.end());
  return win::WriteStoreFile(contents);
}

// CREATE_ALWAYS: the file ends where the store does, whatever it held.
bool writeWholeFile(LPCWSTR path, const std::vector<BYTE>& bytes) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr) && put == bytes.size();
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) SetLastError(error ? error : CRYPT_E_FILE_ERROR);
  return ok;
}

BOOL saveStore(HCERTSTORE store, DWORD, DWORD saveAs, DWORD saveTo, void* para, DWORD) {
  if (!store || !para || saveAs != CERT_STORE_SAVE_AS_STORE ||
      (saveTo != CERT_STORE_SAVE_TO_MEMORY && saveTo != CERT_STORE_SAVE_TO_FILENAME_W &&
       saveTo != CERT_STORE_SAVE_TO_FILE)) {
    SetLastError(E_INVALIDARG_CODE);
    return FALSE;
  }
  const std::vector<BYTE> bytes = serialize(static_cast<Store*>(store));
  if (saveTo == CERT_STORE_SAVE_TO_FILENAME_W) return writeWholeFile(static_cast<LPCWSTR>(para), bytes);
  // At the handle's position, as Windows does; the caller cuts the file.
  if (saveTo == CERT_STORE_SAVE_TO_FILE) {
    DWORD error = 0;
    if (win::WriteAllToFile(para, bytes, error)) return TRUE;
    SetLastError(error);
    return FALSE;
  }
  auto* blob = static_cast<CRYPT_DATA_BLOB*>(para);
  const DWORD need = DWORD(bytes.size());
  if (blob->pbData && blob->cbData < need) {
    blob->cbData = need;
    SetLastError(kErrorMoreData);
    return FALSE;
  }
  if (blob->pbData) std::memcpy(blob->pbData, bytes.data(), need);
  blob->cbData = need;
  return TRUE;
}

BOOL closeStore(HCERTSTORE store, DWORD) {
  if (store) releaseStore(static_cast<Store*>(store));
  return TRUE;
}

HCERTSTORE duplicateStore(HCERTSTORE store) {
  if (store) static_cast<Store*>(store)->refs.fetch_add(1);
  return store;
}

PCCERT_CONTEXT enumCertificates(HCERTSTORE store, PCCERT_CONTEXT previous) {
  Context* next = nullptr;
  if (store) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto& certs = static_cast<Store*>(store)->certs;
    auto it = certs.begin();
    if (previous) {
      it = std::find(certs.begin(), certs.end(), contextOf(previous));
      if (it != certs.end()) ++it;
    }
    if (it != certs.end()) {
      next = *it;
      next->refs.fetch_add(1);
    }
  }
  if (previous) freeContext(previous);
  if (!next) SetLastError(CRYPT_E_NOT_FOUND);
  return next ? &next->pub : nullptr;
}

// Adds a copy of the encoding (with the properties given) as the
// disposition asks; the store's copy goes to *added.
BOOL addToStore(Store* store, const BYTE* der, DWORD n, DWORD encoding,
                const std::map<DWORD, std::vector<BYTE>>* properties, DWORD disposition, PCCERT_CONTEXT* added) {
  if (added) *added = nullptr;
  if (!store || disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES) {
    SetLastError(E_INVALIDARG_CODE);
    return FALSE;
  }
  if (!win::IsCertificate(der, n)) {
    SetLastError(CRYPT_E_ASN1_BADTAG);
    return FALSE;
  }
  if (store->readOnly) {
    SetLastError(E_ACCESSDENIED_CODE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  auto same = std::find_if(store->certs.begin(), store->certs.end(),
                           [&](const Context* c) { return c->der.size() == n && std::memcmp(c->der.data(), der, n) == 0; });
  Context* result = nullptr;
  if (same != store->certs.end() && disposition != CERT_STORE_ADD_ALWAYS) {
    if (disposition == CERT_STORE_ADD_NEW || disposition == CERT_STORE_ADD_NEWER ||
        disposition == CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES) {
      SetLastError(CRYPT_E_EXISTS);
      return FALSE;
    }
    if (disposition == CERT_STORE_ADD_USE_EXISTING) result = *same;
  }
  if (!result) {
    result = newContext(der, n, encoding);
    if (!result) {
      SetLastError(CRYPT_E_ASN1_BADTAG);
      return FALSE;
    }
    if (same != store->certs.end() && disposition == CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES)
      result->properties = (*same)->properties;
    if (properties)
      for (const auto& [id, value] : *properties) result->properties[id] = value;
    DWORD error = 0;
    if (store->backing && !store->backing->Put(snapshotOf(result), error)) {
      delete result;
      SetLastError(error);
      return FALSE;
    }
    result->store = store;
    result->pub.hCertStore = store;
    if (same != store->certs.end() && (disposition == CERT_STORE_ADD_REPLACE_EXISTING ||
                                       disposition == CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES)) {
      Context* old = *same;
      *same = result;
      old->store = nullptr;
      old->pub.hCertStore = nullptr;
      release(old);
    } else {
      store->certs.push_back(result);
    }
  }
  if (added) {
    result->refs.fetch_add(1);
    *added = &result->pub;
  }
  return TRUE;
}

BOOL addEncoded(HCERTSTORE store, DWORD encoding, const BYTE* der, DWORD n, DWORD disposition,
                PCCERT_CONTEXT* added) {
  return addToStore(static_cast<Store*>(store), der, n, encoding, nullptr, disposition, added);
}

BOOL addContext(HCERTSTORE store, PCCERT_CONTEXT c, DWORD disposition, PCCERT_CONTEXT* added) {
  if (!c) {
    SetLastError(E_INVALIDARG_CODE);
    return FALSE;
  }
  std::map<DWORD, std::vector<BYTE>> properties;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    properties = contextOf(c)->properties;
  }
  return addToStore(static_cast<Store*>(store), c->pbCertEncoded, c->cbCertEncoded, c->dwCertEncodingType,
                    &properties, disposition, added);
}

// Always frees the caller's context, as Windows does.
BOOL deleteFromStore(PCCERT_CONTEXT c) {
  if (!c) {
    SetLastError(E_INVALIDARG_CODE);
    return FALSE;
  }
  Context* ctx = contextOf(c);
  Context* removed = nullptr;
  DWORD error = 0;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Store* s = ctx->store) {
      auto it = std::find(s->certs.begin(), s->certs.end(), ctx);
      if (it != s->certs.end() && s->readOnly) {
        error = E_ACCESSDENIED_CODE;
      } else if (it != s->certs.end() && s->backing && !s->backing->Erase(ctx->der, error)) {
        if (!error) error = CRYPT_E_FILE_ERROR;
      } else if (it != s->certs.end()) {
        removed = *it;
        s->certs.erase(it);
        removed->store = nullptr;
        removed->pub.hCertStore = nullptr;
      }
    }
  }
  if (removed) release(removed);
  release(ctx);
  if (!error) return TRUE;
  SetLastError(error);
  return FALSE;
}

const bool g_registered = [] {
  win::RegisterCryptoLibrary();
  return true;
}();

}  // namespace

namespace crypt32 {

BOOL GetContextProperty(PCCERT_CONTEXT c, DWORD id, void* data, DWORD* size) { return getProperty(c, id, data, size); }
HCERTSTORE OpenStore(LPCSTR provider, DWORD encoding, HCRYPTPROV_LEGACY prov, DWORD flags, const void* para) {
  return openStore(provider, encoding, prov, flags, para);
}
BOOL CloseStore(HCERTSTORE store, DWORD flags) { return closeStore(store, flags); }
HCERTSTORE DuplicateStore(HCERTSTORE store) { return duplicateStore(store); }
PCCERT_CONTEXT EnumCertificates(HCERTSTORE store, PCCERT_CONTEXT previous) {
  return enumCertificates(store, previous);
}
PCCERT_CONTEXT DuplicateContext(PCCERT_CONTEXT c) { return duplicateContext(c); }
BOOL FreeContext(PCCERT_CONTEXT c) { return freeContext(c); }
PCCERT_CONTEXT CreateContext(DWORD encoding, const BYTE* der, DWORD n) { return createContext(encoding, der, n); }

}  // namespace crypt32

namespace win {

void RegisterCryptoLibrary() {
  std::vector<LibraryExport> exports{{"CertCreateCertificateContext", &createContext},
                                            {"CertDuplicateCertificateContext", &duplicateContext},
                                            {"CertFreeCertificateContext", &freeContext},
                                            {"CertGetCertificateContextProperty", &getProperty},
                                            {"CertSetCertificateContextProperty", &setProperty},
                                            {"CertOpenStore", &openStore},
                                            {"CertCloseStore", &closeStore},
                                            {"CertDuplicateStore", &duplicateStore},
                                            {"CertSaveStore", &saveStore},
                                            {"CertEnumCertificatesInStore", &enumCertificates},
                                            {"CertAddEncodedCertificateToStore", &addEncoded},
                                            {"CertAddCertificateContextToStore", &addContext},
                                            {"CertDeleteCertificateFromStore", &deleteFromStore}};
  for (auto& e : crypt32::DecodeExports()) exports.push_back(std::move(e));
  for (auto& e : crypt32::ChainExports()) exports.push_back(std::move(e));
  for (auto& e : crypt32::KeyExports()) exports.push_back(std::move(e));
  for (auto& e : crypt32::FindExports()) exports.push_back(std::move(e));
  for (auto& e : crypt32::MessageExports()) exports.push_back(std::move(e));
  RegisterInProcessLibrary(u"crypt32.dll", std::move(exports));
}

}  // namespace win
