#pragma once
// SysCertsImpl: the set of certificates an object knows (the SysCerts of
// toolkit/pki/cert_stores.h), indexed by its CertRepository. Finders answer
// from the repository first and, on a miss, from the trusted-root registries
// or the Windows stores; what those yield is added to the set and then found
// in the repository. Lock order: the set, then its repository.
#include <cstdint>

#include "toolkit/certstore/cert_repository.h"
#include "toolkit/pki/cert_stores.h"

class CertMgr;
class MsCertificate;
class MultiString;

inline constexpr std::uint32_t kSysCertsTag = 0x522B9CF2u;

// One opened Windows store as the set searches it. Every finder gives the
// caller the CryptoAPI certificate it found (the caller's to delete), or
// null.
class SysCertsStore {
 public:
  virtual ~SysCertsStore() = default;
  virtual MsCertificate* findBySerialAndIssuerCn(const char* serial, const char* issuerCn, LogSink& log) = 0;
  // preferSelfIssued: a match whose authority key id equals its subject key
  // id wins over the first match.
  virtual MsCertificate* findBySubjectKeyId(const char* skiBase64, bool preferSelfIssued, LogSink& log) = 0;
  virtual MsCertificate* findByCommonName(const char* commonName, bool validOnly, LogSink& log) = 0;
  // part "DN" compares the whole labelled DN.
  virtual MsCertificate* findBySubjectPart(const char* part, const char* value, bool validOnly, LogSink& log) = 0;
  virtual MsCertificate* findByEmail(const char* email, bool validOnly, LogSink& log) = 0;
  // CryptoAPI's own issuer-of search.
  virtual MsCertificate* findIssuerOf(MsCertificate& cert, LogSink& log) = 0;
  // Subject holding the CN with that subject key id; acceptSelfIssued
  // clear skips a candidate issued by itself.
  virtual MsCertificate* findByCnAndKeyId(const char* commonName, const ByteBuffer& keyId, bool acceptSelfIssued,
                                          LogSink& log) = 0;
};

// Opens a system store ("MY", "ADDRESSBOOK", "CA", "ROOT") of the current
// user or the local machine, read-only; null when it cannot be opened.
using SysCertsStoreOpener = SysCertsStore* (*)(bool localMachine, const char* storeName, LogSink& log);
// The Windows-store layer installs its opener; without one every slot stays
// null and every Windows fallback finds nothing.
void setSysCertsStoreOpener(SysCertsStoreOpener opener);

class SysCertsImpl : public SysCerts {
 public:
  static SysCertsImpl* create();
  ~SysCertsImpl() override;
  SysCertsImpl(const SysCertsImpl&) = delete;
  SysCertsImpl& operator=(const SysCertsImpl&) = delete;

  // The store slots.
  enum Slot { kMyUser, kMyMachine, kAddressBookMachine, kAddressBookUser, kCaMachine, kCaUser, kRootMachine, kRootUser,
              kSlotCount };

  // The implementation behind a set (every set is one); null for null.
  static SysCertsImpl* of(SysCerts* set);
  bool isValidSet() const { return m_tag == kSysCertsTag; }
  CertRepository& repository() { return m_repository; }

  bool addCertificate_2(Certificate* cert, LogSink& log) override;
  bool addCertDer(const ByteBuffer& der, LogSink& log) override;
  bool addPkcs12(Pkcs12& pfx, CertHolder** primary, LogSink& log) override;
  bool addPfxSource(const ByteBuffer& der, const char* password, CertHolder** primary, LogSink& log) override;
  // Every certificate of the vault, in its order; always true.
  bool addCertVault(CertMgr& vault, LogSink& log);
  bool mergeSysCerts(SysCerts& other, LogSink& log) override;
  bool addFromTrustedRootsBySubjectDN(const char* subjectDnValues, LogSink& log) override;
  // Every root of the activated registry whose subject matches the Name,
  // else those of the system registry; true when one was added.
  bool addFromTrustedRootsByName(const ByteBuffer& nameDer, LogSink& log);

  std::int32_t numCerts() override;
  Certificate* certAt(std::int32_t index, LogSink& log) override;
  bool certDerAt(std::int32_t index, ByteBuffer& out) override;
  void certRepository(LogSink& log) override;

  Certificate* findBySubjectKeyId(const char* skiBase64, LogSink& log) override;
  Certificate* checkReplaceCaCert(const char* skiBase64, Certificate* cert, LogSink& log);
  Certificate* findBySubjectDN(const char* dnValues, const char* fullDn, bool skipPrivateKey,
                               LogSink& log) override;
  X509Cert* findBySubjectDN_x509(const char* dnValues, const char* fullDn, bool skipPrivateKey,
                                 LogSink& log) override;
  Certificate* findByEmailAddr(const char* email, bool skipPrivateKey, LogSink& log) override;
  Certificate* findCertificate(const char* serial, const char* issuerCn, const char* issuerDn, LogSink& log) override;
  X509Cert* findX509(const char* serial, const char* issuerCn, const char* issuerDn, LogSink& log) override;
  bool findPrivateKey(const char* serial, const char* issuerCn, const char* issuerDn, ByteBuffer& keyDer,
                      ByteBuffer* certDer, bool& notExportable, LogSink& log) override;
  bool findPrivateKeyBySubjectKeyId(const char* skiBase64, ByteBuffer& keyDer, ByteBuffer* certDer,
                                    bool& notExportable, LogSink& log) override;

  bool buildCertChain(Certificate* start, bool includeRoot, bool skipVerify, ObjectArray& chain, bool& reachedRoot,
                      LogSink& log) override;
  Certificate* sysCertsFindIssuer(Certificate* cert, bool skipPrivateKey, LogSink& log) override;
  bool msFindIssuer(Certificate* cert, bool skipPrivateKey, LogSink& log);
  bool msAddIssuer2(Certificate* cert, bool skipPrivateKey, LogSink& log);
  bool msAddIssuer1(Certificate* cert, bool skipPrivateKey, LogSink& log);

  // ---- The Windows-store search family (sys_certs_windows.cpp).
  MsCertificate* msFindMsCertBySerialAndIssuerCN(const char* serial, const char* issuerCn, LogSink& log);
  bool msAddCertBySerialAndIssuerCN(const char* serial, const char* issuerCn, MultiString& dnValues, MultiString& dn,
                                    LogSink& log);
  bool msFindCertBySubjectKeyId(bool rootsOnly, const char* skiBase64, LogSink& log);
  bool msFindByCommonName(const char* commonName, bool skipPrivateKey, MultiString& dnValues, MultiString& dn,
                          LogSink& log);
  bool msAddBySubjectPart(const char* part, const char* value, bool skipPrivateKey, LogSink& log);
  bool msFindByEmail(const char* email, bool skipPrivateKey, LogSink& log);
  // Takes msCert over.
  bool msAddCert(MsCertificate* msCert, bool skipPrivateKey, MultiString& dnValues, MultiString& dn, LogSink& log);

  // The store slots, opened in pairs, current user first.
  bool ensureMyStores(LogSink& log);
  bool ensureCaStores(LogSink& log);
  bool ensureRootStores(LogSink& log);
  bool ensureAddressBookStores(LogSink& log);

 private:
  SysCertsImpl() = default;
  friend SysCerts* ks_certstore_new_sys_certs();

  Certificate* copyWithKey(Certificate* cert);
  void ensurePair(Slot user, Slot machine, const char* name, LogSink& log);
  SysCertsStore* slot(Slot s) const { return m_stores[s]; }

  std::uint32_t m_tag = kSysCertsTag;
  CertRepository m_repository;
  SysCertsStore* m_stores[kSlotCount] = {};
};
