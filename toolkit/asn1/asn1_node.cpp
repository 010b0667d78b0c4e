// The node, its tree operations and the universal tag names.
#include "toolkit/asn1/asn1_node.h"

#include <strings.h>

#include <cstring>
#include <new>

namespace {

// Holds one ASN.1 element as a node whose children sit in a list of holders made on first need,
// and finds descendants by index or by a path of digits. Lookups hand back the stored pointer
// without adding a reference, so it is good only while the tree keeps that child. Short content
// lies inside the node and longer content in a separate buffer, and contentData picks between
// them. The table is indexed by universal tag number and serves both directions of the name
// lookup.
const char* const kTagNames[31] = {
    nullptr,           "boolean",      "integer",     "bitString",       "octets",        "null",
    "oid",             "objectDescriptor", "instanceOf", "real",          "enumerated",    "embeddedPdv",
    "utf8String",      "relativeOid",  nullptr,       nullptr,           "sequence",      "set",
    "numericString",   "printableString", "t61String", "videotexString", "ia5String",     "utcTime",
    "generalizedTime", "graphicString", "visibleString", "generalString", "universalString", "characterString",
    "bmpString"};

Asn1Node* nodeAt(ObjectArray* list, std::int32_t index) {
  if (!list) return nullptr;
  // The index goes to the list's at() unchecked, and an empty slot becomes null here.
  auto* ref = static_cast<SharedObjectRef*>(list->at(index));
  return ref ? static_cast<Asn1Node*>(ref->object) : nullptr;
}

}  // namespace

const char* asnTagName(std::uint32_t tag) {
  if (tag < 31 && kTagNames[tag]) return kTagNames[tag];
  return "unknown";
}

std::uint32_t asnTagFromName(const char* name) {
  if (!name) return 0;
  // Starts at 1 so that 0 is free to mean no match; the null entries 14 and 15 are skipped before
  // the comparison.
  for (std::uint32_t t = 1; t < 31; ++t)
    if (kTagNames[t] && strcasecmp(kTagNames[t], name) == 0) return t;
  return 0;
}

Asn1Node::~Asn1Node() {
  if (m_children) {
    // The holders go first, then the list object that held them.
    m_children->deleteAll();
    delete m_children;
  }
  freeContent();
  if (m_keptContent) {
    m_keptContent->secureClearAndFree();
    delete m_keptContent;
  }
}

Asn1Node* Asn1Node::createNode() { return new (std::nothrow) Asn1Node(); }

void Asn1Node::setHeader(std::uint8_t tagClass, bool primitive, std::uint32_t tagNumber) {
  m_tagClass = tagClass & 3;
  m_primitive = primitive ? 1 : 0;
  m_tagNumber = tagNumber;
}

bool Asn1Node::ensureChildList() {
  if (m_children) return true;
  m_children = new (std::nothrow) ObjectArray();
  return m_children != nullptr;
}

bool Asn1Node::keepContent(const std::uint8_t* bytes, std::uint32_t n) {
  auto* kept = new (std::nothrow) ByteBuffer();
  if (!kept) return false;
  // Marked secure before the first byte is copied in.
  kept->setSecure(true);
  if (!kept->append(bytes, n)) {
    delete kept;
    return false;
  }
  // The old copy is dropped only once the new one is complete, so a failed call leaves the earlier
  // content in place.
  if (m_keptContent) {
    m_keptContent->secureClearAndFree();
    delete m_keptContent;
  }
  m_keptContent = kept;
  return true;
}

const std::uint8_t* Asn1Node::contentData() const {
  // The length alone decides the place: 4 bytes are read from the inline array, 5 from the buffer.
  // Whoever changes m_contentLength must move the content to match.
  if (m_contentLength <= 4) return m_inlineContent;
  return m_contentBuffer ? m_contentBuffer->getData() : nullptr;
}

void Asn1Node::freeContent() {
  if (m_contentBuffer) {
    m_contentBuffer->secureClearAndFree();
    delete m_contentBuffer;
    m_contentBuffer = nullptr;
  }
  // m_contentLength is left as it was, so a caller that goes on using the node has to set it anew.
  std::memset(m_inlineContent, 0, sizeof m_inlineContent);
}

bool Asn1Node::appendChild(Asn1Node* child) {
  if (!child) return false;
  LockGuard lock(this);
  // A false return leaves the reference with the caller. Past this check the reference is taken
  // over, and true comes back even when memory runs out and the child is not attached.
  if (m_primitive) return false;
  if (!ensureChildList()) {
    child->decRef();
    return true;
  }
  SharedObjectRef* ref = SharedObjectRef::adopt(child);
  if (!ref) {
    child->decRef();
    return true;
  }
  if (!m_children->append(ref)) delete ref;
  return true;
}

std::int32_t Asn1Node::numChildren() const { return m_children ? m_children->size() : 0; }

Asn1Node* Asn1Node::getChild(std::int32_t index) {
  LockGuard lock(this);
  return nodeAt(m_children, index);
}

bool Asn1Node::removeChild(std::int32_t index) {
  LockGuard lock(this);
  if (!m_children || index < 0 || index >= m_children->size()) return false;
  // removeAt takes the holder out of the list and the delete disposes of it; later children move
  // to other indexes only through the list.
  delete m_children->removeAt(index);
  return true;
}

Asn1Node* Asn1Node::childAtPath(const char* path) {
  if (!path) return nullptr;
  LockGuard lock(this);
  if (*path == '\0') return this;
  auto c = static_cast<unsigned char>(*path);
  if (c <= '0' || !m_children) return nullptr;
  // Each path character is a child number counted from 1, so "21" means the second child's first
  // child: '2' - '1' gives index 1, and the rest "1" is resolved by that child. An empty path is
  // the node itself.
  Asn1Node* child = nodeAt(m_children, static_cast<std::int32_t>(c - '1'));
  return child ? child->childAtPath(path + 1) : nullptr;
}

bool Asn1Node::getOidAtPath(const char* path, CharBuilder& out) {
  // Emptied before the lookup, so a path that leads nowhere leaves no older text behind.
  out.clear();
  Asn1Node* node = childAtPath(path);
  return node && node->isOid() && node->getOidString(out);
}

bool Asn1Node::getOctetsAtPath(const char* path, ByteBuffer& out) {
  Asn1Node* node = childAtPath(path);
  return node && node->isOctetString() && node->getContentBytes(out);
}

bool Asn1Node::getChildContentBytes(std::int32_t index, ByteBuffer& out) {
  LockGuard lock(this);
  Asn1Node* child = nodeAt(m_children, index);
  return child && child->getContentBytes(out);
}

bool Asn1Node::getChildInt(std::int32_t index, std::int32_t& out) {
  LockGuard lock(this);
  Asn1Node* child = nodeAt(m_children, index);
  return child && child->getInt32(out);
}
