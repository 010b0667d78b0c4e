// The request line (encoding by part and by the strict switch, the plain
// proxy's absolute URL, parameters) and the Host line.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/core/context_log.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_start_line.h"
#include "toolkit/net/socket_settings.h"

namespace {

TEST(StartLine, TargetByPathProxyTunnelAndStrictness) {
  struct Case {
    const char* name;
    const char* host;
    int port;
    bool tls;
    const char* path;  // null: none
    const char* params;
    const char* proxy;
    bool tunnel;
    bool strict;
    const char* line;
  } cases[] = {
      {"no path", "h.test", 80, false, nullptr, nullptr, "", false, false, "GET / HTTP/1.1\r\n"},
      {"blank and utf-8", "h.test", 80, false, "/a b/\xC3\xA9", nullptr, "", false, false,
       "GET /a%20b/%C3%A9 HTTP/1.1\r\n"},
      {"uri keeps", "h.test", 80, false, "/!$'()*+:<=>@~", nullptr, "", false, false,
       "GET /!$'()*+:<=>@~ HTTP/1.1\r\n"},
      {"query blank is plus", "h.test", 80, false, "/p q?a=b c&d='@'", nullptr, "", false, false,
       "GET /p%20q?a=b+c&d='@' HTTP/1.1\r\n"},
      {"strict path", "h.test", 80, false, "/a+b*", nullptr, "", false, true, "GET /a%2Bb%2A HTTP/1.1\r\n"},
      {"strict query", "h.test", 80, false, "/k?x=a b&y='", nullptr, "", false, true,
       "GET /k?x=a%20b&y=%27 HTTP/1.1\r\n"},
      {"cr lf cannot split", "h.test", 80, false, "/a\r\nX: 1", nullptr, "", false, false,
       "GET /a%0D%0AX:%201 HTTP/1.1\r\n"},
      {"params", "h.test", 80, false, "/p", "a=1&b=2", "", false, false, "GET /p?a=1&b=2 HTTP/1.1\r\n"},
      {"params after query", "h.test", 80, false, "/p?z=0", "a=1", "", false, false,
       "GET /p?z=0&a=1 HTTP/1.1\r\n"},
      {"plain proxy", "h.test", 8080, false, "p", nullptr, "127.0.0.1:3128", false, false,
       "GET http://h.test:8080/p HTTP/1.1\r\n"},
      {"plain proxy port 80", "H.Test", 80, false, "/p", nullptr, "127.0.0.1:3128", false, false,
       "GET http://h.test/p HTTP/1.1\r\n"},
      {"plain proxy ipv6", "::1", 8080, false, "/", nullptr, "127.0.0.1:3128", false, false,
       "GET http://[::1]:8080/ HTTP/1.1\r\n"},
      {"proxy tunnel", "h.test", 80, false, "/p", nullptr, "127.0.0.1:3128", true, false, "GET /p HTTP/1.1\r\n"},
      {"proxy tls", "h.test", 443, true, "/p", nullptr, "127.0.0.1:3128", false, false, "GET /p HTTP/1.1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpOptions options;
    options.proxyTunnel = c.tunnel;
    options.strictPathEncoding = c.strict;
    SocketSettings settings;
    if (*c.proxy) settings.setHostAndPort(c.proxy);
    VexmoorLog log;
    CharBuilder host(c.host), line, target;
    EXPECT_TRUE(genStartLine("GET", "1.1", host, c.port, c.tls, c.path, c.params, options, settings, line, target,
                             log));
    EXPECT_EQ(std::string(line.getString()), c.line);
    std::string expectTarget = std::string(c.line).substr(4);
    expectTarget = expectTarget.substr(0, expectTarget.find(" HTTP/"));
    EXPECT_EQ(std::string(target.getString()), expectTarget);
  }
}

TEST(StartLine, HostLine) {
  struct Case {
    const char* host;
    int port;
    const char* line;
  } cases[] = {
      {"Example.COM", 80, "Host: example.com\r\n"},
      {"example.com", 443, "Host: example.com\r\n"},
      {"example.com", 8443, "Host: example.com:8443\r\n"},
      {"::1", 8080, "Host: [::1]:8080\r\n"},
      {"fe80::1", 80, "Host: [fe80::1]\r\n"},
  };
  for (const Case& c : cases) {
    CharBuilder out;
    genHostHeaderLine(c.host, c.port, out);
    EXPECT_EQ(std::string(out.getString()), c.line) << c.host;
  }
}

TEST(StartLine, OAuthBaseUrl) {
  CharBuilder out;
  buildOAuthBaseUrl("h.test", true, 443, nullptr, out);
  EXPECT_STREQ(out.getString(), "https://h.test/");
  buildOAuthBaseUrl("h.test", false, 8080, "a/b", out);
  EXPECT_STREQ(out.getString(), "http://h.test:8080/a/b");
}

}  // namespace
