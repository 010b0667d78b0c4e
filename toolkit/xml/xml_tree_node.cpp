// XmlTreeNode: creation, tag, content and attributes.
#include <cstring>
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/xml/xml_names.h"
#include "toolkit/xml/xml_tree.h"

namespace {

// Handles one node's own data: its tag, its text and its attributes. The text builder and the
// attribute list are created on the first write and stay null until then, so readers treat null as
// empty. Stored text holds "&", "<" and ">" as entities unless m_cdata is set, and the comparing
// methods encode their argument to meet that form. Names are filtered down to name bytes on their
// way in. Entry points that work on an existing node test isValid() first and report a failure
// before returning an empty result.
bool refuse() {
  reportInvalidObject(0);
  return false;
}

bool isMarkupByte(char c) { return c == '&' || c == '<' || c == '>'; }

bool hasMarkupByte(const char* s, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i)
    if (isMarkupByte(s[i])) return true;
  return false;
}

// Appends n bytes with "&", "<" and ">" as entities.
bool appendEncoded(CharBuilder& out, const char* s, std::uint32_t n) {
  // Marks the first byte not yet copied, so plain stretches go out in one call. For "a<b" the loop
  // writes "a" and "&lt;" and moves run to 2, and the call after the loop writes "b".
  std::uint32_t run = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (!isMarkupByte(c)) continue;
    if (!out.appendN(s + run, i - run) || !out.append(c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;"))
      return false;
    run = i + 1;
  }
  return out.appendN(s + run, n - run);
}

bool isBase64Letter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool startsNumeric(const char* s) { return (*s >= '0' && *s <= '9') || *s == '-' || *s == '.'; }

bool isCleanName(const char* s, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i)
    if (!isXmlNameByte(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// The attribute name as stored: name bytes only, "A" in front of one that
// then starts like a number.
bool storedAttrName(const char* name, std::uint32_t n, CharBuilder& out) {
  out.clear();
  if (!out.appendN(name, n)) return false;
  // The number test has to follow the filter, because dropping a leading byte can expose a digit.
  // "1st" ends up as "A1st".
  XmlTreeNode::sanitizeName(out);
  return !startsNumeric(out.getString()) || out.prepend("A");
}

}  // namespace

XmlTreeNode::XmlTreeNode() { m_tag.inlineText[0] = 0; }

XmlTreeNode::~XmlTreeNode() {
  releaseTag();
  freeContent(m_content);
  delete m_attributes;
  freeKids();
  m_content = nullptr;
  m_attributes = nullptr;
  m_validity = kDead;
}

// The builder is constructed inside a block from xmlArenaAllocate, so it has to be released
// through freeContent and not with delete.
CharBuilder* XmlTreeNode::newContent(XmlArena* arena) {
  void* block = xmlArenaAllocate(sizeof(CharBuilder), arena, true);
  if (!block) return nullptr;
  CharBuilder* content = new (block) CharBuilder();
  content->setGrowthStep(kContentStep);
  return content;
}

// Takes the pointer by reference and nulls it, so a second call does nothing. The destructor is
// called by hand because the block goes back to xmlArenaFree.
void XmlTreeNode::freeContent(CharBuilder*& content) {
  if (!content) return;
  content->checkMarker();
  content->~CharBuilder();
  xmlArenaFree(content);
  content = nullptr;
}

XmlTreeNode* XmlTreeNode::allocate(XmlArena* arena) {
  return arena ? new (arena) XmlTreeNode() : new (std::nothrow) XmlTreeNode();
}

XmlTreeNode* XmlTreeNode::createRoot(const char* tag) { return createRootWithContent(tag, nullptr); }

XmlTreeNode* XmlTreeNode::createRootWithContent(const char* tag, const char* content) {
  XmlTreeNode* node = allocate();
  XmlTreeInfo* info = XmlTreeInfo::allocate();
  // Node and info are linked only after all steps have succeeded, so the failure path deletes them
  // separately, and either may be null there. Null content leaves the node without a builder,
  // while "" gives it an empty one.
  if (!node || !info || !node->setTag(tag) || (content && !node->setContent(content))) {
    delete node;
    delete info;
    return nullptr;
  }
  info->root = node;
  node->m_tree = info;
  return node;
}

// ---- Tag.

void XmlTreeNode::releaseTag() {
  if (!m_tagInline) freeBytes(m_tag.heapText);
  m_tagInline = 1;
  m_tag.inlineText[0] = 0;
}

bool XmlTreeNode::storeTag(const char* sanitized, std::uint32_t n) {
  // The strict limit leaves room for the zero byte. This branch releases the old tag before it
  // copies, so sanitized must not point into that tag.
  if (n < kInlineTagSize) {
    releaseTag();
    std::memcpy(m_tag.inlineText, sanitized, n);
    m_tag.inlineText[n] = 0;
    return true;
  }
  // The new block is filled before the old tag is released, so a failed allocation leaves the old
  // tag in place.
  char* heap = allocChars(n + 1);
  if (!heap) return false;
  std::memcpy(heap, sanitized, n);
  heap[n] = 0;
  releaseTag();
  m_tag.heapText = heap;
  m_tagInline = 0;
  return true;
}

bool XmlTreeNode::setTag(const char* text) { return setTagN(text, text ? std::uint32_t(std::strlen(text)) : 0); }

bool XmlTreeNode::setTagN(const char* text, std::uint32_t n) {
  if (!isValid()) return refuse();
  if (!text) n = 0;
  // Filtering into a separate buffer lets text point at the node's own tag. The filter only drops
  // bytes, so n bytes are enough, and storeTag adds the zero byte.
  char small[kInlineTagSize * 4];
  char* buffer = n <= sizeof small ? small : allocChars(n);
  if (!buffer) return false;
  const std::uint32_t kept = copyXmlNameBytes(buffer, text, n);
  const bool ok = storeTag(buffer, kept);
  if (buffer != small) freeBytes(buffer);
  return ok;
}

// The pointer leads into the node's own storage and holds only until the tag changes or the node
// is deleted.
const char* XmlTreeNode::getTag() const {
  if (!isValid()) {
    reportInvalidObject(0);
    return "";
  }
  return m_tagInline ? m_tag.inlineText : m_tag.heapText;
}

bool XmlTreeNode::tagEquals(const char* text) const {
  if (!isValid()) return refuse();
  return std::strcmp(getTag(), text ? text : "") == 0;
}

bool XmlTreeNode::tagMatches(const char* name, bool caseInsensitive) const {
  if (!isValid()) return refuse();
  const char* tag = getTag();
  return xmlNameMatches(tag, static_cast<std::uint32_t>(std::strlen(tag)), name, caseInsensitive);
}

void XmlTreeNode::lowercaseTag() {
  if (!isValid()) {
    reportInvalidObject(0);
    return;
  }
  toLowerLatin1InPlace(m_tagInline ? m_tag.inlineText : m_tag.heapText);
}

// setTag adds no prefix, so a tag such as "12" needs this call to become "A12". The new text is
// built apart from the node because storeTag may release the old tag before reading its argument.
bool XmlTreeNode::prefixNumericTag() {
  if (!isValid()) return refuse();
  const char* tag = getTag();
  if (!startsNumeric(tag)) return true;
  CharBuilder prefixed("A");
  return prefixed.append(tag) && storeTag(prefixed.getString(), prefixed.getSize());
}

void XmlTreeNode::sanitizeName(CharBuilder& name) {
  // Source and destination are the same buffer, which works because kept bytes only move towards
  // the front.
  const std::uint32_t kept = copyXmlNameBytes(name.getString(), name.getString(), name.getSize());
  name.truncateTo(kept);
}

// ---- Content.

const char* XmlTreeNode::contentPtr() const {
  if (!isValid()) {
    reportInvalidObject(0);
    return "";
  }
  return m_content ? m_content->getString() : "";
}

std::uint32_t XmlTreeNode::contentLength() const {
  // The false from refuse() converts to a length of 0; contentInt and numAttributes rely on the
  // same conversion.
  if (!isValid()) return refuse();
  return m_content ? m_content->getSize() : 0;
}

bool XmlTreeNode::hasContent() const { return contentLength() > 0; }

std::int32_t XmlTreeNode::contentInt() const {
  if (!isValid()) return refuse();
  return m_content ? m_content->toInt() : 0;
}

bool XmlTreeNode::appendContentDecoded(CharBuilder& out) const {
  if (!isValid()) return refuse();
  if (!m_content) return true;
  // Decoding starts at this offset, so text the caller already had in out is not decoded again.
  const std::uint32_t from = out.getSize();
  if (!out.appendSb(*m_content)) return false;
  if (!m_cdata) out.decodeXmlEntities(from);
  return true;
}

bool XmlTreeNode::appendRawContent(CharBuilder& out) const {
  if (!isValid()) return refuse();
  return !m_content || out.appendSb(*m_content);
}

// Moves the text out in its stored form, entities included. The wipe and the release run whatever
// the append returned, so after a false result the content is gone as well.
bool XmlTreeNode::extractContentWiped(CharBuilder& out) {
  if (!isValid()) return refuse();
  if (!m_content) return true;
  const bool ok = out.appendSb(*m_content);
  m_content->wipeAndFree();
  freeContent(m_content);
  return ok;
}

// The node keeps ownership of the builder. Text written straight through it bypasses the encoding,
// so the caller must supply entities unless m_cdata is set.
CharBuilder* XmlTreeNode::contentSb() {
  if (!isValid()) {
    reportInvalidObject(0);
    return nullptr;
  }
  if (!m_content) m_content = newContent(nullptr);
  return m_content;
}

bool XmlTreeNode::ensureContent() { return contentSb() != nullptr; }

bool XmlTreeNode::setContent(const char* text) {
  return setContentN(text, text ? static_cast<std::uint32_t>(std::strlen(text)) : 0);
}

bool XmlTreeNode::setContentN(const char* bytes, std::uint32_t n) {
  if (!isValid()) return refuse();
  // Null empties an existing builder but creates none; a non-null pointer with n of 0 does create
  // one.
  if (!bytes) {
    if (m_content) m_content->clear();
    return true;
  }
  CharBuilder* sb = contentSb();
  if (!sb) return false;
  // The bytes are read only after this clear, so they must not point into this node's own content.
  sb->clear();
  return m_cdata ? sb->appendN(bytes, n) : appendEncoded(*sb, bytes, n);
}

bool XmlTreeNode::setContentBytes(const ByteBuffer& bytes) {
  return setContentN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
}

bool XmlTreeNode::appendContent(const char* text) {
  return appendContentN(text, text ? static_cast<std::uint32_t>(std::strlen(text)) : 0);
}

bool XmlTreeNode::appendContentN(const char* bytes, std::uint32_t n) {
  if (!isValid()) return refuse();
  if (!bytes || n == 0) return true;
  CharBuilder* sb = contentSb();
  if (!sb) return false;
  return m_cdata ? sb->appendN(bytes, n) : appendEncoded(*sb, bytes, n);
}

bool XmlTreeNode::setCdata(bool on) {
  if (!isValid()) return refuse();
  if (on == (m_cdata != 0)) return true;
  if (m_content) {
    // The stored text is converted to suit the new flag: "a&lt;b" becomes "a<b" when CDATA is
    // switched on, and the reverse when it is switched off. The flag changes last, so a failed
    // encoding leaves it unchanged.
    if (on) {
      m_content->decodeXmlEntities(0);
    } else if (!m_content->encodeXmlEntities(0)) {
      return false;
    }
  }
  m_cdata = on ? 1 : 0;
  return true;
}

bool XmlTreeNode::copyContentFrom(const XmlTreeNode& other) {
  if (!isValid() || !other.isValid()) return refuse();
  if (&other == this) return true;
  // The flag has to travel with the text, because setSb copies the stored form without converting
  // it.
  m_cdata = other.m_cdata;
  if (!other.m_content) {
    freeContent(m_content);
    return true;
  }
  CharBuilder* sb = contentSb();
  return sb && sb->setSb(*other.m_content);
}

bool XmlTreeNode::contentEquals(const char* text, bool caseSensitive) const {
  if (!isValid()) return refuse();
  if (!text) text = "";
  if (!m_content) return *text == 0;
  const auto n = static_cast<std::uint32_t>(std::strlen(text));
  // Declared outside the block because text may point into it until the comparison. "a<b" is
  // compared as "a&lt;b"; an argument that is already encoded does not match that, since its "&"
  // is encoded once more.
  CharBuilder encoded;
  if (!m_cdata && hasMarkupByte(text, n)) {
    if (!appendEncoded(encoded, text, n)) return false;
    text = encoded.getString();
  }
  return caseSensitive ? m_content->equals(text) : m_content->equalsNoCase(text);
}

bool XmlTreeNode::contentMatches(const char* pattern, bool caseSensitive) const {
  if (!isValid()) return refuse();
  // A node without a builder matches no pattern, not even "*".
  if (!m_content || !pattern) return false;
  const auto n = static_cast<std::uint32_t>(std::strlen(pattern));
  CharBuilder encoded;
  if (!m_cdata && hasMarkupByte(pattern, n)) {
    if (!appendEncoded(encoded, pattern, n)) return false;
    pattern = encoded.getString();
  }
  return m_content->matchesWildcard(pattern, caseSensitive);
}

bool XmlTreeNode::contentLooksBase64() const {
  if (!isValid()) return refuse();
  if (!m_content || m_content->getSize() == 0) return false;
  // After the first "=" only more "=" or whitespace may follow, so "QUI=" passes and "QU=I" fails.
  // The text length plays no part.
  bool padding = false;
  for (const char* p = m_content->getString(); *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (isBase64Letter(c)) {
      if (padding) return false;
    } else if (c == '=') {
      padding = true;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      return false;
    }
  }
  return true;
}

// ---- Attributes.

XmlAttrList* XmlTreeNode::attributeList(bool removeDuplicates, bool lowercaseNames) {
  // The two options take effect only when the list is created. Later calls with other values leave
  // an existing list's settings alone.
  if (!m_attributes) {
    m_attributes = XmlAttrList::create();
    if (!m_attributes) return nullptr;
    m_attributes->setRemoveDuplicates(removeDuplicates);
    m_attributes->setLowercaseNames(lowercaseNames);
  }
  return m_attributes;
}

std::int32_t XmlTreeNode::numAttributes() const {
  if (!isValid()) return refuse();
  return m_attributes ? m_attributes->count() : 0;
}

bool XmlTreeNode::getAttrName(std::int32_t index, CharBuilder& out) const {
  if (!isValid()) return refuse();
  out.clear();
  return m_attributes && m_attributes->getName(index, out);
}

bool XmlTreeNode::getAttrValueAt(std::int32_t index, CharBuilder& out) const {
  if (!isValid()) return refuse();
  out.clear();
  return m_attributes && m_attributes->getValueAt(index, out);
}

bool XmlTreeNode::getAttrNameValue(std::int32_t index, CharBuilder& name, CharBuilder& value) const {
  if (!isValid()) return refuse();
  name.clear();
  value.clear();
  return m_attributes && m_attributes->getNameValue(index, name, value);
}

bool XmlTreeNode::getAttrValue(const char* name, CharBuilder& out) const {
  if (!isValid()) return refuse();
  out.clear();
  return m_attributes && m_attributes->getValue(name, out);
}

bool XmlTreeNode::hasAttribute(const char* name) const {
  if (!isValid()) return refuse();
  return m_attributes && m_attributes->has(name);
}

bool XmlTreeNode::hasAttrWithValue(const char* name, const char* value) const {
  if (!isValid()) return refuse();
  return m_attributes && m_attributes->hasWithValue(name, value);
}

bool XmlTreeNode::attrValueMatches(const char* name, bool caseSensitiveName, const char* pattern) const {
  if (!isValid()) return refuse();
  return m_attributes && m_attributes->valueMatches(name, caseSensitiveName, pattern);
}

bool XmlTreeNode::addAttributeSb(const CharBuilder& name, const char* value, std::uint32_t length,
                                 bool removeDuplicates, bool lowercaseNames) {
  return addAttribute(name.getString(), name.getSize(), value, length, removeDuplicates, lowercaseNames);
}

bool XmlTreeNode::addAttribute(const char* name, std::uint32_t nameLength, const char* value, std::uint32_t length,
                               bool removeDuplicates, bool lowercaseNames) {
  if (!isValid()) return refuse();
  if (!name || nameLength == 0) return true;
  nameLength = static_cast<std::uint32_t>(strnlen(name, nameLength));
  XmlAttrList* list = attributeList(removeDuplicates, lowercaseNames);
  if (!list) return false;
  if (!value) length = 0;
  // A name that needs no change is appended without a temporary builder. The list is asked for its
  // settings, not the arguments, because it may have been created earlier with different ones.
  if (!startsNumeric(name) && isCleanName(name, nameLength) && !list->removeDuplicates() && !list->lowercasesNames())
    return list->append(name, nameLength, value, length);
  CharBuilder stored;
  return storedAttrName(name, nameLength, stored) && list->appendSb(stored, value, length);
}

bool XmlTreeNode::updateAttribute(const char* name, std::uint32_t nameLength, const char* value,
                                  std::uint32_t length, bool removeDuplicates, bool lowercaseNames) {
  if (!isValid()) return refuse();
  if (!name || nameLength == 0) return true;
  CharBuilder stored;
  if (!storedAttrName(name, static_cast<std::uint32_t>(strnlen(name, nameLength)), stored)) return false;
  // Removal goes by the stored form, so updating "1st" replaces "A1st". The old attribute goes
  // first, as it would otherwise stay beside the new one in a list that keeps duplicates.
  if (m_attributes) m_attributes->remove(stored.getString());
  return addAttribute(stored.getString(), stored.getSize(), value, length, removeDuplicates, lowercaseNames);
}

bool XmlTreeNode::removeAttribute(const char* name) {
  if (!isValid()) return refuse();
  return m_attributes && m_attributes->remove(name);
}

void XmlTreeNode::removeAllAttributes() {
  if (!isValid()) {
    reportInvalidObject(0);
    return;
  }
  delete m_attributes;
  m_attributes = nullptr;
}

bool XmlTreeNode::copyAttributesFrom(const XmlTreeNode& other) {
  if (!isValid() || !other.isValid()) return refuse();
  // Without this test the next step would delete the very list that is about to be read.
  if (&other == this) return true;
  removeAllAttributes();
  if (!other.m_attributes) return true;
  CharBuilder name;
  for (std::int32_t i = 0; i < other.m_attributes->count(); ++i) {
    std::uint32_t valueLength = 0;
    if (!other.m_attributes->getName(i, name)) return false;
    name.trim();
    if (name.getSize() == 0) continue;
    const char* value = other.m_attributes->valueAt(i, valueLength);
    // The list is created only once a usable name turns up, with both options off so that letter
    // case and duplicates carry over. A failure partway leaves the attributes copied so far.
    XmlAttrList* list = attributeList(false, false);
    if (!list || !list->append(name.getString(), name.getSize(), value, valueLength)) return false;
  }
  return true;
}
