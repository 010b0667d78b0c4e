#include "toolkit/pki/pkcs7_xml_paths.h"

#include <cstring>
#include <vector>

#include "toolkit/core/impl_base.h"
#include "toolkit/pki/pkcs7_content.h"
#include "toolkit/xml/xml_impl.h"

namespace pkcs7xml {

XmlTreeNode* nodeAt(XmlTreeNode* from, const char* path) {
  if (!from) return nullptr;
  XmlImpl* wrap = XmlImpl::create();
  if (!wrap) return nullptr;
  XmlImpl* on = wrap->wrapNode(from);
  ImplBase::releaseChecked(wrap);
  if (!on) return nullptr;
  NullLog quiet;
  CharBuilder unused;
  XmlTreeNode* found = on->navigatePath(path, false, false, unused, quiet);
  ImplBase::releaseChecked(on);
  return found;
}

bool textAt(XmlTreeNode* from, const char* path, CharBuilder& out) {
  XmlTreeNode* node = nodeAt(from, path);
  return node && node->appendContentDecoded(out);
}

XmlTreeNode* taggedChild(XmlTreeNode* parent, const char* tag, std::int32_t n) {
  if (!parent) return nullptr;
  char number[16];
  std::snprintf(number, sizeof number, "%d", static_cast<int>(n));
  for (std::int32_t i = 0; i < parent->numChildren(); ++i) {
    XmlTreeNode* child = parent->getChild(i);
    if (child->tagEquals(tag) && child->hasAttrWithValue("tag", number)) return child;
  }
  return nullptr;
}

void contentOf(const XmlTreeNode* node, CharBuilder& out) {
  out.clear();
  if (node) node->appendContentDecoded(out);
}

bool contentIs(const XmlTreeNode* node, const char* text) { return node && node->contentEquals(text, true); }

bool nodeXml(XmlTreeNode* node, CharBuilder& out) {
  out.clear();
  if (!node) return false;
  node->emitXml(true, out, 0, 0, true);
  return true;
}

bool subtreeOctets(XmlTreeNode* node, ObjectArray* external, bool move, ByteBuffer& out, LogSink& log) {
  if (!node) return false;
  std::vector<XmlTreeNode*> level{node};
  while (!level.empty()) {
    std::vector<XmlTreeNode*> next;
    for (XmlTreeNode* n : level) {
      if (n->hasContent() && n->contentLength() != 0 && !octetsFromXml(n, external, move, out, log)) return false;
      for (std::int32_t i = 0; i < n->numChildren(); ++i) next.push_back(n->getChild(i));
    }
    level.swap(next);
  }
  return true;
}

}  // namespace pkcs7xml
