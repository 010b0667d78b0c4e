// Download of a 1 GiB file (sparse at the server) from nginx on 127.0.0.1
// into a file on the stand-in's drive C, next to `curl -o` into a file of
// the same folder from the same server, in one run. Prints both rates and
// the ratio (target: at least 0.9x). Both files are removed afterwards.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/toolkit_http/bench_nginx.h"
#include "platform/kernel32/paths.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/httpapi/http_impl.h"

namespace {

constexpr std::int64_t kSize = 1ll << 30;

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ourRate(const std::string& url, const std::string& winPath) {
  HttpImpl* http = HttpImpl::create();
  if (!http) return 0;
  MultiString target, path;
  target.setUtf8(url.c_str());
  path.setUtf8(winPath.c_str());
  const auto start = std::chrono::steady_clock::now();
  const bool ok = http->Download(target, path, nullptr);
  const double elapsed = seconds(start);
  const bool whole = http->lastResult.responseHeader.getContentLength() == kSize;
  if (!ok || !whole) {
    MultiString log;
    http->getLastErrorText(log);
    std::fprintf(stderr, "%s\n", log.getUtf8());
  }
  http->decRef();
  return ok && whole ? static_cast<double>(kSize) / elapsed : 0;
}

double curlRate(const std::string& url, const std::filesystem::path& file) {
  const std::string command = "curl -s -f -o '" + file.string() + "' '" + url + "'";
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double elapsed = seconds(start);
  return rc == 0 ? static_cast<double>(kSize) / elapsed : 0;
}

}  // namespace

int main() {
  BenchNginx nginx(
      "httpapi_download_bench",
      [](const std::filesystem::path& www) {
        std::ofstream(www / "big.bin").close();
        std::filesystem::resize_file(www / "big.bin", static_cast<std::uintmax_t>(kSize));
      },
      "sendfile on;");
  if (!nginx.ready) {
    std::printf("Download 1 GiB: skipped, nginx did not start\n");
    return 0;
  }
  const auto drive = win::FindDrive('C');
  if (!drive) {
    std::printf("Download 1 GiB: skipped, no drive C\n");
    return 0;
  }
  const std::string leaf = "httpapi_download_bench_" + std::to_string(getpid());
  const std::filesystem::path folder = drive->hostPath / leaf;
  std::filesystem::create_directories(folder);
  const std::string url = nginx.url("/big.bin");
  const double ours = ourRate(url, "C:\\" + leaf + "\\ours.bin");
  std::filesystem::remove(folder / "ours.bin");
  const double curl = curlRate(url, folder / "curl.bin");
  std::filesystem::remove_all(folder);
  std::printf("Download 1 GiB: %.0f MB/s\n", ours / 1e6);
  std::printf("curl -o 1 GiB: %.0f MB/s\n", curl / 1e6);
  if (ours > 0 && curl > 0) std::printf("ratio: %.2fx curl (target >= 0.9x)\n", ours / curl);
  return 0;
}
