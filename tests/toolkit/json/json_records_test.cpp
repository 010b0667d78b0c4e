// Records, templates and the mirror of a streamed database's events, the
// events also applied by Python to check the mirrored tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/json/json_support.h"

// The list starts with 7, which is not an object and must be stepped over. The pattern a* then
// depends on the case flag: without case it stops at Alpha, id 2, and with case it goes on to
// apple, id 3.
TEST(JsonRecords, FindRecordAndFindRecordString) {
  JsonHandle h;
  ASSERT_TRUE(h.load(R"({"list":[7,{"f":"beta","id":1},{"f":"Alpha","id":2},{"f":"apple","id":3}],"e":[]})"));
  JsonHandle found(h->FindRecord(MS("list"), MS("f"), MS("a*"), false));
  ASSERT_NE(found.o, nullptr);
  EXPECT_EQ(found.emit(), R"({"f":"Alpha","id":2})");
  JsonHandle sensitive(h->FindRecord(MS("list"), MS("f"), MS("a*"), true));
  ASSERT_NE(sensitive.o, nullptr);
  EXPECT_EQ(sensitive->IntOf(MS("id")), 3);
  // An empty array has no record to match, so even the pattern * gives null.
  EXPECT_EQ(h->FindRecord(MS("e"), MS("f"), MS("*"), false), nullptr);
  EXPECT_TRUE(h.logHas("Failed."));
  MultiString out;
  ASSERT_TRUE(h->FindRecordString(MS("list"), MS("f"), MS("b*"), true, MS("id"), out));
  EXPECT_STREQ(out.getUtf8(), "1");
  // The output still holds "1" from the search before, so the empty text shows that a failed
  // search clears it.
  EXPECT_FALSE(h->FindRecordString(MS("list"), MS("f"), MS("zz*"), true, MS("id"), out));
  EXPECT_STREQ(out.getUtf8(), "");
}

TEST(JsonRecords, FindObjectWithMember) {
  JsonHandle h;
  ASSERT_TRUE(h.load(R"({"k":0,"a":{"b":{"k":1}}})"));
  // The object asked is tested first: the result has the two members k and a, while the inner
  // object that also has a k has just one.
  JsonHandle self(h->FindObjectWithMember(MS("k")));
  ASSERT_NE(self.o, nullptr);
  EXPECT_EQ(self->size(), 2);
  // The result is the object that holds b, not the value of b.
  JsonHandle inner(h->FindObjectWithMember(MS("b")));
  EXPECT_EQ(inner.emit(), R"({"b":{"k":1}})");
  EXPECT_EQ(h->FindObjectWithMember(MS("none")), nullptr);
}

// A template is kept under a name that other objects can load, so b reads what a defined. Defining
// the same name again replaces it, and an unknown name fails.
TEST(JsonRecords, PredefinedTemplates) {
  JsonHandle a;
  ASSERT_TRUE(a.load(R"({"t":{"u":1}})"));
  a->setEmitCompact(false);
  ASSERT_TRUE(a->Predefine(MS("records-test")));
  // Predefine must leave the object's own emit setting as it was.
  EXPECT_FALSE(a->getEmitCompact());
  JsonHandle b;
  ASSERT_TRUE(b->LoadPredefined(MS("records-test")));
  EXPECT_EQ(b.emit(), R"({"t":{"u":1}})");
  ASSERT_TRUE(a.load(R"({"v":2})"));
  ASSERT_TRUE(a->Predefine(MS("records-test")));
  ASSERT_TRUE(b->LoadPredefined(MS("records-test")));
  EXPECT_EQ(b.emit(), R"({"v":2})");
  EXPECT_FALSE(b->LoadPredefined(MS("records-none")));
}

// A put of null deletes the member but still creates its parents, so /x/y on {} leaves {"x":{}},
// whereas a patch stores null as a value. Event names match without regard to case, as PUT and
// Patch show, and a refused event leaves the tree as it was.
TEST(JsonRecords, EventMirror) {
  struct Case {
    const char* start;
    const char* name;
    const char* data;
    bool ok;
    const char* expected;
    const char* logged;
  } cases[] = {
      {R"({"old":1})", "put", R"({"path":"/","data":{"a":1}})", true, R"({"a":1})", nullptr},
      {R"({"old":1})", "put", R"({"path":"/","data":null})", true, "{}", nullptr},
      {"{}", "put", R"({"path":"/a/b","data":5})", true, R"({"a":{"b":5}})", nullptr},
      {R"({"a":{"b":5}})", "put", R"({"path":"/a/b","data":null})", true, R"({"a":{}})", nullptr},
      {"{}", "put", R"({"path":"/x/y","data":null})", true, R"({"x":{}})", nullptr},
      {"{}", "put", R"({"path":"/s","data":"123"})", true, R"({"s":"123"})", nullptr},
      {"{}", "put", R"({"path":"/s","data":"a\"b"})", true, R"({"s":"a\"b"})", nullptr},
      {"{}", "put", R"({"path":"/r","data":[1,"two",{"k":null}]})", true, R"({"r":[1,"two",{"k":null}]})", nullptr},
      {"{}", "PUT", R"({"path":"/t","data":true})", true, R"({"t":true})", nullptr},
      {"{}", "keep-alive", "null", true, "{}", "Nothing to do"},
      {"{}", " rules_debug", R"({"path":"/","data":1})", false, "{}", "badEventName"},
      {"{}", "cancel", R"({"path":"/","data":1})", false, "{}", "badEventName"},
      {"{}", "put", R"({"path":"/a"})", false, "{}", "No data member found in event."},
      {R"({"a":{"x":1,"y":2}})", "Patch", R"({"path":"/a","data":{"y":3,"z":[1],"o":{"p":"q"}}})", true,
       R"({"a":{"x":1,"y":3,"z":[1],"o":{"p":"q"}}})", nullptr},
      {R"({"k":1})", "patch", R"({"path":"/","data":{"k":"v","n":null}})", true, R"({"k":"v","n":null})", nullptr},
      {"{}", "patch", R"({"path":"/new/deep","data":{"a":1}})", true, R"({"new":{"deep":{"a":1}}})", nullptr},
      {R"({"s":"text"})", "patch", R"({"path":"/s","data":{"a":1}})", true, R"({"s":{"a":1}})", nullptr},
      {"{}", "patch", R"({"path":"/a","data":5})", false, "{}", "Expected JSON data for patch."},
  };
  for (const Case& c : cases) {
    JsonHandle h;
    ASSERT_TRUE(h.load(c.start));
    EXPECT_EQ(h->FirebaseApplyEvent(MS(c.name), MS(c.data)), c.ok) << c.name << " " << c.data;
    EXPECT_EQ(h.emit(), c.expected) << c.name << " " << c.data;
    if (c.logged) {
      // A second object repeats the event so that its log is read straight after it, with no Emit
      // call between.
      JsonHandle again;
      ASSERT_TRUE(again.load(c.start));
      again->FirebaseApplyEvent(MS(c.name), MS(c.data));
      EXPECT_TRUE(again.logHas(c.logged)) << c.name << "\n" << again.lastError();
    }
    // Event paths are split at '/', so the delimiter must be '.' again afterwards, also when the
    // event was refused.
    EXPECT_EQ(h->delimiterChar(), '.');
  }
}

// The data comes without a type, so its text decides: 123 is stored as a number, 1.2.3 is not one
// and becomes a string, and a leading quote means a JSON string. An unclosed string fails but
// leaves v empty, and null removes v yet leaves p.
TEST(JsonRecords, PutOfTextsOfUnknownKind) {
  struct Case {
    const char* data;
    bool ok;
    const char* expected;
  } cases[] = {
      {"123", true, R"({"p":{"v":123}})"},
      {"abc", true, R"({"p":{"v":"abc"}})"},
      {"\"quoted \\\" text\"", true, R"({"p":{"v":"quoted \" text"}})"},
      {"\"never closed", false, R"({"p":{"v":""}})"},
      {"1.2.3", true, R"({"p":{"v":"1.2.3"}})"},
      {"{\"o\":1}", true, R"({"p":{"v":{"o":1}}})"},
      {"null", true, R"({"p":{}})"},
      {"", true, R"({"p":{"v":""}})"},
  };
  for (const Case& c : cases) {
    JsonHandle h;
    h->Clear();
    // The prefix joins the path as p/v, so v is expected inside an object p that the put creates.
    h->setPathPrefix("p");
    EXPECT_EQ(h->FirebasePut(MS("/v"), MS(c.data)), c.ok) << c.data;
    EXPECT_EQ(h.emit(), c.expected) << c.data;
  }
}

// A stream of events, mirrored here and applied by Python with the same
// rules: puts set or delete at a path, patches merge members at a path.
TEST(JsonRecords, EventStreamMatchesPython) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 is missing";
  // Later events act on the results of earlier ones: count goes from 1 to 2 to the string "3",
  // which Python tells apart from the number 3, and tags is added and then removed.
  const std::vector<std::pair<std::string, std::string>> events = {
      {"put", R"({"path":"/","data":{"users":{"u1":{"name":"Ann","age":30}},"count":1}})"},
      {"put", R"({"path":"/users/u2","data":{"name":"Bob","tags":["x","y"]}})"},
      {"patch", R"({"path":"/users/u1","data":{"age":31,"city":"Oslo"}})"},
      {"put", R"({"path":"/count","data":2})"},
      {"put", R"({"path":"/users/u1/name","data":"Ann \"A\" B"})"},
      {"keep-alive", "null"},
      {"patch", R"({"path":"/","data":{"flag":true,"none":null}})"},
      {"put", R"({"path":"/users/u2/tags","data":null})"},
      {"put", R"({"path":"/list","data":[1,[2,3],{"k":"v"}]})"},
      {"patch", R"({"path":"/meta/info","data":{"v":1.5}})"},
      {"put", R"({"path":"/count","data":"3"})"},
  };
  JsonHandle h;
  h->Clear();
  std::string lines;
  for (const auto& [name, data] : events) {
    h->FirebaseApplyEvent(MS(name), MS(data));
    // No event text has a tab or a line break, so one line holds one event and the first tab ends
    // its name.
    lines += name + "\t" + data + "\n";
  }
  const auto dir = ks::test::MakeTempDir("json_events");
  ks::test::WriteFile(dir / "events.txt", lines);
  ks::test::WriteFile(dir / "ours.json", h.emit());
  // Python dicts compare without regard to member order, so this checks content alone. Names other
  // than put and patch are skipped, as with keep-alive, whose data is null and has no path. Both
  // trees are printed with sorted keys to make a difference easy to find.
  ks::test::WriteFile(dir / "mirror.py", R"PY(
import json, sys
tree = {}
def walk(path, create):
    node = tree
    parts = [p for p in path.split('/') if p]
    for p in parts[:-1]:
        if not isinstance(node.get(p), dict):
            if not create: return None, None
            node[p] = {}
        node = node[p]
    return node, (parts[-1] if parts else None)
for line in open(sys.argv[1], encoding='utf-8').read().split('\n')[:-1]:
    name, data = line.split('\t', 1)
    if name not in ('put', 'patch'): continue
    ev = json.loads(data)
    path, value = ev['path'], ev['data']
    if name == 'put':
        if path.strip('/') == '':
            tree.clear()
            if isinstance(value, dict): tree.update(value)
            continue
        node, key = walk(path, True)
        if value is None: node.pop(key, None)
        else: node[key] = value
    else:
        if path.strip('/') == '': target = tree
        else:
            node, key = walk(path, True)
            if not isinstance(node.get(key), dict): node[key] = {}
            target = node[key]
        target.update(value)
ours = json.loads(open(sys.argv[2], encoding='utf-8').read())
print(json.dumps(tree, sort_keys=True)); print(json.dumps(ours, sort_keys=True))
sys.exit(0 if ours == tree else 1)
)PY");
  EXPECT_EQ(ks::test::runProgram({"python3", (dir / "mirror.py").string(), (dir / "events.txt").string(),
                                  (dir / "ours.json").string()},
                                 dir / "python.txt"),
            0)
      << ks::test::ReadFile(dir / "python.txt");
}
