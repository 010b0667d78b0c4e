#include "toolkit/certstore/pfx_certs.h"

#include "toolkit/certstore/cert_object_of.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/pki/pfx_impl.h"

CertImpl* pfxGetCert(PfxImpl& pfx, std::int32_t index, LogSink& log) {
  LockGuard lock(&pfx);
  LogContextGuard context(&log, "getCert");
  log.logDataInt("index", index);
  NullLog quiet;
  return newCertObjectFor(pfx.getPkcs12().certAt(index, quiet), pfx.sysCerts(), log);
}

CertImpl* pfxGetCertPublic(PfxImpl& pfx, std::int32_t index) {
  ImplPublicCall call(pfx, "GetCert");
  CertImpl* cert = pfxGetCert(pfx, index, call.log());
  call.result(cert != nullptr);
  return cert;
}
