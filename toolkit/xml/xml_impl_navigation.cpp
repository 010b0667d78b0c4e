// The XML class: moving the current node and reaching other nodes from it.
#include <cstring>
#include <vector>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/xml/xml_call.h"
#include "toolkit/xml/xml_impl.h"

XmlImpl* XmlImpl::wrapValid(XmlTreeNode* node) {
  if (!node || !node->isValid()) return nullptr;
  return wrapNode(node);
}

template <class Find>
bool XmlImpl::publicMove(const char* method, Find find) {
  XmlCall call(*this, method);
  if (!call) return false;
  return moveTo(find(m_tree));
}

template <class Find>
XmlImpl* XmlImpl::publicWrap(const char* method, Find find) {
  XmlCall call(*this, method);
  if (!call) return nullptr;
  return wrapValid(find(m_tree));
}

bool XmlImpl::GetChild2(std::int32_t index) {
  return publicMove("GetChild2", [index](XmlTreeNode* n) { return n->getChild(index); });
}
XmlImpl* XmlImpl::GetChild(std::int32_t index) {
  return publicWrap("GetChild", [index](XmlTreeNode* n) { return n->getChild(index); });
}
bool XmlImpl::FirstChild2() {
  return publicMove("FirstChild2", [](XmlTreeNode* n) { return n->firstChild(); });
}
XmlImpl* XmlImpl::FirstChild() {
  return publicWrap("FirstChild", [](XmlTreeNode* n) { return n->firstChild(); });
}
bool XmlImpl::LastChild2() {
  return publicMove("LastChild2", [](XmlTreeNode* n) { return n->lastChild(); });
}
XmlImpl* XmlImpl::LastChild() {
  return publicWrap("LastChild", [](XmlTreeNode* n) { return n->lastChild(); });
}
bool XmlImpl::NextSibling2() {
  return publicMove("NextSibling2", [](XmlTreeNode* n) { return n->nextSibling(); });
}
XmlImpl* XmlImpl::NextSibling() {
  return publicWrap("NextSibling", [](XmlTreeNode* n) { return n->nextSibling(); });
}
bool XmlImpl::PreviousSibling2() {
  return publicMove("PreviousSibling2", [](XmlTreeNode* n) { return n->previousSibling(); });
}
XmlImpl* XmlImpl::PreviousSibling() {
  return publicWrap("PreviousSibling", [](XmlTreeNode* n) { return n->previousSibling(); });
}
bool XmlImpl::GetParent2() {
  return publicMove("GetParent2", [](XmlTreeNode* n) { return n->parent(); });
}
XmlImpl* XmlImpl::GetParent() {
  return publicWrap("GetParent", [](XmlTreeNode* n) { return n->parent(); });
}
void XmlImpl::GetRoot2() {
  publicMove("GetRoot2", [](XmlTreeNode* n) { return n->root(); });
}
XmlImpl* XmlImpl::GetRoot() {
  return publicWrap("GetRoot", [](XmlTreeNode* n) { return n->root(); });
}
XmlImpl* XmlImpl::GetSelf() {
  return publicWrap("GetSelf", [](XmlTreeNode* n) { return n; });
}
XmlImpl* XmlImpl::GetChildExact(const char* tag, const char* content) {
  return publicWrap("GetChildExact",
                    [tag, content](XmlTreeNode* n) { return n->getNthChildExact(0, tag ? tag : "", content); });
}

// ---- Silent forms.

bool XmlImpl::getChild2(std::int32_t index) {
  LockGuard lock(this);
  NullLog quiet;
  if (!checkTree(quiet)) return false;
  LockGuard treeLock(treeInfo());
  return moveTo(m_tree->getChild(index));
}

bool XmlImpl::getParent2() {
  LockGuard lock(this);
  NullLog quiet;
  if (!checkTree(quiet)) return false;
  LockGuard treeLock(treeInfo());
  return moveTo(m_tree->parent());
}

XmlImpl* XmlImpl::getChild(std::int32_t index) {
  XmlQuietCall call(*this);
  return call ? wrapValid(m_tree->getChild(index)) : nullptr;
}

bool XmlImpl::findChild2(const char* tagPath) {
  XmlQuietCall call(*this);
  if (!call) return false;
  CharBuilder path = trimmedText(tagPath);
  XmlTreeNode* node = findChildNode(path.getString(), getLog());
  return node && moveTo(node);
}

XmlImpl* XmlImpl::findChild(const char* tagPath) {
  XmlQuietCall call(*this);
  if (!call) return nullptr;
  CharBuilder path = trimmedText(tagPath);
  return wrapValid(findChildNode(path.getString(), getLog()));
}

XmlImpl* XmlImpl::getChildWithContent(const char* content) {
  XmlQuietCall call(*this);
  return call ? wrapValid(m_tree->getNthChildWithContent(0, content)) : nullptr;
}

XmlImpl* XmlImpl::getChildWithAttr(const char* tagPath, const char* attrName, const char* value) {
  XmlQuietCall call(*this);
  if (!call || !attrName) return nullptr;
  NullLog quiet;
  CharBuilder path = trimmedText(tagPath);
  CharBuilder finalTag;
  XmlTreeNode* node = splitTagPath(m_tree, path, finalTag, quiet);
  if (!node) return nullptr;
  if (finalTag.getSize() > 0)
    return wrapValid(node->getChildWithTagAndAttr(finalTag.getString(), attrName, value ? value : ""));
  return node->hasAttrWithValue(attrName, value ? value : "") ? wrapValid(node) : nullptr;
}

XmlImpl* XmlImpl::getNthChildWithTag(const char* tagPath, std::int32_t n, LogSink& log) {
  XmlQuietCall call(*this);
  if (!call) return nullptr;
  CharBuilder path = trimmedText(tagPath);
  if (path.getSize() == 0) return wrapValid(m_tree);
  CharBuilder finalTag;
  XmlTreeNode* node = splitTagPath(m_tree, path, finalTag, log);
  return node ? wrapValid(node->getNthChildWithTag(n, finalTag.getString())) : nullptr;
}

std::int32_t XmlImpl::numChildrenHavingTag(const char* tagPath) {
  XmlQuietCall call(*this);
  if (!call) return 0;
  NullLog quiet;
  CharBuilder path = trimmedText(tagPath);
  CharBuilder finalTag;
  XmlTreeNode* node = splitTagPath(m_tree, path, finalTag, quiet);
  if (!node) return 0;
  return finalTag.getSize() > 0 ? node->numChildrenWithTag(finalTag.getString()) : 1;
}

bool XmlImpl::hasChildWithTag(const char* tag) {
  XmlQuietCall call(*this);
  return call && tag && m_tree->hasChildWithTag(tag);
}

// ---- Public lookups.

bool XmlImpl::GetNthChildWithTag2(const char* tag, std::int32_t n) {
  return publicMove("GetNthChildWithTag2",
                    [tag, n](XmlTreeNode* node) { return tag ? node->getNthChildWithTag(n, tag) : nullptr; });
}

XmlImpl* XmlImpl::GetNthChildWithTag(const char* tagPath, std::int32_t n) {
  XmlCall call(*this, "GetNthChildWithTag");
  return call ? getNthChildWithTag(tagPath, n, call.log()) : nullptr;
}

XmlImpl* XmlImpl::GetChildWithTag(const char* tagPath) {
  XmlCall call(*this, "GetChildWithTag");
  return call ? getChildWithTag(tagPath) : nullptr;
}

XmlImpl* XmlImpl::FindChild(const char* tagPath) {
  XmlCall call(*this, "FindChild");
  return call ? findChild(tagPath) : nullptr;
}

bool XmlImpl::FindChild2(const char* tagPath) {
  XmlCall call(*this, "FindChild2");
  return call && findChild2(tagPath);
}

XmlImpl* XmlImpl::GetChildWithContent(const char* content) {
  XmlCall call(*this, "GetChildWithContent");
  return call ? getChildWithContent(content) : nullptr;
}

XmlImpl* XmlImpl::GetChildWithAttr(const char* tagPath, const char* attrName, const char* value) {
  XmlCall call(*this, "GetChildWithAttr");
  return call ? getChildWithAttr(tagPath, attrName, value) : nullptr;
}

std::int32_t XmlImpl::NumChildrenHavingTag(const char* tagPath) {
  XmlCall call(*this, "NumChildrenHavingTag");
  return call ? numChildrenHavingTag(tagPath) : 0;
}

bool XmlImpl::HasChildWithTag(const char* tagPath) {
  XmlCall call(*this, "HasChildWithTag");
  if (!call) return false;
  CharBuilder path = trimmedText(tagPath);
  if (path.getSize() > 0 && path.getString()[path.getSize() - 1] == ']')
    return findChildNode(path.getString(), call.log()) != nullptr;
  CharBuilder finalTag;
  XmlTreeNode* node = splitTagPath(m_tree, path, finalTag, call.log());
  return node && node->hasChildWithTag(finalTag.getString());
}

std::int32_t XmlImpl::findChildIndex(const char* tagPath) {
  XmlCall call(*this, "FindChild");
  if (!call) return -1;
  XmlTreeNode* node = findChildNode(tagPath, call.log());
  if (!node || !node->isValid()) return -1;
  return node->parent() ? node->indexInParent() : 0;
}

// ---- The walk.

namespace {

std::vector<std::int32_t> parseState(const char* text) {
  std::vector<std::int32_t> stack;
  const char* p = text;
  while (true) {
    const char* bar = std::strchr(p, '|');
    CharBuilder piece;
    piece.appendN(p, bar ? static_cast<std::uint32_t>(bar - p) : static_cast<std::uint32_t>(std::strlen(p)));
    stack.push_back(piece.toInt());
    if (!bar) break;
    p = bar + 1;
  }
  return stack;
}

bool writeState(const std::vector<std::int32_t>& stack, MultiString& state) {
  CharBuilder text;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i) text.appendChar('|');
    text.appendInt(stack[i]);
  }
  return state.takeUtf8Sb(text);
}

}  // namespace

bool XmlImpl::NextInTraversal2(MultiString& state) {
  XmlCall call(*this, "NextInTraversal2", XmlCall::kQuietCheck);
  if (!call) return false;
  if (state.isEmpty()) {
    if (m_tree->numChildren() == 0) return false;
    state.setUtf8("0|0");
    return moveTo(m_tree->getChild(0));
  }
  std::vector<std::int32_t> stack = parseState(state.getUtf8());
  while (!stack.empty()) {
    const std::int32_t t = stack.back();
    if (t >= 0 && t < m_tree->numChildren()) {
      stack.push_back(0);
      writeState(stack, state);
      return moveTo(m_tree->getChild(t));
    }
    stack.pop_back();
    if (stack.empty()) break;
    ++stack.back();
    if (!moveTo(m_tree->parent())) {
      getLog().logError("cannot move up from root.");
      return false;
    }
  }
  state.clear();
  return false;
}

// ---- Cutting.

void XmlImpl::RemoveFromTree() {
  // The old tree may die here, so its lock is not held across the cut.
  XmlCall call(*this, "RemoveFromTree", XmlCall::kNoTreeLock);
  if (!call) return;
  XmlTreeInfo* before = treeInfo();
  XmlTreeInfo* unused = nullptr;
  {
    LockGuard treeLock(before);
    if (!m_tree->parent()) return;
    m_tree->detach(false);
    if (before->handleCount == 0) unused = before;
  }
  delete unused;
}

XmlImpl* XmlImpl::ExtractChildByIndex(std::int32_t index) {
  XmlCall call(*this, "ExtractChildByIndex");
  if (!call) return nullptr;
  XmlTreeNode* child = m_tree->getChild(index);
  if (!child || !child->isValid()) return nullptr;
  // This object stands in the old tree, which therefore survives the cut.
  if (!child->detach(false)) return nullptr;
  XmlImpl* result = wrapNode(child);
  if (!result) {
    XmlTreeInfo* lost = child->treeInfo();
    if (lost && lost->handleCount == 0) delete lost;
  }
  return result;
}
