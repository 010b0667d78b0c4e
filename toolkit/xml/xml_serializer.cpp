// Writing a tree as XML text. Content is stored encoded, so it is written
// as it is; attribute values are stored decoded and escaped on the way out.
#include <cstring>

#include "toolkit/core/fail_hooks.h"
#include "toolkit/xml/xml_scan.h"
#include "toolkit/xml/xml_tree.h"

namespace {

constexpr std::int32_t kMaxIndentDepth = 50;
constexpr char kCrLf[] = "\r\n";

void indent(CharBuilder& out, bool compact, std::int32_t depth) {
  if (compact || depth <= 0) return;
  out.appendFill(' ', 4u * static_cast<std::uint32_t>(depth < kMaxIndentDepth ? depth : kMaxIndentDepth));
}

// The builder's own growth is linear past its first megabyte; a large
// document is written with the room doubled ahead instead, so its bytes are
// not moved again for every half megabyte.
void reserveAhead(CharBuilder& out) {
  constexpr std::uint32_t kSlack = 4096;
  constexpr std::uint32_t kFirst = 65536;
  const std::uint32_t size = out.getSize();
  const std::uint32_t capacity = out.isOnHeap() ? out.getCapacity() : CharBuilder::kInlineSize;
  if (capacity - size <= kSlack) out.expand(size < kFirst ? kFirst : size);
}

void appendTag(CharBuilder& out, const char* tag) { out.append(*tag ? tag : "nothing"); }

// Raw text in CDATA sections. A "]]>" inside would end the section early,
// so the text is split between its "]]" and ">" into two sections.
void appendCdata(CharBuilder& out, const char* text, std::uint32_t n) {
  out.append("<![CDATA[");
  const char* end = text + n;
  const char* p = text;
  for (const char* close; (close = xmlscan::find(p, end, "]]>", 3)) != nullptr; p = close + 2) {
    out.appendN(p, static_cast<std::uint32_t>(close + 2 - p));
    out.append("]]><![CDATA[");
  }
  out.appendN(p, static_cast<std::uint32_t>(end - p));
  out.append("]]>");
}

}  // namespace

void XmlTreeNode::writeProlog(bool compact, CharBuilder& out, bool noDeclaration) {
  if (!noDeclaration) {
    XmlAttrList& declaration = m_tree->declaration;
    // standalone is written last, and stays last in the list.
    const std::int32_t standalone = declaration.find("standalone");
    if (standalone >= 0 && standalone != declaration.count() - 1) {
      CharBuilder value;
      declaration.getValueAt(standalone, value);
      declaration.remove("standalone");
      declaration.append("standalone", 10, value.getString(), value.getSize());
    }
    out.append("<?xml");
    // A declaration without its version is not XML; version is the one
    // pseudo-attribute that must be there, and it comes first.
    if (!declaration.has("version")) out.append(" version=\"1.0\"");
    declaration.emit(out);
    out.append("?>\r\n");
  }
  m_tree->emitStyleSheets(out);
  for (const CharBuilder* part : {&m_tree->doctype, &m_tree->processingInstructions}) {
    if (part->getSize() == 0) continue;
    out.appendSb(*part);
    if (!compact) out.append(kCrLf);
  }
}

bool XmlTreeNode::emitStartTag(bool compact, CharBuilder& out, std::int32_t depth) const {
  if (!isValid()) {
    reportInvalidObject(0);
    return true;
  }
  indent(out, compact, depth);
  out.appendChar('<');
  appendTag(out, getTag());
  if (m_attributes) m_attributes->emit(out);
  if ((!m_content || m_content->getSize() == 0) && m_kidCount == 0) {
    out.appendTwoChars('/', '>');
    if (!compact) out.append(kCrLf);
    return true;
  }
  out.appendChar('>');
  return false;
}

void XmlTreeNode::emitContent(CharBuilder& out) const {
  if (!isValid()) {
    reportInvalidObject(0);
    return;
  }
  if (!m_content || m_content->getSize() == 0) return;
  if (m_cdata) {
    appendCdata(out, m_content->getString(), m_content->getSize());
  } else {
    out.appendSb(*m_content);
  }
}

void XmlTreeNode::emitEndTag(bool compact, CharBuilder& out, std::int32_t depth) const {
  if (!isValid()) {
    reportInvalidObject(0);
    return;
  }
  if (m_kidCount > 0) indent(out, compact, depth);
  out.appendTwoChars('<', '/');
  appendTag(out, getTag());
  out.appendChar('>');
  if (!compact) out.append(kCrLf);
}

// The subtree is walked along the links in document order: a node is
// entered (start tag, content), then its first child, and a node is left
// (end tag) when it has no children or its last child was left. Deep trees
// need no call stack.
void XmlTreeNode::emitXml(bool compact, CharBuilder& out, std::int32_t index, std::int32_t depth,
                          bool noDeclaration) {
  if (!isValid()) {
    reportInvalidObject(0);
    return;
  }
  if (!treeValid()) return;
  if (m_tree->root == this) writeProlog(compact, out, noDeclaration);
  XmlTreeNode* node = this;
  bool first = index == 0;
  for (;;) {
    reserveAhead(out);
    if (first && !compact && node != m_tree->root) out.append(kCrLf);
    if (!node->emitStartTag(compact, out, depth)) {
      node->emitContent(out);
      if (node->m_kidCount > 0) {
        node = node->m_kids[0];
        ++depth;
        first = true;
        continue;
      }
      node->emitEndTag(compact, out, depth);
    }
    while (node != this && !node->m_next) {
      node = node->m_parent;
      --depth;
      node->emitEndTag(compact, out, depth);
    }
    if (node == this) return;
    node = node->m_next;
    first = false;
  }
}
