#pragma once
// MsCertStore: an opened Windows certificate store (a system store of the
// current user or the local machine, a registry store, a file store or a
// memory store), searched, changed and saved through the CryptoAPI binding.
//
// Every search answers with a new MsCertificate that owns the found
// context, or null; the names, serials, e-mail names, key identifiers,
// usages and validity it compares are the context functions of
// ms_certificate.h.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/crypt32/win_crypt32_system_stores.h"
#include "toolkit/wincrypt/ms_certificate.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"

class FileHandle;
class LogSink;

class MsCertStore : public ObjectBase {
 public:
  // Takes over the handle; null when memory is short.
  static MsCertStore* create(HCERTSTORE store, bool deleteKeysOnClose);
  ~MsCertStore() override;
  MsCertStore(const MsCertStore&) = delete;
  MsCertStore& operator=(const MsCertStore&) = delete;

  MsCertStore* duplicate(LogSink& log);
  bool isFileStore() const { return m_isFileStore; }
  bool isSystemStore() const { return m_isSystemStore; }
  bool isMemoryStore() const { return m_isMemoryStore; }
  void getFilePath(CharBuilder& out) const;
  void getStoreLocation(CharBuilder& out) const;
  HCERTSTORE getStoreHandle() const { return m_store; }
  void closeStore();

  // Enumeration.
  std::int32_t countCertificates();
  // A new MsCertificate over a duplicate of every context, in store order.
  void appendAllCertificates(std::vector<MsCertificate*>& out);
  MsCertificate* certificateAt(std::int32_t index);
  void listCertificates(LogSink& log);

  // Searches.
  MsCertificate* findCertBySerialAndIssuerCN(const char* serialHex, const char* issuer, LogSink& log);
  MsCertificate* findCertBySerialAndIssuerDN(const char* serialHex, const char* issuerDn, LogSink& log);
  MsCertificate* findCertBySerialHex(const char* serialHex);
  MsCertificate* findCertBySubjectUniqueId(const std::uint8_t* bytes, std::uint32_t length);
  MsCertificate* findCertBySha1Thumbprint(const char* hex, LogSink& log);
  // The key-container name of the key-provider information, compared
  // exactly.
  MsCertificate* findCertByKeyContainer(const char* containerName);
  MsCertificate* findCertBySubjectPart(const char* part, const char* value, bool expiredOnly, bool secureEmailOnly,
                                       LogSink& log);
  MsCertificate* findCertBySubjectPartAnyExpiry(const char* part, const char* value, LogSink& log);
  MsCertificate* findCertByCommonName(const char* value, LogSink& log);
  MsCertificate* findCertByOrganization(const char* value, LogSink& log);
  MsCertificate* findCertByEmail(const char* value, LogSink& log);
  MsCertificate* findCertBySubjectAnyPart(const char* value, LogSink& log);
  MsCertificate* findCertByRfc822Name(const char* address, bool expiredOnly, bool secureEmailOnly, LogSink& log);
  MsCertificate* findCertForSecureEmail(const char* address, LogSink& log);
  MsCertificate* secureEmailCertAt(std::int32_t index, std::int32_t& count, LogSink& log);
  MsCertificate* findCertBySubjectKeyId(const char* keyIdBase64, bool preferSelfSigned, LogSink& log);
  MsCertificate* findCertByCnAndKeyId(const char* commonName, const ByteBuffer& keyId,
                                      bool allowSelfIssued, LogSink& log);

  // CryptoAPI's issuer-of search over the subject's context.
  MsCertificate* msFindIssuer(MsCertificate& subject, LogSink& log);
  // The certificate with the issuer and serial number of `certId`; the
  // bare context is the caller's to release.
  MsCertificate* getSubjectCertificate(CERT_INFO* certId);
  PCCERT_CONTEXT getSubjectCertContext(CERT_INFO* certId);

  // Changes.
  bool addEncodedCertificateUtf8(const char* path, LogSink& log);
  bool csAddCertificate(MsCertificate* cert, LogSink& log);
  // Adds (replacing) and links the copy in the store to the named key
  // container of "Microsoft Base Cryptographic Provider v1.0"; not saved.
  bool addCertWithPrivateKey(MsCertificate* cert, const char* containerName, bool machineKeyset, LogSink& log);
  bool removeCertificate(MsCertificate* cert, LogSink& log);
  bool saveCertStore(LogSink& log);

 private:
  friend MsCertStore* openFileStoreImpl(const char* path, bool readOnly, bool create, LogSink& log);
  friend MsCertStore* adoptSystemStore(HCERTSTORE handle, bool localMachine, LogSink& log);
  friend MsCertStore* createMemoryStore(LogSink& log);
  friend MsCertStore* openRegistryStore(bool localMachine, const char* keyPath, bool readOnly, bool create,
                                        LogSink& log);

  MsCertStore(HCERTSTORE store, bool deleteKeysOnClose) : m_store(store), m_deleteKeysOnClose(deleteKeysOnClose) {}

  // The first context, in store order, that passes the test, handed to a
  // new MsCertificate. Null for a closed store.
  MsCertificate* firstWhere(const std::function<bool(PCCERT_CONTEXT)>& test, LogSink& log);
  static MsCertificate* wrap(PCCERT_CONTEXT context, LogSink& log);

  HCERTSTORE m_store;
  bool m_isFileStore = false;
  CharBuilder m_filePath;
  FileHandle* m_file = nullptr;
  bool m_isSystemStore = false;
  CharBuilder m_location;
  bool m_isMemoryStore = false;
  bool m_deleteKeysOnClose;
};

// Openers: a new store the caller deletes, or null (the last Windows error
// logged when the store itself cannot be opened).
MsCertStore* openCertStore(bool localMachine, const char16_t* name, bool readOnly, LogSink& log);
MsCertStore* openCurrentUserMyStore(bool readOnly, LogSink& log);
MsCertStore* openLocalMachineMyStore(bool readOnly, LogSink& log);
MsCertStore* openAuthRootStore(bool readOnly, LogSink& log);
MsCertStore* createMemoryStore(LogSink& log);
MsCertStore* openFileStore(const char* utf8Path, bool readOnly, LogSink& log);
MsCertStore* createFileStore(const char* utf8Path, LogSink& log);
MsCertStore* openRegistryStoreLM(const char* keyPath, bool readOnly, LogSink& log);
MsCertStore* openRegistryStoreCU(const char* keyPath, bool readOnly, LogSink& log);
MsCertStore* openOrCreateRegistryStoreLM(const char* keyPath, LogSink& log);
MsCertStore* openOrCreateRegistryStoreCU(const char* keyPath, LogSink& log);
// "Software/Vexmoor/SystemCertificates" under the local machine.
MsCertStore* openToolkitRegistryStore(LogSink& log);
MsCertStore* openToolkitRegistryStoreEx(bool readOnly, LogSink& log);
