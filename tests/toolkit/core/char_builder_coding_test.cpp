/*
 * Checks the CharBuilder coders for XML, HTML, percent encoding, JSON, base64 and hex, mail
 * encoded words and ISO-2022 runs, plus the free reference decoders beneath the HTML ones. Most
 * tests are tables: a row names an input, an operation and the expected text, and a loop applies
 * it to a fresh builder. Two tests compare against tables of Python results instead. The allocator
 * tests watch memory during in-place coding, and the encoded-word test swaps the process-wide
 * charset bridge and must put the old one back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "test_allocator.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/char_builder_coding.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"

namespace {

#include "data/coding_cases.inc"

std::string text(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

// The operations are lambdas without captures, which convert to this plain function pointer.
// Coders that return bool are cast to 1 or 0, so result is a count in some rows and a success flag
// in others.
struct CoderCase {
  const char* name;
  std::string start;
  std::uint32_t (*op)(CharBuilder&);  // the operation's count (1/0 for true/false)
  std::string expected;
  std::uint32_t result;
};

void runCases(const CoderCase* cases, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const CoderCase& c = cases[i];
    CharBuilder sb;
    sb.appendN(c.start.data(), std::uint32_t(c.start.size()));
    std::uint32_t r = c.op(sb);
    EXPECT_EQ(text(sb), c.expected) << c.name;
    EXPECT_EQ(r, c.result) << c.name;
  }
}

TEST(CharBuilderCoding, XmlEntities) {
  // The argument is a start offset: encoding "<a><b>" from 3 leaves the first tag alone.
  // decodeXmlBasic turns "&amp;lt;" into "&lt;" and stops there, so text that was encoded twice
  // loses one level only. encodeXmlKeepEntities counts the characters it escapes: in "&amp; &#38;
  // &divide; & x<y>" the three references stay, and the lone ampersand and both angle brackets
  // make 3.
  const CoderCase cases[] = {
      {"encode", "a<b>&c", [](CharBuilder& s) { return std::uint32_t(s.encodeXmlEntities(0)); }, "a&lt;b&gt;&amp;c", 1},
      {"encode from", "<a><b>", [](CharBuilder& s) { return std::uint32_t(s.encodeXmlEntities(3)); }, "<a>&lt;b&gt;", 1},
      {"encode nothing", "plain", [](CharBuilder& s) { return std::uint32_t(s.encodeXmlEntities(0)); }, "plain", 1},
      {"decode", "&amp;&lt;&gt;&quot;&apos;&x;", [](CharBuilder& s) { return s.decodeXmlEntities(0); }, "&<>\"'&x;", 5},
      {"decode from", "&lt;&lt;", [](CharBuilder& s) { return s.decodeXmlEntities(4); }, "&lt;<", 1},
      {"decode past end", "&lt;", [](CharBuilder& s) { return s.decodeXmlEntities(4); }, "&lt;", 0},
      {"decode cut entity", "a&am", [](CharBuilder& s) { return s.decodeXmlEntities(0); }, "a&am", 0},
      {"basic", "&amp;lt;&lt;&quot;", [](CharBuilder& s) { return s.decodeXmlBasic(); }, "&lt;<&quot;", 2},
      {"keep entities", "&amp; &#38; &divide; & x<y>",
       [](CharBuilder& s) { return s.encodeXmlKeepEntities(); }, "&amp; &#38; &divide; &amp; x&lt;y&gt;", 3},
      {"keep: free first letter", "&Eacute;&eacute;&ccedil;&aMP;",
       [](CharBuilder& s) { return s.encodeXmlKeepEntities(); }, "&Eacute;&eacute;&ccedil;&amp;aMP;", 1},
      {"keep: name without ;", "&amp x", [](CharBuilder& s) { return s.encodeXmlKeepEntities(); }, "&amp;amp x", 1},
      {"keep: nothing", "abc", [](CharBuilder& s) { return s.encodeXmlKeepEntities(); }, "abc", 0},
  };
  runCases(cases, std::size(cases));
}

TEST(CharBuilderCoding, XmlWriter) {
  // appendXmlText escapes "a<b" but wraps the text in CDATA when a line feed or tab occurs along
  // with markup. A "]]>" in the text would end the section early, so it is cut after "]]": the
  // first section closes there and a second one starts with ">".
  struct Case {
    const char* name;
    void (*op)(CharBuilder&);
    std::string expected;
  } cases[] = {
      {"escaped", [](CharBuilder& s) { s.appendXmlEscaped("<a href=\"x\">'&'"); },
       "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;"},
      {"escapedN", [](CharBuilder& s) { s.appendXmlEscapedN("a&bc", 2); }, "a&amp;"},
      {"escaped long", [](CharBuilder& s) { s.appendXmlEscaped(std::string(600, '<').c_str()); },
       [] { std::string r; for (int i = 0; i < 600; ++i) r += "&lt;"; return r; }()},
      {"text plain", [](CharBuilder& s) { s.appendXmlText("a<b"); }, "a&lt;b"},
      {"text cdata", [](CharBuilder& s) { s.appendXmlText("a\n<b"); }, "<![CDATA[a\n<b]]>"},
      {"text cdata tab", [](CharBuilder& s) { s.appendXmlText("\t&"); }, "<![CDATA[\t&]]>"},
      {"text cdata close inside", [](CharBuilder& s) { s.appendXmlText("x\n]]>y"); },
       "<![CDATA[x\n]]]]><![CDATA[>y]]>"},
      {"end tag", [](CharBuilder& s) { s.appendXmlEndTag("item"); }, "</item>\n"},
      {"element arrays empty", [](CharBuilder& s) {
         // A null name drops the whole pair, so the value "2" does not appear in the element.
         const char* names[] = {"a", nullptr, "c"};
         const char* values[] = {"1", "2", "&amp;"};
         // Null content gives the self-closing form. The value "&amp;" is written as it stands and
         // does not become "&amp;amp;"; the content in the next row keeps its entity too, while
         // its "<" is escaped.
         s.appendXmlElementArrays("e", nullptr, 3, names, values);
       }, "<e a=\"1\" c=\"&amp;\" />"},
      {"element arrays content", [](CharBuilder& s) { s.appendXmlElementArrays("e", "a<b &amp;", 0, nullptr, nullptr); },
       "<e>a&lt;b &amp;</e>"},
  };
  for (const Case& c : cases) {
    CharBuilder sb;
    c.op(sb);
    EXPECT_EQ(text(sb), c.expected) << c.name;
  }
}

TEST(CharBuilderCoding, HtmlEntities) {
  // Encoding reads single Windows-1252 bytes, so 0x80 becomes "&euro;", while 0x81, 0x8E and 0xA0
  // pass through unchanged. Decoding writes UTF-8, and "&nbsp;" becomes an ordinary blank.
  // "&#150;" is taken as a Windows-1252 code and gives the en dash, not U+0096, and "&#300;" is
  // left alone. The doubly encoded "&amp;amp;" collapses to a single "&", unlike with
  // decodeXmlBasic. The return value reports success, so it is 1 even for "&bogus;".
  const CoderCase cases[] = {
      {"basic", "<a href=\"&\">", [](CharBuilder& s) { s.encodeHtmlBasic(); return 0u; },
       "&lt;a href=&quot;&amp;&quot;&gt;", 0},
      {"encode", "\xE9\xA0\x80\x81'\xD7\xF7\xFF", [](CharBuilder& s) { return std::uint32_t(s.encodeHtmlEntities()); },
       "&eacute;\xA0&euro;\x81&apos;&times;&divide;&yuml;", 1},
      {"encode 128-159", "\x8A\x8C\x99\x9C\x9F\x8E",
       [](CharBuilder& s) { return std::uint32_t(s.encodeHtmlEntities()); }, "&Scaron;&OElig;&trade;&oelig;&Yuml;\x8E",
       1},
      {"decode eacute", "&eacute;", [](CharBuilder& s) { return std::uint32_t(s.decodeHtmlEntities()); }, "\xC3\xA9", 1},
      {"decode nbsp", "a&nbsp;b", [](CharBuilder& s) { return std::uint32_t(s.decodeHtmlEntities()); }, "a b", 1},
      {"decode dec 233", "&#233;", [](CharBuilder& s) { return std::uint32_t(s.decodeHtmlEntities()); }, "\xC3\xA9", 1},
      {"decode hex E9", "&#xE9;", [](CharBuilder& s) { return std::uint32_t(s.decodeHtmlEntities()); }, "\xC3\xA9", 1},
      {"decode hex 00E9", "&#x00E9;", [](CharBuilder& s) { return std::uint32_t(s.decodeHtmlEntities()); }, "\xC3\xA9",
       1},
      {"decode euro hex", "&#x20AC;", [](CharBuilder& s) { return std::uint32_t(s.decodeHtmlEntities()); },
       "\xE2\x82\xAC", 1},
      {"decode four-digit unit", "&#x4E2D;", [](CharBuilder& s) { return std::uint32_t(s.decodeHtmlEntities()); },
       "\xE4\xB8\xAD", 1},
      {"decode dec 255", "&#255;", [](CharBuilder& s) { return std::uint32_t(s.decodeHtmlEntities()); }, "\xC3\xBF", 1},
      {"decode dec 150 as cp1252", "&#150;", [](CharBuilder& s) { return std::uint32_t(s.decodeHtmlEntities()); },
       "\xE2\x80\x93", 1},
      {"decode dec out of range", "&#300;x", [](CharBuilder& s) { return std::uint32_t(s.decodeHtmlEntities()); },
       "&#300;x", 1},
      {"decode keeps byte after digits", "&#65x", [](CharBuilder& s) { return std::uint32_t(s.decodeHtmlEntities()); },
       "Ax", 1},
      {"decode named", "&trade;&mdash;&bull;&thinsp;&amp;amp;",
       [](CharBuilder& s) { return std::uint32_t(s.decodeHtmlEntities()); }, "\xE2\x84\xA2\xE2\x80\x94\xE2\x80\xA2 &",
       1},
      {"decode unknown", "&bogus; & x", [](CharBuilder& s) { return std::uint32_t(s.decodeHtmlEntities()); },
       "&bogus; & x", 1},
      {"ansi eacute", "&eacute;", [](CharBuilder& s) { return std::uint32_t(s.decodeHtmlEntitiesAnsi()); }, "\xE9", 1},
      {"ansi refs", "&#xE9;&#128;&euro;", [](CharBuilder& s) { return std::uint32_t(s.decodeHtmlEntitiesAnsi()); },
       "\xE9\x80\x80", 1},
      {"cp1252 low", "a--b", [](CharBuilder& s) { return s.replaceStrWithCp1252("--", '+'); }, "a+b", 1},
      {"cp1252 high", "x&trade;", [](CharBuilder& s) { return s.replaceStrWithCp1252("&trade;", 153); },
       "x\xE2\x84\xA2", 1},
      {"cp1252 unassigned", "..", [](CharBuilder& s) { return s.replaceStrWithCp1252("..", 0x81); }, "\xC2\x81", 1},
      {"cp1252 too big", "ab", [](CharBuilder& s) { return s.replaceStrWithCp1252("ab", 256); }, "ab", 0},
  };
  // The replaceStrWithCp1252 rows take a Windows-1252 code and insert its UTF-8 form: 153 is 0x99,
  // the trade mark sign, written as E2 84 A2. The unassigned 0x81 becomes U+0081, written as C2
  // 81, and 256 does not fit in one byte, so nothing is replaced and the count is 0.
  runCases(cases, std::size(cases));
}

TEST(CharBuilderCoding, ReferenceDecodersStayInsideTheText) {
  // A reference may end at the end of the text without its semicolon, as in "&#x41". Zero,
  // surrogate halves and decimal references of four digits are copied through undecoded. Two rows
  // show stricter limits: the four-byte text "&#x4" produces no output at all, though "a&#x4" is
  // copied, and the decimal decoder stops at a NUL, so "&#66;" after it is lost even though the
  // length includes it.
  const struct {
    const char* name;
    std::uint32_t (*decode)(const char*, std::uint32_t, CharBuilder&);
    std::string in;
    std::string out;
    std::uint32_t count;
  } cases[] = {
      {"hex at end", decodeHexCharRefs, "&#x41", "A", 1},
      {"hex five-byte tail", decodeHexCharRefs, "a&#x41;", "aA", 1},
      {"hex short", decodeHexCharRefs, "a&#x4", "a&#x4", 0},
      {"hex text too short copies nothing", decodeHexCharRefs, "&#x4", "", 0},
      {"hex zero value", decodeHexCharRefs, "&#x0000;", "&#x0000;", 0},
      {"hex surrogate half", decodeHexCharRefs, "&#xD800;", "&#xD800;", 0},
      {"dec at end", decodeDecCharRefs, "&#65", "A", 1},
      {"dec four digits", decodeDecCharRefs, "&#0065;", "&#0065;", 0},
      {"dec stops at NUL", decodeDecCharRefs, std::string("&#65;\0&#66;", 11), "A", 1},
      {"ansi hex", decodeHexCharRefsAnsi, "&#xE9;", "\xE9", 1},
      {"ansi dec", decodeDecCharRefsAnsi, "&#233;x", "\xE9x", 1},
  };
  for (const auto& c : cases) {
    // An exact-size copy, so that a read past the end is caught.
    std::unique_ptr<char[]> bytes(new char[c.in.size()]);
    // The terminator that std::string keeps behind its text is left out of the copy, since it
    // would hide a one-byte overrun.
    std::memcpy(bytes.get(), c.in.data(), c.in.size());
    CharBuilder out;
    EXPECT_EQ(c.decode(bytes.get(), std::uint32_t(c.in.size()), out), c.count) << c.name;
    EXPECT_EQ(text(out), c.out) << c.name;
  }
}

TEST(CharBuilderCoding, Cp1252TableMatchesPublishedMapping) {
  // Codes from 0x80 to 0x9F need the table, as 0x80 gives U+20AC. The unassigned codes among them,
  // such as 0x81 and 0x9D, map to themselves, and so do the tested codes outside that range.
  const struct {
    unsigned char code;
    std::uint32_t cp;
  } cases[] = {{0x80, 0x20AC}, {0x81, 0x81}, {0x83, 0x0192}, {0x8D, 0x8D}, {0x8F, 0x8F}, {0x90, 0x90},
               {0x95, 0x2022}, {0x9D, 0x9D}, {0x9F, 0x0178}, {0xA0, 0xA0}, {0xFF, 0xFF}, {0x41, 0x41}};
  for (const auto& c : cases) EXPECT_EQ(cp1252ToCodePoint(c.code), c.cp) << int(c.code);
}

TEST(CharBuilderCoding, PercentEncodingEdges) {
  // The coders differ in what they let through. urlEncodeForm turns blanks into "+" but keeps "="
  // and "&", so it suits a complete form body, whereas urlEncodeFormValue escapes both as %3D and
  // %26. urlEncodePath keeps "/" and ":", yet in the bytes C3 2F the slash counts as the
  // continuation that C3 announces and comes out as %2F.
  const CoderCase cases[] = {
      {"path", "/a b:\xC3\xA9", [](CharBuilder& s) { return std::uint32_t(s.urlEncodePath()); }, "/a%20b:%C3%A9", 1},
      {"form", "a b=c&d", [](CharBuilder& s) { return std::uint32_t(s.urlEncodeForm()); }, "a+b=c&d", 1},
      {"form blank only", "a b", [](CharBuilder& s) { return std::uint32_t(s.urlEncodeForm()); }, "a+b", 1},
      {"form value", "a b=c&d", [](CharBuilder& s) { return std::uint32_t(s.urlEncodeFormValue()); }, "a+b%3Dc%26d", 1},
      {"unreserved", "a/b~", [](CharBuilder& s) { return std::uint32_t(s.urlEncodeUnreserved()); }, "a%2Fb~", 1},
      {"uri", "a@b#c", [](CharBuilder& s) { return std::uint32_t(s.urlEncodeUri()); }, "a@b%23c", 1},
      {"path query", "/p?a=1&b", [](CharBuilder& s) { return std::uint32_t(s.urlEncodePathQuery()); }, "/p?a=1&b", 1},
      // A lead byte takes its announced continuation bytes along, whatever they are.
      {"unit takes next bytes", "\xC3/a", [](CharBuilder& s) { return std::uint32_t(s.urlEncodePath()); }, "%C3%2Fa", 1},
      // A unit cut off by the end stops at the end.
      {"truncated unit at end", "a\xF0\x9F", [](CharBuilder& s) { return std::uint32_t(s.urlEncodePath()); },
       "a%F0%9F", 1},
      {"lone lead at end", "a\xE4", [](CharBuilder& s) { return std::uint32_t(s.urlEncodeUnreserved()); }, "a%E4", 1},
      {"empty", "", [](CharBuilder& s) { return std::uint32_t(s.urlEncodeForm()); }, "", 1},
  };
  runCases(cases, std::size(cases));
}

TEST(CharBuilderCoding, PercentEncodingAgreesWithPython) {
  // Runs parallel to names below: an operation is found by the position of its name, so both lists
  // must keep the same order.
  bool (CharBuilder::*ops[])() = {&CharBuilder::urlEncodePath,       &CharBuilder::urlEncodeUri,
                                  &CharBuilder::urlEncodePathQuery,  &CharBuilder::urlEncodeUnreserved,
                                  &CharBuilder::urlEncodeFormValue,  &CharBuilder::urlEncodeForm};
  const char* names[] = {"urlEncodePath",       "urlEncodeUri",       "urlEncodePathQuery",
                         "urlEncodeUnreserved", "urlEncodeFormValue", "urlEncodeForm"};
  for (const PercentCase& c : kPythonPercentCases) {
    // The search ends only at a match, so the op of a PercentCase has to be one of the names
    // listed above.
    int op = 0;
    while (std::string(names[op]) != c.op) ++op;
    CharBuilder sb(c.in);
    ASSERT_TRUE((sb.*ops[op])()) << c.op;
    EXPECT_EQ(text(sb), c.out) << c.op << " of " << c.in;
  }
}

TEST(CharBuilderCoding, CodersWithNothingToDoKeepTheirBlock) {
  bool (CharBuilder::*ops[])() = {&CharBuilder::urlEncodePath, &CharBuilder::urlEncodeForm, &CharBuilder::jsonEscape};
  for (auto op : ops) {
    CharBuilder sb;
    sb.append(std::string(120, 'a').c_str());
    const char* before = sb.getString();
    std::uint32_t capacity = sb.getCapacity();
    // Created after the builder has its block, so that the count covers the coder call alone.
    ks::test::TestAllocator allocator;
    EXPECT_TRUE((sb.*op)());
    EXPECT_EQ(sb.getString(), before);
    EXPECT_EQ(sb.getCapacity(), capacity);
    EXPECT_EQ(allocator.allocations(), 0);
  }
}

TEST(CharBuilderCoding, InPlaceCodersSizeExactlyAndFailCleanly) {
  bool (CharBuilder::*ops[])() = {&CharBuilder::urlEncodePath, &CharBuilder::jsonEscape};
  for (auto op : ops) {
    {
      CharBuilder sb("a b\"");
      ks::test::TestAllocator allocator;
      // The refused allocation must leave the old text whole, so a coder has to get its new block
      // before it changes anything.
      allocator.failNext(1);
      EXPECT_FALSE((sb.*op)());
      EXPECT_EQ(text(sb), "a b\"");
    }
    CharBuilder sb("a b\"");
    ASSERT_TRUE((sb.*op)());
    // The block is sized from the exact result plus four bytes. For jsonEscape the four characters
    // grow to five with the added backslash, which makes the capacity 9.
    EXPECT_EQ(sb.getCapacity(), sb.getSize() + 4);
  }
}

TEST(CharBuilderCoding, SecureBuilderWipesTheOldText) {
  // Declared outside the inner block so that it outlives the builder, whose last block is then
  // also released before the check.
  ks::test::TestAllocator allocator;
  {
    CharBuilder sb;
    // Set before the text arrives, so that blocks given up while appending are covered too.
    sb.setSecure(true);
    sb.append((std::string(100, 'k') + "secret word").c_str());
    // Encoding turns the blank into %20, so from here on the live text no longer contains "secret
    // word", and a hit could come only from a block released with the old text in it.
    ASSERT_TRUE(sb.urlEncodePath());
    ASSERT_TRUE(sb.jsonEscape());
  }
  EXPECT_FALSE(allocator.releasedAnyContaining("secret word"));
}

TEST(CharBuilderCoding, JsonEscapeAndUnescape) {
  const CoderCase cases[] = {
      {"control 01", "\x01", [](CharBuilder& s) { return std::uint32_t(s.jsonEscape()); }, "\\u0001", 1},
      {"tab", "\t", [](CharBuilder& s) { return std::uint32_t(s.jsonEscape()); }, "\\t", 1},
      {"slash and DEL stay", "/\x7F", [](CharBuilder& s) { return std::uint32_t(s.jsonEscape()); }, "/\x7F", 1},
      {"quote backslash", "\"\\\b\f\n\r\x1F", [](CharBuilder& s) { return std::uint32_t(s.jsonEscape()); },
       "\\\"\\\\\\b\\f\\n\\r\\u001F", 1},
      {"utf-8 unchanged", "\xC3\xA9", [](CharBuilder& s) { return std::uint32_t(s.jsonEscape()); }, "\xC3\xA9", 1},
      // A quote after a broken lead byte is still escaped.
      {"quote after lead byte", "\xC3\"", [](CharBuilder& s) { return std::uint32_t(s.jsonEscape()); }, "\xC3\\\"", 1},
      {"truncated unit at end", "a\xF0", [](CharBuilder& s) { return std::uint32_t(s.jsonEscape()); }, "a\xF0", 1},
  };
  runCases(cases, std::size(cases));

  const struct {
    const char* name;
    std::string in;
    std::string out;
  } unescapes[] = {
      {"u00E9", "\\u00E9", "\xC3\xA9"},
      {"simple", "a\\\"\\\\\\/\\n\\r\\t\\f\\b", "a\"\\/\n\r\t\f\b"},
      {"unknown escape dropped", "a\\xb", "ab"},
      {"surrogates one by one", "\\uD83D\\uDE00", "\xED\xA0\xBD\xED\xB8\x80"},
      {"short u", "a\\u12", "a12"},
      {"u last", "a\\u", "a"},
      {"backslash last", "ab\\", "ab"},
      {"not hex", "\\uZZZZ!", "ZZZZ!"},
      {"long", std::string(500, 'x') + "\\n", std::string(500, 'x') + "\n"},
  };
  for (const auto& c : unescapes) {
    CharBuilder out;
    EXPECT_TRUE(CharBuilder::jsonUnescape(c.in.data(), std::uint32_t(c.in.size()), out)) << c.name;
    EXPECT_EQ(text(out), c.out) << c.name;
  }
}

TEST(CharBuilderCoding, JsonAgreesWithPython) {
  for (const JsonCase& c : kPythonJsonCases) {
    CharBuilder sb(c.text);
    ASSERT_TRUE(sb.jsonEscape());
    EXPECT_EQ(text(sb), c.escaped) << c.text;
    // Both spellings have to decode to the same text. Because jsonUnescape does not join surrogate
    // pairs, a table text with a character above U+FFFF would not come back from a form that
    // spells it as such a pair.
    for (const char* form : {c.escaped, c.asciiEscaped}) {
      CharBuilder back;
      ASSERT_TRUE(CharBuilder::jsonUnescape(form, std::uint32_t(std::strlen(form)), back));
      EXPECT_EQ(text(back), c.text) << form;
    }
  }
}

TEST(CharBuilderCoding, JsonStringMember) {
  CharBuilder sb("{");
  // The flag puts a comma before the member, so it is false for the first one and true for the
  // second. A null value is written as an empty string. The braces are left to the caller.
  EXPECT_TRUE(sb.appendJsonStringMember(false, "a", "x\"y"));
  EXPECT_TRUE(sb.appendJsonStringMember(true, "b", nullptr));
  EXPECT_EQ(text(sb), "{\"a\":\"x\\\"y\",\"b\":\"\"");
}


TEST(CharBuilderCoding, BinaryEncodings) {
  // Lengths of one, two and three bytes cover both paddings and none. The last row contains a zero
  // byte and needs both "/" and "+" in its base64 text.
  const struct {
    std::string bytes;
    const char* base64;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xFF\x00\xFE\x01", 4), "/wD+AQ=="}};
  for (const auto& c : cases) {
    CharBuilder sb("x");
    EXPECT_TRUE(sb.appendBase64(c.bytes.data(), std::uint32_t(c.bytes.size())));
    EXPECT_EQ(text(sb), std::string("x") + c.base64);
    CharBuilder enc(c.base64);
    ByteBuffer out;
    EXPECT_TRUE(enc.decodeBinary("base64", out, nullptr)) << c.base64;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), c.bytes) << c.base64;
  }
  CharBuilder hex("C3A9");
  ByteBuffer out;
  EXPECT_TRUE(hex.decodeBinary("hex", out, nullptr));
  EXPECT_EQ(out.getSize(), 2u);
  RecordingLog log;
  EXPECT_FALSE(hex.decodeBinary("rot13", out, &log));
  EXPECT_EQ(log.lines, "error:Unrecognized binary encoding|binaryEncodingName=rot13|");
}

// A stand-in word decoder that records each pass.
std::string g_passes;
// Its answer to a "?B?" text itself contains "?Q?", which is what provokes the second pass; other
// input gives "decoded".
bool recordingWords(const char* text, std::uint32_t n, CharBuilder& out) {
  std::string t(text, n);
  g_passes += t + "|";
  if (t.find("?B?") != std::string::npos) return out.setString("after B ?Q?x");
  return out.setString("decoded");
}

TEST(CharBuilderCoding, EncodedWordsRunBThenQ) {
  // Takes the builtin functions for the conversions and puts recordingWords in the place of the
  // word decoder.
  CharsetBridge bridge = {builtinConvertCodePage, builtinCodePageForName, builtinEncodingId,
                          builtinEncodeBytes,     builtinDecodeText,      recordingWords,
                          nullptr,                nullptr,                nullptr};
  const CharsetBridge* previous = registerCharsetBridge(&bridge);
  const struct {
    // In the first row the B pass returns "after B ?Q?x", and the Q pass then runs on that result,
    // not on the original text. The lower-case "?q?" is recognised as well. Text without either
    // marker does not reach the decoder, so passes stays empty.
    const char* in;
    std::string out;
    std::string passes;
  } cases[] = {
      {"=?utf-8?B?abc?=", "decoded", "=?utf-8?B?abc?=|after B ?Q?x|"},
      {"=?utf-8?q?abc?=", "decoded", "=?utf-8?q?abc?=|"},
      {"no question mark", "no question mark", ""},
      {"what?", "what?", ""},
  };
  for (const auto& c : cases) {
    g_passes.clear();
    CharBuilder sb(c.in);
    EXPECT_TRUE(sb.decodeEncodedWords(nullptr));
    EXPECT_EQ(text(sb), c.out) << c.in;
    EXPECT_EQ(g_passes, c.passes) << c.in;
  }
  // The registered bridge is a local variable, so its pointer must not stay registered after the
  // test returns.
  registerCharsetBridge(previous);
  // Without a registered decoder the text stays as it is.
  CharBuilder sb("=?utf-8?B?abc?=");
  EXPECT_TRUE(sb.decodeEncodedWords(nullptr));
  EXPECT_EQ(text(sb), "=?utf-8?B?abc?=");
}

TEST(CharBuilderCoding, Iso2022Runs) {
  // A run opens with ESC $B and closes with ESC ( and one more letter; the second run shows that a
  // lower-case b closes it too.
  const std::string run1 = "\x1B$Bab\x1B(B", run2 = "\x1B$Bcd\x1B(b";
  const std::string original = "x" + run1 + "y" + run2 + "z";
  CharBuilder sb(original.c_str());
  CharBuilderArray list;
  // Each run moves into the list and leaves a placeholder numbered from 1, so VX_ISO2022_1 stands
  // for the element at index 0. restoreIso2022 needs the same list in the same order.
  ASSERT_TRUE(sb.protectIso2022(list));
  EXPECT_EQ(text(sb), "xVX_ISO2022_1yVX_ISO2022_2z");
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(text(*list.sbAt(0)), run1);
  EXPECT_EQ(text(*list.sbAt(1)), run2);
  ASSERT_TRUE(sb.restoreIso2022(list));
  EXPECT_EQ(text(sb), original);
  // Restoring does not take the builders out of the list, so they are deleted here by hand.
  for (int i = 0; i < list.size(); ++i) CharBuilder::deleteObject(list.sbAt(i));

  CharBuilder plain("a $B (B");
  CharBuilderArray none;
  EXPECT_TRUE(plain.protectIso2022(none));
  EXPECT_EQ(text(plain), "a $B (B");
  EXPECT_EQ(none.size(), 0);

  // A run without a closing sequence extends to the end of the text and is saved whole.
  CharBuilder open(("a" + std::string("\x1B$Bxyz")).c_str());
  CharBuilderArray one;
  EXPECT_TRUE(open.protectIso2022(one));
  EXPECT_EQ(text(open), "aVX_ISO2022_1");
  ASSERT_EQ(one.size(), 1);
  EXPECT_EQ(text(*one.sbAt(0)), "\x1B$Bxyz");
  CharBuilder::deleteObject(one.sbAt(0));
}

}  // namespace
