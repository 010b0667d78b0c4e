#pragma once
// One step of the UTF-8 <-> UTF-16LE loops: what the portable loops do at
// every character and the vector loops between their ASCII runs.
#include <cstddef>
#include <cstdint>

#include "toolkit/text/utf_helpers.h"

namespace utf_transcode {

inline void put16(std::uint8_t*& o, std::uint32_t u) {
  o[0] = static_cast<std::uint8_t>(u);
  o[1] = static_cast<std::uint8_t>(u >> 8);
  o += 2;
}

// The code point of the character at in[i] (not ASCII), or kIllFormed;
// advances i past what it read (an ill-formed sequence's maximal prefix).
// Two- and three-byte characters are read inline, the rest by decodeOne.
inline std::uint32_t utf8Next(const std::uint8_t* in, std::size_t n, std::size_t& i) {
  const std::uint32_t b = in[i];
  if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (in[i + 1] & 0xC0) == 0x80) {
    i += 2;
    return ((b & 0x1F) << 6) | (in[i - 1] & 0x3F);
  }
  if ((b & 0xF0) == 0xE0 && i + 2 < n) {
    const std::uint32_t b1 = in[i + 1], b2 = in[i + 2];
    // E0 needs A0-BF after it (shorter forms are overlong), ED 80-9F (the
    // rest would be surrogates).
    const std::uint32_t lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    if (b1 >= lo && b1 <= hi && (b2 & 0xC0) == 0x80) {
      i += 3;
      return ((b & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
    }
  }
  std::uint32_t cp = 0;
  i += utf8_detail::decodeOne(in + i, n - i, &cp);
  return cp;
}

// The character at in[i] (not ASCII) to UTF-16; an ill-formed sequence
// writes nothing. Advances i past what it read.
inline void utf8Step(const std::uint8_t* in, std::size_t n, std::size_t& i, std::uint8_t*& o) {
  const std::uint32_t cp = utf8Next(in, n, i);
  if (cp == utf8_detail::kIllFormed) return;
  if (cp < 0x10000) {
    put16(o, cp);
  } else {
    const std::uint32_t c = cp - 0x10000;
    put16(o, 0xD800 | (c >> 10));
    put16(o, 0xDC00 | (c & 0x3FF));
  }
}

// One to three bytes for a unit without a data-dependent branch; U+0000
// is the byte 0, as it is in UTF-16.
inline void putUtf8Unit(std::uint8_t*& p, std::uint32_t u) {
  const bool two = u >= 0x80, three = u >= 0x800;
  const std::uint8_t low = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
  const std::uint8_t mid = static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F));
  p[0] = static_cast<std::uint8_t>(three ? (0xE0 | (u >> 12)) : two ? (0xC0 | (u >> 6)) : u);
  p[1] = three ? mid : low;
  p[2] = low;
  p += 1 + two + three;
}

// The unit at in[2k] to UTF-8, with the one after it when the two are a
// pair and combine is set. Advances k.
inline void utf16Step(const std::uint8_t* in, std::size_t units, std::size_t& k, std::uint8_t*& o, bool combine) {
  const std::uint32_t u = in[2 * k] | (in[2 * k + 1] << 8);
  if (u >= 0xD800 && u <= 0xDBFF && combine && k + 1 < units) {
    const std::uint32_t v = in[2 * k + 2] | (in[2 * k + 3] << 8);
    if (v >= 0xDC00 && v <= 0xDFFF) {
      const std::uint32_t cp = (((u & 0x3FF) << 10) | (v & 0x3FF)) + 0x10000;
      o[0] = static_cast<std::uint8_t>(0xF0 | (cp >> 18));
      o[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3F));
      o[2] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F));
      o[3] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
      o += 4;
      k += 2;
      return;
    }
  }
  putUtf8Unit(o, u);  // lone surrogate halves included
  ++k;
}

}  // namespace utf_transcode
