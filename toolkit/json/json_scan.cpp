/*
 * Finds the first quote, backslash or control byte in a range, one byte at a time or in blocks of
 * 16 or 32. Each vector loop turns a block into a bit mask whose lowest set bit is the first hit.
 * What is too short for a block goes to the next narrower scan, AVX2 to SSE2 to the byte loop, so
 * nothing at or past end is read.
 */
#include "toolkit/json/json_scan.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define KS_JSON_SCAN_SSE2 1
#if defined(__x86_64__)
#define KS_JSON_SCAN_AVX2 1
#endif
#endif

namespace {

// The byte must be unsigned: as signed chars, UTF-8 bytes from 0x80 up would be negative and count
// as below 0x20.
inline bool endsRun(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

const char* scalarTail(const char* p, const char* end) {
  while (p < end && !endsRun(static_cast<unsigned char>(*p))) ++p;
  return p;
}

#ifdef KS_JSON_SCAN_SSE2
// Bytes below 0x20: with the sign flipped, a signed compare against
// 0x20 - 0x80 finds them.
const char* scanSse2(const char* p, const char* end) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  // Worked through: 0x1F flips to 0x9F (-97), below the limit 0xA0 (-96); 0x20 flips to -96 and is
  // not; 0xC3 flips to 67 and is not.
  const __m128i limit = _mm_set1_epi8(static_cast<char>(0x20 - 0x80));
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmplt_epi8(_mm_xor_si128(v, flip), limit));
    const int mask = _mm_movemask_epi8(hit);
    // Bit i stands for byte i. The mask is tested first because __builtin_ctz is undefined for
    // zero.
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
  return scalarTail(p, end);
}
#endif

#ifdef KS_JSON_SCAN_AVX2
// The target attribute compiles this one function for AVX2 whatever the build's flags, so it may
// be called only after the processor check in jsonScanStringAvx2.
__attribute__((target("avx2"))) const char* scanAvx2(const char* p, const char* end) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(0x20 - 0x80));
  while (end - p >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    // AVX2 has only a greater-than compare for bytes, so the operands are swapped.
    const __m256i low = _mm256_cmpgt_epi8(limit, _mm256_xor_si256(v, flip));
    const __m256i hit =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)), low);
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hit));
    if (mask) return p + __builtin_ctz(mask);
    p += 32;
  }
  return scanSse2(p, end);
}
#endif

}  // namespace

const char* jsonScanStringPortable(const char* p, const char* end) { return scalarTail(p, end); }

JsonScanFn jsonScanStringSse2() {
#ifdef KS_JSON_SCAN_SSE2
  return &scanSse2;
#else
  return nullptr;
#endif
}

JsonScanFn jsonScanStringAvx2() {
#ifdef KS_JSON_SCAN_AVX2
  return __builtin_cpu_supports("avx2") ? &scanAvx2 : nullptr;
#else
  return nullptr;
#endif
}
