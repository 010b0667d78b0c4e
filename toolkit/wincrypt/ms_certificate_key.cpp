// The private key of a Windows certificate context: its key-provider
// information, acquiring the key through CryptAcquireCertificatePrivateKey
// and exporting it as DER when Windows lets it out.
#include <cstring>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/crypt32/win_crypt32_keys.h"
#include "platform/ncrypt/win_ncrypt.h"
#include "platform/kernel32/win_text.h"
#include "toolkit/wincrypt/ms_certificate.h"
#include "toolkit/wincrypt/ms_crypto_api.h"
#include "toolkit/wincrypt/ms_csp.h"
#include "toolkit/wincrypt/ms_key_export.h"
#include "toolkit/core/platform_utils.h"

namespace {

// The key-provider information of a context; false after logging which
// of the two calls failed (the second call's text ends in `second`).
bool readProvInfo(PCCERT_CONTEXT context, std::vector<std::uint64_t>& buffer, const char* second, LogSink& log) {
  DWORD size = 0;
  if (!MsCryptoApi::CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size, log)) {
    log.logLastWindowsError();
    log.logError("CertGetCertificateContextProperty - CERT_KEY_PROV_INFO_PROP_ID failed.");
    return false;
  }
  buffer.assign(size / 8 + 1, 0);
  if (!MsCryptoApi::CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size,
                                                      log)) {
    log.logLastWindowsError();
    log.logError(second);
    return false;
  }
  return true;
}

void appendWide(CharBuilder& out, LPCWSTR s) {
  if (s) out.append(win::Utf16ToUtf8(s).c_str());
}

// A pad as long as the DER, drawn from the system's random source.
bool fillPad(ByteBuffer& pad, std::uint32_t n) {
  pad.setSecure(true);
  pad.clear();
  if (!pad.appendFill(0, n)) return false;
  HCRYPTPROV prov = acquireBaseCryptProvider();
  const bool ok = prov && cryptGenRandom(prov, n, pad.getData());
  if (prov) cryptReleaseContext(prov, 0);
  return ok;
}

void xorInto(const ByteBuffer& a, const ByteBuffer& pad, ByteBuffer& out) {
  out.setSecure(true);
  out.clear();
  out.appendFill(0, a.getSize());
  for (std::uint32_t i = 0; i < a.getSize() && i < pad.getSize(); ++i)
    out.getData()[i] = std::uint8_t(a.getData()[i] ^ pad.getData()[i]);
}

}  // namespace

// ---- Key container

bool MsCertificate::getKeyProviderInfo(LogSink& log) {
  if (m_provInfoRead) return true;
  if (m_provInfoMissing || !m_context) {
    if (log.verbose()) log.logError("No key provider info is available.");
    return false;
  }
  LogContextGuard ctx(&log, "getKeyProviderInfo");
  std::vector<std::uint64_t> buffer;
  if (!readProvInfo(m_context, buffer, "CertGetCertificateContextProperty - CERT_KEY_PROV_INFO_PROP_ID (2) failed.",
                    log)) {
    m_provInfoMissing = true;
    return false;
  }
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  m_provInfoRead = true;
  m_keyInfo.clear();
  appendWide(m_keyInfo.containerName, info->pwszContainerName);
  appendWide(m_keyInfo.providerName, info->pwszProvName);
  m_keyInfo.providerType = info->dwProvType;
  m_keyInfo.machineKeyset = (info->dwFlags & CRYPT_MACHINE_KEYSET) != 0;
  m_keyInfo.silent = (info->dwFlags & CRYPT_SILENT) != 0;
  m_keyInfo.keyExchange = (info->dwKeySpec & 1) != 0;
  if (log.verbose()) {
    log.logDataSb("keyContainerName", m_keyInfo.containerName);
    log.logDataSb("cspName", m_keyInfo.providerName);
    log.logDataHexInt("dwFlags", info->dwFlags);
    log.logDataHexInt("dwKeySpec", info->dwKeySpec);
    log.logDataInt("forKeyExchange", std::int32_t(info->dwKeySpec & 1));
    log.logDataInt("forSignature", std::int32_t(info->dwKeySpec & 2));
    log.logDataBool("silent", m_keyInfo.silent);
  }
  return true;
}

bool MsCertificate::keyContainerName(CharBuilder& out, LogSink& log) {
  out.clear();
  return getKeyProviderInfo(log) && out.append(m_keyInfo.containerName.getString());
}

bool MsCertificate::cspName(CharBuilder& out, LogSink& log) {
  out.clear();
  return getKeyProviderInfo(log) && out.append(m_keyInfo.providerName.getString());
}

bool MsCertificate::machineKeyset(bool& out, LogSink& log) {
  out = false;
  if (!getKeyProviderInfo(log)) return false;
  out = m_keyInfo.machineKeyset;
  return true;
}

bool MsCertificate::isSilent(bool& out, LogSink& log) {
  out = false;
  if (!getKeyProviderInfo(log)) return false;
  out = m_keyInfo.silent;
  return true;
}

bool MsCertificate::linkPrivateKey(const KeyContainerInfo& info, LogSink& log) {
  LogContextGuard ctx(&log, "linkPrivateKey");
  if (log.verbose()) log.logInfo("Linking private key...");
  if (!m_context) {
    log.logError("No certificate context exists.");
    return false;
  }
  std::u16string container = win::Utf8ToUtf16(info.containerName.getString());
  std::u16string provider = win::Utf8ToUtf16(info.providerName.getString());
  CRYPT_KEY_PROV_INFO prov{};
  prov.pwszContainerName = container.data();
  prov.pwszProvName = provider.data();
  prov.dwProvType = PROV_RSA_FULL;
  prov.dwFlags = info.machineKeyset ? CRYPT_MACHINE_KEYSET : 0;
  prov.dwKeySpec = info.keyExchange ? AT_KEYEXCHANGE : AT_SIGNATURE;
  if (!MsCryptoApi::CertSetCertificateContextProperty(m_context, CERT_KEY_PROV_INFO_PROP_ID, 0, &prov, log)) {
    const DWORD error = GetLastError();
    log.logWindowsError(error);
    log.logError("Failed to link private key.");
    log.logDataHexInt("LastError", error);
    return false;
  }
  m_provInfoRead = false;
  m_provInfoMissing = false;
  return getKeyProviderInfo(log);
}

void MsCertificate::logKeyProvider(LogSink& log) {
  getKeyProviderInfo(log);
  if (!m_provInfoRead) {
    log.logInfo("MsCertificate key provider info not available.");
    return;
  }
  LogContextGuard ctx(&log, "CertKeyProvider");
  log.logDataSb("keyContainer", m_keyInfo.containerName);
  log.logDataHexInt("providerType", m_keyInfo.providerType);
  log.logData("keyset", m_keyInfo.machineKeyset ? "machine" : "user");
  log.logData("silent", m_keyInfo.silent ? "yes" : "no");
  log.logData("keyUsage", m_keyInfo.keyExchange ? "key exchange" : "signature");
}

MsCsp* MsCertificate::getCryptoSP(bool verifyContext, LogSink& log) {
  if (m_csp) return m_csp;
  LogContextGuard ctx(&log, "getCryptoSP");
  CharBuilder container, provider;
  keyContainerName(container, log);
  cspName(provider, log);
  log.logDataSb("cert_key_container", container);
  log.logDataSb("cert_def_provider", provider);
  m_csp = acquireCspAnyKeyset(provider.getString(), container.getString(), verifyContext, log);
  if (!m_csp) log.logError("Failed to acquire CSP.");
  return m_csp;
}

// ---- Private key

void MsCertificate::releaseKeyHandle() {
  if (m_keyHandle && m_freeKeyHandle) {
    if (m_keyIsCng)
      MsCngApi::ncryptFreeObject(m_keyHandle);
    else
      CryptReleaseContext(m_keyHandle, 0);
  }
  m_keyHandle = 0;
  m_keyFromProbe = false;
  m_freeKeyHandle = false;
  m_keyIsCng = false;
  m_keySpec = 0;
}

void MsCertificate::keepKeyHandle(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle, DWORD keySpec, BOOL callerFree, bool probe,
                                  LogSink& log) {
  releaseKeyHandle();
  m_keyHandle = handle;
  m_keySpec = keySpec;
  m_freeKeyHandle = callerFree != FALSE;
  m_keyIsCng = keySpec == CERT_NCRYPT_KEY_SPEC;
  m_keyFromProbe = probe;
  if (log.verbose()) {
    log.logInfo("Acquired cert private key.");
    logKeySpec(keySpec, log);
  }
}

bool MsCertificate::msHasPrivateKey(bool silent, LogSink& log) {
  if (m_keyHandle || !m_keyDer.isEmpty()) return true;
  LogContextGuard ctx(&log, "msHasPrivateKey");
  if (!MsCryptoApi::bindAcquirePrivateKey(log)) {
    log.logError("Unable to acquire private key function.");
    return false;
  }
  if (log.verbose()) {
    log.logInfo("Checking for private key via Crypto API...");
    log.logDataMs("subjectDN", m_subjectDN);
    log.logDataSb("keyContainerName", m_keyInfo.containerName);
    log.logDataSb("cspName", m_keyInfo.providerName);
  }
  NullLog quiet;
  const bool ncrypt = MsCngApi::loadNcrypt(quiet);
  DWORD flags = ncrypt ? 0x20004 : CRYPT_ACQUIRE_COMPARE_KEY_FLAG;
  if (silent) flags |= CRYPT_ACQUIRE_SILENT_FLAG;
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
  DWORD keySpec = 0;
  BOOL callerFree = FALSE;
  bool ok = MsCryptoApi::CryptAcquireCertificatePrivateKey(m_context, flags, nullptr, &handle, &keySpec, &callerFree,
                                                           log) && handle;
  if (!ok) {
    const DWORD error = GetLastError();
    if (error == NTE_SILENT_CONTEXT) return true;
    if (error == NTE_BAD_PROV_TYPE) return getKeyProviderInfo(log);
    if (error == CRYPT_E_NO_KEY_PROPERTY) {
      flags = silent ? 0x10044 : 0x10004;
      ok = MsCryptoApi::CryptAcquireCertificatePrivateKey(m_context, flags, nullptr, &handle, &keySpec, &callerFree,
                                                          log) && handle;
      if (!ok && GetLastError() == NTE_SILENT_CONTEXT) return true;
    }
    if (!ok) log.logLastWindowsError();
  }
  if (ok) keepKeyHandle(handle, keySpec, callerFree, true, log);
  if (log.verbose()) log.logDataInt("privKeyAcquired", ok ? 1 : 0);
  return ok;
}

bool MsCertificate::acquirePrivateKey(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE& handle, DWORD& keySpec,
                                      bool& needsUserInterface, LogSink& log) {
  needsUserInterface = false;
  if (m_keyHandle) {
    handle = m_keyHandle;
    keySpec = m_keySpec;
    return true;
  }
  handle = 0;
  keySpec = 0;
  LogContextGuard ctx(&log, "acquirePrivateKey");
  NullLog quiet;
  const DWORD flags = CRYPT_ACQUIRE_SILENT_FLAG | (MsCngApi::loadNcrypt(quiet) ? 0x20004 : 0);
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h = 0;
  DWORD spec = 0;
  BOOL callerFree = FALSE;
  if (!MsCryptoApi::CryptAcquireCertificatePrivateKey(m_context, flags, nullptr, &h, &spec, &callerFree, log) || !h) {
    if (GetLastError() == NTE_SILENT_CONTEXT)
      needsUserInterface = true;
    else
      log.logLastWindowsError();
    return false;
  }
  keepKeyHandle(h, spec, callerFree, true, log);
  handle = h;
  keySpec = spec;
  return true;
}

HCRYPTPROV_OR_NCRYPT_KEY_HANDLE MsCertificate::acquireExplicit(bool cng, DWORD& keySpec, LogSink& log) {
  keySpec = 0;
  if (!m_context) {
    if (log.verbose()) log.logInfo("No cert context is available.");
    return 0;
  }
  // A held handle serves only an acquirer of its own kind; a probe's
  // handle is given up for the explicit one.
  if (m_keyHandle && !m_keyFromProbe && m_keyIsCng == cng) {
    keySpec = m_keySpec;
    return m_keyHandle;
  }
  if (cng) {
    NullLog quiet;
    if (!MsCngApi::loadNcrypt(quiet)) {
      if (log.verbose()) log.logInfo("no ncrypt.dll");
      return 0;
    }
  }
  const DWORD first = cng ? 0x40004 : 0;
  const DWORD retry = cng ? 0x40000 : 0;
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h = 0;
  DWORD spec = 0;
  BOOL callerFree = FALSE;
  bool ok = MsCryptoApi::CryptAcquireCertificatePrivateKey(m_context, first, nullptr, &h, &spec, &callerFree, log) && h;
  if (!ok && GetLastError() == NTE_SILENT_CONTEXT)
    ok = MsCryptoApi::CryptAcquireCertificatePrivateKey(m_context, retry, nullptr, &h, &spec, &callerFree, log) && h;
  // The other kind, should the library hand it out, is not kept.
  if (ok && (spec == CERT_NCRYPT_KEY_SPEC) != cng) {
    if (callerFree) {
      if (spec == CERT_NCRYPT_KEY_SPEC)
        MsCngApi::ncryptFreeObject(h);
      else
        CryptReleaseContext(h, 0);
    }
    SetLastError(NTE_BAD_PROV_TYPE);
    ok = false;
  }
  if (!ok) {
    log.logLastWindowsError();
    log.logError("CryptAcquireCertificatePrivateKey failed.");
    return 0;
  }
  keepKeyHandle(h, spec, callerFree, false, log);
  keySpec = spec;
  return h;
}

HCRYPTPROV_OR_NCRYPT_KEY_HANDLE MsCertificate::msCngAcquireCertPrivateKey(DWORD& keySpec, LogSink& log) {
  LogContextGuard ctx(&log, "msCngAcquireCertPrivateKey");
  return acquireExplicit(true, keySpec, log);
}

HCRYPTPROV_OR_NCRYPT_KEY_HANDLE MsCertificate::msCapiAcquireCertPrivateKey(DWORD& keySpec, LogSink& log) {
  LogContextGuard ctx(&log, "msCapiAcquireCertPrivateKey");
  return acquireExplicit(false, keySpec, log);
}

bool MsCertificate::msCertGetPrivateKeyAsDER(bool noExport, ByteBuffer& out, bool& notExportable, LogSink& log) {
  LogContextGuard ctx(&log, "msCertGetPrivateKeyAsDER");
  out.setSecure(true);
  out.secureClear();
  notExportable = false;
  if (!m_keyDer.isEmpty()) {
    xorInto(m_keyDer, m_keyDerKey, out);
    return true;
  }
  if (keyExportTried && keyNotExportable) {
    notExportable = true;
    return false;
  }
  if (!m_context) {
    log.logError("No certificate context");
    return false;
  }
  if (!getKeyProviderInfo(log)) {
    log.logInfo("(Informational) There is no key provider info (and therefore no private key is available).");
    return false;
  }
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
  DWORD keySpec = 0;
  bool needsUi = false;
  if (!acquirePrivateKey(handle, keySpec, needsUi, log)) {
    if (needsUi) {
      if (log.verbose()) {
        log.logInfo("Unable to check for private key existence because Windows would display a UI dialog.");
        log.logInfo("This can happen if the cert is on a different smartcard than what is currently in the reader.");
      }
      notExportable = true;
    } else if (log.verbose()) {
      log.logInfo("Unable to acquire private key.");
    }
    return false;
  }
  if (log.verbose()) log.logInfo("Acquired private key info. (this is not the same as exporting the private key)");
  if (noExport) {
    if (log.verbose())
      log.logInfo("Skipping private key access to avoid chance of interactive security dialog from appearing...");
    return false;
  }
  bool ok;
  bool refused = false;
  if (keySpec == CERT_NCRYPT_KEY_SPEC) {
    ok = cngExportPrivateKeyDER(handle, out, refused, log);
    if (!ok) log.logError("(warning) Cannot export private key via CNG.");
  } else {
    HCRYPTKEY key = 0;
    if (!CryptGetUserKey(handle, keySpec, &key)) {
      log.logLastWindowsError();
      return false;
    }
    ok = cryptoKeyExport(key, out, refused, log);
    if (!ok) log.logError("(warning) Cannot export private key.");
    CryptDestroyKey(key);
  }
  if (ok && log.verbose()) log.logDataUint("privateKeySizeInBytes", out.getSize());
  keyExportTried = true;
  keyNotExportable = refused;
  notExportable = refused;
  if (ok && !out.isEmpty() && fillPad(m_keyDerKey, out.getSize())) xorInto(out, m_keyDerKey, m_keyDer);
  return ok;
}

bool MsCertificate::msPrivateKeyNotExportable(ByteBuffer& out, LogSink& log) {
  LogContextGuard ctx(&log, "msPrivateKeyNotExportable");
  out.setSecure(true);
  out.secureClear();
  if (keyExportTried) {
    if (log.verbose()) log.logDataBool("cachedValue", keyNotExportable);
    return keyNotExportable;
  }
  bool notExportable = false;
  msCertGetPrivateKeyAsDER(false, out, notExportable, log);
  return notExportable;
}

bool MsCertificate::isLastPin(const char* pin) {
  if (!pin || m_lastPin.isEmpty()) return false;
  NullLog quiet;
  CharBuilder last;
  last.setSecure(true);
  const bool same = m_lastPin.getSb(m_lastPinKey, last, quiet) && std::strcmp(last.getString(), pin) == 0;
  last.wipeAndFree();
  return same;
}

bool MsCertificate::setLastPin(const char* pin, LogSink& log) {
  m_lastPin.wipe();
  return !pin || !*pin || m_lastPin.setString(m_lastPinKey, pin, log);
}

// ---- Functions over any context

bool getKeyContainerName(PCCERT_CONTEXT context, CharBuilder& out, LogSink& log) {
  out.clear();
  if (!context) {
    if (log.verbose()) log.logError("No key provider info is available.");
    return false;
  }
  LogContextGuard ctx(&log, "getKeyContainerName");
  std::vector<std::uint64_t> buffer;
  if (!readProvInfo(context, buffer, "CertGetCertificateContextProperty - CERT_KEY_PROV_INFO_PROP_ID (3) failed.",
                    log))
    return false;
  appendWide(out, reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data())->pwszContainerName);
  return true;
}

HCRYPTPROV_OR_NCRYPT_KEY_HANDLE acquireCertPrivateKey(PCCERT_CONTEXT context, DWORD flags, DWORD& keySpec,
                                                      BOOL& callerFree, LogSink& log) {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
  keySpec = 0;
  callerFree = FALSE;
  if (!MsCryptoApi::CryptAcquireCertificatePrivateKey(context, flags, nullptr, &handle, &keySpec, &callerFree, log)) {
    log.logLastWindowsError();
    return 0;
  }
  return handle;
}

void logKeySpec(DWORD keySpec, LogSink& log) {
  switch (keySpec) {
    case AT_KEYEXCHANGE: log.logData("keySpec", "AT_KEYEXCHANGE"); break;
    case AT_SIGNATURE: log.logData("keySpec", "AT_SIGNATURE"); break;
    case CERT_NCRYPT_KEY_SPEC: log.logData("keySpec", "CERT_NCRYPT_KEY_SPEC"); break;
    default: log.logDataUint("keySpec", keySpec); break;
  }
}
