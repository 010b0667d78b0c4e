// Set-Cookie fields into cookies, the hosts that may set them, the cookies
// a request takes, and the Cookie value; the accept decisions against
// Python's http.cookiejar.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/toolkit/http/mime_peer_helpers.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/object_array.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_text.h"
#include "toolkit/http/http_cookie.h"
#include "toolkit/http/mime_header.h"

namespace {

std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

struct Cookies {
  Cookies() { list.ownsElements = 1; }
  ObjectArray list;
  std::int32_t size() const { return list.size(); }
  HttpCookie& at(std::int32_t i) const { return *static_cast<HttpCookie*>(list.at(i)); }
};

// The cookies of a header holding one field per line of `fields`.
void parseFields(const char* host, const std::string& fields, Cookies& out, std::string* logText = nullptr) {
  MimeHeader header;
  header.m_options.m_httpHeader = true;
  header.loadMimeHeaderText(fields.c_str(), nullptr, 0, CharBuilder(), nullptr);
  VexmoorLog log;
  getCookies(header, out.list, host, log);
  if (logText) {
    CharBuilder text;
    log.getText(text);
    *logText = str(text);
  }
}

struct SetCookieCase {
  const char* host;
  const char* value;  // of one Set-Cookie field
  bool accepted = true;
  const char* name = "";
  const char* cookieValue = "";
  const char* domain = "";
  const char* path = "";
  bool expired = false;
  bool secure = false;
  bool httpOnly = false;
  const char* sameSite = "";
  // Python's DefaultCookiePolicy decides the same.
  bool peer = true;
};

const SetCookieCase kSetCookie[] = {
    // RFC 6265, section 3.1.
    {"www.example.com", "SID=31d4d96e407aad42", true, "SID", "31d4d96e407aad42", "www.example.com"},
    {"www.example.com", "SID=31d4d96e407aad42; Path=/; Domain=example.com", true, "SID", "31d4d96e407aad42",
     ".example.com", "/"},
    {"www.example.com", "SID=31d4d96e407aad42; Path=/; Secure; HttpOnly", true, "SID", "31d4d96e407aad42",
     "www.example.com", "/", false, true, true},
    {"www.example.com", "lang=en-US; Path=/; Domain=example.com", true, "lang", "en-US", ".example.com", "/"},
    {"www.example.com", "lang=en-US; Expires=Wed, 09 Jun 2021 10:18:14 GMT", true, "lang", "en-US",
     "www.example.com", "", true},
    {"www.example.com", "lang=; Expires=Sun, 06 Nov 1994 08:49:37 GMT", true, "lang", "", "www.example.com", "",
     true},
    // Attribute names in any case.
    {"www.example.com", "a=1; PATH=/x; dOmAiN=Example.COM; SECURE; httponly; samesite=Lax", true, "a", "1",
     ".example.com", "/x", false, true, true, "Lax"},
    {"www.example.com", "a=1; SameSite=Strict", true, "a", "1", "www.example.com", "", false, false, false,
     "Strict"},
    // The three Expires forms, past and future.
    {"h.example.com", "d=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT", true, "d", "1", "h.example.com", "", true},
    {"h.example.com", "d=1; Expires=Sat, 06 Nov 2094 08:49:37 GMT", true, "d", "1", "h.example.com", "", false},
    {"h.example.com", "d=1; Expires=Sunday, 06-Nov-94 08:49:37 GMT", true, "d", "1", "h.example.com", "", true},
    {"h.example.com", "d=1; Expires=Friday, 06-Nov-37 08:49:37 GMT", true, "d", "1", "h.example.com", "", false},
    // (Python's cookie reader does not take the asctime form.)
    {"h.example.com", "d=1; Expires=Sun Nov  6 08:49:37 1994", true, "d", "1", "h.example.com", "", true, false,
     false, "", false},
    {"h.example.com", "d=1; Expires=Sat Nov  6 08:49:37 2094", true, "d", "1", "h.example.com", "", false},
    // Max-Age counts from now and wins over Expires; 0 and less delete.
    {"h.example.com", "m=1; Max-Age=60", true, "m", "1", "h.example.com", "", false},
    {"h.example.com", "m=1; Max-Age=0", true, "m", "1", "h.example.com", "", true},
    {"h.example.com", "m=1; Max-Age=-1", true, "m", "1", "h.example.com", "", true},
    {"h.example.com", "m=1; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Max-Age=60", true, "m", "1", "h.example.com",
     "", false},
    {"h.example.com", "m=1; Max-Age=0; Expires=Sat, 06 Nov 2094 08:49:37 GMT", true, "m", "1", "h.example.com", "",
     true},
    // A Max-Age that is not a number is no Max-Age (Python drops the cookie).
    {"h.example.com", "m=1; Max-Age=soon", true, "m", "1", "h.example.com", "", false, false, false, "", false},
    // Domains the host may and may not set.
    {"www.example.com", "f=1; Domain=other.com", false},
    {"www.example.com", "f=1; Domain=ample.com", false},
    {"myexample.com", "f=1; Domain=example.com", false},
    {"a.b.example.com", "p=1; Domain=b.example.com", true, "p", "1", ".b.example.com"},
    {"a.b.example.com", "p=1; Domain=.example.com", true, "p", "1", ".example.com"},
    {"a.b.example.com", "p=1; Domain=a.b.example.com", true, "p", "1", ".a.b.example.com"},
    {"a.b.example.com", "p=1; Domain=x.a.b.example.com", false},
    {"www.example.com", "t=1; Domain=com", false},
    {"www.example.com", "t=1; Domain=.com", false},
    // (Python's default policy lets "co.uk" through.)
    {"www.shop.co.uk", "t=1; Domain=co.uk", false, "", "", "", "", false, false, false, "", false},
    {"www.shop.co.uk", "t=1; Domain=.co.uk", false, "", "", "", "", false, false, false, "", false},
    {"www.shop.co.uk", "t=1; Domain=shop.co.uk", true, "t", "1", ".shop.co.uk"},
    {"www.shop.example", "w=1; Domain=.www.shop.example", true, "w", "1", ".shop.example"},
    // An address sets cookies for itself alone.
    {"127.0.0.10", "i=1", true, "i", "1", "127.0.0.10"},
    // (Python keeps that one as a domain cookie, ".127.0.0.10".)
    {"127.0.0.10", "i=1; Domain=127.0.0.10", true, "i", "1", "127.0.0.10", "", false, false, false, "", false},
    {"127.0.0.10", "i=1; Domain=127.1.0.10", false},
    {"127.0.0.10", "i=1; Domain=0.0.10", false, "", "", "", "", false, false, false, "", false},
    // A host that is no host name sets nothing.
    {".www.", "n=1", false, "", "", "", "", false, false, false, "", false},
    {" ", "n=1", false, "", "", "", "", false, false, false, "", false},
    // Path, the last-unknown rule, quoted values.
    {"h.example.com", "n=1; Path=/docs/a", true, "n", "1", "h.example.com", "/docs/a"},
    {"h.example.com", "a=1; foo=bar", true, "foo", "bar", "h.example.com", "", false, false, false, "", false},
    // (Python splits the quoted value at its ';'.)
    {"h.example.com", "q=\"a; b\"; Path=/p", true, "q", "\"a; b\"", "h.example.com", "/p", false, false, false, "",
     false},
    {"h.example.com", "lonely", true, "lonely", "", "h.example.com", "", false, false, false, "", false},
};

bool isPast(const HttpCookie& c) {
  VexmoorLog log;
  return c.isExpired(log);
}

TEST(SetCookie, Table) {
  for (const SetCookieCase& t : kSetCookie) {
    SCOPED_TRACE(std::string(t.host) + " | " + t.value);
    Cookies got;
    parseFields(t.host, std::string("Set-Cookie: ") + t.value + "\r\n", got);
    ASSERT_EQ(got.size(), t.accepted ? 1 : 0);
    if (!t.accepted) continue;
    const HttpCookie& c = got.at(0);
    EXPECT_EQ(str(c.name), t.name);
    EXPECT_EQ(str(c.value), t.cookieValue);
    EXPECT_EQ(str(c.domain), t.domain);
    EXPECT_EQ(str(c.path), t.path);
    EXPECT_EQ(isPast(c), t.expired);
    EXPECT_EQ(c.secure, t.secure);
    EXPECT_EQ(c.httpOnly, t.httpOnly);
    EXPECT_EQ(str(c.sameSite), t.sameSite);
    EXPECT_EQ(c.version, 0);
  }
}

TEST(SetCookie, KeptAsPythonKeepsThem) {
  std::vector<std::string> texts;
  std::vector<const SetCookieCase*> cases;
  for (const SetCookieCase& t : kSetCookie) {
    if (!t.peer) continue;
    texts.push_back(std::string("http://") + t.host + "/\n" + t.value);
    cases.push_back(&t);
  }
  nlohmann::json results;
  if (!http_test::runPythonPeer("cookie_peer.py", "extract", texts, results))
    GTEST_SKIP() << "python3 is needed as the peer";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SetCookieCase& t = *cases[i];
    SCOPED_TRACE(std::string(t.host) + " | " + t.value);
    const bool kept = t.accepted && !t.expired;
    ASSERT_EQ(results[i].size(), kept ? 1u : 0u) << results[i].dump();
    if (!kept) continue;
    EXPECT_EQ(results[i][0][2].get<std::string>(), t.name);
    EXPECT_EQ(results[i][0][3].get<std::string>(), t.cookieValue);
    // Python marks a Domain cookie with the dot as we do; a host-only one
    // it keeps under the bare host.
    const std::string domain = results[i][0][0].get<std::string>();
    EXPECT_EQ(domain[0] == '.', t.domain[0] == '.') << domain;
  }
}

TEST(SetCookie, MaxAgeSetsTheExpiryFromNow) {
  Cookies got;
  parseFields("h.example.com", "Set-Cookie: m=1; Max-Age=3600\r\n", got);
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(got.at(0).maxAge, 3600);
  CalendarTime at, now;
  ASSERT_TRUE(parseRfc822Date(got.at(0).expire.getString(), at, nullptr)) << str(got.at(0).expire);
  now.setCurrentGmt();
  const std::int64_t ahead = at.getUnixTime64() - now.getUnixTime64();
  EXPECT_GE(ahead, 3500);
  EXPECT_LE(ahead, 3600);
}

TEST(SetCookie, FieldKindsAndVersions) {
  Cookies got;
  parseFields("h.example.com",
              "Set-Cookie2: a=1; Version=1\r\nSet-Cookies: b=2\r\nset-cookie: c=3; Version=2\r\n"
              "Set-Cookie: d=4; Version=1\r\nX-Set-Cookie: e=5\r\n",
              got);
  ASSERT_EQ(got.size(), 3);
  EXPECT_EQ(str(got.at(0).name), "a");
  EXPECT_EQ(got.at(0).version, 1);
  EXPECT_EQ(str(got.at(1).name), "c");
  EXPECT_EQ(got.at(1).version, 0);
  EXPECT_EQ(str(got.at(2).name), "d");
  EXPECT_EQ(got.at(2).version, 1);
}

TEST(SetCookie, WithoutAHostOnlyDomainCookiesStay) {
  Cookies got;
  parseFields(nullptr, "Set-Cookie: a=1\r\nSet-Cookie: b=2; Domain=https://www.shop.example:8080\r\n", got);
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(str(got.at(0).name), "b");
  EXPECT_EQ(str(got.at(0).domain), "www.shop.example");
}

TEST(SetCookie, ValuesNeverReachTheLog) {
  std::string logText;
  Cookies got;
  parseFields("www.example.com",
              "Set-Cookie: token=SECRETVALUE1; Domain=other.com\r\nSet-Cookie: keep=SECRETVALUE2\r\n", got,
              &logText);
  ASSERT_EQ(got.size(), 1);
  EXPECT_NE(logText.find("token"), std::string::npos) << logText;
  EXPECT_EQ(logText.find("SECRETVALUE"), std::string::npos) << logText;
  VexmoorLog log;
  log.setVerbose(true);
  got.at(0).logCookie(log);
  CookieJar jar;
  jar.addOrUpdate(got.at(0));
  jar.logJar(log);
  CharBuilder text;
  log.getText(text);
  EXPECT_EQ(str(text).find("SECRETVALUE"), std::string::npos) << str(text);
  EXPECT_NE(str(text).find("keep"), std::string::npos) << str(text);
}

TEST(Cookie, NormalizeDomain) {
  const std::pair<const char*, const char*> cases[] = {
      {" Example.COM ", "example.com"},         {"https://www.shop.example:8080", "www.shop.example"},
      {".www.shop.example", ".shop.example"},   {"http://h:1", "h"},
      {"\xC4Q.example", "\xE4q.example"},       {"", ""},
  };
  for (const auto& [in, out] : cases) {
    CharBuilder d(in);
    normalizeCookieDomain(d);
    EXPECT_EQ(str(d), out) << in;
  }
}

HttpCookie* makeCookie(const char* name, const char* value, const char* domain, const char* path, bool secure) {
  HttpCookie* c = HttpCookie::create();
  c->setNameValue(name, value);
  c->setDomain(domain);
  c->path.setString(path);
  c->secure = secure;
  return c;
}

struct MatchCase {
  const char* cookieDomain;
  const char* cookiePath;
  const char* host;
  const char* path;  // null: not tested
  bool matches;
};

const MatchCase kMatches[] = {
    {"www.example.com", "", "www.example.com", "/", true},
    {"www.example.com", "", "WWW.Example.com", "/", true},
    {"www.example.com", "", "a.www.example.com", "/", false},  // host-only
    {"www.example.com", "", "example.com", "/", false},
    {".example.com", "", "www.example.com", "/", true},
    {".example.com", "", "example.com", "/", true},
    {".example.com", "", "a.b.example.com", "/", true},
    {".example.com", "", "myexample.com", "/", false},
    {".example.com", "", "example.com.evil", "/", false},
    {"example.com", "", "myexample.com", "/", false},
    {".example.com", "/a", "example.com", "/a", true},
    {".example.com", "/a", "example.com", "/a/b", true},
    {".example.com", "/a", "example.com", "/ab", false},
    {".example.com", "/a", "example.com", "/b", false},
    {".example.com", "/a/", "example.com", "/a/b", true},
    {".example.com", "/a/", "example.com", "/a", false},
    {".example.com", "/", "example.com", "/anything", true},
    {".example.com", "/a", "example.com", nullptr, true},
    {"127.0.0.10", "", "127.0.0.10", "/", true},
    {"127.0.0.10", "", "0.0.10", "/", false},
};

TEST(Cookie, MatchesRequestTable) {
  VexmoorLog log;
  for (const MatchCase& t : kMatches) {
    std::unique_ptr<HttpCookie> c(makeCookie("n", "v", t.cookieDomain, t.cookiePath, false));
    EXPECT_EQ(c->matchesRequest(t.host, t.path, log), t.matches)
        << t.cookieDomain << " " << t.cookiePath << " | " << t.host << " " << (t.path ? t.path : "(null)");
  }
}

TEST(CookieJar, CookieValueTable) {
  CookieJar jar;
  jar.addCookie(makeCookie("sid", "plain", ".example.com", "/", false));
  jar.addCookie(makeCookie("tls", "only", ".example.com", "/", true));
  jar.addCookie(makeCookie("sid", "second", "www.example.com", "/", false));
  jar.addCookie(makeCookie("deep", "1", ".example.com", "/a", false));
  jar.addCookie(makeCookie("other", "x", ".other.com", "/", false));
  struct {
    const char* host;
    bool tls;
    const char* path;
    const char* expected;
  } const cases[] = {
      {"www.example.com", false, "/", "sid=plain"},
      {"www.example.com", true, "/", "sid=plain; tls=only"},
      {"www.example.com", true, "/a/b", "sid=plain; tls=only; deep=1"},
      {"www.example.com", false, "/ab", "sid=plain"},
      {"myexample.com", true, "/a", ""},
      {"a.other.com", false, "/", "other=x"},
  };
  VexmoorLog log;
  for (const auto& t : cases) {
    CharBuilder out("stale");
    EXPECT_EQ(jar.buildCookieHeaderValue(t.host, t.tls, t.path, out, log), 0);
    EXPECT_EQ(str(out), t.expected) << t.host << " tls=" << t.tls << " " << t.path;
  }
}

TEST(CookieJar, AddOrUpdateFindsByDomainPathAndName) {
  CookieJar jar;
  std::unique_ptr<HttpCookie> a(makeCookie("n", "1", ".example.com", "/", false));
  jar.addOrUpdate(*a);
  std::unique_ptr<HttpCookie> b(makeCookie("N", "2", ".Example.com", "/", true));
  b->expire.setString("Sat, 06 Nov 2094 08:49:37 GMT");
  b->priority.setString("High");
  b->httpOnly = true;
  jar.addOrUpdate(*b);
  std::unique_ptr<HttpCookie> c(makeCookie("n", "3", ".example.com", "/x", false));
  jar.addOrUpdate(*c);
  ASSERT_EQ(jar.numCookies(), 2);
  HttpCookie* first = jar.cookieAt(0);
  EXPECT_EQ(str(first->name), "N");
  EXPECT_EQ(str(first->value), "2");
  EXPECT_TRUE(first->secure);
  EXPECT_EQ(str(first->expire), "Sat, 06 Nov 2094 08:49:37 GMT");
  EXPECT_EQ(str(first->priority), "");  // not copied
  EXPECT_FALSE(first->httpOnly);
  EXPECT_EQ(str(jar.cookieAt(1)->path), "/x");
  EXPECT_EQ(jar.cookieAt(2), nullptr);
  EXPECT_EQ(jar.findCookie(*c), jar.cookieAt(1));
  jar.clear();
  EXPECT_EQ(jar.numCookies(), 0);
}

TEST(Cookie, UnreadableExpiresNeverExpires) {
  for (const char* text : {"", "soon", "32 Foo 2020", "   "}) {
    HttpCookie c;
    c.expire.setString(text);
    VexmoorLog log;
    EXPECT_FALSE(c.isExpired(log)) << text;
  }
}

}  // namespace
