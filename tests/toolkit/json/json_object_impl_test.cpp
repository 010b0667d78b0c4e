// The JSON object handle: the load rule for file names, loads through inner
// handles, failed loads, clones, orphaned handles, release order,
// substitution and the properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/kernel32/paths.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/json/json_support.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/json/json_object_impl.h"

namespace {

using Handle = JsonHandle;

// A file on drive C of the test machine; its Windows path.
std::string makeFile(const std::string& relative, const std::string& data) {
  auto drive = win::FindDrive('C');
  EXPECT_TRUE(drive.has_value());
  std::string host = relative;
  for (char& c : host)
    if (c == '\\') c = '/';
  ks::test::WriteFile(drive->hostPath / host, data);
  return "C:\\" + relative;
}

}  // namespace

TEST(JsonObject, LoadTakesShortFileNamesOnly) {
  const std::string body = "{\"from\":\"file\"}";
  // Paths of exactly 511 and 512 bytes, in components the file system takes.
  auto pathOfLength = [&](std::size_t n, char fill) {
    std::string rel = "jsonrule\\";
    while (3 + rel.size() + 5 < n) {
      const std::size_t room = n - 3 - rel.size() - 5;
      rel += std::string(std::min<std::size_t>(room, 150), fill);
      if (3 + rel.size() + 5 < n) rel += '\\';
    }
    return makeFile(rel + ".json", body);
  };
  const std::string p511 = pathOfLength(511, 'a'), p512 = pathOfLength(512, 'b');
  ASSERT_EQ(p511.size(), 511u);
  ASSERT_EQ(p512.size(), 512u);
  struct Case {
    std::string text;
    bool ok;
    std::string emitted;
  } cases[] = {
      {p511, true, body},
      {p512, false, "{}"},
      {"C:\\jsonrule\\missing.json", false, "{}"},
      {"{\"a\":1}", true, "{\"a\":1}"},
  };
  for (const Case& c : cases) {
    Handle h;
    EXPECT_EQ(h.load(c.text), c.ok) << c.text.size();
    EXPECT_EQ(h.emit(), c.emitted) << c.text.size();
  }
  // A text with '{' is JSON even when a file of that name exists.
  const std::string braced = makeFile("jsonrule\\{x}.json", body);
  Handle h;
  EXPECT_FALSE(h.load(braced));
  EXPECT_NE(h.lastError().find("Parsing errors in JSON."), std::string::npos);
  // LoadFile of a missing file: false, with no result line.
  MultiString missing("C:\\jsonrule\\none.json");
  EXPECT_FALSE(h->LoadFile(missing));
  EXPECT_EQ(h.lastError().find("Failed."), std::string::npos);
}

TEST(JsonObject, ClearFailedLoadAndEmitForms) {
  Handle h;
  h->Clear();
  EXPECT_EQ(h.emit(), "{}");
  ASSERT_TRUE(h.load("{\"a\":1}"));
  EXPECT_FALSE(h.load("{\"a\":"));
  EXPECT_NE(h.lastError().find("Failed."), std::string::npos);
  EXPECT_EQ(h.emit(), "{}");
  ASSERT_TRUE(h.load("{\"a\":{\"b\":1}}"));
  h->setEmitCompact(false);
  h->setEmitCrLf(false);
  EXPECT_EQ(h.emit(), "{\n  \"a\": {\n    \"b\": 1\n  }\n}");
  ByteBuffer bd;
  ASSERT_TRUE(h->EmitBd(bd));
  EXPECT_EQ(bd.getSize(), 27u);
  MultiString sb("x");
  ASSERT_TRUE(h->EmitSb(sb));
  EXPECT_EQ(std::string(sb.getUtf8()).substr(0, 2), "x{");
  CharBuilder b64;
  h->setEmitCompact(true);
  LogSink log;
  ASSERT_TRUE(h->emitBase64Url(b64, log));
  EXPECT_EQ(std::string(b64.getString()), "eyJhIjp7ImIiOjF9fQ");
}

TEST(JsonObject, LoadBdLeavesItsBytes) {
  Handle h;
  ByteBuffer bytes;
  bytes.append("{\"k\":\"a text longer than fifteen\"}", 34);
  ASSERT_TRUE(h->LoadBd(bytes));
  EXPECT_EQ(bytes.getSize(), 34u);
  EXPECT_EQ(h.emit(), "{\"k\":\"a text longer than fifteen\"}");
}

TEST(JsonObject, LoadThroughAnInnerHandleReplacesOnlyItsObject) {
  Handle root;
  ASSERT_TRUE(root.load("{\"a\":{\"x\":1},\"b\":2}"));
  LogSink log;
  Handle inner(root->objectAt(0, log));
  ASSERT_NE(inner.o, nullptr);
  ASSERT_TRUE(inner.load("{\"y\":[1,2]}"));
  EXPECT_EQ(root.emit(), "{\"a\":{\"y\":[1,2]},\"b\":2}");
  EXPECT_EQ(inner.emit(), "{\"y\":[1,2]}");
}

TEST(JsonObject, OrphanedHandlesFailAndDocumentsLiveWhileAnyHandleDoes) {
  LogSink log;
  {
    Handle root;
    ASSERT_TRUE(root.load("{\"a\":{\"x\":1},\"b\":[\"s\"]}"));
    Handle inner(root->objectAt(0, log));
    ASSERT_TRUE(root->deleteAt(0, log));
    MultiString out;
    EXPECT_FALSE(inner->Emit(out));
    EXPECT_NE(inner.lastError().find("Internal Error: Failed to lock JSON object."), std::string::npos);
    // A load on the orphan gives the document a new root and orphans the
    // root handle in turn.
    ASSERT_TRUE(inner.load("{\"n\":1}"));
    EXPECT_EQ(inner.emit(), "{\"n\":1}");
    EXPECT_FALSE(root->Emit(out));
  }
  // Released in either order, the document goes with the last handle (the
  // sanitizer builds see a leak or a use after free otherwise).
  for (bool rootFirst : {true, false}) {
    JsonObjectImpl* root = JsonObjectImpl::create();
    MultiString t("{\"a\":{\"b\":{\"c\":1}}}");
    ASSERT_TRUE(root->Load(t));
    JsonObjectImpl* a = root->objectAt(0, log);
    JsonObjectImpl* b = a->objectAt(0, log);
    JsonArrayImpl* none = a->arrayAt(0, log);
    EXPECT_EQ(none, nullptr);
    if (rootFirst) {
      ImplBase::releaseChecked(root);
      EXPECT_EQ(b->size(), 1);
      ImplBase::releaseChecked(a);
      MultiString out;
      ASSERT_TRUE(b->Emit(out));
      EXPECT_STREQ(out.getUtf8(), "{\"c\":1}");
      ImplBase::releaseChecked(b);
    } else {
      ImplBase::releaseChecked(b);
      ImplBase::releaseChecked(a);
      EXPECT_EQ(root->size(), 1);
      ImplBase::releaseChecked(root);
    }
  }
}

TEST(JsonObject, CloneIsIndependentWithDefaultProperties) {
  Handle h;
  ASSERT_TRUE(h.load("{\"a\":{\"b\":1}}"));
  MultiString slash("/");
  h->setDelimiterChar(slash);
  h->setI(7);
  Handle copy(h->Clone());
  ASSERT_NE(copy.o, nullptr);
  LogSink log;
  copy->deleteAt(0, log);
  EXPECT_EQ(copy.emit(), "{}");
  EXPECT_EQ(h.emit(), "{\"a\":{\"b\":1}}");
  EXPECT_EQ(copy->delimiterChar(), '.');
  EXPECT_EQ(copy->getI(), 0);
}

TEST(JsonObject, EmitWithSubs) {
  HashMap map;
  map.putString("n", "5");
  Handle h;
  ASSERT_TRUE(h.load(R"({"only":"{$missing}","num":"{$i.n}","keep":1})"));
  MultiString out;
  ASSERT_TRUE(h->EmitWithSubs(map, true, out));
  EXPECT_STREQ(out.getUtf8(), R"({"num":5,"keep":1})");
}

TEST(JsonObject, ArrayHandlesAddAndCopy) {
  Handle h;
  ASSERT_TRUE(h.load(R"({"a":["x"],"b":[{"o":[1]},2]})"));
  LogSink log;
  JsonArrayImpl* a = h->arrayAt(0, log);
  JsonArrayImpl* b = h->arrayAt(-1, log);
  ASSERT_TRUE(a && b);
  MultiString quote("say \"hi\"");
  EXPECT_TRUE(a->AddStringAt(0, quote));
  EXPECT_TRUE(a->AddStringAt(-1, quote));
  EXPECT_TRUE(a->copyFrom(*b, log));
  // An array copied into itself would feed on itself.
  EXPECT_FALSE(b->copyFrom(*b, log));
  EXPECT_EQ(h.emit(), R"({"a":["say \"hi\"","x","say \"hi\"",{"o":[1]},2],"b":[{"o":[1]},2]})");
  EXPECT_EQ(a->size(), 5);
  ImplBase::releaseChecked(a);
  ImplBase::releaseChecked(b);
}

TEST(JsonObject, Properties) {
  Handle h;
  struct Case {
    const char* set;
    char expected;
  } delimiters[] = {{" /x ", '/'}, {"\t\r\n", '/'}, {"", '/'}, {":", ':'}};
  for (const Case& c : delimiters) {
    MultiString t(c.set);
    h->setDelimiterChar(t);
    EXPECT_EQ(h->delimiterChar(), c.expected) << c.set;
  }
  MultiString out;
  h->getDelimiterChar(out);
  EXPECT_STREQ(out.getUtf8(), ":");
  h->setPathPrefix(" data. ");
  h->getPathPrefix(out);
  EXPECT_STREQ(out.getUtf8(), "data.");
  h->setPathPrefix(" \t");
  h->getPathPrefix(out);
  EXPECT_STREQ(out.getUtf8(), "");
  EXPECT_TRUE(h->getEmitCompact());
  EXPECT_TRUE(h->getEmitCrLf());
}

TEST(JsonObject, WriteFileReplacesTheFile) {
  const std::string file = makeFile("jsonwrite\\out.json", "old contents that are longer");
  Handle h;
  ASSERT_TRUE(h.load("{\"w\":true}"));
  MultiString path(file.c_str());
  ASSERT_TRUE(h->WriteFile(path));
  auto drive = win::FindDrive('C');
  EXPECT_EQ(ks::test::ReadFile(drive->hostPath / "jsonwrite" / "out.json"), "{\"w\":true}");
  Handle back;
  ASSERT_TRUE(back->LoadFile(path));
  EXPECT_EQ(back.emit(), "{\"w\":true}");
}
