#include "toolkit/certstore/sys_certs.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <new>
#include <string>

#include "toolkit/certstore/cert_mgr.h"
#include "toolkit/certstore/ms_store_sys_certs.h"
#include "toolkit/certstore/trusted_root_registry.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/pkcs12.h"

namespace {

// The stand-in crypt32's system stores unless a caller installs another.
std::atomic<SysCertsStoreOpener> g_storeOpener{&openMsSysCertsStore};

// A holder deleted at scope exit.
struct HolderGuard {
  CertHolder* holder;
  ~HolderGuard() { delete holder; }
};

}  // namespace

extern "C" SysCerts* ks_certstore_new_sys_certs() { return new (std::nothrow) SysCertsImpl(); }

void setSysCertsStoreOpener(SysCertsStoreOpener opener) { g_storeOpener.store(opener, std::memory_order_release); }

SysCertsImpl* SysCertsImpl::create() { return static_cast<SysCertsImpl*>(ks_certstore_new_sys_certs()); }

SysCertsImpl* SysCertsImpl::of(SysCerts* set) {
  auto* impl = static_cast<SysCertsImpl*>(set);
  return impl && impl->isValidSet() ? impl : nullptr;
}

SysCertsImpl::~SysCertsImpl() {
  LockGuard lock(this);
  m_tag = 0;
  for (SysCertsStore*& store : m_stores) {
    delete store;
    store = nullptr;
  }
}

// ---- Feeding the set

bool SysCertsImpl::addCertificate_2(Certificate* cert, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "addCertificate_2");
  return m_repository.addCertificate_3(cert, log);
}

bool SysCertsImpl::addCertDer(const ByteBuffer& der, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "addCertDer");
  // Parsed quietly; only a failure is parsed again on the caller's log, to
  // record why.
  NullLog quiet;
  HolderGuard temp{CertHolder::newFromDer(der.getData(), der.getSize(), nullptr, log)};
  Certificate* cert = temp.holder ? temp.holder->getCertificate(quiet) : nullptr;
  if (temp.holder && !cert) {
    HolderGuard again{CertHolder::newFromDer(der.getData(), der.getSize(), nullptr, log)};
    if (again.holder) again.holder->getCertificate(log);
  }
  return cert && m_repository.addCertificate_3(cert, log);
}

bool SysCertsImpl::addPkcs12(Pkcs12& pfx, CertHolder** primary, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "addPkcs12");
  if (primary) *primary = nullptr;
  const std::int32_t n = pfx.numCerts();
  log.logDataInt("numCerts", n);
  CertHolder* chosen = nullptr;
  NullLog quiet;
  for (std::int32_t i = 0; i < n; ++i) {
    Certificate* cert = pfx.certAt(i, log);
    if (!cert) continue;
    if (!m_repository.addCertificate_3(cert, log)) {
      log.logError("Failed to add certificate.");
      delete chosen;
      return false;
    }
    if (!chosen && primary && cert->hasPrivateKey(false, quiet)) chosen = CertHolder::newFromCertificate(cert, log);
  }
  if (primary) {
    if (!chosen && n > 0) {
      if (Certificate* first = pfx.certAt(0, log)) chosen = CertHolder::newFromCertificate(first, log);
    }
    *primary = chosen;
  }
  return true;
}

bool SysCertsImpl::addPfxSource(const ByteBuffer& der, const char* password, CertHolder** primary, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "addPfxSource");
  if (der.isEmpty()) return false;
  if (primary) *primary = nullptr;
  Pkcs12 pfx;
  bool systemCrypto = false;
  if (!pfx.pkcs12FromDb(der, password, systemCrypto, log)) {
    log.logError("Failed to load and parse PCKS12.");
    return false;
  }
  return addPkcs12(pfx, primary, log);
}

bool SysCertsImpl::addCertVault(CertMgr& vault, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "addCertVault");
  const std::int32_t n = vault.numCerts();
  for (std::int32_t i = 0; i < n; ++i) {
    CertHolder* holder = vault.certAt(i, log);
    if (Certificate* cert = holder ? holder->getCertificate(log) : nullptr) m_repository.addCertificate_3(cert, log);
    delete holder;
  }
  return true;
}

bool SysCertsImpl::mergeSysCerts(SysCerts& other, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "mergeSysCerts");
  SysCertsImpl* source = of(&other);
  if (source == this) return true;
  if (!source) return false;
  return m_repository.mergeFrom(source->m_repository, log);
}

bool SysCertsImpl::addFromTrustedRootsBySubjectDN(const char* subjectDnValues, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "addFromTrustedRootsBySubjectDN");
  if (!subjectDnValues) return false;
  if (log.verbose()) log.logData("subjectDN", subjectDnValues);
  ByteBuffer der;
  bool noSet = false;
  if (!trustedRootsFindBySubjectDN(subjectDnValues, der, noSet) || der.isEmpty()) {
    der.clear();
    if (!sysTrustedRootsFindBySubjectDN(subjectDnValues, der) || der.isEmpty()) return false;
  }
  HolderGuard temp{CertHolder::newFromDer(der.getData(), der.getSize(), nullptr, log)};
  if (!temp.holder) return false;
  return m_repository.addCertificate_3(temp.holder->getCertificate(log), log);
}

bool SysCertsImpl::addFromTrustedRootsByName(const ByteBuffer& nameDer, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "addFromTrustedRootsByName");
  ObjectArray ders;
  ders.ownsElements = 1;
  bool noSet = false;
  if (!trustedRootsFindBySubjectName(nameDer.getData(), nameDer.getSize(), ders, noSet) || ders.size() == 0) {
    ders.deleteAll();
    if (!sysTrustedRootsFindBySubjectName(nameDer.getData(), nameDer.getSize(), ders)) return false;
  }
  bool added = false;
  for (std::int32_t i = 0; i < ders.size(); ++i) {
    const auto* der = static_cast<const ByteBuffer*>(ders.at(i));
    HolderGuard temp{CertHolder::newFromDer(der->getData(), der->getSize(), nullptr, log)};
    Certificate* cert = temp.holder ? temp.holder->getCertificate(log) : nullptr;
    if (cert && m_repository.addCertificate_3(cert, log)) added = true;
  }
  return added;
}

// ---- Reading the set

std::int32_t SysCertsImpl::numCerts() {
  LockGuard lock(this);
  return m_repository.numCerts();
}

Certificate* SysCertsImpl::certAt(std::int32_t index, LogSink& log) {
  LockGuard lock(this);
  return m_repository.certAt(index, log);
}

bool SysCertsImpl::certDerAt(std::int32_t index, ByteBuffer& out) {
  LockGuard lock(this);
  out.clear();
  NullLog quiet;
  Certificate* cert = m_repository.certAt(index, quiet);
  return cert && cert->appendDer(out);
}

void SysCertsImpl::certRepository(LogSink& log) { m_repository.certRepository(log); }

// ---- Finders

Certificate* SysCertsImpl::findBySubjectKeyId(const char* skiBase64, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "findBySubjectKeyId");
  if (!skiBase64 || !*skiBase64) return nullptr;
  if (Certificate* cert = m_repository.crpFindBySubjectKeyId(skiBase64, log))
    return checkReplaceCaCert(skiBase64, cert, log);
  if (!msFindCertBySubjectKeyId(false, skiBase64, log)) return nullptr;
  return m_repository.crpFindBySubjectKeyId(skiBase64, log);
}

namespace {

// Subject names that say "I am a CA" in the ways roots are usually named.
bool namedLikeCa(const std::string& cn) {
  auto endsWith = [&](const char* tail) {
    const std::string t(tail);
    return cn.size() >= t.size() && cn.compare(cn.size() - t.size(), t.size(), t) == 0;
  };
  return endsWith(" CA") || endsWith("CA Root") || cn.find("Certification Authority") != std::string::npos ||
         cn.find("Primary Root") != std::string::npos;
}

}  // namespace

Certificate* SysCertsImpl::checkReplaceCaCert(const char* skiBase64, Certificate* cert, LogSink& log) {
  LogContextGuard context(&log, "checkReplaceCaCert");
  if (!cert || !skiBase64) return cert;
  NullLog quiet;
  ByteBuffer ski;
  ski.appendEncoded(skiBase64, "base64");
  ByteBuffer aki;
  cert->getAuthorityKeyId(aki, nullptr, quiet);
  if (ski.equals(aki)) return cert;
  MultiString cnText;
  cert->getSubjectPart("CN", cnText, quiet);
  const std::string cn = cnText.getUtf8() ? cnText.getUtf8() : "";
  if (!namedLikeCa(cn)) return cert;
  log.logData("xCN", cn.c_str());
  log.logDataHex("subjectKeyId_hex", ski.getData(), ski.getSize());
  log.logDataHex("authKeyId_hex", aki.getData(), aki.getSize());
  if (msFindCertBySubjectKeyId(true, skiBase64, log)) {
    if (Certificate* root = m_repository.crpFindBySubjectKeyId(skiBase64, log)) return root;
  }
  return cert;
}

Certificate* SysCertsImpl::findBySubjectDN(const char* dnValues, const char* fullDn, bool skipPrivateKey,
                                           LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "findBySubjectDN");
  Certificate* found = nullptr;
  if (dnValues && *dnValues) {
    found = m_repository.crpFindBySubjectDN(dnValues, log);
    if (!found && addFromTrustedRootsBySubjectDN(dnValues, log)) found = m_repository.crpFindBySubjectDN(dnValues, log);
    if (found) return found;
  }
  if (fullDn && *fullDn && msAddBySubjectPart("DN", fullDn, skipPrivateKey, log) && dnValues)
    found = m_repository.crpFindBySubjectDN(dnValues, log);
  return found;
}

X509Cert* SysCertsImpl::findBySubjectDN_x509(const char* dnValues, const char* fullDn, bool skipPrivateKey,
                                             LogSink& log) {
  LockGuard lock(this);
  Certificate* cert = findBySubjectDN(dnValues, fullDn, skipPrivateKey, log);
  return cert ? cert->x509() : nullptr;
}

Certificate* SysCertsImpl::findByEmailAddr(const char* email, bool skipPrivateKey, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "findByEmailAddr");
  std::string lower = email ? email : "";
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  MultiString address(lower.c_str());
  if (Certificate* cert = m_repository.crpFindByEmailAddr(address, log)) return cert;
  if (lower.empty() || !msFindByEmail(lower.c_str(), skipPrivateKey, log)) return nullptr;
  return m_repository.crpFindByEmailAddr(address, log);
}

Certificate* SysCertsImpl::findCertificate(const char* serial, const char* issuerCn, const char* issuerDn,
                                           LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "findCertificate");
  if (!serial) return nullptr;
  if (Certificate* cert = m_repository.findCertB(serial, issuerCn, issuerDn, log)) return cert;
  MultiString dnValues, dn;
  if (issuerCn && msAddCertBySerialAndIssuerCN(serial, issuerCn, dnValues, dn, log)) {
    if (Certificate* cert = m_repository.findCertB(serial, issuerCn, issuerDn, log)) return cert;
  }
  if (issuerDn && msAddCertBySerialAndIssuerCN(serial, issuerDn, dnValues, dn, log))
    return m_repository.findCertB(serial, issuerCn, issuerDn, log);
  return nullptr;
}

X509Cert* SysCertsImpl::findX509(const char* serial, const char* issuerCn, const char* issuerDn, LogSink& log) {
  LockGuard lock(this);
  Certificate* cert = findCertificate(serial, issuerCn, issuerDn, log);
  return cert ? cert->x509() : nullptr;
}

namespace {

void startKeyOutputs(ByteBuffer& keyDer, ByteBuffer* certDer, bool& notExportable) {
  notExportable = false;
  keyDer.setSecure(true);
  keyDer.secureClear();
  if (certDer) certDer->clear();
}

}  // namespace

// The key id entry names the copy of a certificate added last, which may
// lack the key that an earlier copy (the one under its serial and issuer)
// brought; that copy is asked then.
Certificate* SysCertsImpl::copyWithKey(Certificate* cert) {
  NullLog quiet;
  if (!cert || cert->hasPrivateKey(false, quiet)) return cert;
  MultiString serial, issuerCn, issuerDn;
  if (!cert->getSerialNumber(serial, quiet)) return cert;
  cert->getIssuerPart("CN", issuerCn, quiet);
  cert->getIssuerDnValues(issuerDn, quiet);
  Certificate* stored = m_repository.findCertB(serial.getUtf8(), issuerCn.isEmpty() ? nullptr : issuerCn.getUtf8(),
                                               issuerDn.getUtf8(), quiet);
  return stored && stored->hasPrivateKey(false, quiet) ? stored : cert;
}

namespace {

bool keyOf(Certificate& cert, ByteBuffer& keyDer, ByteBuffer* certDer, bool& notExportable, LogSink& log) {
  if (!certGetPrivateKeyAsDER(cert, keyDer, notExportable, log)) {
    log.logInfo("No private key available.");
    return false;
  }
  return !certDer || cert.appendDer(*certDer);
}

}  // namespace

bool SysCertsImpl::findPrivateKey(const char* serial, const char* issuerCn, const char* issuerDn, ByteBuffer& keyDer,
                                  ByteBuffer* certDer, bool& notExportable, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "findPrivateKey");
  startKeyOutputs(keyDer, certDer, notExportable);
  Certificate* cert = findCertificate(serial, issuerCn, issuerDn, log);
  if (!cert) {
    if (log.verbose()) log.logInfo("Did not find matching certificate here..");
    return false;
  }
  const bool found = keyOf(*cert, keyDer, certDer, notExportable, log);
  if (log.verbose()) log.logDataInt("foundPrivateKey", found ? 1 : 0);
  return found;
}

bool SysCertsImpl::findPrivateKeyBySubjectKeyId(const char* skiBase64, ByteBuffer& keyDer, ByteBuffer* certDer,
                                                bool& notExportable, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "findPrivateKeyBySubjectKeyId");
  startKeyOutputs(keyDer, certDer, notExportable);
  Certificate* cert = copyWithKey(findBySubjectKeyId(skiBase64, log));
  return cert && keyOf(*cert, keyDer, certDer, notExportable, log);
}

// ---- The store slots

void SysCertsImpl::ensurePair(Slot user, Slot machine, const char* name, LogSink& log) {
  SysCertsStoreOpener opener = g_storeOpener.load(std::memory_order_acquire);
  if (!opener) return;
  if (!m_stores[user]) m_stores[user] = opener(false, name, log);
  if (!m_stores[machine]) m_stores[machine] = opener(true, name, log);
}

bool SysCertsImpl::ensureMyStores(LogSink& log) {
  ensurePair(kMyUser, kMyMachine, "MY", log);
  return true;
}

bool SysCertsImpl::ensureCaStores(LogSink& log) {
  ensurePair(kCaUser, kCaMachine, "CA", log);
  return true;
}

bool SysCertsImpl::ensureRootStores(LogSink& log) {
  ensurePair(kRootUser, kRootMachine, "ROOT", log);
  return true;
}

bool SysCertsImpl::ensureAddressBookStores(LogSink& log) {
  ensurePair(kAddressBookUser, kAddressBookMachine, "ADDRESSBOOK", log);
  return true;
}
