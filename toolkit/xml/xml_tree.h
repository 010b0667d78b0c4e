#pragma once
// The in-memory XML document: a tree of XmlTreeNode elements that all point
// at one XmlTreeInfo, which holds what belongs to the document as a whole
// (declaration, style sheets and other processing instructions, DOCTYPE,
// output flags, the tree lock and the count of handles).
//
// The tree is element-only: an element has a tag, optional attributes, one
// optional content text and ordered children. Content is stored in its
// encoded form ("&", "<", ">" as entities) unless the CDATA flag is set, in
// which case it is raw; readers decode the five predefined entities.
//
// Handle counts: every XmlImpl positioned on a node counts one handle on the
// node and on its tree, and a tree is deleted only when its count is 0. So a
// node that someone holds a handle on is never freed under them.
//
// No operation here takes the tree lock except detach: callers hold it.
// No operation recurses: walks follow the parent and sibling links.
#include <cstdint>
#include <new>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"
#include "toolkit/xml/xml_arena.h"
#include "toolkit/xml/xml_attr_list.h"

class ByteBuffer;
class XmlTreeInfo;

class XmlTreeNode : public NonCopyable {
 public:
  static constexpr std::uint8_t kAlive = 206;
  static constexpr std::uint8_t kDead = 49;
  static constexpr std::uint32_t kInlineTagSize = 16;
  static constexpr std::uint32_t kContentStep = 120;

  XmlTreeNode();
  ~XmlTreeNode() override;

  bool isValid() const { return m_validity == kAlive; }

  // ---- Creation. Every creating operation returns null (and leaves
  // nothing behind) when memory runs out.
  static XmlTreeNode* allocate(XmlArena* arena = nullptr);
  // Nodes come from the heap, or from an arena the heap, or from an arena with a reference to it (xml_arena.h).
  static void* operator new(std::size_t n) {
    void* p = xmlArenaAllocate(n, nullptr, true);
    if (!p) throw std::bad_alloc();
    return p;
  }
  static void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return xmlArenaAllocate(n, nullptr, true); }
  static void* operator new(std::size_t n, XmlArena* arena) noexcept { return xmlArenaAllocate(n, arena, true); }
  static void operator delete(void* p) noexcept { xmlArenaFree(p); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { xmlArenaFree(p); }
  static void operator delete(void* p, XmlArena*) noexcept { xmlArenaFree(p); }

  // A node with the tag and a new XmlTreeInfo whose root it is.
  static XmlTreeNode* createRoot(const char* tag);
  static XmlTreeNode* createRootWithContent(const char* tag, const char* content);
  // A null parent makes a new root.
  static XmlTreeNode* appendNewChild(XmlTreeNode* parent, const char* tag);
  // The new child from arena when one is given.
  static XmlTreeNode* appendNewChildN(XmlTreeNode* parent, const char* tag, std::uint32_t n,
                                      XmlArena* arena = nullptr);
  // A tag "before,tag" goes through newChildAfterTag.
  static XmlTreeNode* newChild(XmlTreeNode* parent, const char* tag, const char* content);
  // The part after the first comma is the tag; the child goes right after
  // the first child tagged as the part before it, first when that is "*",
  // last when no child has that tag.
  static XmlTreeNode* newChildAfterTag(XmlTreeNode* parent, const char* beforeAndTag, const char* content);
  // The index is clamped to 0..count.
  static XmlTreeNode* insertNewChildAt(XmlTreeNode* parent, std::int32_t index, const char* tag,
                                       const char* content);
  // Before the first child whose tag sorts after tag (strcmp), or whose tag
  // is equal and whose stored content sorts after content.
  XmlTreeNode* insertChildSorted(const char* tag, const char* content);
  // The first child with the tag and, when attrName is given, that
  // attribute value; else a new sorted child carrying the attribute.
  XmlTreeNode* getOrAddChild(const char* tag, const char* attrName, const char* attrValue);

  // ---- Tag.
  const char* getTag() const;
  bool tagIsInline() const { return m_tagInline != 0; }
  // Keeps only name bytes (see xml_names.h); null is the empty tag.
  bool setTag(const char* text);
  bool setTagN(const char* text, std::uint32_t n);
  bool tagEquals(const char* text) const;
  // Equality, with the "*:local" namespace wildcard.
  bool tagMatches(const char* name, bool caseInsensitive) const;
  void lowercaseTag();
  // Puts "A" before a tag that starts with a digit, '-' or '.'.
  bool prefixNumericTag();
  // Removes every byte that may not stand in a name.
  static void sanitizeName(CharBuilder& name);

  // ---- Content.
  const char* contentPtr() const;
  std::uint32_t contentLength() const;
  bool hasContent() const;
  std::int32_t contentInt() const;
  // Appends the content, decoding the five entities unless CDATA.
  bool appendContentDecoded(CharBuilder& out) const;
  bool appendRawContent(CharBuilder& out) const;
  // Appends the stored form, then zeroes and frees the content.
  bool extractContentWiped(CharBuilder& out);
  // Replace the content; the new text is encoded unless CDATA. A null text
  // empties an existing content.
  bool setContent(const char* text);
  bool setContentN(const char* bytes, std::uint32_t n);
  bool setContentBytes(const ByteBuffer& bytes);
  // Append, encoding only the appended part unless CDATA.
  bool appendContent(const char* text);
  bool appendContentN(const char* bytes, std::uint32_t n);
  // The content buffer, created empty when missing; null when memory runs
  // out.
  CharBuilder* contentSb();
  bool ensureContent();
  bool isCdata() const { return m_cdata != 0; }
  // On: the stored content is decoded; off: encoded again.
  bool setCdata(bool on);
  bool copyContentFrom(const XmlTreeNode& other);
  // Stored content against a text encoded the same way; a node without
  // content equals only a null or empty text.
  bool contentEquals(const char* text, bool caseSensitive) const;
  bool contentMatches(const char* pattern, bool caseSensitive) const;
  bool contentLooksBase64() const;

  // ---- Attributes.
  std::int32_t numAttributes() const;
  bool getAttrName(std::int32_t index, CharBuilder& out) const;
  bool getAttrValueAt(std::int32_t index, CharBuilder& out) const;
  bool getAttrNameValue(std::int32_t index, CharBuilder& name, CharBuilder& value) const;
  bool getAttrValue(const char* name, CharBuilder& out) const;
  bool hasAttribute(const char* name) const;
  bool hasAttrWithValue(const char* name, const char* value) const;
  bool hasAttrPair(const char* name, const char* value) const { return hasAttrWithValue(name, value); }
  bool attrValueMatches(const char* name, bool caseSensitiveName, const char* pattern) const;
  // The name keeps only name bytes and gets "A" in front when it then
  // starts with a digit, '-' or '.'. The list is made on first use with the
  // two flags.
  bool addAttributeSb(const CharBuilder& name, const char* value, std::uint32_t length, bool removeDuplicates,
                      bool lowercaseNames);
  bool addAttribute(const char* name, std::uint32_t nameLength, const char* value, std::uint32_t length,
                    bool removeDuplicates, bool lowercaseNames);
  // Removes every attribute of the name, then appends it (it moves last).
  bool updateAttribute(const char* name, std::uint32_t nameLength, const char* value, std::uint32_t length,
                       bool removeDuplicates, bool lowercaseNames);
  bool removeAttribute(const char* name);
  void removeAllAttributes();
  bool copyAttributesFrom(const XmlTreeNode& other);

  // ---- Children and navigation.
  std::int32_t numChildren() const;
  XmlTreeNode* getChild(std::int32_t index) const;
  XmlTreeNode* firstChild() const { return getChild(0); }
  XmlTreeNode* lastChild() const { return getChild(numChildren() - 1); }
  XmlTreeNode* parent() const { return isValid() ? m_parent : nullptr; }
  XmlTreeNode* nextSibling() const { return isValid() ? m_next : nullptr; }
  XmlTreeNode* previousSibling() const { return isValid() ? m_previous : nullptr; }
  XmlTreeNode* root() const;
  XmlTreeInfo* treeInfo() const { return isValid() ? m_tree : nullptr; }
  std::int32_t indexOfChild(const XmlTreeNode* node) const;
  std::int32_t indexInParent() const;
  // Tags below allow the "*:local" wildcard unless said otherwise.
  XmlTreeNode* getChildWithTag(const char* name, const char* attrName = nullptr,
                               const char* attrValue = nullptr) const;
  XmlTreeNode* getNthChildWithTag(std::int32_t n, const char* name) const;
  std::int32_t indexOfNthChildWithTag(std::int32_t n, const char* name) const;
  std::int32_t numChildrenWithTag(const char* name) const;
  bool hasChildWithTag(const char* name) const { return getChildWithTag(name) != nullptr; }
  XmlTreeNode* getChildWithTagAndAttr(const char* name, const char* attrName, const char* pattern) const;
  // Exact tag; content null is taken as "".
  XmlTreeNode* getNthChildExact(std::int32_t n, const char* tag, const char* content) const;
  XmlTreeNode* getNthChildWithContent(std::int32_t n, const char* text) const;
  bool hasChildWithContent(const char* text) const { return getNthChildWithContent(0, text) != nullptr; }
  bool hasChildWithTagAndContent(const char* tag, const char* text) const;
  // Every child tagged exactly oldTag is renamed; returns how many.
  std::int32_t renameChildrenWithTag(const char* oldTag, const char* newTag);
  // True when this node is on the parent chain of node (not for itself).
  bool isAncestorOf(const XmlTreeNode* node) const;
  std::uint32_t treeId() const;

  // ---- Structure changes.
  // Link a free node (no parent, no tree) as a child; the tree's handle
  // count grows by handles and the node's subtree joins this tree.
  bool appendChildNode(XmlTreeNode* node, std::int32_t handles);
  bool insertChildNodeAt(std::int32_t index, XmlTreeNode* node, std::int32_t handles);
  // Makes this node the root of a new tree of its own. Returns the old tree,
  // or null when the node had no parent or when the old tree had no handle
  // left and deleteTreeIfUnused deleted it.
  XmlTreeInfo* detach(bool deleteTreeIfUnused);
  // Moves the root of another tree under this node; info is left empty for
  // the caller to delete.
  bool appendSubtree(XmlTreeInfo* info);
  bool insertSubtreeAt(std::int32_t index, XmlTreeInfo* info);
  // Each removed child becomes a tree of its own, deleted at once unless a
  // handle stands in it. This node's tree is never deleted here.
  bool removeChildAt(std::int32_t index);
  void removeAllChildren();
  std::int32_t removeChildrenWithTag(const char* name);
  std::int32_t removeChildrenWithContent(const char* text);
  // Exchanges tag, CDATA flag, content and attributes; children stay.
  bool swapNode(XmlTreeNode& other);
  // swapNode, and the two nodes exchange their children as well. Refused
  // when one node is the other or an ancestor of it.
  bool swapTree(XmlTreeNode& other);
  // Rebuilds the children's sibling links from the array order.
  void relinkChildren();
  // Points every node of this subtree at info.
  void setTreeInfo(XmlTreeInfo* info);

  // ---- Whole-subtree operations (xml_tree_search.cpp). Each walks the
  // subtree breadth-first (level by level, document order within a level)
  // starting with this node, with a queue rather than recursion. A search
  // given an after node matches nothing until that node has been visited.
  XmlTreeNode* searchForTag(const XmlTreeNode* after, const char* tag);
  // Exact tag, content by wildcard pattern (case-sensitive).
  XmlTreeNode* searchForContent(const XmlTreeNode* after, const char* tag, const char* pattern);
  XmlTreeNode* searchAllForContent(const XmlTreeNode* after, const char* pattern);
  // Exact tag and exactly that (decoded) content; a node without content
  // does not count.
  XmlTreeNode* searchForExactContent(const XmlTreeNode* after, const char* tag, const char* text);
  // A null tag matches any tag.
  XmlTreeNode* searchForAttribute(const XmlTreeNode* after, const char* tag, const char* attrName,
                                  bool caseSensitiveName, const char* pattern);
  XmlTreeNode* searchForTagAttrContent(const XmlTreeNode* after, const char* tag, const char* attrName,
                                       const char* attrValue, const char* text);
  // This node, then its following siblings: the first whose child tagged
  // tag has content matching the pattern.
  XmlTreeNode* findNextRecord(const char* tag, const char* pattern);
  // Every node's decoded content followed by the separator, the last
  // separator dropped; out is appended to.
  bool getAllContent(CharBuilder& out, char separator);
  // Contents of the nodes tagged tagName ("*" or empty: all), blank
  // separated; the children of a node tagged as one of the "|"-separated
  // exclusions are not visited.
  bool collectContentByTag(const char* tagName, CharBuilder& out, const char* exclusions);
  // Base64 contents as bytes; a short content of a node with src="ext"
  // indexes the external buffers.
  bool collectBinaryContent(ByteBuffer& out, const ByteBuffer* const* external, std::int32_t externalCount);
  // A Signature element (any prefix) with SignedInfo and SignatureValue
  // children.
  bool isSignatureElement() const;
  // Option words, case-insensitive, anywhere in the text: attrtrimends,
  // attrtriminside, contenttrimends, contenttriminside, lowercaseattrs,
  // lowercasetags, removectrl.
  bool scrub(const char* options);
  bool pruneAttribute(const char* name, std::int32_t& count);
  // A matching node is cut out with its subtree (deleted unless a handle
  // stands in it); a node without a parent stays but counts.
  bool pruneTag(const char* tag, std::int32_t& count);
  bool addStyleSheet(const char* text);
  // "*" for both removes all; else the instructions containing
  // name="value" (either side "*" for any). The count removed, -1 for a
  // dead node.
  std::int32_t removeStyleSheet(const char* attrName, const char* attrValue);
  // Stable sorts of the children.
  bool sortByTag(bool ascending, bool caseInsensitive);
  bool sortByAttribute(const char* attrName, bool ascending, bool caseInsensitive);
  bool sortByContent(bool ascending, bool caseInsensitive);
  bool sortRecordsByContent(const char* childTag, bool ascending, bool caseInsensitive);
  bool sortRecordsByContentInt(const char* childTag, bool ascending);
  bool sortRecordsByAttribute(const char* childTag, const char* attrName, bool ascending, bool caseInsensitive);
  bool sortByAttributeInt(const char* attrName, bool ascending);

  // ---- Handles.
  // +1 on the node and, when the tree is valid, on the tree; returns
  // whether the tree's count was raised.
  bool addHandleRef();
  bool releaseHandleRef();
  std::int32_t treeHandleCount() const;
  // The handles of this subtree.
  std::int32_t sumHandleCounts() const;
  // The tree's count equals the sum over all its nodes.
  bool handleCountsConsistent() const;

  // ---- Document flags and declaration (on the node's tree).
  bool setEmitBom(bool on);
  bool getEmitBom() const;
  bool setEmitCompact(bool on);
  bool getEmitCompact() const;
  bool getEncoding(CharBuilder& out, bool& found) const;
  bool getStandalone(CharBuilder& out, bool& found) const;
  // Adds version="1.0" when missing, then replaces the attribute (a null
  // value only removes it).
  bool setEncoding(const char* name);
  bool setStandalone(const char* text);
  bool ensureEncoding(const char* name);
  bool ensureVersion();

  // ---- Output (xml_serializer.cpp). Appends the node and its subtree;
  // the prolog comes first when the node is its tree's root.
  void emitXml(bool compact, CharBuilder& out, std::int32_t index, std::int32_t depth, bool noDeclaration);
  // True when the element was written whole as an empty element.
  bool emitStartTag(bool compact, CharBuilder& out, std::int32_t depth) const;
  void emitContent(CharBuilder& out) const;
  void emitEndTag(bool compact, CharBuilder& out, std::int32_t depth) const;

 private:
  friend class XmlTreeInfo;
  friend class XmlParser;

  XmlTreeNode* kid(std::int32_t i) const {
    return static_cast<std::uint32_t>(i) < static_cast<std::uint32_t>(m_kidCount) ? m_kids[i] : nullptr;
  }
  void freeKids();
  // Content builders come from the heap or an arena (xml_arena.h), so they
  // go only through these.
  static CharBuilder* newContent(XmlArena* arena);
  static void freeContent(CharBuilder*& content);
  bool storeTag(const char* sanitized, std::uint32_t n);
  void releaseTag();
  // A grown children list comes from arena when one is given.
  bool linkChild(std::int32_t index, XmlTreeNode* node, XmlArena* arena = nullptr);
  void unlinkFromParent(std::int32_t index);
  // Unlinks child i and makes it the root of a new tree; null when there is
  // no such child or memory runs out.
  XmlTreeInfo* splitChildAt(std::int32_t index);
  bool detachChildAt(std::int32_t index);
  // Removes the children that match (all of them for a null match).
  std::int32_t removeChildrenWhere(bool (*match)(const XmlTreeNode& child, const char* arg), const char* arg);
  bool treeValid() const;
  XmlAttrList* attributeList(bool removeDuplicates, bool lowercaseNames);
  bool declarationValue(const char* name, CharBuilder& out, bool& found) const;
  bool setDeclarationValue(const char* name, const char* value);
  void writeProlog(bool compact, CharBuilder& out, bool noDeclaration);
  bool sortChildren(std::int32_t mode, bool ascending, bool caseInsensitive, const char* attrName,
                    const char* childTag);

  CharBuilder* m_content = nullptr;
  XmlTreeInfo* m_tree = nullptr;
  union {
    char inlineText[kInlineTagSize];
    char* heapText;
  } m_tag;
  std::uint8_t m_tagInline = 1;
  std::uint8_t m_cdata = 0;
  std::int32_t m_handles = 0;
  XmlAttrList* m_attributes = nullptr;
  // The children in document order; freed when the last one goes.
  XmlTreeNode** m_kids = nullptr;
  std::int32_t m_kidCount = 0;
  std::int32_t m_kidCapacity = 0;
  XmlTreeNode* m_parent = nullptr;
  XmlTreeNode* m_next = nullptr;
  XmlTreeNode* m_previous = nullptr;
  std::uint8_t m_validity = kAlive;
};

// The sort keys of the children sorts; mode 100 tag, 101 attribute, 102
// content, 103 a child's content, 104 the same as an integer, 105 a child's
// attribute, 1010 an attribute as an integer.
class XmlSortComparator : public SortComparator {
 public:
  std::int32_t compare(std::int32_t mode, const void* a, const void* b) override;

  std::uint8_t caseInsensitive = 1;
  std::uint8_t ascending = 1;
  const char* attrName = nullptr;
  const char* childTag = nullptr;
};

class XmlTreeInfo : public ObjectBase, public CriticalSection {
 public:
  static constexpr std::uint8_t kAlive = 206;
  static constexpr std::uint8_t kDead = 49;

  XmlTreeInfo();
  // Deletes every node reachable from the root.
  ~XmlTreeInfo() override;
  XmlTreeInfo(const XmlTreeInfo&) = delete;
  XmlTreeInfo& operator=(const XmlTreeInfo&) = delete;

  static XmlTreeInfo* allocate();

  bool isValid() const { return m_validity == kAlive; }
  void deleteAllNodes();
  // Each style-sheet instruction followed by CR LF.
  void emitStyleSheets(CharBuilder& out) const;

  std::uint8_t emitBom = 0;
  std::uint8_t emitCompact = 0;
  XmlTreeNode* root = nullptr;
  // The pseudo-attributes of the XML declaration, in document order.
  XmlAttrList declaration;
  // Each a whole xml-stylesheet instruction, "<?" through ">".
  CharBuilderArray styleSheets;
  // Every other instruction, "<?" through "?>", each followed by LF.
  CharBuilder processingInstructions;
  // Every document type declaration, each followed by LF.
  CharBuilder doctype;
  std::uint32_t treeId;
  std::int32_t handleCount = 0;
  // The blocks of the parse that made this tree (one reference), or null.
  XmlArena* arena = nullptr;

 private:
  std::uint8_t m_validity = kAlive;
};
