/*
 * Implements the key storage calls on top of the key containers on disk. A provider handle is the
 * ticket for NCryptOpenKey, which loads a container, copies the chosen key into memory and files
 * it under a new handle; export, property and signing calls then work on that copy. Both handle
 * tables are shared state under keys::Lock(), which a caller must hold before touching them. A key
 * from a container with a PIN opens unverified, and NCryptSetProperty has to accept the PIN before
 * the key signs or its private form is exported. The calls are published by name when the program
 * starts.
 */
#include "platform/ncrypt/win_ncrypt.h"

#include <cstring>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/ncrypt/win_key_containers.h"
#include "platform/kernel32/win_library.h"
#include "platform/kernel32/win_text.h"

namespace {

namespace keys = win::keys;

constexpr const char16_t* kSoftwareKsp = u"Microsoft Software Key Storage Provider";
constexpr const char16_t* kSmartCardKsp = u"Microsoft Smart Card Key Storage Provider";

// A snapshot of one container key taken at open time. Later changes to the container file do not
// reach an open handle, except that setting the PIN loads the container again.
struct KspKey {
  std::string container;
  bool machine = false;
  DWORD keySpec = AT_KEYEXCHANGE;
  std::vector<BYTE> blob;
  std::optional<CngKeyFacts> cng;  // an EC or DSA key: its PKCS#8 in blob
  std::vector<BYTE> certificate;   // kept with the key, DER
  bool exportable = false;
  // True from the start when the container has no PIN, so the checks need no separate case for
  // that.
  bool pinVerified = false;
  // Refuses nothing by itself; it only selects which error pinRefusal reports after a failed
  // attempt.
  bool pinRejected = false;
  ~KspKey() {
    // explicit_bzero, because a plain memset just before the memory is freed may be optimised
    // away.
    if (!blob.empty()) explicit_bzero(blob.data(), blob.size());
  }
};

// Being present in the map is what makes a provider handle valid; the stored value is always true.
std::map<ULONG_PTR, bool> g_providers;
// Shared ownership lets a call in progress keep its key alive even when the table entry goes.
std::map<ULONG_PTR, std::shared_ptr<KspKey>> g_keys;

SECURITY_STATUS_CNG status(DWORD code) { return LONG(code); }

// Folds ASCII letters only. The loop ends at the first terminator, so the final comparison is true
// only when both strings end together; a mere prefix does not match.
bool equalsNoCase(const char16_t* a, const char16_t* b) {
  for (; *a && *b; ++a, ++b) {
    const char16_t x = *a >= u'a' && *a <= u'z' ? char16_t(*a - 32) : *a;
    const char16_t y = *b >= u'a' && *b <= u'z' ? char16_t(*b - 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// The two-call convention of CNG: the needed size is stored before the buffer is looked at, so a
// null or too small buffer still tells the caller what to allocate.
SECURITY_STATUS_CNG answer(const void* value, DWORD n, BYTE* out, DWORD outSize, DWORD* result) {
  if (!result) return NTE_INVALID_PARAMETER;
  *result = n;
  if (!out) return 0;
  if (outSize < n) return NTE_BUFFER_TOO_SMALL;
  // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes.
  if (n) std::memcpy(out, value, n);
  return 0;
}

// Sizes are in bytes and include the terminating NUL: "RSA" is (3 + 1) * 2 = 8.
SECURITY_STATUS_CNG answerText(const std::u16string& s, BYTE* out, DWORD outSize, DWORD* result) {
  return answer(s.c_str(), DWORD((s.size() + 1) * 2), out, outSize, result);
}

// CNG's hash-algorithm names, exactly as CNG spells them.
ALG_ID hashAlgOf(const char16_t* name) {
  // Compares case-sensitively by content; 0 stands for an unknown name, which NCryptSignHash turns
  // into NTE_NOT_SUPPORTED.
  const std::u16string n(name);
  if (n == u"MD5") return CALG_MD5;
  if (n == u"SHA1") return CALG_SHA1;
  if (n == u"SHA256") return CALG_SHA_256;
  if (n == u"SHA384") return CALG_SHA_384;
  if (n == u"SHA512") return CALG_SHA_512;
  return 0;
}

std::shared_ptr<KspKey> keyOf(NCRYPT_HANDLE h) {
  const auto it = g_keys.find(h);
  return it == g_keys.end() ? nullptr : it->second;
}

// Why a key whose container has a PIN may not sign yet; 0 when it may.
SECURITY_STATUS_CNG pinRefusal(const KspKey& k, DWORD flags) {
  // Tested first, so the silent flag has no effect on a key that may already sign. For the others
  // silent wins over a rejected PIN.
  if (k.pinVerified) return 0;
  if (flags & NCRYPT_SILENT_FLAG) return status(NTE_SILENT_CONTEXT);
  return status(k.pinRejected ? SCARD_W_WRONG_CHV : SCARD_W_CARD_NOT_AUTHENTICATED);
}

// ECDSA and DSA take no padding: the hash as given, r || s as CNG gives it.
SECURITY_STATUS_CNG signCng(const KspKey& k, DWORD padding, const BYTE* hash, DWORD hashLen, BYTE* out,
                            DWORD outSize, DWORD* result, DWORD flags) {
  if (padding) return NTE_INVALID_PARAMETER;
  // The caller must have checked that cng holds a value; it is dereferenced here without a test.
  const DWORD size = k.cng->signatureLength;
  // A size query is answered before the hash and PIN checks, so a caller can allocate its buffer
  // before the PIN is set.
  if (!out) {
    *result = size;
    return 0;
  }
  if (outSize < size) return NTE_BUFFER_TOO_SMALL;
  // Accepts 1 to 64 bytes; 64 is the length of a SHA-512 value, the longest of the named hashes.
  if (!hash || hashLen == 0 || hashLen > 64) return NTE_INVALID_PARAMETER;
  if (const SECURITY_STATUS_CNG refused = pinRefusal(k, flags)) return refused;
  const CryptKeyHook* hook = keys::Hook();
  if (!hook || !hook->cngSignHash) return status(NTE_PROVIDER_DLL_FAIL);
  if (!hook->cngSignHash(k.blob.data(), k.blob.size(), hash, hashLen, out, size)) return status(NTE_FAIL);
  *result = size;
  return 0;
}

}  // namespace

SECURITY_STATUS_CNG NCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* phProvider, LPCWSTR pszProviderName,
                                              DWORD dwFlags) {
  if (!phProvider) return NTE_INVALID_PARAMETER;
  *phProvider = 0;
  if (dwFlags) return status(NTE_BAD_FLAGS);
  // A null name skips both comparisons and opens the software provider.
  if (pszProviderName && equalsNoCase(pszProviderName, kSmartCardKsp)) return status(SCARD_E_NO_READERS_AVAILABLE);
  if (pszProviderName && !equalsNoCase(pszProviderName, kSoftwareKsp)) return status(NTE_KEYSET_NOT_DEF);
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  const ULONG_PTR h = keys::NextHandle();
  g_providers[h] = true;
  *phProvider = h;
  return 0;
}

SECURITY_STATUS_CNG NCryptOpenKey(NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE* phKey, LPCWSTR pszKeyName,
                                  DWORD dwLegacyKeySpec, DWORD dwFlags) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  // The provider only has to be open at this moment. The key does not record it, so a key handle
  // stays usable after its provider is freed.
  if (!g_providers.count(hProvider)) return NTE_INVALID_HANDLE;
  if (!phKey || !pszKeyName) return NTE_INVALID_PARAMETER;
  *phKey = 0;
  if (dwFlags & ~(NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG)) return status(NTE_BAD_FLAGS);
  // Leaves 0, AT_KEYEXCHANGE and AT_SIGNATURE as the possible values.
  if (dwLegacyKeySpec > AT_SIGNATURE) return NTE_INVALID_PARAMETER;
  auto k = std::make_shared<KspKey>();
  k->container = win::Utf16ToUtf8(pszKeyName);
  k->machine = (dwFlags & NCRYPT_MACHINE_KEY_FLAG) != 0;
  std::optional<keys::Container> c = keys::Load(k->container, k->machine);
  if (!c) return status(GetLastError());
  win::KeyContainerKey* held = dwLegacyKeySpec ? c->find(dwLegacyKeySpec) : c->find(AT_KEYEXCHANGE);
  // Only a caller that gave no key spec falls back to the signature key; an explicit spec that is
  // absent fails.
  if (!held && !dwLegacyKeySpec) held = c->find(AT_SIGNATURE);
  if (!held) return status(NTE_BAD_KEYSET);
  k->keySpec = held->keySpec;
  // Copies the private bytes. The container wipes its own when it goes out of scope, and the
  // KspKey destructor wipes these.
  k->blob = held->privateBlob;
  k->cng = keys::CngKeyOf(k->blob);
  k->certificate = held->certificate;
  k->exportable = held->exportable;
  k->pinVerified = c->pin.empty();
  const ULONG_PTR h = keys::NextHandle();
  g_keys[h] = std::move(k);
  *phKey = h;
  return 0;
}

SECURITY_STATUS_CNG NCryptExportKey(NCRYPT_KEY_HANDLE hKey, NCRYPT_KEY_HANDLE hExportKey, LPCWSTR pszBlobType,
                                    NCRYPT_BUFFER_DESC* pParameterList, BYTE* pbOutput, DWORD cbOutput,
                                    DWORD* pcbResult, DWORD dwFlags) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  const std::shared_ptr<KspKey> k = keyOf(hKey);
  if (!k) return NTE_INVALID_HANDLE;
  if (hExportKey || pParameterList) return status(NTE_NOT_SUPPORTED);
  if (!pszBlobType || !pcbResult) return NTE_INVALID_PARAMETER;
  if (dwFlags & ~NCRYPT_SILENT_FLAG) return status(NTE_BAD_FLAGS);
  const std::u16string type(pszBlobType);
  if (k->cng) {
    // The CryptoAPI blobs are RSA forms; such a key leaves only as PKCS#8.
    if (type != u"PKCS8_PRIVATEKEY") return status(NTE_BAD_TYPE);
  } else if (type == u"CAPIPUBLICKEYBLOB" || type == u"PUBLICBLOB") {
    // The public half is returned before the export and PIN checks, so it can be read from any
    // open RSA key.
    const std::vector<BYTE> pub = keys::PublicBlobOf(k->blob);
    return answer(pub.data(), DWORD(pub.size()), pbOutput, cbOutput, pcbResult);
  } else if (type != u"CAPIPRIVATEBLOB" && type != u"PRIVATEBLOB") {
    return status(NTE_BAD_TYPE);
  }
  // The private key itself, in the one form its kind has.
  if (!k->exportable) return status(NTE_PERM);
  // Both checks also come before a size query: with a null output the length of a private blob is
  // given only when the export itself would be allowed.
  if (!k->pinVerified) return status(NTE_SILENT_CONTEXT);
  return answer(k->blob.data(), DWORD(k->blob.size()), pbOutput, cbOutput, pcbResult);
}

SECURITY_STATUS_CNG NCryptFreeObject(NCRYPT_HANDLE hObject) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  // Handles come from one counter, so a value is in at most one of the tables and the order of the
  // two erasures does not matter.
  if (g_keys.erase(hObject) || g_providers.erase(hObject)) return 0;
  return NTE_INVALID_HANDLE;
}

SECURITY_STATUS_CNG NCryptGetProperty(NCRYPT_HANDLE hObject, LPCWSTR pszProperty, BYTE* pbOutput, DWORD cbOutput,
                                      DWORD* pcbResult, DWORD dwFlags) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  if (!pszProperty) return NTE_INVALID_PARAMETER;
  if (dwFlags & ~NCRYPT_SILENT_FLAG) return status(NTE_BAD_FLAGS);
  const std::u16string name(pszProperty);
  if (g_providers.count(hObject)) {
    if (name == u"Name") return answerText(kSoftwareKsp, pbOutput, cbOutput, pcbResult);
    return status(NTE_NOT_SUPPORTED);
  }
  const std::shared_ptr<KspKey> k = keyOf(hObject);
  if (!k) return NTE_INVALID_HANDLE;
  const std::optional<keys::BlobView> view = keys::ViewBlob(k->blob);
  if (name == u"Name") return answerText(win::Utf8ToUtf16(k->container), pbOutput, cbOutput, pcbResult);
  if (name == u"Algorithm Group") return answerText(k->cng ? k->cng->group : u"RSA", pbOutput, cbOutput, pcbResult);
  if (name == u"Algorithm Name")
    return answerText(k->cng ? k->cng->algorithm : u"RSA", pbOutput, cbOutput, pcbResult);
  if (name == u"Length") {
    // EC and DSA keys take their size from the facts found at open time, RSA keys from the blob; a
    // blob that cannot be viewed reports 0.
    const DWORD bits = k->cng ? k->cng->bits : view ? view->bitLen : 0;
    return answer(&bits, 4, pbOutput, cbOutput, pcbResult);
  }
  if (name == u"Export Policy") {
    const DWORD policy = k->exportable ? NCRYPT_ALLOW_EXPORT_FLAG | NCRYPT_ALLOW_PLAINTEXT_EXPORT_FLAG : 0;
    return answer(&policy, 4, pbOutput, cbOutput, pcbResult);
  }
  if (name == u"SmartCardKeyCertificate") {
    if (k->certificate.empty()) return status(NTE_NOT_FOUND);
    return answer(k->certificate.data(), DWORD(k->certificate.size()), pbOutput, cbOutput, pcbResult);
  }
  if (name == u"Key Type") {
    const DWORD type = k->machine ? 1 : 0;  // NCRYPT_MACHINE_KEY_FLAG's answer
    return answer(&type, 4, pbOutput, cbOutput, pcbResult);
  }
  return status(NTE_NOT_SUPPORTED);
}

SECURITY_STATUS_CNG NCryptSetProperty(NCRYPT_HANDLE hObject, LPCWSTR pszProperty, BYTE* pbInput, DWORD cbInput,
                                      DWORD dwFlags) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  const std::shared_ptr<KspKey> k = keyOf(hObject);
  // Separates a valid provider handle, which has no settable property, from a handle that is not
  // open at all.
  if (!k) return g_providers.count(hObject) ? status(NTE_NOT_SUPPORTED) : NTE_INVALID_HANDLE;
  if (!pszProperty || (!pbInput && cbInput)) return NTE_INVALID_PARAMETER;
  if (dwFlags & ~NCRYPT_SILENT_FLAG) return status(NTE_BAD_FLAGS);
  if (std::u16string(pszProperty) != u"SmartCardPin") return status(NTE_NOT_SUPPORTED);
  // Loaded afresh, so the PIN is compared with the one in the file now, not the one at open time.
  const std::optional<keys::Container> c = keys::Load(k->container, k->machine);
  if (!c) return status(GetLastError());
  if (c->pin.empty()) return status(NTE_NOT_SUPPORTED);
  // The PIN comes as UTF-16 with or without its terminating NUL.
  std::u16string pin(reinterpret_cast<const char16_t*>(pbInput), cbInput / 2);
  while (!pin.empty() && pin.back() == u'\0') pin.pop_back();
  // For example, "1234" sent with its NUL is 10 bytes, read as 5 units and trimmed to 4 before the
  // comparison.
  const bool matches = keys::PinMatches(*c, win::Utf16ToUtf8(pin));
  // The last attempt decides: a wrong PIN also withdraws an earlier successful verification on
  // this handle.
  k->pinVerified = matches;
  k->pinRejected = !matches;
  return matches ? 0 : status(SCARD_W_WRONG_CHV);
}

SECURITY_STATUS_CNG NCryptSignHash(NCRYPT_KEY_HANDLE hKey, void* pPaddingInfo, BYTE* pbHashValue, DWORD cbHashValue,
                                   BYTE* pbSignature, DWORD cbSignature, DWORD* pcbResult, DWORD dwFlags) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  const std::shared_ptr<KspKey> k = keyOf(hKey);
  if (!k) return NTE_INVALID_HANDLE;
  if (!pcbResult) return NTE_INVALID_PARAMETER;
  *pcbResult = 0;
  if (dwFlags & ~(BCRYPT_PAD_PKCS1 | BCRYPT_PAD_PSS | NCRYPT_SILENT_FLAG)) return status(NTE_BAD_FLAGS);
  // Both padding bits together give 0xA, which equals neither constant, so the RSA check below
  // refuses the combination.
  const DWORD padding = dwFlags & (BCRYPT_PAD_PKCS1 | BCRYPT_PAD_PSS);
  if (k->cng) return signCng(*k, padding, pbHashValue, cbHashValue, pbSignature, cbSignature, pcbResult, dwFlags);
  // An RSA key signs only with one padding and its description.
  if ((padding != BCRYPT_PAD_PKCS1 && padding != BCRYPT_PAD_PSS) || !pPaddingInfo) return NTE_INVALID_PARAMETER;
  const std::optional<keys::BlobView> view = keys::ViewBlob(k->blob);
  if (!view || !view->isPrivate) return status(NTE_BAD_KEY);
  // An RSA signature is as long as the modulus: 2048 bits give 256 bytes.
  const DWORD size = view->bitLen / 8;
  if (!pbSignature) {
    *pcbResult = size;
    return 0;
  }
  if (cbSignature < size) return NTE_BUFFER_TOO_SMALL;
  if (!pbHashValue || cbHashValue == 0) return NTE_INVALID_PARAMETER;
  // The padding flag alone decides how the caller's untyped pointer is read, so flag and structure
  // must agree.
  const LPCWSTR algName = padding == BCRYPT_PAD_PSS ? static_cast<BCRYPT_PSS_PADDING_INFO*>(pPaddingInfo)->pszAlgId
                                                    : static_cast<BCRYPT_PKCS1_PADDING_INFO*>(pPaddingInfo)->pszAlgId;
  ALG_ID alg = 0;
  if (algName) {
    alg = hashAlgOf(algName);
    if (!alg) return status(NTE_NOT_SUPPORTED);
    // A named algorithm fixes the hash length, so "SHA256" goes with exactly 32 bytes. Without a
    // name PKCS#1 keeps alg at 0 and the length is not compared here.
    if (cbHashValue != keys::HashLength(alg)) return NTE_INVALID_PARAMETER;
  } else if (padding == BCRYPT_PAD_PSS) {
    return NTE_INVALID_PARAMETER;
  }
  // Comes after the argument checks, so a malformed call gets its parameter error whatever the
  // state of the PIN.
  if (const SECURITY_STATUS_CNG refused = pinRefusal(*k, dwFlags)) return refused;
  const CryptKeyHook* hook = keys::Hook();
  if (!hook || !hook->rsaSignHash) return status(NTE_PROVIDER_DLL_FAIL);
  // Read only for PSS, since the PKCS#1 structure has no cbSalt member.
  const std::size_t salt = padding == BCRYPT_PAD_PSS ? static_cast<BCRYPT_PSS_PADDING_INFO*>(pPaddingInfo)->cbSalt : 0;
  // The hook is given the exact signature size, not the caller's larger buffer size. If it fails,
  // the result length keeps the 0 set at the start.
  if (!hook->rsaSignHash(k->blob.data(), k->blob.size(), alg, padding == BCRYPT_PAD_PSS, salt, pbHashValue,
                         cbHashValue, pbSignature, size))
    return NTE_INVALID_PARAMETER;
  *pcbResult = size;
  return 0;
}

namespace {

// Its initialiser does the registration during static initialisation, so no start-up code has to
// call it.
const bool g_registered = [] {
  win::RegisterNcryptLibrary();
  return true;
}();

}  // namespace

namespace win {

void RegisterNcryptLibrary() {
  // Lookup is by these strings, so a function added to this library needs an entry here to be
  // found by name.
  RegisterInProcessLibrary(u"ncrypt.dll", {{"NCryptOpenStorageProvider", &NCryptOpenStorageProvider},
                                           {"NCryptOpenKey", &NCryptOpenKey},
                                           {"NCryptExportKey", &NCryptExportKey},
                                           {"NCryptFreeObject", &NCryptFreeObject},
                                           {"NCryptGetProperty", &NCryptGetProperty},
                                           {"NCryptSetProperty", &NCryptSetProperty},
                                           {"NCryptSignHash", &NCryptSignHash}});
}

}  // namespace win
