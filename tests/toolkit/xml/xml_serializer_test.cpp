/*
 * Compares the exact text that emitXml produces for small trees, in the compact and the indented
 * layout. Trees are built by hand or parsed from a literal, then written through emit and checked
 * as whole strings or by searching the output, so one changed blank or line end can fail a test.
 * The Tree holder deletes its nodes when the scope ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/xml/xml_test_support.h"
#include "toolkit/xml/xml_tree.h"

using xmltest::emit;
using xmltest::parse;
using xmltest::Tree;

namespace {

// Only the encoding is set, yet the version comes out in front of it. The indented form ends every
// line with CR LF; the compact form keeps the one after the declaration and writes none after the
// root.
TEST(XmlSerializer, LayoutExampleByteForByte) {
  Tree tree(XmlTreeNode::createRoot("r"));
  tree->addAttribute("a", 1, "1", 1, false, false);
  XmlTreeNode::newChild(tree.get(), "x", "t");
  XmlTreeNode::newChild(tree.get(), "y", nullptr);
  tree->setEncoding("utf-8");
  EXPECT_EQ(emit(tree.get(), false),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<r a=\"1\">\r\n    <x>t</x>\r\n    <y/>\r\n</r>\r\n");
  EXPECT_EQ(emit(tree.get(), true), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<r a=\"1\"><x>t</x><y/></r>");
}

TEST(XmlSerializer, Shapes) {
  struct Case {
    const char* input;
    bool compact;
    const char* output;
  } cases[] = {
      // Mixed content comes before the first child; the end tag gets its
      // own indented line.
      {"<a>text<b>u</b><c/></a>", false, "<a>text\r\n    <b>u</b>\r\n    <c/>\r\n</a>\r\n"},
      {"<a><b><c>t</c></b></a>", false, "<a>\r\n    <b>\r\n        <c>t</c>\r\n    </b>\r\n</a>\r\n"},
      {"<a><b><c>t</c></b></a>", true, "<a><b><c>t</c></b></a>"},
      {"<a>  </a>", true, "<a>  </a>"},
      {"<a></a>", true, "<a/>"},
      // Content is written as stored: encoded already, quotes as they are.
      {"<a>&lt;&#233;\"'&e;></a>", true, "<a>&lt;&#233;\"'&e;></a>"},
      // Attribute values are escaped.
      {"<a v='&#9;&quot;' w=\"'&lt;&amp;&gt;\" x='&#xA;&#13;'/>", true,
       "<a v=\"&#x9;&quot;\" w=\"&apos;&lt;&amp;&gt;\" x=\"&#xA;&#xD;\"/>"},
      // Undecodable references keep their "&", which is then escaped.
      {"<a v='&x;'/>", true, "<a v=\"&amp;x;\"/>"},
      // CDATA holding "]]>" is split so that it reads back the same.
      {"<a><![CDATA[x]]]]><![CDATA[>y<![CDATA[z]]></a>", true,
       "<a><![CDATA[x]]]]><![CDATA[>y<![CDATA[z]]></a>"},
      {"<a><![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]></a>", true,
       "<a><![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]></a>"},
      {"<a><![CDATA[<x&>]]></a>", true, "<a><![CDATA[<x&>]]></a>"},
  };
  for (const Case& c : cases) {
    Tree tree(parse(c.input));
    EXPECT_EQ(emit(tree.get(), c.compact, true), c.output) << c.input;
  }
}

TEST(XmlSerializer, CdataWithTheEndMarkerReadsBackUnchanged) {
  const char* texts[] = {"x]]>y<![CDATA[z", "]]>", "]]>]]>", "a]]]>b", "]", "]]", "]]]>>"};
  for (const char* text : texts) {
    Tree tree(XmlTreeNode::createRoot("a"));
    // With the flag already on, setContent keeps the text raw, so the writer has to cope with an
    // end marker inside it. It closes the section after the two brackets and opens another for the
    // closing angle bracket, and the parser joins the sections again.
    tree->setCdata(true);
    tree->setContent(text);
    Tree back(parse(emit(tree.get(), true, true)));
    EXPECT_TRUE(back->isCdata()) << text;
    EXPECT_STREQ(back->contentPtr(), text);
  }
}

TEST(XmlSerializer, NothingForAnEmptyTagAndEmptyAgainAfterRemovals) {
  Tree tree(parse("<a><b>x</b><c/></a>"));
  // setTag drops both angle brackets and leaves an empty tag, for which the writer puts the word
  // nothing.
  tree->getChild(0)->setTag("<>");
  EXPECT_EQ(emit(tree.get(), true, true), "<a><nothing>x</nothing><c/></a>");
  tree->removeAllChildren();
  EXPECT_EQ(emit(tree.get(), true, true), "<a/>");
  EXPECT_EQ(emit(tree.get(), false, true), "<a/>\r\n");
}

TEST(XmlSerializer, IndentStopsAtFiftyLevels) {
  std::string text;
  for (int i = 0; i < 62; ++i) text += "<e>";
  for (int i = 0; i < 62; ++i) text += "</e>";
  Tree tree(parse(text));
  XmlTreeNode* n = tree.get();
  // Sixty steps down from the root at depth 0 reach depth 60, one level above the innermost
  // element. At four blanks a level that would be 240 blanks, but the indent is held at 50 levels,
  // so 200.
  for (int i = 0; i < 60; ++i) n = n->firstChild();
  const std::string out = emit(tree.get(), false, true);
  const std::string at60 = "\r\n" + std::string(200, ' ') + "<e>";
  EXPECT_NE(out.find(at60 + "\r\n" + std::string(200, ' ') + "<e/>"), std::string::npos);
  EXPECT_EQ(out.find(std::string(201, ' ')), std::string::npos);
  // A subtree written on its own at its depth.
  EXPECT_EQ(emit(n, false, true, 0, 60), "\r\n" + std::string(200, ' ') + "<e>\r\n" + std::string(200, ' ') +
                                             "<e/>\r\n" + std::string(200, ' ') + "</e>\r\n");
}

TEST(XmlSerializer, ChildOnItsOwn) {
  Tree tree(parse("<r><c a='1'>t</c><d/></r>"));
  // Index 0 makes the indented form begin with the line end that closes the parent's start tag.
  // Index 1 below has none, and its depth of 1 gives the four blanks.
  EXPECT_EQ(emit(tree->getChild(0), false), "\r\n<c a=\"1\">t</c>\r\n");
  EXPECT_EQ(emit(tree->getChild(0), true), "<c a=\"1\">t</c>");
  EXPECT_EQ(emit(tree->getChild(1), false, false, 1, 1), "    <d/>\r\n");
}

TEST(XmlSerializer, Prolog) {
  const char* doc =
      "<?xml standalone='no' version='1.0' encoding='UTF-8'?><?xml-stylesheet href='s.xsl'?>"
      "<!DOCTYPE r [<!ENTITY e 'x'>]><?pi 1?><r/>";
  Tree tree(parse(doc));
  // The declaration was parsed with standalone first and is written as version, encoding,
  // standalone. The DOCTYPE and the processing instruction are followed by a line feed in both
  // layouts, to which the indented one adds CR LF.
  EXPECT_EQ(emit(tree.get(), false),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n<?xml-stylesheet href='s.xsl'?>\r\n"
            "<!DOCTYPE r [<!ENTITY e 'x'>]>\n\r\n<?pi 1?>\n\r\n<r/>\r\n");
  // standalone stays last in the list once written.
  CharBuilder name;
  tree->treeInfo()->declaration.getName(2, name);
  EXPECT_STREQ(name.getString(), "standalone");
  EXPECT_EQ(emit(tree.get(), true, true),
            "<?xml-stylesheet href='s.xsl'?>\r\n<!DOCTYPE r [<!ENTITY e 'x'>]>\n<?pi 1?>\n<r/>");
  // A declaration without version gets one, so the output stays XML.
  Tree bare(parse("<r/>"));
  EXPECT_EQ(emit(bare.get(), true), "<?xml version=\"1.0\"?>\r\n<r/>");
  Tree encodingOnly(parse("<?xml encoding='x'?><r/>"));
  EXPECT_EQ(emit(encodingOnly.get(), true), "<?xml version=\"1.0\" encoding=\"x\"?>\r\n<r/>");
}

}  // namespace
