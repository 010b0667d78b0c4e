#include "toolkit/core/cstring_utils.h"

#include <cstdlib>
#include <cstring>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"

namespace {

inline std::uint8_t fold(char c) { return toUpperLatin1(static_cast<std::uint8_t>(c)); }

inline int asciiLower(int c) { return (c >= 'A' && c <= 'Z') ? c + 0x20 : c; }

inline const char* orEmpty(const char* s) { return s ? s : ""; }

// The C library's stricmp/strnicmp in the default locale: ASCII letters fold.
int asciiCompareNoCase(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    int ca = asciiLower(static_cast<std::uint8_t>(a[i]));
    int cb = asciiLower(static_cast<std::uint8_t>(b[i]));
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

bool segmentEquals(const char* text, const char* seg, std::size_t m, bool caseSensitive) {
  return caseSensitive ? std::strncmp(text, seg, m) == 0 : asciiCompareNoCase(text, seg, m) == 0;
}

}  // namespace

std::uint8_t toUpperLatin1(std::uint8_t c) {
  if ((c >= 0x61 && c <= 0x7A) || (c >= 0xE0 && c <= 0xFE)) return static_cast<std::uint8_t>(c - 0x20);
  return c;
}

bool equalsNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (;; ++a, ++b) {
    if (fold(*a) != fold(*b)) return false;
    if (*a == 0) return true;
  }
}

bool equalsNoCaseN(const char* a, const char* b, int n) {
  if (!a || !b) return false;
  for (int i = 0; i < n; ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

int compareNoCaseLatin1N(const char* a, const char* b, int n) {
  a = orEmpty(a);
  b = orEmpty(b);
  for (int i = 0; i < n; ++i) {
    char ca = a[i], cb = b[i];
    if (ca == 0 || cb == 0) {
      if (ca == cb) return 0;
      return ca == 0 ? -1 : 1;
    }
    auto fa = static_cast<std::int8_t>(fold(ca));
    auto fb = static_cast<std::int8_t>(fold(cb));
    if (fa != fb) return fa < fb ? -1 : 1;
  }
  return 0;
}

int compareNoCaseLatin1(const char* a, const char* b) {
  return compareNoCaseLatin1N(a, b, 0x7FFFFFFF);
}

int compareNoCase(const char* a, const char* b) {
  return asciiCompareNoCase(orEmpty(a), orEmpty(b), static_cast<std::size_t>(-1));
}

int strnicmpSafe(const char* a, const char* b, std::size_t n) {
  return asciiCompareNoCase(orEmpty(a), orEmpty(b), n);
}

const char* findNoCaseN(const char* text, const char* pattern, unsigned n) {
  if (!text || !pattern || n == 0 || *text == 0 || *pattern == 0) return nullptr;
  const std::uint8_t first = fold(*pattern);
  for (unsigned start = 0; start < n && text[start] != 0; ++start) {
    if (fold(text[start]) != first) continue;
    const char* t = text + start + 1;
    const char* p = pattern + 1;
    while (*p && fold(*t) == fold(*p)) ++t, ++p;
    if (*p == 0) return text + start;
  }
  return nullptr;
}

const char* findNoCase(const char* text, const char* pattern) {
  return findNoCaseN(text, pattern, 0xFFFFFFFFu);
}

void toLowerLatin1InPlace(char* s) {
  if (!s) return;
  for (; *s; ++s) {
    auto c = static_cast<std::uint8_t>(*s);
    if (c < 0x80)
      c = static_cast<std::uint8_t>(asciiLower(c));
    else if (c >= 0xC0 && c <= 0xDF)
      c = static_cast<std::uint8_t>(c + 0x20);
    *s = static_cast<char>(c);
  }
}

bool isAscii7(const char* s) {
  if (!s) return true;
  for (; *s; ++s)
    if (static_cast<std::uint8_t>(*s) & 0x80) return false;
  return true;
}

bool hasXmlSpecial(const char* s) {
  if (!s) return false;
  for (; *s; ++s)
    if (*s == '&' || *s == '<' || *s == '>') return true;
  return false;
}

// The first segment is anchored at the start of the text, the last one at
// its end, and each middle segment taken at its leftmost occurrence: no
// backtracking.
bool wildcardMatch(const char* text, const char* pattern, bool caseSensitive) {
  if (!text || !pattern) return false;
  if (*text == 0) {
    for (const char* p = pattern; *p; ++p)
      if (*p != '*') return false;
    return true;
  }
  if (*pattern == 0) return false;
  const char* star = std::strchr(pattern, '*');
  if (!star) {
    return caseSensitive ? std::strcmp(text, pattern) == 0
                         : asciiCompareNoCase(text, pattern, static_cast<std::size_t>(-1)) == 0;
  }
  const auto lead = static_cast<std::size_t>(star - pattern);
  if (lead > 0 && !segmentEquals(text, pattern, lead, caseSensitive)) return false;
  text += lead;
  const char* p = star;
  for (;;) {
    const std::size_t r = std::strlen(text);
    while (*p == '*') ++p;
    if (*p == 0) return true;
    const char* segEnd = std::strchr(p, '*');
    const std::size_t m = segEnd ? static_cast<std::size_t>(segEnd - p) : std::strlen(p);
    if (!segEnd) return r >= m && segmentEquals(text + (r - m), p, m, caseSensitive);
    const char* found = nullptr;
    for (std::size_t i = 0; i + m <= r; ++i) {
      if (segmentEquals(text + i, p, m, caseSensitive)) {
        found = text + i;
        break;
      }
    }
    if (!found) return false;
    text = found + m;
    p = segEnd;
  }
}

int strCompare(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const std::uint8_t*>(orEmpty(a));
  const auto* y = reinterpret_cast<const std::uint8_t*>(orEmpty(b));
  while (*x && *x == *y) ++x, ++y;
  return static_cast<int>(*x) - static_cast<int>(*y);
}

int strncmpSafe(const char* a, const char* b, std::size_t n) { return std::strncmp(orEmpty(a), orEmpty(b), n); }

const char* strchrSafe(const char* s, int c) { return s ? std::strchr(s, c) : nullptr; }

const char* strrchrSafe(const char* s, int c) {
  if (!s) return nullptr;
  const char ch = static_cast<char>(c);
  const char* p = s + std::strlen(s);
  for (;; --p) {
    if (*p == ch) return p;
    if (p == s) return nullptr;
  }
}

const char* strchrEither(const char* s, int c1, int c2) {
  if (!s) return nullptr;
  if (const char* p = std::strchr(s, c1)) return p;
  return std::strchr(s, c2);
}

const char* strstrSafe(const char* text, const char* pattern) {
  return std::strstr(orEmpty(text), orEmpty(pattern));
}

unsigned strLength(const char* s) { return s ? static_cast<unsigned>(std::strlen(s)) : 0; }

int strLengthMax(const char* s, int max) {
  if (!s || max <= 0) return 0;
  const void* nul = std::memchr(s, 0, static_cast<std::size_t>(max));
  return nul ? static_cast<int>(static_cast<const char*>(nul) - s) : max;
}

void strCopy(char* dst, const char* src) {
  if (dst && src) std::strcpy(dst, src);
}

void strCopyN(char* dst, const char* src, std::size_t n) {
  if (dst && src) std::strncpy(dst, src, n);
}

char* strDup(const char* s) {
  const char* src = orEmpty(s);
  const std::size_t n = std::strlen(src) + 1;
  char* copy = allocChars(n);
  if (copy) std::memcpy(copy, src, n);
  return copy;
}

void* memsetSafe(void* p, int value, std::size_t n) {
  if (!p || n == 0) return nullptr;
  return std::memset(p, value, n);
}

void memcpySafe(void* dst, const void* src, std::size_t n) {
  if (dst && src && n) std::memcpy(dst, src, n);
}

int memCompare(const void* a, const void* b, std::size_t n) {
  if (n == 0 || a == b) return 0;
  if (!a || !b) return a ? 1 : -1;
  return std::memcmp(a, b, n);
}

bool getEnvInto(const char* name, CharBuilder& out) {
  const char* value = name ? std::getenv(name) : nullptr;
  if (!value) return false;
  return out.append(value);
}

const char* findInText(const char* text, const char* pattern, int n) {
  if (!text || !pattern) return nullptr;
  const std::size_t m = std::strlen(pattern);
  if (m == 0) return text;
  if (n < 0 || m > static_cast<std::size_t>(n)) return nullptr;
  for (std::size_t i = 0; i + m <= static_cast<std::size_t>(n); ++i) {
    if (text[i] != pattern[0]) continue;
    if (m >= 2 && text[i + 1] != pattern[1]) continue;
    if (std::strncmp(text + i, pattern, m) == 0) return text + i;
  }
  return nullptr;
}

const std::uint8_t* findInBytes(const std::uint8_t* data, std::size_t length, const char* pattern) {
  if (!data || !pattern || length == 0) return nullptr;
  const std::size_t m = std::strlen(pattern);
  if (m == 0) return data;
  for (std::size_t i = 0; i + m <= length; ++i)
    if (std::memcmp(data + i, pattern, m) == 0) return data + i;
  return nullptr;
}

// The same allocator as the text and byte buffers' blocks, so that a block
// from any of them can be released by any holder.
std::uint8_t* allocBytes(std::size_t n) {
  if (n == 0) return nullptr;
  return static_cast<std::uint8_t*>(heapBlockAlloc(n));
}

char* allocChars(std::size_t n) { return reinterpret_cast<char*>(allocBytes(n)); }

std::uint8_t* allocZeroed(std::size_t n) {
  std::uint8_t* p = allocBytes(n);
  if (p) std::memset(p, 0, n);
  return p;
}

std::int16_t* allocInt16Array(std::size_t n) { return reinterpret_cast<std::int16_t*>(allocBytes(2 * n)); }
std::int32_t* allocInt32Array(std::size_t n) { return reinterpret_cast<std::int32_t*>(allocBytes(4 * n)); }
std::int64_t* allocInt64Array(std::size_t n) { return reinterpret_cast<std::int64_t*>(allocBytes(8 * n)); }

void freeBytes(void* p) { heapBlockFree(p); }

void pack16(bool littleEndian, std::uint16_t value, std::uint8_t* out) {
  if (!out) return;
  const auto lo = static_cast<std::uint8_t>(value), hi = static_cast<std::uint8_t>(value >> 8);
  out[0] = littleEndian ? lo : hi;
  out[1] = littleEndian ? hi : lo;
}

void pack32(bool littleEndian, std::uint32_t value, std::uint8_t* out) {
  if (!out) return;
  for (int i = 0; i < 4; ++i) {
    const auto b = static_cast<std::uint8_t>(value >> (8 * i));
    out[littleEndian ? i : 3 - i] = b;
  }
}

void pack64(bool littleEndian, std::uint64_t value, std::uint8_t* out) {
  if (!out) return;
  const auto lo = static_cast<std::uint32_t>(value), hi = static_cast<std::uint32_t>(value >> 32);
  pack32(littleEndian, littleEndian ? lo : hi, out);
  pack32(littleEndian, littleEndian ? hi : lo, out + 4);
}

std::uint16_t unpack16(bool littleEndian, const std::uint8_t* in) {
  if (!in) return 0;
  return littleEndian ? static_cast<std::uint16_t>(in[0] | (in[1] << 8))
                      : static_cast<std::uint16_t>((in[0] << 8) | in[1]);
}

std::uint32_t unpack32(bool littleEndian, const std::uint8_t* in) {
  if (!in) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(in[littleEndian ? i : 3 - i]) << (8 * i);
  return v;
}

std::uint64_t unpack64(bool littleEndian, const std::uint8_t* in) {
  if (!in) return 0;
  const std::uint64_t first = unpack32(littleEndian, in), second = unpack32(littleEndian, in + 4);
  return littleEndian ? (second << 32) | first : (first << 32) | second;
}
