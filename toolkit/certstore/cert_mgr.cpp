// The vault's life, pass phrase, document, imports and indexing. The
// lookups are in cert_mgr_lookups.cpp.
#include "toolkit/certstore/cert_mgr.h"

#include <new>

#include "toolkit/certstore/xml_ref.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/password_aes.h"
#include "toolkit/io/vault_pass_phrase.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/pem_impl.h"
#include "toolkit/pki/pkcs12.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/xml/xml_impl.h"

namespace {

constexpr std::int32_t kKeyBits = 256;
constexpr const char* kKeyIdPrefix = "SubjectKeyId:";

XmlImpl* newEmptyVaultDocument() {
  XmlImpl* doc = XmlImpl::create();
  if (!doc) return nullptr;
  if (!doc->setTag("vault") || !doc->setEncoding("utf-8") || !doc->newChild2("certFiles", "") ||
      !doc->newChild2("pfxFiles", "")) {
    ImplBase::releaseChecked(doc);
    return nullptr;
  }
  return doc;
}

}  // namespace

// ---- Life and the pass phrase.

CertMgr::CertMgr() {
  m_subjects.ownsElements = 1;
  m_secretKey.setSecure(true);
  m_document = newEmptyVaultDocument();
  CharBuilder phrase;
  defaultVaultPassPhrase(phrase);
  NullLog quiet;
  m_passPhrase.setString(m_secretKey, phrase.getString(), quiet);
  phrase.wipeAndFree();
}

CertMgr* CertMgr::create() {
  CertMgr* vault = new (std::nothrow) CertMgr();
  if (!vault) return nullptr;
  if (!vault->m_document) {
    delete vault;
    return nullptr;
  }
  vault->incRef();
  return vault;
}

CertMgr::~CertMgr() {
  m_passPhrase.wipe();
  if (m_document) ImplBase::releaseChecked(m_document);
  m_document = nullptr;
  m_secretKey.secureClear();
}

void CertMgr::setMasterPassword(const char* passPhrase, LogSink& log) {
  LockGuard lock(this);
  if (!passPhrase) return;
  m_passPhrase.setString(m_secretKey, passPhrase, log);
}

bool CertMgr::getMasterPassword(CharBuilder& out, LogSink& log) {
  LockGuard lock(this);
  out.setSecure(true);
  out.clear();
  return m_passPhrase.isEmpty() || m_passPhrase.getSb(m_secretKey, out, log);
}

bool CertMgr::encryptUnderPassPhrase(const void* data, std::uint32_t n, CharBuilder& base64, LogSink& log) {
  base64.clear();
  if (n == 0) return true;
  CharBuilder phrase;
  phrase.setSecure(true);
  if (!getMasterPassword(phrase, log)) return false;
  ByteBuffer sealed;
  const bool ok = PasswordAes::encryptBytes(kKeyBits, phrase.getString(), nullptr, data, n, sealed, log) &&
                  base64.appendBase64(sealed.getData(), sealed.getSize());
  phrase.wipeAndFree();
  return ok;
}

void CertMgr::certificateKey(const char* serialHex, const char* issuerCn, CharBuilder& out) {
  out.clear();
  const char* serial = serialHex ? serialHex : "";
  CharBuilder digits(serial);
  if (digits.getSize() % 2) out.appendChar('0');
  out.append(serial);
  out.appendChar(':');
  out.append(issuerCn ? issuerCn : "");
}

// ---- The document.

void CertMgr::clearIndexes() {
  m_subjects.deleteAll();
  m_bySubject.clear();
  m_issuerOfSubject.clear();
  m_byEmail.clear();
  m_certXml.clear();
  m_privateKeys.clear();
}

bool CertMgr::loadXml(const char* text, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "CertMgrLoadXml");
  XmlImpl* doc = XmlImpl::create();
  if (!doc) return false;
  CharBuilder xml(text ? text : "");
  // As the XML layer's loader: a short text without markup ending in
  // ".xml" names a file.
  const bool isPath = xml.getSize() < 100 && !xml.containsChar('<') && xml.endsWithNoCase(".xml");
  const bool ok = isPath ? doc->loadXmlFile(xml.getString(), true, log) : doc->loadXml(xml, true, log);
  return adoptDocument(doc, ok, log);
}

bool CertMgr::loadXmlFile(const char* path, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "CertMgrLoadXmlFile");
  XmlImpl* doc = XmlImpl::create();
  if (!doc) return false;
  return adoptDocument(doc, doc->loadXmlFile(path ? path : "", true, log), log);
}

bool CertMgr::adoptDocument(XmlImpl* doc, bool loaded, LogSink& log) {
  if (!loaded) {
    ImplBase::releaseChecked(doc);
    return false;
  }
  ImplBase::releaseChecked(m_document);
  m_document = doc;
  // A vault never answers from a document it no longer holds.
  clearIndexes();
  return initializeHashMaps(log);
}

bool CertMgr::saveXml(const char* path, LogSink& log) {
  LockGuard lock(this);
  return m_document->saveXml(path ? path : "", log);
}

bool CertMgr::getXml(CharBuilder& out, LogSink& log) {
  LockGuard lock(this);
  out.clear();
  return m_document->getXml(false, out, log);
}

// ---- Imports.

bool CertMgr::importVexmoorX509(XmlImpl& parent, Certificate& cert, const VaultKeyCandidates& candidates,
                                const ByteBuffer* keyDer, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "importVexmoorX509");
  MultiString subjectDn;
  if (!cert.getSubjectDnValues(subjectDn, log)) {
    log.logError("Failed to get subject DN");
    return false;
  }
  if (m_bySubject.contains(subjectDn.getUtf8())) {
    log.logData("certAlreadyCached", subjectDn.getUtf8());
    return true;
  }
  log.logInfo("cachingCert");
  XmlRef element(parent.newChild("cert", "", &log));
  if (!element) return false;
  XmlImpl& node = *element.p;
  node.newChild2("subjectDN", subjectDn.getUtf8());
  if (log.verbose()) log.logData("x509_cert_subject_dn", subjectDn.getUtf8());
  MultiString issuerDn;
  if (!cert.getIssuerDnValues(issuerDn, log)) {
    log.logError("Failed to get issuer DN");
    return false;
  }
  node.newChild2("issuerDN", issuerDn.getUtf8());
  if (log.verbose()) log.logData("x509_cert_issuer_dn", issuerDn.getUtf8());
  MultiString email;
  NullLog quiet;
  if (cert.getEmailAddress(email, quiet) && email.getUtf8Size()) {
    CharBuilder lower(email.getUtf8());
    lower.toLowerCase();
    node.newChild2("email", lower.getString());
    if (log.verbose()) log.logDataSb("x509_cert_email", lower);
  }
  if (!cert.x509() || !cert.x509()->x509ToXmlInfo(node, log)) return false;

  CharBuilder sealed;
  bool haveKey = false;
  if (keyDer && !keyDer->isEmpty()) {
    if (!encryptUnderPassPhrase(keyDer->getData(), keyDer->getSize(), sealed, log)) return false;
    haveKey = true;
  } else {
    AsymKey publicKey;
    CharBuilder certKeyId;
    if (cert.getCertPublicKey(publicKey, quiet) && publicKey.getKeyId64(certKeyId, quiet) && certKeyId.getSize()) {
      if (log.verbose()) log.logDataInt("numPrivateKeys", static_cast<std::int32_t>(candidates.size()));
      for (const AsymKey* candidate : candidates) {
        CharBuilder keyId;
        if (!candidate || !candidate->getKeyId64(keyId, quiet) || !keyId.equals(certKeyId.getString())) continue;
        ByteBuffer der;
        if (!candidate->toPrivKeyDer(true, der, quiet) || der.isEmpty()) continue;
        const bool ok = encryptUnderPassPhrase(der.getData(), der.getSize(), sealed, log);
        der.secureClear();
        if (!ok) return false;
        if (log.verbose()) log.logInfo("Got encrypted private key.");
        haveKey = true;
        break;
      }
    }
  }
  if (haveKey) node.newChild2("encryptedPrivKey", sealed.getString());
  const bool ok = hashCert(node, log);
  if (log.verbose()) log.logDataBool("success", ok);
  return ok;
}

// A new "pfx" element under "pfxFiles" with the source's password
// encrypted; returns its (new) "certs" element.
XmlImpl* CertMgr::newSourceElement(const char* password, LogSink& log) {
  XmlRef pfxFiles(m_document->findChild("pfxFiles"));
  if (!pfxFiles) {
    log.logError("No pfxFiles child found.");
    return nullptr;
  }
  XmlRef pfx(pfxFiles.p->newChild("pfx", "", &log));
  if (!pfx) return nullptr;
  const char* pw = password ? password : "";
  CharBuilder sealedPassword;
  if (!encryptUnderPassPhrase(pw, static_cast<std::uint32_t>(CharBuilder(pw).getSize()), sealedPassword, log))
    return nullptr;
  pfx.p->newChild2("encryptedPassword", sealedPassword.getString());
  XmlImpl* certs = pfx.p->newChild("certs", "", &log);
  if (!certs) log.logError("Failed to create 'certs' node");
  return certs;
}

bool CertMgr::importPkcs12(Pkcs12& pkcs12, const char* password, CertHolder** outHolder, bool& systemCrypto,
                           LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "importPkcs12");
  if (outHolder) *outHolder = nullptr;
  systemCrypto = false;
  XmlRef certs(newSourceElement(password, log));
  if (!certs) return false;

  VaultKeyCandidates candidates;
  for (std::int32_t i = 0; i < pkcs12.numPrivateKeys(); ++i)
    if (Pkcs12KeyBag* bag = pkcs12.keyBagAt(i)) candidates.push_back(&bag->privateKey);
  log.logDataInt("numCerts", pkcs12.numCerts());
  for (std::int32_t i = 0; i < pkcs12.numCerts(); ++i) {
    Certificate* cert = pkcs12.certAt(i, log);
    if (cert) importVexmoorX509(*certs.p, *cert, candidates, nullptr, log);
  }
  if (outHolder) {
    Certificate* primary = pkcs12.getPrimaryCert(this, log);
    if (primary) *outHolder = CertHolder::newFromCertificate(primary, log);
  }
  log.logInfo("PFX imported successfully.");
  return true;
}

bool CertMgr::importPfxData(const ByteBuffer& pfx, const char* password, CertHolder** outHolder, bool& systemCrypto,
                            LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "importPfxData");
  if (outHolder) *outHolder = nullptr;
  Pkcs12 pkcs12;
  if (!pkcs12.pkcs12FromDb(pfx, password, systemCrypto, log)) return false;
  return importPkcs12(pkcs12, password, outHolder, systemCrypto, log);
}

bool CertMgr::importPfxFile(const char* path, const char* password, CertHolder** outHolder, bool& systemCrypto,
                            LogSink& log) {
  LockGuard lock(this);
  if (outHolder) *outHolder = nullptr;
  ByteBuffer bytes;
  if (!bytes.loadFile(path ? path : "", &log)) return false;
  return importPfxData(bytes, password, outHolder, systemCrypto, log);
}

bool CertMgr::importPemFile(const char* textOrPath, const char* password, CertHolder** outHolder, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "importPemFile");
  if (outHolder) *outHolder = nullptr;
  CharBuilder text(textOrPath ? textOrPath : "");
  if (!text.find("-----BEGIN")) {
    MultiString path(text.getString());
    CharBuilder fromFile;
    NullLog quiet;
    if (fromFile.loadFile(path, &quiet)) text.takeFrom(fromFile);
  }
  PemImpl* pem = PemImpl::create();
  if (!pem) return false;
  struct PemRef {
    PemImpl* p;
    ~PemRef() { ImplBase::releaseChecked(p); }
  } pemRef{pem};
  if (!pem->loadPem(text, password, nullptr, log)) return false;
  VaultKeyCandidates candidates;
  for (std::int32_t i = 0; i < pem->numPrivateKeys(); ++i) {
    AsymKey* key = pem->getPrivateKey(i);
    if (!key) return false;
    candidates.push_back(key);
  }
  XmlRef certs(newSourceElement(password, log));
  if (!certs) return false;
  const std::int32_t n = pem->numCerts();
  for (std::int32_t i = 0; i < n; ++i) {
    Certificate* cert = pem->getCert(i, log);
    const bool ok = cert && importVexmoorX509(*certs.p, *cert, candidates, nullptr, log);
    if (cert) cert->decRef();
    if (!ok) {
      log.logError("Failed to import X.509 certificate...");
      return false;
    }
  }
  if (outHolder) {
    for (std::int32_t i = 0; i < n; ++i) {
      Certificate* cert = pem->getCert(i, log);
      if (!cert) continue;
      ByteBuffer key;
      key.setSecure(true);
      NullLog quiet;
      if (findPrivateKeyX509(*cert, key, quiet)) {
        ByteBuffer der;
        cert->appendDer(der);
        CertHolder* holder = CertHolder::newFromDer(der.getData(), der.getSize(), nullptr, log);
        Certificate* made = holder ? holder->getCertificate(log) : nullptr;
        if (made && made->setPrivateKeyDer(key, log)) {
          delete *outHolder;
          *outHolder = holder;
        } else {
          delete holder;
        }
      }
      key.secureClear();
      cert->decRef();
    }
  }
  return true;
}

bool CertMgr::importCertificate(Certificate* cert, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "importCertificate");
  if (!cert || !cert->x509()) return false;
  XmlRef certFiles(m_document->findChild("certFiles"));
  if (!certFiles) {
    log.logError("No certFiles child found.");
    return false;
  }
  ByteBuffer keyDer;
  keyDer.setSecure(true);
  NullLog quiet;
  cert->getPrivateKeyDer(keyDer, quiet);
  const VaultKeyCandidates none;
  const bool ok = importVexmoorX509(*certFiles.p, *cert, none, keyDer.isEmpty() ? nullptr : &keyDer, log);
  keyDer.secureClear();
  return ok;
}

// ---- Indexing.

bool CertMgr::hashCert2(XmlImpl& cert, const CharBuilder& certXml, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "hashCert2");
  const bool verbose = log.verbose();
  if (verbose) {
    CharBuilder text;
    cert.getChildContent("subject|CN", text, false);
    log.logDataSb("CommonName", text);
    cert.getChildContent("validFromUTC", text, false);
    log.logDataSb("ValidFrom", text);
    cert.getChildContent("validToUTC", text, false);
    log.logDataSb("ValidTo", text);
  }
  CharBuilder serial, issuerCn;
  cert.getChildContent("subject|Serial", serial, false);
  if (serial.getSize() == 0) {
    log.logError("Failed to get certificate serial number");
    return false;
  }
  cert.getChildContent("issuer|CN", issuerCn, false);
  CharBuilder certKey;
  certificateKey(serial.getString(), issuerCn.getString(), certKey);
  CharBuilder keyIdKey;
  CharBuilder ski;
  if (cert.getChildContent("subjectKeyIdentifier", ski, false)) {
    ski.trim();
    keyIdKey.append(kKeyIdPrefix);
    keyIdKey.appendSb(ski);
  }
  if (!m_certXml.containsSb(certKey)) {
    if (verbose) log.logDataSb("certHashEntryA", certKey);
    CharBuilder subjectDn, issuerDn, email;
    if (!cert.getChildContent("subjectDN", subjectDn, false)) {
      log.logError("Failed to get certificate subject DN");
      return false;
    }
    if (!m_bySubject.containsSb(subjectDn)) {
      if (!m_bySubject.putString(subjectDn.getString(), certKey.getString()) ||
          !m_subjects.appendString(subjectDn.getString()))
        return false;
    }
    if (!cert.getChildContent("issuerDN", issuerDn, false)) {
      log.logError("Failed to get certificate issuer DN");
      return false;
    }
    m_issuerOfSubject.putString(subjectDn.getString(), issuerDn.getString());
    if (cert.getChildContent("email", email, false) && email.getSize())
      m_byEmail.putString(email.getString(), certKey.getString());
    if (!m_certXml.putString(certKey.getString(), certXml.getString())) return false;
  }
  if (keyIdKey.getSize()) {
    if (verbose) log.logDataSb("certHashEntry2", keyIdKey);
    if (!m_certXml.containsSb(keyIdKey)) m_certXml.putString(keyIdKey.getString(), certXml.getString());
  }
  CharBuilder sealedKey;
  if (cert.getChildContent("encryptedPrivKey", sealedKey, false)) {
    if (verbose) {
      log.logInfo("This certificate has a private key.");
      log.logDataSb("privKeyHashEntry", certKey);
      log.logDataSb("privKeyHashEntry2", keyIdKey);
    }
    m_privateKeys.putString(certKey.getString(), sealedKey.getString());
    if (keyIdKey.getSize()) m_privateKeys.putString(keyIdKey.getString(), sealedKey.getString());
  } else if (verbose) {
    log.logInfo("This certificate does not have a private key.");
  }
  return true;
}

bool CertMgr::hashCert(XmlImpl& cert, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "hashCert");
  CharBuilder xml;
  cert.getXmlNoDecl(xml);
  return hashCert2(cert, xml, log);
}

bool CertMgr::hashPfx(XmlImpl& pfx, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "hashPfx");
  XmlRef certs(pfx.findChild("certs"));
  if (!certs) return false;
  const std::int32_t n = certs.p->numChildrenHavingTag("cert");
  log.logDataInt("numCerts2", n);
  bool ok = true;
  for (std::int32_t i = 0; i < n; ++i) {
    XmlRef cert(certs.p->getNthChildWithTag("cert", i, log));
    if (!cert || !hashCert(*cert.p, log)) ok = false;
  }
  return ok;
}

bool CertMgr::initializeHashMaps(LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "initializeHashMaps");
  bool ok = true;
  XmlRef pfxFiles(m_document->findChild("pfxFiles"));
  if (pfxFiles) {
    const std::int32_t n = pfxFiles.p->numChildrenHavingTag("pfx");
    for (std::int32_t i = 0; i < n; ++i) {
      XmlRef pfx(pfxFiles.p->getNthChildWithTag("pfx", i, log));
      if (!pfx || !hashPfx(*pfx.p, log)) ok = false;
    }
  }
  XmlRef certFiles(m_document->findChild("certFiles"));
  if (certFiles) {
    const std::int32_t n = certFiles.p->numChildrenHavingTag("cert");
    for (std::int32_t i = 0; i < n; ++i) {
      XmlRef cert(certFiles.p->getNthChildWithTag("cert", i, log));
      if (!cert || !hashCert(*cert.p, log)) ok = false;
    }
  }
  return ok;
}

// ---- The holder.

CertMgrHolder::~CertMgrHolder() {
  if (m_certMgr) m_certMgr->decRef();
  m_certMgr = nullptr;
}

CertMgr* CertMgrHolder::getCertMgr() {
  if (!m_certMgr) m_certMgr = CertMgr::create();
  return m_certMgr;
}

void CertMgrHolder::setCertMgr(CertMgr* other) {
  if (!other || other == m_certMgr) return;
  other->incRef();
  if (m_certMgr) m_certMgr->decRef();
  m_certMgr = other;
}
