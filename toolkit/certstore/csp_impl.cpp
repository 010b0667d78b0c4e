#include "toolkit/certstore/csp_impl.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "toolkit/certstore/cert_impl.h"
#include "toolkit/wincrypt/ms_csp.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/pki/cert_holder.h"

namespace {

constexpr const char* kEnhanced = "Microsoft Enhanced Cryptographic Provider v1.0";
constexpr int kEncrypt = 0;
constexpr int kHash = 1;
constexpr int kKeyExchange = 2;
constexpr int kSignature = 3;

// The key a smart card's certificate was last found with: the exchange key
// until a card shows otherwise.
bool g_smartcardExchangeKeyFirst = true;

bool isKind(const CspAlgorithm& a, int kind) {
  switch (kind) {
    case kEncrypt: return a.isEncrypt();
    case kHash: return a.isHash();
    case kKeyExchange: return a.isKeyExchange();
    default: return a.isSignature();
  }
}

CspAlgorithm* algAt(const ObjectArray& list, int i) { return static_cast<CspAlgorithm*>(list.at(i)); }

// Lower case without hyphens or blanks: "sha 256" and "SHA-256" meet.
void normalizeHashName(CharBuilder& name) {
  name.toLowerCase();
  name.removeChar('-');
  name.removeChar(' ');
  name.trim();
}

// Weak ciphers stay selectable for old peers, but never silently.
void warnIfWeak(const CspAlgorithm* cipher, LogSink& log) {
  if (!cipher) return;
  CharBuilder name(cipher->getName());
  if (cipher->getBitLen() == 40 || name.equalsNoCase("DES"))
    log.logInfo("Warning: the chosen encryption algorithm is weak.");
}

// A count of the settings text; out-of-range values are clamped, not
// wrapped.
int decimalField(const char* s) {
  const long long v = std::strtoll(s, nullptr, 10);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int(v);
}

}  // namespace

void CspSettings::copyFrom(const CspSettings& other) {
  providerName.setString(other.providerName.getString());
  keyContainer.setString(other.keyContainer.getString());
  machineKeyset = other.machineKeyset;
  providerType = other.providerType;
  hashAlgId = other.hashAlgId;
  hashBits = other.hashBits;
  hashName.setString(other.hashName.getString());
  encryptAlgId = other.encryptAlgId;
  encryptBits = other.encryptBits;
  encryptName.setString(other.encryptName.getString());
}

CspImpl::CspImpl() {
  m_providerName.setString(kEnhanced);
  appendUserName(m_keyContainerName);
}

CspImpl* CspImpl::create() {
  CspImpl* impl = new (std::nothrow) CspImpl();
  if (!impl) return nullptr;
  LockGuard lock(impl);
  LogContextGuard ctx(&impl->getLog(), "constructor");
  impl->logAlgorithms(impl->getLog());
  return impl;
}

CspImpl::~CspImpl() {
  if (!hasValidTag()) return;
  delete m_csp;
  delete m_encryptAlgorithm;
  delete m_hashAlgorithm;
}

// ---- Internal operations

bool CspImpl::ensureCsp(LogSink& log) {
  if (m_csp) return true;
  m_csp = acquireCSP(m_providerName.getString(), m_keyContainerName.getString(), true, m_machineKeyset, log);
  if (m_csp) return true;
  log.logError("Failed to acquire CSP (1)");
  log.logDataSb("providerName", m_providerName);
  log.logDataSb("containerName", m_keyContainerName);
  log.logDataInt("verifyContext", 1);
  log.logDataInt("machineKeyset", m_machineKeyset ? 1 : 0);
  return false;
}

void CspImpl::countAlgorithms(const ObjectArray& list) {
  m_numEncrypt = m_numHash = m_numKeyExchange = m_numSignature = 0;
  for (int i = 0; i < list.size(); ++i) {
    const CspAlgorithm* a = algAt(list, i);
    if (!a) continue;
    if (a->isEncrypt()) ++m_numEncrypt;
    else if (a->isHash()) ++m_numHash;
    else if (a->isSignature()) ++m_numSignature;
    else if (a->isKeyExchange()) ++m_numKeyExchange;
  }
}

bool CspImpl::logAlgorithms(LogSink& log) {
  if (!ensureCsp(log)) return false;
  ObjectArray list;
  list.ownsElements = 1;
  m_csp->listAlgorithms(list);
  countAlgorithms(list);
  LogContextGuard ctx(&log, "CspAlgorithms");
  if (list.size() == 0) log.logInfo("No algorithms!");
  for (int i = 0; i < list.size(); ++i) {
    const CspAlgorithm* a = algAt(list, i);
    if (!a) continue;
    const char* tag = a->isEncrypt() ? "encryptAlg"
                      : a->isHash()  ? "hashAlg"
                      : a->isSignature() ? "signatureAlg"
                      : a->isKeyExchange() ? "keyExchangeAlg"
                                           : nullptr;
    if (tag) log.logData(tag, a->getName());
  }
  return true;
}

bool CspImpl::chooseDefaultAlgorithms(LogSink& log) {
  if (!ensureCsp(log)) return false;
  CspAlgorithm* e0 = m_encryptAlgorithm;
  CspAlgorithm* h0 = m_hashAlgorithm;
  m_encryptAlgorithm = m_hashAlgorithm = nullptr;

  ObjectArray list;
  list.ownsElements = 1;
  m_csp->listAlgorithms(list);
  countAlgorithms(list);

  // Takes the first algorithm that matches out of the list.
  auto take = [&](auto match) -> CspAlgorithm* {
    for (int i = 0; i < list.size(); ++i) {
      CspAlgorithm* a = algAt(list, i);
      if (a && match(*a)) return static_cast<CspAlgorithm*>(list.removeAt(i));
    }
    return nullptr;
  };
  auto named = [](const CspAlgorithm& a, const char* name) { return CharBuilder(a.getName()).equalsNoCase(name); };

  // Choices made by name survive a new default pass.
  if (h0)
    m_hashAlgorithm = take([&](const CspAlgorithm& a) { return a.isHash() && named(a, h0->getName()); });
  if (e0)
    m_encryptAlgorithm = take([&](const CspAlgorithm& a) {
      return a.isEncrypt() && a.getBitLen() == e0->getBitLen() && named(a, e0->getName());
    });

  auto hashNamed = [&](const char* name) {
    if (!m_hashAlgorithm)
      m_hashAlgorithm = take([&](const CspAlgorithm& a) { return a.isHash() && named(a, name); });
  };
  auto cipher = [&](auto match) {
    if (!m_encryptAlgorithm) m_encryptAlgorithm = take([&](const CspAlgorithm& a) { return a.isEncrypt() && match(a); });
  };
  auto cipherNamed = [&](const char* name) { cipher([&](const CspAlgorithm& a) { return named(a, name); }); };

  // Strong algorithms first where the provider has them; the older order
  // serves providers without.
  hashNamed("SHA-256");
  cipherNamed("AES 256");
  cipherNamed("3DES");
  hashNamed("SHA-1");
  cipher([&](const CspAlgorithm& a) { return named(a, "RC2") && a.getBitLen() == 40; });
  hashNamed("MD2");
  cipherNamed("RC2");
  hashNamed("MD5");
  cipher([](const CspAlgorithm& a) {
    CharBuilder lower(a.getName());
    lower.toLowerCase();
    return lower.endsWith("c4") || lower.equals("arcfour");
  });
  hashNamed("MD4");
  cipherNamed("DES");
  warnIfWeak(m_encryptAlgorithm, log);

  delete e0;
  delete h0;
  m_providerName.setString(m_csp->getProviderName().getString());
  m_keyContainerName.setString(m_csp->getContainerName().getString());
  return true;
}

bool CspImpl::setProviderName(const char* name, LogSink& log) {
  log.logData("providerName", name ? name : "");
  if (!name || !*name) {
    log.logError("Empty provider name");
    return false;
  }
  if (m_providerName.equals(name)) {
    log.logError("Provider name did not change.");
    return true;
  }
  delete m_csp;
  m_csp = nullptr;
  m_numEncrypt = m_numHash = m_numKeyExchange = m_numSignature = 0;
  m_providerName.setString(name);
  logAlgorithms(log);
  return chooseDefaultAlgorithms(log);
}

int CspImpl::setEncryptAlgorithm(const char* name, LogSink& log) {
  LogContextGuard ctx(&log, "setEncryptAlgorithm");
  if (!m_csp) {
    log.logError("Failed.");
    return 0;
  }
  log.logData("targetAlg", name ? name : "");
  CharBuilder target(name ? name : "");
  target.trim();
  ObjectArray list;
  list.ownsElements = 1;
  m_csp->listAlgorithms(list);
  int bits = 0;
  for (int i = 0; i < list.size(); ++i) {
    CspAlgorithm* a = algAt(list, i);
    if (!a || !a->isEncrypt()) continue;
    log.logData("Checking", a->getName());
    if (!target.equalsNoCase(a->getName())) continue;
    delete m_encryptAlgorithm;
    m_encryptAlgorithm = static_cast<CspAlgorithm*>(list.removeAt(i));
    bits = m_encryptAlgorithm->getBitLen();
    warnIfWeak(m_encryptAlgorithm, log);
    break;
  }
  log.logDataInt("numBits", bits);
  return bits;
}

int CspImpl::setHashAlgorithm(const char* name, LogSink& log) {
  LogContextGuard ctx(&log, "setHashAlgorithm");
  if (!m_csp) {
    log.logError("Failed.");
    return 0;
  }
  log.logDataSb("providerName", m_providerName);
  log.logData("requestedHashAlgorithm", name ? name : "");
  CharBuilder wanted(name ? name : "");
  normalizeHashName(wanted);
  log.logDataSb("normalizedName", wanted);
  ObjectArray list;
  list.ownsElements = 1;
  m_csp->listAlgorithms(list);
  int bits = 0;
  for (int i = 0; i < list.size(); ++i) {
    CspAlgorithm* a = algAt(list, i);
    if (!a || !a->isHash()) continue;
    log.logData("hashAlg", a->getName());
    CharBuilder candidate(a->getName());
    normalizeHashName(candidate);
    log.logDataSb("normalizedName", candidate);
    if (!candidate.equals(wanted.getString())) continue;
    log.logInfo("Found match!");
    delete m_hashAlgorithm;
    m_hashAlgorithm = static_cast<CspAlgorithm*>(list.removeAt(i));
    bits = m_hashAlgorithm->getBitLen();
    break;
  }
  log.logDataInt("numBits", bits);
  return bits;
}

bool CspImpl::loadSmartcardCert(CertImpl* cert, LogSink& log) {
  if (!ensureCsp(log)) return false;
  const bool first = g_smartcardExchangeKeyFirst;
  ByteBuffer der;
  bool found = m_csp->kcGetKpCertificate(first, der, log);
  if (!found) {
    log.logInfo("retry with opposite choice...");
    found = m_csp->kcGetKpCertificate(!first, der, log);
    if (found) g_smartcardExchangeKeyFirst = !first;
  }
  CertHolder* holder = found ? CertHolder::newFromBinary(der.getData(), der.getSize(), nullptr) : nullptr;
  if (!holder || !cert || !ImplBase::hasValidTag(cert)) {
    delete holder;
    log.logError("Unable to get the key provider certificate.");
    return false;
  }
  return cert->injectCertH(holder, log);
}

MsCertStore* CspImpl::getSmartCardCertStore(LogSink& log) {
  LogContextGuard ctx(&log, "getSmartCardCertStore");
  return ensureCsp(log) ? m_csp->getSmartCardCertStore(log) : nullptr;
}

void CspImpl::serializeSettings(CharBuilder& out) {
  LockGuard lock(this);
  out.clear();
  out.append(m_providerName.getString());
  out.append(",");
  out.append(m_keyContainerName.getString());
  for (int n : {m_numEncrypt, m_numHash, m_numKeyExchange, m_numSignature}) {
    out.append(",");
    out.appendInt(n);
  }
  out.append(",");
  out.append(m_encryptAlgorithm ? m_encryptAlgorithm->getName() : "*");
  out.append(",");
  out.append(m_hashAlgorithm ? m_hashAlgorithm->getName() : "*");
  out.append(",3");
}

bool CspImpl::setFromSerialized(const char* text) {
  LockGuard lock(this);
  NullLog quiet;
  return setFromSerialized(text, quiet);
}

bool CspImpl::setFromSerialized(const char* text, LogSink& log) {
  LogContextGuard ctx(&log, "setFromSerialized");
  CharBuilder copy(text ? text : "");
  copy.trim();
  CharBuilderArray fields;
  fields.ownsElements = 1;
  copy.split(fields, ',', false, false);
  // The text has no escaping, so a container name holding commas comes
  // back as several fields; provider and algorithm names have none, so
  // every field beyond nine belongs to the container name.
  while (fields.size() > 9) {
    CharBuilder* name = fields.sbAt(1);
    CharBuilder* next = fields.sbAt(2);
    if (!name || !next) break;
    name->appendChar(',');
    name->append(next->getString());
    delete fields.removeAt(2);
  }
  auto field = [&](int i) -> const char* {
    const CharBuilder* f = i < fields.size() ? fields.sbAt(i) : nullptr;
    return f ? f->getString() : nullptr;
  };
  for (int i = 0; i <= 5; ++i) {
    if (field(i)) continue;
    log.logDataInt("failed", i);
    return false;
  }
  if (!field(8)) {
    log.logDataInt("failed", 8);
    log.logError("Need to update to the latest version of the VexmoorCert.dll.");
    return false;
  }
  m_numEncrypt = decimalField(field(2));
  m_numHash = decimalField(field(3));
  m_numKeyExchange = decimalField(field(4));
  m_numSignature = decimalField(field(5));
  log.logData("vexmoorCspObjectVersion", field(8));
  setProviderName(field(0), log);
  log.logDataSb("providerName", m_providerName);
  m_keyContainerName.setString(field(1));
  log.logData("keyContainer", field(1));
  if (field(6) && *field(6) != '*') {
    log.logData("encryptAlgorithm", field(6));
    setEncryptAlgorithm(field(6), log);
  }
  if (field(7) && *field(7) != '*') {
    log.logData("hashAlgorithm", field(7));
    setHashAlgorithm(field(7), log);
  }
  return true;
}

void CspImpl::getCspSettings(CspSettings& out, int& cipherId, int& keyBits, int& hashId, LogSink& log) {
  LockGuard lock(this);
  out.providerName.setString(m_providerName.getString());
  out.keyContainer.setString(m_keyContainerName.getString());
  out.machineKeyset = m_machineKeyset;
  NullLog quiet;
  out.providerType = ensureCsp(quiet) ? m_csp->getProviderType() : 0;
  out.hashAlgId = m_hashAlgorithm ? int(m_hashAlgorithm->getAlgId()) : 0;
  out.hashBits = m_hashAlgorithm ? m_hashAlgorithm->getBitLen() : 0;
  out.hashName.setString(m_hashAlgorithm ? m_hashAlgorithm->getName() : "");
  out.encryptAlgId = m_encryptAlgorithm ? int(m_encryptAlgorithm->getAlgId()) : 0;
  out.encryptBits = m_encryptAlgorithm ? m_encryptAlgorithm->getBitLen() : 0;
  out.encryptName.setString(m_encryptAlgorithm ? m_encryptAlgorithm->getName() : "");
  {
    LogContextGuard ctx(&log, "cspSettings");
    log.logDataSb("providerName", out.providerName);
    if (out.hashName.getSize()) log.logDataSb("hashAlgorithm", out.hashName);
    if (out.encryptName.getSize()) log.logDataSb("encryptAlgorithm", out.encryptName);
    if (out.keyContainer.getSize()) log.logDataSb("keyContainer", out.keyContainer);
  }
  const CharBuilder& h = out.hashName;
  hashId = h.equals("SHA-1")     ? 1
           : h.equals("SHA-256") ? 7
           : h.equals("SHA-384") ? 2
           : h.equals("SHA-512") ? 3
           : h.equals("MD2")     ? 4
           : h.equals("MD4")     ? 8
           : h.equals("MD5")     ? 5
                                 : 1;
  CharBuilder upper(h.getString());
  upper.toLowerCase();
  if (upper.contains("gost")) hashId = 13;

  const CharBuilder& e = out.encryptName;
  struct Fixed {
    const char* name;
    int id;
    int bits;
  };
  static const Fixed kFixed[] = {{"AES 128", 2, 128},      {"AES 192", 2, 192}, {"AES 256", 2, 256},
                                 {"3DES TWO KEY", 7, 112}, {"3DES", 7, 192},    {"DES", 7, 64}};
  cipherId = 8;
  keyBits = 128;
  if (e.equals("RC2") || e.equals("RC4") || e.beginsWith("CHACHA")) {
    cipherId = e.equals("RC2") ? 8 : e.equals("RC4") ? 9 : 12;
    keyBits = out.encryptBits;
    return;
  }
  for (const Fixed& f : kFixed)
    if (e.equals(f.name)) {
      cipherId = f.id;
      keyBits = f.bits;
    }
}

CspAlgorithm* CspImpl::nthAlgorithm(int kind, int index, ObjectArray& list) {
  if (!ensureCsp(getLog())) return nullptr;
  list.ownsElements = 1;
  m_csp->listAlgorithms(list);
  int seen = 0;
  for (int i = 0; i < list.size(); ++i) {
    CspAlgorithm* a = algAt(list, i);
    if (!a || !isKind(*a, kind)) continue;
    if (seen++ == index) return a;
  }
  return nullptr;
}

// ---- Public methods

bool CspImpl::Intialize() {
  ImplPublicCall call(*this, "Intialize");
  return call.result(chooseDefaultAlgorithms(call.log()));
}

bool CspImpl::SetProviderMicrosoftBase() {
  ImplPublicCall call(*this, "SetProviderMicrosoftBase");
  return setProviderName("Microsoft Base Cryptographic Provider v1.0", call.log());
}
bool CspImpl::SetProviderMicrosoftStrong() {
  ImplPublicCall call(*this, "SetProviderMicrosoftStrong");
  return setProviderName("Microsoft Strong Cryptographic Provider", call.log());
}
bool CspImpl::SetProviderMicrosoftEnhanced() {
  ImplPublicCall call(*this, "SetProviderMicrosoftEnhanced");
  return setProviderName(kEnhanced, call.log());
}
bool CspImpl::SetProviderMicrosoftRsaAes() {
  ImplPublicCall call(*this, "SetProviderMicrosoftRsaAes");
  return setProviderName("Microsoft Enhanced RSA and AES Cryptographic Provider", call.log());
}
bool CspImpl::put_ProviderName(const char* utf8) {
  ImplPublicCall call(*this, "ProviderName");
  return setProviderName(utf8, call.log());
}

void CspImpl::get_ProviderName(CharBuilder& out) {
  LockGuard lock(this);
  out.setString(m_providerName.getString());
}
void CspImpl::get_KeyContainerName(CharBuilder& out) {
  LockGuard lock(this);
  out.setString(m_keyContainerName.getString());
}
void CspImpl::put_KeyContainerName(const char* utf8) {
  LockGuard lock(this);
  m_keyContainerName.setString(utf8 ? utf8 : "");
}
bool CspImpl::get_MachineKeyset() {
  LockGuard lock(this);
  return m_machineKeyset;
}
void CspImpl::put_MachineKeyset(bool on) {
  LockGuard lock(this);
  m_machineKeyset = on;
}
int CspImpl::get_ProviderType() {
  LockGuard lock(this);
  NullLog quiet;
  return ensureCsp(quiet) ? m_csp->getProviderType() : 0;
}
int CspImpl::get_NumEncryptAlgorithms() {
  LockGuard lock(this);
  return m_numEncrypt;
}
int CspImpl::get_NumHashAlgorithms() {
  LockGuard lock(this);
  return m_numHash;
}
int CspImpl::get_NumKeyExchangeAlgorithms() {
  LockGuard lock(this);
  return m_numKeyExchange;
}
int CspImpl::get_NumSignatureAlgorithms() {
  LockGuard lock(this);
  return m_numSignature;
}
int CspImpl::get_NumKeyContainers() {
  LockGuard lock(this);
  NullLog quiet;
  return ensureCsp(quiet) ? m_csp->countContainers() : 0;
}
void CspImpl::get_EncryptAlgorithm(CharBuilder& out) {
  LockGuard lock(this);
  out.setString(m_encryptAlgorithm ? m_encryptAlgorithm->getName() : "");
}
void CspImpl::get_HashAlgorithm(CharBuilder& out) {
  LockGuard lock(this);
  out.setString(m_hashAlgorithm ? m_hashAlgorithm->getName() : "");
}
int CspImpl::get_EncryptNumBits() {
  LockGuard lock(this);
  return m_encryptAlgorithm ? m_encryptAlgorithm->getBitLen() : 0;
}
int CspImpl::get_HashNumBits() {
  LockGuard lock(this);
  return m_hashAlgorithm ? m_hashAlgorithm->getBitLen() : 0;
}
int CspImpl::get_EncryptAlgorithmID() {
  LockGuard lock(this);
  return m_encryptAlgorithm ? int(m_encryptAlgorithm->getAlgId()) : 0;
}
int CspImpl::get_HashAlgorithmID() {
  LockGuard lock(this);
  return m_hashAlgorithm ? int(m_hashAlgorithm->getAlgId()) : 0;
}

namespace {
const char* const kNthNames[] = {"NthEncryptionAlgorithm", "NthHashAlgorithmName", "NthKeyExchangeAlgorithm",
                                 "NthSignatureAlgorithm"};
const char* const kNthBits[] = {"NthEncryptionNumBits", "NthHashNumBits", "NthKeyExchangeNumBits",
                                "NthSignatureNumBits"};
}  // namespace

#define KS_CSP_NTH(Name, Bits, kind)                                       \
  bool CspImpl::Name(int index, CharBuilder& out) {                        \
    ImplPublicCall call(*this, kNthNames[kind]);                           \
    out.clear();                                                           \
    ObjectArray list;                                                      \
    CspAlgorithm* a = nthAlgorithm(kind, index, list);                     \
    if (a) out.append(a->getName());                                       \
    return a != nullptr;                                                   \
  }                                                                        \
  int CspImpl::Bits(int index) {                                           \
    ImplPublicCall call(*this, kNthBits[kind]);                            \
    ObjectArray list;                                                      \
    CspAlgorithm* a = nthAlgorithm(kind, index, list);                     \
    return a ? a->getBitLen() : 0;                                         \
  }
KS_CSP_NTH(NthEncryptionAlgorithm, NthEncryptionNumBits, kEncrypt)
KS_CSP_NTH(NthHashAlgorithmName, NthHashNumBits, kHash)
KS_CSP_NTH(NthKeyExchangeAlgorithm, NthKeyExchangeNumBits, kKeyExchange)
KS_CSP_NTH(NthSignatureAlgorithm, NthSignatureNumBits, kSignature)
#undef KS_CSP_NTH

bool CspImpl::NthKeyContainerName(int index, CharBuilder& out) {
  ImplPublicCall call(*this, "NthKeyContainerName");
  out.clear();
  if (!ensureCsp(call.log())) return false;
  m_csp->nthContainerName(index, out);
  return out.getSize() != 0;
}

bool CspImpl::HasEncryptAlgorithm(const char* name, int bits) {
  ImplPublicCall call(*this, "HasEncryptAlgorithm");
  CharBuilder trimmed(name ? name : "");
  trimmed.trim();
  return ensureCsp(call.log()) && m_csp->hasEncryptAlgorithm(trimmed.getString(), bits);
}

bool CspImpl::HasHashAlgorithm(const char* name, int bits) {
  ImplPublicCall call(*this, "HasHashAlgorithm");
  CharBuilder trimmed(name ? name : "");
  trimmed.trim();
  return ensureCsp(call.log()) && m_csp->hasHashAlgorithm(trimmed.getString(), bits);
}

int CspImpl::SetEncryptAlgorithm(const char* name) {
  ImplPublicCall call(*this, "SetEncryptAlgorithm");
  return setEncryptAlgorithm(name, call.log());
}

int CspImpl::SetHashAlgorithm(const char* name) {
  ImplPublicCall call(*this, "SetHashAlgorithm");
  const int bits = setHashAlgorithm(name, call.log());
  call.result(bits != 0);
  return bits;
}

bool CspImpl::GetProviders(ObjectArray& out) {
  ImplPublicCall call(*this, "GetProviders");
  return listProviderNames(out, call.log());
}

void CspImpl::GetKeyContainerNames(ObjectArray& out) {
  ImplPublicCall call(*this, "GetKeyContainerNames");
  LogSink& log = call.log();
  log.logDataSb("providerName", m_providerName);
  log.logDataSb("containerName", m_keyContainerName);
  log.logDataInt("machineKeyset", m_machineKeyset ? 1 : 0);
  if (!ensureCsp(log)) {
    log.logError("Could not acquire CSP.");
    return;
  }
  ObjectArray names;
  names.ownsElements = 1;
  m_csp->listContainerNames(names);
  log.logDataInt("numContainers", names.size());
  if (names.size() > 50) log.logInfo("Logging 1st 50 container names...");
  for (int i = 0; i < names.size(); ++i) {
    const CharBuilder* name = names.sbAt(i);
    if (!name) continue;
    out.appendString(name->getString());
    if (i < 50) log.logDataSb("containerName", *name);
  }
}

bool CspImpl::LoadSmartcardCert(CertImpl* cert) {
  ImplPublicCall call(*this, "LoadSmartcardCert");
  return call.result(loadSmartcardCert(cert, call.log()));
}
