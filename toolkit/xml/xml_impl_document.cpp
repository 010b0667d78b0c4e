// The XML class: records among siblings, scrubbing and pruning, the
// document's style sheets, and the small properties of the current node and
// of its document.
#include <cstring>
#include <vector>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/xml/xml_call.h"
#include "toolkit/xml/xml_impl.h"

namespace {

// The tag's parts around its first ':'; without one both are the tag.
const char* localNameOf(const char* tag) {
  const char* colon = std::strchr(tag, ':');
  return colon ? colon + 1 : tag;
}

std::uint32_t prefixLength(const char* tag) {
  const char* colon = std::strchr(tag, ':');
  return static_cast<std::uint32_t>(colon ? colon - tag : std::strlen(tag));
}

}  // namespace

// ---- Records, scrubbing and pruning.

XmlImpl* XmlImpl::FindNextRecord(const char* tagPath, const char* pattern) {
  XmlCall call(*this, "FindNextRecord");
  if (!call) return nullptr;
  CharBuilder path = trimmedText(tagPath);
  CharBuilder finalTag;
  XmlTreeNode* start = splitTagPath(m_tree, path, finalTag, call.log());
  if (!start || finalTag.getSize() == 0) return nullptr;
  return wrapValid(start->findNextRecord(finalTag.getString(), pattern));
}

bool XmlImpl::SearchForContent2(XmlImpl* after, const char* tag, const char* content) {
  PairLock objects(this, after ? after : this);
  XmlCall call(*this, "SearchForContent2");
  if (!call || !tag) return false;
  return moveTo(m_tree->searchForExactContent(after ? after->m_tree : nullptr, tag, content));
}

void XmlImpl::Scrub(const char* options) {
  XmlCall call(*this, "Scrub", XmlCall::kQuietCheck);
  if (call && options) m_tree->scrub(options);
}

std::int32_t XmlImpl::PruneAttribute(const char* name) {
  XmlCall call(*this, "PruneAttribute", XmlCall::kQuietCheck);
  std::int32_t count = 0;
  if (call) m_tree->pruneAttribute(name, count);
  return count;
}

std::int32_t XmlImpl::PruneTag(const char* tag) {
  XmlTreeInfo* unused = nullptr;
  {
    XmlCall call(*this, "PruneTag", XmlCall::kQuietCheck);
    if (!call || !tag) return 0;
    std::int32_t count = 0;
    if (!m_tree->tagEquals(tag) || !m_tree->parent()) {
      m_tree->pruneTag(tag, count);
      return count;
    }
    // This object's own node goes: it lives on as a document of its own,
    // and what is left of the old one is deleted when no object stands in
    // it any more (after its lock is let go).
    XmlTreeInfo* before = treeInfo();
    m_tree->detach(false);
    if (before->handleCount == 0) unused = before;
  }
  delete unused;
  return 1;
}

// ---- Style sheets.

void XmlImpl::AddStyleSheet(const char* text) {
  XmlCall call(*this, "AddStyleSheet");
  if (call) m_tree->addStyleSheet(text ? text : "");
}

std::int32_t XmlImpl::RemoveStyleSheet(const char* attrName, const char* attrValue) {
  XmlCall call(*this, "RemoveStyleSheet", XmlCall::kQuietCheck);
  return call ? m_tree->removeStyleSheet(attrName, attrValue) : -1;
}

bool XmlImpl::contentIsBase64() {
  XmlQuietCall call(*this);
  return call && m_tree->contentLooksBase64();
}

// ---- Tag properties.

bool XmlImpl::copyTag(CharBuilder& out) {
  out.clear();
  XmlQuietCall call(*this);
  return call && out.append(m_tree->getTag());
}

bool XmlImpl::getTagInto(MultiString& out) {
  out.clear();
  XmlQuietCall call(*this);
  return call && out.setUtf8(m_tree->getTag());
}

bool XmlImpl::putTag(const char* tag) { return setTag(tag); }

bool XmlImpl::getTagLocalName(MultiString& out) {
  out.clear();
  XmlQuietCall call(*this);
  return call && out.setUtf8(localNameOf(m_tree->getTag()));
}

bool XmlImpl::getTagPrefix(MultiString& out) {
  out.clear();
  XmlQuietCall call(*this);
  if (!call) return false;
  const char* tag = m_tree->getTag();
  return out.setUtf8N(tag, prefixLength(tag));
}

bool XmlImpl::tagLocalNameEquals(const char* text) {
  XmlQuietCall call(*this);
  return call && std::strcmp(localNameOf(m_tree->getTag()), text ? text : "") == 0;
}

bool XmlImpl::tagPrefixEquals(const char* text) {
  XmlQuietCall call(*this);
  if (!call) return false;
  const char* tag = m_tree->getTag();
  const char* t = text ? text : "";
  const std::uint32_t n = prefixLength(tag);
  return std::strlen(t) == n && std::strncmp(tag, t, n) == 0;
}

bool XmlImpl::setTagLocalName(const char* name) {
  XmlQuietCall call(*this);
  if (!call) return false;
  const char* tag = m_tree->getTag();
  const char* colon = std::strchr(tag, ':');
  CharBuilder next;
  if (colon) next.appendN(tag, static_cast<std::uint32_t>(colon - tag + 1));
  next.append(name ? name : "");
  return m_tree->setTag(next.getString());
}

bool XmlImpl::setTagPrefix(const char* prefix) {
  XmlQuietCall call(*this);
  if (!call) return false;
  CharBuilder next(prefix ? prefix : "");
  if (next.getSize() > 0) next.appendChar(':');
  next.append(localNameOf(m_tree->getTag()));
  return m_tree->setTag(next.getString());
}

bool XmlImpl::getTagPath(MultiString& out) {
  out.clear();
  XmlQuietCall call(*this);
  if (!call) return false;
  std::vector<const XmlTreeNode*> chain;
  for (const XmlTreeNode* n = m_tree; n->parent(); n = n->parent()) chain.push_back(n);
  CharBuilder path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const XmlTreeNode* node = *it;
    const XmlTreeNode* parent = node->parent();
    std::int32_t before = 0;
    std::int32_t same = 0;
    for (std::int32_t i = 0; i < parent->numChildren(); ++i) {
      const XmlTreeNode* sibling = parent->getChild(i);
      if (!sibling->tagEquals(node->getTag())) continue;
      if (sibling == node) before = same;
      ++same;
    }
    if (path.getSize() > 0) path.appendChar('|');
    path.append(node->getTag());
    if (same > 1) {
      path.appendChar('[');
      path.appendInt(before);
      path.appendChar(']');
    }
  }
  return out.takeUtf8Sb(path);
}

// ---- Document properties.

bool XmlImpl::getDocType(MultiString& out) {
  out.clear();
  XmlQuietCall call(*this);
  return call && out.setUtf8Sb(treeInfo()->doctype);
}

bool XmlImpl::setDocType(const char* text) {
  XmlQuietCall call(*this);
  return call && treeInfo()->doctype.setString(text ? text : "");
}

std::uint32_t XmlImpl::getTreeId() {
  XmlQuietCall call(*this);
  return call ? m_tree->treeId() : 0;
}

bool XmlImpl::getStandalone() {
  XmlQuietCall call(*this);
  if (!call) return false;
  CharBuilder value;
  bool found = false;
  return m_tree->getStandalone(value, found) && found && value.equalsNoCase("yes");
}

bool XmlImpl::setStandalone(bool on) {
  XmlQuietCall call(*this);
  return call && m_tree->setStandalone(on ? "yes" : "no");
}

bool XmlImpl::getEmitBom() {
  XmlQuietCall call(*this);
  return call && m_tree->getEmitBom();
}

bool XmlImpl::setEmitBom(bool on) {
  XmlQuietCall call(*this);
  return call && m_tree->setEmitBom(on);
}

bool XmlImpl::getEmitCompact() {
  XmlQuietCall call(*this);
  return call && m_tree->getEmitCompact();
}

bool XmlImpl::setEmitCompact(bool on) {
  XmlQuietCall call(*this);
  return call && m_tree->setEmitCompact(on);
}
