#pragma once
// Decoded certificates in the stand-in "crypt32.dll": CERT_INFO and the
// extension structures CryptDecodeObject lays out, in Windows' shapes, and
// the hook through which the library learns what a certificate says.
//
// The library does not read ASN.1 itself: a higher layer (the toolkit's
// certificate code) installs a Crypt32CertHook at start-up. Without it a
// context has no CERT_INFO, names have no text and no signature verifies.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/crypt32/win_crypt32.h"

using CRYPT_INTEGER_BLOB = CRYPT_DATA_BLOB;
using CRYPT_OBJID_BLOB = CRYPT_DATA_BLOB;

struct CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Parameters;
};

struct CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  DWORD cUnusedBits;
};

struct CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
};

struct CERT_EXTENSION {
  LPSTR pszObjId;
  BOOL fCritical;
  CRYPT_OBJID_BLOB Value;
};

struct CERT_INFO {
  DWORD dwVersion;
  CRYPT_INTEGER_BLOB SerialNumber;  // least significant byte first
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_BLOB IssuerUniqueId;
  CRYPT_BIT_BLOB SubjectUniqueId;
  DWORD cExtension;
  CERT_EXTENSION* rgExtension;
};

// CertNameToStrW string types and flags.
inline constexpr DWORD CERT_SIMPLE_NAME_STR = 1;
inline constexpr DWORD CERT_OID_NAME_STR = 2;
inline constexpr DWORD CERT_X500_NAME_STR = 3;
inline constexpr DWORD CERT_NAME_STR_SEMICOLON_FLAG = 0x40000000;
inline constexpr DWORD CERT_NAME_STR_CRLF_FLAG = 0x08000000;
inline constexpr DWORD CERT_NAME_STR_NO_PLUS_FLAG = 0x20000000;
inline constexpr DWORD CERT_NAME_STR_NO_QUOTING_FLAG = 0x10000000;
inline constexpr DWORD CERT_NAME_STR_REVERSE_FLAG = 0x02000000;

// CertGetNameStringW.
inline constexpr DWORD CERT_NAME_EMAIL_TYPE = 1;
inline constexpr DWORD CERT_NAME_RDN_TYPE = 2;
inline constexpr DWORD CERT_NAME_ATTR_TYPE = 3;
inline constexpr DWORD CERT_NAME_SIMPLE_DISPLAY_TYPE = 4;
inline constexpr DWORD CERT_NAME_FRIENDLY_DISPLAY_TYPE = 5;
inline constexpr DWORD CERT_NAME_DNS_TYPE = 6;
inline constexpr DWORD CERT_NAME_URL_TYPE = 7;
inline constexpr DWORD CERT_NAME_UPN_TYPE = 8;
inline constexpr DWORD CERT_NAME_ISSUER_FLAG = 0x1;

// Alternative names (2.5.29.17, 2.5.29.18).
inline constexpr DWORD CERT_ALT_NAME_OTHER_NAME = 1;
inline constexpr DWORD CERT_ALT_NAME_RFC822_NAME = 2;
inline constexpr DWORD CERT_ALT_NAME_DNS_NAME = 3;
inline constexpr DWORD CERT_ALT_NAME_X400_ADDRESS = 4;
inline constexpr DWORD CERT_ALT_NAME_DIRECTORY_NAME = 5;
inline constexpr DWORD CERT_ALT_NAME_EDI_PARTY_NAME = 6;
inline constexpr DWORD CERT_ALT_NAME_URL = 7;
inline constexpr DWORD CERT_ALT_NAME_IP_ADDRESS = 8;
inline constexpr DWORD CERT_ALT_NAME_REGISTERED_ID = 9;

struct CERT_OTHER_NAME {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Value;
};

struct CERT_ALT_NAME_ENTRY {
  DWORD dwAltNameChoice;
  union {
    CERT_OTHER_NAME* pOtherName;
    LPWSTR pwszRfc822Name;
    LPWSTR pwszDNSName;
    CERT_NAME_BLOB DirectoryName;
    LPWSTR pwszURL;
    CRYPT_DATA_BLOB IPAddress;
    LPSTR pszRegisteredID;
  };
};

struct CERT_ALT_NAME_INFO {
  DWORD cAltEntry;
  CERT_ALT_NAME_ENTRY* rgAltEntry;
};

struct CERT_AUTHORITY_KEY_ID2_INFO {
  CRYPT_DATA_BLOB KeyId;
  CERT_ALT_NAME_INFO AuthorityCertIssuer;
  CRYPT_INTEGER_BLOB AuthorityCertSerialNumber;
};

struct CERT_BASIC_CONSTRAINTS2_INFO {
  BOOL fCA;
  BOOL fPathLenConstraint;
  DWORD dwPathLenConstraint;
};

struct CTL_USAGE {
  DWORD cUsageIdentifier;
  LPSTR* rgpszUsageIdentifier;
};
using CERT_ENHKEY_USAGE = CTL_USAGE;

// CryptDecodeObject's structure types: the extension OIDs as text, and the
// small-number forms Windows also takes.
inline constexpr ULONG_PTR X509_ALTERNATE_NAME = 12;
inline constexpr ULONG_PTR X509_BASIC_CONSTRAINTS2 = 15;
inline constexpr ULONG_PTR X509_KEY_USAGE = 14;
inline constexpr ULONG_PTR X509_ENHANCED_KEY_USAGE = 36;
inline constexpr ULONG_PTR X509_AUTHORITY_KEY_ID2 = 31;
inline constexpr ULONG_PTR X509_OCTET_STRING = 25;
inline constexpr DWORD CRYPT_DECODE_NOCOPY_FLAG = 0x1;

// CertVerifyRevocation.
inline constexpr DWORD CERT_CONTEXT_REVOCATION_TYPE = 1;
inline constexpr std::uint32_t CRYPT_E_NO_REVOCATION_CHECK = 0x80092012u;
inline constexpr std::uint32_t CRYPT_E_REVOKED = 0x80092010u;
struct CERT_REVOCATION_STATUS {
  DWORD cbSize;
  DWORD dwIndex;
  DWORD dwError;
  DWORD dwReason;
  BOOL fHasFreshnessTime;
  DWORD dwFreshnessTime;
};

// What the hook tells of a certificate. Ranges are offsets into the DER
// the library passed; a missing part has length 0.
struct CertRange {
  DWORD offset = 0;
  DWORD length = 0;
};

struct CertExtensionParts {
  std::string oid;
  bool critical = false;
  CertRange value;  // the content of the extnValue OCTET STRING
};

struct CertParts {
  DWORD version = 0;                  // 0 for v1, 2 for v3
  std::vector<BYTE> serial;           // big-endian, as encoded
  std::string signatureAlgorithm;     // of the TBS
  CertRange signatureParameters;
  CertRange issuer;                   // the whole Name element
  CertRange subject;
  std::int64_t notBefore = 0;         // FILETIME ticks
  std::int64_t notAfter = 0;
  std::string publicKeyAlgorithm;
  CertRange publicKeyParameters;
  CertRange publicKey;                // the BIT STRING's bytes after its unused-bits octet
  DWORD publicKeyUnusedBits = 0;
  CertRange issuerUniqueId;
  CertRange subjectUniqueId;
  std::vector<CertExtensionParts> extensions;
};

// One alternative name: its choice and, by choice, text (RFC 822, DNS,
// URL, registered id as a dotted OID) or bytes (directory name DER, IP
// address, other-name value; the other name's OID goes to text).
struct CertAltName {
  DWORD choice = 0;
  std::u16string text;
  std::vector<BYTE> bytes;
};

// A decoded extension value; which fields are filled depends on the type.
struct CertDecodedValue {
  std::vector<CertAltName> names;        // alternative names; AKI's issuer
  std::vector<BYTE> bytes;               // key id, octet string, key-usage bits
  DWORD unusedBits = 0;                  // key usage
  std::vector<BYTE> serial;              // AKI's serial, big-endian
  std::vector<std::string> usages;       // extended key usage OIDs
  bool ca = false;
  bool hasPathLen = false;
  DWORD pathLen = 0;
};

// The kinds CryptDecodeObject can ask the hook for.
enum class CertValueKind { kAltName, kAuthorityKeyId, kOctetString, kBasicConstraints, kKeyUsage, kEnhancedKeyUsage };

struct Crypt32CertHook {
  // The fields of an encoded certificate; false when it is not one.
  bool (*parse)(const BYTE* der, DWORD n, CertParts& out);
  // A Name in the form CertNameToStrW's string type and flags ask for.
  bool (*nameToText)(const BYTE* name, DWORD n, DWORD strType, std::u16string& out);
  // The first value of the attribute (dotted OID) in the Name, as text.
  bool (*nameAttribute)(const BYTE* name, DWORD n, const char* oid, std::u16string& out);
  // Whether two encoded Names name the same entity.
  bool (*namesMatch)(const BYTE* a, DWORD an, const BYTE* b, DWORD bn);
  bool (*decodeValue)(CertValueKind kind, const BYTE* value, DWORD n, CertDecodedValue& out);
  // Whether the issuer's public key verifies the subject's signature. A
  // signature made with MD2 or MD5 never verifies.
  bool (*verifySignature)(const BYTE* subject, DWORD sn, const BYTE* issuer, DWORD in);
  // The SHA-1 digest of the bytes (the thumbprint property).
  void (*sha1)(const BYTE* data, DWORD n, BYTE digest[20]);
};

namespace win {

// The hook the library uses from now on (null: none).
void SetCrypt32CertHook(const Crypt32CertHook* hook);
const Crypt32CertHook* Crypt32CertHookInstalled();

}  // namespace win
