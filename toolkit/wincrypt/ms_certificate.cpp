/*
 * Wraps a Windows certificate context in an object that holds one reference to it, and reads
 * names, serials, key identifiers, usages and dates from such contexts. initializeCert supplies
 * the context and stores the issuer, subject and e-mail texts that later getters copy out. The
 * free functions at the end take a bare context, so a store search can test certificates without
 * building objects. Signature, root and expiry answers share flags filled from one CryptoAPI
 * chain, built when first asked for, while each revocation check calls Windows again.
 */
#include "toolkit/wincrypt/ms_certificate.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/crypt32/win_crypt32_chain.h"
#include "platform/kernel32/win_time.h"
#include "toolkit/wincrypt/ms_crypto_api.h"
#include "toolkit/wincrypt/ms_csp.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_time.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The high four bits give the first digit and the low four the second: 0x3F becomes "3F", or "3f"
// when upper is false. The third array element ends the string.
void appendHexByte(CharBuilder& out, BYTE b, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const char pair[3] = {digits[b >> 4], digits[b & 15], 0};
  out.append(pair);
}

// CertNameToStrW in the X.500 form: size, then text; ", S=" reads ", ST=".
bool nameText(PCCERT_CONTEXT context, bool issuer, LogSink& log, MultiString& out) {
  // Clearing first means that a false return leaves no old name behind. False stands for a missing
  // context or certificate info; a name that is empty or cannot be converted answers true with
  // empty text.
  out.clear();
  if (!context || !context->pCertInfo) return false;
  CERT_NAME_BLOB* name = issuer ? &context->pCertInfo->Issuer : &context->pCertInfo->Subject;
  const DWORD n = MsCryptoApi::CertNameToStrW(kEncoding, name, CERT_X500_NAME_STR, nullptr, 0, log);
  // The count includes the terminating zero, so 1 means an empty name.
  if (n < 2) return true;
  // The spare element set to zero keeps the text terminated whatever the second call writes into
  // the first n.
  std::vector<WCHAR> text(n + 1);
  text[n] = 0;
  if (MsCryptoApi::CertNameToStrW(kEncoding, name, CERT_X500_NAME_STR, text.data(), n, log) <= 1) return true;
  out.setUtf16(text.data());
  // Windows abbreviates the state as S, while the store searches ask for "ST": "C=US, S=Ohio"
  // becomes "C=US, ST=Ohio". The leading comma and blank keep the match at the start of a part.
  out.replaceFirst(", S=", ", ST=", false);
  return true;
}

// The answer points into the context and is valid only as long as the context is held. If an OID
// occurs twice, the first extension is returned.
const CERT_EXTENSION* findExtension(PCCERT_CONTEXT context, const char* oid) {
  const CERT_INFO* info = context ? context->pCertInfo : nullptr;
  if (!info) return nullptr;
  for (DWORD i = 0; i < info->cExtension; ++i)
    if (info->rgExtension[i].pszObjId && std::strcmp(info->rgExtension[i].pszObjId, oid) == 0)
      return &info->rgExtension[i];
  return nullptr;
}

// CryptDecodeObject with the extension's OID as the type: size, then
// buffer. Empty when it does not decode.
std::vector<BYTE> decodeExtension(const CERT_EXTENSION& ext, LogSink& log) {
  // With a null buffer the call only reports the size needed.
  DWORD size = 0;
  if (!MsCryptoApi::CryptDecodeObject(kEncoding, ext.pszObjId, ext.Value.pbData, ext.Value.cbData, 0, nullptr, &size,
                                      log) ||
      size == 0)
    return {};
  std::vector<BYTE> out;
  try {
    out.resize(size);
  } catch (const std::bad_alloc&) {
    return {};
  }
  // The decoded structure holds pointers into this same buffer. Returning the vector keeps its
  // heap block, so they stay valid, but copying the vector would leave them aimed at the old
  // block. Callers must also keep the vector alive while they read the structure.
  if (!MsCryptoApi::CryptDecodeObject(kEncoding, ext.pszObjId, ext.Value.pbData, ext.Value.cbData, 0, out.data(),
                                      &size, log))
    return {};
  return out;
}

// Joins the two halves into one count of 100-nanosecond steps, so that times compare as plain
// integers: high 1 and low 5 give 4294967301. The high half is widened before the shift, which
// would otherwise exceed its 32 bits.
std::int64_t ticksOf(const FILETIME& t) {
  return std::int64_t(std::uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime);
}

// Pairs a trust status bit with the text logged for it.
struct BitName {
  DWORD bit;
  const char* name;
};
// Serves the verbose log only; the verdicts are drawn from the status word itself. A bit without
// an entry here still shows in the logged hex value.
const BitName kErrorBits[] = {
    {CERT_TRUST_IS_NOT_TIME_VALID, "CERT_TRUST_IS_NOT_TIME_VALID"},
    {CERT_TRUST_IS_REVOKED, "CERT_TRUST_IS_REVOKED"},
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "CERT_TRUST_IS_NOT_SIGNATURE_VALID"},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "CERT_TRUST_IS_NOT_VALID_FOR_USAGE"},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, "CERT_TRUST_IS_UNTRUSTED_ROOT"},
    {CERT_TRUST_REVOCATION_STATUS_UNKNOWN, "CERT_TRUST_REVOCATION_STATUS_UNKNOWN"},
    {CERT_TRUST_IS_CYCLIC, "CERT_TRUST_IS_CYCLIC"},
    {CERT_TRUST_INVALID_EXTENSION, "CERT_TRUST_INVALID_EXTENSION"},
    {CERT_TRUST_INVALID_POLICY_CONSTRAINTS, "CERT_TRUST_INVALID_POLICY_CONSTRAINTS"},
    {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "CERT_TRUST_INVALID_BASIC_CONSTRAINTS"},
    {CERT_TRUST_INVALID_NAME_CONSTRAINTS, "CERT_TRUST_INVALID_NAME_CONSTRAINTS"},
    {CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT, "CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT"},
    {CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT, "CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT"},
    {CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT, "CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT"},
    {CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT, "CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT"},
    {CERT_TRUST_IS_OFFLINE_REVOCATION, "CERT_TRUST_IS_OFFLINE_REVOCATION"},
    {CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY, "CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY"},
    {CERT_TRUST_IS_EXPLICIT_DISTRUST, "CERT_TRUST_IS_EXPLICIT_DISTRUST"},
    {CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT, "CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT"},
    {CERT_TRUST_HAS_WEAK_SIGNATURE, "CERT_TRUST_HAS_WEAK_SIGNATURE"},
    {CERT_TRUST_IS_PARTIAL_CHAIN, "CERT_TRUST_IS_PARTIAL_CHAIN"},
    {CERT_TRUST_CTL_IS_NOT_TIME_VALID, "CERT_TRUST_CTL_IS_NOT_TIME_VALID"},
    {CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID, "CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID"},
    {CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE, "CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE"},
};
// These bits describe how the chain was put together and do not affect any verdict in
// initializeCertValidity.
const BitName kInfoBits[] = {
    {CERT_TRUST_HAS_EXACT_MATCH_ISSUER, "CERT_TRUST_HAS_EXACT_MATCH_ISSUER"},
    {CERT_TRUST_HAS_KEY_MATCH_ISSUER, "CERT_TRUST_HAS_KEY_MATCH_ISSUER"},
    {CERT_TRUST_HAS_NAME_MATCH_ISSUER, "CERT_TRUST_HAS_NAME_MATCH_ISSUER"},
    {CERT_TRUST_IS_SELF_SIGNED, "CERT_TRUST_IS_SELF_SIGNED"},
    {CERT_TRUST_HAS_PREFERRED_ISSUER, "CERT_TRUST_HAS_PREFERRED_ISSUER"},
    {CERT_TRUST_HAS_ISSUANCE_CHAIN_POLICY, "CERT_TRUST_HAS_ISSUANCE_CHAIN_POLICY"},
    {CERT_TRUST_HAS_VALID_NAME_CONSTRAINTS, "CERT_TRUST_HAS_VALID_NAME_CONSTRAINTS"},
    {CERT_TRUST_IS_PEER_TRUSTED, "CERT_TRUST_IS_PEER_TRUSTED"},
    {CERT_TRUST_HAS_CRL_VALIDITY_EXTENDED, "CERT_TRUST_HAS_CRL_VALIDITY_EXTENDED"},
    {CERT_TRUST_IS_FROM_EXCLUSIVE_TRUST_STORE, "CERT_TRUST_IS_FROM_EXCLUSIVE_TRUST_STORE"},
    {CERT_TRUST_IS_COMPLEX_CHAIN, "CERT_TRUST_IS_COMPLEX_CHAIN"},
    {CERT_TRUST_IS_CA_TRUSTED, "CERT_TRUST_IS_CA_TRUSTED"},
};

}  // namespace

// ---- KeyContainerInfo

void KeyContainerInfo::clear() {
  providerName.clear();
  containerName.clear();
  providerType = 0;
  machineKeyset = false;
  silent = false;
  // The cleared state selects the key exchange key, so this one flag resets to true and the others
  // to false.
  keyExchange = true;
}

void KeyContainerInfo::copyFrom(const KeyContainerInfo& other) {
  if (&other == this) return;
  providerName.setSb(other.providerName);
  containerName.setSb(other.containerName);
  providerType = other.providerType;
  machineKeyset = other.machineKeyset;
  silent = other.silent;
  keyExchange = other.keyExchange;
}

// ---- MsCertificate

MsCertificate* MsCertificate::create() { return new (std::nothrow) MsCertificate(); }

// The key handle goes before the provider object, in keeping with CryptoAPI's rule that keys are
// destroyed before their provider is released. The context is freed last.
MsCertificate::~MsCertificate() {
  releaseKeyHandle();
  delete m_csp;
  if (m_context) {
    NullLog quiet;
    MsCryptoApi::CertFreeCertificateContext(m_context, quiet);
  }
}

// With duplicate false the caller's reference passes to this object; with duplicate true the
// caller keeps its own and a new one is taken. A null context leaves the object empty and answers
// false.
bool MsCertificate::initializeCert(PCCERT_CONTEXT context, bool duplicate, LogSink& log) {
  // The object holds one reference: the old one goes unless it is the one
  // kept (the same context, not handed over again).
  const bool same = m_context == context;
  // When the context already held is handed over again there are two references for one owner:
  // this call drops one and the assignment below keeps the other. With duplicate true the
  // reference already held is simply kept.
  if (m_context && !(same && duplicate)) MsCryptoApi::CertFreeCertificateContext(m_context, log);
  if (!(same && duplicate))
    m_context = duplicate && context ? MsCryptoApi::CertDuplicateCertificateContext(context, log) : context;
  getIssuerDnText(m_context, log, m_issuerDN);
  getSubjectDnText(m_context, log, m_subjectDN);
  // Every extension is decoded; the last RFC 822 name of a subject
  // alternative name wins.
  const CERT_INFO* info = m_context ? m_context->pCertInfo : nullptr;
  for (DWORD i = 0; info && i < info->cExtension; ++i) {
    const CERT_EXTENSION& ext = info->rgExtension[i];
    const std::vector<BYTE> decoded = decodeExtension(ext, log);
    // An extension that does not decode is passed over, so one bad extension does not stop the
    // rest.
    if (decoded.empty() || std::strcmp(ext.pszObjId, "2.5.29.17") != 0) continue;
    // The name pointers lead into decoded, so they are used before it goes out of scope at the end
    // of this round.
    const auto* names = reinterpret_cast<const CERT_ALT_NAME_INFO*>(decoded.data());
    for (DWORD k = 0; k < names->cAltEntry; ++k)
      if (names->rgAltEntry[k].dwAltNameChoice == CERT_ALT_NAME_RFC822_NAME)
        m_emailAddress.setUtf16(names->rgAltEntry[k].pwszRfc822Name);
  }
  log.logInfo("MsCertificate.initializeCert finished.");
  return m_context != nullptr;
}

bool MsCertificate::getIssuerDN(MultiString& out, LogSink& log) {
  // An empty stored issuer is read again from the context, whereas getSubjectDN gives the stored
  // text as it is.
  if (m_issuerDN.isEmpty()) getIssuerDnText(m_context, log, m_issuerDN);
  out.clear();
  return out.append(m_issuerDN);
}

void MsCertificate::getSubjectDN(MultiString& out) {
  out.clear();
  out.append(m_subjectDN);
}

// Reads the subject from the context anew and leaves the stored text alone.
bool MsCertificate::readSubjectDN(MultiString& out, LogSink& log) { return getSubjectDnText(m_context, log, out); }

void MsCertificate::getSerialHex(MultiString& out) { serialToHex(m_context, out); }

void MsCertificate::getEmailAddress(MultiString& out) {
  out.clear();
  out.append(m_emailAddress);
}

// Compares names only and says nothing about who signed the certificate.
bool MsCertificate::isSelfIssued() { return m_issuerDN.equals(m_subjectDN); }

bool MsCertificate::getEncodedDer(ByteBuffer& out, LogSink& log) {
  // Cleared before the checks, so a failure leaves the buffer empty.
  out.clear();
  if (!m_context) {
    log.logError("Failed to get DER encoded certificate: no cert context found");
    return false;
  }
  if (!m_context->pbCertEncoded || !m_context->cbCertEncoded) {
    log.logError("Failed to get DER encoded certificate: no encoded data found within cert context");
    return false;
  }
  return out.append(m_context->pbCertEncoded, m_context->cbCertEncoded);
}

bool MsCertificate::saveDerFile(const char* utf8Path, LogSink& log) {
  if (!m_context) {
    log.logError("Failed to get encoded certificate: no cert context found");
    return false;
  }
  if (!m_context->pbCertEncoded || !m_context->cbCertEncoded) {
    log.logError("Failed to get encoded certificate: no encoded data found within cert context");
    return false;
  }
  return FileSys::writeFileUtf8(utf8Path, m_context->pbCertEncoded, m_context->cbCertEncoded, &log);
}

bool MsCertificate::getPublicKeyBits(ByteBuffer& out) {
  out.clear();
  if (!m_context || !m_context->pCertInfo) return false;
  // These are the key bits alone, without the algorithm identifier that stands beside them in the
  // certificate.
  const CRYPT_BIT_BLOB& key = m_context->pCertInfo->SubjectPublicKeyInfo.PublicKey;
  return out.append(key.pbData, key.cbData);
}

// The leading :: reaches the free function. Without it the member of the same name would hide it
// and the call would not compile.
bool MsCertificate::getSha1Thumbprint(ByteBuffer& out) { return ::getSha1Thumbprint(m_context, out); }

bool MsCertificate::getSha1ThumbprintHex(MultiString& out) {
  out.clear();
  ByteBuffer digest;
  if (!getSha1Thumbprint(digest)) return false;
  CharBuilder hex;
  // Twenty digest bytes give 40 upper-case digits, while serialToHex writes lower case.
  for (std::uint32_t i = 0; i < digest.getSize(); ++i) appendHexByte(hex, digest.getData()[i], true);
  return out.append(MultiString(hex.getString()));
}

// The pointer belongs to the held context, so it must not be used after this object is destroyed
// or given another context. The same goes for the algorithm pointer from getSignatureAlgorithm.
CERT_INFO* MsCertificate::getCertInfo() { return m_context ? m_context->pCertInfo : nullptr; }

CRYPT_ALGORITHM_IDENTIFIER* MsCertificate::getSignatureAlgorithm() {
  return getCertInfo() ? &getCertInfo()->SignatureAlgorithm : nullptr;
}

// Versions count from 0, so version 3 reads as 2, and 0 means either version 1 or no context.
DWORD MsCertificate::getVersion() { return getCertInfo() ? getCertInfo()->dwVersion : 0; }

void MsCertificate::getNotBefore(FileTime64& out) {
  // Without a context the caller's value stays untouched, so it should be set beforehand.
  if (getCertInfo()) out.setFromFiletime(getCertInfo()->NotBefore);
}

void MsCertificate::getNotAfter(FileTime64& out) {
  if (getCertInfo()) out.setFromFiletime(getCertInfo()->NotAfter);
}

std::uint8_t MsCertificate::getIntendedKeyUsage() {
  if (!getCertInfo()) return 0;
  BYTE usage[2] = {0, 0};
  NullLog quiet;
  if (!MsCryptoApi::CertGetIntendedKeyUsage(kEncoding, getCertInfo(), usage, sizeof usage, quiet)) return 0;
  // Only the first usage byte is returned. A result of 0 covers a missing extension, a failed call
  // and a missing context alike.
  return usage[0];
}

// Answers 1 for revoked, 0 for not revoked and -1 when the state could not be learned.
int MsCertificate::msCertCheckRevoked(LogSink& log) {
  LogContextGuard guard(&log, "msCertCheckRevoked");
  log.logInfo("Calling CertVerifyRevocation...");
  const std::uint32_t start = tickCount();
  PVOID contexts[] = {const_cast<CERT_CONTEXT*>(m_context)};
  CERT_REVOCATION_STATUS status{};
  // The structure has six 4-byte fields, 24 bytes in all.
  status.cbSize = 24;
  // Windows writes no status when the call does not run: unknown then.
  status.dwError = CRYPT_E_NO_REVOCATION_CHECK;
  MsCryptoApi::CertVerifyRevocation(kEncoding, CERT_CONTEXT_REVOCATION_TYPE, 1, contexts, 0, nullptr, &status, log);
  log.logElapsedMs("CertVerifyRevocationMs", start);
  // The verdict comes from the status alone; the call's own return value is not looked at. The
  // error preset above therefore has to be neither 0 nor the revoked code.
  if (status.dwError == CRYPT_E_REVOKED) {
    m_revocationKnown = true;
    m_revoked = true;
  } else if (status.dwError == 0) {
    m_revocationKnown = true;
    m_revoked = false;
  } else {
    log.logLastWindowsError();
    m_revocationKnown = false;
  }
  return m_revocationKnown ? (m_revoked ? 1 : 0) : -1;
}

// An unknown state (-1) also answers false, so false does not prove that the certificate is
// unrevoked. Callers who need the difference use msCertCheckRevoked.
bool MsCertificate::isRevoked(LogSink& log) { return msCertCheckRevoked(log) == 1; }

bool MsCertificate::msCert_isSignatureVerified(LogSink& log) {
  LogContextGuard guard(&log, "msCert_isSignatureVerified");
  // The first question builds the chain and later ones reuse its flags. If building fails,
  // m_validityKnown stays false: the answer is the field's present value, and the next question
  // tries again.
  if (!m_validityKnown) initializeCertValidity(log);
  return m_signatureVerified;
}

bool MsCertificate::msCert_isTrustedRoot(LogSink& log) {
  LogContextGuard guard(&log, "msCert_isTrustedRoot");
  if (!m_validityKnown) initializeCertValidity(log);
  return m_trustedRoot;
}

bool MsCertificate::msCert_isExpired2(LogSink& log) {
  LogContextGuard guard(&log, "msCert_isExpired2");
  if (!m_validityKnown) initializeCertValidity(log);
  return m_expired;
}

void MsCertificate::initializeCertValidity(LogSink& log) {
  LogContextGuard guard(&log, "initializeCertValidity");
  if (!MsCryptoApi::bindChainGroup(log)) return;
  log.logInfo("Initializing certificate validity info.....");
  CERT_CHAIN_PARA para{};
  para.cbSize = 16;
  // The structure was zeroed, so the list of requested usages is empty and no particular usage is
  // demanded of the chain.
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The null time means now, and flags of 0 ask for no revocation lookup.
  if (!MsCryptoApi::CertGetCertificateChain(nullptr, m_context, nullptr, nullptr, &para, 0, nullptr, &chain, log) ||
      !chain)
    return;
  log.logInfo("CryptoAPI certificate chain built.");
  // Starts from a favourable verdict, which the error bits below then take back. The flags are
  // touched only once a chain exists.
  m_signatureVerified = true;
  m_trustedRoot = true;
  m_expired = false;
  m_revoked = false;
  // The status covers the chain as a whole, so an expired issuer sets m_expired as well.
  const DWORD error = chain->TrustStatus.dwErrorStatus, info = chain->TrustStatus.dwInfoStatus;
  if (error & CERT_TRUST_IS_NOT_TIME_VALID) m_expired = true;
  if (error & CERT_TRUST_IS_REVOKED) {
    m_revocationKnown = true;
    m_revoked = true;
  }
  if (error & CERT_TRUST_IS_NOT_SIGNATURE_VALID) m_signatureVerified = false;
  // Any error but expiry and unknown revocation leaves the root
  // untrusted: a chain with a bad signature or a CA:FALSE issuer vouches
  // for nothing, whatever root it ends in.
  constexpr DWORD kTolerated =
      CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  // Masking removes the tolerated bits: 0x41, expired with unknown revocation, leaves 0 and keeps
  // the root trusted, while 0x21, expired with an untrusted root, leaves 0x20.
  if (error & ~kTolerated) m_trustedRoot = false;
  if (log.verbose()) {
    log.logDataHexInt("TrustStatus.dwErrorStatus", error);
    log.logDataHexInt("TrustStatus.dwInfoStatus", info);
    if (error == 0) log.logInfo("CERT_TRUST_NO_ERROR");
    for (const BitName& b : kErrorBits)
      if (error & b.bit) log.logInfo(b.name);
    if (info == 0) log.logInfo("CERT_TRUST_NO_STATUS");
    for (const BitName& b : kInfoBits)
      if (info & b.bit) log.logInfo(b.name);
  }
  MsCryptoApi::CertFreeCertificateChain(chain, log);
  // Set at the end, so that the early returns above leave the question open for another try.
  m_validityKnown = true;
  log.logInfo("CryptoAPI certificate chain processing completed.");
}

void MsCertificate::setKeyContainerInfo(const KeyContainerInfo& info) {
  m_keyInfo.copyFrom(info);
  m_provInfoRead = true;
}

// Both encoded certificate and key information come from the caller; info may be null. The new
// object is the caller's to delete, and null means that the DER was not accepted or memory ran
// short.
MsCertificate* msCert_createFromDer(const std::uint8_t* der, std::uint32_t n, const KeyContainerInfo* info,
                                    LogSink& log) {
  LogContextGuard guard(&log, "msCert_createFromDer");
  if (log.verbose()) log.logInfo("Creating MS cert context...");
  PCCERT_CONTEXT context = MsCryptoApi::CertCreateCertificateContext(X509_ASN_ENCODING, der, n, log);
  if (!context) {
    log.logError("Microsoft CertCreateCertificateContext function failed.");
    log.logLastWindowsError();
    return nullptr;
  }
  MsCertificate* cert = MsCertificate::create();
  if (!cert) {
    // No object exists yet to own the context, so it is freed here.
    MsCryptoApi::CertFreeCertificateContext(context, log);
    return nullptr;
  }
  // The false hands over the reference from the create call, so it must not be freed here
  // afterwards.
  cert->initializeCert(context, false, log);
  if (info) cert->setKeyContainerInfo(*info);
  return cert;
}

// ---- Context functions

bool getIssuerDnText(PCCERT_CONTEXT context, LogSink& log, MultiString& out) {
  return nameText(context, true, log, out);
}

bool getSubjectDnText(PCCERT_CONTEXT context, LogSink& log, MultiString& out) {
  return nameText(context, false, log, out);
}

void serialToHex(PCCERT_CONTEXT context, CharBuilder& out) {
  out.clear();
  const CERT_INFO* info = context ? context->pCertInfo : nullptr;
  if (!info) return;
  // CryptoAPI stores the serial with its lowest byte first, so the bytes are read backwards: 34 12
  // gives "1234". Counting from cbData down to 1 suits the unsigned index, for which i >= 0 would
  // never fail.
  for (DWORD i = info->SerialNumber.cbData; i > 0; --i) appendHexByte(out, info->SerialNumber.pbData[i - 1], false);
}

void serialToHex(PCCERT_CONTEXT context, MultiString& out) {
  CharBuilder hex;
  serialToHex(context, hex);
  out.clear();
  out.append(MultiString(hex.getString()));
}

bool serialHexMatches(const char* serial, const char* wanted) {
  if (!serial || !wanted) return false;
  MultiString s(serial);
  if (s.equalsUtf8NoCase(wanted)) return true;
  // One leading zero byte of the certificate's serial may be missing from the wanted text:
  // "00ab12" matches "AB12". Only one pair is dropped, and zeros in the wanted text are not, so
  // "ab12" does not match "00ab12".
  if (std::strncmp(serial, "00", 2) != 0) return false;
  MultiString rest(serial + 2);
  return rest.equalsUtf8NoCase(wanted);
}

// Answers the first RFC 822 name, whereas initializeCert keeps the last, so the two can differ for
// a certificate with several addresses.
bool getFirstRfc822Name(PCCERT_CONTEXT context, MultiString& out) {
  out.clear();
  const CERT_INFO* info = context ? context->pCertInfo : nullptr;
  NullLog quiet;
  for (DWORD i = 0; info && i < info->cExtension; ++i) {
    const CERT_EXTENSION& ext = info->rgExtension[i];
    // Checking the OID first avoids decoding unrelated extensions during a store walk.
    if (std::strcmp(ext.pszObjId, "2.5.29.17") != 0) continue;
    const std::vector<BYTE> decoded = decodeExtension(ext, quiet);
    if (decoded.empty()) continue;
    const auto* names = reinterpret_cast<const CERT_ALT_NAME_INFO*>(decoded.data());
    for (DWORD k = 0; k < names->cAltEntry; ++k)
      if (names->rgAltEntry[k].dwAltNameChoice == CERT_ALT_NAME_RFC822_NAME)
        return out.setUtf16(names->rgAltEntry[k].pwszRfc822Name);
  }
  return false;
}

// An identifier that is absent or does not decode is left empty, with no error reported. Callers
// have to treat an empty buffer as unknown.
void getKeyIdentifiers(PCCERT_CONTEXT context, ByteBuffer& subjectKeyId, ByteBuffer& authorityKeyId) {
  subjectKeyId.clear();
  authorityKeyId.clear();
  NullLog quiet;
  if (const CERT_EXTENSION* ext = findExtension(context, "2.5.29.14")) {
    const std::vector<BYTE> decoded = decodeExtension(*ext, quiet);
    if (!decoded.empty()) {
      const auto* blob = reinterpret_cast<const CRYPT_DATA_BLOB*>(decoded.data());
      subjectKeyId.append(blob->pbData, blob->cbData);
    }
  }
  if (const CERT_EXTENSION* ext = findExtension(context, "2.5.29.35")) {
    const std::vector<BYTE> decoded = decodeExtension(*ext, quiet);
    if (!decoded.empty()) {
      // An authority key identifier may name the issuer and serial without a key id; the result
      // then stays empty.
      const auto* aki = reinterpret_cast<const CERT_AUTHORITY_KEY_ID2_INFO*>(decoded.data());
      authorityKeyId.append(aki->KeyId.pbData, aki->KeyId.cbData);
    }
  }
}

void getEmailProtectionUsage(PCCERT_CONTEXT context, bool& hasEku, bool& allowsEmail) {
  hasEku = false;
  allowsEmail = false;
  const CERT_EXTENSION* ext = findExtension(context, "2.5.29.37");
  if (!ext) return;
  // Set before decoding, so a damaged extension counts as a restriction that does not permit
  // e-mail.
  hasEku = true;
  NullLog quiet;
  const std::vector<BYTE> decoded = decodeExtension(*ext, quiet);
  if (decoded.empty()) return;
  const auto* usage = reinterpret_cast<const CERT_ENHKEY_USAGE*>(decoded.data());
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
    if (std::strcmp(usage->rgpszUsageIdentifier[i], "1.3.6.1.5.5.7.3.4") == 0) allowsEmail = true;
}

bool isOutsideValidity(PCCERT_CONTEXT context) {
  const CERT_INFO* info = context ? context->pCertInfo : nullptr;
  // Without certificate info the validity cannot be shown, so the answer is outside.
  if (!info) return true;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::int64_t t = ticksOf(now);
  // Both limits are inclusive: a time equal to NotBefore or NotAfter is still inside. The system
  // time and the certificate times are both UTC, so no conversion is needed.
  return t > ticksOf(info->NotAfter) || t < ticksOf(info->NotBefore);
}

bool getSha1Thumbprint(PCCERT_CONTEXT context, ByteBuffer& out) {
  out.clear();
  if (!context) return false;
  NullLog quiet;
  // A SHA-1 hash is 20 bytes long, so the buffer fits exactly. On failure out stays empty.
  BYTE digest[20];
  DWORD size = sizeof digest;
  if (!MsCryptoApi::CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, digest, &size, quiet))
    return false;
  return out.append(digest, size);
}

void reverseByteOrder(ByteBuffer& bytes) {
  const std::uint32_t n = bytes.getSize();
  if (n < 2) return;
  std::uint8_t* p = bytes.getData();
  // Swaps pairs from the outside in; the middle byte of an odd length stays where it is. For 01 02
  // 03, n / 2 is 1 and a single swap gives 03 02 01.
  for (std::uint32_t i = 0; i < n / 2; ++i) std::swap(p[i], p[n - 1 - i]);
}
