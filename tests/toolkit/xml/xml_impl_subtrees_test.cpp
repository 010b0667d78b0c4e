// The XML class's removals, cuts, swaps and moves: removed subtrees that an
// object stands in live on as documents of their own, moves refuse a node's
// own ancestors, and two objects moved crosswise by two threads never
// deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tests/toolkit/xml/xml_test_support.h"

using xmltest::Xml;

namespace {

// The text form is tag, then [attributes], {content} and (children), each part left out when there
// is none. For example p[x=1]{t}(d1{u}) is p with x=1, the content t and one child d1 holding u.
// Content shows in its stored, escaped form.
std::string shape(Xml& x) { return xmltest::describe(x->currentNode()); }

}  // namespace

TEST(XmlSubtrees, RemoveChildByPath) {
  struct Case {
    const char* path;
    const char* after;
  };
  // Every match of the last step goes, not just the first: item removes three elements and a|b
  // both b elements, while a itself stays. An index limits this to one, so item[1] takes only the
  // second item. Plain item spares n:item, and *:item takes it as well.
  const Case cases[] = {
      {"item", "r(a(b b) n:item{x})"},
      {"item[1]", "r(item{1} a(b b) item{3} n:item{x})"},
      {"a|b", "r(item{1} item{2} a item{3} n:item{x})"},
      {"*:item", "r(a(b b))"},
      {"  item  ", "r(a(b b) n:item{x})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Xml x;
    ASSERT_TRUE(x.load("<r><item>1</item><item>2</item><a><b/><b/></a><item>3</item><n:item>x</n:item></r>"));
    x->RemoveChild(c.path);
    EXPECT_EQ(shape(x), c.after);
    EXPECT_TRUE(x->currentNode()->handleCountsConsistent());
  }
}

TEST(XmlSubtrees, RemoveChildOfNothingLogsAndChangesNothing) {
  Xml x;
  ASSERT_TRUE(x.load("<r><a/></r>"));
  x->RemoveChild("zz|q");
  EXPECT_NE(x.lastError().find("No element found at tagPath"), std::string::npos);
  EXPECT_EQ(shape(x), "r(a)");
}

TEST(XmlSubtrees, OtherRemovals) {
  Xml x;
  ASSERT_TRUE(x.load("<r><a>k</a><b>x&amp;y</b><c>k</c></r>"));
  // Indexes outside the range are ignored, so neither call may touch the three children.
  x->RemoveChildByIndex(7);
  x->RemoveChildByIndex(-1);
  EXPECT_EQ(shape(x), "r(a{k} b{x&amp;y} c{k})");
  // Both a and c hold k, and one call removes the two of them.
  x->RemoveChildWithContent("k");
  EXPECT_EQ(shape(x), "r(b{x&amp;y})");
  // Content is compared in its decoded form: the tree stores x&amp;y, and the caller asks for x&y.
  x->RemoveChildWithContent("x&y");
  EXPECT_EQ(shape(x), "r");
}

TEST(XmlSubtrees, ObjectsInRemovedChildrenKeepWorking) {
  Xml x;
  ASSERT_TRUE(x.load("<r><a>one</a><b><c>two</c></b><d/></r>"));
  Xml onA(x->GetChild(0));
  // This object stands on a grandchild, so the subtree that must be kept alive starts at b, a node
  // no object stands on.
  Xml onC(x->findChild("b|c"));
  x->RemoveAllChildren();
  EXPECT_EQ(shape(x), "r");
  // The handles of onA and onC must leave with their subtrees; a 3 here would keep the old tree
  // from ever being freed.
  EXPECT_EQ(x->treeInfo()->handleCount, 1);
  EXPECT_EQ(onA.xml(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a>one</a>\r\n");
  EXPECT_EQ(onA->currentNode()->root(), onA->currentNode());
  // c's document is what is left of b, held by c alone.
  EXPECT_EQ(onC->treeInfo()->handleCount, 1);
  // The parent of c is still reachable, which shows that the whole removed child was kept and not
  // just the node with the handle.
  Xml root(onC->GetRoot());
  EXPECT_EQ(root.tag(), "b");
  EXPECT_TRUE(onC->currentNode()->handleCountsConsistent());
}

TEST(XmlSubtrees, ExtractChildByName) {
  struct Case {
    const char* path;
    const char* attr;
    const char* pattern;
    const char* found;  // null: none
    const char* left;
  };
  // The attribute pattern is tested on the elements the path names, and the first that fits is
  // cut. With 4* the first rec (3) is passed over for 41; the rec with 42 is not considered, as it
  // lies in g. The path g|rec reaches that one instead. A pattern nobody fits leaves the document
  // whole.
  const Case cases[] = {
      {"rec", "id", "4*", "rec[id=41]", "r(rec[id=3] g(rec[id=42]))"},
      {"g|rec", "id", "*", "rec[id=42]", "r(rec[id=3] rec[id=41] g)"},
      {"rec", "", "", "rec[id=3]", "r(rec[id=41] g(rec[id=42]))"},
      {"g[0]", "id", "", nullptr, "r(rec[id=3] rec[id=41] g(rec[id=42]))"},
      {"g[0]", "", "", "g(rec[id=42])", "r(rec[id=3] rec[id=41])"},
      {"rec", "id", "9*", nullptr, "r(rec[id=3] rec[id=41] g(rec[id=42]))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Xml x;
    ASSERT_TRUE(x.load("<r><rec id=\"3\"/><rec id=\"41\"/><g><rec id=\"42\"/></g></r>"));
    XmlImpl* found = x->ExtractChildByName(c.path, c.attr, c.pattern);
    // Checked before the null case is sorted out, so that failed lookups are also shown to leave
    // the document alone.
    EXPECT_EQ(shape(x), c.left);
    if (!c.found) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    Xml cut(found);
    EXPECT_EQ(shape(cut), c.found);
    EXPECT_NE(cut->treeInfo(), x->treeInfo());
    EXPECT_EQ(cut->treeInfo()->handleCount, 1);
  }
}

TEST(XmlSubtrees, MoveIndexRulesAndRefusals) {
  struct Case {
    const char* name;
    bool (*move)(XmlImpl& to, XmlImpl& from);
    bool ok;
    const char* after;
  };
  // InsertChildTreeBefore puts the tree at the given index, and an index outside the range, -1 or
  // 9, appends it. InsertChildTreeAfter puts it one place further, so -1 means position 0 and
  // comes first, and 2, the last child, means the end.
  const Case cases[] = {
      {"append", [](XmlImpl& t, XmlImpl& f) { return t.AddChildTree(f); }, true, "r(a b c m(k))"},
      {"before 0", [](XmlImpl& t, XmlImpl& f) { return t.InsertChildTreeBefore(0, f); }, true, "r(m(k) a b c)"},
      {"before 1", [](XmlImpl& t, XmlImpl& f) { return t.InsertChildTreeBefore(1, f); }, true, "r(a m(k) b c)"},
      {"before -1", [](XmlImpl& t, XmlImpl& f) { return t.InsertChildTreeBefore(-1, f); }, true, "r(a b c m(k))"},
      {"before 9", [](XmlImpl& t, XmlImpl& f) { return t.InsertChildTreeBefore(9, f); }, true, "r(a b c m(k))"},
      {"after -1", [](XmlImpl& t, XmlImpl& f) { return t.InsertChildTreeAfter(-1, f); }, true, "r(m(k) a b c)"},
      {"after 0", [](XmlImpl& t, XmlImpl& f) { return t.InsertChildTreeAfter(0, f); }, true, "r(a m(k) b c)"},
      {"after last", [](XmlImpl& t, XmlImpl& f) { return t.InsertChildTreeAfter(2, f); }, true, "r(a b c m(k))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Xml to, from;
    ASSERT_TRUE(to.load("<r><a/><b/><c/></r>"));
    // The encoding differs from the receiver's on purpose, so that a declaration carried along by
    // the move would show in the output.
    ASSERT_TRUE(from.load("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><m><k/></m>"));
    // An object deeper in the moved document, not passed to the move; it has to be switched to the
    // receiving tree all the same.
    Xml onK(from->GetChild(0));
    EXPECT_EQ(c.move(*to, *from), c.ok);
    EXPECT_EQ(shape(to), c.after);
    // The moved document's objects now count on the receiving tree.
    EXPECT_EQ(from->treeInfo(), to->treeInfo());
    EXPECT_EQ(onK->treeInfo(), to->treeInfo());
    // The receiver, the moved object and the one on k.
    EXPECT_EQ(to->treeInfo()->handleCount, 3);
    EXPECT_TRUE(to->currentNode()->handleCountsConsistent());
    // Without its old declaration.
    EXPECT_EQ(from.xml().find("iso-8859-1"), std::string::npos);
    EXPECT_NE(from.xml().find("<m>\r\n    <k/>\r\n</m>"), std::string::npos);
  }
}

TEST(XmlSubtrees, MovesOfThisNodeOrItsAncestorsAreRefused) {
  Xml x;
  ASSERT_TRUE(x.load("<r><a><b/></a></r>"));
  // Both paths to refusal are needed: nodes above b, and b itself.
  Xml onB(x->findChild("a|b"));
  Xml onA(x->GetChild(0));
  Xml sameB(onB->GetSelf());
  // Hanging an ancestor below its own descendant would make a ring with no root, so the call has
  // to fail before it unlinks anything.
  EXPECT_FALSE(onB->AddChildTree(*x));
  EXPECT_FALSE(onB->AddChildTree(*onA));
  EXPECT_FALSE(onB->AddChildTree(*onB));
  // A second object on the same node. Comparing the objects would let this through; the nodes have
  // to be compared.
  EXPECT_FALSE(onB->AddChildTree(*sameB));
  EXPECT_EQ(shape(x), "r(a(b))");
  // A move within one document: b goes up beside a.
  EXPECT_TRUE(x->AddChildTree(*onB));
  EXPECT_EQ(shape(x), "r(a b)");
  EXPECT_EQ(x->treeInfo()->handleCount, 4);
  EXPECT_TRUE(x->currentNode()->handleCountsConsistent());
}

TEST(XmlSubtrees, SwapsAcrossDocuments) {
  // Held in an optional so that this document can be closed in the middle of the test while the
  // other lives on. The reference below is dead after the reset.
  std::optional<Xml> holder;
  holder.emplace();
  Xml& one = *holder;
  Xml two;
  ASSERT_TRUE(one.load("<p x=\"1\">t<c1/><c2/></p>"));
  ASSERT_TRUE(two.load("<q><d1>u</d1></q>"));
  Xml onC1(one->GetChild(0));
  // SwapNode exchanges tag, attributes and content but leaves the children where they are, so q
  // now stands over c1 and c2, and p with its x=1 and t over d1.
  EXPECT_TRUE(one->SwapNode(*two));
  EXPECT_EQ(shape(one), "q(c1 c2)");
  EXPECT_EQ(shape(two), "p[x=1]{t}(d1{u})");
  // SwapTree exchanges the nodes together with everything below them, so the object on c1 ends up
  // in the other document and its handle must be counted there.
  EXPECT_TRUE(one->SwapTree(*two));
  EXPECT_EQ(shape(one), "p[x=1]{t}(d1{u})");
  EXPECT_EQ(shape(two), "q(c1 c2)");
  EXPECT_EQ(onC1->treeInfo(), two->treeInfo());
  EXPECT_EQ(two->treeInfo()->handleCount, 2);
  EXPECT_EQ(one->treeInfo()->handleCount, 1);
  // Either document closes without harming the other.
  Xml onD1(one->GetChild(0));
  holder.reset();
  EXPECT_EQ(shape(onD1), "d1{u}");
  EXPECT_TRUE(onD1->currentNode()->root()->handleCountsConsistent());
  EXPECT_EQ(shape(two), "q(c1 c2)");
}

TEST(XmlSubtrees, SwapsOfOneNodeAndOfRelativesAreSafe) {
  Xml x;
  ASSERT_TRUE(x.load("<r><a>1<b>2</b></a></r>"));
  Xml onA(x->GetChild(0));
  Xml onB(onA->GetChild(0));
  // A different object on the same node, for which a swap is a successful call that changes
  // nothing.
  Xml alsoA(onA->GetSelf());
  EXPECT_TRUE(onA->SwapTree(*alsoA));
  EXPECT_TRUE(onA->SwapNode(*onA));
  // Exchanging a subtree with one inside it has no meaningful result, so parent and child are
  // refused, and so are the root and its grandchild.
  EXPECT_FALSE(onA->SwapTree(*onB));
  EXPECT_FALSE(x->SwapTree(*onB));
  EXPECT_EQ(shape(x), "r(a{1}(b{2}))");
  // SwapNode is allowed between relatives because no links change: the names and contents trade
  // places and the shape of the tree stays.
  EXPECT_TRUE(onA->SwapNode(*onB));
  EXPECT_EQ(shape(x), "r(b{2}(a{1}))");
}

TEST(XmlSubtrees, CrosswiseMovesAndSwapsFromTwoThreadsDoNotDeadlock) {
  Xml left, right;
  ASSERT_TRUE(left.load("<l><x/></l>"));
  ASSERT_TRUE(right.load("<r><y/></r>"));
  Xml onX(left->GetChild(0));
  Xml onY(right->GetChild(0));
  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0};
  // The results are ignored, since a call may rightly be refused, depending on where the other
  // thread has just put the nodes. Only progress and the final counts matter.
  auto work = [&](XmlImpl& home, XmlImpl& mine, XmlImpl& theirs) {
    while (!stop) {
      home.AddChildTree(mine);
      home.AddChildTree(theirs);
      mine.SwapTree(theirs);
      theirs.SwapNode(home);
      ++rounds;
    }
  };
  // The two threads get the child objects in opposite order, so each asks for the locks the other
  // way round. std::ref is needed because std::thread would otherwise copy its arguments.
  std::thread a(work, std::ref(*left), std::ref(*onX), std::ref(*onY));
  std::thread b(work, std::ref(*right), std::ref(*onY), std::ref(*onX));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  // A deadlock shows as a join that never returns and not as a failed expectation.
  a.join();
  b.join();
  EXPECT_GT(rounds.load(), 0);
  // The four objects may share a tree or be spread over several by now, so the check starts from
  // the root above each of them.
  for (XmlImpl* o : {left.get(), right.get(), onX.get(), onY.get()})
    EXPECT_TRUE(o->currentNode()->root()->handleCountsConsistent());
}
