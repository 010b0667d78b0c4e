#include "toolkit/http/mime_field.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "toolkit/core/context_log.h"
#include "toolkit/http/mime_field_options.h"

namespace {

enum Style { kMail, kMailHeader, kHttp };

void setStyle(MimeFieldOptions& options, Style style) {
  options.m_httpHeader = style == kHttp;
  options.m_mailHeader = style == kMailHeader;
}

std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

struct FieldCase {
  const char* line;
  Style style;
  const char* name;
  const char* value;
  int kind;
  bool folding;
  bool encoding;
};

TEST(MimeField, LineToNameValueAndSettings) {
  const FieldCase cases[] = {
      // One blank after the colon is skipped, the rest trimmed at the end.
      {"Subject:  Hello ", kMail, "Subject", "Hello", 1, true, true},
      {"Subject:\tHello", kMail, "Subject", "Hello", 1, true, true},
      {":value", kMail, "", "value", 1, true, true},
      {"  Spaced  : x", kMail, "Spaced", "x", 1, true, true},
      {"X-Folded: a\r\n b\r\n\tc", kMail, "X-Folded", "a b\tc", 1, true, true},
      {"X-Empty:", kMail, "X-Empty", "", 1, true, true},
      {"Subject: =?utf-8?B?w6l0w6k=?=", kMail, "Subject", "\xC3\xA9t\xC3\xA9", 1, true, true},
      // Encoded words switch encoding on even in HTTP style.
      {"Subject: =?utf-8?B?w6l0w6k=?=", kHttp, "Subject", "\xC3\xA9t\xC3\xA9", 1, false, true},
      {"X-Plain: abc", kHttp, "X-Plain", "abc", 1, false, false},
      // Address fields keep their words for the address writer.
      {"To: =?utf-8?Q?Andr=C3=A9?= <a@b.example>", kMail, "To", "=?utf-8?Q?Andr=C3=A9?= <a@b.example>", 3, true, true},
      {"RESENT-FROM: x@y.example", kMail, "RESENT-FROM", "x@y.example", 3, true, true},
      {"vxx-bounce-address: x@y.example", kMail, "vxx-bounce-address", "x@y.example", 3, true, true},
      {"To: =?utf-8?Q?Andr=C3=A9?= <a@b.example>", kHttp, "To", "Andr\xC3\xA9 <a@b.example>", 1, false, true},
      // An address field keeps its line breaks too.
      {"Cc: a@b.example,\r\n c@d.example", kMail, "Cc", "a@b.example,\r\n c@d.example", 3, true, true},
      {"bad name<x>: 1", kMail, "bad-name-x-", "1", 1, true, true},
      {"\"q\" it's: 1", kMail, "-q--it-s", "1", 1, true, true},
      {"Content-Type: text/plain;\tcharset=utf-8", kMail, "Content-Type", "text/plain; charset=utf-8", 2, true, true},
      {"content-disposition: inline", kMail, "content-disposition", "inline", 2, true, true},
      {"Content-Location: /a", kMail, "Content-Location", "/a", 2, true, true},
      {"Content-Type: text/plain;\tcharset=utf-8", kHttp, "Content-Type", "text/plain;\tcharset=utf-8", 1, false,
       false},
      {"Received: from a\tby b", kMail, "Received", "from a by b", 1, false, false},
      {"Content-Transfer-Encoding:\tbase64", kMail, "Content-Transfer-Encoding", "base64", 1, false, false},
      {"User-Agent: x/1", kMail, "User-Agent", "x/1", 1, false, true},
      // Only an e-mail header collapses the white space of these.
      {"Received: from  a\r\n\tby  b", kMailHeader, "Received", "from a by b", 1, false, false},
      {"DKIM-Signature: a=1;\r\n\t b=2", kMailHeader, "DKIM-Signature", "a=1; b=2", 1, true, true},
      {"DKIM-Signature: a=1;\r\n\t b=2", kMail, "DKIM-Signature", "a=1;\t b=2", 1, true, true},
      // Star pieces filled with encoded words are joined, then decoded.
      {"Content-Disposition: attachment; filename*0=\"=?utf-8?B?QUJD?=\"; filename*1=\"=?utf-8?B?REVG?=\"", kMail,
       "Content-Disposition", "attachment; filename=\"ABCDEF\";", 2, true, true},
      {"Content-Type: application/x; name*0=\"=?utf-8?Q?a?=\"; name*1=\"=?utf-8?Q?b?=\"", kHttp, "Content-Type",
       "application/x; name=\"ab\";", 1, false, true},
      // A piece without its closing quote ends the pieces found so far.
      {"Content-Disposition: a; filename*0=\"=?utf-8?Q?x?=\"; filename*1=\"=?utf-8?Q?y?=", kMail, "Content-Disposition",
       "a; filename=\"x\"; filename*1=\"y", 2, true, true},
      // The text the pieces are joined in never comes from the value.
      {"Content-Disposition: a; NAME_RESULT; filename*0=\"=?utf-8?B?QUJD?=\"; filename*1=\"=?utf-8?B?REVG?=\"", kMail,
       "Content-Disposition", "a; NAME_RESULT; filename=\"ABCDEF\";", 2, true, true},
      // A value in which "=?" opens no whole word is not decoded, so that
      // nothing of it is lost.
      {"Location: /find?q=?b?x&y=1", kHttp, "Location", "/find?q=?b?x&y=1", 1, false, true},
      {"Link: </a?x=?q?>; rel=next", kHttp, "Link", "</a?x=?q?>; rel=next", 1, false, true},
  };
  for (const FieldCase& c : cases) {
    MimeFieldOptions options;
    setStyle(options, c.style);
    std::unique_ptr<MimeField> field(MimeField::create());
    ASSERT_TRUE(field);
    ASSERT_TRUE(field->mfSetContentsSb(CharBuilder(c.line), options, nullptr)) << c.line;
    EXPECT_EQ(str(field->m_mfName), c.name) << c.line;
    EXPECT_EQ(str(field->m_value), c.value) << c.line;
    EXPECT_EQ(field->m_mfKind, c.kind) << c.line;
    EXPECT_EQ(field->m_allowFolding, c.folding) << c.line;
    EXPECT_EQ(field->m_allowEncoding, c.encoding) << c.line;
  }
}

TEST(MimeField, LineWithoutColonIsRefused) {
  MimeFieldOptions options;
  std::unique_ptr<MimeField> field(MimeField::create());
  ASSERT_TRUE(field->mfSetContents("Old", "value", options, nullptr));
  EXPECT_FALSE(field->mfSetContentsSb(CharBuilder("no colon here"), options, nullptr));
  EXPECT_EQ(field->m_mfName.getSize(), 0u);
  EXPECT_EQ(field->m_value.getSize(), 0u);
}

TEST(MimeField, SeparateNameAndValue) {
  MimeFieldOptions options;
  std::unique_ptr<MimeField> field(MimeField::create());
  ASSERT_TRUE(field->mfSetContents("  X-Name ", "  a\r\nb  ", options, nullptr));
  EXPECT_EQ(str(field->m_mfName), "X-Name");
  EXPECT_EQ(str(field->m_value), "ab");
  // The field's own texts may be handed back to it.
  ASSERT_TRUE(field->mfSetContents(field->m_mfName.getString(), field->m_value.getString(), options, nullptr));
  EXPECT_EQ(str(field->m_mfName), "X-Name");
  EXPECT_EQ(str(field->m_value), "ab");
  EXPECT_EQ(field->textSize(), 6u + 2u + 4u);
  EXPECT_TRUE(field->nameEquals("x-name"));
  EXPECT_FALSE(field->nameEquals("x-nam"));
  EXPECT_FALSE(field->nameEquals(nullptr));
}

TEST(MimeField, CloneKeepsEverything) {
  MimeFieldOptions options;
  std::unique_ptr<MimeField> field(MimeField::create());
  field->mfSetContentsSb(CharBuilder("Received: a\tb"), options, nullptr);
  std::unique_ptr<MimeField> copy(field->clone());
  ASSERT_TRUE(copy);
  EXPECT_EQ(str(copy->m_mfName), "Received");
  EXPECT_EQ(str(copy->m_value), "a b");
  EXPECT_EQ(copy->m_allowFolding, false);
  EXPECT_EQ(copy->m_allowEncoding, false);
  EXPECT_EQ(copy->m_mfKind, 1);
}

TEST(MimeField, WrongTagDoesNothing) {
  MimeFieldOptions options;
  std::unique_ptr<MimeField> field(MimeField::create());
  field->mfSetContents("A", "b", options, nullptr);
  field->m_fieldTag = 0;
  EXPECT_FALSE(MimeField::isValidField(field.get()));
  EXPECT_FALSE(field->mfSetContentsSb(CharBuilder("C: d"), options, nullptr));
  EXPECT_EQ(str(field->m_value), "b");
  EXPECT_EQ(field->clone(), nullptr);
  EXPECT_EQ(field->textSize(), 0u);
  EXPECT_FALSE(field->nameEquals("A"));
  EXPECT_FALSE(MimeField::isValidField(nullptr));
  field->m_fieldTag = kMimeFieldTag;
}

TEST(MimeField, LogsNameAndValue) {
  VexmoorLog log;
  log.setVerbose(true);
  MimeFieldOptions options;
  std::unique_ptr<MimeField> field(MimeField::create());
  field->mfSetContentsSb(CharBuilder("Content-Type: a; name*0=\"=?utf-8?Q?x?=\""), options, &log);
  field->logNameValue(log);
  CharBuilder text;
  log.getText(text);
  const std::string t = str(text);
  EXPECT_NE(t.find("mimeFieldName: Content-Type"), std::string::npos) << t;
  EXPECT_NE(t.find("mimeFieldValue: a; name=\"x\""), std::string::npos) << t;
}

}  // namespace
