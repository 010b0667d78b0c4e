// SHA-256, SHA-1, SHA-512 and MD5 over 16 KiB and 16 MiB buffers, ours next
// to OpenSSL's libcrypto in one run; prints each throughput ratio (target:
// at least 0.8x). Ours runs the SHA extensions where the CPU has them, else
// the AVX2 schedule with BMI2 rounds where it has those.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/recording_reporter.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/sha_blocks.h"

namespace {

// Name ends up in the benchmark's label, id goes to Hasher, and md is a getter that peer calls to
// obtain OpenSSL's digest, so a new algorithm needs just one more row.
struct Alg {
  const char* name;
  int id;
  const EVP_MD* (*md)();
};
const Alg kAlgs[] = {{"SHA256", 7, EVP_sha256}, {"SHA1", 1, EVP_sha1}, {"SHA512", 3, EVP_sha512}, {"MD5", 5, EVP_md5}};
const std::size_t kSizes[] = {16u << 10, 16u << 20};

// Built on the first call and then shared by both sides. At 16 MiB it is as long as the largest
// entry of kSizes, so a run over n bytes reads a prefix of it; a larger size there needs a larger
// buffer here.
const std::vector<std::uint8_t>& data() {
  static const std::vector<std::uint8_t> d = [] {
    std::vector<std::uint8_t> v(16u << 20);
    // The multiplication comes before the shift: for i = 1, 2654435761 >> 13 is 324027, whose low
    // byte is 187.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::uint8_t(i * 2654435761u >> 13);
    return v;
  }();
  return d;
}

void ours(benchmark::State& state, int id, std::size_t n) {
  const auto& d = data();
  // 64 bytes hold a SHA-512 digest, the longest of the four.
  std::uint8_t out[64];
  for (auto _ : state) {
    Hasher::hashToBuffer(d.data(), n, id, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * n));
}

void peer(benchmark::State& state, const EVP_MD* (*md)(), std::size_t n) {
  const auto& d = data();
  unsigned char out[64];
  unsigned len = 0;
  for (auto _ : state) {
    EVP_Digest(d.data(), n, out, &len, md(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * n));
}

// Gives names such as "ours/SHA256/16KiB". The same text registers a benchmark and later finds its
// time, so both uses must go through here.
std::string label(const char* who, const Alg& a, std::size_t n) {
  return std::string(who) + "/" + a.name + "/" + (n < (1u << 20) ? "16KiB" : "16MiB");
}

}  // namespace

int main(int argc, char** argv) {
  for (const Alg& a : kAlgs)
    for (std::size_t n : kSizes) {
      benchmark::RegisterBenchmark(label("ours", a, n).c_str(), ours, a.id, n)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(label("openssl", a, n).c_str(), peer, a.md, n)->Unit(benchmark::kMicrosecond);
    }
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("SHA path on this CPU: %s\n", sha_blocks::cpuHasShaExtensions() ? "SHA extensions"
                                             : sha_blocks::cpuHasAvx2Bmi2()   ? "AVX2 schedule, BMI2 rounds"
                                                                              : "portable code");
  for (const Alg& a : kAlgs)
    for (std::size_t n : kSizes) {
      const double own = reporter.realTime[label("ours", a, n)], other = reporter.realTime[label("openssl", a, n)];
      // Both sides hash the same number of bytes, so the throughput ratio is the inverse of the
      // times: 20 us for ours against 18 us gives 0.900. The check also keeps a zero time out of
      // the division.
      if (own > 0 && other > 0)
        std::printf("%-8s %-6s throughput ratio ours/OpenSSL: %.3f (target >= 0.8)\n", a.name,
                    n < (1u << 20) ? "16KiB" : "16MiB", other / own);
    }
  benchmark::Shutdown();
  return 0;
}
