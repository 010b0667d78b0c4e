// SignerInfo, IssuerAndSerialNumber and RecipientInfo read from the XML
// form of ASN.1.
#include <cstring>
#include <new>

#include "toolkit/core/context_log.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/pki/distinguished_name.h"
#include "toolkit/pki/pkcs7_content.h"
#include "toolkit/pki/pkcs7_xml_paths.h"
#include "toolkit/xml/xml_impl.h"

using pkcs7xml::contentOf;
using pkcs7xml::nodeAt;
using pkcs7xml::taggedChild;
using pkcs7xml::textAt;

namespace {

// signerInfoLoadXml reads algorithm parameters only when the signature algorithm has this OID; for
// other algorithms the pss fields are left as they were.
constexpr const char* kOidRsaPss = "1.2.840.113549.1.1.10";

void setText(MultiString& field, const CharBuilder& text) { field.setUtf8Sb(text); }

// The RDN values of a Name without labels, joined by ", ".
void nameValues(XmlTreeNode* name, CharBuilder& out, LogSink& log) {
  // Cleared before the null test, so a missing Name gives empty text and not whatever the caller
  // had left in the buffer.
  out.clear();
  if (!name) return;
  for (std::int32_t i = 0; i < name->numChildren(); ++i) appendRdnNodeText(name->getChild(i), false, 0, out, log);
}

// The value of the first attribute of the Name with that type, among the
// string types in the order given; false when there is none.
bool nameValueOf(XmlTreeNode* name, const char* oid, const char* const* tags, int numTags, CharBuilder& out) {
  if (!name) return false;
  for (std::int32_t i = 0; i < name->numChildren(); ++i) {
    // An RDN is a set of type-and-value pairs, and only the first pair of each set is compared
    // with the OID.
    XmlTreeNode* atv = name->getChild(i)->firstChild();
    if (!atv || !pkcs7xml::contentIs(atv->firstChild(), oid)) continue;
    // When the attribute has none of the accepted string types, the outer loop goes on to later
    // RDNs, so a second attribute of the same type can still supply the value.
    for (int t = 0; t < numTags; ++t) {
      XmlTreeNode* value = atv->getChildWithTag(tags[t]);
      if (value) {
        out.clear();
        return dnValueText(value, out);
      }
    }
  }
  return false;
}

// Hexadecimal text, at most 4 digits after leading blanks and tabs.
std::int32_t shortHex(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  std::int32_t value = 0;
  // Worked example: "20" gives 0 * 16 + 2 = 2, then 2 * 16 + 0 = 32. Four digits reach at most
  // 65535, so value cannot overflow. Empty text, or text that starts with a character that is not
  // a hex digit, gives 0.
  for (int i = 0; i < 4 && text[i]; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

// ---- IssuerAndSerialNumber

IssuerAndSerialNumber* IssuerAndSerialNumber::create() { return new (std::nothrow) IssuerAndSerialNumber(); }

// Must empty every text field, because loadXml appends to serialHex and issuerDN; a field left out
// here would carry text over from the previous load.
void IssuerAndSerialNumber::clear() {
  xml.clear();
  serialHex.clear();
  issuerCN.clear();
  issuerO.clear();
  issuerC.clear();
  issuerS.clear();
  issuerL.clear();
  issuerDN.clear();
}

// Fills the object from one IssuerAndSerialNumber element, with the Name as child 0 and the serial
// as an int child. Only a null node fails, and it fails before clear(), so the old content stays.
// A missing serial or attribute leaves its field empty and still returns true.
bool IssuerAndSerialNumber::loadXml(XmlTreeNode* node, LogSink& log) {
  LogContextGuard context(&log, "IssuerAndSerialNumber");
  if (!node) return false;
  clear();
  pkcs7xml::nodeXml(node, xml);
  if (XmlTreeNode* serial = node->getChildWithTag("int")) {
    serial->appendContentDecoded(serialHex);
    // Two hex digits stand for one byte, so an odd count gets its leading zero back: "1A2" becomes
    // "01A2".
    if (serialHex.getSize() % 2) serialHex.prepend("0");
    if (log.verbose()) log.logDataSb("serialNumber1", serialHex);
  }
  static const char* const kTags[] = {"utf8", "printable", "t61", "ia5"};
  // Pairs each attribute type with the member that receives it, so one loop can fill five fields
  // through the member pointer. A new field needs a row here, a line in clear() and no other
  // change to the loop.
  static const struct {
    const char* oid;
    CharBuilder IssuerAndSerialNumber::*field;
    const char* error;
  } kFields[] = {
      {"2.5.4.3", &IssuerAndSerialNumber::issuerCN, "Failed to get issuer CN"},
      {"2.5.4.6", &IssuerAndSerialNumber::issuerC, "Failed to get issuer C"},
      {"2.5.4.7", &IssuerAndSerialNumber::issuerL, "Failed to get issuer L"},
      {"2.5.4.8", &IssuerAndSerialNumber::issuerS, "Failed to get issuer S"},
      {"2.5.4.10", &IssuerAndSerialNumber::issuerO, "Failed to get issuer O"},
  };
  XmlTreeNode* name = node->getChild(0);
  for (std::int32_t i = 0; name && i < name->numChildren(); ++i) {
    XmlTreeNode* rdn = name->getChild(i);
    // Every RDN goes into issuerDN, including types that have no row in kFields.
    appendRdnNodeText(rdn, false, 0, issuerDN, log);
    XmlTreeNode* atv = rdn->firstChild();
    XmlTreeNode* oid = atv ? atv->firstChild() : nullptr;
    for (const auto& f : kFields) {
      if (!pkcs7xml::contentIs(oid, f.oid)) continue;
      XmlTreeNode* value = nullptr;
      for (const char* tag : kTags)
        if ((value = atv->getChildWithTag(tag))) break;
      // A known attribute in a string type outside kTags is logged and its field stays empty, but
      // loading goes on with the next RDN.
      if (!value) {
        log.logError("Failed to get ASN.1 string content.");
        log.logError(f.error);
        break;
      }
      CharBuilder& field = this->*f.field;
      // When a type occurs twice the later value replaces the earlier one, whereas nameValueOf
      // stops at the first match.
      field.clear();
      value->appendContentDecoded(field);
      break;
    }
  }
  log.logDataSb("issuerCommonName", issuerCN);
  log.logDataSb("issuerCountry", issuerC);
  log.logDataSb("issuerState", issuerS);
  log.logDataSb("issuerLocality", issuerL);
  log.logDataSb("issuerOrganization", issuerO);
  log.logDataSb("issuerDN", issuerDN);
  return true;
}

// ---- SignerInfo

SignerInfo* SignerInfo::create() { return new (std::nothrow) SignerInfo(); }

// Reads the signer's certificate reference from the first sequence under the SignerInfo: its int
// is the serial, its nested sequence the issuer Name. The serial is required. An issuer without a
// CN is accepted, and issuerDN is filled only in that case.
bool SignerInfo::readIssuerAndSerial(XmlTreeNode* signer, LogSink& log) {
  CharBuilder text;
  if (!textAt(signer, "sequence|int", text)) {
    log.logError("Failed to get signing certificate's serial number from SignerInfo.");
    return false;
  }
  setText(serialNumber, text);
  if (log.verbose()) log.logDataSb("serialNumber2", text);
  XmlTreeNode* name = nodeAt(signer, "sequence|sequence");
  // The Name is encoded back to DER so that getSignerInfoCert can compare issuers as names. If
  // encoding fails the partial output is dropped, and the empty buffer makes that lookup compare
  // text instead.
  issuerName.clear();
  if (XmlImpl* on = name ? pkcs7xml::cursorOn(name) : nullptr) {
    NullLog quiet;
    if (!xml_to_der(*on, issuerName, quiet)) issuerName.clear();
    // The cursor is released whether or not the encoding worked.
    ImplBase::releaseChecked(on);
  }
  static const char* const kTags[] = {"printable", "utf8", "ia5", "t61", "universal"};
  text.clear();
  if (nameValueOf(name, "2.5.4.3", kTags, 5, text)) {
    setText(issuerCN, text);
    if (log.verbose()) log.logDataSb("issuerCN", text);
    return true;
  }
  log.logError("Warning: The IssuerCN is not present in the SignerInfo.");
  nameValues(name, text, log);
  setText(issuerDN, text);
  log.logDataSb("issuerDN", text);
  return true;
}

// Resets the three attribute fields, then reads each one from its attribute's value set. A null
// attrs means the signer has no signed attributes, which is not an error.
void SignerInfo::readSignedAttributes(XmlTreeNode* attrs, LogSink& log) {
  contentType.clear();
  signingTime.clear();
  messageDigest.clear();
  // Records that the element was present, even if nothing usable is found in it. The verifier
  // needs this to tell a signer without attributes from one whose attributes lack a messageDigest.
  hasSignedAttributes = attrs != nullptr;
  if (!attrs) return;
  bool haveDigest = false;
  for (std::int32_t i = 0; i < attrs->numChildren(); ++i) {
    XmlTreeNode* attr = attrs->getChild(i);
    XmlTreeNode* oid = attr->firstChild();
    XmlTreeNode* values = attr->getChildWithTag("set");
    // An attribute is an OID followed by a set of values; entries of another shape are skipped and
    // do not fail the load.
    if (!oid || !oid->tagEquals("oid") || !values) continue;
    CharBuilder text;
    if (oid->contentEquals("1.2.840.113549.1.9.3", true)) {
      if (XmlTreeNode* v = values->getChildWithTag("oid")) v->appendContentDecoded(text);
      setText(contentType, text);
      log.logDataSb("contentType", text);
    } else if (oid->contentEquals("1.2.840.113549.1.9.4", true)) {
      XmlTreeNode* v = values->getChildWithTag("octets");
      haveDigest = v && octetsFromXml(v, nullptr, false, messageDigest, log);
      // A failed decode must not leave partial bytes behind, since the verifier takes a non-empty
      // messageDigest as present.
      if (!haveDigest) messageDigest.clear();
    } else if (oid->contentEquals("1.2.840.113549.1.9.5", true)) {
      // Only a UTCTime value is read; with another time type signingTime becomes empty.
      if (XmlTreeNode* v = values->getChildWithTag("utctime")) v->appendContentDecoded(text);
      setText(signingTime, text);
      log.logDataSb("signingTime", text);
    }
  }
  if (!haveDigest) log.logError("No SignerInfo message digest found.");
}

void SignerInfo::readPssParams(XmlTreeNode* algId, LogSink& log) {
  // The parameters' fields are found by their tags: a default (SHA-1) hash
  // leaves [0] out, and [1] is then the first context element.
  XmlTreeNode* params = algId ? algId->getChildWithTag("sequence") : nullptr;
  CharBuilder text;
  text.clear();
  // A field that is absent is stored as empty text. The verifier reads an empty hash OID, here and
  // for the mask generation hash, as SHA-1.
  textAt(taggedChild(params, "contextSpecific", 0), "sequence|oid", text);
  setText(pssHashAlgOid, text);
  log.logDataSb("m_pssHashAlg", text);
  XmlTreeNode* mgf = taggedChild(params, "contextSpecific", 1);
  // text still holds the previous field's OID; without this clear an absent element would store
  // that OID again under the wrong name.
  text.clear();
  textAt(mgf, "sequence|oid", text);
  setText(pssMgfAlgOid, text);
  log.logDataSb("m_maskGenAlg", text);
  text.clear();
  // The mask generation algorithm carries its hash as a nested AlgorithmIdentifier, hence one more
  // sequence step than for its own OID.
  textAt(mgf, "sequence|sequence|oid", text);
  setText(pssMgfHashAlgOid, text);
  log.logDataSb("m_maskGenHashAlg", text);
  text.clear();
  if (textAt(taggedChild(params, "contextSpecific", 2), "int", text)) {
    log.logDataSb("xSaltLen", text);
    // The integer's content is hex text, so "20" means a salt of 32 bytes. Without a [2] element
    // pssSaltLen keeps the value it had before the call.
    pssSaltLen = shortHex(text.getString() ? text.getString() : "");
  }
  log.logDataInt("m_pssSaltLen", pssSaltLen);
}

// Walks the SignerInfo in order: version, signer identifier, digest algorithm, optional signed
// attributes, signature algorithm, signature. False means a required part is missing, and the
// fields read before that point stay filled.
bool SignerInfo::signerInfoLoadXml(XmlTreeNode* node, ObjectArray* external, LogSink& log) {
  LogContextGuard context(&log, "signerInfoLoadXml");
  XmlTreeNode* sid = node ? node->getChild(1) : nullptr;
  if (!sid) {
    log.logError("Failed to get SignerIdentifier in SignerInfo");
    return false;
  }
  // The identifier's form shifts all later paths. An issuer and serial is itself a sequence, so
  // the digest algorithm is sequence[1] and the signature algorithm sequence[2]; a key identifier
  // is not, and both indexes drop by one.
  const bool byKeyId = sid->tagEquals("contextSpecific");
  CharBuilder text;
  if (byKeyId) {
    contentOf(sid, text);
    text.trim();
    setText(subjectKeyIdentifier, text);
  } else if (!readIssuerAndSerial(node, log)) {
    return false;
  }

  text.clear();
  if (!textAt(node, byKeyId ? "sequence|oid" : "sequence[1]|oid", text)) {
    log.logError("Failed to get digest algorithm identifier in SignerInfo");
    return false;
  }
  setText(digestAlgOid, text);
  if (log.verbose()) log.logDataSb("digestAlgorithmOid", text);

  // The signed attributes are the [0] right after the digest algorithm.
  XmlTreeNode* digestAlg = nodeAt(node, byKeyId ? "sequence" : "sequence[1]");
  XmlTreeNode* attrs = digestAlg ? digestAlg->nextSibling() : nullptr;
  // Without signed attributes the next sibling is the signature algorithm, so both tag and number
  // are tested before it is taken as attributes.
  if (attrs && !(attrs->tagEquals("contextSpecific") && attrs->hasAttrWithValue("tag", "0"))) attrs = nullptr;
  readSignedAttributes(attrs, log);

  const char* sigStep = byKeyId ? "sequence[1]" : "sequence[2]";
  XmlTreeNode* sigAlg = nodeAt(node, sigStep);
  text.clear();
  if (!textAt(sigAlg, "oid", text)) {
    log.logError("Failed to get digest encryption algorithm identifier in SignerInfo");
    return false;
  }
  setText(signatureAlgOid, text);
  if (log.verbose()) log.logDataSb("signerAlgorithmOid", text);
  if (text.equals(kOidRsaPss)) readPssParams(sigAlg, log);

  XmlTreeNode* octets = node->getChildWithTag("octets");
  signature.clear();
  if (!octets || !octetsFromXml(octets, external, false, signature, log)) {
    log.logError("Failed to get encrypted digest bytes in SignerInfo");
    return false;
  }
  return true;
}

// ---- RecipientInfo

RecipientInfo::RecipientInfo(XmlTreeNode* node, ObjectArray* external, LogSink& log, bool& valid) {
  // Each early return below leaves this false; only the last line sets it true, once all parts
  // have loaded.
  valid = false;
  if (!node) {
    log.logError("Null pXml");
    return;
  }
  // The parts are version, recipient identifier, key encryption algorithm and encrypted key. The
  // exact count is what lets the code below use children 0 to 3 without null tests.
  if (node->numChildren() != 4) {
    log.logError("Expected 4 parts in RecipientInfo");
    return;
  }
  XmlTreeNode* rid = node->getChild(1);
  if (node->getChild(0)->contentInt() == 2 && rid->tagEquals("contextSpecific")) {
    rid->appendContentDecoded(subjectKeyIdentifier);
    subjectKeyIdentifier.trim();
    log.logDataSb("subjectKeyIdentifier", subjectKeyIdentifier);
  }
  // An empty key identifier also comes here, and then fails the sequence test because its element
  // is contextSpecific.
  if (subjectKeyIdentifier.getSize() == 0) {
    if (!rid->tagEquals("sequence")) {
      log.logError("No IssuerAndSerialNumber");
      return;
    }
    if (!issuerAndSerial.loadXml(rid, log)) {
      log.logError("Failed to load issuer/serial ASN.1");
      return;
    }
  }
  if (!pkcs7xml::loadAlgorithm(keyEncryptionAlgorithm, node->getChild(2), log)) {
    log.logError("Failed to load the algorithm identifier XML.");
    return;
  }
  XmlTreeNode* key = node->getChild(3);
  // A wrong tag and a failed decode both end as an empty key, so the single test below covers
  // them.
  if (!key->tagEquals("octets") || !octetsFromXml(key, external, false, encryptedKey, log)) encryptedKey.clear();
  if (encryptedKey.isEmpty()) {
    log.logError("The encrypted key is missing.");
    return;
  }
  log.logDataUint("encryptedKeyNumBytes", encryptedKey.getSize());
  valid = true;
}

// Pads the caller's copy to whole bytes and leaves the stored serial unchanged.
void RecipientInfo::getSerialHex(CharBuilder& out) const {
  out.setSb(issuerAndSerial.serialHex);
  if (out.getSize() % 2) out.prepend("0");
}
