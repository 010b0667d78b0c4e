// Whole exchanges with Debian's nginx on 127.0.0.1: bodies by length of
// every size class on one kept-alive connection, a gzip chunked body
// beside curl's, the early 413, 100-continue, and the retry after nginx
// dropped an idle connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/http/exchange_test_helpers.h"
#include "tests/toolkit/http/request_test_helpers.h"
#include "toolkit/core/context_log.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/http/http_result.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

namespace {

constexpr const char* kConfig = R"(worker_processes 1;
master_process off;
error_log @DIR@/error.log;
pid @DIR@/nginx.pid;
events { worker_connections 16; }
http {
  access_log @DIR@/access.log;
  client_body_temp_path @DIR@/client;
  proxy_temp_path @DIR@/proxy;
  fastcgi_temp_path @DIR@/fastcgi;
  uwsgi_temp_path @DIR@/uwsgi;
  scgi_temp_path @DIR@/scgi;
  keepalive_timeout 1s;
  server {
    listen 127.0.0.1:@PORT@;
    root @DIR@/www;
    location /gz/ {
      gzip on;
      gzip_types *;
      gzip_min_length 0;
    }
    location /small {
      client_max_body_size 1k;
      return 200 "small\n";
    }
    location /post {
      client_max_body_size 1m;
      return 200 "posted\n";
    }
  }
}
)";

class NginxPeer {
 public:
  NginxPeer() {
    const std::string nginx = http_test::nginxProgram();
    if (nginx.empty()) return;
    dir = ks::test::MakeTempDir("exchange_nginx");
    std::filesystem::create_directories(dir / "www" / "gz");
    ks::test::WriteFile(dir / "www" / "len0", "");
    for (int n : {16384, 16385}) {
      std::string data(static_cast<std::size_t>(n), '\0');
      for (int i = 0; i < n; ++i) data[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);
      ks::test::WriteFile(dir / "www" / ("len" + std::to_string(n)), data);
    }
    // Sparse: 100 MiB that take no disk.
    { std::ofstream(dir / "www" / "big"); }
    std::filesystem::resize_file(dir / "www" / "big", 100u << 20);
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i * 7919 % 100003) + " of the text\n";
    ks::test::WriteFile(dir / "www" / "gz" / "text.txt", text);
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
  int accessLines(const std::string& what) {
    std::ifstream in(dir / "access.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(what) != std::string::npos;
    return n;
  }

  bool ready = false;
  int port = 0;
  std::filesystem::path dir;
  std::unique_ptr<ks::test::PeerProcess> server;
};

NginxPeer& peer() {
  static NginxPeer p;
  return p;
}

#define NEED_NGINX()                                                               \
  if (!peer().ready) GTEST_SKIP() << "nginx (Debian's nginx) is needed as the peer"

TEST(ExchangeNginx, BodiesByLengthOnOneConnection) {
  NEED_NGINX();
  HttpConnection conn;
  HttpOptions options;
  SocketSettings settings;
  struct Case {
    const char* verb;
    const char* path;
    std::uint64_t size;
  };
  for (const Case& c : {Case{"GET", "/len0", 0}, Case{"GET", "/len16384", 16384}, Case{"GET", "/len16385", 16385},
                        Case{"HEAD", "/len16385", 0}, Case{"GET", "/big", 100u << 20},
                        Case{"GET", "/len16384", 16384}}) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.path);
    const http_test::Outcome got = http_test::exchange(conn, peer().port, c.verb, c.path, options, settings);
    ASSERT_TRUE(got.ok) << got.log;
    EXPECT_EQ(got.status, 200);
    ASSERT_EQ(got.body.size(), c.size);
    if (c.size && c.size < 100000) {
      EXPECT_EQ(got.body, ks::test::ReadFile(peer().dir / "www" / std::string(c.path).substr(1)));
    } else if (c.size) {
      EXPECT_EQ(got.body.find_first_not_of('\0'), std::string::npos);
    }
    EXPECT_TRUE(got.stillConnected);
  }
}

TEST(ExchangeNginx, GzipChunkedBodyEqualsTheFileAndCurls) {
  NEED_NGINX();
  HttpConnection conn;
  HttpOptions options;
  SocketSettings settings;
  const http_test::Outcome got =
      http_test::exchange(conn, peer().port, "GET", "/gz/text.txt", options, settings, [](HttpRequestModel& m) {
        m.setHeaderField("Accept-Encoding", "gzip", false, nullptr);
      }, true);
  ASSERT_TRUE(got.ok) << got.log;
  EXPECT_NE(got.log.find("Response is chunked."), std::string::npos) << got.log;
  EXPECT_NE(got.log.find("Content-Encoding: gzip"), std::string::npos) << got.log;
  const std::string file = ks::test::ReadFile(peer().dir / "www" / "gz" / "text.txt");
  EXPECT_EQ(got.body, file);
  if (ks::test::haveProgram("curl")) {
    const std::filesystem::path out = peer().dir / "curl_body.txt";
    ASSERT_EQ(ks::test::runProgram({"curl", "-s", "--http1.1", "--compressed",
                                    "http://127.0.0.1:" + std::to_string(peer().port) + "/gz/text.txt"},
                                   out),
              0);
    EXPECT_EQ(got.body, ks::test::ReadFile(out));
  }
}

TEST(ExchangeNginx, BodiesIntoAFile) {
  NEED_NGINX();
  http_test::WinDir dir("nginx_stream");
  struct Case {
    const char* verb;
    const char* path;
    bool gzip;
  };
  for (const Case& c : {Case{"GET", "/len16385", false}, Case{"GET", "/gz/text.txt", true},
                        Case{"HEAD", "/gz/text.txt", true}}) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.path);
    std::filesystem::remove(dir.host / "body.out");
    HttpConnection conn;
    HttpOptions options;
    options.streamResponseBodyPath.setString(dir.file("body.out").c_str());
    SocketSettings settings;
    const http_test::Outcome got =
        http_test::exchange(conn, peer().port, c.verb, c.path, options, settings, [&](HttpRequestModel& m) {
          if (c.gzip) m.setHeaderField("Accept-Encoding", "gzip", false, nullptr);
        });
    ASSERT_TRUE(got.ok) << got.log;
    EXPECT_TRUE(got.body.empty());
    if (std::string(c.verb) == "HEAD") {
      EXPECT_FALSE(std::filesystem::exists(dir.host / "body.out"));
    } else {
      EXPECT_EQ(ks::test::ReadFile(dir.host / "body.out"),
                ks::test::ReadFile(peer().dir / "www" / std::string(c.path).substr(1)));
    }
  }
}

TEST(ExchangeNginx, EarlyRefusalOfALargeBody) {
  NEED_NGINX();
  HttpConnection conn;
  HttpOptions options;
  SocketSettings settings;
  const http_test::Outcome got =
      http_test::exchange(conn, peer().port, "POST", "/small", options, settings, [](HttpRequestModel& m) {
        m.setBodyString(std::string(256 * 1024, 'x').c_str());
        m.contentType.setString("application/octet-stream");
      });
  EXPECT_TRUE(got.ok) << got.log;
  EXPECT_EQ(got.status, 413);
}

TEST(ExchangeNginx, ExpectContinue) {
  NEED_NGINX();
  HttpConnection conn;
  HttpOptions options;
  SocketSettings settings;
  const http_test::Outcome got =
      http_test::exchange(conn, peer().port, "POST", "/post", options, settings, [](HttpRequestModel& m) {
        m.setBodyString("a body after the interim answer");
        m.contentType.setString("text/plain");
        m.setHeaderField("Expect", "100-continue", false, nullptr);
      });
  ASSERT_TRUE(got.ok) << got.log;
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "posted\n");
  EXPECT_NE(got.log.find("expect100Continue"), std::string::npos) << got.log;
}

// nginx closes an idle kept-alive connection after 1 s; the next request
// finds it closed before sending and opens a new one, so each request
// reaches nginx exactly once.
TEST(ExchangeNginx, IdleConnectionDroppedByTheServerIsReplaced) {
  NEED_NGINX();
  for (const char* verb : {"GET", "POST"}) {
    SCOPED_TRACE(verb);
    const std::string path = std::string(verb[0] == 'G' ? "/len16384" : "/post") + "?idle";
    HttpConnection conn;
    HttpOptions options;
    SocketSettings settings;
    VexmoorLog log;
    http_test::Outcome out;
    auto run = [&]() {
      return conn.retryAfterLostConnectionDiscovered2(
          [&]() {
            out = http_test::exchange(conn, peer().port, verb, path.c_str(), options, settings,
                                      [](HttpRequestModel& m) {
                                        if (m.verb.equals("POST")) m.setBodyString("x=1");
                                      });
            return out.ok;
          },
          log);
    };
    ASSERT_TRUE(run()) << out.log;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(run()) << out.log;
    EXPECT_TRUE(conn.freshConnection);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(peer().accessLines(std::string(verb) + " " + path), 2);
  }
}

}  // namespace
