#include "toolkit/certstore/ms_messages.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/ncrypt/win_advapi32_crypt.h"
#include "platform/crypt32/win_crypt32_keys.h"
#include "platform/crypt32/win_crypt32_messages.h"
#include "toolkit/wincrypt/ms_cert_store.h"
#include "toolkit/wincrypt/ms_certificate.h"
#include "toolkit/wincrypt/ms_crypto_api.h"
#include "toolkit/wincrypt/ms_csp.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr DWORD kMyStoreCurrentUser = CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG;
constexpr DWORD kMyStoreLocalMachine = CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG;
constexpr std::uint32_t kDecryptSlack = 2048;
constexpr DWORD kMaxEncodedParams = 500;
constexpr const char* kOidRc2Cbc = "1.2.840.113549.3.2";
constexpr const char* kOidRc4 = "1.2.840.113549.3.4";

// A log context whose time is logged when it closes.
class TimedContext {
 public:
  TimedContext(LogSink& log, const char* name) : m_log(log) { m_log.enterContext(name, true); }
  ~TimedContext() { m_log.leaveContext(); }
  TimedContext(const TimedContext&) = delete;
  TimedContext& operator=(const TimedContext&) = delete;

 private:
  LogSink& m_log;
};

HCERTSTORE openMyStore(const char* context, const char* info, DWORD flags, LogSink& log) {
  LogContextGuard guard(&log, context);
  if (log.verbose()) log.logInfo(info);
  HCERTSTORE store = MsCryptoApi::CertOpenStore(reinterpret_cast<LPCSTR>(CERT_STORE_PROV_SYSTEM_W), 0, 0, flags,
                                                u"MY", log);
  if (!store) log.logLastWindowsError();
  return store;
}

// The provider the caller chose, or none (0 handle).
std::unique_ptr<MsCsp> chosenCsp(const CspChoice& choice, bool logContainer, LogSink& log) {
  if (choice.providerName.getSize() == 0) return nullptr;
  log.logDataSb("csp_provider", choice.providerName);
  if (logContainer) log.logDataSb("csp_keyContainer", choice.containerName);
  std::unique_ptr<MsCsp> csp(
      acquireCspAnyKeyset(choice.providerName.getString(), choice.containerName.getString(), true, log));
  if (!csp) log.logInfo("(warning) Unable to acquire requested CSP.");
  return csp;
}

CRYPT_VERIFY_MESSAGE_PARA verifyPara(const MsCsp* csp) {
  CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  para.dwMsgAndCertEncodingType = kEncoding;
  para.hCryptProv = csp ? csp->getHandle() : 0;
  return para;
}

// The signer's certificate joins the list (the context passes to it).
void appendSigner(PCCERT_CONTEXT signer, ObjectArray& signers) {
  if (!signer) return;
  NullLog quiet;
  CertHolder* holder = CertHolder::newFromMsContext(signer, true, quiet);
  if (holder && !signers.append(holder)) delete holder;
}

void freeSigner(PCCERT_CONTEXT signer, LogSink& log) {
  if (signer) MsCryptoApi::CertFreeCertificateContext(signer, log);
}

// One CryptMsgGetParam value: size query, allocation, read. The failure
// lines name the parameter; false after logging.
bool getMsgParam(HCRYPTMSG msg, DWORD param, DWORD index, ByteBuffer& out, const char* sizeFailed,
                 const char* allocFailed, const char* readFailed, LogSink& log) {
  out.clear();
  DWORD size = 0;
  if (!MsCryptoApi::CryptMsgGetParam(msg, param, index, nullptr, &size, log)) {
    log.logLastWindowsError();
    log.logError(sizeFailed);
    return false;
  }
  if (size == 0) return true;
  if (!out.ensureCapacity(size)) {
    log.logError(allocFailed);
    return false;
  }
  if (!MsCryptoApi::CryptMsgGetParam(msg, param, index, out.getDataNonNull(), &size, log)) {
    log.logLastWindowsError();
    log.logError(readFailed);
    out.secureClear();
    return false;
  }
  out.setSize(size);
  return true;
}

}  // namespace

bool msDecryptInner(const ByteBuffer& envelope, ByteBuffer& out, CertHolder** recipient, LogSink& log) {
  LogContextGuard context(&log, "msDecryptInner");
  out.clear();
  if (recipient) *recipient = nullptr;
  HCERTSTORE stores[2];
  DWORD numStores = 0;
  if (HCERTSTORE cu = openMyStore("CertOpenStoreCU", "Opening current-user cert store...", kMyStoreCurrentUser, log))
    stores[numStores++] = cu;
  if (HCERTSTORE lm =
          openMyStore("CertOpenStoreLM", "Opening local machine cert store...", kMyStoreLocalMachine, log))
    stores[numStores++] = lm;
  if (numStores == 0) {
    log.logLastWindowsError();
    log.logError("Failed to open Windows certificate stores.");
    return false;
  }
  struct CloseStores {
    HCERTSTORE* stores;
    DWORD n;
    LogSink& log;
    ~CloseStores() {
      for (DWORD i = 0; i < n; ++i) MsCryptoApi::CertCloseStore(stores[i], 0, log);
    }
  } closeStores{stores, numStores, log};

  CRYPT_DECRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  para.dwMsgAndCertEncodingType = kEncoding;
  para.cCertStore = numStores;
  para.rghCertStore = stores;

  const std::uint64_t capacity = std::uint64_t(envelope.getSize()) + kDecryptSlack + 32;
  out.setSecure(true);
  if (capacity > 0xFFFFFFFFu || !out.ensureCapacity(std::uint32_t(capacity))) {
    log.logAllocFailure(1064, std::int32_t(capacity > 0x7FFFFFFF ? 0x7FFFFFFF : capacity));
    return false;
  }
  DWORD decryptedSize = envelope.getSize() + kDecryptSlack;
  PCCERT_CONTEXT exchangeCert = nullptr;
  BOOL ok;
  {
    LogContextGuard call(&log, "CryptDecryptMessage2");
    if (log.verbose()) log.logInfo("CryptDecryptMessage to decrypt...");
    ok = MsCryptoApi::CryptDecryptMessage(&para, envelope.getData(), envelope.getSize(), out.getDataNonNull(),
                                          &decryptedSize, recipient ? &exchangeCert : nullptr, log);
    if (log.verbose()) log.logDataUint("CryptDecryptMessage_decryptedSize", ok ? decryptedSize : 0);
  }
  if (!ok) {
    log.logLastWindowsError();
    log.logError("cryptoAPI decrypt failed (2)");
    out.secureClear();
    return false;
  }
  out.setSize(decryptedSize);
  if (exchangeCert) {
    NullLog quiet;
    *recipient = CertHolder::newFromMsContext(exchangeCert, false, quiet);
  }
  return true;
}

bool msDecryptInnerAlt(const ByteBuffer& envelope, ByteBuffer& out, CertHolder**, LogSink& log) {
  LogContextGuard context(&log, "msDecryptInnerAlt");
  if (log.verbose()) log.logInfo("Trying alternative MS Crypto methods for decrypting...");
  out.clear();
  HCRYPTMSG msg = MsCryptoApi::CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr, log);
  if (!msg || !MsCryptoApi::CryptMsgUpdate(msg, envelope.getData(), envelope.getSize(), TRUE, log)) {
    log.logLastWindowsError();
    log.logError("CryptMsgOpenToDecode failed.");
    if (msg) MsCryptoApi::CryptMsgClose(msg, log);
    return false;
  }
  struct CloseMsg {
    HCRYPTMSG msg;
    LogSink& log;
    ~CloseMsg() { MsCryptoApi::CryptMsgClose(msg, log); }
  } closeMsg{msg, log};

  DWORD type = 0;
  DWORD size = sizeof type;
  if (!MsCryptoApi::CryptMsgGetParam(msg, CMSG_TYPE_PARAM, 0, &type, &size, log)) {
    log.logLastWindowsError();
    log.logError("CryptMsgGetParam CMSG_TYPE_PARAM failed.");
    return false;
  }
  if (type != CMSG_ENVELOPED) {
    log.logError("Not a PKCS7 enveloped message.");
    return false;
  }
  ByteBuffer innerType;
  if (!getMsgParam(msg, CMSG_INNER_CONTENT_TYPE_PARAM, 0, innerType,
                   "CryptMsgGetParam CMSG_INNER_CONTENT_TYPE_PARAM failed.",
                   "Failed to allocated memory for inner content.",
                   "CryptMsgGetParam CMSG_INNER_CONTENT_TYPE_PARAM(2) failed.", log))
    return false;
  if (innerType.isEmpty()) {
    log.logInfo("Inner content is 0-length.");
    return true;
  }

  DWORD infoSize = 0;
  if (!MsCryptoApi::CryptMsgGetParam(msg, CMSG_RECIPIENT_INFO_PARAM, 0, nullptr, &infoSize, log)) {
    log.logLastWindowsError();
    log.logError("CryptMsgGetParam CMSG_RECIPIENT_INFO_PARAM failed.");
    return false;
  }
  log.logDataUint("CertRecipientInfoSize", infoSize);
  std::vector<std::uint64_t> info;
  if (infoSize < sizeof(CERT_INFO)) {
    log.logError("Failed to allocated memory for X509 cert.");
    return false;
  }
  info.resize(infoSize / 8 + 1);
  if (!MsCryptoApi::CryptMsgGetParam(msg, CMSG_RECIPIENT_INFO_PARAM, 0, info.data(), &infoSize, log)) {
    log.logLastWindowsError();
    log.logError("CryptMsgGetParam CMSG_RECIPIENT_INFO_PARAM(2) failed.");
    return false;
  }
  auto* recipientInfo = reinterpret_cast<CERT_INFO*>(info.data());

  std::unique_ptr<MsCertStore> store(openCurrentUserMyStore(true, log));
  if (!store) {
    log.logError("Failed to open current-user cert store.");
    return false;
  }
  PCCERT_CONTEXT cert =
      MsCryptoApi::CertGetSubjectCertificateFromStore(store->getStoreHandle(), kEncoding, recipientInfo, log);
  if (!cert) {
    log.logLastWindowsError();
    log.logError("CertGetSubjectCertificateFromStore failed.");
    return false;
  }
  DWORD provSize = 0;
  std::vector<std::uint64_t> prov;
  bool haveProv = MsCryptoApi::CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr,
                                                                 &provSize, log) != FALSE;
  if (haveProv) {
    prov.resize(provSize / 8 + 1);
    haveProv = MsCryptoApi::CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, prov.data(),
                                                              &provSize, log) != FALSE;
  }
  if (!haveProv) log.logLastWindowsError();
  MsCryptoApi::CertFreeCertificateContext(cert, log);
  if (!haveProv) {
    log.logError("CertGetCertificateContextProperty failed.");
    return false;
  }
  const auto* keyProv = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(prov.data());

  HCRYPTPROV hProv = 0;
  if (!CryptAcquireContextW(&hProv, keyProv->pwszContainerName, keyProv->pwszProvName, keyProv->dwProvType,
                            keyProv->dwFlags)) {
    log.logLastWindowsError();
    log.logError("CryptAcquireContext failed.");
    return false;
  }
  struct ReleaseProv {
    HCRYPTPROV prov;
    ~ReleaseProv() { CryptReleaseContext(prov, 0); }
  } releaseProv{hProv};

  CMSG_CTRL_DECRYPT_PARA decrypt{};
  decrypt.cbSize = sizeof decrypt;
  decrypt.hCryptProv = hProv;
  decrypt.dwKeySpec = keyProv->dwKeySpec;
  decrypt.dwRecipientIndex = 0;
  if (!MsCryptoApi::CryptMsgControl(msg, 0, CMSG_CTRL_DECRYPT, &decrypt, log)) {
    log.logLastWindowsError();
    log.logError("CryptMsgControl failed.");
    return false;
  }
  // The decrypted bytes: a secure buffer is wiped when it goes.
  ByteBuffer content;
  content.setSecure(true);
  if (!getMsgParam(msg, CMSG_CONTENT_PARAM, 0, content, "CryptMsgControl failed.", "CryptMsgControl failed.",
                   "CryptMsgControl failed.", log))
    return false;
  out.setSecure(true);
  if (!out.appendBuffer(content)) {
    out.secureClear();
    return false;
  }
  return true;
}

bool msDecrypt(const ByteBuffer& envelope, ByteBuffer& out, CertHolder** recipient, LogSink& log) {
  LogContextGuard context(&log, "msDecrypt");
  if (msDecryptInner(envelope, out, recipient, log)) return true;
  out.secureClear();
  return msDecryptInnerAlt(envelope, out, recipient, log);
}

bool msVerifySignature(const CspChoice& choice, const ByteBuffer& signedData, ByteBuffer& content,
                       ObjectArray& signers, LogSink& log) {
  if (signedData.isEmpty()) return false;
  LogContextGuard context(&log, "msVerifySignature");
  std::unique_ptr<MsCsp> csp = chosenCsp(choice, false, log);
  CRYPT_VERIFY_MESSAGE_PARA para = verifyPara(csp.get());
  DWORD decodedSize = 0;
  if (!MsCryptoApi::CryptVerifyMessageSignature(&para, 0, signedData.getData(), signedData.getSize(), nullptr,
                                                &decodedSize, nullptr, log)) {
    log.logLastWindowsError();
    log.logError("CryptVerifyMessageSignature failed (1)");
    return false;
  }
  ByteBuffer decoded;
  if (!decoded.ensureCapacity(decodedSize ? decodedSize : 1)) return false;
  PCCERT_CONTEXT signer = nullptr;
  const bool verified = MsCryptoApi::CryptVerifyMessageSignature(&para, 0, signedData.getData(), signedData.getSize(),
                                                                 decoded.getDataNonNull(), &decodedSize, &signer,
                                                                 log) != FALSE;
  if (verified) {
    log.logInfo("Opaque signature verified.");
    log.logDataUint("decodedMsgSize", decodedSize);
    decoded.setSize(decodedSize);
    appendSigner(signer, signers);
    content.appendBuffer(decoded);
  } else {
    log.logLastWindowsError();
    log.logError("CryptVerifyMessageSignature failed (1)");
    freeSigner(signer, log);
  }
  return verified;
}

bool msVerifyDetachedSignature(const CspChoice& choice, const ByteBuffer& signature, const std::uint8_t* data,
                               std::uint32_t length, ObjectArray& signers, LogSink& log) {
  LogContextGuard context(&log, "msVerifyDetachedSignature");
  if (!data || length == 0) {
    if (!data) log.logError("signed data is null");
    if (length == 0) log.logError("length of signed data is 0");
    return false;
  }
  if (signature.isEmpty()) {
    log.logError("signature is empty");
    return false;
  }
  std::unique_ptr<MsCsp> csp = chosenCsp(choice, false, log);
  CRYPT_VERIFY_MESSAGE_PARA para = verifyPara(csp.get());
  const BYTE* blocks[1] = {data};
  DWORD sizes[1] = {length};
  DWORD error = 0;
  DWORD verified = 0;
  PCCERT_CONTEXT signer = nullptr;
  for (DWORD index = 0;; ++index) {
    TimedContext call(log, "CryptVerifyDetachedMessageSignature");
    log.logDataUint("signerIndex", index);
    signer = nullptr;
    const BOOL ok = MsCryptoApi::CryptVerifyDetachedMessageSignature(&para, index, signature.getData(),
                                                                     signature.getSize(), 1, blocks, sizes, &signer,
                                                                     log);
    error = GetLastError();
    if (!ok) break;
    log.logInfo("Signature verified (2)");
    appendSigner(signer, signers);
    signer = nullptr;
    ++verified;
  }
  // The loop ends well only past the last signer; any other stop means a
  // signer that did not verify.
  if (error == CRYPT_E_NO_SIGNER && verified > 0) {
    log.logInfo("No more signers...");
    return true;
  }
  SetLastError(error);
  log.logLastWindowsError();
  freeSigner(signer, log);
  log.logError("Failed to verify signature;");
  return false;
}

bool msEncrypt(const CspChoice& choice, const std::uint8_t* data, std::uint32_t length, ByteBuffer& out,
               const ObjectArray& recipients, LogSink& log) {
  LogContextGuard context(&log, "msEncrypt");
  out.clear();
  if (!data || length == 0) {
    log.logError("Nothing to encrypt, data size is zero");
    return false;
  }
  for (std::int32_t i = 0; i < recipients.size(); ++i) {
    const auto* holder = dynamic_cast<const CertHolder*>(recipients.at(i));
    if (!holder || !holder->isValidHolder()) {
      log.logError("Internal error with certificate array.");
      return false;
    }
  }
  std::unique_ptr<MsCsp> csp = chosenCsp(choice, true, log);
  if (!csp) csp.reset(acquireDefaultCSP(false, true, log));
  if (!csp) return false;

  const std::int32_t numCerts = recipients.size();
  log.logDataInt("numCerts", numCerts);
  std::vector<PCCERT_CONTEXT> contexts;
  if (numCerts > 0) {
    TimedContext certs(log, "msEncryptCerts");
    for (std::int32_t i = 0; i < numCerts; ++i) {
      auto* holder = dynamic_cast<CertHolder*>(recipients.at(i));
      Certificate* cert = holder->getCertificate(log);
      MsCertificate* ms = cert ? cert->getMsCertificate(log) : nullptr;
      PCCERT_CONTEXT c = ms ? ms->getCertContext() : nullptr;
      // Encrypting for fewer recipients than asked would shut one out.
      if (!c) {
        log.logError("Internal error with certificate array.");
        return false;
      }
      contexts.push_back(c);
      MultiString dn;
      if (cert->getSubjectDN(dn, log)) log.logDataMs("certSubjectDN", dn);
    }
  }

  // AES-256 and triple DES before whatever the provider lists first.
  std::unique_ptr<CspAlgorithm> alg(csp->findEncryptAlgorithm("AES 256"));
  if (!alg) alg.reset(csp->findEncryptAlgorithm("3DES"));
  if (!alg) alg.reset(csp->firstEncryptAlgorithm());
  if (!alg) {
    log.logError("No encryption algorithms available.");
    return false;
  }
  CharBuilder oid;
  const bool known = alg->getOid(oid);
  log.logData("alg_name", alg->getName());
  log.logDataInt("alg_bits", alg->getBitLen());
  if (!known) {
    log.logError("Unsupported encryption algorithm.  Please contact Vexmoor Software for support.");
    return false;
  }

  BYTE params[kMaxEncodedParams];
  DWORD paramsSize = 0;
  CMSG_RC4_AUX_INFO rc4Aux{};
  bool useRc4Aux = false;
  if (oid.equals(kOidRc4)) {
    log.logInfo("Need ARC4 Aux Info...");
    BYTE salt[11] = {};
    CRYPT_DATA_BLOB blob{sizeof salt, salt};
    paramsSize = sizeof params;
    if (!MsCryptoApi::CryptEncodeObject(kEncoding, reinterpret_cast<LPCSTR>(X509_OCTET_STRING), &blob, params,
                                        &paramsSize, log)) {
      log.logLastWindowsError();
      return false;
    }
    rc4Aux.cbSize = sizeof rc4Aux;
    rc4Aux.dwBitLen = 88;
    useRc4Aux = true;
    log.logInfo("Using ARC4 aux info...");
  } else if (oid.equals(kOidRc2Cbc)) {
    log.logInfo("Adding RC2CBC parameter (1)");
    const int bits = alg->getBitLen();
    log.logDataInt("rc2_numBits", bits);
    CRYPT_RC2_CBC_PARAMETERS rc2{};
    rc2.dwVersion = bits == 128 ? 58 : bits == 64 ? 120 : bits == 56 ? 52 : 160;
    rc2.fIV = TRUE;
    // A fixed IV would show which messages begin alike.
    if (!CryptGenRandom(csp->getHandle(), sizeof rc2.rgbIV, rc2.rgbIV)) {
      log.logLastWindowsError();
      return false;
    }
    paramsSize = sizeof params;
    if (!MsCryptoApi::CryptEncodeObject(kEncoding, kOidRc2Cbc, &rc2, params, &paramsSize, log)) {
      log.logLastWindowsError();
      log.logError("CryptEncodeObject failed.");
      return false;
    }
  }
  log.logDataSb("encryptOid", oid);

  std::string oidText(oid.getString());
  CRYPT_ENCRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  para.dwMsgEncodingType = kEncoding;
  para.hCryptProv = csp->getHandle();
  para.ContentEncryptionAlgorithm.pszObjId = oidText.data();
  para.ContentEncryptionAlgorithm.Parameters.cbData = paramsSize;
  para.ContentEncryptionAlgorithm.Parameters.pbData = paramsSize ? params : nullptr;
  para.pvEncryptionAuxInfo = useRc4Aux ? &rc4Aux : nullptr;

  DWORD size = 0;
  if (!MsCryptoApi::CryptEncryptMessage(&para, DWORD(contexts.size()), contexts.data(), data, length, nullptr, &size,
                                        log)) {
    log.logLastWindowsError();
    return false;
  }
  log.logDataUint("expectedEncryptedSize", size);
  ByteBuffer encrypted;
  if (size > 0xFFFFFFFFu - 4 || !encrypted.ensureCapacity(size + 4)) return false;
  DWORD written = size + 4;
  if (!MsCryptoApi::CryptEncryptMessage(&para, DWORD(contexts.size()), contexts.data(), data, length,
                                        encrypted.getDataNonNull(), &written, log)) {
    log.logLastWindowsError();
    return false;
  }
  encrypted.setSize(written);
  out.takeFrom(encrypted);
  return true;
}
