// XmlTreeInfo, and the node operations on its document-level fields.
#include <atomic>
#include <cstring>
#include <new>

#include "toolkit/core/fail_hooks.h"
#include "toolkit/xml/xml_tree.h"

namespace {

std::atomic<std::uint32_t> g_nextTreeId{100};

bool refuse() {
  reportInvalidObject(0);
  return false;
}

}  // namespace

XmlTreeInfo::XmlTreeInfo() : treeId(g_nextTreeId.fetch_add(1)) { styleSheets.ownsElements = 1; }

XmlTreeInfo::~XmlTreeInfo() {
  if (!isValid()) reportInvalidObject(0);
  deleteAllNodes();
  if (arena) arena->release();
  arena = nullptr;
  m_validity = kDead;
}

XmlTreeInfo* XmlTreeInfo::allocate() { return new (std::nothrow) XmlTreeInfo(); }

// Depth first without a stack: go down to a leaf, delete it and carry on
// with its next sibling, or with its parent once the last child is gone
// (the parent's emptied children list is dropped first, so that the parent
// is a leaf when it is reached again).
void XmlTreeInfo::deleteAllNodes() {
  XmlTreeNode* n = root;
  root = nullptr;
  while (n) {
    if (n->m_kidCount > 0) {
      n = n->m_kids[0];
      continue;
    }
    XmlTreeNode* next = n->m_next;
    if (!next && n->m_parent) {
      next = n->m_parent;
      next->freeKids();
    }
    delete n;
    n = next;
  }
}

void XmlTreeInfo::emitStyleSheets(CharBuilder& out) const {
  for (std::int32_t i = 0; i < styleSheets.size(); ++i) {
    if (const CharBuilder* sheet = styleSheets.sbAt(i)) {
      out.appendSb(*sheet);
      out.appendTwoChars('\r', '\n');
    }
  }
}

// ---- Node operations on the tree's fields.

bool XmlTreeNode::setEmitBom(bool on) {
  if (!isValid() || !treeValid()) return refuse();
  m_tree->emitBom = on ? 1 : 0;
  return true;
}

bool XmlTreeNode::getEmitBom() const { return isValid() && treeValid() && m_tree->emitBom != 0; }

bool XmlTreeNode::setEmitCompact(bool on) {
  if (!isValid() || !treeValid()) return refuse();
  m_tree->emitCompact = on ? 1 : 0;
  return true;
}

bool XmlTreeNode::getEmitCompact() const { return isValid() && treeValid() && m_tree->emitCompact != 0; }

bool XmlTreeNode::declarationValue(const char* name, CharBuilder& out, bool& found) const {
  out.clear();
  found = false;
  if (!isValid() || !treeValid()) return refuse();
  found = m_tree->declaration.getValue(name, out);
  return true;
}

bool XmlTreeNode::getEncoding(CharBuilder& out, bool& found) const { return declarationValue("encoding", out, found); }

bool XmlTreeNode::getStandalone(CharBuilder& out, bool& found) const {
  return declarationValue("standalone", out, found);
}

bool XmlTreeNode::ensureVersion() {
  if (!isValid() || !treeValid()) return refuse();
  XmlAttrList& declaration = m_tree->declaration;
  return declaration.has("version") || declaration.append("version", 7, "1.0", 3);
}

bool XmlTreeNode::setDeclarationValue(const char* name, const char* value) {
  if (!ensureVersion()) return false;
  XmlAttrList& declaration = m_tree->declaration;
  declaration.remove(name);
  return !value || declaration.append(name, static_cast<std::uint32_t>(std::strlen(name)), value,
                                      static_cast<std::uint32_t>(std::strlen(value)));
}

bool XmlTreeNode::setEncoding(const char* name) { return setDeclarationValue("encoding", name); }

bool XmlTreeNode::setStandalone(const char* text) { return setDeclarationValue("standalone", text); }

bool XmlTreeNode::ensureEncoding(const char* name) {
  if (!isValid() || !treeValid()) return refuse();
  return m_tree->declaration.has("encoding") || setEncoding(name);
}
