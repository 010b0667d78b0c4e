#pragma once
// The XML parser: text to a tree of XmlTreeNode. It is lenient and never
// fails on malformed text: it builds as much of a tree as the text allows.
// End tags close the current element whatever their name; comments are
// dropped; the declaration, style sheets, other processing instructions and
// DOCTYPE are kept on the tree for writing back. Only the five predefined
// entities and character references in attribute values are decoded;
// content keeps its references as written, and no entity declared in a
// DOCTYPE is ever expanded.
//
// The text ends at its first NUL byte. Every parse returns the root of a
// new tree with a handle count of 0, owned by the caller (delete its
// treeInfo() to free it), or null for an empty text.
#include <cstdint>

#include "toolkit/xml/xml_tree.h"

class ByteBuffer;
class CharBuilder;
class LogSink;

// A read position in a text of bytes [pos, end).
struct XmlCursor {
  const char* pos;
  const char* end;
};

XmlTreeNode* parseXmlDoc(const char* text, std::uint32_t length, LogSink* log, bool autoTrim,
                         bool removeDuplicates, bool lowercaseNames);
XmlTreeNode* parseXmlText(const CharBuilder& text, LogSink* log, bool autoTrim, bool removeDuplicates,
                          bool lowercaseNames);
// The bytes are taken as they are (no charset conversion).
XmlTreeNode* parseXmlBytes(const ByteBuffer& bytes, LogSink* log, bool autoTrim, bool removeDuplicates,
                           bool lowercaseNames);
// readXmlFileUtf8, then parseXmlDoc; null when the file cannot be read or
// is empty.
XmlTreeNode* parseXmlFile(const char* utf8Path, LogSink* log, bool autoTrim, bool removeDuplicates,
                          bool lowercaseNames);
// The whole file, rewritten as utf-8 by its byte-order mark, its zero-byte
// pattern or the encoding its declaration names.
bool readXmlFileUtf8(const char* utf8Path, ByteBuffer& out, LogSink* log);

// The pseudo-attributes of an XML declaration, the cursor just after its
// target name; the cursor ends after the closing ">". A null list is made
// here and deleted again when it stays empty. Returns the list.
XmlAttrList* parseXmlDeclAttrs(XmlCursor& cursor, XmlAttrList* list, LogSink* log);
