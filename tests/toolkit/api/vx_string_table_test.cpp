#include "toolkit/api/vx_string_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/api/string_table_impl.h"
#include "toolkit/api/vx_string_builder.h"

namespace {

std::string all(VxStringTable& t) {
  std::string out;
  for (int i = 0; i < t.get_Count(); ++i) out += (i ? "|" : "") + std::string(t.stringAt(i));
  return out;
}

TEST(VxStringTable, AccessAndSplit) {
  VxStringTable t;
  t.put_Utf8(true);
  EXPECT_EQ(t.get_Count(), 0);
  EXPECT_EQ(t.stringAt(0), nullptr);
  EXPECT_EQ(t.IntAt(0), -1);
  ASSERT_TRUE(t.Append("42"));
  ASSERT_TRUE(t.Append(""));
  ASSERT_TRUE(t.Append("caf\xC3\xA9"));
  EXPECT_EQ(t.IntAt(0), 42);
  EXPECT_EQ(t.IntAt(1), 0);
  EXPECT_EQ(t.IntAt(3), -1);
  VxString out;
  ASSERT_TRUE(t.StringAt(0, out));
  ASSERT_TRUE(t.StringAt(2, out));
  EXPECT_STREQ(out.GetUtf8(), "42caf\xC3\xA9");
  EXPECT_EQ(t.FindSubstring(0, "CAF", false), 2);
  EXPECT_EQ(t.FindSubstring(0, "CAF", true), -1);
  EXPECT_EQ(t.FindSubstring(0, nullptr, true), -1);

  struct SplitCase {
    const char* text;
    const char* delimiter;
    bool quotes;
    const char* expected;
  };
  const SplitCase cases[] = {
      {"a,,b", ",", false, "a||b"},
      {"", ",", false, ""},
      {"a,", ",", false, "a|"},
      {"\"x,y\",z", ",", true, "\"x,y\"|z"},
      {"\"x,y\",z", ",", false, "\"x|y\"|z"},
      {"a,b", "", false, "a,b"},
  };
  for (const SplitCase& c : cases) {
    VxStringTable s;
    s.put_Utf8(true);
    ASSERT_TRUE(s.SplitAndAppend(c.text, c.delimiter, c.quotes, false));
    EXPECT_EQ(all(s), c.expected) << c.text;
  }
  VxStringTable one;
  one.put_Utf8(true);
  one.SplitAndAppend("", ",", false, false);
  EXPECT_EQ(one.get_Count(), 1);
}

TEST(VxStringTable, LinesOfBuilderAndText) {
  const std::pair<const char*, const char*> cases[] = {
      {"a\n\nb", "a||b"}, {"a\n", "a"}, {"\n", ""}, {"a\r\nb\r\n", "a|b"}, {"", ""}};
  for (const auto& [text, expected] : cases) {
    VxStringTable t;
    t.put_Utf8(true);
    VxStringBuilder sb;
    sb.put_Utf8(true);
    sb.Append(text);
    ASSERT_TRUE(t.AppendFromSb(&sb));
    EXPECT_EQ(all(t), expected) << text;
  }
  VxStringTable single;
  single.put_Utf8(true);
  VxStringBuilder lf;
  lf.Append("\n");
  single.AppendFromSb(&lf);
  EXPECT_EQ(single.get_Count(), 1);
  EXPECT_FALSE(single.AppendFromSb(nullptr));

  StringTableImpl* impl = StringTableImpl::create();
  MultiString s, text;
  impl->toText(text);
  EXPECT_STREQ(text.getUtf8(), "");
  s.setUtf8("a");
  impl->append(s);
  impl->toText(text);
  EXPECT_STREQ(text.getUtf8(), "a\r\n");
  // For other components: the string replaces the output.
  ASSERT_TRUE(impl->getString(0, text));
  EXPECT_STREQ(text.getUtf8(), "a");
  EXPECT_FALSE(impl->getString(1, text));
  EXPECT_EQ(impl->size(), 1);
  impl->decRef();
}

std::string iconv(const std::filesystem::path& in, const char* from, const char* to) {
  const auto out = ks::test::MakeTempDir("table-iconv") / "out";
  if (ks::test::runProgram({"iconv", "-f", from, "-t", to, in.string()}, out) != 0) return "iconv failed";
  return ks::test::ReadFile(out);
}

TEST(VxStringTable, FilesMadeAndReadByIconv) {
  zip_test::ZipFolder dir("string-table-files");
  const std::string lines = "first caf\xC3\xA9\r\nsecond \xE2\x82\xAC\r\n\r\nlast";
  ks::test::WriteFile(dir.hostOf("src.txt"), lines);
  struct FileCase {
    const char* iconvName;
    const char* ourName;
    std::string mark;
  };
  const FileCase cases[] = {
      {"UTF-16LE", "utf-16", ""},         {"UTF-16BE", "utf-16be", ""},
      {"UTF-16LE", "utf-16", "\xFF\xFE"}, {"UTF-16BE", "utf-16be", "\xFE\xFF"},
      {"UTF-8", "utf-8", "\xEF\xBB\xBF"}, {"UTF-8", "utf-8", ""},
      {"WINDOWS-1252", "windows-1252", ""},
  };
  for (const FileCase& c : cases) {
    ks::test::WriteFile(dir.hostOf("in.txt"), c.mark + iconv(dir.hostOf("src.txt"), "UTF-8", c.iconvName));
    VxStringTable t;
    t.put_Utf8(true);
    ASSERT_TRUE(t.AppendFromFile(200, c.ourName, dir.win("in.txt").c_str())) << c.iconvName << t.lastErrorText();
    EXPECT_EQ(all(t), "first caf\xC3\xA9|second \xE2\x82\xAC||last") << c.iconvName << " " << c.mark.size();

    ASSERT_TRUE(t.SaveToFile(c.ourName, dir.win("out.txt").c_str()));
    EXPECT_EQ(iconv(dir.hostOf("out.txt"), c.iconvName, "UTF-8"), lines + "\r\n") << c.iconvName;
  }
  // Long lines become several strings; a length below 2 cannot read.
  ks::test::WriteFile(dir.hostOf("long.txt"), "abcdefg\nxy\n");
  VxStringTable t;
  t.put_Utf8(true);
  ASSERT_TRUE(t.AppendFromFile(4, "utf-8", dir.win("long.txt").c_str()));
  EXPECT_EQ(all(t), "abc|def|g|xy");
  EXPECT_FALSE(t.AppendFromFile(1, "utf-8", dir.win("long.txt").c_str()));
  EXPECT_FALSE(t.AppendFromFile(80, "no-such-charset", dir.win("long.txt").c_str()));
  EXPECT_NE(std::string(t.lastErrorText()).find("invalidCharsetName"), std::string::npos);
  EXPECT_FALSE(t.AppendFromFile(80, "utf-8", dir.win("missing.txt").c_str()));

  VxStringTable ab;
  ab.put_Utf8(true);
  ab.Append("a");
  ab.Append("b");
  ASSERT_TRUE(ab.SaveToFile("utf-8", dir.win("ab.txt").c_str()));
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("ab.txt")), "a\r\nb\r\n");
}

}  // namespace
