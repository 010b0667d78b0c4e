#pragma once
// UTF-8, UTF-16 and UTF-32 helpers: testing, repairing and converting UTF-8
// text, one code point to UTF-8 and one UTF-8 character to UTF-16, and the
// rewrite of UTF-8 into the six-byte surrogate form (CESU-8).
//
// UTF-8 is read strictly (RFC 3629): overlong forms, encoded surrogates,
// values above U+10FFFF, stray continuation bytes and truncated sequences
// are ill-formed wherever they stand, so a check made on decoded text (a
// "../" test, say) cannot be bypassed by an overlong '.' or '/'. Where a
// decoder meets an ill-formed sequence it takes only its maximal ill-formed
// prefix (never the byte after it) and, where it produces characters,
// produces U+FFFD for it. Conversions append to their output and never
// clear it; a failed append is reported as false.
#include <atomic>
#include <cstdint>

class ByteBuffer;
class CharBuilder;

// While 1, code points from U+10000 up are written as four-byte sequences;
// while 0 as two three-byte sequences, one per UTF-16 surrogate (CESU-8).
// Starts at 1; the binding-id setter of the public layer clears it for good.
extern std::atomic<std::uint8_t> fourByteUtf8;

// True when the n bytes are exactly one well-formed character (n 1 to 4).
bool isLegalUtf8Sequence(const void* bytes, std::uint32_t n);

// Bytes taken by the character at the start of the m available bytes: its
// length when well-formed, else the length of its ill-formed prefix (at
// least 1). 0 for null or m <= 0.
int utf8SequenceLength(const void* bytes, std::int32_t m);

// True when the bytes, after an optional leading EF BB BF, are well-formed
// UTF-8 as far as they are examined: the first maxCheck bytes after the
// mark (0 means kDefaultUtf8Check), so a longer text is judged by its
// start. Null or empty is valid. Well-formed is strict: overlong forms (C0
// AF), surrogates (ED A0 80) and leads F5-F7 are invalid too, so such text
// is never passed on as utf-8.
inline constexpr std::uint32_t kDefaultUtf8Check = 0x20000;
bool isValidUtf8(const void* bytes, std::uint32_t n, std::uint32_t maxCheck = 0);

// At least 3 bytes and they are EF BB BF.
bool hasUtf8Bom(const void* bytes, std::uint32_t n);

// Copies the well-formed characters of the text to out (room for n + 1
// bytes) and ends the copy with a NUL; every ill-formed byte is dropped.
// Nothing is written when an argument is null or n is 0.
void repairUtf8(const void* bytes, std::uint32_t n, char* out);

// UTF-8 to UTF-32 units, little-endian or big-endian whatever the host.
// Each ill-formed sequence gives U+FFFD and makes the result false; the
// rest is still converted.
bool utf8ToUtf32(bool bigEndian, const void* bytes, std::uint32_t n, ByteBuffer& out);
bool utf8BufferToUtf32(bool bigEndian, const ByteBuffer& source, ByteBuffer& out);

// UTF-16LE units (n bytes) to UTF-32, little-endian or big-endian. A
// surrogate pair gives one unit; a lone surrogate half gives U+FFFD and,
// like an odd last byte (ignored), makes the result false.
bool utf16ToUtf32(bool bigEndian, const void* units, std::uint32_t n, ByteBuffer& out);

// UTF-32 units (little-endian) to UTF-8. A unit that is no Unicode scalar
// value (a surrogate, or above U+10FFFF) becomes U+FFFD. False only when
// the output cannot grow.
bool utf32ToUtf8(const void* units, std::uint32_t count, ByteBuffer& out);
// The whole 4-byte units of the buffer; false (after converting the whole
// units) when 1 to 3 bytes are left over.
bool utf32BufferToUtf8(const ByteBuffer& source, ByteBuffer& out);

// Writes one code point as UTF-8 (1 to 4 bytes, 6 in the surrogate form;
// U+FFFD for a surrogate or a value above U+10FFFF) into out (room for 6)
// and its byte count into count. False, count 0, when out is null.
bool utf8EncodeCodePoint(std::uint32_t codePoint, std::uint8_t* out, std::uint32_t* count);

// Decodes the character at text[index] of a NUL-terminated text and
// advances index past it. The result packs one or two UTF-16 units: the
// first in the low 16 bits, the second (a low surrogate, or 0) in the high
// 16 bits. An ill-formed sequence gives U+FFFD and advances past its
// ill-formed prefix only, so the NUL is never skipped. The NUL gives 0, as
// does a null text.
std::uint32_t utf8DecodeToUtf16Pair(const char* text, std::uint32_t* index);
inline std::uint16_t pairFirstUnit(std::uint32_t pair) { return static_cast<std::uint16_t>(pair & 0xFFFF); }
inline std::uint16_t pairSecondUnit(std::uint32_t pair) { return static_cast<std::uint16_t>(pair >> 16); }

// Rewrites every four-byte sequence of the builder's text as the two
// three-byte sequences of its UTF-16 surrogates; every other byte stays.
// changed is set when something was rewritten. On false (no memory) the
// text is left as it was.
bool utf8ToCesu8(CharBuilder& text, bool* changed);

namespace utf8_detail {

inline constexpr std::uint32_t kIllFormed = 0xFFFFFFFFu;

// Decodes one character from the m >= 1 bytes at p: returns the bytes it
// takes and stores its code point, or kIllFormed with the length of the
// maximal ill-formed prefix (at least 1).
inline std::uint32_t decodeOne(const std::uint8_t* p, std::uint64_t m, std::uint32_t* codePoint) {
  const std::uint8_t a = p[0];
  if (a < 0x80) {
    *codePoint = a;
    return 1;
  }
  std::uint32_t need, v;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (a >= 0xC2 && a <= 0xDF) {
    need = 1;
    v = a & 0x1F;
  } else if (a >= 0xE0 && a <= 0xEF) {
    need = 2;
    v = a & 0x0F;
    if (a == 0xE0) lo = 0xA0;  // shorter forms are overlong
    if (a == 0xED) hi = 0x9F;  // ED A0..BF would be surrogates
  } else if (a >= 0xF0 && a <= 0xF4) {
    need = 3;
    v = a & 0x07;
    if (a == 0xF0) lo = 0x90;
    if (a == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    *codePoint = kIllFormed;
    return 1;
  }
  for (std::uint32_t i = 1; i <= need; ++i) {
    if (i >= m || p[i] < lo || p[i] > hi) {
      *codePoint = kIllFormed;
      return i;
    }
    lo = 0x80;
    hi = 0xBF;
    v = (v << 6) | (p[i] & 0x3F);
  }
  *codePoint = v;
  return need + 1;
}

}  // namespace utf8_detail
