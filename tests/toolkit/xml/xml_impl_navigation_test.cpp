// The XML class's moves and lookups: the move forms change the current
// node only on success, the new-object forms leave it alone, handles stay
// consistent, and the depth-first walk keeps its state in the caller's text.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/toolkit/xml/xml_test_support.h"
#include "toolkit/core/log_sink.h"

using xmltest::Xml;

namespace {

// The sources in the cutting tests carry no declaration, yet the subtrees cut from them are
// expected to be written with this one, line end included.
constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
// The tables below rely on the child indexes of r: 0 is a, 1 is b with x=7, 2 is ns:c, 3 is c and
// 4 is b with x=8. Reordering or adding a child shifts expected tags, counts and indexes in
// several tests. The repeated b tells a first match from an nth one, and the two c elements tell
// an exact tag from the any-prefix form.
constexpr const char* kDoc = "<r><a>1<a1/></a><b x=\"7\">2</b><ns:c/><c/><b x=\"8\"/></r>";

// The check is asked of the current node, so the object must have one when this is called.
bool consistent(Xml& x) { return x->currentNode()->handleCountsConsistent(); }

}  // namespace

TEST(XmlNavigation, MoveFormsMoveOnlyWhenANodeIsFound) {
  struct Case {
    const char* name;
    std::function<bool(XmlImpl&)> move;
    const char* start;  // "" root, "0" first child, "last" last child
    bool moved;
    const char* tagAfter;
  };
  // Indexes run from 0 to 4 here, so 5 is the first one past the end. The *:c rows show that the
  // any-prefix form also takes a tag without a prefix: match 0 is ns:c and match 1 is the plain c.
  // The path a|a1 works in the find forms, while GetNthChildWithTag2 reads it as one tag and finds
  // nothing.
  const Case cases[] = {
      {"first child", [](XmlImpl& x) { return x.FirstChild2(); }, "", true, "a"},
      {"last child", [](XmlImpl& x) { return x.LastChild2(); }, "", true, "b"},
      {"child 2", [](XmlImpl& x) { return x.GetChild2(2); }, "", true, "ns:c"},
      {"child -1", [](XmlImpl& x) { return x.GetChild2(-1); }, "", false, "r"},
      {"child past end", [](XmlImpl& x) { return x.GetChild2(5); }, "", false, "r"},
      {"parent at root", [](XmlImpl& x) { return x.GetParent2(); }, "", false, "r"},
      {"parent", [](XmlImpl& x) { return x.GetParent2(); }, "0", true, "r"},
      {"next sibling", [](XmlImpl& x) { return x.NextSibling2(); }, "0", true, "b"},
      {"previous of first", [](XmlImpl& x) { return x.PreviousSibling2(); }, "0", false, "a"},
      {"next of last", [](XmlImpl& x) { return x.NextSibling2(); }, "last", false, "b"},
      {"previous of last", [](XmlImpl& x) { return x.PreviousSibling2(); }, "last", true, "c"},
      {"silent child", [](XmlImpl& x) { return x.getChild2(1); }, "", true, "b"},
      {"silent parent at root", [](XmlImpl& x) { return x.getParent2(); }, "", false, "r"},
      {"find by path", [](XmlImpl& x) { return x.findChild2(" a|a1 "); }, "", true, "a1"},
      {"find any prefix", [](XmlImpl& x) { return x.findChild2("*:c"); }, "", true, "ns:c"},
      {"find missing", [](XmlImpl& x) { return x.findChild2("zz"); }, "", false, "r"},
      {"public find", [](XmlImpl& x) { return x.FindChild2(" a|a1 "); }, "", true, "a1"},
      {"nth with tag", [](XmlImpl& x) { return x.GetNthChildWithTag2("*:c", 1); }, "", true, "c"},
      {"nth with tag 0", [](XmlImpl& x) { return x.GetNthChildWithTag2("*:c", 0); }, "", true, "ns:c"},
      {"nth past the last", [](XmlImpl& x) { return x.GetNthChildWithTag2("b", 2); }, "", false, "r"},
      {"nth takes no path", [](XmlImpl& x) { return x.GetNthChildWithTag2("a|a1", 0); }, "", false, "r"},
      {"nth of no tag", [](XmlImpl& x) { return x.GetNthChildWithTag2(nullptr, 0); }, "", false, "r"},
  };
  // Each row loads its own document, because a successful move would otherwise become the starting
  // point of the next row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Xml x;
    ASSERT_TRUE(x.load(kDoc));
    if (std::string(c.start) == "0") {
      ASSERT_TRUE(x->FirstChild2());
    }
    if (std::string(c.start) == "last") {
      ASSERT_TRUE(x->LastChild2());
    }
    EXPECT_EQ(c.move(*x), c.moved);
    EXPECT_EQ(x.tag(), c.tagAfter);
    EXPECT_TRUE(consistent(x));
    // A move has to carry the object's one handle from the old node to the new one. A count of 2
    // would mean the old node kept its share, and 0 that the tree could be freed under the object.
    EXPECT_EQ(x->treeInfo()->handleCount, 1);
  }
}

TEST(XmlNavigation, NewObjectFormsLeaveTheCurrentNodeAlone) {
  struct Case {
    const char* name;
    std::function<XmlImpl*(XmlImpl&)> find;
    const char* tag;  // null: no object
  };
  // The b rows need care, as both b elements have the same tag. With x matched against 8* only the
  // second fits. With b[1] the index picks the second b first and the attribute is tested on that
  // one alone, so 8 hits and 7 misses although the first b has x=7. GetChildExact compares the tag
  // literally, so *:c finds nothing there.
  const Case cases[] = {
      {"GetChild 1", [](XmlImpl& x) { return x.GetChild(1); }, "b"},
      {"GetChild -1", [](XmlImpl& x) { return x.GetChild(-1); }, nullptr},
      {"FirstChild", [](XmlImpl& x) { return x.FirstChild(); }, "a"},
      {"LastChild", [](XmlImpl& x) { return x.LastChild(); }, "b"},
      {"GetParent at root", [](XmlImpl& x) { return x.GetParent(); }, nullptr},
      {"GetRoot", [](XmlImpl& x) { return x.GetRoot(); }, "r"},
      {"GetSelf", [](XmlImpl& x) { return x.GetSelf(); }, "r"},
      {"NextSibling at root", [](XmlImpl& x) { return x.NextSibling(); }, nullptr},
      {"exact tag and content", [](XmlImpl& x) { return x.GetChildExact("b", "2"); }, "b"},
      {"exact has no prefix rule", [](XmlImpl& x) { return x.GetChildExact("*:c", nullptr); }, nullptr},
      {"exact empty content", [](XmlImpl& x) { return x.GetChildExact("c", nullptr); }, "c"},
      {"with content", [](XmlImpl& x) { return x.getChildWithContent("2"); }, "b"},
      {"with attr pattern", [](XmlImpl& x) { return x.getChildWithAttr("b", "x", "8*"); }, "b"},
      {"with attr indexed hit", [](XmlImpl& x) { return x.getChildWithAttr("b[1]", "x", "8"); }, "b"},
      {"with attr indexed miss", [](XmlImpl& x) { return x.getChildWithAttr("b[1]", "x", "7"); }, nullptr},
      {"findChild", [](XmlImpl& x) { return x.findChild("a|a1"); }, "a1"},
      {"getChildWithTag missing", [](XmlImpl& x) { return x.getChildWithTag("a|zz"); }, nullptr},
      {"nth with tag", [](XmlImpl& x) {
         // The internal nth form takes the caller's log as an argument, unlike the public one
         // further down.
         NullLog log;
         return x.getNthChildWithTag("b", 1, log);
       }, "b"},
      {"nth with empty path", [](XmlImpl& x) {
         // A path of blanks names no step, so the result is a new object on the current node
         // itself and the index 3 plays no part.
         NullLog log;
         return x.getNthChildWithTag("  ", 3, log);
       }, "r"},
      {"public nth by path", [](XmlImpl& x) { return x.GetNthChildWithTag("a|a1", 0); }, "a1"},
      {"public nth past the last", [](XmlImpl& x) { return x.GetNthChildWithTag("b", 2); }, nullptr},
      {"public with tag", [](XmlImpl& x) { return x.GetChildWithTag("*:c"); }, "ns:c"},
      {"public find", [](XmlImpl& x) { return x.FindChild(" a|a1"); }, "a1"},
      {"public find missing", [](XmlImpl& x) { return x.FindChild("a|b"); }, nullptr},
      {"public with content", [](XmlImpl& x) { return x.GetChildWithContent("2"); }, "b"},
      {"public with attr", [](XmlImpl& x) { return x.GetChildWithAttr("b", "x", "8"); }, "b"},
      {"public with attr miss", [](XmlImpl& x) { return x.GetChildWithAttr("b", "x", "9*"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Xml x;
    ASSERT_TRUE(x.load(kDoc));
    XmlImpl* found = c.find(*x);
    EXPECT_EQ(x.tag(), "r");
    if (!c.tag) {
      EXPECT_EQ(found, nullptr);
      // A failed lookup must not leave a handle behind, or the tree would outlive its last real
      // object.
      EXPECT_EQ(x->treeInfo()->handleCount, 1);
      continue;
    }
    ASSERT_NE(found, nullptr);
    // The wrapper takes over the raw pointer the lookup returned; its end also gives the handle
    // back, as the self object in RootMovesAndTheSelfObject shows.
    Xml held(found);
    EXPECT_EQ(held.tag(), c.tag);
    EXPECT_EQ(x->treeInfo(), held->treeInfo());
    // One handle for x and one for the new object, both counted on the same tree.
    EXPECT_EQ(x->treeInfo()->handleCount, 2);
    EXPECT_TRUE(consistent(x));
  }
}

TEST(XmlNavigation, CountsAndIndexes) {
  Xml x;
  ASSERT_TRUE(x.load(kDoc));
  EXPECT_EQ(x->findChildIndex("b"), 1);
  // The answer is 3 and not 2, because a tag without a prefix does not match ns:c at index 2.
  EXPECT_EQ(x->findChildIndex("c"), 3);
  EXPECT_EQ(x->findChildIndex("zz"), -1);
  EXPECT_EQ(x->numChildrenHavingTag("b"), 2);
  EXPECT_EQ(x->numChildrenHavingTag("*:c"), 2);
  // An index in brackets narrows the match to a single element, so the count can only be 1 or 0:
  // b[1] exists, and b[2] would be a third b.
  EXPECT_EQ(x->numChildrenHavingTag("b[1]"), 1);
  EXPECT_EQ(x->numChildrenHavingTag("b[2]"), 0);
  EXPECT_EQ(x->numChildrenHavingTag("a|a1"), 1);
  EXPECT_TRUE(x->hasChildWithTag("*:c"));
  // Only direct children count for a plain tag. The a1 element lies below a and is reached with
  // the path a|a1.
  EXPECT_FALSE(x->hasChildWithTag("a1"));
  EXPECT_EQ(x->NumChildrenHavingTag(" b "), 2);
  // A path whose first step is missing counts as 0, even though b exists directly under r.
  EXPECT_EQ(x->NumChildrenHavingTag("zz|b"), 0);
  struct Case {
    const char* path;
    bool has;
  };
  // A named prefix must fit exactly, so x:c fails where ns:c and *:c succeed. Both steps of a path
  // must exist: a|b fails because b is a sibling of a and not its child.
  const Case cases[] = {
      {"b", true},      {"b[1]", true}, {"b[2]", false},  {" c ", true}, {"*:c", true},
      {"ns:c", true},   {"x:c", false}, {"a|a1", true},   {"a|b", false}, {"zz|a1", false},
      {"a[0]", true},   {"a1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(x->HasChildWithTag(c.path), c.has);
  }
}

TEST(XmlNavigation, RootMovesAndTheSelfObject) {
  Xml x;
  ASSERT_TRUE(x.load(kDoc));
  x->GetRoot2();
  EXPECT_EQ(x.tag(), "r");
  // Going to the root while already there must neither drop the handle nor count it twice.
  EXPECT_EQ(x->currentNode()->sumHandleCounts(), 1);
  ASSERT_TRUE(x->findChild2("a|a1"));
  x->GetRoot2();
  EXPECT_EQ(x.tag(), "r");
  {
    // The object lives only inside this block, so the count goes to 2 and must be back at 1 after
    // the closing brace.
    Xml self(x->GetSelf());
    EXPECT_EQ(x->treeInfo()->handleCount, 2);
  }
  EXPECT_EQ(x->treeInfo()->handleCount, 1);
  EXPECT_TRUE(x->FirstChild2());
}

TEST(XmlNavigation, TraversalVisitsEveryDescendantInDocumentOrder) {
  Xml x;
  ASSERT_TRUE(x.load("<s><A><A1/></A><B/></s>"));
  // The walk keeps no position in the object or the tree; this text has to be passed unchanged
  // from one call to the next, together with the object standing where the last call left it.
  MultiString state;
  struct Step {
    bool moved;
    const char* tag;
    const char* state;
  };
  // The fifth call starts the walk again.
  const Step steps[] = {{true, "A", "0|0"},   {true, "A1", "0|0|0"}, {true, "B", "1|0"},
                        {false, "s", ""},     {true, "A", "0|0"}};
  for (const Step& s : steps) {
    EXPECT_EQ(x->NextInTraversal2(state), s.moved);
    EXPECT_EQ(x.tag(), s.tag);
    EXPECT_STREQ(state.getUtf8(), s.state);
    EXPECT_EQ(x->treeInfo()->handleCount, 1);
  }
}

TEST(XmlNavigation, TraversalEdgeCases) {
  Xml leaf;
  MultiString state;
  // A new object stands on a root without children, so the first call already ends the walk and
  // leaves the state empty.
  EXPECT_FALSE(leaf->NextInTraversal2(state));
  EXPECT_TRUE(state.isEmpty());

  Xml x;
  ASSERT_TRUE(x.load("<s><A/><B/></s>"));
  // Two numbers claim a position one level below the start, but the object stands on the root.
  // Child 9 does not exist, the walk would have to climb, and there is no parent to climb to. That
  // is logged as an error, and the state is kept as it was, unlike at a normal end.
  MultiString bad("0|9");
  EXPECT_FALSE(x->NextInTraversal2(bad));
  EXPECT_NE(x.lastError().find("cannot move up from root."), std::string::npos);
  EXPECT_STREQ(bad.getUtf8(), "0|9");
  EXPECT_EQ(x.tag(), "s");
}

TEST(XmlNavigation, OddTraversalStatesEndOrFailWithoutHarm) {
  struct Case {
    const char* state;
    bool moved;
    const char* tag;
    const char* after;
  };
  // Only the last number chooses the child to try. The state 1 therefore goes straight to B, and
  // the five zeros lead to A with a sixth appended, although the tree is not that deep. Pieces
  // that are no number count as 0: x behaves like 0, and a lone bar like 0|0.
  const Case cases[] = {
      {"-1", false, "s", ""},
      {"1", true, "B", "1|0"},
      {"|", true, "A", "0|0|0"},
      {"99999999999", false, "s", ""},
      {"0|0|0|0|0", true, "A", "0|0|0|0|0|0"},
      {"x", true, "A", "0|0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    Xml x;
    ASSERT_TRUE(x.load("<s><A/><B/></s>"));
    MultiString state(c.state);
    EXPECT_EQ(x->NextInTraversal2(state), c.moved);
    EXPECT_EQ(x.tag(), c.tag);
    EXPECT_STREQ(state.getUtf8(), c.after);
    EXPECT_EQ(x->treeInfo()->handleCount, 1);
  }
}

TEST(XmlNavigation, RemoveFromTreeAndExtractByIndexMakeDocumentsOfTheirOwn) {
  Xml x;
  ASSERT_TRUE(x.load("<r><a><k/></a><b/></r>"));
  x->RemoveFromTree();  // at the root: nothing happens
  EXPECT_EQ(x->currentNode()->numChildren(), 2);

  Xml cut(x->ExtractChildByIndex(0));
  ASSERT_NE(cut.get(), nullptr);
  EXPECT_NE(cut->treeInfo(), x->treeInfo());
  EXPECT_EQ(x->currentNode()->numChildren(), 1);
  EXPECT_EQ(cut.xml(), std::string(kDecl) + "<a>\r\n    <k/>\r\n</a>\r\n");
  // One child is left after the first cut, so index 4 is out of range and gives no object.
  EXPECT_EQ(x->ExtractChildByIndex(4), nullptr);

  Xml other(x->GetChild(0));
  other->RemoveFromTree();
  EXPECT_EQ(x->currentNode()->numChildren(), 0);
  // After the cut b is the top of its own document, so the root lookup gives the same node and
  // adds the second handle counted below.
  Xml root(other->GetRoot());
  EXPECT_EQ(root->currentNode(), other->currentNode());
  EXPECT_EQ(other->treeInfo()->handleCount, 2);
  EXPECT_TRUE(consistent(x));
  EXPECT_TRUE(consistent(other));
}

TEST(XmlNavigation, RemovingTheOnlyObjectsNodeFreesWhatIsLeft) {
  // Run under the address sanitizer: the rest of the old document has no
  // handle after the cut and must be freed, the cut part must survive.
  Xml x;
  ASSERT_TRUE(x.load("<r><a>t</a></r>"));
  ASSERT_TRUE(x->FirstChild2());
  x->RemoveFromTree();
  EXPECT_EQ(x->currentNode()->root(), x->currentNode());
  EXPECT_EQ(x.xml(), std::string(kDecl) + "<a>t</a>\r\n");
}
