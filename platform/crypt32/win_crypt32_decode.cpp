// Decoded certificates of the stand-in "crypt32.dll": CERT_INFO, name
// texts, CryptDecodeObject for the certificate extensions, revocation.
#include "platform/crypt32/win_crypt32_decode.h"

#include <atomic>
#include <cstring>
#include <string_view>

#include "platform/kernel32/last_error.h"
#include "platform/crypt32/win_crypt32_internal.h"

namespace {

// Turns encoded certificates and extensions into the structures and texts that CryptoAPI callers
// read. The parsing is left to the installed Crypt32CertHook, and the code here lays out the
// results. DecodeCertificate makes a lasting DecodedCert that owns everything its CERT_INFO points
// to, while decodeObject puts a value into one caller buffer through Packer, counting first and
// writing second. The name functions collect a text and leave copying and length rules to putText.
// Without a hook nothing can be decoded.
constexpr DWORD kErrorMoreData = 234;
constexpr DWORD kErrorFileNotFound = 2;

// Atomic because it may be replaced while other threads decode. Functions load it once into a
// local, so the null test and the call see the same pointer.
std::atomic<const Crypt32CertHook*> g_hook{nullptr};

const Crypt32CertHook* hook() { return g_hook.load(); }

// Splits the 64-bit count into halves: 0x100000002 becomes high 1 and low 2.
FILETIME fileTime(std::int64_t ticks) {
  FILETIME t;
  t.dwLowDateTime = DWORD(std::uint64_t(ticks) & 0xFFFFFFFFu);
  t.dwHighDateTime = DWORD(std::uint64_t(ticks) >> 32);
  return t;
}

// Lays a structure and what it points to out in one caller buffer: a
// first pass with no buffer only counts, so both passes run one code.
class Packer {
 public:
  explicit Packer(BYTE* base) : m_base(base) {}
  // Rounds the offset up, then reserves n bytes: from offset 5 with align 8, (5 + 7) / 8 * 8 gives
  // 8. Offsets are aligned relative to the base, so the caller's buffer must itself be suitably
  // aligned. In the counting pass the result is null and must not be written through.
  void* take(std::size_t n, std::size_t align = alignof(void*)) {
    m_used = (m_used + align - 1) / align * align;
    void* at = m_base ? m_base + m_used : nullptr;
    m_used += n;
    return at;
  }
  template <class T>
  T* object() {
    return static_cast<T*>(take(sizeof(T), alignof(T)));
  }
  template <class T>
  T* array(std::size_t n) {
    return static_cast<T*>(take(sizeof(T) * (n ? n : 1), alignof(T)));
  }
  BYTE* bytes(const std::vector<BYTE>& b) {
    // Empty input still takes one byte but yields null, so a blob with cbData 0 has no data
    // pointer.
    auto* at = static_cast<BYTE*>(take(b.size() ? b.size() : 1, 1));
    if (at && !b.empty()) std::memcpy(at, b.data(), b.size());
    return b.empty() ? nullptr : at;
  }
  LPSTR text(const std::string& s) {
    auto* at = static_cast<char*>(take(s.size() + 1, 1));
    if (at) std::memcpy(at, s.c_str(), s.size() + 1);
    return at;
  }
  LPWSTR wtext(const std::u16string& s) {
    auto* at = static_cast<WCHAR*>(take((s.size() + 1) * sizeof(WCHAR), alignof(WCHAR)));
    if (at) std::memcpy(at, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
    return at;
  }
  std::size_t used() const { return m_used; }
  bool writing() const { return m_base != nullptr; }

 private:
  BYTE* m_base;
  std::size_t m_used = 0;
};

void packBlob(Packer& p, CRYPT_DATA_BLOB* blob, const std::vector<BYTE>& bytes) {
  BYTE* at = p.bytes(bytes);
  if (p.writing()) *blob = {DWORD(bytes.size()), at};
}

void packAltNames(Packer& p, CERT_ALT_NAME_INFO* info, const std::vector<CertAltName>& names) {
  // The entries come first and what they point to follows. Both passes must reserve the same
  // things in the same order, or the counted size would not fit what is written.
  auto* entries = p.array<CERT_ALT_NAME_ENTRY>(names.size());
  if (p.writing()) *info = {DWORD(names.size()), names.empty() ? nullptr : entries};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const CertAltName& n = names[i];
    // Stays null while counting, as entries is null then; each store below depends on it.
    CERT_ALT_NAME_ENTRY* e = p.writing() ? &entries[i] : nullptr;
    if (e) {
      std::memset(e, 0, sizeof *e);
      e->dwAltNameChoice = n.choice;
    }
    switch (n.choice) {
      case CERT_ALT_NAME_RFC822_NAME:
      case CERT_ALT_NAME_DNS_NAME:
      case CERT_ALT_NAME_URL: {
        LPWSTR s = p.wtext(n.text);
        // Mail, DNS and URL names all go through this one member, since the Windows structure
        // keeps them in a union.
        if (e) e->pwszRfc822Name = s;
        break;
      }
      case CERT_ALT_NAME_REGISTERED_ID: {
        // An object identifier consists of digits and dots, so narrowing it unit by unit loses
        // nothing.
        LPSTR s = p.text(std::string(n.text.begin(), n.text.end()));
        if (e) e->pszRegisteredID = s;
        break;
      }
      case CERT_ALT_NAME_OTHER_NAME: {
        auto* other = p.object<CERT_OTHER_NAME>();
        LPSTR oid = p.text(std::string(n.text.begin(), n.text.end()));
        CRYPT_OBJID_BLOB value{};
        packBlob(p, &value, n.bytes);
        if (e) {
          *other = {oid, value};
          e->pOtherName = other;
        }
        break;
      }
      default: {
        CRYPT_DATA_BLOB blob{};
        packBlob(p, &blob, n.bytes);
        if (e) e->DirectoryName = blob;
        break;
      }
    }
  }
}

// Runs once for counting and once for writing. The structure itself is reserved first, which puts
// it at the start of the caller's buffer, where the caller expects it.
void pack(Packer& p, CertValueKind kind, const CertDecodedValue& v) {
  switch (kind) {
    case CertValueKind::kAltName: {
      auto* info = p.object<CERT_ALT_NAME_INFO>();
      CERT_ALT_NAME_INFO tmp{};
      packAltNames(p, p.writing() ? info : &tmp, v.names);
      return;
    }
    case CertValueKind::kAuthorityKeyId: {
      auto* info = p.object<CERT_AUTHORITY_KEY_ID2_INFO>();
      CERT_AUTHORITY_KEY_ID2_INFO tmp{};
      // In the counting pass info is null, so the member addresses below are taken from a local
      // instead.
      CERT_AUTHORITY_KEY_ID2_INFO* at = p.writing() ? info : &tmp;
      packBlob(p, &at->KeyId, v.bytes);
      packAltNames(p, &at->AuthorityCertIssuer, v.names);
      // Serial numbers are kept least significant byte first.
      packBlob(p, &at->AuthorityCertSerialNumber, std::vector<BYTE>(v.serial.rbegin(), v.serial.rend()));
      return;
    }
    case CertValueKind::kOctetString: {
      auto* blob = p.object<CRYPT_DATA_BLOB>();
      CRYPT_DATA_BLOB tmp{};
      packBlob(p, p.writing() ? blob : &tmp, v.bytes);
      return;
    }
    case CertValueKind::kBasicConstraints: {
      auto* info = p.object<CERT_BASIC_CONSTRAINTS2_INFO>();
      // The path length reads as 0 when there is no limit, so the flag before it must be tested
      // first.
      if (p.writing()) *info = {v.ca ? TRUE : FALSE, v.hasPathLen ? TRUE : FALSE, v.hasPathLen ? v.pathLen : 0};
      return;
    }
    case CertValueKind::kKeyUsage: {
      auto* bits = p.object<CRYPT_BIT_BLOB>();
      CRYPT_DATA_BLOB blob{};
      packBlob(p, &blob, v.bytes);
      if (p.writing()) *bits = {blob.cbData, blob.pbData, v.unusedBits};
      return;
    }
    case CertValueKind::kEnhancedKeyUsage: {
      auto* usage = p.object<CERT_ENHKEY_USAGE>();
      auto* list = p.array<LPSTR>(v.usages.size());
      if (p.writing()) *usage = {DWORD(v.usages.size()), v.usages.empty() ? nullptr : list};
      for (std::size_t i = 0; i < v.usages.size(); ++i) {
        LPSTR s = p.text(v.usages[i]);
        if (p.writing()) list[i] = s;
      }
      return;
    }
  }
}

// The structure type as an extension OID or one of the small numbers.
bool kindOf(LPCSTR structType, CertValueKind& kind) {
  // One pointer argument carries either a string or a small integer. The integer case has to come
  // first, because reading such a number as a string would access an invalid address.
  const auto number = reinterpret_cast<ULONG_PTR>(structType);
  if (number && number < 0x10000) {
    switch (number) {
      case X509_ALTERNATE_NAME: kind = CertValueKind::kAltName; return true;
      case X509_AUTHORITY_KEY_ID2: kind = CertValueKind::kAuthorityKeyId; return true;
      case X509_OCTET_STRING: kind = CertValueKind::kOctetString; return true;
      case X509_BASIC_CONSTRAINTS2: kind = CertValueKind::kBasicConstraints; return true;
      case X509_KEY_USAGE: kind = CertValueKind::kKeyUsage; return true;
      case X509_ENHANCED_KEY_USAGE: kind = CertValueKind::kEnhancedKeyUsage; return true;
      default: return false;
    }
  }
  if (!structType) return false;
  const std::string_view oid(structType);
  if (oid == "2.5.29.17" || oid == "2.5.29.18" || oid == "2.5.29.7" || oid == "2.5.29.8")
    kind = CertValueKind::kAltName;
  else if (oid == "2.5.29.35")
    kind = CertValueKind::kAuthorityKeyId;
  else if (oid == "2.5.29.14")
    kind = CertValueKind::kOctetString;
  else if (oid == "2.5.29.19")
    kind = CertValueKind::kBasicConstraints;
  else if (oid == "2.5.29.15")
    kind = CertValueKind::kKeyUsage;
  else if (oid == "2.5.29.37")
    kind = CertValueKind::kEnhancedKeyUsage;
  else
    return false;
  return true;
}

// Follows the two-call pattern: a null out asks for the size, and a short buffer fails but still
// reports the size needed. All data is copied into out, so the result does not depend on encoded
// afterwards.
BOOL decodeObject(DWORD, LPCSTR structType, const BYTE* encoded, DWORD n, DWORD, void* out, DWORD* outSize) {
  if (!outSize || (!encoded && n)) {
    SetLastError(E_INVALIDARG_CODE);
    return FALSE;
  }
  CertValueKind kind;
  const Crypt32CertHook* h = hook();
  if (!kindOf(structType, kind) || !h) {
    SetLastError(kErrorFileNotFound);
    return FALSE;
  }
  CertDecodedValue value;
  if (!h->decodeValue(kind, encoded, n, value)) {
    SetLastError(CRYPT_E_ASN1_BADTAG);
    return FALSE;
  }
  // Adds up the full size, including the strings and arrays that follow the structure.
  Packer count(nullptr);
  pack(count, kind, value);
  const DWORD need = DWORD(count.used());
  if (!out) {
    *outSize = need;
    return TRUE;
  }
  if (*outSize < need) {
    *outSize = need;
    SetLastError(kErrorMoreData);
    return FALSE;
  }
  // Clears the padding and the bytes reserved for empty values, which the writing pass does not
  // fill.
  std::memset(out, 0, need);
  Packer write(static_cast<BYTE*>(out));
  pack(write, kind, value);
  *outSize = need;
  return TRUE;
}

// Copies text into a caller's buffer the CertNameToStr way: the count of
// units with the terminator, the text cut to fit when the buffer is short.
DWORD putText(const std::u16string& text, LPWSTR out, DWORD outSize) {
  const DWORD need = DWORD(text.size() + 1);
  if (!out || outSize == 0) return need;
  // For "abc" need is 4. A buffer of 10 gets all three units and the result is 4; a buffer of 3
  // gets "ab" and the result is 3. A cut text is still terminated, and a result equal to outSize
  // can mean an exact fit or a cut.
  const DWORD copy = need <= outSize ? need - 1 : outSize - 1;
  std::memcpy(out, text.data(), copy * sizeof(WCHAR));
  out[copy] = 0;
  return copy + 1;
}

DWORD nameToStr(DWORD, CERT_NAME_BLOB* name, DWORD strType, LPWSTR out, DWORD outSize) {
  std::u16string text;
  const Crypt32CertHook* h = hook();
  // Without a name or a hook the text stays empty, and the result is 1 for the terminator alone.
  if (name && h && (name->pbData || !name->cbData)) h->nameToText(name->pbData, name->cbData, strType, text);
  return putText(text, out, outSize);
}

CERT_EXTENSION* findExtension(CERT_INFO* info, const char* oid) {
  // Lets callers pass the pCertInfo of an undecoded certificate without a test of their own.
  if (!info) return nullptr;
  for (DWORD i = 0; i < info->cExtension; ++i)
    if (info->rgExtension[i].pszObjId && std::strcmp(info->rgExtension[i].pszObjId, oid) == 0)
      return &info->rgExtension[i];
  return nullptr;
}

// The first alternative name of the choice in the subject's (or issuer's)
// alternative-name extension.
bool firstAltName(CERT_INFO* info, bool issuer, DWORD choice, std::u16string& out) {
  const Crypt32CertHook* h = hook();
  CERT_EXTENSION* ext = findExtension(info, issuer ? "2.5.29.18" : "2.5.29.17");
  CertDecodedValue value;
  if (!h || !ext || !h->decodeValue(CertValueKind::kAltName, ext->Value.pbData, ext->Value.cbData, value))
    return false;
  // The first entry of the kind wins. When none matches, out is left alone, so callers can fall
  // back to another source.
  for (const CertAltName& n : value.names) {
    if (n.choice != choice) continue;
    out = n.text;
    return true;
  }
  return false;
}

bool attribute(const CERT_NAME_BLOB& name, const char* oid, std::u16string& out) {
  const Crypt32CertHook* h = hook();
  return h && h->nameAttribute(name.pbData, name.cbData, oid, out);
}

// A null or undecoded certificate and an unknown type give an empty text, so the result is 1 and
// not an error.
DWORD getNameString(PCCERT_CONTEXT c, DWORD type, DWORD flags, void* typePara, LPWSTR out, DWORD outSize) {
  std::u16string text;
  CERT_INFO* info = c ? c->pCertInfo : nullptr;
  if (info) {
    const bool issuer = (flags & CERT_NAME_ISSUER_FLAG) != 0;
    const CERT_NAME_BLOB& name = issuer ? info->Issuer : info->Subject;
    switch (type) {
      case CERT_NAME_EMAIL_TYPE:
        // The alternative name is preferred, and the mail attribute inside the name is only the
        // fallback.
        if (!firstAltName(info, issuer, CERT_ALT_NAME_RFC822_NAME, text))
          attribute(name, "1.2.840.113549.1.9.1", text);
        break;
      case CERT_NAME_RDN_TYPE: {
        // Here typePara is optional and points to a number; for CERT_NAME_ATTR_TYPE it is the
        // identifier string itself.
        const DWORD strType = typePara ? *static_cast<const DWORD*>(typePara) : CERT_X500_NAME_STR;
        if (const Crypt32CertHook* h = hook()) h->nameToText(name.pbData, name.cbData, strType, text);
        break;
      }
      case CERT_NAME_ATTR_TYPE:
        if (typePara) attribute(name, static_cast<const char*>(typePara), text);
        break;
      case CERT_NAME_FRIENDLY_DISPLAY_TYPE:
      case CERT_NAME_SIMPLE_DISPLAY_TYPE:
        // The friendly name is a property of this certificate, so it is not used when the issuer's
        // name is wanted.
        if (type == CERT_NAME_FRIENDLY_DISPLAY_TYPE && !issuer) {
          DWORD size = 0;
          if (crypt32::GetContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size) && size >= sizeof(WCHAR)) {
            // The property size is in bytes: 10 bytes make 5 units. The resize below then cuts the
            // text at its first terminator.
            std::u16string friendly(size / sizeof(WCHAR), u'\0');
            if (crypt32::GetContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, friendly.data(), &size)) {
              friendly.resize(std::char_traits<char16_t>::length(friendly.c_str()));
              if (!friendly.empty()) {
                text = friendly;
                // Leaves the switch, so the attributes below are not consulted.
                break;
              }
            }
          }
        }
        // Tries common name, organizational unit and organization in this order; an attribute that
        // is present but empty does not end the search.
        for (const char* oid : {"2.5.4.3", "2.5.4.11", "2.5.4.10"})
          if (attribute(name, oid, text) && !text.empty()) break;
        if (text.empty()) firstAltName(info, issuer, CERT_ALT_NAME_RFC822_NAME, text);
        if (text.empty()) attribute(name, "1.2.840.113549.1.9.1", text);
        break;
      case CERT_NAME_DNS_TYPE:
        if (!firstAltName(info, issuer, CERT_ALT_NAME_DNS_NAME, text)) attribute(name, "2.5.4.3", text);
        break;
      case CERT_NAME_URL_TYPE:
        firstAltName(info, issuer, CERT_ALT_NAME_URL, text);
        break;
      default:
        break;
    }
  }
  return putText(text, out, outSize);
}

BOOL compareCertificateName(DWORD, CERT_NAME_BLOB* a, CERT_NAME_BLOB* b) {
  if (!a || !b) return FALSE;
  // Equal bytes are enough without a hook, and two empty names are equal. The hook is asked only
  // about names whose bytes differ.
  if (a->cbData == b->cbData && (a->cbData == 0 || std::memcmp(a->pbData, b->pbData, a->cbData) == 0)) return TRUE;
  const Crypt32CertHook* h = hook();
  return h && h->namesMatch(a->pbData, a->cbData, b->pbData, b->cbData) ? TRUE : FALSE;
}

BOOL getIntendedKeyUsage(DWORD, CERT_INFO* info, BYTE* usage, DWORD usageSize) {
  CERT_EXTENSION* ext = findExtension(info, "2.5.29.15");
  CertDecodedValue value;
  const Crypt32CertHook* h = hook();
  // Cleared before anything can fail, so the caller does not read old bytes. Bytes beyond the
  // decoded ones stay zero.
  if (usage && usageSize) std::memset(usage, 0, usageSize);
  if (!ext || !h || !h->decodeValue(CertValueKind::kKeyUsage, ext->Value.pbData, ext->Value.cbData, value)) {
    // In CryptoAPI, FALSE with a last error of zero means that there is no key usage to report, so
    // an older error must not remain.
    SetLastError(0);
    return FALSE;
  }
  if (usage)
    for (DWORD i = 0; i < usageSize && i < value.bytes.size(); ++i) usage[i] = value.bytes[i];
  return TRUE;
}

// No revocation information reaches this machine: every certificate's
// status is unknown, never "not revoked".
BOOL verifyRevocation(DWORD, DWORD, DWORD count, PVOID*, DWORD, CERT_REVOCATION_PARA*,
                      CERT_REVOCATION_STATUS* status) {
  // Only the members before fHasFreshnessTime are written, so cbSize need not cover the later
  // ones.
  if (!status || status->cbSize < offsetof(CERT_REVOCATION_STATUS, fHasFreshnessTime)) {
    SetLastError(E_INVALIDARG_CODE);
    return FALSE;
  }
  status->dwIndex = 0;
  status->dwReason = 0;
  // With nothing to check the call succeeds. Otherwise it stops at the first entry, which is why
  // dwIndex is 0.
  if (count == 0) {
    status->dwError = 0;
    return TRUE;
  }
  status->dwError = CRYPT_E_NO_REVOCATION_CHECK;
  SetLastError(CRYPT_E_NO_REVOCATION_CHECK);
  return FALSE;
}

}  // namespace

namespace crypt32 {

// Owns the storage behind its CERT_INFO: the pointers in info lead into the other members. A copy
// would still point into the first object, so it is made on the heap and handed on by pointer.
struct DecodedCert {
  CERT_INFO info{};
  std::vector<BYTE> der;
  std::vector<BYTE> serial;
  std::string signatureOid, keyOid;
  std::vector<std::string> extensionOids;
  std::vector<CERT_EXTENSION> extensions;
};

DecodedCert* DecodeCertificate(const BYTE* der, DWORD n) {
  const Crypt32CertHook* h = hook();
  CertParts parts;
  if (!h || !der || !h->parse(der, n, parts)) return nullptr;
  auto* d = new DecodedCert;
  // The parts hold offsets, not pointers, so they fit this copy as well, and the caller's buffer
  // is not needed after the call.
  d->der.assign(der, der + n);
  BYTE* base = d->der.data();
  const auto blob = [&](const CertRange& r) {
    return CRYPT_DATA_BLOB{r.length, r.length ? base + r.offset : nullptr};
  };
  // The encoding puts the most significant byte first and CERT_INFO the least: 01 02 is kept as 02
  // 01.
  d->serial.assign(parts.serial.rbegin(), parts.serial.rend());
  d->signatureOid = parts.signatureAlgorithm;
  d->keyOid = parts.publicKeyAlgorithm;
  // All strings are in place before the next loop takes their addresses. Filling both lists in one
  // loop could move the strings and leave pszObjId dangling.
  for (const auto& e : parts.extensions) d->extensionOids.push_back(e.oid);
  for (std::size_t i = 0; i < parts.extensions.size(); ++i)
    d->extensions.push_back({d->extensionOids[i].data(), parts.extensions[i].critical ? TRUE : FALSE,
                             blob(parts.extensions[i].value)});
  CERT_INFO& info = d->info;
  info.dwVersion = parts.version;
  info.SerialNumber = {DWORD(d->serial.size()), d->serial.empty() ? nullptr : d->serial.data()};
  info.SignatureAlgorithm = {d->signatureOid.data(), blob(parts.signatureParameters)};
  info.Issuer = blob(parts.issuer);
  info.Subject = blob(parts.subject);
  info.NotBefore = fileTime(parts.notBefore);
  info.NotAfter = fileTime(parts.notAfter);
  const CRYPT_DATA_BLOB key = blob(parts.publicKey);
  info.SubjectPublicKeyInfo = {{d->keyOid.data(), blob(parts.publicKeyParameters)},
                               {key.cbData, key.pbData, parts.publicKeyUnusedBits}};
  const CRYPT_DATA_BLOB issuerId = blob(parts.issuerUniqueId), subjectId = blob(parts.subjectUniqueId);
  info.IssuerUniqueId = {issuerId.cbData, issuerId.pbData, 0};
  info.SubjectUniqueId = {subjectId.cbData, subjectId.pbData, 0};
  info.cExtension = DWORD(d->extensions.size());
  // Taken once extensions has stopped growing, for the same reason.
  info.rgExtension = d->extensions.empty() ? nullptr : d->extensions.data();
  return d;
}

// DecodedCert is defined only here, so it has to be deleted here for its members to be destroyed.
// Null is accepted.
void FreeDecodedCert(DecodedCert* decoded) { delete decoded; }

// Passes null through, so the result of a failed DecodeCertificate can be given to it directly.
CERT_INFO* InfoOf(DecodedCert* decoded) { return decoded ? &decoded->info : nullptr; }

std::vector<win::LibraryExport> DecodeExports() {
  return {{"CertNameToStrW", &nameToStr},
          {"CertGetNameStringW", &getNameString},
          {"CryptDecodeObject", &decodeObject},
          {"CertCompareCertificateName", &compareCertificateName},
          {"CertGetIntendedKeyUsage", &getIntendedKeyUsage},
          {"CertVerifyRevocation", &verifyRevocation}};
}

}  // namespace crypt32

namespace win {

// Keeps the pointer and makes no copy, so the hook must live as long as it may be used; null
// removes it. Certificates already decoded keep their CERT_INFO, but chain building asks for the
// hook at each check and is affected at once.
void SetCrypt32CertHook(const Crypt32CertHook* h) { g_hook.store(h); }

const Crypt32CertHook* Crypt32CertHookInstalled() { return g_hook.load(); }

}  // namespace win
