#pragma once
// The XML class: a cursor on one node (the current node) of an XML tree.
// Several objects may stand on nodes of one tree; each holds one handle on
// its node, and the tree lives while any handle does.
//
// The class is public itself: its UpperCamelCase methods run in the
// toolkit's public frame (XmlCall: the object's lock, the log cleared, a
// context named after the method, the version lines, the tree check, the
// tree's lock); the lowerCamelCase ones are silent or write to the
// caller's log. Locks are taken object first, tree second.
#include <cstdint>

#include "toolkit/core/impl_base.h"
#include "toolkit/xml/xml_tree.h"

class ByteBuffer;
class CharBuilder;
class LogSink;
class MultiString;
class SharedObjectArray;

class XmlImpl : public ImplBase {
 public:
  static constexpr std::uint32_t kMagic = 0x11bbdce9u;
  static constexpr std::int32_t kClassId = 25;

  // A new object on a new root "unnamed"; null when memory runs out.
  static XmlImpl* create();
  XmlImpl();
  // Stands on the source's current node with a handle of its own.
  explicit XmlImpl(XmlImpl& source);
  XmlImpl& operator=(const XmlImpl&) = delete;
  ~XmlImpl() override;

  // A new object on node of this tree (on a new root of its own when the
  // node is null or dead); it copies emitXmlDecl.
  XmlImpl* wrapNode(XmlTreeNode* node);
  // This object releases its tree and takes the other's current node and
  // handle; the other is left without a node.
  bool adoptTree(XmlImpl& other);
  void releaseTree();
  // True when the current node is set and alive; a dead one is replaced by
  // an empty document ("rroot") and the call fails once.
  bool checkTree(LogSink& log);
  bool assertTree();
  XmlTreeNode* currentNode() const { return m_tree; }
  XmlTreeInfo* treeInfo() const { return m_tree ? m_tree->treeInfo() : nullptr; }

  // ---- Public methods.
  bool Clear();
  // A short text (under 100 bytes, no '<') ending in ".xml" in any case
  // names a file; every other text is XML.
  bool LoadXml(MultiString& text);
  // These parse their text as XML only.
  bool LoadXml2(MultiString& text, bool autoTrim);
  bool LoadSb(MultiString& text, bool autoTrim);
  // The bytes as they are, without charset conversion.
  bool LoadBd(const ByteBuffer& bytes, bool autoTrim);
  bool LoadXmlFile(MultiString& path);
  bool LoadXmlFile2(MultiString& path, bool autoTrim);
  bool GetXml(MultiString& out);
  // Appends to the builder.
  bool GetXmlSb(MultiString& builder);
  // The XML in the declared encoding, appended.
  bool GetXmlBd(ByteBuffer& out);
  bool SaveXml(MultiString& path);
  bool VexmoorPath(MultiString& path, MultiString& out);

  bool toText(MultiString& out) override;

  // ---- Internal loading and output (the caller's log). loadXml parses
  // its text as XML and never opens a file: components hand it data from
  // peers.
  bool loadXml(const CharBuilder& text, bool autoTrim, LogSink& log);
  bool loadXmlFile(const char* path, bool autoTrim, LogSink& log);
  bool getXml(bool compact, CharBuilder& out, LogSink& log);
  bool getXmlNoDecl(CharBuilder& out);
  bool getXmlBytes(ByteBuffer& out);
  bool saveXml(const char* path, LogSink& log);

  bool setEncoding(const char* name);
  bool getEncoding(MultiString& out);
  std::int32_t getI() const { return m_i; }
  std::int32_t getJ() const { return m_j; }
  std::int32_t getK() const { return m_k; }
  void setI(std::int32_t v) { m_i = v; }
  void setJ(std::int32_t v) { m_j = v; }
  void setK(std::int32_t v) { m_k = v; }
  bool getEmitXmlDecl() const { return m_emitXmlDecl; }
  void setEmitXmlDecl(bool on);

  // ---- Paths (xml_path.cpp). The walkers take no lock: their callers
  // hold the object's and the tree's.
  //
  // Walks the "|"-separated steps from the current node. In return-command
  // mode the last step is copied to returnCommand instead of walked; in
  // creation mode missing children are made. Null when a step fails.
  XmlTreeNode* navigatePath(const char* path, bool returnCommandMode, bool create, CharBuilder& returnCommand,
                            LogSink& log);
  // A path whose last step is a return command: "*" content, "$" move
  // there, "(name)" an attribute value, empty nothing.
  bool vexmoorPath(const char* path, MultiString& out, LogSink& log);
  // The node whose children the final tag of a tag path names.
  XmlTreeNode* splitTagPath(XmlTreeNode* start, CharBuilder& tagPath, CharBuilder& finalTag, LogSink& log);
  // A single tag (no '|' or '['), else a path expression without creation.
  XmlTreeNode* findChildNode(const char* tagPath, LogSink& log);

  // ---- Navigation (xml_impl_navigation.cpp). A name ending in 2 moves the
  // current node there (the new handle taken before the old one is given
  // back) and says whether it did; the same name without 2 returns a new
  // object on the node, owned by the caller, or null.
  bool GetChild2(std::int32_t index);
  XmlImpl* GetChild(std::int32_t index);
  bool FirstChild2();
  XmlImpl* FirstChild();
  bool LastChild2();
  XmlImpl* LastChild();
  bool NextSibling2();
  XmlImpl* NextSibling();
  bool PreviousSibling2();
  XmlImpl* PreviousSibling();
  bool GetParent2();
  XmlImpl* GetParent();
  void GetRoot2();
  XmlImpl* GetRoot();
  XmlImpl* GetSelf();
  XmlImpl* GetChildExact(const char* tag, const char* content);
  // The state is a stack of child indexes joined by '|' ("" when no walk
  // is under way): a pre-order walk of the descendants of the node where
  // it began.
  bool NextInTraversal2(MultiString& state);
  void RemoveFromTree();
  XmlImpl* ExtractChildByIndex(std::int32_t index);
  std::int32_t findChildIndex(const char* tagPath);

  bool getChild2(std::int32_t index);
  bool getParent2();
  XmlImpl* getChild(std::int32_t index);
  bool findChild2(const char* tagPath);
  XmlImpl* findChild(const char* tagPath);
  XmlImpl* getChildWithTag(const char* tagPath) { return findChild(tagPath); }
  XmlImpl* getChildWithContent(const char* content);
  XmlImpl* getChildWithAttr(const char* tagPath, const char* attrName, const char* value);
  XmlImpl* getNthChildWithTag(const char* tagPath, std::int32_t n, LogSink& log);
  std::int32_t numChildrenHavingTag(const char* tagPath);
  bool hasChildWithTag(const char* tag);

  // The public lookups over the silent ones. GetNthChildWithTag2 takes a
  // plain tag, not a path; a HasChildWithTag path ending in ']' asks
  // whether the node it addresses exists.
  bool GetNthChildWithTag2(const char* tag, std::int32_t n);
  XmlImpl* GetNthChildWithTag(const char* tagPath, std::int32_t n);
  XmlImpl* GetChildWithTag(const char* tagPath);
  XmlImpl* FindChild(const char* tagPath);
  bool FindChild2(const char* tagPath);
  XmlImpl* GetChildWithContent(const char* content);
  XmlImpl* GetChildWithAttr(const char* tagPath, const char* attrName, const char* value);
  std::int32_t NumChildrenHavingTag(const char* tagPath);
  bool HasChildWithTag(const char* tagPath);

  // ---- Attributes, content and child contents (xml_impl_content.cpp).
  bool AddAttribute(const char* name, const char* value);
  bool addAttribute(const char* name, const char* value);
  bool addAttributeInt(const char* name, std::int32_t value);
  bool addAttributeIntMs(const char* name, std::int32_t value);
  bool RemoveAttribute(const char* name);
  bool removeAttribute(const char* name);
  bool RemoveAllAttributes();
  bool HasAttribute(const char* name);
  bool HasAttrWithValue(const char* name, const char* value);
  bool hasAttrWithValue(const char* name, const char* value);
  bool GetAttrValue(const char* name, MultiString& out);
  bool getAttrValue(const char* name, CharBuilder& out);
  std::int32_t GetAttrValueInt(const char* name);
  std::int32_t getAttrValueInt(const char* name);
  bool GetAttributeName(std::int32_t index, MultiString& out);
  bool GetAttributeValue(std::int32_t index, MultiString& out);
  std::int32_t GetAttributeValueInt(std::int32_t index);
  std::int32_t numAttributes();

  const char* getTag();
  bool setTag(const char* tag);
  bool TagEquals(const char* text);
  bool tagEquals(const char* text);
  // ASCII letters and the bytes 0xE0-0xFE fold to their upper-case forms.
  bool tagEqualsNoCase(const char* text);
  // With the "*:local" rule of any prefix.
  bool tagMatches(const char* text, bool caseInsensitive);
  // The tag up to and including its first ':'; empty without one.
  bool getNamespacePrefix(CharBuilder& out);
  // Against the stored content, the text encoded as it would be stored.
  bool contentEquals(const char* text);
  std::uint32_t contentLength();
  // The entity-decoded content (as set); contentPtr is the stored form.
  bool getContent(CharBuilder& out);
  bool appendContent(CharBuilder& out);
  bool getContentMs(MultiString& out);
  bool setContentMs(MultiString& text);
  const char* contentPtr();
  std::int32_t getContentInt();
  bool setContent(const char* text);
  bool setContentInt(std::int32_t value);
  bool AppendToContent(const char* text);
  bool getCdata();
  bool setCdata(bool on);
  std::int32_t numChildren();
  // The first node breadth-first from this one (itself included) with tag.
  bool TagContent(const char* tag, MultiString& out);

  // Child contents by path expression; nothing is created by the readers.
  bool getChildContent(const char* path, CharBuilder& out, bool append);
  std::int32_t getChildIntValue(const char* path);
  bool getChildBoolValue(const char* path);
  // False when the node is missing; else out says whether the content is
  // exactly "true".
  bool getChildBool(const char* path, bool& out);
  // A plain tag: the first child with it ("*:local" allowed); 0 without.
  std::int32_t getChildIntByTag(const char* tag);
  bool getChildIntByTagOut(const char* tag, std::int32_t& out);
  // The child content decoded from quoted-printable or base64; out is
  // emptied first, false when the node is missing.
  bool getChildContentQp(const char* path, CharBuilder& out);
  bool getChildContentBase64(const char* path, ByteBuffer& out);
  // Out is emptied; the value of the attribute of exactly that name on the
  // node the path reaches. The tree check writes no message.
  bool GetChildAttrValue(const char* path, const char* attrName, MultiString& out);
  bool updateChildContent(const char* path, const char* text);
  bool updateChildContentInt(const char* path, std::int32_t value);
  // "1" or "0".
  bool updateChildContentBool(const char* path, bool value);
  // A new child, even when one of that tag exists; "parent|path|tag" makes
  // the parents that are missing. Blanks in the path become '_'.
  bool NewChild2(const char* tagPath, const char* content);
  bool NewChildInt2(const char* tagPath, std::int32_t value);
  bool newChild2(const char* tagPath, const char* content);
  XmlTreeNode* newChild2Node(const char* tagPath, const char* content, LogSink& log);
  bool newChildBase64(const char* tagPath, const ByteBuffer& bytes);
  bool newChildQp(const char* tagPath, const CharBuilder& bytes);
  bool newChildInt(const char* tagPath, std::int32_t value);
  // "true" or "false".
  bool newChildBool(const char* tagPath, bool value);
  // A new child at the index (clamped to 0..count), its tag taken as it
  // is; a new object on it, or null.
  XmlImpl* insertChildAt(std::int32_t index, const char* tag, const char* content);

  bool GetChildTag(std::int32_t index, MultiString& out);
  bool GetChildContentByIndex(std::int32_t index, MultiString& out);

  // ---- Child contents by index and tag, content tests and the
  // collectors of a subtree (xml_impl_children.cpp).
  bool GetChildContent(std::int32_t index, MultiString& out);
  bool GetChildTagByIndex(std::int32_t index, MultiString& out);
  // Out is emptied; true when the child and its attribute exist.
  bool GetChildAttributeByIndex(std::int32_t childIndex, std::int32_t attrIndex, MultiString& out);
  // Appends the decoded content.
  bool childContentAt(std::int32_t index, CharBuilder& out);
  // Texts owned by the child; "" when there is none.
  const char* childContentPtrAt(std::int32_t index);
  const char* childTagAt(std::int32_t index);
  bool GetChildContent(const char* path, MultiString& out);
  // Appends to the builder.
  bool GetChildContentSb(const char* tagPath, MultiString& builder);
  std::int32_t GetChildIntValue(const char* tagPath);
  bool GetChildBoolValue(const char* tagPath);
  // The first child with the tag ("*:local" allowed); out is emptied.
  bool childAttrValueByName(const char* tag, const char* attrName, CharBuilder& out);
  bool childAttrValueByIndex(const char* tag, std::int32_t attrIndex, CharBuilder& out);
  // Moves the child's stored content out and wipes it from the document.
  bool takeChildContent(const char* tag, CharBuilder& out);

  // Wildcard patterns ('*' any run); a node without content never matches.
  bool ContentMatches(const char* pattern, bool caseSensitive);
  bool ChildContentMatches(const char* tagPath, const char* pattern, bool caseSensitive);
  bool childContentMatches(const char* tag, const char* text);
  bool HasChildWithContent(const char* text);
  // A path ending in ']' tests the node it addresses; any other tests its
  // final tag's children (exact tag).
  bool HasChildWithTagAndContent(const char* tagPath, const char* text);

  // The non-empty contents with the tag ("*" or empty: all), breadth-first
  // from this node, blank-joined with white space folded; below a node
  // tagged as one of the '|'-joined skip tags nothing is taken.
  bool AccumulateTagContent(const char* tag, const char* skipTags, MultiString& out);
  bool accumulateTagContent(const char* tag, const char* skipTags, CharBuilder& out);
  bool accumulateAllContent(CharBuilder& out, const char* skipTags);
  // Every node's content followed by the separator, the last one dropped;
  // appended.
  bool GetAllContent(MultiString& out, char separator);
  // The base64 contents as bytes; a short content of a src="ext" node
  // names one of the external buffers by index.
  bool collectBinaryContent(ByteBuffer& out, const ByteBuffer* const* external, std::int32_t externalCount);

  void UpdateChildContent(const char* tagPath, const char* text);
  void UpdateChildContentInt(const char* tagPath, std::int32_t value);
  // A new child (see newChild2Node) and a new object on it; null when it
  // could not be made. The log may be null.
  XmlImpl* NewChild(const char* tagPath, const char* content);
  XmlImpl* newChild(const char* tagPath, const char* content, LogSink* log);
  // The child the path finds, else a new one made by it.
  XmlImpl* FindOrAddNewChild(const char* tagPath);
  // A path expression from the current node, creating missing elements
  // when asked; "Failed." when it reaches nothing.
  bool UpdateAt(const char* path, bool create, const char* text);
  bool UpdateAttrAt(const char* path, bool create, const char* name, const char* value);
  // -1 when the path reaches nothing.
  std::int32_t NumChildrenAt(const char* path);
  // Insert at an index (see the table of rules in the tests); past the
  // end they append.
  XmlImpl* NewChildBefore(std::int32_t index, const char* tag, const char* content);
  XmlImpl* NewChildAfter(std::int32_t index, const char* tag, const char* content);

  // Integer updates read, add (wrapping at 32 bits) and write back under
  // the tree lock, so two objects on one document lose no increment.
  bool AddToContent(std::int32_t delta);
  bool AddToChildContent(const char* tag, std::int32_t delta);
  bool AddToAttribute(const char* name, std::int32_t delta);
  // Every attribute of the name removed, then one appended last.
  bool UpdateAttribute(const char* name, const char* value);
  bool UpdateAttributeInt(const char* name, std::int32_t value);
  bool AddOrUpdateAttribute(const char* name, const char* value);
  bool addOrUpdateAttributeInt(const char* name, std::int32_t value);
  // Silent forms on the caller's log; a null name fails.
  bool updateAttribute(const char* name, const char* value, LogSink& log);
  bool updateAttributeInt(const char* name, std::int32_t value, LogSink& log);
  // True when the path reached a node, which gets the attribute.
  bool updateAttrAt(const char* path, bool create, const char* name, const char* value, LogSink& log);
  // This node takes the other's tag, content, CDATA flag and attributes;
  // children and positions stay.
  void Copy(XmlImpl& other);

  // ---- Records, scrubbing, style sheets and the properties of the node
  // and its document (xml_impl_document.cpp).
  //
  // From the node the path leads to on through its following siblings: the
  // first whose first child with the final tag has content matching the
  // pattern. Null for a path ending in ']'.
  XmlImpl* FindNextRecord(const char* tagPath, const char* pattern);
  // Moves to the first node breadth-first from this one (itself included),
  // after the other object's node when one is given, with exactly the tag
  // and the content.
  bool SearchForContent2(XmlImpl* after, const char* tag, const char* content);
  // Option words anywhere in the text, in any case (see XmlTreeNode::scrub).
  void Scrub(const char* options);
  // The number of nodes that lost the attribute, or of elements cut out; a
  // removed element an object stands on lives on as a document of its own.
  std::int32_t PruneAttribute(const char* name);
  std::int32_t PruneTag(const char* tag);
  void AddStyleSheet(const char* text);
  // "*" for both removes all; else the entries containing name="value"
  // (either "*": any). The count removed; -1 without a valid node.
  std::int32_t RemoveStyleSheet(const char* attrName, const char* attrValue);
  bool contentIsBase64();

  // ---- Content codings (xml_impl_codings.cpp). The content becomes one
  // RFC 2047 word of the bytes (Q: charset "utf-8" when none is named);
  // empty bytes are refused.
  bool QEncodeContent(const char* charset, const ByteBuffer& bytes);
  bool BEncodeContent(const char* charset, const ByteBuffer& bytes);
  // Appends the content's bytes, its encoded words decoded (the charset is
  // not applied).
  bool DecodeContent(ByteBuffer& out);
  bool DecodeEntities(const char* text, MultiString& out);
  // AES-128-CBC under the password's MD5 with a zero IV, as base64 in
  // 76-character CRLF lines. A node without content is left alone (true).
  // A decryption that fails, a wrong password among its causes when the
  // padding does not check, keeps the encrypted content.
  bool EncryptContent(const char* password);
  bool DecryptContent(const char* password);
  // The bytes, raw-deflated at level 6 and encrypted as above when asked,
  // as base64 in 76-character CRLF lines.
  bool setBinaryContent(const ByteBuffer& bytes, bool compress, bool encrypt, const char* password, LogSink& log);

  bool copyTag(CharBuilder& out);
  bool getTagInto(MultiString& out);
  bool putTag(const char* tag);
  // After the first ':', or the whole tag; before it, or the whole tag.
  bool getTagLocalName(MultiString& out);
  bool getTagPrefix(MultiString& out);
  bool tagLocalNameEquals(const char* text);
  bool tagPrefixEquals(const char* text);
  bool setTagLocalName(const char* name);
  // An empty prefix leaves the local name alone.
  bool setTagPrefix(const char* prefix);
  // A tag path from the root to this node: each step the tag, with "[i]"
  // when the parent has two or more children of that tag. Empty at the root.
  bool getTagPath(MultiString& out);
  bool getDocType(MultiString& out);
  bool setDocType(const char* text);
  std::uint32_t getTreeId();
  bool putEncoding(const char* name) { return setEncoding(name); }
  // standalone="yes" in any case.
  bool getStandalone();
  bool setStandalone(bool on);
  bool getEmitBom();
  bool setEmitBom(bool on);
  bool getEmitCompact();
  bool setEmitCompact(bool on);

  // ---- Removing, swapping and inserting subtrees (xml_impl_subtrees.cpp).
  // A removed subtree that an object still stands in lives on as a
  // document of its own. Operations on two objects lock both objects, then
  // both trees, each pair in one global order.
  void RemoveChild(const char* tagPath);
  void removeChildrenWithTag(const char* tag);
  void RemoveChildByIndex(std::int32_t index);
  void RemoveChildWithContent(const char* content);
  void RemoveAllChildren();
  void removeAllChildren();
  XmlImpl* ExtractChildByName(const char* tagPath, const char* attrName, const char* valuePattern);
  bool SwapNode(XmlImpl& other);
  bool SwapTree(XmlImpl& other);
  bool AddChildTree(XmlImpl& other);
  bool InsertChildTreeBefore(std::int32_t index, XmlImpl& other);
  bool InsertChildTreeAfter(std::int32_t index, XmlImpl& other);
  // The other object's current node with its subtree becomes child index
  // here (negative or past the end: the last child). Refused for this node
  // and its ancestors.
  bool moveSubtreeInto(std::int32_t index, XmlImpl& other, LogSink& log);

 private:
  friend class XmlCall;
  // A public move or lookup: the frame, then the node find() gives.
  template <class Find>
  bool publicMove(const char* method, Find find);
  template <class Find>
  XmlImpl* publicWrap(const char* method, Find find);
  XmlImpl* wrapValid(XmlTreeNode* node);
  bool swapWith(const char* method, XmlImpl& other, bool wholeTree);
  bool moveSubtreePublic(const char* method, std::int32_t index, XmlImpl& other);
  bool childTagPublic(const char* method, std::int32_t index, MultiString& out);
  bool childContentPublic(const char* method, std::int32_t index, MultiString& out);
  // The node a path reaches from the current node (made when asked).
  XmlTreeNode* updateTarget(const char* path, bool create, LogSink& log);
  struct NoTree {};
  // An object without a node, for wrapNode.
  explicit XmlImpl(NoTree);

  // Takes over a parsed root (handle count 0) as this object's document.
  bool installTree(XmlTreeNode* root);
  XmlTreeNode* freshRoot(const char* tag);
  bool moveTo(XmlTreeNode* node);
  bool publicLoad(const char* method, const CharBuilder& text, bool autoTrim, bool fileRule);
  bool publicLoadFile(const char* method, MultiString& path, bool autoTrim);

  std::uint32_t m_magic = kMagic;
  XmlTreeNode* m_tree = nullptr;
  std::int32_t m_i = 0;
  std::int32_t m_j = 0;
  std::int32_t m_k = 0;
  bool m_emitXmlDecl = true;
};

// The signature elements of the object's subtree, each as a new object
// appended to result (which takes the reference).
bool findSignatures(XmlImpl& xml, SharedObjectArray& result, LogSink& log);
