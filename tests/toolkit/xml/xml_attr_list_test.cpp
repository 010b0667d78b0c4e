/*
 * Exercises the attribute list by filling it and comparing its whole content, in order, as one
 * "name=value;" string. The add helper supplies the lengths append needs, and pairs reads the
 * entries back by index, so most tests depend on both. Within a test the steps share one list, and
 * later expectations rest on what earlier steps left behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/toolkit/xml/xml_test_support.h"
#include "toolkit/xml/xml_attr_list.h"

using xmltest::str;

namespace {

bool add(XmlAttrList& list, const char* name, const char* value) {
  // A null value is passed with length 0, because strlen must not be given null.
  return list.append(name, static_cast<std::uint32_t>(std::strlen(name)), value,
                     value ? static_cast<std::uint32_t>(std::strlen(value)) : 0);
}

std::string pairs(const XmlAttrList& list) {
  std::string s;
  CharBuilder n, v;
  for (int i = 0; i < list.count(); ++i) {
    EXPECT_TRUE(list.getNameValue(i, n, v));
    s += str(n) + "=" + str(v) + ";";
  }
  return s;
}

TEST(XmlAttrList, AppendLookUpAndRemove) {
  XmlAttrList list;
  ASSERT_TRUE(add(list, "a", "1"));
  // An empty name is accepted with a true result but stores nothing, which is why it is missing
  // from the list below.
  ASSERT_TRUE(add(list, "", "ignored"));
  ASSERT_TRUE(add(list, "B", nullptr));
  ASSERT_TRUE(add(list, "a", "2"));
  ASSERT_TRUE(add(list, "ab", "3"));
  // Lengths past the first NUL are not taken.
  ASSERT_TRUE(list.append("cd\0x", 4, "4\0y", 3));
  EXPECT_EQ(pairs(list), "a=1;B=;a=2;ab=3;cd=4;");
  EXPECT_EQ(list.count(), 5);
  EXPECT_EQ(list.numAttributes(), 5);

  CharBuilder out("stale");
  EXPECT_TRUE(list.getValue("a", out));
  // Of the two entries named "a" the first is returned. Names are compared by case, so "A" fails
  // and empties the output.
  EXPECT_EQ(str(out), "1");
  EXPECT_FALSE(list.getValue("A", out));
  EXPECT_EQ(str(out), "");
  // Five entries give the indexes 0 to 4, so 5 is just past the end.
  EXPECT_FALSE(list.getName(5, out));
  EXPECT_FALSE(list.getValueAt(-1, out));
  EXPECT_TRUE(list.has("ab"));
  EXPECT_FALSE(list.has("b"));
  // An attribute stored without a value matches both null and the empty string.
  EXPECT_TRUE(list.hasWithValue("B", nullptr));
  EXPECT_TRUE(list.hasWithValue("B", ""));
  // Only the first "a" is looked at, and its value is "1".
  EXPECT_FALSE(list.hasWithValue("a", "2"));
  EXPECT_EQ(list.find("ab"), 3);

  // Removes both entries named "a" in one call, so the second call finds none.
  EXPECT_TRUE(list.remove("a"));
  EXPECT_FALSE(list.remove("a"));
  EXPECT_EQ(pairs(list), "B=;ab=3;cd=4;");
  list.lowercaseNames();
  EXPECT_EQ(pairs(list), "b=;ab=3;cd=4;");
  list.removeAll();
  EXPECT_EQ(list.count(), 0);
  ASSERT_TRUE(add(list, "z", "9"));
  EXPECT_EQ(pairs(list), "z=9;");
}

TEST(XmlAttrList, Flags) {
  XmlAttrList list;
  list.setLowercaseNames(true);
  list.setRemoveDuplicates(true);
  add(list, "Name", "1");
  add(list, "other", "2");
  add(list, "NAME", "3");
  // NAME is lowercased before the duplicate check, so it displaces the earlier "name"; the new
  // entry goes to the end instead of taking the old place.
  EXPECT_EQ(pairs(list), "other=2;name=3;");
  CharBuilder name("\xC9T\xC9");
  ASSERT_TRUE(list.appendSb(name, "x", 1));
  // Lowercasing covers Latin-1 letters as well as ASCII: C9 becomes E9.
  EXPECT_EQ(pairs(list), "other=2;name=3;\xE9t\xE9=x;");
}

TEST(XmlAttrList, SetValueAtInPlaceAndGrowing) {
  XmlAttrList list;
  add(list, "a", "1234");
  add(list, "b", "x");
  add(list, "c", "yz");
  struct Case {
    int index;
    const char* value;
    // The cases run in sequence on one list, so each expectation includes the earlier changes.
    // They cover values shorter and longer than the old one, and the neighbours must stay intact
    // either way.
    const char* after;
  } cases[] = {
      {0, "12", "a=12;b=x;c=yz;"},    {0, "", "a=;b=x;c=yz;"},         {1, "longer value", "a=;b=longer value;c=yz;"},
      {2, "q", "a=;b=longer value;c=q;"}, {2, "quite a bit longer", "a=;b=longer value;c=quite a bit longer;"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(list.setValueAt(c.index, CharBuilder(c.value)));
    EXPECT_EQ(pairs(list), c.after) << c.index << " " << c.value;
  }
  EXPECT_FALSE(list.setValueAt(3, CharBuilder("v")));
}

TEST(XmlAttrList, EmitEscapes) {
  XmlAttrList list;
  add(list, "a", "\"&><'\t\n\r plain \xC3\xA9");
  add(list, "b", "");
  CharBuilder out;
  ASSERT_TRUE(list.emit(out));
  // Each attribute starts with its own space. Tab and line breaks become hexadecimal references,
  // UTF-8 bytes pass through, and an empty value is still written as "".
  EXPECT_EQ(str(out), " a=\"&quot;&amp;&gt;&lt;&apos;&#x9;&#xA;&#xD; plain \xC3\xA9\" b=\"\"");
}

TEST(XmlAttrList, ValueMatches) {
  XmlAttrList list;
  add(list, "p:id", "item-42");
  add(list, "Kind", "");
  struct Case {
    const char* name;
    bool caseSensitive;
    const char* pattern;
    // The name may hold wildcards too, but must match in full: "*:id" finds p:id and "id" does
    // not. "*" also matches an empty value, while a null pattern does not match even where the
    // attribute exists.
    bool matches;
  } cases[] = {
      {"p:id", true, "item-*", true}, {"p:id", true, "Item-*", false}, {"*:id", true, "*42", true},
      {"id", true, "*", false},       {"P:ID", false, "*", true},      {"P:ID", true, "*", false},
      {"Kind", true, "", true},       {"Kind", true, "*", true},       {"Kind", true, "x", false},
      {"none", true, "*", false},     {"p:id", true, nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(list.valueMatches(c.name, c.caseSensitive, c.pattern), c.matches)
        << c.name << " " << (c.pattern ? c.pattern : "null");
}

}  // namespace
