#include "toolkit/wincrypt/ms_csp.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "toolkit/wincrypt/ms_cert_store.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/platform_utils.h"

namespace {

constexpr DWORD kNameBuffer = 1200;

bool equalsNoCase(const char* a, const char* b) {
  CharBuilder x(a);
  return x.equalsNoCase(b);
}

bool containsLower(const char* name, const char* part) {
  CharBuilder lower(name);
  lower.toLowerCase();
  return std::strstr(lower.getString(), part) != nullptr;
}

}  // namespace

// ---- CspAlgorithm

CspAlgorithm::CspAlgorithm(ALG_ID algId, int bitLen, const char* name) : m_algId(algId), m_bitLen(bitLen) {
  m_name.append(name ? name : "");
}

CspAlgorithm* CspAlgorithm::clone() const {
  return new (std::nothrow) CspAlgorithm(m_algId, m_bitLen, m_name.getString());
}

bool CspAlgorithm::getOid(CharBuilder& out) const {
  const char* name = m_name.getString();
  const auto is = [&](const char* n) { return equalsNoCase(name, n); };
  if (isHash()) {
    static const struct {
      const char* name;
      const char* oid;
    } kHashes[] = {{"sha1", "1.3.14.3.2.26"},       {"sha-1", "1.3.14.3.2.26"},
                   {"sha", "1.3.14.3.2.18"},        {"md5", "1.2.840.113549.2.5"},
                   {"md4", "1.2.840.113549.2.4"},   {"md2", "1.2.840.113549.2.2"},
                   {"GOST R 34.11-94", "1.2.643.2.2.9"}};
    for (const auto& h : kHashes)
      if (is(h.name)) return out.append(h.oid);
    switch (m_algId & 0x1FF) {
      case 12: return out.append("2.16.840.1.101.3.4.2.1");
      case 13: return out.append("2.16.840.1.101.3.4.2.2");
      case 14: return out.append("2.16.840.1.101.3.4.2.3");
      default: break;
    }
    out.append("1.3.14.3.2.26");
    return false;
  }
  if (isEncrypt()) {
    if (is("des")) return out.append("1.3.14.3.2.7");
    if (is("3des") || is("3DES TWO KEY")) return out.append("1.2.840.113549.3.7");
    if (is("rc2")) return out.append("1.2.840.113549.3.2");
    if (m_name.endsWith("c4") || m_name.endsWith("C4")) return out.append("1.2.840.113549.3.4");
    if (is("GOST 28147-89")) return out.append("1.2.643.2.2.21");
    if (is("aes") || is("aes 128") || is("aes 192") || is("aes 256")) {
      if (m_bitLen == 128) return out.append("2.16.840.1.101.3.4.1.2");
      if (m_bitLen == 192) return out.append("2.16.840.1.101.3.4.1.22");
      return out.append("2.16.840.1.101.3.4.1.42");
    }
    out.append("1.2.840.113549.3.2");
    return false;
  }
  return false;
}

// ---- MsCsp

namespace {

void readName(HCRYPTPROV handle, DWORD param, CharBuilder& out) {
  char buf[1024];
  DWORD n = sizeof buf;
  if (CryptGetProvParam(handle, param, reinterpret_cast<BYTE*>(buf), &n, 0)) {
    buf[sizeof buf - 1] = '\0';
    out.append(buf);
  }
}

bool readInt(HCRYPTPROV handle, DWORD param, int& out) {
  DWORD v = 0, n = sizeof v;
  if (!CryptGetProvParam(handle, param, reinterpret_cast<BYTE*>(&v), &n, 0)) return false;
  out = int(v);
  return true;
}

}  // namespace

MsCsp::MsCsp(HCRYPTPROV handle) : m_handle(handle) {
  readName(handle, PP_CONTAINER, m_containerName);
  readName(handle, PP_NAME, m_providerName);
  if (!readInt(handle, PP_IMPTYPE, m_implType)) m_implType = 4;
  if (!readInt(handle, PP_VERSION, m_version)) m_version = 0;
}

MsCsp::~MsCsp() {
  if (m_handle) CryptReleaseContext(m_handle, 0);
}

MsCsp* MsCsp::create(HCRYPTPROV handle) { return create(handle, 0); }

MsCsp* MsCsp::create(HCRYPTPROV handle, int providerType) {
  if (!handle) return nullptr;
  MsCsp* csp = new (std::nothrow) MsCsp(handle);
  if (csp) csp->m_providerType = providerType;
  return csp;
}

HCRYPTPROV MsCsp::detachHandle() {
  const HCRYPTPROV h = m_handle;
  m_handle = 0;
  return h;
}

void MsCsp::versionText(CharBuilder& out) const {
  out.appendInt((m_version >> 8) & 0xFF);
  out.append(".");
  out.appendInt(m_version & 0xFF);
}

template <class Visit>
DWORD MsCsp::enumContainers(DWORD firstFlags, DWORD nextFlags, Visit visit) {
  char buf[kNameBuffer];
  for (DWORD flags = firstFlags;; flags = nextFlags) {
    DWORD n = kNameBuffer;
    if (!CryptGetProvParam(m_handle, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(buf), &n, flags))
      return GetLastError();
    buf[kNameBuffer - 1] = '\0';
    if (!visit(buf)) return 0;
  }
}

bool MsCsp::nthContainerName(int index, CharBuilder& out) {
  int i = 0;
  bool found = false;
  enumContainers(CRYPT_FIRST, 0, [&](const char* name) {
    if (i++ < index) return true;
    out.append(name);
    found = *name != '\0';
    return false;
  });
  return found;
}

int MsCsp::countContainers() {
  int count = 0;
  enumContainers(CRYPT_FIRST, 0, [&](const char*) { return ++count, true; });
  return count;
}

bool MsCsp::hasContainer(const char* name) {
  if (!name || !*name) return false;
  bool found = false;
  enumContainers(CRYPT_FIRST, 0, [&](const char* each) {
    found = std::strcmp(each, name) == 0;
    return !found;
  });
  return found;
}

DWORD MsCsp::listContainerNames(ObjectArray& out) {
  return enumContainers(CRYPT_FIRST, 0, [&](const char* name) { return out.appendString(name), true; });
}

DWORD MsCsp::listContainerNamesEx(ObjectArray& out) {
  return enumContainers(33, 32, [&](const char* name) { return out.appendString(name), true; });
}

void MsCsp::logContainerNames(LogSink& log) {
  LogContextGuard ctx(&log, "KeyContainers");
  const DWORD error = enumContainers(CRYPT_FIRST, 0, [&](const char* name) {
    log.logData("container", name);
    return true;
  });
  if (error != ERROR_NO_MORE_ITEMS_CODE) log.logDataHexInt("lastError", error);
}

template <class Visit>
DWORD MsCsp::enumAlgorithms(Visit visit) {
  BYTE buf[kNameBuffer];
  for (DWORD flags = CRYPT_FIRST;; flags = 0) {
    DWORD n = kNameBuffer;
    if (!CryptGetProvParam(m_handle, PP_ENUMALGS, buf, &n, flags)) return GetLastError();
    if (n < 12) return ERROR_INVALID_DATA;
    ALG_ID id;
    DWORD bits, nameLen;
    std::memcpy(&id, buf, 4);
    std::memcpy(&bits, buf + 4, 4);
    std::memcpy(&nameLen, buf + 8, 4);
    // The name is copied for its length, bounded by what was returned.
    if (nameLen > n - 12) nameLen = n - 12;
    CharBuilder name;
    name.appendN(reinterpret_cast<const char*>(buf + 12), nameLen);
    const CspAlgorithm alg(id, int(bits), name.getString());
    if (!visit(alg)) return 0;
  }
}

template <class Test>
CspAlgorithm* MsCsp::firstAlgorithm(Test test) {
  CspAlgorithm* found = nullptr;
  enumAlgorithms([&](const CspAlgorithm& a) {
    if (test(a)) found = a.clone();
    return !found;
  });
  return found;
}

bool MsCsp::hasEncryptAlgorithm(const char* name, int bits) {
  bool found = false;
  enumAlgorithms([&](const CspAlgorithm& a) {
    found = a.isEncrypt() && equalsNoCase(a.getName(), name) && a.getBitLen() == bits;
    return !found;
  });
  return found;
}

CspAlgorithm* MsCsp::findEncryptAlgorithm(const char* name) {
  return firstAlgorithm([&](const CspAlgorithm& a) { return a.isEncrypt() && equalsNoCase(a.getName(), name); });
}

CspAlgorithm* MsCsp::firstEncryptAlgorithm() {
  return firstAlgorithm([](const CspAlgorithm& a) { return a.isEncrypt(); });
}

bool MsCsp::hasHashAlgorithm(const char* name, int bits) {
  bool found = false;
  enumAlgorithms([&](const CspAlgorithm& a) {
    found = a.isHash() && equalsNoCase(a.getName(), name) && a.getBitLen() == bits;
    return !found;
  });
  return found;
}

CspAlgorithm* MsCsp::findHashAlgorithm(const char* name) {
  return firstAlgorithm([&](const CspAlgorithm& a) { return a.isHash() && equalsNoCase(a.getName(), name); });
}

CspAlgorithm* MsCsp::defaultHashAlgorithm() {
  for (const char* name : {"SHA-1", "MD2", "MD5", "MD4", "HMAC", "MAC"})
    if (CspAlgorithm* a = findHashAlgorithm(name)) return a;
  return firstAlgorithm([](const CspAlgorithm& a) { return a.isHash(); });
}

void MsCsp::cspHashAlgorithms(LogSink& log) {
  LogContextGuard ctx(&log, "cspHashAlgorithms");
  enumAlgorithms([&](const CspAlgorithm& a) {
    if (a.isHash()) log.logData("hashAlgorithm", a.getName());
    return true;
  });
}

DWORD MsCsp::listAlgorithms(ObjectArray& out) {
  return enumAlgorithms([&](const CspAlgorithm& a) {
    CspAlgorithm* copy = a.clone();
    if (copy && !out.append(copy)) delete copy;
    return true;
  });
}

bool MsCsp::kcGetKpCertificate(bool exchangeKey, ByteBuffer& der, LogSink& log) {
  LogContextGuard ctx(&log, "kcGetKpCertificate");
  der.clear();
  log.logData("bExchangeKey", exchangeKey ? "True" : "False");
  HCRYPTKEY key = 0;
  if (!CryptGetUserKey(m_handle, exchangeKey ? AT_KEYEXCHANGE : AT_SIGNATURE, &key)) {
    log.logLastWindowsError();
    return false;
  }
  log.logInfo("Got user key.  Now getting KP_CERTIFICATE...");
  DWORD size = 0;
  bool ok = false;
  if (!CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &size, 0)) {
    log.logLastWindowsError();
  } else if (der.appendFill(0, size + 512)) {
    size = der.getSize();
    if (!CryptGetKeyParam(key, KP_CERTIFICATE, der.getData(), &size, 0)) {
      log.logLastWindowsError();
    } else {
      der.resize(size);
      log.logDataBase64("sbBase64", der.getData(), size);
      ok = true;
    }
  }
  if (!ok) der.clear();
  CryptDestroyKey(key);
  return ok;
}

MsCertStore* MsCsp::getSmartCardCertStore(LogSink& log) {
  LogContextGuard ctx(&log, "getSmartCardCertStore");
  // The handle is pointer-sized, whatever older callers assumed.
  HCERTSTORE store = nullptr;
  DWORD n = sizeof store;
  if (!CryptGetProvParam(m_handle, PP_USER_CERTSTORE, reinterpret_cast<BYTE*>(&store), &n, 0) || !store) {
    log.logLastWindowsError();
    return nullptr;
  }
  MsCertStore* wrapped = MsCertStore::create(store, false);
  if (!wrapped) log.logLastWindowsError();
  return wrapped;
}

// ---- Free operations

int providerTypeForName(const char* name) {
  if (!name || !*name) return PROV_RSA_FULL;
  static const struct {
    const char* name;
    int type;
  } kNoCase[] = {{"Microsoft Base Cryptographic Provider v1.0", 1},
                 {"Microsoft Enhanced Cryptographic Provider v1.0", 1},
                 {"Microsoft RSA SChannel Cryptographic Provider", 12},
                 {"Microsoft Strong Cryptographic Provider", 1},
                 {"Microsoft RSA Signature Cryptographic Provider", 2},
                 {"Microsoft Base DSS Cryptographic Provider", 3},
                 {"Microsoft Enhanced RSA and AES Cryptographic Provider", 24},
                 {"Microsoft DH SChannel Cryptographic Provider", 18},
                 {"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider", 13},
                 {"Microsoft Base DSS and Diffie-Hellman Cryptographic Provider", 13},
                 {"Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider", 75},
                 {"Crypto-Pro Cryptographic Service Provider", 2},
                 {"Crypto-Pro GOST R 34.10-94 Cryptographic Service Provider", 71}};
  for (const auto& e : kNoCase)
    if (equalsNoCase(name, e.name)) return e.type;
  static const struct {
    const char* name;
    int type;
  } kExact[] = {{"Gemplus GemSAFE Card CSP v1.0", 1},
                {"Infineon SICRYPT Base Smart Card CSP", 1},
                {"Schlumberger Cryptographic Service Provider", 1},
                {"Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", 24},
                {"Microsoft Exchange Cryptographic Provider v1.0", 5}};
  for (const auto& e : kExact)
    if (std::strcmp(name, e.name) == 0) return e.type;
  char buf[kNameBuffer];
  for (DWORD i = 0;; ++i) {
    DWORD type = 0, n = kNameBuffer;
    if (!CryptEnumProvidersA(i, nullptr, 0, &type, buf, &n)) break;
    buf[kNameBuffer - 1] = '\0';
    if (std::strcmp(buf, name) == 0) return int(type);
  }
  if (containsLower(name, "fortezza")) return PROV_FORTEZZA;
  if (containsLower(name, "schannel")) return PROV_RSA_SCHANNEL;
  if (containsLower(name, "aes")) return PROV_RSA_AES;
  return PROV_RSA_FULL;
}

namespace {

MsCsp* wrapAcquired(HCRYPTPROV handle, int type, LogSink& log) {
  MsCsp* csp = MsCsp::create(handle, type);
  if (!csp) {
    if (handle) CryptReleaseContext(handle, 0);
    log.logError("Failed.");
    return nullptr;
  }
  log.logInfo("Success");
  return csp;
}

}  // namespace

MsCsp* acquireCSP(const char* providerName, const char* containerName, bool verifyContext, bool machineKeyset,
                  LogSink& log) {
  LogContextGuard ctx(&log, "acquireCSP");
  log.logDataQp("providerName", providerName ? providerName : "");
  log.logDataQp("keyContainer", containerName ? containerName : "");
  log.logDataInt("verifyContext", verifyContext ? 1 : 0);
  log.logDataInt("machineKeyset", machineKeyset ? 1 : 0);
  CharBuilder provider(providerName ? providerName : ""), container(containerName ? containerName : "");
  provider.trim();
  container.trim();
  const char* prov = provider.getSize() ? provider.getString() : nullptr;
  const char* cont = container.getSize() ? container.getString() : nullptr;
  const int type = prov ? providerTypeForName(prov) : PROV_RSA_FULL;
  log.logDataHexInt("providerType", std::uint32_t(type));
  DWORD flags = machineKeyset ? CRYPT_MACHINE_KEYSET : 0;
  if (verifyContext) {
    flags |= CRYPT_VERIFYCONTEXT;
    cont = nullptr;
  }
  HCRYPTPROV handle = 0;
  if (acquireCryptContext(&handle, cont, prov, DWORD(type), flags)) return wrapAcquired(handle, type, log);
  const DWORD error = GetLastError();
  log.logLastWindowsError();
  if (error == NTE_BAD_KEYSET || error == NTE_KEYSET_NOT_DEF) {
    log.logInfo("Retry with new keyset...");
    if (acquireCryptContext(&handle, cont, prov, DWORD(type), flags | CRYPT_NEWKEYSET))
      return wrapAcquired(handle, type, log);
  }
  log.logError("Failed");
  return nullptr;
}

MsCsp* acquireCspAnyKeyset(const char* providerName, const char* containerName, bool verifyContext, LogSink& log) {
  if (MsCsp* csp = acquireCSP(providerName, containerName, verifyContext, false, log)) return csp;
  return acquireCSP(providerName, containerName, verifyContext, true, log);
}

MsCsp* acquireDefaultCSP(bool machineKeyset, bool verifyContext, LogSink& log) {
  LogContextGuard ctx(&log, "acquireDefaultCSP");
  if (log.verbose()) {
    log.logDataInt("machineKeyset", machineKeyset ? 1 : 0);
    log.logDataInt("verifyContext", verifyContext ? 1 : 0);
  }
  static const char* const kProvider = "Microsoft Enhanced Cryptographic Provider v1.0";
  const DWORD flags = (machineKeyset ? CRYPT_MACHINE_KEYSET : 0) | (verifyContext ? CRYPT_VERIFYCONTEXT : 0);
  HCRYPTPROV handle = 0;
  if (!acquireCryptContext(&handle, nullptr, kProvider, PROV_RSA_FULL, flags)) {
    const DWORD error = GetLastError();
    if (error == NTE_BAD_KEYSET) {
      if (!acquireCryptContext(&handle, nullptr, kProvider, PROV_RSA_FULL, CRYPT_NEWKEYSET))
        log.logDataHexInt("errorCode2", GetLastError());
    } else if (error == ERROR_FILE_NOT_FOUND) {
      if (!acquireCryptContext(&handle, nullptr, kProvider, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET) &&
          GetLastError() == NTE_BAD_KEYSET &&
          !acquireCryptContext(&handle, nullptr, kProvider, PROV_RSA_FULL, CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET))
        log.logDataHexInt("errorCode3", GetLastError());
    } else {
      log.logDataHexInt("errorCode", error);
    }
  }
  MsCsp* csp = handle ? MsCsp::create(handle, PROV_RSA_FULL) : nullptr;
  if (!csp) {
    if (handle) CryptReleaseContext(handle, 0);
    log.logError("Failed to acquire default crypographic context");
    return nullptr;
  }
  log.logInfo("Success");
  return csp;
}

bool listProviderNames(ObjectArray& out, LogSink& log) {
  char buf[kNameBuffer];
  for (DWORD i = 0;; ++i) {
    DWORD type = 0, n = kNameBuffer;
    if (!CryptEnumProvidersA(i, nullptr, 0, &type, buf, &n)) break;
    buf[kNameBuffer - 1] = '\0';
    if (log.verbose()) log.logData("provider", buf);
    out.appendString(buf);
  }
  return true;
}

bool chooseSmartcardCsp(const char* preferred, CharBuilder& chosen, LogSink& log) {
  LogContextGuard ctx(&log, "chooseSmartcardCsp");
  CharBuilder want(preferred ? preferred : "");
  want.trim();
  chosen.clear();
  log.logDataSb("preferredCsp", want);
  ObjectArray installed;
  installed.ownsElements = 1;
  if (!listProviderNames(installed, log)) {
    log.logError("Unable to get list of CSP's on this system.");
    return false;
  }
  static const char* const kExact[] = {"Bit4id Universal Middleware Provider",
                                       "eToken Base Cryptographic Provider",
                                       "FTSafe ePass1000 RSA Cryptographic Service Provider",
                                       "SecureStoreCSP",
                                       "EnterSafe ePass2003 CSP v2.0",
                                       "Gemalto Classic Card CSP",
                                       "PROXKey CSP India V1.0",
                                       "PROXKey CSP India V2.0",
                                       "TRUST KEY CSP V1.0",
                                       "Watchdata Brazil CSP V1.0",
                                       "Luna Cryptographic Services for Microsoft Windows",
                                       "Luna SChannel Cryptographic Services for Microsoft Windows",
                                       "Safenet RSA Full Cryptographic Provider",
                                       "nCipher Enhanced Cryptographic Provider",
                                       "SafeSign Standard Cryptographic Service Provider",
                                       "SafeSign Standard RSA and AES Cryptographic Service Provider",
                                       "MySmartLogon NFC CSP"};
  static const char* const kContained[] = {"CryptoPlus CS CSP", "Gemplus GemSAFE Card CSP",
                                           "Infineon SICRYPT Base Smart Card CSP"};
  static const char* const kExactAfter[] = {"NFC Connector Enterprise", "ActivClient Cryptographic Service Provider",
                                            "Oberthur Card Systems Cryptographic Provider",
                                            "EnterSafe ePass2003 CSP v1.0", "Athena ASECard Crypto CSP"};
  const auto isKnown = [&](const char* name) {
    for (const char* k : kExact)
      if (std::strcmp(name, k) == 0) return true;
    for (const char* k : kContained)
      if (std::strstr(name, k)) return true;
    for (const char* k : kExactAfter)
      if (std::strcmp(name, k) == 0) return true;
    return false;
  };
  CharBuilder firstKnown;
  bool preferredInstalled = false;
  {
    LogContextGuard list(&log, "listOfProvidersOnThisSystem");
    for (std::int32_t i = 0; i < installed.size(); ++i) {
      const CharBuilder* name = installed.sbAt(i);
      if (!name) continue;
      log.logDataSb("cspName", *name);
      if (firstKnown.getSize() == 0 && isKnown(name->getString())) firstKnown.append(name->getString());
      if (want.getSize() && name->equalsNoCase(want.getString())) preferredInstalled = true;
    }
  }
  static const char* const kFallback = "Microsoft Base Smart Card Crypto Provider";
  if (want.getSize() == 0)
    chosen.append(firstKnown.getSize() ? firstKnown.getString() : kFallback);
  else
    chosen.append(preferredInstalled ? want.getString() : kFallback);
  log.logDataSb("chosenCsp", chosen);
  return true;
}
