// The vault's lookups: private keys (decrypted and checked against their
// certificate), certificates as DER, XML or new CertHolders.
#include <cstring>
#include <new>

#include "toolkit/certstore/cert_mgr.h"
#include "toolkit/certstore/xml_ref.h"
#include "toolkit/compress/inflate_engine.h"
#include "toolkit/compress/limited_output.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/password_aes.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/xml/xml_impl.h"

namespace {

constexpr std::int32_t kKeyBits = 256;
constexpr const char* kKeyIdPrefix = "SubjectKeyId:";
constexpr const char* kWrongKey = "Wrong vault master password or corrupt key.";
// A certificate is far smaller; a vault file is outside input, and its
// compressed DER must not inflate without bound.
constexpr std::uint64_t kMaxCertDer = 4u << 20;

}  // namespace

bool CertMgr::lookupWithZeroRule(const HashMap& map, const char* key, CharBuilder& value, CharBuilder* usedKey) {
  const char* k = key ? key : "";
  if (map.getString(k, value)) {
    if (usedKey) usedKey->setString(k);
    return true;
  }
  CharBuilder other;
  if (k[0] == '0' && k[1] == '0')
    other.append(k + 2);
  else if (std::strncmp(k, kKeyIdPrefix, std::strlen(kKeyIdPrefix)) != 0) {
    other.append("00");
    other.append(k);
  }
  if (other.getSize() == 0 || !map.getString(other.getString(), value)) return false;
  if (usedKey) usedKey->takeFrom(other);
  return true;
}

// The decrypted key must have a pad that checks, parse as a private key
// and match the public key of the certificate stored under the same key:
// a changed pass phrase or a damaged file never hands out a wrong key.
bool CertMgr::decryptCheckedKey(const char* certKey, const CharBuilder& encrypted, ByteBuffer& keyDer,
                                LogSink& log) {
  keyDer.setSecure(true);
  keyDer.secureClear();
  ByteBuffer sealed;
  CharBuilder phrase;
  phrase.setSecure(true);
  NullLog quiet;
  bool ok = sealed.appendEncoded(encrypted.getString(), "base64") && !sealed.isEmpty() &&
            getMasterPassword(phrase, quiet) &&
            PasswordAes::decryptBytes(kKeyBits, phrase.getString(), nullptr, sealed.getData(), sealed.getSize(),
                                      keyDer, quiet);
  phrase.wipeAndFree();
  if (ok) {
    AsymKey key;
    AsymKey publicKey;
    ByteBuffer der;
    Certificate* cert = nullptr;
    ok = key.loadAnyDer(keyDer, quiet) && key.isPrivateKey() && certDerByKey(certKey, der, quiet) &&
         (cert = createFromBinary(der.getData(), der.getSize(), nullptr, quiet)) != nullptr;
    if (cert) {
      cert->incRef();
      ok = ok && cert->getCertPublicKey(publicKey, quiet) && publicKey.samePublicKey(key);
      cert->decRef();
    }
  }
  if (!ok) {
    keyDer.secureClear();
    log.logError(kWrongKey);
  }
  return ok;
}

bool CertMgr::findPrivateKeyInner(const char* certKey, ByteBuffer& keyDer, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "findPrivateKeyInner");
  keyDer.setSecure(true);
  keyDer.secureClear();
  if (log.verbose()) log.logData("findPrivateKey", certKey);
  CharBuilder sealed, usedKey;
  if (!lookupWithZeroRule(m_privateKeys, certKey, sealed, &usedKey) || sealed.getSize() == 0) {
    if (log.verbose()) log.logInfo("Key not found in hash map.");
    return false;
  }
  if (!decryptCheckedKey(usedKey.getString(), sealed, keyDer, log)) return false;
  if (log.verbose()) log.logInfo("Key found!");
  return true;
}

bool CertMgr::findPrivateKey(const char* serialHex, const char* issuerCn, ByteBuffer& keyDer, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "findPrivateKey");
  CharBuilder certKey;
  certificateKey(serialHex, issuerCn, certKey);
  return findPrivateKeyInner(certKey.getString(), keyDer, log);
}

bool CertMgr::findPrivateKeyBySubjectKeyId(const char* subjectKeyId, ByteBuffer& keyDer, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "findPrivateKeyBySubjectKeyId");
  keyDer.setSecure(true);
  keyDer.secureClear();
  CharBuilder key(kKeyIdPrefix);
  key.append(subjectKeyId ? subjectKeyId : "");
  if (log.verbose()) log.logDataSb("findPrivateKeyBySubjectId", key);
  CharBuilder sealed;
  if (!m_privateKeys.getString(key.getString(), sealed) || sealed.getSize() == 0) {
    if (log.verbose()) log.logInfo("Key not found in hash map. (using subjectKeyId)");
    return false;
  }
  if (!decryptCheckedKey(key.getString(), sealed, keyDer, log)) return false;
  if (log.verbose()) log.logInfo("Key found!");
  return true;
}

bool CertMgr::findPrivateKeyX509(Certificate& cert, ByteBuffer& keyDer, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "findPrivateKeyX509");
  MultiString serial, issuerCn;
  NullLog quiet;
  cert.getSerialNumber(serial, quiet);
  cert.getIssuerPart("CN", issuerCn, quiet);
  return findPrivateKey(serial.getUtf8(), issuerCn.getUtf8(), keyDer, log);
}

bool CertMgr::findPrivateKeyBySubjectDN(const char* subjectDn, ByteBuffer& keyDer, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "findPrivateKeyBySubjectDN");
  keyDer.setSecure(true);
  keyDer.secureClear();
  CharBuilder certKey;
  if (!m_bySubject.getString(subjectDn ? subjectDn : "", certKey)) return false;
  return findPrivateKeyInner(certKey.getString(), keyDer, log);
}

bool CertMgr::extractCompressedDer(const char* certXml, ByteBuffer& der, LogSink& log) {
  der.clear();
  CharBuilder text(certXml ? certXml : "");
  const std::int64_t start = text.indexOf("<compressedDer>");
  if (start < 0) return false;
  const char* end = std::strstr(text.getString() + start, "</compressedDer>");
  if (!end) return false;
  const std::uint32_t pieceEnd = static_cast<std::uint32_t>(end - text.getString()) + 16;
  CharBuilder piece;
  piece.appendN(text.getString() + start, pieceEnd - static_cast<std::uint32_t>(start));
  XmlImpl* doc = XmlImpl::create();
  if (!doc) return false;
  NullLog quiet;
  CharBuilder content;
  const bool parsed = doc->loadXml(piece, true, quiet) && doc->getContent(content);
  ImplBase::releaseChecked(doc);
  ByteBuffer packed;
  if (!parsed || !packed.appendEncoded(content.getString(), "base64") || packed.isEmpty()) return false;
  MemDataSource source;
  source.setData(packed.getData(), packed.getSize());
  OutputBuffer buffer(&der);
  LimitedOutput limited(&buffer, kMaxCertDer);
  if (!InflateEngine::inflateSourceToOutput(false, &source, &limited, false, nullptr, &log)) {
    der.clear();
    return false;
  }
  return !der.isEmpty();
}

bool CertMgr::certDerByKey(const char* certKey, ByteBuffer& der, LogSink& log) {
  der.clear();
  CharBuilder xml;
  if (!lookupWithZeroRule(m_certXml, certKey, xml, nullptr)) return false;
  return extractCompressedDer(xml.getString(), der, log);
}

bool CertMgr::certDerBySerialIssuer(const char* serialHex, const char* issuerCn, ByteBuffer& der, LogSink& log) {
  LockGuard lock(this);
  CharBuilder certKey;
  certificateKey(serialHex, issuerCn, certKey);
  return certDerByKey(certKey.getString(), der, log);
}

bool CertMgr::certDerBySubjectKeyId(const char* subjectKeyId, ByteBuffer& der, LogSink& log) {
  LockGuard lock(this);
  CharBuilder key(kKeyIdPrefix);
  key.append(subjectKeyId ? subjectKeyId : "");
  return certDerByKey(key.getString(), der, log);
}

bool CertMgr::certDerBySubjectDN(const char* subjectDn, ByteBuffer& der, LogSink& log) {
  LockGuard lock(this);
  der.clear();
  CharBuilder certKey, xml;
  if (!m_bySubject.getString(subjectDn ? subjectDn : "", certKey)) return false;
  if (!lookupWithZeroRule(m_certXml, certKey.getString(), xml, nullptr)) {
    log.logError("Failed to find certificate in hashmap");
    log.logDataSb("key", certKey);
    return false;
  }
  if (!extractCompressedDer(xml.getString(), der, log)) {
    log.logError("Certificate XML did not contain compressed DER.");
    return false;
  }
  return true;
}

// A new holder for the DER, with the key stored under certKey attached
// when the vault holds one that checks.
CertHolder* CertMgr::holderWithKey(const ByteBuffer& der, const char* certKey, LogSink& log) {
  CertHolder* holder = CertHolder::newFromDer(der.getData(), der.getSize(), nullptr, log);
  Certificate* cert = holder ? holder->getCertificate(log) : nullptr;
  if (!cert) {
    delete holder;
    return nullptr;
  }
  ByteBuffer key;
  key.setSecure(true);
  NullLog quiet;
  if (certKey && findPrivateKeyInner(certKey, key, quiet)) cert->setPrivateKeyDer(key, quiet);
  key.secureClear();
  return holder;
}

CertHolder* CertMgr::certBySubjectDN(const char* subjectDn, LogSink& log) {
  LockGuard lock(this);
  ByteBuffer der;
  if (!certDerBySubjectDN(subjectDn, der, log)) return nullptr;
  CharBuilder certKey;
  m_bySubject.getString(subjectDn ? subjectDn : "", certKey);
  return holderWithKey(der, certKey.getString(), log);
}

bool CertMgr::certAndKeyBySubjectDN(const char* subjectDn, ByteBuffer& der, ByteBuffer& keyDer, LogSink& log) {
  LockGuard lock(this);
  keyDer.setSecure(true);
  keyDer.secureClear();
  if (!certDerBySubjectDN(subjectDn, der, log)) return false;
  NullLog quiet;
  findPrivateKeyBySubjectDN(subjectDn, keyDer, quiet);
  return true;
}

std::int32_t CertMgr::numCerts() {
  LockGuard lock(this);
  return m_subjects.size();
}

bool CertMgr::certAndKeyAt(std::int32_t index, ByteBuffer& der, ByteBuffer& keyDer, LogSink& log) {
  LockGuard lock(this);
  der.clear();
  keyDer.setSecure(true);
  keyDer.secureClear();
  const char* dn = m_subjects.stringAt(index);
  return dn && certAndKeyBySubjectDN(dn, der, keyDer, log);
}

CertHolder* CertMgr::certAt(std::int32_t index, LogSink& log) {
  LockGuard lock(this);
  const char* dn = m_subjects.stringAt(index);
  return dn ? certBySubjectDN(dn, log) : nullptr;
}

bool CertMgr::findCertA(const char* serialHex, const char* issuerCn, CharBuilder& certXml, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "findCertA");
  certXml.clear();
  CharBuilder certKey;
  certificateKey(serialHex, issuerCn, certKey);
  if (log.verbose()) log.logDataSb("findCert", certKey);
  return lookupWithZeroRule(m_certXml, certKey.getString(), certXml, nullptr);
}

bool CertMgr::findCertBySubjectKeyId(const char* subjectKeyId, CharBuilder& certXml, LogSink&) {
  LockGuard lock(this);
  certXml.clear();
  CharBuilder key(kKeyIdPrefix);
  key.append(subjectKeyId ? subjectKeyId : "");
  return m_certXml.getString(key.getString(), certXml);
}

CertHolder* CertMgr::findCertByEmailAddress(const char* email, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "findCertByEmailAddress");
  if (!email || !*email) return nullptr;
  CharBuilder lower(email);
  lower.toLowerCase();
  CharBuilder certKey, xml;
  if (!m_byEmail.getString(lower.getString(), certKey)) return nullptr;
  if (!lookupWithZeroRule(m_certXml, certKey.getString(), xml, nullptr)) {
    log.logError("Failed to find certificate in hashmap");
    log.logDataSb("key", certKey);
    return nullptr;
  }
  ByteBuffer der;
  if (!extractCompressedDer(xml.getString(), der, log)) {
    log.logError("Failed to extract cert DER from XML.");
    return nullptr;
  }
  return holderWithKey(der, certKey.getString(), log);
}

CertHolder* CertMgr::findIssuer(Certificate& cert, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "findIssuer");
  MultiString subjectDn;
  if (!cert.getSubjectDnValues(subjectDn, log)) return nullptr;
  CharBuilder issuerDn;
  if (!m_issuerOfSubject.getString(subjectDn.getUtf8(), issuerDn)) return nullptr;
  ByteBuffer der;
  if (!certDerBySubjectDN(issuerDn.getString(), der, log)) return nullptr;
  CertHolder* holder = CertHolder::newFromDer(der.getData(), der.getSize(), nullptr, log);
  if (holder && !holder->getCertificate(log)) {
    delete holder;
    return nullptr;
  }
  return holder;
}

CertHolder* CertMgr::findIter(const char* context, bool (*matches)(Certificate&, const char*, const char*),
                              const char* part, const char* value, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard guard(&log, context);
  for (std::int32_t i = 0; i < m_subjects.size(); ++i) {
    CertHolder* holder = certAt(i, log);
    Certificate* cert = holder ? holder->getCertificate(log) : nullptr;
    if (cert && matches(*cert, part, value)) return holder;
    delete holder;
  }
  return nullptr;
}

CertHolder* CertMgr::findBySubjectPart_iter(const char* part, const char* value, LogSink& log) {
  return findIter(
      "findBySubjectPart_iter",
      [](Certificate& cert, const char* name, const char* wanted) {
        MultiString got;
        NullLog quiet;
        return cert.getSubjectPart(name, got, quiet) && std::strcmp(got.getUtf8(), wanted) == 0;
      },
      part ? part : "", value ? value : "", log);
}

CertHolder* CertMgr::findBySerial_iter(const char* serialHex, LogSink& log) {
  return findIter(
      "findBySerial_iter",
      [](Certificate& cert, const char*, const char* wanted) {
        MultiString got;
        NullLog quiet;
        return cert.getSerialNumber(got, quiet) && std::strcmp(got.getUtf8(), wanted) == 0;
      },
      "", serialHex ? serialHex : "", log);
}

CertHolder* CertMgr::findByThumbprint_iter(const char* thumbprintHex, LogSink& log) {
  CharBuilder wanted(thumbprintHex ? thumbprintHex : "");
  wanted.trim();
  wanted.removeChar(' ');
  if (wanted.getSize() % 2) {
    CharBuilder even("0");
    even.appendSb(wanted);
    wanted.takeFrom(even);
  }
  return findIter(
      "findByThumbprint_iter",
      [](Certificate& cert, const char*, const char* hex) {
        MultiString got;
        NullLog quiet;
        cert.getSha1ThumbprintHex(got, quiet);
        return CharBuilder(got.getUtf8()).equalsNoCase(hex);
      },
      "", wanted.getString(), log);
}

void CertMgr::certsWithPrivateKeys(LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "certsWithPrivateKeys");
  XmlRef pfxFiles(m_document->findChild("pfxFiles"));
  if (!pfxFiles) {
    log.logError("No PFX files loaded into CertMgr");
    return;
  }
  const std::int32_t n = pfxFiles.p->numChildrenHavingTag("pfx");
  if (n == 0) log.logInfo("Number of loaded PFX files is zero.");
  for (std::int32_t i = 0; i < n; ++i) {
    LogContextGuard pfxContext(&log, "Pfx");
    XmlRef pfx(pfxFiles.p->getNthChildWithTag("pfx", i, log));
    XmlRef list(pfx ? pfx.p->findChild("certs") : nullptr);
    const std::int32_t m = list ? list.p->numChildrenHavingTag("cert") : 0;
    for (std::int32_t j = 0; j < m; ++j) {
      XmlRef cert(list.p->getNthChildWithTag("cert", j, log));
      if (!cert || !cert.p->hasChildWithTag("encryptedPrivKey")) continue;
      LogContextGuard certContext(&log, "cert");
      CharBuilder text;
      cert.p->getChildContent("subject|Serial", text, false);
      log.logDataSb("serialNum", text);
      cert.p->getChildContent("issuer|CN", text, false);
      log.logDataSb("issuerCN", text);
    }
  }
}
