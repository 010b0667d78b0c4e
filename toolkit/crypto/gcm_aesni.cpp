// AES-GCM in one pass on AES-NI and PCLMULQDQ: eight counter blocks go
// through the rounds while the GHASH products of eight ciphertext blocks
// are formed between them, so the AES and the multiply units work at the
// same time. Encryption hashes the group made in the step before; decryption
// hashes the group it is decrypting.
#include <immintrin.h>

#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/ghash.h"
#include "toolkit/crypto/ghash_clmul_ops.h"

#define GCM_TARGET __attribute__((target("aes,pclmul,avx,sse4.1,ssse3")))

namespace aes_ni {
namespace {

using namespace ghash_clmul_ops;

GCM_TARGET inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
GCM_TARGET inline void store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

#define GCM_ROUND(OP, k)                                                          \
  b0 = OP(b0, k), b1 = OP(b1, k), b2 = OP(b2, k), b3 = OP(b3, k), b4 = OP(b4, k), \
  b5 = OP(b5, k), b6 = OP(b6, k), b7 = OP(b7, k)

// Eight blocks through the rounds, each block its own register; with Hash
// the GHASH of the eight blocks at `hashed` (acc folded into the first) is
// spread over rounds 1 to 8 and reduced into acc.
template <bool Hash>
GCM_TARGET __attribute__((always_inline)) inline void eightBlocks(const std::uint8_t* keys, int rounds,
                                                                 const __m128i* powers, __m128i& acc,
                                                                 const std::uint8_t* hashed, __m128i* b) {
  __m128i b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4], b5 = b[5], b6 = b[6], b7 = b[7];
  __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
#pragma GCC unroll 8
  for (int r = 1; r <= 8; ++r) {
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(keys + 16 * r));
    GCM_ROUND(_mm_aesenc_si128, k);
    if (Hash) {
      __m128i x = reverse(load(hashed + 16 * (r - 1)));
      if (r == 1) x = _mm_xor_si128(x, acc);
      mulAdd(x, _mm_load_si128(powers + 8 - r), lo, mid, hi);
    }
  }
  for (int r = 9; r < rounds; ++r) {
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(keys + 16 * r));
    GCM_ROUND(_mm_aesenc_si128, k);
  }
  const __m128i kl = _mm_load_si128(reinterpret_cast<const __m128i*>(keys + 16 * rounds));
  GCM_ROUND(_mm_aesenclast_si128, kl);
  if (Hash) acc = reduce(lo, mid, hi);
  b[0] = b0, b[1] = b1, b[2] = b2, b[3] = b3, b[4] = b4, b[5] = b5, b[6] = b6, b[7] = b7;
}

// The counter with its last word in host order, so that a lane add steps it.
GCM_TARGET inline __m128i swapLastWord(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set_epi8(12, 13, 14, 15, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

template <bool Encrypt>
GCM_TARGET void run(const std::uint8_t* keys, int rounds, const std::uint8_t (*powerBytes)[16], std::uint8_t y[16],
                    std::uint8_t* counter, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  __m128i powers[8];
  for (int k = 0; k < 8; ++k) powers[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(powerBytes[k]));
  __m128i acc = reverse(load(y));
  __m128i count = swapLastWord(load(counter));
  const __m128i k0 = _mm_load_si128(reinterpret_cast<const __m128i*>(keys));
  const __m128i one = _mm_set_epi32(1, 0, 0, 0);
  std::size_t i = 0;
  const std::uint8_t* pendingHash = nullptr;  // encryption: the group made last
  for (; i + 8 <= blocks; i += 8) {
    __m128i b[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      b[j] = _mm_xor_si128(swapLastWord(count), k0);
      count = _mm_add_epi32(count, one);
    }
    if (!Encrypt)
      eightBlocks<true>(keys, rounds, powers, acc, in + 16 * i, b);
    else if (pendingHash)
      eightBlocks<true>(keys, rounds, powers, acc, pendingHash, b);
    else
      eightBlocks<false>(keys, rounds, powers, acc, nullptr, b);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) store(out + 16 * (i + j), _mm_xor_si128(b[j], load(in + 16 * (i + j))));
    pendingHash = out + 16 * i;
  }
  for (int k = 0; k < 8; ++k) powers[k] = _mm_setzero_si128();
  store(y, reverse(acc));
  store(counter, swapLastWord(count));
  if (Encrypt && pendingHash) ghash_clmul::absorb(powerBytes, y, pendingHash, 8);
  if (i < blocks) {
    // Fewer than eight blocks left.
    if (!Encrypt) ghash_clmul::absorb(powerBytes, y, in + 16 * i, blocks - i);
    ctr(keys, rounds, counter, in + 16 * i, out + 16 * i, blocks - i);
    if (Encrypt) ghash_clmul::absorb(powerBytes, y, out + 16 * i, blocks - i);
  }
}

}  // namespace

bool cpuHasAvx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}

void gcmEncrypt(const std::uint8_t* keys, int rounds, const std::uint8_t (*powers)[16], std::uint8_t y[16],
                std::uint8_t* counter, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  run<true>(keys, rounds, powers, y, counter, in, out, blocks);
}

void gcmDecrypt(const std::uint8_t* keys, int rounds, const std::uint8_t (*powers)[16], std::uint8_t y[16],
                std::uint8_t* counter, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
  run<false>(keys, rounds, powers, y, counter, in, out, blocks);
}

}  // namespace aes_ni
