// The response header (status line, Content-Length, challenges), redirect
// locations, and one result shared by two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/object_array.h"
#include "toolkit/http/http_cookie.h"
#include "toolkit/http/http_result.h"

namespace {

std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

std::string logText(VexmoorLog& log) {
  CharBuilder text;
  log.getText(text);
  return str(text);
}

struct HeaderCase {
  const char* text;
  bool ok;
  int status = 0;
  const char* statusText = "";
  const char* statusLine = "";
  bool hasLength = false;
  long long length = 0;
  int fields = 0;
  const char* logged = nullptr;  // a text the log must hold
};

const HeaderCase kHeaders[] = {
    {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", true, 200, "OK", "HTTP/1.0 200 OK", false, 0, 1},
    {"HTTP/1.1 301 Moved Permanently\r\nLocation: /n\r\nX: 1\r\n\r\n", true, 301, "Moved Permanently",
     "HTTP/1.1 301 Moved Permanently", false, 0, 2},
    // No reason phrase: never the next line's text.
    {"HTTP/1.1 204\r\nDate: Tue, 01 Jan 2030 00:00:00 GMT\r\n\r\n", true, 204, "", "HTTP/1.1 204", false, 0, 1},
    {"HTTP/1.1 204 \r\nServer: x y\r\n\r\n", true, 204, "", "HTTP/1.1 204 ", false, 0, 1},
    // Lines that end in LF alone.
    {"HTTP/1.1 204\nDate: x\r\n\r\n", true, 204, "", "HTTP/1.1 204", false, 0, 1},
    {"HTTP/1.1 200 OK\nContent-Length: 4\nA: b\n\n", true, 200, "OK", "HTTP/1.1 200 OK", true, 4, 2},
    {"HTTP/1.1 302 Found\nL\rocation: x\r\n", true, 302, "Found", "HTTP/1.1 302 Found", false, 0, 1},
    {"HTTP/1.1  404   Not  Found \r\n\r\n", true, 404, "Not  Found", "HTTP/1.1  404   Not  Found ", false, 0, 0},
    {"http/1.1 200 OK\r\n\r\n", false, 0, "", "http/1.1 200 OK"},
    {"FTP/1.1 200 OK\r\n\r\n", false, 0, "", "FTP/1.1 200 OK"},
    {"200 OK\r\n\r\n", false, 0, "", "200 OK"},
    {"", false},
    {"HTTP/1.1\r\nA: 1 2\r\n\r\n", false, 0, "", "HTTP/1.1"},
    {"HTTP/1.1 abc\r\n\r\n", false, 0, "", "HTTP/1.1 abc"},
    {"HTTP/1.1 200 OK", false},
    {"HTTP/1.1 99999999999 Big\r\n\r\n", false, 0, "", "HTTP/1.1 99999999999 Big"},
    // Content-Length: none, one, two equal, two different, not a number.
    {"HTTP/1.1 200 OK\r\nContent-Length: 123\r\n\r\n", true, 200, "OK", "HTTP/1.1 200 OK", true, 123, 1},
    {"HTTP/1.1 200 OK\r\ncontent-LENGTH:7 \r\n\r\n", true, 200, "OK", "HTTP/1.1 200 OK", true, 7, 1},
    {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, 200, "OK", "HTTP/1.1 200 OK", true, 0, 1},
    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nA: b\r\nContent-Length: 5\r\n\r\n", true, 200, "OK",
     "HTTP/1.1 200 OK", true, 5, 3},
    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", false, 0, "", "HTTP/1.1 200 OK", false, 0,
     0, "differ"},
    {"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n", false, 0, "", "HTTP/1.1 200 OK", false, 0, 0,
     "not a plain decimal"},
    {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false, 0, "", "HTTP/1.1 200 OK", false, 0, 0,
     "not a plain decimal"},
    {"HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n", false, 0, "", "HTTP/1.1 200 OK", false, 0, 0,
     "not a plain decimal"},
    {"HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n", false, 0, "", "HTTP/1.1 200 OK", false, 0, 0,
     "not a plain decimal"},
    {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", false, 0, "", "HTTP/1.1 200 OK", false, 0, 0,
     "not a plain decimal"},
    {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n", false, 0, "", "HTTP/1.1 200 OK", false, 0,
     0, "not a plain decimal"},
    {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n", true, 200, "OK", "HTTP/1.1 200 OK", true,
     9223372036854775807ll, 1},
    // A field named like it, and the text in a value, are no Content-Length.
    {"HTTP/1.1 200 OK\r\nX-Content-Length: 9\r\nA: Content-Length: 3\r\n\r\n", true, 200, "OK",
     "HTTP/1.1 200 OK", false, 0, 2},
};

TEST(ResponseHeader, LoadTable) {
  for (const HeaderCase& t : kHeaders) {
    SCOPED_TRACE(t.text);
    HttpResponseHeader h;
    VexmoorLog log;
    EXPECT_EQ(h.loadResponseHeader(t.text, log), t.ok);
    EXPECT_EQ(h.getStatusCode(), t.status);
    EXPECT_EQ(str(h.statusText), t.statusText);
    EXPECT_EQ(str(h.statusLine), t.statusLine);
    EXPECT_EQ(h.getHasContentLength(), t.hasLength);
    EXPECT_EQ(h.getContentLength(), t.length);
    EXPECT_EQ(h.numFields(), t.fields);
    if (t.logged) {
      EXPECT_NE(logText(log).find(t.logged), std::string::npos) << logText(log);
    }
  }
}

TEST(ResponseHeader, NullTextAndBytes) {
  HttpResponseHeader h;
  VexmoorLog log;
  EXPECT_FALSE(h.loadResponseHeader(nullptr, log));
  ByteBuffer bytes;
  const char text[] = "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n";
  bytes.append(text, sizeof text - 1);
  EXPECT_TRUE(h.loadResponseHeaderBytes(bytes, log));
  EXPECT_EQ(h.getStatusCode(), 200);
  // A second load starts from nothing.
  EXPECT_TRUE(h.loadResponseHeader("HTTP/1.1 404 Gone\r\n\r\n", log));
  EXPECT_EQ(h.numFields(), 0);
  EXPECT_EQ(str(h.statusText), "Gone");
}

TEST(ResponseHeader, CachedHeader) {
  HttpResponseHeader h;
  VexmoorLog log;
  ASSERT_TRUE(h.loadCachedHeader("Content-Length: 12\r\nContent-Type: text/plain; charset=iso-8859-1\r\n", log));
  EXPECT_EQ(h.getStatusCode(), 200);
  EXPECT_EQ(str(h.statusText), "200 OK");
  EXPECT_EQ(str(h.statusLine), "");
  EXPECT_TRUE(h.getHasContentLength());
  EXPECT_EQ(h.getContentLength(), 12);
  CharBuilder charset;
  h.getCharset(charset);
  EXPECT_EQ(str(charset), "iso-8859-1");
  EXPECT_FALSE(h.loadCachedHeader("Content-Length: 1\r\nContent-Length: 2\r\n", log));
  EXPECT_FALSE(h.loadCachedHeader(nullptr, log));
}

std::string proxyMethod(const char* fields) {
  HttpResponseHeader h;
  VexmoorLog log;
  EXPECT_TRUE(h.loadResponseHeader((std::string("HTTP/1.1 407 Proxy\r\n") + fields + "\r\n").c_str(), log));
  CharBuilder out("stale");
  if (!h.getProxyAuthMethod(out, log)) return "(none)";
  return str(out);
}

TEST(ResponseHeader, ProxyAuthMethodTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=x\r\n", "NTLM"},
      {"Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: Basic\r\n", "Basic"},
      {"Proxy-Authenticate: kerberos\r\nProxy-Authenticate: ntlm\r\n", "NTLM"},
      {"Proxy-Authenticate: Kerberos\r\n", "Kerberos"},
      {"Proxy-Authenticate: Basic realm=x\r\nProxy-Authenticate: NTLM\r\n", "Basic realm=x"},
      {"Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n", "Digest realm=\"r\", nonce=\"n\""},
      {"WWW-Authenticate: Basic\r\n", "(none)"},
  };
  for (const auto& [fields, method] : cases) EXPECT_EQ(proxyMethod(fields), method) << fields;
}

TEST(ResponseHeader, Challenges) {
  HttpResponseHeader h;
  VexmoorLog log;
  ASSERT_TRUE(h.loadResponseHeader(
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: negotiate\r\nWWW-Authenticate: NTLM\r\n"
      "WWW-Authenticate: NTLM TlRMTVNTUAACAAAA\r\nConnection: Close\r\n\r\n",
      log));
  EXPECT_TRUE(h.hasNtlmChallenge());
  EXPECT_TRUE(h.hasNegotiateChallenge());
  CharBuilder challenge("stale");
  EXPECT_TRUE(h.getNtlmChallenge(challenge));
  EXPECT_EQ(str(challenge), "NTLM TlRMTVNTUAACAAAA");
  EXPECT_TRUE(h.hasFieldMatching("www-authenticate", "ntlm t*"));
  EXPECT_FALSE(h.hasFieldMatching("www-authenticate", "ntlm x*"));

  HttpResponseHeader bare;
  ASSERT_TRUE(bare.loadResponseHeader("HTTP/1.1 401 No\r\nWWW-Authenticate: Negotiate abc\r\n\r\n", log));
  EXPECT_FALSE(bare.hasNtlmChallenge());
  EXPECT_FALSE(bare.hasNegotiateChallenge());
  EXPECT_FALSE(bare.getNtlmChallenge(challenge));
  EXPECT_EQ(str(challenge), "");
}

TEST(HttpResult, ConnectionClose) {
  const std::pair<const char*, bool> cases[] = {
      {"Connection: Close\r\n", true},          {"connection:  close \r\n", true},
      {"Connection: keep-alive\r\n", false},    {"Connection: close, upgrade\r\n", false},
      {"X: 1\r\n", false},                      {"Connection: keep-alive\r\nConnection: close\r\n", true},
  };
  for (const auto& [fields, close] : cases) {
    HttpResult r;
    VexmoorLog log;
    ASSERT_TRUE(r.responseHeader.loadResponseHeader((std::string("HTTP/1.1 200 OK\r\n") + fields + "\r\n").c_str(),
                                                    log));
    EXPECT_EQ(r.isConnectionClose(), close) << fields;
  }
}

TEST(HttpResult, ResetsAndCopies) {
  HttpResult r;
  VexmoorLog log;
  r.setRequestHeader("GET / HTTP/1.1\r\n\r\n");
  r.wasRedirected = true;
  r.redirectUrl.setString("http://h/next");
  r.fromCache = true;
  ASSERT_TRUE(r.responseHeader.loadResponseHeader("HTTP/1.1 200 OK\r\nA: 1\r\nContent-Length: 3\r\n\r\n", log));

  HttpResult copy;
  copy.copyFrom(r);
  EXPECT_EQ(str(copy.requestHeader), "GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(copy.wasRedirected);
  EXPECT_EQ(str(copy.redirectUrl), "http://h/next");
  EXPECT_TRUE(copy.fromCache);
  EXPECT_EQ(copy.responseHeader.getStatusCode(), 200);
  EXPECT_EQ(copy.responseHeader.getContentLength(), 3);
  EXPECT_EQ(copy.responseHeader.numFields(), 2);
  HttpResponseHeader constructed(r.responseHeader);
  EXPECT_EQ(str(constructed.statusLine), "HTTP/1.1 200 OK");
  EXPECT_TRUE(constructed.mimeHeader.m_options.m_httpHeader);

  r.resetForRequest();
  EXPECT_FALSE(r.fromCache);
  EXPECT_TRUE(r.wasRedirected);
  EXPECT_EQ(r.responseHeader.getStatusCode(), 0);
  EXPECT_EQ(r.responseHeader.numFields(), 0);
  copy.clear();
  EXPECT_FALSE(copy.wasRedirected);
  EXPECT_EQ(str(copy.redirectUrl), "");
  EXPECT_EQ(str(copy.requestHeader), "GET / HTTP/1.1\r\n\r\n");
  CharBuilder full;
  constructed.getFullHeader(full, 65001, log);
  EXPECT_EQ(str(full), "HTTP/1.1 200 OK\r\nA: 1\r\nContent-Length: 3");
}

struct RedirectCase {
  const char* current;
  const char* locationField;  // the whole field line, or "" for none
  bool ok;
  const char* location;
  const char* newUrl;
  const char* error = nullptr;
};

const RedirectCase kRedirects[] = {
    {"http://h/a", "Location: /next\r\n", true, "/next", "http://h/next"},
    {"http://h/dir/a", "Location:  a b.html \r\n", true, "a%20b.html", "http://h/dir/a%20b.html"},
    {"http://h/a", "", false, "", "", "No Location response header field for redirect."},
    {"http://h/a", "Location:    \r\n", false, "", "", "Location response header is empty."},
    {"http://h/a", "Location: /errors/PageNotFound.aspx\r\n", false, "/errors/PageNotFound.aspx", "",
     "Redirect is a page-not-found error."},
    {"http://h/a", "Location: /x/pagenotfound\r\n", false, "/x/pagenotfound", "",
     "Redirect is a page-not-found error."},
    {"nothing", "Location: /x\r\n", false, "/x", "", "Failed to construct new URL"},
};

TEST(HttpResult, RedirectUrlTable) {
  for (const RedirectCase& t : kRedirects) {
    SCOPED_TRACE(std::string(t.current) + " " + t.locationField);
    HttpResult r;
    VexmoorLog log;
    ASSERT_TRUE(r.responseHeader.loadResponseHeader(
        (std::string("HTTP/1.1 302 Found\r\n") + t.locationField + "\r\n").c_str(), log));
    CharBuilder location("stale"), newUrl("stale");
    EXPECT_EQ(r.getRedirectUrl(t.current, location, newUrl, log), t.ok);
    EXPECT_EQ(str(location), t.location);
    EXPECT_EQ(str(newUrl), t.newUrl);
    if (t.error) {
      EXPECT_NE(logText(log).find(t.error), std::string::npos) << logText(log);
    }
  }
}

TEST(HttpResult, RedirectLocationAlone) {
  HttpResult r;
  VexmoorLog log;
  ASSERT_TRUE(r.responseHeader.loadResponseHeader("HTTP/1.1 302 Found\r\nLocation: PageNotFound\r\n\r\n", log));
  CharBuilder location;
  EXPECT_FALSE(r.getRedirectLocation(location, log));
  EXPECT_NE(logText(log).find("Redirect location is a page-not-found error."), std::string::npos);
  ASSERT_TRUE(r.responseHeader.loadResponseHeader("HTTP/1.1 302 Found\r\nLocation: ./a b\r\n\r\n", log));
  EXPECT_TRUE(r.getRedirectLocation(location, log));
  EXPECT_EQ(str(location), "./a%20b");
}

TEST(NewLocation, Table) {
  struct {
    const char* current;
    const char* location;
    const char* expected;
  } const cases[] = {
      {"https://host:8443/a/b", "/next", "https://host:8443/next"},
      {"http://host", "/next", "http://host/next"},
      {"http://host?x=1", "/next", "http://host/next"},
      {"http://host/a?x=1", "/next?y", "http://host/next?y"},
      {"https://h/a", "//cdn.example/x", "https://cdn.example/x"},
      {"HTTPS://h/a", "//cdn.example/x", "https://cdn.example/x"},
      {"http://h/a", "//cdn.example/x", "http://cdn.example/x"},
      {"http://h/a", "HTTP://Other.example/", "HTTP://Other.example/"},
      {"http://h/a", "https://s.example/p?q#f", "https://s.example/p?q#f"},
      {"http://h/dir/a", "httpdocs/a", "http://h/dir/httpdocs/a"},
      {"http://h/dir/a", "https-notes", "http://h/dir/https-notes"},
      {"http://h/dir/page1.html?y=2", "page2.html?x=1", "http://h/dir/page2.html?x=1"},
      {"http://h/a/b/c", "../x", "http://h/a/x"},
      {"http://h/a/b/c", "../../../../x", "http://h/x"},
      {"http://h/a/b/", "./c/../d", "http://h/a/b/d"},
      {"nothing", "/x", ""},
  };
  for (const auto& t : cases) {
    CharBuilder out;
    VexmoorLog log;
    newLocation(t.current, t.location, out, log);
    EXPECT_EQ(str(out), t.expected) << t.current << " + " << t.location;
  }
}

TEST(ResponseHeader, CookiesOfTheResponse) {
  HttpResponseHeader h;
  VexmoorLog log;
  ASSERT_TRUE(h.loadResponseHeader(
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; Domain=evil.com\r\nSet-Cookie2: c=3\r\n\r\n",
      log));
  ObjectArray cookies;
  cookies.ownsElements = 1;
  h.getCookies(cookies, "www.example.com", log);
  ASSERT_EQ(cookies.size(), 2);
  EXPECT_EQ(str(static_cast<HttpCookie*>(cookies.at(0))->name), "a");
  EXPECT_EQ(static_cast<HttpCookie*>(cookies.at(1))->version, 1);
}

// One result read and written by two threads: every operation holds the
// locks, so ThreadSanitizer sees no race and no reader sees a torn header.
TEST(HttpResultThreads, OneResultTwoThreads) {
  HttpResult r;
  std::atomic<bool> torn{false};
  auto writer = [&] {
    VexmoorLog log;
    for (int i = 0; i < 300; ++i) {
      r.resetForRequest();
      r.setRequestHeader(i % 2 ? "GET /a HTTP/1.1\r\n\r\n" : "GET /b HTTP/1.1\r\n\r\n");
      const char* text = i % 2 ? "HTTP/1.1 301 Moved\r\nLocation: /one\r\nContent-Length: 1\r\n\r\n"
                               : "HTTP/1.1 302 Found\r\nLocation: /two\r\nContent-Length: 2\r\n\r\n";
      r.responseHeader.loadResponseHeader(text, log);
    }
  };
  auto reader = [&] {
    VexmoorLog log;
    for (int i = 0; i < 300; ++i) {
      HttpResult copy;
      copy.copyFrom(r);
      const int status = copy.responseHeader.getStatusCode();
      const std::int64_t length = copy.responseHeader.getContentLength();
      if ((status == 301 && length != 1) || (status == 302 && length != 2)) torn = true;
      CharBuilder location, newUrl, value;
      r.getRedirectUrl("http://h/x", location, newUrl, log);
      r.isConnectionClose();
      r.responseHeader.getFieldValue("Location", value);
      r.getRequestHeader(value);
    }
  };
  std::thread a(writer), b(reader);
  a.join();
  b.join();
  EXPECT_FALSE(torn);
}

}  // namespace
