// RSA-2048 PKCS#1 v1.5 signing and verification of a SHA-256 digest, ours
// beside OpenSSL's libcrypto on one key in one run; prints each ratio of
// operations per second (target: at least 0.5).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <vector>

#include "bench/support/recording_reporter.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"

namespace {

EVP_PKEY* g_peerKey = nullptr;
AsymKey g_key;
std::uint8_t g_digest[32];

void oursSign(benchmark::State& state) {
  NullLog log;
  const RsaKey& key = *g_key.getRsaKey();
  for (auto _ : state) {
    ByteBuffer sig;
    if (!padAndSignHash(g_digest, 32, 1, HashId::kSha256, -1, key, 1, false, sig, log))
      state.SkipWithError("sign failed");
    benchmark::DoNotOptimize(sig.getData());
  }
}

void oursVerify(benchmark::State& state) {
  NullLog log;
  const RsaKey& key = *g_key.getRsaKey();
  ByteBuffer sig;
  padAndSignHash(g_digest, 32, 1, HashId::kSha256, -1, key, 1, false, sig, log);
  for (auto _ : state) {
    bool valid = false;
    if (!verifyHash(sig.getData(), sig.getSize(), g_digest, 32, HashId::kSha256, 1, 0, valid, key, log) || !valid)
      state.SkipWithError("verify failed");
  }
}

EVP_PKEY_CTX* peerContext(bool sign) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(g_peerKey, nullptr);
  if (sign)
    EVP_PKEY_sign_init(ctx);
  else
    EVP_PKEY_verify_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  return ctx;
}

void peerSign(benchmark::State& state) {
  EVP_PKEY_CTX* ctx = peerContext(true);
  std::vector<unsigned char> sig(512);
  for (auto _ : state) {
    std::size_t len = sig.size();
    if (EVP_PKEY_sign(ctx, sig.data(), &len, g_digest, 32) != 1) state.SkipWithError("openssl sign failed");
    benchmark::DoNotOptimize(sig.data());
  }
  EVP_PKEY_CTX_free(ctx);
}

void peerVerify(benchmark::State& state) {
  EVP_PKEY_CTX* signer = peerContext(true);
  std::vector<unsigned char> sig(512);
  std::size_t len = sig.size();
  EVP_PKEY_sign(signer, sig.data(), &len, g_digest, 32);
  EVP_PKEY_CTX_free(signer);
  EVP_PKEY_CTX* ctx = peerContext(false);
  for (auto _ : state)
    if (EVP_PKEY_verify(ctx, sig.data(), len, g_digest, 32) != 1) state.SkipWithError("openssl verify failed");
  EVP_PKEY_CTX_free(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  // One key for both sides: made by libcrypto, handed to us as PKCS#8 DER.
  g_peerKey = EVP_RSA_gen(2048);
  unsigned char* der = nullptr;
  PKCS8_PRIV_KEY_INFO* info = g_peerKey ? EVP_PKEY2PKCS8(g_peerKey) : nullptr;
  const int derLen = info ? i2d_PKCS8_PRIV_KEY_INFO(info, &der) : 0;
  NullLog log;
  if (derLen <= 0 || !g_key.loadAnyDer(der, std::uint32_t(derLen), log)) {
    std::fprintf(stderr, "could not make the benchmark key\n");
    return 1;
  }
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(info);
  Hasher::hashToBuffer("benchmark message", 17, HashId::kSha256, g_digest);

  benchmark::RegisterBenchmark("ours/sign", oursSign)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("openssl/sign", peerSign)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ours/verify", oursVerify)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("openssl/verify", peerVerify)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* op : {"sign", "verify"}) {
    const double own = reporter.realTime[std::string("ours/") + op];
    const double other = reporter.realTime[std::string("openssl/") + op];
    if (own > 0 && other > 0)
      std::printf("RSA-2048 %-6s ratio ours/OpenSSL (operations per second): %.3f (target >= 0.5)\n", op,
                  other / own);
  }
  benchmark::Shutdown();
  EVP_PKEY_free(g_peerKey);
  return 0;
}
