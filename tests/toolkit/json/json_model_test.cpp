// The document model: member editing rules, names and texts that must stay
// valid JSON, type codes, searches, copies, the emitter's forms and
// substitution, and trees deeper than any stack.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/core/toolkit_lifetime.h"
#include "toolkit/json/json_model.h"

namespace {

struct Doc {
  Doc() : doc(JsonDocument::create()) {}
  ~Doc() { delete doc; }
  bool parse(const std::string& text) {
    ByteBuffer bytes;
    bytes.append(text.data(), std::uint32_t(text.size()));
    return parseJsonDoc(*doc, bytes, true, nullptr, log);
  }
  std::string emit(JsonEmitOptions options = {}) {
    CharBuilder out;
    EXPECT_TRUE(doc->root()->emit(out, options));
    return std::string(out.getString(), out.getSize());
  }
  JsonObjectNode& root() { return *doc->root(); }
  JsonDocument* doc;
  LogSink log;
};

std::string text(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

}  // namespace

TEST(JsonModel, MembersInsertAtIndexOrAppend) {
  struct Case {
    int index;
    const char* expected;
  } cases[] = {{-1, "{\"a\":1,\"b\":2,\"x\":0}"}, {0, "{\"x\":0,\"a\":1,\"b\":2}"}, {1, "{\"a\":1,\"x\":0,\"b\":2}"},
               {2, "{\"a\":1,\"b\":2,\"x\":0}"},  {99, "{\"a\":1,\"b\":2,\"x\":0}"}};
  for (const Case& c : cases) {
    Doc d;
    ASSERT_TRUE(d.parse("{\"a\":1,\"b\":2}"));
    ASSERT_TRUE(d.root().addMember(c.index, "x", "0", false, d.log));
    EXPECT_EQ(d.emit(), c.expected) << c.index;
  }
}

TEST(JsonModel, NamesAndNumbersCannotBreakOutOfTheirSlots) {
  Doc d;
  ASSERT_TRUE(d.doc->initRoot());
  ASSERT_TRUE(d.root().addMember(-1, "q\"\\\n\x01", "v", true, d.log));
  EXPECT_EQ(d.emit(), "{\"q\\\"\\\\\\n\\u0001\":\"v\"}");
  CharBuilder name;
  ASSERT_TRUE(d.root().nameAt(0, name));
  EXPECT_EQ(text(name), "q\"\\\n\x01");
  EXPECT_EQ(d.root().indexOfMember("q\"\\\n\x01"), 0);
  for (const char* bad : {"1,\"x\":2", "", "01", "1.", "+1", "tru", "NaN", "1e", "- 1"})
    EXPECT_FALSE(d.root().addMember(-1, "n", bad, false, d.log)) << bad;
  for (const char* good : {"0", "-0", "1.5e-7", "true", "false", "null", "123456789012345678901234567890"})
    EXPECT_TRUE(d.root().addMember(-1, "n", good, false, d.log)) << good;
}

TEST(JsonModel, TypeCodesAndTexts) {
  Doc d;
  ASSERT_TRUE(d.parse(R"({"s":"a\u00e9\ud83d\ude00\n","n":-1.5,"o":{"x":1},"a":[1,"b"],"t":true,"f":false,"z":null})"));
  const int types[] = {1, 2, 3, 4, 5, 5, 6};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(d.root().typeAt(i), types[i]) << i;
  EXPECT_EQ(d.root().typeAt(7), -1);
  CharBuilder s;
  ASSERT_TRUE(d.root().stringAt(0, s));
  EXPECT_EQ(text(s), "a\xC3\xA9\xF0\x9F\x98\x80\n");
  s.clear();
  ASSERT_TRUE(d.root().stringAt(2, s));
  EXPECT_EQ(text(s), "{\"x\":1}");
  s.clear();
  ASSERT_TRUE(d.root().stringAt(3, s));
  EXPECT_EQ(text(s), "[1,\"b\"]");
  EXPECT_STREQ(jsonTypeName(4), "array");
  EXPECT_STREQ(jsonTypeName(9), "unknown");
}

TEST(JsonModel, MoveSwapAndDelete) {
  Doc d;
  ASSERT_TRUE(d.parse("{\"a\":1,\"b\":2,\"c\":3}"));
  EXPECT_TRUE(d.root().moveMember(0, -1));
  EXPECT_EQ(d.emit(), "{\"b\":2,\"c\":3,\"a\":1}");
  EXPECT_FALSE(d.root().moveMember(0, 3));
  EXPECT_FALSE(d.root().moveMember(3, 0));
  EXPECT_TRUE(d.root().swapMembers(1, 1));
  EXPECT_TRUE(d.root().swapMembers(0, 2));
  EXPECT_EQ(d.emit(), "{\"a\":1,\"c\":3,\"b\":2}");
  EXPECT_FALSE(d.root().swapMembers(-1, 0));
  EXPECT_TRUE(d.root().deleteMemberAt(99));
  EXPECT_TRUE(d.root().deleteMemberAt(1));
  EXPECT_EQ(d.emit(), "{\"a\":1,\"b\":2}");
}

TEST(JsonModel, WeakReferencesAreClearedWithTheirNodes) {
  Doc d;
  ASSERT_TRUE(d.parse("{\"o\":{\"p\":[1,{\"q\":2}]},\"a\":[[1]]}"));
  WeakRef* object = d.root().objectRefAt(0);
  WeakRef* array = d.root().arrayRefAt(-1);
  ASSERT_TRUE(object && array);
  ASSERT_NE(object->lock(), nullptr);
  object->unlock();
  d.root().deleteMemberAt(0);
  EXPECT_EQ(object->lock(), nullptr);
  ASSERT_NE(array->lock(), nullptr);
  array->unlock();
  d.root().valueAt(0)->setText("1", 1, false);
  EXPECT_EQ(array->lock(), nullptr);
  object->decRef();
  array->decRef();
}

TEST(JsonModel, FindObjectWithMemberSearchesDepthFirstInOrder) {
  Doc d;
  ASSERT_TRUE(d.parse(R"({"a":{"b":{"k":1}},"c":[{"k":2}],"k0":0})"));
  WeakRef* found = d.root().findObjectWithMember("k");
  ASSERT_NE(found, nullptr);
  auto* node = static_cast<JsonObjectNode*>(found->lock());
  ASSERT_NE(node, nullptr);
  CharBuilder s;
  node->stringAt(0, s);
  found->unlock();
  found->decRef();
  EXPECT_EQ(text(s), "1");
  EXPECT_EQ(d.root().findObjectWithMember("missing"), nullptr);
}

TEST(JsonModel, CopiesAreDeepAndCopyingIntoItselfEnds) {
  Doc d;
  ASSERT_TRUE(d.parse(R"({"p":1,"o":{"x":[1,{"y":"z"}]}})"));
  ASSERT_TRUE(d.root().appendCopiesOf(d.root()));
  EXPECT_EQ(d.emit(), R"({"p":1,"o":{"x":[1,{"y":"z"}]},"p":1,"o":{"x":[1,{"y":"z"}]}})");
  d.root().valueAt(1)->object()->deleteMemberAt(0);
  EXPECT_EQ(d.emit(), R"({"p":1,"o":{},"p":1,"o":{"x":[1,{"y":"z"}]}})");
  JsonArrayItems* a = d.root().valueAt(3)->object()->valueAt(0)->array();
  ASSERT_TRUE(jsonAppendItemCopies(*a, *a, d.doc));
  EXPECT_EQ(a->items.size(), 4u);
}

TEST(JsonModel, EmitForms) {
  Doc d;
  ASSERT_TRUE(d.parse(R"({"a":1,"o":{"b":[1,2],"e":{},"f":[]}})"));
  JsonEmitOptions indented;
  indented.compact = false;
  indented.crlf = false;
  EXPECT_EQ(d.emit(indented),
            "{\n  \"a\": 1,\n  \"o\": {\n    \"b\": [\n      1,\n      2\n    ],\n    \"e\": {},\n    \"f\": []\n  }\n}");
  indented.crlf = true;
  const std::string crlf = d.emit(indented);
  EXPECT_EQ(crlf.find("{\r\n  \"a\": 1,\r\n"), 0u);
  EXPECT_EQ(crlf.find('\n', 0), 2u);
}

TEST(JsonModel, Substitution) {
  HashMap map;
  map.putString("name", "Q\"uote");
  map.putString("count", "5");
  map.putString("on", "true");
  map.putString("bad", "1,\"x\":2");
  map.putString("empty", "");
  struct Case {
    const char* doc;
    bool omitEmpty;
    const char* expected;
  } cases[] = {
      {R"({"a":"hi {$name}!"})", false, R"({"a":"hi Q\"uote!"})"},
      {R"({"a":"{$i.count}"})", false, R"({"a":5})"},
      {R"({"a":"{$b.on}"})", false, R"({"a":true})"},
      {R"({"a":"{$x.count}"})", false, R"({"a":"5"})"},
      {R"({"a":"{$i.bad}"})", false, R"({"a":"1,\"x\":2"})"},
      {R"({"a":"{$missing}","b":1})", true, R"({"b":1})"},
      {R"({"a":"{$missing}","b":1})", false, R"({"a":"","b":1})"},
      {R"({"a":"{$i.empty}"})", false, R"({"a":""})"},
      {R"({"a":"{$open","o":{},"r":[],"n":null,"s":["{$missing}"]})", true, R"({"a":"{$open","n":null,"s":[""]})"},
      {R"({"a":"x{$name"})", false, R"({"a":"x{$name"})"},
  };
  for (const Case& c : cases) {
    Doc d;
    ASSERT_TRUE(d.parse(c.doc)) << c.doc;
    JsonEmitOptions o;
    o.substitute = true;
    o.omitEmpty = c.omitEmpty;
    o.map = &map;
    EXPECT_EQ(d.emit(o), c.expected) << c.doc;
  }
}

TEST(JsonModel, TreesDeeperThanAnyStack) {
  // 600,000 levels of nesting: far more than a thread's stack would hold
  // frames for.
  const int depth = 300000;
  std::string text;
  text.reserve(std::size_t(depth) * 8);
  for (int i = 0; i < depth; ++i) text += "{\"a\":[";
  for (int i = 0; i < depth; ++i) text += "]}";
  text = "{\"r\":" + text + "}";
  Doc d;
  ASSERT_TRUE(d.parse(text));
  EXPECT_EQ(d.emit(), text);
  ASSERT_TRUE(d.root().appendCopiesOf(d.root()));
  EXPECT_EQ(d.root().findObjectWithMember("zz"), nullptr);
  // Tearing down the document must not recurse either.
}

TEST(JsonModel, ParseKeepsTheOldRootOnFailureAndLoadsIntoTargets) {
  Doc d;
  ASSERT_TRUE(d.parse("{\"a\":\"a long string past the inline size\"}"));
  EXPECT_FALSE(d.parse("{\"a\":"));
  EXPECT_EQ(d.emit(), "{\"a\":\"a long string past the inline size\"}");
  JsonObjectNode* inner = nullptr;
  ASSERT_TRUE(d.root().addObjectMember(-1, "in", d.log));
  inner = d.root().valueAt(1)->object();
  ByteBuffer bytes;
  bytes.append("{\"z\":\"another long text beyond fifteen\"}", 40);
  ASSERT_TRUE(parseJsonDoc(*d.doc, bytes, false, inner, d.log));
  bytes.clear();
  EXPECT_EQ(d.emit(), R"({"a":"a long string past the inline size","in":{"z":"another long text beyond fifteen"}})");
  JsonValue holder;
  ByteBuffer bad;
  bad.append("[1]", 3);
  EXPECT_FALSE(loadJsonObject(holder, bad, d.log));
  EXPECT_EQ(holder.typeCode(), 1);
  ByteBuffer good;
  const std::string marked = "\xEF\xBB\xBF {\"k\":[true]} \n";
  good.append(marked.data(), std::uint32_t(marked.size()));
  ASSERT_TRUE(loadJsonObject(holder, good, d.log));
  CharBuilder s;
  holder.getText(s);
  EXPECT_EQ(text(s), "{\"k\":[true]}");
}

TEST(JsonModel, PredefinedTemplates) {
  // A name of this run's own, as the registry is the process's.
  static int runs = 0;
  const std::string name = "model-test-" + std::to_string(++runs);
  CharBuilder out;
  EXPECT_FALSE(jsonPredefinedLookup(name.c_str(), out));
  ASSERT_TRUE(jsonPredefinedInsert(name.c_str(), "{\"a\":1}"));
  ASSERT_TRUE(jsonPredefinedInsert(name.c_str(), "{\"a\":2}"));
  ASSERT_TRUE(jsonPredefinedLookup(name.c_str(), out));
  EXPECT_EQ(text(out), "{\"a\":2}");
  cleanupMemory();
  EXPECT_FALSE(jsonPredefinedLookup(name.c_str(), out));
  EXPECT_EQ(out.getSize(), 0u);
  ASSERT_TRUE(jsonPredefinedInsert(name.c_str(), "{}"));
  ASSERT_TRUE(jsonPredefinedLookup(name.c_str(), out));
}
