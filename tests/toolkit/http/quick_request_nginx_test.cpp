// Quick requests through the pool against Debian's nginx on 127.0.0.1:
// keep-alive on one connection, the plain/TLS key, the response cache
// (hit, revalidation, not stored, revalidated every time, Last-Modified),
// cookies in memory and in a directory, about:blank and the URL limit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/kernel32/win_time.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/http/cache_test_helpers.h"
#include "tests/toolkit/http/exchange_test_helpers.h"
#include "toolkit/core/context_log.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_connections.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_result.h"
#include "toolkit/http/url_object.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

namespace {

// The options hold a counted reference to their cache.
void useCache(HttpOptions& options, CacheImpl& cache) {
  cache.incRef();
  if (options.cache) options.cache->decRef();
  options.cache = &cache;
}

constexpr const char* kConfig = R"(worker_processes 1;
master_process off;
error_log @DIR@/error.log;
pid @DIR@/nginx.pid;
events { worker_connections 512; }
http {
  log_format k '$connection $connection_requests "$request" $status';
  access_log @DIR@/access.log k;
  client_body_temp_path @DIR@/client;
  proxy_temp_path @DIR@/proxy;
  fastcgi_temp_path @DIR@/fastcgi;
  uwsgi_temp_path @DIR@/uwsgi;
  scgi_temp_path @DIR@/scgi;
  keepalive_timeout 60s;
  keepalive_requests 10000;
  server {
    listen 127.0.0.1:@PORT@;
    root @DIR@/www;
    location /exp/ { expires 1h; }
    location /nostore/ { add_header Cache-Control "no-cache, no-store"; }
    location /max0/ { add_header Cache-Control "public, max-age=0"; }
    location /ims/ { etag off; if_modified_since exact; }
    location = /setcookie { add_header Set-Cookie "sess=abc123; Path=/"; return 200 "set\n"; }
    location = /echocookie { return 200 "cookie=[$http_cookie]\n"; }
  }
}
)";

class Nginx {
 public:
  Nginx() {
    const std::string nginx = http_test::nginxProgram();
    if (nginx.empty()) return;
    dir = ks::test::MakeTempDir("quick_nginx");
    for (const char* sub : {"exp", "nostore", "max0", "ims"}) std::filesystem::create_directories(dir / "www" / sub);
    ks::test::WriteFile(dir / "www" / "k1", std::string(1024, 'k'));
    for (const char* sub : {"exp", "nostore", "max0", "ims"})
      for (const char* f : {"a.txt", "b.txt"})
        ks::test::WriteFile(dir / "www" / sub / f, std::string(sub) + "/" + f + " body\n");
    for (int attempt = 0; attempt < 3; ++attempt) {
      port = ks::test::freeLoopbackPort();
      std::string config = kConfig;
      for (const auto& [key, value] : {std::pair<std::string, std::string>{"@DIR@", dir.string()},
                                       std::pair<std::string, std::string>{"@PORT@", std::to_string(port)}})
        for (std::size_t at; (at = config.find(key)) != std::string::npos;) config.replace(at, key.size(), value);
      ks::test::WriteFile(dir / "nginx.conf", config);
      server = std::make_unique<ks::test::PeerProcess>(
          std::vector<std::string>{nginx, "-p", dir.string(), "-c", "nginx.conf", "-e", (dir / "error.log").string(),
                                   "-g", "daemon off;"},
          dir / "output.txt");
      if (ks::test::waitAccepting(port) && server->running()) {
        ready = true;
        return;
      }
      server.reset();
    }
  }
  struct Line {
    std::string connection;
    int requests = 0;
    std::string request;
    int status = 0;
  };
  // The access-log lines whose request line contains the text. nginx writes
  // a line after it sent the answer, so a client can be faster than the log:
  // up to 3 s are given for at least `atLeast` lines to appear.
  std::vector<Line> lines(const std::string& what, std::size_t atLeast = 0) {
    std::vector<Line> out = readLines(what);
    for (int i = 0; out.size() < atLeast && i < 300; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      out = readLines(what);
    }
    return out;
  }
  std::vector<Line> readLines(const std::string& what) {
    std::ifstream in(dir / "access.log");
    std::vector<Line> out;
    for (std::string text; std::getline(in, text);) {
      if (text.find(what) == std::string::npos) continue;
      Line l;
      std::istringstream s(text);
      s >> l.connection >> l.requests;
      const auto q1 = text.find('"'), q2 = text.rfind('"');
      l.request = text.substr(q1 + 1, q2 - q1 - 1);
      l.status = std::atoi(text.substr(q2 + 2).c_str());
      out.push_back(l);
    }
    return out;
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  bool ready = false;
  int port = 0;
  std::filesystem::path dir;
  std::unique_ptr<ks::test::PeerProcess> server;
};

Nginx& nginx() {
  static Nginx n;
  return n;
}

#define NEED_NGINX() \
  if (!nginx().ready) GTEST_SKIP() << "nginx (Debian's nginx) is needed as the peer"

struct Events : ProgressEventSink {
  void progressInfo(const char* name, const char* value) override { seen[name] = value; }
  std::map<std::string, std::string> seen;
};

// One client object: its options, settings and pool.
struct Client {
  HttpOptions options;
  SocketSettings settings;
  HttpConnections pool;
  Events events;

  struct Result {
    bool ok = false;
    std::string body;
    int status = 0;
    bool fromCache = false;
    std::string log;
  };
  Result get(const std::string& url, bool tls = false) {
    Result r;
    VexmoorLog log;
    log.setVerbose(true);  // the request header goes into the log
    UrlObject u;
    EXPECT_TRUE(u.loadUrl(url.c_str(), &log));
    if (tls) u.tls = true;
    events.seen.clear();
    ProgressMonitor monitor(&events, 0, 100, 0);
    SocketParams params(&monitor);
    HttpConnection* conn = pool.findAddHttpConn(u.host, u.port, u.tls, false, &options, settings, log);
    EXPECT_NE(conn, nullptr);
    if (!conn) return r;
    HttpResult response;
    CharBuilder text;
    r.ok = conn->quickRequestText(u, "GET", options, settings, text, response, params, log);
    conn->release();
    r.body = text.getString();
    r.status = response.responseHeader.getStatusCode();
    r.fromCache = response.fromCache;
    CharBuilder logText;
    log.getText(logText);
    r.log = logText.getString();
    return r;
  }
};

// The host's clock, frozen now (nginx keeps the real one), so that a test
// can move ours forward past an expiry.
class FrozenNow {
 public:
  FrozenNow() {
    const auto since1601 = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count() +
                           11644473600ll;
    const unsigned long long ft = static_cast<unsigned long long>(since1601) * 10000000ull;
    FILETIME f{static_cast<DWORD>(ft), static_cast<DWORD>(ft >> 32)};
    win::SetTestClock(f, 0);
  }
  ~FrozenNow() { win::ClearTestClock(); }
};

TEST(QuickNginx, HundredGetsOnOneConnection) {
  NEED_NGINX();
  Client client;
  const std::string url = nginx().url("/k1?keepalive");
  for (int i = 0; i < 100; ++i) {
    Client::Result r = client.get(url);
    ASSERT_TRUE(r.ok) << r.log;
    ASSERT_EQ(r.body.size(), 1024u);
  }
  const auto lines = nginx().lines("/k1?keepalive", 100);
  ASSERT_EQ(lines.size(), 100u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].connection, lines[0].connection);
    EXPECT_EQ(lines[i].requests, static_cast<int>(i) + 1);
  }
  EXPECT_EQ(client.pool.numConnections(), 1);
}

TEST(QuickNginx, HttpsNeverGoesOutOnThePlainConnection) {
  NEED_NGINX();
  Client client;
  ASSERT_TRUE(client.get(nginx().url("/k1?plainfirst")).ok);
  Client::Result tls = client.get("https://127.0.0.1:" + std::to_string(nginx().port) + "/k1?tlssecond");
  EXPECT_FALSE(tls.ok);
  EXPECT_EQ(client.pool.numConnections(), 2);
  const auto first = nginx().lines("/k1?plainfirst", 1);
  ASSERT_EQ(first.size(), 1u);
  for (const auto& l : nginx().lines("\"")) {
    if (l.connection == first[0].connection) {
      EXPECT_EQ(l.requests, 1) << l.request;
    }
  }
}

TEST(QuickNginx, FreshEntryAnswersWithoutAConnectionThenRevalidates) {
  NEED_NGINX();
  FrozenNow now;
  http_test::CacheRoot root("quick_nginx_exp");
  http_test::CacheHolder cache;
  cache.setUp({root.windows}, 1);
  Client client;
  useCache(client.options, *cache);
  const std::string url = nginx().url("/exp/a.txt");
  Client::Result r = client.get(url);
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ(r.body, "exp/a.txt body\n");
  EXPECT_FALSE(r.fromCache);

  client.pool.removeAllHttpConnections(true, nullptr, *std::make_unique<NullLog>());
  r = client.get(url);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.fromCache);
  EXPECT_EQ(r.body, "exp/a.txt body\n");
  EXPECT_EQ(client.events.seen["HttpCacheHit"], "Returning page from cache.");
  // The pool's new connection was never opened.
  ASSERT_EQ(client.pool.numConnections(), 1);
  EXPECT_EQ(client.pool.connectionAt(0)->getHost().getSize(), 0u);
  EXPECT_EQ(nginx().lines("/exp/a.txt", 1).size(), 1u);

  win::AdvanceTestClock(2ull * 3600 * 1000);
  r = client.get(url);
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_NE(r.log.find("If-None-Match"), std::string::npos);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.fromCache);
  EXPECT_EQ(r.body, "exp/a.txt body\n");
  const auto lines = nginx().lines("/exp/a.txt", 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].status, 304);
  // The new expiry comes from the 304's header.
  EXPECT_NE(r.log.find("Updating cache entry with new expiration."), std::string::npos);
}

TEST(QuickNginx, NoStoreIsNotKeptAndMaxAgeZeroIsAskedEveryTime) {
  NEED_NGINX();
  http_test::CacheRoot root("quick_nginx_directives");
  http_test::CacheHolder cache;
  cache.setUp({root.windows}, 0);
  Client client;
  useCache(client.options, *cache);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(client.get(nginx().url("/nostore/a.txt")).ok);
  EXPECT_FALSE(cache->isCached(nginx().url("/nostore/a.txt").c_str()));
  auto lines = nginx().lines("/nostore/a.txt", 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].status, 200);

  for (int i = 0; i < 3; ++i) {
    Client::Result r = client.get(nginx().url("/max0/a.txt"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body, "max0/a.txt body\n");
  }
  EXPECT_TRUE(cache->isCached(nginx().url("/max0/a.txt").c_str()));
  lines = nginx().lines("/max0/a.txt", 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].status, 200);
  EXPECT_EQ(lines[1].status, 304);
  EXPECT_EQ(lines[2].status, 304);
}

TEST(QuickNginx, ChangedFileIsFetchedAnewByLastModified) {
  NEED_NGINX();
  FrozenNow now;
  http_test::CacheRoot root("quick_nginx_ims");
  http_test::CacheHolder cache;
  cache.setUp({root.windows}, 0);
  Client client;
  useCache(client.options, *cache);
  const auto file = nginx().dir / "www" / "ims" / "a.txt";
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  Client::Result r = client.get(nginx().url("/ims/a.txt"));
  ASSERT_TRUE(r.ok);
  // Fresh for 12 hours (a quarter of its age); a day later it is asked
  // again with its own Last-Modified, unchanged: 304.
  win::AdvanceTestClock(24ull * 3600 * 1000);
  r = client.get(nginx().url("/ims/a.txt"));
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_NE(r.log.find("If-Modified-Since"), std::string::npos);
  EXPECT_EQ(r.body, "ims/a.txt body\n");
  auto lines = nginx().lines("/ims/a.txt", 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].status, 304);

  ks::test::WriteFile(file, "changed\n");
  win::AdvanceTestClock(30ull * 24 * 3600 * 1000);
  r = client.get(nginx().url("/ims/a.txt"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, "changed\n");
  lines = nginx().lines("/ims/a.txt", 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].status, 200);
}

TEST(QuickNginx, CookieComesBackInMemoryAndInADirectory) {
  NEED_NGINX();
  for (bool memory : {true, false}) {
    SCOPED_TRACE(memory ? "memory" : "directory");
    http_test::CacheRoot dir(memory ? "quick_cookies_unused" : "quick_cookies", true);
    Client client;
    client.options.CookieDir.append(memory ? "memory" : dir.windows.c_str());
    ASSERT_TRUE(client.get(nginx().url("/setcookie")).ok);
    Client::Result r = client.get(nginx().url("/echocookie"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body, "cookie=[sess=abc123]\n");
    EXPECT_EQ(client.events.seen["CookieToSend"], "sess=abc123");
    if (!memory) {
      EXPECT_FALSE(std::filesystem::is_empty(dir.host));
    }
  }
  // Without a cookie directory nothing is kept.
  Client plain;
  ASSERT_TRUE(plain.get(nginx().url("/setcookie")).ok);
  Client::Result r = plain.get(nginx().url("/echocookie"));
  EXPECT_EQ(r.body, "cookie=[]\n");
  EXPECT_NE(r.log.find("Not auto-adding cookies."), std::string::npos);
}

TEST(QuickNginx, AboutBlankAndTheUrlLimit) {
  NEED_NGINX();
  Client client;
  Client::Result r = client.get("about:blank");
  EXPECT_TRUE(r.ok);
  std::string base = nginx().url("/k1?");
  std::string at2000 = base + std::string(2000 - base.size(), 'x');
  ASSERT_EQ(at2000.size(), 2000u);
  r = client.get(at2000);
  EXPECT_TRUE(r.ok) << r.log;
  EXPECT_EQ(r.body.size(), 1024u);
  r = client.get(at2000 + "y");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.log.find("URL is longer than the maximum allowed length."), std::string::npos);
}

TEST(QuickNginx, ForcedRenewalWhileAConnectionIsHeld) {
  NEED_NGINX();
  Client client;
  VexmoorLog log;
  UrlObject u;
  ASSERT_TRUE(u.loadUrl(nginx().url("/k1?held").c_str(), &log));
  HttpConnection* held = client.pool.findAddHttpConn(u.host, u.port, false, false, nullptr, client.settings, log);
  ASSERT_NE(held, nullptr);
  SocketParams params(nullptr);
  HttpResult response;
  CharBuilder text;
  ASSERT_TRUE(held->quickRequestText(u, "GET", client.options, client.settings, text, response, params, log));
  // The pool renews the connection and evicts everything while the first
  // request still holds its own: that one stays whole and usable.
  HttpConnection* renewed = client.pool.findAddHttpConn(u.host, u.port, false, true, nullptr, client.settings, log);
  client.pool.removeAllHttpConnections(true, nullptr, log);
  EXPECT_EQ(held->connTag, HttpConnection::kConnTag);
  text.clear();
  EXPECT_TRUE(held->quickRequestText(u, "GET", client.options, client.settings, text, response, params, log));
  EXPECT_EQ(text.getSize(), 1024u);
  held->release();
  renewed->release();
}

TEST(QuickNginx, SixtyFourClientsOnThreads) {
  NEED_NGINX();
  constexpr int kThreads = 64, kGets = 200;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      Client client;
      const std::string url = nginx().url("/k1?thread" + std::to_string(t));
      for (int i = 0; i < kGets; ++i) {
        VexmoorLog log;
        UrlObject u;
        u.loadUrl(url.c_str(), &log);
        SocketParams params(nullptr);
        HttpConnection* conn = client.pool.findAddHttpConn(u.host, u.port, false, false, nullptr, client.settings, log);
        HttpResult response;
        CharBuilder text;
        if (!conn || !conn->quickRequestText(u, "GET", client.options, client.settings, text, response, params, log) ||
            text.getSize() != 1024)
          ++failures[static_cast<std::size_t>(t)];
        if (conn) conn->release();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
  // Each client kept one connection for all its requests.
  const auto lines = nginx().lines("/k1?thread7 ", kGets);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kGets));
  EXPECT_EQ(lines.back().requests, kGets);
}

TEST(QuickRequestBytes, HeaderPreviewEqualsWhatIsSent) {
  http_test::RawResponder server({http_test::Reply{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, true, false}});
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/a b/c?x=1&y=2";
  HttpOptions options;
  options.ResumePoint = 7;
  SocketSettings settings;
  VexmoorLog log;
  MultiString u;
  u.setUtf8(url.c_str());
  CharBuilder preview;
  ASSERT_TRUE(genQuickRequestHeader(u, "GET", options, settings, preview, log, nullptr));

  UrlObject parsed;
  ASSERT_TRUE(parsed.loadUrl(url.c_str(), &log));
  HttpConnection conn;
  HttpResult response;
  CharBuilder text;
  SocketParams params(nullptr);
  ASSERT_TRUE(conn.quickRequestText(parsed, "GET", options, settings, text, response, params, log));
  EXPECT_STREQ(text.getString(), "ok");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], preview.getString());
}

}  // namespace
