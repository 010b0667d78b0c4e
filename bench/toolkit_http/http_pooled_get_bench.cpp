// 20,000 sequential GETs of a 1 KiB file from nginx on 127.0.0.1 over one
// pooled connection (the pool lookup, the quick request header, send,
// header and body reads into memory) next to libcurl reusing one easy
// handle, in one run, over plain HTTP and over one TLS connection (both
// clients verify nginx's certificate against the same root). Prints the
// ratios of requests per second (target: at least 0.8x).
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
#include "toolkit/http/http_connections.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_result.h"
#include "toolkit/http/url_object.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

namespace {

// Requests within one benchmark iteration, not the number of iterations.
constexpr int kRequests = 20000;
constexpr std::size_t kBodySize = 1024;

constexpr const char* kPath = "/k1";

// Started by the first caller and shared by the four benchmarks until program exit. nginx closes a
// connection after a set number of requests, by default far fewer than 20,000, so the raised
// keepalive_requests lets a whole run stay on one connection.
BenchNginx& nginx() {
  static BenchNginx n(
      "http_pooled_get_bench",
      [](const std::filesystem::path& www) { std::ofstream(www / "k1") << std::string(kBodySize, 'k'); },
      "keepalive_requests 1000000;");
  return n;
}

// The settings, the pool and the parsed URL are prepared once; the timed part is the pool lookup,
// the exchange and the release, repeated kRequests times.
void ourPooledGets(benchmark::State& state, bool tls) {
  if (!nginx().ready) {
    state.SkipWithError("nginx did not start");
    return;
  }
  HttpOptions options;
  // With both cache switches off, the requests go to nginx and are not answered from, or stored
  // in, a cache.
  options.cacheSettings.fetchFromCache = false;
  options.cacheSettings.updateCache = false;
  TlsSettings settings;
  HttpConnections pool;
  NullLog log;
  const std::string root = nginx().rootDer();
  ByteBuffer der;
  der.append(root.data(), static_cast<std::uint32_t>(root.size()));
  // Needed for the TLS run, where nginx presents a leaf issued by this private root.
  settings.getSysCerts()->addCertDer(der, log);
  UrlObject url;
  url.loadUrl((tls ? nginx().tlsUrl(kPath) : nginx().url(kPath)).c_str(), &log);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      // Asked for on each request on purpose, as the lookup is part of what is measured. Host,
      // port and TLS flag stay the same, so the pool can hand back the connection it already has.
      HttpConnection* conn = pool.findAddHttpConn(url.host, url.port, tls, false, &options, settings, log);
      // Body and response are new for each request, so the size checked below belongs to this GET
      // alone.
      ByteBuffer body;
      OutputBuffer output(&body);
      HttpResult response;
      SocketParams params(nullptr);
      const bool ok = conn && conn->quickHttpRequest(url, "GET", options, settings, output, response, params, log);
      // Released before the result is examined, so the reference is given back on the failure path
      // as well. A null result skips both the request and the release.
      if (conn) conn->release();
      // The length check catches a reply that succeeded as an exchange but is not the file, such
      // as an error page of another size.
      if (!ok || body.getSize() != kBodySize) {
        state.SkipWithError("a GET failed");
        return;
      }
    }
  }
  // One iteration counts as 20,000 items and 20,480,000 bytes, which gives the report requests per
  // second beside the byte rate.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRequests);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kRequests * kBodySize);
}

// Only counts the bytes. Returning the full size tells libcurl that the data was taken; a
// different value would end the transfer with an error.
std::size_t collect(char*, std::size_t size, std::size_t n, void* counted) {
  *static_cast<std::uint64_t*>(counted) += size * n;
  return size * n;
}

void BM_OurPooledGets(benchmark::State& state) { ourPooledGets(state, false); }
void BM_OurPooledTlsGets(benchmark::State& state) { ourPooledGets(state, true); }

void libcurlReusedHandle(benchmark::State& state, bool tls) {
  if (!nginx().ready) {
    state.SkipWithError("nginx did not start");
    return;
  }
  // The easy handle owns the connection cache, so keeping it for the whole loop lets one TCP
  // connection, and one TLS handshake, serve all the requests.
  CURL* curl = curl_easy_init();
  const std::string url = tls ? nginx().tlsUrl(kPath) : nginx().url(kPath);
  const std::string root = nginx().rootPem();
  curl_easy_setopt(curl, CURLOPT_CAINFO, root.c_str());
  // The suite our engine prefers, TLS 1.2 with ChaCha20-Poly1305: both
  // clients (and nginx for each) do the same cryptographic work.
  curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                   static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, "ECDHE-RSA-CHACHA20-POLY1305");
  // Options stay set on the handle between transfers, so URL, version and callback are given once
  // and stay out of the timed loop. Only the counter's address is renewed there.
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      std::uint64_t got = 0;
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
      // The count must be exactly 1024; a 404 page would also return CURLE_OK here.
      if (curl_easy_perform(curl) != CURLE_OK || got != kBodySize) {
        state.SkipWithError("a GET failed");
        // This return bypasses the cleanup after the loop, so the handle is freed here.
        curl_easy_cleanup(curl);
        return;
      }
    }
  }
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRequests);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kRequests * kBodySize);
}

void BM_LibcurlReusedHandle(benchmark::State& state) { libcurlReusedHandle(state, false); }
void BM_LibcurlReusedTlsHandle(benchmark::State& state) { libcurlReusedHandle(state, true); }

}  // namespace

// A single iteration suffices because it already holds 20,000 requests. The count becomes part of
// the name, "/iterations:1/real_time", which main repeats in its lookups.
BENCHMARK(BM_OurPooledGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LibcurlReusedHandle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OurPooledTlsGets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LibcurlReusedTlsHandle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered ones with their suffixes, ours first and libcurl's second.
  const double ratio = reporter.throughputRatio("BM_OurPooledGets/iterations:1/real_time",
                                                "BM_LibcurlReusedHandle/iterations:1/real_time");
  if (ratio > 0) std::printf("http 20000 pooled 1 KiB GETs: %.2fx libcurl (target >= 0.8x)\n", ratio);
  const double tlsRatio = reporter.throughputRatio("BM_OurPooledTlsGets/iterations:1/real_time",
                                                   "BM_LibcurlReusedTlsHandle/iterations:1/real_time");
  if (tlsRatio > 0) std::printf("https 20000 pooled 1 KiB GETs: %.2fx libcurl (target >= 0.8x)\n", tlsRatio);
  benchmark::Shutdown();
  // The benchmarks have freed their handles by now. The nginx static outlives this call and is
  // stopped after main returns.
  curl_global_cleanup();
  return 0;
}
