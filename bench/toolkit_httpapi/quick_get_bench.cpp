// Sequential QuickGetStr of a 1 KiB file from nginx on 127.0.0.1 for 10 s
// over the object's kept-alive connection, next to the curl program
// fetching 1,000 URLs of the same file on one connection, in one run.
// Prints both request rates and the ratio (target: at least 0.8x, with the
// log's verbose flag off).
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/toolkit_http/bench_nginx.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/httpapi/http_impl.h"

namespace {

constexpr std::size_t kBodySize = 1024;
constexpr int kCurlUrls = 1000;
constexpr double kOurSeconds = 10.0;

double ourRate(const std::string& url) {
  HttpImpl* http = HttpImpl::create();
  if (!http) return 0;
  http->setVerboseLogging(false);
  MultiString target, out;
  target.setUtf8(url.c_str());
  // One request first, so the connection is open before the clock runs.
  if (!http->QuickGetStr(target, out, nullptr) || out.getUtf8Size() != kBodySize) {
    http->decRef();
    return 0;
  }
  long n = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  while (elapsed < kOurSeconds) {
    if (!http->QuickGetStr(target, out, nullptr) || out.getUtf8Size() != kBodySize) {
      http->decRef();
      return 0;
    }
    ++n;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  http->decRef();
  return n / elapsed;
}

double curlRate(const std::string& url, const std::filesystem::path& dir) {
  // One config file with every URL: one curl process, one connection.
  const auto config = dir / "curl.cfg";
  {
    std::ofstream cfg(config);
    for (int i = 0; i < kCurlUrls; ++i) cfg << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  }
  const std::string command = "curl -s --http1.1 -K '" + config.string() + "'";
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc != 0 || elapsed <= 0) return 0;
  return kCurlUrls / elapsed;
}

}  // namespace

int main() {
  BenchNginx nginx(
      "httpapi_quick_get_bench",
      [](const std::filesystem::path& www) { std::ofstream(www / "k1") << std::string(kBodySize, 'k'); },
      "keepalive_requests 10000000;");
  if (!nginx.ready) {
    std::printf("QuickGetStr 1 KiB: skipped, nginx did not start\n");
    return 0;
  }
  const std::string url = nginx.url("/k1");
  const double ours = ourRate(url);
  const double curl = curlRate(url, nginx.dir);
  std::printf("QuickGetStr 1 KiB keep-alive: %.0f requests/s\n", ours);
  std::printf("curl 1000 URLs on one connection: %.0f requests/s\n", curl);
  if (ours > 0 && curl > 0) std::printf("ratio: %.2fx curl (target >= 0.8x)\n", ours / curl);
  return 0;
}
