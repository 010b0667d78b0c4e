#include "platform/win_crypt32.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/last_error.h"
#include "platform/win_cert_store_file.h"
#include "platform/win_crypt32_keys.h"
#include "platform/win_files.h"
#include "platform/win_handle.h"
#include "platform/win_library.h"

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
};

struct Store {
  std::atomic<int> refs{1};
  std::vector<Context*> certs;
  // CRLs and CTLs read from a file: not offered, but saved again.
  std::vector<StoreFileContext> others;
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
  delete c;
}

// A DER SEQUENCE whose definite length covers exactly the bytes given.
bool isOneDerSequence(const BYTE* p, DWORD n) {
  if (!p || n < 2 || p[0] != 0x30) return false;
  std::uint64_t len = p[1];
  DWORD head = 2;
  if (len & 0x80) {
    const DWORD count = len & 0x7F;
    if (count == 0 || count > 4 || n < 2 + count) return false;
    len = 0;
    for (DWORD i = 0; i < count; ++i) len = len << 8 | p[2 + i];
    head += count;
  }
  return len == n - head;
}

Context* newContext(const BYTE* der, DWORD n, DWORD encoding) {
  auto* c = new Context;
  c->der.assign(der, der + n);
  c->pub.dwCertEncodingType = encoding;
  c->pub.pbCertEncoded = c->der.data();
  c->pub.cbCertEncoded = n;
  return c;
}

PCCERT_CONTEXT createContext(DWORD encoding, const BYTE* der, DWORD n) {
  if (!isOneDerSequence(der, n)) {
    SetLastError(CRYPT_E_ASN1_BADTAG);
    return nullptr;
  }
  return &newContext(der, n, encoding)->pub;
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
  const auto& props = contextOf(c)->properties;
  const auto it = props.find(id);
  if (it == props.end()) {
    SetLastError(CRYPT_E_NOT_FOUND);
    return FALSE;
  }
  if (id == CERT_KEY_PROV_INFO_PROP_ID) return win::KeyProvInfoFromFlat(it->second, data, size);
  const DWORD need = static_cast<DWORD>(it->second.size());
  if (!data) {
    *size = need;
    return TRUE;
  }
  if (*size < need) {
    *size = need;
    SetLastError(kErrorMoreData);
    return FALSE;
  }
  if (need) std::memcpy(data, it->second.data(), need);
  *size = need;
  return TRUE;
}

// Every property is taken as a CRYPT_DATA_BLOB; null removes it.
BOOL setProperty(PCCERT_CONTEXT c, DWORD id, DWORD, const void* data) {
  if (!c || id == 0) {
    SetLastError(E_INVALIDARG_CODE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  auto& props = contextOf(c)->properties;
  if (!data) {
    props.erase(id);
    return TRUE;
  }
  // The key-provider information comes as its structure, not as a blob.
  if (id == CERT_KEY_PROV_INFO_PROP_ID)
    return win::FlattenKeyProvInfo(*static_cast<const CRYPT_KEY_PROV_INFO*>(data), props[id]);
  const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(data);
  if (blob->cbData && !blob->pbData) {
    SetLastError(E_INVALIDARG_CODE);
    return FALSE;
  }
  props[id].assign(blob->pbData, blob->pbData + blob->cbData);
  return TRUE;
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
  auto* store = new Store;
  if (bytes.empty()) return store;
  StoreFileContents contents;
  DWORD error = 0;
  if (!win::ReadStoreFile(bytes.data(), bytes.size(), contents, error)) {
    delete store;
    SetLastError(error);
    return nullptr;
  }
  for (auto& c : contents.contexts) {
    if (c.kind != kStoreElementCertificate) {
      store->others.push_back(std::move(c));
      continue;
    }
    Context* ctx = newContext(c.encoded.data(), DWORD(c.encoded.size()), c.encoding);
    for (auto& p : c.properties) ctx->properties[p.id] = std::move(p.value);
    ctx->store = store;
    ctx->pub.hCertStore = store;
    store->certs.push_back(ctx);
  }
  return store;
}

HCERTSTORE openStore(LPCSTR provider, DWORD, HCRYPTPROV_LEGACY, DWORD flags, const void* para) {
  switch (reinterpret_cast<ULONG_PTR>(provider)) {
    case CERT_STORE_PROV_MEMORY:
      return new Store;
    case CERT_STORE_PROV_FILENAME_W:
      return storeFromFile(static_cast<LPCWSTR>(para), flags);
    default:
      SetLastError(E_INVALIDARG_CODE);
      return nullptr;
  }
}

std::vector<BYTE> serialize(Store* store) {
  StoreFileContents contents;
  std::lock_guard<std::mutex> guard(g_lock);
  for (const Context* c : store->certs) {
    StoreFileContext out;
    out.encoding = c->pub.dwCertEncodingType;
    out.encoded = c->der;
    for (const auto& [id, value] : c->properties) out.properties.push_back({id, X509_ASN_ENCODING, value});
    contents.contexts.push_back(std::move(out));
  }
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
      (saveTo != CERT_STORE_SAVE_TO_MEMORY && saveTo != CERT_STORE_SAVE_TO_FILENAME_W)) {
    SetLastError(E_INVALIDARG_CODE);
    return FALSE;
  }
  const std::vector<BYTE> bytes = serialize(static_cast<Store*>(store));
  if (saveTo == CERT_STORE_SAVE_TO_FILENAME_W) return writeWholeFile(static_cast<LPCWSTR>(para), bytes);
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
  if (!store || disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_ALWAYS) {
    SetLastError(E_INVALIDARG_CODE);
    return FALSE;
  }
  if (!isOneDerSequence(der, n)) {
    SetLastError(CRYPT_E_ASN1_BADTAG);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  auto same = std::find_if(store->certs.begin(), store->certs.end(),
                           [&](const Context* c) { return c->der.size() == n && std::memcmp(c->der.data(), der, n) == 0; });
  Context* result = nullptr;
  if (same != store->certs.end() && disposition != CERT_STORE_ADD_ALWAYS) {
    if (disposition == CERT_STORE_ADD_NEW) {
      SetLastError(CRYPT_E_EXISTS);
      return FALSE;
    }
    if (disposition == CERT_STORE_ADD_USE_EXISTING) result = *same;
  }
  if (!result) {
    result = newContext(der, n, encoding);
    if (properties) result->properties = *properties;
    result->store = store;
    result->pub.hCertStore = store;
    if (same != store->certs.end() && disposition == CERT_STORE_ADD_REPLACE_EXISTING) {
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
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Store* s = ctx->store) {
      auto it = std::find(s->certs.begin(), s->certs.end(), ctx);
      if (it != s->certs.end()) {
        removed = *it;
        s->certs.erase(it);
        removed->store = nullptr;
        removed->pub.hCertStore = nullptr;
      }
    }
  }
  if (removed) release(removed);
  release(ctx);
  return TRUE;
}

const bool g_registered = [] {
  win::RegisterCryptoLibrary();
  return true;
}();

}  // namespace

namespace win {

BOOL CertContextProperty(PCCERT_CONTEXT context, DWORD id, void* data, DWORD* size) {
  return getProperty(context, id, data, size);
}

void RegisterCryptoLibrary() {
  RegisterInProcessLibrary(u"crypt32.dll", {{"CertCreateCertificateContext", &createContext},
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
                                            {"CertDeleteCertificateFromStore", &deleteFromStore},
                                            {"CryptAcquireCertificatePrivateKey", &CryptAcquireCertificatePrivateKey}});
}

}  // namespace win
