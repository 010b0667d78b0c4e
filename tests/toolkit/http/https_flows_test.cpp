// The request flows over TLS against nginx on 127.0.0.1, one plain and
// one ssl listener with a certificate made for the run: many requests on
// one TLS connection and the session resumed on the next, a TLS request
// to the plain port refused before anything is sent, redirects between
// http and https, Basic answered over TLS, downloads, and CONNECT through
// tinyproxy and squid.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/http/exchange_test_helpers.h"
#include "tests/toolkit/http/flow_test_helpers.h"
#include "tests/toolkit/http/nginx_test_helpers.h"
#include "tests/toolkit/http/proxy_test_helpers.h"
#include "tests/toolkit/http/request_test_helpers.h"
#include "tests/toolkit/tls/tls_channel_pki.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/http/http_options.h"

namespace fs = std::filesystem;

namespace {

// One log line per request: the listener's port, nginx's connection
// number and its request count, the request, the status, "r" for a
// resumed TLS session, then the Authorization and the body length.
constexpr const char* kConfigHead = R"(worker_processes 1;
master_process off;
error_log @DIR@/error.log;
pid @DIR@/nginx.pid;
events { worker_connections 256; }
http {
  log_format k '$server_port $connection $connection_requests "$request" $status "$ssl_session_reused" "$http_authorization" "$content_length"';
  access_log @DIR@/access.log k;
  client_body_temp_path @DIR@/client;
  proxy_temp_path @DIR@/proxy;
  fastcgi_temp_path @DIR@/fastcgi;
  uwsgi_temp_path @DIR@/uwsgi;
  scgi_temp_path @DIR@/scgi;
  keepalive_requests 1000;
  ssl_certificate @CERT@;
  ssl_certificate_key @KEY@;
  ssl_session_cache shared:tls:1m;
)";

std::string replaced(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

// Both servers serve the same folder and redirect to the other one with
// each of the five codes: /to-other/<code>.
std::string serverBlock(const char* listen, const std::string& otherUrl) {
  std::string s = std::string("  server {\n    listen ") + listen + ";\n    root @DIR@/www;\n" +
                  "    location = /echo { return 200 \"ok\\n\"; }\n" +
                  "    location /basic/ { auth_basic \"r\"; auth_basic_user_file @DIR@/users; }\n";
  for (const char* code : {"301", "302", "303", "307", "308"})
    s += std::string("    location = /to-other/") + code + " { return " + code + " " + otherUrl + "/echo$is_args$args; }\n";
  return s + "  }\n";
}

std::string fileContent() {
  std::string s(200000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 11 + i / 613) & 0xFF);
  return s;
}

struct TlsNginx {
  TlsNginx() {
    if (http_test::nginxProgram().empty() || !ks::test::haveProgram("htpasswd") || !tls_test::pki().ok) return;
    dir = ks::test::MakeTempDir("https_nginx");
    fs::create_directories(dir / "www/basic");
    ks::test::WriteFile(dir / "www/file.bin", fileContent());
    ks::test::WriteFile(dir / "www/basic/a.txt", "basic in\n");
    if (ks::test::runProgram({"htpasswd", "-bc", (dir / "users").string(), "u", "p"}, dir / "htpasswd.out") != 0)
      return;
    tlsPort = ks::test::freeLoopbackPort();
    const std::string tls = std::to_string(tlsPort);
    std::string config = kConfigHead;
    config += serverBlock("127.0.0.1:@PORT@", "https://127.0.0.1:" + tls);
    config += serverBlock(("127.0.0.1:" + tls + " ssl").c_str(), "http://127.0.0.1:@PORT@");
    config += "}\n";
    config = replaced(replaced(config, "@CERT@", tls_test::pki().pem("localhost")), "@KEY@",
                      tls_test::pki().key("localhost"));
    peer = std::make_unique<http_test::NginxPeer>(config, dir);
    ready = peer->ready && ks::test::waitAccepting(tlsPort);
  }
  std::string http(const std::string& path) const { return peer->url(path); }
  std::string https(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(tlsPort) + path;
  }
  // The fields of the log lines that contain the text.
  std::vector<std::vector<std::string>> fields(const std::string& what, std::size_t atLeast) const {
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : peer->lines(what, atLeast)) {
      std::vector<std::string> f;
      for (std::size_t at = 0; at < line.size();) {
        const bool quoted = line[at] == '"';
        const std::size_t from = at + (quoted ? 1 : 0);
        const std::size_t end = line.find(quoted ? "\"" : " ", from);
        f.push_back(line.substr(from, end == std::string::npos ? std::string::npos : end - from));
        at = end == std::string::npos ? line.size() : end + (quoted ? 2 : 1);
      }
      out.push_back(f);
    }
    return out;
  }
  enum { kPort, kConnection, kRequests, kRequest, kStatus, kReused, kAuthorization, kLength };

  bool ready = false;
  int tlsPort = 0;
  fs::path dir;
  std::unique_ptr<http_test::NginxPeer> peer;
};

TlsNginx& nginx() {
  static TlsNginx n;
  return n;
}

#define NEED_NGINX() \
  if (!nginx().ready) GTEST_SKIP() << "nginx, htpasswd and openssl are needed as the peers"

// A client trusting the run's root.
struct Client : http_test::FlowClient {
  Client() { tls_test::trustRoot(settings); }
};

std::string tag() {
  static int run = 0;
  return std::to_string(++run);
}

TEST(HttpsFlows, KeepAliveOverTlsThenTheSessionResumed) {
  NEED_NGINX();
  TlsNginx& n = nginx();
  const std::string t = "?keep" + tag() + "-";
  Client client;
  HttpOptions options;
  for (int i = 1; i <= 100; ++i) {
    const http_test::FlowResult got = client.quick(n.https("/echo" + t + std::to_string(i)), "GET", options);
    ASSERT_TRUE(got.ok) << got.log;
    ASSERT_EQ(got.body, "ok\n");
  }
  const auto lines = n.fields("/echo" + t, 100);
  ASSERT_EQ(lines.size(), 100u);
  std::set<std::string> connections;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    connections.insert(lines[i][TlsNginx::kConnection]);
    EXPECT_EQ(lines[i][TlsNginx::kRequests], std::to_string(i + 1));
    EXPECT_EQ(lines[i][TlsNginx::kReused], ".");
  }
  EXPECT_EQ(connections.size(), 1u);

  // A forced reconnect: the pool keeps the session and offers it.
  VexmoorLog log;
  client.pool.removeAllHttpConnections(false, nullptr, log);
  EXPECT_EQ(client.pool.numSavedTlsSessions(), 1);
  const http_test::FlowResult again = client.quick(n.https("/echo" + t + "again"), "GET", options);
  ASSERT_TRUE(again.ok) << again.log;
  const auto resumed = n.fields("/echo" + t + "again", 1);
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0][TlsNginx::kReused], "r");
  EXPECT_EQ(connections.count(resumed[0][TlsNginx::kConnection]), 0u);
  EXPECT_EQ(resumed[0][TlsNginx::kRequests], "1");

  // A connect that fails (TLS to the plain port of the same host) drops the
  // host's saved session.
  client.pool.removeAllHttpConnections(false, nullptr, log);
  EXPECT_EQ(client.pool.numSavedTlsSessions(), 1);
  const http_test::FlowResult failed =
      client.quick("https://127.0.0.1:" + std::to_string(n.peer->port) + "/echo" + t + "failed", "GET", options);
  EXPECT_FALSE(failed.ok);
  client.pool.removeAllHttpConnections(false, nullptr, log);
  EXPECT_EQ(client.pool.numSavedTlsSessions(), 0);
}

// The same host and port asked for plainly, then over TLS: the TLS request
// gets a connection of its own whose handshake fails, so nothing more is
// sent on the plain one; and the reverse asks nginx's TLS port in plain
// text, which it refuses with its own 400.
TEST(HttpsFlows, TlsAndPlainNeverShareAConnection) {
  NEED_NGINX();
  TlsNginx& n = nginx();
  const std::string t = "?mix" + tag();
  Client client;
  HttpOptions options;
  const http_test::FlowResult plain = client.quick(n.http("/echo" + t), "GET", options);
  ASSERT_TRUE(plain.ok) << plain.log;
  const auto first = n.fields("/echo" + t, 1);
  ASSERT_EQ(first.size(), 1u);
  const std::string port = std::to_string(n.peer->port);
  const http_test::FlowResult tls =
      client.quick("https://127.0.0.1:" + port + "/echo" + t + "-tls", "GET", options);
  EXPECT_FALSE(tls.ok);
  EXPECT_EQ(tls.status, 0);
  const auto all = n.fields(" ", 2);
  for (const auto& line : all) {
    if (line[TlsNginx::kConnection] == first[0][TlsNginx::kConnection]) {
      EXPECT_EQ(line[TlsNginx::kRequest], first[0][TlsNginx::kRequest]);
    }
  }
  EXPECT_TRUE(n.fields("-tls", 0).empty());

  const http_test::FlowResult reverse =
      client.quick("http://127.0.0.1:" + std::to_string(n.tlsPort) + "/echo" + t + "-plain", "GET", options);
  EXPECT_TRUE(reverse.ok) << reverse.log;
  EXPECT_EQ(reverse.status, 400);
}

// 301, 302, 303, 307 and 308 × GET, HEAD and POST, from https to http and
// from http to https: the target is another origin, so the Authorization
// default field and the bearer token stay behind, and the caller's
// options keep them.
TEST(HttpsFlows, RedirectsBetweenHttpAndHttps) {
  NEED_NGINX();
  TlsNginx& n = nginx();
  for (bool fromTls : {true, false}) {
    for (int code : {301, 302, 303, 307, 308}) {
      for (const char* verb : {"GET", "HEAD", "POST"}) {
        for (bool bearer : {false, true}) {
          const std::string t = "?redir" + tag();
          const std::string path = "/to-other/" + std::to_string(code) + t;
          SCOPED_TRACE(std::string(fromTls ? "https to http " : "http to https ") + std::to_string(code) + " " +
                       verb + (bearer ? " bearer" : " Authorization"));
          Client client;
          HttpOptions options;
          if (bearer)
            options.bearerToken.setUtf8("tok");
          else
            options.defaultHeaders.addField("Authorization", "Secret abc", false, nullptr);
          const http_test::FlowResult got = client.quick(fromTls ? n.https(path) : n.http(path), verb, options);
          ASSERT_TRUE(got.ok) << got.log;
          const auto start = n.fields(path + " ", 1);
          ASSERT_EQ(start.size(), 1u);
          EXPECT_EQ(start[0][TlsNginx::kPort], std::to_string(fromTls ? n.tlsPort : n.peer->port));
          EXPECT_EQ(start[0][TlsNginx::kAuthorization], bearer ? "Bearer tok" : "Secret abc");
          const auto target = n.fields("/echo" + t + " ", std::string(verb) == "HEAD" ? 0 : 1);
          if (std::string(verb) == "HEAD") {
            EXPECT_TRUE(target.empty());
            EXPECT_EQ(got.status, code);
            continue;
          }
          ASSERT_EQ(target.size(), 1u) << got.log;
          EXPECT_EQ(got.status, 200);
          EXPECT_EQ(got.body, "ok\n");
          EXPECT_EQ(target[0][TlsNginx::kPort], std::to_string(fromTls ? n.peer->port : n.tlsPort));
          const std::string& request = target[0][TlsNginx::kRequest];
          EXPECT_EQ(request.substr(0, request.find(' ')), code == 303 ? "GET" : verb);
          EXPECT_EQ(target[0][TlsNginx::kAuthorization], "-");
          if (bearer)
            EXPECT_STREQ(options.bearerToken.getUtf8(), "tok");
          else {
            CharBuilder value;
            EXPECT_TRUE(options.defaultHeaders.getFieldValue("Authorization", value));
          }
        }
      }
    }
  }
}

// curl -L, trusting the same root, agrees: no Authorization after the
// scheme changed.
TEST(HttpsFlows, RedirectsAgreeWithCurl) {
  NEED_NGINX();
  if (!ks::test::haveProgram("curl")) GTEST_SKIP() << "curl missing";
  TlsNginx& n = nginx();
  for (bool fromTls : {true, false}) {
    const std::string t = "?curl" + tag();
    const std::string path = "/to-other/302" + t;
    ASSERT_EQ(ks::test::runProgram({"curl", "-s", "-L", "--cacert", tls_test::pki().pem("root"), "-H",
                                    "Authorization: Secret abc", fromTls ? n.https(path) : n.http(path)},
                                   n.dir / "curl.out"),
              0);
    const auto target = n.fields("/echo" + t + " ", 1);
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(target[0][TlsNginx::kAuthorization], "-");
  }
}

// nginx's auth_basic over TLS: with no AuthMethod the Basic line goes out
// with the first request, where plain HTTP sends none and refuses the 401.
TEST(HttpsFlows, BasicAnsweredOverTls) {
  NEED_NGINX();
  TlsNginx& n = nginx();
  const std::string path = "/basic/a.txt?tls" + tag();
  Client client;
  HttpOptions options;
  options.Login.setUtf8("u");
  MultiString pw;
  pw.setUtf8("p");
  VexmoorLog quiet;
  options.setPassword(pw, quiet);
  const http_test::FlowResult got = client.quick(n.https(path), "GET", options);
  ASSERT_TRUE(got.ok) << got.log;
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "basic in\n");
  const auto lines = n.fields(path + " ", 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][TlsNginx::kStatus], "200");
  EXPECT_EQ(lines[0][TlsNginx::kAuthorization], "Basic dTpw");
}

// A wrong password over TLS: the 401 is answered in one more round, whose
// 401 ends the flow.
TEST(HttpsFlows, BasicRefusedOverTlsEndsTheFlow) {
  NEED_NGINX();
  TlsNginx& n = nginx();
  const std::string path = "/basic/a.txt?wrong" + tag();
  Client client;
  HttpOptions options;
  options.Login.setUtf8("u");
  MultiString pw;
  pw.setUtf8("wrong");
  VexmoorLog quiet;
  options.setPassword(pw, quiet);
  const http_test::FlowResult got = client.quick(n.https(path), "GET", options);
  EXPECT_EQ(got.status, 401) << got.log;
  // The first request carried the line at once; the 401 gives one round.
  const auto lines = n.fields(path + " ", 2);
  EXPECT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_EQ(line[TlsNginx::kAuthorization], "Basic dTp3cm9uZw==");
}

// Downloads over TLS: new, then resumed from the middle (206), both equal
// to the served file; a 404 deletes the new file.
TEST(HttpsFlows, Downloads) {
  NEED_NGINX();
  TlsNginx& n = nginx();
  const std::string whole = fileContent();
  http_test::WinDir dir("https_downloads");
  {
    Client client;
    HttpOptions options;
    const http_test::FlowResult got = client.download(n.https("/file.bin"), dir.file("a.bin"), false, false, options);
    ASSERT_TRUE(got.ok) << got.log;
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(ks::test::ReadFile(dir.host / "a.bin") == whole);
  }
  {
    ks::test::WriteFile(dir.host / "b.bin", whole.substr(0, 77777));
    Client client;
    HttpOptions options;
    const http_test::FlowResult got = client.download(n.https("/file.bin"), dir.file("b.bin"), false, true, options);
    ASSERT_TRUE(got.ok) << got.log;
    EXPECT_EQ(got.status, 206);
    EXPECT_TRUE(ks::test::ReadFile(dir.host / "b.bin") == whole);
  }
  {
    Client client;
    HttpOptions options;
    const http_test::FlowResult got = client.download(n.https("/missing"), dir.file("c.bin"), false, false, options);
    EXPECT_EQ(got.status, 404);
    EXPECT_FALSE(fs::exists(dir.host / "c.bin"));
  }
}

// https through a proxy goes by CONNECT: the proxy sees only the tunnel,
// nginx the request over TLS, and the server's Authorization stays inside.
TEST(HttpsFlows, ConnectThroughProxies) {
  NEED_NGINX();
  TlsNginx& n = nginx();
  for (const char* kind : {"tinyproxy", "squid"}) {
    SCOPED_TRACE(kind);
    if (!ks::test::haveProgram(kind)) {
      ADD_FAILURE() << kind << " missing";
      continue;
    }
    const fs::path dir = ks::test::MakeTempDir(std::string("https_") + kind);
    http_test::Proxy proxy(kind, dir);
    ASSERT_TRUE(proxy.ready);
    const std::string t = std::string("?") + kind + tag() + "-";
    Client client;
    client.verbose = true;
    client.settings.setHostname("127.0.0.1");
    client.settings.setPort(proxy.port);
    client.settings.setUsername(MultiString(http_test::kProxyUser));
    client.settings.setPassword(MultiString(http_test::kProxyPassword));
    client.settings.setAuthMethod(MultiString("basic"));
    HttpOptions options;
    options.defaultHeaders.addField("Authorization", "Secret abc", false, nullptr);
    for (int i = 1; i <= 3; ++i) {
      const http_test::FlowResult got = client.quick(n.https("/echo" + t + std::to_string(i)), "GET", options);
      ASSERT_TRUE(got.ok) << got.log;
      EXPECT_EQ(got.body, "ok\n");
      if (i == 1) {
        EXPECT_NE(got.log.find("Using a CONNECT tunnel"), std::string::npos) << got.log;
      }
    }
    const auto lines = n.fields("/echo" + t, 3);
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i][TlsNginx::kPort], std::to_string(n.tlsPort));
      EXPECT_EQ(lines[i][TlsNginx::kConnection], lines[0][TlsNginx::kConnection]) << "one tunnel kept alive";
      EXPECT_EQ(lines[i][TlsNginx::kRequest], "GET /echo" + t + std::to_string(i + 1) + " HTTP/1.1");
      EXPECT_EQ(lines[i][TlsNginx::kAuthorization], "Secret abc");
    }
  }
}

}  // namespace
