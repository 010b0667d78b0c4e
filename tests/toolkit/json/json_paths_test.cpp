// The JSON object class by path and by index: the path language, getters
// on missing paths, setters that create, escaping round trips, the index
// operations and copies, checked against Python for a scripted sequence.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/json/json_support.h"
#include "toolkit/core/string_table.h"

namespace {

// The path x.y has two possible targets here: a flat member named "x.y" holds "dotted", and y
// inside x holds "nested", so a wrong reading of delimiter or quotes shows in the value.
const char* kDoc =
    R"({"a":{"b":{"c":"deep"}},"items":[{"name":"zero"},{"name":"one"},{"name":"two"}],)"
    R"("x.y":"dotted","x":{"y":"nested"},"grid":[[1,2],[3,4]],"n":42,"t":true,"z":null,"s":"text"})";

}  // namespace

// A row that fails must leave the output empty as well as return false. An array reads as its JSON
// text, while an object such as a fails with its own message.
TEST(JsonPaths, GettersFollowThePathLanguage) {
  struct Case {
    const char* path;
    char delimiter;
    // Replaces the letter in a bracket, in either case: with 2, items[i].name and items[I].name
    // both read items[2].name, which is "two".
    int i;
    // Joined in front of the path with nothing between: "item" and "s[0].name" make items[0].name,
    // so a prefix that ends at a member name needs its own delimiter, as "a." has.
    const char* prefix;
    bool ok;
    const char* value;
    const char* logged;
  } cases[] = {
      {"a.b.c", '.', 0, "", true, "deep", nullptr},
      {"  .a.b.c", '.', 0, "", true, "deep", nullptr},
      {"items[1].name", '.', 0, "", true, "one", nullptr},
      {"items[i].name", '.', 2, "", true, "two", nullptr},
      {"items[I].name", '.', 2, "", true, "two", nullptr},
      {"items[3].name", '.', 0, "", false, "", "JSON array index out-of-bounds"},
      {"items[*].name", '.', 0, "", false, "", "JSON array index out-of-bounds"},
      {"grid[1][0]", '.', 0, "", true, "3", nullptr},
      {"items", '.', 0, "", true, R"([{"name":"zero"},{"name":"one"},{"name":"two"}])", nullptr},
      {"\"x.y\"", '.', 0, "", true, "dotted", nullptr},
      {"x.y", '.', 0, "", true, "nested", nullptr},
      {"/a/b/c", '/', 0, "", true, "deep", nullptr},
      {"a/b/c", '/', 0, "", true, "deep", nullptr},
      {"x.y", '/', 0, "", true, "dotted", nullptr},
      {"c", '.', 0, "a.b.", true, "deep", nullptr},
      {"b.c", '.', 0, "a.", true, "deep", nullptr},
      {"s[0].name", '.', 0, "item", true, "zero", nullptr},
      {"a", '.', 0, "", false, "", "Path did not end at a JSON value (3)"},
      {"missing", '.', 0, "", false, "", "JSON member not found."},
      {"s.more", '.', 0, "", false, "", "Value expected to be an object."},
      {"s[0]", '.', 0, "", false, "", "Value expected to be an array."},
      {"n\t", '.', 0, "", false, "", "Expected a '.' or '[' char."},
      {"items[0", '.', 0, "", false, "", "Did not find closing ']' in JSON path."},
      {"items[0]x", '.', 0, "", false, "", "JSON path syntax error (1)."},
      {"\"a\\", '.', 0, "", false, "", "JSON path syntax error.."},
      {"", '.', 0, "", false, "", nullptr},
  };
  // The rows share this handle, so each sets delimiter, index and prefix again and depends on no
  // earlier row.
  JsonHandle h;
  ASSERT_TRUE(h.load(kDoc));
  for (const Case& c : cases) {
    const char d[2] = {c.delimiter, 0};
    h->setDelimiterChar(MS(d));
    h->setI(c.i);
    h->setPathPrefix(c.prefix);
    MultiString out;
    EXPECT_EQ(h->StringOf(MS(c.path), out), c.ok) << c.path;
    EXPECT_STREQ(out.getUtf8(), c.value) << c.path;
    if (c.logged) {
      EXPECT_TRUE(h.logHas(c.logged)) << c.path << "\n" << h.lastError();
    }
  }
}

TEST(JsonPaths, TypedGettersAndMissingPaths) {
  JsonHandle h;
  ASSERT_TRUE(h.load(kDoc));
  EXPECT_EQ(h->IntOf(MS("n")), 42);
  // Zero is also a valid stored number, so the return value alone does not reveal a missing
  // member; the log or HasMember does.
  EXPECT_EQ(h->IntOf(MS("missing")), 0);
  EXPECT_TRUE(h.logHas("JSON member not found."));
  EXPECT_FALSE(h->HasMember(MS("missing")));
  EXPECT_TRUE(h.logHas("JSON member not found."));
  EXPECT_TRUE(h->HasMember(MS("items[0]")));
  EXPECT_TRUE(h->BoolOf(MS("t")));
  EXPECT_TRUE(h->IsNullOf(MS("z")));
  const struct {
    const char* path;
    // As the members of kDoc show, 1 is a string, 2 a number, 3 an object, 4 an array, 5 a boolean
    // and 6 null; a path that leads nowhere gives -1.
    int type;
  } types[] = {{"s", 1}, {"n", 2}, {"a", 3}, {"items", 4}, {"t", 5}, {"z", 6}, {"items[0]", 3}, {"none", -1}};
  for (const auto& t : types) EXPECT_EQ(h->JsonTypeOf(MS(t.path)), t.type) << t.path;
  EXPECT_EQ(h->SizeOfArray(MS("items")), 3);
  EXPECT_EQ(h->SizeOfArray(MS("s")), -1);
  // Both the string s and the object a give -1, but this message belongs to the object case. The
  // check has to stand before the next call, which does log it.
  EXPECT_FALSE(h.logHas("Path did not end at a JSON array."));
  EXPECT_EQ(h->SizeOfArray(MS("a")), -1);
  EXPECT_TRUE(h.logHas("Path did not end at a JSON array."));
  EXPECT_EQ(h->ObjectOf(MS("s")), nullptr);
  EXPECT_TRUE(h.logHas("Path did not end at a JSON object."));
  // The handle takes over the object that ObjectOf returns and releases it at the end of the
  // scope. A null result stays null, so it is tested before use.
  JsonHandle inner(h->ObjectOf(MS("items[2]")));
  ASSERT_NE(inner.o, nullptr);
  EXPECT_EQ(inner.emit(), R"({"name":"two"})");
  JsonArrayImpl* a = h->ArrayOf(MS("grid[0]"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->size(), 2);
  // JsonHandle holds objects, not arrays, so the result of ArrayOf is released by hand.
  ImplBase::releaseChecked(a);
  EXPECT_EQ(h->ArrayOf(MS("a")), nullptr);
  EXPECT_TRUE(h.logHas("Failed."));
  ByteBuffer bytes;
  ASSERT_TRUE(h->UpdateString(MS("b64"), MS("aGk=")));
  ASSERT_TRUE(h->BytesOf(MS("b64"), MS(" base64 "), bytes));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize()), "hi");
}

// Each row applies one setter to a fresh document. Missing steps are built as the path demands:
// a.b[0].c on {} makes object a, array b, an object as its first element and then c. An index of *
// appends, so [1] becomes [1,5].
TEST(JsonPaths, SettersCreateWhatIsMissing) {
  struct Case {
    const char* start;
    const char* op;
    const char* path;
    const char* value;
    bool ok;
    // Compared for refused setters too, because a refusal can still change the document: the
    // unclosed a.b.x[ leaves a, b and an empty array x behind, and the rejected number leaves n as
    // an empty string.
    const char* expected;
  } cases[] = {
      {"{}", "string", "a.b[0].c", "x", true, R"({"a":{"b":[{"c":"x"}]}})"},
      {R"({"list":[1]})", "int", "list[*]", "5", true, R"({"list":[1,5]})"},
      {"{}", "int", "list[]", "5", true, R"({"list":[5]})"},
      {"{}", "string", "q", "say \"hi\" \\ ok", true, R"({"q":"say \"hi\" \\ ok"})"},
      {R"({"o":{"k":1}})", "string", "o", "x", false, R"({"o":{"k":1}})"},
      {R"({"o":{"k":1}})", "newobject", "o", "", true, R"({"o":{"k":1}})"},
      {R"({"o":[1,2]})", "newarray", "o", "", true, R"({"o":[]})"},
      {R"({"o":"s"})", "newobject", "o", "", true, R"({"o":{}})"},
      {"{}", "string", "a.b.x[", "v", false, R"({"a":{"b":{"x":[]}}})"},
      {"{}", "number", "n", "1.5e3", true, R"({"n":1.5e3})"},
      {"{}", "number", "n", "1,\"evil\":2", false, R"({"n":""})"},
      {"{}", "bool", "deep.flag", "", true, R"({"deep":{"flag":true}})"},
      {"{}", "null", "z", "", true, R"({"z":null})"},
  };
  for (const Case& c : cases) {
    JsonHandle h;
    ASSERT_TRUE(h.load(c.start));
    const std::string op = c.op;
    bool ok = false;
    if (op == "string") ok = h->UpdateString(MS(c.path), MS(c.value));
    if (op == "int") ok = h->UpdateInt(MS(c.path), std::stoi(c.value));
    // The number is passed as text and emitted as written, so 1.5e3 does not turn into 1500. Text
    // that would carry in a second member is refused.
    if (op == "number") ok = h->UpdateNumber(MS(c.path), MS(c.value));
    if (op == "bool") ok = h->SetBoolOf(MS(c.path), true);
    if (op == "null") ok = h->UpdateNull(MS(c.path));
    // An existing object keeps its members, while a string in its place is replaced by {}.
    // UpdateNewArray differs: it empties an existing array, so [1,2] becomes [].
    if (op == "newobject") ok = h->UpdateNewObject(MS(c.path));
    if (op == "newarray") ok = h->UpdateNewArray(MS(c.path));
    EXPECT_EQ(ok, c.ok) << c.op << " " << c.path;
    EXPECT_EQ(h.emit(), c.expected) << c.op << " " << c.path;
  }
  JsonHandle h;
  ASSERT_TRUE(h.load(R"({"o":{"k":1}})"));
  EXPECT_FALSE(h->UpdateString(MS("o"), MS("x")));
  EXPECT_TRUE(h.logHas("Path did not end at a JSON value (1)"));
  MultiString out;
  ASSERT_TRUE(h->UpdateString(MS("q"), MS("a\"b\\c\n\x01")));
  ASSERT_TRUE(h->StringOf(MS("q"), out));
  EXPECT_STREQ(out.getUtf8(), "a\"b\\c\n\x01");
}

// The steps run on one object and build on each other, so an index depends on the inserts and
// moves before it, and a new or reordered step changes the texts expected below.
TEST(JsonPaths, IndexOperationsAndCopies) {
  JsonHandle h;
  ASSERT_TRUE(h.load(R"({"p":1,"q":"two","r":{"s":[true]}})"));
  EXPECT_EQ(h->TypeAt(2), 3);
  EXPECT_EQ(h->TypeAt(3), -1);
  MultiString out;
  ASSERT_TRUE(h->NameAt(1, out));
  EXPECT_STREQ(out.getUtf8(), "q");
  EXPECT_EQ(h->IntAt(0), 1);
  EXPECT_EQ(h->IndexOf(MS("r")), 2);
  // Deleting past the end reports success and removes nothing, whereas Delete with an unknown name
  // reports failure.
  EXPECT_TRUE(h->DeleteAt(99));
  EXPECT_FALSE(h->Delete(MS("none")));
  // A target of -1 means the last place, so p, q, r becomes q, r, p.
  EXPECT_TRUE(h->MoveMember(0, -1));
  EXPECT_EQ(h.emit(), R"({"q":"two","r":{"s":[true]},"p":1})");
  EXPECT_TRUE(h->Swap(1, 1));
  EXPECT_FALSE(h->Swap(0, 3));
  EXPECT_TRUE(h->SetStringAt(0, MS("a \"quoted\" text")));
  EXPECT_TRUE(h->AddStringAt(0, MS("n\"ame"), MS("v\\")));
  // Index -1 appends. The text 1} is not a number, so the call fails and adds no member.
  EXPECT_FALSE(h->AddNumberAt(-1, MS("bad"), MS("1}")));
  EXPECT_TRUE(h->AddNumberAt(-1, MS("good"), MS("-0.5")));
  EXPECT_TRUE(h->Rename(MS("p"), MS("P")));
  // The first rename took p away, and P does not match it because names are compared with case.
  EXPECT_FALSE(h->Rename(MS("p"), MS("P")));
  EXPECT_EQ(h.emit(), R"({"n\"ame":"v\\","q":"a \"quoted\" text","r":{"s":[true]},"P":1,"good":-0.5})");
  // Copies: equal names end up twice; a source that holds the target is
  // refused.
  JsonHandle other;
  ASSERT_TRUE(other.load(R"({"P":2,"Q":[1,{"x":1}]})"));
  ASSERT_TRUE(h->AppendObjectCopy(MS("copy"), *other.o));
  ASSERT_TRUE(h->AddObjectCopyAt(0, MS("first"), *other.o));
  EXPECT_FALSE(h->AppendObjectCopy(MS("self"), *h.o));
  EXPECT_TRUE(h.logHas("Cannot copy an object into itself."));
  JsonHandle child(h->ObjectOf(MS("r")));
  EXPECT_FALSE(child->AppendObjectCopy(MS("parent"), *h.o));
  EXPECT_TRUE(h->AppendObjectCopy(MS("r2"), *child.o));
  JsonArrayImpl* q = other->ArrayOf(MS("Q"));
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(h->AppendArrayCopy(MS("qs"), *q));
  ImplBase::releaseChecked(q);
  StringTable table;
  table.append(true, CharBuilder("a\"b"));
  table.append(true, CharBuilder(""));
  EXPECT_TRUE(h->AppendArray(MS("strings"), table));
  EXPECT_EQ(h.emit(),
            R"({"first":{"P":2,"Q":[1,{"x":1}]},"n\"ame":"v\\","q":"a \"quoted\" text","r":{"s":[true]},"P":1,)"
            R"("good":-0.5,"copy":{"P":2,"Q":[1,{"x":1}]},"r2":{"s":[true]},"qs":[1,{"x":1}],"strings":["a\"b",""]})");
  // The child still belongs to the document of h, so its root has the ten members of h, from first
  // to strings.
  JsonHandle root(child->GetDocRoot());
  EXPECT_EQ(root->size(), 10);
}

// A scripted sequence of sets, deletes and moves, applied here and by
// Python to a dict with the same rules; the emitted document must read as
// that dict, order included.
TEST(JsonPaths, ScriptedChangesMatchPython) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 is missing";
  std::mt19937 rng(2026);
  const char* names[] = {"a", "b", "c", "d"};
  // One change per line in three tab-separated fields; N and D lines end in an empty field because
  // the Python side unpacks exactly three. No generated name or value has a tab or a newline.
  std::string script;
  JsonHandle h;
  h->Clear();
  for (int step = 0; step < 400; ++step) {
    std::string path = names[rng() % 4];
    // Four names and one to three levels make paths collide often, so sets also meet existing
    // objects and plain values that stand in the way.
    for (unsigned depth = rng() % 3; depth > 0; --depth) path += std::string(".") + names[rng() % 4];
    const unsigned op = rng() % 6;
    const std::string value = "v" + std::to_string(rng() % 100) + (rng() % 4 ? "" : "\"\\\x01");
    // Results are not checked: a refused change, such as a string set over an object, must leave
    // the document as the model leaves it.
    if (op <= 1) {
      h->UpdateString(MS(path), MS(value));
      script += "S\t" + path + "\t" + value + "\n";
    } else if (op == 2) {
      const int v = int(rng() % 1000) - 500;
      h->UpdateInt(MS(path), v);
      script += "I\t" + path + "\t" + std::to_string(v) + "\n";
    } else if (op == 3) {
      h->UpdateNull(MS(path));
      script += "N\t" + path + "\t\n";
    } else if (op == 4) {
      const std::string name = names[rng() % 4];
      h->Delete(MS(name));
      script += "D\t" + name + "\t\n";
    } else {
      // The source runs from 0 to 4 and the target from -1 to 4. The root has at most four
      // members, so 4 is always out of range and the model skips such a move.
      const int from = int(rng() % 5), to = int(rng() % 6) - 1;
      h->MoveMember(from, to);
      script += "M\t" + std::to_string(from) + "\t" + std::to_string(to) + "\n";
    }
  }
  const auto dir = ks::test::MakeTempDir("json_script");
  ks::test::WriteFile(dir / "script.txt", script);
  ks::test::WriteFile(dir / "ours.json", h.emit());
  // The model keeps an object as a list of pairs and a plain value as a tuple, so isinstance tells
  // them apart. The emitted text is read into pairs too, which makes order count and would expose
  // a duplicate name.
  ks::test::WriteFile(dir / "model.py", R"PY(
import json, sys
root = []  # an object is a list of [name, value] pairs, in order
def find(obj, name):
    for i, (k, _) in enumerate(obj):
        if k == name: return i
    return -1
def setpath(path, value):
    obj = root
    parts = path.split('.')
    for p in parts[:-1]:
        i = find(obj, p)
        if i < 0:
            obj.append([p, []]); i = len(obj) - 1
        if not isinstance(obj[i][1], list): return
        obj = obj[i][1]
    i = find(obj, parts[-1])
    if i < 0: obj.append([parts[-1], value])
    elif isinstance(obj[i][1], list): return
    else: obj[i][1] = value
for line in open(sys.argv[1], encoding='utf-8').read().split('\n')[:-1]:
    op, a, b = line.split('\t')
    if op == 'S': setpath(a, ('s', b))
    elif op == 'I': setpath(a, ('n', int(b)))
    elif op == 'N': setpath(a, ('z', None))
    elif op == 'D':
        i = find(root, a)
        if i >= 0: del root[i]
    elif op == 'M':
        f, t = int(a), int(b)
        n = len(root)
        if n == 0 or f < 0 or f >= n or t >= n: continue
        if t < 0: t = n - 1
        m = root.pop(f); root.insert(t, m)
def plain(v):
    if isinstance(v, list): return [[k, plain(x)] for k, x in v]
    return v[1]
ours = json.loads(open(sys.argv[2], encoding='utf-8').read(), object_pairs_hook=lambda p: [[k, v] for k, v in p])
sys.exit(0 if ours == plain(root) else 1)
)PY");
  EXPECT_EQ(ks::test::runProgram({"python3", (dir / "model.py").string(), (dir / "script.txt").string(),
                                  (dir / "ours.json").string()},
                                 dir / "python.txt"),
            0)
      << ks::test::ReadFile(dir / "python.txt");
}
