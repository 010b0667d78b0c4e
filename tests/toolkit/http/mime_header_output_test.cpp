// The header written out: the orders of the HTTP emitters, plain MIME
// text, the boundary, and the lines a request carries to a real server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/http/mime_peer_helpers.h"
#include "toolkit/core/context_log.h"
#include "toolkit/http/mime_header.h"

namespace {

using Lines = std::vector<std::string>;
using Pairs = std::vector<std::pair<const char*, const char*>>;

// Copies by pointer and size, so a NUL inside the output would still reach the comparison.
std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

// Only a full CR LF ends a line here; a lone CR or LF stays inside its entry and shows up in the
// comparison. A tail without a break is marked, so "A: 1\r\nB" gives {"A: 1", "B<no CR LF>"}, and
// a test that lists plain lines also proves that the last one was terminated. Empty text gives no
// lines.
Lines linesOf(const std::string& text) {
  Lines out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
    out.push_back(text.substr(from, at - from));
  if (from < text.size()) out.push_back(text.substr(from) + "<no CR LF>");
  return out;
}

// The option is set before the first append, so every field is added to a header already in the
// wanted mode.
void fill(MimeHeader& h, const Pairs& fields, bool http = true) {
  h.m_options.m_httpHeader = http;
  for (const auto& [name, value] : fields) h.appendNewField(name, value, nullptr);
}

// The fields go in shuffled, so the expected lists show which ones have a fixed place (User-Agent
// to DNT) and which keep the order of adding (X-One before X-Two). Content-Length and Expect are
// in the header but in neither output.
TEST(MimeHeaderOutput, QuickRequestOrder) {
  MimeHeader h;
  fill(h, {{"X-One", "1"},
           {"Accept", "*/*"},
           {"User-Agent", "ua"},
           {"Connection", "keep-alive"},
           {"Content-Length", "5"},
           {"Content-Type", "text/plain"},
           {"Referer", "http://r/"},
           {"Expect", "100-continue"},
           {"DNT", "1"},
           {"Accept-Language", "en"},
           {"X-Two", "2"}});
  CharBuilder out;
  // The cookie text brings its own CR LF and lands between Referer and Connection. With true,
  // false the default Accept-Encoding is gzip and Content-Type is left out.
  h.getMimeHeaderHttp1(out, 0, true, false, "Cookie: a=b\r\n", nullptr);
  EXPECT_EQ(linesOf(str(out)), (Lines{"User-Agent: ua", "Accept: */*", "Accept-Language: en", "Accept-Encoding: gzip",
                                      "Referer: http://r/", "Cookie: a=b", "Connection: keep-alive", "DNT: 1",
                                      "X-One: 1", "X-Two: 2"}));
  out.clear();
  // Both flags flip together: Accept-Encoding is now written with an empty value, and Content-Type
  // appears. It stands between X-One and X-Two, where it was added, not in the fixed group at the
  // front.
  h.getMimeHeaderHttp1(out, 0, false, true, nullptr, nullptr);
  EXPECT_EQ(linesOf(str(out)), (Lines{"User-Agent: ua", "Accept: */*", "Accept-Language: en", "Accept-Encoding: ",
                                      "Referer: http://r/", "Connection: keep-alive", "DNT: 1", "X-One: 1",
                                      "Content-Type: text/plain", "X-Two: 2"}));
  // A field of its own wins over the default.
  h.setField("accept-encoding", "br", nullptr);
  out.clear();
  h.getMimeHeaderHttp1(out, 0, true, false, nullptr, nullptr);
  // Index 3 is the Accept-Encoding slot, after User-Agent, Accept and Accept-Language. The line
  // keeps the lower-case name the field was set with, so the comparison is case-sensitive on
  // purpose.
  EXPECT_EQ(linesOf(str(out))[3], "accept-encoding: br");
}

TEST(MimeHeaderOutput, RequestFormOrder) {
  MimeHeader h;
  fill(h, {{"X-One", "1"}, {"Referer", "http://r/"}, {"Accept", "*/*"}, {"Expect", "x"}, {"Cookie", "c=1"},
           {"Content-Type", "text/plain"}, {"Transfer-Encoding", "chunked"}});
  CharBuilder out;
  // The passed texts are whole lines with their own CR LF, placed after Referer and before Cookie;
  // the empty one adds no line. The header's own Content-Type and Transfer-Encoding are not
  // written, so only the passed a/b shows. With the flag false, the stored "Expect: x" is an
  // ordinary field and follows X-One as it was added.
  h.getMimeHeaderHttp2(out, 0, "Content-Type: a/b\r\n", "", "X-Third: 3\r\n", false, nullptr);
  EXPECT_EQ(linesOf(str(out)), (Lines{"Accept: */*", "Referer: http://r/", "Content-Type: a/b", "X-Third: 3",
                                      "Cookie: c=1", "X-One: 1", "Expect: x"}));
  out.clear();
  // With the flag true, "Expect: 100-continue" takes a place ahead of X-One and the stored value x
  // is gone. No Content-Type line is passed and none is written, although the header holds
  // text/plain.
  h.getMimeHeaderHttp2(out, 0, nullptr, nullptr, nullptr, true, nullptr);
  EXPECT_EQ(linesOf(str(out)),
            (Lines{"Accept: */*", "Referer: http://r/", "Cookie: c=1", "Expect: 100-continue", "X-One: 1"}));
}

// This overload takes switches in place of ready lines, and the test flips them in two groups.
// Accept moves to the front although it was added eighth; the others keep their order.
// Content-Disposition, whose value is empty, appears in neither output.
TEST(MimeHeaderOutput, PartForm) {
  MimeHeader h;
  fill(h, {{"Content-Disposition", ""}, {"Content-Type", "text/plain"}, {"Content-Length", "3"},
           {"Content-Transfer-Encoding", "binary"}, {"Content-Encoding", "gzip"}, {"Expect", "e"},
           {"Transfer-Encoding", "t"}, {"Accept", "*/*"}, {"X-Part", "p"}});
  CharBuilder out;
  // The first four switches on leave out Content-Type, Content-Length, Expect and
  // Transfer-Encoding; the last two off keep Content-Transfer-Encoding and Content-Encoding. The
  // second call is the exact reverse.
  h.getMimeHeaderHttp2(out, 0, true, true, true, true, false, false, nullptr);
  EXPECT_EQ(linesOf(str(out)),
            (Lines{"Accept: */*", "Content-Transfer-Encoding: binary", "Content-Encoding: gzip", "X-Part: p"}));
  out.clear();
  h.getMimeHeaderHttp2(out, 0, false, false, false, false, true, true, nullptr);
  EXPECT_EQ(linesOf(str(out)), (Lines{"Accept: */*", "Content-Type: text/plain", "Content-Length: 3", "Expect: e",
                                      "Transfer-Encoding: t", "X-Part: p"}));
}

TEST(MimeHeaderOutput, MimeText) {
  MimeHeader h;
  // The buffer starts with a request line to show that the emitter appends: a header without
  // fields must leave it as it was. That is also why each later call needs a clear() first.
  CharBuilder out("GET / HTTP/1.1\r\n");
  h.getMimeHeader(out, nullptr, 0, false, nullptr);
  EXPECT_EQ(str(out), "GET / HTTP/1.1\r\n");
  fill(h, {{"X-Skip-Me", "1"}, {"Content-Type", "text/plain"}, {"Subject", "hi"},
           {"Content-Disposition", "inline"}},
       false);
  out.clear();
  // The second argument drops fields by the start of their name, without regard to case: "x-skip"
  // removes X-Skip-Me. Unlike the HTTP forms, this one puts CR LF between fields but not after the
  // last.
  h.getMimeHeader(out, "x-skip", 0, false, nullptr);
  EXPECT_EQ(str(out), "Content-Type: text/plain\r\nSubject: hi\r\nContent-Disposition: inline");
  out.clear();
  // With the flag true only the Content- fields remain, so Subject goes too.
  h.getMimeHeader(out, "", 0, true, nullptr);
  EXPECT_EQ(str(out), "Content-Type: text/plain\r\nContent-Disposition: inline");
}

TEST(MimeHeaderOutput, HeaderCodePageAndFolding) {
  // A header read in Latin-1 writes in Latin-1 when no page is given.
  MimeHeader h;
  // The literal is split before the e because a hex escape takes every hex digit that follows;
  // \xDFe would be one escape, not two characters.
  h.loadMimeHeaderText("Subject: Gr\xFC\xDF" "e\r\n\r\n", nullptr, 28591, CharBuilder(), nullptr);
  ASSERT_EQ(h.getCodePage(), 28591);
  CharBuilder out;
  h.getMimeHeader(out, nullptr, 0, false, nullptr);
  EXPECT_EQ(str(out), "Subject: =?iso-8859-1?Q?Gr=FC=DFe?=");
  out.clear();
  // Page 65000 comes out labelled utf-8 and in Base64: the subject is seven bytes in UTF-8 and
  // becomes the twelve characters R3LDvMOfZQ==.
  h.getMimeHeader(out, nullptr, 65000, false, nullptr);
  EXPECT_EQ(str(out), "Subject: =?utf-8?B?R3LDvMOfZQ==?=");

  // Folding off in the header: the HTTP emitters turn it off in each field
  // they write; the MIME text leaves the fields alone.
  MimeHeader m;
  std::string words;
  // Ten words of six characters and ten of seven, blanks included, make 130 characters, too long
  // for one 78-column line, so an emitter that folds must break it.
  for (int i = 0; i < 20; ++i) words += "word" + std::to_string(i) + " ";
  m.setField("X-Long", words.c_str(), nullptr);
  m.m_allowFolding = false;
  out.clear();
  // This call has to come before the HTTP form, which switches folding off in the field itself; in
  // the other order the fold expected here would be missing.
  m.getMimeHeader(out, nullptr, 0, false, nullptr);
  EXPECT_NE(str(out).find("\r\n "), std::string::npos) << str(out);
  out.clear();
  m.getMimeHeaderHttp2(out, 0, nullptr, nullptr, nullptr, false, nullptr);
  EXPECT_EQ(linesOf(str(out)).size(), 1u) << str(out);
  // The switch outlives the call, so emitting in HTTP form is not a read-only use of the header.
  EXPECT_FALSE(m.getField("X-Long")->m_allowFolding);
}

TEST(MimeHeaderOutput, AddBoundary) {
  // The boundary member has three states: a text that must come back unchanged, null for a
  // generated one, and an empty text for the cases where the call returns false.
  struct Case {
    const char* contentType;
    bool result;
    const char* boundary;  // null: a new one
  };
  const Case cases[] = {
      {"multipart/form-data; boundary=\"--abc\"", true, "--abc"},
      {"multipart/mixed; boundary=xyz", true, "xyz"},
      {"multipart/form-data", true, nullptr},
      {"MULTIPART/related; type=text/html", true, nullptr},
      {"text/plain", false, ""},
      {nullptr, false, ""},
  };
  for (const Case& c : cases) {
    MimeHeader h;
    h.m_options.m_httpHeader = true;
    if (c.contentType) h.setField("Content-Type", c.contentType, nullptr);
    // The buffer starts filled so that the exact comparisons below prove it is replaced, in the
    // failing cases as well.
    CharBuilder out("stale");
    const std::string shown = c.contentType ? c.contentType : "(no field)";
    EXPECT_EQ(h.getAddBoundary(out, nullptr), c.result) << shown;
    CharBuilder value;
    h.getFieldValue("Content-Type", value);
    // When a boundary exists already, or the type is not multipart, the field must stay exactly as
    // it was; a missing field must not be created with a value.
    if (c.boundary) {
      EXPECT_EQ(str(out), c.boundary) << shown;
      EXPECT_EQ(str(value), c.contentType ? c.contentType : "");
      continue;
    }
    // Twelve '-' and twelve pairs "0d".
    ASSERT_EQ(out.getSize(), 36u) << str(out);
    EXPECT_EQ(str(out).substr(0, 12), std::string(12, '-'));
    // Steps through the 24 characters after the dashes two at a time: an even index holds '0', the
    // odd one after it a decimal digit.
    for (int i = 12; i < 36; i += 2) {
      EXPECT_EQ(out.charAt(i), '0');
      EXPECT_TRUE(out.charAt(i + 1) >= '0' && out.charAt(i + 1) <= '9');
    }
    // The new boundary is also written into the field, unquoted and after the existing parameters,
    // so "multipart/form-data" becomes "multipart/form-data; boundary=" plus the 36 characters.
    EXPECT_EQ(str(value), std::string(c.contentType) + "; boundary=" + str(out));
    CharBuilder again;
    // A second call finds the stored boundary and returns it, so a caller may ask again while
    // writing the parts and still match the header.
    EXPECT_TRUE(h.getAddBoundary(again, nullptr));
    EXPECT_EQ(str(again), str(out));
  }
}

TEST(MimeHeaderOutput, LogForm) {
  MimeHeader h;
  fill(h, {{"Host", "example.com"}, {"X-A", "1"}});
  VexmoorLog log;
  // Only pieces of the log text are looked for, which leaves its layout free to change.
  h.mimeHeader(log);
  CharBuilder text;
  log.getText(text);
  EXPECT_NE(str(text).find("mimeHeader"), std::string::npos) << str(text);
  EXPECT_NE(str(text).find("Host: example.com"), std::string::npos) << str(text);
  EXPECT_NE(str(text).find("X-A: 1"), std::string::npos) << str(text);
}

// A header whose values a caller edited into holding line breaks, and
// whose names hold ':' and CR: no line of it may start a field of its own.
void injectionHeader(MimeHeader& h, bool http) {
  h.m_options.m_httpHeader = http;
  // The values go in harmless, with ONE, TWO and THREE as markers that replaceInValues later swaps
  // for text with CR LF, LF alone and CR alone. The w after THREE keeps the final breaks inside
  // the value, not at its end.
  h.setField("X-A", "vONE", nullptr);
  h.setField("X-B", "vTWO", nullptr);
  h.setField("X-C", "vTHREEw", nullptr);
  h.setField("X-Bad:Name", "1", nullptr);
  h.setField("X-Bad\rName", "2", nullptr);
  h.setField("X-Bad\r\nX-Evil", "3", nullptr);
  h.setField("X-Safe", "ok", nullptr);
  h.replaceInValues("ONE", "\r\nX-Evil: 1", nullptr);
  h.replaceInValues("TWO", "\nX-Evil: 2", nullptr);
  h.replaceInValues("THREE", "\rX-Evil: 3\r\n\r\n", nullptr);
}

TEST(MimeHeaderOutput, InjectedLineBreaksStayInTheirLine) {
  MimeHeader http;
  injectionHeader(http, true);
  VexmoorLog log;
  CharBuilder out;
  // Each CR and each LF becomes one blank: CR LF before X-Evil gives two, a lone LF or CR one, and
  // the CR LF CR LF before w four. The three fields with ':' or CR in their names are not written
  // at all.
  http.getMimeHeaderHttp2(out, 0, nullptr, nullptr, nullptr, false, &log);
  EXPECT_EQ(linesOf(str(out)),
            (Lines{"X-A: v  X-Evil: 1", "X-B: v X-Evil: 2", "X-C: v X-Evil: 3    w", "X-Safe: ok"}));
  CharBuilder text;
  // A field left out because of its name must be named in the log, or the caller would have no
  // trace of the loss.
  log.getText(text);
  EXPECT_NE(str(text).find("X-Bad:Name"), std::string::npos) << str(text);

  MimeHeader mail;
  injectionHeader(mail, false);
  out.clear();
  // The MIME text keeps the breaks as data in encoded words, CR as =0D and LF as =0A, so no raw
  // break is left in a value. The fields with bad names are missing here too.
  mail.getMimeHeader(out, nullptr, 0, false, nullptr);
  // The CR LF is added because this form does not end its last line, and linesOf would mark it.
  EXPECT_EQ(linesOf(str(out) + "\r\n"),
            (Lines{"X-A: =?utf-8?Q?v=0D=0AX-Evil:_1?=", "X-B: =?utf-8?Q?v=0AX-Evil:_2?=",
                   "X-C: =?utf-8?Q?v=0DX-Evil:_3=0D=0A=0D=0Aw?=", "X-Safe: ok"}));
}

TEST(MimeHeaderOutput, InjectedLineBreaksReachNoServerAsFields) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 is needed for http.server";
  const std::filesystem::path dir = ks::test::MakeTempDir("echo_server");
  const auto script = ks::test::SourceDir() / "tests/toolkit/http/peers/echo_server.py";
  ks::test::PeerProcess server({"python3", script.string(), (dir / "port").string(), (dir / "raw.log").string()},
                               dir / "output.txt");
  ASSERT_TRUE(server.started());
  // The server reports its port through a file; 0 means none arrived, and then its own output is
  // the message.
  const int port = ks::test::waitPortFile(dir / "port");
  ASSERT_NE(port, 0) << ks::test::ReadFile(dir / "output.txt");

  MimeHeader h;
  injectionHeader(h, true);
  CharBuilder fields;
  h.getMimeHeaderHttp2(fields, 0, nullptr, nullptr, nullptr, false, nullptr);
  // The emitted fields already end in CR LF, so the last "\r\n" here is the empty line that closes
  // the request header.
  const std::string request = "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n" + str(fields) + "\r\n";
  const std::string answer = http_test::exchangeRaw(port, request);
  // rfind with position 0 can match only at the start, so this tests the prefix without searching
  // the whole answer.
  ASSERT_EQ(answer.rfind("HTTP/1.0 200", 0), 0u) << answer << ks::test::ReadFile(dir / "output.txt");
  // Byte equality shows that the request arrived as built, so the list below is the server's
  // reading of exactly these bytes.
  EXPECT_EQ(ks::test::ReadFile(dir / "raw.log"), request);
  // The body starts four characters after the start of the empty line. The last argument turns
  // exceptions off: bad JSON gives a discarded value, which the is_array check reports.
  const auto echoed = nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
  ASSERT_TRUE(echoed.is_array()) << answer;
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& pair : echoed) got.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  // The whole list is compared in order, so an X-Evil field, a lost field or an extra one would
  // each fail.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"Host", "127.0.0.1"},
                                                                   {"X-A", "v  X-Evil: 1"},
                                                                   {"X-B", "v X-Evil: 2"},
                                                                   {"X-C", "v X-Evil: 3    w"},
                                                                   {"X-Safe", "ok"}}));
}

}  // namespace
