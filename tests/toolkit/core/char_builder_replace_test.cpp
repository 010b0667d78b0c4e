#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "test_allocator.h"
#include "toolkit/core/char_builder.h"

namespace {

std::string text(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

struct ReplaceCase {
  const char* name;
  std::string start;
  std::uint32_t (*op)(CharBuilder&);  // the operation's result (1/0 for true/false)
  std::string expected;
  std::uint32_t result;
};

void runCases(const ReplaceCase* cases, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const ReplaceCase& c = cases[i];
    CharBuilder sb;
    sb.appendN(c.start.data(), std::uint32_t(c.start.size()));
    std::uint32_t r = c.op(sb);
    EXPECT_EQ(text(sb), c.expected) << c.name;
    EXPECT_EQ(r, c.result) << c.name;
  }
}

std::uint32_t b(bool v) { return v ? 1 : 0; }

TEST(CharBuilderReplace, Replacements) {
  const ReplaceCase cases[] = {
      {"first", "a.b.c", [](CharBuilder& s) { return b(s.replaceFirst(".", "--", false)); }, "a--b.c", 1},
      {"first no case", "xABcab", [](CharBuilder& s) { return b(s.replaceFirst("ab", "_", true)); }, "x_cab", 1},
      {"first at end", "abc", [](CharBuilder& s) { return b(s.replaceFirst("c", "CC", false)); }, "abCC", 1},
      {"first null repl", "abc", [](CharBuilder& s) { return b(s.replaceFirst("b", nullptr, false)); }, "abc", 1},
      {"first absent", "abc", [](CharBuilder& s) { return b(s.replaceFirst("x", "y", false)); }, "abc", 0},
      {"first empty find", "abc", [](CharBuilder& s) { return b(s.replaceFirst("", "y", false)); }, "abc", 0},
      {"first empty text", "", [](CharBuilder& s) { return b(s.replaceFirst("a", "y", false)); }, "", 0},
      {"last", "a.b.c", [](CharBuilder& s) { return b(s.replaceLast(".", "")); }, "a.bc", 1},
      {"last overlapping", "aaa", [](CharBuilder& s) { return b(s.replaceLast("aa", "b")); }, "ab", 1},
      {"first whole word", "cats cat", [](CharBuilder& s) { return b(s.replaceFirstWholeWord("cat", "dog", false)); },
       "cats dog", 1},
      {"whole word url chars", "a/cat cat",
       [](CharBuilder& s) { return b(s.replaceFirstWholeWord("cat", "dog", true)); }, "a/cat dog", 1},
      {"all aa by a", "aaaa", [](CharBuilder& s) { return s.replaceAll("aa", "a"); }, "aa", 2},
      {"all null repl", "a-b-c", [](CharBuilder& s) { return s.replaceAll("-", nullptr); }, "abc", 2},
      {"all longer", "a-b", [](CharBuilder& s) { return s.replaceAll("-", "<->"); }, "a<->b", 1},
      {"all none", "abc", [](CharBuilder& s) { return s.replaceAll("x", "y"); }, "abc", 0},
      {"all null find", "abc", [](CharBuilder& s) { return s.replaceAll(nullptr, "y"); }, "abc", 0},
      {"all no case", "Ab ab AB", [](CharBuilder& s) { return s.replaceAllNoCase("ab", "x"); }, "x x x", 3},
      {"all whole word", "cat catalog cat_ (cat)",
       [](CharBuilder& s) { return s.replaceAllWholeWord("cat", "dog", false); }, "dog catalog cat_ (dog)", 2},
      {"all whole word adjacent", "cat cat", [](CharBuilder& s) { return s.replaceAllWholeWord("cat", "x", false); },
       "x x", 2},
      {"all whole word after letter", "acat cat", [](CharBuilder& s) { return s.replaceAllWholeWord("cat", "x", false); },
       "acat x", 1},
      {"all whole word no case", "Cat CAT cats", [](CharBuilder& s) { return s.replaceAllWholeWordNoCase("cat", "x"); },
       "x x cats", 2},
      {"whole word high letters", "\xE9" "cat \xD7" "cat", [](CharBuilder& s) { return s.replaceAllWholeWord("cat", "x", false); },
       "\xE9" "cat \xD7x", 1},
      {"str with char", "a<>b<>", [](CharBuilder& s) { return s.replaceStrWithChar("<>", '|'); }, "a|b|", 2},
      {"str with char one byte", "a-b", [](CharBuilder& s) { return s.replaceStrWithChar("-", '+'); }, "a+b", 1},
      {"char in matches", "[a a] a [a]", [](CharBuilder& s) { return s.replaceCharInMatches("[a", 'a', 'b'); },
       "[b a] a [b]", 2},
      {"after last", "a/b/c", [](CharBuilder& s) { return b(s.replaceAfterLast("/", "x")); }, "a/b/x", 1},
      {"after last empty s", "a/b/c", [](CharBuilder& s) { return b(s.replaceAfterLast("/", "")); }, "a/b/", 1},
      {"after last absent", "abc", [](CharBuilder& s) { return b(s.replaceAfterLast("/", "x")); }, "abc", 0},
      {"between", "a[b]c[d]", [](CharBuilder& s) { return b(s.replaceBetween("[", "]", "X", false)); }, "a[X]c[d]", 1},
      {"between drop markers", "a[b]c", [](CharBuilder& s) { return b(s.replaceBetween("[", "]", "X", true)); }, "aXc",
       1},
      {"between no end", "a[b", [](CharBuilder& s) { return b(s.replaceBetween("[", "]", "X", false)); }, "a[b", 0},
      {"all between", "<a b> b <b b> <b", [](CharBuilder& s) { return s.replaceAllBetween("<", ">", "b", "c"); },
       "<a c> b <c c> <b", 2},
      {"all between none", "a b", [](CharBuilder& s) { return s.replaceAllBetween("<", ">", "b", "c"); }, "a b", 0},
      {"remove between", "a<!--x-->b<!--y-->c<!--z",
       [](CharBuilder& s) { return b(s.removeAllBetween("<!--", "-->", true)); }, "abc<!--z", 1},
      {"remove between no case", "a<B>x</b>c", [](CharBuilder& s) { return b(s.removeAllBetween("<b>", "</B>", false)); },
       "ac", 1},
      {"remove between first has no end", "a<b", [](CharBuilder& s) { return b(s.removeAllBetween("<", ">", true)); },
       "a<b", 1},
  };
  runCases(cases, std::size(cases));
}

TEST(CharBuilderReplace, ReplaceAllSizesOnce) {
  CharBuilder sb;
  for (int i = 0; i < 2000; ++i) sb.append("ab");
  ks::test::TestAllocator allocator;
  EXPECT_EQ(sb.replaceAll("b", "xyz"), 2000u);
  EXPECT_EQ(sb.getSize(), 8000u);
  EXPECT_EQ(allocator.allocations() + allocator.reallocations(), 1);
}

TEST(CharBuilderReplace, ReplaceFirstFailsWhenTheTailCannotBeCopied) {
  CharBuilder sb("abcdef");
  ks::test::TestAllocator allocator;
  allocator.failNext(1);
  EXPECT_FALSE(sb.replaceFirst("b", "x", false));
  EXPECT_EQ(text(sb), "abcdef");
}

struct TestMap {
  std::map<std::string, std::string> values;
  bool getString(const char* key, CharBuilder& out) const {
    auto it = values.find(key);
    if (it == values.end()) return false;
    return out.setString(it->second.c_str());
  }
};

TEST(CharBuilderReplace, Templates) {
  TestMap map{{{"a", "A\"1"}, {"b", "x y/z"}}};
  const struct {
    const char* name;
    std::string start;
    int escaping;
    std::string expected;
  } cases[] = {
      {"missing name disappears", "{$a} {$c}", 0, "A\"1 "},
      {"prefixed name", "{$t.a}!", 0, "A\"1!"},
      {"no closing brace", "x {$a", 0, "x {$a"},
      {"brace without dollar", "{x}{$a}", 0, "{x}A\"1"},
      {"brace at end", "x{", 0, "x{"},
      {"json escaping", "{$a}", 22, "A\\\"1"},
      {"url escaping", "{$b}", 4, "x%20y%2Fz"},
      {"long text", std::string(600, 'q'), 0, std::string(600, 'q')},
  };
  for (const auto& c : cases) {
    CharBuilder sb(c.start.c_str());
    EXPECT_EQ(sb.expandTemplate(map, c.escaping), 0u) << c.name;
    EXPECT_EQ(text(sb), c.expected) << c.name;
  }
}

TEST(CharBuilderReplace, EnvironmentReferences) {
  ::setenv("KsCore3Var", "value", 1);
  const struct {
    const char* start;
    std::string expected;
  } cases[] = {
      {"a%KsCore3Var%b", "avalueb"},
      {"%KSCORE3VAR%", "value"},  // names compare without case
      {"x%NoSuchVariableHere%y", "xy"},
      {"50% off", "50% off"},
      {"%KsCore3Var%%", "value%"},
  };
  for (const auto& c : cases) {
    CharBuilder sb(c.start);
    sb.expandEnvVars();
    EXPECT_EQ(text(sb), c.expected) << c.start;
  }
}

TEST(CharBuilderReplace, LinesAndPaths) {
  const ReplaceCase cases[] = {
      {"indent", "a\nb\n", [](CharBuilder& s) { s.indentLines(' ', 2); return 0u; }, "  a\n  b\n  ", 0},
      {"indent zero", "a\nb", [](CharBuilder& s) { s.indentLines(' ', 0); return 0u; }, "a\nb", 0},
      {"strip backslashes", "C:\\dir\\file.txt", [](CharBuilder& s) { s.stripDirectory(); return 0u; }, "file.txt", 0},
      {"strip slashes", "/usr/lib/x.so", [](CharBuilder& s) { s.stripDirectory(); return 0u; }, "x.so", 0},
      {"strip none", "name", [](CharBuilder& s) { s.stripDirectory(); return 0u; }, "name", 0},
      {"strip long path", std::string(3000, 'd') + "\\f", [](CharBuilder& s) { s.stripDirectory(); return 0u; }, "f",
       0},
  };
  runCases(cases, std::size(cases));
}

TEST(CharBuilderReplace, WordForms) {
  const struct {
    const char* word;
    const char* plural;
  } plurals[] = {{"box", "boxes"},     {"church", "churches"}, {"city", "cities"}, {"day", "days"},
                 {"wolf", "wolves"},   {"knife", "knives"},    {"cat", "cats"},   {"bath", "baths"},
                 {"bus", "bus"},       {"quiz", "quizes"},     {"y", "ys"},       {"dish", "dishes"}};
  for (const auto& c : plurals) {
    CharBuilder sb(c.word);
    sb.pluralize();
    EXPECT_EQ(text(sb), c.plural) << c.word;
  }
  const struct {
    const char* word;
    const char* singular;
  } singulars[] = {{"boxes", "box"},   {"churches", "church"}, {"cities", "city"}, {"wolves", "wolf"},
                   {"cats", "cat"},    {"bus", "bus"},         {"class", "class"}, {"heroes", "heroes"},
                   {"always", "always"}, {"ALWAYS", "ALWAYS"}, {"days", "day"},   {"s", ""},
                   {"its", "it"},      {"gives", "give"},      {"sizes", "size"},  {"fizzes", "fizz"},
                   {"5s", "5s"},       {"cat", "cat"}};
  for (const auto& c : singulars) {
    CharBuilder sb(c.word);
    sb.singularize();
    EXPECT_EQ(text(sb), c.singular) << c.word;
  }
}

}  // namespace
