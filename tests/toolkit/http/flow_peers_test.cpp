// The request flows against real servers on 127.0.0.1 and 127.0.0.2:
// Apache's mod_auth_digest (cross-checked with Python's urllib and curl),
// squid as a forward proxy that asks for Basic proxy authentication,
// nginx through redirects, Basic over plain HTTP and downloads, and
// Python's http.server, which ignores Range.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/http/exchange_test_helpers.h"
#include "tests/toolkit/http/flow_test_helpers.h"
#include "tests/toolkit/http/nginx_test_helpers.h"
#include "tests/toolkit/http/proxy_test_helpers.h"
#include "tests/toolkit/http/request_test_helpers.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/http/http_options.h"

namespace fs = std::filesystem;

namespace {

void login(HttpOptions& options, const char* user, const char* password) {
  VexmoorLog quiet;
  options.Login.setUtf8(user);
  MultiString pw;
  pw.setUtf8(password);
  options.setPassword(pw, quiet);
}

// Lines of a log file that contain the text, waiting up to 3 s for at
// least `atLeast` of them (servers write a line after they answered).
std::vector<std::string> logLines(const fs::path& file, const std::string& what, std::size_t atLeast) {
  std::vector<std::string> out;
  for (int i = 0; i < 300; ++i) {
    out.clear();
    std::ifstream in(file);
    for (std::string text; std::getline(in, text);)
      if (text.find(what) != std::string::npos) out.push_back(text);
    if (out.size() >= atLeast) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return out;
}

// Apache with mod_auth_digest: /private asks for Digest (user u, password
// p), /stale too with nonces that live one second, /go redirects into
// /private. Its log line: status, user, request line, Authorization.
class Apache {
 public:
  Apache() {
    if (!fs::exists("/usr/sbin/apache2") || !fs::exists("/usr/lib/apache2/modules/mod_auth_digest.so")) return;
    dir = ks::test::MakeTempDir("apache_digest");
    for (const char* sub : {"www/private", "www/stale"}) fs::create_directories(dir / sub);
    ks::test::WriteFile(dir / "www/private/a.txt", "in\n");
    ks::test::WriteFile(dir / "www/stale/a.txt", "fresh\n");
    // htdigest's format: user:realm:MD5(user:realm:password).
    ks::test::WriteFile(dir / "digest.users", "u:private area:5cc5559d2bdc40317cc5ea47bff56d67\n");
    const std::string d = dir.string();
    const std::string modules = "/usr/lib/apache2/modules/";
    for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
      port = ks::test::freeLoopbackPort();
      std::string conf = "ServerRoot " + d + "\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port) +
                         "\nPidFile " + d + "/httpd.pid\nErrorLog " + d + "/error.log\n";
      for (const char* m : {"mpm_event", "authn_core", "authn_file", "auth_digest", "authz_core", "authz_user", "alias"})
        conf += std::string("LoadModule ") + m + "_module " + modules + "mod_" + m + ".so\n";
      conf += "LogFormat \"%>s %u \\\"%r\\\" %{Authorization}i\" k\nCustomLog " + d + "/access.log k\n";
      conf += "DocumentRoot " + d + "/www\nRedirect 302 /go /private/a.txt\n";
      for (const char* area : {"private", "stale"}) {
        conf += std::string("<Location /") + area + ">\n  AuthType Digest\n  AuthName \"private area\"\n" +
                "  AuthDigestProvider file\n  AuthUserFile " + d + "/digest.users\n  Require valid-user\n";
        if (std::string(area) == "stale") conf += "  AuthDigestNonceLifetime 1\n";
        conf += "</Location>\n";
      }
      ks::test::WriteFile(dir / "httpd.conf", conf);
      m_server = std::make_unique<ks::test::PeerProcess>(
          std::vector<std::string>{"/usr/sbin/apache2", "-X", "-f", (dir / "httpd.conf").string()},
          dir / "output.txt");
      ready = ks::test::waitAccepting(port) && m_server->running();
      if (!ready) m_server.reset();
    }
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // The log lines since the last call.
  std::vector<std::string> take(std::size_t atLeast) {
    std::vector<std::string> all = logLines(dir / "access.log", "", seen + atLeast);
    std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
    seen = all.size();
    return out;
  }

  bool ready = false;
  int port = 0;
  fs::path dir;
  std::size_t seen = 0;

 private:
  std::unique_ptr<ks::test::PeerProcess> m_server;
};

Apache& apache() {
  static Apache a;
  return a;
}

#define NEED_APACHE()                                                                  \
  if (!apache().ready) GTEST_SKIP() << "Apache (apache2 with mod_auth_digest) is needed as the peer"; \
  apache().take(0)

TEST(FlowPeers, ApacheDigestRounds) {
  NEED_APACHE();
  Apache& a = apache();
  http_test::WinDir dir("apache_download");
  struct Row {
    const char* what;
    const char* flow;  // quick, sync or download
    const char* verb;
    const char* path;
    const char* password;
    int status;
    // The request lines Apache logs, the last with its user.
    std::vector<std::string> requests;
    const char* lastUser;
  };
  const Row rows[] = {
      {"quick GET with a query", "quick", "GET", "/private/a.txt?x=1,2", "p", 200,
       {"GET /private/a.txt?x=1,2", "GET /private/a.txt?x=1,2"}, "u"},
      {"model POST", "sync", "POST", "/private/a.txt", "p", 200, {"POST /private/a.txt", "POST /private/a.txt"}, "u"},
      {"download", "download", "GET", "/private/a.txt", "p", 200, {"GET /private/a.txt", "GET /private/a.txt"}, "u"},
      {"wrong password: one answer", "quick", "GET", "/private/a.txt", "bad", 401,
       {"GET /private/a.txt", "GET /private/a.txt"}, nullptr},
      {"quick redirect into the area", "quick", "GET", "/go", "p", 200,
       {"GET /go", "GET /private/a.txt", "GET /private/a.txt"}, "u"},
      {"model redirect into the area", "sync", "GET", "/go", "p", 200,
       {"GET /go", "GET /private/a.txt", "GET /private/a.txt"}, "u"},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    HttpOptions options;
    login(options, "u", r.password);
    http_test::FlowClient client;
    const std::string leaf = "d" + std::to_string(n++) + ".txt";
    const std::string flow = r.flow;
    const http_test::FlowResult got =
        flow == "quick" ? client.quick(a.url(r.path), r.verb, options)
        : flow == "sync" ? client.sync("127.0.0.1", a.port, r.verb, r.path, "the body", options)
                         : client.download(a.url(r.path), dir.file(leaf), false, false, options);
    EXPECT_TRUE(got.ok) << got.log;
    EXPECT_EQ(got.status, r.status) << got.log;
    if (r.status == 200) {
      EXPECT_EQ(flow == "download" ? ks::test::ReadFile(dir.host / leaf) : got.body, "in\n");
    }
    const auto lines = a.take(r.requests.size());
    ASSERT_EQ(lines.size(), r.requests.size()) << got.log;
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_NE(lines[i].find("\"" + r.requests[i] + " HTTP/1.1\""), std::string::npos) << lines[i];
    EXPECT_EQ(lines.back().substr(0, 3), std::to_string(r.status)) << lines.back();
    if (r.lastUser) {
      EXPECT_EQ(lines.back().substr(4, lines.back().find(' ', 4) - 4), r.lastUser) << lines.back();
    }
  }
}

// The answer stays on the connection for the next flow; once Apache's
// nonce has expired it answers that with a stale 401, which is answered
// again.
TEST(FlowPeers, ApacheStaleNonceAnsweredAgain) {
  NEED_APACHE();
  Apache& a = apache();
  HttpOptions options;
  login(options, "u", "p");
  http_test::FlowClient client;
  http_test::FlowResult first = client.quick(a.url("/stale/a.txt"), "GET", options);
  ASSERT_TRUE(first.ok) << first.log;
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(a.take(2).size(), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  http_test::FlowResult second = client.quick(a.url("/stale/a.txt"), "GET", options);
  ASSERT_TRUE(second.ok) << second.log;
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "fresh\n");
  const auto lines = a.take(2);
  ASSERT_EQ(lines.size(), 2u);
  // The kept answer went out first and was refused as stale.
  EXPECT_EQ(lines[0].substr(0, 3), "401");
  EXPECT_NE(lines[0].find("Digest username=\\\"u\\\""), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].substr(0, 5), "200 u");
}

// Python's urllib and curl get in with the same Apache, which shows the
// peer speaks the Digest that others speak.
TEST(FlowPeers, ApacheDigestCrossCheck) {
  NEED_APACHE();
  Apache& a = apache();
  const fs::path out = a.dir / "peer.out";
  ASSERT_EQ(ks::test::runProgram({"/usr/bin/python3", "-c",
                                  "import sys,urllib.request as u\n"
                                  "m=u.HTTPPasswordMgrWithDefaultRealm(); m.add_password(None,sys.argv[1],'u','p')\n"
                                  "r=u.build_opener(u.HTTPDigestAuthHandler(m)).open(sys.argv[1])\n"
                                  "print(r.status, r.read().decode().strip())\n",
                                  a.url("/private/a.txt?x=1,2")},
                                 out),
            0);
  EXPECT_EQ(ks::test::ReadFile(out), "200 in\n");
  if (ks::test::haveProgram("curl")) {
    ASSERT_EQ(ks::test::runProgram({"curl", "-s", "--digest", "-u", "u:p", a.url("/private/a.txt")}, out), 0);
    EXPECT_EQ(ks::test::ReadFile(out), "in\n");
  }
  const auto lines = a.take(4);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(0, 5), "200 u");
}

// nginx on 127.0.0.1 and 127.0.0.2: /echo, a redirect loop, a redirect to
// the other address, Basic authentication, a file and a gzip-encoded text.
// Its log line: server address and port, request, status, Authorization
// and Via.
constexpr const char* kNginxConfig = R"(worker_processes 1;
master_process off;
error_log @DIR@/error.log;
pid @DIR@/nginx.pid;
events { worker_connections 256; }
http {
  log_format k '$server_addr:$server_port "$request" $status "$http_authorization" "$http_via"';
  access_log @DIR@/access.log k;
  client_body_temp_path @DIR@/client;
  proxy_temp_path @DIR@/proxy;
  fastcgi_temp_path @DIR@/fastcgi;
  uwsgi_temp_path @DIR@/uwsgi;
  scgi_temp_path @DIR@/scgi;
  server {
    listen 127.0.0.1:@PORT@;
    listen 127.0.0.2:@PORT@;
    root @DIR@/www;
    location = /echo { return 200 "ok\n"; }
    location = /loop { return 302 /loop; }
    location = /other { return 302 http://127.0.0.2:@PORT@/echo$is_args$args; }
    location /basic/ { auth_basic "r"; auth_basic_user_file @DIR@/users; }
    location /gz/ { gzip on; gzip_types *; gzip_min_length 0; }
  }
}
)";

std::string fileContent() {
  std::string s(300000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 13 + i / 797) & 0xFF);
  return s;
}

struct FlowNginx {
  FlowNginx() {
    if (http_test::nginxProgram().empty() || !ks::test::haveProgram("htpasswd")) return;
    const fs::path dir = ks::test::MakeTempDir("flow_nginx");
    for (const char* sub : {"www/basic", "www/gz"}) fs::create_directories(dir / sub);
    ks::test::WriteFile(dir / "www/file.bin", fileContent());
    ks::test::WriteFile(dir / "www/basic/a.txt", "basic in\n");
    ks::test::WriteFile(dir / "www/gz/t.txt", std::string(2000, 'z') + " unpacked\n");
    if (ks::test::runProgram({"htpasswd", "-bc", (dir / "users").string(), "u", "p"}, dir / "htpasswd.out") != 0)
      return;
    peer = std::make_unique<http_test::NginxPeer>(kNginxConfig, dir);
  }
  bool ready() const { return peer && peer->ready; }
  std::unique_ptr<http_test::NginxPeer> peer;
};

FlowNginx& flowNginx() {
  static FlowNginx n;
  return n;
}

#define NEED_NGINX()   if (!flowNginx().ready()) GTEST_SKIP() << "nginx and htpasswd are needed as the peers"

TEST(FlowPeers, NginxRedirectLoopLimits) {
  NEED_NGINX();
  http_test::NginxPeer& n = *flowNginx().peer;
  http_test::WinDir dir("nginx_loop");
  struct Row {
    const char* flow;
    std::size_t requests;
    const char* logged;
  };
  const Row rows[] = {
      {"quick", 17, "Redirect count is greater than 16, no longer following redirects."},
      {"sync", 10, "Redirect count is greater than 9, no longer following redirects."},
      {"download", 10, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.flow);
    const std::size_t before = n.lines("\"GET /loop").size();
    HttpOptions options;
    http_test::FlowClient client;
    const std::string flow = r.flow;
    const http_test::FlowResult got = flow == "quick" ? client.quick(n.url("/loop"), "GET", options)
                                      : flow == "sync" ? client.sync("127.0.0.1", n.port, "GET", "/loop", nullptr, options)
                                                       : client.download(n.url("/loop"), dir.file("loop.bin"), false,
                                                                         false, options);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(n.lines("\"GET /loop", before + r.requests).size() - before, r.requests);
    EXPECT_NE(got.log.find(r.logged), std::string::npos) << got.log;
  }
  EXPECT_FALSE(fs::exists(dir.host / "loop.bin"));
}

// nginx's auth_basic over plain HTTP: not answered on its own, sent at
// once when Basic is asked for.
TEST(FlowPeers, NginxBasicOverPlainHttp) {
  NEED_NGINX();
  http_test::NginxPeer& n = *flowNginx().peer;
  static int run = 0;
  const std::string tag = std::to_string(++run);
  for (bool askForBasic : {false, true}) {
    SCOPED_TRACE(askForBasic ? "AuthMethod basic" : "no AuthMethod");
    HttpOptions options;
    login(options, "u", "p");
    if (askForBasic) options.AuthMethod.setString("basic");
    const std::string path = (askForBasic ? "/basic/a.txt?asked" : "/basic/a.txt?unasked") + tag;
    http_test::FlowClient client;
    const http_test::FlowResult got = client.quick(n.url(path), "GET", options);
    EXPECT_TRUE(got.ok) << got.log;
    EXPECT_EQ(got.status, askForBasic ? 200 : 401);
    const auto lines = n.lines(path + " ", 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("\"Basic dTpw\"") != std::string::npos, askForBasic) << lines[0];
    if (!askForBasic) {
      EXPECT_NE(got.log.find("Cannot automatically choose non-secure Basic authentication for non-SSL/TLS connections.."),
                std::string::npos);
    } else {
      EXPECT_EQ(got.body, "basic in\n");
    }
  }
}

// Downloads from nginx, each compared whole with the served file: new,
// appended, resumed (nginx answers the Range with 206), a 404 that deletes
// a new file or cuts an existing one back, and gzip-encoded text unpacked
// in place unless the local name ends in .tgz.
TEST(FlowPeers, NginxDownloads) {
  NEED_NGINX();
  http_test::NginxPeer& n = *flowNginx().peer;
  const std::string whole = fileContent();
  const std::string text = std::string(2000, 'z') + " unpacked\n";
  http_test::WinDir dir("nginx_downloads");
  struct Row {
    const char* what;
    const char* path;
    const char* leaf;
    std::string before;  // "-" for no file
    bool append, resume;
    int status;
    std::string after;  // "-" for no file; "gzip" for gzip data
  };
  const Row rows[] = {
      {"new", "/file.bin", "a.bin", "-", false, false, 200, whole},
      {"replace", "/file.bin", "b.bin", "old", false, false, 200, whole},
      {"append", "/file.bin", "c.bin", "head|", true, false, 200, "head|" + whole},
      {"resume with 206", "/file.bin", "d.bin", whole.substr(0, 123457), false, true, 206, whole},
      {"resume a whole file", "/file.bin", "e.bin", whole, false, true, 416, whole},
      {"404 on a new file", "/missing", "f.bin", "-", false, false, 404, "-"},
      {"404 on an appended file", "/missing", "g.bin", "keep", true, false, 404, "keep"},
      {"404 on a resumed file", "/missing", "h.bin", "part", false, true, 404, "part"},
      {"gzip unpacked in place", "/gz/t.txt", "t.txt", "-", false, false, 200, text},
      {"gzip kept for .tgz", "/gz/t.txt", "t.tgz", "-", false, false, 200, "gzip"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.before != "-") ks::test::WriteFile(dir.host / r.leaf, r.before);
    HttpOptions options;
    options.defaultHeaders.addField("Accept-Encoding", "gzip", false, nullptr);
    http_test::FlowClient client;
    const http_test::FlowResult got = client.download(n.url(r.path), dir.file(r.leaf), r.append, r.resume, options);
    EXPECT_TRUE(got.ok) << got.log;
    EXPECT_EQ(got.status, r.status) << got.log;
    const fs::path file = dir.host / r.leaf;
    if (r.after == "-") {
      EXPECT_FALSE(fs::exists(file));
    } else if (r.after == "gzip") {
      EXPECT_EQ(ks::test::ReadFile(file).substr(0, 2), "\x1F\x8B");
    } else {
      const std::string content = ks::test::ReadFile(file);
      EXPECT_EQ(content.size(), r.after.size());
      EXPECT_TRUE(content == r.after);
    }
  }
}

// Python's http.server ignores Range: a resumed download gets 200 and the
// file is written anew, whole; new and appended files and a 404 as with
// nginx.
TEST(FlowPeers, PythonHttpServerDownloads) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 missing";
  const fs::path root = ks::test::MakeTempDir("python_http_server");
  const std::string whole = fileContent();
  ks::test::WriteFile(root / "file.bin", whole);
  const int port = ks::test::freeLoopbackPort();
  ks::test::PeerProcess server({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                root.string(), std::to_string(port)},
                               root.parent_path() / "python_http_server.out");
  ASSERT_TRUE(ks::test::waitAccepting(port));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  http_test::WinDir dir("python_downloads");
  struct Row {
    const char* what;
    const char* path;
    std::string before;  // "-" for no file
    bool append, resume;
    int status;
    std::string after;  // "-" for no file
  };
  const Row rows[] = {
      {"new", "/file.bin", "-", false, false, 200, whole},
      {"append", "/file.bin", "head|", true, false, 200, "head|" + whole},
      {"resume, Range ignored", "/file.bin", whole.substr(0, 1000), false, true, 200, whole},
      {"404 on a resumed file", "/missing", whole.substr(0, 1000), false, true, 404, whole.substr(0, 1000)},
      {"404 on a new file", "/missing", "-", false, false, 404, "-"},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string leaf = "p" + std::to_string(n++) + ".bin";
    if (r.before != "-") ks::test::WriteFile(dir.host / leaf, r.before);
    HttpOptions options;
    http_test::FlowClient client;
    const http_test::FlowResult got = client.download(base + r.path, dir.file(leaf), r.append, r.resume, options);
    EXPECT_TRUE(got.ok) << got.log;
    EXPECT_EQ(got.status, r.status);
    if (r.after == "-") {
      EXPECT_FALSE(fs::exists(dir.host / leaf));
    } else {
      const std::string content = ks::test::ReadFile(dir.host / leaf);
      EXPECT_EQ(content.size(), r.after.size());
      EXPECT_TRUE(content == r.after);
    }
  }
}

// A redirect to the other address of the same nginx: the bearer token
// and the Authorization default field stop there; curl -L agrees.
TEST(FlowPeers, NginxRedirectToAnotherHost) {
  NEED_NGINX();
  http_test::NginxPeer& n = *flowNginx().peer;
  static int run = 0;
  const std::string ours = "?ours" + std::to_string(++run), theirs = "?curl" + std::to_string(run);
  HttpOptions options;
  options.defaultHeaders.addField("Authorization", "Secret abc", false, nullptr);
  http_test::FlowClient client;
  const http_test::FlowResult got = client.quick(n.url("/other" + ours), "GET", options);
  ASSERT_TRUE(got.ok) << got.log;
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "ok\n");
  auto first = n.lines("/other" + ours + " ", 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].find("\"Secret abc\""), std::string::npos) << first[0];
  const auto target = n.lines("127.0.0.2:" + std::to_string(n.port) + " \"GET /echo" + ours + " ", 1);
  ASSERT_EQ(target.size(), 1u);
  EXPECT_NE(target[0].find("\"-\""), std::string::npos) << target[0];
  if (ks::test::haveProgram("curl")) {
    ASSERT_EQ(ks::test::runProgram({"curl", "-s", "-L", "-H", "Authorization: Secret abc", n.url("/other" + theirs)},
                                   n.dir / "curl.out"),
              0);
    const auto byCurl = n.lines("127.0.0.2:" + std::to_string(n.port) + " \"GET /echo" + theirs + " ", 1);
    ASSERT_EQ(byCurl.size(), 1u);
    EXPECT_NE(byCurl[0].find("\"-\""), std::string::npos) << byCurl[0];
  }
}

// squid in front of nginx, asking for Basic proxy authentication: the
// 407 is answered once with the learned method by each flow, and the proxy
// credentials stay across a redirect to another host while the server's
// Authorization does not.
TEST(FlowPeers, ThroughSquid) {
  if (!ks::test::haveProgram("squid") || !ks::test::haveProgram("htpasswd")) GTEST_SKIP() << "squid missing";
  NEED_NGINX();
  http_test::NginxPeer& n = *flowNginx().peer;
  const fs::path dir = ks::test::MakeTempDir("flow_squid");
  http_test::Proxy squid("squid", dir);
  ASSERT_TRUE(squid.ready);
  http_test::WinDir files("squid_download");
  static int run = 0;
  const std::string tag = "?squid" + std::to_string(++run) + "-";
  const auto through = [&](http_test::FlowClient& c) {
    c.settings.setHostname("127.0.0.1");
    c.settings.setPort(squid.port);
    c.settings.setUsername(MultiString(http_test::kProxyUser));
    c.settings.setPassword(MultiString(http_test::kProxyPassword));
  };
  {
    SCOPED_TRACE("model GET");
    http_test::FlowClient client;
    through(client);
    HttpOptions options;
    const http_test::FlowResult got = client.sync("127.0.0.1", n.port, "GET", "/echo" + tag + "1", nullptr, options);
    ASSERT_TRUE(got.ok) << got.log;
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "ok\n");
    EXPECT_NE(got.log.find("Retrying the HTTP request with the indicated proxy authentication method.."),
              std::string::npos);
    EXPECT_EQ(n.lines("/echo" + tag + "1 ", 1).size(), 1u);
  }
  {
    SCOPED_TRACE("quick redirect to another host");
    http_test::FlowClient client;
    through(client);
    HttpOptions options;
    options.defaultHeaders.addField("Authorization", "Secret abc", false, nullptr);
    const http_test::FlowResult got = client.quick(n.url("/other" + tag + "2"), "GET", options);
    ASSERT_TRUE(got.ok) << got.log;
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "ok\n");
    const auto first = n.lines("/other" + tag + "2 ", 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("\"Secret abc\""), std::string::npos) << first[0];
    // The learned method and the proxy user went along to the other host:
    // squid let it through at once, with no second 407.
    const auto target = n.lines("127.0.0.2:" + std::to_string(n.port) + " \"GET /echo" + tag + "2 ", 1);
    ASSERT_EQ(target.size(), 1u);
    EXPECT_NE(target[0].find("\"-\" \"1.1 "), std::string::npos) << "no Authorization, a Via field: " << target[0];
    const std::string retry = "Retrying the HTTP request with the indicated proxy authentication method.";
    std::size_t retries = 0;
    for (std::size_t at = 0; (at = got.log.find(retry, at)) != std::string::npos; at += retry.size()) ++retries;
    EXPECT_EQ(retries, 1u) << got.log;
  }
  {
    SCOPED_TRACE("download");
    http_test::FlowClient client;
    through(client);
    HttpOptions options;
    const http_test::FlowResult got =
        client.download(n.url("/file.bin" + tag + "3"), files.file("s.bin"), false, false, options);
    ASSERT_TRUE(got.ok) << got.log;
    EXPECT_EQ(got.status, 200);
    EXPECT_TRUE(ks::test::ReadFile(files.host / "s.bin") == fileContent());
  }
}

}  // namespace
