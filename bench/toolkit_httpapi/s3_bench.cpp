// S3_UploadFile and S3_DownloadFile of 256 MiB (version 4) through the
// in-memory S3 stand-in of the tests, beside botocore's signed upload and
// download from the same server in one run. Prints the rates and ratios
// (target: at least 1x; our file is read twice, once to hash it).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel32/paths.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/httpapi/http_impl.h"

namespace {

// 268435456 bytes, a whole number of the 1 MiB blocks main writes.
constexpr std::int64_t kSize = 256ll << 20;

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The port the server wrote, 0 when it did not start within 10 s.
int waitPort(const std::filesystem::path& file) {
  for (int i = 0; i < 400; ++i) {
    std::ifstream in(file);
    int port = 0;
    // A file that is missing or still empty makes the extraction fail, and polling goes on.
    if (in >> port && port > 0) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return 0;
}

// Lets main build a MultiString from a std::string in one expression, since the HttpImpl calls
// here take MultiString arguments.
struct Ms : MultiString {
  explicit Ms(const std::string& s) { setUtf8(s.c_str()); }
};

}  // namespace

int main() {
  // Checked before anything is created, so a skip at this point leaves nothing to remove. It uses
  // the same interpreter path as the server and the botocore run below.
  if (std::system("/usr/bin/python3 -c 'import botocore' 2>/dev/null") != 0) {
    std::printf("S3 256 MiB: skipped, python3-botocore is needed\n");
    return 0;
  }
  const auto drive = win::FindDrive('C');
  if (!drive) {
    std::printf("S3 256 MiB: skipped, no drive C\n");
    return 0;
  }
  const std::string leaf = "httpapi_s3_bench_" + std::to_string(getpid());
  // One folder under two names: std::filesystem and the Python programs use this host path, while
  // HttpImpl and FileDataSource get it as "C:\\" plus leaf. The process id in leaf keeps runs
  // apart.
  const std::filesystem::path folder = drive->hostPath / leaf;
  std::filesystem::create_directories(folder);
  {
    std::ofstream f(folder / "up.bin", std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    // 256 writes of the same 1 MiB block. The enclosing braces close the file, so it is fully
    // written before the upload reads it.
    for (std::int64_t n = 0; n < kSize; n += static_cast<std::int64_t>(block.size())) f.write(block.data(), block.size());
  }
  const std::string src = KS_SOURCE_DIR;
  // The trailing & puts the server in the background, so system returns without waiting for it,
  // and echo $! stores its process id for the later kill.
  const std::string start = "/usr/bin/python3 '" + src + "/tests/toolkit/httpapi/peers/s3_server.py' '" +
                            (folder / "port").string() + "' /dev/null s3.test AKIDBENCH bench-secret > '" +
                            (folder / "server.txt").string() + "' 2>&1 & echo $! > '" + (folder / "pid").string() +
                            "'";
  std::system(start.c_str());
  int pid = 0;
  std::ifstream(folder / "pid") >> pid;
  const int port = waitPort(folder / "port");
  if (port == 0) {
    // pid stays 0 when the file could not be read; kill with 0 would signal this program's own
    // process group.
    if (pid > 0) kill(pid, SIGTERM);
    std::printf("S3 256 MiB: skipped, the S3 stand-in did not start\n");
    std::filesystem::remove_all(folder);
    return 0;
  }

  HttpImpl* http = HttpImpl::create();
  Ms proxy("127.0.0.1"), endpoint("s3.test"), access("AKIDBENCH"), secret("bench-secret");
  // The local server is set as the HTTP proxy, so the endpoint name s3.test does not have to
  // resolve. HTTPS is turned off below, so the requests reach it as plain HTTP.
  http->put_HttpProxyHostname(proxy);
  http->put_HttpProxyPort(port);
  http->put_AwsEndpoint(endpoint);
  http->put_AwsAccessKey(access);
  http->put_AwsSecretKey(secret);
  http->put_S3UseHttps(false);
  Ms bucket("bench"), obj("ours.bin"), type("application/octet-stream");
  Ms upPath("C:\\" + leaf + "\\up.bin"), downPath("C:\\" + leaf + "\\ours_down.bin");
  // Made before the clock starts, so the bucket's creation is not part of the upload time.
  http->S3_CreateBucket(bucket, nullptr);
  auto begin = std::chrono::steady_clock::now();
  const bool up = http->S3_UploadFile(upPath, type, bucket, obj, nullptr);
  const double ourUp = seconds(begin);
  begin = std::chrono::steady_clock::now();
  // Fetches the object just uploaded, so it is skipped when the upload failed. ourDown is then
  // meaningless, but down is false and keeps it from being printed.
  const bool down = up && http->S3_DownloadFile(bucket, obj, downPath, nullptr);
  const double ourDown = seconds(begin);
  if (!up || !down) {
    MultiString log;
    // The error text lives in the object, so it is read before the reference is dropped.
    http->getLastErrorText(log);
    std::fprintf(stderr, "%s\n", log.getUtf8());
  }
  http->decRef();
  std::filesystem::remove(folder / "ours_down.bin");
  // The share of the upload that is the pre-hash.
  double hashTime = 0;
  {
    FileDataSource source;
    NullLog log;
    ByteBuffer digest;
    begin = std::chrono::steady_clock::now();
    // Repeats the hash on its own, with opening the file included in the time. On failure hashTime
    // stays 0 and its line is left out.
    if (source.openFile(upPath, &log) && Hasher::hashDataSource(source, HashId::kSha256, nullptr, digest, nullptr, log))
      hashTime = seconds(begin);
  }

  // Uses the same server and source file but its own object name and download path, so neither
  // side touches the other's results.
  const std::string command = "/usr/bin/python3 '" + src + "/bench/toolkit_httpapi/s3_botocore.py' " +
                              std::to_string(port) + " AKIDBENCH bench-secret bench theirs.bin '" +
                              (folder / "up.bin").string() + "' '" + (folder / "theirs_down.bin").string() +
                              "' > '" + (folder / "botocore.txt").string() + "'";
  double theirUp = 0, theirDown = 0;
  // The script's output is read as two times in seconds, upload then download. If it fails, both
  // stay 0 and the botocore and ratio lines are omitted.
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(folder / "botocore.txt");
    in >> theirUp >> theirDown;
  }
  if (pid > 0) kill(pid, SIGTERM);
  std::filesystem::remove_all(folder);
  // Decimal megabytes, 268.435456 in all, so an upload of 2 s is printed as 134 MB/s.
  const double mb = static_cast<double>(kSize) / 1e6;
  if (up && down) {
    std::printf("S3_UploadFile 256 MiB: %.0f MB/s\n", mb / ourUp);
    std::printf("S3_DownloadFile 256 MiB: %.0f MB/s\n", mb / ourDown);
    if (hashTime > 0) std::printf("  of the upload, SHA-256 of the file: %.2f s of %.2f s\n", hashTime, ourUp);
  }
  if (theirUp > 0 && theirDown > 0) {
    std::printf("botocore PUT 256 MiB: %.0f MB/s\n", mb / theirUp);
    std::printf("botocore GET 256 MiB: %.0f MB/s\n", mb / theirDown);
  }
  if (up && down && theirUp > 0 && theirDown > 0) {
    // Same size on both sides, so dividing their time by ours gives the speed ratio: 1.2 s against
    // our 1.0 s prints 1.20x.
    std::printf("upload ratio: %.2fx botocore (target >= 1x)\n", theirUp / ourUp);
    std::printf("download ratio: %.2fx botocore (target >= 1x)\n", theirDown / ourDown);
  }
  return 0;
}
