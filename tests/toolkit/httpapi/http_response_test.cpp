#include "toolkit/httpapi/http_response_impl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/kernel32/paths.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_root.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/xml/xml_impl.h"

namespace {

struct Released {
  void operator()(ImplBase* p) const { ImplBase::releaseChecked(p); }
};
using ResponsePtr = std::unique_ptr<HttpResponseImpl, Released>;

std::string utf8(MultiString& s) { return s.getUtf8(); }

// One GET to the body server on 127.0.0.1; the raw answer until close.
std::string fetchRaw(int port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, req.data(), req.size(), 0) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return answer;
}

class HttpResponseServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::filesystem::path dir = ks::test::MakeTempDir("body_server");
    std::filesystem::path script = ks::test::SourceDir() / "tests/toolkit/httpapi/tools/body_server.py";
    s_server = new ks::test::PeerProcess({"/usr/bin/python3", script.string(), (dir / "port").string()},
                                         dir / "server.log");
    s_port = ks::test::waitPortFile(dir / "port");
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }

  // A response object filled from the server's answer for the path.
  ResponsePtr fetch(const std::string& path) {
    std::string raw = fetchRaw(s_port, path);
    std::size_t end = raw.find("\r\n\r\n"), skip = 4;
    if (end == std::string::npos) {
      end = raw.find("\n\n");
      skip = 2;
    }
    ResponsePtr r(HttpResponseImpl::create());
    if (end == std::string::npos) return r;
    std::string head = raw.substr(0, end + skip);
    NullLog log;
    EXPECT_TRUE(r->getResult().responseHeader.loadResponseHeader(head.c_str(), log)) << path;
    r->bodyBuffer().append(raw.data() + end + skip, static_cast<std::uint32_t>(raw.size() - end - skip));
    r->setDomain("www.example.com");
    return r;
  }

  static ks::test::PeerProcess* s_server;
  static int s_port;
};

ks::test::PeerProcess* HttpResponseServer::s_server = nullptr;
int HttpResponseServer::s_port = 0;

TEST_F(HttpResponseServer, BodyTextFollowsTheCharsetRules) {
  ASSERT_NE(s_port, 0);
  struct Row {
    const char* path;
    const char* text;
    const char* charset;
    const char* logLine;  // a line the log must hold, or null
  } rows[] = {
      {"/charset", "caf\xC3\xA9", "ISO-8859-1", nullptr},
      {"/json", "{\"a\":\"\xC3\xA9\"}", "us-ascii", nullptr},
      {"/json-params", "{\"a\":\"\xC3\xA9\"}", "us-ascii", nullptr},
      {"/html-meta", "<html><head><meta charset=\"iso-8859-1\"></head><body>caf\xC3\xA9</body></html>", "us-ascii",
       nullptr},
      {"/xml-decl", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xC3\xA9</a>", "us-ascii", nullptr},
      {"/xml-noctype", "<?xml version=\"1.0\"?><r>x</r>", "us-ascii", nullptr},
      {"/bom", "caf\xC3\xA9", "iso-8859-1", nullptr},
      {"/nocharset", "caf\xC3\xA9", "us-ascii", "No charset specified, assuming Windows-1252"},
      {"/png", "\x89PNG\r\n\x1A\n   \rIHDR", "us-ascii", "HTTP response body was binary (not text)"},  // NULs as blanks
      {"/empty", "", "us-ascii", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    ResponsePtr r = fetch(row.path);
    ASSERT_EQ(r->get_StatusCode(), 200);
    MultiString body, charset, logText;
    r->get_BodyStr(body);
    EXPECT_EQ(utf8(body), row.text);
    r->get_Charset(charset);
    EXPECT_EQ(utf8(charset), row.charset);
    r->getLastErrorText(logText);
    if (row.logLine) {
      EXPECT_NE(utf8(logText).find(row.logLine), std::string::npos) << utf8(logText);
    }
  }
}

TEST_F(HttpResponseServer, HeaderWithBareLfLinesIsNormalised) {
  ASSERT_NE(s_port, 0);
  ResponsePtr r = fetch("/bare-lf");
  EXPECT_EQ(r->get_StatusCode(), 200);
  MultiString header, line, text;
  r->get_Header(header);
  std::string h = utf8(header);
  EXPECT_GE(h.size(), 2u);
  EXPECT_EQ(h.substr(h.size() - 2), "\r\n");
  for (std::size_t i = 0; i < h.size(); ++i)
    if (h[i] == '\n') {
      EXPECT_TRUE(i > 0 && h[i - 1] == '\r') << h;
    }
  EXPECT_NE(h.find("Content-Type: text/plain\r\n"), std::string::npos) << h;
  r->get_StatusLine(line);
  EXPECT_EQ(utf8(line), "HTTP/1.1 200 OK");
  r->get_StatusText(text);
  EXPECT_EQ(utf8(text), "OK");
  EXPECT_EQ(r->get_ContentLength(), 4);
  EXPECT_EQ(r->get_ContentLength64(), 4);

  MultiString full;
  r->get_FullMime(full);
  EXPECT_EQ(utf8(full), h + "\r\nbare");
}

TEST_F(HttpResponseServer, CookiesAreGatheredOnce) {
  ASSERT_NE(s_port, 0);
  ResponsePtr r = fetch("/cookies");
  EXPECT_EQ(r->get_NumCookies(), 3);
  MultiString v;
  EXPECT_TRUE(r->GetCookieName(1, v));
  EXPECT_EQ(utf8(v), "SID");
  EXPECT_TRUE(r->GetCookieValueByName("sid", v));
  EXPECT_EQ(utf8(v), "xyz");
  EXPECT_TRUE(r->GetCookieValueByName("e", v));
  EXPECT_EQ(utf8(v), "");
  EXPECT_FALSE(r->GetCookieValue(2, v));
  EXPECT_TRUE(r->GetCookiePath(1, v));
  EXPECT_EQ(utf8(v), "/x");
  EXPECT_TRUE(r->GetCookieDomain(0, v));
  EXPECT_NE(utf8(v).find("example.com"), std::string::npos) << utf8(v);
  EXPECT_TRUE(r->GetCookieExpiresStr(2, v));
  EXPECT_EQ(utf8(v), "Wed, 21 Oct 2037 07:28:00 GMT");
  CalendarTime t;
  EXPECT_TRUE(r->GetCookieExpires(2, t));
  EXPECT_EQ(t.year, 2037);
  EXPECT_FALSE(r->GetCookieName(3, v));
  EXPECT_EQ(utf8(v), "");
  EXPECT_FALSE(r->GetCookiePath(-1, v));

  // A field added after the first query is not seen.
  r->getResult().responseHeader.mimeHeader.addField("Set-Cookie", "late=1", false, nullptr);
  EXPECT_EQ(r->get_NumCookies(), 3);
  EXPECT_FALSE(r->GetCookieValueByName("late", v));
}

TEST_F(HttpResponseServer, HeaderFieldsByNameIndexAndAttribute) {
  ASSERT_NE(s_port, 0);
  ResponsePtr r = fetch("/charset");
  MultiString v;
  EXPECT_TRUE(r->GetHeaderField("content-type", v));
  EXPECT_EQ(utf8(v), "text/html; charset=ISO-8859-1");
  EXPECT_TRUE(r->GetHeaderFieldAttr("Content-Type", "CHARSET", v));
  EXPECT_EQ(utf8(v), "ISO-8859-1");
  EXPECT_FALSE(r->GetHeaderFieldAttr("Content-Type", "boundary", v));
  EXPECT_EQ(utf8(v), "");
  EXPECT_FALSE(r->GetHeaderField("X-None", v));
  std::int32_t n = r->get_NumHeaderFields();
  EXPECT_EQ(n, 4);
  EXPECT_TRUE(r->GetHeaderName(0, v));
  EXPECT_EQ(utf8(v), "Date");
  EXPECT_TRUE(r->GetHeaderValue(n - 1, v));
  EXPECT_EQ(utf8(v), "close");
  EXPECT_FALSE(r->GetHeaderName(n, v));
  CalendarTime t;
  r->get_Date(t);
  EXPECT_EQ(t.year, 2020);
  EXPECT_EQ(t.hour, 14);
  MultiString d;
  r->get_DateStr(d);
  EXPECT_NE(utf8(d).find("10 Mar 2020 14:05:09"), std::string::npos) << utf8(d);
  MultiString domain;
  r->get_Domain(domain);
  EXPECT_EQ(utf8(domain), "www.example.com");
}

TEST(HttpResponse, UrlEncParamValueMatchesExactly) {
  ResponsePtr r(HttpResponseImpl::create());
  struct Row {
    const char* text;
    const char* name;
    bool found;
    const char* value;
  } rows[] = {
      {"a=1&b&c=%20x", "c", true, " x"}, {"a=1&b&c=%20x", "b", true, ""}, {"a=1&b&c=%20x", "A", false, ""},
      {"a=1&a=2", "a", true, "1"},       {"x%3Dy=1+2", "x=y", true, "1 2"}, {"", "a", false, ""},
      {"k=v=w", "k", true, "v=w"},       {"ab=1", "a", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.text) + " / " + row.name);
    MultiString out;
    EXPECT_EQ(r->UrlEncParamValue(row.text, row.name, out), row.found);
    EXPECT_EQ(utf8(out), row.value);
  }
}

TEST(HttpResponse, SaveBodyTextAndBinary) {
  // A folder on the stand-in's drive C, by its host and its Windows path.
  const auto drive = win::FindDrive('C');
  ASSERT_TRUE(drive.has_value());
  std::filesystem::path host = drive->hostPath / "httpapi_save_body";
  std::filesystem::remove_all(host);
  std::filesystem::create_directories(host);
  const std::string dir = "C:\\httpapi_save_body\\";
  struct Row {
    const char* body;
    bool crlf;
    const char* expected;
  } rows[] = {
      {"a\r\nb", false, "a\nb"}, {"a\nb", true, "a\r\nb"}, {"a\rb", true, "a\r\nb"}, {"", true, ""},
  };
  int i = 0;
  for (const Row& row : rows) {
    ResponsePtr r(HttpResponseImpl::create());
    r->bodyBuffer().append(row.body, static_cast<std::uint32_t>(std::strlen(row.body)));
    const std::string name = "t" + std::to_string(i++);
    ASSERT_TRUE(r->SaveBodyText(row.crlf, (dir + name).c_str()));
    EXPECT_EQ(ks::test::ReadFile(host / name), row.expected) << row.body;
    ASSERT_TRUE(r->SaveBodyBinary((dir + name + ".bin").c_str()));
    EXPECT_EQ(ks::test::ReadFile(host / (name + ".bin")), row.body);
  }
  ResponsePtr r(HttpResponseImpl::create());
  EXPECT_FALSE(r->SaveBodyBinary((dir + "no\\such\\f").c_str()));
  std::filesystem::remove_all(host);
}

TEST(HttpResponse, BodyIntoOtherObjects) {
  ResponsePtr r(HttpResponseImpl::create());
  NullLog log;
  r->getResult().responseHeader.loadResponseHeader("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n", log);
  const char* xml = "<?xml version=\"1.0\"?><root><a>1</a></root>";
  r->bodyBuffer().append(xml, static_cast<std::uint32_t>(std::strlen(xml)));
  ByteBuffer bytes;
  r->GetBody(bytes);
  EXPECT_EQ(bytes.getSize(), std::strlen(xml));
  ByteBuffer bd;
  bd.append("old", 3);
  EXPECT_TRUE(r->GetBodyBd(bd));
  EXPECT_EQ(bd.getSize(), std::strlen(xml));
  MultiString sb("pre:");
  EXPECT_TRUE(r->GetBodySb(sb));
  EXPECT_EQ(std::string(sb.getUtf8()), std::string("pre:") + xml);
  std::unique_ptr<XmlImpl, Released> doc(XmlImpl::create());
  EXPECT_TRUE(r->GetBodyXml(*doc, true));
  EXPECT_EQ(doc->numChildren(), 1);
  MultiString qp;
  r->get_BodyQP(qp);
  EXPECT_NE(utf8(qp).find("=3D"), std::string::npos);
  MultiString full;
  ResponsePtr empty(HttpResponseImpl::create());
  empty->getResult().responseHeader.loadResponseHeader("HTTP/1.1 204 No Content\r\nA: b\r\n\r\n", log);
  empty->get_FullMime(full);
  EXPECT_EQ(utf8(full), "A: b\r\n\r\n");
  CalendarTime now;
  empty->get_Date(now);
  EXPECT_GE(now.year, 2024);
}

}  // namespace
