#include "toolkit/certstore/cert_object_of.h"

#include "toolkit/certstore/cert_impl.h"

CertImpl* newCertObjectFor(Certificate* cert, SysCerts* set, LogSink& log) {
  if (!cert) return nullptr;
  CertImpl* impl = CertImpl::create();
  if (!impl) return nullptr;
  if (!impl->injectCert(cert, log)) {
    impl->decRef();
    return nullptr;
  }
  if (set) impl->setSysCerts(set);
  return impl;
}
