#include "toolkit/certstore/pfx_certs.h"

#include "toolkit/certstore/cert_impl.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/pki/pfx_impl.h"

CertImpl* pfxGetCert(PfxImpl& pfx, std::int32_t index, LogSink& log) {
  LockGuard lock(&pfx);
  LogContextGuard context(&log, "getCert");
  log.logDataInt("index", index);
  NullLog quiet;
  CertImpl* cert = CertImpl::newFromCertificate(pfx.getPkcs12().certAt(index, quiet), log);
  // Issuers are found among everything the PFX object loaded.
  if (cert) cert->setSysCerts(pfx.sysCerts());
  return cert;
}

CertImpl* pfxGetCertPublic(PfxImpl& pfx, std::int32_t index) {
  ImplPublicCall call(pfx, "GetCert");
  CertImpl* cert = pfxGetCert(pfx, index, call.log());
  call.result(cert != nullptr);
  return cert;
}
