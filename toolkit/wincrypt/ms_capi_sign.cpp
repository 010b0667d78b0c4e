#include "toolkit/wincrypt/ms_capi_sign.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/crypt32/win_crypt32_keys.h"
#include "platform/kernel32/win_text.h"
#include "toolkit/wincrypt/ms_certificate.h"
#include "toolkit/wincrypt/ms_crypto_api.h"
#include "toolkit/wincrypt/ms_csp.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/hasher.h"

namespace {

constexpr std::uint32_t kMaxHash = 128;
constexpr DWORD kMaxSignature = 512;

bool hashIsUsable(const std::uint8_t* hash, std::uint32_t n) { return hash && n > 0 && n <= kMaxHash; }

// A CryptoAPI hash object, destroyed with its holder.
class HashObject {
 public:
  HashObject() = default;
  HashObject(const HashObject&) = delete;
  HashObject& operator=(const HashObject&) = delete;
  ~HashObject() {
    if (m_handle) CryptDestroyHash(m_handle);
  }
  HCRYPTHASH* out() { return &m_handle; }
  HCRYPTHASH get() const { return m_handle; }

 private:
  HCRYPTHASH m_handle = 0;
};

// CryptSetHashParam takes no length: a hash shorter than the algorithm's
// would be padded from whatever follows it, a longer one cut, and either
// signed as if it were the caller's.
bool hashFitsAlgorithm(const HashObject& h, std::uint32_t n, LogSink& log) {
  DWORD size = 0, len = sizeof size;
  if (!CryptGetHashParam(h.get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &len, 0) || size == n) return true;
  log.logError("The hash length does not match the hash algorithm.");
  log.logDataUint("hashLen", n);
  log.logDataUint("algHashLen", size);
  return false;
}

// CryptCreateHash on the provider and the caller's hash as its value.
bool makeHashObject(HCRYPTPROV prov, ALG_ID alg, int hashId, bool logHashId, const std::uint8_t* hash,
                    std::uint32_t n, HashObject& h, LogSink& log) {
  if (!CryptCreateHash(prov, alg, 0, 0, h.out())) {
    const DWORD error = GetLastError();
    if (logHashId) log.logDataInt("hashAlg", hashId);
    log.logDataHexInt("algId", alg);
    SetLastError(error);
    log.logLastWindowsError();
    log.logError("Failed to create HCRYPTHASH");
    return false;
  }
  std::uint8_t value[kMaxHash] = {};
  std::memcpy(value, hash, n);
  if (!hashFitsAlgorithm(h, n, log)) return false;
  if (!CryptSetHashParam(h.get(), HP_HASHVAL, value, 0)) {
    log.logLastWindowsError();
    log.logError("Failed to CryptSetHashParam");
    return false;
  }
  return true;
}

// CryptoAPI gives the signature least significant byte first.
bool appendBigEndian(const BYTE* sig, DWORD n, ByteBuffer& out, LogSink& log) {
  if (log.verbose()) log.logDataUint("cryptSigSize", n);
  if (!out.append(sig, n)) return false;
  out.reverseBytes();
  return true;
}

// Sets the certificate's PIN on the provider when it is a new one. False
// only when the provider refused it and the certificate's flag says to
// stop. A refused PIN is not kept, so the next signature sets it again.
bool setProviderPin(MsSigningCert& cert, MsCertificate& ms, HCRYPTPROV prov, const char* failedText, bool inContext,
                    LogSink& log) {
  MultiString pin;
  if (!msPinToSet(cert, ms, pin)) return true;
  LogContextGuard ctx(&log, "setSmartCardPin", inContext);
  if (inContext) log.logInfo("setting smart card pin..");
  ByteBuffer ansi;
  ansi.setSecure(true);
  std::u16string wide = win::Utf8ToUtf16(pin.getUtf8());
  std::string bytes = win::Utf16ToCodePage(win::AnsiCodePage(), wide);
  ansi.append(bytes.data(), std::uint32_t(bytes.size()));
  ansi.appendByte(0);
  std::fill(wide.begin(), wide.end(), u'\0');
  std::fill(bytes.begin(), bytes.end(), '\0');
  const bool set = MsCryptoApi::CryptSetProvParam(prov, PP_SIGNATURE_PIN, ansi.getData(), 0, log);
  ansi.secureClear();
  if (!set) {
    const DWORD error = GetLastError();
    log.logError("CryptSetProvParam failed.");
    log.logError(failedText);
    SetLastError(error);
    log.logLastWindowsError();
    log.logInfo("Incorrect Smartcard PIN");
    return !cert.strictSmartCardPin();
  }
  ms.setLastPin(pin.getUtf8(), log);
  return true;
}

const char* keySpecName(DWORD spec) { return spec == AT_SIGNATURE ? "AT_SIGNATURE" : "AT_KEYEXCHANGE"; }

// The algorithm of the TLS forms: the 36-byte pair whatever the id says.
ALG_ID sslVerifyAlgorithm(int hashId, std::uint32_t n) {
  if (n == 36 || hashId == HashId::kSslShaMd5) return CALG_SSL3_SHAMD5;
  switch (hashId) {
    case HashId::kSha384:
    case HashId::kSha512:
    case HashId::kMd5:
    case HashId::kSha256: return hashIdToCalg(hashId);
    default: return CALG_SHA1;
  }
}

// The certificate's MsCertificate with its container and provider names,
// logged; null after the error line when there is none.
MsCertificate* certWithContainer(MsSigningCert& cert, CharBuilder& container, CharBuilder& provider, LogSink& log) {
  MsCertificate* ms = cert.msCertificate(log);
  if (!ms) {
    log.logError("Failed to get MsCertificate.");
    return nullptr;
  }
  ms->keyContainerName(container, log);
  ms->cspName(provider, log);
  log.logDataSb("cert_key_container", container);
  log.logDataSb("cert_def_provider", provider);
  return ms;
}

// Steps shared by the signers over the certificate's key handle; hashId
// 0 signs without DigestInfo.
bool signWithKeyHandle(HCRYPTPROV prov, DWORD keySpec, ALG_ID alg, int hashId, const std::uint8_t* hash,
                       std::uint32_t n, bool logCspAlgorithms, ByteBuffer& out, LogSink& log) {
  HashObject h;
  if (!makeHashObject(prov, alg, hashId, true, hash, n, h, log)) {
    if (logCspAlgorithms && !h.get()) {
      // A wrapper only to list the algorithms; the handle stays the
      // certificate's.
      if (MsCsp* csp = MsCsp::create(prov)) {
        csp->cspHashAlgorithms(log);
        csp->detachHandle();
        delete csp;
      }
    }
    return false;
  }
  BYTE sig[kMaxSignature];
  DWORD len = sizeof sig;
  if (!CryptSignHashA(h.get(), keySpec, nullptr, hashId == HashId::kNone ? CRYPT_NOHASHOID : 0, sig, &len)) {
    log.logLastWindowsError();
    return false;
  }
  return appendBigEndian(sig, len, out, log);
}

}  // namespace

bool msPinToSet(MsSigningCert& cert, MsCertificate& ms, MultiString& pin) {
  pin.setSecure(true);
  return cert.smartCardPin(pin) && !ms.isLastPin(pin.getUtf8());
}

ALG_ID hashIdToCalg(int hashId) {
  switch (hashId) {
    case 0: return 0;
    case 2: return CALG_SHA_384;
    case 3: return CALG_SHA_512;
    case 5: return CALG_MD5;
    case 7: return CALG_SHA_256;
    default: return CALG_SHA1;
  }
}

void logDwKeySpec(DWORD keySpec, LogSink& log) {
  switch (keySpec) {
    case CERT_NCRYPT_KEY_SPEC: log.logData("dwKeySpec", "CERT_NCRYPT_KEY_SPEC"); break;
    case AT_SIGNATURE: log.logData("dwKeySpec", "AT_SIGNATURE"); break;
    case AT_KEYEXCHANGE: log.logData("dwKeySpec", "AT_KEYEXCHANGE"); break;
    default: log.logDataHexInt("dwKeySpec", keySpec);
  }
}

bool msPadAndSignHash(MsSigningCert& cert, int hashId, const std::uint8_t* hash, std::uint32_t hashLen,
                      bool preferSignatureKey, ByteBuffer& out, LogSink& log) {
  LogContextGuard ctx(&log, "msPadAndSignHash");
  if (!hashIsUsable(hash, hashLen)) return false;
  Hasher::logHashAlg(hashId, log);
  out.clear();
  CharBuilder container, provider;
  MsCertificate* ms = certWithContainer(cert, container, provider, log);
  if (!ms) return false;
  MsCsp* csp = ms->getCryptoSP(false, log);
  if (!csp) return false;
  const HCRYPTPROV prov = csp->getHandle();
  if (!setProviderPin(cert, *ms, prov, "Failed to set the smartcard PIN. (2)", false, log)) return false;
  const ALG_ID alg = hashId == HashId::kSslShaMd5 ? CALG_SSL3_SHAMD5 : hashIdToCalg(hashId);
  HashObject h;
  if (!makeHashObject(prov, alg, hashId, true, hash, hashLen, h, log)) return false;
  const DWORD first = preferSignatureKey ? AT_SIGNATURE : AT_KEYEXCHANGE;
  const DWORD second = preferSignatureKey ? AT_KEYEXCHANGE : AT_SIGNATURE;
  BYTE sig[kMaxSignature];
  DWORD len = sizeof sig;
  if (!CryptSignHashA(h.get(), first, nullptr, 0, sig, &len) &&
      !CryptSignHashA(h.get(), second, nullptr, 0, sig, &len)) {
    log.logLastWindowsError();
    log.logData("failedToSignWith", keySpecName(second));
    return false;
  }
  return appendBigEndian(sig, len, out, log);
}

namespace {

// The certificate's CryptoAPI key handle for the signers over it.
struct KeyHandle {
  MsCertificate* ms = nullptr;
  HCRYPTPROV prov = 0;
  DWORD keySpec = 0;
};
enum class Start { kSign, kFallBack, kFail };

// Their common opening: kFallBack when msPadAndSignHash is to sign
// instead (no CryptAcquireCertificatePrivateKey, no handle, or with
// cngFallsBack a CNG key, which cannot sign through a hash object).
Start acquireKeyHandle(MsSigningCert& cert, int hashId, bool cngFallsBack, KeyHandle& key, ByteBuffer& out,
                       LogSink& log) {
  if (log.verbose()) Hasher::logHashAlg(hashId, log);
  if (!MsCryptoApi::bindAcquirePrivateKey(log)) return Start::kFallBack;
  out.clear();
  key.ms = cert.msCertificate(log);
  if (!key.ms) {
    log.logError("Failed to get MsCertificate.");
    return Start::kFail;
  }
  key.prov = key.ms->msCapiAcquireCertPrivateKey(key.keySpec, log);
  if (key.prov && cngFallsBack) logDwKeySpec(key.keySpec, log);
  if (!key.prov || (cngFallsBack && key.keySpec == CERT_NCRYPT_KEY_SPEC)) return Start::kFallBack;
  return Start::kSign;
}

}  // namespace

bool msPadAndSignHashV2(MsSigningCert& cert, int hashId, const std::uint8_t* hash, std::uint32_t hashLen,
                        ByteBuffer& out, LogSink& log) {
  LogContextGuard ctx(&log, "msPadAndSignHashV2");
  if (!hashIsUsable(hash, hashLen)) return false;
  KeyHandle key;
  const Start start = acquireKeyHandle(cert, hashId, false, key, out, log);
  if (start == Start::kFallBack) return msPadAndSignHash(cert, hashId, hash, hashLen, true, out, log);
  if (start == Start::kFail) return false;
  if (!setProviderPin(cert, *key.ms, key.prov, "Failed to set the smartcard PIN. (3)", true, log)) return false;
  ALG_ID alg = hashIdToCalg(hashId);
  if (alg == 0) {
    CharBuilder provider;
    if (!key.ms->cspName(provider, log)) {
      log.logError("Failed to get MS Certificate.");
      return false;
    }
    if (std::strcmp(provider.getString(), "VinRCSP") == 0) alg = CALG_SHA_256;
  }
  return signWithKeyHandle(key.prov, key.keySpec, alg, hashId, hash, hashLen, false, out, log);
}

bool msCalcSslCertVerify(MsSigningCert& cert, const std::uint8_t* hash, std::uint32_t hashLen, int hashId,
                         ByteBuffer& out, LogSink& log) {
  LogContextGuard ctx(&log, "msCalcSslCertVerify");
  if (!hashIsUsable(hash, hashLen)) return false;
  KeyHandle key;
  const Start start = acquireKeyHandle(cert, hashId, true, key, out, log);
  if (start == Start::kFallBack) return msPadAndSignHash(cert, hashId, hash, hashLen, true, out, log);
  if (start == Start::kFail) return false;
  if (!setProviderPin(cert, *key.ms, key.prov, "Failed to set the smartcard PIN. (4)", true, log)) return false;
  return signWithKeyHandle(key.prov, key.keySpec, sslVerifyAlgorithm(hashId, hashLen), hashId, hash, hashLen, true,
                           out, log);
}

bool msCalcSslCertVerify_old(MsSigningCert& cert, bool machineKeyset, const std::uint8_t* hash, std::uint32_t hashLen,
                             int hashId, ByteBuffer& out, LogSink& log) {
  LogContextGuard ctx(&log, "msCalcSslCertVerify_old");
  out.clear();
  if (!hashIsUsable(hash, hashLen)) return false;
  CharBuilder container, provider;
  MsCertificate* ms = certWithContainer(cert, container, provider, log);
  if (!ms) return false;
  log.logDataUint("hashLen", hashLen);
  MsCsp* csp = machineKeyset ? acquireCSP(provider.getString(), container.getString(), false, true, log)
                             : acquireCspAnyKeyset(provider.getString(), container.getString(), false, log);
  if (!csp) {
    log.logError("Failed to acquire CSP.");
    return false;
  }
  bool ok = false;
  {
    HashObject h;
    BYTE sig[kMaxSignature];
    DWORD len = sizeof sig;
    if (makeHashObject(csp->getHandle(), sslVerifyAlgorithm(hashId, hashLen), hashId, false, hash, hashLen, h, log)) {
      if (CryptSignHashA(h.get(), AT_KEYEXCHANGE, nullptr, 0, sig, &len)) {
        ok = true;
      } else {
        log.logLastWindowsError();
        log.logError("Failed to CryptSignHash with AT_KEYEXCHANGE key.");
        len = sizeof sig;
        ok = CryptSignHashA(h.get(), AT_SIGNATURE, nullptr, 0, sig, &len);
        if (!ok) {
          log.logLastWindowsError();
          log.logError("Failed to CryptSignHash with AT_SIGNATURE key");
        }
      }
      ok = ok && appendBigEndian(sig, len, out, log);
    }
  }
  delete csp;
  return ok;
}
