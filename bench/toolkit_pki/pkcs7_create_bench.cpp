// Writing CMS: signing 1 MiB attached with RSA-2048/SHA-256 and enveloping
// 16 MiB under AES-256 for one RSA recipient, ours (createPkcs7Signature,
// createPkcs7Enveloped) beside libcrypto's CMS_sign and CMS_encrypt, each
// side ending with the DER in memory. Prints the two ratios.
#include <benchmark/benchmark.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

#include "bench/support/recording_reporter.h"
#include "bench/toolkit_pki/rsa_bench_cert.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/io/data_source.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/cms_options.h"
#include "toolkit/pki/pkcs7_create.h"

namespace {

constexpr std::size_t kSignBytes = 1u << 20;
// 16u << 20 is 16,777,216 bytes. The size checks below use both constants as the lower bound for
// the output.
constexpr std::size_t kEnvelopeBytes = 16u << 20;

// Created by makePeers and freed at the end of main. The peer functions borrow both pointers on
// every call and must not free them.
EVP_PKEY* g_key = nullptr;
X509* g_cert = nullptr;
ObjectArray g_ours;  // the same certificate with its key, as a CertHolder
std::string g_signData, g_envelopeData;

// Makes one key and certificate and loads the same pair into our own types, so both sides sign
// with the same key and envelope for the same recipient. Must succeed before any of the four
// operations runs.
bool makePeers() {
  g_cert = makeBenchRsaCert(g_key);
  unsigned char* der = nullptr;
  const int certLen = i2d_X509(g_cert, &der);
  NullLog log;
  Certificate* cert = certLen > 0 ? certCreateFromDer(der, static_cast<std::uint32_t>(certLen), nullptr, nullptr, log)
                                  : nullptr;
  // Freed before the null test so that both outcomes release the buffer.
  OPENSSL_free(der);
  if (!cert) return false;
  // Holds the certificate while its key is set and it is added to the list. The decRef below gives
  // up this reference whether or not those steps succeed.
  cert->incRef();
  // i2d_PrivateKey allocates only when der is null. With the old pointer left in place it would
  // write into the buffer just freed.
  der = nullptr;
  const int keyLen = i2d_PrivateKey(g_key, &der);
  ByteBuffer keyDer;
  keyDer.append(der, keyLen > 0 ? static_cast<std::uint32_t>(keyLen) : 0);
  OPENSSL_free(der);
  // The key is attached first, and the certificate is added to g_ours only if that worked.
  const bool ok = cert->setPrivateKeyDer(keyDer, log) && CertHolder::appendToList(cert, g_ours, log);
  cert->decRef();
  return ok;
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // The product is computed at the width of size_t and the cast keeps its bits 13 to 20. For i =
  // 2, with a 64-bit size_t, 5308871522 >> 13 is 648055, whose low byte is 0x77.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
  return s;
}

bool oursSign() {
  NullLog log;
  MemDataSource source;
  source.setData(g_signData.data(), static_cast<std::uint32_t>(g_signData.size()));
  CmsOptions options;
  ByteBuffer out;
  // An output larger than the content shows that the content was embedded and not merely signed.
  return createPkcs7Signature(source, false, false, HashId::kSha256, false, false, options, g_ours, nullptr, out, log) &&
         out.getSize() > kSignBytes;
}

bool peerSign() {
  BIO* in = BIO_new_mem_buf(g_signData.data(), static_cast<int>(g_signData.size()));
  // CMS_BINARY keeps the content byte for byte, and leaving out CMS_DETACHED embeds it, to match
  // the attached form on our side.
  CMS_ContentInfo* cms = CMS_sign(g_cert, g_key, nullptr, in, CMS_BINARY);
  unsigned char* der = nullptr;
  const int len = cms ? i2d_CMS_ContentInfo(cms, &der) : 0;
  OPENSSL_free(der);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  // A failed signing or encoding leaves len at zero or below, so this one comparison also catches
  // errors.
  return len > static_cast<int>(kSignBytes);
}

bool oursEnvelope() {
  NullLog log;
  MemDataSource source;
  source.setData(g_envelopeData.data(), static_cast<std::uint32_t>(g_envelopeData.size()));
  ByteBuffer out;
  // AES with 256 bits corresponds to EVP_aes_256_cbc in peerEnvelope. Change the two together, or
  // the ratio would compare different ciphers.
  return createPkcs7Enveloped(source, static_cast<std::int64_t>(g_envelopeData.size()), false, CipherId::kAes, 256,
                              g_ours, HashId::kSha1, HashId::kSha1, true, out, log) &&
         out.getSize() > kEnvelopeBytes;
}

bool peerEnvelope() {
  STACK_OF(X509)* recipients = sk_X509_new_null();
  // The stack stores only the pointer and takes no reference to g_cert.
  sk_X509_push(recipients, g_cert);
  BIO* in = BIO_new_mem_buf(g_envelopeData.data(), static_cast<int>(g_envelopeData.size()));
  CMS_ContentInfo* cms = CMS_encrypt(recipients, in, EVP_aes_256_cbc(), CMS_BINARY);
  unsigned char* der = nullptr;
  const int len = cms ? i2d_CMS_ContentInfo(cms, &der) : 0;
  OPENSSL_free(der);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  // sk_X509_free releases the stack but not its elements. sk_X509_pop_free would also free g_cert,
  // which later passes still use.
  sk_X509_free(recipients);
  return len > static_cast<int>(kEnvelopeBytes);
}

// Taking the operation as a template argument gives each one its own function with the signature
// RegisterBenchmark expects, so the four share one loop.
template <bool (*F)()>
void run(benchmark::State& state) {
  for (auto _ : state)
    if (!F()) state.SkipWithError("operation failed");
}

}  // namespace

int main(int argc, char** argv) {
  g_signData = pattern(kSignBytes);
  g_envelopeData = pattern(kEnvelopeBytes);
  // The order matters: the data patterns and the key pair must exist before the trial runs. Each
  // operation has to succeed once before anything is registered.
  if (!makePeers() || !oursSign() || !peerSign() || !oursEnvelope() || !peerEnvelope()) {
    std::fprintf(stderr, "could not set up or run the CMS writers\n");
    return 1;
  }
  benchmark::RegisterBenchmark("ours/sign1MiB", run<oursSign>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("openssl/sign1MiB", run<peerSign>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ours/envelope16MiB", run<oursEnvelope>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("openssl/envelope16MiB", run<peerEnvelope>)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double signOurs = reporter.realTime["ours/sign1MiB"], signPeer = reporter.realTime["openssl/sign1MiB"];
  const double envOurs = reporter.realTime["ours/envelope16MiB"], envPeer = reporter.realTime["openssl/envelope16MiB"];
  // A time of zero would mean there is nothing to compare, so that line is left out. Otherwise 5
  // ms for OpenSSL against 4 ms for ours prints 1.250, meaning ours is faster.
  if (signOurs > 0 && signPeer > 0)
    std::printf("CMS sign 1 MiB RSA-2048/SHA-256 ratio ours/OpenSSL (operations per second): %.3f\n", signPeer / signOurs);
  if (envOurs > 0 && envPeer > 0)
    std::printf("CMS envelope 16 MiB AES-256 ratio ours/OpenSSL (operations per second): %.3f\n", envPeer / envOurs);
  X509_free(g_cert);
  EVP_PKEY_free(g_key);
  benchmark::Shutdown();
  return 0;
}
