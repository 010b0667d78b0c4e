// A 1 GiB GET from nginx on 127.0.0.1 through our exchange (header
// generation, send, header and body reads of HttpConnection) next to
// libcurl's easy interface in one run, over plain HTTP and over TLS (both
// clients verify nginx's certificate against the same root); both discard
// the body. Prints the throughput ratios (target: at least 0.9x).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/recording_reporter.h"
#include "bench/toolkit_http/bench_nginx.h"
#include "toolkit/certstore/sys_certs.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/http/http_result.h"
#include "toolkit/io/output.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

namespace {

// 1073741824 bytes; both the served file's size and the length each client's transfer is checked
// against.
constexpr std::uint64_t kTotal = 1ull << 30;

constexpr const char* kPath = "/big";

// nginx starts on the first call, is shared by all four benchmarks and stops when the static is
// destroyed at program exit. The first call comes before a timed loop, so the startup is not
// measured.
BenchNginx& nginx() {
  // Sparse: the gigabyte takes no disk.
  static BenchNginx n(
      "http_get_bench",
      [](const std::filesystem::path& www) {
        { std::ofstream(www / "big"); }
        // resize_file needs an existing file; the braces above create an empty one and close it
        // first.
        std::filesystem::resize_file(www / "big", kTotal);
      },
      "sendfile on;");
  return n;
}

// Settings, trusted root and the connection object are set up once, outside the timing. The loop
// covers building the request, opening or reusing the connection, sending, and reading the
// response.
void ourGet(benchmark::State& state, bool tls) {
  if (!nginx().ready) {
    state.SkipWithError("nginx did not start");
    return;
  }
  HttpConnection conn;
  HttpOptions options;
  TlsSettings settings;
  NullLog log;
  const std::string root = nginx().rootDer();
  ByteBuffer der;
  der.append(root.data(), static_cast<std::uint32_t>(root.size()));
  // The server's leaf is issued by this private root, so verification over TLS needs it among the
  // trusted certificates.
  settings.getSysCerts()->addCertDer(der, log);
  const CharBuilder host("127.0.0.1");
  const int port = tls ? nginx().tlsPort : nginx().port;
  for (auto _ : state) {
    HttpRequestModel model;
    model.setVerb("GET");
    model.setPath("/big");
    SocketParams params(nullptr);
    CharBuilder startLine, target, header;
    int rqdType = 0;
    model.generateRequestHeader(false, host, port, tls, nullptr, options, settings, startLine, target,
                                header, rqdType, log, params);
    // Start line and header fields come back in separate builders and are joined in that order, to
    // go out in one send.
    CharBuilder request;
    request.appendSb(startLine);
    request.appendSb(header);
    ByteBuffer head;
    HttpResult response;
    OutputCounter counter;
    // The chain stops at the first failure, and its order matters: head is filled by
    // readResponseHeader, parsed into response, and response then guides the body read. The last
    // test compares the announced Content-Length, so an error page of another length counts as a
    // failed GET. The body itself goes to the counter and is not kept.
    if (!conn.openHttpConnection(options, settings, host, port, tls, false, params, log) ||
        !conn.sendRequestHeader(request, 30000, params, settings, log) ||
        !conn.readResponseHeader(options, nullptr, head, params, log) ||
        !response.responseHeader.loadResponseHeaderBytes(head, log) ||
        !conn.readResponseBody(options, response, nullptr, counter, true, params, log) ||
        response.responseHeader.getContentLength() != static_cast<std::int64_t>(kTotal)) {
      state.SkipWithError("the GET failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// libcurl treats a return value other than size * n as a write error and aborts the transfer, so
// the full count is returned although nothing is stored.
std::size_t discard(char*, std::size_t size, std::size_t n, void* counted) {
  *static_cast<std::uint64_t*>(counted) += size * n;
  return size * n;
}

void BM_OurGet(benchmark::State& state) { ourGet(state, false); }
void BM_OurTlsGet(benchmark::State& state) { ourGet(state, true); }

void libcurlGet(benchmark::State& state, bool tls) {
  if (!nginx().ready) {
    state.SkipWithError("nginx did not start");
    return;
  }
  // One handle serves all passes. libcurl keeps its connection open between transfers where the
  // server allows, so a later pass can skip the TLS handshake.
  CURL* curl = curl_easy_init();
  const std::string url = tls ? nginx().tlsUrl(kPath) : nginx().url(kPath);
  const std::string root = nginx().rootPem();
  curl_easy_setopt(curl, CURLOPT_CAINFO, root.c_str());
  // The suite our engine prefers, TLS 1.2 with ChaCha20-Poly1305: both
  // clients (and nginx for each) do the same cryptographic work.
  curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                   static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
  // This list governs TLS 1.2 and older only. Without the version cap above, TLS 1.3 could be
  // negotiated and the list would have no say.
  curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, "ECDHE-RSA-CHACHA20-POLY1305");
  for (auto _ : state) {
    std::uint64_t got = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    // got is a new variable in each pass, so its address is handed over again.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
    // CURLE_OK alone does not prove the file arrived: without CURLOPT_FAILONERROR a 404 page also
    // ends in CURLE_OK. The byte count catches that.
    if (curl_easy_perform(curl) != CURLE_OK || got != kTotal) {
      state.SkipWithError("the GET failed");
      // Leaves by break, not return, so that the handle is still cleaned up below.
      break;
    }
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_LibcurlGet(benchmark::State& state) { libcurlGet(state, false); }
void BM_LibcurlTlsGet(benchmark::State& state) { libcurlGet(state, true); }

}  // namespace

// Wall time is used because nginx works in another process, whose share CPU time would miss.
// Iterations and UseRealTime also extend the reported name to "BM_OurGet/iterations:3/real_time";
// main looks results up by that text, so a changed count must be changed there too.
BENCHMARK(BM_OurGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LibcurlGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OurTlsGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LibcurlTlsGet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  // Done before a benchmark creates a handle; the matching cleanup comes after the last one has
  // run.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio =
      reporter.throughputRatio("BM_OurGet/iterations:3/real_time", "BM_LibcurlGet/iterations:3/real_time");
  // Nothing is printed for a ratio that is not positive.
  if (ratio > 0) std::printf("http GET 1 GiB: %.2fx libcurl throughput (target >= 0.9x)\n", ratio);
  const double tlsRatio =
      reporter.throughputRatio("BM_OurTlsGet/iterations:3/real_time", "BM_LibcurlTlsGet/iterations:3/real_time");
  if (tlsRatio > 0) std::printf("https GET 1 GiB: %.2fx libcurl throughput (target >= 0.9x)\n", tlsRatio);
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
