// Quick requests through real proxies on 127.0.0.1: tinyproxy with
// BasicAuth takes the absolute URL and the Basic line; squid with
// basic_ncsa_auth answers 407, the method is learned and one retry
// succeeds, as curl does with the same proxy.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/http/exchange_test_helpers.h"
#include "tests/toolkit/http/proxy_test_helpers.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_connections.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_result.h"
#include "toolkit/http/url_object.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

namespace fs = std::filesystem;

namespace {

using http_test::Proxy;
constexpr const char* kUser = http_test::kProxyUser;
constexpr const char* kPassword = http_test::kProxyPassword;

struct Got {
  bool ok = false;
  int status = 0;
  std::string body, requestHeader, log;
};

Got getThrough(int proxyPort, const char* method, const std::string& url) {
  HttpOptions options;
  SocketSettings settings;
  settings.setHostname("127.0.0.1");
  settings.setPort(proxyPort);
  if (*method) settings.setAuthMethod(MultiString(method));
  settings.setUsername(MultiString(kUser));
  settings.setPassword(MultiString(kPassword));
  HttpConnections pool;
  VexmoorLog log;
  log.setVerbose(true);
  UrlObject u;
  EXPECT_TRUE(u.loadUrl(url.c_str(), &log));
  HttpConnection* conn = pool.findAddHttpConn(u.host, u.port, u.tls, false, &options, settings, log);
  Got g;
  if (!conn) return g;
  SocketParams params(nullptr);
  HttpResult response;
  CharBuilder text;
  g.ok = conn->quickRequestText(u, "GET", options, settings, text, response, params, log);
  conn->release();
  g.status = response.responseHeader.getStatusCode();
  g.body = text.getString();
  CharBuilder h;
  response.getRequestHeader(h);
  g.requestHeader = h.getString();
  CharBuilder lt;
  log.getText(lt);
  g.log = lt.getString();
  return g;
}

class QuickProxies : public ::testing::TestWithParam<const char*> {};

TEST_P(QuickProxies, PlainGetThroughABasicProxy) {
  const std::string kind = GetParam();
  if (!ks::test::haveProgram(kind) || (kind == "squid" && !ks::test::haveProgram("htpasswd")))
    GTEST_SKIP() << kind << " or htpasswd not found";
  const fs::path dir = ks::test::MakeTempDir("quick_proxy_" + kind);
  http_test::RawResponder target(
      {http_test::Reply{{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nContent-Type: text/plain\r\n\r\nbehind"}, false,
                        false}});
  Proxy proxy(kind, dir);
  ASSERT_TRUE(proxy.ready);
  const std::string url = "http://127.0.0.1:" + std::to_string(target.port()) + "/page?x=1";
  // tinyproxy is told the method; squid's is learned from its 407.
  const Got g = getThrough(proxy.port, kind == "tinyproxy" ? "basic" : "", url);
  ASSERT_TRUE(g.ok) << g.log;
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.body, "behind");
  EXPECT_EQ(g.requestHeader.substr(0, g.requestHeader.find("\r\n")), "GET " + url + " HTTP/1.1");
  EXPECT_NE(g.requestHeader.find("\r\nProxy-Authorization: Basic cHJveHl1c2VyOnByb3h5cGFzcw=="), std::string::npos);
  if (kind == "squid") {
    EXPECT_NE(g.log.find("Retrying the HTTP request with the indicated proxy authentication method."),
              std::string::npos);
    // curl with the same proxy gets the same page.
    if (ks::test::haveProgram("curl")) {
      EXPECT_EQ(ks::test::runProgram({"curl", "-sf", "-o", (dir / "curl.out").string(), "-x",
                                      "http://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" +
                                          std::to_string(proxy.port),
                                      url},
                                     dir / "curl.log"),
                0);
      EXPECT_EQ(ks::test::ReadFile(dir / "curl.out"), "behind");
    }
  }
  // The target saw the request without the proxy's absolute form.
  ASSERT_FALSE(target.requests().empty());
  EXPECT_EQ(target.requests().back().substr(0, target.requests().back().find("\r\n")).find("GET /page?x=1"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Peers, QuickProxies, ::testing::Values("tinyproxy", "squid"));

}  // namespace
