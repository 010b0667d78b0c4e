// AES rounds on AES-NI: eight blocks interleaved for the parallel modes,
// one chain for CBC encryption.
#include <immintrin.h>

#include "toolkit/crypto/aes.h"

#define AES_NI_TARGET __attribute__((target("aes,sse2")))

namespace aes_ni {
namespace {

AES_NI_TARGET inline __m128i key(const std::uint8_t* keys, int r) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(keys + 16 * r));
}

}  // namespace

AES_NI_TARGET void encryptBlocks(const std::uint8_t* keys, int rounds, const std::uint8_t* in, std::uint8_t* out,
                                 std::size_t blocks) {
  const __m128i k0 = key(keys, 0), kl = key(keys, rounds);
  std::size_t i = 0;
  for (; i + 8 <= blocks; i += 8) {
    __m128i b[8];
    for (int j = 0; j < 8; ++j)
      b[j] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (i + j))), k0);
    for (int r = 1; r < rounds; ++r) {
      const __m128i k = key(keys, r);
      for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], k);
    }
    for (int j = 0; j < 8; ++j)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (i + j)), _mm_aesenclast_si128(b[j], kl));
  }
  for (; i < blocks; ++i) {
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), k0);
    for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, key(keys, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_aesenclast_si128(b, kl));
  }
}

AES_NI_TARGET void decryptBlocks(const std::uint8_t* keys, int rounds, const std::uint8_t* in, std::uint8_t* out,
                                 std::size_t blocks) {
  const __m128i k0 = key(keys, 0), kl = key(keys, rounds);
  std::size_t i = 0;
  for (; i + 8 <= blocks; i += 8) {
    __m128i b[8];
    for (int j = 0; j < 8; ++j)
      b[j] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (i + j))), k0);
    for (int r = 1; r < rounds; ++r) {
      const __m128i k = key(keys, r);
      for (int j = 0; j < 8; ++j) b[j] = _mm_aesdec_si128(b[j], k);
    }
    for (int j = 0; j < 8; ++j)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (i + j)), _mm_aesdeclast_si128(b[j], kl));
  }
  for (; i < blocks; ++i) {
    __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), k0);
    for (int r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, key(keys, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_aesdeclast_si128(b, kl));
  }
}

AES_NI_TARGET void encryptCbc(const std::uint8_t* keys, int rounds, std::uint8_t* iv, const std::uint8_t* in,
                              std::uint8_t* out, std::size_t blocks) {
  __m128i k[15];
  for (int r = 0; r <= rounds; ++r) k[r] = key(keys, r);
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  for (std::size_t i = 0; i < blocks; ++i) {
    c = _mm_xor_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)));
    c = _mm_xor_si128(c, k[0]);
    for (int r = 1; r < rounds; ++r) c = _mm_aesenc_si128(c, k[r]);
    c = _mm_aesenclast_si128(c, k[rounds]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), c);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(iv), c);
  for (int r = 0; r <= rounds; ++r) k[r] = _mm_setzero_si128();
}

}  // namespace aes_ni
