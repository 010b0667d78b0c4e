#include "toolkit/core/name_value_list.h"

#include <gtest/gtest.h>

#include <string>

#include "toolkit/core/char_builder.h"

namespace {

// "name=value;" for every pair, in order.
std::string dump(const NameValueList& list) {
  std::string s;
  for (std::int32_t i = 0; i < list.size(); ++i) {
    CharBuilder n, v;
    EXPECT_TRUE(list.getNth(i, n, v));
    s += std::string(n.getString(), n.getSize()) + "=" + std::string(v.getString(), v.getSize()) + ";";
  }
  return s;
}

TEST(NameValuePair, BuildersAreMadeOnlyWhenNeeded) {
  NameValuePair* pair = NameValuePair::create("n", "");
  ASSERT_NE(pair, nullptr);
  EXPECT_STREQ(pair->name(), "n");
  EXPECT_STREQ(pair->value(), "");
  EXPECT_FALSE(pair->hasValueBuilder());
  ASSERT_NE(pair->valueSb(), nullptr);
  EXPECT_TRUE(pair->hasValueBuilder());
  EXPECT_TRUE(pair->setValue("v"));
  EXPECT_STREQ(pair->value(), "v");
  delete pair;

  NameValuePair unnamed(nullptr, nullptr);
  EXPECT_STREQ(unnamed.name(), "");
  EXPECT_TRUE(unnamed.setValue(nullptr));
  EXPECT_FALSE(unnamed.hasValueBuilder());
}

TEST(NameValueList, AddFindRemoveAndCopy) {
  NameValueList list;
  EXPECT_TRUE(list.add("a", "1", true));
  EXPECT_TRUE(list.add("Name", "2", true));
  EXPECT_TRUE(list.add("a", "3", true));
  EXPECT_TRUE(list.add("", "empty", true));
  EXPECT_FALSE(list.add(nullptr, "x", true));
  EXPECT_EQ(list.indexOf("name"), -1) << "names differ by case";
  EXPECT_EQ(list.indexOf("Name"), 1);
  EXPECT_EQ(list.indexOf(""), 3);
  EXPECT_EQ(list.indexOf(nullptr), -1);
  CharBuilder v("<");
  EXPECT_TRUE(list.getValue("a", v));
  EXPECT_STREQ(v.getString(), "<1");
  EXPECT_FALSE(list.getValue("b", v));

  // Without duplicates every pair of the name goes, and the new one is last.
  EXPECT_TRUE(list.add("a", "4", false));
  EXPECT_EQ(dump(list), "Name=2;=empty;a=4;");
  CharBuilder n;
  EXPECT_FALSE(list.getNth(3, n, v));
  EXPECT_FALSE(list.getNth(-1, n, v));

  NameValueList copy;
  EXPECT_TRUE(copy.add("gone", "x", true));
  EXPECT_TRUE(copy.copyFrom(list));
  EXPECT_EQ(dump(copy), dump(list));
  EXPECT_TRUE(copy.add("a", "5", true));
  EXPECT_TRUE(copy.removeByName("a", false));
  EXPECT_EQ(dump(copy), "Name=2;=empty;a=5;");
  EXPECT_TRUE(copy.add("a", "6", true));
  EXPECT_TRUE(copy.removeByName("a", true));
  EXPECT_EQ(dump(copy), "Name=2;=empty;");
  EXPECT_FALSE(copy.removeByName(nullptr, true));
  copy.clear();
  EXPECT_EQ(copy.size(), 0);
}

TEST(NameValueList, SortsByNameInByteOrder) {
  NameValueList list;
  for (const char* name : {"a", "B", "\xC3\xA9", "A", "b"}) list.add(name, "", true);
  list.sort(true);
  EXPECT_EQ(dump(list), "A=;B=;a=;b=;\xC3\xA9=;");
  list.sort(false);
  EXPECT_EQ(dump(list), "\xC3\xA9=;b=;a=;B=;A=;");
  EXPECT_EQ(list.compare(3, nullptr, nullptr), 0);
}

TEST(NameValueList, ParsesQueryText) {
  const struct {
    const char* text;
    bool lower;
    std::string pairs;
  } cases[] = {
      {"a=1&b&=x&c=2=3", false, "a=1;b=;c=2=3;"},
      {"&&", false, ""},
      {"x=%41+b", false, "x=A b;"},
      {"Key=Val", true, "key=Val;"},
      // Only ASCII letters are lower-cased: a utf-8 name survives.
      {"%C3%89T%C3%89=1", true, "\xC3\x89t\xC3\x89=1;"},
      {"q=\"a&b\"&e=x\\&y", false, "q=\"a&b\";e=x\\&y;"},
      {"a=1&a=2", false, "a=1;a=2;"},
  };
  for (const auto& c : cases) {
    NameValueList list;
    list.add("kept", "0", true);
    CharBuilder text(c.text);
    EXPECT_TRUE(list.parseQuery(text, c.lower)) << c.text;
    EXPECT_EQ(dump(list), "kept=0;" + c.pairs) << c.text;
  }
}

TEST(NameValueList, ReplacesNamesInText) {
  NameValueList list;
  list.add("{$who}", "world", true);
  list.add("{$n}", "", true);
  CharBuilder text("hello {$who}{$n}, {$who}!");
  EXPECT_TRUE(list.replaceInText(text));
  EXPECT_STREQ(text.getString(), "hello world, world!");
}

TEST(NameValuePairs, FoundInAPlainObjectArray) {
  ObjectArray pairs;
  pairs.ownsElements = 1;
  ASSERT_TRUE(pairs.appendString("not a pair"));
  ASSERT_TRUE(pairs.appendNameValue("", "e"));
  ASSERT_TRUE(pairs.appendNameValue("k", "v1"));
  ASSERT_TRUE(pairs.appendNameValue("k", "v2"));
  CharBuilder out("old");
  EXPECT_TRUE(findPairValue(pairs, "k", out));
  EXPECT_STREQ(out.getString(), "v1");
  EXPECT_TRUE(findPairValue(pairs, nullptr, out));
  EXPECT_STREQ(out.getString(), "e");
  EXPECT_FALSE(findPairValue(pairs, "missing", out));
  EXPECT_EQ(out.getSize(), 0u);
}

}  // namespace
