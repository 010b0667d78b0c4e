// The signed attributes of one signer as a JSON listing.
#include <cstdio>
#include <cstring>

#include "toolkit/core/context_log.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/pki/pkcs7.h"
#include "toolkit/pki/pkcs7_xml_paths.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// Lists the signed attributes of one signer as JSON, giving the OID of each and a readable name
// where one is known, but not the values. getSignedAttributes turns the DER into XML, finds the
// SignerInfo by its zero-based index and passes its attribute node to listAttributes, which looks
// names up in this table. The XML tree stays locked until the listing is done. The result is
// appended to the caller's text, never put in its place.
const struct {
  const char* oid;
  const char* name;
} kAttributeNames[] = {
    {"1.2.840.113549.1.9.1", "Email Address"},
    {"1.2.840.113549.1.9.2", "PKCS8 Unstructured Name"},
    {"1.2.840.113549.1.9.3", "Content Type"},
    {"1.2.840.113549.1.9.4", "Message Digest"},
    {"1.2.840.113549.1.9.5", "Signing Time"},
    {"1.2.840.113549.1.9.6", "Counter Signature"},
    {"1.2.840.113549.1.9.7", "Challenge Password"},
    {"1.2.840.113549.1.9.8", "PKCS9 Unstructured Address"},
    {"1.2.840.113549.1.9.9", "Extended Certificate Attributes"},
    {"1.2.840.113549.1.9.13", "Signing Description"},
    {"1.2.840.113549.1.9.14", "PKCS9 Extension Request"},
    {"1.2.840.113549.1.9.15", "S/MIME Capabilities"},
    {"1.2.840.113549.1.9.16", "S/MIME Object Identifier Registry"},
    {"1.2.840.113549.1.9.20", "Friendly Name"},
    {"1.2.840.113549.1.9.21", "Local Key ID"},
    {"1.2.840.113549.1.9.22", "Cert Types"},
    {"1.2.840.113549.1.9.23", "CRL Types"},
    {"1.2.840.113549.1.9.16.2.1", "Receipt Request"},
    {"1.2.840.113549.1.9.16.2.2", "Security Label"},
    {"1.2.840.113549.1.9.16.2.3", "ML Expansion History"},
    {"1.2.840.113549.1.9.16.2.12", "Signing Certificate"},
    {"1.2.840.113549.1.9.16.2.14", "id-aa-timeStampToken"},
    {"1.2.840.113549.1.9.16.2.47", "Signing Certificate V2"},
};

// Null for an OID without a row; the listing then has the oid member and no name.
const char* attributeName(const CharBuilder& oid) {
  for (const auto& row : kAttributeNames)
    if (oid.equals(row.oid)) return row.name;
  return nullptr;
}

// The listing of the attributes under node; built through the JSON model
// so that no OID text can break the document.
bool listAttributes(XmlTreeNode* attrs, CharBuilder& out, LogSink& log) {
  JsonObjectImpl* json = JsonObjectImpl::create();
  if (!json) return false;
  NullLog quiet;
  bool ok = json->addArrayAt(-1, "signedAttributes", quiet);
  // Counts entries written, apart from i, so a child without an OID leaves no gap: if the second
  // of three is skipped, the others become 0 and 1.
  std::int32_t k = 0;
  for (std::int32_t i = 0; ok && i < attrs->numChildren(); ++i) {
    XmlTreeNode* oidNode = attrs->getChild(i)->getChildWithTag("oid");
    CharBuilder oid;
    pkcs7xml::contentOf(oidNode, oid);
    if (oid.getSize() == 0) continue;
    // The longest path is 17 characters up to the bracket, 10 digits and 6 more for the member, 33
    // in all with room for the terminator.
    char path[64];
    std::snprintf(path, sizeof path, "signedAttributes[%d].oid", static_cast<int>(k));
    ok = json->updateString(path, oid.getString(), quiet);
    if (const char* name = attributeName(oid)) {
      std::snprintf(path, sizeof path, "signedAttributes[%d].name", static_cast<int>(k));
      ok = ok && json->updateString(path, name, quiet);
    }
    ++k;
  }
  if (ok) {
    json->setEmitCompact(false);
    json->setEmitCrLf(true);
    // Emitted into a local text first, so out gains nothing if emitting fails.
    CharBuilder text;
    ok = json->emit(text, log);
    text.trimTrailingCrlf();
    if (ok) out.appendSb(text);
  }
  ImplBase::releaseChecked(json);
  return ok;
}

}  // namespace

bool getSignedAttributes(const ByteBuffer& der, std::int32_t signerIndex, CharBuilder& out, LogSink& log) {
  LogContextGuard context(&log, "getSignedAttributes");
  CharBuilder text;
  if (!der_to_xml(der, true, true, text, nullptr, log)) return false;
  XmlImpl* xml = XmlImpl::create();
  if (!xml) return false;
  // Releases the XML on each return below. It is declared before the lock guard, so the lock is
  // let go first and the tree it belongs to is released after.
  struct Release {
    XmlImpl* xml;
    ~Release() { ImplBase::releaseChecked(xml); }
  } release{xml};
  if (!xml->loadXml(text, false, log)) {
    log.logError("Failed to load PKCS7 XML.");
    return false;
  }
  LockGuard treeLock(xml->treeInfo());
  XmlTreeNode* root = xml->currentNode();
  if (!root->tagEquals("sequence")) {
    log.logError("Expected PKCS7 to begin with a sequence tag.");
    return false;
  }
  std::int32_t count = 0;
  XmlTreeNode* signers = pkcs7xml::signerInfosOf(root, count, log);
  if (!signers) return false;
  // Checked before the index is used to fetch the signer, since it comes straight from the caller.
  if (signerIndex < 0 || signerIndex >= count) {
    log.logError("signerIndex out of range");
    log.logDataInt("signerIndex", signerIndex);
    return false;
  }
  // A SignerInfo starts with version, signer identifier and digest algorithm at 0 to 2. Index 3 is
  // the optional [0] of signed attributes or, without them, the signature algorithm.
  XmlTreeNode* attrs = signers->getChild(signerIndex)->getChild(3);
  // Only a [0] is the signed attributes; a signer without them has none.
  if (!attrs || !(attrs->tagEquals("contextSpecific") && attrs->hasAttrWithValue("tag", "0"))) {
    log.logInfo("No authenticated attributes");
    // A signer without signed attributes is a valid result, so an empty object and true are
    // returned.
    out.append("{}");
    return true;
  }
  return listAttributes(attrs, out, log);
}
