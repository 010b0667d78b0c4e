// The certificate object's issuer search, its chain's signature check (the
// verdict kept with the chain) and its trust and revocation answers.
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/trusted_root_registry.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"

namespace {

// The root at the end of a verified chain is trusted when the trusted
// roots in force hold it as a trust anchor (x509SameAnchor): a self-made
// certificate that carries a trusted root's name is not trusted. A root
// they do not name counts only while implicit trust is switched on.
bool rootIsTrusted(CertChainImpl& chain, LogSink& log) {
  LogContextGuard context(&log, "isRootTrusted");
  NullLog quiet;
  Certificate* root = chain.certAt(chain.numCerts() - 1, quiet);
  ByteBuffer der;
  if (!root || !root->appendDer(der)) return false;
  bool noSet = false, nameHeld = false;
  if (trustedRootsHoldAnchor(der, noSet, nameHeld)) return true;
  if (nameHeld) {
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
  if (m_cachedChain) m_cachedChain->decRef();
  m_cachedChain = nullptr;
  m_cachedVerified = false;
}

CertImpl* CertImpl::issuerObjectFrom(SysCerts* set, Certificate* cert, LogSink& log) {
  // The issuer is borrowed from the set, which other objects may share: a
  // reference taken under the set's lock keeps it, and the new object is
  // made after the lock is left (an object's lock comes before its set's).
  Certificate* issuer = nullptr;
  {
    LockGuard setLock(set);
    issuer = set->sysCertsFindIssuer(cert, m_avoidWindowsPkAccess, log);
    if (issuer) issuer->incRef();
  }
  if (!issuer) return nullptr;
  CertImpl* obj = create();
  if (obj && obj->injectCert(issuer, log)) {
    obj->m_avoidWindowsPkAccess = m_avoidWindowsPkAccess;
    obj->setSysCerts(set);
  } else if (obj) {
    obj->decRef();
    obj = nullptr;
  }
  issuer->decRef();
  return obj;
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
  return issuerObjectFrom(set, cert, log);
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
  CertImpl* found = issuerObjectFrom(set, cert, log);
  return found ? found : findIssuer(log);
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

CertChainImpl* CertImpl::getCertChain(bool mustReachRoot, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "getCertChain");
  Certificate* cert = getCertificate();
  if (!cert) {
    log.logError("No certificate");
    return nullptr;
  }
  SysCerts* set = getSysCerts();
  if (!set) {
    log.logError("No system certs.");
    return nullptr;
  }
  return constructCertChain(cert, set, mustReachRoot, true, log);
}

CertChainImpl* CertImpl::GetCertChain() {
  ImplPublicCall call(*this, "GetCertChain");
  CertChainImpl* chain = getCertChain(false, call.log());
  call.result(chain != nullptr);
  return chain;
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
    if (CertChainImpl* chain = constructCertChain(cert, set, true, true, log)) {
      m_cachedChain = chain;
      m_cachedVerified = verified = chain->verifyCertSignatures(log);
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
    // A trust decision: the root reached and every signature checked.
    if (CertChainImpl* chain = constructCertChain(cert, set, true, true, log)) {
      trusted = chain->verifyChain(log) && rootIsTrusted(*chain, log);
      chain->decRef();
    }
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
