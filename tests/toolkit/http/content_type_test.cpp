#include "toolkit/http/content_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/http/quoted_string_protector.h"
#include "toolkit/text/charset_names.h"

namespace {

std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

struct ProtectCase {
  const char* text;
  bool honourBackslash;
  const char* skeleton;
  std::vector<std::string> items;
  const char* restored;        // restore(skeleton, false)
  const char* restoredQuoted;  // restore(skeleton, true)
};

TEST(QuotedStringProtector, ProtectAndRestore) {
  const ProtectCase cases[] = {
      {"a \"b c\" d", true, "a <[[0]]> d", {"b c"}, "a b c d", "a \"b c\" d"},
      {"\"x\\\"y\"", true, "<[[0]]>", {"x\"y"}, "x\"y", "\"x\\\"y\""},
      {"\"a\\\\b\"", true, "<[[0]]>", {"a\\\\b"}, "a\\\\b", "\"a\\\\b\""},
      {"\"x\\\"y\"", false, "<[[0]]>y<[[1]]>", {"x\\", ""}, "x\\y", "\"x\\\"y\"\""},
      // A backslash that ends the text drops its quoted part.
      {"k \"abc\\", true, "k ", {}, "k ", "k "},
      {"p \"open", true, "p <[[0]]>", {"open"}, "p open", "p \"open\""},
      {"\"a\r\nb", true, "<[[0]]>\nb", {"a"}, "a\nb", "\"a\"\nb"},
      {"", true, "", {}, "", ""},
      // The placeholder text itself, quoted or not, comes back unchanged.
      {"<[[0]]> \"<[[0]]>\"", true, "<[[-]]>0]]> <[[0]]>", {"<[[0]]>"}, "<[[0]]> <[[0]]>", "<[[0]]> \"<[[0]]>\""},
      // Each placeholder is replaced once: what an item brings is not read.
      {"\"<[[1]]>\" \"z\"", true, "<[[0]]> <[[1]]>", {"<[[1]]>", "z"}, "<[[1]]> z", "\"<[[1]]>\" \"z\""},
      {"<[[-]]>", true, "<[[-]]>-]]>", {}, "<[[-]]>", "<[[-]]>"},
      {"a<b<[c", true, "a<b<[c", {}, "a<b<[c", "a<b<[c"},
  };
  for (const ProtectCase& c : cases) {
    QuotedStringProtector p;
    p.protect(c.text, c.honourBackslash);
    EXPECT_EQ(str(p.skeleton()), c.skeleton) << c.text;
    ASSERT_EQ(p.count(), static_cast<int>(c.items.size())) << c.text;
    for (int i = 0; i < p.count(); ++i) EXPECT_EQ(str(*p.item(i)), c.items[i]) << c.text;
    EXPECT_EQ(p.item(p.count()), nullptr);
    EXPECT_EQ(p.item(-1), nullptr);
    CharBuilder plain(p.skeleton()), quoted(p.skeleton());
    p.restore(plain, false);
    p.restore(quoted, true);
    EXPECT_EQ(str(plain), c.restored) << c.text;
    EXPECT_EQ(str(quoted), c.restoredQuoted) << c.text;
  }
}

TEST(QuotedStringProtector, PlaceholdersWithoutItemStay) {
  QuotedStringProtector p;
  p.protect("\"a\"", true);
  CharBuilder text("<[[0]]><[[1]]><[[99999999999999]]><[[x]]>");
  p.restore(text, false);
  EXPECT_EQ(str(text), "a<[[1]]><[[99999999999999]]><[[x]]>");
}

TEST(QuotedStringProtector, NullGivesNothing) {
  QuotedStringProtector p;
  p.protect("\"a\"", true);
  p.protect(nullptr, true);
  EXPECT_EQ(p.skeleton().getSize(), 0u);
  EXPECT_EQ(p.count(), 0);
}

struct ParseCase {
  const char* value;
  const char* mediaType;
  const char* name;
  const char* boundary;
  const char* charset;  // canonical name, "" for none
  bool flowed;
  std::vector<std::pair<std::string, std::string>> params;
  const char* rendered;  // render with the parsed charset, no flags
};

TEST(ContentType, ParseThenRender) {
  const ParseCase cases[] = {
      {"multipart/mixed; boundary=\"a b;c\"", "multipart/mixed", "", "a b;c", "", true, {},
       "multipart/mixed; boundary=\"a b;c\""},
      {"TEXT/Plain ; Charset = utf-8", "text/plain", "", "", "utf-8", true, {},
       "text/plain; charset=utf-8; format=flowed"},
      {"text/html;charset=\"ISO-8859-1\"", "text/html", "", "", "iso-8859-1", true, {},
       "text/html; charset=iso-8859-1"},
      {"application/octet-stream; name*0*=utf-8''%E2%82%AC; name*1=\".txt\"", "application/octet-stream",
       "\xE2\x82\xAC.txt", "", "", true, {}, "application/octet-stream; name=\"\xE2\x82\xAC.txt\""},
      // The star text is read after every parameter, so it wins.
      {"application/x; name*=utf-8''%C3%A9.txt; name=\"plain.txt\"", "application/x", "\xC3\xA9.txt", "", "", true,
       {}, "application/x; name=\"\xC3\xA9.txt\""},
      {"application/x-stuff; name*0*=us-ascii'en'This%20is%20even%20more%20; name*1*=%2A%2A%2Afun%2A%2A%2A%20; "
       "name*2=\"isn't it!\"",
       "application/x-stuff", "This is even more ***fun*** isn't it!", "", "", true, {},
       "application/x-stuff; name=\"This is even more ***fun*** isn't it!\""},
      {"application/x; name*0*=iso-8859-1''caf%E9", "application/x", "caf\xC3\xA9", "", "", true, {},
       "application/x; name=\"caf\xC3\xA9\""},
      {"text/plain; name=\"a\\\"b\\\\c.txt\"", "text/plain", "a\"b\\\\c.txt", "", "", true, {},
       "text/plain; name=\"a\\\"b\\\\c.txt\"; format=flowed"},
      {"text/html; x-b=2; X-A=\"1 2\"; x-b=3", "text/html", "", "", "", true,
       {{"x-b", "2"}, {"X-A", "1 2"}, {"x-b", "3"}}, "text/html; x-b=\"2\"; X-A=\"1 2\"; x-b=\"3\""},
      {"text/plain; format=flowed; delsp=yes", "text/plain", "", "", "", true, {{"delsp", "yes"}},
       "text/plain; format=flowed; delsp=\"yes\""},
      {"text/plain; format=fixed", "text/plain", "", "", "", false, {{"format", "fixed"}},
       "text/plain; format=\"fixed\""},
      {"multipart/related; type=\"Text/HTML\"; boundary=xyz", "multipart/related", "", "xyz", "", true, {},
       "multipart/related; type=\"text/html\"; boundary=\"xyz\""},
      {"text/plain; x=<[[0]]>; y=\"<[[0]]>\"", "text/plain", "", "", "", true, {{"x", "<[[0]]>"}, {"y", "<[[0]]>"}},
       "text/plain; format=flowed; x=\"<[[0]]>\"; y=\"<[[0]]>\""},
      {"multipart/signed; protocol=\"application/PKCS7-signature\"; micalg=SHA-256; boundary=b", "multipart/signed",
       "", "b", "", true, {},
       "multipart/signed; boundary=\"b\"; protocol=\"application/pkcs7-signature\"; micalg=sha-256"},
      {"multipart/report; report-type=Delivery-Status; boundary=x", "multipart/report", "", "x", "", true, {},
       "multipart/report; report-type=\"delivery-status\"; boundary=\"x\""},
      {"application/pkcs7-mime; smime-type=Enveloped-Data; name=smime.p7m", "application/pkcs7-mime", "smime.p7m", "",
       "", true, {}, "application/pkcs7-mime; name=\"smime.p7m\"; smime-type=enveloped-data"},
      // A line break in a value never reaches the rendered text.
      {"text/csv; x=a\r\nInjected: 1", "text/csv", "", "", "", true, {{"x", "a\r\nInjected:1"}},
       "text/csv; x=\"aInjected:1\""},
      // A backslash at the end cannot escape the closing quote.
      {"text/csv; x=a\\", "text/csv", "", "", "", true, {{"x", "a\\"}}, "text/csv; x=\"a\\\\\""},
      {"text/plain; charset", "text/plain", "", "", "", true, {}, "text/plain; format=flowed"},
      {"", "", "", "", "", true, {}, ""},
  };
  for (const ParseCase& c : cases) {
    ContentType ct;
    CharsetSpec charset;
    ct.parse(c.value, charset, nullptr);
    EXPECT_EQ(str(ct.m_mediaType), c.mediaType) << c.value;
    EXPECT_EQ(str(ct.m_name), c.name) << c.value;
    EXPECT_EQ(str(ct.m_boundary), c.boundary) << c.value;
    EXPECT_STREQ(charset.getName(), c.charset) << c.value;
    EXPECT_EQ(ct.m_flowed, c.flowed) << c.value;
    ASSERT_EQ(ct.m_params.size(), static_cast<int>(c.params.size())) << c.value;
    for (int i = 0; i < ct.m_params.size(); ++i) {
      EXPECT_EQ(ct.m_params.pairAt(i)->name(), c.params[i].first) << c.value;
      EXPECT_EQ(ct.m_params.pairAt(i)->value(), c.params[i].second) << c.value;
    }
    CharBuilder out;
    ct.render(out, charset, false, false);
    EXPECT_EQ(str(out), c.rendered) << c.value;
  }
}

TEST(ContentType, NamedParametersAreLowerCasedAndTrimmed) {
  ContentType ct;
  CharsetSpec charset;
  ct.parse("Multipart/Signed; Protocol=\" A/B \"; TYPE=\"X/Y\"; boundary=\" Keep Me \"", charset, nullptr);
  EXPECT_EQ(str(ct.m_mediaType), "multipart/signed");
  EXPECT_EQ(str(ct.m_protocol), "a/b");
  EXPECT_EQ(str(ct.m_typeParam), "x/y");
  EXPECT_EQ(str(ct.m_boundary), " Keep Me ");
}

TEST(ContentType, RenderCharsetRules) {
  const struct {
    const char* mediaType;
    const char* charset;  // null: none
    bool defaultUsAscii, onlyForText;
    const char* rendered;
  } cases[] = {
      {"text/plain", nullptr, true, false, "text/plain; charset=us-ascii; format=flowed"},
      {"text/plain", nullptr, false, false, "text/plain; format=flowed"},
      {"text/rfc822-headers", nullptr, true, false, "text/rfc822-headers"},
      {"application/json", "utf-8", false, false, "application/json; charset=utf-8"},
      {"application/json", "utf-8", false, true, "application/json"},
      {"text/html", "utf-8", false, true, "text/html; charset=utf-8"},
      {"multipart/signed", "utf-8", false, true, "multipart/signed; charset=utf-8"},
      {"message/rfc822", "utf-8", false, true, "message/rfc822; charset=utf-8"},
      {"application/x", "windows-1252", true, false, "application/x; charset=windows-1252"},
  };
  for (const auto& c : cases) {
    ContentType ct;
    ct.m_mediaType.setString(c.mediaType);
    CharsetSpec charset;
    if (c.charset) {
      ASSERT_TRUE(charset.setByName(c.charset));
    }
    CharBuilder out;
    ct.render(out, charset, c.defaultUsAscii, c.onlyForText);
    EXPECT_EQ(str(out), c.rendered) << c.mediaType;
  }
}

TEST(ContentType, ClearAndCopy) {
  ContentType a, b;
  CharsetSpec charset;
  a.parse("text/plain; format=fixed; name=n; x=1", charset, nullptr);
  b.copyFrom(a);
  EXPECT_EQ(str(b.m_name), "n");
  EXPECT_FALSE(b.m_flowed);
  EXPECT_EQ(b.m_params.size(), 2);
  b.clear();
  EXPECT_EQ(b.m_mediaType.getSize(), 0u);
  EXPECT_TRUE(b.m_flowed);
  EXPECT_EQ(b.m_params.size(), 0);
  // Parsing starts from a clear object and a clear charset.
  ASSERT_TRUE(charset.setByName("utf-8"));
  a.parse("image/png", charset, nullptr);
  EXPECT_EQ(charset.getCodePage(), 0);
  EXPECT_EQ(a.m_name.getSize(), 0u);
  EXPECT_TRUE(a.m_flowed);
}

}  // namespace
