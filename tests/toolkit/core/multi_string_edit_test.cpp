#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/multi_string.h"

namespace {

TEST(MultiStringEdit, Comparisons) {
  const struct {
    const char* name;
    const char* text;
    bool (*op)(MultiString&);
    bool expected;
  } cases[] = {
      {"equalsUtf8 mark", "abc", [](MultiString& s) { return s.equalsUtf8("\xEF\xBB\xBF" "abc"); }, true},
      {"equalsUtf8 null empty", "", [](MultiString& s) { return s.equalsUtf8(nullptr); }, true},
      {"equalsUtf8 differs", "abc", [](MultiString& s) { return s.equalsUtf8("abd"); }, false},
      {"no case ascii", "HeLLo", [](MultiString& s) { return s.equalsUtf8NoCase("hello"); }, true},
      {"no case accented", "\xC3\x89t\xC3\xA9", [](MultiString& s) { return s.equalsUtf8NoCase("\xC3\xA9T\xC3\x89"); }, true},
      {"no case ascii vs non-ascii", "e", [](MultiString& s) { return s.equalsUtf8NoCase("\xC3\xA9"); }, false},
      {"no case cut character", "a\xC3", [](MultiString& s) { return s.equalsUtf8NoCase("a\xC3\xA9"); }, false},
      {"no case longer text", "abc", [](MultiString& s) { return s.equalsUtf8NoCase("ab"); }, false},
      {"utf16 no case", "\xC3\x89" "a", [](MultiString& s) { return s.equalsUtf16NoCase(u"\uFEFF\u00E9A"); }, true},
      {"ascii no case", "AbC", [](MultiString& s) { return s.equalsAsciiNoCase("abc"); }, true},
      {"ascii no case high byte", "\xC3\xA9", [](MultiString& s) { return s.equalsAsciiNoCase("\xC3\xA9"); }, false},
      {"ansi", "\xC3\xA9", [](MultiString& s) { return s.equalsAnsi("\xE9"); }, true},
      {"ansi no case", "Ab\xC3\xA9", [](MultiString& s) { return s.equalsAnsiNoCase("aB\xE9"); }, true},
      {"begins", "Hello", [](MultiString& s) { return s.beginsWithUtf8("He", false); }, true},
      {"begins no case", "Hello", [](MultiString& s) { return s.beginsWithUtf8("hE", true); }, true},
      {"begins no case accented", "\xC3\x89tat", [](MultiString& s) { return s.beginsWithUtf8("\xC3\xA9t", true); }, true},
      {"begins null", "x", [](MultiString& s) { return s.beginsWithUtf8(nullptr, false); }, false},
      {"begins empty", "x", [](MultiString& s) { return s.beginsWithUtf8("", true); }, true},
      {"ends mark skipped", "abc", [](MultiString& s) { return s.endsWithUtf8("\xEF\xBB\xBF" "bc", false); }, true},
      {"ends partial mark", "a\xEF" "bc", [](MultiString& s) { return s.endsWithUtf8("\xEF" "bc", false); }, true},
      {"ends no case shorter", "bc", [](MultiString& s) { return s.endsWithUtf8("abc", true); }, false},
      {"ends no case accented", "caf\xC3\xA9", [](MultiString& s) { return s.endsWithUtf8("F\xC3\x89", true); }, true},
      {"endsWith null", "x", [](MultiString& s) { return s.endsWith(nullptr); }, true},
      {"endsWith keeps mark", "abc", [](MultiString& s) { return s.endsWith("\xEF\xBB\xBF" "c"); }, false},
      {"wildcard", "report.txt", [](MultiString& s) { return s.matchesWildcard("*.TXT", true); }, true},
      {"wildcard case", "report.txt", [](MultiString& s) { return s.matchesWildcard("*.TXT", false); }, false},
      {"wildcard null", "x", [](MultiString& s) { return s.matchesWildcard(nullptr, true); }, false},
      {"7bit", "abc", [](MultiString& s) { return s.is7bit(); }, true},
      {"not 7bit", "\xC3\xA9", [](MultiString& s) { return s.is7bit(); }, false},
      {"hex", "0aF9", [](MultiString& s) { return s.isHex(); }, true},
      {"hex empty", "", [](MultiString& s) { return s.isHex(); }, true},
      {"not hex", "0g", [](MultiString& s) { return s.isHex(); }, false},
      {"valid utf8", "\xC3\xA9", [](MultiString& s) { return s.isValidUtf8(); }, true},
      {"invalid utf8", "\xC3", [](MultiString& s) { return s.isValidUtf8(); }, false},
  };
  for (const auto& c : cases) {
    MultiString s;
    s.setUtf8(c.text);
    EXPECT_EQ(c.op(s), c.expected) << c.name;
  }
}

TEST(MultiStringEdit, EqualsAcrossForms) {
  MultiString a, b, c;
  a.setUtf8("caf\xC3\xA9");
  b.setUtf16(u"caf\u00E9");
  c.setAnsi("CAF\xC9");
  EXPECT_TRUE(a.equals(b));
  EXPECT_TRUE(b.equals(a));
  EXPECT_FALSE(a.equals(c));
  EXPECT_TRUE(a.equalsNoCase(c));
  EXPECT_TRUE(c.equalsNoCase(b));
  EXPECT_GT(a.compareWide(c), 0);
  EXPECT_LT(c.compareWide(a), 0);
  MultiString same;
  same.setAnsi("caf\xE9");
  EXPECT_EQ(a.compareWide(same), 0);
}

TEST(MultiStringEdit, Searching) {
  MultiString s;
  s.setUtf8("\xF0\x9F\x98\x80" "ab\xC3\xA9" "ab");
  EXPECT_EQ(s.indexOf("ab"), 2);
  EXPECT_EQ(s.indexOf("\xC3\xA9"), 4);
  EXPECT_EQ(s.indexOf("zz"), -1);
  EXPECT_EQ(s.indexOf(nullptr), -1);
  EXPECT_TRUE(s.contains("\xEF\xBB\xBF" "b\xC3\xA9"));
  EXPECT_FALSE(s.contains(nullptr));
  EXPECT_TRUE(s.containsNoCase("B\xC3\x89"));
  EXPECT_EQ(s.charAt(0), char16_t(0xD83D));
  EXPECT_EQ(s.charAt(4), u'\u00E9');
  EXPECT_EQ(s.charAt(7), 0);
  EXPECT_EQ(s.charAt(-1), 0);
  EXPECT_EQ(s.lastChar(), u'b');
  EXPECT_NE(s.findLastByte('a'), nullptr);
  EXPECT_STREQ(s.findLastByte('a'), "ab");

  const struct {
    std::int32_t start, count;
    std::u16string out;
  } subs[] = {{2, 3, u"ab\u00E9"}, {-5, 2, u"\U0001F600"}, {5, -1, u"ab"}, {5, 99, u"ab"}, {7, 1, u""}};
  for (const auto& c : subs) {
    MultiString out;
    EXPECT_TRUE(s.substring(c.start, c.count, out));
    EXPECT_EQ(std::u16string(out.getWide()), c.out) << c.start << "," << c.count;
  }

  MultiString m;
  m.setUtf8("k1=a;k2=b;end");
  const struct {
    const char *first, *second, *end;
    bool ok;
    const char* out;
  } markers[] = {{"k2", "=", ";", true, "b"}, {"k1=", nullptr, nullptr, true, "a;k2=b;end"},
                 {"zz", "=", ";", false, ""}, {"k1", "=", "#", false, ""}};
  for (const auto& c : markers) {
    MultiString out;
    EXPECT_EQ(m.getAfterMarkers(c.first, c.second, c.end, out), c.ok) << c.first;
    EXPECT_STREQ(out.getUtf8(), c.out) << c.first;
  }
  EXPECT_EQ(s.charAtUtf32(0), U'\U0001F600');
  EXPECT_EQ(s.charAtUtf32(3), U'\u00E9');
  EXPECT_EQ(s.charAtUtf32(6), 0u);
  EXPECT_EQ(s.charAtUtf32(-1), 0u);

  const struct {
    const char* text;
    const char* word;
    bool caseSensitive;
    UINT codePage;
    bool found;
  } words[] = {{"a cat sat", "cat", true, 1252, true},   {"concat", "cat", true, 1252, false},
               {"cat_1", "cat", true, 1252, false},      {"cats cat", "cat", true, 1252, true},
               {"CAT", "cat", true, 1252, false},        {"CAT", "cat", false, 1252, true},
               {"\xC3\xA9" "cat", "cat", true, 1252, false}, {"\xC3\x97" "cat", "cat", true, 1252, true},
               {"cat", "", true, 1252, false},           {"", "cat", true, 1252, false}};
  for (const auto& c : words) {
    MultiString t(c.text);
    EXPECT_EQ(t.containsWord(c.word, c.caseSensitive, c.codePage), c.found) << c.text << " / " << c.word;
  }

  const struct {
    const char *text, *other;
    bool any;
  } anyOf[] = {{"abc", "xyc", true}, {"abc", "xyz", false}, {"", "a", false}, {"a", "", false},
               {"\xC3\xA9", "e\xC3\xA9", true}};
  for (const auto& c : anyOf) {
    MultiString t(c.text), o(c.other);
    EXPECT_EQ(t.containsAnyCharOf(o), c.any) << c.text << " / " << c.other;
  }

  const struct {
    const char* text;
    std::uint32_t value;
  } hex[] = {{"78563412", 0x12345678u}, {"ffFFffFF", 0xFFFFFFFFu}, {"7856341", 0u}, {"785634123", 0u},
             {"7856341g", 0u},          {"", 0u},                  {"78563412AABBCCDD", 0x12345678u}};
  for (const auto& c : hex) {
    MultiString t(c.text);
    EXPECT_EQ(t.hexToUint32(), c.value) << c.text;
  }

  MultiString ansi;
  ansi.setAnsi("x\xE9");
  EXPECT_EQ(ansi.charAtAnsi(1), '\xE9');
  EXPECT_EQ(ansi.charAtAnsi(2), 0);
}

TEST(MultiStringEdit, Editing) {
  const struct {
    const char* name;
    bool ansi;  // start from the ANSI form
    const char* start;
    std::uint32_t (*op)(MultiString&);
    std::string utf8;
    std::uint32_t result;
  } cases[] = {
      {"trim", false, " \t a b \r\n", [](MultiString& s) { return std::uint32_t(s.trim()); }, "a b", 1},
      {"trim nothing", false, "ab", [](MultiString& s) { return std::uint32_t(s.trim()); }, "ab", 0},
      {"trimSpaces", true, " a\n ", [](MultiString& s) { return std::uint32_t(s.trimSpaces()); }, "a\n", 1},
      {"collapse", false, "a\t\n b", [](MultiString& s) { return std::uint32_t(s.collapseWhitespace()); }, "a b", 1},
      {"toCrlf", false, "a\nb", [](MultiString& s) { return std::uint32_t(s.toCrlf()); }, "a\r\nb", 1},
      {"crlfToLf", true, "a\r\nb", [](MultiString& s) { return std::uint32_t(s.crlfToLf()); }, "a\nb", 1},
      {"replaceAll no case 7-bit", false, "abcABC", [](MultiString& s) { return s.replaceAll("ABC", "x", true); },
       "xx", 2},
      {"replaceAll no case accented exact", false, "\xC3\xA9 \xC3\x89",
       [](MultiString& s) { return s.replaceAll("\xC3\xA9", "e", true); }, "e \xC3\x89", 1},
      {"replaceAll", false, "a.b.c", [](MultiString& s) { return s.replaceAll(".", "::", false); }, "a::b::c", 2},
      {"replaceFirst", false, "a.b.c", [](MultiString& s) { return std::uint32_t(s.replaceFirst(".", "", false)); },
       "ab.c", 1},
      {"replaceLast", false, "a.b.c", [](MultiString& s) { return std::uint32_t(s.replaceLast(".", "")); }, "a.bc", 1},
      {"replaceAfterLast", false, "a/b/c", [](MultiString& s) { return std::uint32_t(s.replaceAfterLast("/", "z")); },
       "a/b/z", 1},
      {"replaceBetween", false, "<a>x</a>",
       [](MultiString& s) { return std::uint32_t(s.replaceBetween("<a>", "</a>", "y", true)); }, "y", 1},
      {"replaceAllBetween", false, "[a a] a", [](MultiString& s) { return s.replaceAllBetween("[", "]", "a", "b"); },
       "[b b] a", 1},
      {"removeChar ansi", true, "a\"b\"", [](MultiString& s) { return std::uint32_t(s.removeDoubleQuotes()); }, "ab", 1},
      {"removeChar wide", false, "\xC3\xA9x\xC3\xA9", [](MultiString& s) { return std::uint32_t(s.removeChar('\xE9')); },
       "x", 1},
      {"replaceChar wide", false, "a\xC3\xA9", [](MultiString& s) { return std::uint32_t(s.replaceChar('\xE9', 'e')); },
       "ae", 1},
      {"truncateAtChar", true, "a/b/c", [](MultiString& s) { return std::uint32_t(s.truncateAtChar('/')); }, "a", 1},
      {"truncateAtLastChar wide", false, "a/b/c",
       [](MultiString& s) { return std::uint32_t(s.truncateAtLastChar('/')); }, "a/b", 1},
      {"truncateAtWideChar", false, "ab\xE2\x82\xAC" "cd",
       [](MultiString& s) { return std::uint32_t(s.truncateAtWideChar(u'\u20AC')); }, "ab", 1},
      {"replaceWideChar none", false, "ab", [](MultiString& s) { return std::uint32_t(s.replaceWideChar(u'x', u'y')); },
       "ab", 0},
      {"truncateAtStr keep", false, "a--b", [](MultiString& s) { return std::uint32_t(s.truncateAtStr("--", true)); },
       "a--", 1},
      {"truncateChars all", false, "abc", [](MultiString& s) { return std::uint32_t(s.truncateChars(3)); }, "", 1},
      {"truncateChars one", false, "abc", [](MultiString& s) { return std::uint32_t(s.truncateChars(1)); }, "ab", 1},
      {"truncateChars negative", false, "abc", [](MultiString& s) { return std::uint32_t(s.truncateChars(-1)); }, "abc",
       0},
      {"shortenUtf8", false, "abc", [](MultiString& s) { return std::uint32_t(s.shortenUtf8(2)); }, "a", 1},
      {"removeRange past end", false, "abcdef", [](MultiString& s) { return std::uint32_t(s.removeRange(2, 100)); },
       "ab", 1},
      {"removeRange middle", false, "abcdef", [](MultiString& s) { return std::uint32_t(s.removeRange(1, 2)); }, "adef",
       1},
      {"lower ansi", true, "\xC9T\xC9", [](MultiString& s) { return std::uint32_t(s.toLowerCase()); },
       "\xC3\xA9t\xC3\xA9", 1},
      {"lower wide", false, "\xD0\x96Z", [](MultiString& s) { return std::uint32_t(s.toLowerCase()); },
       "\xD0\xB6z", 1},
      {"upper wide", false, "\xC3\xA9z", [](MultiString& s) { return std::uint32_t(s.toUpperCase()); }, "\xC3\x89Z", 1},
      {"escapeMarkup", false, "a<b & &amp;", [](MultiString& s) { return std::uint32_t(s.escapeMarkup()); },
       "a&lt;b &amp; &amp;", 1},
      {"unescapeMarkup", true, "&lt;&amp;", [](MultiString& s) { return std::uint32_t(s.unescapeMarkup()); }, "<&", 1},
      {"replaceWord", false, "cat concat cat_ cat.", [](MultiString& s) { return s.replaceWord("cat", "dog", 1252); },
       "dog concat cat_ dog.", 2},
      {"replaceWord accented in 1252", false, "\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9s",
       [](MultiString& s) { return s.replaceWord("\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC", 1252); },
       "\xE2\x82\xAC \xC3\xA9t\xC3\xA9s", 1},
      {"replaceWord none", false, "concat", [](MultiString& s) { return s.replaceWord("cat", "dog", 1252); }, "concat",
       0},
      {"evenHexLength odd", true, "abc", [](MultiString& s) { return std::uint32_t(s.evenHexLength()); }, "0abc", 1},
      {"evenHexLength even", false, "ab", [](MultiString& s) { return std::uint32_t(s.evenHexLength()); }, "ab", 0},
      {"unescapeMarkup none", false, "abc", [](MultiString& s) { return std::uint32_t(s.unescapeMarkup()); }, "abc", 0},
  };
  for (const auto& c : cases) {
    MultiString s;
    if (c.ansi) {
      s.setAnsi(c.start);
    } else {
      s.setUtf8(c.start);
    }
    EXPECT_EQ(c.op(s), c.result) << c.name;
    EXPECT_EQ(std::string(s.getUtf8()), c.utf8) << c.name;
  }
}

TEST(MultiStringEdit, UnchangedTextKeepsItsForms) {
  MultiString s;
  s.setUtf8("abc");
  s.getAnsi();
  s.ensureUtf16();
  EXPECT_FALSE(s.trim());
  EXPECT_EQ(s.replaceAll("x", "y", false), 0u);
  EXPECT_FALSE(s.removeWideChar(u'x'));
  EXPECT_TRUE(s.isAnsiValid());
  EXPECT_TRUE(s.isWideValid());
  EXPECT_TRUE(s.isUtf8Valid());
  EXPECT_EQ(s.replaceAll("b", "B", false), 1u);
  EXPECT_FALSE(s.isAnsiValid());
  EXPECT_FALSE(s.isWideValid());
  EXPECT_STREQ(s.getAnsi(), "aBc");
}

struct TestMap {
  std::map<std::string, std::string> values;
  bool getString(const char* key, CharBuilder& out) const {
    auto it = values.find(key);
    return it != values.end() && out.setString(it->second.c_str());
  }
};

TEST(MultiStringEdit, SubstituteVars) {
  TestMap map{{{"name", "a \"b\""}}};
  const struct {
    const char* text;
    int id;
    const char* out;
  } cases[] = {{"{$name}!", 0, "a \"b\"!"}, {"{$x.name}", 22, "a \\\"b\\\""}, {"{$name}", 4, "a%20%22b%22"},
               {"{$gone}.", 0, "."},        {"{$name", 0, "{$name"}};
  for (const auto& c : cases) {
    MultiString s;
    s.setAnsi(c.text);
    EXPECT_TRUE(s.substituteVars(map, c.id));
    EXPECT_STREQ(s.getUtf8(), c.out) << c.text;
  }
}

TEST(MultiStringEdit, CodingTransforms) {
  const struct {
    const char* name;
    const char* start;
    bool (*op)(MultiString&);
    const char* utf8;
  } cases[] = {
      {"url decode utf-8", "a+b%C3%A9%zz%4", [](MultiString& s) { return s.urlDecodeAs("utf-8"); }, "a b\xC3\xA9%zz%4"},
      {"url decode 1252", "%E9", [](MultiString& s) { return s.urlDecodeAs("windows-1252"); }, "\xC3\xA9"},
      {"url encode utf-8", "a b,\xC3\xA9", [](MultiString& s) { return s.urlEncodeAs("utf-8"); }, "a%20b,%C3%A9"},
      {"url encode 1252", "\xC3\xA9", [](MultiString& s) { return s.urlEncodeAs("windows-1252"); }, "%E9"},
      {"hex encode", "\xC3\xA9", [](MultiString& s) { return s.hexEncodeAs("utf-16"); }, "E900"},
      {"hex decode", "C3A9", [](MultiString& s) { return s.hexDecodeAs("utf-8"); }, "\xC3\xA9"},
      {"html decode", "&eacute;&#x20AC;&lt;", [](MultiString& s) { return s.decodeHtmlEntities(); },
       "\xC3\xA9\xE2\x82\xAC<"},
      {"html decode wide references", "&#128512;&#x1F600;&#x10FFFF;", [](MultiString& s) { return s.decodeHtmlEntities(); },
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"html decode no character", "&#0;&#x110000;&#99999999999;&#;&#x;&#1234",
       [](MultiString& s) { return s.decodeHtmlEntities(); }, "&#0;&#x110000;&#99999999999;&#;&#x;&#1234"},
      {"html encode", "\xC3\xA9<", [](MultiString& s) { return s.encodeHtmlEntities(); }, "&eacute;&lt;"},
      {"base64 encode utf-16", "\xC3\xA9", [](MultiString& s) { return s.base64EncodeAs("utf-16"); }, "6QA="},
      {"base64 decode 1252", "6Q==", [](MultiString& s) { return s.base64DecodeAs("windows-1252"); }, "\xC3\xA9"},
      {"linkify", "<p>http://x</p><body>see https://a.b/c) <a href=\"http://d\">http://d</a>",
       [](MultiString& s) { return s.linkifyUrls(); },
       "<p>http://x</p><body>see <a href=\"https://a.b/c\">https://a.b/c</a>) <a href=\"http://d\">http://d</a>"},
      {"linkify without body", "http://x", [](MultiString& s) { return s.linkifyUrls(); }, "http://x"},
      {"recode hex to base64", "C3A9", [](MultiString& s) { return s.recode("hex", "base64"); }, "w6k="},
  };
  for (const auto& c : cases) {
    MultiString s;
    s.setUtf8(c.start);
    EXPECT_TRUE(c.op(s)) << c.name;
    EXPECT_STREQ(s.getUtf8(), c.utf8) << c.name;
  }
}

TEST(MultiStringEdit, RecodeWithUnknownNameKeepsTheText) {
  MultiString s;
  s.setUtf8("C3A9");
  EXPECT_FALSE(s.recode("hex", "no-such-encoding"));
  EXPECT_FALSE(s.recode("nothing", "hex"));
  EXPECT_STREQ(s.getUtf8(), "C3A9");
  ByteBuffer out;
  s.setUtf8("w6k=");
  EXPECT_TRUE(s.appendBytesInCodePage(1, out));  // 1 is base64
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), "\xC3\xA9");
}

TEST(MultiStringEdit, LockedStringUnderConcurrentAppends) {
  auto* locked = new LockedMultiString();
  std::thread threads[4];
  for (auto& t : threads) {
    t = std::thread([locked] {
      for (int i = 0; i < 200; ++i) {
        LockGuard guard(locked);
        locked->text().appendUtf8("ab");
      }
    });
  }
  for (auto& t : threads) t.join();
  {
    LockGuard guard(locked);
    EXPECT_EQ(locked->text().getUtf8Size(), 4u * 200 * 2);
  }
  delete locked;
}

}  // namespace
