#pragma once
// MsCertStore: an opened Windows certificate store (a system store of the
// current user or the local machine, a registry store, a file store or a
// memory store), searched, changed and saved through the CryptoAPI binding.
//
// A search answers with a certificate context the caller owns (release it
// with CertFreeCertificateContext) or null. What a search reads of a
// certificate (its names, serial, e-mail, key identifiers, usages and
// validity) comes from the context reader installed by the certificate
// layer; without one, every search that needs it finds nothing.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win_crypt32_system_stores.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_base.h"

class FileHandle;
class LogSink;

// The questions a store search puts to a certificate context. Texts are
// utf-8: names in the X.500 form ("CN=a, O=b", ", ST=" for the state),
// serials as lower-case hex of the big-endian bytes as stored (a leading
// "00" kept).
class MsCertContextReader {
 public:
  virtual ~MsCertContextReader() = default;
  virtual bool issuerDnText(PCCERT_CONTEXT cert, std::string& out) = 0;
  virtual bool subjectDnText(PCCERT_CONTEXT cert, std::string& out) = 0;
  virtual bool serialText(PCCERT_CONTEXT cert, std::string& out) = 0;
  virtual bool firstRfc822Name(PCCERT_CONTEXT cert, std::string& out) = 0;
  virtual bool subjectUniqueId(PCCERT_CONTEXT cert, std::vector<std::uint8_t>& out) = 0;
  // Either stays empty when absent.
  virtual void keyIdentifiers(PCCERT_CONTEXT cert, std::vector<std::uint8_t>& subjectKeyId,
                              std::vector<std::uint8_t>& authorityKeyId) = 0;
  virtual void emailProtectionUsage(PCCERT_CONTEXT cert, bool& hasEku, bool& allowsEmail) = 0;
  // Now (UTC) after NotAfter or before NotBefore; true without a context.
  virtual bool isOutsideValidity(PCCERT_CONTEXT cert) = 0;
};

// The process-wide reader (not owned); null removes it.
void setMsCertContextReader(MsCertContextReader* reader);
MsCertContextReader* msCertContextReader();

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
  // Duplicates of every context, in store order.
  void appendAllCertificates(std::vector<PCCERT_CONTEXT>& out);
  PCCERT_CONTEXT certificateAt(std::int32_t index);
  void listCertificates(LogSink& log);

  // Searches.
  PCCERT_CONTEXT findCertBySerialAndIssuerCN(const char* serialHex, const char* issuer, LogSink& log);
  PCCERT_CONTEXT findCertBySerialAndIssuerDN(const char* serialHex, const char* issuerDn, LogSink& log);
  PCCERT_CONTEXT findCertBySerialHex(const char* serialHex);
  PCCERT_CONTEXT findCertBySubjectUniqueId(const std::uint8_t* bytes, std::uint32_t length);
  PCCERT_CONTEXT findCertBySha1Thumbprint(const char* hex, LogSink& log);
  PCCERT_CONTEXT findCertBySubjectPart(const char* part, const char* value, bool expiredOnly, bool secureEmailOnly,
                                       LogSink& log);
  PCCERT_CONTEXT findCertBySubjectPartAnyExpiry(const char* part, const char* value, LogSink& log);
  PCCERT_CONTEXT findCertByCommonName(const char* value, LogSink& log);
  PCCERT_CONTEXT findCertByOrganization(const char* value, LogSink& log);
  PCCERT_CONTEXT findCertByEmail(const char* value, LogSink& log);
  PCCERT_CONTEXT findCertBySubjectAnyPart(const char* value, LogSink& log);
  PCCERT_CONTEXT findCertByRfc822Name(const char* address, bool expiredOnly, bool secureEmailOnly, LogSink& log);
  PCCERT_CONTEXT findCertForSecureEmail(const char* address, LogSink& log);
  PCCERT_CONTEXT secureEmailCertAt(std::int32_t index, std::int32_t& count, LogSink& log);
  PCCERT_CONTEXT findCertBySubjectKeyId(const char* keyIdBase64, bool preferSelfSigned, LogSink& log);
  PCCERT_CONTEXT findCertByCnAndKeyId(const char* commonName, const std::vector<std::uint8_t>& keyId,
                                      bool allowSelfIssued, LogSink& log);

  // Changes.
  bool addEncodedCertificateUtf8(const char* path, LogSink& log);
  bool csAddCertificate(PCCERT_CONTEXT cert, LogSink& log);
  bool removeCertificate(PCCERT_CONTEXT cert, LogSink& log);
  bool saveCertStore(LogSink& log);

 private:
  friend MsCertStore* openFileStoreImpl(const char* path, bool readOnly, bool create, LogSink& log);
  friend MsCertStore* openCertStore(bool localMachine, const char16_t* name, bool readOnly, LogSink& log);
  friend MsCertStore* createMemoryStore(LogSink& log);
  friend MsCertStore* openRegistryStore(bool localMachine, const char* keyPath, bool readOnly, bool create,
                                        LogSink& log);

  MsCertStore(HCERTSTORE store, bool deleteKeysOnClose) : m_store(store), m_deleteKeysOnClose(deleteKeysOnClose) {}

  // The first context, in store order, that passes the test; the caller
  // owns it. Null for a closed store.
  PCCERT_CONTEXT firstWhere(const std::function<bool(PCCERT_CONTEXT)>& test, LogSink& log);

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
