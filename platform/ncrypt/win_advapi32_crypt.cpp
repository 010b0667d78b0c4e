/*
 * Implements the CryptoAPI provider calls on top of stored key containers and a hook that does the
 * arithmetic. CryptAcquireContext yields a context handle; keys and hashes are made from it, and
 * each holds a shared reference to its context. Handles are numbers looked up in three tables,
 * which are touched only under keys::Lock(). Containers are loaded afresh for each operation that
 * needs them and saved again after a change, so no context caches key material. Hash input is
 * buffered until a read, a signature or a key derivation closes the hash.
 */
#include "platform/ncrypt/win_advapi32_crypt.h"

#include <strings.h>
#include <sys/random.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "platform/kernel32/last_error.h"
#include "platform/ncrypt/win_key_containers.h"
#include "platform/kernel32/win_library.h"
#include "platform/kernel32/win_text.h"

namespace {

using win::KeyContainerKey;
namespace keys = win::keys;

// A row of the fixed provider table. The type must agree with the one a caller asks for, and
// rc4DefaultBits is the key length CryptDeriveKey takes when its flags name none.
struct Provider {
  const char* name;
  DWORD type;
  bool smartCard;
  DWORD rc4DefaultBits;
};

// As Windows lists them (the names sort as in its registry).
const Provider kProviders[] = {
    {"Microsoft Base Cryptographic Provider v1.0", PROV_RSA_FULL, false, 40},
    {"Microsoft Base DSS and Diffie-Hellman Cryptographic Provider", PROV_DSS_DH, false, 40},
    {"Microsoft Base DSS Cryptographic Provider", PROV_DSS, false, 40},
    {"Microsoft Base Smart Card Crypto Provider", PROV_RSA_FULL, true, 128},
    {"Microsoft DH SChannel Cryptographic Provider", PROV_DH_SCHANNEL, false, 128},
    {"Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL, false, 128},
    {"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider", PROV_DSS_DH, false, 128},
    {"Microsoft Enhanced RSA and AES Cryptographic Provider", PROV_RSA_AES, false, 128},
    {"Microsoft RSA SChannel Cryptographic Provider", PROV_RSA_SCHANNEL, false, 128},
    {"Microsoft Strong Cryptographic Provider", PROV_RSA_FULL, false, 128},
};

// The provider Windows takes when a caller names none.
const Provider* defaultFor(DWORD type) {
  // Stays null only for a type outside the switch, which returns before the search below.
  const char* name = nullptr;
  switch (type) {
    case PROV_RSA_FULL: name = "Microsoft Strong Cryptographic Provider"; break;
    case PROV_DSS: name = "Microsoft Base DSS Cryptographic Provider"; break;
    case PROV_RSA_SCHANNEL: name = "Microsoft RSA SChannel Cryptographic Provider"; break;
    case PROV_DSS_DH: name = "Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider"; break;
    case PROV_DH_SCHANNEL: name = "Microsoft DH SChannel Cryptographic Provider"; break;
    case PROV_RSA_AES: name = "Microsoft Enhanced RSA and AES Cryptographic Provider"; break;
    default: return nullptr;
  }
  // The default is found by its name, so a name in the switch must equal its kProviders row to the
  // letter; a mismatch would make the type look undefined.
  for (const Provider& p : kProviders)
    if (std::strcmp(p.name, name) == 0) return &p;
  return nullptr;
}

// One record of the PP_ENUMALGS listing. The name has to fit, with its terminator, into the 20
// bytes left after the three numbers of the 32-byte record, so 19 characters at most.
struct Alg {
  ALG_ID id;
  DWORD bits;
  const char* name;
};

const Alg kRsaAlgs[] = {{CALG_RC2, 128, "RC2"},       {CALG_RC4, 128, "RC4"},      {CALG_DES, 56, "DES"},
                        {CALG_3DES, 168, "3DES"},     {CALG_AES_128, 128, "AES 128"}, {CALG_AES_256, 256, "AES 256"},
                        {CALG_SHA1, 160, "SHA-1"},    {CALG_MD5, 128, "MD5"},      {CALG_SHA_256, 256, "SHA-256"},
                        {CALG_RSA_SIGN, 1024, "RSA_SIGN"}, {CALG_RSA_KEYX, 1024, "RSA_KEYX"}};

// The Base provider offers 40-bit RC2 and RC4 and single DES, neither
// triple DES nor AES.
const Alg kBaseAlgs[] = {{CALG_RC2, 40, "RC2"},     {CALG_RC4, 40, "RC4"},
                         {CALG_DES, 56, "DES"},     {CALG_SHA1, 160, "SHA-1"},
                         {CALG_MD5, 128, "MD5"},    {CALG_SHA_256, 256, "SHA-256"},
                         {CALG_RSA_SIGN, 1024, "RSA_SIGN"}, {CALG_RSA_KEYX, 1024, "RSA_KEYX"}};

struct AlgList {
  const Alg* algs;
  std::size_t count;
};

AlgList algorithmsOf(const Provider& p) {
  if (std::strcmp(p.name, "Microsoft Base Cryptographic Provider v1.0") == 0)
    return {kBaseAlgs, std::size(kBaseAlgs)};
  return {kRsaAlgs, std::size(kRsaAlgs)};
}

// The state behind one HCRYPTPROV. PIN results and enumeration cursors live here, so a PIN given
// through one handle does not unlock another handle opened on the same container.
struct Context {
  const Provider* provider;
  std::string container;  // empty for a verify context
  bool machine = false;
  bool verify = false;
  bool silent = false;
  bool pinVerified = false;
  // Changes no permission; it only lets CryptSignHashA report a wrong PIN instead of a missing
  // one.
  bool pinRejected = false;
  std::size_t enumAlg = 0;
  // A snapshot taken at CRYPT_FIRST. Containers added later do not show up until the listing is
  // restarted, and without a first CRYPT_FIRST the listing is empty.
  std::vector<std::string> enumNames;
  std::size_t enumName = 0;
  int refs = 1;
};

// A key handle's own copy of the key. RSA keys keep the blob with its header, session keys the raw
// 16 bytes, so session must be checked before the blob is read at header offsets.
struct Key {
  std::shared_ptr<Context> context;
  DWORD keySpec = 0;        // 0 for a key of no container
  std::vector<BYTE> blob;   // RSA blob, or the RC4 key bytes
  bool session = false;
  bool exportable = false;
  std::vector<BYTE> certificate;
  ~Key() {
    // Wipes the key bytes before the vector frees them; unlike memset, explicit_bzero is not
    // optimised away.
    if (!blob.empty()) explicit_bzero(blob.data(), blob.size());
  }
};

// Collects input in data until finish() turns it into value. Once done is set, value is final and
// data is empty; len is fixed at creation from the algorithm and must not exceed the 64 bytes of
// value.
struct Hash {
  std::shared_ptr<Context> context;
  ALG_ID alg = 0;
  std::vector<BYTE> data;
  bool done = false;
  BYTE value[64] = {};
  DWORD len = 0;
  ~Hash() {
    if (!data.empty()) explicit_bzero(data.data(), data.size());
    explicit_bzero(value, sizeof value);
  }
};

// Handle tables. Erasing an entry ends the handle, but the object lives on while something else
// still shares it.
std::map<ULONG_PTR, std::shared_ptr<Context>> g_contexts;
std::map<ULONG_PTR, std::shared_ptr<Key>> g_keys;
std::map<ULONG_PTR, std::shared_ptr<Hash>> g_hashes;

// Returns a shared copy, so the object outlives an erase of its entry. The caller holds
// keys::Lock() and passes the error that suits the table, such as NTE_BAD_KEY for keys.
template <class T>
std::shared_ptr<T> lookup(std::map<ULONG_PTR, std::shared_ptr<T>>& table, ULONG_PTR h, DWORD error) {
  const auto it = table.find(h);
  if (it == table.end()) {
    SetLastError(error);
    return nullptr;
  }
  return it->second;
}

using win::Fail;

BOOL answer(const void* value, DWORD n, BYTE* out, DWORD* outLen) {
  // Has to come first, since the next line dereferences outLen.
  if (!outLen) return Fail(ERROR_INVALID_PARAMETER);
  return win::AnswerBytes(value, n, out, *outLen);
}

BOOL answerText(const std::string& s, BYTE* out, DWORD* outLen) {
  // The size counts the terminator, so "RC4" would be answered as 4 bytes and an empty container
  // name as 1.
  return answer(s.c_str(), DWORD(s.size() + 1), out, outLen);
}

BOOL answerU32(DWORD v, BYTE* out, DWORD* outLen) { return answer(&v, 4, out, outLen); }

const Provider* providerNamed(const std::string& name) {
  for (const Provider& p : kProviders)
    if (strcasecmp(p.name, name.c_str()) == 0) return &p;
  return nullptr;
}

// Opens, creates or deletes, depending on the flags. The A and W entry points both end here with
// UTF-8 text, where nullopt stands for a null argument. A failure after the first check leaves
// *out at 0.
BOOL acquire(HCRYPTPROV* out, const std::optional<std::string>& container, const std::optional<std::string>& provider,
             DWORD type, DWORD flags) {
  if (!out) return Fail(ERROR_INVALID_PARAMETER);
  *out = 0;
  if (flags & ~(CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT))
    return Fail(NTE_BAD_FLAGS);
  // A named provider is looked up without regard to case; a null name takes the default of the
  // type. An empty name is not null, so it is searched for and not found.
  const Provider* p = provider ? providerNamed(*provider) : defaultFor(type);
  if (!p) return Fail(provider ? NTE_KEYSET_NOT_DEF : NTE_PROV_TYPE_NOT_DEF);
  // Matters for named providers: the Strong provider asked for as PROV_RSA_AES is refused, because
  // its row says PROV_RSA_FULL.
  if (p->type != type) return Fail(NTE_PROV_TYPE_NO_MATCH);
  if (p->smartCard) return Fail(SCARD_E_NO_READERS_AVAILABLE);
  auto ctx = std::make_shared<Context>();
  ctx->provider = p;
  ctx->machine = (flags & CRYPT_MACHINE_KEYSET) != 0;
  ctx->silent = (flags & CRYPT_SILENT) != 0;
  // Held from the load to the save, so two callers that both pass CRYPT_NEWKEYSET under this lock
  // cannot both find the container absent.
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  // CRYPT_VERIFYCONTEXT is several bits wide (0xF0000000), so the test compares against the whole
  // value; a plain nonzero test would accept a part of it.
  if ((flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT) {
    if (flags & CRYPT_DELETEKEYSET) return Fail(NTE_BAD_FLAGS);
    ctx->verify = true;
  } else {
    ctx->container = container && !container->empty() ? *container : keys::DefaultName();
    // Deletion hands out no handle: *out stays 0 and the new context is dropped on return.
    if (flags & CRYPT_DELETEKEYSET) return keys::Remove(ctx->container, ctx->machine) ? TRUE : FALSE;
    const std::optional<keys::Container> c = keys::Load(ctx->container, ctx->machine);
    if (flags & CRYPT_NEWKEYSET) {
      if (c) return Fail(NTE_EXISTS);
      // Only a container that does not exist may be created. A load that failed for another reason
      // keeps its error and returns, or the fresh, empty container would be saved over existing
      // keys.
      if (GetLastError() != NTE_BAD_KEYSET) return FALSE;
      keys::Container fresh;
      fresh.name = ctx->container;
      if (!keys::Save(fresh, ctx->machine)) return FALSE;
    } else if (!c) {
      return FALSE;
    }
  }
  const ULONG_PTR h = keys::NextHandle();
  g_contexts[h] = ctx;
  *out = h;
  // Creating a container passes through a failed load that left NTE_BAD_KEYSET behind; this clears
  // it.
  SetLastError(0);
  return TRUE;
}

// Keeps null apart from empty, which acquire() needs in order to choose a default provider. Code
// page 0 is CP_ACP, the ANSI code page.
std::optional<std::string> ansiArg(LPCSTR s) {
  if (!s) return std::nullopt;
  return win::Utf16ToUtf8(win::CodePageToUtf16(0, s));
}
std::optional<std::string> wideArg(LPCWSTR s) {
  if (!s) return std::nullopt;
  return win::Utf16ToUtf8(s);
}

// A private key may be used once the container's PIN, if it has one, was
// given; this machine has no dialog to ask for it.
bool mayUsePrivate(const Key& k) {
  // Keys without a container have no PIN to ask about. A key taken from a container carries a
  // keySpec and goes on to the check below.
  if (!k.context || k.context->verify || k.keySpec == 0 || k.context->pinVerified) return true;
  const std::optional<keys::Container> c = keys::Load(k.context->container, k.context->machine);
  // A container that can no longer be loaded counts as locked.
  return c && c->pin.empty();
}

// Reads a little-endian number whatever the host's byte order: 00 A4 00 00 gives 0xA400. The
// caller makes sure that at + 3 lies inside the vector.
DWORD u32At(const std::vector<BYTE>& b, std::size_t at) {
  return DWORD(b[at]) | DWORD(b[at + 1]) << 8 | DWORD(b[at + 2]) << 16 | DWORD(b[at + 3]) << 24;
}

// Call with keys::Lock() held, since it writes g_keys.
ULONG_PTR addKey(std::shared_ptr<Key> k) {
  const ULONG_PTR h = keys::NextHandle();
  g_keys[h] = std::move(k);
  return h;
}

}  // namespace

BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider, DWORD dwProvType, DWORD dwFlags) {
  return acquire(phProv, ansiArg(szContainer), ansiArg(szProvider), dwProvType, dwFlags);
}

BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags) {
  return acquire(phProv, wideArg(szContainer), wideArg(szProvider), dwProvType, dwFlags);
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  // Drops only the table's reference. Keys and hashes made from the context keep it alive and stay
  // usable through their own handles.
  if (!g_contexts.erase(hProv)) return Fail(NTE_BAD_UID);
  return TRUE;
}

BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  const std::shared_ptr<Context> ctx = lookup(g_contexts, hProv, NTE_BAD_UID);
  if (!ctx) return FALSE;
  switch (dwParam) {
    case PP_NAME: return answerText(ctx->provider->name, pbData, pdwDataLen);
    case PP_CONTAINER: return answerText(ctx->container, pbData, pdwDataLen);
    case PP_IMPTYPE: return answerU32(CRYPT_IMPL_SOFTWARE, pbData, pdwDataLen);
    case PP_VERSION: return answerU32(0x200, pbData, pdwDataLen);
    case PP_ENUMALGS: {
      // A listing starts with CRYPT_FIRST and goes on without it until ERROR_NO_MORE_ITEMS; the
      // cursor belongs to the context, so two loops over one handle disturb each other.
      if (dwFlags & CRYPT_FIRST) ctx->enumAlg = 0;
      const AlgList list = algorithmsOf(*ctx->provider);
      if (ctx->enumAlg >= list.count) return Fail(ERROR_NO_MORE_ITEMS_CODE);
      const Alg& a = list.algs[ctx->enumAlg];
      // The record is laid out by hand: algorithm at 0, bits at 4, name length with terminator at
      // 8, name from 12. The zero fill keeps stray stack bytes out of the tail.
      BYTE rec[32] = {};
      std::memcpy(rec, &a.id, 4);
      std::memcpy(rec + 4, &a.bits, 4);
      const DWORD nameLen = DWORD(std::strlen(a.name) + 1);
      std::memcpy(rec + 8, &nameLen, 4);
      std::memcpy(rec + 12, a.name, nameLen);
      const BOOL ok = answer(rec, sizeof rec, pbData, pdwDataLen);
      // A size query with a null buffer, or an answer that failed, must not move the cursor, or
      // the caller would miss this entry when it comes back with a buffer.
      if (ok && pbData) ++ctx->enumAlg;
      return ok;
    }
    case PP_ENUMCONTAINERS: {
      if (dwFlags & CRYPT_FIRST) {
        // The machine's containers are listed when either this call or the context asks for them.
        ctx->enumNames = keys::Names((dwFlags & CRYPT_MACHINE_KEYSET) != 0 || ctx->machine);
        ctx->enumName = 0;
      }
      if (ctx->enumName >= ctx->enumNames.size()) return Fail(ERROR_NO_MORE_ITEMS_CODE);
      const BOOL ok = answerText(ctx->enumNames[ctx->enumName], pbData, pdwDataLen);
      if (ok && pbData) ++ctx->enumName;
      return ok;
    }
    case PP_USER_CERTSTORE:
      return Fail(ctx->provider->smartCard ? SCARD_E_NO_READERS_AVAILABLE : NTE_BAD_TYPE);
    default: return Fail(NTE_BAD_TYPE);
  }
}

BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  const std::shared_ptr<Context> ctx = lookup(g_contexts, hProv, NTE_BAD_UID);
  if (!ctx) return FALSE;
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  if (dwParam != PP_KEYEXCHANGE_PIN && dwParam != PP_SIGNATURE_PIN) return Fail(NTE_BAD_TYPE);
  if (!pbData) return Fail(ERROR_INVALID_PARAMETER);
  if (ctx->verify) return Fail(NTE_NOT_SUPPORTED);
  const std::optional<keys::Container> c = keys::Load(ctx->container, ctx->machine);
  if (!c) return FALSE;
  // A container without a PIN has nothing to verify, so the call is refused rather than reported
  // as a success.
  if (c->pin.empty()) return Fail(NTE_NOT_SUPPORTED);
  const char* pin = reinterpret_cast<const char*>(pbData);
  // The PIN is read up to its terminator, or 256 bytes if none comes earlier.
  const bool matches = keys::PinMatches(*c, std::string_view(pin, strnlen(pin, 256)));
  // Both flags are set on each attempt, so a wrong PIN also withdraws the approval an earlier
  // right one gave.
  ctx->pinVerified = matches;
  ctx->pinRejected = !matches;
  return matches ? TRUE : Fail(SCARD_W_WRONG_CHV);
}

BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
  {
    // The lock covers only the handle check; drawing the bytes needs no shared state and must not
    // hold up other callers.
    std::lock_guard<std::recursive_mutex> guard(keys::Lock());
    if (!lookup(g_contexts, hProv, NTE_BAD_UID)) return FALSE;
  }
  if (dwLen && !pbBuffer) return Fail(ERROR_INVALID_PARAMETER);
  DWORD done = 0;
  while (done < dwLen) {
    // getrandom may return fewer bytes than asked, or stop with EINTR on a signal, so the loop
    // continues from done until the buffer is full.
    const ssize_t got = ::getrandom(pbBuffer + done, dwLen - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Fail(NTE_FAIL);
    done += DWORD(got);
  }
  return TRUE;
}

BOOL CryptEnumProvidersA(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType, LPSTR szProvName,
                         DWORD* pcbProvName) {
  if (pdwReserved || dwFlags) return Fail(ERROR_INVALID_PARAMETER);
  if (dwIndex >= std::size(kProviders)) return Fail(ERROR_NO_MORE_ITEMS_CODE);
  // Written before the name is answered, so the type arrives even when the call only asks for the
  // name's size.
  if (pdwProvType) *pdwProvType = kProviders[dwIndex].type;
  return answerText(kProviders[dwIndex].name, reinterpret_cast<BYTE*>(szProvName), pcbProvName);
}

// Gives a handle to a copy of the stored key. A later import into the container replaces the
// stored key but leaves this handle's blob as it was. No PIN is asked for here; it is checked when
// the private part is exported or used to sign.
BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  const std::shared_ptr<Context> ctx = lookup(g_contexts, hProv, NTE_BAD_UID);
  if (!ctx) return FALSE;
  if (!phUserKey) return Fail(ERROR_INVALID_PARAMETER);
  *phUserKey = 0;
  if (ctx->verify) return Fail(NTE_NO_KEY);
  std::optional<keys::Container> c = keys::Load(ctx->container, ctx->machine);
  if (!c) return FALSE;
  KeyContainerKey* held = c->findRsa(dwKeySpec);
  if (!held) return Fail(NTE_NO_KEY);
  auto k = std::make_shared<Key>();
  k->context = ctx;
  k->keySpec = dwKeySpec;
  k->blob = held->privateBlob;
  k->exportable = held->exportable;
  k->certificate = held->certificate;
  *phUserKey = addKey(std::move(k));
  return TRUE;
}

BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  const std::shared_ptr<Key> k = lookup(g_keys, hKey, NTE_BAD_KEY);
  if (!k) return FALSE;
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  switch (dwParam) {
    // Offsets 4 and 12 are the algorithm and bit length in an RSA blob: an 8-byte header, then the
    // magic, then the bits. A session key has no header, so its answers come from elsewhere.
    case KP_ALGID: return answerU32(k->session ? CALG_RC4 : u32At(k->blob, 4), pbData, pdwDataLen);
    case KP_KEYLEN: return answerU32(k->session ? DWORD(k->blob.size() * 8) : u32At(k->blob, 12), pbData, pdwDataLen);
    case KP_PERMISSIONS: return answerU32(0x33 | (k->exportable ? CRYPT_EXPORT : 0), pbData, pdwDataLen);
    case KP_CERTIFICATE:
      if (k->certificate.empty()) return Fail(NTE_NOT_FOUND);
      return answer(k->certificate.data(), DWORD(k->certificate.size()), pbData, pdwDataLen);
    default: return Fail(NTE_BAD_TYPE);
  }
}

BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  const std::shared_ptr<Key> k = lookup(g_keys, hKey, NTE_BAD_KEY);
  if (!k) return FALSE;
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  if (dwParam != KP_CERTIFICATE) return Fail(NTE_BAD_TYPE);
  if (!pbData) return Fail(ERROR_INVALID_PARAMETER);
  // The certificate is stored beside the key in its container, so a key that has no container has
  // nowhere to put it.
  if (!k->context || k->context->verify || k->keySpec == 0) return Fail(NTE_BAD_KEY);
  // The length comes from the DER header, as Windows reads it.
  std::size_t len = 0;
  if (pbData[0] != 0x30) return Fail(NTE_BAD_DATA);
  if (pbData[1] < 0x80) {
    // Short form: the second byte is the length itself. With 0x50 the whole is 2 + 80 = 82 bytes.
    len = 2 + pbData[1];
  } else {
    const int n = pbData[1] & 0x7F;
    // Long form: the low seven bits count the length bytes. For 30 82 03 10, n is 2, the content
    // 0x310 = 784 bytes and the whole 788. Zero, the indefinite form, is not DER, and three bytes
    // bound the length below 16 MB.
    if (n < 1 || n > 3) return Fail(NTE_BAD_DATA);
    for (int i = 0; i < n; ++i) len = (len << 8) | pbData[2 + i];
    len += 2 + std::size_t(n);
  }
  std::optional<keys::Container> c = keys::Load(k->context->container, k->context->machine);
  if (!c) return FALSE;
  KeyContainerKey* held = c->findRsa(k->keySpec);
  if (!held) return Fail(NTE_NO_KEY);
  held->certificate.assign(pbData, pbData + len);
  if (!keys::Save(*c, k->context->machine)) return FALSE;
  // Updated after the save, so a failed save leaves the handle showing the old certificate.
  k->certificate = held->certificate;
  return TRUE;
}

// Turns a blob into a key handle. A private key imported through a container context is also
// stored there, replacing the key of the same keySpec; through a verify context it lives only as
// long as its handle.
BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                    HCRYPTKEY* phKey) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  const std::shared_ptr<Context> ctx = lookup(g_contexts, hProv, NTE_BAD_UID);
  if (!ctx) return FALSE;
  if (!phKey || (!pbData && dwDataLen)) return Fail(ERROR_INVALID_PARAMETER);
  *phKey = 0;
  if (dwFlags & ~CRYPT_EXPORTABLE) return Fail(NTE_BAD_FLAGS);
  const CryptKeyHook* hook = keys::Hook();
  if (!hook) return Fail(NTE_PROVIDER_DLL_FAIL);
  std::vector<BYTE> blob(pbData, pbData + dwDataLen);
  if (hPubKey) {
    // The header stays in the clear; the rest is under the session key.
    const std::shared_ptr<Key> session = lookup(g_keys, hPubKey, NTE_BAD_KEY);
    if (!session) return FALSE;
    // Only a key from CryptDeriveKey can unwrap a blob, since the cipher below takes raw RC4 key
    // bytes.
    if (!session->session) return Fail(NTE_BAD_KEY);
    // Decrypts in place, behind the 8-byte header. The size test keeps the subtraction from
    // wrapping around on a short blob.
    if (blob.size() > 8) hook->arc4(session->blob.data(), session->blob.size(), blob.data() + 8, blob.size() - 8);
  }
  const std::optional<keys::BlobView> view = keys::ViewBlob(blob);
  if (!view) return Fail(NTE_BAD_DATA);
  // Only the bytes the header accounts for are kept.
  const std::size_t used =
      view->isPrivate ? 20 + 2 * (view->bitLen / 8) + 5 * (view->bitLen / 16) : 20 + view->bitLen / 8;
  // For 1024 bits a private blob is 20 + 2 * 128 + 5 * 64 = 596 bytes: modulus and private
  // exponent at full length, five values at half. A public blob is 20 + 128 = 148.
  blob.resize(used);
  // Without the hook's check, private blobs are refused altogether; public ones pass, as they need
  // no check here.
  if (view->isPrivate && (!hook->checkPrivateBlob || !hook->checkPrivateBlob(blob.data(), blob.size())))
    return Fail(NTE_BAD_DATA);
  auto k = std::make_shared<Key>();
  k->context = ctx;
  k->exportable = (dwFlags & CRYPT_EXPORTABLE) != 0;
  if (view->isPrivate && !ctx->verify) {
    k->keySpec = view->alg == CALG_RSA_SIGN ? AT_SIGNATURE : AT_KEYEXCHANGE;
    std::optional<keys::Container> c = keys::Load(ctx->container, ctx->machine);
    if (!c) return FALSE;
    KeyContainerKey* held = c->find(k->keySpec);
    if (!held) {
      c->keys.push_back({});
      // Taken after push_back, which may move the vector's elements.
      held = &c->keys.back();
      held->keySpec = k->keySpec;
    }
    held->privateBlob = blob;
    held->exportable = k->exportable;
    // A certificate kept for the previous key would not match the new one.
    held->certificate.clear();
    if (!keys::Save(*c, ctx->machine)) return FALSE;
  }
  k->blob = std::move(blob);
  *phKey = addKey(std::move(k));
  return TRUE;
}

BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                    DWORD* pdwDataLen) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  const std::shared_ptr<Key> k = lookup(g_keys, hKey, NTE_BAD_KEY);
  if (!k) return FALSE;
  if (!pdwDataLen) return Fail(ERROR_INVALID_PARAMETER);
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  // A session key is raw bytes without a blob header, so it cannot be exported.
  if (k->session) return Fail(NTE_BAD_KEY);
  if (hExpKey) return Fail(NTE_BAD_KEY);
  // The public part needs neither the exportable flag nor the PIN, so it is answered before those
  // checks.
  if (dwBlobType == PUBLICKEYBLOB) {
    const std::vector<BYTE> pub = keys::PublicBlobOf(k->blob);
    return answer(pub.data(), DWORD(pub.size()), pbData, pdwDataLen);
  }
  if (dwBlobType != PRIVATEKEYBLOB) return Fail(NTE_BAD_TYPE);
  // The first byte of a blob is its type; a key imported from a public blob has no private part to
  // give.
  if (k->blob[0] != PRIVATEKEYBLOB) return Fail(NTE_BAD_KEY);
  if (!k->exportable) return Fail(NTE_BAD_KEY_STATE);
  if (!mayUsePrivate(*k)) return Fail(NTE_SILENT_CONTEXT);
  return answer(k->blob.data(), DWORD(k->blob.size()), pbData, pdwDataLen);
}

namespace win::keys {

// Copies out a context's private key under the same PIN rule as signing. The blob is cleared
// first, so on failure it is empty and the last error says why.
bool PrivateKeyOfContext(HCRYPTPROV prov, DWORD keySpec, std::vector<BYTE>& blob) {
  blob.clear();
  std::lock_guard<std::recursive_mutex> guard(Lock());
  const std::shared_ptr<Context> ctx = lookup(g_contexts, prov, NTE_BAD_UID);
  if (!ctx) return false;
  if (ctx->verify) return Fail(NTE_NO_KEY);
  std::optional<Container> c = Load(ctx->container, ctx->machine);
  if (!c) return false;
  KeyContainerKey* held = c->findRsa(keySpec);
  const bool usable = held && (c->pin.empty() || ctx->pinVerified);
  if (usable) blob = held->privateBlob;
  if (!held) return Fail(NTE_NO_KEY);
  if (!usable) return Fail(NTE_SILENT_CONTEXT);
  return true;
}

}  // namespace win::keys

BOOL CryptDestroyKey(HCRYPTKEY hKey) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  // Ends the handle only; a key stored in a container stays there.
  return g_keys.erase(hKey) ? TRUE : Fail(NTE_BAD_KEY);
}

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  const std::shared_ptr<Context> ctx = lookup(g_contexts, hProv, NTE_BAD_UID);
  if (!ctx) return FALSE;
  if (!phHash) return Fail(ERROR_INVALID_PARAMETER);
  *phHash = 0;
  if (hKey || dwFlags) return Fail(NTE_BAD_FLAGS);
  const DWORD len = keys::HashLength(Algid);
  if (!len) return Fail(NTE_BAD_ALGID);
  // finish() uses the hook without a null check and relies on this test having passed when the
  // hash was made.
  if (!keys::Hook()) return Fail(NTE_PROVIDER_DLL_FAIL);
  auto h = std::make_shared<Hash>();
  h->context = ctx;
  h->alg = Algid;
  h->len = len;
  const ULONG_PTR id = keys::NextHandle();
  g_hashes[id] = std::move(h);
  *phHash = id;
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  const std::shared_ptr<Hash> h = lookup(g_hashes, hHash, NTE_BAD_HASH);
  if (!h) return FALSE;
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  if (!pbData && dwDataLen) return Fail(ERROR_INVALID_PARAMETER);
  if (h->done) return Fail(NTE_BAD_HASH);
  // The SSL 3 pair is only ever set whole.
  if (h->alg == CALG_SSL3_SHAMD5) return Fail(NTE_BAD_ALGID);
  // Input is kept whole because the hook digests in a single call, so memory grows with the amount
  // hashed.
  h->data.insert(h->data.end(), pbData, pbData + dwDataLen);
  return TRUE;
}

namespace {

void finish(Hash& h) {
  // Closes a hash once; later calls return here, so repeated reads give the same value and a value
  // set by CryptSetHashParam is not computed over.
  if (h.done) return;
  const CryptKeyHook* hook = keys::Hook();
  if (h.alg == CALG_SHA1)
    hook->sha1(h.data.data(), h.data.size(), h.value);
  else if (!hook->digest || hook->digest(h.alg, h.data.data(), h.data.size(), h.value) != h.len)
    explicit_bzero(h.value, sizeof h.value);
  if (!h.data.empty()) explicit_bzero(h.data.data(), h.data.size());
  h.data.clear();
  h.done = true;
}

}  // namespace

BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  const std::shared_ptr<Hash> h = lookup(g_hashes, hHash, NTE_BAD_HASH);
  if (!h) return FALSE;
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  if (dwParam == HP_HASHSIZE) return answerU32(h->len, pbData, pdwDataLen);
  if (dwParam != HP_HASHVAL) return Fail(NTE_BAD_TYPE);
  if (h->alg == CALG_SSL3_SHAMD5 && !h->done) return Fail(NTE_BAD_HASH_STATE);
  // A size query leaves the hash open for more data. A call with a buffer closes it, even if the
  // buffer then proves too small; the value is kept for another try.
  if (pbData) finish(*h);
  return answer(h->value, h->len, pbData, pdwDataLen);
}

BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  const std::shared_ptr<Hash> h = lookup(g_hashes, hHash, NTE_BAD_HASH);
  if (!h) return FALSE;
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  if (dwParam != HP_HASHVAL) return Fail(NTE_BAD_TYPE);
  if (!pbData) return Fail(ERROR_INVALID_PARAMETER);
  if (!h->data.empty()) explicit_bzero(h->data.data(), h->data.size());
  h->data.clear();
  // Takes exactly h->len bytes from the caller, who must supply that many, and drops data hashed
  // so far.
  std::memcpy(h->value, pbData, h->len);
  h->done = true;
  return TRUE;
}

// Signs a hash with a key of the hash's own context. The order of checks matters: the size query
// is answered before the PIN is looked at, so a caller can allocate its buffer first, and the hash
// is closed only once the PIN and the hook are in order.
BOOL CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR szDescription, DWORD dwFlags, BYTE* pbSignature,
                    DWORD* pdwSigLen) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  const std::shared_ptr<Hash> h = lookup(g_hashes, hHash, NTE_BAD_HASH);
  if (!h) return FALSE;
  if (!pdwSigLen) return Fail(ERROR_INVALID_PARAMETER);
  // Descriptions went away with Windows 2000; a caller passes null.
  if (szDescription || (dwFlags & ~CRYPT_NOHASHOID)) return Fail(NTE_BAD_FLAGS);
  if (dwKeySpec != AT_KEYEXCHANGE && dwKeySpec != AT_SIGNATURE) return Fail(NTE_BAD_KEY);
  const std::shared_ptr<Context> ctx = h->context;
  if (ctx->verify) return Fail(NTE_NO_KEY);
  std::optional<keys::Container> c = keys::Load(ctx->container, ctx->machine);
  if (!c) return FALSE;
  const KeyContainerKey* held = c->findRsa(dwKeySpec);
  const std::optional<keys::BlobView> view = held ? keys::ViewBlob(held->privateBlob) : std::nullopt;
  if (!view || !view->isPrivate) return Fail(NTE_NO_KEY);
  const DWORD size = view->bitLen / 8;
  if (!pbSignature || *pdwSigLen < size) {
    *pdwSigLen = size;
    return pbSignature ? Fail(ERROR_MORE_DATA_CODE) : TRUE;
  }
  if (!c->pin.empty() && !ctx->pinVerified) {
    if (ctx->silent) return Fail(NTE_SILENT_CONTEXT);
    return Fail(ctx->pinRejected ? SCARD_W_WRONG_CHV : SCARD_W_CARD_NOT_AUTHENTICATED);
  }
  if (h->alg == CALG_SSL3_SHAMD5 && !h->done) return Fail(NTE_BAD_HASH_STATE);
  const CryptKeyHook* hook = keys::Hook();
  if (!hook || !hook->rsaSignHash) return Fail(NTE_PROVIDER_DLL_FAIL);
  finish(*h);
  // Algorithm 0 tells the hook to sign the value without an algorithm identifier, as SSL 3
  // signatures and CRYPT_NOHASHOID require.
  const bool bare = (dwFlags & CRYPT_NOHASHOID) || h->alg == CALG_SSL3_SHAMD5;
  std::vector<BYTE> sig(size);
  const bool ok = hook->rsaSignHash(held->privateBlob.data(), held->privateBlob.size(), bare ? 0 : h->alg, false, 0,
                                    h->value, h->len, sig.data(), sig.size());
  if (!ok) return Fail(NTE_BAD_LEN);
  // CryptoAPI signatures are little-endian, the reverse of the hook's byte order.
  std::reverse_copy(sig.begin(), sig.end(), pbSignature);
  *pdwSigLen = size;
  return TRUE;
}

BOOL CryptDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags, HCRYPTKEY* phKey) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  const std::shared_ptr<Context> ctx = lookup(g_contexts, hProv, NTE_BAD_UID);
  if (!ctx) return FALSE;
  const std::shared_ptr<Hash> h = lookup(g_hashes, hBaseData, NTE_BAD_HASH);
  if (!h) return FALSE;
  if (!phKey) return Fail(ERROR_INVALID_PARAMETER);
  *phKey = 0;
  if (Algid != CALG_RC4) return Fail(NTE_BAD_ALGID);
  // The low 16 bits hold flags, the high 16 the key length: 0x00800001 asks for an exportable key
  // of 128 bits.
  if ((dwFlags & 0xFFFF) & ~CRYPT_EXPORTABLE) return Fail(NTE_BAD_FLAGS);
  DWORD bits = dwFlags >> 16;
  if (bits == 0) bits = ctx->provider->rc4DefaultBits;
  if (bits < 40 || bits > 128 || bits % 8) return Fail(NTE_BAD_FLAGS);
  // Deriving closes the hash, so CryptHashData refuses it from here on.
  finish(*h);
  // Shorter keys are padded with zero salt to 128 bits, as the providers
  // do for RC4.
  auto k = std::make_shared<Key>();
  k->context = ctx;
  k->session = true;
  k->exportable = (dwFlags & CRYPT_EXPORTABLE) != 0;
  k->blob.assign(16, 0);
  // At 40 bits, 5 bytes come from the hash and the other 11 stay zero; at 128 bits the hash fills
  // all 16.
  std::memcpy(k->blob.data(), h->value, bits / 8);
  *phKey = addKey(std::move(k));
  return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hHash) {
  std::lock_guard<std::recursive_mutex> guard(keys::Lock());
  return g_hashes.erase(hHash) ? TRUE : Fail(NTE_BAD_HASH);
}

namespace {

// Registers during static initialisation, so the library registry must already be usable at that
// time.
const bool g_registered = [] {
  win::RegisterAdvapi32Crypto();
  return true;
}();

}  // namespace

namespace win {

// Offers CryptSetProvParam to callers that look it up by name in advapi32.dll; the other functions
// are not in this list.
void RegisterAdvapi32Crypto() {
  RegisterInProcessLibrary(u"advapi32.dll", {{"CryptSetProvParam", &CryptSetProvParam}});
}

}  // namespace win
