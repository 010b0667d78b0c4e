#include "toolkit/wincrypt/ms_crypto_api.h"

#include <atomic>
#include <mutex>
#include <type_traits>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_library.h"
#include "toolkit/core/log_sink.h"

namespace {

// Slow paths run under one lock, so a library is loaded and a function
// looked up once even when threads race; the fast path is one atomic load.
// Recursive: a lookup loads its library under the same lock.
std::recursive_mutex g_bindLock;

struct Library {
  std::atomic<HMODULE> module{nullptr};
  std::atomic<bool> unavailable{false};
};

struct ProcSlot {
  std::atomic<FARPROC> entry{nullptr};
  std::atomic<bool> missing{false};
};

Library g_crypt32, g_advapi32, g_ncrypt, g_bcrypt;
MsCngApi::Ncrypt g_ncryptFns{};
MsCngApi::Bcrypt g_bcryptFns{};
std::atomic<bool> g_ncryptFreeBound{false};
std::atomic<bool> g_bcryptCloseBound{false};

// Steps shared by every loader; `bind` looks up what the library must have
// and answers false (having logged) when something is missing.
template <class Open, class Bind>
bool loadLibrary(Library& lib, Open open, const char* failure, Bind bind, LogSink& log) {
  if (lib.unavailable.load()) return false;
  if (lib.module.load()) return true;
  std::lock_guard<std::recursive_mutex> guard(g_bindLock);
  if (lib.unavailable.load()) return false;
  if (lib.module.load()) return true;
  const HMODULE module = open();
  if (!module) {
    lib.unavailable.store(true);
    log.logLastWindowsError();
    log.logError(failure);
    return false;
  }
  if (!bind(module)) {
    lib.unavailable.store(true);
    return false;
  }
  lib.module.store(module);
  return true;
}

bool noBinding(HMODULE) { return true; }

FARPROC procIn(Library& lib, bool loaded, const char* name) {
  return loaded ? GetProcAddress(lib.module.load(), name) : nullptr;
}

using Lookup = FARPROC (*)(const char*, LogSink&);

FARPROC bindSlot(ProcSlot& slot, const char* name, Lookup lookup, LogSink& log) {
  if (FARPROC e = slot.entry.load(std::memory_order_acquire)) return e;
  if (slot.missing.load()) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(g_bindLock);
  if (FARPROC e = slot.entry.load()) return e;
  if (slot.missing.load()) return nullptr;
  const FARPROC e = lookup(name, log);
  if (e)
    slot.entry.store(e, std::memory_order_release);
  else
    slot.missing.store(true);
  return e;
}

// Calls the bound function, or sets ERROR_INVALID_FUNCTION and answers 0.
template <class R, class... P, class... A>
R callThrough(FARPROC entry, A... args) {
  if (!entry) {
    SetLastError(ERROR_INVALID_FUNCTION);
    if constexpr (!std::is_void_v<R>) return R{};
    else return;
  }
  return win::ProcAs<R (*)(P...)>(entry)(args...);
}

template <class R, class... P>
struct Crypt32Call {
  template <class... A>
  static R call(ProcSlot& slot, const char* name, LogSink& log, A... args) {
    return callThrough<R, P...>(bindSlot(slot, name, &MsCryptoApi::crypt32Proc, log), args...);
  }
};

// The chain group shares one flag; its entry points are kept together.
struct ChainGroup {
  ProcSlot freeChain, freeEngine, getChain, createEngine;
  std::atomic<bool> failed{false};
  std::atomic<bool> bound{false};
} g_chain;

struct PrivateKeyGroup {
  ProcSlot acquire;
  std::atomic<bool> failed{false};
  std::atomic<bool> bound{false};
} g_privateKey;

// Looks the group's functions up in order; the first missing one is logged
// and fails the group for good.
template <std::size_t N>
bool bindGroup(std::atomic<bool>& failed, std::atomic<bool>& bound, ProcSlot* const (&slots)[N],
               const char* const (&names)[N], const char* const (&texts)[N], LogSink& log) {
  if (bound.load()) return true;
  if (failed.load()) return false;
  std::lock_guard<std::recursive_mutex> guard(g_bindLock);
  if (bound.load()) return true;
  if (failed.load() || !MsCryptoApi::loadCrypt32(log)) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (slots[i]->entry.load()) continue;
    const FARPROC e = MsCryptoApi::crypt32Proc(names[i], log);
    if (!e) {
      log.logLastWindowsError();
      log.logError(texts[i]);
      failed.store(true);
      return false;
    }
    slots[i]->entry.store(e, std::memory_order_release);
  }
  bound.store(true);
  return true;
}

}  // namespace

// ---- Libraries and lookups.

bool MsCryptoApi::loadCrypt32(LogSink& log) {
  return loadLibrary(
      g_crypt32, [] { return LoadLibraryA("crypt32.dll"); }, "Failed to load crypt32.dll", &noBinding, log);
}

bool MsCryptoApi::loadAdvapi32(LogSink& log) {
  return loadLibrary(
      g_advapi32, [] { return LoadLibraryA("advapi32.dll"); }, "Failed to load advapi32.dll", &noBinding, log);
}

FARPROC MsCryptoApi::crypt32Proc(const char* name, LogSink& log) { return procIn(g_crypt32, loadCrypt32(log), name); }

FARPROC MsCryptoApi::advapi32Proc(const char* name, LogSink& log) {
  return procIn(g_advapi32, loadAdvapi32(log), name);
}

bool MsCryptoApi::bindChainGroup(LogSink& log) {
  static ProcSlot* const slots[] = {&g_chain.freeChain, &g_chain.freeEngine, &g_chain.getChain,
                                    &g_chain.createEngine};
  static const char* const names[] = {"CertFreeCertificateChain", "CertFreeCertificateChainEngine",
                                      "CertGetCertificateChain", "CertCreateCertificateChainEngine"};
  static const char* const texts[] = {"Failed to find CertFreeCertificateChain function in crypt32.dll",
                                      "Failed to find CertFreeCertificateChainEngine function in crypt32.dll",
                                      "Failed to find CertGetCertificateChain function in crypt32.dll",
                                      "Failed to find CertCreateCertificateChainEngine function in crypt32.dll"};
  return bindGroup(g_chain.failed, g_chain.bound, slots, names, texts, log);
}

bool MsCryptoApi::bindAcquirePrivateKey(LogSink& log) {
  static ProcSlot* const slots[] = {&g_privateKey.acquire};
  static const char* const names[] = {"CryptAcquireCertificatePrivateKey"};
  static const char* const texts[] = {"Failed to find CryptAcquireCertificatePrivateKey function in crypt32.dll"};
  return bindGroup(g_privateKey.failed, g_privateKey.bound, slots, names, texts, log);
}

// ---- Wrappers bound one by one.

BOOL MsCryptoApi::CryptEncodeObject(DWORD encoding, LPCSTR structType, const void* structInfo, BYTE* encoded,
                                    DWORD* encodedSize, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, DWORD, LPCSTR, const void*, BYTE*, DWORD*>::call(slot, "CryptEncodeObject", log, encoding,
                                                                           structType, structInfo, encoded,
                                                                           encodedSize);
}

BOOL MsCryptoApi::CryptDecodeObject(DWORD encoding, LPCSTR structType, const BYTE* encoded, DWORD encodedSize,
                                    DWORD flags, void* structInfo, DWORD* structInfoSize, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, DWORD, LPCSTR, const BYTE*, DWORD, DWORD, void*, DWORD*>::call(
      slot, "CryptDecodeObject", log, encoding, structType, encoded, encodedSize, flags, structInfo, structInfoSize);
}

HCRYPTMSG MsCryptoApi::CryptMsgOpenToDecode(DWORD encoding, DWORD flags, DWORD msgType, HCRYPTPROV_LEGACY prov,
                                            CERT_INFO* recipientInfo, CMSG_STREAM_INFO* streamInfo, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<HCRYPTMSG, DWORD, DWORD, DWORD, HCRYPTPROV_LEGACY, CERT_INFO*, CMSG_STREAM_INFO*>::call(
      slot, "CryptMsgOpenToDecode", log, encoding, flags, msgType, prov, recipientInfo, streamInfo);
}

BOOL MsCryptoApi::CryptMsgUpdate(HCRYPTMSG msg, const BYTE* data, DWORD size, BOOL final, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, HCRYPTMSG, const BYTE*, DWORD, BOOL>::call(slot, "CryptMsgUpdate", log, msg, data, size,
                                                                      final);
}

BOOL MsCryptoApi::CryptMsgGetParam(HCRYPTMSG msg, DWORD paramType, DWORD index, void* data, DWORD* size,
                                   LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, HCRYPTMSG, DWORD, DWORD, void*, DWORD*>::call(slot, "CryptMsgGetParam", log, msg,
                                                                         paramType, index, data, size);
}

BOOL MsCryptoApi::CryptMsgControl(HCRYPTMSG msg, DWORD flags, DWORD ctrlType, const void* ctrlPara, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, HCRYPTMSG, DWORD, DWORD, const void*>::call(slot, "CryptMsgControl", log, msg, flags,
                                                                       ctrlType, ctrlPara);
}

BOOL MsCryptoApi::CryptMsgClose(HCRYPTMSG msg, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, HCRYPTMSG>::call(slot, "CryptMsgClose", log, msg);
}

BOOL MsCryptoApi::CryptVerifyMessageSignature(CRYPT_VERIFY_MESSAGE_PARA* para, DWORD signerIndex,
                                              const BYTE* signedBlob, DWORD signedSize, BYTE* decoded,
                                              DWORD* decodedSize, PCCERT_CONTEXT* signerCert, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, CRYPT_VERIFY_MESSAGE_PARA*, DWORD, const BYTE*, DWORD, BYTE*, DWORD*,
                     PCCERT_CONTEXT*>::call(slot, "CryptVerifyMessageSignature", log, para, signerIndex, signedBlob,
                                            signedSize, decoded, decodedSize, signerCert);
}

BOOL MsCryptoApi::CryptVerifyDetachedMessageSignature(CRYPT_VERIFY_MESSAGE_PARA* para, DWORD signerIndex,
                                                      const BYTE* signature, DWORD signatureSize, DWORD count,
                                                      const BYTE* toBeSigned[], DWORD toBeSignedSizes[],
                                                      PCCERT_CONTEXT* signerCert, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, CRYPT_VERIFY_MESSAGE_PARA*, DWORD, const BYTE*, DWORD, DWORD, const BYTE**, DWORD*,
                     PCCERT_CONTEXT*>::call(slot, "CryptVerifyDetachedMessageSignature", log, para, signerIndex,
                                            signature, signatureSize, count, toBeSigned, toBeSignedSizes, signerCert);
}

BOOL MsCryptoApi::CryptEncryptMessage(CRYPT_ENCRYPT_MESSAGE_PARA* para, DWORD recipientCount,
                                      PCCERT_CONTEXT recipients[], const BYTE* toBeEncrypted,
                                      DWORD toBeEncryptedSize, BYTE* encrypted, DWORD* encryptedSize, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, CRYPT_ENCRYPT_MESSAGE_PARA*, DWORD, PCCERT_CONTEXT*, const BYTE*, DWORD, BYTE*,
                     DWORD*>::call(slot, "CryptEncryptMessage", log, para, recipientCount, recipients, toBeEncrypted,
                                   toBeEncryptedSize, encrypted, encryptedSize);
}

BOOL MsCryptoApi::CryptDecryptMessage(CRYPT_DECRYPT_MESSAGE_PARA* para, const BYTE* encrypted, DWORD encryptedSize,
                                      BYTE* decrypted, DWORD* decryptedSize, PCCERT_CONTEXT* exchangeCert,
                                      LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, CRYPT_DECRYPT_MESSAGE_PARA*, const BYTE*, DWORD, BYTE*, DWORD*, PCCERT_CONTEXT*>::call(
      slot, "CryptDecryptMessage", log, para, encrypted, encryptedSize, decrypted, decryptedSize, exchangeCert);
}

HCERTSTORE MsCryptoApi::CertOpenStore(LPCSTR provider, DWORD encoding, HCRYPTPROV_LEGACY prov, DWORD flags,
                                      const void* para, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<HCERTSTORE, LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*>::call(
      slot, "CertOpenStore", log, provider, encoding, prov, flags, para);
}

BOOL MsCryptoApi::CertCloseStore(HCERTSTORE store, DWORD flags, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, HCERTSTORE, DWORD>::call(slot, "CertCloseStore", log, store, flags);
}

HCERTSTORE MsCryptoApi::CertDuplicateStore(HCERTSTORE store, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<HCERTSTORE, HCERTSTORE>::call(slot, "CertDuplicateStore", log, store);
}

BOOL MsCryptoApi::CertSaveStore(HCERTSTORE store, DWORD encoding, DWORD saveAs, DWORD saveTo, void* saveToPara,
                                DWORD flags, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, HCERTSTORE, DWORD, DWORD, DWORD, void*, DWORD>::call(slot, "CertSaveStore", log, store,
                                                                                encoding, saveAs, saveTo, saveToPara,
                                                                                flags);
}

PCCERT_CONTEXT MsCryptoApi::CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<PCCERT_CONTEXT, HCERTSTORE, PCCERT_CONTEXT>::call(slot, "CertEnumCertificatesInStore", log,
                                                                       store, previous);
}

PCCERT_CONTEXT MsCryptoApi::CertFindCertificateInStore(HCERTSTORE store, DWORD encoding, DWORD findFlags,
                                                       DWORD findType, const void* findPara,
                                                       PCCERT_CONTEXT previous, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<PCCERT_CONTEXT, HCERTSTORE, DWORD, DWORD, DWORD, const void*, PCCERT_CONTEXT>::call(
      slot, "CertFindCertificateInStore", log, store, encoding, findFlags, findType, findPara, previous);
}

PCCERT_CONTEXT MsCryptoApi::CertGetSubjectCertificateFromStore(HCERTSTORE store, DWORD encoding, CERT_INFO* certId,
                                                               LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<PCCERT_CONTEXT, HCERTSTORE, DWORD, CERT_INFO*>::call(
      slot, "CertGetSubjectCertificateFromStore", log, store, encoding, certId);
}

BOOL MsCryptoApi::CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* der, DWORD size,
                                                   DWORD disposition, PCCERT_CONTEXT* added, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, HCERTSTORE, DWORD, const BYTE*, DWORD, DWORD, PCCERT_CONTEXT*>::call(
      slot, "CertAddEncodedCertificateToStore", log, store, encoding, der, size, disposition, added);
}

BOOL MsCryptoApi::CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                                   PCCERT_CONTEXT* added, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, HCERTSTORE, PCCERT_CONTEXT, DWORD, PCCERT_CONTEXT*>::call(
      slot, "CertAddCertificateContextToStore", log, store, context, disposition, added);
}

BOOL MsCryptoApi::CertDeleteCertificateFromStore(PCCERT_CONTEXT context, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, PCCERT_CONTEXT>::call(slot, "CertDeleteCertificateFromStore", log, context);
}

PCCERT_CONTEXT MsCryptoApi::CertCreateCertificateContext(DWORD encoding, const BYTE* der, DWORD size, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<PCCERT_CONTEXT, DWORD, const BYTE*, DWORD>::call(slot, "CertCreateCertificateContext", log,
                                                                      encoding, der, size);
}

PCCERT_CONTEXT MsCryptoApi::CertDuplicateCertificateContext(PCCERT_CONTEXT context, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<PCCERT_CONTEXT, PCCERT_CONTEXT>::call(slot, "CertDuplicateCertificateContext", log, context);
}

BOOL MsCryptoApi::CertFreeCertificateContext(PCCERT_CONTEXT context, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, PCCERT_CONTEXT>::call(slot, "CertFreeCertificateContext", log, context);
}

BOOL MsCryptoApi::CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data, DWORD* size,
                                                    LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, PCCERT_CONTEXT, DWORD, void*, DWORD*>::call(slot, "CertGetCertificateContextProperty",
                                                                       log, context, propId, data, size);
}

BOOL MsCryptoApi::CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, DWORD flags,
                                                    const void* data, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, PCCERT_CONTEXT, DWORD, DWORD, const void*>::call(
      slot, "CertSetCertificateContextProperty", log, context, propId, flags, data);
}

BOOL MsCryptoApi::CertGetIntendedKeyUsage(DWORD encoding, CERT_INFO* info, BYTE* usage, DWORD usageSize,
                                          LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, DWORD, CERT_INFO*, BYTE*, DWORD>::call(slot, "CertGetIntendedKeyUsage", log, encoding,
                                                                  info, usage, usageSize);
}

DWORD MsCryptoApi::CertNameToStrW(DWORD encoding, CERT_NAME_BLOB* name, DWORD strType, LPWSTR out, DWORD outSize,
                                  LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<DWORD, DWORD, CERT_NAME_BLOB*, DWORD, LPWSTR, DWORD>::call(slot, "CertNameToStrW", log,
                                                                                encoding, name, strType, out,
                                                                                outSize);
}

BOOL MsCryptoApi::CertVerifyRevocation(DWORD encoding, DWORD revType, DWORD count, PVOID contexts[], DWORD flags,
                                       CERT_REVOCATION_PARA* para, CERT_REVOCATION_STATUS* status, LogSink& log) {
  static ProcSlot slot;
  return Crypt32Call<BOOL, DWORD, DWORD, DWORD, PVOID*, DWORD, CERT_REVOCATION_PARA*, CERT_REVOCATION_STATUS*>::call(
      slot, "CertVerifyRevocation", log, encoding, revType, count, contexts, flags, para, status);
}

// ---- Group wrappers.

BOOL MsCryptoApi::CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, FILETIME* time,
                                          HCERTSTORE additional, CERT_CHAIN_PARA* para, DWORD flags,
                                          LPVOID reserved, PCCERT_CHAIN_CONTEXT* chain, LogSink& log) {
  const FARPROC entry = bindChainGroup(log) ? g_chain.getChain.entry.load(std::memory_order_acquire) : nullptr;
  return callThrough<BOOL, HCERTCHAINENGINE, PCCERT_CONTEXT, FILETIME*, HCERTSTORE, CERT_CHAIN_PARA*, DWORD, LPVOID,
                     PCCERT_CHAIN_CONTEXT*>(entry, engine, context, time, additional, para, flags, reserved, chain);
}

void MsCryptoApi::CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain, LogSink& log) {
  const FARPROC entry = bindChainGroup(log) ? g_chain.freeChain.entry.load(std::memory_order_acquire) : nullptr;
  callThrough<void, PCCERT_CHAIN_CONTEXT>(entry, chain);
}

BOOL MsCryptoApi::CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT context, DWORD flags, void* parameters,
                                                    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* key, DWORD* keySpec,
                                                    BOOL* callerFree, LogSink& log) {
  const FARPROC entry =
      bindAcquirePrivateKey(log) ? g_privateKey.acquire.entry.load(std::memory_order_acquire) : nullptr;
  return callThrough<BOOL, PCCERT_CONTEXT, DWORD, void*, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE*, DWORD*, BOOL*>(
      entry, context, flags, parameters, key, keySpec, callerFree);
}

BOOL MsCryptoApi::CryptSetProvParam(HCRYPTPROV prov, DWORD param, const BYTE* data, DWORD flags, LogSink& log) {
  static ProcSlot slot;
  const FARPROC entry = bindSlot(slot, "CryptSetProvParam", &MsCryptoApi::advapi32Proc, log);
  if (!entry) log.logError("No CryptSetProvParam function!");
  return callThrough<BOOL, HCRYPTPROV, DWORD, const BYTE*, DWORD>(entry, prov, param, data, flags);
}

// ---- CNG.

namespace {

template <class F>
bool lookUp(HMODULE module, const char* name, F& out) {
  const FARPROC e = GetProcAddress(module, name);
  out = e ? win::ProcAs<F>(e) : nullptr;
  return e != nullptr;
}

// Stops at the first function missing and names it.
bool bindNcrypt(HMODULE module, LogSink& log) {
  MsCngApi::Ncrypt f{};
  const auto need = [&log](bool found, const char* text) { return found || (log.logError(text), false); };
  if (!need(lookUp(module, "NCryptOpenStorageProvider", f.openStorageProvider),
            "NCryptOpenStorageProvider function not found.") ||
      !need(lookUp(module, "NCryptSignHash", f.signHash), "NCryptSignHash function not found.") ||
      !need(lookUp(module, "NCryptFreeObject", f.freeObject), "NCryptFreeObject function not found.") ||
      !need(lookUp(module, "NCryptSetProperty", f.setProperty), "NCryptSetProperty function not found.") ||
      !need(lookUp(module, "NCryptGetProperty", f.getProperty), "NCryptGetProperty function not found."))
    return false;
  g_ncryptFns = f;
  g_ncryptFreeBound.store(true);
  return true;
}

bool bindBcrypt(HMODULE module, LogSink& log) {
  MsCngApi::Bcrypt f{};
  bool ok = lookUp(module, "BCryptCloseAlgorithmProvider", f.closeAlgorithmProvider);
  ok &= lookUp(module, "BCryptOpenAlgorithmProvider", f.openAlgorithmProvider);
  ok &= lookUp(module, "BCryptGetProperty", f.getProperty);
  ok &= lookUp(module, "BCryptCreateHash", f.createHash);
  ok &= lookUp(module, "BCryptHashData", f.hashData);
  ok &= lookUp(module, "BCryptDestroyHash", f.destroyHash);
  ok &= lookUp(module, "BCryptFinishHash", f.finishHash);
  if (!ok) {
    log.logError("BCrypt function(s) not found.");
    return false;
  }
  g_bcryptFns = f;
  g_bcryptCloseBound.store(true);
  return true;
}

}  // namespace

bool MsCngApi::loadNcrypt(LogSink& log) {
  return loadLibrary(
      g_ncrypt, [] { return LoadLibraryW(u"ncrypt.dll"); }, "Failed to load ncrypt.dll",
      [&](HMODULE m) { return bindNcrypt(m, log); }, log);
}

bool MsCngApi::loadBcrypt(LogSink& log) {
  return loadLibrary(
      g_bcrypt, [] { return LoadLibraryW(u"bcrypt.dll"); }, "Failed to load bcrypt.dll",
      [&](HMODULE m) { return bindBcrypt(m, log); }, log);
}

FARPROC MsCngApi::ncryptProc(const char* name, LogSink& log) { return procIn(g_ncrypt, loadNcrypt(log), name); }

const MsCngApi::Ncrypt& MsCngApi::ncrypt() { return g_ncryptFns; }
const MsCngApi::Bcrypt& MsCngApi::bcrypt() { return g_bcryptFns; }

SECURITY_STATUS_CNG MsCngApi::NCryptExportKey(NCRYPT_KEY_HANDLE key, NCRYPT_KEY_HANDLE exportKey, LPCWSTR blobType,
                                              NCRYPT_BUFFER_DESC* parameters, BYTE* output, DWORD outputSize,
                                              DWORD* resultSize, DWORD flags, LogSink& log) {
  static ProcSlot slot;
  return callThrough<SECURITY_STATUS_CNG, NCRYPT_KEY_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR, NCRYPT_BUFFER_DESC*, BYTE*,
                     DWORD, DWORD*, DWORD>(bindSlot(slot, "NCryptExportKey", &MsCngApi::ncryptProc, log), key,
                                           exportKey, blobType, parameters, output, outputSize, resultSize, flags);
}

SECURITY_STATUS_CNG MsCngApi::ncryptFreeObject(NCRYPT_HANDLE handle) {
  if (!handle || !g_ncryptFreeBound.load()) return 0;
  return g_ncryptFns.freeObject(handle);
}

void MsCngApi::closeCngAlgorithm(BCRYPT_ALG_HANDLE handle) {
  if (handle && g_bcryptCloseBound.load()) g_bcryptFns.closeAlgorithmProvider(handle, 0);
}
