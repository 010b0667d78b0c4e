/*
 * Pins down how a text builder is cut into pieces, read and edited as separated fields, and how
 * URLs in it become links. Most tests are tables: a row supplies the input text and the call or
 * its flags, and a loop builds a fresh builder, runs the call and compares text and return value.
 * Splitting calls put newly made builders into a list, which the pieces helper turns into plain
 * strings before deleting them. The rows matter most for their edge cases, since empty input,
 * trailing separators and missing markers are treated differently from call to call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/toolkit/core/test_allocator.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_array.h"

namespace {

using Pieces = std::vector<std::string>;

std::string text(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

// Copies the texts out before deleteAll destroys the builders, so the result stays valid but the
// list is empty afterwards. The tests here do not turn on ownership for their lists, so this
// deletion is what frees the pieces.
Pieces pieces(CharBuilderArray& list) {
  Pieces out;
  for (std::int32_t i = 0; i < list.size(); ++i) out.push_back(text(*list.sbAt(i)));
  list.deleteAll();
  return out;
}

TEST(CharBuilderSplit, Table) {
  struct Case {
    const char* name;
    std::string in;
    // Takes the source as const: splitting fills the list and leaves the text alone.
    bool (*op)(const CharBuilder&, CharBuilderArray&);
    Pieces expected;
  };
  // Quotes and escapes protect a separator but remain in the piece: "a\\,b" is not unescaped.
  // Empty text gives no piece from split and tokenize but one empty piece from splitLines.
  // splitMax puts the unsplit rest into its last piece, so "a:b:c:d" with 2 gives "a" and "b:c:d",
  // whereas splitByString skips empty pieces and, with a maximum of 2, drops what follows the
  // second. tokenize returns punctuation as tokens of its own and ends with an empty token when
  // the text ends in a space or punctuation.
  const Case cases[] = {
      {"split keeps empty pieces", "a,,b,", [](const CharBuilder& s, CharBuilderArray& l) { return s.split(l, ',', false, false); },
       {"a", "", "b", ""}},
      {"split empty text", "", [](const CharBuilder& s, CharBuilderArray& l) { return s.split(l, ',', false, false); }, {}},
      {"split quotes", "x,\"y,z\"", [](const CharBuilder& s, CharBuilderArray& l) { return s.split(l, ',', true, false); },
       {"x", "\"y,z\""}},
      {"split escapes", "a\\,b,c", [](const CharBuilder& s, CharBuilderArray& l) { return s.split(l, ',', false, true); },
       {"a\\,b", "c"}},
      {"split quotes off", "x,\"y,z\"", [](const CharBuilder& s, CharBuilderArray& l) { return s.split(l, ',', false, false); },
       {"x", "\"y", "z\""}},
      {"splitAndTrim", " a , b ", [](const CharBuilder& s, CharBuilderArray& l) { return s.splitAndTrim(l, ',', false, false); },
       {"a", "b"}},
      {"splitMax", "a:b:c:d", [](const CharBuilder& s, CharBuilderArray& l) { return s.splitMax(l, 2, ':', false, false); },
       {"a", "b:c:d"}},
      {"splitMax 3", "a:b:c:d", [](const CharBuilder& s, CharBuilderArray& l) { return s.splitMax(l, 3, ':', false, false); },
       {"a", "b", "c:d"}},
      {"splitMax more than pieces", "a:b", [](const CharBuilder& s, CharBuilderArray& l) { return s.splitMax(l, 9, ':', false, false); },
       {"a", "b"}},
      {"splitLines", "a\r\nb\rc\nd", [](const CharBuilder& s, CharBuilderArray& l) { return s.splitLines(l, false, false); },
       {"a", "b", "c", "d"}},
      {"splitLines trailing", "a\n", [](const CharBuilder& s, CharBuilderArray& l) { return s.splitLines(l, false, false); },
       {"a", ""}},
      {"splitLines empty", "", [](const CharBuilder& s, CharBuilderArray& l) { return s.splitLines(l, false, false); }, {""}},
      {"splitAnyOf", "a;b,c", [](const CharBuilder& s, CharBuilderArray& l) { return s.splitAnyOf(l, ",;", false, false); },
       {"a", "b", "c"}},
      {"splitLinesCrlf", "a\r\n\r\nb\rc", [](const CharBuilder& s, CharBuilderArray& l) { return s.splitLinesCrlf(l); },
       {"a", "", "b", "c"}},
      {"splitByString", "a--b----c--", [](const CharBuilder& s, CharBuilderArray& l) { CharBuilder sep("--"); return s.splitByString(sep, l, 0); },
       {"a", "b", "c"}},
      {"splitByString max", "a--b--c", [](const CharBuilder& s, CharBuilderArray& l) { CharBuilder sep("--"); return s.splitByString(sep, l, 2); },
       {"a", "b"}},
      {"tokenize", "f(a, b) ", [](const CharBuilder& s, CharBuilderArray& l) { s.tokenize(l); return true; },
       {"f", "(", "a", ",", "b", ")", ""}},
      {"tokenize quotes and escapes", "say \"a b\" x\\ y;", [](const CharBuilder& s, CharBuilderArray& l) { s.tokenize(l); return true; },
       {"say", "\"a b\"", "x\\ y", ";", ""}},
      {"tokenize empty", "", [](const CharBuilder& s, CharBuilderArray& l) { s.tokenize(l); return true; }, {}},
  };
  for (const auto& c : cases) {
    CharBuilder sb;
    // Added by pointer and length; the boolean guards against blaming a failed setup on the split.
    ASSERT_TRUE(sb.appendN(c.in.data(), std::uint32_t(c.in.size())));
    CharBuilderArray list;
    EXPECT_TRUE(c.op(sb, list)) << c.name;
    EXPECT_EQ(pieces(list), c.expected) << c.name;
  }
}

TEST(CharBuilderSplit, SplitMaxCountsElementsAlreadyInTheList) {
  CharBuilderArray list;
  // The split is given a limit of 3 while the list already holds one element, so two new pieces
  // are allowed: "a", then the rest "b:c".
  list.append(CharBuilder::createNewStr("old"));
  CharBuilder sb("a:b:c");
  ASSERT_TRUE(sb.splitMax(list, 3, ':', false, false));
  EXPECT_EQ(pieces(list), Pieces({"old", "a", "b:c"}));
}

TEST(CharBuilderSplit, AllocationFailureKeepsPiecesSoFar) {
  CharBuilder sb("aaaa,bbbb,cccc");
  CharBuilderArray list;
  ASSERT_TRUE(list.append(CharBuilder::createNew()));  // make the array's own storage first
  // pop removes the element without destroying it, so the builder has to be deleted here. The
  // array keeps its storage and the count of permitted allocations below is not spent on it.
  delete list.pop();
  ks::test::TestAllocator alloc;
  std::string big(200, 'z');
  // Built before failures are switched on, since its 401 characters need a block of their own. The
  // two halves of 200 characters are too long for inline storage, so each piece needs a block as
  // well.
  CharBuilder bigSb((big + "," + big).c_str());
  alloc.failAfter(1);  // the first heap piece succeeds, the second fails
  EXPECT_FALSE(bigSb.split(list, ',', false, false));
  alloc.failAfter(-1);
  // A failed split returns false but leaves the finished piece in the list, so the caller still
  // has to delete it.
  EXPECT_EQ(list.size(), 1);
  list.deleteAll();
}

TEST(CharBuilderSplit, AtCharsAndMarkers) {
  CharBuilder sb("key=value=x");
  CharBuilder left, right;
  // Cuts at the first separator, so a later '=' stays in the right part.
  EXPECT_TRUE(sb.splitAtChar('=', left, right));
  EXPECT_EQ(text(left), "key");
  EXPECT_EQ(text(right), "value=x");
  CharBuilder l2, r2;
  EXPECT_FALSE(sb.splitAtChar('#', l2, r2));
  CharBuilder lead("=v"), l3, r3;
  // A separator at position 0 still counts as found: the left part is empty and the result is
  // true. A false result means the character is absent.
  EXPECT_TRUE(lead.splitAtChar('=', l3, r3));
  EXPECT_EQ(text(l3), "");
  EXPECT_EQ(text(r3), "v");

  CharBuilder path("a/b/c"), tail;
  // Here the source itself is shortened to the part before the last separator, and only the tail
  // goes to another builder.
  EXPECT_TRUE(path.splitAtLastChar('/', tail));
  EXPECT_EQ(text(path), "a/b");
  EXPECT_EQ(text(tail), "c");

  struct Case {
    const char* name;
    bool before;
    const char* marker;
    // When set, the extracted part and the marker are removed from the source as well.
    bool cut;
    bool ok;
    std::string out, rest;
  };
  // On "a::b::c" the last marker separates "c" from "a::b", the first separates "a" from "b::c".
  // When the marker is absent or null, the result is false but the output still receives the whole
  // text; with cut set, the source is then left empty.
  const Case cases[] = {
      {"after last", false, "::", true, true, "c", "a::b"},
      {"after last no cut", false, "::", false, true, "c", "a::b::c"},
      {"after last absent", false, "##", true, false, "a::b::c", ""},
      {"after last null", false, nullptr, false, false, "a::b::c", "a::b::c"},
      {"before", true, "::", true, true, "a", "b::c"},
      {"before absent", true, "##", true, false, "a::b::c", ""},
  };
  for (const auto& c : cases) {
    CharBuilder s("a::b::c"), out;
    bool ok = c.before ? s.splitBefore(c.marker, c.cut, out) : s.splitAfterLast(c.marker, c.cut, out);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(text(out), c.out) << c.name;
    EXPECT_EQ(text(s), c.rest) << c.name;
  }
  CharBuilder self("a::b");
  // Using the source as its own output is refused before anything changes, because the output
  // would overwrite the text being cut.
  EXPECT_FALSE(self.splitAfterLast("::", true, self));
  EXPECT_EQ(text(self), "a::b");
}

TEST(CharBuilderSplit, NameValueAndNamedValues) {
  struct Case {
    const char* in;
    bool unquote;
    const char* name;
    const char* value;
  };
  // Name and value are trimmed, and the first '=' divides them, so "a=b=c" has the value "b=c".
  // Without an '=' the whole text is the name and the value is empty. Surrounding quotes go only
  // when unquote is set.
  const Case cases[] = {
      {"  name =  \"quoted value\" ", true, "name", "quoted value"},
      {"  name =  \"quoted value\" ", false, "name", "\"quoted value\""},
      {"flag", true, "flag", ""},
      {"k=", true, "k", ""},
      {"   ", true, "", ""},
      {"a=b=c", false, "a", "b=c"},
  };
  for (const auto& c : cases) {
    // Both outputs start with old text, so a row that expects an empty name or value also proves
    // that the call clears them.
    CharBuilder sb(c.in), name("old"), value("old");
    sb.splitNameValue(name, value, c.unquote);
    EXPECT_EQ(text(name), c.name) << c.in;
    EXPECT_EQ(text(value), c.value) << c.in;
  }
  CharBuilder cookie("a=1; session=xyz; b=2");
  CharBuilder out("old");
  // The requested name is trimmed before comparing, and so are the names in the list, which follow
  // "; " here.
  EXPECT_TRUE(cookie.getNamedValue(" session ", out));
  EXPECT_EQ(text(out), "xyz");
  EXPECT_TRUE(cookie.getNamedValue("b", out));
  EXPECT_EQ(text(out), "2");
  // A missing name clears the output as well as returning false, so an earlier value cannot be
  // mistaken for the result.
  EXPECT_FALSE(cookie.getNamedValue("nope", out));
  EXPECT_EQ(text(out), "");

  CharBuilder line("x");
  // The result counts the characters before the line end as they came in, untrimmed: 2 + 5 + 1 + 4
  // + 1 = 13. The stored text is then trimmed and lowercased.
  EXPECT_EQ(line.setFromLine("  Mixed Case \r\nnext", true, true), 13u);
  EXPECT_EQ(text(line), "mixed case");
  EXPECT_EQ(line.setFromLine(nullptr, true, true), 0u);
  EXPECT_EQ(text(line), "");
}

TEST(CharBuilderFields, GetCountReplaceRemove) {
  struct Get {
    const char* in;
    std::uint32_t index;
    bool quotes, escapes, ok;
    const char* out;
  };
  // Unlike splitting, reading a field removes the protection: outer quotes go, a doubled quote
  // becomes one, and the backslash of "b\\,c" disappears. "a," has an empty field 1 and returns
  // true, while an empty text has no field 0 and returns false. A failed read clears the output.
  const Get gets[] = {
      {"a,\"b,\"\"c\"\"\",d", 1, true, false, true, "b,\"c\""},
      {"a,\"b,\"\"c\"\"\",d", 2, true, false, true, "d"},
      {"a,b\\,c,d", 1, false, true, true, "b,c"},
      {"a,b", 2, false, false, false, ""},
      {"a,", 1, false, false, true, ""},
      {"", 0, false, false, false, ""},
  };
  for (const auto& g : gets) {
    CharBuilder sb(g.in), out("old");
    EXPECT_EQ(sb.getField(g.index, ',', g.quotes, g.escapes, out), g.ok) << g.in << " #" << g.index;
    EXPECT_EQ(text(out), g.out) << g.in << " #" << g.index;
  }
  CharBuilder big("a");
  CharBuilder out;
  EXPECT_FALSE(big.getField(10000001, ',', false, false, out));

  struct Count {
    const char* in;
    bool quotes;
    std::uint32_t fields;
  };
  // A trailing separator opens one more field, so "a,b," has 3, yet an empty text has 0.
  const Count counts[] = {{"", false, 0}, {"a", false, 1}, {"a,b,", false, 3}, {"\"a,b\",c", true, 2}, {"\"a,b\",c", false, 3}};
  for (const auto& c : counts) EXPECT_EQ(CharBuilder(c.in).countFields(',', c.quotes, false), c.fields) << c.in;
  // Spaces separate tokens in addition to the given characters, and empty stretches are not
  // counted: f, a and b make 3. Unlike tokenize, the punctuation itself is not a token.
  EXPECT_EQ(CharBuilder("f(a, b) ").countTokens("(),"), 3u);
  // The quoted space and the escaped one do not separate, which leaves 2 tokens.
  EXPECT_EQ(CharBuilder("\"a b\" c\\ d").countTokens(""), 2u);
  EXPECT_EQ(CharBuilder("").countTokens(""), 0u);

  struct Edit {
    const char* in;
    bool replace;
    std::uint32_t index;
    // Null in the removal rows, where the loop does not pass it on.
    const char* value;
    bool ok;
    const char* out;
  };
  // Replacing a field past the end adds the missing separators: "a" with index 2 becomes "a,,X".
  // An index of 1000001 is refused, which keeps such padding bounded. Removing a field takes one
  // adjoining separator with it, the following one for field 0 and the preceding one for the last
  // field, so no empty field stays behind. Removing a field that does not exist returns false and
  // leaves the text alone.
  const Edit edits[] = {
      {"a,b,c", true, 1, "X", true, "a,X,c"},
      {"a,b,c", true, 0, "X", true, "X,b,c"},
      {"a,b,c", true, 2, "X", true, "a,b,X"},
      {"a", true, 2, "X", true, "a,,X"},
      {"", true, 2, "X", true, ",,X"},
      {"", true, 0, "", true, ","},
      {"", true, 0, "X", true, "X"},
      {"a,b", true, 1000001, "X", false, "a,b"},
      {"a,b,c", false, 0, nullptr, true, "b,c"},
      {"a,b,c", false, 1, nullptr, true, "a,c"},
      {"a,b,c", false, 2, nullptr, true, "a,b"},
      {"a,b,c", false, 3, nullptr, false, "a,b,c"},
      {"a", false, 0, nullptr, true, ""},
      {"", false, 0, nullptr, false, ""},
  };
  for (const auto& e : edits) {
    CharBuilder sb(e.in);
    bool ok = e.replace ? sb.replaceField(e.index, ',', false, false, e.value) : sb.removeField(e.index, ',', false, false);
    EXPECT_EQ(ok, e.ok) << e.in << (e.replace ? " replace #" : " remove #") << e.index;
    EXPECT_EQ(text(sb), e.out) << e.in << (e.replace ? " replace #" : " remove #") << e.index;
  }
  // A long tail goes through a heap copy.
  std::string tail(600, 't');
  CharBuilder longSb(("a,b," + tail).c_str());
  ASSERT_TRUE(longSb.replaceField(1, ',', false, false, "BB"));
  EXPECT_EQ(text(longSb), "a,BB," + tail);
}

TEST(CharBuilderLinks, LinkifyUrlsAndHtml) {
  struct Case {
    bool html;
    const char* in;
    const char* out;
  };
  // The scheme matches in either case and keeps its spelling in the link. A URL ends at a space or
  // at the closing parenthesis. In the HTML rows, links are made inside the body element, and an
  // existing anchor is passed over so that its URL is not wrapped twice. Without a body, or with
  // an anchor that is not closed, the text stays as it was, and the call still returns true.
  const Case cases[] = {
      {false, "see (http://a.example/x) now", "see (<a href=\"http://a.example/x\">http://a.example/x</a>) now"},
      {false, "HTTPS://s.example and http://p.example",
       "<a href=\"HTTPS://s.example\">HTTPS://s.example</a> and <a href=\"http://p.example\">http://p.example</a>"},
      {false, "no links", "no links"},
      {true, "<head>http://h</head><body>go http://b.example <a href=\"http://k\">http://k</a> http://c</body>",
       "<head>http://h</head><body>go <a href=\"http://b.example\">http://b.example</a> <a href=\"http://k\">http://k</a> "
       "<a href=\"http://c\">http://c</a></body>"},
      {true, "no body http://x", "no body http://x"},
      {true, "<body><a href=x>http://open", "<body><a href=x>http://open"},
  };
  for (const auto& c : cases) {
    CharBuilder sb(c.in);
    EXPECT_TRUE(c.html ? sb.linkifyHtml() : CharBuilder::linkifyUrls(sb)) << c.in;
    EXPECT_EQ(text(sb), c.out) << c.in;
  }
}

}  // namespace
