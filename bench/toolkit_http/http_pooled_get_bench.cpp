// 20,000 sequential GETs of a 1 KiB file from nginx on 127.0.0.1 over one
// pooled connection (the pool lookup, the quick request header, send,
// header and body reads into memory) next to libcurl reusing one easy
// handle, in one run. Prints the ratio of requests per second (target: at
// least 0.8x). The https side waits for the TLS channel of the connection
// object and is reported as skipped.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/support/recording_reporter.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_connections.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_result.h"
#include "toolkit/http/url_object.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

extern char** environ;

namespace {

constexpr int kRequests = 20000;
constexpr std::size_t kBodySize = 1024;

struct Nginx {
  Nginx() {
    char pattern[] = "/tmp/http_pooled_get_bench.XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir = pattern;
    std::filesystem::create_directories(dir / "www");
    std::ofstream(dir / "www" / "k1") << std::string(kBodySize, 'k');
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    close(s);
    const std::string d = dir.string();
    std::ofstream(dir / "nginx.conf") << "worker_processes 1;\nmaster_process off;\nerror_log " << d
                                      << "/error.log;\npid " << d
                                      << "/nginx.pid;\nevents { worker_connections 16; }\nhttp {\n  access_log off;\n"
                                      << "  client_body_temp_path " << d << "/client;\n  proxy_temp_path " << d
                                      << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d
                                      << "/uwsgi;\n  scgi_temp_path " << d << "/scgi;\n  keepalive_requests 1000000;\n"
                                      << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << d
                                      << "/www;\n  }\n}\n";
    const std::string program = std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx";
    const std::string conf = "nginx.conf", errorLog = d + "/error.log", daemonOff = "daemon off;";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-p"), const_cast<char*>(d.c_str()),
                    const_cast<char*>("-c"), const_cast<char*>(conf.c_str()), const_cast<char*>("-e"),
                    const_cast<char*>(errorLog.c_str()), const_cast<char*>("-g"),
                    const_cast<char*>(daemonOff.c_str()), nullptr};
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
      pid = -1;
      return;
    }
    for (int i = 0; i < 100 && !ready; ++i) {
      const int c = socket(AF_INET, SOCK_STREAM, 0);
      ready = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(c);
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Nginx() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/k1"; }

  std::filesystem::path dir;
  pid_t pid = -1;
  int port = 0;
  bool ready = false;
};

Nginx& nginx() {
  static Nginx n;
  return n;
}

void BM_OurPooledGets(benchmark::State& state) {
  if (!nginx().ready) {
    state.SkipWithError("nginx did not start");
    return;
  }
  HttpOptions options;
  options.cacheSettings.fetchFromCache = false;
  options.cacheSettings.updateCache = false;
  SocketSettings settings;
  HttpConnections pool;
  NullLog log;
  UrlObject url;
  url.loadUrl(nginx().url().c_str(), &log);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      HttpConnection* conn = pool.findAddHttpConn(url.host, url.port, false, false, &options, settings, log);
      ByteBuffer body;
      OutputBuffer output(&body);
      HttpResult response;
      SocketParams params(nullptr);
      const bool ok = conn && conn->quickHttpRequest(url, "GET", options, settings, output, response, params, log);
      if (conn) conn->release();
      if (!ok || body.getSize() != kBodySize) {
        state.SkipWithError("a GET failed");
        return;
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRequests);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kRequests * kBodySize);
}

std::size_t collect(char*, std::size_t size, std::size_t n, void* counted) {
  *static_cast<std::uint64_t*>(counted) += size * n;
  return size * n;
}

void BM_LibcurlReusedHandle(benchmark::State& state) {
  if (!nginx().ready) {
    state.SkipWithError("nginx did not start");
    return;
  }
  CURL* curl = curl_easy_init();
  const std::string url = nginx().url();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      std::uint64_t got = 0;
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
      if (curl_easy_perform(curl) != CURLE_OK || got != kBodySize) {
        state.SkipWithError("a GET failed");
        curl_easy_cleanup(curl);
        return;
      }
    }
  }
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRequests);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kRequests * kBodySize);
}

}  // namespace

BENCHMARK(BM_OurPooledGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LibcurlReusedHandle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio = reporter.throughputRatio("BM_OurPooledGets/iterations:1/real_time",
                                                "BM_LibcurlReusedHandle/iterations:1/real_time");
  if (ratio > 0) std::printf("http 20000 pooled 1 KiB GETs: %.2fx libcurl (target >= 0.8x)\n", ratio);
  std::printf("https 20000 pooled 1 KiB GETs: skipped, the connection object has no TLS channel yet\n");
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
