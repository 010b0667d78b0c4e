// The signed and unsigned attributes of a signer as they are verified:
// their report under the signer's key, the signing time, and timestamp
// tokens checked as SignedData of their own against the signer's
// signature.
#include <cstring>

#include "toolkit/core/context_log.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/pki/cms_options.h"
#include "toolkit/pki/pkcs7.h"
#include "toolkit/pki/pkcs7_verify.h"
#include "toolkit/pki/pkcs7_xml_paths.h"
#include "toolkit/xml/xml_impl.h"

using pkcs7xml::contentOf;
using pkcs7xml::textAt;

namespace {

const struct {
  const char* oid;
  const char* name;
} kAttrNames[] = {
    {"1.2.840.113549.1.9.3", "contentType"},
    {"1.2.840.113549.1.9.4", "messageDigest"},
    {"1.2.840.113549.1.9.5", "signingTime"},
    {"1.2.840.113549.1.9.16.2.15", "policyId"},
    {"1.2.840.113549.1.9.16.2.47", "signingCertificateV2"},
    {"1.2.840.113549.1.9.16.2.12", "signingCertificate"},
    {"1.2.840.113549.1.9.2", "unstructuredName"},
    {"1.2.840.113549.1.9.16.2.14", "timestampToken"},
    {"1.2.840.113549.1.9.16.2.48", "archiveTimestampV2"},
    {"0.4.0.1733.2.4", "archiveTimestampV3"},
    {"1.2.840.113549.1.9.16.2.21", "certificateRefs"},
    {"1.2.840.113549.1.9.16.2.22", "revocationRefs"},
    {"1.2.840.113549.1.9.16.2.23", "certValues"},
    {"1.2.840.113549.1.9.16.2.24", "revocationValues"},
    {"1.2.840.113549.1.9.16.2.25", "escTimeStamp"},
    {"1.2.840.113549.1.9.16.2.26", "certCRLTimestamp"},
    {"1.2.840.113549.1.9.16.2.27", "archiveTimeStamp"},
    {"1.3.6.1.4.1.311.88.2.2", "capicomDocumentDescription"},
    {"1.2.840.113549.1.9.16.2.7", "contentIdentifier"},
    {"1.2.840.113549.1.9.16.2.16", "commitmentType"},
    {"1.2.840.113549.1.9.16.2.17", "signerLocation"},
    {"1.2.840.113549.1.9.16.2.18", "signerAttr"},
    {"1.2.840.113549.1.9.16.2.19", "otherSigCert"},
    {"1.2.840.113549.1.9.16.2.20", "contentTimeStamp"},
    {"1.2.840.113549.1.9.6", "counterSignature"},
    {"1.2.840.113549.1.9.16.2.4", "contentHint"},
    {"0.4.0.1733.2.1", "mimeType"},
    {"1.2.840.113549.1.9.20", "friendlyName"},
    {"2.5.4.36", "userCertificate"},
    {"2.5.4.5", "serialNumber"},
    {"1.2.840.113549.1.9.16.2.10", "contentReference"},
};

constexpr const char* kOidTimestampToken = "1.2.840.113549.1.9.16.2.14";

struct XmlRelease {
  XmlImpl* xml;
  ~XmlRelease() { ImplBase::releaseChecked(xml); }
};

// The DER as a loaded XML document; null when it does not convert.
XmlImpl* derAsXml(const ByteBuffer& der, LogSink& log) {
  CharBuilder text;
  if (!der_to_xml(der, true, true, text, nullptr, log)) return nullptr;
  XmlImpl* xml = XmlImpl::create();
  if (xml && !xml->loadXml(text, false, log)) {
    ImplBase::releaseChecked(xml);
    return nullptr;
  }
  return xml;
}

bool nodeDer(XmlTreeNode* node, ByteBuffer& out, LogSink& log) {
  XmlImpl* cursor = pkcs7xml::cursorOn(node);
  if (!cursor) return false;
  const bool ok = xml_to_der(*cursor, out, log);
  ImplBase::releaseChecked(cursor);
  return ok;
}

// Writes values under B, the attribute's own key: the signer's index is
// written out, so keys stay under their signer whatever index a nested
// verification leaves on the report.
class AttrReport {
 public:
  AttrReport(JsonObjectImpl* report, std::int32_t signer, bool signedForm, const char* oid) : m_report(report) {
    m_base.append("signerInfo[");
    m_base.appendInt(signer);
    m_base.append(signedForm ? "].authAttr.\"" : "].unauthAttr.\"");
    m_base.append(oid);
    m_base.append("\".");
  }
  void set(const char* member, const char* value) {
    if (!m_report || !value || !*value) return;
    NullLog quiet;
    m_report->updateString(path(member), value, quiet);
  }
  void set(const char* member, const CharBuilder& value) { set(member, value.getString()); }
  void setBool(const char* member, bool value) {
    if (!m_report) return;
    NullLog quiet;
    m_report->updateBool(path(member), value, quiet);
  }
  const CharBuilder& base() const { return m_base; }

 private:
  const char* path(const char* member) {
    m_path.setSb(m_base);
    m_path.append(member);
    return m_path.getString();
  }
  JsonObjectImpl* m_report;
  CharBuilder m_base;
  CharBuilder m_path;
};

void cmsAttrName(const char* oid, CharBuilder& out) {
  for (const auto& row : kAttrNames)
    if (std::strcmp(row.oid, oid) == 0) {
      out.append(row.name);
      return;
    }
  out.append(oid);
}

void writeName(AttrReport& r, const char* oid) {
  CharBuilder name;
  cmsAttrName(oid, name);
  if (!name.equals(oid)) r.set("name", name);
}

void setFrom(AttrReport& r, const char* member, XmlTreeNode* from, const char* path) {
  CharBuilder text;
  if (textAt(from, path, text)) r.set(member, text);
}

void hashNameOrOid(const CharBuilder& oid, CharBuilder& out) {
  out.clear();
  const int id = Hasher::idFromOid(oid);
  if (id == HashId::kNone)
    out.appendSb(oid);
  else
    Hasher::displayNameNoDash(id, out);
}

void processAuthAttr(std::int32_t signer, const char* oid, XmlTreeNode* set, JsonObjectImpl* report, LogSink& log) {
  LogContextGuard context(&log, "processAuthAttr");
  if (report) report->setI(signer);
  AttrReport r(report, signer, true, oid);
  writeName(r, oid);
  if (std::strcmp(oid, "1.2.840.113549.1.9.5") == 0) setFrom(r, "utctime", set, "utctime");
  if (std::strcmp(oid, "1.2.840.113549.1.9.3") == 0) setFrom(r, "oid", set, "oid");
  if (std::strcmp(oid, "1.2.840.113549.1.9.4") == 0) setFrom(r, "digest", set, "octets");
  if (std::strcmp(oid, "1.2.840.113549.1.9.16.2.4") == 0) {
    setFrom(r, "text", set, "sequence|utf8");
    setFrom(r, "oid", set, "sequence|oid");
  }
  if (std::strcmp(oid, "1.2.840.113549.1.9.16.2.15") == 0) {
    setFrom(r, "id", set, "sequence|oid");
    CharBuilder hashOid, name;
    if (textAt(set, "sequence|sequence|sequence|oid", hashOid)) {
      hashNameOrOid(hashOid, name);
      r.set("hashAlg", name);
    }
    setFrom(r, "hash", set, "sequence|sequence|octets");
    CharBuilder qualifier;
    if (textAt(set, "sequence|sequence[1]|sequence|oid", qualifier) && qualifier.equals("1.2.840.113549.1.9.16.5.1")) {
      for (const char* path : {"sequence|sequence[1]|sequence|ia5", "sequence|sequence[1]|sequence|utf8",
                               "sequence|sequence[1]|sequence|printable"}) {
        CharBuilder uri;
        if (textAt(set, path, uri)) {
          r.set("uri", uri);
          break;
        }
      }
    }
  }
  XmlTreeNode* first = set->firstChild();
  if (first && first->tagEquals("sequence")) {
    ByteBuffer der;
    if (nodeDer(first, der, log)) {
      CharBuilder b64;
      b64.appendBase64(der.getData(), der.getSize());
      r.set("der", b64);
    }
  }
}

// The token's TSTInfo imprint against the outer signer's signature.
bool checkImprint(Pkcs7_SignedData& outer, std::int32_t signer, const ByteBuffer& tstInfo, AttrReport& r,
                  LogSink& log) {
  XmlImpl* xml = derAsXml(tstInfo, log);
  if (!xml) return false;
  XmlRelease release{xml};
  LockGuard lock(xml->treeInfo());
  XmlTreeNode* root = xml->currentNode();
  setFrom(r, "tstInfo.tsaPolicyId", root, "oid");
  CharBuilder hashOid;
  int hashId = HashId::kSha256;
  if (textAt(root, "sequence|sequence|oid", hashOid)) {
    hashId = Hasher::idFromOid(hashOid);
    CharBuilder name;
    Hasher::displayNameNoDash(hashId, name);
    name.toLowerCase();
    r.set("tstInfo.messageImprint.hashAlg", name);
  }
  CharBuilder imprint64;
  textAt(root, "sequence|octets", imprint64);
  r.set("tstInfo.messageImprint.digest", imprint64);
  ByteBuffer signature, ours, theirs;
  bool matches = false;
  if (!outer.signatureAt(signer, signature) || signature.isEmpty()) {
    log.logError("Unable to get the signer's signature bytes.");
  } else if (hashId != HashId::kNone) {
    theirs.appendEncoded(imprint64.getString() ? imprint64.getString() : "", "base64");
    Hasher::hashBytes(signature.getData(), signature.getSize(), hashId, ours);
    matches = !theirs.isEmpty() && ours.getSize() == theirs.getSize() &&
              std::memcmp(ours.getData(), theirs.getData(), ours.getSize()) == 0;
  }
  r.setBool("tstInfo.messageImprint.digestMatches", matches);
  if (matches)
    log.logInfo("imprint hash is correctly equal to the hash of the signature.");
  else
    log.logError("imprint hash does not match the hash of the signature.");
  setFrom(r, "tstInfo.serialNumber", root, "int[1]");
  if (XmlTreeNode* gen = root->getChildWithTag("universal")) {
    CharBuilder text;
    contentOf(gen, text);
    ByteBuffer bytes;
    bytes.appendEncoded(text.getString() ? text.getString() : "", "base64");
    CharBuilder genTime;
    genTime.appendN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
    r.set("tstInfo.genTime", genTime);
  }
  {
    LogContextGuard context(&log, "TstInfo");
    logDerXml(tstInfo, log);
  }
  return matches;
}

// Verifies the token; fatal when it fails and failures count.
bool validateTimestampToken(Pkcs7_SignedData& outer, std::int32_t signer, const ByteBuffer& token,
                            CmsOptions& options, SysCerts& sysCerts, JsonObjectImpl* report, AttrReport& r,
                            bool& fatal, LogSink& log) {
  LogContextGuard context(&log, "validateTimestampToken");
  const bool strict = options.validateTimestampTokens();
  Pkcs7 tok;
  bool systemCrypto = false;
  if (!tok.loadPkcs7Der(token, nullptr, 2, systemCrypto, &sysCerts, log)) {
    log.logError("Failed to create PKCS7 from DER.");
    r.setBool("timestampSignatureVerified", false);
    fatal = strict;
    return false;
  }
  if (!tok.signedData) {
    log.logError("The timestamp token is not a CMS SignedData.");
    r.setBool("timestampSignatureVerified", false);
    fatal = strict;
    return false;
  }
  CharBuilder prefix;
  if (report) {
    MultiString outerPrefix;
    report->getPathPrefix(outerPrefix);
    prefix.append(outerPrefix.getUtf8());
  }
  prefix.appendSb(r.base());
  prefix.append("verify.");
  ByteBuffer tstInfo;
  const bool verified = tok.signedData->verifyOpaqueSignature(tstInfo, tok.signedAttrsDer, tok.unsignedAttrsDer,
                                                             prefix.getString(), options, sysCerts, log);
  if (report) report->setI(signer);
  r.setBool("timestampSignatureVerified", verified);
  bool valid = verified;
  if (verified && !tstInfo.isEmpty()) {
    if (!checkImprint(outer, signer, tstInfo, r, log)) valid = false;
  } else {
    valid = false;
  }
  if (!valid && strict) fatal = true;
  log.logDataBool("timestampTokenValidated", valid);
  return true;
}

bool processUnauthAttr(Pkcs7_SignedData& outer, std::int32_t signer, const char* oid, CmsOptions& options,
                       SysCerts& sysCerts, XmlTreeNode* set, JsonObjectImpl* report, bool& fatal, LogSink& log) {
  LogContextGuard context(&log, "processUnauthAttr");
  fatal = false;
  if (report) report->setI(signer);
  AttrReport r(report, signer, false, oid);
  writeName(r, oid);
  XmlTreeNode* first = set->firstChild();
  if (!first) return true;
  if (first->tagEquals("sequence")) {
    ByteBuffer der;
    if (!nodeDer(first, der, log)) return true;
    CharBuilder b64;
    b64.appendBase64(der.getData(), der.getSize());
    r.set("der", b64);
    if (std::strcmp(oid, kOidTimestampToken) == 0)
      return validateTimestampToken(outer, signer, der, options, sysCerts, report, r, fatal, log);
    return true;
  }
  CharBuilder text;
  contentOf(first, text);
  if (first->tagEquals("ia5"))
    r.set("value", text);
  else
    r.set(first->getTag(), text);
  return true;
}

}  // namespace

bool signingTimeFromAttrs(const ByteBuffer& der, CharBuilder& out, LogSink& log) {
  out.clear();
  CharBuilder xml;
  if (!der_to_xml(der, true, true, xml, nullptr, log)) return false;
  const char* text = xml.getString() ? xml.getString() : "";
  const char* attr = std::strstr(text, "<oid>1.2.840.113549.1.9.5</oid>");
  const char* time = attr ? std::strstr(attr, "<utctime>") : nullptr;
  if (!time) return true;
  time += std::strlen("<utctime>");
  const char* end = std::strchr(time, '<');
  if (end) out.appendN(time, static_cast<std::uint32_t>(end - time));
  return true;
}

bool Pkcs7_SignedData::processCmsSignerAttributes(std::int32_t signerIndex, const ByteBuffer& der, bool signedForm,
                                                  CmsOptions& options, SysCerts& sysCerts, JsonObjectImpl* report,
                                                  bool& fatal, LogSink& log) {
  LogContextGuard context(&log, "processCmsSignerAttributes");
  fatal = false;
  if (!report) return false;
  XmlImpl* xml = derAsXml(der, log);
  if (!xml) return false;
  XmlRelease release{xml};
  LockGuard lock(xml->treeInfo());
  XmlTreeNode* root = xml->currentNode();
  for (std::int32_t i = 0; root && i < root->numChildren(); ++i) {
    XmlTreeNode* attr = root->getChild(i);
    XmlTreeNode* oidNode = attr->getChild(0);
    XmlTreeNode* set = attr->getChild(1);
    if (!attr->tagEquals("sequence") || !oidNode || !oidNode->tagEquals("oid") || !set || !set->tagEquals("set"))
      continue;
    CharBuilder oid;
    contentOf(oidNode, oid);
    if (signedForm) {
      processAuthAttr(signerIndex, oid.getString(), set, report, log);
    } else {
      // A failed token stands whatever attributes follow it.
      bool attrFatal = false;
      processUnauthAttr(*this, signerIndex, oid.getString(), options, sysCerts, set, report, attrFatal, log);
      fatal = fatal || attrFatal;
    }
  }
  return true;
}
