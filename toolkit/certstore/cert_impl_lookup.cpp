// The certificate object's loads by e-mail address, common name and
// issuer with serial number. Each searches a fresh set, which, being
// empty, can only find what its Windows-store fallbacks add; the new set
// and certificate replace the old ones only when one is found.
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/sys_certs.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"

template <typename Find>
bool CertImpl::loadFound(LogSink& log, Find find) {
  SysCerts* set = SysCerts::create();
  if (!set) return false;
  set->incRef();
  CertHolder* holder = nullptr;
  {
    LockGuard setLock(set);
    Certificate* cert = find(*set);
    if (cert) holder = CertHolder::newFromCertificate(cert, log);
  }
  // install releases the set when there is no holder.
  return install(holder, set, log);
}

bool CertImpl::LoadByEmailAddress(const char* emailAddress) {
  ImplPublicCall call(*this, "LoadByEmailAddress");
  LogSink& log = call.log();
  log.logData("emailAddress", emailAddress);
  return call.result(
      loadFound(log, [&](SysCerts& set) { return set.findByEmailAddr(emailAddress, true, log); }));
}

bool CertImpl::LoadByCommonName(const char* commonName) {
  ImplPublicCall call(*this, "LoadByCommonName");
  LogSink& log = call.log();
  log.logData("commonName", commonName);
  return call.result(loadFound(log, [&](SysCerts& set) -> Certificate* {
    SysCertsImpl* impl = SysCertsImpl::of(&set);
    MultiString dnValues;
    MultiString dn;
    Certificate* cert = nullptr;
    if (impl && impl->msFindByCommonName(commonName, m_avoidWindowsPkAccess, dnValues, dn, log))
      cert = set.findBySubjectDN(dnValues.getUtf8(), dn.getUtf8(), m_avoidWindowsPkAccess, log);
    if (!cert) log.logError("Failed to find certificate.");
    return cert;
  }));
}

bool CertImpl::LoadByIssuerAndSerialNumber(const char* issuerCN, const char* serialNumber) {
  ImplPublicCall call(*this, "LoadByIssuerAndSerialNumber");
  LogSink& log = call.log();
  log.logData("issuerCN", issuerCN);
  log.logData("serialNumber", serialNumber);
  return call.result(
      loadFound(log, [&](SysCerts& set) { return set.findCertificate(serialNumber, issuerCN, nullptr, log); }));
}
