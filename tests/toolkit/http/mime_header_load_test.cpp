#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/toolkit/http/mime_peer_helpers.h"
#include "toolkit/core/context_log.h"
#include "toolkit/http/content_type.h"
#include "toolkit/http/mime_header.h"
#include "toolkit/text/charset_names.h"

namespace {

using http_test::Fields;
using http_test::fieldsOf;

std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

std::string logText(VexmoorLog& log) {
  CharBuilder text;
  log.getText(text);
  return str(text);
}

// The process ANSI code page for the code-page tests.
class AnsiCodePage {
 public:
  explicit AnsiCodePage(const char* page) { setenv("KEYSTONE_ACP", page, 1); }
  ~AnsiCodePage() { setenv("KEYSTONE_ACP", "1252", 1); }
};

struct LoadCase {
  const char* text;
  const char* marker;
  Fields fields;
  const char* info;  // an information line the load must log, or null
};

TEST(MimeHeaderLoad, EndsOfHeaderLinesAndNames) {
  const char* const kLfCrLf = "Found LFCRLF to terminate MIME header, but not CRLFCRLF.";
  const char* const kCrLfCr = "Found CRLFCR to terminate MIME header, but not CRLFCRLF.";
  const char* const kLfLf = "Found LFLF to terminate MIME header, but not CRLFCRLF.";
  const LoadCase cases[] = {
      {"A: 1\r\nB: 2\r\n\r\nC: body", nullptr, {{"A", "1"}, {"B", "2"}}, nullptr},
      {"A: 1\nB: 2\r\n\r\nC: body", nullptr, {{"A", "1"}, {"B", "2"}}, nullptr},
      {"\r\n\r\nA: 1", nullptr, {}, nullptr},
      {"A: 1\n\r\nB: 2", nullptr, {{"A", "1"}}, kLfCrLf},
      {"A: 1\nB: 2\n\nC: 3\n\r\nD: 4", nullptr, {{"A", "1"}, {"B", "2"}}, kLfCrLf},
      {"A: 1\r\n\rB: 2", nullptr, {{"A", "1"}}, kCrLfCr},
      {"A: 1\nB: 2\n\nC: 3", nullptr, {{"A", "1"}, {"B", "2"}}, kLfLf},
      {"A: 1\r\nB: 2", nullptr, {{"A", "1"}, {"B", "2"}}, nullptr},
      {"A: 1\rB: 2\r", nullptr, {{"A", "1"}, {"B", "2"}}, nullptr},
      // Lone CRs that make a blank line once the line ends are made CR LF.
      {"A: 1\r\rB: 2", nullptr, {{"A", "1"}}, nullptr},
      {"A: 1\r\n--end\r\nB: 2", "\r\n--end", {{"A", "1"}}, nullptr},
      {"Subject: a\r\n b\r\n\r\n", nullptr, {{"Subject", "a b"}}, nullptr},
      {"Subject: a\r\n\tb\r\n  c\r\nX: 1\r\n\r\n", nullptr, {{"Subject", "a\tb  c"}, {"X", "1"}}, nullptr},
      {"From someone@example.com Mon Jan  1 00:00:00 2024\r\nFrom: a@example.com\r\n\r\n",
       nullptr,
       {{"From", "a@example.com"}},
       nullptr},
      {"Content-Type: text/plain\r\nX: 1\r\nContent-Type: text/html\r\nReceived: a\r\nReceived: b\r\n\r\n",
       nullptr,
       {{"Content-Type", "text/html"}, {"X", "1"}, {"Received", "a"}, {"Received", "b"}},
       nullptr},
      // A later empty Content-Type removes the earlier one.
      {"Content-Type: text/plain\r\nX: 1\r\nContent-Type:\r\n\r\n", nullptr, {{"X", "1"}}, nullptr},
      {"My Field: 1\r\n<X>: 2\r\n\"Q\": 3\r\nIt's: 4\r\n\r\n",
       nullptr,
       {{"My-Field", "1"}, {"-X-", "2"}, {"-Q-", "3"}, {"It-s", "4"}},
       nullptr},
      {"X-Empty:\r\nY: 1\r\n\r\n", nullptr, {{"X-Empty", ""}, {"Y", "1"}}, nullptr},
      {"A: 1\r\nno colon here\r\nB: 2\r\n\r\n", nullptr, {{"A", "1"}, {"B", "2"}}, nullptr},
      {"Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n", nullptr, {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}, nullptr},
      {"", nullptr, {}, nullptr},
  };
  for (const LoadCase& c : cases) {
    VexmoorLog log;
    MimeHeader h;
    h.m_options.m_httpHeader = true;
    h.loadMimeHeaderText(c.text, c.marker, 0, CharBuilder(), &log);
    EXPECT_EQ(fieldsOf(h), c.fields) << c.text;
    const std::string t = logText(log);
    for (const char* line : {kLfCrLf, kCrLfCr, kLfLf}) {
      const bool logged = t.find(line) != std::string::npos;
      EXPECT_EQ(logged, c.info == line) << c.text << "\n" << t;
    }
  }
}

TEST(MimeHeaderLoad, NullTextEmptiesTheHeader) {
  MimeHeader h;
  h.loadMimeHeaderText("A: 1\r\n\r\n", nullptr, 0, CharBuilder(), nullptr);
  ASSERT_EQ(h.numFields(), 1);
  h.loadMimeHeaderText(nullptr, nullptr, 0, CharBuilder(), nullptr);
  EXPECT_EQ(h.numFields(), 0);
  EXPECT_EQ(h.getCodePage(), 0);
}

TEST(MimeHeaderLoad, ContentTypeIsParsedIntoTheLinkedObjects) {
  ContentType ct;
  CharsetSpec charset;
  MimeHeader h;
  h.m_options.m_contentType = &ct;
  h.m_options.m_charset = &charset;
  h.loadMimeHeaderText(
      "Content-Type: text/plain; charset=us-ascii\r\nContent-Type: multipart/mixed;\r\n "
      "boundary=\"b 1\"; charset=utf-8\r\n\r\n",
      nullptr, 0, CharBuilder(), nullptr);
  ASSERT_EQ(h.numFields(), 1);
  EXPECT_EQ(str(ct.m_mediaType), "multipart/mixed");
  EXPECT_EQ(str(ct.m_boundary), "b 1");
  EXPECT_EQ(charset.getCodePage(), 65001);
  CharBuilder value;
  h.getFieldValue("content-type", value);
  EXPECT_EQ(str(value), "multipart/mixed; boundary=\"b 1\"; charset=utf-8");
}

struct CodePageCase {
  const char* what;
  const char* text;
  const char* ansi;
  std::int32_t known;
  const char* clue;
  std::int32_t codePage;
  const char* field;
  const char* value;
};

TEST(MimeHeaderLoad, CodePageDetection) {
  const CodePageCase cases[] = {
      {"7-bit", "Subject: hello\r\n\r\n", "1252", 0, "", 0, "Subject", "hello"},
      {"valid utf-8", "Subject: caf\xC3\xA9\r\n\r\n", "1252", 0, "", 65001, "Subject", "caf\xC3\xA9"},
      {"valid utf-8 before any name", "Content-Type: text/plain; charset=windows-1251\r\nSubject: caf\xC3\xA9\r\n\r\n",
       "1252", 0, "", 65001, "Subject", "caf\xC3\xA9"},
      {"latin-1 bytes", "Subject: caf\xE9\r\n\r\n", "1252", 0, "", 1252, "Subject", "caf\xC3\xA9"},
      {"windows-1251 named",
       "Content-Type: text/plain; charset=windows-1251\r\nSubject: \xCF\xF0\xE8\xE2\xE5\xF2\r\n\r\n", "1252", 0, "",
       1251, "Subject", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"windows-1251 unnamed, ANSI 1252", "Subject: \xCF\xF0\xE8\xE2\xE5\xF2\r\n\r\n", "1252", 0, "", 1252, "Subject",
       "\xC3\x8F\xC3\xB0\xC3\xA8\xC3\xA2\xC3\xA5\xC3\xB2"},
      {"windows-1251 unnamed, ANSI 1251", "Subject: \xCF\xF0\xE8\xE2\xE5\xF2\r\n\r\n", "1251", 0, "", 1251, "Subject",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"shift_jis named", "Content-Type: text/plain; charset=Shift_JIS\r\nSubject: \x93\xFA\x96\x7B\r\n\r\n", "1252", 0,
       "", 932, "Subject", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"shift_jis unnamed", "Subject: \x93\xFA\x96\x7B\r\n\r\n", "1252", 0, "", 1252, "Subject",
       "\xE2\x80\x9C\xC3\xBA\xE2\x80\x93{"},
      {"iso-2022-jp escape", "Subject: \x1b$B$3$s$K$A$O\x1b(B\r\n\r\n", "1252", 0, "", 65001, "Subject",
       "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF"},
      {"iso-2022-jp escape in a word's header", "Subject: =?iso-2022-jp?B?GyRCJCIbKEI=?= \x1b$B$3\x1b(B\r\n\r\n",
       "1252", 0, "", 65001, "Subject", "\xE3\x81\x82 \xE3\x81\x93"},
      {"charset name only in the body", "Subject: \xB1\r\n\r\nContent-Type: text/plain; charset=ISO-8859-2\r\n\r\n",
       "1252", 0, "", 28592, "Subject", "\xC4\x85"},
      {"windows-1252 named in the body", "Subject: caf\xE9\r\n\r\n<meta charset=\"windows-1252\">", "1251", 0, "", 1252,
       "Subject", "caf\xC3\xA9"},
      {"iso-8859 digit in the header", "X-Charset: iso-8859-5\r\nSubject: \xBF\r\n\r\n", "1252", 0, "", 28595,
       "Subject", "\xD0\x9F"},
      {"koi8-r", "X-Charset: koi8-r\r\nSubject: \xF0\r\n\r\n", "1252", 0, "", 20866, "Subject", "\xD0\x9F"},
      {"known code page", "Subject: \xCF\r\n\r\n", "1252", 1251, "", 1251, "Subject", "\xD0\x9F"},
      {"charset clue", "Subject: \xCF\r\n\r\n", "1252", 0, "windows-1251", 1251, "Subject", "\xD0\x9F"},
      {"encoded word names the page", "Subject: =?iso-8859-2?Q?x?=\r\nX: \xB1\r\n\r\n", "1252", 0, "", 28592, "X",
       "\xC4\x85"},
      // Invalid as a whole (the line without ':' is dropped), yet a C2/C3
      // lead byte followed by an 8-bit byte says utf-8.
      {"C3 lead byte", "Subject: caf\xC3\xA9\r\nnot a field \xE9\r\n\r\n", "1252", 0, "", 65001, "Subject",
       "caf\xC3\xA9"},
      {"C2 lead byte", "Subject: \xC2\xA9 1\r\nbad \xFF\r\n\r\n", "1252", 0, "", 65001, "Subject", "\xC2\xA9 1"},
      // No C2/C3, but bytes that are rare in ANSI text: utf-8.
      {"improbable ANSI bytes", "Subject: \xE2\x80\xA6\xE2\x80\xA6\xE2\x80\xA6\r\nx\xE2\r\n\r\n", "1252", 0, "", 65001,
       "Subject", "\xE2\x80\xA6\xE2\x80\xA6\xE2\x80\xA6"},
      // A line that carries the utf-8 mark is utf-8 whatever the page.
      {"utf-8 mark", "Subject: \xEF\xBB\xBF\xC3\xA9\r\nX: \xE9\r\n\r\n", "1252", 1252, "", 1252, "Subject", "\xC3\xA9"},
      {"utf-8 mark, last line", "X: \xE9\r\nSubject: \xEF\xBB\xBF\xC3\xA9\r\n\r\n", "1252", 1252, "", 1252, "Subject",
       "\xC3\xA9"},
  };
  for (const CodePageCase& c : cases) {
    AnsiCodePage acp(c.ansi);
    VexmoorLog log;
    MimeHeader h;
    h.m_options.m_httpHeader = true;
    h.loadMimeHeaderText(c.text, nullptr, c.known, CharBuilder(c.clue), &log);
    EXPECT_EQ(h.getCodePage(), c.codePage) << c.what;
    CharBuilder value;
    EXPECT_TRUE(h.getFieldValue(c.field, value)) << c.what;
    EXPECT_EQ(str(value), c.value) << c.what;
    EXPECT_EQ(logText(log).find("usingCharsetClue") != std::string::npos, *c.clue != 0) << c.what;
  }
}

}  // namespace
