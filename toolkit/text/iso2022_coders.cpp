// ISO-2022-JP over Shift_JIS and ISO-2022-KR over code page 949: the 7-bit
// escape and shift forms, turned into the pivot page's bytes and back. The
// coders keep no state between calls; each call starts in ASCII.
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/text/codec_stage.h"
#include "toolkit/text/code_page_tables.h"
#include "toolkit/text/stateful_coders.h"

namespace {

constexpr std::uint8_t kEsc = 0x1B, kSo = 0x0E, kSi = 0x0F;

using Out = codec_stage::BufferOut<200>;

bool isGraphic(std::uint8_t b) { return b >= 0x21 && b <= 0x7E; }

// The two-byte arithmetic between Shift_JIS and JIS X 0208 row/cell codes
// (results modulo 256, as the bytes they are written into).
void sjisToJis(std::uint8_t c1, std::uint8_t c2, std::uint8_t* j1, std::uint8_t* j2) {
  const int adjust = c2 < 0x9F ? 1 : 0;
  const int rowOffset = c1 <= 0x9F ? 0x70 : 0xB0;
  const int cellOffset = adjust == 0 ? 0x7E : (c2 > 0x7F ? 0x20 : 0x1F);
  *j1 = static_cast<std::uint8_t>((c1 - rowOffset) * 2 - adjust);
  *j2 = static_cast<std::uint8_t>(c2 - cellOffset);
}

void jisToSjis(std::uint8_t j1, std::uint8_t j2, std::uint8_t* s1, std::uint8_t* s2) {
  *s1 = static_cast<std::uint8_t>(((j1 + 1) >> 1) + (j1 < 0x5F ? 0x70 : 0xB0));
  *s2 = static_cast<std::uint8_t>(j2 + ((j1 & 1) == 0 ? 0x7E : (j2 > 0x5F ? 0x20 : 0x1F)));
}

// Half-width katakana 0xA1-0xDF to the Shift_JIS code of the full-width
// form (the JIS X 0201 to JIS X 0208 correspondence).
constexpr std::uint16_t kWide[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342, 0x8344, 0x8346, 0x8348, 0x8383, 0x8385,
    0x8387, 0x8362, 0x815B, 0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E, 0x8350, 0x8352,
    0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E, 0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B,
    0x836C, 0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E, 0x8380, 0x8381, 0x8382, 0x8384,
    0x8386, 0x8388, 0x8389, 0x838A, 0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B};

// The IBM extension codes of Shift_JIS (leads FA-FC) to their JIS row and
// cell (rows 79-7C); false for a code outside the listed ranges.
bool ibmToJis(std::uint8_t lead, std::uint8_t c2, std::uint8_t* row, std::uint8_t* cell) {
  const struct {
    std::uint8_t lead, lo, hi, row;
    int delta;
  } kRules[] = {
      {0xFA, 0x40, 0x49, 0x7C, 0x31},  {0xFA, 0x55, 0x57, 0x7C, 0x27},  {0xFA, 0x5C, 0x7E, 0x79, -0x3B},
      {0xFA, 0x80, 0xBA, 0x79, -0x3C}, {0xFA, 0xBB, 0xFC, 0x7A, -0x9A}, {0xFB, 0x40, 0x5B, 0x7A, 0x23},
      {0xFB, 0x5C, 0x7E, 0x7B, -0x3B}, {0xFB, 0x80, 0xBA, 0x7B, -0x3C}, {0xFB, 0xBB, 0xFC, 0x7C, -0x9A},
      {0xFC, 0x40, 0x4B, 0x7C, 0x23},
  };
  for (const auto& r : kRules) {
    if (lead == r.lead && c2 >= r.lo && c2 <= r.hi) {
      *row = r.row;
      *cell = static_cast<std::uint8_t>(c2 + r.delta);
      return true;
    }
  }
  return false;
}

}  // namespace

int Iso2022JpCoder::widenKatakana(const std::uint8_t* after, std::uint32_t n, std::uint8_t* lead,
                                  std::uint8_t* trail, int kind) {
  const std::uint8_t k = *lead;
  int consumed = 0;
  std::uint8_t mark = 0;
  if (n > 0) {
    if (kind == 5) {
      mark = after[0];
    } else if (n >= 2 && after[0] == 0x8E) {
      mark = after[1];
    }
    const bool voiced = mark == 0xDE && ((k >= 0xB6 && k <= 0xC4) || (k >= 0xCA && k <= 0xCE) || k == 0xB3);
    const bool semi = mark == 0xDF && k >= 0xCA && k <= 0xCE;
    if (!voiced && !semi) mark = 0;
    if (mark) consumed = kind == 5 ? 1 : 2;
  }
  const std::uint16_t wide = kWide[(k >= 0xA1 && k <= 0xDF ? k : 0xA1) - 0xA1];
  *lead = static_cast<std::uint8_t>(wide >> 8);
  *trail = static_cast<std::uint8_t>(wide);
  if (mark == 0xDE) {
    if ((*trail >= 0x4A && *trail <= 0x67) || (*trail >= 0x6E && *trail <= 0x7A))
      ++*trail;
    else if (*lead == 0x83 && *trail == 0x45)
      *trail = 0x94;  // U becomes VU
  } else if (mark == 0xDF && *trail >= 0x6E && *trail <= 0x7A) {
    *trail = static_cast<std::uint8_t>(*trail + 2);
  }
  return consumed;
}

// Malformed input (an unknown escape sequence, a character cut off by the
// end, a byte that has no place in the set it appears in) is decoded as
// far as it goes and makes the result false.
bool Iso2022JpCoder::decode(const std::uint8_t* p, std::uint32_t n, ByteBuffer& out, LogSink*) {
  if (!p || n == 0) return true;
  const std::uint8_t* ibm = sjisIbmRemapBlock();
  Out o(out);
  bool ok = true, dbl = false, kana = false, shiftOut = false;
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint8_t b = p[i++];
    if (shiftOut && b == kSi) {
      dbl = kana = shiftOut = false;
      continue;
    }
    if (b == kEsc) {
      if (i < n && p[i] == kEsc) ok = false;
      while (i < n && p[i] == kEsc) ++i;
      if (n - i < 2) {
        ok = false;
        break;
      }
      const std::uint8_t c = p[i++], d = p[i++];
      if (c == '$' && (d == '@' || d == 'B')) {
        dbl = true;
        kana = false;
      } else if (c == '(' && (d == 'B' || d == 'J')) {
        dbl = kana = false;
      } else if (c == '(' && d == 'I') {
        kana = true;
        dbl = false;
      } else {
        ok = false;
        if (c != '$' && c != '(') --i;  // a two-byte escape: d is read again
      }
      continue;
    }
    if (b == '\r' || b == '\n') {
      if (dbl) dbl = kana = false;
      o.put(b);
      continue;
    }
    if (dbl) {
      if (i >= n) {
        ok = false;
        break;
      }
      const std::uint8_t c2 = p[i++];
      if (!isGraphic(b) || !isGraphic(c2)) ok = false;
      const std::uint32_t index = (b - 0x79u) * 94u + static_cast<std::uint8_t>(c2 - 0x21);
      if (b >= 0x79 && b <= 0x7C && index < 376 && ibm) {
        o.put2(ibm[2 * index], ibm[2 * index + 1]);
      } else {
        std::uint8_t s1, s2;
        jisToSjis(b, c2, &s1, &s2);
        o.put2(s1, s2);
      }
      continue;
    }
    if (kana) {
      if (b < 0x21 || b > 0x5F) ok = false;
      o.put(static_cast<std::uint8_t>(b + 0x80));
      continue;
    }
    if (b == kSo) {
      dbl = false;
      kana = shiftOut = true;
      continue;
    }
    if (b >= 0x80) ok = false;
    o.put(b);
  }
  return o.flush() && ok;
}

bool Iso2022JpCoder::encode(const std::uint8_t* p, std::uint32_t n, ByteBuffer& out, LogSink*) {
  if (!p || n == 0) return true;
  Out o(out);
  bool dbl = false;
  auto enter = [&] {
    if (!dbl) o.put(kEsc), o.put2('$', 'B');
    dbl = true;
  };
  auto leave = [&] {
    if (dbl) o.put(kEsc), o.put2('(', 'B');
    dbl = false;
  };
  auto putJis = [&](std::uint8_t c1, std::uint8_t c2) {
    std::uint8_t j1, j2;
    sjisToJis(c1, c2, &j1, &j2);
    o.put2(j1, j2);
  };
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint8_t c1 = p[i++];
    if (c1 >= 0xFA && c1 <= 0xFC) {
      if (i >= n) break;
      const std::uint8_t c2 = p[i++];
      std::uint8_t row, cell;
      if (ibmToJis(c1, c2, &row, &cell)) {
        enter();
        o.put2(row, cell);
        continue;
      }
      // Not a listed IBM code: the lead is taken like the bytes below, its
      // second byte having been read.
      if (dbl) putJis(c1, c2);
      else o.put(c1);
      continue;
    }
    if (c1 == '\r' || c1 == '\n') {
      leave();
      o.put(c1);
    } else if ((c1 >= 0x81 && c1 <= 0x9F) || (c1 >= 0xE0 && c1 <= 0xEF)) {
      if (i >= n) break;
      const std::uint8_t c2 = p[i++];
      if (c2 >= 0x40 && c2 <= 0xFC) {
        enter();
        putJis(c1, c2);
      } else {
        o.put2(c1, c2);
      }
    } else if (c1 >= 0xA1 && c1 <= 0xDF) {
      std::uint8_t lead = c1, trail = 0;
      i += static_cast<std::uint32_t>(widenKatakana(p + i, n - i, &lead, &trail, 5));
      enter();
      putJis(lead, trail);
    } else if (c1 <= 0x80) {
      leave();
      o.put(c1);
    } else if (dbl) {  // A0 and F0-FF
      if (i >= n) break;
      putJis(c1, p[i++]);
    } else {
      o.put(c1);
    }
  }
  leave();
  return o.flush();
}

void Iso2022JpCoder::sjisToEucJp(const std::uint8_t* p, std::uint32_t n, ByteBuffer& out, bool widen) {
  if (!p || n == 0) return;
  Out o(out);
  std::uint32_t i = 0;
  auto putPair = [&](std::uint8_t c1, std::uint8_t c2) {
    std::uint8_t j1, j2;
    sjisToJis(c1, c2, &j1, &j2);
    o.put2(static_cast<std::uint8_t>(j1 + 0x80), static_cast<std::uint8_t>(j2 + 0x80));
  };
  while (i < n) {
    const std::uint8_t c1 = p[i++];
    if ((c1 >= 0x81 && c1 <= 0x9F) || (c1 >= 0xE0 && c1 <= 0xEF)) {
      if (i >= n) break;
      const std::uint8_t c2 = p[i++];
      if (c2 >= 0x40 && c2 <= 0xFC) putPair(c1, c2);
      else o.put2(c1, c2);
    } else if (c1 >= 0xA1 && c1 <= 0xDF) {
      if (!widen) {
        o.put2(0x8E, c1);
        continue;
      }
      std::uint8_t lead = c1, trail = 0;
      i += static_cast<std::uint32_t>(widenKatakana(p + i, n - i, &lead, &trail, 5));
      putPair(lead, trail);
    } else {
      o.put(c1);
    }
  }
}

void Iso2022JpCoder::eucJpToSjis(const std::uint8_t* p, std::uint32_t n, ByteBuffer& out, bool widen) {
  if (!p || n == 0) return;
  Out o(out);
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint8_t b = p[i++];
    if (b >= 0xA1 && b <= 0xFE) {
      if (i >= n) break;
      const std::uint8_t c = p[i++];
      if (c >= 0xA1 && c <= 0xFE) {
        std::uint8_t s1, s2;
        jisToSjis(static_cast<std::uint8_t>(b - 0x80), static_cast<std::uint8_t>(c - 0x80), &s1, &s2);
        o.put2(s1, s2);
      } else {
        o.put2(b, c);
      }
    } else if (b == 0x8E) {
      if (i >= n) break;
      const std::uint8_t k = p[i++];
      if (k < 0xA1 || k > 0xDF) {
        o.put2(0x8E, k);
      } else if (!widen) {
        o.put(k);
      } else {
        std::uint8_t lead = k, trail = 0;
        i += static_cast<std::uint32_t>(widenKatakana(p + i, n - i, &lead, &trail, 4));
        o.put2(lead, trail);
      }
    } else {
      o.put(b);
    }
  }
}

bool Iso2022KrCoder::decode(const std::uint8_t* p, std::uint32_t n, ByteBuffer& out, LogSink*) {
  if (!p || n == 0) return true;
  Out o(out);
  bool ok = true, shifted = false;
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint8_t b = p[i++];
    if (b == kEsc) {
      if (n - i >= 3 && std::memcmp(p + i, "$)C", 3) == 0) {
        shifted = false;
        i += 3;
      } else {
        ok = false;  // dropped alone
      }
    } else if (b == kSo) {
      shifted = true;
    } else if (b == kSi) {
      shifted = false;
    } else if (shifted) {
      if (i >= n) {
        ok = false;
        break;
      }
      const std::uint8_t c = p[i++];
      if (!isGraphic(b) || !isGraphic(c)) ok = false;
      o.put2(static_cast<std::uint8_t>(b + 0x80), static_cast<std::uint8_t>(c + 0x80));
    } else {
      if (b >= 0x80) ok = false;
      o.put(b);
    }
  }
  return o.flush() && ok;
}

bool Iso2022KrCoder::encode(const std::uint8_t* p, std::uint32_t n, ByteBuffer& out, LogSink*) {
  if (!p || n == 0) return true;
  Out o(out);
  o.put(kEsc);
  o.put(0x24);
  o.put2(0x29, 0x43);
  bool shifted = false;
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint8_t b = p[i++];
    if (b < 0x80) {
      if (shifted) o.put(kSi);
      shifted = false;
      o.put(b);
      continue;
    }
    if (i >= n) break;  // a lead byte without its second byte
    const std::uint8_t c = p[i++];
    if (!shifted) o.put(kSo);
    shifted = true;
    o.put2(static_cast<std::uint8_t>(b - 0x80), static_cast<std::uint8_t>(c - 0x80));
  }
  // Each text ends in ASCII, so that whatever follows it (the next line,
  // the next encoded word) is not read as Hangul.
  if (shifted) o.put(kSi);
  return o.flush();
}
