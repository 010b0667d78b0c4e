// The MIME code against Python's email package on the same inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/toolkit/http/mime_peer_helpers.h"
#include "toolkit/http/content_type.h"
#include "toolkit/http/mime_header.h"
#include "toolkit/text/charset_names.h"

namespace {

using http_test::Fields;

#define SKIP_WITHOUT_PYTHON(ok) \
  if (!(ok)) GTEST_SKIP() << "python3 with its email package is needed as the peer"

std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

// A value as a field of a loaded e-mail header reads it (encoded words
// decoded, folds joined).
std::string loadedSubject(const std::string& value) {
  MimeHeader h;
  // The empty line closes the header. The page is 0 and the HTTP option is not set, so the value
  // is read as mail.
  h.loadMimeHeaderText(("Subject: " + value + "\r\n\r\n").c_str(), nullptr, 0, CharBuilder(), nullptr);
  CharBuilder out;
  h.getFieldValue("Subject", out);
  return str(out);
}

// Removes only the line breaks and keeps the indentation, so "a\r\n    b" becomes "a    b".
std::string unfolded(std::string s) {
  std::erase(s, '\r');
  std::erase(s, '\n');
  return s;
}

// No result is written by hand; Python's reading is the expectation. Much of the list is about
// blanks: between two encoded words they vanish, so a and b read as "(ab)", but before plain text
// they stay, as in "(a b)". Other entries change the charset, the case of the encoding letter, or
// the charset between two neighbouring words.
TEST(MimePythonPeer, EncodedWordsAsDecodeHeaderReadsThem) {
  // The examples of RFC 2047, section 8, and a few more.
  const std::vector<std::string> values = {
      "=?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>",
      "=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>",
      "=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>",
      "=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?=\r\n    "
      "=?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?=",
      "Nathaniel Borenstein <nsb@thumper.bellcore.com>\r\n    (=?iso-8859-8?b?7eXs+SDv4SDp7Oj08A==?=)",
      "=?ISO-8859-1?Q?Olle_J=E4rvi?= <olle@nada.kth.se>",
      "=?ISO-8859-1?Q?Patrik_F=E4ltstr=F6m?= <paf@nada.kth.se>",
      "(=?ISO-8859-1?Q?a?=)",
      "(=?ISO-8859-1?Q?a?= b)",
      "(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)",
      "(=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)",
      "(=?ISO-8859-1?Q?a?=\r\n    =?ISO-8859-1?Q?b?=)",
      "(=?ISO-8859-1?Q?a_b?=)",
      "(=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=)",
      "=?utf-8?B?w6l0w6kg4oKsIOaXpeacrA==?=",
      "=?UTF-8?q?caf=C3=A9?= au =?windows-1251?B?0OPs?= lait",
      "=?shift_jis?B?k/qWew==?=",
      "=?iso-2022-jp?B?GyRCJDMkcyRLJEEkTxsoQg==?=",
      "=?koi8-r?Q?=F0=D2=C9=D7=C5=D4?=",
      "plain text, no words",
  };
  std::vector<std::string> inputs;
  // Python gets the values with the breaks taken out, while loadedSubject gets them folded, so
  // joining the folds is tested on this side as well.
  for (const std::string& v : values) inputs.push_back(unfolded(v));
  nlohmann::json expected;
  SKIP_WITHOUT_PYTHON(http_test::runMimePeer("decode_header", inputs, expected));
  for (std::size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(loadedSubject(values[i]), expected[i].get<std::string>()) << values[i];
}

TEST(MimePythonPeer, StarParametersAsCollapseRfc2231ValueReadsThem) {
  // RFC 2231's examples (with the parameter called name), charsets and
  // languages, and encoded pieces mixed with plain ones.
  const std::vector<std::string> values = {
      "application/x-stuff; name*=us-ascii'en-us'This%20is%20%2A%2A%2Afun%2A%2A%2A",
      "application/x-stuff; name*0*=us-ascii'en'This%20is%20even%20more%20; name*1*=%2A%2A%2Afun%2A%2A%2A%20; "
      "name*2=\"isn't it!\"",
      "message/external-body; access-type=URL; name*0=\"ftp://\"; "
      "name*1=\"cs.utk.edu/pub/moore/bulk-mailer/bulk-mailer.tar\"",
      "application/octet-stream; name*=iso-8859-1'de'Gr%FC%DFe.txt",
      "application/octet-stream; name*=UTF-8''%E2%82%AC%20rates.txt",
      "application/octet-stream; name*=windows-1251''%CF%F0%E8%E2%E5%F2.doc",
      "application/octet-stream; name*0*=utf-8''caf%C3%A9; name*1=\" au lait.txt\"",
      "application/octet-stream; name*0*=utf-8''%E6%97%A5; name*1*=%E6%9C%AC; name*2=\".txt\"",
      "text/plain; name=\"simple name.txt\"",
  };
  nlohmann::json expected;
  SKIP_WITHOUT_PYTHON(http_test::runMimePeer("rfc2231_name", values, expected));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A new object for each value, so a name parsed earlier cannot stand in for one that was not
    // found.
    ContentType ct;
    CharsetSpec charset;
    ct.parse(values[i].c_str(), charset, nullptr);
    EXPECT_EQ(str(ct.m_name), expected[i].get<std::string>()) << values[i];
  }
}

TEST(MimePythonPeer, FieldsAsHeaderParserReadsThem) {
  // The inputs cover the end of the header at the empty line, with a body line that looks like a
  // field, repeated names, folds opened by a blank or a tab, an empty value, and lines that end in
  // LF alone.
  const std::vector<std::string> headers = {
      "Host: example.com\r\nAccept: */*\r\nAccept: text/html\r\n\r\nbody: not a field\r\n",
      "Subject: a long\r\n subject\r\n\tfolded twice\r\nX-A: 1\r\nx-a: 2\r\n\r\n",
      "Received: from a\r\n\tby b; Mon, 1 Jan 2024 00:00:00 +0000\r\nReceived: from c\r\n\r\n",
      "Content-Type: text/plain;\r\n charset=\"utf-8\"\r\nContent-Length: 5\r\nX-Empty:\r\n\r\n",
      "Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; HttpOnly\r\nLocation: /next?x=1&y=2\r\n\r\n",
      "A: 1\nB: 2\n\n",
  };
  std::vector<Fields> expected;
  SKIP_WITHOUT_PYTHON(http_test::pythonHeaderFields(headers, expected));
  for (std::size_t i = 0; i < headers.size(); ++i) {
    MimeHeader h;
    h.m_options.m_httpHeader = true;
    h.loadMimeHeaderText(headers[i].c_str(), nullptr, 0, CharBuilder(), nullptr);
    // The whole list is compared, so order, repeated fields and spelling count: X-A and x-a must
    // stay two entries under their own names.
    EXPECT_EQ(http_test::fieldsOf(h), expected[i]) << headers[i];
  }
}

}  // namespace
