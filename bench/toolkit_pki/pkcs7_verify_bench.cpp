// Verifying a detached SHA-256 SignedData over 1 GiB held in memory, ours
// (verifyDetachedSignature, signer's chain included) beside libcrypto's
// CMS_verify with CMS_NO_SIGNER_CERT_VERIFY in one run. Prints the ratio.
#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

#include "bench/support/recording_reporter.h"
#include "bench/toolkit_pki/rsa_bench_cert.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/data_source.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/cms_options.h"
#include "toolkit/pki/pkcs7.h"

namespace {

// 1,073,741,824 bytes, below the int limit of 2,147,483,647 that the BIO lengths are cast to.
// Twice this size would no longer fit.
constexpr std::size_t kContentBytes = 1024u * 1024 * 1024;
// The signed bytes. They are not part of g_der, so both sides need them unchanged at each
// verification.
std::string g_content;
std::string g_der;
// The signer's certificate on its own, which main installs as a trusted root.
std::string g_certDer;

// Fills the three globals and returns false when the signature or the certificate could not be
// encoded. The certificate and key are freed here, as verification works from the DER alone.
bool makeSignature() {
  EVP_PKEY* key = nullptr;
  X509* cert = makeBenchRsaCert(key);
  g_content.assign(kContentBytes, '\0');
  for (std::size_t i = 0; i < kContentBytes; ++i) g_content[i] = static_cast<char>((i * 2654435761u) >> 13);
  BIO* in = BIO_new_mem_buf(g_content.data(), static_cast<int>(g_content.size()));
  // CMS_DETACHED leaves the content out of the message, so g_der stays small while g_content holds
  // the full gigabyte.
  CMS_ContentInfo* cms = CMS_sign(cert, key, nullptr, in, CMS_BINARY | CMS_DETACHED);
  unsigned char* der = nullptr;
  const int len = cms ? i2d_CMS_ContentInfo(cms, &der) : 0;
  g_der.assign(reinterpret_cast<char*>(der), len > 0 ? len : 0);
  OPENSSL_free(der);
  // Reset to null so that i2d_X509 allocates a new buffer and does not write into the freed one.
  der = nullptr;
  const int certLen = i2d_X509(cert, &der);
  g_certDer.assign(reinterpret_cast<char*>(der), certLen > 0 ? certLen : 0);
  OPENSSL_free(der);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  X509_free(cert);
  EVP_PKEY_free(key);
  return !g_der.empty() && !g_certDer.empty();
}

// Each call creates its own store, parses the message and verifies it, so the measured time covers
// all three. The peer likewise parses the message again on each call.
bool oursOnce() {
  NullLog log;
  ByteBuffer der;
  der.append(g_der.data(), static_cast<std::uint32_t>(g_der.size()));
  SysCerts* certs = SysCerts::create();
  // Paired with the decRef at the end. The steps between record failure in ok and do not return
  // early, so the reference is released on every path.
  certs->incRef();
  Pkcs7 p7;
  bool systemCrypto = false;
  bool ok = p7.loadPkcs7Der(der, nullptr, 0, systemCrypto, certs, log);
  CmsOptions options;
  MemDataSource source;
  source.setData(g_content.data(), static_cast<std::uint32_t>(g_content.size()));
  ok = ok && p7.verifyDetachedSignature(source, options, *certs, log);
  certs->decRef();
  return ok;
}

bool peerOnce() {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(g_der.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(g_der.size()));
  // Reading uses up a memory BIO, so each call opens a new one. It refers to g_content without
  // copying the gigabyte.
  BIO* content = BIO_new_mem_buf(g_content.data(), static_cast<int>(g_content.size()));
  // With no extra certificates given, the signer's certificate is taken from the message. The null
  // store fits the flag that skips the chain check, and the null output BIO means the content is
  // digested but not written anywhere.
  const bool ok = cms && CMS_verify(cms, nullptr, nullptr, content, nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
  BIO_free(content);
  CMS_ContentInfo_free(cms);
  return ok;
}

void oursVerify(benchmark::State& state) {
  for (auto _ : state)
    if (!oursOnce()) state.SkipWithError("verification failed");
}

void peerVerify(benchmark::State& state) {
  for (auto _ : state)
    if (!peerOnce()) state.SkipWithError("CMS_verify failed");
}

}  // namespace

int main(int argc, char** argv) {
  if (!makeSignature()) {
    std::fprintf(stderr, "could not make the benchmark signature\n");
    return 1;
  }
  // The signer's own certificate is the trusted root of our chain check.
  ObjectArray roots;
  // main never deletes root itself; it hands the buffer to this array, with ownsElements set
  // beforehand.
  roots.ownsElements = 1;
  ByteBuffer* root = new ByteBuffer();
  root->append(g_certDer.data(), static_cast<std::uint32_t>(g_certDer.size()));
  roots.append(root);
  NullLog log;
  // Has to run before the first oursOnce, whose verification includes the signer's chain.
  trustedRootsReplaceAll(roots, false, log);
  // One untimed pass on each side, so a setup that does not verify ends the program here before
  // six passes over the gigabyte are timed.
  if (!oursOnce() || !peerOnce()) {
    std::fprintf(stderr, "a side did not verify the benchmark signature\n");
    return 1;
  }
  benchmark::RegisterBenchmark("ours/verifyDetached1GiB", oursVerify)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("openssl/verifyDetached1GiB", peerVerify)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The suffix comes from Iterations(3) in the registration. Changing the count there means
  // changing both lookups.
  const double own = reporter.realTime["ours/verifyDetached1GiB/iterations:3"];
  const double other = reporter.realTime["openssl/verifyDetached1GiB/iterations:3"];
  if (own > 0 && other > 0)
    std::printf("PKCS#7 detached SHA-256 verification of 1 GiB ratio ours/OpenSSL (operations per second): %.3f\n",
                other / own);
  benchmark::Shutdown();
  return 0;
}
