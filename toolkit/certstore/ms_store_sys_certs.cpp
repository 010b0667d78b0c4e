#include "toolkit/certstore/ms_store_sys_certs.h"

#include <new>
#include <string>

#include "toolkit/wincrypt/ms_cert_store.h"
#include "toolkit/core/log_sink.h"

namespace {

class MsSysCertsStore : public SysCertsStore {
 public:
  explicit MsSysCertsStore(MsCertStore* store) : m_store(store) {}
  ~MsSysCertsStore() override { delete m_store; }

  MsCertificate* findBySerialAndIssuerCn(const char* serial, const char* issuerCn, LogSink& log) override {
    return m_store->findCertBySerialAndIssuerCN(serial, issuerCn, log);
  }
  MsCertificate* findBySubjectKeyId(const char* skiBase64, bool preferSelfIssued, LogSink& log) override {
    return m_store->findCertBySubjectKeyId(skiBase64, preferSelfIssued, log);
  }
  MsCertificate* findByCommonName(const char* commonName, bool validOnly, LogSink& log) override {
    return m_store->findCertBySubjectPart("CN", commonName, !validOnly, false, log);
  }
  MsCertificate* findBySubjectPart(const char* part, const char* value, bool validOnly, LogSink& log) override {
    return m_store->findCertBySubjectPart(part, value, !validOnly, false, log);
  }
  MsCertificate* findByEmail(const char* email, bool validOnly, LogSink& log) override {
    if (MsCertificate* found = m_store->findCertBySubjectPart("E", email, !validOnly, false, log)) return found;
    return m_store->findCertByRfc822Name(email, !validOnly, false, log);
  }
  MsCertificate* findIssuerOf(MsCertificate& cert, LogSink& log) override { return m_store->msFindIssuer(cert, log); }
  MsCertificate* findByCnAndKeyId(const char* commonName, const ByteBuffer& keyId, bool acceptSelfIssued,
                                  LogSink& log) override {
    return m_store->findCertByCnAndKeyId(commonName, keyId, acceptSelfIssued, log);
  }

 private:
  MsCertStore* m_store;
};

}  // namespace

SysCertsStore* openMsSysCertsStore(bool localMachine, const char* storeName, LogSink& log) {
  if (!storeName) return nullptr;
  const std::string name = storeName;
  const std::u16string wide(name.begin(), name.end());
  MsCertStore* store = openCertStore(localMachine, wide.c_str(), true, log);
  if (!store) return nullptr;
  SysCertsStore* slot = new (std::nothrow) MsSysCertsStore(store);
  if (!slot) delete store;
  return slot;
}
