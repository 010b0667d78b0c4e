// Loading a 100 MB attached SignedData, ours (loadPkcs7Der, content and
// signer records) beside libcrypto's d2i_CMS_ContentInfo in one run. Prints
// the time ratio and each side's peak memory above what it started with
// (the resident high-water mark, reset before each measurement).
#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/support/recording_reporter.h"
#include "bench/toolkit_pki/rsa_bench_cert.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pki/pkcs7.h"

namespace {

// 104,857,600 bytes, which fits both the int lengths libcrypto takes here and the 32-bit sizes on
// our side.
constexpr std::size_t kContentBytes = 100u * 1024 * 1024;
std::string g_der;

// Returns the DER of a SignedData that embeds n generated bytes, or an empty string when signing
// or encoding fails. The certificate and key are needed only while signing and are freed here.
std::string signedData(std::size_t n) {
  EVP_PKEY* key = nullptr;
  X509* cert = makeBenchRsaCert(key);
  std::string content(n, '\0');
  // Fills the content with a repeatable, non-constant pattern by keeping bits 13 to 20 of the
  // product. For i = 1, 2654435761 >> 13 is 324027, whose low byte is 0xBB.
  for (std::size_t i = 0; i < n; ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
  // The BIO reads straight from content without copying it, so content must outlive the signing
  // call.
  BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
  // CMS_BINARY prevents line-ending translation, which would change the content length that both
  // sides check later. Without CMS_DETACHED the content is embedded.
  CMS_ContentInfo* cms = CMS_sign(cert, key, nullptr, in, CMS_BINARY);
  unsigned char* der = nullptr;
  const int len = cms ? i2d_CMS_ContentInfo(cms, &der) : 0;
  std::string out(reinterpret_cast<char*>(der), len > 0 ? len : 0);
  OPENSSL_free(der);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// kB from /proc/self/status.
long statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  // A matching line looks like "VmRSS:", a tab, padding, the number and "kB". Skipping n + 1
  // characters passes the field and the tab, and stol ignores the padding and stops at the unit. A
  // field that is not found gives -1.
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1));
  return -1;
}

// Writing 5 sets the kernel's high-water mark back to the current resident size. The temporary
// stream is flushed and closed at the end of the statement, so the reset is done before the
// function returns.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

bool oursOnce() {
  NullLog log;
  ByteBuffer der;
  der.borrowConstData(reinterpret_cast<const std::uint8_t*>(g_der.data()), static_cast<std::uint32_t>(g_der.size()));
  Pkcs7 p7;
  bool systemCrypto = false;
  // The null test on signedData must come before the two checks that read through it. The size and
  // signer count show that the whole message was decoded.
  return p7.loadPkcs7Der(der, nullptr, 0, systemCrypto, nullptr, log) && p7.signedData &&
         p7.signedData->content.getSize() == kContentBytes && p7.signedData->signerInfos.size() == 1;
}

bool peerOnce() {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(g_der.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(g_der.size()));
  // CMS_get0_content returns a pointer into cms, so the length has to be read before cms is freed.
  // For a message without embedded content the inner pointer is null.
  ASN1_OCTET_STRING** content = cms ? CMS_get0_content(cms) : nullptr;
  const bool ok = content && *content && ASN1_STRING_length(*content) == static_cast<int>(kContentBytes) &&
                  sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms)) == 1;
  CMS_ContentInfo_free(cms);
  return ok;
}

void oursLoad(benchmark::State& state) {
  for (auto _ : state)
    if (!oursOnce()) state.SkipWithError("load failed");
}

void peerLoad(benchmark::State& state) {
  for (auto _ : state)
    if (!peerOnce()) state.SkipWithError("d2i_CMS_ContentInfo failed");
}

// The peak resident memory one call adds, in MB.
template <class F>
double peakMb(F once) {
  resetPeak();
  // The baseline is read after the reset and before the call, and the peak after it. A baseline of
  // 204800 kB and a peak of 512000 kB give 300 MB. If either field is unavailable the result is
  // -1.
  const long before = statusKb("VmRSS:");
  once();
  const long peak = statusKb("VmHWM:");
  return before < 0 || peak < 0 ? -1 : (peak - before) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  g_der = signedData(kContentBytes);
  // Each side must load the message once here, so peakMb can ignore the result of the call it
  // measures.
  if (g_der.empty() || !oursOnce() || !peerOnce()) {
    std::fprintf(stderr, "could not make or load the benchmark SignedData\n");
    return 1;
  }
  const double oursPeak = peakMb(oursOnce);
  const double peerPeak = peakMb(peerOnce);
  benchmark::RegisterBenchmark("ours/loadSignedData100MB", oursLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("openssl/loadSignedData100MB", peerLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Setting a fixed iteration count adds "/iterations:3" to the benchmark's name, so the lookup
  // needs that suffix.
  const double own = reporter.realTime["ours/loadSignedData100MB/iterations:3"];
  const double other = reporter.realTime["openssl/loadSignedData100MB/iterations:3"];
  if (own > 0 && other > 0)
    std::printf("PKCS#7 load 100 MB SignedData ratio ours/OpenSSL (operations per second): %.3f\n", other / own);
  std::printf("PKCS#7 load 100 MB SignedData peak memory above start: ours %.0f MB, OpenSSL %.0f MB (input %.0f MB)\n",
              oursPeak, peerPeak, g_der.size() / 1048576.0);
  benchmark::Shutdown();
  return 0;
}
