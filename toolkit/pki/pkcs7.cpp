// The PKCS#7 object: loading by content type, the certificates and
// per-signer attribute encodings of a SignedData.
#include "toolkit/pki/pkcs7.h"

#include <chrono>
#include <cstring>
#include <new>

#include "toolkit/core/context_log.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// Loads a PKCS#7 message in up to two passes. loadPkcs7Der turns the DER into XML, with octet
// blocks set aside in an array, and loadPkcs7Xml_inner lets dispatch create the one content object
// that matches the type OID. For a SignedData, extractCertsFromSignedData then decodes the
// original DER again to collect certificates and signer attributes from the node tree. The content
// pointers, contentType and the two attribute arrays are shared state, which clear() resets
// together before a load and after one that fails.
constexpr const char* kOidSignedData = "1.2.840.113549.1.7.2";
// Certificates shorter than this are not real certificates.
constexpr std::uint32_t kMinCertDer = 40;

class ElapsedMs {
 public:
  ElapsedMs() : m_start(std::chrono::steady_clock::now()) {}
  std::int32_t ms() const {
    return static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count());
  }

 private:
  std::chrono::steady_clock::time_point m_start;
};

// In a SignerInfo the attributes carry an implicit context tag, but CMS signs them encoded as a
// SET, universal tag 17. The header is changed in the node itself, so the tree no longer matches
// the input after this call.
bool attrsDer(Asn1Node* attrs, ByteBuffer& out, LogSink& log) {
  attrs->setHeader(0, false, 17);
  return attrs->encodeDer(out, true, log);
}

// Parses with a quiet log, so a certificate or name that cannot be read adds no errors to the real
// log; its entries are simply absent.
void logCertificate(const ByteBuffer& der, LogSink& log) {
  X509Cert* cert = X509Cert::create();
  if (!cert) return;
  cert->incRef();
  LogContextGuard context(&log, "certificate");
  NullLog quiet;
  if (cert->loadX509Der(der, quiet)) {
    MultiString text;
    if (cert->getIssuerCN(text, quiet)) log.logDataMs("IssuerCN", text);
    if (cert->getSerialNumber(text, quiet)) log.logDataMs("SerialNum", text);
    if (cert->dn_getDN(true, true, text, quiet, 0)) log.logDataMs("SubjectDN", text);
  }
  cert->decRef();
}

}  // namespace

Pkcs7::Pkcs7() {
  // The arrays own their elements because extractCmsAttributes fills them with heap buffers that
  // it does not keep track of afterwards.
  signedAttrsDer.ownsElements = 1;
  unsignedAttrsDer.ownsElements = 1;
}

Pkcs7::~Pkcs7() { clear(); }

void Pkcs7::clear() {
  contentType = 0;
  delete data;
  delete digestedData;
  delete encryptedData;
  delete envelopedData;
  delete signedAndEnvelopedData;
  delete signedData;
  // The pointers are reset because clear() runs repeatedly on one object: twice at the start of a
  // DER load, and again in the destructor.
  data = nullptr;
  digestedData = nullptr;
  encryptedData = nullptr;
  envelopedData = nullptr;
  signedAndEnvelopedData = nullptr;
  signedData = nullptr;
  signedAttrsDer.deleteAll();
  unsignedAttrsDer.deleteAll();
}

bool Pkcs7::loadPkcs7Der(const ByteBuffer& der, const char* password, std::int32_t bareContentType,
                         bool& systemCrypto, SysCerts* sysCerts, LogSink& log) {
  LogContextGuard context(&log, "loadPkcs7Der");
  systemCrypto = false;
  clear();
  ObjectArray external;
  external.ownsElements = 1;
  CharBuilder xml;
  ElapsedMs parse;
  if (!der_to_xml(der, true, true, xml, &external, log)) {
    log.logError("Failed to decode DER.");
    return false;
  }
  if (log.verbose()) log.logDataInt("DerParseTimeMs", parse.ms());
  if (xml.getSize() == 0) {
    log.logError("Failed to decode DER..");
    return false;
  }
  // A ContentInfo starts with an OID, so a leading integer 00 marks a bare content structure. It
  // is wrapped in a ContentInfo so that dispatch sees one shape. With bareContentType 3 the OID
  // ends in 7.3; with 0, 1 or 9 it ends in 7.1.
  if (std::strncmp(xml.getString(), "<sequence><int>00<", 18) == 0) {
    const char digit = bareContentType >= 2 && bareContentType <= 6 ? static_cast<char>('0' + bareContentType) : '1';
    CharBuilder wrapped;
    wrapped.append("<sequence><oid>1.2.840.113549.1.7.");
    wrapped.appendChar(digit);
    wrapped.append("</oid><contextSpecific tag=\"0\" constructed=\"1\">");
    wrapped.appendSb(xml);
    wrapped.append("</contextSpecific></sequence>");
    xml.clearAndFree();
    xml.takeFrom(wrapped);
  }
  ElapsedMs load;
  if (!loadPkcs7Xml_inner(xml, &external, true, password, systemCrypto, log)) {
    log.logError("Failed to load PKCS7 XML");
    return false;
  }
  if (log.verbose()) log.logDataInt("Pkcs7XmlLoadTimeMs", load.ms());
  // Must come after the XML load, which looks octets up by index in this array. Freeing the blocks
  // here also keeps them from sitting in memory while the DER is decoded again.
  external.deleteAll();
  if (contentType != 2) return true;
  ElapsedMs certs;
  if (!extractCertsFromSignedData(der, sysCerts, log)) {
    log.logError("Failed to extract certs from signed data.");
    // A load that fails leaves nothing behind.
    clear();
    return false;
  }
  if (log.verbose()) log.logDataInt("extractCertsTimeMs", certs.ms());
  return true;
}

// Creates the content object for the type OID and lets it read the XML from the root. On failure
// the object and contentType may already be set, so the caller has to clear(), as
// loadPkcs7Xml_inner does.
bool Pkcs7::dispatch(XmlImpl& xml, ObjectArray* external, const char* password, bool& systemCrypto, LogSink& log) {
  XmlTreeNode* root = xml.currentNode();
  XmlTreeNode* first = root ? root->firstChild() : nullptr;
  if (!root || !root->tagEquals("sequence")) {
    log.logError("Expected PKCS7 to begin with a sequence tag.");
    return false;
  }
  if (!first) {
    log.logError("XML has no first child.");
    return false;
  }
  if (!first->tagEquals("oid")) {
    log.logError("Expected oid tag for 1st child in PKCS7");
    return false;
  }
  CharBuilder oid;
  first->appendContentDecoded(oid);
  const char* const kPrefix = "1.2.840.113549.1.7.";
  const char* text = oid.getString() ? oid.getString() : "";
  const bool family = std::strncmp(text, kPrefix, std::strlen(kPrefix)) == 0;
  const char* last = text + std::strlen(kPrefix);
  // Accepts exactly one digit from 1 to 6 after the prefix: 1.2.840.113549.1.7.2 gives 2, while an
  // ending of 7 or 10 gives 0 and reaches the default case.
  const int type = family && last[0] >= '1' && last[0] <= '6' && last[1] == '\0' ? last[0] - '0' : 0;
  bool ok = false;
  const char* error = nullptr;
  switch (type) {
    case 1:
      if (!(data = new (std::nothrow) Pkcs7_Data())) return false;
      contentType = 1;
      ok = data->loadXml(xml, external, log);
      error = "Failed to load PKCS7_DATA XML";
      break;
    case 2:
      if (!(signedData = new (std::nothrow) Pkcs7_SignedData())) return false;
      contentType = 2;
      ok = signedData->loadSignedDataXml(xml, external, systemCrypto, log);
      error = "Failed to load PKCS7_SIGNED_DATA XML";
      break;
    case 3:
      if (!(envelopedData = new (std::nothrow) Pkcs7_EnvelopedData())) return false;
      contentType = 3;
      ok = envelopedData->loadXml(xml, external, log);
      error = "Failed to load PKCS7_ENVELOPED_DATA XML";
      break;
    case 4:
      if (!(signedAndEnvelopedData = new (std::nothrow) Pkcs7_SeData())) return false;
      contentType = 4;
      ok = signedAndEnvelopedData->loadXml(xml, external, log);
      error = "Failed to load PKCS7_SE_DATA XML";
      break;
    case 5:
      if (!(digestedData = new (std::nothrow) Pkcs7_DigestedData())) return false;
      contentType = 5;
      ok = digestedData->loadXml(xml, external, log);
      error = "Failed to load PKCS7_DIGESTED_DATA XML";
      break;
    case 6:
      if (!(encryptedData = new (std::nothrow) Pkcs7_EncryptedData())) return false;
      contentType = 6;
      ok = encryptedData->loadXml(xml, external, password, log);
      error = "Failed to load PKCS7_ENCRYPTED_DATA XML";
      break;
    default:
      log.logDataSb("UnexpectedOid", oid);
      return false;
  }
  if (!ok) log.logError(error);
  return ok;
}

bool Pkcs7::loadPkcs7Xml_inner(CharBuilder& xmlText, ObjectArray* external, bool freeText, const char* password,
                               bool& systemCrypto, LogSink& log) {
  LogContextGuard context(&log, "loadPkcs7Xml_inner");
  systemCrypto = false;
  clear();
  XmlImpl* xml = XmlImpl::create();
  if (!xml) return false;
  if (!xml->loadXml(xmlText, false, log)) {
    log.logError("Failed to load initial XML.");
    ImplBase::releaseChecked(xml);
    return false;
  }
  if (freeText) xmlText.clearAndFree();
  const bool ok = dispatch(*xml, external, password, systemCrypto, log);
  if (!ok) {
    log.logError("Failed.");
    clear();
  }
  ImplBase::releaseChecked(xml);
  return ok;
}

// The logged code shows which step stopped: 5, for example, means the type OID could not be read
// or was not SignedData. Signer attributes are appended to the arrays without emptying them first,
// so a second run on the same object would add them again.
bool Pkcs7::extractCertsFromSignedData(const ByteBuffer& der, SysCerts* sysCerts, LogSink& log) {
  LogContextGuard context(&log, "extractCertsFromSignedData");
  auto fail = [&](int code) {
    log.logDataInt("extractCertsFromSignedDataAsnError", code);
    return false;
  };
  std::uint32_t consumed = 0;
  Asn1Node* root = DecodeToAsn(der.getData(), der.getSize(), consumed, log);
  if (!root) return fail(1);
  // Releases the root on every return below. The child nodes are borrowed from it and must not
  // outlive it.
  struct Release {
    Asn1Node* node;
    ~Release() { node->decRef(); }
  } release{root};
  Asn1Node* oid = root->getChild(0);
  if (!oid) return fail(3);
  if (!oid->isOid() || oid->tagClass() != 0) return fail(4);
  CharBuilder oidText;
  if (!oid->getOidString(oidText) || !oidText.equals(kOidSignedData)) return fail(5);
  Asn1Node* explicitContent = root->getChild(1);
  if (!explicitContent) return fail(6);
  Asn1Node* signedDataNode = explicitContent->getChild(0);
  if (!signedDataNode) return fail(8);
  if (!extractCmsAttributes(signedDataNode, log)) {
    log.logError("Failed to extract authenticated attributes.");
    return false;
  }
  // The optional certificates follow version, digest algorithms and content info, hence index 3.
  // When they are absent another field sits there: SignerInfos, for instance, begin with an
  // integer, so the tbs test below skips them and the call still succeeds.
  Asn1Node* certs = signedDataNode->getChild(3);
  if (!certs) return fail(10);
  const std::int32_t count = certs->numChildren();
  log.logDataInt("numCerts", count);
  for (std::int32_t i = 0; i < count; ++i) {
    Asn1Node* cert = certs->getChild(i);
    Asn1Node* tbs = cert->getChild(0);
    if (!cert->isSequence() || cert->tagClass() != 0 || !tbs || !tbs->isSequence() || tbs->tagClass() != 0) continue;
    ByteBuffer certDer;
    if (!cert->encodeDer(certDer, false, log)) {
      log.logError("Failed to encoded certificate ASN.1 to DER.");
      return false;
    }
    if (sysCerts && certDer.getSize() > kMinCertDer) sysCerts->addCertDer(certDer, log);
    if (log.verbose()) logCertificate(certDer, log);
  }
  return true;
}

bool Pkcs7::extractCmsAttributes(Asn1Node* node, LogSink& log) {
  LogContextGuard context(&log, "extractCmsAttributes");
  if (!node || node->numChildren() == 0) return true;
  // The signer infos come last, while the optional certificates and CRLs before them shift their
  // index, so they are found from the end.
  Asn1Node* signers = node->getChild(node->numChildren() - 1);
  if (!signers || signers->numChildren() == 0) return true;
  for (std::int32_t i = 0; i < signers->numChildren(); ++i) {
    Asn1Node* signer = signers->getChild(i);
    // Both buffers are appended for each signer, even when empty, so index i means the same signer
    // in both arrays.
    ByteBuffer* signedDer = new (std::nothrow) ByteBuffer();
    ByteBuffer* unsignedDer = new (std::nothrow) ByteBuffer();
    if (!signedDer || !unsignedDer) {
      delete signedDer;
      delete unsignedDer;
      return false;
    }
    bool ok = true;
    // With signed attributes the order is version, signer id, digest algorithm, attributes (3),
    // signature algorithm, signature, unsigned attributes (6). Without them index 3 is the
    // signature algorithm, whose tag class is 0 and not 2 (context-specific), so both buffers stay
    // empty.
    Asn1Node* attrs = signer && signer->numChildren() > 4 ? signer->getChild(3) : nullptr;
    if (attrs && attrs->numChildren() > 0 && attrs->tagClass() == 2) {
      ok = attrsDer(attrs, *signedDer, log);
      Asn1Node* more = signer->getChild(6);
      if (ok && more && more->numChildren() > 0 && more->tagClass() == 2) ok = attrsDer(more, *unsignedDer, log);
    }
    if (!ok || !signedAttrsDer.append(signedDer)) {
      delete signedDer;
      delete unsignedDer;
      return false;
    }
    // signedDer now belongs to signedAttrsDer, so only unsignedDer is freed here.
    if (!unsignedAttrsDer.append(unsignedDer)) {
      delete unsignedDer;
      return false;
    }
  }
  return true;
}

// At most one pointer is set after a load, so the order of the tests does not matter. Only Data
// and EncryptedData can deliver bytes; the other types log an error and return false.
bool Pkcs7::getData(ByteBuffer& out, LogSink& log) {
  out.clear();
  if (data) return data->getData(out, log);
  if (digestedData) return digestedData->getData(out, log);
  if (encryptedData) return encryptedData->getData(out, log);
  if (envelopedData) return envelopedData->getData(out, log);
  if (signedAndEnvelopedData) return signedAndEnvelopedData->getData(out, log);
  if (signedData) return signedData->getData(out, log);
  return false;
}
