// Parallel downloads from Debian's nginx on 127.0.0.1: 32 client objects,
// each on its own thread with its own pool, over several rounds. Every body
// is checked by SHA-256 against Python's digest of the served file, and
// afterwards no descriptor or thread of the process is left over.
//
// The normal suite runs 32 clients with 2 MiB bodies into digest sinks and
// 128 KiB downloads into files. With KS_HTTP_LONG_TESTS=1 the bodies are
// 100 MiB and there are 5 rounds (16 GiB through loopback, nothing on
// disk: the served file is sparse and the bodies go to digest sinks).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/http/exchange_test_helpers.h"
#include "tests/toolkit/http/nginx_test_helpers.h"
#include "tests/toolkit/http/request_test_helpers.h"
#include "toolkit/core/context_log.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_connections.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_request_flows.h"
#include "toolkit/http/http_result.h"
#include "toolkit/http/url_object.h"
#include "toolkit/io/output.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

namespace {

constexpr int kClients = 32;

constexpr const char* kConfig = R"(worker_processes 1;
master_process off;
error_log @DIR@/error.log;
pid @DIR@/nginx.pid;
events { worker_connections 512; }
http {
  log_format k '$connection $connection_requests "$request" $status $body_bytes_sent';
  access_log @DIR@/access.log k;
  client_body_temp_path @DIR@/client;
  proxy_temp_path @DIR@/proxy;
  fastcgi_temp_path @DIR@/fastcgi;
  uwsgi_temp_path @DIR@/uwsgi;
  scgi_temp_path @DIR@/scgi;
  sendfile on;
  keepalive_timeout 60s;
  server {
    listen 127.0.0.1:@PORT@;
    root @DIR@/www;
  }
}
)";

// A sparse file of the size: holes, with 4 KiB of bytes that depend on
// their place at the start of every MiB, so that a body whose pieces came
// out of order or were lost fails the digest.
void writeMarkedSparseFile(const std::filesystem::path& path, std::int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  std::string mark(4096, '\0');
  for (std::int64_t at = 0; at < size; at += 1 << 20) {
    std::uint32_t x = static_cast<std::uint32_t>(at >> 20) * 2654435761u + 1;
    for (char& c : mark) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(4096, size - at));
    ASSERT_EQ(pwrite(fd, mark.data(), n, at), static_cast<ssize_t>(n));
  }
  ::close(fd);
}

class Nginx {
 public:
  Nginx() {
    const std::string nginx = http_test::nginxProgram();
    if (nginx.empty() || !std::filesystem::exists("/usr/bin/python3")) return;
    dir = ks::test::MakeTempDir("load_nginx");
    std::filesystem::create_directories(dir / "www");
    bigSize = http_test::longTests() ? std::int64_t(100) << 20 : std::int64_t(2) << 20;
    writeMarkedSparseFile(dir / "www" / "big.bin", bigSize);
    std::string small(128 << 10, '\0');
    for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<char>((i * 131 + i / 509) & 0xFF);
    ks::test::WriteFile(dir / "www" / "small.bin", small);
    if (ks::test::runProgram({"/usr/bin/python3", "-c",
                              "import hashlib,sys\n"
                              "for p in sys.argv[1:]:\n"
                              "  h=hashlib.sha256()\n"
                              "  with open(p,'rb') as f:\n"
                              "    for b in iter(lambda: f.read(1<<20), b''): h.update(b)\n"
                              "  print(h.hexdigest())\n",
                              (dir / "www" / "big.bin").string(), (dir / "www" / "small.bin").string()},
                             dir / "sha.txt") != 0)
      return;
    std::ifstream sums(dir / "sha.txt");
    sums >> bigSha >> smallSha;
    peer = std::make_unique<http_test::NginxPeer>(kConfig, dir);
    ready = peer->ready;
  }
  std::string url(const std::string& path) const { return peer->url(path); }
  // "$connection $connection_requests" of the access-log lines whose
  // request contains the text, once `want` of them are there.
  std::vector<std::pair<std::string, int>> lines(const std::string& what, std::size_t want) {
    std::vector<std::pair<std::string, int>> out;
    for (const std::string& text : peer->lines(what, want)) {
      std::istringstream fields(text);
      std::pair<std::string, int> line;
      fields >> line.first >> line.second;
      out.push_back(line);
    }
    return out;
  }

  bool ready = false;
  std::int64_t bigSize = 0;
  std::string bigSha, smallSha;
  std::filesystem::path dir;
  std::unique_ptr<http_test::NginxPeer> peer;
};

Nginx& nginx() {
  static Nginx n;
  return n;
}

#define NEED_NGINX() \
  if (!nginx().ready) GTEST_SKIP() << "nginx (Debian's nginx) and /usr/bin/python3 are needed as the peers"

// A sink that keeps only the digest and the count of what it was given.
class DigestOutput : public Output {
 public:
  DigestOutput() : m_sha(256) {}
  bool writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams*, LogSink*) override {
    m_sha.update(bytes, n);
    m_count += n;
    return true;
  }
  std::string hex() {
    std::uint8_t d[32];
    m_sha.final(d);
    return http_test::hex(std::string(reinterpret_cast<const char*>(d), sizeof d));
  }
  std::int64_t count() const { return m_count; }

 private:
  Sha2 m_sha;
  std::int64_t m_count = 0;
};

int countEntries(const char* folder) {
  int n = 0;
  if (DIR* d = opendir(folder)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// One client object: its options, settings and pool.
struct Client {
  HttpOptions options;
  SocketSettings settings;
  HttpConnections pool;

  // A quick GET of the URL into the digest sink.
  bool get(const std::string& url, DigestOutput& out, std::string& logText) {
    VexmoorLog log;
    UrlObject u;
    if (!u.loadUrl(url.c_str(), &log)) return false;
    SocketParams params(nullptr);
    HttpConnection* conn = pool.findAddHttpConn(u.host, u.port, false, false, &options, settings, log);
    if (!conn) return false;
    HttpResult response;
    const bool ok = conn->quickHttpRequest(u, "GET", options, settings, out, response, params, log) &&
                    response.responseHeader.getStatusCode() == 200;
    conn->release();
    if (!ok) {
      CharBuilder text;
      log.getText(text);
      logText = text.getString();
    }
    return ok;
  }
};

TEST(DownloadLoad, ClientsOnThreadsIntoDigestSinks) {
  NEED_NGINX();
  const int rounds = http_test::longTests() ? 5 : 2;
  // Tags the access-log lines of this run apart from an earlier run's.
  static int run = 0;
  const std::string tag = "?run" + std::to_string(++run) + "c";
  // A thread sanitizer's runtime starts a helper thread of its own with
  // the first thread the process makes.
  std::thread([] {}).join();
  const int fdsBefore = countEntries("/proc/self/fd");
  [[maybe_unused]] const int threadsBefore = countEntries("/proc/self/task");
  std::vector<std::string> digests(kClients * rounds), failures(kClients * rounds);
  std::vector<std::int64_t> counts(kClients * rounds, 0);
  const long grew = http_test::peakRssGrowthKiB([&] {
    std::vector<std::unique_ptr<Client>> clients;
    for (int c = 0; c < kClients; ++c) clients.push_back(std::make_unique<Client>());
    for (int r = 0; r < rounds; ++r) {
      std::vector<std::thread> threads;
      for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c, r] {
          const std::size_t k = static_cast<std::size_t>(r * kClients + c);
          DigestOutput out;
          std::string log;
          const std::string url = nginx().url("/big.bin" + tag + std::to_string(c) + "r" + std::to_string(r));
          if (!clients[static_cast<std::size_t>(c)]->get(url, out, log)) failures[k] = log.empty() ? "failed" : log;
          counts[k] = out.count();
          digests[k] = out.hex();
        });
      }
      for (auto& t : threads) t.join();
    }
    VexmoorLog log;
    for (auto& client : clients) client->pool.removeAllHttpConnections(true, nullptr, log);
  });
  for (int k = 0; k < kClients * rounds; ++k) {
    SCOPED_TRACE("client " + std::to_string(k % kClients) + " round " + std::to_string(k / kClients));
    EXPECT_EQ(failures[static_cast<std::size_t>(k)], "");
    EXPECT_EQ(counts[static_cast<std::size_t>(k)], nginx().bigSize);
    EXPECT_EQ(digests[static_cast<std::size_t>(k)], nginx().bigSha);
  }
  // Each client kept one connection for all its rounds.
  for (int c = 0; c < kClients; ++c) {
    const auto seen = nginx().lines(tag + std::to_string(c) + "r", static_cast<std::size_t>(rounds));
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(rounds)) << "client " << c;
    for (int r = 0; r < rounds; ++r) {
      EXPECT_EQ(seen[static_cast<std::size_t>(r)].first, seen[0].first) << "client " << c;
      EXPECT_EQ(seen[static_cast<std::size_t>(r)].second, r + 1) << "client " << c;
    }
  }
  EXPECT_EQ(countEntries("/proc/self/fd"), fdsBefore) << "descriptors left open";
#if !defined(__SANITIZE_THREAD__)
  // The thread sanitizer starts a thread of its own along the way.
  EXPECT_EQ(countEntries("/proc/self/task"), threadsBefore) << "threads left running";
#endif
  // The bodies stream through: what a client holds at once is its
  // receive buffers, not its body. The address sanitizer's quarantine
  // keeps freed buffers resident for a while.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kBoundKiB = 1024L * 1024;
#else
  constexpr long kBoundKiB = 256L * 1024;
#endif
  EXPECT_LT(grew, kBoundKiB) << "KiB";
  std::printf("%d clients x %d rounds x %lld bytes: resident memory grew by %ld KiB\n", kClients, rounds,
              static_cast<long long>(nginx().bigSize), grew);
}

// The download flow into files: new files, each equal to the served one,
// removed afterwards; no descriptor stays open.
TEST(DownloadLoad, DownloadsIntoFilesOnThreads) {
  NEED_NGINX();
  const std::string want = ks::test::ReadFile(nginx().dir / "www" / "small.bin");
  http_test::WinDir dir("load_downloads");
  std::vector<std::string> failures(kClients);
  const auto downloadOne = [&](int c) {
    Client client;
    VexmoorLog log;
    UrlObject u;
    u.loadUrl(nginx().url("/small.bin?d" + std::to_string(c)).c_str(), &log);
    SocketParams params(nullptr);
    HttpConnection* conn = client.pool.findAddHttpConn(u.host, u.port, false, false, &client.options,
                                                       client.settings, log);
    HttpResult response;
    std::int64_t written = 0;
    const std::string path = dir.file("d" + std::to_string(c) + ".bin");
    const bool ok = conn && a_httpDownload(conn, client.pool, u, client.options, client.settings, path.c_str(),
                                           false, false, response, written, params, log);
    if (conn) conn->release();
    client.pool.removeAllHttpConnections(true, nullptr, log);
    if (!ok || written != static_cast<std::int64_t>(want.size())) {
      CharBuilder text;
      log.getText(text);
      failures[static_cast<std::size_t>(c)] = std::string("failed ") + text.getString();
    }
  };
  // The file layer keeps a handle of the folder and its watcher open once
  // it has used them: one download first, so only what the others leave
  // counts.
  downloadOne(0);
  const int fdsBefore = countEntries("/proc/self/fd");
  [[maybe_unused]] const int threadsBefore = countEntries("/proc/self/task");
  {
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) threads.emplace_back(downloadOne, c);
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(countEntries("/proc/self/fd"), fdsBefore) << "descriptors left open";
#if !defined(__SANITIZE_THREAD__)
  // The thread sanitizer starts a thread of its own along the way.
  EXPECT_EQ(countEntries("/proc/self/task"), threadsBefore) << "threads left running";
#endif
  for (int c = 0; c < kClients; ++c) {
    SCOPED_TRACE("client " + std::to_string(c));
    EXPECT_EQ(failures[static_cast<std::size_t>(c)], "");
    const auto file = dir.host / ("d" + std::to_string(c) + ".bin");
    DigestOutput digest;
    const std::string got = ks::test::ReadFile(file);
    digest.writeToSink(reinterpret_cast<const std::uint8_t*>(got.data()), static_cast<std::uint32_t>(got.size()),
                       nullptr, nullptr);
    EXPECT_EQ(digest.hex(), nginx().smallSha);
    std::filesystem::remove(file);
  }
}

}  // namespace
