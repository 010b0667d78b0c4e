#include "toolkit/http/email_address.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/toolkit/http/mime_peer_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/object_array.h"
#include "toolkit/xml/xml_impl.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;  // name, address

std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

struct OwnedList {
  OwnedList() { list.ownsElements = 1; }
  ObjectArray list;
};

Entries entriesOf(ObjectArray& list) {
  Entries out;
  for (int i = 0; i < list.size(); ++i) {
    auto* a = static_cast<EmailAddress*>(list.at(i));
    out.emplace_back(a->name.getUtf8(), a->address.getUtf8());
  }
  return out;
}

Entries parsed(const std::string& text) {
  OwnedList l;
  EXPECT_TRUE(parseEmailAddressList(text.c_str(), l.list, nullptr)) << text;
  return entriesOf(l.list);
}

struct ListCase {
  const char* text;
  Entries entries;
};

TEST(EmailAddressList, Parses) {
  const ListCase cases[] = {
      {"John Smith <john@host>", {{"John Smith", "john@host"}}},
      {"\"Smith, John\" <js@host>, jane@host", {{"Smith, John", "js@host"}, {"", "jane@host"}}},
      {"a@host, b@host", {{"", "a@host"}, {"", "b@host"}}},
      {"<a@host>", {{"", "a@host"}}},
      {"John", {{"", "John"}}},
      // No blank after a quoted string; one after an atom.
      {"\"A\"B <c@d>", {{"AB", "c@d"}}},
      {"\"A\" B <c@d>", {{"AB", "c@d"}}},
      {"A \"B\" <c@d>", {{"A B", "c@d"}}},
      // An encoded word stands apart from its neighbours, so that it reads
      // back as one.
      {"=?utf-8?Q?Andr=C3=A9?= Pirard <a@b>", {{"=?utf-8?Q?Andr=C3=A9?= Pirard", "a@b"}}},
      {"=?utf-8?Q?a?= =?utf-8?Q?b?= <a@b>", {{"=?utf-8?Q?a?= =?utf-8?Q?b?=", "a@b"}}},
      // A phrase made of one encoded word hides a whole address.
      {"=?utf-8?B?TmFtZSA8YUBiPg==?=", {{"Name", "a@b"}}},
      // A lower-case letter is not looked for: the raw text is the address.
      {"=?utf-8?b?TmFtZSA8YUBiPg==?=", {{"", "=?utf-8?b?TmFtZSA8YUBiPg==?="}}},
      // Text after an address names the next one, or stands alone.
      {"a@b Name c@d", {{"", "a@b"}, {"Name", "c@d"}}},
      {"a@b (Note)", {{"", "a@b"}, {"", "(Note)"}}},
      {"John <a@b", {{"John", "a@b"}}},
      {"\"a@b\" <c@d>", {{"a@b", "c@d"}}},
      {"john@home <john@host>", {{"", "john@home"}, {"", "john@host"}}},
      // A folded value: the line break separates words.
      {"John\r\n <j@h>,\r\n\tk@h", {{"John", "j@h"}, {"", "k@h"}}},
      // Groups: the group's name is no mailbox, ';' closes it.
      {"Friends: a@b, c@d;", {{"", "a@b"}, {"", "c@d"}}},
      {"undisclosed-recipients:;", {}},
      {"G: a@b;, c@d", {{"", "a@b"}, {"", "c@d"}}},
      {"Team : \"X Y\" <x@y> ;", {{"X Y", "x@y"}}},
      {"CN=John Doe", {{"", "CN=John"}, {"", "Doe"}}},
      {"", {}},
      {",,, <>", {}},
      // Broken encoded words: the rest of the text goes with them.
      {"a@b, =?utf-8?Q?broken c@d", {{"", "a@b"}}},
      {"=?x?Z?y?= a@b", {{"Z?y?=", "a@b"}}},
  };
  for (const ListCase& c : cases) EXPECT_EQ(parsed(c.text), c.entries) << c.text;
}

TEST(EmailAddressList, NullTextFails) {
  OwnedList l;
  EXPECT_FALSE(parseEmailAddressList(nullptr, l.list, nullptr));
  EXPECT_EQ(l.list.size(), 0);
}

TEST(EmailAddressList, NestedEncodedPhrasesStop) {
  // Each level hides the next one; the decoder gives up at its depth limit
  // rather than going on for ever.
  std::string text = "x@y";
  for (int i = 0; i < 12; ++i) {
    ByteBuffer bytes;
    bytes.append(text.data(), static_cast<std::uint32_t>(text.size()));
    CharBuilder b64;
    bytes.encode("base64", b64);
    text = "=?utf-8?B?" + str(b64) + "?=";
  }
  const Entries e = parsed(text);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].first, "");
  EXPECT_NE(e[0].second, "x@y");
}

struct SingleCase {
  const char* text;
  const char* name;
  const char* address;
};

TEST(EmailAddress, LoadSingle) {
  const SingleCase cases[] = {
      {"Smith, John <js@host>", "Smith, John", "js@host"},
      {"john@home <john@host>", "john@home", "john@host"},
      {"\"js\"@host", "", "\"js\"@host"},
      {"Jane Doe <jane@example.com>", "Jane Doe", "jane@example.com"},
      {"<a@b>", "", "a@b"},
      {"plain@host", "", "plain@host"},
      // A marker already in the text turns its workaround off.
      {"x_ATSYM_y@home <john@host>", "", "x_ATSYM_y@home"},
      {"Smith, John <js@host>, other@x", "Smith, John", "js@host"},
  };
  for (const SingleCase& c : cases) {
    EmailAddress a;
    ASSERT_TRUE(a.loadSingleEmailAddr(c.text, nullptr)) << c.text;
    EXPECT_STREQ(a.name.getUtf8(), c.name) << c.text;
    EXPECT_STREQ(a.address.getUtf8(), c.address) << c.text;
  }
  EmailAddress empty;
  EXPECT_FALSE(empty.loadSingleEmailAddr("", nullptr));
  EXPECT_FALSE(empty.loadSingleEmailAddr(nullptr, nullptr));
}

TEST(EmailAddress, Domain) {
  const std::pair<const char*, const char*> cases[] = {
      {"John <john@example.com>", "example.com"},
      {"a@b.c", "b.c"},
      {"  localpart  ", "localpart"},
  };
  for (const auto& [text, domain] : cases) {
    CharBuilder out;
    EXPECT_TRUE(getEmailDomain(text, out, nullptr)) << text;
    EXPECT_EQ(str(out), domain) << text;
  }
  VexmoorLog log;
  CharBuilder out;
  // An '@' that the loader takes into the display name leaves no domain.
  EXPECT_FALSE(getEmailDomain("\"a@b\" <CN=x>", out, &log));
  CharBuilder text;
  log.getText(text);
  EXPECT_NE(str(text).find("Email address not formatted properly"), std::string::npos) << str(text);
}

TEST(EmailAddress, EditsAndCopies) {
  EmailAddress a, b;
  a.name.setUtf8("Old Name");
  a.address.setUtf8("old@host");
  EXPECT_TRUE(a.replaceText("old", "new"));
  EXPECT_STREQ(a.address.getUtf8(), "new@host");
  EXPECT_TRUE(a.replaceText("Old", "New"));
  EXPECT_FALSE(a.replaceText("absent", "x"));
  b.copyFrom(a);
  EXPECT_STREQ(b.name.getUtf8(), "New Name");
  EXPECT_STREQ(b.address.getUtf8(), "new@host");
  b.clear();
  EXPECT_TRUE(b.name.isEmpty() && b.address.isEmpty());

  OwnedList l;
  parseEmailAddressList("a@x, B <b@y>", l.list, nullptr);
  ObjectArray texts;
  texts.ownsElements = 1;
  getAddressStrings(l.list, texts);
  ASSERT_EQ(texts.size(), 2);
  EXPECT_STREQ(texts.stringAt(0), "a@x");
  EXPECT_STREQ(texts.stringAt(1), "b@y");
}

struct EmitCase {
  const char* list;
  int codePage;
  bool quote, encode, q;
  const char* out;
};

std::string emitted(const char* text, int codePage, bool quote, bool encode, bool q) {
  OwnedList l;
  parseEmailAddressList(text, l.list, nullptr);
  CharBuilder out;
  emitAsMimeField(l.list, codePage, quote, encode, q, out, nullptr);
  return str(out);
}

TEST(EmailAddressList, Emits) {
  const EmitCase cases[] = {
      {"John Smith <john@host>", 65001, true, true, true, "\"John Smith\" <john@host>"},
      {"John Smith <john@host>", 65001, false, false, true, "John Smith <john@host>"},
      {"\"Smith, John\" <js@host>", 65001, true, true, false, "\"Smith, John\" <js@host>"},
      {"John <john@host>", 65001, true, true, true, "John <john@host>"},
      {"a@b, c@d", 65001, true, true, true, "a@b, c@d"},
      // A quote or backslash in the name is escaped inside the quotes.
      {"\"A \\\"B\\\" C\" <a@b>", 65001, true, true, true, "\"A \\\"B\\\" C\" <a@b>"},
      // Non-ASCII names become one word in the page's charset.
      {"M\xC3\xBCller <m@h>", 65001, true, true, false, "=?utf-8?B?TcO8bGxlcg==?= <m@h>"},
      {"M\xC3\xBCller <m@h>", 65001, true, true, true, "=?utf-8?Q?M=C3=BCller?= <m@h>"},
      {"M\xC3\xBCller <m@h>", 28591, true, true, true, "=?iso-8859-1?Q?M=FCller?= <m@h>"},
      {"\"M\xC3\xBCller, Hans\" <m@h>", 28591, true, true, true, "=?iso-8859-1?Q?M=FCller=2C_Hans?= <m@h>"},
      // A page that cannot hold the name falls back to utf-8.
      {"\xE6\x97\xA5\xE6\x9C\xAC <j@h>", 28591, true, true, true, "=?utf-8?Q?=E6=97=A5=E6=9C=AC?= <j@h>"},
      // Without the encode flag the name goes as it is.
      {"M\xC3\xBCller <m@h>", 65001, true, false, true, "M\xC3\xBCller <m@h>"},
      // Words read from a header are decoded and written afresh, never
      // left inside quotes.
      {"=?utf-8?Q?a_b?= <x@y>", 65001, true, true, true, "\"a b\" <x@y>"},
      {"=?iso-8859-1?Q?M=FCller?= <m@h>", 65001, true, true, false, "=?utf-8?B?TcO8bGxlcg==?= <m@h>"},
  };
  for (const EmitCase& c : cases) EXPECT_EQ(emitted(c.list, c.codePage, c.quote, c.encode, c.q), c.out) << c.list;
}

TEST(EmailAddressList, FoldsBeforeColumn68) {
  // 30 + 2 + 30 = 62 fits, a third item does not.
  const std::string a(25, 'a'), b(25, 'b'), c(25, 'c');
  const std::string list = a + "@host, " + b + "@host, " + c + "@host";
  EXPECT_EQ(emitted(list.c_str(), 65001, true, true, true),
            a + "@host, " + b + "@host,\r\n " + c + "@host");
  // An item longer than the line starts a line of its own and stays whole.
  const std::string longOne(80, 'x');
  const std::string two = "a@b, " + longOne + "@host, c@d";
  EXPECT_EQ(emitted(two.c_str(), 65001, true, true, true), "a@b,\r\n " + longOne + "@host,\r\n c@d");
}

TEST(EmailAddressList, NoLineBreakOfTheTextGoesOut) {
  OwnedList l;
  auto* a = EmailAddress::create();
  a->name.setUtf8("Name");
  a->address.setUtf8("a@b\r\nX-Evil: 1");
  l.list.append(a);
  CharBuilder out;
  emitAsMimeField(l.list, 65001, false, false, false, out, nullptr);
  EXPECT_EQ(str(out), "Name <a@b  X-Evil: 1>");
  out.clear();
  a->name.setUtf8("Na\r\nme");
  emitAsMimeField(l.list, 65001, true, true, true, out, nullptr);
  EXPECT_EQ(str(out), "=?utf-8?Q?Na=0D=0Ame?= <a@b  X-Evil: 1>");
}

TEST(EmailAddress, SingleEmitAndXml) {
  EmailAddress a;
  a.name.setUtf8("J\xC3\xB6rg");
  a.address.setUtf8("j@h");
  CharBuilder out;
  EXPECT_TRUE(a.emitAsMimeField(0, true, true, false, out, nullptr));
  EXPECT_EQ(str(out), "=?utf-8?B?SsO2cmc=?= <j@h>");

  XmlImpl* doc = XmlImpl::create();
  ASSERT_NE(doc, nullptr);
  EXPECT_TRUE(a.toXml(*doc, nullptr));
  CharBuilder xml;
  doc->getXmlNoDecl(xml);
  EXPECT_NE(str(xml).find("<address>"), std::string::npos) << str(xml);
  EXPECT_NE(str(xml).find("<addr>j@h</addr>"), std::string::npos) << str(xml);
  EXPECT_NE(str(xml).find("<name>J\xC3\xB6rg</name>"), std::string::npos) << str(xml);
  EXPECT_LT(str(xml).find("<addr>"), str(xml).find("<name>"));
  ImplBase::releaseChecked(doc);
}

TEST(EmailAddressPythonPeer, GetaddressesAgrees) {
  const std::vector<std::string> texts = {
      "\"Smith, John\" <js@host>, jane@host",
      "\"Doe, Jane Q.\" <jane@example.com>, \"Roe, R\" <r@x.org>",
      "=?utf-8?Q?M=C3=BCller?= <a@b>",
      "=?iso-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>",
      "=?utf-8?B?5pel5pys?= <j@p.example>, Plain <p@q>",
      "John <a@b",
      "\"a@b\" <c@d>",
      "\"john@home\" <john@host>",
      "john@home <john@host>",
      "Friends: a@b, c@d;",
      "undisclosed-recipients:;",
      "G: a@b;, c@d",
      "A B <c@d>, e@f",
      "a@b\r\n c@d",
      "John",
  };
  nlohmann::json expected;
  if (!http_test::runMimePeer("getaddresses", texts, expected)) GTEST_SKIP() << "python3 is needed as the peer";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Entries want;
    for (const auto& pair : expected[i]) want.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    EXPECT_EQ(parsed(texts[i]), want) << texts[i];
  }
}

}  // namespace
