// The XML class: the object, its tree handle, loading and output.
#include "toolkit/xml/xml_impl.h"

#include <cstring>
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/text/charset_converter.h"
#include "toolkit/xml/xml_call.h"
#include "toolkit/xml/xml_parser.h"
#include "toolkit/xml/xml_walk.h"

namespace {

constexpr int kUtf8CodePage = 65001;

// The public loader's file-name rule: a short text without markup that
// ends in ".xml" names a file.
bool namesXmlFile(const CharBuilder& text) {
  // The text is tested as given, before any trimming: "a.xml" names a file, while "a.xml" followed
  // by a blank is parsed as XML.
  return text.getSize() < 100 && !text.containsChar('<') && text.endsWithNoCase(".xml");
}

}  // namespace

// ---- Construction and the tree handle.

XmlImpl* XmlImpl::create() {
  XmlImpl* xml = new (std::nothrow) XmlImpl();
  // The constructor cannot report failure, so a null tree is the sign that no root could be made.
  if (xml && !xml->m_tree) {
    xml->decRef();
    return nullptr;
  }
  return xml;
}

XmlImpl::XmlImpl() {
  m_tree = freshRoot("unnamed");
  setClassId(kClassId);
}

XmlImpl::XmlImpl(NoTree) { setClassId(kClassId); }

// Shares the source's tree instead of copying it: both objects hold a handle on the same node, and
// an edit through one shows in the other. A source without a tree gives an object without one; a
// dead node gives a fresh tree.
XmlImpl::XmlImpl(XmlImpl& source) {
  setClassId(kClassId);
  LockGuard lock(&source);
  XmlTreeNode* node = source.m_tree;
  if (!node) return;
  if (!node->isValid()) {
    m_tree = freshRoot("unnamed");
    return;
  }
  LockGuard treeLock(node->treeInfo());
  m_tree = node;
  m_tree->addHandleRef();
}

XmlImpl::~XmlImpl() {
  LockGuard lock(this);
  if (m_magic != kMagic) {
    reportInvalidObject(0);
    return;
  }
  releaseTree();
  m_magic = 0;
}

// The root comes back with its handle already counted, so callers store it in m_tree without
// adding another. installTree, by contrast, takes an uncounted root and adds the handle itself.
XmlTreeNode* XmlImpl::freshRoot(const char* tag) {
  XmlTreeNode* root = XmlTreeNode::createRoot(tag);
  if (root) root->addHandleRef();
  return root;
}

// Gives the caller a new object on the same tree, or on a fresh one when the node is null or dead.
// findSignatures calls this while holding the same tree's lock, so that lock has to be re-entrant.
XmlImpl* XmlImpl::wrapNode(XmlTreeNode* node) {
  XmlImpl* xml = new (std::nothrow) XmlImpl(NoTree{});
  if (!xml) return nullptr;
  xml->m_emitXmlDecl = m_emitXmlDecl;
  if (node && node->isValid()) {
    LockGuard treeLock(node->treeInfo());
    xml->m_tree = node;
    node->addHandleRef();
  } else {
    xml->m_tree = xml->freshRoot("unnamed");
  }
  if (!xml->m_tree) {
    xml->decRef();
    return nullptr;
  }
  return xml;
}

// Moves the other object's handle here without changing its count, and leaves that object with no
// tree. Both trees are checked before anything is released, so a failed check does not cost this
// object a valid tree. When both objects share one tree, the other's handle keeps it alive through
// releaseTree.
bool XmlImpl::adoptTree(XmlImpl& other) {
  // Without this test the object would release its own tree and then adopt null.
  if (&other == this) return true;
  PairLock locks(this, &other);
  if (!assertTree() || !other.assertTree()) return false;
  releaseTree();
  m_tree = other.m_tree;
  m_emitXmlDecl = other.m_emitXmlDecl;
  other.m_tree = nullptr;
  return true;
}

// Gives up this object's handle and deletes the tree info when it was the last: of two objects on
// one tree, the first release leaves 1 and the second reaches 0.
void XmlImpl::releaseTree() {
  XmlTreeNode* node = m_tree;
  if (!node) return;
  m_tree = nullptr;
  XmlTreeInfo* info = node->treeInfo();
  if (!node->isValid() || !info || !info->isValid()) {
    reportInvalidObject(0);
    return;
  }
  std::int32_t remaining;
  {
    // The count is copied while the lock is held, and the guard's scope ends before the delete
    // because the lock lives inside info and must not be left after it is gone.
    LockGuard treeLock(info);
    node->releaseHandleRef();
    remaining = info->handleCount;
  }
  if (remaining == 0) delete info;
}

// A dead tree is replaced by a fresh one, yet the answer is still false: the current call fails
// and the next one finds a usable tree. A null tree stays null.
bool XmlImpl::checkTree(LogSink& log) {
  if (!m_tree) {
    log.logError("m_tree is null.");
    return false;
  }
  if (m_tree->isValid()) return true;
  log.logError("m_tree is invalid.");
  // The dead node is forgotten, not released: its handle went with it.
  m_tree = freshRoot("rroot");
  return false;
}

// The same check and replacement as checkTree, without messages.
bool XmlImpl::assertTree() {
  if (!m_tree) return false;
  if (m_tree->isValid()) return true;
  m_tree = freshRoot("rRoot");
  return false;
}

// Needs a current node, and the caller has to hold the locks, as none are taken here. The target
// should lie in the same tree: unlike releaseTree, this does not delete a tree whose count falls
// to 0.
bool XmlImpl::moveTo(XmlTreeNode* node) {
  if (node == m_tree) return true;
  if (!node || !node->isValid()) return false;
  // The new handle first, so that the tree never falls to 0 on the way.
  node->addHandleRef();
  m_tree->releaseHandleRef();
  m_tree = node;
  return true;
}

bool XmlImpl::installTree(XmlTreeNode* root) {
  // A failed parse arrives here as null and leaves the current tree in place.
  if (!root) return false;
  bool bom = false;
  bool compact = false;
  // The BOM and compact settings belong to the tree, so they are read before releaseTree may
  // destroy it and then carried over to the new root.
  if (m_tree && m_tree->isValid()) {
    bom = m_tree->getEmitBom();
    compact = m_tree->getEmitCompact();
  }
  releaseTree();
  m_tree = root;
  root->addHandleRef();
  root->setEmitBom(bom);
  root->setEmitCompact(compact);
  return true;
}

// ---- Loading.

bool XmlImpl::loadXml(const CharBuilder& text, bool autoTrim, LogSink& log) {
  LockGuard lock(this);
  return installTree(parseXmlText(text, &log, autoTrim, false, false));
}

bool XmlImpl::loadXmlFile(const char* path, bool autoTrim, LogSink& log) {
  LockGuard lock(this);
  CharBuilder trimmed(path ? path : "");
  trimmed.trim();
  return installTree(parseXmlFile(trimmed.getString(), &log, autoTrim, false, false));
}

bool XmlImpl::publicLoad(const char* method, const CharBuilder& text, bool autoTrim, bool fileRule) {
  XmlCall call(*this, method, XmlCall::kNoTreeLock);
  if (!call) return false;
  // Only LoadXml asks for the file rule; LoadXml2 and LoadSb treat "a.xml" as XML text.
  if (fileRule && namesXmlFile(text)) return loadXmlFile(text.getString(), autoTrim, call.log());
  return loadXml(text, autoTrim, call.log());
}

bool XmlImpl::publicLoadFile(const char* method, MultiString& path, bool autoTrim) {
  XmlCall call(*this, method, XmlCall::kNoTreeLock);
  if (!call) return false;
  call.log().logData("path", path.getUtf8());
  return call.result(loadXmlFile(path.getUtf8(), autoTrim, call.log()));
}

bool XmlImpl::LoadXml(MultiString& text) { return publicLoad("LoadXml", text.getUtf8Sb(), true, true); }

bool XmlImpl::LoadXml2(MultiString& text, bool autoTrim) {
  return publicLoad("LoadXml2", text.getUtf8Sb(), autoTrim, false);
}

bool XmlImpl::LoadSb(MultiString& text, bool autoTrim) {
  return publicLoad("LoadSb", text.getUtf8Sb(), autoTrim, false);
}

bool XmlImpl::LoadBd(const ByteBuffer& bytes, bool autoTrim) {
  XmlCall call(*this, "LoadBd", XmlCall::kNoTreeLock);
  if (!call) return false;
  return installTree(parseXmlBytes(bytes, &call.log(), autoTrim, false, false));
}

bool XmlImpl::LoadXmlFile(MultiString& path) { return publicLoadFile("LoadXmlFile", path, true); }

bool XmlImpl::LoadXmlFile2(MultiString& path, bool autoTrim) {
  return publicLoadFile("LoadXmlFile2", path, autoTrim);
}

bool XmlImpl::Clear() {
  XmlCall call(*this, "Clear", XmlCall::kNoTreeLock);
  if (!call) return false;
  // Unlike a load, this does not carry over the BOM and compact settings. If no new root can be
  // made, the object is left without a tree.
  releaseTree();
  m_tree = freshRoot("unnamed");
  return m_tree != nullptr;
}

// ---- Output.

bool XmlImpl::getXml(bool compact, CharBuilder& out, LogSink&) {
  LockGuard lock(this);
  if (!assertTree()) return false;
  LockGuard treeLock(treeInfo());
  // Output can change the tree: from the root, the declaration's encoding is looked after before
  // writing. Below the root it is left alone.
  if (m_tree->root() == m_tree) m_tree->ensureEncoding("utf-8");
  m_tree->emitXml(compact, out, 0, 0, !m_emitXmlDecl);
  return true;
}

bool XmlImpl::getXmlNoDecl(CharBuilder& out) {
  LockGuard lock(this);
  out.clear();
  // No usable tree counts as success with empty output, unlike in getXml.
  if (!assertTree()) return true;
  LockGuard treeLock(treeInfo());
  m_tree->emitXml(false, out, 0, 0, true);
  return true;
}

// The current node's XML in the declared encoding (utf-8 when none is
// declared, which is then written into the declaration).
bool XmlImpl::getXmlBytes(ByteBuffer& out) {
  LockGuard lock(this);
  if (!assertTree()) return false;
  LockGuard treeLock(treeInfo());
  CharBuilder encoding;
  bool found = false;
  m_tree->getEncoding(encoding, found);
  if (!found) m_tree->setEncoding("utf-8");
  // With nothing declared, encoding is not consulted and the output is utf-8.
  const bool utf8 = !found || encoding.equalsNoCase("utf-8");
  const bool bom = m_tree->getEmitBom();
  CharBuilder text;
  // The text is built as utf-8, so only there can the BOM bytes go in directly; for other charsets
  // the converter is asked for the BOM below.
  if (utf8 && bom) text.append("\xEF\xBB\xBF");
  // Bytes in another charset without a declaration would be read as utf-8
  // by any XML reader, so an element below the root says its charset.
  if (!utf8 && m_emitXmlDecl && m_tree->root() != m_tree) {
    text.append("<?xml version=\"1.0\" encoding=\"");
    text.appendSb(encoding);
    text.append("\"?>\r\n");
  }
  m_tree->emitXml(m_tree->getEmitCompact(), text, 0, 0, !m_emitXmlDecl);
  if (utf8) return out.append(text.getString(), text.getSize());
  CharsetConverter converter;
  NullLog quiet;
  if (bom) {
    converter.convertToNamedCharsetBom(kUtf8CodePage, encoding, text.getString(), text.getSize(), out, &quiet);
  } else {
    converter.convertToNamedCharset(kUtf8CodePage, encoding, text.getString(), text.getSize(), out, &quiet);
  }
  return true;
}

bool XmlImpl::saveXml(const char* path, LogSink& log) {
  ByteBuffer bytes;
  // The bytes are complete before the file is touched, so a failed tree check leaves an existing
  // file as it was.
  if (!getXmlBytes(bytes)) return false;
  CharBuilder trimmed(path ? path : "");
  trimmed.trim();
  return FileSys::writeFileUtf8(trimmed.getString(), bytes.getData(), bytes.getSize(), &log);
}

bool XmlImpl::GetXml(MultiString& out) {
  XmlCall call(*this, "GetXml");
  // Cleared before the check, so a failed call does not leave an earlier result behind.
  out.clear();
  if (!call) return false;
  CharBuilder text;
  if (!getXml(m_tree->getEmitCompact(), text, call.log())) return false;
  return out.takeUtf8Sb(text);
}

bool XmlImpl::GetXmlSb(MultiString& builder) {
  XmlCall call(*this, "GetXmlSb");
  if (!call) return false;
  CharBuilder text;
  if (!getXml(m_tree->getEmitCompact(), text, call.log())) return false;
  // Appends to what the builder already holds, whereas GetXml replaces its output.
  return builder.getUtf8SbRw().appendSb(text);
}

bool XmlImpl::GetXmlBd(ByteBuffer& out) {
  XmlCall call(*this, "GetXmlBd");
  if (!call) return false;
  return getXmlBytes(out);
}

bool XmlImpl::SaveXml(MultiString& path) {
  XmlCall call(*this, "SaveXml");
  if (!call) return false;
  return saveXml(path.getUtf8(), call.log());
}

// Runs without the XmlCall frame and with a NullLog, so the log of the last method call stays
// readable.
bool XmlImpl::toText(MultiString& out) {
  LockGuard lock(this);
  out.clear();
  NullLog quiet;
  if (!checkTree(quiet)) return false;
  CharBuilder text;
  if (!getXml(m_tree->getEmitCompact(), text, quiet)) return false;
  return out.takeUtf8Sb(text);
}

// ---- Declaration and properties.

bool XmlImpl::setEncoding(const char* name) {
  LockGuard lock(this);
  if (!assertTree()) return false;
  CharBuilder cleaned(name ? name : "");
  cleaned.trim();
  CharBuilder kept;
  for (std::uint32_t i = 0; i < cleaned.getSize(); ++i) {
    char c = cleaned.getString()[i];
    // Blanks, line ends and markup characters are dropped wherever they occur, so "<utf-8/>"
    // becomes "utf-8". strchr also finds the terminator of its list, so a NUL byte is dropped too.
    if (!std::strchr(" \n\r></", c)) kept.appendChar(c);
  }
  LockGuard treeLock(treeInfo());
  return m_tree->setEncoding(kept.getString());
}

bool XmlImpl::getEncoding(MultiString& out) {
  LockGuard lock(this);
  CharBuilder encoding;
  bool found = false;
  if (assertTree()) {
    LockGuard treeLock(treeInfo());
    m_tree->getEncoding(encoding, found);
  }
  // Reports utf-8 when none is declared or the tree check fails, without writing it into the tree
  // as getXmlBytes does.
  return out.setUtf8(found ? encoding.getString() : "utf-8");
}

void XmlImpl::setEmitXmlDecl(bool on) {
  LockGuard lock(this);
  m_emitXmlDecl = on;
}

// ---- Signatures.

bool findSignatures(XmlImpl& xml, SharedObjectArray& result, LogSink& log) {
  LogContextGuard context(&log, "findSignatures");
  LockGuard lock(&xml);
  if (!xml.assertTree()) return false;
  XmlTreeNode* start = xml.currentNode();
  // Held for the whole walk, so that other threads using this lock cannot change the tree between
  // visits.
  LockGuard treeLock(start->treeInfo());
  bool ok = true;
  // The walk descends into signature elements too.
  xml_walk::breadthFirst(start, [&](XmlTreeNode* n) {
    if (!n->isSignatureElement()) return xml_walk::Visit::kDescend;
    XmlImpl* wrapped = xml.wrapNode(n);
    // On success the array takes over the new object's reference; if append fails it is dropped
    // here. Objects added before a failure stay in result although the function returns false.
    if (!wrapped || !result.append(wrapped)) {
      if (wrapped) wrapped->decRef();
      ok = false;
      return xml_walk::Visit::kStop;
    }
    return xml_walk::Visit::kDescend;
  });
  return ok;
}
