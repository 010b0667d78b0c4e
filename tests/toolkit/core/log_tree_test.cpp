#include "toolkit/core/log_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/kernel32/win_time.h"
#include "tests/toolkit/core/xml_check.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_xml_text.h"

namespace {

struct Forms {
  std::string xml, text, html;
};

Forms render(const LogTree& tree) {
  CharBuilder x, t, h;
  tree.toXml(x);
  tree.toText(t);
  tree.toHtml(h);
  return {x.getString(), t.getString(), h.getString()};
}

class LogTreeTimed : public ::testing::Test {
 protected:
  void SetUp() override { win::SetTestTickCount(1000); }
  void TearDown() override { win::SetTestTickCount(std::nullopt); }
  static void setTick(ULONGLONG t) { win::SetTestTickCount(t); }
};

void fillDemo(LogTree& tree, bool timed) {
  tree.enterContext("Demo", timed);
  tree.addError("e1");
  tree.addInfo("i1");
  tree.addData("k1", "a<b");
}

TEST(LogTree, WorkedExampleRendersByteExact) {
  LogTree tree;
  fillDemo(tree, false);
  EXPECT_EQ(tree.leaveContext(false), 0u);
  const Forms f = render(tree);
  EXPECT_EQ(f.xml,
            "<VexmoorLog>\r\n"
            "  <Demo>\r\n"
            "    <error>e1</error>\r\n"
            "    <info>i1</info>\r\n"
            "    <k1><![CDATA[a<b]]></k1>\r\n"
            "  </Demo>\r\n"
            "</VexmoorLog>\r\n");
  EXPECT_EQ(f.text,
            "VexmoorLog:\r\n"
            "  Demo:\r\n"
            "    e1\r\n"
            "    i1\r\n"
            "    k1: a<b\r\n"
            "  --Demo\r\n"
            "--VexmoorLog\r\n");
  EXPECT_EQ(f.html,
            "VexmoorLog:<blockquote>\r\n"
            "Demo:<blockquote>\r\n"
            "e1<br>\r\n"
            "i1<br>\r\n"
            "k1: a&lt;b<br>\r\n"
            "</blockquote>\r\n"
            "</blockquote>\r\n");
  EXPECT_TRUE(xmllintAccepts(f.xml, "worked"));
  EXPECT_FALSE(xmllintAccepts("<a><b></a>", "broken"));  // the checker itself works
}

TEST_F(LogTreeTimed, TimedContextShowsElapsedMilliseconds) {
  LogTree tree;
  fillDemo(tree, true);
  setTick(1015);
  EXPECT_EQ(tree.leaveContext(true), 15u);
  const Forms f = render(tree);
  EXPECT_NE(f.xml.find("  <Demo ms=\"15\">\r\n"), std::string::npos) << f.xml;
  EXPECT_NE(f.text.find("  Demo(15ms):\r\n"), std::string::npos) << f.text;
  EXPECT_NE(f.html.find("Demo(15ms):<blockquote>\r\n"), std::string::npos) << f.html;
  EXPECT_TRUE(xmllintAccepts(f.xml, "timed"));
}

TEST_F(LogTreeTimed, TimedContextEdgeTicks) {
  struct Case {
    const char* what;
    ULONGLONG enterTick, leaveTick;
    std::uint32_t ms;
  } cases[] = {
      {"same tick", 5000, 5000, 0},
      {"wrapped 32-bit counter", 0xFFFFFFF0ull, 0x100000005ull, 0},
      {"one tick", 5000, 5001, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setTick(c.enterTick);
    LogTree tree;
    fillDemo(tree, true);
    setTick(c.leaveTick);
    EXPECT_EQ(tree.leaveContext(true), c.ms);
    const Forms f = render(tree);
    const bool shown = c.ms != 0;
    EXPECT_EQ(f.xml.find("<Demo ms=") != std::string::npos, shown) << f.xml;
    EXPECT_EQ(f.text.find("Demo(") != std::string::npos, shown) << f.text;
    EXPECT_EQ(f.html.find("Demo(") != std::string::npos, shown) << f.html;
  }
}

TEST_F(LogTreeTimed, OpenTimedContextShowsRawTickOnlyInXmlAndHtml) {
  setTick(777);
  LogTree tree;
  fillDemo(tree, true);
  const Forms f = render(tree);
  EXPECT_NE(f.xml.find("<Demo ms=\"777\">"), std::string::npos);
  EXPECT_NE(f.html.find("Demo(777ms):"), std::string::npos);
  EXPECT_NE(f.text.find("  Demo:\r\n"), std::string::npos);
  // Left untimed: the start tick stays as it was.
  tree.leaveContext(false);
  EXPECT_NE(render(tree).xml.find("<Demo ms=\"777\">"), std::string::npos);
}

TEST(LogTree, EmptyContextsArePrunedExceptUnderTheRoot) {
  LogTree tree;
  tree.enterContext("Outer", false);
  tree.enterContext("Inner", false);
  tree.leaveContext(false);
  tree.enterContext("Kept", false);
  tree.addInfo("x");
  tree.leaveContext(false);
  tree.leaveContext(false);
  tree.enterContext("Empty", false);
  tree.leaveContext(false);
  const Forms f = render(tree);
  EXPECT_EQ(f.text,
            "VexmoorLog:\r\n"
            "  Outer:\r\n"
            "    Kept:\r\n"
            "      x\r\n"
            "    --Kept\r\n"
            "  --Outer\r\n"
            "  Empty:\r\n"
            "  --Empty\r\n"
            "--VexmoorLog\r\n");
  EXPECT_NE(f.xml.find("  <Empty>\r\n  </Empty>\r\n"), std::string::npos);
}

TEST(LogTree, LeavingAtTheRootChangesNothing) {
  LogTree tree;
  EXPECT_EQ(tree.leaveContext(true), 0u);
  EXPECT_EQ(tree.depth(), 1);
  tree.addInfo("at root");
  EXPECT_EQ(render(tree).text, "VexmoorLog:\r\n  at root\r\n--VexmoorLog\r\n");
}

TEST(LogTree, ContextHoldsAtMostTenThousandChildren) {
  LogTree tree;
  tree.enterContext("Full", false);
  for (int i = 0; i < LogTreeNode::kMaxChildren; ++i) tree.addInfo("i");
  ASSERT_EQ(tree.current()->childCount(), 10000);
  tree.addError("dropped");
  tree.addData("dropped", "v");
  tree.addXml("<dropped/>");
  EXPECT_EQ(tree.current()->childCount(), 10000);
  tree.enterContext("Refused", false);
  EXPECT_EQ(tree.depth(), 2);
  tree.leaveContext(false);  // leaves "Full"
  EXPECT_EQ(tree.depth(), 1);
  tree.addInfo("after");
  const Forms f = render(tree);
  EXPECT_EQ(f.text.find("dropped"), std::string::npos);
  EXPECT_EQ(f.text.find("Refused"), std::string::npos);
  EXPECT_NE(f.text.find("  --Full\r\n  after\r\n"), std::string::npos);
}

TEST(LogTree, ResetStartsAFreshRoot) {
  LogTree tree;
  fillDemo(tree, false);
  tree.enterContext("Deeper", false);
  tree.reset("Other");
  EXPECT_EQ(tree.depth(), 1);
  EXPECT_EQ(render(tree).text, "Other:\r\n--Other\r\n");
}

TEST(LogTree, CdataRule) {
  struct Case {
    const char* text;
    bool wrap;
  } cases[] = {
      {"plain", false},        {"line\nfeed", true},   {"tab\there", true},       {"a&b", true},
      {"a>b", true},           {"a<b", true},          {"cr\ronly", false},       {"", false},
      {"<![CDATA[x]]>", false}, {"]]> then <![CDATA[", false}, {"only ]]> here", true}, {"\"quoted\"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LogTreeNode::needsCdata(c.text), c.wrap) << c.text;
  EXPECT_FALSE(LogTreeNode::needsCdata(nullptr));
}

TEST(LogTree, XmlValueForms) {
  struct Case {
    const char* value;
    const char* rendered;
  } cases[] = {
      {"plain", "<k>plain</k>"},
      {"a&b", "<k><![CDATA[a&b]]></k>"},
      {"x]]>y", "<k><![CDATA[x]]]]><![CDATA[>y]]></k>"},
      {"<![CDATA[a]]>", "<k>&lt;![CDATA[a]]&gt;</k>"},
      {"bell\x07", "<k>bell?</k>"},
      {"bad \xFF utf8", "<k>bad ? utf8</k>"},
      {"caf\xC3\xA9", "<k>caf\xC3\xA9</k>"},
  };
  for (const Case& c : cases) {
    LogTree tree;
    tree.addData("k", c.value);
    const std::string xml = render(tree).xml;
    EXPECT_NE(xml.find(std::string("  ") + c.rendered + "\r\n"), std::string::npos) << c.value << "\n" << xml;
  }
}

TEST(LogTree, XmlIsWellFormedWhateverIsLogged) {
  const char* hostile[] = {
      "a<b",       "]]>",           "x]]>]]>y",     "<![CDATA[ ]]> <oops",  "&amp; &bogus; &",
      "\x01\x02",  "\xC0\xAF",      "\xED\xA0\x80", "\xEF\xBF\xBE",         "tab\tnl\ncr\r",
      "</VexmoorLog>", "\"'",        "",             "\xF4\x90\x80\x80",     "<a><b></a></b>",
  };
  const char* names[] = {"k1", "my name", "1st", "-x", "a:b", "", "<x>", "\xC3\xA9t\xC3\xA9", "\xFF", "x.y-z"};
  LogTree tree;
  int i = 0;
  for (const char* value : hostile) {
    const char* name = names[i++ % (sizeof names / sizeof *names)];
    tree.enterContext(name, false);
    tree.addError(value);
    tree.addInfo(value);
    tree.addXml(value);
    tree.addData(name, value);
    tree.leaveContext(false);
  }
  const std::string xml = render(tree).xml;
  EXPECT_TRUE(xmllintAccepts(xml, "hostile")) << xml;
  EXPECT_TRUE(logxml::isWellFormedFragment(xml.c_str()));  // what the fuzz target checks
}

TEST(LogTree, RawXmlWrittenUnchangedWhenWellFormed) {
  struct Case {
    const char* fragment;
    bool asIs;
  } cases[] = {
      {"<a x=\"1\" y='2'><b/>text &amp; &#x41;</a>", true},
      {"plain words", true},
      {"<!-- note --><![CDATA[<raw>]]>", true},
      {"<a>", false},
      {"<a></b>", false},
      {"a < b", false},
      {"&nbsp;", false},
      {"<a x=1/>", false},
      {"<a x='1' x='2'/>", false},
      {"<?xml version=\"1.0\"?><a/>", false},
      {"<!DOCTYPE a>", false},
      {"<p:a/>", false},
      {"x ]]> y", false},
      {"<!-- a -- b -->", false},
      {"&#0;", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logxml::isWellFormedFragment(c.fragment), c.asIs) << c.fragment;
    LogTree tree;
    tree.addXml(c.fragment);
    const std::string xml = render(tree).xml;
    EXPECT_EQ(xml.find(c.fragment) != std::string::npos, c.asIs) << xml;
    EXPECT_TRUE(xmllintAccepts(xml, "fragment")) << xml;
  }
}

TEST(LogTree, XmlNames) {
  struct Case {
    const char* name;
    const char* written;
  } cases[] = {
      {"k1", "k1"}, {"my name", "my_name"}, {"1st", "_1st"}, {"a:b", "a_b"},
      {"", "_"},    {"\xFF", "_"},          {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    CharBuilder out;
    logxml::appendName(out, c.name);
    EXPECT_STREQ(out.getString(), c.written) << c.name;
  }
}

TEST(LogTree, HtmlEscapesValuesOnce) {
  struct Case {
    const char* value;
    const char* rendered;
  } cases[] = {
      {"a&b", "a&amp;b"}, {"<", "&lt;"}, {">", "&gt;"}, {"\"q\"", "&quot;q&quot;"}, {"&lt;", "&amp;lt;"},
  };
  for (const Case& c : cases) {
    LogTree tree;
    tree.addInfo(c.value);
    EXPECT_EQ(render(tree).html, std::string("VexmoorLog:<blockquote>\r\n") + c.rendered + "<br>\r\n</blockquote>\r\n")
        << c.value;
  }
}

TEST(LogTree, NullTextsAddNothing) {
  LogTree tree;
  tree.addError(nullptr);
  tree.addInfo(nullptr);
  tree.addXml(nullptr);
  tree.addData(nullptr, "v");
  tree.addData("n", nullptr);
  tree.enterContext(nullptr, false);
  EXPECT_EQ(tree.depth(), 1);
  EXPECT_EQ(tree.root()->childCount(), 0);
}

TEST(LogTreeNode, AttachingRules) {
  LogTreeNode* parent = LogTreeNode::create();
  ASSERT_TRUE(parent->setContext("p", false));
  LogTreeNode* child = LogTreeNode::create();
  ASSERT_TRUE(child->setInfo("c"));
  EXPECT_FALSE(parent->addChild(nullptr));
  EXPECT_TRUE(parent->addChild(child));
  EXPECT_EQ(child->attachState(), 's');
  EXPECT_FALSE(parent->addChild(child));  // already attached
  LogTreeNode* entry = LogTreeNode::create();
  entry->setInfo("not a context");
  LogTreeNode* other = LogTreeNode::create();
  EXPECT_FALSE(entry->addChild(other));  // no child array
  EXPECT_EQ(parent->childCount(), 1);
  delete other;
  delete entry;
  delete parent;  // deletes the child with it
}

}  // namespace
