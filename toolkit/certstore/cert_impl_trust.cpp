// The certificate object's issuer search, its chain's signature check (the
// verdict kept with the chain) and its trust and revocation answers.
#include "toolkit/certstore/chain_builder.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"

namespace {

// A new object holding issuer and sharing set.
CertImpl* newIssuerObject(Certificate* issuer, SysCerts* set, bool avoidWindowsPkAccess, LogSink& log) {
  CertImpl* obj = CertImpl::create();
  if (!obj) return nullptr;
  obj->put_AvoidWindowsPkAccess(avoidWindowsPkAccess);
  if (!obj->injectCert(issuer, log)) {
    obj->decRef();
    return nullptr;
  }
  obj->setSysCerts(set);
  return obj;
}

// The chain from cert to its self-signed root (root included), built
// without signature checks; null when no root is reached.
ObjectArray* chainToRoot(SysCerts& set, Certificate* cert, LogSink& log) {
  ObjectArray* chain = ObjectArray::create();
  if (!chain) return nullptr;
  bool reachedRoot = false;
  if (buildCertChain(set, cert, true, true, *chain, reachedRoot, log) && reachedRoot) return chain;
  if (!reachedRoot) log.logError("The certificate chain does not reach a root.");
  chain->deleteAll();
  delete chain;
  return nullptr;
}

// Every link of a chain that ends at its self-signed root.
bool chainSignaturesVerify(const ObjectArray& chain, LogSink& log) {
  LogContextGuard context(&log, "verifyCertSignatures");
  const std::int32_t n = chain.size();
  if (n == 0) return false;
  for (std::int32_t i = 0; i < n; ++i) {
    Certificate* cert = CertHolder::certAt(chain, i, log);
    Certificate* signer = i + 1 < n ? CertHolder::certAt(chain, i + 1, log) : cert;
    if (!cert || !signer || !cert->verifySignedBy(signer, log)) {
      log.logError("Certificate signature verification failed.");
      return false;
    }
  }
  return true;
}

// The root at the end of a verified chain is trusted when the trusted
// roots in force hold a certificate of its name with exactly its DER: a
// self-made certificate that carries a trusted root's name is not trusted.
// A root the trusted roots do not name counts only while implicit trust
// is switched on.
bool rootIsTrusted(const ObjectArray& chain, LogSink& log) {
  LogContextGuard context(&log, "isRootTrusted");
  Certificate* root = CertHolder::certAt(chain, chain.size() - 1, log);
  MultiString dn;
  NullLog quiet;
  if (!root || !root->getSubjectDnValues(dn, quiet) || !dn.getUtf8() || !*dn.getUtf8()) return false;
  ByteBuffer trustedDer;
  bool noSet = false;
  const bool found = trustedRootsFindBySubjectDN(dn.getUtf8(), trustedDer, noSet, log);
  if (found && !noSet) {
    ByteBuffer der;
    if (root->appendDer(der) && der.equals(trustedDer)) return true;
    log.logError("The root is not the trusted root of that name.");
    return false;
  }
  if (implicitTrustSelfSigned()) {
    log.logInfo("The root is trusted implicitly.");
    return true;
  }
  log.logInfo("The root is not a trusted root.");
  return false;
}

}  // namespace

void CertImpl::dropCachedChain() {
  if (m_cachedChain) {
    m_cachedChain->deleteAll();
    delete m_cachedChain;
    m_cachedChain = nullptr;
  }
  m_cachedVerified = false;
}

CertImpl* CertImpl::findIssuer(LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "findIssuer");
  Certificate* cert = getCertificate();
  if (!cert) {
    log.logError("No certificate");
    return nullptr;
  }
  NullLog quiet;
  if (cert->isSelfSigned(quiet)) {
    incRef();
    return this;
  }
  SysCerts* set = getSysCerts();
  if (!set) return nullptr;
  // The issuer is borrowed from the set, which other objects may share.
  LockGuard setLock(set);
  Certificate* issuer = set->sysCertsFindIssuer(cert, m_avoidWindowsPkAccess, log);
  return issuer ? newIssuerObject(issuer, set, m_avoidWindowsPkAccess, log) : nullptr;
}

CertImpl* CertImpl::FindIssuer() {
  ImplPublicCall call(*this, "FindIssuer");
  CertImpl* issuer = findIssuer(call.log());
  call.result(issuer != nullptr);
  return issuer;
}

CertImpl* CertImpl::findIssuer2(SysCerts* set, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "findIssuer2");
  Certificate* cert = getCertificate();
  if (!cert) {
    log.logError("No certificate");
    return nullptr;
  }
  NullLog quiet;
  if (cert->isSelfSigned(quiet)) {
    incRef();
    return this;
  }
  if (!set) return nullptr;
  if (set == getSysCerts()) return findIssuer(log);
  {
    LockGuard setLock(set);
    if (Certificate* issuer = set->sysCertsFindIssuer(cert, m_avoidWindowsPkAccess, log))
      return newIssuerObject(issuer, set, m_avoidWindowsPkAccess, log);
  }
  return findIssuer(log);
}

Certificate* CertImpl::findIssuerCertificate(Certificate* cert, LogSink& log) {
  LogContextGuard context(&log, "findIssuerCertificate");
  if (!cert) {
    log.logError("No certificate");
    return nullptr;
  }
  NullLog quiet;
  if (cert->isSelfSigned(quiet)) return cert;
  SysCerts* set = getSysCerts();
  return set ? set->sysCertsFindIssuer(cert, m_avoidWindowsPkAccess, log) : nullptr;
}

bool CertImpl::VerifySignature() {
  ImplPublicCall call(*this, "VerifySignature");
  LogSink& log = call.log();
  Certificate* cert = getCertificate();
  if (!cert) {
    log.logError("No certificate");
    return false;
  }
  bool verified = false;
  if (m_cachedChain) {
    log.logInfo("Cert chain previously built and signatures previously verified.  Using the cached result.");
    verified = m_cachedVerified;
  } else if (SysCerts* set = getSysCerts()) {
    // A chain that misses its root is not kept: the next call builds again.
    if (ObjectArray* chain = chainToRoot(*set, cert, log)) {
      m_cachedChain = chain;
      m_cachedVerified = verified = chainSignaturesVerify(*chain, log);
    }
  } else {
    log.logError("Internal error.");
  }
  log.logDataBool("signaturesVerified", verified);
  return verified;
}

bool CertImpl::TrustedRoot() {
  ImplPublicCall call(*this, "TrustedRoot");
  LogSink& log = call.log();
  Certificate* cert = getCertificate();
  if (!cert) return false;
  bool trusted = trustSystemCaRoots() && cert->isTrustedRootMs(log);
  SysCerts* set = getSysCerts();
  if (!trusted && set) {
    // A trust decision: every signature checked, the root reached.
    ObjectArray chain;
    bool reachedRoot = false;
    if (buildCertChain(*set, cert, true, false, chain, reachedRoot, log) && reachedRoot)
      trusted = rootIsTrusted(chain, log);
    chain.deleteAll();
  }
  log.logDataBool("isTrustedRoot", trusted);
  return trusted;
}

int CertImpl::CheckRevoked() {
  ImplPublicCall call(*this, "CheckRevoked");
  Certificate* cert = getCertificate();
  if (!cert) return -1;
  const int result = cert->checkRevokedMs(call.log());
  call.log().logDataInt("revokedResult", result);
  return result;
}

bool CertImpl::get_Revoked() {
  ImplPublicCall call(*this, "Revoked");
  Certificate* cert = getCertificate();
  return cert && cert->isRevokedMs(call.log());
}
