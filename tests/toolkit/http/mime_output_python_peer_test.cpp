// Headers written here, read back by Python: e-mail text by email.parser
// with the default policy, XML by xml.etree.ElementTree.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/toolkit/http/mime_peer_helpers.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/object_array.h"
#include "toolkit/http/email_address.h"
#include "toolkit/http/mime_header.h"
#include "toolkit/xml/xml_impl.h"

namespace {

using nlohmann::json;

std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

// GTEST_SKIP returns from the function it stands in, so the macro belongs in the test body itself,
// not in a helper. Its argument is the peer run, evaluated once, and a false result of any kind
// skips the test.
#define SKIP_WITHOUT_PYTHON(ok) \
  if (!(ok)) GTEST_SKIP() << "python3 with its email and xml packages is needed as the peer"

// The values put different strains on the writer: long ASCII that must fold, scripts outside
// Latin-1, characters of four UTF-8 bytes, and '=', '?' and '_', which have a meaning of their own
// in Q encoding. The Japanese text has no blank to break at; its 25 characters are 75 bytes, or
// 100 in Base64, more than the 75 characters RFC 2047 allows one encoded word.
const std::vector<std::pair<const char*, const char*>> kTextFields = {
    {"Subject",
     "Plain ASCII that is long enough to be folded over more than one line of the header, surely more than one"},
    {"X-Umlauts", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln"},
    {"X-Japanese",
     "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88\xE3\x81\xAF"
     "\xE9\x95\xB7\xE3\x81\x84\xE3\x81\xAE\xE3\x81\xA7\xE8\xA4\x87\xE6\x95\xB0\xE3\x81\xAE\xE5\x8D\x98\xE8\xAA\x9E"
     "\xE3\x81\xAB\xE5\x88\x86\xE3\x81\x91\xE3\x82\x89\xE3\x82\x8C\xE3\x81\xBE\xE3\x81\x99"},
    {"X-Emoji", "Emoji \xF0\x9F\x98\x80 and more \xF0\x9F\x8E\x89 text, long enough to be split into several words"},
    {"X-Polish", "\xC5\x81\xC3\xB3" "d\xC5\xBA i Krak\xC3\xB3w"},
    {"X-Russian", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80"},
    {"X-Specials", "Preis = 5\xE2\x82\xAC _ok_? (ja)"},
};

TEST(MimeOutputPythonPeer, MailHeadersReadBackAsWritten) {
  // The same fields are written once for each page and must read back the same every time. Not
  // every page can hold every text, for instance 28591 (iso-8859-1) has no Japanese, so the page
  // asked for must not cost any characters.
  const int pages[] = {65001, 28591, 1252, 20127, 1251, 932, 50220};
  std::vector<std::string> texts;
  for (int page : pages) {
    MimeHeader h;
    h.m_options.m_mailHeader = true;
    for (const auto& [name, value] : kTextFields) h.appendNewField(name, value, nullptr);
    // The addresses cover a comma inside a quoted name, names outside ASCII, an address without a
    // name, and escaped quotes within quotes.
    h.appendNewField("To",
                     "\"Smith, John\" <js@host.example>, M\xC3\xBCller <m@host.example>, plain@host.example, "
                     "\xE6\x97\xA5\xE6\x9C\xAC <j@host.example>, \"A \\\"B\\\" C\" <abc@host.example>",
                     nullptr);
    h.appendNewField("From", "J\xC3\xB6rg <j@host.example>", nullptr);
    h.appendNewField("Content-Type", "text/plain; charset=utf-8; format=flowed", nullptr);
    h.appendNewField("Content-Disposition", "attachment; filename=\"Gr\xC3\xBC\xC3\x9F" "e.txt\"", nullptr);
    CharBuilder out;
    h.getMimeHeader(out, nullptr, page, false, nullptr);
    // The first break ends the last field, which getMimeHeader leaves open; the second makes the
    // empty line that closes the header. All texts are collected so that one Python run serves
    // every page.
    texts.push_back(str(out) + "\r\n\r\n");
  }
  json results;
  SKIP_WITHOUT_PYTHON(http_test::runMimePeer("parse_mail", texts, results));
  // json::array is spelled out because nlohmann turns a braced list of pairs that start with
  // strings into an object. Names are expected without quotes or backslashes, and the bare address
  // has an empty name.
  const json to = json::array({json::array({"Smith, John", "js@host.example"}),
                               json::array({"M\xC3\xBCller", "m@host.example"}),
                               json::array({"", "plain@host.example"}),
                               json::array({"\xE6\x97\xA5\xE6\x9C\xAC", "j@host.example"}),
                               json::array({"A \"B\" C", "abc@host.example"})});
  for (std::size_t p = 0; p < texts.size(); ++p) {
    const json& fields = results[p];
    // Four more fields follow the table: To, From, Content-Type and Content-Disposition. They sit
    // at k to k + 3 below, so a field added above has to be counted here and kept in order.
    ASSERT_EQ(fields.size(), kTextFields.size() + 4) << texts[p];
    for (std::size_t i = 0; i < kTextFields.size(); ++i) {
      EXPECT_EQ(fields[i][0], kTextFields[i].first);
      EXPECT_EQ(fields[i][1], kTextFields[i].second) << pages[p] << "\n" << texts[p];
    }
    const std::size_t k = kTextFields.size();
    // In an entry, 0 is the name, 1 the value, 2 the list of addresses and 3 the list of
    // parameters.
    EXPECT_EQ(fields[k][2], to) << pages[p] << "\n" << texts[p];
    EXPECT_EQ(fields[k + 1][2], json::array({json::array({"J\xC3\xB6rg", "j@host.example"})})) << texts[p];
    EXPECT_EQ(fields[k + 2][3], json::array({json::array({"charset", "utf-8"}), json::array({"format", "flowed"})}))
        << texts[p];
    EXPECT_EQ(fields[k + 3][3], json::array({json::array({"filename", "Gr\xC3\xBC\xC3\x9F" "e.txt"})})) << texts[p];
    // No written line is longer than 78 columns but a single long word.
    for (std::size_t from = 0, at; (at = texts[p].find("\r\n", from)) != std::string::npos; from = at + 2) {
      const std::string line = texts[p].substr(from, at - from);
      // The search starts at 1 so that the blank opening a folded line does not count as a place
      // to break. Lines with encoded words are not measured.
      if (line.find(' ', 1) != std::string::npos && line.find("=?") == std::string::npos) {
        EXPECT_LE(line.size(), 78u) << pages[p] << ": " << line;
      }
    }
  }
}

// The element as the peer writes it: [tag, attributes, text, children].
json el(const char* tag, json attributes, const char* text, json children = json::array()) {
  return json::array({tag, std::move(attributes), text, std::move(children)});
}

// The shape expected for one mailbox: addr comes first, then name, which is present but empty when
// the address has none.
json address(const char* addr, const char* name) {
  return el("address", json::object(), "", json::array({el("addr", json::object(), addr), el("name", json::object(), name)}));
}

TEST(MimeOutputPythonPeer, XmlReadsBackWithElementTree) {
  MimeHeader h;
  h.m_options.m_mailHeader = true;
  h.appendNewField("From", "J\xC3\xB6rg <j@host>", nullptr);
  h.appendNewField("To", "\"Smith, John\" <js@host>, jane@host", nullptr);
  // A group without members has no address to list, so its text is expected in a description
  // element.
  h.appendNewField("Cc", "undisclosed-recipients:;", nullptr);
  // The parameters become attributes and the bare type the text; the ';' in the quoted boundary
  // must not split it.
  h.appendNewField("Content-Type", "multipart/mixed; boundary=\"a;b\"; charset=utf-8", nullptr);
  h.appendNewField("Content-Disposition", "inline", nullptr);
  h.appendNewField("Subject", "5 < 6 & \"quotes\"", nullptr);
  // This name and the next cannot be XML names as they stand: '|' becomes '_', giving x-odd_name,
  // and a leading digit gets '_' in front, giving _1st-field.
  h.appendNewField("X-Odd|Name", "odd", nullptr);
  h.appendNewField("1st-Field", "first", nullptr);
  ObjectArray bcc;
  bcc.ownsElements = 1;
  // The Bcc list is kept outside the header and handed to mimeHeaderToXml, which writes it as the
  // last element.
  parseEmailAddressList("Hidden <h@host>", bcc, nullptr);

  XmlImpl* doc = XmlImpl::create();
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(h.mimeHeaderToXml(*doc, 65001, &bcc, nullptr));
  CharBuilder xml;
  NullLog quiet;
  doc->getXml(false, xml, quiet);
  // Released before the peer runs, because the skip below returns from the test; the text is
  // already in xml.
  ImplBase::releaseChecked(doc);

  json results;
  SKIP_WITHOUT_PYTHON(http_test::runMimePeer("xml_tree", {str(xml)}, results));
  const json expected = el(
      "header", json::object(), "",
      json::array({
          el("from", json::object(), "", json::array({address("j@host", "J\xC3\xB6rg")})),
          el("to", json::object(), "", json::array({address("js@host", "Smith, John"), address("jane@host", "")})),
          el("cc", json::object(), "", json::array({el("description", json::object(), "undisclosed-recipients:;")})),
          el("content-type", json{{"boundary", "a;b"}, {"charset", "utf-8"}}, "multipart/mixed"),
          el("content-disposition", json::object(), "inline"),
          el("subject", json::object(), "5 < 6 & \"quotes\""),
          el("x-odd_name", json::object(), "odd"),
          el("_1st-field", json::object(), "first"),
          el("bcc", json::object(), "", json::array({address("h@host", "Hidden")})),
      }));
  // The document root is results[0]; its index 3 holds the children, and the first of them is the
  // header element.
  EXPECT_EQ(results[0][3][0], expected) << str(xml);
}

}  // namespace
