// Elements that cross trees: subtrees detached into trees of their own or
// moved under another tree, nodes swapped and contents and attributes
// copied between trees; then the source tree is deleted and the result is
// used. The sanitizer builds show any node or text still in the source's
// memory.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/toolkit/xml/xml_test_support.h"
#include "toolkit/xml/xml_tree.h"

using xmltest::describe;
using xmltest::emit;
using xmltest::parse;

namespace {

const char* const kSource =
    "<src><keep a=\"1\">kept text that is long enough</keep>"
    "<sub id=\"s&amp;1\" note=\"a long attribute value here\"><leaf>leaf content of some length</leaf>"
    "<leaf><![CDATA[raw <text> in a section]]></leaf></sub><tail/></src>";
const char* const kTarget = "<dst><own>the target's own content</own></dst>";

struct Case {
  const char* name;
  // Works on the roots of the two trees; may give back a tree of its own
  // (detached) that the test uses and deletes after the source is gone.
  std::function<XmlTreeInfo*(XmlTreeNode* source, XmlTreeNode* target)> op;
  const char* target;    // describe() of the target afterwards
  const char* detached;  // describe() of the tree given back, or null
};

}  // namespace

TEST(XmlLifetime, NodesOutliveTheTreeTheyCameFrom) {
  const Case cases[] = {
      {"subtree detached into a tree of its own",
       [](XmlTreeNode* s, XmlTreeNode*) -> XmlTreeInfo* {
         XmlTreeNode* sub = s->getChild(1);
         if (!sub || !sub->detach(false)) return nullptr;
         return sub->treeInfo();
       },
       "dst(own{the target's own content})",
       "sub[id=s&1,note=a long attribute value here](leaf{leaf content of some length} leaf{!raw <text> in a "
       "section})"},
      {"subtree moved under the target",
       [](XmlTreeNode* s, XmlTreeNode* t) -> XmlTreeInfo* {
         XmlTreeNode* sub = s->getChild(1);
         if (!sub || !sub->detach(false)) return nullptr;
         XmlTreeInfo* info = sub->treeInfo();
         if (!t->appendSubtree(info)) return nullptr;
         delete info;
         return nullptr;
       },
       "dst(own{the target's own content} sub[id=s&1,note=a long attribute value here](leaf{leaf content of some "
       "length} leaf{!raw <text> in a section}))",
       nullptr},
      {"trees swapped between a source node and a target node",
       [](XmlTreeNode* s, XmlTreeNode* t) -> XmlTreeInfo* {
         s->getChild(1)->swapTree(*t->getChild(0));
         return nullptr;
       },
       "dst(sub[id=s&1,note=a long attribute value here](leaf{leaf content of some length} leaf{!raw <text> in a "
       "section}))",
       nullptr},
      {"content and attributes copied",
       [](XmlTreeNode* s, XmlTreeNode* t) -> XmlTreeInfo* {
         XmlTreeNode* own = t->getChild(0);
         own->copyContentFrom(*s->getChild(0));
         own->copyAttributesFrom(*s->getChild(1));
         return nullptr;
       },
       "dst(own[id=s&1,note=a long attribute value here]{kept text that is long enough})", nullptr},
      {"source children removed, the detached one kept",
       [](XmlTreeNode* s, XmlTreeNode*) -> XmlTreeInfo* {
         XmlTreeNode* leaf = s->getChild(1)->getChild(0);
         if (!leaf || !leaf->detach(false)) return nullptr;
         s->removeAllChildren();
         return leaf->treeInfo();
       },
       "dst(own{the target's own content})", "leaf{leaf content of some length}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XmlTreeNode* source = parse(kSource);
    XmlTreeNode* target = parse(kTarget);
    ASSERT_TRUE(source && target);
    XmlTreeInfo* detached = c.op(source, target);
    EXPECT_EQ(detached != nullptr, c.detached != nullptr);
    delete source->treeInfo();
    EXPECT_EQ(describe(target), c.target);
    // The result still edits and writes like any tree.
    ASSERT_NE(XmlTreeNode::appendNewChild(target, "added"), nullptr);
    EXPECT_NE(emit(target, true).find("<added"), std::string::npos);
    if (detached) {
      EXPECT_EQ(describe(detached->root), c.detached);
      EXPECT_FALSE(emit(detached->root, true).empty());
      delete detached;
    }
    delete target->treeInfo();
  }
}
