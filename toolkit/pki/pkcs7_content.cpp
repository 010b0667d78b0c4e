// The octets reader, the Data content type and its builders, and the
// content accessors of every content type.
#include "toolkit/pki/pkcs7_content.h"

#include <cstdlib>

#include "toolkit/core/context_log.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pki/pkcs7_xml_paths.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// Reads PKCS#7 octets from the XML form, builds Data ContentInfo nodes and hands out loaded
// content. octetsFromXml is the common reader: it takes octets either from the external block
// array, by index, or from base64 text in the node. Pkcs7_Data::loadXml runs it over the octets
// children and joins the pieces in order, the counterpart of the splitting in makeChunkedContent.
// makeDataContentInfo chooses between split and single octet strings by a process setting.
constexpr const char* kOidData = "1.2.840.113549.1.7.1";
constexpr std::uint32_t kChunkSize = 1000;
// An external index is a short decimal number; longer content is base64.
constexpr std::uint32_t kMaxIndexChars = 5;

// Relies on the caller's limit of 5 characters, which keeps the value at or below 99999. Empty
// text or a sign is refused.
bool decimalIndex(const char* text, std::int32_t& out) {
  if (!text || !*text) return false;
  std::int32_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  out = value;
  return true;
}

}  // namespace

bool octetsFromXml(XmlTreeNode* node, ObjectArray* external, bool move, ByteBuffer& out, LogSink& log) {
  if (!node) return false;
  const char* text = node->contentPtr();
  if (!text) text = "";
  if (external && node->contentLength() <= kMaxIndexChars && node->hasAttrWithValue("src", "ext")) {
    std::int32_t index = -1;
    ByteBuffer* block = nullptr;
    if (decimalIndex(text, index) && index < external->size())
      block = static_cast<ByteBuffer*>(external->at(index));
    if (!block) {
      log.logError("External octets missing");
      log.logDataAnsi("idx", text);
      return false;
    }
    // Moving empties the external block, so its bytes can be read only once this way. An empty out
    // takes the block over whole; otherwise the bytes are appended and the block is freed even if
    // that fails.
    if (move) {
      if (out.isEmpty()) {
        out.takeFrom(*block);
        return true;
      }
      const bool ok = out.appendBuffer(*block);
      block->clearAndFree();
      return ok;
    }
    // An empty block is logged but is not a failure by itself.
    if (block->isEmpty()) {
      log.logError("zero-length external octets");
      log.logDataInt("idx", index);
    }
    return out.appendBuffer(*block);
  }
  if (!out.appendEncoded(text, "base64")) {
    log.logError("Octets are not base64.");
    return false;
  }
  return true;
}

// The pieces hang directly under the [0] node: 2500 bytes give 1000, 1000 and 500, and zero bytes
// give a [0] node without children.
Asn1Node* makeChunkedContent(const std::uint8_t* data, std::uint32_t n) {
  Asn1Node* context = Asn1Node::newContextConstructed(0);
  if (!context) return nullptr;
  for (std::uint32_t at = 0; at < n; at += kChunkSize) {
    const std::uint32_t size = n - at < kChunkSize ? n - at : kChunkSize;
    Asn1Node* piece = Asn1Node::newOctetString(data + at, size);
    if (!piece || !context->appendChild(piece)) {
      context->decRef();
      return nullptr;
    }
  }
  return context;
}

Asn1Node* makeDataContentInfo(const std::uint8_t* data, std::uint32_t n, LogSink& log) {
  LogContextGuard context(&log, "makeDataContentInfo");
  Asn1Node* info = Asn1Node::newSequence();
  if (!info) return nullptr;
  Asn1Node* content = nullptr;
  if (pkcs7ConstructedData()) {
    content = makeChunkedContent(data, n);
  } else {
    content = Asn1Node::newContextConstructed(0);
    Asn1Node* octets = Asn1Node::newOctetString(data, n);
    if (content && (!octets || !content->appendChild(octets))) {
      content->decRef();
      content = nullptr;
    }
  }
  Asn1Node* oid = Asn1Node::newOid(kOidData);
  if (!oid || !content || !info->appendChild(oid) || !info->appendChild(content)) {
    if (content) content->decRef();
    info->decRef();
    return nullptr;
  }
  return info;
}

bool Pkcs7_Data::loadXml(XmlImpl& xml, ObjectArray* external, LogSink& log) {
  // Held until the load returns, because the nodes are read directly down to the last octets
  // child.
  LockGuard treeLock(xml.treeInfo());
  XmlTreeNode* root = xml.currentNode();
  if (!root || !root->tagEquals("sequence")) {
    log.logError("PKCS7 Data root tag must be a sequence.");
    return false;
  }
  if (root->numChildren() != 2) {
    log.logError("PKCS7 Data must have 2 top-level children.");
    return false;
  }
  XmlTreeNode* oid = root->getChild(0);
  if (!oid->tagEquals("oid")) {
    log.logError("PKCS7 Data -- 1st child must be oid.");
    return false;
  }
  if (!oid->contentEquals(kOidData, true)) {
    log.logError("PKCS7 Data -- oid must be 1.2.840.113549.1.7.1");
    return false;
  }
  XmlTreeNode* context = root->getChild(1);
  if (!context->tagEquals("contextSpecific")) {
    log.logError("PKCS7 Data -- 2nd child must be contextSpecific.");
    return false;
  }
  if (!context->firstChild() || !context->firstChild()->tagEquals("octets")) {
    log.logError("PKCS7 Data -- contextSpecific child should be octets");
    return false;
  }
  // Emptied first so that a second load does not add to old bytes and the first external block can
  // be taken over whole.
  content.clear();
  for (std::int32_t i = 0; i < context->numChildren(); ++i) {
    XmlTreeNode* child = context->getChild(i);
    // Later children that are not octets are passed over. A piece that fails discards what was
    // joined so far, so no partial content remains.
    if (child->tagEquals("octets") && !octetsFromXml(child, external, true, content, log)) {
      content.clear();
      return false;
    }
  }
  log.logInfo("PKCS7 Data");
  log.logDataUint("dataSize", content.getSize());
  return true;
}

bool Pkcs7_Data::getData(ByteBuffer& out, LogSink&) {
  out.clear();
  return out.appendBuffer(content);
}

bool Pkcs7_EncryptedData::getData(ByteBuffer& out, LogSink&) {
  out.clear();
  // Flagged before the copy, so the bytes go into a buffer already marked secure.
  out.setSecure(true);
  return out.appendBuffer(content);
}

// This type and the three below give no content through getData: the comma expression logs the
// error, then yields false.
bool Pkcs7_DigestedData::getData(ByteBuffer&, LogSink& log) { return log.logError("Pkcs7_DigestedData getData."), false; }
bool Pkcs7_SeData::getData(ByteBuffer&, LogSink& log) { return log.logError("Pkcs7_SeData getData."), false; }
bool Pkcs7_EnvelopedData::getData(ByteBuffer&, LogSink& log) {
  return log.logError("Pkcs7_EnvelopedData getData."), false;
}
bool Pkcs7_SignedData::getData(ByteBuffer&, LogSink& log) { return log.logError("Pkcs7_SignedData getData."), false; }
