#pragma once
// CryptoAPI providers of the stand-in layer ("advapi32.dll"): provider
// contexts, RSA key containers, keys, hashes (MD5, SHA-1, SHA-2 and the
// SSL 3 MD5+SHA-1 pair), RSA signatures and RC4 session keys.
// The Microsoft software providers are listed with their types; the
// smart-card providers are listed too, but this machine has no card
// reader, so acquiring one fails with SCARD_E_NO_READERS_AVAILABLE.
//
// Key containers hold up to two key pairs (AT_KEYEXCHANGE and
// AT_SIGNATURE), each with its exportable flag and an optional
// certificate, and an optional PIN. A key is RSA, or an EC (P-256, P-384,
// P-521) or DSA key that only the key storage provider (win_ncrypt.h)
// sees, as Windows keeps CNG keys apart from CryptoAPI. The user's key set
// lives in the profile folder, the machine's in "C:\ProgramData". Each
// container is one file sealed with AES-256-GCM under a key file of its key
// set, made on first use; folder and files are owner-only (0700, 0600). A
// container file that fails its tag is NTE_KEYSET_ENTRY_BAD and nothing of
// it is used.
//
// The arithmetic and ciphers come from a higher layer through
// CryptKeyHook; without the hook, everything but key-less contexts and
// random bytes fails with NTE_PROVIDER_DLL_FAIL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ncrypt/crypt_types.h"

using HCRYPTHASH = ULONG_PTR;

// Provider types.
inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD PROV_RSA_SIG = 2;
inline constexpr DWORD PROV_DSS = 3;
inline constexpr DWORD PROV_FORTEZZA = 4;
inline constexpr DWORD PROV_MS_EXCHANGE = 5;
inline constexpr DWORD PROV_RSA_SCHANNEL = 12;
inline constexpr DWORD PROV_DSS_DH = 13;
inline constexpr DWORD PROV_DH_SCHANNEL = 18;
inline constexpr DWORD PROV_RSA_AES = 24;

// CryptAcquireContext flags.
inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000u;
inline constexpr DWORD CRYPT_NEWKEYSET = 0x8;
inline constexpr DWORD CRYPT_DELETEKEYSET = 0x10;
inline constexpr DWORD CRYPT_MACHINE_KEYSET = 0x20;
inline constexpr DWORD CRYPT_SILENT = 0x40;

// Key flags and specs.
inline constexpr DWORD CRYPT_EXPORTABLE = 0x1;
inline constexpr DWORD AT_KEYEXCHANGE = 1;
inline constexpr DWORD AT_SIGNATURE = 2;

// Algorithm identifiers.
inline constexpr ALG_ID CALG_RSA_SIGN = 0x2400;
inline constexpr ALG_ID CALG_RSA_KEYX = 0xA400;
inline constexpr ALG_ID CALG_SHA1 = 0x8004;
inline constexpr ALG_ID CALG_MD5 = 0x8003;
inline constexpr ALG_ID CALG_SHA_256 = 0x800C;
inline constexpr ALG_ID CALG_SHA_384 = 0x800D;
inline constexpr ALG_ID CALG_SHA_512 = 0x800E;
inline constexpr ALG_ID CALG_SSL3_SHAMD5 = 0x8008;
inline constexpr ALG_ID CALG_RC4 = 0x6801;
inline constexpr ALG_ID CALG_RC2 = 0x6602;
inline constexpr ALG_ID CALG_DES = 0x6601;
inline constexpr ALG_ID CALG_3DES = 0x6603;
inline constexpr ALG_ID CALG_AES_128 = 0x660E;
inline constexpr ALG_ID CALG_AES_256 = 0x6610;

// Blob types.
inline constexpr BYTE PUBLICKEYBLOB = 0x6;
inline constexpr BYTE PRIVATEKEYBLOB = 0x7;
inline constexpr DWORD kRsa1Magic = 0x31415352;  // "RSA1"
inline constexpr DWORD kRsa2Magic = 0x32415352;  // "RSA2"

// CryptGetProvParam / CryptSetProvParam.
inline constexpr DWORD PP_ENUMALGS = 1;
inline constexpr DWORD PP_ENUMCONTAINERS = 2;
inline constexpr DWORD PP_IMPTYPE = 3;
inline constexpr DWORD PP_NAME = 4;
inline constexpr DWORD PP_VERSION = 5;
inline constexpr DWORD PP_CONTAINER = 6;
inline constexpr DWORD PP_KEYEXCHANGE_PIN = 32;
inline constexpr DWORD PP_SIGNATURE_PIN = 33;
inline constexpr DWORD PP_USER_CERTSTORE = 42;
inline constexpr DWORD CRYPT_FIRST = 1;
inline constexpr DWORD CRYPT_IMPL_HARDWARE = 1;
inline constexpr DWORD CRYPT_IMPL_SOFTWARE = 2;

// CryptGetKeyParam / CryptSetKeyParam.
inline constexpr DWORD KP_ALGID = 7;
inline constexpr DWORD KP_KEYLEN = 9;
inline constexpr DWORD KP_CERTIFICATE = 26;
inline constexpr DWORD KP_PERMISSIONS = 6;
inline constexpr DWORD CRYPT_EXPORT = 0x4;

// CryptGetHashParam / CryptSetHashParam.
inline constexpr DWORD HP_HASHVAL = 2;
inline constexpr DWORD HP_HASHSIZE = 4;

// CryptSignHash: PKCS#1 v1.5 without the DigestInfo.
inline constexpr DWORD CRYPT_NOHASHOID = 0x1;

// Errors.
inline constexpr DWORD NTE_BAD_KEY = 0x80090003u;
inline constexpr DWORD NTE_BAD_HASH = 0x80090002u;
inline constexpr DWORD NTE_BAD_DATA = 0x80090005u;
inline constexpr DWORD NTE_BAD_FLAGS = 0x80090009u;
inline constexpr DWORD NTE_BAD_TYPE = 0x8009000Au;
inline constexpr DWORD NTE_BAD_KEY_STATE = 0x8009000Bu;
inline constexpr DWORD NTE_NO_KEY = 0x8009000Du;
inline constexpr DWORD NTE_BAD_ALGID = 0x80090008u;
inline constexpr DWORD NTE_BAD_UID = 0x80090001u;
inline constexpr DWORD NTE_BAD_PROV_TYPE = 0x80090014u;
inline constexpr DWORD NTE_BAD_KEYSET = 0x80090016u;
inline constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017u;
inline constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019u;
inline constexpr DWORD NTE_KEYSET_ENTRY_BAD = 0x8009001Au;
inline constexpr DWORD NTE_PROV_TYPE_NO_MATCH = 0x8009001Bu;
inline constexpr DWORD NTE_EXISTS = 0x8009000Fu;
inline constexpr DWORD NTE_PROVIDER_DLL_FAIL = 0x8009001Du;
inline constexpr DWORD NTE_SILENT_CONTEXT = 0x80090022u;
inline constexpr DWORD NTE_NOT_SUPPORTED = 0x80090029u;
inline constexpr DWORD NTE_BAD_SIGNATURE = 0x80090006u;
inline constexpr DWORD NTE_PERM = 0x80090010u;
inline constexpr DWORD NTE_FAIL = 0x80090020u;
inline constexpr DWORD NTE_NOT_FOUND = 0x80090011u;
inline constexpr DWORD NTE_BAD_HASH_STATE = 0x8009000Cu;
inline constexpr DWORD NTE_BAD_LEN = 0x80090004u;
inline constexpr DWORD SCARD_E_NO_READERS_AVAILABLE = 0x8010002Eu;
inline constexpr DWORD SCARD_W_WRONG_CHV = 0x8010006Bu;
inline constexpr DWORD SCARD_W_CARD_NOT_AUTHENTICATED = 0x8010006Fu;
inline constexpr DWORD ERROR_MORE_DATA_CODE = 234;
inline constexpr DWORD ERROR_NO_MORE_ITEMS_CODE = 259;

BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider, DWORD dwProvType, DWORD dwFlags);
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags);
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
// System random bytes (getrandom) through any context.
BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer);
BOOL CryptEnumProvidersA(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType, LPSTR szProvName,
                         DWORD* pcbProvName);
BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
// A private blob imported into a container context replaces the
// container's key of the same kind (exchange or signature, as aiKeyAlg
// says); into a verify context it lives only as long as its handle.
BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                    HCRYPTKEY* phKey);
BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                    DWORD* pdwDataLen);
BOOL CryptDestroyKey(HCRYPTKEY hKey);
BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash);
BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
// HP_HASHVAL: the caller's digest (the algorithm's length) becomes the
// hash object's value; the object takes no more data.
BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
// PKCS#1 v1.5 with the container key of dwKeySpec over the hash object's
// value, with the DigestInfo of its algorithm unless CRYPT_NOHASHOID is
// given or the algorithm is CALG_SSL3_SHAMD5. The signature is handed back
// least significant byte first, as Windows does. A container with a PIN
// signs only once that PIN was set on the context (PP_SIGNATURE_PIN).
BOOL CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR szDescription, DWORD dwFlags, BYTE* pbSignature,
                    DWORD* pdwSigLen);
BOOL CryptDeriveKey(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTHASH hBaseData, DWORD dwFlags, HCRYPTKEY* phKey);
BOOL CryptDestroyHash(HCRYPTHASH hHash);

// An EC or DSA key as the key storage provider describes it.
struct CngKeyFacts {
  const char16_t* algorithm = nullptr;  // "ECDSA_P256", "ECDSA_P384", "ECDSA_P521", "DSA"
  const char16_t* group = nullptr;      // "ECDSA", "DSA"
  DWORD bits = 0;                       // the curve's or p's bits
  DWORD signatureLength = 0;            // r || s
};

// What the providers need of a higher layer's cryptography.
struct CryptKeyHook {
  // SHA-1 of the bytes.
  void (*sha1)(const BYTE* data, std::size_t n, BYTE out[20]);
  // RC4 over the bytes in place.
  void (*arc4)(const BYTE* key, std::size_t keyLen, BYTE* data, std::size_t n);
  // AES-256-GCM with a 12-byte IV; open answers false on a tag mismatch.
  bool (*gcmSeal)(const BYTE key[32], const BYTE iv[12], const BYTE* aad, std::size_t aadLen, const BYTE* in,
                  std::size_t n, BYTE* out, BYTE tag[16]);
  bool (*gcmOpen)(const BYTE key[32], const BYTE iv[12], const BYTE* aad, std::size_t aadLen, const BYTE* in,
                  std::size_t n, BYTE* out, const BYTE tag[16]);
  // Whether a sound PRIVATEKEYBLOB holds an RSA key whose numbers agree.
  bool (*checkPrivateBlob)(const BYTE* blob, std::size_t n);
  // Whether an RSAPublicKey DER is the key of a PUBLICKEYBLOB.
  bool (*publicKeyMatches)(const BYTE* rsaPublicKey, std::size_t n, const BYTE* publicBlob, std::size_t m);
  // The digest by CALG_MD5, CALG_SHA1 or CALG_SHA_256/384/512 into out (64
  // bytes); its length, 0 for any other algorithm.
  std::size_t (*digest)(ALG_ID alg, const BYTE* data, std::size_t n, BYTE* out);
  // The RSA private operation of a PRIVATEKEYBLOB's key over a prepared
  // hash, big-endian into out (the modulus length): PKCS#1 v1.5 with the
  // DigestInfo of hashAlg (0: the hash alone), or with pss RSASSA-PSS
  // (MGF1 of hashAlg) with saltLen bytes of salt.
  bool (*rsaSignHash)(const BYTE* blob, std::size_t n, ALG_ID hashAlg, bool pss, std::size_t saltLen,
                      const BYTE* hash, std::size_t hashLen, BYTE* out, std::size_t outLen);
  // EC and DSA keys, held as PKCS#8 PrivateKeyInfo DER. What the key is;
  // false for anything but a private EC key on P-256, P-384 or P-521 or a
  // private DSA key.
  bool (*describeCngKey)(const BYTE* pkcs8, std::size_t n, CngKeyFacts* out);
  // ECDSA or DSA over the hash as given: r || s big-endian, each half of
  // outLen (the facts' signatureLength).
  bool (*cngSignHash)(const BYTE* pkcs8, std::size_t n, const BYTE* hash, std::size_t hashLen, BYTE* out,
                      std::size_t outLen);
  // Whether a certificate's subject public key (the BIT STRING's bytes) is
  // that of the key.
  bool (*cngPublicKeyMatches)(const BYTE* subjectPublicKey, std::size_t n, const BYTE* pkcs8, std::size_t m);
};

namespace win {

void SetCryptKeyHook(const CryptKeyHook* hook);

// Whether an RSA key blob is long enough for what its header claims: type
// 7 with "RSA2" (or 6 with "RSA1"), bitlen above 0 and a multiple of 8,
// and the bytes the numbers take.
bool RsaKeyBlobIsSound(const BYTE* blob, std::size_t n);

// One key of a container, as the stand-in machine's set-up puts it there.
struct KeyContainerKey {
  DWORD keySpec = AT_KEYEXCHANGE;
  // An RSA PRIVATEKEYBLOB, or the PKCS#8 PrivateKeyInfo DER of an EC or
  // DSA key (told apart by the first byte: 7 against a SEQUENCE's 0x30).
  std::vector<BYTE> privateBlob;
  bool exportable = true;
  std::vector<BYTE> certificate;  // DER, optional
};

// Writes a container of the user's (or the machine's) key set, replacing
// one of that name; an empty pin means none. False with the last error
// set when it cannot be written.
bool PutKeyContainer(const std::string& name, bool machine, const std::vector<KeyContainerKey>& keys,
                     const std::string& pin);

// Registers (again) the in-process "advapi32.dll" (CryptSetProvParam for
// run-time lookup); done at start-up.
void RegisterAdvapi32Crypto();

}  // namespace win
