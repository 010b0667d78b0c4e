// Nodes that cross documents: objects and arrays copied from one document
// into another, detached subtrees, and values moved between holders; then
// the source goes (released, reloaded or cleared) and the result is used.
// The texts are long enough to be slices of the source text, so a copy
// that still pointed into the source shows in the sanitizer builds.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/toolkit/json/json_support.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/json/json_model.h"
#include "toolkit/json/json_object_impl.h"

namespace {

const char* const kSource =
    R"({"obj":{"name":"a name longer than fifteen bytes","esc":"line\nbreak \"quoted\" \u00e9t\u00e9 text",)"
    R"("inner":{"deep":[1,2.5e3,"another long string value"]}},)"
    R"("arr":[{"k":"value of the first item, long"},[true,null,"nested long text here"],-7]})";

const char* const kObj =
    R"({"name":"a name longer than fifteen bytes","esc":"line\nbreak \"quoted\" \u00e9t\u00e9 text",)"
    R"("inner":{"deep":[1,2.5e3,"another long string value"]}})";
const char* const kArr = R"([{"k":"value of the first item, long"},[true,null,"nested long text here"],-7])";

// How the source document goes before the result is used.
enum class SourceEnd { kReleased, kReloaded, kCleared };

struct Case {
  const char* name;
  // Works on the source handle a and the target handle b; the target's
  // expected text after the source has gone.
  std::function<bool(JsonHandle& a, JsonHandle& b, LogSink& log)> op;
  std::string expected;
};

std::string emitHandle(JsonObjectImpl* o) {
  MultiString out;
  EXPECT_TRUE(o->Emit(out));
  return out.getUtf8();
}

}  // namespace

TEST(JsonLifetime, CopiesAndDetachedSubtreesOutliveTheirSource) {
  const Case cases[] = {
      {"object copied into another document",
       [](JsonHandle& a, JsonHandle& b, LogSink& log) {
         JsonHandle inner(a->objectAt(0, log));
         MultiString name("copy");
         return inner.o && b->AppendObjectCopy(name, *inner.o);
       },
       std::string(R"({"keep":"target text of some length","copy":)") + kObj + "}"},
      {"array copied into another document",
       [](JsonHandle& a, JsonHandle& b, LogSink& log) {
         JsonArrayImpl* arr = a->arrayAt(1, log);
         MultiString name("list");
         const bool ok = arr && b->AppendArrayCopy(name, *arr);
         if (arr) ImplBase::releaseChecked(arr);
         return ok;
       },
       std::string(R"({"keep":"target text of some length","list":)") + kArr + "}"},
      {"object copied in front, then its copy copied again inside the target",
       [](JsonHandle& a, JsonHandle& b, LogSink& log) {
         JsonHandle inner(a->objectAt(0, log));
         MultiString first("first"), again("again");
         if (!inner.o || !b->AddObjectCopyAt(0, first, *inner.o)) return false;
         JsonHandle copied(b->objectAt(0, log));
         return copied.o && b->AppendObjectCopy(again, *copied.o);
       },
       std::string(R"({"first":)") + kObj + R"(,"keep":"target text of some length","again":)" + kObj + "}"},
      {"array items copied into an array of the target",
       [](JsonHandle& a, JsonHandle& b, LogSink& log) {
         MultiString name("items");
         JsonArrayImpl* to = b->AppendArray(name);
         JsonArrayImpl* from = a->arrayAt(1, log);
         const bool ok = to && from && to->copyFrom(*from, log);
         if (to) ImplBase::releaseChecked(to);
         if (from) ImplBase::releaseChecked(from);
         return ok;
       },
       std::string(R"({"keep":"target text of some length","items":)") + kArr + "}"},
      {"whole document copied into the target",
       [](JsonHandle& a, JsonHandle& b, LogSink&) {
         MultiString name("all");
         return b->AppendObjectCopy(name, *a.o);
       },
       std::string(R"({"keep":"target text of some length","all":)") + kSource + "}"},
      {"subtree moved inside the source, then copied out",
       [](JsonHandle& a, JsonHandle& b, LogSink& log) {
         if (!a->MoveMember(1, 0) || !a->Swap(0, 1)) return false;
         JsonHandle inner(a->objectAt(0, log));
         MultiString name("moved");
         return inner.o && b->AppendObjectCopy(name, *inner.o);
       },
       std::string(R"({"keep":"target text of some length","moved":)") + kObj + "}"},
  };
  for (SourceEnd end : {SourceEnd::kReleased, SourceEnd::kReloaded, SourceEnd::kCleared}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " / source end " + std::to_string(int(end)));
      LogSink log;
      JsonHandle b;
      ASSERT_TRUE(b.load(R"({"keep":"target text of some length"})"));
      auto* a = new JsonHandle;
      ASSERT_TRUE(a->load(kSource));
      // A handle onto the source's subtree, kept past the source's end.
      JsonHandle held((*a)->objectAt(0, log));
      ASSERT_NE(held.o, nullptr);
      ASSERT_TRUE(c.op(*a, b, log));
      switch (end) {
        case SourceEnd::kReleased: break;
        case SourceEnd::kReloaded: ASSERT_TRUE(a->load(R"({"other":"a new tree after the old one"})")); break;
        case SourceEnd::kCleared: (*a)->Clear(); break;
      }
      if (end != SourceEnd::kReleased) {
        // The old tree is gone: the held handle finds nothing.
        MultiString out;
        EXPECT_FALSE(held->Emit(out));
      }
      delete a;
      EXPECT_EQ(b.emit(), c.expected);
      // The copy is the target's own: it edits and emits like any member.
      MultiString name("more"), text("text added after the source went");
      EXPECT_TRUE(b->AppendString(name, text));
      const std::string edited = b.emit();
      EXPECT_NE(edited.find("\"more\":\"text added after the source went\""), std::string::npos);
      if (end == SourceEnd::kReleased) {
        // The held handle kept the source document alive on its own.
        EXPECT_EQ(emitHandle(held.o), kObj);
      }
    }
  }
}

TEST(JsonLifetime, DetachedObjectsAndMovedValuesKeepTheirOwnMemory) {
  struct ModelCase {
    const char* name;
    std::function<bool(JsonDocument& source, JsonDocument& target)> op;
    const char* expected;
  };
  auto parse = [](JsonDocument& doc, const std::string& text) {
    ByteBuffer bytes;
    bytes.append(text.data(), std::uint32_t(text.size()));
    LogSink log;
    return parseJsonDoc(doc, bytes, true, nullptr, log);
  };
  const ModelCase cases[] = {
      {"object loaded detached, then adopted by the target",
       [](JsonDocument&, JsonDocument& target) {
         const std::string text = R"({"detached":"a text that the holder keeps itself"})";
         ByteBuffer bytes;
         bytes.append(text.data(), std::uint32_t(text.size()));
         LogSink log;
         JsonValue holder;
         if (!loadJsonObject(holder, bytes, log)) return false;
         JsonMember& m = target.root()->members().emplace_back();
         return m.setName("d") && (m.value = std::move(holder), true);
       },
       R"({"t":"the target's own long text","d":{"detached":"a text that the holder keeps itself"}})"},
      {"member copies appended from the source",
       [](JsonDocument& source, JsonDocument& target) { return target.root()->appendCopiesOf(*source.root()); },
       R"({"t":"the target's own long text","s":{"x":[1,{"y":"a long string from the source"}]}})"},
      {"array items copied from the source",
       [](JsonDocument& source, JsonDocument& target) {
         JsonMember& m = target.root()->members().emplace_back();
         if (!m.setName("a") || !m.value.setEmptyArray()) return false;
         JsonObjectNode* s = source.root()->valueAt(0)->object();
         return s && jsonAppendItemCopies(*s->valueAt(0)->array(), *m.value.array(), &target);
       },
       R"({"t":"the target's own long text","a":[1,{"y":"a long string from the source"}]})"},
      {"value parsed into a holder of the target",
       [](JsonDocument&, JsonDocument& target) {
         const char text[] = R"([{"p":"parsed from a text of the caller"}])";
         JsonMember& m = target.root()->members().emplace_back();
         return m.setName("p") && jsonParseValue(text, std::uint32_t(sizeof text - 1), m.value, &target);
       },
       R"({"t":"the target's own long text","p":[{"p":"parsed from a text of the caller"}]})"},
      {"source member deleted while its copy lives on",
       [](JsonDocument& source, JsonDocument& target) {
         if (!target.root()->appendCopiesOf(*source.root())) return false;
         return source.root()->deleteMemberAt(0) && source.root()->memberCount() == 0;
       },
       R"({"t":"the target's own long text","s":{"x":[1,{"y":"a long string from the source"}]}})"},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.name);
    JsonDocument* source = JsonDocument::create();
    JsonDocument* target = JsonDocument::create();
    ASSERT_TRUE(source && target);
    ASSERT_TRUE(parse(*source, R"({"s":{"x":[1,{"y":"a long string from the source"}]}})"));
    ASSERT_TRUE(parse(*target, R"({"t":"the target's own long text"})"));
    ASSERT_TRUE(c.op(*source, *target));
    delete source;
    CharBuilder out;
    ASSERT_TRUE(target->root()->emit(out, JsonEmitOptions{}));
    EXPECT_EQ(std::string(out.getString(), out.getSize()), c.expected);
    // A new parse into the target frees the old tree's blocks; copies made
    // from the new tree work the same.
    ASSERT_TRUE(parse(*target, R"({"again":"a second tree in the same document"})"));
    JsonDocument* other = JsonDocument::create();
    ASSERT_TRUE(other && other->initRoot());
    ASSERT_TRUE(other->root()->appendCopiesOf(*target->root()));
    delete target;
    out.clear();
    ASSERT_TRUE(other->root()->emit(out, JsonEmitOptions{}));
    EXPECT_EQ(std::string(out.getString(), out.getSize()), R"({"again":"a second tree in the same document"})");
    delete other;
  }
}
