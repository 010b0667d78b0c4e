// Triple-DES-CBC and ARC4 over 16 KiB and 1 MiB, ChaCha20-Poly1305 over
// 16 KiB and 16 MiB, ours next to OpenSSL's (its legacy provider for RC4)
// in one run; prints each throughput ratio (target: at least 0.8x).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/recording_reporter.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/sym_cipher.h"

namespace {

// One cipher as both libraries name it: id and bits configure ours, evp is the name OpenSSL
// fetches by. large is the second buffer size, run after the common 16 KiB.
struct Case {
  const char* name;
  int id;
  int bits;
  const char* evp;
  std::size_t large;
};
const Case kCases[] = {{"3DES-CBC", CipherId::kDes3, 168, "DES-EDE3-CBC", 1u << 20},
                       {"ARC4", CipherId::kArc4, 128, "RC4", 1u << 20},
                       {"CHACHA20-POLY1305", CipherId::kChaCha20, 256, "ChaCha20-Poly1305", 16u << 20}};

const std::vector<std::uint8_t>& data() {
  static const std::vector<std::uint8_t> d = [] {
    std::vector<std::uint8_t> v(16u << 20);
    // 131 is odd, so the pattern holds each byte value once per 256 bytes: 7, 138, 13 and so on.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::uint8_t(i * 131 + 7);
    return v;
  }();
  return d;
}
const std::uint8_t kKey[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
const std::uint8_t kIv[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};

void ours(benchmark::State& state, const Case& c, std::size_t n) {
  NullLog log;
  SymCipher* cipher = SymCipher::createById(c.id);
  SymCipherSettings s;
  s.key.append(kKey, std::uint32_t(c.bits / 8));
  s.setKeyLength(c.bits, c.id);
  const bool aead = c.id == CipherId::kChaCha20;
  // The other two ciphers keep the mode a new SymCipherSettings starts with.
  if (aead) s.mode = CipherMode::kAead;
  // ChaCha20-Poly1305 takes a 12-byte nonce and Triple-DES-CBC an 8-byte IV, one block. ARC4 is
  // handed 8 bytes too, though the cipher itself has no IV.
  s.setIvBytes(kIv, aead ? 12 : 8);
  ByteBuffer out;
  // Reserved ahead of the timed loop, with 64 bytes to spare beyond the input length.
  out.ensureCapacity(std::uint32_t(n + 64));
  for (auto _ : state) {
    // A new context per pass starts again from the same IV, so each pass encrypts the same
    // message. Key setup is therefore part of the measured time, as it is in peer.
    CipherContext ctx;
    ctx.loadIv(cipher->blockSize, s);
    cipher->initCrypt(true, s, &ctx, log);
    // The AEAD steps frame the data: setup after initCrypt and before the segment, finalize once
    // the segment is done.
    if (aead) cipher->aeadEncryptSetup(&ctx, s, log);
    out.clear();
    cipher->encryptSegment(&ctx, s, data().data(), std::uint32_t(n), out, log);
    if (aead) cipher->aeadEncryptFinalize(&ctx, s, log);
    benchmark::DoNotOptimize(out.getData());
  }
  delete cipher;
  state.SetBytesProcessed(std::int64_t(state.iterations() * n));
}

void peer(benchmark::State& state, const Case& c, std::size_t n) {
  // Fetched once, outside the timing. It returns null when no loaded provider offers the name, as
  // for RC4 without the legacy provider, and then this benchmark is skipped with an error.
  EVP_CIPHER* evp = EVP_CIPHER_fetch(nullptr, c.evp, nullptr);
  if (!evp) {
    state.SkipWithError("cipher not available");
    return;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<std::uint8_t> out(n + 64);
  int len = 0;
  for (auto _ : state) {
    EVP_EncryptInit_ex2(ctx, evp, kKey, kIv, nullptr);
    // Without padding the input must be whole blocks for Triple-DES: 16384 / 8 is 2048 blocks and
    // 1 MiB is a multiple of 8 too, so EncryptUpdate already writes all the ciphertext.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &len, data().data(), int(n));
    // For the AEAD cipher this call completes the Poly1305 tag inside the context and adds no
    // ciphertext. The tag is not read out.
    if (c.id == CipherId::kChaCha20) EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(evp);
  state.SetBytesProcessed(std::int64_t(state.iterations() * n));
}

const char* sizeName(std::size_t n) { return n < (1u << 20) ? "16KiB" : n == (1u << 20) ? "1MiB" : "16MiB"; }

std::string label(const char* who, const Case& c, std::size_t n) {
  return std::string(who) + "/" + c.name + "/" + sizeName(n);
}

}  // namespace

int main(int argc, char** argv) {
  // Loading a provider explicitly stops OpenSSL from loading the default one by itself. Both are
  // therefore loaded here, before peer fetches; with legacy alone the ChaCha20-Poly1305 fetch
  // would fail.
  OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER_load(nullptr, "default");
  for (const Case& c : kCases)
    for (std::size_t n : {std::size_t(16u << 10), c.large}) {
      benchmark::RegisterBenchmark(label("ours", c, n).c_str(), ours, c, n)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(label("openssl", c, n).c_str(), peer, c, n)->Unit(benchmark::kMicrosecond);
    }
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Case& c : kCases)
    for (std::size_t n : {std::size_t(16u << 10), c.large}) {
      const double own = reporter.realTime[label("ours", c, n)], other = reporter.realTime[label("openssl", c, n)];
      // Equal byte counts make the inverse of the times the throughput ratio; a pair without two
      // positive times prints nothing.
      if (own > 0 && other > 0)
        std::printf("%-9s %-6s throughput ratio ours/OpenSSL: %.3f (target >= 0.8)\n", c.name, sizeName(n),
                    other / own);
    }
  benchmark::Shutdown();
  return 0;
}
