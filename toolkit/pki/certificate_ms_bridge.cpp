// The certificate's side of the CryptoAPI bridge: the context made once on
// demand, and trust, revocation and private keys through it.
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/x509_cert.h"

bool Certificate::buildMsCertContext(LogSink& log) {
  if (m_msCert) return true;
  if (!isValidCert() || !m_x509) return false;
  LogContextGuard context(&log, "buildMsCertContext");
  const ByteBuffer& der = m_x509->der();
  if (der.isEmpty()) return false;
  MultiString serial, issuerCn;
  m_x509->getSerialNumber(serial, log);
  namePart(false, "CN", issuerCn, log);
  SysCerts* temporary = SysCerts::create();
  if (!temporary) return false;
  temporary->incRef();
  MsCertificate* found = msFindMsCertBySerialAndIssuerCN(serial.getUtf8(), issuerCn.getUtf8(), log);
  temporary->decRef();
  if (!found) {
    found = msCert_createFromDer(der.getData(), der.getSize(), nullptr, log);
    // The key container this certificate was given goes onto its context.
    if (found && m_keyContainer.containerName.getSize()) found->linkPrivateKey(m_keyContainer, log);
  }
  m_msCert = found;
  return m_msCert != nullptr;
}

bool Certificate::ensureMsCert() {
  NullLog quiet;
  return buildMsCertContext(quiet);
}

MsCertificate* Certificate::getMsCertificate(LogSink& log) {
  if (!isValidCert()) return nullptr;
  LockGuard lock(this);
  buildMsCertContext(log);
  return m_msCert;
}

bool Certificate::isTrustedRootMs(LogSink& log) {
  if (!isValidCert()) return false;
  LockGuard lock(this);
  LogContextGuard context(&log, "isTrustedRootMs");
  ensureMsCert();
  return m_msCert && msCertTrustedThroughStores(*m_msCert, log);
}

// Only a revocation check that says "revoked" answers true.
bool Certificate::isRevokedMs(LogSink& log) {
  if (!isValidCert()) return false;
  LockGuard lock(this);
  LogContextGuard context(&log, "isRevokedMs");
  return checkRevokedMs(log) == 1;
}

int Certificate::checkRevokedMs(LogSink& log) {
  if (!isValidCert()) return -1;
  LockGuard lock(this);
  LogContextGuard context(&log, "checkRevokedMs");
  if (!buildMsCertContext(log)) {
    log.logError("Failed to create MS certificate object.");
    return -1;
  }
  if (!m_msCert) {
    log.logError("No MS Cert is available.");
    return -1;
  }
  return m_msCert->msCertCheckRevoked(log);
}

bool Certificate::hasPrivateKey(bool tryWindows, LogSink& log) {
  if (!isValidCert()) return false;
  LockGuard lock(this);
  if (!m_privateKey.isEmpty() && m_privateKey.isPrivateKey()) return true;
  if (!tryWindows || !buildMsCertContext(log)) return false;
  return m_msCert->msHasPrivateKey(true, log);
}

bool Certificate::privateKeyNotExportable(LogSink& log) {
  if (!isValidCert()) return false;
  LockGuard lock(this);
  LogContextGuard context(&log, "privateKeyNotExportable");
  if (!m_privateKey.isEmpty() && m_privateKey.isPrivateKey()) {
    if (log.verbose()) log.logInfo("Already have private key DER...");
    return false;
  }
  if (!buildMsCertContext(log)) return true;
  ByteBuffer key;
  key.setSecure(true);
  const bool notExportable = m_msCert->msPrivateKeyNotExportable(key, log);
  if (!notExportable && !key.isEmpty()) m_privateKey.loadAnyDer(key, log);
  key.secureClear();
  return notExportable;
}

bool certGetPrivateKeyAsDER(Certificate& cert, ByteBuffer& out, bool& notExportable, LogSink& log) {
  out.setSecure(true);
  notExportable = false;
  out.secureClear();
  if (!cert.isValidCert()) return false;
  LockGuard lock(&cert);
  LogContextGuard context(&log, "certGetPrivateKeyAsDER");
  if (cert.privateKeyDerLocked(out, log)) return true;
  if (log.verbose()) log.logInfo("Checking via Crypto API for a private key...");
  if (!cert.buildMsCertContext(log)) return false;
  if (!cert.m_msCert->msCertGetPrivateKeyAsDER(false, out, notExportable, log)) return false;
  cert.m_privateKey.loadAnyDer(out, log);
  return true;
}

bool Certificate::loadPrivateKeyFromWindows(LogSink& log) {
  if (!isValidCert()) return false;
  LockGuard lock(this);
  if (!m_privateKey.isEmpty() && m_privateKey.isPrivateKey()) return true;
  ByteBuffer key;
  bool notExportable = false;
  certGetPrivateKeyAsDER(*this, key, notExportable, log);
  key.secureClear();
  return !m_privateKey.isEmpty() && m_privateKey.isPrivateKey();
}

bool Certificate::linkPrivateKey(const char* providerName, const char* containerName, bool machineKeyset,
                                 bool forSigning, LogSink& log) {
  if (!isValidCert()) return false;
  LockGuard lock(this);
  if (!ensureMsCert()) return false;
  KeyContainerInfo info;
  info.providerName.setString(providerName ? providerName : "");
  info.containerName.setString(containerName ? containerName : "");
  info.providerType = 1;
  info.machineKeyset = machineKeyset;
  info.keyExchange = !forSigning;
  if (!m_msCert->linkPrivateKey(info, log)) return false;
  // Another container: what was learnt about the last one's key is stale.
  m_msCert->keyExportTried = false;
  m_msCert->keyNotExportable = false;
  return true;
}

void Certificate::setKeyContainerInfo(const KeyContainerInfo* info) {
  if (!info || !isValidCert()) return;
  LockGuard lock(this);
  m_keyContainer.copyFrom(*info);
}

const KeyContainerInfo& Certificate::getKeyContainerInfo() {
  LockGuard lock(this);
  if (m_msCert)
    if (const KeyContainerInfo* info = m_msCert->getKeyContainerInfo()) return *info;
  return m_keyContainer;
}
