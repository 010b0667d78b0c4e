// The certificate object's copies, binary-data forms, XML and PEM-key
// exports, public key, key-container link and smart-card PIN check.
#include <cstring>

#include "toolkit/certstore/cert_impl.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/ms_certificate.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/public_key_impl.h"

CertImpl* CertImpl::clone(LogSink& log) {
  LockGuard lock(this);
  CertImpl* copy = create();
  if (!copy) return nullptr;
  copy->m_avoidWindowsPkAccess = m_avoidWindowsPkAccess;
  copy->m_strictSmartCardPin = m_strictSmartCardPin;
  MultiString pin;
  get_SmartCardPin(pin);
  copy->put_SmartCardPin(pin.getUtf8());
  if (Certificate* cert = getCertificate()) {
    if (!copy->injectCert(cert, log)) {
      copy->decRef();
      return nullptr;
    }
  }
  copy->setSysCerts(getSysCerts());
  return copy;
}

CertImpl* CertImpl::newFromCertificate(Certificate* cert, LogSink& log) {
  if (!cert) return nullptr;
  CertImpl* obj = create();
  if (obj && !obj->adoptCertificate(cert, log)) {
    obj->decRef();
    return nullptr;
  }
  return obj;
}

bool CertImpl::injectCertH(CertHolder* holder, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "injectCertH");
  if (!holder) {
    log.logError("certificate holder is null");
    return false;
  }
  dropCertificate();
  m_holder = holder;
  return true;
}

bool CertImpl::adoptCertificate(Certificate* cert, LogSink& log) {
  if (!cert || !injectCert(cert, log)) return false;
  SysCerts* set = getSysCerts();
  ByteBuffer der;
  return set && cert->appendDer(der) && set->addCertDer(der, log);
}

bool CertImpl::getFriendlyName(MultiString& out) {
  out.clear();
  Certificate* cert = getCertificate();
  if (cert && cert->bagAttributes.friendlyName.getSize()) out.appendUtf8(cert->bagAttributes.friendlyName.getString());
  return !out.isEmpty();
}

// ---- Binary-data forms: the caller holds the binary-data object's lock.

bool CertImpl::LoadPfxData2(const ByteBuffer& pfx, const char* password) {
  ImplPublicCall call(*this, "LoadPfxData2");
  return call.result(loadPfxData(pfx, password, call.log()));
}

bool CertImpl::LoadPfxBd(const ByteBuffer& pfx, const char* password) {
  ImplPublicCall call(*this, "LoadPfxBd");
  return call.result(loadPfxData(pfx, password, call.log()));
}

bool CertImpl::LoadFromBd(const ByteBuffer& bytes) {
  ImplPublicCall call(*this, "LoadFromBd");
  return call.result(loadFromBinary(bytes.getData(), bytes.getSize(), call.log()));
}

bool CertImpl::ExportCertDerBd(ByteBuffer& out) {
  ImplPublicCall call(*this, "ExportCertDerBd");
  const bool ok = appendCertDer(out, call.log());
  if (ok) pushSmartCardSettings(call.log());
  return call.result(ok);
}

bool CertImpl::ExportToPfxBd(const char* password, bool includeCertChain, ByteBuffer& out) {
  ImplPublicCall call(*this, "ExportToPfxBd");
  return call.result(exportToPfx(out, password, includeCertChain, call.log()));
}

// ---- XML, PEM keys and the public key

bool CertImpl::ExportCertXml(MultiString& out) {
  ImplPublicCall call(*this, "ExportCertXml");
  out.clear();
  Certificate* cert = getCertificate();
  if (!cert) {
    call.log().logError("No certificate");
    return false;
  }
  return cert->getXmlText(out, call.log());
}

bool CertImpl::GetPrivateKeyPem(MultiString& out) {
  ImplPublicCall call(*this, "GetPrivateKeyPem");
  out.setSecure(true);
  out.clear();
  Certificate* cert = getCertificate();
  if (!cert) {
    call.log().logError("No certificate");
    return false;
  }
  CharBuilder pem;
  pem.setSecure(true);
  return call.result(cert->getPrivateKeyPem(pem, call.log()) && out.appendUtf8(pem.getString()));
}

bool CertImpl::SetPrivateKeyPem(const char* pem) {
  ImplPublicCall call(*this, "SetPrivateKeyPem");
  Certificate* cert = getCertificate();
  if (!cert) return false;
  CharBuilder text;
  text.setSecure(true);
  if (pem) text.append(pem);
  return call.result(text.getSize() != 0 && cert->setPrivateKeyPem(text, call.log()));
}

bool CertImpl::LinkPrivateKey(const char* keyContainer, bool machineKeyset, bool forSigning) {
  ImplPublicCall call(*this, "LinkPrivateKey");
  LogSink& log = call.log();
  log.logData("keyContainer", keyContainer);
  log.logDataBool("machineKeyset", machineKeyset);
  log.logDataBool("forSigning", forSigning);
  Certificate* cert = getCertificate();
  if (!cert) {
    log.logError("No certificate");
    return false;
  }
  return call.result(cert->linkPrivateKey("Microsoft Base Cryptographic Provider v1.0", keyContainer, machineKeyset,
                                          forSigning, log));
}

PublicKeyImpl* CertImpl::exportPublicKey(LogSink& log) {
  LogContextGuard context(&log, "exportPublicKey");
  Certificate* cert = getCertificate();
  if (!cert) {
    log.logError("No certificate");
    return nullptr;
  }
  ByteBuffer der;
  if (!cert->getPublicKeyDer(der, log)) return nullptr;
  PublicKeyImpl* key = PublicKeyImpl::create();
  if (key && !key->loadAnyDer(der, log)) {
    key->decRef();
    return nullptr;
  }
  return key;
}

PublicKeyImpl* CertImpl::ExportPublicKey() {
  ImplPublicCall call(*this, "ExportPublicKey");
  PublicKeyImpl* key = exportPublicKey(call.log());
  call.result(key != nullptr);
  return key;
}

bool CertImpl::verifyKeyMatches(const AsymKey& key, LogSink& log) {
  LogContextGuard context(&log, "verifyKeyMatches");
  Certificate* cert = getCertificate();
  if (!cert) {
    log.logError("No cert.");
    return false;
  }
  ByteBuffer certPub;
  if (!cert->getPublicKeyDer(certPub, log)) return false;
  for (const bool pkcs1 : {true, false}) {
    ByteBuffer pub;
    if (key.toPubKeyDer(pkcs1, pub, log) && pub.equals(certPub)) return true;
  }
  log.logError("Cert's public key does not match the given key.");
  return false;
}

int CertImpl::CheckSmartCardPin() {
  ImplPublicCall call(*this, "CheckSmartCardPin");
  if (!m_holder) {
    call.log().logError("No certificate has yet been loaded.");
    return -1;
  }
  Certificate* cert = getCertificate();
  if (!cert) {
    call.log().logError("No certificate is loaded yet.");
    return -1;
  }
  return msCngCheckSmartCardPin(*cert, call.log());
}
