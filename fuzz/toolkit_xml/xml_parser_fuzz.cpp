// Outside XML through the parser and the serializer. The first byte picks
// the parse options; the rest is the document. What the serializer writes
// is read again, and a handle is put on every node and taken off again, so
// the counts and the links of any tree the parser can build are exercised.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/char_builder.h"
#include "toolkit/xml/xml_parser.h"

namespace {

void walk(XmlTreeNode* root, bool add) {
  // Document order along the links, as the tree itself walks.
  for (XmlTreeNode* n = root; n;) {
    add ? n->addHandleRef() : n->releaseHandleRef();
    if (XmlTreeNode* child = n->firstChild()) {
      n = child;
      continue;
    }
    while (n != root && !n->nextSibling()) n = n->parent();
    n = n == root ? nullptr : n->nextSibling();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const char* text = reinterpret_cast<const char*>(data + 1);
  XmlTreeNode* root = parseXmlDoc(text, static_cast<std::uint32_t>(size - 1), nullptr, options & 1, options & 2,
                                  options & 4);
  if (!root) return 0;
  walk(root, true);
  if (!root->handleCountsConsistent()) std::abort();
  walk(root, false);
  if (root->treeHandleCount() != 0) std::abort();

  CharBuilder compact, indented;
  root->emitXml(true, compact, 0, 0, options & 8);
  root->emitXml(false, indented, 0, 0, false);
  if (root->numChildren() > 0) root->getChild(0)->emitXml(false, indented, 0, 1, false);
  delete root->treeInfo();

  XmlTreeNode* again = parseXmlText(compact, nullptr, false, false, false);
  if (!again) std::abort();
  delete again->treeInfo();
  return 0;
}
