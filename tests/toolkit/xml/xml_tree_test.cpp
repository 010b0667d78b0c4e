/*
 * Checks nodes and the links between them: tags, content, attributes, placing and finding
 * children, and which tree a node belongs to after removals, detaches, moves and swaps. Most tests
 * change a small tree and compare it with the one-line text of describe. A Tree holder deletes its
 * tree at the end of the scope. A part cut off by a removal survives only if a handle stands
 * inside it; it then has its own XmlTreeInfo, which the test deletes or moves under another node.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/toolkit/core/hook_watch.h"
#include "tests/toolkit/xml/xml_test_support.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/xml/xml_tree.h"

using xmltest::describe;
using xmltest::parse;
using xmltest::str;
using xmltest::Tree;

namespace {

bool addAttr(XmlTreeNode* n, const char* name, const char* value) {
  return n->addAttribute(name, static_cast<std::uint32_t>(std::strlen(name)), value,
                         static_cast<std::uint32_t>(std::strlen(value)), false, false);
}

TEST(XmlTree, TagsInlineUpTo15BytesAndFiltered) {
  struct Case {
    const char* set;
    const char* stored;
    bool inlined;
  } cases[] = {
      {"abcdefghijklmno", "abcdefghijklmno", true},
      {"abcdefghijklmnop", "abcdefghijklmnop", false},
      {"a b<c>", "abc", true},
      {"p:x-y.z_w!1", "p:x-y.z_w!1", true},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},
      {"\"'&=/\t?", "", true},
      {nullptr, "", true},
      {"a b c d e f g h i j k l m n o p", "abcdefghijklmnop", false},
  };
  Tree tree(XmlTreeNode::createRoot("r"));
  // One node takes all rows in turn, so its tag keeps moving between inline and heap storage. The
  // length after filtering decides: the last row has 31 bytes, of which 16 letters remain, one
  // more than fits inline. A null tag, or one with nothing left, is stored as empty and still
  // returns true.
  for (const Case& c : cases) {
    ASSERT_TRUE(tree->setTag(c.set));
    EXPECT_STREQ(tree->getTag(), c.stored) << (c.set ? c.set : "null");
    EXPECT_EQ(tree->tagIsInline(), c.inlined) << c.stored;
  }
  // Heap, then short, then heap again: nothing leaks (checked under ASan).
  ASSERT_TRUE(tree->setTag("a-rather-long-tag-name"));
  ASSERT_TRUE(tree->setTag("s"));
  ASSERT_TRUE(tree->setTag("another-long-tag-name"));
  EXPECT_STREQ(tree->getTag(), "another-long-tag-name");
  tree->setTag("Tag\xC4\xD7");
  tree->lowercaseTag();
  EXPECT_STREQ(tree->getTag(), "tag\xE4\xF7");
  tree->setTag("9lives");
  tree->prefixNumericTag();
  EXPECT_STREQ(tree->getTag(), "A9lives");
}

TEST(XmlTree, TagMatchingAndTheNamespaceWildcard) {
  struct Case {
    const char* tag;
    const char* name;
    bool ignoreCase;
    bool matches;
  } cases[] = {
      {"item", "item", false, true},      {"item", "Item", false, false},  {"item", "Item", true, true},
      {"p:item", "*:item", false, true},  {"item", "*:item", false, true}, {"itemx", "*:item", false, false},
      {"a:b:item", "*:item", false, false}, {"a:b:item", "*:b:item", false, true},
      {"p:item", "item", false, false},   {"P:ITEM", "*:item", true, true}, {"", "*:", false, true},
      {"p:", "*:", false, true},          {"x", "*", false, false},
  };
  // What follows the star and colon is compared with the whole tag or with the part after the
  // tag's first colon. So a:b:item fails for *:item, since b:item is left, and passes for
  // *:b:item. A star alone is no wildcard here.
  for (const Case& c : cases) {
    Tree tree(XmlTreeNode::createRoot(c.tag));
    EXPECT_EQ(tree->tagMatches(c.name, c.ignoreCase), c.matches) << c.tag << " ~ " << c.name;
  }
  Tree tree(parse("<r><item/><x/><p:item/><itemx/><q:item/><a:b:item/></r>"));
  EXPECT_EQ(tree->numChildrenWithTag("*:item"), 3);
  EXPECT_STREQ(tree->getNthChildWithTag(1, "*:item")->getTag(), "p:item");
  // The matches sit at child positions 0, 2 and 4. Counting starts at 0, so match 2 is the third,
  // and the result is its position among all children.
  EXPECT_EQ(tree->indexOfNthChildWithTag(2, "*:item"), 4);
  EXPECT_EQ(tree->getNthChildWithTag(3, "*:item"), nullptr);
  EXPECT_EQ(tree->indexOfNthChildWithTag(-1, "*:item"), -1);
  EXPECT_TRUE(tree->hasChildWithTag("*:item"));
  EXPECT_FALSE(tree->hasChildWithTag("*:y"));
}

TEST(XmlTree, NewChildPlacement) {
  struct Case {
    const char* tag;
    const char* after;
  } cases[] = {
      {"*,first", "r(first a b c)"},
      {"missing,last", "r(a b c last)"},
      {"b,new", "r(a b new c)"},
      {"c,end", "r(a b c end)"},
      {",odd", "r(a b c odd)"},
      {"plain", "r(a b c plain)"},
  };
  // Text before a comma names the sibling after which the new child goes, and a star there means
  // the front. If no such sibling exists or the name is empty, the child goes to the end, as it
  // does without a comma.
  for (const Case& c : cases) {
    Tree tree(parse("<r><a/><b/><c/></r>"));
    XmlTreeNode* child = XmlTreeNode::newChild(tree.get(), c.tag, nullptr);
    ASSERT_NE(child, nullptr) << c.tag;
    EXPECT_EQ(describe(tree.get()), c.after) << c.tag;
    EXPECT_EQ(child->parent(), tree.get());
    EXPECT_EQ(child->treeId(), tree->treeId());
  }
  Tree tree(parse("<r><a/><b/></r>"));
  // Positions out of range are clamped: -5 goes to the front and 99 to the end. That leaves lo a b
  // hi, where position 2 falls between a and b.
  XmlTreeNode::insertNewChildAt(tree.get(), -5, "lo", "1");
  XmlTreeNode::insertNewChildAt(tree.get(), 99, "hi", "2");
  XmlTreeNode::insertNewChildAt(tree.get(), 2, "mid", nullptr);
  EXPECT_EQ(describe(tree.get()), "r(lo{1} a mid b hi{2})");
  // With no parent, newChild makes the root of a new tree and drops the part before the comma. The
  // holder takes this root over.
  Tree root(XmlTreeNode::newChild(nullptr, "x,top", "c&d"));
  EXPECT_EQ(describe(root.get()), "top{c&amp;d}");
  EXPECT_EQ(root->root(), root.get());
}

TEST(XmlTree, SortedInsertionAndGetOrAdd) {
  Tree tree(XmlTreeNode::createRoot("r"));
  const char* items[][2] = {{"b", "2"}, {"a", "9"}, {"b", "1"}, {"c", nullptr}, {"b", "3"}, {"a", "0"}};
  // Children are ordered by tag and then by content, so b with 1 goes ahead of the b with 2
  // already there, and a with 0 ahead of a with 9.
  for (auto& item : items) ASSERT_NE(tree->insertChildSorted(item[0], item[1]), nullptr);
  EXPECT_EQ(describe(tree.get()), "r(a{0} a{9} b{1} b{2} b{3} c)");
  XmlTreeNode* found = tree->getOrAddChild("b", nullptr, nullptr);
  EXPECT_EQ(found, tree->getChild(2));
  // The existing b elements have no id, so a seventh child is made. It has no content and lands
  // ahead of the b with 1, at position 2.
  XmlTreeNode* added = tree->getOrAddChild("b", "id", "7");
  EXPECT_TRUE(added->hasAttrWithValue("id", "7"));
  EXPECT_EQ(tree->getOrAddChild("b", "id", "7"), added);
  EXPECT_EQ(tree->numChildren(), 7);
  EXPECT_EQ(tree->indexOfChild(added), 2);
  EXPECT_EQ(added->indexInParent(), 2);
  EXPECT_EQ(tree->indexOfChild(tree.get()), -1);
}

TEST(XmlTree, ContentIsStoredEncoded) {
  Tree tree(XmlTreeNode::createRoot("r"));
  ASSERT_TRUE(tree->setContent("a<b&c>"));
  EXPECT_STREQ(tree->contentPtr(), "a&lt;b&amp;c&gt;");
  CharBuilder out;
  tree->appendContentDecoded(out);
  EXPECT_EQ(str(out), "a<b&c>");
  EXPECT_TRUE(tree->contentEquals("a<b&c>", true));
  // The flag means case-sensitive here, the opposite of the ignoreCase argument of tagMatches.
  // Comparisons and patterns work on the decoded text.
  EXPECT_TRUE(tree->contentEquals("A<B&C>", false));
  EXPECT_TRUE(tree->contentMatches("a<*>", true));
  ASSERT_TRUE(tree->appendContent("&"));
  EXPECT_STREQ(tree->contentPtr(), "a&lt;b&amp;c&gt;&amp;");

  // Switching CDATA on decodes, off encodes again.
  ASSERT_TRUE(tree->setCdata(true));
  EXPECT_STREQ(tree->contentPtr(), "a<b&c>&");
  ASSERT_TRUE(tree->setContent("x<y"));
  EXPECT_STREQ(tree->contentPtr(), "x<y");
  out.clear();
  tree->appendContentDecoded(out);
  EXPECT_EQ(str(out), "x<y");
  EXPECT_TRUE(tree->contentEquals("x<y", true));
  ASSERT_TRUE(tree->setCdata(false));
  EXPECT_STREQ(tree->contentPtr(), "x&lt;y");

  // Null empties, absence differs from emptiness only to the wildcard.
  ASSERT_TRUE(tree->setContent(nullptr));
  EXPECT_FALSE(tree->hasContent());
  // A star needs content to be present, even if empty. setContent with null leaves it present,
  // while a node that never had any fails the same test below, as does one emptied by
  // extractContentWiped.
  EXPECT_TRUE(tree->contentMatches("*", true));
  Tree bare(XmlTreeNode::createRoot("b"));
  EXPECT_FALSE(bare->contentMatches("*", true));
  EXPECT_TRUE(bare->contentEquals(nullptr, true));
  EXPECT_TRUE(bare->contentEquals("", true));
  EXPECT_FALSE(bare->contentEquals("x", true));
  EXPECT_EQ(bare->contentInt(), 0);

  ByteBuffer bytes;
  bytes.appendStr("42");
  ASSERT_TRUE(bare->setContentBytes(bytes));
  EXPECT_EQ(bare->contentInt(), 42);
  ASSERT_TRUE(bare->setContentN("12345", 3));
  EXPECT_STREQ(bare->contentPtr(), "123");
  out.clear();
  ASSERT_TRUE(bare->extractContentWiped(out));
  EXPECT_EQ(str(out), "123");
  EXPECT_FALSE(bare->contentMatches("*", true));

  tree->setContent("t&u");
  // The stored form is copied as it is; encoding it again would encode the ampersand twice.
  bare->copyContentFrom(*tree.get());
  EXPECT_STREQ(bare->contentPtr(), "t&amp;u");
  Tree none(XmlTreeNode::createRoot("n"));
  bare->copyContentFrom(*none.get());
  EXPECT_FALSE(bare->contentMatches("*", true));
}

TEST(XmlTree, ContentLooksBase64) {
  struct Case {
    const char* content;
    bool base64;
  } cases[] = {
      {"QUJD", true},       {"QU Jh\r\nYmM=", true}, {"YQ==", true},  {"YQ==\r\n", true}, {"YQ=a", false},
      {"QUJD!", false},     {"a-b", false},          {"", false},
  };
  // White space is skipped, also after the padding. YQ=a fails because a letter follows an equals
  // sign, and empty content does not count as Base64.
  for (const Case& c : cases) {
    Tree tree(XmlTreeNode::createRoot("r"));
    tree->setContent(c.content);
    EXPECT_EQ(tree->contentLooksBase64(), c.base64) << c.content;
  }
}

TEST(XmlTree, AttributesThroughTheNode) {
  Tree tree(XmlTreeNode::createRoot("r"));
  // Names are filtered, and one starting with a digit or a dash gets an A in front. If nothing is
  // left of the name, no attribute is added and the call still returns true.
  ASSERT_TRUE(addAttr(tree.get(), "1st", "a"));
  ASSERT_TRUE(addAttr(tree.get(), "x y", "b"));
  ASSERT_TRUE(addAttr(tree.get(), "-d", "c"));
  ASSERT_TRUE(addAttr(tree.get(), "", "ignored"));
  ASSERT_TRUE(addAttr(tree.get(), "<>", "ignored"));
  EXPECT_EQ(describe(tree.get()), "r[A1st=a,xy=b,A-d=c]");
  // An update also moves the attribute to the end, so A1st goes from first to last, and an index
  // kept across an update may name another attribute. The next update shows that 1st leads to the
  // same stored name.
  ASSERT_TRUE(tree->updateAttribute("A1st", 4, "z", 1, false, false));
  EXPECT_EQ(describe(tree.get()), "r[xy=b,A-d=c,A1st=z]");
  ASSERT_TRUE(tree->updateAttribute("1st", 3, "w", 1, false, false));
  EXPECT_EQ(describe(tree.get()), "r[xy=b,A-d=c,A1st=w]");
  EXPECT_TRUE(tree->hasAttribute("xy"));
  EXPECT_TRUE(tree->hasAttrPair("xy", "b"));
  EXPECT_FALSE(tree->hasAttrWithValue("xy", "B"));
  EXPECT_TRUE(tree->attrValueMatches("XY", false, "*"));
  EXPECT_FALSE(tree->attrValueMatches("XY", true, "*"));
  CharBuilder v, n;
  EXPECT_TRUE(tree->getAttrValue("A-d", v));
  EXPECT_EQ(str(v), "c");
  EXPECT_FALSE(tree->getAttrValue("nope", v));
  EXPECT_TRUE(tree->getAttrNameValue(2, n, v));
  EXPECT_EQ(str(n) + "=" + str(v), "A1st=w");
  EXPECT_FALSE(tree->getAttrName(3, n));
  EXPECT_TRUE(tree->removeAttribute("xy"));
  EXPECT_FALSE(tree->removeAttribute("xy"));

  Tree copy(XmlTreeNode::createRoot("c"));
  addAttr(copy.get(), "old", "1");
  ASSERT_TRUE(copy->copyAttributesFrom(*tree.get()));
  EXPECT_EQ(describe(copy.get()), "c[A-d=c,A1st=w]");
  copy->removeAllAttributes();
  EXPECT_EQ(copy->numAttributes(), 0);

  CharBuilder dup("K");
  // With both flags on, K is stored as k, and the second call replaces the first value instead of
  // adding a second k.
  ASSERT_TRUE(copy->addAttributeSb(dup, "1", 1, true, true));
  ASSERT_TRUE(copy->addAttributeSb(dup, "2", 1, true, true));
  EXPECT_EQ(describe(copy.get()), "c[k=2]");
}

TEST(XmlTree, ChildLookups) {
  Tree tree(parse("<r><a id='1'>x</a><b id='2'>y</b><a id='3'>y</a><a>&lt;</a></r>"));
  EXPECT_EQ(tree->getChildWithTag("a", "id", "3"), tree->getChild(2));
  EXPECT_EQ(tree->getChildWithTag("a", "id", "9"), nullptr);
  EXPECT_EQ(tree->getChildWithTagAndAttr("a", "id", "[3]*"), nullptr);
  EXPECT_EQ(tree->getChildWithTagAndAttr("*:a", "id", "3*"), tree->getChild(2));
  // The number counts matches of tag and content together, from 0. There is one a with y, so
  // number 1 finds nothing and number 0 finds child 2.
  EXPECT_EQ(tree->getNthChildExact(1, "a", "y"), nullptr);
  EXPECT_EQ(tree->getNthChildExact(0, "a", "y"), tree->getChild(2));
  EXPECT_EQ(tree->getNthChildExact(0, "a", "<"), tree->getChild(3));
  EXPECT_EQ(tree->getNthChildWithContent(1, "y"), tree->getChild(2));
  EXPECT_TRUE(tree->hasChildWithContent("x"));
  EXPECT_TRUE(tree->hasChildWithTagAndContent("b", "y"));
  EXPECT_FALSE(tree->hasChildWithTagAndContent("b", "x"));
  EXPECT_EQ(tree->renameChildrenWithTag("a", "z"), 3);
  EXPECT_EQ(describe(tree.get()), "r(z[id=1]{x} b[id=2]{y} z[id=3]{y} z{&lt;})");
  EXPECT_EQ(tree->firstChild()->nextSibling(), tree->getChild(1));
  EXPECT_EQ(tree->lastChild()->previousSibling(), tree->getChild(2));
  EXPECT_EQ(tree->getChild(4), nullptr);
  EXPECT_EQ(tree->getChild(-1), nullptr);
  EXPECT_TRUE(tree->isAncestorOf(tree->getChild(1)));
  EXPECT_FALSE(tree->getChild(1)->isAncestorOf(tree.get()));
  EXPECT_FALSE(tree->isAncestorOf(tree.get()));
}

TEST(XmlTree, RemovalDeletesUnheldSubtreesAndKeepsHeldOnes) {
  Tree tree(parse("<r><a><a1/><a2><deep/></a2></a><b/><c>t</c><c>t</c><d/></r>"));
  ASSERT_TRUE(tree->addHandleRef());
  XmlTreeNode* deep = tree->getChild(0)->getChild(1)->getChild(0);
  ASSERT_TRUE(deep->addHandleRef());
  ASSERT_TRUE(deep->addHandleRef());
  EXPECT_EQ(tree->treeHandleCount(), 3);

  // Held inside: a lives on as a tree of its own with the two handles.
  XmlTreeNode* a = tree->getChild(0);
  // Handles standing in the cut part leave the count with it, so 3 splits into 1 here and 2 for a.
  ASSERT_TRUE(tree->removeChildAt(0));
  EXPECT_EQ(tree->treeHandleCount(), 1);
  EXPECT_TRUE(tree->handleCountsConsistent());
  EXPECT_EQ(a->parent(), nullptr);
  EXPECT_EQ(a->nextSibling(), nullptr);
  EXPECT_EQ(a->previousSibling(), nullptr);
  EXPECT_EQ(deep->root(), a);
  EXPECT_EQ(a->treeHandleCount(), 2);
  EXPECT_TRUE(a->handleCountsConsistent());
  EXPECT_NE(a->treeId(), tree->treeId());

  // Not held: gone at once (ASan would see a leak or a stale read).
  EXPECT_EQ(tree->removeChildrenWithContent("t"), 2);
  EXPECT_EQ(tree->removeChildrenWithTag("b"), 1);
  EXPECT_EQ(describe(tree.get()), "r(d)");
  EXPECT_FALSE(tree->removeChildAt(5));
  tree->removeAllChildren();
  EXPECT_EQ(tree->numChildren(), 0);
  EXPECT_EQ(xmltest::emit(tree.get(), true, true), "<r/>");

  // The holder no longer reaches a, so the test deletes this tree itself. releaseHandleRef deletes
  // nothing: the count is still read through a after it has dropped to 0.
  XmlTreeInfo* held = a->treeInfo();
  deep->releaseHandleRef();
  deep->releaseHandleRef();
  EXPECT_EQ(a->treeHandleCount(), 0);
  delete held;
  tree->releaseHandleRef();
}

TEST(XmlTree, DetachMakesANewTree) {
  Tree tree(parse("<r><a><b/></a><c/></r>"));
  XmlTreeNode* a = tree->getChild(0);
  XmlTreeNode* b = a->getChild(0);
  ASSERT_TRUE(tree->addHandleRef());
  ASSERT_TRUE(b->addHandleRef());
  EXPECT_EQ(tree->detach(true), nullptr);
  // The old tree is returned because the handle on its root keeps it alive. The handle on b moves
  // with a, which leaves one handle in each tree.
  XmlTreeInfo* old = a->detach(true);
  EXPECT_EQ(old, tree->treeInfo());
  EXPECT_EQ(tree->treeHandleCount(), 1);
  EXPECT_EQ(a->treeHandleCount(), 1);
  EXPECT_EQ(b->root(), a);
  EXPECT_EQ(tree->firstChild()->previousSibling(), nullptr);
  EXPECT_EQ(describe(tree.get()), "r(c)");

  // The last handle of the old tree goes with the detached node: the old
  // tree is deleted, and only the new one is left to free.
  XmlTreeNode* other = parse("<o><p/></o>");
  XmlTreeNode* p = other->getChild(0);
  ASSERT_TRUE(p->addHandleRef());
  // Null from the root above meant that nothing was detached; here it means that the old tree is
  // gone, since p held its only handle. The pointer other is stale from now on.
  EXPECT_EQ(p->detach(true), nullptr);

  // Moving a detached tree under another node, and a free node.
  XmlTreeInfo* aInfo = a->treeInfo();
  // The nodes move over together with their handles, and only the empty XmlTreeInfo is left for
  // the caller to delete. Its root is null by then, so the delete takes none of the moved nodes
  // along.
  ASSERT_TRUE(tree->insertSubtreeAt(0, aInfo));
  EXPECT_EQ(aInfo->root, nullptr);
  delete aInfo;
  EXPECT_EQ(describe(tree.get()), "r(a(b) c)");
  EXPECT_EQ(tree->treeHandleCount(), 2);
  EXPECT_TRUE(tree->handleCountsConsistent());
  EXPECT_EQ(b->root(), tree.get());

  XmlTreeNode* pInfoRoot = p;
  XmlTreeInfo* pInfo = p->treeInfo();
  ASSERT_TRUE(tree->getChild(1)->appendSubtree(pInfo));
  delete pInfo;
  EXPECT_EQ(pInfoRoot->root(), tree.get());
  EXPECT_EQ(tree->treeHandleCount(), 3);

  XmlTreeNode* free = XmlTreeNode::allocate();
  free->setTag("f");
  ASSERT_TRUE(tree->appendChildNode(free, 0));
  EXPECT_EQ(describe(tree.get()), "r(a(b) c(p) f)");
  EXPECT_TRUE(tree->handleCountsConsistent());

  // Refusals: a node that has a tree or parent, itself, null, an ancestor.
  HookWatch hooks;
  // Each of the five refused calls returns false, leaves the tree as it was and reports one
  // invalid use to the hook.
  EXPECT_FALSE(tree->appendChildNode(b, 0));
  EXPECT_FALSE(tree->appendChildNode(tree.get(), 0));
  EXPECT_FALSE(tree->appendChildNode(nullptr, 0));
  EXPECT_FALSE(tree->appendSubtree(tree->treeInfo()));
  EXPECT_FALSE(tree->appendSubtree(nullptr));
  EXPECT_EQ(hooks.invalidCount(), 5);

  b->releaseHandleRef();
  p->releaseHandleRef();
  tree->releaseHandleRef();
  EXPECT_EQ(tree->treeHandleCount(), 0);
  EXPECT_FALSE(tree->releaseHandleRef());
}

TEST(XmlTree, SwapNodeAndSwapTree) {
  Tree one(parse("<r><a x='1'>t<a1/></a><b><b1/><b2/></b></r>"));
  XmlTreeNode* a = one->getChild(0);
  XmlTreeNode* b = one->getChild(1);
  // swapNode exchanges tag, attributes and content and leaves the children where they are;
  // swapTree exchanges the children as well. Both keep the node objects in their places, so the
  // pointer a still means the first child of r, whatever tag it shows.
  ASSERT_TRUE(a->swapNode(*b));
  EXPECT_EQ(describe(one.get()), "r(b(a1) a[x=1]{t}(b1 b2))");
  ASSERT_TRUE(a->swapTree(*b));
  EXPECT_EQ(describe(one.get()), "r(a[x=1]{t}(b1 b2) b(a1))");
  EXPECT_EQ(a->getChild(1)->previousSibling(), a->getChild(0));
  EXPECT_EQ(a->getChild(0)->parent(), a);

  // Across trees the handle counts follow the moved children.
  Tree two(parse("<s><long-tag-name-over-15><h/></long-tag-name-over-15></s>"));
  XmlTreeNode* longNode = two->getChild(0);
  XmlTreeNode* h = longNode->getChild(0);
  ASSERT_TRUE(h->addHandleRef());
  ASSERT_TRUE(one->addHandleRef());
  ASSERT_TRUE(two->addHandleRef());
  // A heap tag changes places with an inline one. h and its handle come over to the first tree,
  // raising its count to 2, and the second keeps the one on its root.
  ASSERT_TRUE(b->swapTree(*longNode));
  EXPECT_STREQ(b->getTag(), "long-tag-name-over-15");
  EXPECT_STREQ(longNode->getTag(), "b");
  EXPECT_EQ(h->parent(), b);
  EXPECT_EQ(h->treeId(), one->treeId());
  EXPECT_EQ(one->treeHandleCount(), 2);
  EXPECT_EQ(two->treeHandleCount(), 1);
  EXPECT_TRUE(one->handleCountsConsistent());
  EXPECT_TRUE(two->handleCountsConsistent());
  EXPECT_EQ(describe(two.get()), "s(b(a1))");

  HookWatch hooks;
  // A node cannot change places with its own ancestor, as that would link a tree into itself.
  // Swapping a node with itself succeeds and is not reported, so the hook counts two.
  EXPECT_FALSE(one->swapTree(*a));
  EXPECT_FALSE(a->swapTree(*one.get()));
  EXPECT_TRUE(a->swapTree(*a));
  EXPECT_EQ(hooks.invalidCount(), 2);
  h->releaseHandleRef();
  one->releaseHandleRef();
  two->releaseHandleRef();
}

TEST(XmlTree, DocumentFlagsAndDeclaration) {
  Tree tree(XmlTreeNode::createRoot("r"));
  XmlTreeNode* child = XmlTreeNode::appendNewChild(tree.get(), "c");
  EXPECT_FALSE(child->getEmitBom());
  // The flags belong to the document: set through a child, they are read back through the root.
  child->setEmitBom(true);
  child->setEmitCompact(true);
  EXPECT_TRUE(tree->getEmitBom());
  EXPECT_TRUE(tree->getEmitCompact());
  CharBuilder v;
  bool found = true;
  EXPECT_TRUE(child->getEncoding(v, found));
  EXPECT_FALSE(found);
  ASSERT_TRUE(child->ensureEncoding("utf-8"));
  ASSERT_TRUE(child->ensureEncoding("latin1"));
  ASSERT_TRUE(tree->setStandalone("yes"));
  // Changing a value moves it to the end here too: encoding stood before standalone and now
  // follows it. version was never set by the test and still leads the list.
  ASSERT_TRUE(tree->setEncoding("windows-1252"));
  child->getEncoding(v, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(str(v), "windows-1252");
  tree->getStandalone(v, found);
  EXPECT_EQ(str(v), "yes");
  const XmlAttrList& declaration = tree->treeInfo()->declaration;
  std::string order;
  CharBuilder n;
  for (int i = 0; i < declaration.count(); ++i) {
    declaration.getName(i, n);
    order += str(n) + ";";
  }
  EXPECT_EQ(order, "version;standalone;encoding;");
  ASSERT_TRUE(tree->setStandalone(nullptr));
  tree->getStandalone(v, found);
  EXPECT_FALSE(found);
}

// A sequence of detaches, swaps, moves, removals and handle changes, as XML
// objects make them (a removal is called through a handle on the node it
// changes): after every step each live tree's count is the number of
// handles standing in it, and every link mirrors the children order. At the
// end, releasing the handles frees every tree (AddressSanitizer sees any
// tree left over).
TEST(XmlTree, HandleCountsStayExactThroughDetachAndSwapSequences) {
  std::vector<XmlTreeNode*> handles;
  auto take = [&](XmlTreeNode* n) {
    ASSERT_TRUE(n->addHandleRef());
    handles.push_back(n);
  };
  auto release = [&](std::size_t i) {
    XmlTreeNode* n = handles[i];
    handles.erase(handles.begin() + static_cast<long>(i));
    XmlTreeInfo* info = n->treeInfo();
    ASSERT_TRUE(n->releaseHandleRef());
    // releaseHandleRef only counts, so whoever gives up the last handle of a tree has to delete
    // it, as done here.
    if (info->handleCount == 0) delete info;
  };
  auto nodesOf = [](XmlTreeNode* top) {
    std::vector<XmlTreeNode*> all{top};
    // The list grows while it is walked, so it is read by index; push_back may move the elements,
    // which would break an iterator.
    for (std::size_t i = 0; i < all.size(); ++i)
      for (int k = 0; k < all[i]->numChildren(); ++k) all.push_back(all[i]->getChild(k));
    return all;
  };
  auto check = [&](int step) {
    std::map<XmlTreeInfo*, int> expected;
    // Handles are grouped by the tree they stand in now. A tree missing from this map has no
    // handle left and must already be deleted.
    for (XmlTreeNode* h : handles) ++expected[h->treeInfo()];
    for (auto& [info, count] : expected) {
      ASSERT_EQ(info->handleCount, count) << "step " << step;
      ASSERT_TRUE(info->root->handleCountsConsistent()) << "step " << step;
      ASSERT_EQ(info->root->parent(), nullptr);
      for (XmlTreeNode* n : nodesOf(info->root)) {
        ASSERT_EQ(n->treeInfo(), info) << "step " << step;
        for (int k = 0; k < n->numChildren(); ++k) {
          XmlTreeNode* c = n->getChild(k);
          ASSERT_EQ(c->parent(), n);
          ASSERT_EQ(c->previousSibling(), k ? n->getChild(k - 1) : nullptr);
          ASSERT_EQ(c->nextSibling(), n->getChild(k + 1));
        }
      }
    }
  };

  std::mt19937 rng(5);
  // The seed is fixed and no distribution object is used, so each run draws the same numbers with
  // any standard library. n must not be 0.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int t = 0; t < 4; ++t) take(parse("<r><a><b/><c><d/></c></a><e/><f>x</f></r>"));
  for (int step = 0; step < 3000; ++step) {
    // A step releases at most one handle, so adding a tree here keeps the list from becoming
    // empty, which pick could not take.
    if (handles.size() < 3) take(parse("<n><m/><k><l/></k></n>"));
    XmlTreeNode* h = handles[pick(handles.size())];
    std::vector<XmlTreeNode*> near = nodesOf(h->root());
    XmlTreeNode* someNode = near[pick(near.size())];
    switch (rng() % 9) {
      case 0: take(someNode); break;
      case 1: release(pick(handles.size())); break;
      case 2:
        // As removing an object's node from its tree: the handle moves along,
        // and the old tree goes when no other handle is left in it.
        h->detach(true);
        break;
      case 3:
        if (h->numChildren() > 0) h->removeChildAt(static_cast<int>(pick(static_cast<std::size_t>(h->numChildren()))));
        break;
      // The other node may be h itself, or lie above or below it. The last two are refused and
      // change nothing, so the result is not checked.
      case 4: h->swapTree(*handles[pick(handles.size())]); break;
      case 5: h->swapNode(*someNode); break;
      case 6: {
        XmlTreeNode* other = handles[pick(handles.size())];
        XmlTreeInfo* info = other->treeInfo();
        // Only a held root of a different tree is moved, since a tree cannot go under one of its
        // own nodes. Its handles then count for h's tree, and the emptied info is deleted.
        if (info != h->treeInfo() && info->root == other) {
          ASSERT_TRUE(someNode->appendSubtree(info));
          delete info;
        }
        break;
      }
      case 7: XmlTreeNode::newChild(someNode, "*,n", "v"); break;
      case 8: h->removeAllChildren(); break;
    }
    check(step);
  }
  while (!handles.empty()) release(handles.size() - 1);
}

}  // namespace
