// The XML class's child contents by index and tag, content tests, the
// collectors of a subtree and new children by path.
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/xml/xml_test_support.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"

using xmltest::Xml;

namespace {

// Gives the whole tree behind a handle as one line, so a test can check structure, attributes and
// content with a single comparison. In that line a(b{one}) is an element a with a child b holding
// "one", and attributes stand in square brackets. Content appears as stored, so "v&w" reads
// v&amp;w, and {} marks empty content as distinct from none. The tests load a small document or
// start from an empty object, call the methods under test, and compare the results or this line.
// Outputs are often filled with "stale" beforehand, which shows whether a call replaces, appends
// to or clears them.
std::string shape(Xml& x) { return xmltest::describe(x->currentNode()); }

}  // namespace

TEST(XmlChildren, ByIndex) {
  Xml x;
  ASSERT_TRUE(x.load("<r><a k=\"1\" m=\"2\">x&amp;y</a><b/></r>"));
  struct Case {
    int index;
    bool found;
    const char* tag;
    const char* content;
    // The content with its entities still escaped, as the pointer accessor returns it; the field
    // above holds the decoded text.
    const char* stored;
  };
  const Case cases[] = {
      {0, true, "a", "x&y", "x&amp;y"}, {1, true, "b", "", ""}, {-1, false, "", "", ""}, {2, false, "", "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    MultiString tag("stale"), content("stale");
    EXPECT_EQ(x->GetChildTagByIndex(c.index, tag), c.found);
    EXPECT_STREQ(tag.getUtf8(), c.tag);
    EXPECT_EQ(x->GetChildContent(c.index, content), c.found);
    EXPECT_STREQ(content.getUtf8(), c.content);
    // For an index out of range these two return an empty string and not null, which EXPECT_STREQ
    // would tell apart.
    EXPECT_STREQ(x->childTagAt(c.index), c.tag);
    EXPECT_STREQ(x->childContentPtrAt(c.index), c.stored);
    // This accessor appends: child 0 gives "<x&y", and a missing child leaves "<" as it was.
    CharBuilder appended("<");
    EXPECT_EQ(x->childContentAt(c.index, appended), c.found);
    EXPECT_EQ(xmltest::str(appended), std::string("<") + c.content);
  }
  struct AttrCase {
    int child;
    int attr;
    bool found;
    const char* value;
  };
  // A child without attributes empties the output too.
  const AttrCase attrs[] = {{0, 1, true, "2"}, {0, 2, false, ""}, {1, 0, false, ""}, {5, 0, false, ""}};
  for (const AttrCase& c : attrs) {
    SCOPED_TRACE(std::to_string(c.child) + "/" + std::to_string(c.attr));
    MultiString value("stale");
    EXPECT_EQ(x->GetChildAttributeByIndex(c.child, c.attr, value), c.found);
    EXPECT_STREQ(value.getUtf8(), c.value);
  }
}

TEST(XmlChildren, ByPathAndByTag) {
  Xml x;
  ASSERT_TRUE(x.load("<r><a><b>one</b><b>two</b></a><p:k id=\"7\" n=\"8\">secret</p:k></r>"));
  MultiString out("stale");
  // Indexes in a path count from zero, so b[1] is the second b.
  EXPECT_TRUE(x->GetChildContent("a|b[1]", out));
  EXPECT_STREQ(out.getUtf8(), "two");
  EXPECT_FALSE(x->GetChildContent("a|c", out));
  EXPECT_STREQ(out.getUtf8(), "");
  // The Sb form appends, so two calls give "oneone" after the prefix, and a failed call leaves the
  // text alone, unlike GetChildContent above.
  MultiString builder("x:");
  EXPECT_TRUE(x->GetChildContentSb("a|b", builder));
  EXPECT_TRUE(x->GetChildContentSb("a|b", builder));
  EXPECT_STREQ(builder.getUtf8(), "x:oneone");
  EXPECT_FALSE(x->GetChildContentSb("zz", builder));
  EXPECT_STREQ(builder.getUtf8(), "x:oneone");

  CharBuilder value("stale");
  // "*:k" matches under any prefix, while a plain "k" does not find p:k and empties the output.
  EXPECT_TRUE(x->childAttrValueByName("*:k", "n", value));
  EXPECT_EQ(xmltest::str(value), "8");
  EXPECT_FALSE(x->childAttrValueByName("k", "n", value));
  EXPECT_EQ(xmltest::str(value), "");
  EXPECT_FALSE(x->childAttrValueByName("*:k", nullptr, value));
  EXPECT_TRUE(x->childAttrValueByIndex("p:k", 0, value));
  EXPECT_EQ(xmltest::str(value), "7");
  EXPECT_FALSE(x->childAttrValueByIndex("p:k", 2, value));
  EXPECT_EQ(xmltest::str(value), "");

  // The content leaves the document.
  EXPECT_TRUE(x->takeChildContent("*:k", value));
  EXPECT_EQ(xmltest::str(value), "secret");
  EXPECT_EQ(shape(x), "r(a(b{one} b{two}) p:k[id=7,n=8])");
  // The child still exists, so a second take succeeds and yields nothing; only a missing child
  // makes the call fail.
  EXPECT_TRUE(x->takeChildContent("*:k", value));
  EXPECT_EQ(xmltest::str(value), "");
  value.append("stale");
  EXPECT_FALSE(x->takeChildContent("none", value));
  EXPECT_EQ(xmltest::str(value), "");
}

TEST(XmlChildren, PublicBoolAndIntValues) {
  struct Case {
    const char* content;
    bool flag;
    int number;
  };
  // The words are compared without regard to case, and other content is true if its leading number
  // is not zero: "-12abc" reads as -12 and is true, "yes" reads as 0 and is false.
  const Case cases[] = {{"TRUE", true, 0}, {"False", false, 0}, {"2", true, 2},
                        {"yes", false, 0}, {"", false, 0},      {"-12abc", true, -12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Xml x;
    x->UpdateChildContent("v", c.content);
    EXPECT_EQ(x->GetChildBoolValue("v"), c.flag);
    EXPECT_EQ(x->GetChildIntValue("v"), c.number);
    EXPECT_FALSE(x->GetChildBoolValue("w"));
    EXPECT_EQ(x->GetChildIntValue("w"), 0);
  }
  Xml x;
  // The first call creates the path a|n and the second replaces the content, so a single n with 42
  // remains.
  x->UpdateChildContentInt("a|n", 41);
  x->UpdateChildContentInt("a|n", 42);
  EXPECT_EQ(shape(x), "unnamed(a(n{42}))");
  // Adopting takes the tree away from emptied, whose methods must then return their defaults and
  // log the reason.
  Xml holder, emptied;
  ASSERT_TRUE(holder->adoptTree(*emptied));
  EXPECT_EQ(emptied->GetChildIntValue("v"), 0);
  EXPECT_NE(emptied.lastError().find("m_tree is null."), std::string::npos);
}

TEST(XmlChildren, ContentTests) {
  struct Case {
    const char* doc;
    const char* pattern;
    bool caseSensitive;
    bool matches;
  };
  // Patterns are matched against decoded content, so "a&*" fits a&amp;b and "a&amp;*" does not. An
  // element without content fails even "*", and so does a null pattern.
  const Case cases[] = {
      {"<r>a&amp;b</r>", "a*", true, true},      {"<r>a&amp;b</r>", "a&*", true, true},
      {"<r>a&amp;b</r>", "a&amp;*", true, false}, {"<r>a&amp;b</r>", "A*", true, false},
      {"<r>a&amp;b</r>", "A*", false, true},     {"<r/>", "*", true, false},
      {"<r><![CDATA[a&b]]></r>", "a&b", true, true}, {"<r>x</r>", nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.doc) + " " + (c.pattern ? c.pattern : "(null)"));
    Xml x;
    ASSERT_TRUE(x.load(c.doc));
    EXPECT_EQ(x->ContentMatches(c.pattern, c.caseSensitive), c.matches);
  }
  Xml x;
  ASSERT_TRUE(x.load("<r><a>x&lt;y</a><a>z</a><n:a>q</n:a><b><c>deep</c></b></r>"));
  // Blanks around a tag are ignored in the path.
  EXPECT_TRUE(x->ChildContentMatches(" a ", "x<*", true));
  EXPECT_TRUE(x->ChildContentMatches("a[1]", "z", true));
  EXPECT_TRUE(x->ChildContentMatches("b|c", "d*p", true));
  EXPECT_FALSE(x->ChildContentMatches("b|zz", "*", true));
  EXPECT_TRUE(x->childContentMatches(" a ", "x<y"));
  EXPECT_TRUE(x->childContentMatches("*:a", "x<y"));
  // Only the first a is compared here, and it holds "x<y". HasChildWithTagAndContent below looks
  // at all children with the tag and does find "z".
  EXPECT_FALSE(x->childContentMatches("a", "z"));
  EXPECT_TRUE(x->HasChildWithContent("x<y"));
  // Only direct children count; "deep" belongs to a grandchild.
  EXPECT_FALSE(x->HasChildWithContent("deep"));
  struct TagCase {
    const char* path;
    const char* text;
    bool has;
  };
  // A path ending in ']' compares the node it addresses; a final tag is
  // compared exactly.
  const TagCase tags[] = {
      {"a", "z", true},         {"a", "q", false},      {"*:a", "q", false}, {"n:a", "q", true},
      {"b|c", "deep", true},    {"a[1]", "z", true},    {"a[1]", "x<y", false}, {"b[0]", "", true},
      {"b|c[0]", "deep", true}, {"zz|c", "deep", false},
  };
  for (const TagCase& c : tags) {
    SCOPED_TRACE(std::string(c.path) + " " + c.text);
    EXPECT_EQ(x->HasChildWithTagAndContent(c.path, c.text), c.has);
  }
}

TEST(XmlChildren, Collectors) {
  Xml x;
  // Runs of blanks and line ends in the second name are expected to collapse, so it comes out as
  // "Bob Jr".
  ASSERT_TRUE(x.load("<r><people><name>Ann</name><name> Bob\r\n\tJr </name></people>"
                     "<skip><name>Hid</name></skip><name>Cy</name></r>"));
  struct Case {
    const char* tag;
    // Tags separated by '|' whose whole subtrees are left out; null skips nothing.
    const char* skip;
    const char* text;
  };
  // Breadth-first: Cy stands one level above the others.
  const Case cases[] = {
      {"name", nullptr, "Cy Ann Bob Jr Hid"},
      {"name", "skip", "Cy Ann Bob Jr"},
      {"name", "skip|people", "Cy"},
      {"*", "people", "Cy Hid"},
      {" ", "people|skip", "Cy"},
      {"none", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " / " + (c.skip ? c.skip : "(none)"));
    // The old text is replaced, and the call succeeds even when no element matches and the result
    // is empty.
    MultiString out("stale");
    EXPECT_TRUE(x->AccumulateTagContent(c.tag, c.skip, out));
    EXPECT_STREQ(out.getUtf8(), c.text);
  }
  CharBuilder all;
  EXPECT_TRUE(x->accumulateAllContent(all, "people|skip"));
  EXPECT_EQ(xmltest::str(all), "Cy");

  Xml small;
  ASSERT_TRUE(small.load("<r><a>a</a><b>b</b></r>"));
  // GetAllContent appends and puts the separator before each piece once there is text, hence the
  // comma after "pre".
  MultiString joined("pre");
  EXPECT_TRUE(small->GetAllContent(joined, ','));
  EXPECT_STREQ(joined.getUtf8(), "pre,a,b");
}

TEST(XmlChildren, BinaryContentWithExternalBuffers) {
  Xml x;
  // "AAEC" is 00 01 02; "/w==" is FF; the src="ext" nodes name buffers.
  ASSERT_TRUE(x.load("<r>AAEC<p src=\"ext\">1</p><q>/w==</q><p src=\"ext\">7</p><p src=\"ext\">0</p></r>"));
  ByteBuffer zero, one;
  ASSERT_TRUE(zero.append("Z", 1));
  ASSERT_TRUE(one.append("ONE", 3));
  // The number in an ext node is the position in this list: 1 gives "ONE" and 0 gives "Z". Number
  // 7 is past the end and adds nothing.
  const ByteBuffer* external[] = {&zero, &one};
  ByteBuffer out;
  EXPECT_TRUE(x->collectBinaryContent(out, external, 2));
  // Pieces come in document order, with the root's own content first.
  const unsigned char expected[] = {0, 1, 2, 'O', 'N', 'E', 0xff, 'Z'};
  EXPECT_TRUE(out.equalsBytes(expected, sizeof expected));
  // Without the list a short content is base64 like any other.
  ByteBuffer plain;
  EXPECT_TRUE(x->collectBinaryContent(plain, nullptr, 0));
  // AAEC gives three bytes and /w== gives one. The single characters 1, 7 and 0 are too short to
  // form a byte.
  EXPECT_EQ(plain.getSize(), 4u);
  Xml holder, emptied;
  ASSERT_TRUE(holder->adoptTree(*emptied));
  // An object that has lost its tree reports success here, unlike the lookups that fail without
  // one.
  EXPECT_TRUE(emptied->collectBinaryContent(plain, nullptr, 0));
}

TEST(XmlChildren, NewChildAndFindOrAdd) {
  Xml x;
  ASSERT_TRUE(x.load("<r><a/></r>"));
  // Each step of the path is trimmed and its inner blanks become underscores, so the same element
  // answers to "p_q|s_t".
  Xml made(x->NewChild(" p q|s t ", "v&w"));
  ASSERT_NE(made.get(), nullptr);
  EXPECT_EQ(made.tag(), "s_t");
  // The existing p_q is reused, but a second s_t is added. Null content is stored as empty, shown
  // as {}.
  Xml again(x->NewChild("p_q|s_t", nullptr));
  ASSERT_NE(again.get(), nullptr);
  EXPECT_EQ(shape(x), "r(a p_q(s_t{v&amp;w} s_t{}))");

  Xml first(x->FindOrAddNewChild("m n"));
  Xml second(x->FindOrAddNewChild(" m n "));
  ASSERT_NE(first.get(), nullptr);
  ASSERT_NE(second.get(), nullptr);
  // Both spellings lead to the same tag, so the second call returns the node the first one made.
  EXPECT_EQ(first->currentNode(), second->currentNode());
  Xml deep(x->FindOrAddNewChild("a|k"));
  Xml deepAgain(x->FindOrAddNewChild("a|k"));
  EXPECT_EQ(deep->currentNode(), deepAgain->currentNode());
  Xml existing(x->FindOrAddNewChild("a"));
  EXPECT_EQ(existing->currentNode(), x->currentNode()->getChild(0));
  EXPECT_EQ(shape(x), "r(a(k{}) p_q(s_t{v&amp;w} s_t{}) m_n{})");
  // Eight handles are alive at this point: x, made, again, first, second, deep, deepAgain and
  // existing. Another handle in this test changes the number.
  EXPECT_EQ(x->treeInfo()->handleCount, 8);
  EXPECT_TRUE(x->currentNode()->handleCountsConsistent());
}

TEST(XmlChildren, SilentAttributeUpdates) {
  Xml x;
  ASSERT_TRUE(x.load("<r a=\"1\" b=\"2\"><e/></r>"));
  NullLog log;
  // A null value is stored as an empty one, but a null name is refused.
  EXPECT_TRUE(x->updateAttribute("a", nullptr, log));
  EXPECT_FALSE(x->updateAttribute(nullptr, "v", log));
  EXPECT_TRUE(x->updateAttributeInt("c", -1, log));
  EXPECT_TRUE(x->addOrUpdateAttributeInt("b", 5));
  EXPECT_TRUE(x->updateAttrAt("e", false, "z", "9", log));
  // With false the path is only looked up, so f is not created. The next call passes true and
  // builds both f and g.
  EXPECT_FALSE(x->updateAttrAt("f", false, "z", "9", log));
  EXPECT_TRUE(x->updateAttrAt("f|g", true, "z", "8", log));
  // The order matters: b was rewritten after c was added and now stands behind it, so an update
  // does not keep the old place.
  EXPECT_EQ(shape(x), "r[a=,c=-1,b=5](e[z=9] f(g[z=8]))");
}
