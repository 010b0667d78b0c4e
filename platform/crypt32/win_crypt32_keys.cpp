/*
 * Converts key provider information between CRYPT_KEY_PROV_INFO and a pointer-free byte form, and
 * opens the private key a certificate's provider property names. Flattening replaces string
 * pointers by offsets; the reverse checks those offsets and rebuilds real pointers inside the
 * caller's buffer. Acquiring a key reads the property, finds the key in its container under the
 * key lock, optionally compares it with the certificate's public key, then opens either a CNG or a
 * CryptoAPI handle. Failures that go through Fail leave the reason as the last error.
 */
#include "platform/crypt32/win_crypt32_keys.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/ncrypt/win_advapi32_crypt.h"
#include "platform/crypt32/win_crypt32_internal.h"
#include "platform/ncrypt/win_key_containers.h"
#include "platform/ncrypt/win_ncrypt.h"
#include "platform/kernel32/win_text.h"

namespace {

namespace keys = win::keys;

// The serialized structure: seven 32-bit fields, pointers as offsets.
constexpr std::size_t kFlatFields = 7;
// 28 bytes. Strings start right after it, so no real string has offset 0, which is free to mean a
// null pointer.
constexpr std::size_t kFlatHead = 4 * kFlatFields;

void putU32(std::vector<BYTE>& out, std::size_t at, DWORD v) { std::memcpy(out.data() + at, &v, 4); }

// The caller must make sure that four bytes exist at `at`; there is no bounds check here.
DWORD u32At(const std::vector<BYTE>& in, std::size_t at) {
  DWORD v;
  std::memcpy(&v, in.data() + at, 4);
  return v;
}

// Returns where the string starts, or 0 for null. The terminator is stored too, because textAt
// later insists on finding one.
DWORD appendText(std::vector<BYTE>& out, LPCWSTR s) {
  if (!s) return 0;
  const DWORD offset = DWORD(out.size());
  const std::size_t n = std::char_traits<char16_t>::length(s) + 1;
  const BYTE* p = reinterpret_cast<const BYTE*>(s);
  out.insert(out.end(), p, p + 2 * n);
  return offset;
}

// A string of the stored form: a NUL-terminated UTF-16 run inside it.
bool textAt(const std::vector<BYTE>& flat, DWORD offset) {
  if (offset == 0) return true;
  // An offset into the header, an odd one or one past the end is refused: 28 and 30 can pass, 27
  // and 29 cannot.
  if (offset < kFlatHead || offset % 2 || offset >= flat.size()) return false;
  // Both bytes of a unit must lie inside the data, so a stray last byte is never read as half a
  // character.
  for (std::size_t i = offset; i + 1 < flat.size(); i += 2)
    if (flat[i] == 0 && flat[i + 1] == 0) return true;
  return false;
}

// explicit_bzero is used because a plain memset before clear() could be optimized away, leaving
// key bytes in freed memory.
void wipe(std::vector<BYTE>& v) {
  if (!v.empty()) explicit_bzero(v.data(), v.size());
  v.clear();
}

using win::Fail;

// The comparison is exact, including case, and a null provider counts as not a key storage
// provider.
bool isKsp(LPCWSTR provider) {
  if (!provider) return false;
  const std::u16string p(provider);
  return p == u"Microsoft Software Key Storage Provider" || p == u"Microsoft Smart Card Key Storage Provider";
}

}  // namespace

namespace win {

bool FlattenKeyProvInfo(const CRYPT_KEY_PROV_INFO& info, std::vector<BYTE>& out) {
  out.assign(kFlatHead, 0);
  // The append may reallocate `out`, but putU32 takes the vector itself and asks for data() only
  // afterwards. A container "ab" goes to offset 28 and takes 6 bytes, so the provider name starts
  // at 34.
  putU32(out, 0, appendText(out, info.pwszContainerName));
  putU32(out, 4, appendText(out, info.pwszProvName));
  putU32(out, 8, info.dwProvType);
  putU32(out, 12, info.dwFlags);
  // Bytes 16 to 23 are not written and stay zero from the assign above.
  putU32(out, 24, info.dwKeySpec);
  return true;
}

BOOL KeyProvInfoFromFlat(const std::vector<BYTE>& flat, void* data, DWORD* size) {
  // A stored form read from a file is checked before it is used.
  if (flat.size() < kFlatHead || !textAt(flat, u32At(flat, 0)) || !textAt(flat, u32At(flat, 4)))
    return Fail(CRYPT_E_NOT_FOUND);
  // Rounds the structure size up to a multiple of 8, for example 44 to 48; the strings follow at
  // that position.
  const std::size_t head = (sizeof(CRYPT_KEY_PROV_INFO) + 7) & ~std::size_t(7);
  const std::size_t strings = flat.size() - kFlatHead;
  const DWORD need = DWORD(head + strings);
  // A null buffer is a size query. A buffer that is too small also gets the needed size, but the
  // call fails.
  if (!data) {
    *size = need;
    return TRUE;
  }
  if (*size < need) {
    *size = need;
    return Fail(234);
  }
  BYTE* base = static_cast<BYTE*>(data);
  std::memcpy(base + head, flat.data() + kFlatHead, strings);
  // Moves an offset from the flat header to the native one: 28 becomes base + head, 34 becomes
  // base + head + 6. The pointers lead into the caller's buffer, so they last only as long as it
  // does and break if its bytes are moved.
  const auto at = [&](DWORD offset) {
    return offset ? reinterpret_cast<LPWSTR>(base + head + (offset - kFlatHead)) : nullptr;
  };
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = at(u32At(flat, 0));
  info.pwszProvName = at(u32At(flat, 4));
  info.dwProvType = u32At(flat, 8);
  info.dwFlags = u32At(flat, 12);
  info.dwKeySpec = u32At(flat, 24);
  std::memcpy(base, &info, sizeof info);
  *size = need;
  return TRUE;
}

}  // namespace win

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void*,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey, DWORD* pdwKeySpec,
                                       BOOL* pfCallerFreeProvOrNCryptKey) {
  if (!pCert || !phCryptProvOrNCryptKey) return Fail(E_INVALIDARG_CODE);
  *phCryptProvOrNCryptKey = 0;
  DWORD size = 0;
  if (!crypt32::GetContextProperty(pCert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
    return Fail(CRYPT_E_NO_KEY_PROPERTY);
  // Allocated as 64-bit units so that the structure's pointers are aligned; 50 bytes round up to 7
  // units. `info` and its strings point into this buffer, which must outlive the opening calls
  // below.
  std::vector<std::uint64_t> buffer((size + 7) / 8);
  if (!crypt32::GetContextProperty(pCert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size))
    return Fail(CRYPT_E_NO_KEY_PROPERTY);
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  const std::string container = info->pwszContainerName ? win::Utf16ToUtf8(info->pwszContainerName) : "";
  const bool machine = (info->dwFlags & CRYPT_MACHINE_KEYSET) != 0;
  const bool silent = (dwFlags & CRYPT_ACQUIRE_SILENT_FLAG) != 0;
  const bool ksp = isKsp(info->pwszProvName);
  const DWORD ncryptFlags =
      CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG;
  if (ksp && !(dwFlags & ncryptFlags)) return Fail(NTE_BAD_PROV_TYPE);
  // The allow flag alone does not choose CNG: a key that CryptoAPI can hold still gets a CryptoAPI
  // handle unless the provider is a key storage provider.
  const bool wantCng = ksp || (dwFlags & (CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG));
  // Any value other than AT_SIGNATURE, 0 included, selects the key exchange key.
  const DWORD keySpec = info->dwKeySpec == AT_SIGNATURE ? AT_SIGNATURE : AT_KEYEXCHANGE;

  std::vector<BYTE> publicBlob, cngKey;
  bool cng = false;
  {
    // The lock covers only the lookup. What the later steps need is copied out before it is
    // released.
    std::lock_guard<std::recursive_mutex> guard(keys::Lock());
    std::optional<keys::Container> c = keys::Load(container.empty() ? keys::DefaultName() : container, machine);
    if (!c) return FALSE;
    // A PIN would need a dialog, which a silent caller rules out.
    if (!c->pin.empty() && silent) return Fail(NTE_SILENT_CONTEXT);
    const win::KeyContainerKey* k = c->find(keySpec);
    if (!k) return Fail(NTE_NO_KEY);
    // An EC or DSA key is a CNG key: CryptoAPI has no handle for it.
    if (keys::CngKeyOf(k->privateBlob)) {
      if (!(dwFlags & ncryptFlags)) return Fail(NTE_BAD_KEYSET);
      cng = true;
      // This copy holds private key material, so every path from here on must wipe it before
      // returning.
      cngKey = k->privateBlob;
    } else {
      publicBlob = keys::PublicBlobOf(k->privateBlob);
    }
  }
  if (dwFlags & CRYPT_ACQUIRE_COMPARE_KEY_FLAG) {
    // The certificate's key, from the library's certificate hook.
    const CryptKeyHook* hook = keys::Hook();
    const Crypt32CertHook* certs = win::Crypt32CertHookInstalled();
    CertParts parts;
    if (!hook || !certs || !certs->parse(pCert->pbCertEncoded, pCert->cbCertEncoded, parts) ||
        parts.publicKeyUnusedBits != 0) {
      wipe(cngKey);
      return Fail(NTE_BAD_PUBLIC_KEY);
    }
    // The offset counts from the start of the encoded certificate, the same bytes that were given
    // to parse.
    const BYTE* subjectKey = pCert->pbCertEncoded + parts.publicKey.offset;
    const bool same = !cng ? hook->publicKeyMatches(subjectKey, parts.publicKey.length, publicBlob.data(),
                                                              publicBlob.size())
                                     : hook->cngPublicKeyMatches && hook->cngPublicKeyMatches(
                                                                        subjectKey, parts.publicKey.length,
                                                                        cngKey.data(), cngKey.size());
    wipe(cngKey);
    if (!same) return Fail(NTE_BAD_PUBLIC_KEY);
  }
  // Covers the path without a comparison; after one the vector is already empty and this does
  // nothing.
  wipe(cngKey);
  if (wantCng || cng) {
    NCRYPT_PROV_HANDLE prov = 0;
    SECURITY_STATUS_CNG st = NCryptOpenStorageProvider(
        &prov, ksp ? info->pwszProvName : u"Microsoft Software Key Storage Provider", 0);
    if (st != 0) return Fail(DWORD(st));
    NCRYPT_KEY_HANDLE key = 0;
    const std::u16string name = win::Utf8ToUtf16(container.empty() ? keys::DefaultName() : container);
    st = NCryptOpenKey(prov, &key, name.c_str(), keySpec,
                       (machine ? NCRYPT_MACHINE_KEY_FLAG : 0) | (silent ? NCRYPT_SILENT_FLAG : 0));
    // The provider handle is freed before the status is checked, so it does not leak when opening
    // the key fails.
    NCryptFreeObject(prov);
    if (st != 0) return Fail(DWORD(st));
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
  // Each successful call opens a new handle, so the caller has to release it, with the function
  // that fits the key spec reported.
  if (pfCallerFreeProvOrNCryptKey) *pfCallerFreeProvOrNCryptKey = TRUE;
  SetLastError(0);
  return TRUE;
}

namespace crypt32 {

std::vector<win::LibraryExport> KeyExports() {
  return {{"CryptAcquireCertificatePrivateKey", &CryptAcquireCertificatePrivateKey}};
}

}  // namespace crypt32
