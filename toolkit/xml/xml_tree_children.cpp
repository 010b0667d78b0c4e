// XmlTreeNode: children, navigation, structure changes and handle counts.
//
// The children array holds the document order; the sibling links mirror it.
// Walks over a subtree follow the links in document order (first child,
// else next sibling, else the next sibling of the nearest ancestor), so no
// walk recurses and none needs memory of its own.
#include <cstring>

#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/xml/xml_tree.h"

namespace {

// Builds and reshapes a tree of nodes: it creates children, moves whole subtrees between trees and
// finds children by index, tag, content or attribute. Nodes are inserted through linkChild and
// taken out through unlinkFromParent, which keep the children array, the sibling links and the
// parent pointer in step. Neither checks validity, so their callers do that first. Joining and
// splitting trees then rewrites the tree pointer of the moved nodes through setTreeInfo and shifts
// handle counts, so that a tree's total stays equal to the sum over its nodes.
bool refuse() {
  reportInvalidObject(0);
  return false;
}

}  // namespace

// The node after n in document order within the subtree of top.
static XmlTreeNode* nextInSubtree(const XmlTreeNode* n, const XmlTreeNode* top) {
  // Going down first gives parent before children. The climb below stops at top before looking at
  // its siblings, so a walk that starts on an inner node never leaves that node's subtree.
  if (XmlTreeNode* child = n->firstChild()) return child;
  while (n != top) {
    if (XmlTreeNode* next = n->nextSibling()) return next;
    n = n->parent();
  }
  return nullptr;
}

// ---- Creation of children.

XmlTreeNode* XmlTreeNode::appendNewChild(XmlTreeNode* parent, const char* tag) {
  return appendNewChildN(parent, tag, tag ? static_cast<std::uint32_t>(std::strlen(tag)) : 0);
}

// Without a parent the new node becomes the root of a new tree, and the arena argument is not used
// on that path. The tag is taken by length, so it need not end in a null character.
XmlTreeNode* XmlTreeNode::appendNewChildN(XmlTreeNode* parent, const char* tag, std::uint32_t n,
                                          XmlArena* arena) {
  if (!parent) {
    XmlTreeNode* root = createRoot(nullptr);
    if (root && !root->setTagN(tag, n)) {
      // Deleting the tree info is enough, since its destructor deletes the nodes hanging from its
      // root.
      delete root->m_tree;
      return nullptr;
    }
    return root;
  }
  if (!parent->isValid()) {
    reportInvalidObject(0);
    return nullptr;
  }
  XmlTreeNode* node = allocate(arena);
  // Linking comes last, so a node that failed an earlier step was never reachable from the parent
  // and can simply be deleted. linkChild fails only before it changes the node or adds it to the
  // list.
  if (!node || !node->setTagN(tag, n) || !parent->linkChild(parent->numChildren(), node, arena)) {
    delete node;
    return nullptr;
  }
  return node;
}

XmlTreeNode* XmlTreeNode::newChild(XmlTreeNode* parent, const char* tag, const char* content) {
  // A comma in the tag selects the "before,tag" form, in which the first part names the sibling to
  // insert after.
  if (tag && std::strchr(tag, ',')) return newChildAfterTag(parent, tag, content);
  if (!parent) return createRootWithContent(tag, content);
  return insertNewChildAt(parent, parent->numChildren(), tag, content);
}

// Splits at the first comma. With children a, b, d, the text "b,c" finds b at index 1 and inserts
// c at index 2, while "*,c" inserts at index 0. With no comma, or no child with the first tag, the
// new node goes to the end. Without a parent the part before the comma is ignored.
XmlTreeNode* XmlTreeNode::newChildAfterTag(XmlTreeNode* parent, const char* beforeAndTag, const char* content) {
  const char* comma = beforeAndTag ? std::strchr(beforeAndTag, ',') : nullptr;
  const char* tag = comma ? comma + 1 : beforeAndTag;
  if (!parent) return createRootWithContent(tag, content);
  if (!parent->isValid()) {
    reportInvalidObject(0);
    return nullptr;
  }
  std::int32_t index = parent->numChildren();
  if (comma) {
    const auto beforeLength = static_cast<std::size_t>(comma - beforeAndTag);
    if (beforeLength == 1 && beforeAndTag[0] == '*') {
      index = 0;
    } else {
      for (std::int32_t i = 0; i < parent->numChildren(); ++i) {
        const char* t = parent->getChild(i)->getTag();
        // The wanted tag ends at the comma, not at a null character, so the lengths are compared
        // first and then exactly that many bytes.
        if (std::strlen(t) == beforeLength && std::memcmp(t, beforeAndTag, beforeLength) == 0) {
          index = i + 1;
          break;
        }
      }
    }
  }
  return insertNewChildAt(parent, index, tag, content);
}

XmlTreeNode* XmlTreeNode::insertNewChildAt(XmlTreeNode* parent, std::int32_t index, const char* tag,
                                           const char* content) {
  if (!parent || !parent->isValid()) {
    reportInvalidObject(0);
    return nullptr;
  }
  XmlTreeNode* node = allocate();
  // Null content skips setContent, while an empty string is still passed to it. As in
  // appendNewChildN, linking is the last step, so failure leaves the parent's children as they
  // were.
  if (!node || !node->setTag(tag) || (content && !node->setContent(content)) || !parent->linkChild(index, node)) {
    delete node;
    return nullptr;
  }
  return node;
}

// Orders by tag, then by content, both in strcmp byte order, with null content counting as empty.
// It stops at the first child that sorts after the new one, so the result is sorted only if the
// children already were. An equal child does not stop the scan: adding b to a, b, c gives index 2,
// after the existing b.
XmlTreeNode* XmlTreeNode::insertChildSorted(const char* tag, const char* content) {
  if (!isValid()) {
    reportInvalidObject(0);
    return nullptr;
  }
  // The tag is compared as it will be stored.
  CharBuilder stored(tag);
  sanitizeName(stored);
  const char* wanted = content ? content : "";
  std::int32_t index = 0;
  for (; index < numChildren(); ++index) {
    const XmlTreeNode* child = getChild(index);
    const int order = std::strcmp(child->getTag(), stored.getString());
    if (order > 0 || (order == 0 && std::strcmp(child->contentPtr(), wanted) > 0)) break;
  }
  return insertNewChildAt(this, index, stored.getString(), content);
}

// The attribute is written only on a newly created child; a found child is returned unchanged. The
// new child is placed by insertChildSorted with no content.
XmlTreeNode* XmlTreeNode::getOrAddChild(const char* tag, const char* attrName, const char* attrValue) {
  if (XmlTreeNode* found = getChildWithTag(tag, attrName, attrValue)) return found;
  XmlTreeNode* child = insertChildSorted(tag, nullptr);
  if (child && attrName) {
    const char* value = attrValue ? attrValue : "";
    child->addAttribute(attrName, static_cast<std::uint32_t>(std::strlen(attrName)), value,
                        static_cast<std::uint32_t>(std::strlen(value)), false, false);
  }
  return child;
}

// ---- Links.

// Children lists, like nodes, name their arena (or none) in the word before
// them, so they go back where they came from whichever node holds them.
void XmlTreeNode::freeKids() {
  xmlArenaFree(m_kids);
  m_kids = nullptr;
  m_kidCount = m_kidCapacity = 0;
}

// Capacity goes from 0 to 4 and then doubles. An index outside the list is clamped, so a negative
// one means the front and a large one the end. Inserting b at index 1 into a, c moves one pointer
// and then links b between kid(0) and kid(2). Only the node's own tree pointer is set here; a node
// that brings descendants also needs setTreeInfo.
bool XmlTreeNode::linkChild(std::int32_t index, XmlTreeNode* node, XmlArena* arena) {
  if (m_kidCount == m_kidCapacity) {
    const std::int32_t capacity = m_kidCapacity ? m_kidCapacity * 2 : 4;
    if (capacity <= m_kidCapacity) return false;
    auto* grown = static_cast<XmlTreeNode**>(
        xmlArenaAllocate(static_cast<std::size_t>(capacity) * sizeof(XmlTreeNode*), arena, true));
    // The old list is still in place at this point, so running out of memory leaves the children
    // intact.
    if (!grown) return false;
    if (m_kidCount) std::memcpy(grown, m_kids, static_cast<std::size_t>(m_kidCount) * sizeof(XmlTreeNode*));
    xmlArenaFree(m_kids);
    m_kids = grown;
    m_kidCapacity = capacity;
  }
  if (index < 0) index = 0;
  if (index > m_kidCount) index = m_kidCount;
  std::memmove(m_kids + index + 1, m_kids + index, static_cast<std::size_t>(m_kidCount - index) * sizeof(XmlTreeNode*));
  m_kids[index] = node;
  ++m_kidCount;
  // Read after the count was raised, so that the former last child is within range. At either end
  // kid must give null for the index outside the list.
  XmlTreeNode* previous = kid(index - 1);
  XmlTreeNode* next = kid(index + 1);
  node->m_parent = this;
  node->m_previous = previous;
  node->m_next = next;
  if (previous) previous->m_next = node;
  if (next) next->m_previous = node;
  node->m_tree = m_tree;
  return true;
}

// The node must have a parent, and index must be its own position there, because the array is
// closed up by index alone. The tree pointer is left as it was, so the caller has to set a new
// one. When the last child goes, the list itself is freed and the capacity returns to 0.
void XmlTreeNode::unlinkFromParent(std::int32_t index) {
  XmlTreeNode* parent = m_parent;
  if (m_previous) m_previous->m_next = m_next;
  if (m_next) m_next->m_previous = m_previous;
  std::memmove(parent->m_kids + index, parent->m_kids + index + 1,
               static_cast<std::size_t>(parent->m_kidCount - index - 1) * sizeof(XmlTreeNode*));
  if (--parent->m_kidCount == 0) parent->freeKids();
  m_parent = m_next = m_previous = nullptr;
}

// Rebuilds the parent and sibling links of the direct children from the array, which is taken as
// the correct order. Deeper levels are not touched.
void XmlTreeNode::relinkChildren() {
  if (!isValid()) {
    reportInvalidObject(0);
    return;
  }
  const std::int32_t count = numChildren();
  for (std::int32_t i = 0; i < count; ++i) {
    XmlTreeNode* child = kid(i);
    child->m_parent = this;
    child->m_previous = i > 0 ? kid(i - 1) : nullptr;
    child->m_next = kid(i + 1);
  }
}

void XmlTreeNode::setTreeInfo(XmlTreeInfo* info) {
  if (!isValid()) {
    reportInvalidObject(0);
    return;
  }
  for (XmlTreeNode* n = this; n; n = nextInSubtree(n, this)) n->m_tree = info;
}

// ---- Children and navigation.

std::int32_t XmlTreeNode::numChildren() const {
  // In methods that return a number, the false from refuse becomes 0. An invalid node therefore
  // seems to have no children, and loops bounded by numChildren do not start.
  if (!isValid()) return refuse();
  return m_kidCount;
}

XmlTreeNode* XmlTreeNode::getChild(std::int32_t index) const {
  if (!isValid()) {
    reportInvalidObject(0);
    return nullptr;
  }
  return kid(index);
}

bool XmlTreeNode::treeValid() const { return m_tree && m_tree->isValid(); }

XmlTreeNode* XmlTreeNode::root() const {
  if (!isValid()) {
    reportInvalidObject(0);
    return nullptr;
  }
  // The tree info gives the root directly; climbing the parents serves nodes without a valid tree.
  if (treeValid()) return m_tree->root;
  const XmlTreeNode* n = this;
  while (n->m_parent) n = n->m_parent;
  return const_cast<XmlTreeNode*>(n);
}

std::int32_t XmlTreeNode::indexOfChild(const XmlTreeNode* node) const {
  if (!isValid()) return -1;
  if (!node || node->m_parent != this) return -1;
  for (std::int32_t i = 0; i < numChildren(); ++i)
    if (kid(i) == node) return i;
  return -1;
}

// A node without a parent gives 0, the same as a first child, so the result alone does not tell
// the two apart.
std::int32_t XmlTreeNode::indexInParent() const {
  if (!isValid()) return -1;
  return m_parent ? m_parent->indexOfChild(this) : 0;
}

XmlTreeNode* XmlTreeNode::getChildWithTag(const char* name, const char* attrName, const char* attrValue) const {
  for (std::int32_t i = 0; i < numChildren(); ++i) {
    XmlTreeNode* child = kid(i);
    if (child->tagMatches(name, false) && (!attrName || child->hasAttrWithValue(attrName, attrValue))) return child;
  }
  return nullptr;
}

// Counts from 0. The decrement runs only when the tag matches: with tags a, b, a and n = 1, index
// 0 lowers n to 0 and index 2 is returned.
std::int32_t XmlTreeNode::indexOfNthChildWithTag(std::int32_t n, const char* name) const {
  if (n < 0) return -1;
  for (std::int32_t i = 0; i < numChildren(); ++i)
    if (kid(i)->tagMatches(name, false) && n-- == 0) return i;
  return -1;
}

XmlTreeNode* XmlTreeNode::getNthChildWithTag(std::int32_t n, const char* name) const {
  // A failed search passes -1 to kid, which must answer null for it.
  return kid(indexOfNthChildWithTag(n, name));
}

std::int32_t XmlTreeNode::numChildrenWithTag(const char* name) const {
  std::int32_t count = 0;
  for (std::int32_t i = 0; i < numChildren(); ++i)
    if (kid(i)->tagMatches(name, false)) ++count;
  return count;
}

XmlTreeNode* XmlTreeNode::getChildWithTagAndAttr(const char* name, const char* attrName, const char* pattern) const {
  for (std::int32_t i = 0; i < numChildren(); ++i) {
    XmlTreeNode* child = kid(i);
    if (child->tagMatches(name, false) && child->attrValueMatches(attrName, true, pattern)) return child;
  }
  return nullptr;
}

// Tag and content must both match before n is counted down. The n >= 0 test in the loop makes a
// negative n return null at once.
XmlTreeNode* XmlTreeNode::getNthChildExact(std::int32_t n, const char* tag, const char* content) const {
  for (std::int32_t i = 0; i < numChildren() && n >= 0; ++i) {
    XmlTreeNode* child = kid(i);
    if (child->tagEquals(tag) && child->contentEquals(content, true) && n-- == 0) return child;
  }
  return nullptr;
}

XmlTreeNode* XmlTreeNode::getNthChildWithContent(std::int32_t n, const char* text) const {
  for (std::int32_t i = 0; i < numChildren() && n >= 0; ++i) {
    XmlTreeNode* child = kid(i);
    if (child->contentEquals(text, true) && n-- == 0) return child;
  }
  return nullptr;
}

bool XmlTreeNode::hasChildWithTagAndContent(const char* tag, const char* text) const {
  return getNthChildExact(0, tag, text) != nullptr;
}

std::int32_t XmlTreeNode::renameChildrenWithTag(const char* oldTag, const char* newTag) {
  std::int32_t renamed = 0;
  for (std::int32_t i = 0; i < numChildren(); ++i) {
    XmlTreeNode* child = kid(i);
    if (child->tagEquals(oldTag) && child->setTag(newTag)) ++renamed;
  }
  return renamed;
}

// The search starts at the parent, so a node is not its own ancestor. Callers that must also rule
// out the node itself test for that separately.
bool XmlTreeNode::isAncestorOf(const XmlTreeNode* node) const {
  if (!isValid() || !node) return false;
  for (const XmlTreeNode* n = node->m_parent; n; n = n->m_parent)
    if (n == this) return true;
  return false;
}

std::uint32_t XmlTreeNode::treeId() const {
  if (!isValid()) return refuse();
  return treeValid() ? m_tree->treeId : 0;
}

// ---- Structure changes.

bool XmlTreeNode::appendChildNode(XmlTreeNode* node, std::int32_t handles) {
  return insertChildNodeAt(numChildren(), node, handles);
}

// Accepts only a loose node, with neither parent nor tree, and refuses one that contains this
// node, which would close a cycle. The caller supplies in handles the number of handles held
// within the subtree, since it is not counted here.
bool XmlTreeNode::insertChildNodeAt(std::int32_t index, XmlTreeNode* node, std::int32_t handles) {
  if (!isValid() || !node || !node->isValid() || node == this || node->m_tree || node->m_parent ||
      node->isAncestorOf(this))
    return refuse();
  if (!linkChild(index, node)) return false;
  if (treeValid()) m_tree->handleCount += handles;
  // linkChild set the tree pointer of the top node only; this carries it to the descendants.
  node->setTreeInfo(m_tree);
  return true;
}

// Turns the child into the root of a new tree that the caller then owns. The new tree info is
// allocated before anything is unlinked, so a failure leaves the child in place. Its handles move
// with it: a tree with 5 handles that loses a child holding 2 keeps 3, and the new tree starts
// with 2. A total that would fall below zero is reported and set to 0.
XmlTreeInfo* XmlTreeNode::splitChildAt(std::int32_t index) {
  XmlTreeNode* child = kid(index);
  XmlTreeInfo* fresh = child ? XmlTreeInfo::allocate() : nullptr;
  if (!fresh) return nullptr;
  const std::int32_t handles = child->sumHandleCounts();
  child->unlinkFromParent(index);
  if (treeValid()) {
    m_tree->handleCount -= handles;
    if (m_tree->handleCount < 0) {
      m_tree->handleCount = 0;
      reportInvalidObject(0);
    }
  }
  fresh->root = child;
  fresh->handleCount = handles;
  child->setTreeInfo(fresh);
  return fresh;
}

// Makes this node the root of its own tree and returns the tree it left. Null can mean failure, a
// node that was already a root, no valid old tree, or an old tree that was deleted because no
// handle was left in it.
XmlTreeInfo* XmlTreeNode::detach(bool deleteTreeIfUnused) {
  if (!isValid()) {
    reportInvalidObject(0);
    return nullptr;
  }
  if (!m_parent) return nullptr;
  // Remembered now because the split overwrites m_tree.
  XmlTreeInfo* old = treeValid() ? m_tree : nullptr;
  {
    LockGuard lock(old);
    const std::int32_t index = m_parent->indexOfChild(this);
    if (index < 0) {
      reportInvalidObject(0);
      return nullptr;
    }
    if (!m_parent->splitChildAt(index)) return nullptr;
  }
  // Outside the block above, so that the lock guard has let go of the old tree before it may be
  // deleted.
  if (old && deleteTreeIfUnused && old->handleCount == 0) {
    delete old;
    return nullptr;
  }
  return old;
}

bool XmlTreeNode::appendSubtree(XmlTreeInfo* info) { return insertSubtreeAt(numChildren(), info); }

// Takes over the root of another tree with its handles. On success info stays allocated but has no
// root and a count of 0, so deleting it later does not touch the moved nodes. Disposing of it is
// left to the caller.
bool XmlTreeNode::insertSubtreeAt(std::int32_t index, XmlTreeInfo* info) {
  if (!isValid() || !info || !info->isValid() || !info->root || info == m_tree || info->root == this) return refuse();
  XmlTreeNode* moved = info->root;
  if (moved->m_tree != info && moved->m_tree) return refuse();
  // insertChildNodeAt refuses a node that belongs to a tree, so the pointer is cleared first and
  // put back if the insertion fails.
  moved->m_tree = nullptr;
  if (!insertChildNodeAt(index, moved, info->handleCount)) {
    moved->m_tree = info;
    return false;
  }
  info->root = nullptr;
  info->handleCount = 0;
  return true;
}

// A removed child whose new tree has no handle is gone with that tree; one
// with a handle in it lives on as a tree of its own. The parent's tree is
// never deleted here: the caller stands in it.
bool XmlTreeNode::detachChildAt(std::int32_t index) {
  XmlTreeInfo* fresh = splitChildAt(index);
  if (!fresh) return false;
  if (fresh->handleCount == 0) delete fresh;
  return true;
}

bool XmlTreeNode::removeChildAt(std::int32_t index) {
  if (!isValid()) return refuse();
  LockGuard lock(treeValid() ? m_tree : nullptr);
  return detachChildAt(index);
}

// A null match removes all children. One lock covers the whole batch, which is why detachChildAt
// is called rather than removeChildAt, which would lock for each child.
std::int32_t XmlTreeNode::removeChildrenWhere(bool (*match)(const XmlTreeNode& child, const char* arg),
                                             const char* arg) {
  if (!isValid()) return refuse();
  LockGuard lock(treeValid() ? m_tree : nullptr);
  std::int32_t removed = 0;
  // Runs from the end, so closing the gap after a removal does not shift the children still to be
  // visited.
  for (std::int32_t i = numChildren() - 1; i >= 0; --i)
    if ((!match || match(*kid(i), arg)) && detachChildAt(i)) ++removed;
  return removed;
}

void XmlTreeNode::removeAllChildren() { removeChildrenWhere(nullptr, nullptr); }

std::int32_t XmlTreeNode::removeChildrenWithTag(const char* name) {
  return removeChildrenWhere([](const XmlTreeNode& child, const char* n) { return child.tagMatches(n, false); }, name);
}

std::int32_t XmlTreeNode::removeChildrenWithContent(const char* text) {
  return removeChildrenWhere([](const XmlTreeNode& child, const char* t) { return child.contentEquals(t, true); },
                             text);
}

// Exchanges tag, content, the CDATA field and attributes. Children, links, tree pointer and handle
// count stay with each node object, so existing handles keep pointing at the same place in the
// tree but see the other data.
bool XmlTreeNode::swapNode(XmlTreeNode& other) {
  if (!isValid() || !other.isValid()) return refuse();
  if (&other == this) return true;
  // Tags through a copy, so that each side ends up inline or on the heap as
  // its new length needs.
  CharBuilder mine(getTag());
  if (!setTag(other.getTag())) return false;
  // If the second tag cannot be set, the first is put back from the copy, before any other field
  // has been exchanged.
  if (!other.setTag(mine.getString())) {
    setTag(mine.getString());
    return false;
  }
  std::swap(m_cdata, other.m_cdata);
  std::swap(m_content, other.m_content);
  std::swap(m_attributes, other.m_attributes);
  for (XmlTreeNode* n : {this, &other}) {
    if (n->m_content && n->m_content->getSize() == 0) freeContent(n->m_content);
  }
  return true;
}

// Exchanges the nodes' data and everything below them, while both nodes keep their places. One may
// not contain the other, since swapping the lists would then make a node its own descendant.
bool XmlTreeNode::swapTree(XmlTreeNode& other) {
  if (!isValid() || !other.isValid()) return refuse();
  if (&other == this) return true;
  if (isAncestorOf(&other) || other.isAncestorOf(this)) return refuse();
  if (!swapNode(other)) return false;
  std::int32_t mineHandles = 0, theirHandles = 0;
  // Summed before the lists change hands. The handles of the two top nodes are left out because
  // they do not move.
  for (std::int32_t i = 0; i < numChildren(); ++i) mineHandles += kid(i)->sumHandleCounts();
  for (std::int32_t i = 0; i < other.numChildren(); ++i)
    theirHandles += other.kid(i)->sumHandleCounts();
  std::swap(m_kids, other.m_kids);
  std::swap(m_kidCount, other.m_kidCount);
  std::swap(m_kidCapacity, other.m_kidCapacity);
  // Each list moves as a whole, so the sibling links inside it remain right; only the parent of
  // the direct children and the tree pointer of all moved nodes need rewriting.
  for (XmlTreeNode* n : {this, &other}) {
    for (std::int32_t i = 0; i < n->numChildren(); ++i) {
      XmlTreeNode* child = n->kid(i);
      child->m_parent = n;
      child->setTreeInfo(n->m_tree);
    }
  }
  if (m_tree != other.m_tree) {
    // If 2 handles leave and 5 arrive, this total rises by 3 and the other falls by 3. Within a
    // single tree the two changes would cancel out, so the step is skipped.
    if (treeValid()) m_tree->handleCount += theirHandles - mineHandles;
    if (other.treeValid()) other.m_tree->handleCount += mineHandles - theirHandles;
  }
  return true;
}

// ---- Handles.

bool XmlTreeNode::addHandleRef() {
  if (!isValid()) return refuse();
  ++m_handles;
  if (!treeValid()) return false;
  ++m_tree->handleCount;
  return true;
}

// The tree total and the node's count are lowered independently: if one is already 0 it is
// reported and left there, and the other is still lowered.
bool XmlTreeNode::releaseHandleRef() {
  if (!isValid()) return refuse();
  bool ok = true;
  if (treeValid() && m_tree->handleCount >= 1) {
    --m_tree->handleCount;
  } else {
    ok = refuse();
  }
  if (m_handles > 0) {
    --m_handles;
  } else {
    ok = refuse();
  }
  return ok;
}

std::int32_t XmlTreeNode::treeHandleCount() const {
  if (!isValid()) return refuse();
  return treeValid() ? m_tree->handleCount : 0;
}

// Counts this node and all its descendants, which is the amount that must move between tree totals
// when the subtree does.
std::int32_t XmlTreeNode::sumHandleCounts() const {
  if (!isValid()) return refuse();
  std::int32_t sum = 0;
  for (const XmlTreeNode* n = this; n; n = nextInSubtree(n, this)) sum += n->m_handles;
  return sum;
}

// Checks the whole tree, from its root, whichever node it is called on. A tree without a root
// counts as inconsistent.
bool XmlTreeNode::handleCountsConsistent() const {
  if (!isValid() || !treeValid() || !m_tree->root) return false;
  return m_tree->root->sumHandleCounts() == m_tree->handleCount;
}
