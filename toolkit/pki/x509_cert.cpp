/*
 * Turns DER bytes into a checked copy in m_der and a parsed tree in m_xml, then answers field
 * queries from one or the other. Text fields, dates and extensions go through nodeAtPath on the
 * tree, while name matching and the thumbprint work on the raw bytes. A load has to come first: it
 * fills both forms and resets the cached public key and self-signed answer, which later calls fill
 * on demand. Locked methods call other locked methods, so the object lock must be re-entrant, and
 * the tree's own lock is taken inside it. The reference class at the end lets object lists hold
 * counted certificates.
 */
#include "toolkit/pki/x509_cert.h"

#include <cstring>
#include <strings.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "toolkit/core/context_log.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/file_time.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/der_reader.h"
#include "toolkit/pki/distinguished_name.h"
#include "toolkit/pki/x509_der_fields.h"
#include "toolkit/pki/x509_name_match.h"
#include "toolkit/pki/x509_verify.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// Paths start below the outer SEQUENCE, and an index counts from 0 among siblings of the same tag.
// The first sequence is the signed part; inside it sequence[0] is the signature algorithm, [1] the
// issuer, [2] the validity, [3] the subject and [4] the public key info. The version and serial
// number have other tags and do not shift these numbers.
constexpr const char* kIssuerPath = "sequence|sequence[1]";
constexpr const char* kSubjectPath = "sequence|sequence[3]";
constexpr const char* kSpkiPath = "sequence|sequence[4]";

// The first descendant (level by level, document order in each) that is an
// `oid` element with that text.
XmlTreeNode* findOidBelow(XmlTreeNode* start, const char* oid) {
  // The start node itself is not tested, only what lies below it. The result is the oid element,
  // so callers step to its sibling or its parent to reach the value that belongs to it.
  if (!start) return nullptr;
  std::vector<XmlTreeNode*> level{start};
  while (!level.empty()) {
    std::vector<XmlTreeNode*> next;
    for (XmlTreeNode* node : level) {
      for (std::int32_t i = 0; i < node->numChildren(); ++i) {
        XmlTreeNode* child = node->getChild(i);
        if (child->tagEquals("oid") && child->contentEquals(oid, true)) return child;
        next.push_back(child);
      }
    }
    level.swap(next);
  }
  return nullptr;
}

// A PKCS#7 ContentInfo: one SEQUENCE starting with its content type OID.
bool isContentInfo(const std::uint8_t* der, std::uint32_t n) {
  // Only the outer frame is checked: nothing may follow the SEQUENCE, and its first element must
  // be an OID. Which OID it is does not matter here; the loader finds out from the tree whether
  // certificates are inside.
  DerReader top(der, n);
  DerElement info, type;
  if (!top.expect(0x30, info) || !top.atEnd()) return false;
  DerReader in = top.inside(info);
  return in.expect(0x06, type);
}

// A new cursor on the node (the caller releases it).
XmlImpl* cursorOn(XmlTreeNode* node) {
  // wrapNode is called on a temporary object and gives a second one, so the temporary is released
  // here and only the second reaches the caller.
  XmlImpl* wrap = XmlImpl::create();
  if (!wrap) return nullptr;
  XmlImpl* on = wrap->wrapNode(node);
  ImplBase::releaseChecked(wrap);
  return on;
}

bool nodeToDer(XmlTreeNode* node, ByteBuffer& out, LogSink& log) {
  XmlImpl* on = cursorOn(node);
  if (!on) return false;
  const bool ok = xml_to_der(*on, out, log);
  ImplBase::releaseChecked(on);
  return ok;
}

// Content of octets elements, and of context or universal elements read as raw bytes, is base64 in
// this XML form. Integers and bit strings are hex instead and go through decodeHex, so the two
// readers cannot be swapped.
bool base64Content(XmlTreeNode* node, ByteBuffer& out) {
  CharBuilder text;
  node->appendContentDecoded(text);
  return out.appendEncoded(text.getString() ? text.getString() : "", "base64");
}

// Strict UTCTime / GeneralizedTime: the digits, in range, then 'Z'.
bool readAsn1Time(const char* text, bool generalized, CalendarTime& out) {
  // UTCTime has a two-digit year, hence 12 digits as in 240131235959Z; GeneralizedTime has four,
  // hence 14. The length check also makes reading text[digits] valid, since at worst that is the
  // terminator.
  const std::size_t digits = generalized ? 14 : 12;
  if (!text || std::strlen(text) < digits) return false;
  for (std::size_t i = 0; i < digits; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  // A fraction after the seconds is let through as well as the plain Z, while a numeric zone
  // offset such as +0100 is refused.
  if (text[digits] != 'Z' && text[digits] != '.') return false;
  if (!out.setFromAsn1Time(text, generalized)) return false;
  // The seconds limit admits 60, the value of a leap second. The day is held to 1 to 31 here
  // without regard to the month.
  return out.month >= 1 && out.month <= 12 && out.day >= 1 && out.day <= 31 && out.hour < 24 &&
         out.minute < 60 && out.second < 61;
}

}  // namespace

X509Cert::X509Cert() : m_xml(XmlImpl::create()) {}

X509Cert* X509Cert::create() {
  X509Cert* cert = new (std::nothrow) X509Cert();
  // The constructor cannot report failure, so a missing tree object is caught here. The delete
  // runs the destructor with m_xml null, which means releaseChecked has to accept null.
  if (cert && !cert->m_xml) {
    delete cert;
    return nullptr;
  }
  return cert;
}

X509Cert::~X509Cert() { ImplBase::releaseChecked(m_xml); }

bool X509Cert::loadX509Der(const ByteBuffer& der, LogSink& log) {
  LogContextGuard context(&log, "loadX509Der");
  return loadX509DerAlt(der.getData(), der.getSize(), nullptr, log);
}

bool X509Cert::loadX509DerAlt(const std::uint8_t* data, std::uint32_t n, SysCerts* sysCerts, LogSink& log) {
  LogContextGuard context(&log, "loadX509DerAlt");
  // A bundle's certificates go to the set once this certificate's lock is
  // left: the set takes its own lock and then those of its certificates.
  std::vector<ByteBuffer> bundle;
  // Without a set there is no vector, and the loader then collects nothing. With one, certificates
  // that were collected are handed over even when the load itself returns false, for example when
  // the first entry of the bundle was unusable.
  const bool result = loadDerKeepingBundle(data, n, sysCerts ? &bundle : nullptr, log);
  for (const ByteBuffer& der : bundle) sysCerts->addCertDer(der, log);
  return result;
}

bool X509Cert::loadDerKeepingBundle(const std::uint8_t* data, std::uint32_t n, std::vector<ByteBuffer>* bundle,
                                    LogSink& log) {
  LockGuard lock(this);
  // Answers derived from the previous certificate go before anything can fail, so a failed load
  // cannot leave an old key or self-signed answer behind.
  m_publicKeyCache.clear();
  m_selfSigned = -1;
  m_spkiDer.clear();
  m_der.clear();
  if (!data || (!x509HasCertificateShape(data, n) && !isContentInfo(data, n))) {
    log.logError("The DER is not a certificate.");
    return false;
  }
  if (!m_der.append(data, n)) return false;
  CharBuilder text;
  if (!der_to_xml(m_der, false, true, text, nullptr, log)) {
    log.logError("Failed to convert DER to XML.");
    return false;
  }
  if (!m_xml->loadXml(text, false, log)) {
    log.logError("Failed to load X509 XML.");
    return false;
  }
  // The bytes of the first certificate are kept outside the block, because the nodes and the tree
  // lock belong to a tree that the second loadXml below replaces. Both must be done with by then.
  ByteBuffer first;
  {
    LockGuard treeLock(m_xml->treeInfo());
    XmlTreeNode* top = m_xml->currentNode()->firstChild();
    if (!top) {
      log.logError("Cert XML is empty.");
      return false;
    }
    // A certificate starts with the SEQUENCE of its signed part, a PKCS#7 ContentInfo with an OID.
    // Anything but an OID means the tree already is the certificate and the load is complete.
    if (!top->tagEquals("oid")) return true;
    // The steps are the explicit content wrapper, the SignedData sequence and the first
    // context-tagged element in it, whose children are the certificates.
    XmlTreeNode* certs = nodeAtPath("contextSpecific|sequence|contextSpecific");
    if (!certs) {
      log.logError("Unrecognized PKCS7 cert format.");
      return false;
    }
    const std::int32_t count = certs->numChildren();
    if (log.verbose()) log.logDataInt("numPkcs7Certs", count);
    for (std::int32_t i = 0; i < count; ++i) {
      if (log.verbose()) log.logInfo("Loading PKCS7 (p7b) certificate...");
      ByteBuffer der;
      const bool ok = nodeToDer(certs->getChild(i), der, log) && x509HasCertificateShape(der.getData(), der.getSize());
      // The copy for the bundle is made before takeFrom, which takes the bytes out of der. Only
      // entry 0 can become this object's certificate: if it does not convert or lacks the shape of
      // one, a later good entry does not replace it and the load returns false.
      if (ok && bundle) bundle->push_back(der);
      if (i == 0 && ok) first.takeFrom(der);
    }
  }
  bool result = false;
  if (!first.isEmpty()) {
    m_der.clear();
    result = m_der.append(first.getData(), first.getSize());
    CharBuilder certXml;
    if (result) result = der_to_xml(m_der, false, true, certXml, nullptr, log) && m_xml->loadXml(certXml, false, log);
  }
  if (log.verbose()) log.logDataInt("success", result ? 1 : 0);
  return result;
}

// Returns a pointer into the live tree, and the tree lock ends with this call. The caller must
// hold the object lock as long as it uses the node, since a new load replaces the tree. Failures
// are silent, because callers probe for optional fields.
XmlTreeNode* X509Cert::nodeAtPath(const char* path) {
  LockGuard treeLock(m_xml->treeInfo());
  NullLog quiet;
  CharBuilder unused;
  return m_xml->navigatePath(path, false, false, unused, quiet);
}

bool X509Cert::contentAtPath(const char* path, CharBuilder& out) {
  XmlTreeNode* node = nodeAtPath(path);
  return node && node->appendContentDecoded(out);
}

bool X509Cert::textAtPath(const char* path, MultiString& out) {
  LockGuard lock(this);
  out.clear();
  CharBuilder text;
  return contentAtPath(path, text) && out.setUtf8Sb(text);
}

std::uint32_t X509Cert::getDerSize() {
  LockGuard lock(this);
  return m_der.getSize();
}

void X509Cert::appendDer(ByteBuffer& out) {
  LockGuard lock(this);
  out.append(m_der.getData(), m_der.getSize());
}

bool X509Cert::getXml(MultiString& out) {
  LockGuard lock(this);
  NullLog quiet;
  CharBuilder text;
  return m_xml->getXml(false, text, quiet) && out.setUtf8Sb(text);
}

bool X509Cert::saveXml(const char* path, LogSink& log) {
  LockGuard lock(this);
  return m_xml->saveXml(path, log);
}

void X509Cert::getSha1Thumbprint(ByteBuffer& out) {
  LockGuard lock(this);
  Hasher::hashBytes(m_der.getData(), m_der.getSize(), HashId::kSha1, out);
}

// Appends the digits to the text out already holds, so a caller who wants the thumbprint alone
// passes an empty string.
void X509Cert::getSha1ThumbprintHex(MultiString& out) {
  ByteBuffer digest;
  getSha1Thumbprint(digest);
  CharBuilder hex;
  hex.append(out.getUtf8());
  ByteBuffer::encodeHex(digest.getData(), digest.getSize(), false, hex);
  out.setUtf8Sb(hex);
}

bool X509Cert::getVersion(MultiString& out, LogSink&) {
  LockGuard lock(this);
  out.clear();
  // The version is optional in a certificate and stands in an explicit [0] tag. Without it the
  // method returns false with out empty. The tag is tested because another context element could
  // come first when [0] is absent.
  XmlTreeNode* explicitTag = nodeAtPath("sequence|contextSpecific");
  if (!explicitTag || !explicitTag->hasAttrWithValue("tag", "0")) return false;
  CharBuilder hex;
  XmlTreeNode* number = explicitTag->getChildWithTag("int");
  if (!number || !number->appendContentDecoded(hex) || hex.getSize() == 0 || hex.getSize() > 4) return false;
  // The encoded number is one less than the version people speak of: content 02 gives the text 3.
  // At most four hex digits are accepted.
  const std::uint32_t v = static_cast<std::uint32_t>(std::strtoul(hex.getString(), nullptr, 16));
  return out.setUtf8(std::to_string(v + 1).c_str());
}

bool X509Cert::getSerialNumber(MultiString& out, LogSink&) {
  LockGuard lock(this);
  CharBuilder hex;
  if (!contentAtPath("sequence|int", hex) || hex.getSize() == 0) return false;
  // Keeps what out holds and appends to it, unlike getSerialHexRaw, which replaces it. An odd
  // number of digits gets a leading zero so that the text is whole bytes: ABC becomes 0ABC.
  // matchesIssuerAndSerial pads its argument by the same rule.
  CharBuilder text;
  text.append(out.getUtf8());
  if (hex.getSize() % 2) text.appendChar('0');
  text.appendSb(hex);
  return out.setUtf8Sb(text);
}

bool X509Cert::getSerialHexRaw(MultiString& out, LogSink&) { return textAtPath("sequence|int", out); }

bool X509Cert::getSignatureValue(ByteBuffer& out, LogSink&) {
  LockGuard lock(this);
  out.clear();
  CharBuilder hex;
  return contentAtPath("bits", hex) && hex.decodeHex(out);
}

// The algorithm stands twice in a certificate: this is the one beside the signature, outside the
// signed bytes, and the getter below reads the one inside them.
bool X509Cert::getSignatureAlgOid(MultiString& out, LogSink&) { return textAtPath("sequence[1]|oid", out); }

bool X509Cert::getTbsSignatureAlgOid(MultiString& out, LogSink&) { return textAtPath("sequence|sequence|oid", out); }

bool X509Cert::getPublicKeyAlgOid(MultiString& out, LogSink&) { return textAtPath("sequence|sequence[4]|sequence|oid", out); }

bool X509Cert::namePart(bool subject, const char* oid, MultiString& out, LogSink& log) {
  LockGuard lock(this);
  out.clear();
  XmlTreeNode* name = nodeAtPath(subject ? kSubjectPath : kIssuerPath);
  if (!name) {
    log.logError(subject ? "Navigation to the certificate subject failed." : "Cannot get certificate issuer value (1)");
    return false;
  }
  LockGuard treeLock(m_xml->treeInfo());
  XmlTreeNode* found = findOidBelow(name, oid ? oid : "");
  // A name without this attribute is no error: the result is true with out empty, so callers must
  // test the text as well. In the tree the value follows its OID as the next sibling, and the
  // first match wins when an attribute is repeated.
  if (!found || !found->nextSibling()) return true;
  XmlTreeNode* value = found->nextSibling();
  CharBuilder text;
  dnValueText(value, text);
  if (subject && value->tagEquals("universal")) log.logDataSb("bmpStr", text);
  return out.setUtf8Sb(text);
}

bool X509Cert::getIssuerPart(const char* oid, MultiString& out, LogSink& log) { return namePart(false, oid, out, log); }
bool X509Cert::getSubjectPart(const char* oid, MultiString& out, LogSink& log) { return namePart(true, oid, out, log); }

bool X509Cert::renderDn(bool subject, bool withLabels, bool reverse, MultiString& out, LogSink& log, int labelStyle) {
  LockGuard lock(this);
  out.clear();
  LogContextGuard context(&log, "dn_getDN");
  XmlTreeNode* name = nodeAtPath(subject ? kSubjectPath : kIssuerPath);
  if (!name) return false;
  LockGuard treeLock(m_xml->treeInfo());
  CharBuilder text;
  const std::int32_t n = name->numChildren();
  // With three RDNs the reverse order visits children 2, 1, 0. A name with no RDNs gives true and
  // empty text.
  for (std::int32_t i = 0; i < n; ++i) appendRdnNodeText(name->getChild(reverse ? n - 1 - i : i), withLabels, labelStyle, text, log);
  out.setUtf8Sb(text);
  return true;
}

bool X509Cert::dn_getDN(bool subject, bool withLabels, MultiString& out, LogSink& log, int labelStyle) {
  return renderDn(subject, withLabels, false, out, log, labelStyle);
}

bool X509Cert::dn_getDN_reverse(bool subject, bool withLabels, MultiString& out, LogSink& log, int labelStyle) {
  return renderDn(subject, withLabels, true, out, log, labelStyle);
}

Asn1Node* X509Cert::getDnAsn(bool subject, LogSink& log) {
  LockGuard lock(this);
  XmlTreeNode* name = nodeAtPath(subject ? kSubjectPath : kIssuerPath);
  if (!name) return nullptr;
  XmlImpl* on = cursorOn(name);
  if (!on) return nullptr;
  Asn1Node* node = asn1FromXml(*on, log);
  ImplBase::releaseChecked(on);
  return node;
}

bool X509Cert::getExtensionValue(const char* oid, ByteBuffer& out, LogSink&) {
  LockGuard lock(this);
  out.clear();
  // The tag number has to be part of the path because the version is a context element too. In a
  // v3 certificate the second path finds nothing, as its [0] holds an integer and no sequence.
  XmlTreeNode* exts = nodeAtPath("sequence|/A/contextSpecific,tag,3|sequence");
  if (!exts) exts = nodeAtPath("sequence|/A/contextSpecific,tag,0|sequence");
  if (!exts) return false;
  LockGuard treeLock(m_xml->treeInfo());
  XmlTreeNode* found = findOidBelow(exts, oid ? oid : "");
  // An extension is an OID, an optional critical flag and the value. Looking for octets under the
  // shared parent works with or without the flag, where the OID's next sibling would not.
  XmlTreeNode* value = found && found->parent() ? found->parent()->getChildWithTag("octets") : nullptr;
  return value && base64Content(value, out);
}

bool X509Cert::getExtensionXml(const char* oid, CharBuilder& out, LogSink& log) {
  LockGuard lock(this);
  out.clear();
  ByteBuffer value;
  if (!getExtensionValue(oid, value, log)) return false;
  return der_to_xml(value, false, true, out, nullptr, log);
}

namespace {

// The base64 of the content of the first element inside the DER, or of a
// child at a context tag of it.
bool keyIdText(const ByteBuffer& der, bool authority, CharBuilder& out) {
  NullLog quiet;
  std::uint32_t used = 0;
  Asn1Node* node = DecodeToAsn(der.getData(), der.getSize(), used, quiet);
  if (!node) return false;
  ByteBuffer bytes;
  // A subject key identifier is a bare OCTET STRING. An authority one is a SEQUENCE whose parts
  // are all optional, so the key id is looked for by its tag, context class 2 with number 0, and
  // may be absent. Then bytes stays empty and the result is false.
  if (!authority) {
    if (node->isOctetString()) node->getContentBytes(bytes);
  } else if (node->isSequence()) {
    for (std::int32_t i = 0; i < node->numChildren(); ++i) {
      Asn1Node* child = node->getChild(i);
      if (child->tagClass() == 2 && child->tagNumber() == 0 && child->primitive()) {
        child->getContentBytes(bytes);
        break;
      }
    }
  }
  node->decRef();
  return !bytes.isEmpty() && ByteBuffer::encodeBytes("base64", bytes.getData(), bytes.getSize(), out) &&
         out.getSize() != 0;
}

}  // namespace

bool X509Cert::getSubjectKeyIdentifier(CharBuilder& out, LogSink& log) {
  LockGuard lock(this);
  out.clear();
  ByteBuffer value;
  if (!getExtensionValue("2.5.29.14", value, log)) return false;
  if (!keyIdText(value, false, out)) return false;
  out.trim();
  return out.getSize() != 0;
}

bool X509Cert::getAuthorityKeyIdentifier(CharBuilder& out, LogSink& log) {
  LockGuard lock(this);
  out.clear();
  ByteBuffer value;
  if (!getExtensionValue("2.5.29.35", value, log)) return false;
  // An authority identifier that names only an issuer and serial number ends here. The extension's
  // XML goes to the log to show what was there instead.
  if (!keyIdText(value, true, out)) {
    CharBuilder xml;
    NullLog quiet;
    der_to_xml(value, false, true, xml, nullptr, quiet);
    log.logDataSb("authKeyIdXml", xml);
    out.clear();
    return false;
  }
  out.trim();
  return out.getSize() != 0;
}

// The form of the result depends on the leading entries of the alternative name. A first entry of
// tag 0 (otherName) gives a small XML document, tag 1 (rfc822Name) in the first or second place
// gives that address, and otherwise the entries of tag 2 (dNSName) are joined by commas, as in
// a.example,b.example. Callers must be ready for all three.
bool X509Cert::getRfc822Name(MultiString& out, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "getRfc822Name");
  out.clear();
  CharBuilder xml;
  if (!getExtensionXml("2.5.29.17", xml, log)) return false;
  XmlImpl* doc = XmlImpl::create();
  if (!doc) return false;
  NullLog quiet;
  bool ok = false;
  if (doc->loadXml(xml, false, quiet)) {
    LockGuard treeLock(doc->treeInfo());
    XmlTreeNode* names = doc->currentNode();
    XmlTreeNode* first = names->getChild(0);
    XmlTreeNode* second = names->getChild(1);
    auto isTag = [](XmlTreeNode* n, const char* tag) {
      return n && n->tagEquals("contextSpecific") && n->hasAttrWithValue("tag", tag);
    };
    if (isTag(first, "0")) {
      XmlImpl* other = XmlImpl::create();
      // This block ends the lock on the new tree before its owner is released further down. The
      // lock on doc is confined to its own block for the same reason.
      if (other) {
        LockGuard otherLock(other->treeInfo());
        XmlTreeNode* root = other->currentNode();
        root->setTag("SubjectAltName");
        for (std::int32_t i = 0; i < names->numChildren(); ++i) {
          XmlTreeNode* gn = names->getChild(i);
          XmlTreeNode* oid = gn->getChildWithTag("oid");
          if (!oid) continue;
          CharBuilder oidText, content;
          oid->appendContentDecoded(oidText);
          XmlTreeNode* value = gn->getChildWithTag("contextSpecific");
          // Only a value held as octets supplies text. For other value types the name element is
          // still added, with its OID and empty content.
          XmlTreeNode* octets = value ? value->getChildWithTag("octets") : nullptr;
          ByteBuffer bytes;
          if (octets) base64Content(octets, bytes);
          content.appendN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
          XmlTreeNode* name = XmlTreeNode::newChild(root, "name", content.getString() ? content.getString() : "");
          if (name) {
            name->addAttribute("type", 4, "oid", 3, false, false);
            name->addAttribute("oid", 3, oidText.getString() ? oidText.getString() : "", oidText.getSize(), false, false);
          }
        }
      }
      CharBuilder text;
      ok = other && other->getXmlNoDecl(text) && out.setUtf8Sb(text);
      ImplBase::releaseChecked(other);
    } else if (isTag(first, "1") || isTag(second, "1")) {
      ByteBuffer bytes;
      base64Content(isTag(first, "1") ? first : second, bytes);
      CharBuilder text;
      text.appendN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
      ok = out.setAnsi(text.getString() ? text.getString() : "");
    } else {
      CharBuilder joined;
      for (std::int32_t i = 0; i < names->numChildren(); ++i) {
        XmlTreeNode* gn = names->getChild(i);
        if (!isTag(gn, "2")) continue;
        ByteBuffer bytes;
        base64Content(gn, bytes);
        if (bytes.isEmpty()) continue;
        if (joined.getSize()) joined.appendChar(',');
        joined.appendN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
      }
      if (joined.getSize() == 0) {
        log.logError("Unexpected SubjectAltName");
        log.logDataSb("SubjectAltNameXml", xml);
      } else {
        ok = out.setUtf8Sb(joined);
      }
    }
  }
  ImplBase::releaseChecked(doc);
  return ok;
}

bool X509Cert::getEmailAddress(MultiString& out, LogSink& log) {
  LockGuard lock(this);
  // The emptiness test is needed because a subject without an e-mail attribute also returns true.
  // The fallback passes on whichever form getRfc822Name produces.
  if (getSubjectE(out, log) && !out.isEmpty()) return true;
  return getRfc822Name(out, log);
}

bool X509Cert::getValidityTime(bool notBefore, CalendarTime& out, LogSink& log) {
  LockGuard lock(this);
  XmlTreeNode* validity = nodeAtPath("sequence|sequence[2]");
  XmlTreeNode* date = validity ? validity->getChild(notBefore ? 0 : 1) : nullptr;
  if (!date) {
    log.logError("Failed to get X509 certificate Valid-From date/timme");
    return false;
  }
  CharBuilder text;
  bool ok = false;
  // The two date types reach the tree differently: UTCTime as plain text in its own element,
  // GeneralizedTime as a universal element with tag 24 and base64 content, which is decoded before
  // parsing.
  if (date->tagEquals("utctime")) {
    date->appendContentDecoded(text);
    log.logDataSb("utctime", text);
    ok = readAsn1Time(text.getString(), false, out);
  } else if (date->tagEquals("universal") && date->hasAttrWithValue("tag", "24")) {
    date->appendContentDecoded(text);
    log.logDataSb("universal", text);
    ByteBuffer bytes;
    base64Content(date, bytes);
    std::string s(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
    ok = readAsn1Time(s.c_str(), true, out);
  }
  if (!ok) {
    log.logError("Unexpected date/time content.");
    CharBuilder xml;
    XmlImpl* on = cursorOn(validity);
    if (on) on->getXmlNoDecl(xml);
    ImplBase::releaseChecked(on);
    log.logDataSb("dateTimeXml", xml);
  }
  return ok;
}

bool X509Cert::isOutsideValidity(LogSink& log) {
  LockGuard lock(this);
  CalendarTime from, to, now;
  // A date that cannot be read gives no period in which the certificate
  // holds.
  if (!getValidityTime(true, from, log) || !getValidityTime(false, to, log)) return true;
  now.setCurrentGmt();
  FileTime64 f, t, n;
  from.toFileTime64(f);
  to.toFileTime64(t);
  now.toFileTime64(n);
  // Both ends belong to the period: a certificate is still valid in the very second of its end
  // date and already valid in that of its start.
  return compareFileTime64(n, t) > 0 || compareFileTime64(n, f) < 0;
}

bool X509Cert::x509_getPublicKey(ByteBuffer& out, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "x509_getPublicKey");
  out.clear();
  if (!m_publicKeyCache.isEmpty()) return out.append(m_publicKeyCache.getData(), m_publicKeyCache.getSize());
  CharBuilder oid;
  contentAtPath("sequence|sequence[4]|sequence|oid", oid);
  const char* alg = oid.getString() ? oid.getString() : "";
  // DSA and EC keys need the parameters that sit beside the algorithm OID, so the whole key info
  // is returned for them, rebuilt from the tree on each call. For other algorithms the bit string
  // alone is returned, and only that form is cached.
  if (std::strcmp(alg, "1.2.840.10040.4.1") == 0 || std::strcmp(alg, "1.2.840.10045.2.1") == 0) {
    if (log.verbose()) log.logInfo("Returning DSA or ECC public key from X.509 cert...");
    XmlTreeNode* spki = nodeAtPath(kSpkiPath);
    return spki && nodeToDer(spki, out, log);
  }
  CharBuilder hex;
  if (!contentAtPath("sequence|sequence[4]|bits", hex) || !hex.decodeHex(out) || out.isEmpty()) return false;
  m_publicKeyCache.append(out.getData(), out.getSize());
  return true;
}

bool X509Cert::x509GetKeyModulus(CharBuilder& out, LogSink& log) {
  LockGuard lock(this);
  out.clear();
  ByteBuffer der;
  if (!x509_getPublicKey(der, log)) return false;
  AsymKey key;
  // The text is the one getKeyId64 gives for the loaded key. loadAnyDer has to cope with both
  // forms x509_getPublicKey returns, a bare key and a full key info.
  return key.loadAnyDer(der, log) && key.getKeyId64(out, log);
}

bool X509Cert::getSpkiXml(CharBuilder& out, LogSink&) {
  LockGuard lock(this);
  out.clear();
  XmlTreeNode* spki = nodeAtPath(kSpkiPath);
  if (!spki) return false;
  XmlImpl* on = cursorOn(spki);
  const bool ok = on && on->getXmlNoDecl(out);
  ImplBase::releaseChecked(on);
  return ok;
}

bool X509Cert::isSelfIssued() {
  LockGuard lock(this);
  const std::uint8_t* d = m_der.getData();
  std::uint32_t io = 0, in = 0, so = 0, sn = 0;
  // The offsets are used only after both range lookups succeed; the order of the && terms ensures
  // it.
  return x509FieldRange(d, m_der.getSize(), X509Field::Issuer, io, in) &&
         x509FieldRange(d, m_der.getSize(), X509Field::Subject, so, sn) && x509NamesMatch(d + io, in, d + so, sn);
}

// A signature of an algorithm not checked here (Ed25519, MD5, ...) leaves
// the names to decide.
bool X509Cert::isSelfSigned(LogSink&) {
  LockGuard lock(this);
  if (m_selfSigned < 0) {
    NullLog quiet;
    MultiString alg;
    getSignatureAlgOid(alg, quiet);
    const CertSigKind kind = certSigAlgFromOid(alg.getUtf8()).kind;
    const bool checkable = kind != CertSigKind::Unknown && kind != CertSigKind::Refused;
    // The conditional applies to the whole && expression. The names are compared first, so the
    // signature check with the certificate's own key runs only for a self-issued certificate. Its
    // log is discarded, since a failed check is a normal answer here.
    m_selfSigned = isSelfIssued() && (!checkable || checkSignature(*this, quiet)) ? 1 : 0;
  }
  return m_selfSigned == 1;
}

bool X509Cert::getNameDer(bool subject, ByteBuffer& out) {
  LockGuard lock(this);
  out.clear();
  std::uint32_t offset = 0, length = 0;
  return x509FieldRange(m_der.getData(), m_der.getSize(), subject ? X509Field::Subject : X509Field::Issuer, offset,
                        length) &&
         out.append(m_der.getData() + offset, length);
}

bool X509Cert::issuerNameMatches(X509Cert& issuer) {
  // Each name is copied under the lock of its own certificate and compared afterwards, so the
  // comparison needs no pointer into either object.
  ByteBuffer mine, theirs;
  return getNameDer(false, mine) && issuer.getNameDer(true, theirs) &&
         x509NamesMatch(mine.getData(), mine.getSize(), theirs.getData(), theirs.getSize());
}

// The names must chain; key identifiers, where both certificates have
// them, must agree as well. Neither alone makes an issuer.
bool X509Cert::isIssuedBy(X509Cert& issuer, LogSink&) {
  LockGuard lock(this);
  if (!issuerNameMatches(issuer)) return false;
  CharBuilder aki, ski;
  NullLog quiet;
  // If either side lacks a usable key identifier, the matching names decide alone. Identifiers
  // that are both present but differ turn the answer to false, which separates two keys issued
  // under one CA name.
  if (!getAuthorityKeyIdentifier(aki, quiet) || !issuer.getSubjectKeyIdentifier(ski, quiet)) return true;
  aki.trim();
  ski.trim();
  return std::strcmp(aki.getString(), ski.getString()) == 0;
}

bool X509Cert::matchesIssuerAndSerial(const char* issuerCn, const char* serialHex, LogSink& log) {
  LockGuard lock(this);
  std::string wanted = serialHex ? serialHex : "";
  // Pads as getSerialNumber does, so ABC matches a serial of 0ABC; letter case is ignored. The
  // common name, by contrast, must match exactly, and a null issuerCn matches an issuer without
  // one.
  if (wanted.size() % 2) wanted.insert(wanted.begin(), '0');
  MultiString serial;
  NullLog quiet;
  getSerialNumber(serial, quiet);
  if (strcasecmp(wanted.c_str(), serial.getUtf8()) != 0) return false;
  MultiString cn;
  getIssuerCN(cn, log);
  return std::strcmp(cn.getUtf8(), issuerCn ? issuerCn : "") == 0;
}

// ---- X509CertRef

X509CertRef::X509CertRef() : m_cert(X509Cert::create()) {
  if (m_cert) m_cert->incRef();
}

X509CertRef::~X509CertRef() {
  if (m_cert) m_cert->decRef();
}

void X509CertRef::setX509Cert(X509Cert* cert) {
  // Null is ignored, not stored, so a reference cannot be emptied this way. The new certificate is
  // counted before the old one is let go.
  if (!cert || cert == m_cert) return;
  cert->incRef();
  if (m_cert) m_cert->decRef();
  m_cert = cert;
}

X509CertRef* X509CertRef::newFor(X509Cert* cert) {
  if (!cert) return nullptr;
  X509CertRef* ref = new (std::nothrow) X509CertRef();
  if (ref) ref->setX509Cert(cert);
  return ref;
}

X509CertRef* X509CertRef::newFromDer(const std::uint8_t* data, std::uint32_t n, LogSink& log) {
  X509CertRef* ref = new (std::nothrow) X509CertRef();
  if (!ref) return nullptr;
  // No set is passed, so from a PKCS#7 bundle only the first certificate is kept.
  if (!ref->m_cert || !ref->m_cert->loadX509DerAlt(data, n, nullptr, log)) {
    delete ref;
    return nullptr;
  }
  return ref;
}

X509Cert* x509CertAt(const ObjectArray& list, std::int32_t index) {
  // Gives null for an element of another type. No reference is added for the caller, who must take
  // one to keep the certificate beyond the life of its list element.
  X509CertRef* ref = dynamic_cast<X509CertRef*>(list.at(index));
  return ref ? ref->getX509Cert() : nullptr;
}

bool appendX509Cert(ObjectArray& list, X509Cert* cert, LogSink&) {
  X509CertRef* ref = X509CertRef::newFor(cert);
  if (!ref) return false;
  // The list owns the reference object once append succeeds. On failure it is deleted here, which
  // also gives back the count newFor took on the certificate.
  if (!list.append(ref)) {
    delete ref;
    return false;
  }
  return true;
}
