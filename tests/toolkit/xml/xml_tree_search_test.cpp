// Whole-subtree operations of the tree: breadth-first searches and their
// continuation, collections, signature elements, scrubbing, pruning, style
// sheets and the sorts; and walks over a very deep tree.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/toolkit/xml/xml_test_support.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"

using xmltest::describe;
using xmltest::parse;
using xmltest::str;
using xmltest::Tree;

namespace {

// The tags of every match of a search, each continuing after the last.
std::string allMatches(XmlTreeNode*, const std::function<XmlTreeNode*(const XmlTreeNode*)>& search) {
  std::string tags;
  // Null starts a search, and each match is handed back as the node to continue after, until null
  // ends it. A search that returned the same node again would loop here forever.
  for (XmlTreeNode* n = search(nullptr); n; n = search(n)) {
    if (!tags.empty()) tags += ' ';
    tags += n->getTag();
    if (n->hasContent()) tags += "=" + std::string(n->contentPtr());
  }
  return tags;
}

}  // namespace

TEST(XmlTreeSearch, VisitsLevelByLevelStartingWithTheNodeItself) {
  // Every node matches "*": the matches show the visit order itself.
  Tree u(parse("<r>1<a>2<c>4</c></a><b>3</b></r>"));
  // Document order would give r a c b. Here c comes last, since all children of r are visited
  // before the first grandchild.
  EXPECT_EQ(allMatches(u.get(), [&](const XmlTreeNode* after) { return u->searchAllForContent(after, "*"); }),
            "r=1 a=2 b=3 c=4");
}

TEST(XmlTreeSearch, SearchTable) {
  Tree t(parse("<r><a k=\"v1\">x</a><ns:a k=\"v2\">y</ns:a><g><a k=\"w\">x</a><b p:k=\"v3\">x</b></g></r>"));
  XmlTreeNode* r = t.get();
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // The searches run while this array is built. A name without a wildcard has to match in full:
  // the pattern v* on attribute k finds v1 and v2 but not v3, whose attribute is p:k, and tag a
  // passes over ns:a.
  const Case cases[] = {
      {"tag", allMatches(r, [&](const XmlTreeNode* a) { return r->searchForTag(a, "a"); }), "a=x a=x"},
      {"tag wildcard prefix", allMatches(r, [&](const XmlTreeNode* a) { return r->searchForTag(a, "*:a"); }), "a=x ns:a=y a=x"},
      {"tag is case-sensitive", allMatches(r, [&](const XmlTreeNode* a) { return r->searchForTag(a, "A"); }), ""},
      {"content exact tag", allMatches(r, [&](const XmlTreeNode* a) { return r->searchForContent(a, "a", "x"); }), "a=x a=x"},
      {"content takes no wildcard tag", allMatches(r, [&](const XmlTreeNode* a) { return r->searchForContent(a, "*:a", "y"); }),
       ""},
      {"content pattern", allMatches(r, [&](const XmlTreeNode* a) { return r->searchForContent(a, "ns:a", "*"); }), "ns:a=y"},
      {"any content", allMatches(r, [&](const XmlTreeNode* a) { return r->searchAllForContent(a, "y"); }), "ns:a=y"},
      {"attribute any tag", allMatches(r, [&](const XmlTreeNode* a) { return r->searchForAttribute(a, nullptr, "k", true, "v*"); }),
       "a=x ns:a=y"},
      {"attribute with tag", allMatches(r, [&](const XmlTreeNode* a) { return r->searchForAttribute(a, "*:a", "k", true, "w"); }),
       "a=x"},
      {"attribute wildcard name",
       allMatches(r, [&](const XmlTreeNode* a) { return r->searchForAttribute(a, nullptr, "*:k", true, "v3"); }), "b=x"},
      {"tag attr content", allMatches(r, [&](const XmlTreeNode* a) { return r->searchForTagAttrContent(a, "a", "k", "w", "x"); }),
       "a=x"},
      {"tag attr content wrong text",
       allMatches(r, [&](const XmlTreeNode* a) { return r->searchForTagAttrContent(a, "a", "k", "w", "y"); }), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(XmlTreeSearch, AfterANodeOutsideTheSubtreeFindsNothing) {
  Tree t(parse("<r><a><b/></a><c><b/></c></r>"));
  XmlTreeNode* a = t->getChild(0);
  XmlTreeNode* outside = t->getChild(1)->getChild(0);
  // The start node is a b under c, which a walk of a's subtree never meets. The search then
  // returns null rather than starting over from the top.
  EXPECT_EQ(a->searchForTag(outside, "b"), nullptr);
  EXPECT_EQ(a->searchForTag(nullptr, "b"), a->getChild(0));
  EXPECT_EQ(a->searchForTag(a->getChild(0), "b"), nullptr);
}

TEST(XmlTreeSearch, FindNextRecordWalksFollowingSiblings) {
  Tree t(parse("<r><rec><n>ann</n></rec><rec><n>bob</n></rec><rec><m>bob</m></rec><rec><n>bill</n></rec></r>"));
  XmlTreeNode* first = t->getChild(0);
  EXPECT_EQ(first->findNextRecord("n", "b*"), t->getChild(1));
  EXPECT_EQ(t->getChild(2)->findNextRecord("n", "b*"), t->getChild(3));
  EXPECT_EQ(first->findNextRecord("n", "zed"), nullptr);
  // The walk begins with the node it is called on, so a match there returns that same node. A loop
  // over records has to step to nextSibling before it asks again, or it would get one record
  // forever.
  EXPECT_EQ(first->findNextRecord("*:n", "ann"), first);
}

TEST(XmlTreeSearch, Collections) {
  Tree t(parse("<r>1<a/><b>2</b><c>&lt;3</c></r>"));
  CharBuilder all("keep:");
  EXPECT_TRUE(t->getAllContent(all, '|'));
  // The text is appended behind what the builder already held. Four nodes give three separators,
  // the empty a included, and the content of c comes out decoded.
  EXPECT_EQ(str(all), "keep:1||2|<3");

  Tree u(parse("<r><x>one</x><skip><x>hidden</x></skip><y><x>two</x></y><skip>self</skip></r>"));
  struct Case {
    const char* tag;
    const char* exclusions;
    const char* want;
  };
  const Case cases[] = {
      {"x", nullptr, "one hidden two"},
      {" x ", "skip", "one two"},
      {"*", "skip|y", "one self"},
      {"", "", "one self hidden two"},
      {"skip", "skip", "self"},
  };
  // An exclusion stops the descent below a matching node but does not drop the node itself: with
  // skip excluded, hidden is lost while self is still collected. Blanks round the tag are ignored,
  // and nodes without text add no separator, unlike in getAllContent above.
  for (const Case& c : cases) {
    CharBuilder out;
    EXPECT_TRUE(u->collectContentByTag(c.tag, out, c.exclusions));
    EXPECT_EQ(str(out), c.want) << c.tag << " / " << (c.exclusions ? c.exclusions : "null");
  }
}

TEST(XmlTreeSearch, BinaryContent) {
  // "aGVsbG8gd29ybGQ=" is longer than 7 bytes: base64; "MQ==" is short and
  // base64; "0" with src="ext" picks external buffer 0.
  Tree t(parse("<r><a>aGVsbG8gd29ybGQ=</a><b>MQ==</b><c src=\"ext\">1</c><d src=\"ext\">7</d></r>"));
  ByteBuffer ext0, ext1;
  ext0.append("zero", 4);
  ext1.append("-one", 4);
  const ByteBuffer* ext[] = {&ext0, &ext1};
  ByteBuffer out;
  // In c the content 1 picks the second buffer, giving -one. In d the 7 lies beyond the two
  // buffers passed, so it adds nothing and the call still succeeds.
  EXPECT_TRUE(t->collectBinaryContent(out, ext, 2));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), "hello world1-one");
}

TEST(XmlTreeSearch, SignatureElements) {
  struct Case {
    const char* xml;
    bool want;
  };
  // Both children are required. Each may go without a prefix or carry the same one as Signature:
  // x: under ds: fails, and so does ds: under a Signature that has none.
  const Case cases[] = {
      {"<ds:Signature><SignedInfo/><ds:SignatureValue/></ds:Signature>", true},
      {"<Signature><SignedInfo/><SignatureValue/></Signature>", true},
      {"<ds:Signature><x:SignedInfo/><ds:SignatureValue/></ds:Signature>", false},
      {"<Signature><SignedInfo/></Signature>", false},
      {"<ds:Signatures><SignedInfo/><SignatureValue/></ds:Signatures>", false},
      {"<Signature><ds:SignedInfo/><SignatureValue/></Signature>", false},
  };
  for (const Case& c : cases) {
    Tree t(parse(c.xml));
    EXPECT_EQ(t->isSignatureElement(), c.want) << c.xml;
  }
}

TEST(XmlTreeSearch, ScrubTable) {
  struct Case {
    const char* options;
    const char* xml;
    const char* want;
  };
  // Option words work in either case, with comma, semicolon or blank between them; a string
  // without a known word changes nothing and still returns true. In these rows removectrl alone
  // cleans content only, and attribute values lose their control characters when attrtrimends is
  // given as well. Trimming inside shrinks each run of white space to one blank, so one blank
  // stays at each end unless the ends are trimmed too.
  const Case cases[] = {
      {"ContentTrimEnds,RemoveCtrl", "<r> \t a\x01 b \r\n</r>", "r{a b}"},
      {"contenttriminside", "<r>  a\t\tb\r\nc  </r>", "r{ a b c }"},
      {"contenttrimends contenttriminside", "<r>  a\t\tb  </r>", "r{a b}"},
      {"removectrl", "<r a=\" x\x02 \">\x03y</r>", "r[a= x\x02 ]{y}"},
      {"attrtrimends;removectrl", "<r a=\" x\x02 \"/>", "r[a=x]"},
      {"AttrTrimInside", "<r a=\"p   q\"/>", "r[a=p q]"},
      {"lowercaseattrs", "<R Ab=\"V\"><Kid X=\"1\"/></R>", "R[ab=V](Kid[x=1])"},
      {"lowercasetags", "<R Ab=\"V\"><Kid/></R>", "r[Ab=V](kid)"},
      {"nothing known", "<R> a </R>", "R{ a }"},
  };
  for (const Case& c : cases) {
    Tree t(parse(c.xml));
    // The rows contain raw control characters. If one failed to parse, the holder would be empty
    // and the calls below would go through a null pointer.
    ASSERT_TRUE(t) << c.xml;
    EXPECT_TRUE(t->scrub(c.options));
    EXPECT_EQ(describe(t.get()), c.want) << c.options;
  }
}

TEST(XmlTreeSearch, PruneTable) {
  struct Case {
    const char* xml;
    const char* tag;
    int count;
    const char* want;
  };
  // In the first row the inner b goes together with the b around it and is not counted, so three
  // elements of that name give 2.
  const Case cases[] = {
      {"<a><b><b/></b><b/></a>", "b", 2, "a"},
      {"<a><c><b/></c><b>x</b><d/></a>", "b", 2, "a(c d)"},
      {"<b><b/></b>", "b", 1, "b(b)"},
      {"<a><c/></a>", "b", 0, "a(c)"},
  };
  for (const Case& c : cases) {
    Tree t(parse(c.xml));
    std::int32_t count = 0;
    EXPECT_TRUE(t->pruneTag(c.tag, count));
    EXPECT_EQ(count, c.count) << c.xml;
    EXPECT_EQ(describe(t.get()), c.want) << c.xml;
    EXPECT_TRUE(t->handleCountsConsistent());
  }
  Tree t(parse("<a x=\"1\"><b x=\"2\" y=\"3\"/><c/><d x=\"4\"/></a>"));
  std::int32_t count = 0;
  // The root's own attribute is removed too, so root, b and d make 3, while y stays.
  EXPECT_TRUE(t->pruneAttribute("x", count));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(describe(t.get()), "a(b[y=3] c d)");
}

TEST(XmlTreeSearch, PrunedNodeWithAHandleLivesOnAsItsOwnTree) {
  Tree t(parse("<a><b><c/></b></a>"));
  XmlTreeNode* c = t->getChild(0)->getChild(0);
  c->addHandleRef();
  std::int32_t count = 0;
  EXPECT_TRUE(t->pruneTag("b", count));
  EXPECT_EQ(count, 1);
  ASSERT_TRUE(c->isValid());
  EXPECT_NE(c->treeInfo(), t->treeInfo());
  EXPECT_EQ(t->treeHandleCount(), 0);
  // The cut part is out of the holder's reach, and releaseHandleRef only lowers the count. The
  // test keeps the tree info in order to delete it once the handle is gone.
  XmlTreeInfo* cut = c->treeInfo();
  c->releaseHandleRef();
  delete cut;
}

TEST(XmlTreeSearch, StyleSheets) {
  Tree t(parse("<r/>"));
  EXPECT_FALSE(t->addStyleSheet(nullptr));
  for (const char* s : {"  <?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\"?> ",
                        "<?xml-stylesheet type=\"text/css\" href=\"b.css\"?>", "<?xml-stylesheet href=\"c\"?>"})
    EXPECT_TRUE(t->addStyleSheet(s));
  EXPECT_EQ(str(*t->treeInfo()->styleSheets.sbAt(0)), "<?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\"?>");
  EXPECT_EQ(t->removeStyleSheet("type", "text/css"), 1);
  // A star as the value asks only that the attribute exists: the sheet a.xsl goes, while the one
  // without type stays.
  EXPECT_EQ(t->removeStyleSheet("type", "*"), 1);
  EXPECT_EQ(t->treeInfo()->styleSheets.size(), 1);
  EXPECT_TRUE(t->addStyleSheet("<?xml-stylesheet href=\"d\"?>"));
  // Values are compared without their quotes, so the quoted d finds nothing and the plain one
  // does. A star as the name accepts any attribute.
  EXPECT_EQ(t->removeStyleSheet("*", "\"d\""), 0);
  EXPECT_EQ(t->removeStyleSheet("*", "d"), 1);
  EXPECT_EQ(t->removeStyleSheet("*", "*"), 1);
  EXPECT_EQ(t->treeInfo()->styleSheets.size(), 0);
}

TEST(XmlTreeSearch, SortTable) {
  struct Case {
    const char* name;
    const char* xml;
    // Lambdas without captures convert to a plain function pointer, which lets each row carry its
    // own sort call.
    bool (*sort)(XmlTreeNode&);
    const char* want;
  };
  // Equal keys keep their order, as x, X and x do when case is folded. The integer sort reads a
  // missing attribute as 0, so the bare e lands between 33 and -4. The text sort puts 10 before 2
  // because it compares characters.
  const Case cases[] = {
      {"tag ascending, folded", "<r><b/><C/><a/></r>", [](XmlTreeNode& n) { return n.sortByTag(true, true); },
       "r(a b C)"},
      {"tag ascending, exact", "<r><b/><C/><a/></r>", [](XmlTreeNode& n) { return n.sortByTag(true, false); },
       "r(C a b)"},
      {"tag descending", "<r><b/><C/><a/></r>", [](XmlTreeNode& n) { return n.sortByTag(false, true); },
       "r(C b a)"},
      {"attribute as int", "<r><e n=\"33\"/><e n=\"2\"/><e n=\"10\"/></r>",
       [](XmlTreeNode& n) { return n.sortByAttributeInt("n", true); }, "r(e[n=2] e[n=10] e[n=33])"},
      {"attribute as text", "<r><e n=\"33\"/><e n=\"2\"/><e n=\"10\"/></r>",
       [](XmlTreeNode& n) { return n.sortByAttribute("n", true, true); }, "r(e[n=10] e[n=2] e[n=33])"},
      {"attribute int descending", "<r><e n=\"33\"/><e/><e n=\"-4\"/></r>",
       [](XmlTreeNode& n) { return n.sortByAttributeInt("n", false); }, "r(e[n=33] e e[n=-4])"},
      {"content, stable on equal keys", "<r><a>x</a><b>X</b><c>w</c><d>x</d></r>",
       [](XmlTreeNode& n) { return n.sortByContent(true, true); }, "r(c{w} a{x} b{X} d{x})"},
      {"records by child content", "<r><p><k>b</k></p><p><k>a</k></p><p><k>c</k></p></r>",
       [](XmlTreeNode& n) { return n.sortRecordsByContent("k", true, true); }, "r(p(k{a}) p(k{b}) p(k{c}))"},
      {"records by child int", "<r><p><k>10</k></p><p><k>9</k></p><p><k>100</k></p></r>",
       [](XmlTreeNode& n) { return n.sortRecordsByContentInt("k", true); }, "r(p(k{9}) p(k{10}) p(k{100}))"},
      {"records by child attribute", "<r><p><k v=\"b\"/></p><p><k v=\"a\"/></p></r>",
       [](XmlTreeNode& n) { return n.sortRecordsByAttribute("k", "v", true, false); },
       "r(p(k[v=a]) p(k[v=b]))"},
      {"record without the child keeps its place", "<r><p><k>b</k></p><p/><p><k>a</k></p></r>",
       [](XmlTreeNode& n) { return n.sortRecordsByContent("k", true, true); }, "r(p(k{b}) p p(k{a}))"},
  };
  for (const Case& c : cases) {
    Tree t(parse(c.xml));
    EXPECT_TRUE(c.sort(*t.get()));
    EXPECT_EQ(describe(t.get()), c.want) << c.name;
    // The sibling links follow the new order.
    for (int i = 1; i < t->numChildren(); ++i) EXPECT_EQ(t->getChild(i - 1)->nextSibling(), t->getChild(i)) << c.name;
  }
}

TEST(XmlTreeSearch, WalksOverAVeryDeepTreeUseNoStack) {
  constexpr int kDepth = 100000;
  std::string xml;
  // This makes one chain of 100000 elements with a single leaf at the bottom; a recursive walk
  // would need a stack frame per level. That also rules out describe for this tree.
  for (int i = 0; i < kDepth; ++i) xml += "<d>";
  xml += "<leaf k=\"v\">end</leaf>";
  for (int i = 0; i < kDepth; ++i) xml += "</d>";
  Tree t(parse(xml));
  ASSERT_TRUE(t);
  XmlTreeNode* leaf = t->searchForTag(nullptr, "leaf");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(t->searchForContent(nullptr, "leaf", "e*"), leaf);
  EXPECT_EQ(t->searchForAttribute(nullptr, nullptr, "k", true, "v"), leaf);
  // The leaf is the last node in visit order, so nothing follows it, although all the others are
  // named d.
  EXPECT_EQ(t->searchForTag(leaf, "d"), nullptr);
  CharBuilder all;
  EXPECT_TRUE(t->getAllContent(all, ','));
  // There are kDepth + 1 nodes, hence kDepth separators, plus the three letters of end.
  EXPECT_EQ(all.getSize(), static_cast<std::uint32_t>(kDepth + 3));
  EXPECT_TRUE(t->scrub("lowercasetags,contenttrimends"));
  std::int32_t count = 0;
  EXPECT_TRUE(t->pruneTag("leaf", count));
  EXPECT_EQ(count, 1);
}
