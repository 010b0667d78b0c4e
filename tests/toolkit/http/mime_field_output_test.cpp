// One field written out: the code page chosen for its value, raw text or
// encoded words, folding, attribute and address lists, and no line break
// of a value ever reaching the header raw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "toolkit/core/context_log.h"
#include "toolkit/http/mime_field.h"
#include "toolkit/http/mime_field_options.h"
#include "toolkit/text/encoded_words.h"

namespace {

enum Style { kMail, kMailHeader, kHttp };

std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

// A field filled as a header of the style fills it, written in the page.
std::string line(const char* name, const char* value, int codePage, Style style = kMail) {
  MimeFieldOptions options;
  options.m_httpHeader = style == kHttp;
  options.m_mailHeader = style == kMailHeader;
  MimeField f;
  f.mfSetContents(name, value, options, nullptr);
  CharBuilder out;
  EXPECT_TRUE(f.emitMfEncoded(out, codePage, options, nullptr)) << name;
  return str(out);
}

std::string decoded(const std::string& value) {
  CharBuilder text(value.c_str());
  text.replaceAll("\r\n", "");
  QB_DecodeToUtf8(text, nullptr);
  return str(text);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
    out.push_back(text.substr(from, at - from));
  out.push_back(text.substr(from));
  return out;
}

struct PageCase {
  const char* value;
  int codePage;
  const char* out;
};

TEST(MimeFieldOutput, CodePageChoice) {
  const char* const kUmlauts = "Gr\xC3\xBC\xC3\x9F" "e";          // Grüße
  const char* const kPolish = "\xC5\x81\xC3\xB3" "d\xC5\xBA";      // Łódź
  const char* const kJapanese = "\xE6\x97\xA5\xE6\x9C\xAC";        // 日本
  const char* const kRussian = "\xD0\x9C\xD0\xB8\xD1\x80";         // Мир
  const PageCase cases[] = {
      {"Hello world", 65001, "Hello world"},
      {kUmlauts, 65001, "=?utf-8?B?R3LDvMOfZQ==?="},
      {kUmlauts, 28591, "=?iso-8859-1?Q?Gr=FC=DFe?="},
      {kUmlauts, 1252, "=?windows-1252?Q?Gr=FC=DFe?="},
      // Latin-1 lacks these letters, Latin-2 has them.
      {kPolish, 28591, "=?iso-8859-2?Q?=A3=F3d=BC?="},
      {kPolish, 1252, "=?iso-8859-2?Q?=A3=F3d=BC?="},
      // The euro sign is windows-1252's, no ISO-8859 page has it.
      {"5 \xE2\x82\xAC", 1252, "=?windows-1252?Q?5_=80?="},
      {"5 \xE2\x82\xAC", 28591, "=?utf-8?Q?5_=E2=82=AC?="},
      // Neither has these: utf-8 Q.
      {kJapanese, 28591, "=?utf-8?Q?=E6=97=A5=E6=9C=AC?="},
      {kJapanese, 1250, "=?utf-8?Q?=E6=97=A5=E6=9C=AC?="},
      {kRussian, 1251, "=?windows-1251?Q?=CC=E8=F0?="},
      // The East Asian, KOI8 and UTF-16 pages take B words.
      {kJapanese, 932, "=?shift_jis?B?k/qWew==?="},
      {kJapanese, 50220, "=?iso-2022-jp?B?GyRCRnxLXBsoQg==?="},
      {kRussian, 20866, "=?koi8-r?B?7cnS?="},
      {kUmlauts, 1200, "=?utf-8?B?R3LDvMOfZQ==?="},
      // A page that cannot hold the text writes it in utf-8.
      {kUmlauts, 932, "=?utf-8?B?R3LDvMOfZQ==?="},
      {"plain", 50220, "plain"},
      {"plain", 20127, "plain"},
      {kUmlauts, 20127, "=?utf-8?B?R3LDvMOfZQ==?="},
      // 0 means utf-8.
      {kUmlauts, 0, "=?utf-8?B?R3LDvMOfZQ==?="},
      // Already encoded: never encoded again (a header read keeps the
      // words of fields whose marker is not decoded, such as a broken one).
      {"see =?utf-8?q?x", 28591, "see =?utf-8?q?x"},
  };
  for (const PageCase& c : cases)
    EXPECT_EQ(line("Subject", c.value, c.codePage), std::string("Subject: ") + c.out) << c.value << " " << c.codePage;
}

TEST(MimeFieldOutput, LongValuesBecomeSeveralWords) {
  // 40 u-umlauts: 80 bytes of utf-8.
  std::string value;
  for (int i = 0; i < 40; ++i) value += "\xC3\xBC";
  const std::string b = line("Subject", value.c_str(), 65001);
  const std::vector<std::string> bLines = linesOf(b);
  // B words of 18 characters each: 18 + 18 + 4.
  ASSERT_EQ(bLines.size(), 3u) << b;
  for (std::size_t i = 1; i < bLines.size(); ++i) EXPECT_EQ(bLines[i][0], ' ') << b;
  EXPECT_EQ(decoded(b.substr(9)), value);

  // Q words of 50 characters each, in Latin-1: 50 and 30.
  std::string latin = value + value;
  const std::string q = line("Subject", latin.c_str(), 28591);
  const std::vector<std::string> qLines = linesOf(q);
  ASSERT_EQ(qLines.size(), 2u) << q;
  EXPECT_EQ(qLines[0].rfind("Subject: =?iso-8859-1?Q?", 0), 0u) << q;
  EXPECT_EQ(decoded(q.substr(9)), latin);

  // Without folding the value stays one word.
  MimeFieldOptions options;
  MimeField f;
  f.mfSetContents("Subject", value.c_str(), options, nullptr);
  f.m_allowFolding = false;
  CharBuilder one;
  f.emitMfEncoded(one, 65001, options, nullptr);
  EXPECT_EQ(linesOf(str(one)).size(), 1u) << str(one);

  // 60 bytes are one word still, 61 are two.
  std::string u30, u31;
  for (int i = 0; i < 30; ++i) u30 += "\xC3\xBC";
  u31 = u30 + "a";
  EXPECT_EQ(linesOf(line("Subject", u30.c_str(), 65001)).size(), 1u);
  EXPECT_EQ(linesOf(line("Subject", u31.c_str(), 65001)).size(), 2u);
}

TEST(MimeFieldOutput, FoldsAtBlanksPast68) {
  // Ten-letter words: the first blank past column 68 ends the line.
  std::string value;
  for (int i = 0; i < 10; ++i) value += (i ? " " : "") + std::string(9, static_cast<char>('a' + i));
  const std::string out = line("Subject", value.c_str(), 65001);
  const std::vector<std::string> lines = linesOf(out);
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_EQ(lines[0], "Subject: aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd eeeeeeeee fffffffff ggggggggg");
  EXPECT_EQ(lines[1], " hhhhhhhhh iiiiiiiii jjjjjjjjj");
  // Unfolding gives the value back.
  std::string joined = out.substr(9);
  joined.erase(std::remove(joined.begin(), joined.end(), '\r'), joined.end());
  joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
  EXPECT_EQ(joined, value);
  // A short value is never folded.
  EXPECT_EQ(line("Subject", "a b c", 65001), "Subject: a b c");
}

TEST(MimeFieldOutput, NoLineOver78WhereAFoldCanGo) {
  std::mt19937 random(117);
  for (int round = 0; round < 200; ++round) {
    std::string value;
    const int words = 5 + static_cast<int>(random() % 40);
    for (int w = 0; w < words; ++w) {
      if (w) value += ' ';
      value += std::string(1 + random() % 20, static_cast<char>('a' + w % 26));
    }
    const std::string out = line("Subject", value.c_str(), 65001);
    for (const std::string& l : linesOf(out)) EXPECT_LE(l.size(), 78u) << out;
  }
  // A word longer than a line cannot be folded.
  const std::string word(100, 'w');
  const std::string out = line("Subject", ("short " + word).c_str(), 65001);
  EXPECT_EQ(out, "Subject: short " + word);
}

TEST(MimeFieldOutput, QuotedTextAndBlanksBeforeClosingAnglesAreNoFoldPoints) {
  const std::string quoted = "\"" + std::string(30, 'q') + " " + std::string(30, 'r') + " " + std::string(20, 's') + "\"";
  EXPECT_EQ(line("X-Note", (std::string(40, 'p') + " " + quoted).c_str(), 65001),
            "X-Note: " + std::string(40, 'p') + "\r\n " + quoted);
  const std::string x(70, 'x');
  EXPECT_EQ(line("X-Note", (x + " > tail").c_str(), 65001), "X-Note: " + x + " >\r\n tail");
}

TEST(MimeFieldOutput, StructuredFieldsFoldAfterListSeparators) {
  // An address field outside e-mail style is text, folded after ", "
  // once past column 32.
  const std::string to = "first.person@example.com, second.person@example.com, third.person@example.com";
  EXPECT_EQ(line("To", to.c_str(), 65001),
            "To: first.person@example.com, second.person@example.com,\r\n third.person@example.com");
  // Unstructured text does not fold there.
  const std::string subject = std::string(40, 'a') + ", " + std::string(30, 'b');
  EXPECT_EQ(line("Subject", subject.c_str(), 65001), "Subject: " + std::string(40, 'a') + ",\r\n " +
                                                        std::string(30, 'b'));
}

struct AttributeCase {
  const char* value;
  Style style;
  const char* out;
};

TEST(MimeFieldOutput, AttributeQuoting) {
  const AttributeCase cases[] = {
      {"text/plain; charset=utf-8", kMail, "text/plain; charset=utf-8"},
      {"text/plain; charset=\"utf-8\"", kMail, "text/plain; charset=utf-8"},
      {"multipart/mixed; boundary=-abc", kMail, "multipart/mixed; boundary=\"-abc\""},
      {"multipart/mixed; boundary=abc", kMail, "multipart/mixed; boundary=abc"},
      {"attachment; filename=\"a b.txt\"", kMail, "attachment; filename=\"a b.txt\""},
      {"attachment; filename=\"plain\"", kMail, "attachment; filename=plain"},
      {"attachment; filename=\"\"", kMail, "attachment; filename=\"\""},
      {"attachment; filename=", kMail, "attachment; filename="},
      {"form-data; name=\"a@b\"", kMail, "form-data; name=\"a@b\""},
      {"form-data; name=\"x\\\"y\"", kMail, "form-data; name=\"x\\\"y\""},
      {"a;b=1;   c=2", kMail, "a;b=1; c=2"},
      {"attachment; filename=\"Gr\xC3\xBC\xC3\x9F" "e.txt\"", kMail,
       "attachment; filename=\"=?utf-8?B?R3LDvMOfZS50eHQ=?=\""},
      // HTTP style: every field is text, written as it is.
      {"multipart/mixed; boundary=-abc", kHttp, "multipart/mixed; boundary=-abc"},
      {"text/plain;\tcharset=\"utf-8\"", kHttp, "text/plain;\tcharset=\"utf-8\""},
  };
  for (const AttributeCase& c : cases)
    EXPECT_EQ(line("Content-Type", c.value, 65001, c.style), std::string("Content-Type: ") + c.out) << c.value;
}

TEST(MimeFieldOutput, AttributeListsInHttpStyleKeepBareValues) {
  // The attribute writer itself, on a header in HTTP style.
  MimeFieldOptions http;
  http.m_httpHeader = true;
  MimeFieldOptions mail;
  MimeField f;
  f.mfSetContents("Content-Type", "multipart/form-data; boundary=--x.y; name=\"--q\"", mail, nullptr);
  ASSERT_EQ(f.m_mfKind, kMfAttributeList);
  CharBuilder out;
  f.emitMfAttributes(out, true, f.m_value.getString(), f.m_value.getSize(), 65001, http, nullptr);
  EXPECT_EQ(str(out), "multipart/form-data; boundary=--x.y; name=\"--q\"");
  out.clear();
  f.emitMfAttributes(out, true, f.m_value.getString(), f.m_value.getSize(), 65001, mail, nullptr);
  EXPECT_EQ(str(out), "multipart/form-data; boundary=\"--x.y\"; name=\"--q\"");
}

struct NeedsCase {
  const char* bytes;
  int codePage;
  bool allowEncoding;
  bool needs;
};

TEST(MimeFieldOutput, NeedsEncoding) {
  const NeedsCase cases[] = {
      {"plain", 65001, true, false},
      {"caf\xC3\xA9", 65001, true, true},
      {"caf\xC3\xA9", 65001, false, false},
      {"two\r\nlines", 65001, true, true},
      {"bare\nLF", 65001, true, true},
      {"=?utf-8?B?abc?= \xC3\xA9", 65001, true, false},
      {"?q?\xC3\xA9", 65001, true, false},
      {"?x?Q?\xC3\xA9", 65001, true, false},
      {"\xC3\xA9?Q", 65001, true, true},
      {"\x1B$B..\x1B(B", 50220, true, true},
      {"\x1B$B..\x1B(B", 65001, true, false},
      {"", 65001, true, false},
  };
  MimeField f;
  for (const NeedsCase& c : cases) {
    f.m_allowEncoding = c.allowEncoding;
    EXPECT_EQ(f.needsEncoding(c.bytes, static_cast<std::uint32_t>(std::strlen(c.bytes)), c.codePage), c.needs)
        << c.bytes;
  }
}

TEST(MimeFieldOutput, AddressFields) {
  // E-mail style: address lists written by the address writer, names
  // quoted or encoded, the From field too.
  EXPECT_EQ(line("To", "John Smith <j@h>, M\xC3\xBCller <m@h>", 65001, kMailHeader),
            "To: \"John Smith\" <j@h>, =?utf-8?B?TcO8bGxlcg==?= <m@h>");
  EXPECT_EQ(line("From", "M\xC3\xBCller <m@h>", 28591, kMailHeader), "From: =?iso-8859-1?Q?M=FCller?= <m@h>");
  EXPECT_EQ(line("To", "undisclosed-recipients:;", 65001, kMailHeader), "To: undisclosed-recipients:;");
  EXPECT_EQ(line("Cc", "nobody", 65001, kMailHeader), "Cc: nobody");
  // A folded value read from mail is written again without its folds.
  EXPECT_EQ(line("Cc", "a@b,\r\n c@d", 65001, kMailHeader), "Cc: a@b, c@d");
  // HTTP style: unstructured text, written raw.
  EXPECT_EQ(line("To", "John Smith <j@h>", 65001, kHttp), "To: John Smith <j@h>");
}

struct InjectionCase {
  const char* name;
  const char* value;
  Style style;
  const char* out;  // null: not written
};

TEST(MimeFieldOutput, ValuesNeverBreakTheLine) {
  const InjectionCase cases[] = {
      {"X-A", "v\r\nX-Evil: 1", kHttp, "X-A: v  X-Evil: 1"},
      {"X-A", "v\nX-Evil: 1", kHttp, "X-A: v X-Evil: 1"},
      {"X-A", "v\rX-Evil: 1", kHttp, "X-A: v X-Evil: 1"},
      {"X-A", "v\r\n\r\nbody", kHttp, "X-A: v    body"},
      // E-mail style encodes the line break.
      {"X-A", "v\r\nX-Evil: 1", kMail, "X-A: =?utf-8?Q?v=0D=0AX-Evil:_1?="},
      // ... unless the field is never encoded or already holds words.
      {"Received", "from a\r\nX-Evil: 1", kMail, "Received: from a  X-Evil: 1"},
      {"X-A", "=?utf-8?Q?a?=\r\nX-Evil: 1", kMail, "X-A: =?utf-8?Q?a?=  X-Evil: 1"},
      {"X-A:B", "1", kHttp, nullptr},
      {"X-A\r\nX-Evil", "1", kHttp, nullptr},
      {"X-A\nB", "1", kMail, nullptr},
      {"X\tA", "1", kHttp, nullptr},
      {"X\x01" "A", "1", kHttp, nullptr},
      {"X\x7F" "A", "1", kHttp, nullptr},
  };
  for (const InjectionCase& c : cases) {
    MimeFieldOptions options;
    options.m_httpHeader = c.style == kHttp;
    MimeField f;
    f.mfSetContents(c.name, "placeholder", options, nullptr);
    // As a caller that edits a value in place would leave it.
    f.m_mfName.setString(c.name);
    f.m_value.setString(c.value);
    VexmoorLog log;
    CharBuilder out("left over");
    const bool written = f.emitMfEncoded(out, 65001, options, &log);
    if (!c.out) {
      EXPECT_FALSE(written) << c.name;
      EXPECT_EQ(out.getSize(), 0u) << c.name;
      CharBuilder text;
      log.getText(text);
      EXPECT_NE(str(text).find("fieldName"), std::string::npos) << str(text);
      continue;
    }
    EXPECT_TRUE(written) << c.value;
    EXPECT_EQ(str(out), c.out) << c.value;
  }
}

}  // namespace
