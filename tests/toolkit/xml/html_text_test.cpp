// The HTML text helpers: declared charsets, tag normal form, numeric
// references, meta tags, the skeleton and charset rewriting, checked
// against iconv and Python's html.parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/test_root.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/xml/html_text.h"

namespace {

// Both overloads go by the stored size and not by a terminator, so the zero bytes of UTF-16 output
// survive into the comparison.
std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }
std::string str(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

std::string charsetOf(const std::string& html) {
  // Starts with text in the buffer so that a lookup that finds nothing must also clear it;
  // otherwise the cases expecting "" would see "stale".
  CharBuilder out("stale");
  htmlGetCharset(CharBuilder(html.c_str()), out);
  return str(out);
}

// Records every data line as name=value.
class LinesLog : public LogSink {
 public:
  // The name=value form lets a test check that an entry exists by searching for "name=", whatever
  // its value.
  bool logData(const char* name, const char* value) override {
    lines += std::string(name) + "=" + value + "\n";
    return true;
  }
  bool logError(const char* text) override {
    lines += std::string("error:") + text + "\n";
    return true;
  }
  bool logInfo(const char* text) override {
    lines += std::string("info:") + text + "\n";
    return true;
  }
  // Grows for the life of the object, so tests that look for one case's entries make a new log for
  // each case.
  std::string lines;
};

}  // namespace

TEST(HtmlText, DeclaredCharset) {
  struct Case {
    const char* html;
    const char* charset;
  };
  // The pairs of near-identical inputs mark the rules. A meta utf-16 stands alone but yields to a
  // later meta. An XML encoding counts in double quotes but not in single ones, and UTF-16 given
  // there is not accepted. A Content-Type meta without a charset keeps the XML declaration from
  // being used, whereas a utf-32 meta lets big5 through. The last case shows that '>' inside
  // quotes does not end the tag.
  const Case cases[] = {
      {"<meta charset='utf-16'><meta charset='iso-8859-1'>", "iso-8859-1"},
      {"<meta charset='utf-16'>", "utf-16"},
      {"<META HTTP-EQUIV='Content-Type' content='text/html; charset=windows-1252'>", "windows-1252"},
      {"<meta http-equiv=content-type content=\"text/html;charset=koi8-r\">", "koi8-r"},
      {"<meta http-equiv='Content-Type' content='text/html'><?xml version=\"1.0\" encoding=\"Shift_JIS\"?>", ""},
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><html/>", "Shift_JIS"},
      {"<?xml version='1.0' encoding='Shift_JIS'?><html/>", ""},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><html/>", ""},
      {"<meta charset='utf-32'><?xml version=\"1.0\" encoding=\"UTF-16\"?>", ""},
      {"<meta charset='utf-32'><?xml version=\"1.0\" encoding=\"big5\"?>", "big5"},
      {"<meta name='x' content='y'><meta charset=\"gb2312\">", "gb2312"},
      {"<p>no meta at all</p>", ""},
      {"<meta charset='a>b'", "a>b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(charsetOf(c.html), c.charset);
  }
}

TEST(HtmlText, CleanTag) {
  struct Case {
    const char* tag;
    const char* clean;
    // The log entry name that tells how the parse ended: 1 no tag, 2 a name without attributes, 3
    // text that ran out before '>', 4 a normal end, 6 an attribute without a value.
    const char* outcome;
  };
  // A bare value gains double quotes, but single ones if it contains a double quote itself.
  // Backslash-escaped quotes inside a value become &quot;, and a line break inside one becomes a
  // single space.
  const Case cases[] = {
      {"<META  http-equiv=Content-Type  content='text/html; charset=x'>",
       "<META http-equiv=\"Content-Type\" content='text/html; charset=x'>", "clean_tag_4"},
      {"no tag", "", "clean_tag_1"},
      {"< br >", "<br>", "clean_tag_2"},
      {"<input disabled>", "<input disabled>", "clean_tag_6"},
      {"<input disabled checked>", "<input disabled checked>", "clean_tag_6"},
      {"<a href=x title=\"say \\\"hi\\\"\">", "<a href=\"x\" title=\"say &quot;hi&quot;\">", "clean_tag_4"},
      {"<a b=c\"d>", "<a b='c\"d'>", "clean_tag_4"},
      {"<a\r\nb=\"1\r\n2\">", "<a b=\"1 2\">", "clean_tag_4"},
      {"<a b=\"1\" ;", "<a b=\"1\">", "clean_tag_3"},
      {"<a b=\"open", "<a b=\"open\">", "clean_tag_3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    LinesLog log;
    CharBuilder out("stale");
    // True is expected even for "no tag", so the result does not tell whether a tag was found; the
    // empty output and the log entry do.
    EXPECT_TRUE(cleanHtmlTag(c.tag, out, &log));
    EXPECT_EQ(str(out), c.clean);
    EXPECT_NE(log.lines.find(std::string("cleaning_tag=") + c.tag), std::string::npos) << log.lines;
    EXPECT_NE(log.lines.find(std::string(c.outcome) + "="), std::string::npos) << log.lines;
  }
  // More than 101 valued attributes end the tag where it stands.
  std::string many = "<a";
  for (int i = 0; i < 120; ++i) many += " k" + std::to_string(i) + "=v";
  many += ">";
  LinesLog log;
  CharBuilder out;
  cleanHtmlTag(many.c_str(), out, &log);
  EXPECT_NE(log.lines.find("clean_tag_5="), std::string::npos);
  // Counting starts at k0, so k100 is the 101st attribute and the last one kept; k101 must be
  // absent although the input runs to k119.
  EXPECT_NE(str(out).find("k100=\"v\""), std::string::npos);
  EXPECT_EQ(str(out).find("k101"), std::string::npos);
}

TEST(HtmlText, TagAttributes) {
  struct Case {
    const char* tag;
    const char* name;
    const char* value;
    const char* spaced;
  };
  // The value reader trims and turns backslashes into slashes, while the spaced reader only trims:
  // " x\y " gives x/y and x\y. In the xhref case the first matches the name inside the longer one
  // and returns 1; the second needs a space before the name and returns 2. Unquoted and unclosed
  // values read as empty in both.
  const Case cases[] = {
      {"<a HREF=\" x\\y \">", "href", "x/y", "x\\y"},
      {"<a href='q'>", "href", "q", "q"},
      {"<a xhref=\"1\" href='2'>", "href", "1", "2"},
      {"<a href=\"open>", "href", "", ""},
      {"<a href=bare>", "href", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    CharBuilder value("stale"), spaced("stale");
    htmlGetTagAttr(c.tag, c.name, value);
    htmlGetSpacedAttr(c.tag, c.name, spaced);
    EXPECT_EQ(str(value), c.value);
    EXPECT_EQ(str(spaced), c.spaced);
  }
}

TEST(HtmlText, NumericReferences) {
  struct Case {
    const char* text;
    int codePage;
    const char* out;
  };
  // Only complete numeric references are decoded: one without ';', named ones and the seven-digit
  // number stay as text. 65601 is 65536 + 65 and comes out as "A", so only the low 16 bits count.
  // With code page 1252 the whole output is in that page, which is why the literal UTF-8 e-acute
  // at the end also becomes the single byte E9.
  const Case cases[] = {
      {"A&#66;&#x43;D", 65001, "ABCD"},
      {"&#12x", 65001, "&#12x"},
      {"&amp;", 65001, "&amp;"},
      {"&#233;&#x20AC;", 65001, "\xc3\xa9\xe2\x82\xac"},
      {"&#233;&#x20AC; \xc3\xa9", 1252, "\xe9\x80 \xe9"},
      {"&#x;&#;", 65001, "&#;&#;"},
      {"&#1234567;", 65001, "&#1234567;"},
      {"&#65601;", 65001, "A"},
      {"a&b&#", 65001, "a&b&#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ByteBuffer out;
    EXPECT_TRUE(htmlDecodeNumericRefs(CharBuilder(c.text), out, c.codePage, nullptr));
    EXPECT_EQ(str(out), c.out);
  }
}

TEST(HtmlText, MetaReaders) {
  // The fixture sets traps: an empty description ahead of the real one, a title with outer and
  // inner spaces, text after the refresh URL, and a '>' inside an attribute value.
  const std::string html =
      "<html><head><TITLE> The  title </TITLE><base target=x href=\"http://h/b/\">"
      "<meta name=Description content=''><meta http-equiv=\"description\" content=\" About \">"
      "<meta name='keywords' content='a, b'><meta http-equiv=REFRESH content='5; URL=/next.html; x'>"
      "</head><body><p a=\"1>2\">Hi <b>there</b></p></body></html>";
  CharBuilder doc(html.c_str());
  CharBuilder out;
  EXPECT_TRUE(htmlGetMetaDescription(doc, out));
  // The first description has empty content and is passed over. The second is found through
  // http-equiv instead of name, and its value is trimmed.
  EXPECT_EQ(str(out), "About");
  EXPECT_TRUE(htmlGetMetaKeywords(doc, out));
  EXPECT_EQ(str(out), "a, b");
  EXPECT_FALSE(htmlGetMetaContent(doc, "author", out));
  EXPECT_TRUE(htmlGetTitle(doc, out));
  // This overload keeps the title's spaces as written; the MultiString one below trims the ends
  // but leaves the double space inside.
  EXPECT_EQ(str(out), " The  title ");
  EXPECT_TRUE(htmlGetBaseHref(doc, out));
  EXPECT_EQ(str(out), "http://h/b/");
  EXPECT_TRUE(htmlGetMetaRefreshUrlSb(doc, out));
  // The URL ends at the next semicolon, so "; x" is not part of it.
  EXPECT_EQ(str(out), "/next.html");
  MultiString page(html.c_str()), value;
  EXPECT_TRUE(htmlGetTitle(page, value));
  EXPECT_STREQ(value.getUtf8(), "The  title");
  EXPECT_TRUE(htmlGetMetaRefreshUrl(page, value));
  EXPECT_STREQ(value.getUtf8(), "/next.html");
  MultiString noUrl("<meta http-equiv=refresh content=5>");
  EXPECT_FALSE(htmlGetMetaRefreshUrl(noUrl, value));
  // On failure the output is emptied, so the /next.html left from the call before must not remain.
  EXPECT_STREQ(value.getUtf8(), "");
  CharBuilder opened("<title x=1>T<p>");
  // A title that is never closed counts as no title.
  EXPECT_FALSE(htmlGetTitle(opened, out));
  CharBuilder attrTitle("<title lang=en>T</title>");
  EXPECT_TRUE(htmlGetTitle(attrTitle, out));
  EXPECT_EQ(str(out), "T");

  // Stripping and base removal edit the builder in place, so each works on its own copy and doc
  // stays intact.
  CharBuilder stripped(doc);
  htmlStripTags(stripped);
  // The title text stays, only the tags go. The quoted "1>2" must not end the p tag early, or 2">
  // would be left in the text.
  EXPECT_EQ(str(stripped), " The  title Hi there");
  CharBuilder noBase(doc);
  htmlRemoveBaseTags(noBase);
  EXPECT_EQ(str(noBase).find("<base"), std::string::npos);
  // The exact size shows that the base tag went and nothing around it did.
  EXPECT_EQ(str(noBase).size(), html.size() - std::string("<base target=x href=\"http://h/b/\">").size());
}

TEST(HtmlText, Skeleton) {
  struct Case {
    const char* html;
    const char* after;
    bool added;
  };
  const Case cases[] = {
      {"<p>x</p>", "<html><head></head><body><p>x</p></body></html>", true},
      {"<HTML><BODY>x</BODY></HTML>", "<html><head></head><body>x</BODY></HTML>", true},
      {"<html><head/>x</html>", "<html><head/>x</body></html>", true},
      {"<html><head></head><body>x</body></html>", "<html><head></head><body>x</body></html>", false},
      {"<html><head><title>t</title></head>x</html>", "<html><head><title>t</title></head><body>x</body></html>",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    CharBuilder html(c.html);
    // The result says whether anything was added: the document that is already complete returns
    // false and comes back unchanged.
    EXPECT_EQ(htmlEnsureSkeleton(html), c.added);
    EXPECT_EQ(str(html), c.after);
  }
}

TEST(HtmlText, CharsetMetaRewriting) {
  CharBuilder html(
      "<html><HEAD/><meta http-equiv='Content-Type' content='text/html; charset=x'>"
      "<meta http-equiv='Content-Type' content=''><meta name=a content=b></head><body/></html>");
  htmlRemoveCharsetMetaTags(html, nullptr);
  // Only the Content-Type meta that names a charset is removed; the one with empty content stays.
  EXPECT_EQ(str(html),
            "<html><HEAD/><meta http-equiv='Content-Type' content=''><meta name=a content=b></head><body/></html>");
  LinesLog log;
  log.setVerbose(true);
  EXPECT_TRUE(addCharsetMetaTag(html, "utf-8\"><script>", log));
  // Quotes and angle brackets are dropped from the charset name, leaving "utf-8script", so the
  // value cannot close its attribute or start a tag. The self-closed HEAD is opened to hold the
  // new meta.
  EXPECT_EQ(str(html),
            "<html><HEAD><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8script\">"
            "<meta http-equiv='Content-Type' content=''><meta name=a content=b></head><body/></body></html>");
  // The log keeps the name as it was passed in, before those characters are dropped.
  EXPECT_NE(log.lines.find("charset=utf-8\"><script>"), std::string::npos) << log.lines;
}

TEST(HtmlText, ConvertHtmlMatchesIconvAndParses) {
  const std::filesystem::path dir = ks::test::MakeTempDir("html_convert");
  // Two-byte and three-byte characters exercise the conversion, and &lt; must come through still
  // escaped.
  const std::string body = "<p>caf\xc3\xa9 \xe2\x82\xac 5 &lt; 6</p>";
  const std::string source = "<html><head><meta charset=\"utf-8\"><title>T</title></head><body>" + body + "</body></html>";
  struct Case {
    const char* target;
    const char* iconvName;
  };
  // UTF-16LE makes iconv write little-endian text without a byte order mark, so the utf-16 target
  // must have that form too.
  const Case cases[] = {{"windows-1252", "WINDOWS-1252"}, {"utf-16", "UTF-16LE"}, {"iso-8859-15", "ISO-8859-15"}};
  std::string py = "import html.parser, pathlib\nclass P(html.parser.HTMLParser):\n    pass\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ByteBuffer bytes;
    ASSERT_TRUE(bytes.append(source.data(), static_cast<std::uint32_t>(source.size())));
    CharBuilder from;
    LinesLog log;
    // Converts the buffer in place and reports the source charset through from; with no default
    // given, it has to come from the document.
    EXPECT_TRUE(convertHtml(bytes, c.target, nullptr, from, log));
    EXPECT_EQ(str(from), "utf-8");
    EXPECT_NE(log.lines.find("charsetIndicatedInHtml=utf-8"), std::string::npos) << log.lines;
    // The charset meta tag of the source goes; one naming the target comes
    // right after the head tag.
    const std::string expected = std::string("<html><head><META http-equiv=\"Content-Type\" content=\"text/html;charset=") +
                                 c.target + "\"><meta charset=\"utf-8\"><title>T</title></head><body>" + body +
                                 "</body></html>";
    const std::string name = c.target;
    ks::test::WriteFile(dir / (name + ".utf8"), expected);
    // The expected text is written as UTF-8 and converted by iconv, giving an independent
    // byte-for-byte reference. This is an assertion because the file it makes is read next.
    ASSERT_EQ(std::system(("cd '" + dir.string() + "' && iconv -f UTF-8 -t " + c.iconvName + " " + name + ".utf8 > " +
                           name + ".iconv")
                              .c_str()),
              0);
    EXPECT_EQ(str(bytes), ks::test::ReadFile(dir / (name + ".iconv")));
    ks::test::WriteFile(dir / (name + ".out"), str(bytes));
    // The script grows by one document per target and runs once after the loop. The strict decode
    // raises on bytes that are invalid in the target encoding, which makes the exit status
    // non-zero.
    py += "p = P()\np.feed(pathlib.Path('" + name + ".out').read_bytes().decode('" + c.iconvName + "'))\np.close()\n";
  }
  ks::test::WriteFile(dir / "parse.py", py);
  EXPECT_EQ(std::system(("cd '" + dir.string() + "' && python3 -W error parse.py").c_str()), 0);
}

TEST(HtmlText, ConvertHtmlWithoutADeclaredCharset) {
  ByteBuffer bytes;
  const std::string latin = "<p>caf\xe9</p>";
  ASSERT_TRUE(bytes.append(latin.data(), static_cast<std::uint32_t>(latin.size())));
  CharBuilder from;
  LinesLog log;
  EXPECT_TRUE(convertHtml(bytes, "utf-8", " ISO-8859-1 ", from, log));
  // The default is used trimmed and lowercased, while the log entry shows it exactly as given.
  EXPECT_EQ(str(from), "iso-8859-1");
  EXPECT_NE(log.lines.find("defaultFromCharset= ISO-8859-1 "), std::string::npos) << log.lines;
  // The E9 byte becomes C3 A9, and the bare fragment is wrapped in a full skeleton so that the
  // charset meta has a head to go into.
  EXPECT_EQ(str(bytes),
            "<html><head><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"></head><body><p>caf\xc3\xa9"
            "</p></body></html>");
  ByteBuffer plain;
  ASSERT_TRUE(plain.append("<p>x</p>", 8));
  LinesLog second;
  // With neither a declaration nor a default, utf-8 is assumed and the log says so. The even size
  // below only shows that the output is made of whole two-byte units.
  EXPECT_TRUE(convertHtml(plain, "utf-16", nullptr, from, second));
  EXPECT_NE(second.lines.find("info:Assuming the from charset is utf-8"), std::string::npos) << second.lines;
  EXPECT_EQ(plain.getSize() % 2, 0u);
  ByteBuffer bad;
  ASSERT_TRUE(bad.append("<p>x</p>", 8));
  LinesLog third;
  // A wide target that no table knows keeps the utf-8 text.
  EXPECT_TRUE(convertHtml(bad, "utf-16-nonesuch", nullptr, from, third));
}

TEST(HtmlText, Latin1ToUtf8) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Text that is already valid UTF-8 is left alone, so C3 A9 is not encoded twice. A lone C3 is
  // not valid UTF-8, so it is read as Latin-1 and becomes C3 83.
  const Case cases[] = {{"plain", "plain"}, {"caf\xe9", "caf\xc3\xa9"}, {"caf\xc3\xa9", "caf\xc3\xa9"},
                        {"\xc3", "\xc3\x83"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    ByteBuffer bytes;
    ASSERT_TRUE(bytes.append(c.in, static_cast<std::uint32_t>(std::strlen(c.in))));
    EXPECT_TRUE(htmlLatin1ToUtf8(bytes, nullptr));
    EXPECT_EQ(str(bytes), c.out);
  }
}
