// The XML class: child contents by index and by tag, content tests, the
// collectors of a subtree and new children by path.
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/xml/xml_call.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// The size is tested first because an empty path has no last character, and indexing at size minus
// one would read out of range. "a|b[1]" gives true; "a|b" and "" give false.
bool endsWithBracket(const CharBuilder& path) {
  return path.getSize() > 0 && path.getString()[path.getSize() - 1] == ']';
}

// Folds a missing child and a node that fails isValid into one null, so callers have a single
// pointer to test. The parent is dereferenced unchecked: call it only after the call object has
// tested true.
XmlTreeNode* validChild(XmlTreeNode* parent, std::int32_t index) {
  XmlTreeNode* child = parent->getChild(index);
  return child && child->isValid() ? child : nullptr;
}

}  // namespace

// ---- By index.

bool XmlImpl::childTagPublic(const char* method, std::int32_t index, MultiString& out) {
  // The method name is a parameter because the frame names its log context after it, so each
  // public wrapper reports under its own name.
  out.clear();
  XmlCall call(*this, method);
  if (!call) return false;
  XmlTreeNode* child = validChild(m_tree, index);
  return child && out.setUtf8(child->getTag());
}

bool XmlImpl::childContentPublic(const char* method, std::int32_t index, MultiString& out) {
  out.clear();
  XmlCall call(*this, method);
  if (!call) return false;
  CharBuilder text;
  // childContentAt appends, so it gets a fresh local builder, and out is filled only once the
  // content has been decoded.
  return childContentAt(index, text) && out.takeUtf8Sb(text);
}

bool XmlImpl::GetChildContent(std::int32_t index, MultiString& out) {
  return childContentPublic("GetChildContent", index, out);
}

bool XmlImpl::GetChildTagByIndex(std::int32_t index, MultiString& out) {
  return childTagPublic("GetChildTagByIndex", index, out);
}

bool XmlImpl::GetChildAttributeByIndex(std::int32_t childIndex, std::int32_t attrIndex, MultiString& out) {
  // Emptied whatever happens, so a failure never leaves an older value.
  out.clear();
  XmlCall call(*this, "GetChildAttributeByIndex");
  if (!call) return false;
  XmlTreeNode* child = validChild(m_tree, childIndex);
  CharBuilder value;
  return child && child->getAttrValueAt(attrIndex, value) && out.takeUtf8Sb(value);
}

bool XmlImpl::childContentAt(std::int32_t index, CharBuilder& out) {
  XmlQuietCall call(*this);
  if (!call) return false;
  XmlTreeNode* child = validChild(m_tree, index);
  return child && child->appendContentDecoded(out);
}

const char* XmlImpl::childContentPtrAt(std::int32_t index) {
  XmlQuietCall call(*this);
  XmlTreeNode* child = call ? validChild(m_tree, index) : nullptr;
  // The text belongs to the child and the call object ends on return, so use or copy the pointer
  // before that child is changed or removed. A refused call also gives "", which can't be told
  // from empty content.
  return child ? child->contentPtr() : "";
}

const char* XmlImpl::childTagAt(std::int32_t index) {
  XmlQuietCall call(*this);
  XmlTreeNode* child = call ? validChild(m_tree, index) : nullptr;
  return child ? child->getTag() : "";
}

// ---- By path and by tag.

bool XmlImpl::GetChildContent(const char* path, MultiString& out) {
  out.clear();
  XmlCall call(*this, "GetChildContent");
  if (!call) return false;
  CharBuilder text;
  return getChildContent(path, text, false) && out.takeUtf8Sb(text);
}

bool XmlImpl::GetChildContentSb(const char* tagPath, MultiString& builder) {
  XmlCall call(*this, "GetChildContentSb");
  // The builder is not cleared: with "ab" in it and a child content of "cd" it ends as "abcd". A
  // refused frame leaves it untouched, since the right side is then never evaluated.
  return call && getChildContent(tagPath, builder.getUtf8SbRw(), true);
}

std::int32_t XmlImpl::GetChildIntValue(const char* tagPath) {
  XmlCall call(*this, "GetChildIntValue");
  // A refused call also gives 0, so the result alone doesn't tell failure from a stored zero.
  return call ? getChildIntValue(tagPath) : 0;
}

bool XmlImpl::GetChildBoolValue(const char* tagPath) {
  XmlCall call(*this, "GetChildBoolValue");
  return call && getChildBoolValue(tagPath);
}

bool XmlImpl::childAttrValueByName(const char* tag, const char* attrName, CharBuilder& out) {
  out.clear();
  XmlQuietCall call(*this);
  if (!call || !tag || !attrName) return false;
  XmlTreeNode* child = m_tree->getChildWithTag(tag);
  return child && child->getAttrValue(attrName, out);
}

bool XmlImpl::childAttrValueByIndex(const char* tag, std::int32_t attrIndex, CharBuilder& out) {
  out.clear();
  XmlQuietCall call(*this);
  if (!call || !tag) return false;
  XmlTreeNode* child = m_tree->getChildWithTag(tag);
  return child && child->getAttrValueAt(attrIndex, out);
}

// Reading is destructive: the content leaves the document, so a second call can't return it again.
bool XmlImpl::takeChildContent(const char* tag, CharBuilder& out) {
  out.clear();
  XmlQuietCall call(*this);
  if (!call || !tag) return false;
  XmlTreeNode* child = m_tree->getChildWithTag(tag);
  return child && child->extractContentWiped(out);
}

// ---- Content tests.

bool XmlImpl::ContentMatches(const char* pattern, bool caseSensitive) {
  XmlCall call(*this, "ContentMatches");
  return call && m_tree->contentMatches(pattern, caseSensitive);
}

bool XmlImpl::ChildContentMatches(const char* tagPath, const char* pattern, bool caseSensitive) {
  XmlCall call(*this, "ChildContentMatches");
  if (!call) return false;
  CharBuilder path = trimmedText(tagPath);
  XmlTreeNode* node = findChildNode(path.getString(), call.log());
  return node && node->isValid() && node->contentMatches(pattern, caseSensitive);
}

bool XmlImpl::childContentMatches(const char* tag, const char* text) {
  XmlQuietCall call(*this);
  if (!call || !tag) return false;
  CharBuilder trimmed = trimmedText(tag);
  // Only the first child with the tag is tested. With two "a" children holding "x" and "y", asking
  // for "y" gives false.
  XmlTreeNode* child = m_tree->getChildWithTag(trimmed.getString());
  return child && child->contentEquals(text, true);
}

bool XmlImpl::HasChildWithContent(const char* text) {
  XmlCall call(*this, "HasChildWithContent");
  return call && m_tree->hasChildWithContent(text);
}

bool XmlImpl::HasChildWithTagAndContent(const char* tagPath, const char* text) {
  XmlCall call(*this, "HasChildWithTagAndContent");
  if (!call) return false;
  CharBuilder path = trimmedText(tagPath);
  // "list|item[2]" addresses one node, and that node's own content is compared. "list|item" falls
  // through: the split gives the node for "list" and the final tag "item", and the children of
  // "list" with that tag are searched.
  if (endsWithBracket(path)) {
    XmlTreeNode* node = findChildNode(path.getString(), call.log());
    return node && node->isValid() && node->contentEquals(text, true);
  }
  CharBuilder finalTag;
  XmlTreeNode* node = splitTagPath(m_tree, path, finalTag, call.log());
  return node && node->hasChildWithTagAndContent(finalTag.getString(), text);
}

// ---- Collectors.

bool XmlImpl::accumulateTagContent(const char* tag, const char* skipTags, CharBuilder& out) {
  XmlQuietCall call(*this);
  if (!call) return false;
  const bool ok = m_tree->collectContentByTag(tag, out, skipTags);
  // The clean-up covers the whole builder, including text the caller had in it before. Collected
  // text "  red   green " ends as "red green".
  out.trim();
  out.collapseWhitespace();
  return ok;
}

bool XmlImpl::accumulateAllContent(CharBuilder& out, const char* skipTags) {
  return accumulateTagContent("*", skipTags, out);
}

bool XmlImpl::AccumulateTagContent(const char* tag, const char* skipTags, MultiString& out) {
  out.clear();
  XmlCall call(*this, "AccumulateTagContent");
  if (!call) return false;
  CharBuilder text;
  // The collector's result is dropped: true means that the call ran, and an empty out then means
  // that nothing was collected.
  accumulateTagContent(tag, skipTags, text);
  out.takeUtf8Sb(text);
  return true;
}

bool XmlImpl::GetAllContent(MultiString& out, char separator) {
  XmlCall call(*this, "GetAllContent");
  return call && m_tree->getAllContent(out.getUtf8SbRw(), separator);
}

bool XmlImpl::collectBinaryContent(ByteBuffer& out, const ByteBuffer* const* external, std::int32_t externalCount) {
  LockGuard lock(this);
  // An object without a node has nothing to collect and succeeds. The test comes before the quiet
  // call because a refused call returns false, and the lock is held across both so that the node
  // can't change in between.
  if (!m_tree) return true;
  XmlQuietCall call(*this);
  return call && m_tree->collectBinaryContent(out, external, externalCount);
}

// ---- Updates and new children by path.

void XmlImpl::UpdateChildContent(const char* tagPath, const char* text) {
  XmlCall call(*this, "UpdateChildContent");
  if (call) updateChildContent(tagPath, text);
}

void XmlImpl::UpdateChildContentInt(const char* tagPath, std::int32_t value) {
  XmlCall call(*this, "UpdateChildContentInt");
  if (call) updateChildContentInt(tagPath, value);
}

// Opens no call object itself; the public methods here use it inside their own frame. A null log
// sends the messages to a local NullLog. wrapValid is used rather than wrapNode, which would
// answer a null node with an object on a new root and so hide the failure.
XmlImpl* XmlImpl::newChild(const char* tagPath, const char* content, LogSink* log) {
  NullLog quiet;
  return wrapValid(newChild2Node(tagPath, content, log ? *log : quiet));
}

XmlImpl* XmlImpl::NewChild(const char* tagPath, const char* content) {
  XmlCall call(*this, "NewChild");
  return call ? newChild(tagPath, content, &call.log()) : nullptr;
}

XmlImpl* XmlImpl::FindOrAddNewChild(const char* tagPath) {
  XmlCall call(*this, "FindOrAddNewChild");
  if (!call) return nullptr;
  // Looked for under the name a new child would get, so that a second call
  // with blanks in the name finds the child the first one made.
  CharBuilder path = childTagText(tagPath);
  // Search and creation run under one frame, whose tree lock keeps another object on the same tree
  // from adding the child in between. "my item" is searched, and if need be created, as "my_item";
  // a new child starts with empty content.
  XmlTreeNode* found = findChildNode(path.getString(), call.log());
  if (found) return wrapValid(found);
  return newChild(path.getString(), "", &call.log());
}
