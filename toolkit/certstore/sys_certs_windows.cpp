// The set's Windows-store fallbacks: each search opens the stores it needs,
// visits them in a fixed order, stops at the first hit and adds it to the
// set. A store slot that is not open is skipped.
#include <cstring>

#include "toolkit/certstore/sys_certs.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/ms_certificate.h"

namespace {

struct StoreVisit {
  int slot;
  const char* name;  // as the log lines name the store
};

void matchLine(LogSink& log, bool found, const char* store) {
  if (!log.verbose()) return;
  CharBuilder line;
  line.append(found ? "Found match in " : "No match found in ");
  line.append(store);
  line.append(" certificate store.");
  log.logInfo(line.getString());
}

}  // namespace

bool SysCertsImpl::msAddCert(MsCertificate* msCert, bool skipPrivateKey, MultiString& dnValues, MultiString& dn,
                             LogSink& log) {
  LogContextGuard context(&log, "msAddCert");
  if (!msCert) {
    log.logError("no msCert");
    return false;
  }
  dnValues.clear();
  dn.clear();
  Certificate* cert = createFromMsCert(msCert, skipPrivateKey, log);
  CertHolder* holder = cert ? CertHolder::newFromCertificate(cert, log) : nullptr;
  if (!holder) {
    if (cert) {
      cert->incRef();
      cert->decRef();
    }
    log.logError("no pHolder");
    return false;
  }
  NullLog quiet;
  cert->getSubjectDnValues(dnValues, quiet);
  cert->getSubjectDN(dn, quiet);
  const bool added = addCertificate_2(cert, log);
  delete holder;
  return added;
}

MsCertificate* SysCertsImpl::msFindMsCertBySerialAndIssuerCN(const char* serial, const char* issuerCn, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "msFindMsCertBySerialAndIssuerCN");
  if (!serial || !issuerCn) return nullptr;
  if (log.verbose()) {
    log.logData("certSerialNumber", serial);
    log.logData("certIssuerCN", issuerCn);
  }
  ensureMyStores(log);
  ensureAddressBookStores(log);
  ensureCaStores(log);
  ensureRootStores(log);
  static const StoreVisit kOrder[] = {
      {kMyUser, "MY current-user"},         {kMyMachine, "MY local-machine"},
      {kAddressBookUser, "AddressBook current-user"}, {kAddressBookMachine, "AddressBook local-machine"},
      {kCaUser, "CA current-user"},         {kCaMachine, "CA local-machine"},
      {kRootUser, "ROOT current-user"},     {kRootMachine, "ROOT local-machine"}};
  for (const StoreVisit& visit : kOrder) {
    SysCertsStore* store = slot(static_cast<Slot>(visit.slot));
    if (!store) continue;
    MsCertificate* found = store->findBySerialAndIssuerCn(serial, issuerCn, log);
    matchLine(log, found != nullptr, visit.name);
    if (found) return found;
  }
  return nullptr;
}

bool SysCertsImpl::msAddCertBySerialAndIssuerCN(const char* serial, const char* issuerCn, MultiString& dnValues,
                                                MultiString& dn, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "msAddCertBySerialAndIssuerCN");
  MsCertificate* found = msFindMsCertBySerialAndIssuerCN(serial, issuerCn, log);
  return found && msAddCert(found, true, dnValues, dn, log);
}

bool SysCertsImpl::msFindCertBySubjectKeyId(bool rootsOnly, const char* skiBase64, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "msFindCertBySubjectKeyId");
  if (!skiBase64 || !*skiBase64) return false;
  if (log.verbose()) log.logData("subjectKeyId", skiBase64);
  if (!rootsOnly) {
    ensureMyStores(log);
    ensureAddressBookStores(log);
    ensureCaStores(log);
  }
  ensureRootStores(log);
  static const StoreVisit kAll[] = {
      {kMyUser, "MY current-user"},         {kMyMachine, "MY local-machine"},
      {kAddressBookUser, "AddressBook current-user"}, {kAddressBookMachine, "AddressBook local-machine"},
      {kCaUser, "CA current-user"},         {kCaMachine, "CA local-machine"},
      {kRootUser, "ROOT current-user"},     {kRootMachine, "ROOT local-machine"}};
  const StoreVisit* begin = rootsOnly ? kAll + 6 : kAll;
  for (const StoreVisit* visit = begin; visit != kAll + 8; ++visit) {
    SysCertsStore* store = slot(static_cast<Slot>(visit->slot));
    if (!store) continue;
    const bool caOrRoot = visit->slot == kCaUser || visit->slot == kCaMachine || visit->slot == kRootUser ||
                          visit->slot == kRootMachine;
    MsCertificate* found = store->findBySubjectKeyId(skiBase64, caOrRoot, log);
    matchLine(log, found != nullptr, visit->name);
    if (!found) continue;
    MultiString dnValues, dn;
    return msAddCert(found, true, dnValues, dn, log);
  }
  return false;
}

bool SysCertsImpl::msFindByCommonName(const char* commonName, bool skipPrivateKey, MultiString& dnValues,
                                      MultiString& dn, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "msFindByCommonName");
  dnValues.clear();
  dn.clear();
  if (!commonName || !*commonName) return false;
  ensureMyStores(log);
  ensureAddressBookStores(log);
  ensureCaStores(log);
  ensureRootStores(log);
  static const StoreVisit kOrder[] = {
      {kMyUser, "CurrentUser_MY"},   {kMyMachine, "LocalMachine_MY"},  {kAddressBookUser, "CurrentUser_ADDRESSBOOK"},
      {kAddressBookMachine, "LocalMachine_ADDRESSBOOK"},               {kCaUser, "CurrentUser_CA"},
      {kCaMachine, "LocalMachine_CA"}, {kRootUser, "CurrentUser_ROOT"}, {kRootMachine, "LocalMachine_ROOT"}};
  for (const StoreVisit& visit : kOrder) {
    SysCertsStore* store = slot(static_cast<Slot>(visit.slot));
    if (!store) continue;
    LogContextGuard storeContext(log.verbose() ? &log : nullptr, visit.name);
    MsCertificate* found = store->findByCommonName(commonName, true, log);
    if (!found) found = store->findByCommonName(commonName, false, log);
    if (!found) continue;
    if (log.verbose()) log.logInfo("found certificate.");
    if (msAddCert(found, skipPrivateKey, dnValues, dn, log)) return true;
  }
  return false;
}

bool SysCertsImpl::msAddBySubjectPart(const char* part, const char* value, bool skipPrivateKey, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "msAddBySubjectPart");
  if (!part || !value || !*value) return false;
  ensureMyStores(log);
  ensureCaStores(log);
  ensureRootStores(log);
  struct PartVisit {
    int slot;
    const char* context;
    const char* found;
  };
  static const PartVisit kOrder[] = {
      {kMyUser, "CurrentUserMyCertStore", "Found cert in CurrentUser/MY"},
      {kMyMachine, "LocalMachineMyCertStore", "Found cert in LocalMachine/MY"},
      {kCaUser, "CurrentUserCaCertStore", "Found cert in CurrentUser/CA"},
      {kCaMachine, "LocalMachineCaCertStore", "Found cert in LocalMachine/CA"},
      {kRootUser, "CurrentUserRootCertStore", "Found cert in CurrentUser/ROOT"},
      {kRootMachine, "LocalMachineRootCertStore", "Found cert in LocalMachine/ROOT"}};
  NullLog quiet;
  LogSink& searchLog = log.verbose() ? log : quiet;
  for (const PartVisit& visit : kOrder) {
    SysCertsStore* store = slot(static_cast<Slot>(visit.slot));
    if (!store) continue;
    LogContextGuard storeContext(log.verbose() ? &log : nullptr, visit.context);
    MsCertificate* found = store->findBySubjectPart(part, value, true, searchLog);
    if (!found) found = store->findBySubjectPart(part, value, false, searchLog);
    if (!found) continue;
    if (log.verbose()) log.logInfo(visit.found);
    MultiString dnValues, dn;
    return msAddCert(found, skipPrivateKey, dnValues, dn, log);
  }
  return false;
}

bool SysCertsImpl::msFindByEmail(const char* email, bool skipPrivateKey, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "msFindByEmail");
  if (!email || !*email) return false;
  ensureMyStores(log);
  ensureAddressBookStores(log);
  static const int kOrder[] = {kMyUser, kMyMachine, kAddressBookUser, kAddressBookMachine};
  for (int s : kOrder) {
    SysCertsStore* store = slot(static_cast<Slot>(s));
    if (!store) continue;
    MsCertificate* found = store->findByEmail(email, true, log);
    if (!found) found = store->findByEmail(email, false, log);
    if (!found) continue;
    MultiString dnValues, dn;
    const bool added = msAddCert(found, skipPrivateKey, dnValues, dn, log);
    if (s == kMyUser || s == kAddressBookUser) log.logData("subjectDN", dn.getUtf8());
    return added;
  }
  return false;
}

// ---- Issuer searches

namespace {

struct IssuerVisit {
  int slot;
  const char* found2;  // msAddIssuer2's line
  const char* found1;  // msAddIssuer1's line
  bool rootOrMy;       // self-issued candidates are accepted here
};

const IssuerVisit kIssuerOrder[] = {
    {SysCertsImpl::kCaUser, "Found issuer in CA current-user cert store.", "Found issuer in CA current-user cert store.", false},
    {SysCertsImpl::kCaMachine, "Found issuer in CA local-machine cert store.", "Found issuer in CA local-machine cert store.", false},
    {SysCertsImpl::kRootUser, "Found issuer in ROOT current-user cert store..", "Found issuer in ROOT current-user cert store.", true},
    {SysCertsImpl::kRootMachine, "Found issuer in ROOT local-machine cert store..", "Found issuer in ROOT local-machine cert store.", true},
    {SysCertsImpl::kMyUser, "Found issuer in MY current-user cert store.", "Found issuer in MY current-user cert store.", true},
    {SysCertsImpl::kMyMachine, "Found issuer in MY local-machine cert store.", "Found issuer in MY local-machine cert store.", true},
    {SysCertsImpl::kAddressBookUser, "Found issuer in AddressBook current-user cert store.", "Found issuer in AddressBook current-user cert store.",
     false},
    {SysCertsImpl::kAddressBookMachine, "Found issuer in AddressBook local-machine cert store.",
     "Found issuer in AddressBook local-machine cert store.", false}};


}  // namespace

bool SysCertsImpl::msFindIssuer(Certificate* cert, bool skipPrivateKey, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "msFindIssuer");
  if (msAddIssuer2(cert, skipPrivateKey, log)) {
    if (log.verbose()) log.logDataInt("success", 1);
    return true;
  }
  const bool found = msAddIssuer1(cert, skipPrivateKey, log);
  if (log.verbose()) log.logDataInt("success", found ? 1 : 0);
  return found;
}


bool SysCertsImpl::msAddIssuer2(Certificate* cert, bool skipPrivateKey, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "msAddIssuer2");
  MsCertificate* ms = cert ? cert->getMsCertificate(log) : nullptr;
  if (!ms) return false;
  NullLog quiet;
  if (log.verbose()) {
    MultiString dn;
    cert->getSubjectDN(dn, quiet);
    log.logData("FindIssuerForCertDN", dn.getUtf8());
  }
  ensureCaStores(log);
  ensureRootStores(log);
  ensureMyStores(log);
  ensureAddressBookStores(log);
  for (const IssuerVisit& visit : kIssuerOrder) {
    SysCertsStore* store = slot(static_cast<Slot>(visit.slot));
    if (!store) continue;
    MsCertificate* found = store->findIssuerOf(*ms, log);
    if (!found) continue;
    if (log.verbose()) log.logInfo(visit.found2);
    MultiString dnValues, dn;
    return msAddCert(found, skipPrivateKey, dnValues, dn, log);
  }
  if (log.verbose()) log.logInfo("Did not find the issuer certificate.");
  return false;
}

bool SysCertsImpl::msAddIssuer1(Certificate* cert, bool skipPrivateKey, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "msAddIssuer1");
  MsCertificate* ms = cert ? cert->getMsCertificate(log) : nullptr;
  if (!ms) return false;
  NullLog quiet;
  ByteBuffer aki;
  cert->getAuthorityKeyId(aki, nullptr, quiet);
  MultiString issuerCn;
  cert->getIssuerPart("CN", issuerCn, quiet);
  if (log.verbose()) {
    MultiString dn;
    cert->getSubjectDN(dn, quiet);
    log.logData("FindIssuerForCertDN", dn.getUtf8());
    log.logDataHex("authorityKeyIdentifier", aki.getData(), aki.getSize());
    log.logData("issuerCN", issuerCn.getUtf8());
  }
  ensureCaStores(log);
  ensureRootStores(log);
  ensureMyStores(log);
  ensureAddressBookStores(log);
  for (const IssuerVisit& visit : kIssuerOrder) {
    SysCertsStore* store = slot(static_cast<Slot>(visit.slot));
    if (!store) continue;
    MsCertificate* found = store->findByCnAndKeyId(issuerCn.getUtf8(), aki, visit.rootOrMy, log);
    if (!found) continue;
    if (log.verbose()) log.logInfo(visit.found1);
    MultiString dnValues, dn;
    return msAddCert(found, skipPrivateKey, dnValues, dn, log);
  }
  if (log.verbose()) log.logInfo("Did not find the issuer certificate.");
  return false;
}
