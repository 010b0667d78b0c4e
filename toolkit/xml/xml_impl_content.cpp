// The XML class: the current node's attributes and content, and child
// contents addressed by path.
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/text/text_codec.h"
#include "toolkit/xml/xml_call.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// Two's-complement addition without the overflow of signed arithmetic.
std::int32_t wrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::uint32_t lengthOf(const char* s) { return s ? static_cast<std::uint32_t>(std::strlen(s)) : 0; }

// Every attribute of the name removed, then one appended with the value
// (null as empty).
bool replaceAttribute(XmlTreeNode& node, const char* name, const char* value) {
  const char* v = value ? value : "";
  return node.updateAttribute(name, lengthOf(name), v, lengthOf(v), false, false);
}

CharBuilder decimal(std::int32_t v) {
  CharBuilder s;
  s.appendInt(v);
  return s;
}

unsigned char foldedTagByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE) ? static_cast<unsigned char>(b - 32) : b;
}

}  // namespace

// ---- Attributes.

bool XmlImpl::addAttribute(const char* name, const char* value) {
  XmlQuietCall call(*this);
  if (!call) return false;
  CharBuilder cleaned = trimmedText(name);
  const char* v = value ? value : "";
  return m_tree->addAttributeSb(cleaned, v, lengthOf(v), false, false);
}

bool XmlImpl::AddAttribute(const char* name, const char* value) {
  XmlCall call(*this, "AddAttribute");
  return call && addAttribute(name, value);
}

bool XmlImpl::addAttributeInt(const char* name, std::int32_t value) {
  return addAttribute(name, decimal(value).getString());
}

bool XmlImpl::addAttributeIntMs(const char* name, std::int32_t value) {
  return AddAttribute(name, decimal(value).getString());
}

bool XmlImpl::removeAttribute(const char* name) {
  XmlQuietCall call(*this);
  if (!call) return false;
  CharBuilder cleaned = trimmedText(name);
  while (m_tree->removeAttribute(cleaned.getString())) {
  }
  return true;
}

bool XmlImpl::RemoveAttribute(const char* name) {
  XmlCall call(*this, "RemoveAttribute");
  return call && removeAttribute(name);
}

bool XmlImpl::RemoveAllAttributes() {
  XmlCall call(*this, "RemoveAllAttributes");
  if (!call) return false;
  m_tree->removeAllAttributes();
  return true;
}

bool XmlImpl::HasAttribute(const char* name) {
  XmlCall call(*this, "HasAttribute");
  return call && name && m_tree->hasAttribute(name);
}

bool XmlImpl::hasAttrWithValue(const char* name, const char* value) {
  XmlQuietCall call(*this);
  return call && name && m_tree->hasAttrWithValue(name, value ? value : "");
}

bool XmlImpl::HasAttrWithValue(const char* name, const char* value) {
  XmlCall call(*this, "HasAttrWithValue");
  return call && hasAttrWithValue(name, value);
}

bool XmlImpl::getAttrValue(const char* name, CharBuilder& out) {
  out.clear();
  XmlQuietCall call(*this);
  if (!call) return false;
  CharBuilder cleaned = trimmedText(name);
  return m_tree->getAttrValue(cleaned.getString(), out);
}

bool XmlImpl::GetAttrValue(const char* name, MultiString& out) {
  out.clear();
  XmlCall call(*this, "GetAttrValue");
  if (!call) return false;
  CharBuilder value;
  if (!getAttrValue(name, value)) return false;
  return out.takeUtf8Sb(value);
}

std::int32_t XmlImpl::getAttrValueInt(const char* name) {
  CharBuilder value;
  return getAttrValue(name, value) ? value.toInt() : 0;
}

std::int32_t XmlImpl::GetAttrValueInt(const char* name) {
  XmlCall call(*this, "GetAttrValueInt");
  return call ? getAttrValueInt(name) : 0;
}

bool XmlImpl::GetAttributeName(std::int32_t index, MultiString& out) {
  out.clear();
  XmlCall call(*this, "GetAttributeName");
  if (!call) return false;
  CharBuilder name;
  m_tree->getAttrName(index, name);
  out.takeUtf8Sb(name);
  return true;
}

bool XmlImpl::GetAttributeValue(std::int32_t index, MultiString& out) {
  out.clear();
  XmlCall call(*this, "GetAttributeValue");
  if (!call) return false;
  CharBuilder value;
  if (index < 0 || index >= m_tree->numAttributes() || !m_tree->getAttrValueAt(index, value)) return false;
  return out.takeUtf8Sb(value);
}

std::int32_t XmlImpl::GetAttributeValueInt(std::int32_t index) {
  XmlCall call(*this, "GetAttributeValueInt");
  if (!call) return 0;
  CharBuilder value;
  if (index < 0 || index >= m_tree->numAttributes() || !m_tree->getAttrValueAt(index, value)) return 0;
  return value.toInt();
}

std::int32_t XmlImpl::numAttributes() {
  XmlQuietCall call(*this);
  return call ? m_tree->numAttributes() : 0;
}

// ---- Tag and content.

const char* XmlImpl::getTag() {
  XmlQuietCall call(*this);
  return call ? m_tree->getTag() : "";
}

bool XmlImpl::setTag(const char* tag) {
  XmlQuietCall call(*this);
  return call && m_tree->setTag(tag);
}

bool XmlImpl::tagEquals(const char* text) {
  XmlQuietCall call(*this);
  return call && m_tree->tagEquals(text ? text : "");
}

bool XmlImpl::TagEquals(const char* text) {
  XmlCall call(*this, "TagEquals");
  return call && tagEquals(text);
}

bool XmlImpl::tagEqualsNoCase(const char* text) {
  XmlQuietCall call(*this);
  if (!call) return false;
  const char* a = m_tree->getTag();
  const char* b = text ? text : "";
  for (; *a && *b; ++a, ++b)
    if (foldedTagByte(*a) != foldedTagByte(*b)) return false;
  return *a == *b;
}

bool XmlImpl::tagMatches(const char* text, bool caseInsensitive) {
  XmlQuietCall call(*this);
  return call && text && m_tree->tagMatches(text, caseInsensitive);
}

bool XmlImpl::getNamespacePrefix(CharBuilder& out) {
  out.clear();
  XmlQuietCall call(*this);
  if (!call) return false;
  const char* tag = m_tree->getTag();
  const char* colon = std::strchr(tag, ':');
  return !colon || out.appendN(tag, static_cast<std::uint32_t>(colon - tag + 1));
}

bool XmlImpl::contentEquals(const char* text) {
  XmlQuietCall call(*this);
  return call && m_tree->contentEquals(text, true);
}

std::uint32_t XmlImpl::contentLength() {
  XmlQuietCall call(*this);
  return call ? m_tree->contentLength() : 0;
}

bool XmlImpl::appendContent(CharBuilder& out) {
  XmlQuietCall call(*this);
  return call && m_tree->appendContentDecoded(out);
}

bool XmlImpl::getContent(CharBuilder& out) {
  out.clear();
  return appendContent(out);
}

bool XmlImpl::getContentMs(MultiString& out) {
  out.clear();
  CharBuilder text;
  return getContent(text) && out.takeUtf8Sb(text);
}

bool XmlImpl::setContentMs(MultiString& text) { return setContent(text.getUtf8()); }

const char* XmlImpl::contentPtr() {
  XmlQuietCall call(*this);
  return call ? m_tree->contentPtr() : "";
}

std::int32_t XmlImpl::getContentInt() {
  XmlQuietCall call(*this);
  return call ? m_tree->contentInt() : 0;
}

bool XmlImpl::setContent(const char* text) {
  XmlQuietCall call(*this);
  return call && m_tree->setContent(text);
}

bool XmlImpl::setContentInt(std::int32_t value) { return setContent(decimal(value).getString()); }

bool XmlImpl::AppendToContent(const char* text) {
  XmlCall call(*this, "AppendToContent");
  if (!call) return false;
  if (text && *text) m_tree->appendContent(text);
  return true;
}

bool XmlImpl::getCdata() {
  XmlQuietCall call(*this);
  return call && m_tree->isCdata();
}

bool XmlImpl::setCdata(bool on) {
  XmlQuietCall call(*this);
  if (!call) return false;
  m_tree->setCdata(on);
  return true;
}

std::int32_t XmlImpl::numChildren() {
  XmlQuietCall call(*this);
  return call ? m_tree->numChildren() : 0;
}

bool XmlImpl::TagContent(const char* tag, MultiString& out) {
  out.clear();
  XmlCall call(*this, "TagContent");
  if (!call || !tag) return false;
  XmlTreeNode* found = m_tree->searchForTag(nullptr, tag);
  if (!found) return false;
  CharBuilder text;
  found->appendContentDecoded(text);
  return out.takeUtf8Sb(text);
}

// ---- Child contents by path.

bool XmlImpl::getChildContent(const char* path, CharBuilder& out, bool append) {
  if (!append) out.clear();
  XmlQuietCall call(*this);
  if (!call || !path) return false;
  NullLog quiet;
  CharBuilder unused;
  XmlTreeNode* node = navigatePath(path, false, false, unused, quiet);
  return node && node->isValid() && node->appendContentDecoded(out);
}

std::int32_t XmlImpl::getChildIntValue(const char* path) {
  XmlQuietCall call(*this);
  if (!call) return -1;
  CharBuilder text;
  return getChildContent(path, text, false) ? text.toInt() : 0;
}

bool XmlImpl::getChildBoolValue(const char* path) {
  CharBuilder text;
  if (!getChildContent(path, text, false)) return false;
  if (text.equalsNoCase("true")) return true;
  if (text.equalsNoCase("false")) return false;
  return text.toInt() != 0;
}

bool XmlImpl::getChildBool(const char* path, bool& out) {
  CharBuilder text;
  if (!getChildContent(path, text, false)) return false;
  out = text.equals("true");
  return true;
}

std::int32_t XmlImpl::getChildIntByTag(const char* tag) {
  XmlQuietCall call(*this);
  if (!call || !tag) return 0;
  XmlTreeNode* child = m_tree->getChildWithTag(tag);
  return child ? child->contentInt() : 0;
}

bool XmlImpl::getChildIntByTagOut(const char* tag, std::int32_t& out) {
  out = getChildIntByTag(tag);
  return true;
}

bool XmlImpl::getChildContentQp(const char* path, CharBuilder& out) {
  out.clear();
  CharBuilder text;
  if (!getChildContent(path, text, false)) return false;
  // An empty content is an empty value, not a failed decoding.
  if (text.getSize() == 0) return true;
  ByteBuffer bytes;
  if (!TextCodec::decodeQuotedPrintable(text.getString(), text.getSize(), bytes)) return false;
  return out.appendN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
}

bool XmlImpl::getChildContentBase64(const char* path, ByteBuffer& out) {
  out.clear();
  CharBuilder text;
  return getChildContent(path, text, false) && TextCodec::decodeBase64(text.getString(), text.getSize(), out);
}

bool XmlImpl::GetChildAttrValue(const char* path, const char* attrName, MultiString& out) {
  out.clear();
  XmlCall call(*this, "GetChildAttrValue", XmlCall::kQuietCheck);
  if (!call || !path || !attrName) return false;
  NullLog quiet;
  CharBuilder unused;
  XmlTreeNode* node = navigatePath(path, false, false, unused, quiet);
  CharBuilder value;
  return node && node->isValid() && node->getAttrValue(attrName, value) && out.takeUtf8Sb(value);
}

bool XmlImpl::updateChildContent(const char* path, const char* text) {
  XmlQuietCall call(*this);
  if (!call || !path) return false;
  NullLog quiet;
  CharBuilder unused;
  XmlTreeNode* node = navigatePath(path, false, true, unused, quiet);
  return node && node->isValid() && node->setContent(text);
}

bool XmlImpl::updateChildContentInt(const char* path, std::int32_t value) {
  return updateChildContent(path, decimal(value).getString());
}

bool XmlImpl::updateChildContentBool(const char* path, bool value) {
  return updateChildContent(path, value ? "1" : "0");
}

XmlTreeNode* XmlImpl::newChild2Node(const char* tagPath, const char* content, LogSink& log) {
  XmlQuietCall call(*this);
  if (!call) return nullptr;
  CharBuilder path = childTagText(tagPath);
  const char* text = content ? content : "";
  const char* bar = std::strrchr(path.getString(), '|');
  if (!bar) return XmlTreeNode::newChild(m_tree, path.getString(), text);
  CharBuilder parentPath;
  parentPath.appendN(path.getString(), static_cast<std::uint32_t>(bar - path.getString()));
  CharBuilder unused;
  XmlTreeNode* parent = navigatePath(parentPath.getString(), false, true, unused, log);
  if (!parent || !parent->isValid()) return nullptr;
  return XmlTreeNode::newChild(parent, bar + 1, text);
}

bool XmlImpl::newChild2(const char* tagPath, const char* content) {
  return newChild2Node(tagPath, content, getLog()) != nullptr;
}

bool XmlImpl::newChildBase64(const char* tagPath, const ByteBuffer& bytes) {
  CharBuilder text;
  return bytes.encode("base64", text) && newChild2(tagPath, text.getString());
}

bool XmlImpl::newChildQp(const char* tagPath, const CharBuilder& bytes) {
  CharBuilder text;
  return ByteBuffer::encodeBytes("qp", bytes.getString(), bytes.getSize(), text) && newChild2(tagPath, text.getString());
}

bool XmlImpl::newChildInt(const char* tagPath, std::int32_t value) {
  return newChild2(tagPath, decimal(value).getString());
}

bool XmlImpl::newChildBool(const char* tagPath, bool value) { return newChild2(tagPath, value ? "true" : "false"); }

XmlImpl* XmlImpl::insertChildAt(std::int32_t index, const char* tag, const char* content) {
  XmlQuietCall call(*this);
  return call ? wrapValid(XmlTreeNode::insertNewChildAt(m_tree, index, tag, content ? content : "")) : nullptr;
}

bool XmlImpl::NewChild2(const char* tagPath, const char* content) {
  XmlCall call(*this, "NewChild2");
  return call && newChild2(tagPath, content);
}

bool XmlImpl::NewChildInt2(const char* tagPath, std::int32_t value) {
  XmlCall call(*this, "NewChildInt2");
  return call && newChildInt(tagPath, value);
}

// ---- Integer updates, attribute updates and copies.

bool XmlImpl::AddToContent(std::int32_t delta) {
  XmlCall call(*this, "AddToContent");
  return call && m_tree->setContent(decimal(wrappingAdd(m_tree->contentInt(), delta)).getString());
}

bool XmlImpl::AddToChildContent(const char* tag, std::int32_t delta) {
  XmlCall call(*this, "AddToChildContent");
  if (!call || !tag) return false;
  XmlTreeNode* child = m_tree->getChildWithTag(tag);
  if (!child) return newChild2(tag, decimal(delta).getString());
  return child->isValid() && child->setContent(decimal(wrappingAdd(child->contentInt(), delta)).getString());
}

bool XmlImpl::AddToAttribute(const char* name, std::int32_t delta) {
  XmlCall call(*this, "AddToAttribute");
  if (!call || !name) return false;
  CharBuilder value;
  if (!m_tree->getAttrValue(name, value)) {
    CharBuilder text = decimal(delta);
    return m_tree->addAttribute(name, lengthOf(name), text.getString(), text.getSize(), false, false);
  }
  return replaceAttribute(*m_tree, name, decimal(wrappingAdd(value.toInt(), delta)).getString());
}

bool XmlImpl::updateAttribute(const char* name, const char* value, LogSink& log) {
  LockGuard lock(this);
  if (!checkTree(log) || !name) return false;
  LockGuard treeLock(treeInfo());
  return replaceAttribute(*m_tree, name, value);
}

bool XmlImpl::updateAttributeInt(const char* name, std::int32_t value, LogSink& log) {
  return updateAttribute(name, decimal(value).getString(), log);
}

bool XmlImpl::UpdateAttribute(const char* name, const char* value) {
  XmlCall call(*this, "UpdateAttribute");
  if (!call) return false;
  if (name && *name) updateAttribute(name, value, call.log());
  return true;
}

bool XmlImpl::UpdateAttributeInt(const char* name, std::int32_t value) {
  if (!name || !*name) return false;
  return UpdateAttribute(name, decimal(value).getString());
}

bool XmlImpl::AddOrUpdateAttribute(const char* name, const char* value) {
  XmlCall call(*this, "AddOrUpdateAttribute");
  if (!call || !name) return false;
  return m_tree->hasAttribute(name) ? updateAttribute(name, value, call.log()) : addAttribute(name, value);
}

bool XmlImpl::addOrUpdateAttributeInt(const char* name, std::int32_t value) {
  return AddOrUpdateAttribute(name, decimal(value).getString());
}

void XmlImpl::Copy(XmlImpl& other) {
  PairLock objects(this, &other);
  XmlCall call(*this, "Copy", XmlCall::kNoTreeLock);
  if (!call || !other.m_tree || !other.m_tree->isValid() || other.m_tree == m_tree) return;
  TreePairLock trees(*this, other);
  const XmlTreeNode& source = *other.m_tree;
  m_tree->setTag(source.getTag());
  m_tree->copyContentFrom(source);
  m_tree->removeAllAttributes();
  m_tree->copyAttributesFrom(source);
}

// ---- Children by index and updates at a path.

bool XmlImpl::GetChildTag(std::int32_t index, MultiString& out) { return childTagPublic("GetChildTag", index, out); }

bool XmlImpl::GetChildContentByIndex(std::int32_t index, MultiString& out) {
  return childContentPublic("GetChildContentByIndex", index, out);
}

XmlTreeNode* XmlImpl::updateTarget(const char* path, bool create, LogSink& log) {
  CharBuilder unused;
  return path ? navigatePath(path, false, create, unused, log) : nullptr;
}

bool XmlImpl::UpdateAt(const char* path, bool create, const char* text) {
  XmlCall call(*this, "UpdateAt");
  if (!call) return false;
  XmlTreeNode* node = updateTarget(path, create, call.log());
  if (!node) {
    call.log().logError("Failed.");
    return false;
  }
  return node->isValid() && node->setContent(text);
}

bool XmlImpl::updateAttrAt(const char* path, bool create, const char* name, const char* value, LogSink& log) {
  XmlQuietCall call(*this);
  if (!call || !name) return false;
  XmlTreeNode* node = updateTarget(path, create, log);
  return node && node->isValid() && replaceAttribute(*node, name, value);
}

bool XmlImpl::UpdateAttrAt(const char* path, bool create, const char* name, const char* value) {
  XmlCall call(*this, "UpdateAttrAt");
  if (!call || !name) return false;
  XmlTreeNode* node = updateTarget(path, create, call.log());
  if (!node) {
    call.log().logError("Failed.");
    return false;
  }
  return node->isValid() && replaceAttribute(*node, name, value);
}

std::int32_t XmlImpl::NumChildrenAt(const char* path) {
  XmlCall call(*this, "NumChildrenAt");
  if (!call || !path) return -1;
  NullLog quiet;
  CharBuilder unused;
  XmlTreeNode* node = navigatePath(path, false, false, unused, quiet);
  if (!node) return -1;
  return node->isValid() ? node->numChildren() : 0;
}

XmlImpl* XmlImpl::NewChildBefore(std::int32_t index, const char* tag, const char* content) {
  XmlCall call(*this, "NewChildBefore");
  if (!call) return nullptr;
  if (index > m_tree->numChildren()) return wrapValid(newChild2Node(tag, content, call.log()));
  return insertChildAt(index < 0 ? 0 : index, childTagText(tag).getString(), content);
}

XmlImpl* XmlImpl::NewChildAfter(std::int32_t index, const char* tag, const char* content) {
  XmlCall call(*this, "NewChildAfter");
  if (!call) return nullptr;
  if (index >= m_tree->numChildren() - 1) return wrapValid(newChild2Node(tag, content, call.log()));
  return insertChildAt((index < 0 ? 0 : index) + 1, childTagText(tag).getString(), content);
}
