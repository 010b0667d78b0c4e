#include "toolkit/http/url_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/toolkit/http/mime_peer_helpers.h"
#include "toolkit/core/context_log.h"

namespace {

std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

struct Cracked {
  std::string host;
  int port;
  std::string login, password, path, query, fragment;
  bool ipv6;
  bool operator==(const Cracked&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Cracked& c) {
  return os << "host=" << c.host << " port=" << c.port << " login=" << c.login << " password=" << c.password
            << " path=" << c.path << " query=" << c.query << " fragment=" << c.fragment << " ipv6=" << c.ipv6;
}

Cracked crack(const char* url, LogSink* log = nullptr) {
  CharBuilder host, login, password, path, query, fragment;
  std::int32_t port = -1;
  bool ipv6 = true;
  EXPECT_TRUE(crackUrl(url, host, port, login, password, path, query, fragment, ipv6, log)) << url;
  return {str(host), port, str(login), str(password), str(path), str(query), str(fragment), ipv6};
}

struct CrackCase {
  const char* url;
  Cracked want;
};

const CrackCase kCrackCases[] = {
    {"HTTPS://Example.COM:8443/a/b?x=1#top", {"example.com", 8443, "", "", "/a/b", "x=1", "top", false}},
    {"example.com", {"example.com", 80, "", "", "/", "", "", false}},
    {"https://example.com", {"example.com", 443, "", "", "/", "", "", false}},
    {"wss://h/x", {"h", 443, "", "", "/x", "", "", false}},
    {"ws://h/x", {"h", 80, "", "", "/x", "", "", false}},
    {"ftp://h/x", {"h", 80, "", "", "/x", "", "", false}},
    {"http://user:pw@host/p", {"host", 80, "user", "pw", "/p", "", "", false}},
    // User information counts whether or not a '/' follows.
    {"http://user:pw@host", {"host", 80, "user", "pw", "/", "", "", false}},
    {"http://user:pw@host?q=1", {"host", 80, "user", "pw", "/", "q=1", "", false}},
    {"http://user@host/p", {"host", 80, "", "", "/p", "", "", false}},
    {"http://h/a@b", {"h", 80, "", "", "/a@b", "", "", false}},
    {"http://h?x=a@b", {"h", 80, "", "", "/", "x=a@b", "", false}},
    {"http://[fe80::1]:8080/x", {"fe80::1", 8080, "", "", "/x", "", "", true}},
    {"http://[::1]/x", {"::1", 80, "", "", "/x", "", "", true}},
    {"https://[2001:db8::7]:8443", {"2001:db8::7", 8443, "", "", "/", "", "", true}},
    {"http://u:p@[::1]:81/x?q#f", {"::1", 81, "u", "p", "/x", "q", "f", true}},
    {"http://h:0/x", {"h", 80, "", "", "/x", "", "", false}},
    {"http://h:abc/x", {"h", 80, "", "", "/x", "", "", false}},
    {"http://h:99999/x", {"h", 80, "", "", "/x", "", "", false}},
    {"http://h: 81x/", {"h", 81, "", "", "/", "", "", false}},
    // An '&' after the '#' keeps the '#' in the query.
    {"http://h/p?a=1#f&b=2", {"h", 80, "", "", "/p", "a=1#f&b=2", "", false}},
    {"http://h/p?a=1&b=2#f", {"h", 80, "", "", "/p", "a=1&b=2", "f", false}},
    {"http://h/p#f", {"h", 80, "", "", "/p", "", "f", false}},
    {"http://h/p#f?x", {"h", 80, "", "", "/p", "", "f?x", false}},
    {"http://h?x=1", {"h", 80, "", "", "/", "x=1", "", false}},
    {"http://h?next=/x", {"h", 80, "", "", "/", "next=/x", "", false}},
    {"http://h:81", {"h", 81, "", "", "/", "", "", false}},
    // The host ends at '#'.
    {"http://h#top", {"h", 80, "", "", "/", "", "top", false}},
    {"file:///C:/dir/f.txt", {"", 80, "", "", "/dir/f.txt", "", "", false}},
    // The drive-letter reading is the file scheme's only.
    {"http://a:8080/x", {"a", 8080, "", "", "/x", "", "", false}},
    {"http://H%41.example/", {"h", 80, "", "", "/", "", "", false}},
    {"http://h/a b ", {"h", 80, "", "", "/a b", "", "", false}},
    {"", {"", 80, "", "", "/", "", "", false}},
};

TEST(CrackUrl, Table) {
  for (const CrackCase& c : kCrackCases) EXPECT_EQ(crack(c.url), c.want) << c.url;
}

TEST(CrackUrl, NullAndOutputs) {
  CharBuilder host("old"), login("old"), password("old"), path("old"), query("old"), fragment("old");
  std::int32_t port = 1;
  bool ipv6 = true;
  EXPECT_FALSE(crackUrl(nullptr, host, port, login, password, path, query, fragment, ipv6, nullptr));
  EXPECT_EQ(host.getSize() + login.getSize() + password.getSize() + path.getSize() + query.getSize() +
                fragment.getSize(),
            0u);
  EXPECT_EQ(port, 80);
  EXPECT_FALSE(ipv6);
  EXPECT_TRUE(getUrlHost("https://Host.Example/p?q", host));
  EXPECT_EQ(str(host), "host.example");
  EXPECT_TRUE(getUrlPath("https://Host.Example/p?q", path));
  EXPECT_EQ(str(path), "/p");
}

TEST(CrackUrl, LogLeavesThePasswordOut) {
  VexmoorLog log;
  crack("https://user:s3cret@h.example/path", &log);
  CharBuilder text;
  log.getText(text);
  EXPECT_NE(str(text).find("h.example/path"), std::string::npos) << str(text);
  EXPECT_EQ(str(text).find("s3cret"), std::string::npos) << str(text);
}

TEST(CrackUrl, AgreesWithUrlsplit) {
  // The URLs on which the two readings agree by design; the others (no
  // scheme, '&' after '#', a user without password, file drive letters)
  // are in the table above.
  const std::vector<std::string> urls = {
      "HTTPS://Example.COM:8443/a/b?x=1#top",
      "https://example.com",
      "http://user:pw@host/p",
      "http://user:pw@host",
      "http://h/a@b",
      "http://[fe80::1]:8080/x",
      "http://[::1]/x",
      "http://u:p@[::1]:81/x?q#f",
      "http://h/p#f",
      "http://h/p#f?x",
      "http://h?x=1",
      "http://h?next=/x",
      "http://h:81",
      "http://h#top",
      "http://a:8080/x",
      "wss://h/x",
      "http://h/a/b;p?q=1&r=2#s",
      "https://www.example.co.uk/path/to/page.html?a=b",
      "http://127.0.0.1:8080/x?y",
  };
  nlohmann::json expected;
  if (!http_test::runPythonPeer("url_peer.py", "urlsplit", urls, expected))
    GTEST_SKIP() << "python3 with urllib is needed as the peer";
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const nlohmann::json& p = expected[i];
    const Cracked ours = crack(urls[i].c_str());
    const std::string scheme = p[0];
    EXPECT_EQ(ours.host, p[5].get<std::string>()) << urls[i];
    const int defaultPort = scheme == "https" || scheme == "wss" ? 443 : 80;
    EXPECT_EQ(ours.port, p[6].is_null() ? defaultPort : p[6].get<int>()) << urls[i];
    const std::string path = p[2];
    EXPECT_EQ(ours.path, path.empty() ? "/" : path) << urls[i];
    EXPECT_EQ(ours.query, p[3].get<std::string>()) << urls[i];
    EXPECT_EQ(ours.fragment, p[4].get<std::string>()) << urls[i];
    EXPECT_EQ(ours.login, p[7].is_null() ? "" : p[7].get<std::string>()) << urls[i];
    EXPECT_EQ(ours.password, p[8].is_null() ? "" : p[8].get<std::string>()) << urls[i];
  }
}

TEST(UrlObject, Loads) {
  UrlObject u;
  ASSERT_TRUE(u.loadUrl(" http://u:p@h/a b ", nullptr));
  EXPECT_EQ(str(u.url), "http://h/a%20b");
  EXPECT_EQ(str(u.path), "/a%20b");
  EXPECT_EQ(str(u.login), "u");
  EXPECT_EQ(str(u.password), "p");
  EXPECT_FALSE(u.tls);

  ASSERT_TRUE(u.loadUrl("https://H.example/x?q=1#frag", nullptr));
  EXPECT_TRUE(u.tls);
  EXPECT_EQ(u.port, 443);
  EXPECT_EQ(str(u.login), "");
  CharBuilder pq("GET ");
  u.getPathAndQuery(pq);
  EXPECT_EQ(str(pq), "GET /x?q=1");

  for (const char* tls : {"wss://h/socket", "WSS://h", "HTTPS://h"}) {
    ASSERT_TRUE(u.loadUrl(tls, nullptr)) << tls;
    EXPECT_TRUE(u.tls) << tls;
    EXPECT_EQ(u.port, 443) << tls;
  }
  ASSERT_TRUE(u.loadUrl("ws://h", nullptr));
  EXPECT_FALSE(u.tls);

  ASSERT_TRUE(u.loadUrl("http://a:8080/x", nullptr));
  EXPECT_EQ(str(u.host), "a");
  EXPECT_EQ(u.port, 8080);
}

TEST(UrlObject, Failures) {
  struct Case {
    const char* url;
    const char* error;
  };
  const Case cases[] = {{nullptr, "Unable to parse URL"},
                        {"file:///C:/x", "No domain in URL"},
                        {"http:///x", "No domain in URL"},
                        {"   ", "No domain in URL"}};
  for (const Case& c : cases) {
    UrlObject u;
    u.loadUrl("https://left.over/x?y#z", nullptr);
    VexmoorLog log;
    EXPECT_FALSE(u.loadUrl(c.url, &log)) << (c.url ? c.url : "(null)");
    CharBuilder text;
    log.getText(text);
    EXPECT_NE(str(text).find(c.error), std::string::npos) << str(text);
    EXPECT_NE(str(text).find("urlObject_loadUrl"), std::string::npos) << str(text);
    EXPECT_EQ(str(u.query), "");
    EXPECT_FALSE(u.tls);
  }
}

}  // namespace
