#include "toolkit/wincrypt/ms_cert_store.h"

#include <new>

#include "platform/kernel32/last_error.h"
#include "platform/crypt32/win_crypt32_keys.h"
#include "platform/kernel32/win_files.h"
#include "toolkit/wincrypt/ms_crypto_api.h"
#include "toolkit/wincrypt/registry_access.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/file_sys.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr const char* kToolkitStoreKey = "Software/Vexmoor/SystemCertificates";

LPCSTR provider(ULONG_PTR id) { return reinterpret_cast<LPCSTR>(id); }

// A new store over a handle just opened, or null (logged); the handle is
// closed when it cannot be taken.
MsCertStore* adoptOpenedStore(HCERTSTORE handle, LogSink& log) {
  if (!handle) {
    log.logLastWindowsError();
    return nullptr;
  }
  MsCertStore* store = MsCertStore::create(handle, false);
  if (!store) MsCryptoApi::CertCloseStore(handle, 0, log);
  return store;
}

}  // namespace

// ---- The object

MsCertStore* MsCertStore::create(HCERTSTORE store, bool deleteKeysOnClose) {
  return new (std::nothrow) MsCertStore(store, deleteKeysOnClose);
}

MsCertStore::~MsCertStore() { closeStore(); }

MsCertStore* MsCertStore::duplicate(LogSink& log) {
  if (!m_store) return nullptr;
  HCERTSTORE copy = MsCryptoApi::CertDuplicateStore(m_store, log);
  if (!copy) return nullptr;
  MsCertStore* out = create(copy, false);
  if (!out) {
    MsCryptoApi::CertCloseStore(copy, 0, log);
    return nullptr;
  }
  out->m_isSystemStore = m_isSystemStore;
  out->m_isFileStore = m_isFileStore;
  out->m_isMemoryStore = m_isMemoryStore;
  out->m_location.setString(m_location.getString());
  out->m_filePath.setString(m_filePath.getString());
  return out;
}

void MsCertStore::getFilePath(CharBuilder& out) const { out.setString(m_filePath.getString()); }
void MsCertStore::getStoreLocation(CharBuilder& out) const { out.setString(m_location.getString()); }

// With deleteKeysOnClose, the key container every certificate names is
// deleted from the enhanced provider before the store closes.
void MsCertStore::closeStore() {
  NullLog quiet;
  if (m_deleteKeysOnClose && m_store) {
    for (PCCERT_CONTEXT c = MsCryptoApi::CertEnumCertificatesInStore(m_store, nullptr, quiet); c;
         c = MsCryptoApi::CertEnumCertificatesInStore(m_store, c, quiet)) {
      MsCertificate* cert = MsCertificate::create();
      if (!cert) continue;
      cert->initializeCert(c, true, quiet);
      CharBuilder container;
      if (cert->keyContainerName(container, quiet) && container.getSize() != 0) {
        HCRYPTPROV prov = 0;
        acquireCryptContext(&prov, container.getString(), "Microsoft Enhanced Cryptographic Provider v1.0", 1,
                            0x10);  // PROV_RSA_FULL, CRYPT_DELETEKEYSET
      }
      delete cert;
    }
  }
  m_deleteKeysOnClose = false;
  if (m_store) {
    MsCryptoApi::CertCloseStore(m_store, CERT_CLOSE_STORE_CHECK_FLAG, quiet);
    m_store = nullptr;
  }
  if (m_file) {
    FileSys::closeFile(*m_file, nullptr);
    delete m_file;
    m_file = nullptr;
  }
}

// ---- Enumeration

MsCertificate* MsCertStore::wrap(PCCERT_CONTEXT context, LogSink& log) {
  if (!context) return nullptr;
  MsCertificate* cert = MsCertificate::create();
  if (!cert) {
    NullLog quiet;
    MsCryptoApi::CertFreeCertificateContext(context, quiet);
    return nullptr;
  }
  cert->initializeCert(context, false, log);
  return cert;
}

MsCertificate* MsCertStore::firstWhere(const std::function<bool(PCCERT_CONTEXT)>& test, LogSink& log) {
  if (!m_store) return nullptr;
  for (PCCERT_CONTEXT c = MsCryptoApi::CertEnumCertificatesInStore(m_store, nullptr, log); c;
       c = MsCryptoApi::CertEnumCertificatesInStore(m_store, c, log)) {
    // The enumeration's reference goes to the result.
    if (test(c)) return wrap(c, log);
  }
  return nullptr;
}

std::int32_t MsCertStore::countCertificates() {
  NullLog quiet;
  std::int32_t n = 0;
  firstWhere([&n](PCCERT_CONTEXT) { return ++n, false; }, quiet);
  return n;
}

void MsCertStore::appendAllCertificates(std::vector<MsCertificate*>& out) {
  NullLog quiet;
  bool full = false;
  firstWhere(
      [&](PCCERT_CONTEXT c) {
        MsCertificate* cert = full ? nullptr : MsCertificate::create();
        if (!cert) {
          full = true;
          return false;
        }
        cert->initializeCert(c, true, quiet);
        out.push_back(cert);
        return false;
      },
      quiet);
}

MsCertificate* MsCertStore::certificateAt(std::int32_t index) {
  NullLog quiet;
  if (index < 0) return nullptr;
  std::int32_t at = 0;
  return firstWhere([&](PCCERT_CONTEXT) { return at++ == index; }, quiet);
}

void MsCertStore::listCertificates(LogSink& log) {
  LogContextGuard context(&log, "certificates");
  NullLog quiet;
  firstWhere(
      [&](PCCERT_CONTEXT c) {
        MultiString subject;
        CharBuilder serial;
        getSubjectDnText(c, quiet, subject);
        serialToHex(c, serial);
        log.logData("SubjectDN", subject.getUtf8());
        log.logDataSb("SerialNum", serial);
        return false;
      },
      log);
}

// ---- Changes

bool MsCertStore::addEncodedCertificateUtf8(const char* path, LogSink& log) {
  LogContextGuard context(&log, "addEncodedCertificateUtf8");
  ByteBuffer der;
  if (!path || !der.loadFile(path, &log)) return false;
  log.logInfo("Adding encoded certificate to cert store...");
  const bool added = m_store && MsCryptoApi::CertAddEncodedCertificateToStore(
                                    m_store, kEncoding, der.getData(), der.getSize(),
                                    CERT_STORE_ADD_REPLACE_EXISTING, nullptr, log);
  if (!added) log.logLastWindowsError();
  const bool saved = saveCertStore(log);
  return added && saved;
}

bool MsCertStore::csAddCertificate(MsCertificate* cert, LogSink& log) {
  LogContextGuard context(&log, "csAddCertificate");
  if (!cert || !cert->getCertContext()) {
    log.logError("NULL value passed to addCertificate");
    return false;
  }
  if (!m_store) {
    log.logError("addCertificate internal error");
    return false;
  }
  log.logInfo("Adding certificate to cert store...");
  if (!MsCryptoApi::CertAddCertificateContextToStore(m_store, cert->getCertContext(), CERT_STORE_ADD_NEWER, nullptr,
                                                     log)) {
    if (GetLastError() == CRYPT_E_EXISTS) {
      log.logInfo("Certificate already exists in store, no need to add.");
      return true;
    }
    log.logLastWindowsError();
    return false;
  }
  if (!saveCertStore(log)) {
    log.logError("Failed to save cert store");
    return false;
  }
  log.logInfo("Successfully added certificate to certificate store.");
  return true;
}

bool MsCertStore::addCertWithPrivateKey(MsCertificate* cert, const char* containerName, bool machineKeyset,
                                        LogSink& log) {
  LogContextGuard context(&log, "addCertWithPrivateKey");
  if (!m_store) {
    log.logError("addCertWithPrivateKey internal error");
    return false;
  }
  if (log.verbose()) {
    log.logData("containerName", containerName ? containerName : "");
    log.logDataBool("bMachineKeyset", machineKeyset);
  }
  PCCERT_CONTEXT added = nullptr;
  if (!cert || !cert->getCertContext() ||
      !MsCryptoApi::CertAddCertificateContextToStore(m_store, cert->getCertContext(), CERT_STORE_ADD_REPLACE_EXISTING,
                                                     &added, log)) {
    const DWORD error = GetLastError();
    log.logError("CertAddCertificateContextToStore failed.");
    log.logWindowsError(error);
    return false;
  }
  MultiString container(containerName ? containerName : "");
  MultiString providerName("Microsoft Base Cryptographic Provider v1.0");
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = const_cast<LPWSTR>(container.getWide());
  info.pwszProvName = const_cast<LPWSTR>(providerName.getWide());
  info.dwProvType = 1;                          // PROV_RSA_FULL
  info.dwFlags = machineKeyset ? 0x20 : 0;      // CRYPT_MACHINE_KEYSET
  info.dwKeySpec = 1;                           // AT_KEYEXCHANGE
  const bool linked = MsCryptoApi::CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info, log);
  const DWORD error = GetLastError();
  MsCryptoApi::CertFreeCertificateContext(added, log);
  if (!linked) {
    log.logWindowsError(error);
    log.logError("Failed to link private key..");
    return false;
  }
  return true;
}

bool MsCertStore::removeCertificate(MsCertificate* cert, LogSink& log) {
  LogContextGuard context(&log, "removeCertificate");
  if (!cert || !cert->getCertContext()) return false;
  if (!m_store) {
    log.logError("removeCertificate internal error");
    return false;
  }
  // The call releases the duplicate; the certificate leaves the store it
  // was found in.
  PCCERT_CONTEXT copy = MsCryptoApi::CertDuplicateCertificateContext(cert->getCertContext(), log);
  if (!MsCryptoApi::CertDeleteCertificateFromStore(copy, log)) {
    log.logLastWindowsError();
    log.logError("Failed to delete certificate from certificate store.");
    return false;
  }
  return saveCertStore(log);
}

// The file is cut at the length written: a store that lost certificates
// leaves no old tail behind that a reader would take for more elements.
bool MsCertStore::saveCertStore(LogSink& log) {
  LogContextGuard context(&log, "saveCertStore");
  if (!m_isFileStore) return true;
  if (!m_file || !m_store) {
    log.logError("Cannot save certificate store, no file is open.");
    return false;
  }
  const bool ok = SetFilePointer(m_file->handle, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
                  MsCryptoApi::CertSaveStore(m_store, kEncoding, CERT_STORE_SAVE_AS_STORE, CERT_STORE_SAVE_TO_FILE,
                                             m_file->handle, 0, log) &&
                  SetEndOfFile(m_file->handle);
  if (!ok) {
    CharBuilder text("(savingCertStore) ");
    text.appendWindowsError(GetLastError());
    log.logError(text.getString());
  }
  return ok;
}

// ---- Openers

// A store of a location opened by the caller, as adoptOpenedStore.
MsCertStore* adoptSystemStore(HCERTSTORE handle, bool localMachine, LogSink& log) {
  MsCertStore* store = adoptOpenedStore(handle, log);
  if (!store) return nullptr;
  store->m_isSystemStore = true;
  store->m_location.setString(localMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER");
  return store;
}

MsCertStore* openCertStore(bool localMachine, const char16_t* name, bool readOnly, LogSink& log) {
  LogContextGuard context(&log, "openCertStore");
  const DWORD flags = (localMachine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER) |
                      (readOnly ? CERT_STORE_READONLY_FLAG : 0);
  HCERTSTORE handle = MsCryptoApi::CertOpenStore(provider(CERT_STORE_PROV_SYSTEM_W), kEncoding, 0, flags, name, log);
  return adoptSystemStore(handle, localMachine, log);
}

MsCertStore* openCurrentUserMyStore(bool readOnly, LogSink& log) { return openCertStore(false, u"MY", readOnly, log); }
MsCertStore* openLocalMachineMyStore(bool readOnly, LogSink& log) { return openCertStore(true, u"MY", readOnly, log); }
MsCertStore* openAuthRootStore(bool readOnly, LogSink& log) { return openCertStore(true, u"AUTHROOT", readOnly, log); }

MsCertStore* createMemoryStore(LogSink& log) {
  HCERTSTORE handle = MsCryptoApi::CertOpenStore(provider(CERT_STORE_PROV_MEMORY), kEncoding, 0, 0, nullptr, log);
  MsCertStore* store = adoptOpenedStore(handle, log);
  if (!store) return nullptr;
  store->m_isMemoryStore = true;
  return store;
}

MsCertStore* openFileStoreImpl(const char* path, bool readOnly, bool create, LogSink& log) {
  if (!path) return nullptr;
  MultiString name(path);
  int kind = 0;
  FileHandle* file = readOnly ? FileSys::openForRead(name, false, false, kind, &log)
                              : openForReadWriteWin32(name, false, false, kind, &log);
  if (!file) return nullptr;
  const DWORD flags = create ? CERT_STORE_CREATE_NEW_FLAG : (readOnly ? CERT_STORE_READONLY_FLAG : 0);
  HCERTSTORE handle =
      MsCryptoApi::CertOpenStore(provider(CERT_STORE_PROV_FILE), kEncoding, 0, flags, file->handle, log);
  MsCertStore* store = adoptOpenedStore(handle, log);
  if (!store) {
    FileSys::closeFile(*file, nullptr);
    delete file;
    return nullptr;
  }
  store->m_isFileStore = true;
  store->m_filePath.setString(path);
  store->m_file = file;
  return store;
}

MsCertStore* openFileStore(const char* utf8Path, bool readOnly, LogSink& log) {
  return openFileStoreImpl(utf8Path, readOnly, false, log);
}

MsCertStore* createFileStore(const char* utf8Path, LogSink& log) {
  return openFileStoreImpl(utf8Path, false, true, log);
}

MsCertStore* openRegistryStore(bool localMachine, const char* keyPath, bool readOnly, bool create, LogSink& log) {
  const HKEY root = localMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY key = create ? RegistryAccess::openOrCreateRegKeyPath(root, keyPath, false)
                    : RegistryAccess::openRegKeyPath(root, keyPath, readOnly, nullptr);
  if (!key) return nullptr;
  const DWORD flags = readOnly ? CERT_STORE_READONLY_FLAG : 0;
  HCERTSTORE handle = MsCryptoApi::CertOpenStore(provider(CERT_STORE_PROV_REG), kEncoding, 0, flags, key, log);
  RegistryAccess::closeRegKey(key);
  return adoptSystemStore(handle, localMachine, log);
}

MsCertStore* openRegistryStoreLM(const char* keyPath, bool readOnly, LogSink& log) {
  return openRegistryStore(true, keyPath, readOnly, false, log);
}

MsCertStore* openRegistryStoreCU(const char* keyPath, bool readOnly, LogSink& log) {
  return openRegistryStore(false, keyPath, readOnly, false, log);
}

MsCertStore* openOrCreateRegistryStoreLM(const char* keyPath, LogSink& log) {
  if (MsCertStore* store = openRegistryStore(true, keyPath, false, false, log)) return store;
  return openRegistryStore(true, keyPath, false, true, log);
}

MsCertStore* openOrCreateRegistryStoreCU(const char* keyPath, LogSink& log) {
  if (MsCertStore* store = openRegistryStore(false, keyPath, false, false, log)) return store;
  return openRegistryStore(false, keyPath, false, true, log);
}

MsCertStore* openToolkitRegistryStore(LogSink& log) { return openOrCreateRegistryStoreLM(kToolkitStoreKey, log); }

MsCertStore* openToolkitRegistryStoreEx(bool readOnly, LogSink& log) {
  if (MsCertStore* store = openRegistryStoreLM(kToolkitStoreKey, readOnly, log)) return store;
  return readOnly ? nullptr : openOrCreateRegistryStoreLM(kToolkitStoreKey, log);
}
