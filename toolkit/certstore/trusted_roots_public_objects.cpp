// The trusted-roots members that take or hand out public objects: the
// trusted entries of a Java key store, and a root as a certificate object.
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/trusted_root_registry.h"
#include "toolkit/certstore/trusted_roots_impl.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/java_key_store.h"

bool TrustedRootsImpl::AddJavaKeyStore(JavaKeyStoreImpl* keyStore, ProgressMonitor* monitor) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AddJavaKeyStore");
  LogSink& log = getLog();
  bool ok = false;
  if (keyStore) {
    // Locked after this object, and held for the whole loop so that the count and the entry
    // pointers stay valid. Code that needs both locks must take them in the same order.
    LockGuard storeLock(keyStore);
    const std::int32_t n = keyStore->numTrustedCerts();
    log.logDataInt("numJksTrustedCerts", n);
    for (std::int32_t i = 0; i < n; ++i) {
      auto* entry = static_cast<JksTrustedCertEntry*>(keyStore->trustedCerts.at(i));
      Certificate* cert = entry && entry->cert ? entry->cert->getCertificate(log) : nullptr;
      // Roots added before a failure stay: if the second of three entries has no certificate, the
      // first is kept, the third is not tried and the result is false. A DN already held passes as
      // success.
      ok = cert && addCert(cert, monitor, log);
      if (!ok) break;
    }
  }
  logSuccess(ok);
  return ok;
}

CertImpl* TrustedRootsImpl::GetCert(std::int32_t index) {
  LockGuard lock(this);
  LogContextGuard context(*this, "GetCert");
  LogSink& log = getLog();
  auto* e = static_cast<TrustedRootEntry*>(m_roots.at(index));
  if (!e) return nullptr;
  CertImpl* cert = CertImpl::create();
  if (!cert) return nullptr;
  if (!cert->loadFromBinary(e->der.getData(), e->der.getSize(), log)) {
    // The object is reference counted, so the reference from create is dropped rather than the
    // object deleted.
    cert->decRef();
    return nullptr;
  }
  return cert;
}
