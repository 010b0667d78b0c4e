// The XML class's records, scrubbing and pruning, style sheets and the
// properties of the current node and its document.
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/xml/xml_test_support.h"
#include "toolkit/core/char_builder.h"

using xmltest::Xml;

namespace {

std::string shape(Xml& x) { return xmltest::describe(x->currentNode()); }

// Returns a std::string so that checks compare characters and not addresses.
std::string text(MultiString& s) { return s.getUtf8(); }

}  // namespace

TEST(XmlDocument, FindNextRecord) {
  constexpr const char* kPeople =
      "<r><person id=\"0\"><name/></person><person id=\"1\"><age>3</age></person>"
      "<person id=\"2\"><name>Al</name><name>Bo</name></person><person id=\"3\"><x:name>Bea</x:name></person>"
      "<person id=\"4\"><name>Bob</name></person></r>";
  struct Case {
    const char* path;
    const char* pattern;
    const char* id;  // null: none
  };
  // An empty name child does not match even '*'; only the first name child
  // of a record is tested.
  const Case cases[] = {
      {"name", "*", "2"},       {"name", "B*", "4"},     {" *:name ", "B*", "3"}, {"name", "Z*", nullptr},
      {"name[0]", "*", nullptr}, {"zz|name", "*", nullptr}, {"age", "3", "1"},
  };
  // With B*, record 2 is passed over because its first name is Al, and record 3 because a plain
  // name does not match x:name, so Bob in record 4 is found. Asking for *:name stops at Bea in
  // record 3. An index in the path, as in name[0], matches nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.pattern);
    Xml x;
    ASSERT_TRUE(x.load(kPeople));
    // Moves x to the first person. The search then runs from that record through the ones after
    // it, so starting on the root would not test them.
    ASSERT_TRUE(x->FirstChild2());
    Xml found(x->FindNextRecord(c.path, c.pattern));
    if (!c.id) {
      EXPECT_EQ(found.get(), nullptr);
      // A case without a match has no record to read or to search from again.
      continue;
    }
    ASSERT_NE(found.get(), nullptr);
    MultiString id;
    EXPECT_TRUE(found->GetAttrValue("id", id));
    EXPECT_EQ(text(id), c.id);
    // The start is a candidate itself.
    Xml again(found->FindNextRecord(c.path, c.pattern));
    ASSERT_NE(again.get(), nullptr);
    EXPECT_EQ(again->currentNode(), found->currentNode());
  }
}

TEST(XmlDocument, ScrubOptions) {
  struct Case {
    const char* options;
    const char* after;
  };
  // Control bytes leave attribute values only when they are trimmed or
  // folded too.
  const Case cases[] = {
      {"AttrTrimEnds,RemoveCtrl", "R[a=x y,B=b]{ c\r\n\t d }"},
      {"removectrl", "R[a=  x\x01 y ,B= b ]{ c\r\n\t d }"},
      {"contenttrimends contenttriminside", "R[a=  x\x01 y ,B= b ]{c\x02 d}"},
      {"attrtriminside|lowercaseattrs|lowercasetags", "r[a= x\x01 y ,b= b ]{ c\x02\r\n\t d }"},
      {"", "R[a=  x\x01 y ,B= b ]{ c\x02\r\n\t d }"},
  };
  // Options may be separated by a comma, a blank or a bar, and their case is ignored. RemoveCtrl
  // spares CR, LF and tab. Trimming inside folds a run of white space into one blank, which turns
  // CR, LF, tab and blank into a single one but leaves byte 2 in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Xml x;
    ASSERT_TRUE(x->setTag("R"));
    ASSERT_TRUE(x->AddAttribute("a", "  x\x01 y "));
    ASSERT_TRUE(x->AddAttribute("B", " b "));
    // The order matters for the literal: a hex escape takes in each hex digit that follows, so a d
    // directly after \x02 would become part of it.
    ASSERT_TRUE(x->setContent(" c\x02\r\n\t d "));
    x->Scrub(c.options);
    EXPECT_EQ(shape(x), c.after);
  }
}

TEST(XmlDocument, Pruning) {
  Xml x;
  ASSERT_TRUE(x.load("<r k=\"1\" k=\"2\"><a k=\"3\"><b/><b k=\"4\"><b/></b></a><c/></r>"));
  // The result counts elements and not attributes: r has two of that name but counts once, and
  // with a and the second b that makes 3.
  EXPECT_EQ(x->PruneAttribute("k"), 3);
  EXPECT_EQ(x->PruneAttribute("k"), 0);
  Xml onInner(x->findChild("a|b[1]|b"));
  ASSERT_NE(onInner.get(), nullptr);
  // The result is 2 and not 3, because the b inside the second one leaves with its parent and is
  // not counted.
  EXPECT_EQ(x->PruneTag("b"), 2);
  EXPECT_EQ(shape(x), "r(a c)");
  // The inner b went with its parent; the object on it holds it alive.
  EXPECT_EQ(onInner.tag(), "b");
  EXPECT_TRUE(onInner->currentNode()->handleCountsConsistent());
  EXPECT_TRUE(x->currentNode()->handleCountsConsistent());
  // The root is counted but stays, and nothing below it is looked at.
  EXPECT_EQ(x->PruneTag("r"), 1);
  EXPECT_EQ(shape(x), "r(a c)");
}

TEST(XmlDocument, PruningTheObjectsOwnNode) {
  Xml root;
  ASSERT_TRUE(root.load("<r><a><b/></a><c/></r>"));
  Xml onA(root->GetChild(0));
  // The node the object stands on is cut out of its tree, and the object stays on it. One tree
  // thus becomes two: a with its child b, and the rest under r.
  EXPECT_EQ(onA->PruneTag("a"), 1);
  EXPECT_EQ(shape(root), "r(c)");
  EXPECT_EQ(shape(onA), "a(b)");
  EXPECT_NE(onA->treeInfo(), root->treeInfo());
  // Both objects shared one tree before. After the cut each tree has to count just the object
  // still standing in it.
  EXPECT_EQ(onA->treeInfo()->handleCount, 1);
  EXPECT_EQ(root->treeInfo()->handleCount, 1);

  // When no other object stands in the rest, the rest is freed (ASan
  // would see a leak otherwise).
  Xml alone;
  ASSERT_TRUE(alone.load("<r><a/></r>"));
  ASSERT_TRUE(alone->FirstChild2());
  EXPECT_EQ(alone->PruneTag("a"), 1);
  EXPECT_EQ(shape(alone), "a");
  // The pruned node is now the root of its own tree, so GetRoot leads back to it.
  Xml aloneRoot(alone->GetRoot());
  EXPECT_EQ(aloneRoot->currentNode(), alone->currentNode());
}

TEST(XmlDocument, StyleSheets) {
  Xml x;
  // A document without style sheets gives 0. An object without a tree gives -1 instead.
  EXPECT_EQ(x->RemoveStyleSheet("*", "*"), 0);
  x->AddStyleSheet("  <?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\"?> ");
  x->AddStyleSheet("<?xml-stylesheet type=\"text/css\" href=\"b.css\"?>");
  x->AddStyleSheet("");
  // The sheets are written behind the XML declaration in the order they were added, each trimmed
  // and followed by CR LF.
  EXPECT_NE(x.xml().find("?>\r\n<?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\"?>\r\n<?xml-stylesheet type=\"text/css\""),
            std::string::npos)
      << x.xml();
  struct Case {
    const char* name;
    const char* value;
    int removed;
  };
  // A star stands for any attribute name or any value. The pair of stars removes 3, so the empty
  // sheet is stored and counted as well, while href with a star removes just the two that have
  // that attribute.
  const Case cases[] = {
      {"type", "text/xsl", 1}, {"href", "*", 2}, {"*", "b.css", 1}, {"*", "*", 3}, {"type", "none", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    Xml y;
    y->AddStyleSheet("<?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\"?>");
    y->AddStyleSheet("<?xml-stylesheet type=\"text/css\" href=\"b.css\"?>");
    y->AddStyleSheet("");
    EXPECT_EQ(y->RemoveStyleSheet(c.name, c.value), c.removed);
  }
}

TEST(XmlDocument, TagProperties) {
  struct Case {
    const char* tag;
    const char* local;
    const char* prefix;
  };
  // The tag is split at its first colon, so a:b:c has the local name b:c. Without a colon the
  // whole tag serves as both the local name and the prefix.
  const Case cases[] = {{"a:b", "b", "a"}, {"b", "b", "b"}, {"a:b:c", "b:c", "a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Xml x;
    ASSERT_TRUE(x->putTag(c.tag));
    MultiString local, prefix, tag;
    EXPECT_TRUE(x->getTagLocalName(local));
    EXPECT_TRUE(x->getTagPrefix(prefix));
    EXPECT_TRUE(x->getTagInto(tag));
    EXPECT_EQ(text(local), c.local);
    EXPECT_EQ(text(prefix), c.prefix);
    EXPECT_EQ(text(tag), c.tag);
    EXPECT_TRUE(x->tagLocalNameEquals(c.local));
    EXPECT_TRUE(x->tagPrefixEquals(c.prefix));
    // The prefix is compared without its colon.
    EXPECT_FALSE(x->tagPrefixEquals("a:"));
    CharBuilder copy("stale");
    EXPECT_TRUE(x->copyTag(copy));
    EXPECT_EQ(xmltest::str(copy), c.tag);
  }
  struct SetCase {
    const char* tag;
    bool prefix;
    const char* arg;
    const char* after;
  };
  // Setting a prefix adds the colon when there was none, and an empty prefix takes the colon away
  // too, so that b remains and not :b. Setting the local name leaves an existing prefix in place.
  const SetCase sets[] = {
      {"a:b", true, "x", "x:b"}, {"b", true, "x", "x:b"}, {"a:b", true, "", "b"},
      {"a:b", false, "z", "a:z"}, {"b", false, "z", "z"},
  };
  for (const SetCase& c : sets) {
    SCOPED_TRACE(std::string(c.tag) + (c.prefix ? " prefix " : " local ") + c.arg);
    Xml x;
    ASSERT_TRUE(x->putTag(c.tag));
    EXPECT_TRUE(c.prefix ? x->setTagPrefix(c.arg) : x->setTagLocalName(c.arg));
    EXPECT_EQ(x.tag(), c.after);
  }
}

TEST(XmlDocument, TagPaths) {
  Xml x;
  ASSERT_TRUE(x.load("<r><item/><item><a/><b/><b><c/></b></item><n:item/></r>"));
  struct Case {
    const char* path;  // from the root, to stand on
    const char* tagPath;
  };
  // A step gets an index when siblings share its tag, counted from zero among those siblings. The
  // first item is thus item[0] while a and c need none. n:item does not count as an item.
  const Case cases[] = {{"item[1]", "item[1]"}, {"item[1]|b[1]|c", "item[1]|b[1]|c"}, {"item[1]|a", "item[1]|a"},
                        {"n:item", "n:item"},   {"item", "item[0]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Xml on(x->findChild(c.path));
    ASSERT_NE(on.get(), nullptr);
    MultiString out("stale");
    EXPECT_TRUE(on->getTagPath(out));
    EXPECT_EQ(text(out), c.tagPath);
    // The path reads back to the same node from the root.
    Xml back(x->findChild(text(out).c_str()));
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(back->currentNode(), on->currentNode());
  }
  MultiString out("stale");
  // The path starts below the root and leaves out its tag, so the root's own path is empty.
  EXPECT_TRUE(x->getTagPath(out));
  EXPECT_EQ(text(out), "");
}

TEST(XmlDocument, DocumentProperties) {
  Xml x;
  ASSERT_TRUE(x.load("<?xml version=\"1.0\" standalone=\"YES\"?>\n<!DOCTYPE r [<!ENTITY e \"v\">]>\n<r><a/></r>"));
  Xml child(x->GetChild(0));
  // The value YES is accepted in upper case. These settings belong to the document, so they are
  // set through one object and read through another on a child.
  EXPECT_TRUE(child->getStandalone());
  MultiString doctype;
  EXPECT_TRUE(child->getDocType(doctype));
  EXPECT_EQ(text(doctype), "<!DOCTYPE r [<!ENTITY e \"v\">]>\n");
  EXPECT_TRUE(x->setDocType("<!DOCTYPE r>\n"));
  // The text is stored as given with its own line feed, and the writer adds CR LF after it, hence
  // the two line ends in a row.
  EXPECT_NE(x.xml().find("?>\r\n<!DOCTYPE r>\n\r\n<r>"), std::string::npos) << x.xml();
  EXPECT_TRUE(x->setStandalone(false));
  EXPECT_FALSE(x->getStandalone());
  EXPECT_NE(x.xml().find("standalone=\"no\""), std::string::npos) << x.xml();
  EXPECT_EQ(child->getTreeId(), x->getTreeId());
  Xml other;
  EXPECT_NE(other->getTreeId(), x->getTreeId());
  EXPECT_TRUE(x->setEmitCompact(true));
  EXPECT_TRUE(child->getEmitCompact());
  EXPECT_TRUE(x->setEmitBom(true));
  EXPECT_TRUE(child->getEmitBom());
  EXPECT_TRUE(x->putEncoding("iso-8859-1"));
  MultiString encoding;
  EXPECT_TRUE(child->getEncoding(encoding));
  EXPECT_EQ(text(encoding), "iso-8859-1");
  Xml holder, emptied;
  ASSERT_TRUE(holder->adoptTree(*emptied));
  // Without a tree the getters fall back to 0 and false.
  EXPECT_EQ(emptied->getTreeId(), 0u);
  EXPECT_FALSE(emptied->getStandalone());
  EXPECT_EQ(emptied->RemoveStyleSheet("*", "*"), -1);
}

TEST(XmlDocument, ContentIsBase64) {
  struct Case {
    const char* doc;
    bool base64;
  };
  // White space is skipped, even between two padding marks, but a letter after the padding is
  // refused, and so is a hyphen. The second case has six characters without its white space, so
  // the length need not be a multiple of four. An empty content is not base64.
  const Case cases[] = {{"<r>QUJD</r>", true}, {"<r>QU\r\n JD==</r>", true}, {"<r>QQ==x</r>", false},
                        {"<r>a-b</r>", false},  {"<r/>", false},              {"<r>QQ= =</r>", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Xml x;
    ASSERT_TRUE(x.load(c.doc));
    EXPECT_EQ(x->contentIsBase64(), c.base64);
  }
}
