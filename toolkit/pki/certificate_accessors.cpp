// The read operations of Certificate and its in-memory private key. Each
// checks the magic, holds the lock, and hands the work to the parsed form.
#include <cctype>
#include <cstring>

#include "toolkit/core/mp_util.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/asn1/oid_value.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/text/text_codec.h"
#include "toolkit/xml/xml_impl.h"
#include "toolkit/xml/xml_tree.h"

namespace {

// A lock held only on a live certificate with a parsed form.
class CertLock {
 public:
  explicit CertLock(Certificate* cert) : m_cert(cert->isValidCert() && cert->x509() ? cert : nullptr) {
    if (m_cert) m_cert->enter();
  }
  CertLock(const CertLock&) = delete;
  CertLock& operator=(const CertLock&) = delete;
  ~CertLock() {
    if (m_cert) m_cert->leave();
  }
  explicit operator bool() const { return m_cert != nullptr; }

 private:
  Certificate* m_cert;
};

const char* oidOfPart(const char* part) {
  static const struct {
    const char* name;
    const char* oid;
  } parts[] = {{"CN", "2.5.4.3"},  {"C", "2.5.4.6"}, {"L", "2.5.4.7"}, {"O", "2.5.4.10"},
               {"OU", "2.5.4.11"}, {"S", "2.5.4.8"}, {"ST", "2.5.4.8"}, {"E", "1.2.840.113549.1.9.1"}};
  for (const auto& p : parts)
    if (std::strcmp(p.name, part) == 0) return p.oid;
  return nullptr;
}

// The document of an extension's XML form; null when it does not load.
XmlImpl* loadExtensionXml(const CharBuilder& xml) {
  XmlImpl* doc = XmlImpl::create();
  NullLog quiet;
  if (doc && !doc->loadXml(xml, false, quiet)) {
    ImplBase::releaseChecked(doc);
    return nullptr;
  }
  return doc;
}

XmlTreeNode* findOidElement(XmlTreeNode* node, const char* oid) {
  if (!node) return nullptr;
  if (node->tagEquals("oid") && node->contentEquals(oid, true)) return node;
  for (std::int32_t i = 0; i < node->numChildren(); ++i)
    if (XmlTreeNode* hit = findOidElement(node->getChild(i), oid)) return hit;
  return nullptr;
}

bool appendBase64Lines(const ByteBuffer& der, CharBuilder& out) {
  CharBuilder b64;
  if (!TextCodec::encodeBase64(der.getData(), der.getSize(), b64)) return false;
  for (std::uint32_t i = 0; i < b64.getSize(); i += 64) {
    const std::uint32_t k = b64.getSize() - i < 64 ? b64.getSize() - i : 64;
    if (!out.appendN(b64.getString() + i, k) || !out.append("\r\n")) return false;
  }
  return true;
}

}  // namespace

// ---- Names

bool Certificate::isSelfSigned(LogSink& log) {
  CertLock lock(this);
  return lock && m_x509->isSelfSigned(log);
}

bool Certificate::getSubjectDN(MultiString& out, LogSink& log) {
  CertLock lock(this);
  return lock && m_x509->dn_getDN(true, true, out, log, 0);
}

bool Certificate::getIssuerDN(MultiString& out, LogSink& log) {
  CertLock lock(this);
  return lock && m_x509->dn_getDN(false, true, out, log, 0);
}

bool Certificate::getSubjectDnValues(MultiString& out, LogSink& log) {
  CertLock lock(this);
  return lock && m_x509->dn_getDN(true, false, out, log, 0);
}

bool Certificate::getIssuerDnValues(MultiString& out, LogSink& log) {
  CertLock lock(this);
  return lock && m_x509->dn_getDN(false, false, out, log, 0);
}

bool Certificate::getDN(bool reversed, bool subject, bool labels, int labelStyle, MultiString& out, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  return reversed ? m_x509->dn_getDN_reverse(subject, labels, out, log, labelStyle)
                  : m_x509->dn_getDN(subject, labels, out, log, labelStyle);
}

bool Certificate::namePart(bool subject, const char* part, MultiString& out, LogSink& log) {
  out.clear();
  if (!part) return false;
  const char* oid = oidOfPart(part);
  const bool known = oid != nullptr;
  if (!oid) oid = part;
  // Anything but the short names is an OID; "st" is neither.
  const bool found = (known || OidValue::isDottedText(part)) &&
                     (subject ? m_x509->getSubjectPart(oid, out, log) : m_x509->getIssuerPart(oid, out, log));
  if (found || known) return found;
  log.logError(subject ? "Unrecognized certificate subject part" : "Unrecognized certificate issuer part");
  log.logData("part", part);
  return false;
}

bool Certificate::getSubjectPart(const char* part, MultiString& out, LogSink& log) {
  CertLock lock(this);
  return lock && namePart(true, part, out, log);
}

bool Certificate::getIssuerPart(const char* part, MultiString& out, LogSink& log) {
  CertLock lock(this);
  return lock && namePart(false, part, out, log);
}

bool Certificate::getIssuerSerialNumberAttr(MultiString& out, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  out.clear();
  return m_x509->getIssuerSERIALNUMBER(out, log);
}

Asn1Node* Certificate::getSubjectNameAsn(LogSink& log) {
  CertLock lock(this);
  return lock ? m_x509->getDnAsn(true, log) : nullptr;
}

Asn1Node* Certificate::getIssuerNameAsn(LogSink& log) {
  CertLock lock(this);
  return lock ? m_x509->getDnAsn(false, log) : nullptr;
}

bool Certificate::getNameOrKeyDer(int which, ByteBuffer& out, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  out.clear();
  if (which != 0 && which != 1) return m_x509->x509_getPublicKey(out, log);
  Asn1Node* name = m_x509->getDnAsn(which == 1, log);
  if (!name) return false;
  const bool ok = name->encodeDer(out, false, log);
  name->decRef();
  return ok;
}

bool Certificate::getEmailAddress(MultiString& out, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  out.clear();
  return m_x509->getEmailAddress(out, log);
}

bool Certificate::getRfc822Name(MultiString& out, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  out.clear();
  return m_x509->getRfc822Name(out, log);
}

// ---- Numbers and dates

bool Certificate::getSerialNumber(MultiString& out, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  out.clear();
  return m_x509->getSerialNumber(out, log);
}

bool Certificate::getSerialDecimal(MultiString& out, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  out.clear();
  MultiString hex;
  if (!m_x509->getSerialNumber(hex, log)) return false;
  ByteBuffer bytes;
  const CharBuilder& digits = hex.getUtf8Sb();
  if (!CharBuilder::decodeHexBytes(digits.getString(), digits.getSize(), bytes)) return false;
  CharBuilder text;
  if (!MpUtil::appendDecimal(bytes.getData(), bytes.getSize(), text)) return false;
  // A serial of zero bytes reads as the number 0.
  if (text.getSize() == 0) text.appendChar('0');
  return out.setUtf8Sb(text) && !out.isEmpty();
}

int Certificate::getVersion(LogSink& log) {
  CertLock lock(this);
  if (!lock) return 0;
  MultiString text;
  if (!m_x509->getVersion(text, log)) return 0;
  return text.toInt();
}

void Certificate::getValidFrom(CalendarTime& out, LogSink& log) {
  CertLock lock(this);
  if (lock) m_x509->getValidityTime(true, out, log);
}

void Certificate::getValidTo(CalendarTime& out, LogSink& log) {
  CertLock lock(this);
  if (lock) m_x509->getValidityTime(false, out, log);
}

bool Certificate::isExpired(LogSink& log) {
  CertLock lock(this);
  return lock && m_x509->isOutsideValidity(log);
}

// ---- Extensions

bool Certificate::getExtensionXml(const char* oid, CharBuilder& out, LogSink& log) {
  CertLock lock(this);
  return lock && m_x509->getExtensionXml(oid, out, log);
}

std::uint8_t Certificate::getIntendedKeyUsage(LogSink& log) {
  CertLock lock(this);
  if (!lock) return 0;
  CharBuilder xml;
  NullLog quiet;
  if (!m_x509->getExtensionXml("2.5.29.15", xml, quiet) || !xml.beginsWith("<bits")) return 0;
  const char* gt = std::strchr(xml.getString(), '>');
  if (!gt) return 0;
  ++gt;
  while (*gt == ' ' || *gt == '\t' || *gt == '\r' || *gt == '\n') ++gt;
  char hex[3] = {0, 0, 0};
  for (int i = 0; i < 2 && std::isxdigit(static_cast<unsigned char>(gt[i])); ++i) hex[i] = gt[i];
  const std::uint32_t usage = CharBuilder::parseHexUInt(hex);
  log.logDataHexInt("intendedKeyUsage", usage);
  return std::uint8_t(usage);
}

// The [0] keyIdentifier of the AuthorityKeyIdentifier; an extension with
// only the issuer name and serial has none.
bool Certificate::getAuthorityKeyId(ByteBuffer& out, CharBuilder* text, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  out.clear();
  if (text) text->clear();
  CharBuilder xml;
  if (!m_x509->getExtensionXml("2.5.29.35", xml, log)) return false;
  XmlImpl* doc = loadExtensionXml(xml);
  if (!doc) return false;
  CharBuilder b64;
  {
    LockGuard treeLock(doc->treeInfo());
    XmlTreeNode* first = doc->currentNode()->getChild(0);
    if (first && first->tagEquals("contextSpecific") && first->hasAttrWithValue("tag", "0"))
      first->appendContentDecoded(b64);
  }
  ImplBase::releaseChecked(doc);
  b64.trim();
  if (text) text->appendSb(b64);
  TextCodec::decodeBase64(b64.getString(), b64.getSize(), out);
  return out.getSize() != 0;
}

bool Certificate::getSubjectKeyId(CharBuilder& out, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  out.clear();
  return m_x509->getSubjectKeyIdentifier(out, log);
}

bool Certificate::getOcspUrl(CharBuilder& out, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  out.clear();
  CharBuilder xml;
  NullLog quiet;
  if (!m_x509->getExtensionXml("1.3.6.1.5.5.7.1.1", xml, quiet)) {
    log.logInfo("No AuthorityAccessInfo extension.");
    return false;
  }
  XmlImpl* doc = loadExtensionXml(xml);
  if (!doc) return false;
  CharBuilder location;
  bool found = false;
  {
    LockGuard treeLock(doc->treeInfo());
    XmlTreeNode* oid = findOidElement(doc->currentNode(), "1.3.6.1.5.5.7.48.1");
    if (oid) {
      found = true;
      XmlTreeNode* access = oid->parent();
      XmlTreeNode* where = access ? access->getChildWithTag("contextSpecific") : nullptr;
      if (where) where->appendContentDecoded(location);
    }
  }
  ImplBase::releaseChecked(doc);
  if (!found) {
    log.logError("No OCSP OID.");
    log.logDataSb("AuthorityAccessInfo", xml);
    return false;
  }
  location.trim();
  if (location.getSize() == 0) return false;
  ByteBuffer url;
  TextCodec::decodeBase64(location.getString(), location.getSize(), url);
  return out.appendBuffer(url);
}

bool Certificate::extendedKeyUsage(const char* oid, LogSink& log) {
  CharBuilder xml;
  NullLog quiet;
  (void)log;
  if (!m_x509->getExtensionXml("2.5.29.37", xml, quiet)) return false;
  xml.removeWhitespace();
  CharBuilder wanted;
  wanted.append3("<oid>", oid, "</oid>");
  return xml.contains(wanted.getString());
}

// An extendedKeyUsage extension alone decides (RFC 5280 4.2.1.12); only a
// certificate without one is taken by the e-mail address of its subject.
bool Certificate::forSecureEmail(LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  CharBuilder xml;
  NullLog quiet;
  if (m_x509->getExtensionXml("2.5.29.37", xml, quiet)) return extendedKeyUsage("1.3.6.1.5.5.7.3.4", log);
  MultiString email;
  m_x509->getSubjectE(email, quiet);
  return std::strchr(email.getUtf8(), '@') != nullptr;
}

bool Certificate::forServerAuthentication(LogSink& log) {
  CertLock lock(this);
  return lock && extendedKeyUsage("1.3.6.1.5.5.7.3.1", log);
}

bool Certificate::forClientAuthentication(LogSink& log) {
  CertLock lock(this);
  return lock && extendedKeyUsage("1.3.6.1.5.5.7.3.2", log);
}

bool Certificate::forCodeSigning(LogSink& log) {
  CertLock lock(this);
  return lock && extendedKeyUsage("1.3.6.1.5.5.7.3.3", log);
}

bool Certificate::forTimeStamping(LogSink& log) {
  CertLock lock(this);
  return lock && extendedKeyUsage("1.3.6.1.5.5.7.3.8", log);
}

// ---- Encodings

bool Certificate::appendDer(ByteBuffer& out) {
  CertLock lock(this);
  if (!lock) return false;
  const std::uint32_t before = out.getSize();
  m_x509->appendDer(out);
  return out.getSize() > before;
}

std::uint32_t Certificate::getDerSize() {
  CertLock lock(this);
  return lock ? m_x509->getDerSize() : 0;
}

bool Certificate::getDerBase64(CharBuilder& out, LogSink&) {
  CertLock lock(this);
  if (!lock) return false;
  out.clear();
  const ByteBuffer& der = m_x509->der();
  return !der.isEmpty() && appendBase64Lines(der, out);
}

bool Certificate::getPkiPathV1(MultiString& out, LogSink&) {
  CertLock lock(this);
  if (!lock) return false;
  out.clear();
  const ByteBuffer& der = m_x509->der();
  if (der.isEmpty()) return false;
  ByteBuffer path;
  path.appendByte(0x30);
  const std::uint32_t n = der.getSize();
  if (n < 0x80) {
    path.appendByte(std::uint8_t(n));
  } else {
    std::uint8_t len[4];
    int k = 0;
    for (std::uint32_t v = n; v; v >>= 8) len[k++] = std::uint8_t(v);
    path.appendByte(std::uint8_t(0x80 | k));
    while (k) path.appendByte(len[--k]);
  }
  if (!path.appendBuffer(der)) return false;
  CharBuilder b64;
  return TextCodec::encodeBase64(path.getData(), path.getSize(), b64) && out.setUtf8Sb(b64);
}

bool Certificate::appendPem(CharBuilder& out, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  CharBuilder b64;
  if (!getDerBase64(b64, log)) return false;
  if (out.getSize() != 0 && !out.endsWith("\r\n")) out.append("\r\n");
  out.append("-----BEGIN CERTIFICATE-----\r\n");
  out.appendSb(b64);
  if (!b64.endsWith("\r\n")) out.append("\r\n");
  return out.append("-----END CERTIFICATE-----\r\n");
}

bool Certificate::getXmlText(MultiString& out, LogSink&) {
  CertLock lock(this);
  if (!lock) return false;
  out.clear();
  return m_x509->getXml(out);
}

void Certificate::getSha1ThumbprintHex(MultiString& out, LogSink&) {
  CertLock lock(this);
  if (!lock) return;
  out.clear();
  m_x509->getSha1ThumbprintHex(out);
}

bool Certificate::getSha1Thumbprint(ByteBuffer& out) {
  CertLock lock(this);
  if (!lock) return false;
  out.clear();
  m_x509->getSha1Thumbprint(out);
  return true;
}

bool Certificate::saveDer(const char* path, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  if (m_x509->der().isEmpty()) {
    log.logError("Empty certificate.");
    return false;
  }
  return m_x509->der().saveToFile(path, &log);
}

// ---- Keys

bool Certificate::getPublicKeyDer(ByteBuffer& out, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  out.clear();
  return m_x509->x509_getPublicKey(out, log);
}

bool Certificate::getPublicKeyReencoded(ByteBuffer& out, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  out.clear();
  ByteBuffer der;
  AsymKey key;
  return m_x509->x509_getPublicKey(der, log) && key.loadAnyDer(der, log) && key.toPubKeyDer(false, out, log);
}

bool Certificate::getCertPublicKey(AsymKey& out, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  LogContextGuard context(&log, "getCertPublicKey");
  ByteBuffer der;
  if (!m_x509->x509_getPublicKey(der, log)) {
    log.logError("Unable to get certificate's public key DER.");
    return false;
  }
  if (!out.loadAnyDer(der, log)) {
    log.logError("Unable to load public key DER.");
    return false;
  }
  return true;
}

bool Certificate::getKeyModulus(CharBuilder& out, LogSink& log) {
  CertLock lock(this);
  return lock && m_x509->x509GetKeyModulus(out, log);
}

bool Certificate::getSpkiFingerprint(const char* hashName, const char* encodingName, MultiString& out, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  out.clear();
  return m_x509->getSpkiFingerprint(hashName, encodingName, out, log);
}

bool Certificate::verifySignedBy(Certificate* issuer, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  X509Cert* issuerX509 = nullptr;
  if (issuer) {
    if (!issuer->isValidCert()) return false;
    issuerX509 = issuer->x509();
  }
  return m_x509->verifyCertSignature(issuerX509, log);
}

// ---- Private key and PIN

bool Certificate::setPrivateKeyDer(ByteBuffer& der, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  m_privateKey.clear();
  if (der.isEmpty()) return false;
  return m_privateKey.loadAnyDer(der, log);
}

bool Certificate::setPrivateKeyPem(CharBuilder& pem, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  m_privateKey.clear();
  if (pem.getSize() == 0) return false;
  return m_privateKey.loadPem(1, pem, log);
}

bool Certificate::privateKeyDerLocked(ByteBuffer& out, LogSink& log) {
  out.setSecure(true);
  out.secureClear();
  if (m_privateKey.isEmpty() || !m_privateKey.isPrivateKey()) return false;
  return m_privateKey.toPrivKeyDer(true, out, log) && !out.isEmpty();
}

bool Certificate::getPrivateKeyDer(ByteBuffer& out, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  return privateKeyDerLocked(out, log);
}

bool Certificate::getPrivateKeyPem(CharBuilder& out, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  out.setSecure(true);
  out.clear();
  if (m_privateKey.isEmpty() || !m_privateKey.isPrivateKey()) return false;
  return m_privateKey.toPrivateKeyPem(true, out, log);
}

bool Certificate::hasInMemoryPrivateKey() {
  CertLock lock(this);
  return lock && !m_privateKey.isEmpty() && m_privateKey.isPrivateKey();
}

bool Certificate::setSmartCardPin(const char* pin, LogSink& log) {
  CertLock lock(this);
  if (!lock) return false;
  m_smartCardPin.wipe();
  if (!pin || !*pin) return true;
  return m_smartCardPin.setString(m_pinKey, pin, log);
}

// No magic check and no lock: the signing code reads the PIN while the
// certificate may be busy elsewhere.
bool Certificate::getSmartCardPin(MultiString& out) {
  out.setSecure(true);
  out.clear();
  if (m_smartCardPin.isEmpty()) return false;
  NullLog quiet;
  return m_smartCardPin.getSecret(m_pinKey, out, quiet) && !out.isEmpty();
}
