// AES-128 and AES-256 in CTR, CBC (encryption and decryption) and GCM
// over 16 KiB and 16 MiB, ours next to OpenSSL's EVP in one run; prints each
// throughput ratio (target: at least 0.8x with AES-NI).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/recording_reporter.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/aes.h"

namespace {

struct Case {
  const char* name;
  int bits;
  int mode;
  bool encrypt;
  const EVP_CIPHER* (*evp)();
};
const Case kCases[] = {
    {"AES128-CTR", 128, CipherMode::kCtr, true, EVP_aes_128_ctr},
    {"AES256-CTR", 256, CipherMode::kCtr, true, EVP_aes_256_ctr},
    {"AES128-CBC-enc", 128, CipherMode::kCbc, true, EVP_aes_128_cbc},
    {"AES256-CBC-enc", 256, CipherMode::kCbc, true, EVP_aes_256_cbc},
    {"AES128-CBC-dec", 128, CipherMode::kCbc, false, EVP_aes_128_cbc},
    {"AES256-CBC-dec", 256, CipherMode::kCbc, false, EVP_aes_256_cbc},
    {"AES128-GCM", 128, CipherMode::kGcm, true, EVP_aes_128_gcm},
    {"AES256-GCM", 256, CipherMode::kGcm, true, EVP_aes_256_gcm},
};
const std::size_t kSizes[] = {16u << 10, 16u << 20};

const std::vector<std::uint8_t>& data() {
  static const std::vector<std::uint8_t> d = [] {
    std::vector<std::uint8_t> v(16u << 20);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::uint8_t(i * 131 + 7);
    return v;
  }();
  return d;
}
const std::uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const std::uint8_t kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// A cipher keyed once and a fresh context per pass, as a record layer uses them.
void ours(benchmark::State& state, const Case& c, std::size_t n) {
  NullLog log;
  AesCipher aes;
  SymCipherSettings s;
  s.mode = c.mode;
  s.key.append(kKey, c.bits / 8);
  s.setKeyLength(c.bits, CipherId::kAes);
  s.setIvBytes(kIv, 16);
  ByteBuffer out;
  out.ensureCapacity(std::uint32_t(n + 64));
  for (auto _ : state) {
    CipherContext ctx;
    ctx.loadIv(16, s);
    aes.initCrypt(c.encrypt, s, &ctx, log);
    if (c.mode == CipherMode::kGcm) aes.gcm_encrypt_setup(&ctx, s, log);
    out.clear();
    if (c.encrypt)
      aes.encryptSegment(&ctx, s, data().data(), std::uint32_t(n), out, log);
    else
      aes.decryptSegment(&ctx, s, data().data(), std::uint32_t(n), out, log);
    if (c.mode == CipherMode::kGcm) aes.gcm_encrypt_finalize(&ctx, s, log);
    benchmark::DoNotOptimize(out.getData());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * n));
}

void peer(benchmark::State& state, const Case& c, std::size_t n) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<std::uint8_t> out(n + 64);
  int len = 0;
  for (auto _ : state) {
    EVP_CipherInit_ex(ctx, c.evp(), nullptr, kKey, kIv, c.encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &len, data().data(), int(n));
    if (c.mode == CipherMode::kGcm) EVP_CipherFinal_ex(ctx, out.data() + len, &len);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(std::int64_t(state.iterations() * n));
}

std::string label(const char* who, const Case& c, std::size_t n) {
  return std::string(who) + "/" + c.name + "/" + (n < (1u << 20) ? "16KiB" : "16MiB");
}

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases)
    for (std::size_t n : kSizes) {
      benchmark::RegisterBenchmark(label("ours", c, n).c_str(), ours, c, n)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(label("openssl", c, n).c_str(), peer, c, n)->Unit(benchmark::kMicrosecond);
    }
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("AES-NI on this CPU: %s\n", AesCipher::cpuHasAesNi() ? "yes" : "no (portable code)");
  for (const Case& c : kCases)
    for (std::size_t n : kSizes) {
      const double own = reporter.realTime[label("ours", c, n)], other = reporter.realTime[label("openssl", c, n)];
      if (own > 0 && other > 0)
        std::printf("%-15s %-6s throughput ratio ours/OpenSSL: %.3f (target >= 0.8)\n", c.name,
                    n < (1u << 20) ? "16KiB" : "16MiB", other / own);
    }
  benchmark::Shutdown();
  return 0;
}
