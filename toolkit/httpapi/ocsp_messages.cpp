// OCSPRequest DER from a JSON description, and an OCSPResponse read through
// the XML form of its ASN.1 into JSON.
#include "toolkit/httpapi/ocsp_messages.h"

#include <cstdlib>
#include <cstring>

#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/httpapi/asn1_tree.h"
#include "toolkit/httpapi/http_impl.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/xml/xml_impl.h"

namespace {

constexpr std::uint32_t kMaxLoggedReply = 8000;
constexpr const char* kNonceOid = "1.3.6.1.5.5.7.48.1.2";

struct NodeHold {
  explicit NodeHold(Asn1Node* n) : node(n) {}
  NodeHold(const NodeHold&) = delete;
  NodeHold& operator=(const NodeHold&) = delete;
  ~NodeHold() {
    if (node) node->decRef();
  }
  Asn1Node* node;
};

struct XmlHold {
  XmlHold() : xml(XmlImpl::create()) {}
  XmlHold(const XmlHold&) = delete;
  XmlHold& operator=(const XmlHold&) = delete;
  ~XmlHold() { ImplBase::releaseChecked(xml); }
  XmlImpl* xml;
};

bool jsonText(JsonObjectImpl& json, const char* path, CharBuilder& out) {
  NullLog quiet;
  out.clear();
  return json.stringOf(path, out, quiet);
}

// One CertID from the description's element i (the JSON index property
// already set to it); null when a field is missing or unusable.
Asn1Node* certIdOf(JsonObjectImpl& json, LogSink& log) {
  CharBuilder hashName, nameHash64, keyHash64, serialHex;
  if (!jsonText(json, "request[i].cert.hashAlg", hashName) || hashName.getSize() == 0) hashName.setString("sha1");
  jsonText(json, "request[i].cert.issuerNameHash", nameHash64);
  jsonText(json, "request[i].cert.issuerKeyHash", keyHash64);
  jsonText(json, "request[i].cert.serialNumber", serialHex);
  ByteBuffer nameHash, keyHash, serial;
  nameHash.appendEncoded(nameHash64.getString(), "base64");
  keyHash.appendEncoded(keyHash64.getString(), "base64");
  serial.appendEncoded(serialHex.getString(), "hex");
  if (nameHash.getSize() == 0 || keyHash.getSize() == 0 || serial.getSize() == 0) return nullptr;
  CharBuilder oid;
  if (!hashAlgToOid(Hasher::idFromName(hashName.getString()), oid)) {
    // Without an OID the CertID would name no algorithm at all.
    log.logError("Hash algorithm has no OID.");
    log.logData("hashAlg", hashName.getString());
    return nullptr;
  }
  return asn1SequenceOf({asn1SequenceOf({Asn1Node::newOid(oid.getString()), Asn1Node::newNull()}),
                     Asn1Node::newOctetString(nameHash.getData(), nameHash.getSize()),
                     Asn1Node::newOctetString(keyHash.getData(), keyHash.getSize()),
                     Asn1Node::newUnsignedInteger(serial.getData(), serial.getSize())});
}

// The base64 content of the element at path decoded to text (a time).
void timeText(XmlImpl& xml, const char* path, CharBuilder& out) {
  out.clear();
  ByteBuffer bytes;
  if (xml.getChildContentBase64(path, bytes)) out.appendN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
}

void content(XmlImpl& xml, const char* path, CharBuilder& out) {
  out.clear();
  xml.getChildContent(path, out, false);
}

void attr(XmlImpl& xml, const char* path, const char* name, CharBuilder& out) {
  MultiString value;
  xml.GetChildAttrValue(path, name, value);
  out.setString(value.getUtf8());
}

bool hasChild(XmlImpl& xml, const char* path) { return xml.NumChildrenAt(path) >= 0; }

void put(JsonObjectImpl& json, const char* path, const char* value) {
  NullLog quiet;
  json.updateString(path, value, quiet);
}

void putInt(JsonObjectImpl& json, const char* path, std::int32_t value) {
  NullLog quiet;
  json.updateInt(path, value, quiet);
}

}  // namespace

bool createOcspRequest(JsonObjectImpl& description, ByteBuffer& out, LogSink& log) {
  out.clear();
  const std::int32_t savedI = description.getI();
  NullLog quiet;
  CharBuilder nonce64;
  jsonText(description, "extensions.ocspNonce", nonce64);
  ByteBuffer nonce;
  nonce.appendEncoded(nonce64.getString(), "base64");
  std::int32_t count = description.sizeOfArray("request", quiet);
  if (count < 0) count = 0;
  log.logDataInt("numRequests", count);

  // tbsRequest and requestList appear only when something goes in them:
  // an empty description is the bare SEQUENCE 30 00.
  NodeHold root(Asn1Node::newSequence());
  if (!root.node) return false;
  Asn1Node* tbs = nullptr;
  if (count > 0 || nonce.getSize() > 0) {
    tbs = Asn1Node::newSequence();
    if (!asn1Append(root.node, tbs)) return false;
  }
  Asn1Node* list = count > 0 ? Asn1Node::newSequence() : nullptr;
  if (count > 0 && !asn1Append(tbs, list)) return false;
  bool valid = true;
  for (std::int32_t i = 0; i < count && valid; ++i) {
    description.setI(i);
    Asn1Node* certId = certIdOf(description, log);
    valid = certId && asn1Append(list, asn1SequenceOf({certId}));
  }
  description.setI(savedI);
  if (!valid) {
    log.logError("Invalid JSON.");
    return false;
  }
  if (nonce.getSize() > 0) {
    log.logDataBase64("ocspNonce", nonce.getData(), nonce.getSize());
    // The extension value is the nonce itself, not a second OCTET STRING.
    Asn1Node* ext = Asn1Node::newContextConstructed(2);
    if (!asn1Append(tbs, ext) ||
        !asn1Append(ext, asn1SequenceOf({asn1SequenceOf({Asn1Node::newOid(kNonceOid),
                                          Asn1Node::newOctetString(nonce.getData(), nonce.getSize())})})))
      return false;
  }
  if (!root.node->encodeDer(out, false, log)) {
    log.logError("Failed to convert XML to DER.");
    return false;
  }
  if (log.verbose()) {
    CharBuilder xml;
    if (der_to_xml(out, false, true, xml, nullptr, log)) log.logDataSb("sbXml", xml);
  }
  return true;
}

void SingleResponse(XmlImpl& basic, JsonObjectImpl& out, LogSink& log) {
  CharBuilder v;
  attr(basic, "sequence[0]|contextSpecific", "tag", v);
  if (std::strcmp(v.getString(), "2") == 0) {
    put(out, "response.responderIdChoice", "KeyHash");
    content(basic, "sequence[0]|contextSpecific|octets", v);
    put(out, "response.responderKeyHash", v.getString());
  } else if (std::strcmp(v.getString(), "1") == 0) {
    put(out, "response.responderIdChoice", "Name");
  }
  timeText(basic, "sequence[0]|universal", v);
  put(out, "response.dateTime", v.getString());

  const std::int32_t savedBasicI = basic.getI(), savedOutI = out.getI();
  const std::int32_t n = basic.NumChildrenAt("sequence[0]|sequence");
  for (std::int32_t i = 0; i < n; ++i) {
    LogContextGuard ctx(&log, "SingleResponse");
    basic.setI(i);
    out.setI(i);
    content(basic, "sequence[0]|sequence|sequence[i]|sequence|sequence|oid", v);
    put(out, "response.cert[i].hashOid", v.getString());
    const int hashId = Hasher::idFromOid(v);
    if (hashId != 0) {
      CharBuilder name;
      Hasher::displayName(hashId, name);
      put(out, "response.cert[i].hashAlg", name.getString());
    }
    content(basic, "sequence[0]|sequence|sequence[i]|sequence|octets", v);
    log.logDataSb("issuerNameHash", v);
    put(out, "response.cert[i].issuerNameHash", v.getString());
    content(basic, "sequence[0]|sequence|sequence[i]|sequence|octets[1]", v);
    log.logDataSb("issuerKeyHash", v);
    put(out, "response.cert[i].issuerKeyHash", v.getString());
    content(basic, "sequence[0]|sequence|sequence[i]|sequence|int", v);
    log.logDataSb("serialNumber", v);
    put(out, "response.cert[i].serialNumber", v.getString());

    const char* statusPath = "sequence[0]|sequence|sequence[i]|contextSpecific";
    if (hasChild(basic, statusPath)) {
      log.logInfo("CertStatus");
      attr(basic, statusPath, "tag", v);
      log.logDataSb("certStatus", v);
      const std::int32_t status = std::atoi(v.getString());
      putInt(out, "response.cert[i].status", status);
      if (status == 1) {
        timeText(basic, "sequence[0]|sequence|sequence[i]|contextSpecific|universal", v);
        put(out, "response.cert[i].revocationTime", v.getString());
        timeText(basic, "sequence[0]|sequence|sequence[i]|contextSpecific|contextSpecific|universal", v);
        put(out, "response.cert[i].revocationReason", v.getString());
      }
    }
    timeText(basic, "sequence[0]|sequence|sequence[i]|universal", v);
    put(out, "response.cert[i].thisUpdate", v.getString());
    timeText(basic, "sequence[0]|sequence|sequence[i]|contextSpecific[1]|universal", v);
    put(out, "response.cert[i].nextUpdate", v.getString());
  }
  basic.setI(savedBasicI);
  out.setI(savedOutI);
}

std::int32_t parseOcspReply(const ByteBuffer& reply, JsonObjectImpl& out, LogSink& log) {
  out.Clear();
  if (reply.getSize() == 0) {
    log.logError("Invalid OCSP reply (empty)");
    return -1;
  }
  if (log.verbose() && reply.getSize() < kMaxLoggedReply) log.logDataBase64("ocspReply", reply.getData(), reply.getSize());
  CharBuilder text;
  XmlHold outer;
  if (!outer.xml || !der_to_xml(reply, true, true, text, nullptr, log) || !outer.xml->loadXml(text, true, log)) {
    log.logError("Invalid OCSP reply (invalid ASN.1)");
    return -1;
  }
  XmlImpl& xml = *outer.xml;
  CharBuilder status64, typeOid, responseBytes64;
  if (!xml.getChildContent("universal", status64, false) ||
      !xml.getChildContent("contextSpecific|sequence|oid", typeOid, false) ||
      !xml.getChildContent("contextSpecific|sequence|octets", responseBytes64, false)) {
    log.logError("Failed to parse outer ASN.1");
    return -1;
  }
  ByteBuffer status;
  status.appendEncoded(status64.getString(), "base64");
  if (status.getSize() != 1) {
    log.logError("Invalid OCSPResponseStatus");
    return -1;
  }
  const std::int32_t responseStatus = status.getData()[0];
  putInt(out, "responseStatus", responseStatus);
  put(out, "responseTypeOid", typeOid.getString());
  if (std::strcmp(typeOid.getString(), "1.3.6.1.5.5.7.48.1.1") == 0) put(out, "responseTypeName", "ocspBasic");

  ByteBuffer inner;
  inner.appendEncoded(responseBytes64.getString(), "base64");
  if (log.verbose() && inner.getSize() < kMaxLoggedReply) log.logDataBase64("innerResponse", inner.getData(), inner.getSize());
  XmlHold basic;
  text.clear();
  if (!basic.xml || inner.getSize() == 0 || !der_to_xml(inner, true, true, text, nullptr, log) ||
      !basic.xml->loadXml(text, true, log)) {
    log.logError("Invalid inner OCSP reply (invalid ASN.1)");
    return -1;
  }
  SingleResponse(*basic.xml, out, log);
  log.logDataInt("retval", responseStatus);
  return responseStatus;
}

bool HttpImpl::CreateOcspRequest(JsonObjectImpl& description, ByteBuffer& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethod("CreateOcspRequest");
  const bool ok = createOcspRequest(description, out, getLog());
  logSuccess(ok);
  setLastMethodSuccess(ok);
  getLog().leaveContext();
  return ok;
}

std::int32_t HttpImpl::ParseOcspReply(const ByteBuffer& reply, JsonObjectImpl& out) {
  LockGuard lock(static_cast<ImplBase*>(this));
  enterMethod("ParseOcspReply");
  const std::int32_t status = parseOcspReply(reply, out, getLog());
  setLastMethodSuccess(status >= 0);
  getLog().leaveContext();
  return status;
}
