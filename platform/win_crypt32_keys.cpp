#include "platform/win_crypt32_keys.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/last_error.h"
#include "platform/win_advapi32_crypt.h"
#include "platform/win_key_containers.h"
#include "platform/win_ncrypt.h"
#include "platform/win_text.h"

namespace {

namespace keys = win::keys;

// Offsets in the stored form stand where the pointers are; 0 is null.
struct FlatHeader {
  std::uint64_t container;
  std::uint64_t provider;
  DWORD provType;
  DWORD flags;
  DWORD keySpec;
  DWORD reserved;
};

void appendText(std::vector<BYTE>& out, LPCWSTR s, std::uint64_t& offset) {
  if (!s) {
    offset = 0;
    return;
  }
  offset = out.size();
  const std::size_t n = std::char_traits<char16_t>::length(s) + 1;
  const BYTE* p = reinterpret_cast<const BYTE*>(s);
  out.insert(out.end(), p, p + 2 * n);
}

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

bool isKsp(LPCWSTR provider) {
  if (!provider) return false;
  const std::u16string p(provider);
  return p == u"Microsoft Software Key Storage Provider" || p == u"Microsoft Smart Card Key Storage Provider";
}

}  // namespace

namespace win {

bool FlattenKeyProvInfo(const CRYPT_KEY_PROV_INFO& info, std::vector<BYTE>& out) {
  out.assign(sizeof(FlatHeader), 0);
  FlatHeader h{};
  appendText(out, info.pwszContainerName, h.container);
  appendText(out, info.pwszProvName, h.provider);
  h.provType = info.dwProvType;
  h.flags = info.dwFlags;
  h.keySpec = info.dwKeySpec;
  std::memcpy(out.data(), &h, sizeof h);
  return true;
}

BOOL KeyProvInfoFromFlat(const std::vector<BYTE>& flat, void* data, DWORD* size) {
  if (flat.size() < sizeof(FlatHeader)) return fail(CRYPT_E_NOT_FOUND);
  // The strings follow the structure, aligned as it is.
  const std::size_t head = (sizeof(CRYPT_KEY_PROV_INFO) + 7) & ~std::size_t(7);
  const std::size_t strings = flat.size() - sizeof(FlatHeader);
  const DWORD need = DWORD(head + strings);
  if (!data) {
    *size = need;
    return TRUE;
  }
  if (*size < need) {
    *size = need;
    return fail(234);
  }
  FlatHeader h;
  std::memcpy(&h, flat.data(), sizeof h);
  BYTE* base = static_cast<BYTE*>(data);
  std::memcpy(base + head, flat.data() + sizeof(FlatHeader), strings);
  CRYPT_KEY_PROV_INFO info{};
  const auto at = [&](std::uint64_t offset) {
    return offset ? reinterpret_cast<LPWSTR>(base + head + (offset - sizeof(FlatHeader))) : nullptr;
  };
  info.pwszContainerName = at(h.container);
  info.pwszProvName = at(h.provider);
  info.dwProvType = h.provType;
  info.dwFlags = h.flags;
  info.dwKeySpec = h.keySpec;
  std::memcpy(base, &info, sizeof info);
  *size = need;
  return TRUE;
}

}  // namespace win

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void*,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey, DWORD* pdwKeySpec,
                                       BOOL* pfCallerFreeProvOrNCryptKey) {
  if (!pCert || !phCryptProvOrNCryptKey) return fail(E_INVALIDARG_CODE);
  *phCryptProvOrNCryptKey = 0;
  DWORD size = 0;
  if (!win::CertContextProperty(pCert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
    return fail(CRYPT_E_NO_KEY_PROPERTY);
  std::vector<std::uint64_t> buffer((size + 7) / 8);
  if (!win::CertContextProperty(pCert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size))
    return fail(CRYPT_E_NO_KEY_PROPERTY);
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  const std::string container = info->pwszContainerName ? win::Utf16ToUtf8(info->pwszContainerName) : "";
  const bool machine = (info->dwFlags & CRYPT_MACHINE_KEYSET) != 0;
  const bool silent = (dwFlags & CRYPT_ACQUIRE_SILENT_FLAG) != 0;
  const bool ksp = isKsp(info->pwszProvName);
  const DWORD ncryptFlags =
      CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG;
  if (ksp && !(dwFlags & ncryptFlags)) return fail(NTE_BAD_PROV_TYPE);
  const bool wantCng = ksp || (dwFlags & (CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG));
  const DWORD keySpec = info->dwKeySpec == AT_SIGNATURE ? AT_SIGNATURE : AT_KEYEXCHANGE;

  std::vector<BYTE> publicBlob;
  {
    std::lock_guard<std::recursive_mutex> guard(keys::Lock());
    std::optional<keys::Container> c = keys::Load(container.empty() ? keys::DefaultName() : container, machine);
    if (!c) return FALSE;
    // A PIN would need a dialog, which a silent caller rules out.
    if (!c->pin.empty() && silent) return fail(NTE_SILENT_CONTEXT);
    const win::KeyContainerKey* k = c->find(keySpec);
    if (!k) return fail(NTE_NO_KEY);
    publicBlob = keys::PublicBlobOf(k->privateBlob);
    for (win::KeyContainerKey& each : c->keys) explicit_bzero(each.privateBlob.data(), each.privateBlob.size());
  }
  if (dwFlags & CRYPT_ACQUIRE_COMPARE_KEY_FLAG) {
    const CryptKeyHook* hook = keys::Hook();
    if (!hook || !hook->certKeyMatches ||
        !hook->certKeyMatches(pCert->pbCertEncoded, pCert->cbCertEncoded, publicBlob.data(), publicBlob.size()))
      return fail(NTE_BAD_PUBLIC_KEY);
  }
  if (wantCng) {
    NCRYPT_PROV_HANDLE prov = 0;
    SECURITY_STATUS_CNG st = NCryptOpenStorageProvider(
        &prov, ksp ? info->pwszProvName : u"Microsoft Software Key Storage Provider", 0);
    if (st != 0) return fail(DWORD(st));
    NCRYPT_KEY_HANDLE key = 0;
    const std::u16string name = win::Utf8ToUtf16(container.empty() ? keys::DefaultName() : container);
    st = NCryptOpenKey(prov, &key, name.c_str(), keySpec,
                       (machine ? NCRYPT_MACHINE_KEY_FLAG : 0) | (silent ? NCRYPT_SILENT_FLAG : 0));
    NCryptFreeObject(prov);
    if (st != 0) return fail(DWORD(st));
    *phCryptProvOrNCryptKey = key;
    if (pdwKeySpec) *pdwKeySpec = CERT_NCRYPT_KEY_SPEC;
  } else {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextW(&prov, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                              (machine ? CRYPT_MACHINE_KEYSET : 0) | (silent ? CRYPT_SILENT : 0)))
      return FALSE;
    *phCryptProvOrNCryptKey = prov;
    if (pdwKeySpec) *pdwKeySpec = keySpec;
  }
  if (pfCallerFreeProvOrNCryptKey) *pfCallerFreeProvOrNCryptKey = TRUE;
  SetLastError(0);
  return TRUE;
}
