#pragma once
// Helpers for the XML tree tests: a holder that deletes a tree, parsing and
// writing shorthands, and a one-line picture of a tree for tables of cases.
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/xml/xml_parser.h"
#include "toolkit/xml/xml_tree.h"

namespace xmltest {

// Owns the tree of a root node (a test stands in for the XML class here).
class Tree {
 public:
  Tree() = default;
  explicit Tree(XmlTreeNode* root) : m_root(root) {}
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() {
    if (m_root) delete m_root->treeInfo();
  }
  XmlTreeNode* operator->() const { return m_root; }
  XmlTreeNode* get() const { return m_root; }
  explicit operator bool() const { return m_root != nullptr; }

 private:
  XmlTreeNode* m_root = nullptr;
};

inline XmlTreeNode* parse(const std::string& text, bool autoTrim = false) {
  return parseXmlDoc(text.data(), static_cast<std::uint32_t>(text.size()), nullptr, autoTrim, false, false);
}

inline std::string emit(XmlTreeNode* node, bool compact, bool noDeclaration = false, int index = 0, int depth = 0) {
  CharBuilder out;
  node->emitXml(compact, out, index, depth, noDeclaration);
  return std::string(out.getString(), out.getSize());
}

inline std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

// tag[name=value,...]{content} with "{!...}" for CDATA, then (children)
// separated by blanks. Recursive: for small trees only.
inline std::string describe(const XmlTreeNode* n) {
  std::string s = n->getTag();
  if (n->numAttributes() > 0) {
    s += '[';
    CharBuilder name, value;
    for (int i = 0; i < n->numAttributes(); ++i) {
      n->getAttrNameValue(i, name, value);
      if (i) s += ',';
      s += str(name) + "=" + str(value);
    }
    s += ']';
  }
  // A present but empty content shows as "{}"; an absent one not at all.
  if (n->contentMatches("*", true) || n->isCdata()) {
    s += n->isCdata() ? "{!" : "{";
    s += n->contentPtr();
    s += '}';
  }
  if (n->numChildren() > 0) {
    s += '(';
    for (int i = 0; i < n->numChildren(); ++i) {
      if (i) s += ' ';
      s += describe(n->getChild(i));
    }
    s += ')';
  }
  return s;
}

}  // namespace xmltest

#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/xml/xml_impl.h"

namespace xmltest {

// Holds one reference on an XML object.
class Xml {
 public:
  explicit Xml(XmlImpl* p = XmlImpl::create()) : m_xml(p) {}
  Xml(const Xml&) = delete;
  Xml& operator=(const Xml&) = delete;
  ~Xml() {
    if (m_xml) ImplBase::releaseChecked(m_xml);
  }
  XmlImpl* operator->() const { return m_xml; }
  XmlImpl& operator*() const { return *m_xml; }
  XmlImpl* get() const { return m_xml; }

  bool load(const std::string& text) {
    MultiString t(text.c_str());
    return m_xml->LoadXml(t);
  }
  std::string xml() {
    MultiString out;
    m_xml->GetXml(out);
    return out.getUtf8();
  }
  std::string lastError() {
    MultiString out;
    m_xml->getLastErrorText(out);
    return out.getUtf8();
  }
  // VexmoorPath's result and returned text as "true:text" / "false:".
  std::string path(const std::string& p) {
    MultiString path(p.c_str()), out;
    bool ok = m_xml->VexmoorPath(path, out);
    return std::string(ok ? "true:" : "false:") + out.getUtf8();
  }
  std::string tag() const { return m_xml->currentNode() ? m_xml->currentNode()->getTag() : "(none)"; }

 private:
  XmlImpl* m_xml;
};

}  // namespace xmltest
