// The SSE2 and AVX2 forms of the UTF-8 <-> UTF-16LE loops: whole vectors
// of ASCII are widened or narrowed at once, the ASCII prefix of a vector
// that holds more is taken with it, and everything else goes through the
// portable steps, so that the bytes are those of the portable loops.
#if defined(__x86_64__)
#include <immintrin.h>

#include "toolkit/text/utf_transcode.h"
#include "toolkit/text/utf_transcode_steps.h"

namespace utf_transcode {
namespace {

// Non-ASCII characters up to the next ASCII byte or 16 bytes, so that a
// run of them costs one vector test.
inline void utf8Run(const std::uint8_t* in, std::size_t n, std::size_t& i, std::uint8_t*& o) {
  const std::size_t stop = i + 16;
  do {
    utf8Step(in, n, i, o);
  } while (i < n && i < stop && in[i] >= 0x80);
}

inline void utf16Run(const std::uint8_t* in, std::size_t units, std::size_t& k, std::uint8_t*& o, bool combine) {
  const std::size_t stop = k + 8;
  do {
    utf16Step(in, units, k, o, combine);
  } while (k < units && k < stop && (in[2 * k + 1] != 0 || in[2 * k] >= 0x80));
}

}  // namespace

// Room: every input byte gives at most two output bytes, and the vectors
// are stored only while 16 (32) input bytes remain, so the full stores stay
// inside the 2n bytes the caller gave.
__attribute__((target("sse2"))) std::size_t utf8ToUtf16Sse2(const std::uint8_t* in, std::size_t n,
                                                            std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  std::uint8_t* o = out;
  std::size_t i = 0;
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
    const unsigned ascii = mask == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(mask));
    if (ascii) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi8(v, zero));
      i += ascii;
      o += 2 * ascii;
    }
    if (ascii < 16) utf8Run(in, n, i, o);
  }
  return static_cast<std::size_t>(o - out) + utf8ToUtf16Portable(in + i, n - i, o);
}

__attribute__((target("avx2"))) std::size_t utf8ToUtf16Avx2(const std::uint8_t* in, std::size_t n,
                                                            std::uint8_t* out) {
  std::uint8_t* o = out;
  std::size_t i = 0;
  while (n - i >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(v));
    const unsigned ascii = mask == 0 ? 32 : static_cast<unsigned>(__builtin_ctz(mask));
    if (ascii) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
      i += ascii;
      o += 2 * ascii;
    }
    if (ascii < 32) utf8Run(in, n, i, o);
  }
  return static_cast<std::size_t>(o - out) + utf8ToUtf16Sse2(in + i, n - i, o);
}

// Units of 0-0x7F are ASCII bytes. Room: three output bytes per unit, and
// the eight (sixteen) byte stores happen only while eight (sixteen) units
// remain.
__attribute__((target("sse2"))) std::size_t utf16ToUtf8Sse2(const std::uint8_t* in, std::size_t units,
                                                            std::uint8_t* out, bool combine) {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  std::uint8_t* o = out;
  std::size_t k = 0;
  while (units - k >= 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k));
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, high), zero);
    const unsigned bad = ~static_cast<unsigned>(_mm_movemask_epi8(ascii)) & 0xFFFF;
    const unsigned run = bad == 0 ? 8 : static_cast<unsigned>(__builtin_ctz(bad)) / 2;
    if (run) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
      k += run;
      o += run;
    }
    if (run < 8) utf16Run(in, units, k, o, combine);
  }
  return static_cast<std::size_t>(o - out) + utf16ToUtf8Portable(in + 2 * k, units - k, o, combine);
}

__attribute__((target("avx2"))) std::size_t utf16ToUtf8Avx2(const std::uint8_t* in, std::size_t units,
                                                            std::uint8_t* out, bool combine) {
  const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF80));
  const __m256i zero = _mm256_setzero_si256();
  std::uint8_t* o = out;
  std::size_t k = 0;
  while (units - k >= 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * k));
    const __m256i ascii = _mm256_cmpeq_epi16(_mm256_and_si256(v, high), zero);
    const unsigned bad = ~static_cast<unsigned>(_mm256_movemask_epi8(ascii));
    const unsigned run = bad == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(bad)) / 2;
    if (run) {
      // packus works within each 128-bit lane: the two lanes' eight bytes
      // are the low halves of the lanes.
      const __m256i packed = _mm256_packus_epi16(v, v);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 8), _mm256_extracti128_si256(packed, 1));
      k += run;
      o += run;
    }
    if (run < 16) utf16Run(in, units, k, o, combine);
  }
  return static_cast<std::size_t>(o - out) + utf16ToUtf8Sse2(in + 2 * k, units - k, o, combine);
}

}  // namespace utf_transcode
#endif
