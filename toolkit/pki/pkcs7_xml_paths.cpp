#include "toolkit/pki/pkcs7_xml_paths.h"

#include <cstring>
#include <vector>

#include "toolkit/core/impl_base.h"
#include "toolkit/pki/algorithm_identifier.h"
#include "toolkit/pki/pkcs7_content.h"
#include "toolkit/xml/xml_impl.h"

namespace pkcs7xml {

XmlImpl* cursorOn(XmlTreeNode* node) {
  if (!node) return nullptr;
  XmlImpl* wrap = XmlImpl::create();
  XmlImpl* on = wrap ? wrap->wrapNode(node) : nullptr;
  ImplBase::releaseChecked(wrap);
  return on;
}

bool loadAlgorithm(AlgorithmIdentifier& alg, XmlTreeNode* node, LogSink& log) {
  XmlImpl* on = cursorOn(node);
  const bool ok = on && alg.loadXml(*on, log);
  ImplBase::releaseChecked(on);
  return ok;
}

XmlTreeNode* signerInfosOf(XmlTreeNode* root, std::int32_t& count, LogSink& log) {
  count = 0;
  XmlTreeNode* signedData = nodeAt(root, "contextSpecific|sequence");
  if (!signedData) {
    log.logError("Failed to find XML path to SignedData");
    return nullptr;
  }
  XmlTreeNode* signers = signedData->lastChild();
  count = signers ? signers->numChildren() : 0;
  log.logDataInt("numSigners", count);
  return signers;
}

XmlTreeNode* nodeAt(XmlTreeNode* from, const char* path) {
  XmlImpl* on = cursorOn(from);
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

namespace {

// Elements whose content is bytes as base64 (or an external index): octets
// and the tagged primitives. Numbers, OIDs and strings of a structured
// content are text and hold no bytes of their own.
bool holdsBytes(const XmlTreeNode* n) {
  for (const char* tag : {"octets", "contextSpecific", "universal", "application", "private"})
    if (n->tagEquals(tag)) return true;
  return false;
}

}  // namespace

bool subtreeOctets(XmlTreeNode* node, ObjectArray* external, bool move, ByteBuffer& out, LogSink& log) {
  if (!node) return false;
  std::vector<XmlTreeNode*> level{node};
  while (!level.empty()) {
    std::vector<XmlTreeNode*> next;
    for (XmlTreeNode* n : level) {
      if (n->hasContent() && n->contentLength() != 0 && holdsBytes(n) && !octetsFromXml(n, external, move, out, log))
        return false;
      for (std::int32_t i = 0; i < n->numChildren(); ++i) next.push_back(n->getChild(i));
    }
    level.swap(next);
  }
  return true;
}

}  // namespace pkcs7xml
