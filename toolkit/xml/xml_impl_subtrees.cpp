// The XML class: removing, cutting out, swapping and moving subtrees.
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/xml/xml_call.h"
#include "toolkit/xml/xml_impl.h"

void XmlImpl::RemoveChild(const char* tagPath) {
  XmlCall call(*this, "RemoveChild");
  if (!call) return;
  CharBuilder path = trimmedText(tagPath);
  CharBuilder finalTag;
  XmlTreeNode* node = splitTagPath(m_tree, path, finalTag, call.log());
  if (!node) {
    call.log().logDataSb("tagPath", path);
    call.log().logError("No element found at tagPath");
    return;
  }
  if (finalTag.getSize() > 0) {
    node->removeChildrenWithTag(finalTag.getString());
    return;
  }
  // The path addressed the node itself; it lies below this node, so the
  // tree we stand in is not the one that may end.
  XmlTreeNode* parent = node->parent();
  if (parent && node != m_tree && !node->isAncestorOf(m_tree)) parent->removeChildAt(parent->indexOfChild(node));
}

void XmlImpl::removeChildrenWithTag(const char* tag) {
  XmlQuietCall call(*this);
  if (call && tag) m_tree->removeChildrenWithTag(tag);
}

void XmlImpl::RemoveChildByIndex(std::int32_t index) {
  XmlCall call(*this, "RemoveChildByIndex");
  if (call) m_tree->removeChildAt(index);
}

void XmlImpl::RemoveChildWithContent(const char* content) {
  XmlCall call(*this, "RemoveChildWithContent");
  if (call) m_tree->removeChildrenWithContent(content ? content : "");
}

void XmlImpl::RemoveAllChildren() {
  XmlCall call(*this, "RemoveAllChildren");
  if (call) m_tree->removeAllChildren();
}

void XmlImpl::removeAllChildren() {
  XmlQuietCall call(*this);
  if (call) m_tree->removeAllChildren();
}

XmlImpl* XmlImpl::ExtractChildByName(const char* tagPath, const char* attrName, const char* valuePattern) {
  // The tree this object stood in may end when its own node is cut out,
  // so its lock is not held past the cut.
  XmlCall call(*this, "ExtractChildByName", XmlCall::kNoTreeLock);
  if (!call) return nullptr;
  XmlTreeInfo* before = treeInfo();
  XmlTreeInfo* unused = nullptr;
  XmlImpl* result = nullptr;
  {
    LockGuard treeLock(before);
    CharBuilder path = trimmedText(tagPath);
    CharBuilder name = trimmedText(attrName);
    CharBuilder finalTag;
    XmlTreeNode* node = splitTagPath(m_tree, path, finalTag, call.log());
    if (!node) return nullptr;
    XmlTreeNode* found = nullptr;
    if (finalTag.getSize() > 0 && name.getSize() > 0) {
      found = node->searchForAttribute(nullptr, finalTag.getString(), name.getString(), true,
                                       valuePattern ? valuePattern : "");
    } else if (finalTag.getSize() > 0) {
      found = node->getChildWithTag(finalTag.getString());
    } else if (name.getSize() == 0 || node->hasAttribute(name.getString())) {
      found = node;
    }
    if (!found || !found->isValid()) return nullptr;
    // A root is not cut out: the result then shares the whole document.
    if (found->parent()) found->detach(false);
    result = wrapNode(found);
    if (!result) {
      XmlTreeInfo* lost = found->treeInfo();
      if (lost != before && lost->handleCount == 0) delete lost;
    }
    // When this object's own node was cut out, what is left may be unused.
    if (treeInfo() != before && before->handleCount == 0) unused = before;
  }
  delete unused;
  return result;
}

// ---- Two objects.

bool XmlImpl::swapWith(const char* method, XmlImpl& other, bool wholeTree) {
  PairLock objects(this, &other);
  XmlCall call(*this, method, XmlCall::kNoTreeLock);
  if (!call) return false;
  if (!other.checkTree(call.log())) return false;
  if (&other == this || other.m_tree == m_tree) return true;
  TreePairLock trees(*this, other);
  return wholeTree ? m_tree->swapTree(*other.m_tree) : m_tree->swapNode(*other.m_tree);
}

bool XmlImpl::SwapNode(XmlImpl& other) { return swapWith("SwapNode", other, false); }
bool XmlImpl::SwapTree(XmlImpl& other) { return swapWith("SwapTree", other, true); }

bool XmlImpl::moveSubtreeInto(std::int32_t index, XmlImpl& other, LogSink&) {
  if (&other == this) return false;
  PairLock objects(this, &other);
  if (!assertTree() || !other.assertTree()) return false;
  XmlTreeNode* moving = other.m_tree;
  XmlTreeInfo* unused = nullptr;
  XmlTreeInfo* movingTree = nullptr;
  bool ok = false;
  {
    // Cut and insertion under both trees' locks, so that the tree the cut
    // makes is never seen unlocked by another thread.
    TreePairLock trees(*this, other);
    if (moving == m_tree || moving->isAncestorOf(m_tree)) return false;
    // This object's tree keeps its own handle, so only the other one can
    // end; its count is read under its lock, the tree deleted after it.
    XmlTreeInfo* old = moving->parent() ? moving->detach(false) : nullptr;
    if (old && old != treeInfo() && old->handleCount == 0) unused = old;
    movingTree = moving->treeInfo();
    LockGuard movingLock(movingTree);
    ok = index < 0 ? m_tree->appendSubtree(movingTree) : m_tree->insertSubtreeAt(index, movingTree);
  }
  delete unused;
  // A failed insertion leaves the cut-out node heading a document of its
  // own; a successful one leaves its former tree without nodes.
  if (ok) delete movingTree;
  return ok;
}

bool XmlImpl::moveSubtreePublic(const char* method, std::int32_t index, XmlImpl& other) {
  // Both objects in the one order the worker takes them again.
  PairLock objects(this, &other);
  enterMethod(method);
  const bool ok = moveSubtreeInto(index, other, getLog());
  getLog().leaveContext();
  return ok;
}

bool XmlImpl::AddChildTree(XmlImpl& other) { return moveSubtreePublic("AddChildTree", -1, other); }

bool XmlImpl::InsertChildTreeBefore(std::int32_t index, XmlImpl& other) {
  return moveSubtreePublic("InsertChildTreeBefore", index, other);
}

bool XmlImpl::InsertChildTreeAfter(std::int32_t index, XmlImpl& other) {
  return moveSubtreePublic("InsertChildTreeAfter", index + 1, other);
}
