#include "toolkit/wincrypt/ms_cng_api.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/crypt32/win_crypt32_keys.h"
#include "platform/ncrypt/win_ncrypt.h"
#include "platform/kernel32/win_text.h"
#include "toolkit/wincrypt/ms_capi_sign.h"
#include "toolkit/wincrypt/ms_cert_store.h"
#include "toolkit/wincrypt/ms_certificate.h"
#include "toolkit/wincrypt/ms_crypto_api.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/pubkey/rsa_ops.h"

namespace {

constexpr SECURITY_STATUS_CNG kNteFail = LONG(NTE_FAIL);
constexpr SECURITY_STATUS_CNG kNteSilentContext = LONG(NTE_SILENT_CONTEXT);
constexpr SECURITY_STATUS_CNG kNteNotSupported = LONG(NTE_NOT_SUPPORTED);
constexpr const char16_t* kSmartCardKsp = u"Microsoft Smart Card Key Storage Provider";
constexpr const char16_t* kSoftwareKsp = u"Microsoft Software Key Storage Provider";
constexpr const char* kNteFailText = "NTE_FAIL - If this is a smartcard, check to see if it is expired.";

// Every log closes its cached algorithm handles through the binding.
long closeSlot(void* handle, unsigned long) {
  MsCngApi::closeCngAlgorithm(handle);
  return 0;
}

const bool g_closeInstalled = [] {
  CngHashProviders::setCloseFunction(&closeSlot);
  return true;
}();

void logStatus(SECURITY_STATUS_CNG status, LogSink& log) { log.logDataHexInt("secStatus", std::uint32_t(status)); }

// Sets the PIN on the key as UTF-16 with its NUL; the status.
SECURITY_STATUS_CNG setKeyPin(NCRYPT_KEY_HANDLE key, const char* pin, LogSink& log) {
  LogContextGuard ctx(&log, "setSmartCardPin");
  log.logInfo("setting smart card pin...");
  std::u16string wide = win::Utf8ToUtf16(pin);
  wide.push_back(u'\0');
  const SECURITY_STATUS_CNG status = MsCngApi::ncrypt().setProperty(
      key, u"SmartCardPin", reinterpret_cast<BYTE*>(wide.data()), DWORD(2 * wide.size()), 0);
  std::fill(wide.begin(), wide.end(), u'\0');
  return status;
}

// The certificate's CNG key handle, after the checks both PIN users make.
struct CngKey {
  MsCertificate* ms = nullptr;
  NCRYPT_KEY_HANDLE handle = 0;
  DWORD keySpec = 0;
};

void logKeySpecInfo(DWORD spec, LogSink& log) {
  log.logInfo("Acquired CNG private key.");
  log.logDataHexInt("dwKeySpec", spec);
  if (spec == CERT_NCRYPT_KEY_SPEC) log.logInfo("key is CERT_NCRYPT_KEY_SPEC");
  if (spec == AT_SIGNATURE) log.logInfo("key is AT_SIGNATURE");
  if (spec == AT_KEYEXCHANGE) log.logInfo("key is AT_KEYEXCHANGE");
}

void logSignFailure(const char* what, SECURITY_STATUS_CNG status, bool notSupportedText, LogSink& log) {
  log.logError("msCngSign.NCryptSignHash failed.");
  log.logError(what);
  if (notSupportedText && status == kNteNotSupported)
    log.logError("NTE_NOT_SUPPORTED - The requested operation is not supported.");
  if (status == kNteFail) log.logError(kNteFailText);
  logStatus(status, log);
}

void trimBlanks(std::string& s) {
  const char* blanks = " \t\r\n";
  const std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) {
    s.clear();
    return;
  }
  s = s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The error, the status and then the Windows error of the call.
void logProviderFailure(const char* text, SECURITY_STATUS_CNG status, LogSink& log) {
  const DWORD error = GetLastError();
  log.logError(text);
  logStatus(status, log);
  SetLastError(error);
  log.logLastWindowsError();
}

SECURITY_STATUS_CNG openProvider(NCRYPT_PROV_HANDLE& prov, const char16_t* name, LogSink& log) {
  const SECURITY_STATUS_CNG status = MsCngApi::ncrypt().openStorageProvider(&prov, name, 0);
  if (status != 0) logProviderFailure("msCngSign.NCryptOpenStorageProvider failed.", status, log);
  return status;
}

}  // namespace

const char16_t* cngHashName(int hashId) {
  switch (hashId) {
    case HashId::kSha256: return u"SHA256";
    case HashId::kSha384: return u"SHA384";
    case HashId::kSha512: return u"SHA512";
    case HashId::kMd5: return u"MD5";
    case HashId::kMd2: return u"MD2";
    case HashId::kMd4: return u"MD4";
    default: return u"SHA1";
  }
}

BCRYPT_ALG_HANDLE getCngHashAlgorithm(int hashId, LogSink& log) {
  if (!MsCngApi::bcrypt().openAlgorithmProvider) return nullptr;
  CngHashProviders::Handle* slot = log.cngHashProviders().slotFor(hashId);
  if (!slot) {
    log.logError("Unsupported hash algorithm in Vexmoor/CNG");
    return nullptr;
  }
  if (*slot) return *slot;
  BCRYPT_ALG_HANDLE handle = nullptr;
  const NTSTATUS status = MsCngApi::bcrypt().openAlgorithmProvider(&handle, cngHashName(hashId), nullptr, 0);
  if (status < 0) {
    log.logError("BCryptOpenAlgorithmProvider failed");
    log.logDataHexInt("status", std::uint32_t(status));
    return nullptr;
  }
  *slot = handle;
  return handle;
}

bool msCngHash(int hashId, const void* data, std::uint32_t n, ByteBuffer& out, LogSink& log) {
  if (hashId != HashId::kSha1 && hashId != HashId::kSha256 && hashId != HashId::kSha384 &&
      hashId != HashId::kSha512)
    return false;
  LogContextGuard ctx(&log, "msCngHash");
  if (!MsCngApi::loadBcrypt(log)) return false;
  BCRYPT_ALG_HANDLE alg = getCngHashAlgorithm(hashId, log);
  if (!alg) return false;
  const MsCngApi::Bcrypt& bc = MsCngApi::bcrypt();
  ULONG objectLength = 0, got = 0;
  if (bc.getProperty(alg, u"ObjectLength", reinterpret_cast<BYTE*>(&objectLength), 4, &got, 0) < 0) {
    log.logError("msCngHash.BCryptGetProperty failed.");
    return false;
  }
  ByteBuffer object;
  if (!object.appendFill(0, objectLength + 32)) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (bc.createHash(alg, &hash, object.getData(), objectLength + 32, nullptr, 0, 0) < 0) {
    log.logError("msCngHash.BCryptCreateHash failed.");
    return false;
  }
  std::vector<BYTE> input(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + n);
  if (bc.hashData(hash, input.data(), n, 0) < 0) {
    log.logError("msCngHash.BCryptHashData failed.");
    bc.destroyHash(hash);
    return false;
  }
  const std::uint32_t len = Hasher::outputLength(hashId);
  BYTE digest[128];
  if (len > sizeof digest) {
    bc.destroyHash(hash);
    return false;
  }
  if (bc.finishHash(hash, digest, len, 0) < 0) {
    log.logError("msCngHash.BCryptFinishHash failed.");
    bc.destroyHash(hash);
    return false;
  }
  const bool ok = out.append(digest, len);
  bc.destroyHash(hash);
  return ok;
}

bool msCngSignWithCert(MsSigningCert& cert, bool rsa, bool pss, int hashId, int keyBits, const std::uint8_t* hash,
                       std::uint32_t hashLen, ByteBuffer& sig, LogSink& log) {
  LogContextGuard ctx(&log, "msCngSignWithCert");
  sig.clear();
  if (!hash || hashLen == 0 || hashLen > 128) return false;
  // CryptoAPI pads with PKCS#1 v1.5 only: a PSS request cannot be met there.
  const auto capi = [&] {
    if (rsa && pss) {
      log.logError("PSS padding is not available for a CryptoAPI key.");
      return false;
    }
    return msPadAndSignHashV2(cert, hashId, hash, hashLen, sig, log);
  };
  if (!MsCngApi::loadNcrypt(log)) return capi();
  MsCertificate* ms = cert.msCertificate(log);
  if (!ms) {
    log.logError("Failed to get MS Certificate.");
    return false;
  }
  MultiString subject;
  ms->getSubjectDN(subject);
  CharBuilder container, provider;
  ms->keyContainerName(container, log);
  ms->cspName(provider, log);
  bool silent = false;
  ms->isSilent(silent, log);
  log.logDataMs("subjectDN", subject);
  log.logDataSb("keyContainerName", container);
  log.logDataSb("cspName", provider);
  log.logData("silent", silent ? "True" : "False");
  if (!ms->msHasPrivateKey(false, log)) {
    log.logError("MS cert has no private key.");
    return false;
  }
  if (!ms->keyIsCng()) return capi();
  DWORD keySpec = 0;
  const NCRYPT_KEY_HANDLE key = ms->msCngAcquireCertPrivateKey(keySpec, log);
  if (!key) return false;
  logKeySpecInfo(keySpec, log);

  MultiString pin;
  if (msPinToSet(cert, *ms, pin)) {
    const SECURITY_STATUS_CNG status = setKeyPin(key, pin.getUtf8(), log);
    if (status != 0) {
      log.logError("msCngSign.NCryptSetProperty failed.");
      log.logError("Failed to set the smartcard PIN. (1)");
      logStatus(status, log);
      log.logInfo("Incorrect Smartcard PIN");
      if (cert.strictSmartCardPin()) return false;
    } else {
      // A PIN the key rejected is not kept, so the next signature sets it again.
      ms->setLastPin(pin.getUtf8(), log);
    }
  }

  const char16_t* algName = hashId == HashId::kNone ? nullptr : cngHashName(hashId);
  BCRYPT_PSS_PADDING_INFO pssInfo{algName, 0};
  BCRYPT_PKCS1_PADDING_INFO pkcs1Info{algName};
  void* padding = nullptr;
  DWORD flags = 0;
  if (rsa && pss) {
    log.logInfo("Using PSS padding.");
    const int salt = pssSaltLength(hashId, keyBits);
    if (salt < 0) {
      log.logError("The RSA key is too small for this PSS hash.");
      log.logDataInt("keyBits", keyBits);
      return false;
    }
    pssInfo.cbSalt = ULONG(salt);
    padding = &pssInfo;
    flags = BCRYPT_PAD_PSS;
  } else if (rsa) {
    log.logInfo("Using PCKS1 padding.");
    padding = &pkcs1Info;
    flags = BCRYPT_PAD_PKCS1;
  }

  BYTE value[128];
  std::memcpy(value, hash, hashLen);
  const MsCngApi::Ncrypt& nc = MsCngApi::ncrypt();
  DWORD size = 0;
  SECURITY_STATUS_CNG status = nc.signHash(key, padding, value, hashLen, nullptr, 0, &size, flags);
  if (status != 0) {
    logSignFailure("Failed to get the signature size.", status, false, log);
    return false;
  }
  if (!sig.ensureCapacity(size + 32)) return false;
  DWORD got = 0;
  status = nc.signHash(key, padding, value, hashLen, sig.getData(), size, &got, flags);
  if (status == kNteSilentContext) {
    log.logError("NTE_SILENT_CONTEXT - Provider could not perform the action since the context was acquired as silent.");
    status = nc.signHash(key, padding, value, hashLen, sig.getData(), size, &got, flags);
  }
  if (status != 0) {
    logSignFailure("Failed to sign.", status, true, log);
    return false;
  }
  sig.setSize(got);
  return true;
}

int msCngCheckSmartCardPin(MsSigningCert& cert, LogSink& log) {
  LogContextGuard ctx(&log, "msCngCheckSmartCardPin");
  log.logInfo("Checking the smartcard PIN...");
  if (!MsCngApi::loadNcrypt(log)) {
    log.logError("Unable to load NCrypt");
    return -1;
  }
  MsCertificate* ms = cert.msCertificate(log);
  if (!ms) {
    log.logError("Failed to get MS Certificate.");
    return -1;
  }
  if (!ms->msHasPrivateKey(true, log)) {
    log.logError("MS cert has no private key.");
    return -1;
  }
  if (!ms->keyIsCng()) {
    log.logError("MS cert has no NCryptKeyHandle.");
    return -1;
  }
  DWORD keySpec = 0;
  const NCRYPT_KEY_HANDLE key = ms->msCngAcquireCertPrivateKey(keySpec, log);
  if (!key) {
    log.logError("Unable to acquire the NCrypt certificate private key handle.");
    return -1;
  }
  MultiString pin;
  pin.setSecure(true);
  if (!cert.smartCardPin(pin)) {
    log.logError("no smart card PIN.");
    return -1;
  }
  if (ms->isLastPin(pin.getUtf8())) return -1;
  const SECURITY_STATUS_CNG status = setKeyPin(key, pin.getUtf8(), log);
  if (status != 0) {
    log.logError("msCngSign.NCryptSetProperty failed.");
    log.logError("Failed to set the smartcard PIN. (A)");
    logStatus(status, log);
    log.logInfo("Incorrect PIN.");
    return 0;
  }
  ms->setLastPin(pin.getUtf8(), log);
  return 1;
}

MsCertStore* msNTesting(bool smartCard, const char* providerName, LogSink& log) {
  LogContextGuard ctx(&log, "msNTesting");
  if (!MsCngApi::loadNcrypt(log)) return nullptr;
  std::string name = providerName ? providerName : "";
  trimBlanks(name);
  const std::u16string wide = win::Utf8ToUtf16(name);
  NCRYPT_PROV_HANDLE prov = 0;
  if (openProvider(prov, wide.c_str(), log) != 0) {
    const char16_t* retry = smartCard ? kSmartCardKsp : kSoftwareKsp;
    if (wide == retry) return nullptr;
    log.logInfo(smartCard ? "Retrying with Microsoft Smart Card Key Storage Provider..."
                          : "Retrying with Microsoft Software Key Storage Provider...");
    if (openProvider(prov, retry, log) != 0) return nullptr;
  }
  HCERTSTORE handle = nullptr;
  DWORD got = 0;
  const SECURITY_STATUS_CNG status = MsCngApi::ncrypt().getProperty(
      prov, u"SmartCardUserCertStore", reinterpret_cast<BYTE*>(&handle), sizeof handle, &got, 0);
  if (status != 0) {
    logProviderFailure("msCngSign.NCryptGetProperty failed to get NCRYPT_USER_CERTSTORE_PROPERTY", status, log);
    MsCngApi::ncryptFreeObject(prov);
    return nullptr;
  }
  MsCertStore* store = MsCertStore::create(handle, false);
  if (!store) {
    NullLog quiet;
    MsCryptoApi::CertCloseStore(handle, 0, quiet);
  }
  MsCngApi::ncryptFreeObject(prov);
  log.logInfo("Success.");
  return store;
}
