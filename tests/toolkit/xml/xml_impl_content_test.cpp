// The XML class's attributes, content and child contents by path.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tests/toolkit/xml/xml_test_support.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"

using xmltest::Xml;

namespace {

// The expected strings read tag[attributes]{stored content}(children), with an exclamation mark
// before a CDATA content. Empty braces set a node given an empty content apart from one that was
// parsed without any.
std::string shape(Xml& x) { return xmltest::describe(x->currentNode()); }

// The marker keeps a missing attribute distinct from one whose value is empty.
std::string attr(XmlImpl& x, const char* name) {
  MultiString out;
  return x.GetAttrValue(name, out) ? std::string(out.getUtf8()) : "(none)";
}

}  // namespace

TEST(XmlContent, AttributeNamesAreCleanedAndDuplicatesKept) {
  struct Case {
    const char* name;
    const char* value;
    const char* stored;
  };
  // Blanks and characters that a name cannot hold are dropped, and an A goes in front of a name
  // that starts with a digit or a hyphen. A null value is stored as an empty one.
  const Case cases[] = {
      {"id", "1", "r[id=1]"},
      {"  id  ", nullptr, "r[id=]"},
      {"9lives", "x", "r[A9lives=x]"},
      {"a b=c", "v", "r[abc=v]"},
      {"-x", "v", "r[A-x=v]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Xml x;
    ASSERT_TRUE(x.load("<r/>"));
    EXPECT_TRUE(x->AddAttribute(c.name, c.value));
    EXPECT_EQ(shape(x), c.stored);
  }
  Xml x;
  ASSERT_TRUE(x.load("<r/>"));
  // AddAttribute does not look for an existing name, so both stay, and a lookup by name gives the
  // first. The lookup trims blanks around the name but respects its case.
  EXPECT_TRUE(x->AddAttribute("k", "1"));
  EXPECT_TRUE(x->AddAttribute("k", "2"));
  EXPECT_EQ(shape(x), "r[k=1,k=2]");
  EXPECT_EQ(attr(*x, " k "), "1");
  EXPECT_EQ(x->GetAttrValueInt("k"), 1);
  EXPECT_EQ(x->GetAttrValueInt("none"), 0);
  EXPECT_EQ(attr(*x, "none"), "(none)");
  EXPECT_TRUE(x->HasAttrWithValue("k", "1"));
  // A null value matches nothing here; it does not stand for any value.
  EXPECT_FALSE(x->HasAttrWithValue("k", nullptr));
  EXPECT_FALSE(x->HasAttribute("K"));
  // One call removes both attributes of that name. The second call finds none and still succeeds.
  EXPECT_TRUE(x->RemoveAttribute("k"));
  EXPECT_EQ(shape(x), "r");
  EXPECT_TRUE(x->RemoveAttribute("k"));
}

TEST(XmlContent, AttributesByIndex) {
  Xml x;
  ASSERT_TRUE(x.load("<r a=\"5\" b=\"x\"/>"));
  MultiString out("stale");
  EXPECT_TRUE(x->GetAttributeName(1, out));
  EXPECT_STREQ(out.getUtf8(), "b");
  // Past the end, the name getter succeeds with an empty text while the value getter fails. Both
  // clear the old output, so a caller cannot detect the end by the name getter's result.
  EXPECT_TRUE(x->GetAttributeName(2, out));
  EXPECT_STREQ(out.getUtf8(), "");
  EXPECT_TRUE(x->GetAttributeValue(0, out));
  EXPECT_STREQ(out.getUtf8(), "5");
  EXPECT_FALSE(x->GetAttributeValue(2, out));
  EXPECT_STREQ(out.getUtf8(), "");
  EXPECT_FALSE(x->GetAttributeValue(-1, out));
  EXPECT_EQ(x->GetAttributeValueInt(0), 5);
  EXPECT_EQ(x->GetAttributeValueInt(9), 0);
  EXPECT_EQ(x->numAttributes(), 2);
  EXPECT_TRUE(x->RemoveAllAttributes());
  EXPECT_EQ(x->numAttributes(), 0);
}

TEST(XmlContent, ContentIsStoredEncodedUnlessCdata) {
  Xml x;
  ASSERT_TRUE(x.load("<r/>"));
  EXPECT_TRUE(x->setContent("a&b"));
  CharBuilder text;
  EXPECT_TRUE(x->getContent(text));
  EXPECT_EQ(xmltest::str(text), "a&b");
  // The stored form changes with the CDATA flag: a&amp;b as plain text becomes a&b once setCdata
  // is on, while getContent reads the same before and after. Its builder is replaced on each call,
  // or the second read would give the text twice.
  EXPECT_STREQ(x->contentPtr(), "a&amp;b");
  EXPECT_TRUE(x->setCdata(true));
  EXPECT_TRUE(x->getCdata());
  EXPECT_TRUE(x->getContent(text));
  EXPECT_EQ(xmltest::str(text), "a&b");
  EXPECT_STREQ(x->contentPtr(), "a&b");
  EXPECT_TRUE(x->AppendToContent(""));
  // In a CDATA content the appended text goes in as it is; the less-than sign is not escaped.
  EXPECT_TRUE(x->AppendToContent("<c"));
  EXPECT_STREQ(x->contentPtr(), "a&b<c");
  EXPECT_TRUE(x->setContentInt(-12));
  EXPECT_EQ(x->getContentInt(), -12);
  // Null clears the content, and contentPtr then gives an empty string, not null.
  EXPECT_TRUE(x->setContent(nullptr));
  EXPECT_STREQ(x->contentPtr(), "");
  EXPECT_TRUE(x->setTag("t"));
  EXPECT_STREQ(x->getTag(), "t");
  EXPECT_TRUE(x->TagEquals("t"));
  EXPECT_FALSE(x->TagEquals("T"));
}

TEST(XmlContent, TagComparisonsAndThePrefix) {
  struct Case {
    const char* tag;
    const char* text;
    bool noCase;
  };
  // Latin-1 bytes fold from 0xE0 to 0xFE only, so 0xF7 meets 0xD7 and 0xFF
  // stays itself.
  const Case cases[] = {
      {"ns:Item", "NS:ITEM", true},     {"ns:Item", "ns:item", true},  {"ns:Item", "ns:items", false},
      {"ns:Item", nullptr, false},      {"\xe9t\xf7", "\xc9T\xd7", true}, {"\xff", "\xdf", false},
      {"a1", "A1", true},               {"a", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Xml x;
    ASSERT_TRUE(x->setTag(c.tag));
    // Upper and lower case lie 0x20 apart, so 0xE9 meets 0xC9. The same step would lead from 0xFF
    // to 0xDF, and that pair must stay different. A null text matches no tag.
    EXPECT_EQ(x->tagEqualsNoCase(c.text), c.noCase);
  }
  Xml x;
  ASSERT_TRUE(x->setTag("ns:Item"));
  // The star stands for any prefix, and the second argument turns on matching without regard to
  // case.
  EXPECT_TRUE(x->tagMatches("*:Item", false));
  EXPECT_TRUE(x->tagMatches("*:item", true));
  EXPECT_FALSE(x->tagMatches("*:item", false));
  EXPECT_FALSE(x->tagMatches(nullptr, false));
  CharBuilder prefix("stale");
  EXPECT_TRUE(x->getNamespacePrefix(prefix));
  // The prefix comes with its colon. A tag without one still succeeds and empties the output, as
  // the second read shows.
  EXPECT_EQ(xmltest::str(prefix), "ns:");
  ASSERT_TRUE(x->setTag("plain"));
  EXPECT_TRUE(x->getNamespacePrefix(prefix));
  EXPECT_EQ(xmltest::str(prefix), "");
}

TEST(XmlContent, ContentInMultiStringsAndItsStoredForm) {
  Xml x;
  MultiString in("x<y & \xc3\xa9");
  EXPECT_TRUE(x->setContentMs(in));
  // Comparison uses the decoded text and contentLength the stored one. Here the decoded text has 8
  // bytes but the length is 15, because the two escapes add 3 and 4 bytes.
  EXPECT_TRUE(x->contentEquals("x<y & \xc3\xa9"));
  EXPECT_FALSE(x->contentEquals("x&lt;y &amp; \xc3\xa9"));
  EXPECT_EQ(x->contentLength(), std::strlen("x&lt;y &amp; \xc3\xa9"));
  MultiString out("stale");
  EXPECT_TRUE(x->getContentMs(out));
  EXPECT_STREQ(out.getUtf8(), "x<y & \xc3\xa9");
  EXPECT_TRUE(x->setContent(nullptr));
  // Null and a cleared content count as equal.
  EXPECT_TRUE(x->contentEquals(nullptr));
  EXPECT_TRUE(x->getContentMs(out));
  EXPECT_STREQ(out.getUtf8(), "");
  EXPECT_TRUE(x->addAttributeIntMs("n", -3));
  EXPECT_EQ(x->GetAttrValueInt("n"), -3);
}

TEST(XmlContent, TagContentSearchesBreadthFirstFromItself) {
  struct Case {
    const char* tag;
    bool found;
    const char* text;
  };
  // The plain tag b skips n:b although that node is nearer, since a prefix has to be asked for.
  // With *:b the nearer node wins over the deeper one. A miss returns false and clears the output.
  const Case cases[] = {{"r", true, "top"}, {"b", true, "deep"}, {"*:b", true, "near"}, {"q", false, ""}};
  Xml x;
  ASSERT_TRUE(x.load("<r>top<a><b>deep</b></a><n:b>near</n:b></r>"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    MultiString out("stale");
    EXPECT_EQ(x->TagContent(c.tag, out), c.found);
    EXPECT_STREQ(out.getUtf8(), c.text);
  }
}

TEST(XmlContent, TypedChildValues) {
  struct Case {
    const char* content;  // null: no child
    bool boolValue;
    std::int32_t intValue;
  };
  // The bool is true for the word true in any case or for a number other than zero. The number is
  // read from the leading digits, so -12abc is -12 and therefore true, while TRUE reads as 0 in
  // the integer getter.
  const Case cases[] = {
      {"TRUE", true, 0}, {"1", true, 1}, {"42", true, 42}, {"False", false, 0}, {"0", false, 0},
      {"text", false, 0}, {"", false, 0}, {"2", true, 2}, {"-12abc", true, -12}, {nullptr, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(missing)");
    Xml x;
    if (c.content) {
      ASSERT_TRUE(x->updateChildContent("v", c.content));
    }
    EXPECT_EQ(x->getChildBoolValue("v"), c.boolValue);
    EXPECT_EQ(x->getChildIntValue("v"), c.intValue);
  }
  // An object left without a node reads -1.
  Xml holder, emptied;
  // adoptTree moves the tree of its argument into holder, which is how these tests obtain an
  // object without a node.
  ASSERT_TRUE(holder->adoptTree(*emptied));
  EXPECT_EQ(emptied->getChildIntValue("v"), -1);
}

TEST(XmlContent, StrictBoolsAndIntegersByTag) {
  struct Case {
    const char* content;  // null: no child
    bool found;
    bool flag;
  };
  // Here just the lower-case word true counts. Any other content sets the flag to false, but a
  // missing child leaves it alone, which is why the flag starts as true and the last case expects
  // it back.
  const Case cases[] = {{"true", true, true}, {"TRUE", true, false}, {"1", true, false}, {nullptr, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(missing)");
    Xml x;
    if (c.content) {
      ASSERT_TRUE(x->updateChildContent("a|v", c.content));
    }
    bool flag = true;
    EXPECT_EQ(x->getChildBool("a|v", flag), c.found);
    EXPECT_EQ(flag, c.flag);
  }
  Xml x;
  ASSERT_TRUE(x.load("<r><x:n>5</x:n><m>7</m></r>"));
  // The argument is a tag and not a path, so r|m names no child. A plain n does not match x:n
  // either.
  EXPECT_EQ(x->getChildIntByTag("*:n"), 5);
  EXPECT_EQ(x->getChildIntByTag("n"), 0);
  EXPECT_EQ(x->getChildIntByTag("r|m"), 0);
  std::int32_t out = 99;
  EXPECT_TRUE(x->getChildIntByTagOut("m", out));
  EXPECT_EQ(out, 7);
  // A missing child is no failure for this form: it returns true and overwrites the old 7 with 0.
  EXPECT_TRUE(x->getChildIntByTagOut("none", out));
  EXPECT_EQ(out, 0);
}

TEST(XmlContent, EncodedChildContentsRoundTrip) {
  Xml x;
  // Zero bytes, high bytes and line ends inside; a byte buffer keeps them.
  ByteBuffer bytes;
  // The length has to come from sizeof, because the array starts with a zero byte and strlen would
  // find nothing.
  const unsigned char raw[] = {0, 1, 0xff, '\r', '\n', '=', 'x', 0};
  ASSERT_TRUE(bytes.append(raw, sizeof raw));
  EXPECT_TRUE(x->newChildBase64("d|b64", bytes));
  ByteBuffer back;
  ASSERT_TRUE(x->getChildContentBase64("d|b64", back));
  EXPECT_TRUE(back.equals(bytes));
  // The text is long enough to need soft line breaks when encoded, and it has a real line end as
  // well. Decoding must remove the first kind and keep the second.
  CharBuilder text("caf\xc3\xa9 = 100%\r\nnext line with a long tail of words that runs past the line length");
  EXPECT_TRUE(x->newChildQp("d|qp", text));
  CharBuilder decoded("stale");
  ASSERT_TRUE(x->getChildContentQp("d|qp", decoded));
  EXPECT_EQ(xmltest::str(decoded), xmltest::str(text));
  // The escape =3D becomes an equals sign, and the equals sign at the line end vanishes together
  // with the break, which leaves a=bc.
  ASSERT_TRUE(x->updateChildContent("d|plain", "a=3Db=\r\nc"));
  ASSERT_TRUE(x->getChildContentQp("d|plain", decoded));
  EXPECT_EQ(xmltest::str(decoded), "a=bc");
  ASSERT_TRUE(x->updateChildContent("d|empty", ""));
  EXPECT_TRUE(x->getChildContentQp("d|empty", decoded));
  EXPECT_EQ(xmltest::str(decoded), "");
  // Fills the outputs again so that the failing reads below are seen to clear them.
  back.append(raw, 2);
  EXPECT_FALSE(x->getChildContentBase64("d|none", back));
  EXPECT_EQ(back.getSize(), 0u);
  decoded.append("stale");
  EXPECT_FALSE(x->getChildContentQp("d|none", decoded));
  EXPECT_EQ(xmltest::str(decoded), "");
}

TEST(XmlContent, ChildAttributeValueByPath) {
  struct Case {
    const char* path;
    const char* name;
    bool found;
    const char* value;
  };
  // Indexes count from zero, so b[1] is the second b, and a bare number picks a child by position:
  // 1 is c. The attribute name must match exactly. It is not trimmed here, unlike in GetAttrValue.
  const Case cases[] = {
      {"a|b", "id", true, "7"}, {"a|b[1]", "id", true, "8"}, {"a|b", "Id", false, ""},  {"a|b", " id", false, ""},
      {"a|zz", "id", false, ""}, {"1", "k", true, "v"},      {"a", "id", false, ""},
  };
  Xml x;
  ASSERT_TRUE(x.load("<r><a><b id=\"7\"/><b id=\"8\"/></a><c k=\"v\"/></r>"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.name);
    MultiString out("stale");
    EXPECT_EQ(x->GetChildAttrValue(c.path, c.name, out), c.found);
    EXPECT_STREQ(out.getUtf8(), c.value);
  }
  // Its tree check writes no message.
  Xml holder, emptied;
  ASSERT_TRUE(holder->adoptTree(*emptied));
  MultiString out;
  EXPECT_FALSE(emptied->GetChildAttrValue("a", "id", out));
  EXPECT_EQ(emptied.lastError().find("m_tree"), std::string::npos) << emptied.lastError();
}

TEST(XmlContent, NewChildrenOfEachKind) {
  Xml x;
  ASSERT_TRUE(x.load("<r><a/></r>"));
  EXPECT_TRUE(x->newChildInt("n", -5));
  // A new bool child is written as true or false, while updateChildContentBool writes 1 or 0. The
  // second path reuses the p that the first one made.
  EXPECT_TRUE(x->newChildBool("p|t", true));
  EXPECT_TRUE(x->newChildBool("p|f", false));
  EXPECT_TRUE(x->updateChildContentBool("on", true));
  EXPECT_TRUE(x->updateChildContentBool("off", false));
  // Positions outside the range are clamped: -3 inserts at the front and 99 at the end. Both calls
  // return an object on the new node.
  Xml first(x->insertChildAt(-3, "i", "x&y"));
  ASSERT_NE(first.get(), nullptr);
  Xml last(x->insertChildAt(99, "j", nullptr));
  ASSERT_NE(last.get(), nullptr);
  EXPECT_EQ(shape(x), "r(i{x&amp;y} a n{-5} p(t{true} f{false}) on{1} off{0} j{})");
  EXPECT_EQ(first.tag(), "i");
  // Checked while first and last still stand on nodes of this tree, so their handles have to be
  // included in the counts.
  EXPECT_TRUE(x->currentNode()->handleCountsConsistent());
}

TEST(XmlContent, UpdateChildContentCreatesThePathOnce) {
  Xml x;
  ASSERT_TRUE(x.load("<r/>"));
  // The missing steps a and b are made on the way. The integer update then finds the whole path
  // and changes the content in place.
  EXPECT_TRUE(x->updateChildContent("a|b|c", "1"));
  EXPECT_EQ(shape(x), "r(a(b(c{1})))");
  EXPECT_TRUE(x->updateChildContentInt("a|b|c", 7));
  EXPECT_EQ(shape(x), "r(a(b(c{7})))");
  CharBuilder text("keep");
  EXPECT_FALSE(x->getChildContent("a|zz", text, false));
  // The failed read empties the builder and does not leave the old text.
  EXPECT_EQ(xmltest::str(text), "");
}

TEST(XmlContent, NewChild2) {
  struct Case {
    const char* path;
    const char* content;
    const char* after;
  };
  // Each path step is trimmed and its inner blanks turn into underscores. Existing elements are
  // reused on the way, but the last step adds a new child even when one of that name exists, hence
  // the second x. An empty path makes a child without a tag.
  const Case cases[] = {
      {"c", "1", "r(a_b(x) c{1})"},
      {" a b|c d ", nullptr, "r(a_b(x c_d{}))"},
      {"a b|x", "2", "r(a_b(x x{2}))"},
      {"p|q|r", "3", "r(a_b(x) p(q(r{3})))"},
      {"", "e", "r(a_b(x) {e})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Xml x;
    ASSERT_TRUE(x.load("<r><a_b><x/></a_b></r>"));
    EXPECT_TRUE(x->NewChild2(c.path, c.content));
    EXPECT_EQ(shape(x), c.after);
    EXPECT_TRUE(x->currentNode()->handleCountsConsistent());
  }
  Xml x;
  EXPECT_TRUE(x->NewChildInt2("n", -4));
  EXPECT_EQ(x->getChildIntValue("n"), -4);
}

TEST(XmlContent, IntegerUpdates) {
  Xml x;
  ASSERT_TRUE(x.load("<r a=\"1\" n=\"10\" b=\"2\"><c>4</c></r>"));
  // A missing content counts as 0, so 5 and then -7 give -2. The same holds for the missing child
  // d and the missing attribute m, which are created with the added value.
  EXPECT_TRUE(x->AddToContent(5));
  EXPECT_TRUE(x->AddToContent(-7));
  EXPECT_STREQ(x->contentPtr(), "-2");
  EXPECT_TRUE(x->AddToChildContent("c", 3));
  EXPECT_TRUE(x->AddToChildContent("d", 9));
  EXPECT_TRUE(x->AddToAttribute("n", 5));
  EXPECT_TRUE(x->AddToAttribute("m", 3));
  // Attribute n stood between a and b; writing the new value removes it and appends it at the end.
  EXPECT_EQ(shape(x), "r[a=1,b=2,n=15,m=3]{-2}(c{7} d{9})");
  // Wraps at 32 bits instead of overflowing.
  EXPECT_TRUE(x->AddToChildContent("c", 2147483647));
  // 7 plus 2147483647 is 2147483654, and less 4294967296 that is -2147483642.
  EXPECT_EQ(x->getChildIntValue("c"), -2147483642);
}

TEST(XmlContent, AttributeUpdatesMoveTheAttributeLast) {
  Xml x;
  ASSERT_TRUE(x.load("<r a=\"1\" b=\"2\" c=\"3\"/>"));
  // An update removes the attribute and appends it again, so code that relies on attribute order
  // must expect the change.
  EXPECT_TRUE(x->UpdateAttribute("a", "9"));
  EXPECT_EQ(shape(x), "r[b=2,c=3,a=9]");
  // An empty name changes nothing in either call, but the text form reports success and the
  // integer form failure.
  EXPECT_TRUE(x->UpdateAttribute("", "x"));
  EXPECT_FALSE(x->UpdateAttributeInt("", 1));
  EXPECT_TRUE(x->UpdateAttributeInt("b", 4));
  EXPECT_EQ(shape(x), "r[c=3,a=9,b=4]");
  // Makes a second c, to show that the following update replaces both with a single one.
  EXPECT_TRUE(x->AddAttribute("c", "dup"));
  EXPECT_TRUE(x->AddOrUpdateAttribute("c", "one"));
  EXPECT_EQ(shape(x), "r[a=9,b=4,c=one]");
  // A name that is new here goes through the same cleaning as in AddAttribute.
  EXPECT_TRUE(x->AddOrUpdateAttribute("9d", "new"));
  EXPECT_EQ(shape(x), "r[a=9,b=4,c=one,A9d=new]");
}

TEST(XmlContent, CopyTakesTagContentAndAttributesButNotChildren) {
  Xml to, from;
  ASSERT_TRUE(to.load("<t z=\"0\">old<k1/><k2/></t>"));
  ASSERT_TRUE(from.load("<f a=\"1\" b=\"2\" c=\"3\"><![CDATA[x<y]]></f>"));
  // The target keeps its own children and loses its old attributes and content. The CDATA flag
  // comes along with the content.
  to->Copy(*from);
  EXPECT_EQ(shape(to), "f[a=1,b=2,c=3]{!x<y}(k1 k2)");
  EXPECT_EQ(shape(from), "f[a=1,b=2,c=3]{!x<y}");
  // A second object on the node being written. Clearing the target before reading the source would
  // lose the data here, and likewise when an object is copied to itself.
  Xml same(to->GetSelf());
  to->Copy(*same);
  to->Copy(*to);
  EXPECT_EQ(shape(to), "f[a=1,b=2,c=3]{!x<y}(k1 k2)");
  Xml empty;
  // A fresh object's node has the tag unnamed and nothing else, so the copy clears the attributes
  // and content.
  to->Copy(*empty);
  EXPECT_EQ(shape(to), "unnamed(k1 k2)");
}

TEST(XmlContent, CrosswiseCopiesFromTwoThreadsDoNotDeadlock) {
  Xml one, two;
  ASSERT_TRUE(one.load("<a x=\"1\">1</a>"));
  ASSERT_TRUE(two.load("<b y=\"2\">2</b>"));
  std::atomic<bool> stop{false};
  // Each Copy involves both objects, and the two threads pass them in opposite roles. If locks
  // were taken in argument order, each thread could hold one and wait for the other. The added
  // attribute keeps the copied data changing.
  auto work = [&](XmlImpl& to, XmlImpl& from) {
    while (!stop) {
      to.Copy(from);
      to.AddToAttribute("n", 1);
    }
  };
  // std::ref is needed because std::thread would otherwise copy its arguments.
  std::thread a(work, std::ref(*one), std::ref(*two));
  std::thread b(work, std::ref(*two), std::ref(*one));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  stop = true;
  // A deadlock shows as a hang in these joins and not as a failed check. The tree may be inspected
  // once both threads have ended.
  a.join();
  b.join();
  EXPECT_TRUE(one->currentNode()->handleCountsConsistent());
}

TEST(XmlContent, ChildrenByIndex) {
  Xml x;
  ASSERT_TRUE(x.load("<r><a>x&amp;y</a><b/></r>"));
  struct Case {
    int index;
    bool found;
    const char* tag;
    const char* content;
  };
  // An index out of range fails and clears the output. The content comes back decoded, as x&y.
  const Case cases[] = {{0, true, "a", "x&y"}, {1, true, "b", ""}, {-1, false, "", ""}, {2, false, "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    MultiString tag("stale"), content("stale");
    EXPECT_EQ(x->GetChildTag(c.index, tag), c.found);
    EXPECT_STREQ(tag.getUtf8(), c.tag);
    EXPECT_EQ(x->GetChildContentByIndex(c.index, content), c.found);
    EXPECT_STREQ(content.getUtf8(), c.content);
  }
}

TEST(XmlContent, UpdatesAtAPath) {
  Xml x;
  ASSERT_TRUE(x.load("<r><e a=\"1\" b=\"2\" c=\"3\"/><leaf/></r>"));
  // Without the create flag a missing path fails as a whole: not even the first step m is left
  // behind.
  EXPECT_FALSE(x->UpdateAt("m|n", false, "v"));
  EXPECT_NE(x.lastError().find("Failed."), std::string::npos);
  EXPECT_EQ(shape(x), "r(e[a=1,b=2,c=3] leaf)");
  EXPECT_TRUE(x->UpdateAt("m|n", true, "v"));
  EXPECT_TRUE(x->UpdateAttrAt("e", false, "a", "9"));
  EXPECT_FALSE(x->UpdateAttrAt("zz", false, "a", "9"));
  EXPECT_EQ(shape(x), "r(e[b=2,c=3,a=9] leaf m(n{v}))");
  // -1 tells a missing path from an existing element without children, which gives 0.
  EXPECT_EQ(x->NumChildrenAt("zz"), -1);
  EXPECT_EQ(x->NumChildrenAt("leaf"), 0);
  EXPECT_EQ(x->NumChildrenAt("m"), 1);
}

TEST(XmlContent, NewChildBeforeAndAfterAnIndex) {
  struct Case {
    bool after;
    int index;
    const char* shape;
  };
  // Inserting before an index clamps it to the range of positions, so -5 is the front and 7 the
  // end. Inserting after one clamps the index first and then goes one further: -1 counts as 0 and
  // lands behind a, not in front of it.
  const Case cases[] = {
      {false, 0, "r(n{} a b c)"},  {false, 3, "r(a b c n{})"}, {false, 7, "r(a b c n{})"}, {false, -5, "r(n{} a b c)"},
      {false, 1, "r(a n{} b c)"},  {true, 0, "r(a n{} b c)"},  {true, -1, "r(a n{} b c)"}, {true, 2, "r(a b c n{})"},
      {true, 1, "r(a b n{} c)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.after ? "after " : "before ") + std::to_string(c.index));
    Xml x;
    ASSERT_TRUE(x.load("<r><a/><b/><c/></r>"));
    // The blanks around the tag are trimmed before the node is made.
    XmlImpl* made = c.after ? x->NewChildAfter(c.index, " n ", nullptr) : x->NewChildBefore(c.index, " n ", nullptr);
    ASSERT_NE(made, nullptr);
    Xml held(made);
    EXPECT_EQ(held.tag(), "n");
    EXPECT_EQ(shape(x), c.shape);
  }
}
