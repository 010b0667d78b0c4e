// GHASH on PCLMULQDQ: blocks byte-reversed, products of up to eight blocks
// with the powers of H summed unreduced, one reduction per group.
#include "toolkit/crypto/ghash.h"
#include "toolkit/crypto/ghash_clmul_ops.h"

namespace ghash_clmul {
namespace {

using namespace ghash_clmul_ops;

CLMUL_TARGET inline __m128i loadPower(const std::uint8_t powers[8][16], int k) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(powers[k]));
}

}  // namespace

CLMUL_TARGET void setKey(const std::uint8_t h[16], std::uint8_t powers[8][16]) {
  const __m128i h1 = reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)));
  __m128i p = h1;
  for (int k = 0; k < 8; ++k) {
    _mm_store_si128(reinterpret_cast<__m128i*>(powers[k]), p);
    p = mul(p, h1);
  }
}

CLMUL_TARGET void absorb(const std::uint8_t powers[8][16], std::uint8_t y[16], const std::uint8_t* blocks,
                         std::size_t count) {
  __m128i acc = reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
  std::size_t i = 0;
  // Eight blocks: (acc ^ X1) H^8 + X2 H^7 + ... + X8 H.
  for (; i + 8 <= count; i += 8) {
    __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
    for (int j = 0; j < 8; ++j) {
      __m128i x = reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * (i + j))));
      if (j == 0) x = _mm_xor_si128(x, acc);
      mulAdd(x, loadPower(powers, 7 - j), lo, mid, hi);
    }
    acc = reduce(lo, mid, hi);
  }
  for (; i < count; ++i) {
    const __m128i x = reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)));
    acc = mul(_mm_xor_si128(acc, x), loadPower(powers, 0));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y), reverse(acc));
}

}  // namespace ghash_clmul
