#include "toolkit/api/vx_string.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/toolkit/api/api_test_helpers.h"
#include "toolkit/io/process_settings.h"

namespace {

using VxStringTest = api_test::ProcessSettingsTest;

TEST_F(VxStringTest, DefaultIsEmpty) {
  VxString s;
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.get_NumChars(), 0);
  ASSERT_NE(s.GetString(), nullptr);
  EXPECT_STREQ(s.GetString(), "");
  EXPECT_EQ(s.LastChar(), 0);
  EXPECT_EQ(s.CharAt(0), 0);
  EXPECT_EQ(s.WideCharAt(0), 0);
  EXPECT_EQ(s.IntValue(), 0);
  EXPECT_EQ(s.DoubleValue(), 0.0);
  EXPECT_EQ(std::u16string(s.GetWide()), u"");
  EXPECT_FALSE(s.get_Utf8());
}

TEST_F(VxStringTest, Assignment) {
  VxString s;
  s = true;
  EXPECT_STREQ(s.GetUtf8(), "true");
  s = false;
  EXPECT_STREQ(s.GetUtf8(), "false");
  s = -5;
  EXPECT_STREQ(s.GetUtf8(), "-5");
  s = 'x';
  EXPECT_STREQ(s.GetUtf8(), "x");
  s = static_cast<const char*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());

  // By flag: the same bytes read as ANSI or as utf-8.
  s.put_Utf8(false);
  s = "\xE9";
  EXPECT_STREQ(s.GetAnsi(), "\xE9");
  EXPECT_STREQ(s.GetUtf8(), "\xC3\xA9");
  s.put_Utf8(true);
  s = "\xC3\xA9";
  EXPECT_STREQ(s.GetAnsi(), "\xE9");
  EXPECT_STREQ(s.GetString(), "\xC3\xA9");

  // The target keeps its flag; self-assignment changes nothing.
  VxString other;
  other.put_Utf8(false);
  other = s;
  EXPECT_FALSE(other.get_Utf8());
  EXPECT_STREQ(other.GetUtf8(), "\xC3\xA9");
  other = other;
  EXPECT_STREQ(other.GetUtf8(), "\xC3\xA9");

  VxString copy(s);
  EXPECT_TRUE(copy.get_Utf8());
  EXPECT_STREQ(copy.GetUtf8(), "\xC3\xA9");
}

TEST_F(VxStringTest, Construction) {
  const VxString utf8("\xC3\xA9", true);
  EXPECT_STREQ(utf8.GetAnsi(), "\xE9");
  const VxString ansi("\xE9");
  EXPECT_STREQ(ansi.GetUtf8(), "\xC3\xA9");
  setUtf8Default(true);
  EXPECT_TRUE(VxString().get_Utf8());
  std::unique_ptr<VxString> made(VxString::CreateNew());
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->get_Utf8());
}

TEST_F(VxStringTest, WideText) {
  VxString s;
  const char16_t marked[] = {0xFEFF, u'a', u'\u00e9', 0};
  s.SetUtf16(marked);
  EXPECT_STREQ(s.GetUtf8(), "a\xC3\xA9");
  const char16_t swapped[] = {0xFFFE, u'b', 0};
  s.SetWide(swapped);
  EXPECT_STREQ(s.GetUtf8(), "b");
  s.SetUtf16(u"x\U0001F600");
  EXPECT_EQ(s.get_NumChars(), 3);
  EXPECT_EQ(s.get_SizeUtf16(), 6);
  EXPECT_EQ(s.get_SizeUtf8(), 5);
  EXPECT_EQ(s.WideCharAt(1), 0xD83D);
  EXPECT_EQ(s.WideCharAt(3), 0);
  EXPECT_EQ(s.WideCharAt(-1), 0);
  EXPECT_EQ(std::u16string(s.GetUtf16()), u"x\U0001F600");
  s.SetUtf16(nullptr);
  EXPECT_TRUE(s.IsEmpty());
}

TEST_F(VxStringTest, ReadingMembers) {
  VxString s;
  s.SetAnsi("a-b-\xE9");
  EXPECT_EQ(s.get_SizeAnsi(), 5);
  EXPECT_EQ(s.get_SizeUtf8(), 6);
  EXPECT_EQ(s.CharAt(4), '\xE9');
  EXPECT_EQ(s.CharAt(5), 0);
  EXPECT_EQ(s.CharAt(-1), 0);
  EXPECT_EQ(s.LastChar(), '\xE9');
  EXPECT_EQ(s.CountChar('-'), 2);

  const struct {
    const char* text;
    int intValue;
    double doubleValue;
  } numbers[] = {{" \t-12abc", -12, 0.0}, {"+7", 7, 7.0}, {"3.5e2", 3, 350.0}, {"x1", 0, 0.0}, {"", 0, 0.0}};
  for (const auto& n : numbers) {
    s.SetUtf8(n.text);
    EXPECT_EQ(s.IntValue(), n.intValue) << n.text;
    if (*n.text != ' ') {
      EXPECT_EQ(s.DoubleValue(), n.doubleValue) << n.text;
    }
  }

  s.SetUtf8("own");
  const char* utf8 = s.GetUtf8();
  EXPECT_TRUE(s.OwnsPointer(utf8));
  EXPECT_FALSE(s.OwnsPointer("own"));
  EXPECT_FALSE(s.OwnsPointer(nullptr));

  s.put_Secure(true);
  EXPECT_TRUE(s.get_Secure());
  s.Clear();
  EXPECT_TRUE(s.IsEmpty());
  s.SetUtf8("kept");
  s.GetAnsi();
  s.MinimizeMemory();
  EXPECT_STREQ(s.GetUtf8(), "kept");
}

TEST_F(VxStringTest, InCharset) {
  VxString s;
  s.SetUtf8("\xC3\xA9t\xC3\xA9");
  EXPECT_STREQ(s.GetInCharset("iso-8859-1"), "\xE9t\xE9");
  EXPECT_STREQ(s.GetInCharset(u"windows-1252"), "\xE9t\xE9");
  // A name that names no charset gives the utf-8 bytes.
  EXPECT_STREQ(s.GetInCharset("no-such-charset"), "\xC3\xA9t\xC3\xA9");
  const char* utf16 = s.GetInCharset("utf-16le");
  EXPECT_EQ(std::string(utf16, 2), std::string("\xE9\x00", 2));
}

TEST_F(VxStringTest, CopiesAndClones) {
  VxString s;
  s.SetUtf8("\xC3\xA9");
  VxString target;
  target.put_Utf8(false);
  target.CopyFrom(s);
  EXPECT_FALSE(target.get_Utf8());
  EXPECT_STREQ(target.GetUtf8(), "\xC3\xA9");
  s.put_Utf8(true);
  std::unique_ptr<VxString> clone(s.Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_FALSE(clone->get_Utf8());
  EXPECT_STREQ(clone->GetUtf8(), "\xC3\xA9");
}

// Characters above U+FFFF come out of the utf-8 readers as two 3-byte
// surrogate sequences while the switch is on; GetString keeps the 4-byte form.
TEST_F(VxStringTest, Cesu8Switch) {
  VxString s;
  s.put_Utf8(true);
  s.SetUtf8("\xF0\x9F\x98\x80");
  EXPECT_STREQ(s.GetString(), "\xF0\x9F\x98\x80");
  setCesu8Switch(true);
  EXPECT_STREQ(s.GetUtf8(), "\xED\xA0\xBD\xED\xB8\x80");
  EXPECT_EQ(s.get_SizeUtf8(), 6);

  VxString other;
  other.SetUtf8("a\xF0\x9F\x98\x80");
  std::unique_ptr<VxString> clone(other.Clone());
  VxString target;
  VxString source;
  source.SetUtf8("\xF0\x9F\x98\x80");
  target.CopyFrom(source);
  // With the switch off again, the copies show what they were given.
  setCesu8Switch(false);
  EXPECT_STREQ(clone->GetUtf8(), "a\xED\xA0\xBD\xED\xB8\x80");
  EXPECT_EQ(target.get_SizeUtf8(), 6);
}

}  // namespace
