#pragma once
// Path reads over the XML form of ASN.1 for the PKCS#7 readers. Each runs
// on its own cursor with a log that keeps nothing, so a path that misses
// writes no line: the reader writes its own. The caller holds the tree's
// lock.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"

class AlgorithmIdentifier;
class XmlImpl;
class XmlTreeNode;

namespace pkcs7xml {

// A new cursor on the node (the caller releases it), or null.
XmlImpl* cursorOn(XmlTreeNode* node);
// An AlgorithmIdentifier filled from the node.
bool loadAlgorithm(AlgorithmIdentifier& alg, XmlTreeNode* node, LogSink& log);
// The SignerInfos SET of the SignedData in the ContentInfo at root (its
// count logged as "numSigners"); null, logged, when the path misses.
XmlTreeNode* signerInfosOf(XmlTreeNode* root, std::int32_t& count, LogSink& log);

// The node the steps reach from `from` (no return command), or null.
XmlTreeNode* nodeAt(XmlTreeNode* from, const char* path);
// The reached node's decoded content appended to out; false when missing.
bool textAt(XmlTreeNode* from, const char* path, CharBuilder& out);
// The child with that tag whose tag="n" attribute is n, or null.
XmlTreeNode* taggedChild(XmlTreeNode* parent, const char* tag, std::int32_t n);
// The node's content as text (decoded), cleared first.
void contentOf(const XmlTreeNode* node, CharBuilder& out);
bool contentIs(const XmlTreeNode* node, const char* text);
// The node with its subtree as XML text (no declaration), cleared first.
bool nodeXml(XmlTreeNode* node, CharBuilder& out);
// Appends the byte content of the node and of every node below it,
// breadth first, each read by the octets rules (octetsFromXml). False on a
// missing external block or content that is not base64.
bool subtreeOctets(XmlTreeNode* node, ObjectArray* external, bool move, ByteBuffer& out, LogSink& log);

}  // namespace pkcs7xml
