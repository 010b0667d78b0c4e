// Eight ChaCha20 blocks at once on AVX2: each register holds one state word
// of eight consecutive blocks.
#include <immintrin.h>

#include <atomic>
#include <cstring>

#include "toolkit/core/heap_block.h"
#include "toolkit/crypto/chacha20.h"

#define CHACHA_AVX2 __attribute__((target("avx2")))

namespace {

CHACHA_AVX2 inline __m256i rotl(__m256i x, int n) {
  return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

CHACHA_AVX2 inline __m256i rotl16(__m256i x) {
  const __m256i m = _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15, 14, 9, 8, 11, 10,
                                    5, 4, 7, 6, 1, 0, 3, 2);
  return _mm256_shuffle_epi8(x, m);
}

CHACHA_AVX2 inline __m256i rotl8(__m256i x) {
  const __m256i m = _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3, 14, 13, 12, 15, 10, 9, 8, 11,
                                    6, 5, 4, 7, 2, 1, 0, 3);
  return _mm256_shuffle_epi8(x, m);
}

#define QR8(a, b, c, d)                                         \
  a = _mm256_add_epi32(a, b), d = rotl16(_mm256_xor_si256(d, a)), \
  c = _mm256_add_epi32(c, d), b = rotl(_mm256_xor_si256(b, c), 12), \
  a = _mm256_add_epi32(a, b), d = rotl8(_mm256_xor_si256(d, a)),  \
  c = _mm256_add_epi32(c, d), b = rotl(_mm256_xor_si256(b, c), 7)

}  // namespace

namespace chacha20_simd {

namespace {
std::atomic<bool> g_useSimd{true};
}  // namespace

bool cpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
void setUseSimd(bool on) { g_useSimd.store(on, std::memory_order_relaxed); }
bool usingSimd() { return cpuHasAvx2() && g_useSimd.load(std::memory_order_relaxed); }

CHACHA_AVX2 void blocks8(const std::uint32_t state[16], std::uint8_t out[512]) {
  __m256i x[16], in[16];
  for (int i = 0; i < 16; ++i) in[i] = _mm256_set1_epi32(static_cast<int>(state[i]));
  in[12] = _mm256_add_epi32(in[12], _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  for (int i = 0; i < 16; ++i) x[i] = in[i];
  for (int r = 0; r < 10; ++r) {
    QR8(x[0], x[4], x[8], x[12]);
    QR8(x[1], x[5], x[9], x[13]);
    QR8(x[2], x[6], x[10], x[14]);
    QR8(x[3], x[7], x[11], x[15]);
    QR8(x[0], x[5], x[10], x[15]);
    QR8(x[1], x[6], x[11], x[12]);
    QR8(x[2], x[7], x[8], x[13]);
    QR8(x[3], x[4], x[9], x[14]);
  }
  alignas(32) std::uint32_t words[16][8];
  for (int i = 0; i < 16; ++i)
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[i]), _mm256_add_epi32(x[i], in[i]));
  // Word i of block j is lane j of register i.
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 16; ++i) std::memcpy(out + 64 * j + 4 * i, &words[i][j], 4);
  secureZero(words, sizeof words);
  for (auto& v : x) v = _mm256_setzero_si256();
}

}  // namespace chacha20_simd
